// The code bank's version file CBVer.ini as the recovery tool reads it, and the bounded image load.
#pragma once

#include <string>
#include <vector>

#include "platform/win/win_types.h"

struct CodeBankList {
  static constexpr int kMaxNames = 20;
  char version[8] = {};  // up to 7 characters
  char names[kMaxNames][100] = {};
  int count = 0;
};

// The file name of a CBnn value: the text after the first comma and the run of spaces after it,
// when a space follows the comma; empty otherwise.
std::string CodeBankNameOf(const std::string& value);

// Fills the list from the index file: in the update edition the version becomes the last one
// [MAIN] lists; the names of [<version>] CB00, CB01 ... up to "NONE" (the first 20 positions); with
// no names, the last [MAIN] version and its names. A version [MAIN] lacks stays as it was.
void ReadCodeBankList(const std::string& indexFile, bool updateEdition, CodeBankList& list);

// Loads a .bin image's bytes, or a .hex image's records, into the zero-filled buffer; false when the
// image is empty, larger than the buffer, or has a record reaching beyond it.
bool LoadCodeBankImageBytes(const std::string& bytes, bool hex, std::vector<BYTE>& buffer);
