// The host-driven flash engine: drives a drive's NAND through the controller's raw flash commands
// (page reads and writes with their spare bytes, block erase, register writes, controller memory
// reads). Its tables take over half a megabyte, so it only lives on the heap: make it with Create.
#pragma once

#include <initializer_list>
#include <memory>

#include "production/device/vendor_cmd.h"

class CFlashEngine {
 public:
  static constexpr DWORD kWorkBufferSize = 360000;
  static constexpr DWORD kWorkBufferZeroed = 32768;
  static constexpr int kSubBuffers = 11;
  static constexpr DWORD kSubBufferSize = 512;
  static constexpr int kSpareRecordSize = 14;
  static constexpr int kDieTables = 4;
  static constexpr DWORD kDieTableSize = 257 * 512;
  static constexpr DWORD kTransferBufferSize = 4096;
  static constexpr WORD kMaxTransferSectors = kTransferBufferSize / 512;
  static constexpr WORD kWholeSectors = 256;  // word counts from here on mean whole sectors
  static constexpr DWORD kRangeRunSectors = 128;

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

  // Small operations.
  static void FillWordsZero(BYTE* p, DWORD words);
  static void FillWordsFF(BYTE* p, DWORD words);
  static void SwapBytePairs(BYTE* p, DWORD bytes);
  void ClearBlockInfo();
  void SetSpareMode(bool on);
  void EndTransfer();
  void EndTransferEx(bool spare);

  // Controller set-up: the flash-interface registers from the parameter block; false when chip 0
  // does not answer with the expected flash id.
  bool InitFlash();
  // The defect scan's controller patch (A for large multi-level parts, B for plain small-block
  // parts, else none) and its removal; the end-of-run patches.
  void LoadScanPatch();
  void RemoveScanPatch();
  void LoadRunPatches();
  // Which scan patch LoadScanPatch chose: 0 none, 'A' or 'B'.
  char ScanPatch() const { return m_scanPatch; }
  bool TwoPlane() const { return (m_flashFlags & 0x24) == 4; }

  // Die defect tables (one per chip unit; value 0 the entry count, then the bad plane-block
  // indexes in ascending order, 0xFFFF behind them).
  // Logical blocks per ordinary zone and of the last zone, and their total; false on a geometry
  // without dies or zones.
  bool ComputeZoneCapacity();
  // The first good block at or above / at or below b (updated in place); false with result code
  // 32 + unit when the unit's table or blocks run out.
  bool NextGoodBlockUp(WORD& b);
  bool NextGoodBlockDown(WORD& b);
  // The blocks of the format's tables, spares and reserve, claimed into the erase list (erased at
  // once on multi-level flash); false with result code 19 when a zone has none.
  bool FindTableBlocks();
  bool FindSpareBlocks();
  bool FindReserveBlocks();
  // The defect scan of every chip unit into its die table (1, or 0 with result code 32 + unit when
  // a unit has more bad blocks than its reserve), and the per-block judges it uses without a patch.
  int ScanDefects();
  bool ScanBlockMarks(DWORD running);
  bool ScanBlockMarksAlt(DWORD running);
  // The next free plane-block of the plane from the top of the die's zones down; 0 with result
  // code 32 + unit when the die has none left.
  int AllocateSpare(int unit, int die, int plane, DWORD& result);
  // Forget the allocator's unit, so that the next allocation starts again at the die's last zone.
  void ResetAllocator() { m_allocUnit = -1; }
  WORD PlaneBad(int unit, int plane) const { return m_planeBad[unit][plane]; }
  WORD DieBad(int unit, int die) const { return m_dieBad[unit][die]; }
  BYTE m_haveOldTables = 0;
  WORD m_mappedPerZone = 0;
  WORD m_mappedLastZone = 0;

