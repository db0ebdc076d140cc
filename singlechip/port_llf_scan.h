// The host-driven defect scans of the LLF step ('1' and '4'): erase, write a pattern over the whole
// flash, read it back unit by unit, and hand the failing units to the format engine.
#pragma once

#include "singlechip/llf/llf_context.h"
#include "singlechip/port_llf.h"
#include "singlechip/port_record.h"

// False when a command was refused or the scan does not fit its record (the step's error 8);
// defects receives the failed units found.
bool RunPortDefectScan(LLF_CONTEXT* c, const PORT_RECORD_V1& port, const PORT_LLF_SETTINGS& s, DWORD* defects);
// A factory-bad block refuses erases and programs: a refusal is the block's when the controller's
// bad-block check (D5) reports one of the blocks it addressed bad, and the drive's otherwise.
bool RefusedByBadBlock(LLF_CONTEXT* c, DWORD firstBlock, DWORD count);
// The MLC part: per chip group, bank block by bank block (port_llf_mlc_scan.cpp).
bool RunMlcDefectScan(LLF_CONTEXT* c, const PORT_RECORD_V1& port, const PORT_LLF_SETTINGS& s, DWORD unit,
                      DWORD interleave, DWORD* defects);
