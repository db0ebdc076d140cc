/*
 * Fills the headers of both pass-through forms. Each starts zeroed, so the fields not set here,
 * the command block among them, stay zero until the caller writes them.
 */
#include "platform/dev/pass_through_requests.h"

SCSI_PASS_THROUGH BufferedPassThrough(UCHAR targetId, UCHAR cdbLength, UCHAR senseLength, UCHAR dataIn, ULONG length,
                                      ULONG timeoutSeconds) {
  SCSI_PASS_THROUGH spt{};
  spt.Length = kPassThroughLength;
  spt.TargetId = targetId;
  spt.CdbLength = cdbLength;
  spt.SenseInfoLength = senseLength;
  spt.DataIn = dataIn;
  spt.DataTransferLength = length;
  spt.TimeOutValue = timeoutSeconds;
  // Offsets count from the start of the block: data begins at 80, just past the 32 sense bytes at
  // 48.
  spt.DataBufferOffset = kPassThroughBlockSize;
  spt.SenseInfoOffset = kPassThroughSenseOffset;
  return spt;
}

PASS_THROUGH_DIRECT_BLOCK DirectPassThrough(UCHAR targetId, UCHAR cdbLength, UCHAR senseLength, UCHAR dataIn,
                                            ULONG length, ULONG timeoutSeconds, PVOID data) {
  PASS_THROUGH_DIRECT_BLOCK block{};
  block.spt.Length = kPassThroughLength;
  block.spt.TargetId = targetId;
  block.spt.CdbLength = cdbLength;
  block.spt.SenseInfoLength = senseLength;
  block.spt.DataIn = dataIn;
  block.spt.DataTransferLength = length;
  block.spt.TimeOutValue = timeoutSeconds;
  // Only the pointer is stored, so the data must outlive the request.
  block.spt.DataBuffer = data;
  block.spt.SenseInfoOffset = kPassThroughSenseOffset;
  return block;
}
