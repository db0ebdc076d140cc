// Switches the computer off at once.
#pragma once

void PowerOffComputer();
