// Language bundles: a program's translated string table and dialog texts under the program's own ids,
// in a text file of our own (one file per language). A loaded bundle made the resource source with
// AfxSetResourceHandle is searched first; ids it does not hold come from the program's own resources.
//
// Format (UTF-8, one entry per line, fields separated by a tab; \r \n \t \\ escape in texts):
//   QVRES 1                         first line
//   codepage <n>                    ANSI code page the texts are stored in (required, before any text)
//   string <id> <text>
//   caption <dialog id> <text>
//   control <dialog id> <control id> <text>
// Empty lines and lines beginning with '#' are skipped. Anything else makes the bundle damaged.
#pragma once

#include <string>

#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_types.h"

namespace platform::ui {

// Loads a bundle from a path of the machine; null when the file is missing, unreadable or damaged.
HINSTANCE LoadResourceBundle(LPCSTR path);
// Parses bundle text; null when damaged.
HINSTANCE LoadResourceBundleText(const std::string& text);
BOOL FreeResourceBundle(HINSTANCE bundle);

// Used by the resource lookups: the active bundle's string, and a template with its texts laid over.
bool FindBundleString(UINT id, std::string& out);
const DialogTemplate* BundleDialogTemplate(const DialogTemplate* base);

}  // namespace platform::ui

// Makes a bundle (or the program's own resources, AfxGetInstanceHandle()) the resource source.
void AfxSetResourceHandle(HINSTANCE instance);
