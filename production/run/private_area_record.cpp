// PRIVATE_AREA_RECORD (info sector 2 of chip 3417-0100): random bytes and the serial's MD5 digest,
// each encrypted under the private-area password, with the password hint; all stored twice.
#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "platform/win/rpc_uuid.h"
#include "production/run/md5_hash.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/rijndael.h"

namespace {

constexpr int kRecordCopy = 80;  // the second copy of the three fields starts at byte 83

BYTE KeyLengthCode(int keyLength) {
  if (keyLength == 128) return 0x00;
  if (keyLength == 192) return 0x08;
  return 0x10;
}

}  // namespace

int CProductionToolDlg::BuildPrivateAreaRecord(BYTE* block, const CString& serial, const CString& password,
                                               const CString& hint, int keyLength) {
  UUID uuids[2];
  if (UuidCreate(&uuids[0]) != RPC_S_OK || UuidCreate(&uuids[1]) != RPC_S_OK) return 0;
  BYTE random[32];
  std::memcpy(random, uuids, sizeof random);

  BYTE digest[16];
  CMd5Hash md5;
  if (!md5.HashText(serial, digest)) return 0;

  BYTE key[16] = {};
  std::memcpy(key, password.GetString(), std::min<std::size_t>(16, static_cast<std::size_t>(password.GetLength())));
  std::uint32_t roundKeys[kRijndaelMaxRoundKeyWords];
  // Always a 128-bit key, whatever the key-length code in byte 2 says: the record's readers expect it.
  const int rounds = rijndaelKeySetupEnc(roundKeys, key, 128);

  block[0] = 0x05, block[1] = 0xFA, block[2] = KeyLengthCode(keyLength);
  rijndaelEncrypt(roundKeys, rounds, random, block + 3);
  rijndaelEncrypt(roundKeys, rounds, random + 16, block + 19);
  std::memset(block + 35, 0, 32);
  std::memcpy(block + 35, hint.GetString(), std::min<std::size_t>(32, static_cast<std::size_t>(hint.GetLength())));
  rijndaelEncrypt(roundKeys, rounds, digest, block + 67);
  std::memcpy(block + 3 + kRecordCopy, block + 3, 80);
  // No key material stays behind on the stack.
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(roundKeys, sizeof roundKeys);
  return 1;
}
