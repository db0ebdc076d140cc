// A program's resources: string tables, bitmaps, icons and accelerator tables, registered at start-up
// from the program's res/ folder (C++ tables in res/*.cpp, images as PNG or BMP files).
//
// Strings are addressed by id (base id + language offset). Their texts are bytes in the language's ANSI
// code page and stay bytes in the program; they become Unicode only on the screen, through the display
// code page (the machine's ANSI code page unless set).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui_types.h"
#include "platform/win/cstring.h"

namespace platform::ui {

struct StringResource {
  UINT id;
  const char* text;
};
// Texts given as ANSI bytes.
void RegisterStrings(const std::vector<StringResource>& table);
// Texts written in UTF-8 in the source, stored as bytes of `codePage` (1252, 950, 936...).
void RegisterStringsUtf8(const std::vector<StringResource>& table, UINT codePage);
void ClearStrings();

// Bitmaps and icons: an explicit file per id, else "<folder>/<id>.png" or "<folder>/<id>.bmp" (icons:
// "<folder>/icon<id>.png" or "<folder>/<id>.ico") in the resource folders, searched in the order added.
void RegisterBitmapFile(UINT id, const std::string& hostPath);
void RegisterIconFile(UINT id, const std::string& hostPath);
void AddResourceFolder(const std::string& hostPath);
// A folder given relative to the running program's own folder (pictures copied beside it by the build);
// nothing when the program's path cannot be read.
void AddResourceFolderBesideProgram(const std::string& relative);

void RegisterAccelerators(UINT id, const std::vector<ACCEL>& table);

// Code page used to show ANSI texts on the screen.
void SetDisplayCodePage(UINT codePage);
UINT DisplayCodePage();
// ANSI bytes <-> UTF-8 in a code page (0: the display code page).
std::string AnsiToUtf8(const std::string& ansi, UINT codePage = 0);
std::string Utf8ToAnsi(const std::string& utf8, UINT codePage = 0);

}  // namespace platform::ui

// The string `id`; empty when the table has none.
CString LoadStringRes(UINT id);
// CString::LoadString as a free function: FALSE (and `s` unchanged) when there is no such string.
BOOL LoadString(CString& s, UINT id);
int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
