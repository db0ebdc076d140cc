/*
 * Fills a pass-through header whose sense and data offsets are fixed by shared constants, so
 * callers need to place both areas at those offsets in their block.
 */
#include "platform/dev/buffered_pass_through.h"

#include "platform/dev/vendor_cdb.h"

SCSI_PASS_THROUGH BufferedPassThrough(UCHAR targetId, UCHAR cdbLength, UCHAR senseLength, UCHAR dataIn, ULONG length,
                                      ULONG timeoutSeconds) {
  // Zeroes the fields not set below, the command block among them.
  SCSI_PASS_THROUGH spt{};
  spt.Length = kPassThroughLength;
  spt.TargetId = targetId;
  spt.CdbLength = cdbLength;
  spt.SenseInfoLength = senseLength;
  spt.DataIn = dataIn;
  spt.DataTransferLength = length;
  spt.TimeOutValue = timeoutSeconds;
  spt.DataBufferOffset = kPassThroughBlockSize;
  spt.SenseInfoOffset = kPassThroughSenseOffset;
  return spt;
}
