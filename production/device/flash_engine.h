// The host-driven flash engine: drives a drive's NAND through the controller's raw flash commands
// (page reads and writes with their spare bytes, block erase, register writes, controller memory
// reads). Its tables take over half a megabyte, so it only lives on the heap: make it with Create.
//
// The engine owns the state and the command layer. Its format runs live in their own classes over
// that state (flash_engine_setup.h, flash_engine_defects.h, flash_engine_run.h,
// flash_engine_sysblock.h, flash_engine_zones.h, flash_engine_range.h); the engine keeps their
// operations under their names, each forwarding to its class.
#pragma once

#include <initializer_list>
#include <memory>

#include "production/device/flash_engine_state.h"
#include "production/device/vendor_cmd.h"

class CFlashEngine {
 public:
  using EngineState = FlashEngineState;
  static constexpr DWORD kWorkBufferSize = 360000;
  static constexpr DWORD kWorkBufferZeroed = 32768;
  static constexpr int kSubBuffers = EngineState::kSubBuffers;
  static constexpr DWORD kSubBufferSize = 512;
  static constexpr int kSpareRecordSize = EngineState::kSpareRecordSize;
  static constexpr int kDieTables = EngineState::kDieTables;
  static constexpr DWORD kDieTableSize = EngineState::kDieTableSize;
  static constexpr DWORD kTransferBufferSize = 4096;
  static constexpr WORD kMaxTransferSectors = kTransferBufferSize / 512;
  static constexpr WORD kWholeSectors = EngineState::kWholeSectors;
  static constexpr DWORD kRangeRunSectors = 128;
  static constexpr int kZoneLists = EngineState::kZoneLists;
  static constexpr int kEraseListSize = EngineState::kEraseListSize;
  static constexpr DWORD kZoneListMax = 512;
  // Copy-back verification gives up when the controller is not ready within this time.
  static constexpr DWORD kCopyBackTimeoutMs = 2000;
  static constexpr WORD kMaxSystemDefects = (1536 - 514) / 2;  // the list ends where the pairs begin
  static constexpr WORD kMaxRemapPairs = (2048 - 1538) / 4;

  // Mode bits.
  static constexpr BYTE kModeTablePage = 0x02;
  static constexpr BYTE kModeTableTransfer = 0x04;
  static constexpr BYTE kModeSpareRecord = 0x08;

  // Builds the engine; nullptr when memory runs out. transport: the port's transport mode (0 sends
  // through the maker's bulk driver, anything else through the system's pass-through).
  static std::unique_ptr<CFlashEngine> Create(HANDLE device, const BYTE* paramBlock, const BYTE* secondBlock,
                                              const void* unused, int transport);
  ~CFlashEngine();
  CFlashEngine(const CFlashEngine&) = delete;
  CFlashEngine& operator=(const CFlashEngine&) = delete;

  // One vendor command; 1 when the call succeeded with SCSI status 0, else 0.
  int SendCommand(HANDLE handle, BYTE opcode, DWORD address, WORD count, DWORD length, BYTE* buffer, BYTE dataIn,
                  BYTE byte1, BYTE byte6, BYTE byte9);
  int WriteRegister(BYTE value, WORD reg);
  // Spare record of the current page (block, page); always 1.
  int ReadBlockInfo();

  // Command layer.
  int ReadSectorRun(DWORD sector, WORD count, BYTE* buffer);
  int WriteSectorRun(DWORD sector, WORD count, BYTE* buffer);
  int ReadDieInfo(BYTE die);
  int WriteInfoSector(BYTE index, BYTE* buffer);
  int SendC7();
  // The first n (at most 512) bytes of controller memory at the address; 0 for more.
  int ReadMemory(WORD address, BYTE* out, int n, bool swap);
  int ReadCcValue(DWORD* value);
  int EraseBlocks(WORD count);
  int ErasePlaneBlock();
  int EraseBlock();
  bool ReadBlockStatus();
  int WriteSpareInfo(const BYTE* record6);
  int ReadSpareInfo(BYTE* record6);
  int WriteBlockInfo(WORD count);
  int ReadBlockInfoRaw(BYTE* buffer);
  // Page transfers of the current state. Refused (0, nothing sent) when the transfer would not fit
  // the 4096-byte transfer buffer (more than 8 sectors) or has no data pointer.
  int WritePages(bool swap);
  int ReadPages(bool swap);
  int WritePagesAt(DWORD sector, BYTE* data, WORD count);
  int ReadPagesAt(DWORD sector, BYTE* data, WORD count, bool swap);
  bool CheckSystemArea(BYTE mode, WORD count);
  int WriteEmptyInfo();
  // Register writes from the first register upward, one per value.
  void WriteRegisters(WORD first, std::initializer_list<BYTE> values);
  // The test pattern into the spare columns of the block's pages from firstPage on, every step-th.
  void WritePatternPages(WORD block, BYTE firstPage, BYTE step);
  // The mark words (column 0 of sector 0 and the last sector's mark column) of the pages are 0.
  bool MarkWordsClear(WORD block, const BYTE* pages, int count);

