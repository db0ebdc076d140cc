// Resource ids of file encryption: the File Encryption dialog (154) and the password dialog (162),
// their pictures and texts (English base ids).
#pragma once

#include "platform/win/win_types.h"

inline constexpr UINT IDD_FILE_ENCRYPT = 154;
inline constexpr UINT IDD_DECRYPT_PASSWORD = 162;

// Dialog 154
inline constexpr int IDC_DECRYPT_FILE = 187;
inline constexpr int IDC_ENCRYPT_REPLACE = 194;
inline constexpr int IDC_ENCRYPT_PASSWORD = 195;
inline constexpr int IDC_ENCRYPT_HINT = 196;
inline constexpr int IDC_ENCRYPT_PROGRESS = 197;
inline constexpr int IDC_ENCRYPT_HINT_LABEL = 200;
inline constexpr int IDC_ENCRYPT_PASSWORD_LABEL = 201;
// Dialog 162
inline constexpr int IDC_DECRYPT_FILE_LABEL = 1035;
inline constexpr int IDC_DECRYPT_PASSWORD_LABEL = 1036;
inline constexpr int IDC_DECRYPT_HINT_LABEL = 1037;
inline constexpr int IDC_DECRYPT_PASSWORD = 1038;
inline constexpr int IDC_DECRYPT_HINT = 1039;

// Pictures
inline constexpr UINT IDB_ENCRYPT_FILE = 155;
inline constexpr UINT IDB_DECRYPT_FILE = 156;
inline constexpr UINT IDB_PASSWORD_SKIN = 147;
inline constexpr UINT IDB_PASSWORD_OK = 160;
inline constexpr UINT IDB_PASSWORD_CANCEL = 161;

// Texts
inline constexpr UINT IDS_ENCRYPT_FILE_TIP = 2160;
inline constexpr UINT IDS_DECRYPT_FILE_TIP = 2161;
inline constexpr UINT IDS_ENCRYPTION_DONE = 2303;
inline constexpr UINT IDS_DECRYPTION_DONE = 2304;
inline constexpr UINT IDS_REPLACE_EXISTING = 2305;
inline constexpr UINT IDS_FILE_NAME = 2306;
// English only: loaded without the language offset.
inline constexpr UINT IDS_OPERATION_INCOMPLETE = 2231;

// Bounds of the texts handed to the zip library: its comment block, its password buffer.
inline constexpr int kHintChars = 1023;
inline constexpr int kPasswordChars = 259;

void RegisterFileEncryptResources();
