/*
 * Runs the dialog that encrypts and decrypts files: each action lets the user choose files, hands
 * them one at a time to EncryptFile or DecryptFile, moves the bar after each, reports one result
 * for the whole run and posts the close. While an archive is worked on, the zip library calls
 * ZipEventCallback, a free function that reaches the dialog through g_encryptDlg and takes the
 * direction from m_zipMode. The hint travels as the archive's comment. g_lastRejectedFile and
 * g_cancelledPrompts outlive a single callback and are reset before each decrypt run.
 */
#include "qelpad/file_encrypt_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/file_dialog.h"
#include "qelpad/decrypt_password_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/notify_windows.h"
#include "qelpad/res/file_encrypt_resource.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/utility_text.h"
#include "qelpad/zip_library.h"

CFileEncryptDlg* g_encryptDlg = nullptr;
std::string g_lastRejectedFile;
std::uint16_t g_cancelledPrompts = 0;

namespace {

constexpr int kProgressSteps = 64;
constexpr COLORREF kProgressColour = 0x00FF32;
constexpr std::size_t kNameBuffer = 65535;

// Passwords are not left behind in freed memory.
void WipeText(CString& s) {
  const int n = s.GetLength();
  if (n > 0) {
    // Writing through volatile keeps the compiler from dropping the zeroes as dead stores, since
    // the text is emptied straight afterwards.
    volatile char* p = s.GetBuffer(n);
    for (int i = 0; i < n; ++i) p[i] = 0;
    s.ReleaseBuffer(0);
  }
  s.Empty();
}

// Copies text into a library buffer of `size` bytes, cut to fit and always terminated.
void CopyBounded(char* to, std::size_t size, const CString& text) {
  // The size must be at least 1, or size - 1 would wrap. With a size of 8 and a text of 10
  // characters, 7 bytes are copied and the terminator goes to to[7].
  const std::size_t n = std::min(static_cast<std::size_t>(text.GetLength()), size - 1);
  std::memcpy(to, static_cast<const char*>(text), n);
  to[n] = 0;
}

}  // namespace

BEGIN_MESSAGE_MAP(CFileEncryptDlg, CSkinDialog)
  ON_BN_CLICKED(IDC_DECRYPT_FILE, &CFileEncryptDlg::OnDecryptFile)
END_MESSAGE_MAP()

CFileEncryptDlg::CFileEncryptDlg(CWnd* parent) : CSkinDialog(IDD_FILE_ENCRYPT, IDB_DIALOG_SKIN, parent) {
  RegisterFileEncryptResources();
}

CFileEncryptDlg::~CFileEncryptDlg() {
  WipeText(m_password);
  // Cleared only while it still points here, so that destroying one dialog cannot detach another
  // that has taken the pointer over.
  if (g_encryptDlg == this) g_encryptDlg = nullptr;
}

void CFileEncryptDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_ENCRYPT_PROGRESS, m_progress);
  DDX_Control(dx, IDOK, m_encrypt);
  DDX_Control(dx, IDC_DECRYPT_FILE, m_decrypt);
  DDX_Control(dx, IDCANCEL, m_exit);
  DDX_Text(dx, IDC_ENCRYPT_HINT, m_hint);
  DDX_Text(dx, IDC_ENCRYPT_PASSWORD, m_password);
}

BOOL CFileEncryptDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  // Must be set before any archive is worked on: with a null pointer ZipEventCallback returns at
  // once, and neither hint nor password prompt would work.
  g_encryptDlg = this;
  ApplySkinRegion();
  DressButton(m_encrypt, IDB_ENCRYPT_FILE, IDS_ENCRYPT_FILE_TIP);
  DressButton(m_decrypt, IDB_DECRYPT_FILE, IDS_DECRYPT_FILE_TIP);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  SetDlgItemText(IDC_ENCRYPT_HINT_LABEL, UtilityText(IDS_HINT));
  SetDlgItemText(IDC_ENCRYPT_PASSWORD_LABEL, UtilityText(IDS_PASSWORD));
  SetDlgItemText(IDC_ENCRYPT_REPLACE, UtilityText(IDS_REPLACE_EXISTING));
  CheckDlgButton(IDC_ENCRYPT_REPLACE, BST_CHECKED);
  // The library's comment block and password buffer bound what may be typed.
  if (auto* hint = static_cast<CEdit*>(GetDlgItem(IDC_ENCRYPT_HINT))) hint->SetLimitText(kHintChars);
  if (auto* password = static_cast<CEdit*>(GetDlgItem(IDC_ENCRYPT_PASSWORD))) password->SetLimitText(kPasswordChars);
  m_progress.SetRange(0, kProgressSteps);
  m_progress.SetStep(1);
  m_progress.SetPos(0);
  m_progress.SetBarColour(kProgressColour);
  CentreAndOrder();
  return TRUE;
}