  // Small operations.
  static void FillWordsZero(BYTE* p, DWORD words);
  static void FillWordsFF(BYTE* p, DWORD words);
  static void SwapBytePairs(BYTE* p, DWORD bytes);
  void ClearBlockInfo();
  void SetSpareMode(bool on);
  void EndTransfer();
  void EndTransferEx(bool spare);

  // Controller set-up (CFlashSetup).
  bool InitFlash();
  void LoadScanPatch();
  void RemoveScanPatch();
  void LoadRunPatches();

  // Die defect tables and block allocation (CDieDefectTables).
  bool ComputeZoneCapacity();
  bool NextGoodBlockUp(WORD& b);
  bool NextGoodBlockDown(WORD& b);
  bool FindTableBlocks();
  bool FindSpareBlocks();
  bool FindReserveBlocks();
  int ScanDefects();
  bool ScanBlockMarks(DWORD running);
  bool ScanBlockMarksAlt(DWORD running);
  int AllocateSpare(int unit, int die, int plane, DWORD& result);
  WORD ReadDefectEntry(int unit);
  WORD TableValue(int unit, DWORD index) const;
  void SetTableValue(int unit, DWORD index, WORD value);

  // The multi-die format run (CMultiDieFormat).
  BYTE Run();
  int EraseOldFormat(int mode, bool skipPattern);
  void ReadOldDieTables();
  int BuildMapping();
  int WriteZoneTablePage(DWORD zone, BYTE page, BYTE type, bool swap);
  int WriteDefectPages();
  int WriteEmptyTablePages();
  int WriteSystemPages();
  int WriteDieTables();
  void MarkDataBlocks();
  void ReadMapEntry(DWORD zone, DWORD logical, WORD* perPlane);
  int EraseBlocksOfList(const WORD* perPlane, bool perPlaneFlag);
  void RestoreOnFailure();
  bool VerifyCopyBack();
  void BuildSystemPage(BYTE* page);

  // The zone format (CZoneFormat).
  int FormatZones();
  int BuildZones();
  bool BuildZoneTables();
  bool EraseZoneTables(int mode);
  bool WriteZoneInfoPage(DWORD zoneIndex, BYTE kind);
  bool CheckBlockZone(WORD block);
  bool CheckBlockPattern(WORD block);
  void SetMapEntry(DWORD entry, WORD block, WORD second);
  void SetMapEntryCoded(DWORD entry, BYTE& position, WORD block);
  DWORD ListPageIndex(DWORD index);
  bool WriteListPage(WORD listBlock, DWORD page);
  bool ReadListPage(WORD listBlock, DWORD page);
  bool FindFreeBlockDown(WORD& cursor, WORD excluded, DWORD zone);
  void MarkBlock(WORD block, WORD code);
  void MarkBlockFF(WORD block, WORD code);
  void MarkBlockSeq(WORD block, WORD code);
  void SetZoneMarker(WORD code);
  bool WritePageWithMarker(WORD code, bool swap);
  void ResetSubBuffers(int first, int end, bool fillFF);
  void ResetZoneTables();
  void LoadOptionBytes();
  void SetDefaultCapacity(int several);
  static BYTE ZoneShiftCode(DWORD zonesPerDie);
  static void PutWordBE(DWORD index, BYTE* buffer, WORD value);
  static WORD MarkCode(BYTE mark, BYTE& position);
  static BYTE ClearMarkBit(BYTE mark, BYTE page);