  // The multi-die format run: result 0, or the code of the step that failed (claimed blocks are
  // then erased again).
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
  // Copies a written page inside the flash by the controller's copy-back and compares; false
  // also when the controller does not report ready within kCopyBackTimeoutMs.
  bool VerifyCopyBack();
  static constexpr DWORD kCopyBackTimeoutMs = 2000;
  // The 512-byte system page as the run writes it.
  void BuildSystemPage(BYTE* page);
  BYTE m_largeBlock = 0;
  BYTE m_tableWritten = 0;
  BYTE m_tableArea[2048] = {};
  WORD m_badCounter = 0;  // the zone format's bad-block counter

  // The zone format: zone tables at each zone's start, replacements from the zone's top, sequence
  // marks on the data blocks, info sectors 0 and 1. 0, or 2, 3, 6, 7 as the run failed.
  int FormatZones();
  int BuildZones();
  bool BuildZoneTables();
  bool EraseZoneTables(int mode);
  bool WriteZoneInfoPage(DWORD zoneIndex, BYTE kind);
  bool CheckBlockZone(WORD block);
  bool CheckBlockPattern(WORD block);
  void SetMapEntry(DWORD entry, WORD block, WORD second);
  // The second value comes from MarkCode at the running position, which it advances (a position
  // above 4 gives 0).
  void SetMapEntryCoded(DWORD entry, BYTE& position, WORD block);
  // Multi-level flash keeps its bad-block list in 512-entry pages of a list block (two sectors,
  // big-endian); the page of a list index, or its chunk's first index when the flag is clear.
  DWORD ListPageIndex(DWORD index);
  bool WriteListPage(WORD listBlock, DWORD page);
  bool ReadListPage(WORD listBlock, DWORD page);
  BYTE m_listPageFlag = 0;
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
  // The coded second map value of a multi-level block with mark byte m at running position d
  // (d grows by the advance), and the mark byte after page i failed the pattern check.
  static WORD MarkCode(BYTE mark, BYTE& position);
  static BYTE ClearMarkBit(BYTE mark, BYTE page);
  static constexpr DWORD kZoneListMax = 512;
  WORD m_zoneTableBlock[64] = {};
  WORD m_zoneLastData[64] = {};
  WORD m_borrow[64] = {};
  BYTE m_zoneBadCount[64] = {};
  WORD m_zoneNextFree[64] = {};
  WORD m_groupBad[64] = {};
  WORD m_systemBlocks[3] = {};
  WORD m_listCount = 0;
  BYTE m_markByte = 0;
  WORD m_codedWord = 0;
  WORD m_lastMarkedBlock = 0xFFFF;
  BYTE m_lastMarkCount = 0;
  BYTE m_planesByte = 0;

  // The unit's next table value, from value 1 on for a new unit; 0xFFFF past the table's end.
  WORD ReadDefectEntry(int unit);
  WORD TableValue(int unit, DWORD index) const;
  void SetTableValue(int unit, DWORD index, WORD value);

  // System-block format: one system block at the low end of the flash with the header, the
  // maker's bad blocks and (flash types 8 and 64) the remap pairs. 0 when written, 1 otherwise.
  int FormatWithSystemBlock();
  bool SetupFlashForSystemBlock();
  int ClearOldTables(int mode);
  int BuildSystemBlock(WORD groups);
  void SetSpareFromInfo(BYTE position, const BYTE* record6);
  void SetChipSelect(BYTE value) { m_chipSelectCopy = value; }
  void SetBlock(WORD block) { m_block = block; }
  void ResetSpareCursor();
  void PushModeBits();
  void PopModeBits();
  WORD DefectCount() const { return m_defectCount; }
  WORD PairCount() const { return m_pairCount; }
  const BYTE* SystemBlockImage() const { return m_systemBlockImage; }
  static constexpr WORD kMaxSystemDefects = (1536 - 514) / 2;  // the list ends where the pairs begin
  static constexpr WORD kMaxRemapPairs = (2048 - 1538) / 4;