std::vector<std::string> CFileEncryptDlg::ChooseFiles(const char* defaultExtension, const char* filter) {
  CFileDialog chooser(TRUE, defaultExtension, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_ALLOWMULTISELECT,
                      filter, this);
  // A multiple selection comes back in one buffer, so its size bounds how many names can be chosen
  // together.
  chooser.SetMaxChars(kNameBuffer);
  char root[8];
  std::snprintf(root, sizeof root, "%c:\\", g_driveAccess.m_driveLetter);
  chooser.SetInitialDir(root);
  if (chooser.DoModal() != IDOK || CommDlgExtendedError() != 0) return {};
  return chooser.GetPathNames();
}

void CFileEncryptDlg::ShowProgress(std::size_t done, std::size_t count) {
  // Multiplying before dividing keeps the fraction: with 3 files the bar goes to 21, 42 and 64.
  // The count must not be zero, which holds because both callers loop over a list that is not
  // empty.
  m_progress.SetPos(static_cast<int>(static_cast<unsigned>(done) * kProgressSteps / static_cast<unsigned>(count)));
}

void CFileEncryptDlg::OnOK() {
  const auto files = ChooseFiles(nullptr, "All Files (*.*)|*.*||");
  if (!files.empty()) {
    // EncryptFile and the callback read m_password and m_hint, not the controls, so the typed text
    // has to be fetched before the loop.
    UpdateData(TRUE);
    const bool replace = IsDlgButtonChecked(IDC_ENCRYPT_REPLACE) == BST_CHECKED;
    bool complete = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // A failure does not stop the run; the other files are still tried, and the flag only picks
      // the message. A source that could not be deleted after its archive was written also counts
      // as a failure.
      if (!EncryptFile(files[i], replace)) complete = false;
      ShowProgress(i + 1, files.size());
    }
    if (complete)
      ShowUtilityMessage(IDS_ENCRYPTION_DONE, kMessageSuccess);
    else
      ShowUtilityMessageText(LoadStringRes(IDS_OPERATION_INCOMPLETE), kMessageFailure);
  }
  PostMessage(WM_CLOSE);
}

void CFileEncryptDlg::OnDecryptFile() {
  const auto files = ChooseFiles("~qv", "Encryption Files (*.~qv)|*.~qv|All Files (*.*)|*.*||");
  if (!files.empty()) {
    UpdateData(TRUE);
    const bool replace = IsDlgButtonChecked(IDC_ENCRYPT_REPLACE) == BST_CHECKED;
    // Both globals outlive the dialog. A name left from an earlier run would make the first
    // rejection of that entry look like a repeated one.
    g_lastRejectedFile.clear();
    g_cancelledPrompts = 0;
    bool complete = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!DecryptFile(files[i], replace)) complete = false;
      ShowProgress(i + 1, files.size());
    }
    if (g_cancelledPrompts != 0 || !complete) {
      ShowUtilityMessageText(LoadStringRes(IDS_OPERATION_INCOMPLETE), kMessageFailure);
    } else {
      RefreshExplorerWindows();
      ShowUtilityMessage(IDS_DECRYPTION_DONE, kMessageSuccess);
    }
  }
  PostMessage(WM_CLOSE);
}

void ZipEventCallback(int event, void* block) {
  CFileEncryptDlg* dlg = g_encryptDlg;
  if (!dlg || !block) return;
  char* b = static_cast<char*>(block);
  char* text = b + zipdll::kTextOffset;
  if (event == zipdll::kEventComment) {
    // While writing, the hint is copied into the block as the archive's comment; while reading,
    // the comment replaces m_hint, which the password prompt below then shows.
    if (dlg->m_zipMode == 1)
      CopyBounded(text, zipdll::kCommentBytes, dlg->m_hint);
    else
      dlg->m_hint = CString(text, static_cast<int>(strnlen(text, zipdll::kCommentBytes - 1)));
    return;
  }
  if (event != zipdll::kEventInvalidPassword || dlg->m_zipMode != 0) return;
  const std::string entry(text, strnlen(text, zipdll::kEntryNameBytes - 1));
  // The first rejection of an entry only records its name and goes on to the prompt; a second in a
  // row for the same name shows the error first.
  if (entry != g_lastRejectedFile)
    g_lastRejectedFile = entry;
  else
    ShowUtilityMessage(IDS_INCORRECT_PASSWORD, kMessageFailure);
  CDecryptPasswordDlg ask(dlg);
  ask.m_hint = dlg->m_hint;
  ask.m_fileLabel = entry.c_str();
  std::int32_t retry = 0;
  if (ask.DoModal() == IDOK) {
    CopyBounded(b + zipdll::kNewPasswordOffset, zipdll::kNewPasswordBytes, ask.m_password);
    WipeText(dlg->m_password);
    // The new password stays in the dialog, so DecryptFile tries it first on the next archives of
    // the run.
    dlg->m_password = ask.m_password;
    retry = 1;
  } else {
    ++g_cancelledPrompts;
  }
  // Written after a cancel too, so that the block then holds 0. Copying bytes avoids relying on
  // the alignment of the offset.
  std::memcpy(b + zipdll::kRetryOffset, &retry, sizeof retry);
}
