// The settings password's stored form lives in base/ so that every tool shares one encoding.
#pragma once

#include "base/pin_code.h"
