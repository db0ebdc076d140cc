/*
 * Opens a port's drive, reads its flash IDs and derives chip count, flash-list entry, capacity and
 * engine type for the port's record. OpenPortDevice runs the sequence: IdentifyDrive probes the
 * chips and has FindFlashPart look them up, then GetPortCapacityMb and EngineForFlashKind judge
 * what was found. The record's revision must be set beforehand, because it selects both the flash
 * list and the engine.
 */
#include "singlechip/port_identify.h"

#include <cstring>

#include "platform/win/files.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_command.h"
#include "singlechip/port_error_codes.h"

namespace {

constexpr WORD kChipSelectRegister = 0x7006;
constexpr BYTE kProbeSingle = 3, kProbeInterleave = 7, kInterleaveOn = 39;

bool IsSmallPageKind(DWORD kind) { return kind == 4 || kind == 8 || kind == 32 || kind == 64; }

bool OpenDevicePath(PORT_RECORD_V1& r) {
  // An open handle is reused, so repeated calls do not open the drive twice; it stays in the
  // record for later steps.
  if (r.handle == INVALID_HANDLE_VALUE)
    r.handle = CreateFile(r.devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  return r.handle != INVALID_HANDLE_VALUE;
}

}  // namespace

int EngineForFlashKind(DWORD revision, DWORD kind) {
  const int usual = revision == 0 ? 0 : 1;
  // These kinds need their own test: 12 & 3 is 0, for example, so without it kind 12 would end at
  // -1. Kind 0, left by a failed lookup, does end there.
  if (kind == 12 || kind == 20 || kind == 24 || kind == 96) return usual;
  if (IsSmallPageKind(kind)) return revision == 0 ? -1 : 2;
  if ((kind & 3) != 0) return usual;
  return -1;
}

void CMpToolV1Dlg::IdentifyDrive(int port) {
  PORT_RECORD_V1& r = ports[port];
  if (!OpenDevicePath(r)) return;
  PORT_COMMAND_V1 cmd;
  cmd.phDevice = &r.handle;
  DWORD lastLba = 0;
  // Only a request that never reached the drive stops here: a controller whose tables do not mount
  // answers READ CAPACITY with CHECK CONDITION, and is exactly the drive that needs its IDs read and
  // a new format.
  if (ReadCapacity(cmd, &lastLba) != 0 && !cmd.answered) return;
  BYTE a[512] = {}, b[512] = {};
  int countA = 0, countB = 0;
  // A refused write or ID read leaves its count at 0: the other probe decides.
  WriteRegister(cmd, kChipSelectRegister, kProbeSingle);
  if (ReadFlashIds(cmd, &countA, a) != 0) countA = 0;
  WriteRegister(cmd, kChipSelectRegister, kProbeInterleave);
  if (ReadFlashIds(cmd, &countB, b) != 0) countB = 0;
  const BYTE* ids = a;
  // Interleave needs strictly more chips: counts of 2 and 4 select it, while a tie stays with the
  // single probe.
  if (countB > countA) {
    r.interleave = 1;
    r.chipCount = static_cast<DWORD>(countB);
    ids = b;
  } else {
    r.interleave = 0;
    // The second probe left the register at its interleave value, so the single value is written
    // again.
    WriteRegister(cmd, kChipSelectRegister, kProbeSingle);
    r.chipCount = static_cast<DWORD>(countA);
  }
  std::memcpy(r.flashIds, ids, sizeof r.flashIds);
  if (FindFlashPart(port, ids[0], ids[1], ids[3], ids[4])) {
    const FLASH_TABLE_V1& table = flashTables[r.revision != 0 ? 1 : 0];
    // A nonzero column 11 in the list turns interleave on even when the probes chose single;
    // chipCount stays as probed.
    if (table.values[r.entryIndex][11] != 0) {
      WriteRegister(cmd, kChipSelectRegister, kInterleaveOn);
      r.interleave = 1;
    }
  }
}

bool CMpToolV1Dlg::FindFlashPart(int port, BYTE id0, BYTE id1, BYTE id3, BYTE id4) {
  PORT_RECORD_V1& r = ports[port];
  // Reset first, so a failed lookup does not leave the entry and kind of an earlier drive.
  r.entryIndex = static_cast<DWORD>(-1);
  r.flashKind = 0;
  const FLASH_TABLE_V1& table = flashTables[r.revision != 0 ? 1 : 0];
  if (!table.opened) return false;
  const DWORD count = table.entryCount < DWORD(FLASH_TABLE_V1::kMaxEntries) ? table.entryCount
                                                                            : DWORD(FLASH_TABLE_V1::kMaxEntries);
  // Pass 1 compares bytes 0, 1, 3 and 4, pass 2 drops byte 4, pass 3 byte 3 as well.
  for (int pass = 1; pass <= 3; ++pass) {
    // Each pass searches the whole list, so an exact match near the end wins over a looser one
    // near the start.
    for (DWORD e = 0; e < count; ++e) {
      const DWORD* v = table.values[e];
      if (v[0] != id0 || v[1] != id1) continue;
      if (pass <= 2 && v[3] != id3) continue;
      if (pass == 1 && v[4] != id4) continue;
      r.flashKind = v[15];
      // Columns 6 and 7 are the high and low byte of the block count: 16 and 0 give 4096.
      r.blocksPerChip = v[6] * 256 + v[7];
      r.pagesPerBlock = v[9];
      r.entryIndex = e;
      return true;
    }
  }
  return false;
}

int GetPortCapacityMb(const CMpToolV1Dlg& dlg, int port) {
  if (dlg.config.mode384M != 0) return 384;
  const PORT_RECORD_V1& r = dlg.ports[port];
  const std::int64_t pageSize = IsSmallPageKind(r.flashKind) ? 512 : 2048;
  // The product needs 64 bits: 2 chips of 8192 blocks with 128 pages of 2048 bytes are 4294967296
  // bytes, or 4096 MB.
  return static_cast<int>(std::int64_t(r.chipCount) * std::int64_t(r.pagesPerBlock) * std::int64_t(r.blocksPerChip) *
                          pageSize / 1048576);
}

int OpenPortDevice(CMpToolV1Dlg* dlg, int port) {
  PORT_RECORD_V1& r = dlg->ports[port];
  if (!OpenDevicePath(r)) {
    r.checkResult = -1;
    r.errorCode = kPortOpenFailed;
    return -1;
  }
  dlg->IdentifyDrive(port);
  // The sizes must be equal to the megabyte, and a mismatch returns before engineType is set.
  if (dlg->config.checkFlashSize != 0 && GetPortCapacityMb(*dlg, port) != static_cast<int>(dlg->config.totalFlashSize)) {
    r.errorCode = kPortSizeMismatch;
    r.checkResult = 3;
    return 3;
  }
  const int engine = EngineForFlashKind(r.revision, r.flashKind);
  if (engine < 0) {
    r.errorCode = kPortFlashNotUsable;
    r.checkResult = 3;
    return 3;
  }
  r.engineType = static_cast<DWORD>(engine);
  r.checkResult = 0;
  return 0;
}
