// CFileEncryptDlg (dialog 154): turns chosen files into password-protected zip archives named
// "<file>.~qv" and such archives back into their file, through the zip library XceedZip.dll, loaded
// from the Windows folder for each file.
#pragma once

#include <cstdint>
#include <string>

#include "qelpad/skin/skin_dialog.h"
#include "qelpad/skin/skin_progress.h"

class CFileEncryptDlg : public CSkinDialog {
 public:
  explicit CFileEncryptDlg(CWnd* parent = nullptr);
  ~CFileEncryptDlg() override;

  CString m_hint;
  CString m_password;
  int m_zipMode = 0;  // 1 while an archive is written, 0 while one is read

  // True when the archive was written and is in place (and, with replace, the source removed).
  bool EncryptFile(const std::string& source, bool replace);
  // True when the archive's single file was extracted beside it and the archive deleted.
  bool DecryptFile(const std::string& archive, bool replace);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnDecryptFile();
  DECLARE_MESSAGE_MAP()

 private:
  // The chosen files, or none when the chooser was cancelled or failed.
  std::vector<std::string> ChooseFiles(const char* defaultExtension, const char* filter);
  void ShowProgress(std::size_t done, std::size_t count);

  CSkinProgress m_progress;
  CSkinButton m_encrypt;
  CSkinButton m_decrypt;
  CSkinButton m_exit;
};

// The open dialog the zip library's events work on.
extern CFileEncryptDlg* g_encryptDlg;
// The archive entry whose password was rejected last, and the prompts cancelled in this decrypt run.
extern std::string g_lastRejectedFile;
extern std::uint16_t g_cancelledPrompts;

// The library's event callback: 13 carries the archive comment, 18 a rejected password.
void ZipEventCallback(int event, void* block);

// The archive's name for a file, the file's name for an archive ("" when the archive's name has no
// extension, or its only dot leads the path), and the backup of a file an extraction would replace.
std::string EncryptedName(const std::string& source);
std::string DecryptedName(const std::string& archive);
std::string BackupName(const std::string& target);
