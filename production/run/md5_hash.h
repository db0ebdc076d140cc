// CMd5Hash: the MD5 digest (RFC 1321) of a text, with the text of the last error.
#pragma once

#include "platform/win/cstring.h"
#include "platform/win/win_types.h"

class CMd5Hash {
 public:
  CMd5Hash();
  virtual ~CMd5Hash();

  // The digest of the text's bytes (no terminator) into digest[16]: 1, or 0 with the error text set.
  int HashText(const CString& text, BYTE* digest);
  CString GetErrorText() const { return m_errorText; }

 private:
  CString m_errorText;
};
