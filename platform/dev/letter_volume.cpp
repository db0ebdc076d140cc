/*
 * Turns a letter into its device path, six characters plus the terminator, and opens that volume.
 */
#include "platform/dev/letter_volume.h"

#include <cstdio>

HANDLE OpenLetterVolume(char letter) {
  char path[8];
  std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
  return CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                    nullptr);
}
