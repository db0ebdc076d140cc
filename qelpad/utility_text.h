// The drive utility's texts and messages: every text is its base id plus the language offset.
#pragma once

#include "platform/win/cstring.h"
#include "platform/win/win_types.h"

CString UtilityText(UINT baseId);
// Shows the text of baseId as a message of the given type (0 failure, 1 success, 2 question);
// returns the button that ended it.
int ShowUtilityMessage(UINT baseId, int type);
// A message whose text is given as it stands (texts the string table does not hold).
int ShowUtilityMessageText(LPCSTR text, int type);
