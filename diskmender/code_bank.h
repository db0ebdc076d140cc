// The code bank of the recovery tool: the image name patterns and buffer sizes by chip and kind,
// and the finder that loads a listed image into a zero-filled buffer.
#pragma once

#include <string>
#include <vector>

#include "diskmender/code_bank_index.h"
#include "platform/win/win_types.h"

class CDiskMenderDlg;

enum class ImageKind { Erase, Llf, CodeSwap, FdmNop, FdmSlc };
enum class ImageLoader { Image, CodeSwap };

// "\3185B*ERASE*.*" and the like; empty for a chip without images.
std::string ImagePattern(DWORD chipId, ImageKind kind);
// The buffer size of a kind on the chip's platform; 0 for other platforms.
std::size_t ImageBufferSize(DWORD chipId, ImageKind kind);
// The code bank folder found in the current directory under `name` ("Codebank" or "CodeBank");
// empty when there is none.
std::string FindCodeBankFolder(const char* name);

// Finds the first entry of <CodeBank>\<version><pattern> that equals a listed name and loads it
// with the chosen loader into `buffer` (resized to `size` and zero-filled first). False when no
// listed file is there, or when the file is unreadable, empty, or larger than the buffer.
BOOL FindCodeBankImage(CDiskMenderDlg& dlg, const std::string& pattern, ImageLoader loader, std::size_t size,
                       std::vector<BYTE>& buffer);
// A .bin image copied whole into the buffer from offset 0, or a .hex image's records stored at their
// addresses; a path with neither extension, or larger than the buffer, loads nothing.
BOOL LoadImageFile(const char* path, std::vector<BYTE>& buffer);