  // Range test: fills or compares sectors first..last in runs of up to 128; the outcome is in
  // CommandFailed and DataDiffered. 0 when its buffers could not be had.
  int TestSectorRange(DWORD first, DWORD last, bool write, int kind);
  // Pattern kinds: 0 the tool's test-pattern buffer, 1 all 0xFF, 2 and 3 pseudo-random. False for
  // kind 0 without a test-pattern buffer and for unknown kinds.
  bool FillPattern(DWORD startSector, DWORD count, BYTE* buffer, int kind) const;
  // The tool's 2 MB test-pattern buffer (4096 sectors), for pattern kind 0.
  void SetTestPatternBuffer(const BYTE* pattern) { m_testPatternBuffer = pattern; }
  bool CommandFailed() const { return m_rangeCommandFailed != 0; }
  bool DataDiffered() const { return m_rangeDataDiffered != 0; }

  // Transfer state and geometry the callers set before an operation.
  BYTE m_page = 0;
  WORD m_block = 0;
  BYTE* m_data = nullptr;
  WORD m_sectorCount = 0;
  BYTE m_sectorInPage = 0;
  WORD m_wordCount = kWholeSectors;
  WORD m_column = 0;
  BYTE m_modeBits = 0;
  BYTE m_flashFlags = 0;
  BYTE m_sectorShift = 0;
  BYTE m_sectorMask = 0;
  BYTE m_sectorsPerPage = 4;
  BYTE m_pagesPerBlock = 0;
  BYTE m_spare[kSpareRecordSize] = {};

  // Flash configuration (InitFlash).
  BYTE m_chipCount = 0;
  BYTE m_flashType = 0;
  BYTE m_controlByte = 0;
  BYTE m_pageShift = 0;
  BYTE m_blockShift = 0;
  BYTE m_blockMaskByte = 0;
  BYTE m_multiLevel = 0;
  WORD m_blocksPerChip = 0;
  BYTE m_diesPerChip = 0;
  BYTE m_planes = 0;
  BYTE m_planesMinusOne = 0;

  // Multi-die format state.
  WORD m_reservedWord = 0;
  BYTE m_zonesPerDie = 0;
  BYTE m_zoneCount = 0;
  BYTE m_planeMode = 0;
  BYTE m_extraReserve = 0;
  WORD m_logicalPerZone = 0;
  WORD m_logicalLastZone = 0;
  DWORD m_totalLogical = 0;
  BYTE m_resultCode = 0;
  WORD m_unitEntries[kDieTables] = {};
  static constexpr int kZoneLists = 64;
  static constexpr int kEraseListSize = 512;
  WORD m_tableListA[kZoneLists] = {};
  WORD m_tableListB[kZoneLists] = {};
  WORD m_spareListC[kZoneLists] = {};
  WORD m_spareListD[kZoneLists] = {};
  WORD m_reserveList[4] = {};
  WORD m_eraseList[kEraseListSize] = {};
  WORD m_eraseCount = 0;

  // Geometry of the system-block format (Part of its own state; read by the spare-info records).
  WORD m_sysPagesPerBlock = 0;
  BYTE m_layoutType = 0;
  BYTE m_makerCheck = 0;

  // System-block-format geometry and state.
  BYTE m_twoPlaneRequest = 0;
  BYTE m_sysExtraReserve = 0;
  WORD m_sysBlocksPerChip = 0;
  BYTE m_sysRawPagesPerBlock = 0;
  BYTE m_pageMultiplier = 1;
  BYTE m_sysPageShift = 0;
  BYTE m_sysRawPageShift = 0;
  WORD m_lastPageIndex = 0;
  BYTE m_sysSectorShift = 0;
  BYTE m_blockMultiplier = 1;
  BYTE m_optionBits = 0;
  BYTE m_unsetAfterLayout = 0;
  BYTE m_header36 = 0;
  BYTE m_infoRecord[6] = {};
  BYTE m_sysOptionBytes[32] = {};
  BYTE m_option128 = 0;
  BYTE m_option129 = 0;
  WORD m_spareCursor[3] = {};
  WORD m_spareGroup = 0;
  WORD m_freeBlockCap = 0;

