// QV3185_SHOW_PARAM: dialog 166, an engineering view that loads a configuration file into its own
// parameter record and lists eleven of its values. No control of the tool opens it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/afx.h"
#include "platform/win/mfc_files.h"

inline constexpr UINT IDD_SHOW_PARAM = 166;
inline constexpr int kShowParamGradingCapacity = 256;

const platform::ui::DialogTemplate& ShowParamDialogTemplate();

struct SHOW_PARAM_RECORD {
  int32_t snLength = 0;
  int32_t maxProductCount = 0;
  int32_t passCount = -1;
  int32_t failCount = -1;
  char MAX_PRODUCT_COUNT[20] = {};
  char MAX_CURRENT[20] = {};
  char LED_SETTING[40] = {};
  uint8_t maxCurrentValue = 0;
  uint8_t ledValues[7] = {};
  char PASS[128] = {};
  char FAIL[128] = {};
  char PHYSCAN[10] = {};
  char SN_MODE[10] = {};
  char LINE[10] = {};
  char VID[12] = {};
  int32_t vidValue = 0;
  char PID[12] = {};
  int32_t pidValue = 0;
  char VENDOR_NAME[10] = {};
  char PRODUCT_NAME[20] = {};
  char PRODUCT_REVISION[10] = {};
  char SN[30] = {};
  char PWD[30] = {};
  char workingDirectory[256] = {};
  char LABEL[16] = {};
  int32_t checkFlashSizeValue = 1;
  char CHECK_FLASH_SIZE[16] = {};
  int32_t totalFlashSizeValue = 0;
  char TOTAL_FLASH_SIZE[16] = {};
  int32_t preScanOnlyValue = 0;
  char PRE_SCAN_ONLY[16] = {};
  int32_t hardwareWpValue = 0;
  char HARDWARE_WP[16] = {};
  int32_t spareAreaTenths = 20;
  char SPARE_AREA[16] = {};
  int32_t forceNormalSpeedValue = 0;
  char FORCE_NORMAL_SPEED[16] = {};
  int32_t mode384MValue = 0;
  char MODE_384M[16] = {};  // tag 384M_MODE
  CString DISK_TYPE, RW_TEST_TYPE, RW_TEST_PERCENT, REBUILD_LVL, RSA_LIST;
  CString AG_SIZE_LIST[kShowParamGradingCapacity];
  CString FORMAT_TYPE, CARDTYPE, FLASH_PART_NUMBER, DATE, MBR_FILE_PATH, PBR_FILE_PATH, CONTROLLER_TYPE;
  int32_t flashByteWordValue = 0;
  char interleave = 0;
  uint8_t FLASH_PARA[512] = {};
  int32_t snStartValue = 0;
  int32_t snEndValue = 0;
  int32_t gradingCount = 14;
  char COPYBACK = '0';
  char CACHE_READ = '0';
  char CACHE_PROGRAM = '0';
  char FLASH_CURRENT = '1';
  CStdioFile file;
};

class QV3185_SHOW_PARAM : public CDialog {
  DECLARE_DYNAMIC(QV3185_SHOW_PARAM)

 public:
  // `selectedConfigName`: the configuration LoadConfigFile reads when it is given an empty name.
  QV3185_SHOW_PARAM(CWnd* parent, const CString& selectedConfigName);

  BOOL LoadConfigFile(const CString& name);
  void ParseHexFields(const char* ledSetting);
  static int HexToInt(const char* text, int length);
  static int HexDigitValue(char c);
  void ClearParamRecord();

  SHOW_PARAM_RECORD m_record;
  std::unique_ptr<uint8_t[]> m_usbParaBlock;  // allocated when the file names USB_PARA

 protected:
  BOOL OnInitDialog() override;
  DECLARE_MESSAGE_MAP()

 private:
  void SetDefaults();
  void RewriteSerial();
  CString m_selectedConfigName;
};

// The serial-number rewrite of the parameter view: the second to fourth hexadecimal groups of the
// first characters, ((g1 & 7) << 16 | g2 << 8 | g3) in decimal.
CString RewriteSerialGroups(const char* serial);
