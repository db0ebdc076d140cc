// CDosBootDlg (dialog 170): turns the drive into a bootable DOS disk: a master boot record with one
// partition at LBA 63, a FAT16 or FAT32 file system with our loader, and the three DOS system files
// copied from a folder the user names and marked read-only, hidden and system.
#pragma once

#include <string>

#include "qelpad/skin/skin_dialog.h"

class CDosBootDlg : public CSkinDialog {
 public:
  explicit CDosBootDlg(CWnd* parent = nullptr);

  CString m_dosFolder;
  CString m_note;
  DWORD m_fatSectors = 0;
  BYTE m_reservedSectors = 0;
  BYTE m_sectorsPerCluster = 0;

  // S (the partition's sectors) or 0 on failure.
  DWORD WriteBootMbr(bool fat16);
  int WriteFat16BootSector(DWORD partitionSectors, DWORD serial);
  int WriteFat32BootSector(DWORD partitionSectors, DWORD serial);
  // The root directory's LBA, 0 on failure.
  DWORD WriteFat16Tables(const char* label);
  DWORD WriteFat32Tables(const char* label);
  int CopyDosSystemFiles(DWORD rootLba);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnBrowse();
  DECLARE_MESSAGE_MAP()

 private:
  // The checks before anything is written: the system files are there, and the chosen FAT type
  // suits the partition's cluster count.
  bool ReadyToBuild(bool fat16, DWORD driveSectors) const;
  bool Build(bool fat16);
  std::string SystemFile(const char* name) const;

  CSkinButton m_browse;
  CSkinButton m_ok;
  CSkinButton m_exit;
};
