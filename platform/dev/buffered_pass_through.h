// The buffered pass-through request: the structure at the start of an 80-byte block, its sense area
// inside the block and the data right after it.
#pragma once

#include "platform/dev/ntddscsi_defs.h"

// Everything but the command block, which the caller copies in as its own rule says.
SCSI_PASS_THROUGH BufferedPassThrough(UCHAR targetId, UCHAR cdbLength, UCHAR senseLength, UCHAR dataIn, ULONG length,
                                      ULONG timeoutSeconds);
