// The two forms of a SCSI pass-through request. Buffered: the structure at the start of an 80-byte
// block, its sense area inside the block and the data right after it. Direct: the structure points at
// the caller's data, and the sense area follows it in the same 80-byte block.
#pragma once

#include "platform/dev/vendor_cdb.h"

// Everything but the command block, which the caller copies in as its own rule says.
SCSI_PASS_THROUGH BufferedPassThrough(UCHAR targetId, UCHAR cdbLength, UCHAR senseLength, UCHAR dataIn, ULONG length,
                                      ULONG timeoutSeconds);
PASS_THROUGH_DIRECT_BLOCK DirectPassThrough(UCHAR targetId, UCHAR cdbLength, UCHAR senseLength, UCHAR dataIn,
                                            ULONG length, ULONG timeoutSeconds, PVOID data);