  // The system-block format (CSystemBlockFormat).
  int FormatWithSystemBlock();
  bool SetupFlashForSystemBlock();
  int ClearOldTables(int mode);
  int BuildSystemBlock(WORD groups);
  void SetSpareFromInfo(BYTE position, const BYTE* record6);
  void ResetSpareCursor();
  void PushModeBits();
  void PopModeBits();

  // The range test (CSectorRangeTest).
  int TestSectorRange(DWORD first, DWORD last, bool write, int kind);
  bool FillPattern(DWORD startSector, DWORD count, BYTE* buffer, int kind) const;

  // The engine's state, which callers set before an operation and read after it.
  EngineState& State() { return m_state; }
  const EngineState& State() const { return m_state; }

  // The current page that the transfers and ReadBlockInfo address, the geometry they use, and the
  // spare record ReadBlockInfo fills.
  void SetBlock(WORD block) { m_state.transfer.m_block = block; }
  void SetPage(BYTE page) { m_state.transfer.m_page = page; }
  WORD Block() const { return m_state.transfer.m_block; }
  BYTE Page() const { return m_state.transfer.m_page; }
  void SetPagesPerBlock(BYTE pages) { m_state.geometry.m_pagesPerBlock = pages; }
  BYTE PagesPerBlock() const { return m_state.geometry.m_pagesPerBlock; }
  void SetSectorsPerPage(BYTE sectors) { m_state.config.m_sectorsPerPage = sectors; }
  BYTE SectorsPerPage() const { return m_state.config.m_sectorsPerPage; }
  const BYTE* Spare() const { return m_state.geometry.m_spare; }

  // Which scan patch LoadScanPatch chose: 0 none, 'A' or 'B'.
  char ScanPatch() const { return m_state.multiDie.m_scanPatch; }
  bool TwoPlane() const { return (m_state.config.m_flashFlags & 0x24) == 4; }
  // Forget the allocator's unit, so that the next allocation starts again at the die's last zone.
  void ResetAllocator() { m_state.multiDie.m_allocUnit = -1; }
  WORD PlaneBad(int unit, int plane) const { return m_state.multiDie.m_planeBad[unit][plane]; }
  WORD DieBad(int unit, int die) const { return m_state.trailer.m_dieBad[unit][die]; }
  void SetChipSelect(BYTE value) { m_state.sysBlock.m_chipSelectCopy = value; }
  WORD DefectCount() const { return m_state.sysBlock.m_defectCount; }
  WORD PairCount() const { return m_state.sysBlock.m_pairCount; }
  const BYTE* SystemBlockImage() const { return m_state.sysBlock.m_systemBlockImage; }
  // The tool's 2 MB test-pattern buffer (4096 sectors), for pattern kind 0.
  void SetTestPatternBuffer(const BYTE* pattern) { m_state.trailer.m_testPatternBuffer = pattern; }
  bool CommandFailed() const { return m_state.trailer.m_rangeCommandFailed != 0; }
  bool DataDiffered() const { return m_state.trailer.m_rangeDataDiffered != 0; }

  BYTE* WorkBuffer() { return m_state.buffers.m_work; }
  BYTE* SubBuffer(int i) { return m_state.buffers.m_sub[i]; }
  // Where the large-block flag's one-sector read of a target page goes: past the longest page
  // (8 sectors) that a table write takes from sub-buffer 4, so that it overwrites none of it.
  BYTE* PageScratch() { return m_state.buffers.m_sub[4] + kTransferBufferSize; }
  const BYTE* ParamBlock() const { return m_state.buffers.m_sub[0]; }
  const BYTE* SecondBlock() const { return m_state.sysBlock.m_secondBlock; }
  BYTE* DieTable(int unit) { return m_state.m_dieTables[unit]; }
  const BYTE* TestPattern() const { return m_state.multiDie.m_testPattern; }
  BYTE ChipSelectCopy() const { return m_state.sysBlock.m_chipSelectCopy; }
  WORD FreeBlockCapSource() const { return m_state.sysBlock.m_freeBlockCapSource; }

 private:
  CFlashEngine() = default;
  bool SetTransferAt(DWORD sector, BYTE* data, WORD count);
  // The byte count and sector address of the current page transfer; false when it is refused.
  bool PageTransferShape(DWORD& bytes, DWORD& sector) const;

  EngineState m_state;
};
