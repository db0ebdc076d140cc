// The code-swap images kept by the main dialog: the first image of each of the folders A to D.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/mfc_files.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"

namespace {
constexpr int kCodeSwapStateControl = 1095;
// The size of the image field is also the limit of a read, so a longer file is cut to it.
constexpr UINT kImageBytes = sizeof(CODESWAP_IMAGE::Image);
}  // namespace

// Fills the four slots independently: a folder that has no image or cannot be read leaves its slot
// unloaded and the loop goes on. The result is true even when nothing was loaded, so callers must
// look at bLoaded.
bool CProductionToolDlg::LoadCodeSwapImages() {
  for (int i = 0; i < 4; ++i) {
    CODESWAP_IMAGE& image = m_codeSwapImages[i];
    const char letter = static_cast<char>('A' + i);
    std::snprintf(image.szWorkDir, sizeof image.szWorkDir, "%s", g_WorkingDirectory);
    // Cleared before the first continue, so an image from an earlier load no longer counts if this
    // one fails.
    image.bLoaded = 0;
    const std::string folder = std::string(g_WorkingDirectory) + "\\CodeSwap\\" + letter + "\\";
    const std::string pattern = folder + "*.bin";
    if (pattern.size() >= MAX_PATH) continue;
    WIN32_FIND_DATA found{};
    HANDLE search = FindFirstFile(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    // Just the first match is used, in the order the search gives it; found stays valid after the
    // close.
    FindClose(search);
    // Keeps at most eight characters: SWAP0123.bin becomes SWAP0123.
    std::snprintf(image.szName, sizeof image.szName, "%.8s", found.cFileName);
    // A file shorter than the field leaves zeros behind its data instead of bytes of the previous
    // image.
    std::memset(image.Image, 0, sizeof image.Image);
    if (!image.file.Open((folder + found.cFileName).c_str(), CFile::modeRead | CFile::typeBinary)) continue;
    try {
      image.file.Read(image.Image, kImageBytes);
      image.file.Close();
      image.bLoaded = 1;
    } catch (const CFileException&) {
      // Abort closes the file without throwing, so the slot's file object can be opened again by
      // the next load.
      image.file.Abort();
    }
  }
  SetDlgItemText(kCodeSwapStateControl, CodeSwapStateText().c_str());
  return true;
}

// Shows folders A and B only. With SWAP0123 loaded in A and nothing in B the text is A:0123/B:
// with an empty second part.
std::string CProductionToolDlg::CodeSwapStateText() const {
  const CODESWAP_IMAGE& a = m_codeSwapImages[0];
  const CODESWAP_IMAGE& b = m_codeSwapImages[1];
  if (!a.bLoaded && !b.bLoaded) return "no swap code";
  // Each loaded name from its fifth character on.
  auto tail = [](const CODESWAP_IMAGE& r) {
    if (!r.bLoaded) return std::string();
    const std::string name(r.szName, strnlen(r.szName, sizeof r.szName));
    // The start is held to the name's length, because substr throws when it begins past the end; a
    // name of four characters or fewer gives an empty tail.
    return name.substr(std::min<std::size_t>(4, name.size()));
  };
  return "A:" + tail(a) + "/B:" + tail(b);
}
