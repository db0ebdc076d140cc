// The flash engine's one state: what its command layer and its format engines share. The engine owns
// it; the format engines work on a reference to it. Members keep the engine's own order, grouped.
#pragma once

#include "production/device/vendor_cmd.h"

struct FlashEngineState {
  static constexpr int kSubBuffers = 11;
  static constexpr int kSpareRecordSize = 14;
  static constexpr int kDieTables = 4;
  static constexpr DWORD kDieTableSize = 257 * 512;
  static constexpr int kZoneLists = 64;
  static constexpr int kEraseListSize = 512;
  static constexpr WORD kWholeSectors = 256;  // word counts from here on mean whole sectors

  // Transport
  struct Transport {
    SEND_SLOT m_send = nullptr;
    DWORD m_unusedWord = 0;
    HANDLE m_device = nullptr;
  } transport;

  // Buffers
  struct Buffers {
    BYTE* m_work = nullptr;
    BYTE* m_sub[kSubBuffers] = {};
  } buffers;

  // Zone-format mark state
  struct ZoneMarks {
    BYTE m_listPageFlag = 0;
    WORD m_lastMarkedBlock = 0xFFFF;
    BYTE m_lastMarkCount = 0;
    BYTE m_markByte = 0;
    WORD m_codedWord = 0;
  } zoneMarks;

  // Flash configuration
  struct FlashConfig {
    WORD m_reservedWord = 0;
    BYTE m_chipCount = 0;
    BYTE m_option128 = 0;
    BYTE m_option129 = 0;
    BYTE m_flashFlags = 0;
    BYTE m_sectorShift = 0;
    BYTE m_sectorMask = 0;
    BYTE m_modeBits = 0;
    WORD m_wordCount = kWholeSectors;
    WORD m_column = 0;
    BYTE m_pageShift = 0;
    BYTE m_flashType = 0;
    BYTE m_controlByte = 0;
    BYTE m_blockShift = 0;
    BYTE m_blockMaskByte = 0;
    BYTE m_sectorsPerPage = 4;
    BYTE m_multiLevel = 0;
    WORD m_badCounter = 0;  // the zone format's bad-block counter
    BYTE m_zoneCount = 0;
    WORD m_blocksPerChip = 0;
    BYTE m_zonesPerDie = 0;
    BYTE m_diesPerChip = 0;
    WORD m_listCount = 0;
  } config;

  // Transfer state
  struct Transfer {
    BYTE m_page = 0;
    WORD m_block = 0;
    BYTE* m_data = nullptr;
  } transfer;

  // Zone-format tables
  struct ZoneTables {
    WORD m_borrow[64] = {};
    BYTE m_zoneBadCount[64] = {};
    WORD m_mappedPerZone = 0;
    WORD m_mappedLastZone = 0;
    WORD m_groupBad[64] = {};
    WORD m_zoneLastData[64] = {};
    WORD m_systemBlocks[3] = {};
    WORD m_zoneTableBlock[64] = {};
    WORD m_zoneNextFree[64] = {};
  } zoneTables;

  // Transfer counts, the spare read buffer and the pattern check's read-back words
  struct TransferCounts {
    WORD m_sectorCount = 0;
    BYTE m_sectorInPage = 0;
    BYTE m_spareRead[6] = {};
    BYTE* m_spareReadPtr = nullptr;
    WORD m_patternWords[6] = {};
  } counts;

  // Table area, and the multi-die format's lists kept with it
  struct TableArea {
    BYTE m_tableArea[2048] = {};
    WORD m_eraseList[kEraseListSize] = {};
    WORD m_eraseCount = 0;
    WORD m_tableListA[kZoneLists] = {};
    WORD m_tableListB[kZoneLists] = {};
    WORD m_spareListC[kZoneLists] = {};
  } tables;

  // Zone geometry, the spare record and pages per block
  struct ZoneGeometry {
    BYTE m_planesByte = 0;
    BYTE m_spare[kSpareRecordSize] = {};
    WORD m_logicalPerZone = 0;
    WORD m_logicalLastZone = 0;
    BYTE m_pagesPerBlock = 0;
  } geometry;

  // System-block-format state
  struct SystemBlockState {
    BYTE m_chipSelectCopy = 0;
    BYTE m_layoutType = 0;
    BYTE m_unsetAfterLayout = 0;
    BYTE m_makerCheck = 0;
    BYTE m_modeSaveDepth = 0;
    BYTE m_sysExtraReserve = 0;
    WORD m_defectCount = 0;
    BYTE m_savedModes[12] = {};
    BYTE m_listAreas[3][512] = {};
    WORD* m_groupBounds = nullptr;  // one entry per 1024 blocks, plus the final count
    WORD m_groupBoundCount = 0;
    BYTE* m_systemBlockImage = nullptr;
    WORD m_pairCount = 0;
    WORD m_freeBlockCapSource = 0;
    WORD m_freeBlockCap = 0;
    WORD m_sysPagesPerBlock = 0;
    BYTE m_twoPlaneRequest = 0;
    WORD m_sysBlocksPerChip = 0;
    BYTE m_sysRawPagesPerBlock = 0;
    BYTE m_pageMultiplier = 1;
    BYTE m_sysPageShift = 0;
    BYTE m_sysRawPageShift = 0;
    WORD m_lastPageIndex = 0;
    BYTE m_sysSectorShift = 0;
    BYTE m_blockMultiplier = 1;
    BYTE m_optionBits = 0;
    WORD m_spareCursor[3] = {};
    WORD m_spareGroup = 0;
    BYTE m_infoRecord[6] = {};
    BYTE m_sysOptionBytes[32] = {};
    BYTE m_header36 = 0;
    BYTE m_secondBlock[512] = {};
  } sysBlock;

  // Multi-die-format state
  struct MultiDieState {
    BYTE m_resultCode = 0;
    WORD m_dieTableBlock1 = 0;  // die info (command 0xD6)
    WORD m_dieTableBlock2 = 0;
    BYTE m_planeMode = 0;
    WORD m_unitEntries[kDieTables] = {};
    int m_allocUnit = -1;
    DWORD m_allocCursor[4] = {};
    int m_allocZone[4] = {};
    DWORD m_allocPos[4] = {};
    int m_readerUnit = -1;
    DWORD m_readerPos = 0;
    DWORD m_totalLogical = 0;
    WORD m_planeBad[kDieTables][4] = {};
    BYTE m_testPattern[6] = {};
    BYTE m_extraReserve = 0;
    BYTE m_tableWritten = 0;
    BYTE m_planes = 0;
    BYTE m_planesMinusOne = 0;
    WORD m_spareListD[kZoneLists] = {};
    WORD m_reserveList[4] = {};
    char m_scanPatch = 0;  // which scan patch the set-up loaded: 0 none, 'A' or 'B'
  } multiDie;

  // Die tables
  BYTE m_dieTables[kDieTables][kDieTableSize];

  // Trailer
  struct Trailer {
    BYTE m_largeBlock = 0;
    WORD m_dieBad[kDieTables][4] = {};
    BYTE m_haveOldTables = 0;
    DWORD m_rangeCommandFailed = 0;
    DWORD m_rangeDataDiffered = 0;
    const BYTE* m_testPatternBuffer = nullptr;  // the tool's 2 MB test-pattern buffer, for the range test
  } trailer;
};