  // Die info (command 0xD6).
  WORD m_dieTableBlock1 = 0;
  WORD m_dieTableBlock2 = 0;

  BYTE* WorkBuffer() { return m_work; }
  BYTE* SubBuffer(int i) { return m_sub[i]; }
  // Where the large-block flag's one-sector read of a target page goes: past the longest page
  // (8 sectors) that a table write takes from sub-buffer 4, so that it overwrites none of it.
  BYTE* PageScratch() { return m_sub[4] + kTransferBufferSize; }
  const BYTE* ParamBlock() const { return m_sub[0]; }
  const BYTE* SecondBlock() const { return m_secondBlock; }
  BYTE* DieTable(int unit) { return m_dieTables[unit]; }
  const BYTE* TestPattern() const { return m_testPattern; }
  BYTE ChipSelectCopy() const { return m_chipSelectCopy; }
  WORD FreeBlockCapSource() const { return m_freeBlockCapSource; }

 private:
  CFlashEngine() = default;
  bool SetTransferAt(DWORD sector, BYTE* data, WORD count);
  void LoadPatch(WORD firstRegister, const BYTE* code, int size);
  void WriteRegisters(WORD first, std::initializer_list<BYTE> values);
  // Control byte, block shift, block mask and page shift from the parameter block, kept and written.
  void WriteShapeRegisters();
  bool UnitFailed(int unit);  // result code 32 + unit; false
  void RecordBad(int unit, int die, int plane, DWORD running);
  void StoreTablePage(int unit);
  DWORD ZoneOf(int unit, int die, int zone) const;
  void WritePatternPages(WORD block, BYTE firstPage, BYTE step);
  // The mark words (column 0 of sector 0 and the last sector's mark column) of the pages are 0.
  bool MarkWordsClear(WORD block, const BYTE* pages, int count);
  void WriteMark(WORD block, WORD code, BYTE page, BYTE type);
  bool PollReady();
  bool Claim(WORD block);      // into the erase list; erased at once on multi-level flash
  bool FindTableBlock(DWORD from, DWORD end, WORD& table, WORD& after);
  bool ListPageTransfer(WORD listBlock, DWORD page, bool write);  // two sectors, byte pairs swapped

  // Transport
  SEND_SLOT m_send = nullptr;
  DWORD m_unusedWord = 0;
  HANDLE m_device = nullptr;
  // Buffers
  BYTE* m_work = nullptr;
  BYTE* m_sub[kSubBuffers] = {};
  // Spare read buffer and the pattern check's read-back words
  BYTE m_spareRead[6] = {};
  BYTE* m_spareReadPtr = nullptr;
  WORD m_patternWords[6] = {};
  // System-block-format state
  BYTE m_chipSelectCopy = 0;
  BYTE m_modeSaveDepth = 0;
  BYTE* m_systemBlockImage = nullptr;
  WORD m_pairCount = 0;
  WORD m_freeBlockCapSource = 0;
  BYTE m_secondBlock[512] = {};
  BYTE m_savedModes[12] = {};
  WORD m_defectCount = 0;
  BYTE m_listAreas[3][512] = {};
  WORD* m_groupBounds = nullptr;  // one entry per 1024 blocks, plus the final count
  WORD m_groupBoundCount = 0;
  WORD m_planeBad[kDieTables][4] = {};
  WORD m_dieBad[kDieTables][4] = {};
  int m_allocUnit = -1;
  DWORD m_allocCursor[4] = {};
  int m_allocZone[4] = {};
  DWORD m_allocPos[4] = {};
  // Multi-die-format state
  BYTE m_testPattern[6] = {};
  // Die tables
  BYTE m_dieTables[kDieTables][kDieTableSize];
  // Range test
  DWORD m_rangeCommandFailed = 0;
  DWORD m_rangeDataDiffered = 0;
  const BYTE* m_testPatternBuffer = nullptr;
  char m_scanPatch = 0;
  int m_readerUnit = -1;
  DWORD m_readerPos = 0;
};
