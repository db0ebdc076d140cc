/*
 * Fills a UUID with random bytes, then sets its version and variant bits.
 */
#include "platform/win/rpc_uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

RPC_STATUS UuidCreate(UUID* uuid) {
  if (uuid == nullptr) return RPC_S_UUID_NO_ADDRESS;
  BYTE bytes[16];
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop continues
  // until all 16 are there.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return RPC_S_UUID_NO_ADDRESS;
    }
    got += static_cast<std::size_t>(n);
  }
  std::memcpy(uuid, bytes, sizeof bytes);
  // Version 4 in the top nibble of Data3, the RFC 4122 variant in Data4[0].
  uuid->Data3 = static_cast<WORD>((uuid->Data3 & 0x0FFF) | 0x4000);
  uuid->Data4[0] = static_cast<BYTE>((uuid->Data4[0] & 0x3F) | 0x80);
  return RPC_S_OK;
}
