// Edition 2.0's parameter-block step: composes the drive's USB parameter block, writes it with 0xD3
// and compares what 0xD4 reads back; then the CD-ROM image and, on chip 3417-0100, the private-area
// record in info sector 2.
#pragma once

#include "production/device/usb_param_block.h"
#include "production/device/vendor_cmd.h"
#include "production/step/step_context.h"

// The block's USB identity from the configuration: vendor and product ids, vendor and product names
// and the revision's text.
void SetUsbIdentity(const PRODUCTION_CONFIG& config, USB_PARAM_FIELDS& fields);

// READ CAPACITY: the drive's sector count, or false with READ_CAPACITY_ERROR (no answer) or
// CAPACITY_ERROR (a last LBA of 0xFFFFFFFF) on the port unless it had a code.
bool ReadDriveCapacity(PORT_RECORD& record, CVendorCmd& cmd, DWORD& capacity);

// Writes the block into the layout's info sector and compares what the drive reads back: false,
// with its code on the port unless it had a code, when a step fails.
bool WriteAndCompareUsbParamBlock(PORT_RECORD& record, CVendorCmd& cmd, UsbParamLayout layout, const BYTE* block);

// Info sector 2 of a layout C drive: the private-area record of the serial the drive now holds and
// LUN 0's password and hint; false with WRITE_U_BLOCK_ERROR when it cannot be built or written.
bool WritePrivateAreaRecord(const PRODUCTION_CONFIG& config, PORT_RECORD& record, CVendorCmd& cmd,
                            const PRIVATE_AREA_BUILDER& build);

// Nothing (TRUE) when "Erase Good Manually" is checked, the line is idle or PRE_SCAN_ONLY is set;
// FALSE when the port had failed before. Else TRUE when every device operation succeeded, FALSE
// with the failure's code on the port. Gives the drive the configured serial text and advances it.
int WriteUsbParameterBlock(const STEP_CONTEXT& ctx, int port);
