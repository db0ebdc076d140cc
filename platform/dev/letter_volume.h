// The volume behind a drive letter, as the tools open it to find their drives.
#pragma once

#include "platform/win/files.h"

// "\\.\X:" for reading and writing, shared both ways; INVALID_HANDLE_VALUE when no volume has the letter.
HANDLE OpenLetterVolume(char letter);
