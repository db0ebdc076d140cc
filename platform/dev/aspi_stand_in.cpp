/*
 * Answers ASPI requests by sending SCSI commands to the machine's disks through the pass-through
 * control code. Each accepted command gets its own worker thread, and the caller learns the
 * outcome from the status byte in its request block or from an event. A shared table, guarded by
 * one mutex, holds the unanswered requests and the threads; completion, abort and unload all go
 * through it, so a request is settled once. Workers use private copies of command and data, and
 * touch the caller's memory only at completion, while the request is still in the table.
 */
#include "platform/dev/aspi_stand_in.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dev/ntddscsi_defs.h"
#include "platform/dev/usb_device_tree.h"
#include "platform/dev/usb_ioctl.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "platform/win/sync_objects.h"

namespace platform::aspi {

namespace {

// A pending request's own copy of what the disk needs, so that an aborted request's late answer
// never touches the caller's memory.
struct Request {
  // The caller's block, also the key in the pending table; the worker uses it only in Finish,
  // after checking aborted.
  SRB_ExecSCSICmd* srb = nullptr;
  std::string path;
  BYTE cdb[16] = {};
  BYTE cdbLength = 0;
  bool dataIn = false;
  std::vector<BYTE> data;
  // The event object itself, as a driver references it: the program may close its handle once the
  // status is out, and the handle's value may then name another object.
  std::shared_ptr<EventObject> event;
  bool aborted = false;  // under the table's mutex
};

struct Worker {
  std::thread thread;
  // Shared with the thread, which sets it as its last step; Execute then joins the thread without
  // a long wait.
  std::shared_ptr<std::atomic<bool>> done;
};

struct Table {
  std::mutex mutex;
  std::map<SRB_ExecSCSICmd*, std::shared_ptr<Request>> pending;
  std::vector<Worker> workers;
};

// Kept for the life of the process: a library still loaded at exit leaves its workers alone.
Table& Requests() {
  // Never deleted, because destroying a std::thread that is still joinable terminates the process.
  static Table* table = new Table;
  return *table;
}

// Long enough for any command the drive finishes; a drive that never answers ends with a failure.
constexpr ULONG kAdapterTimeoutSeconds = 60;

// The release store publishes what was written before it: a program that polls the byte with
// acquire order and sees a final status also sees the data and target status.
void SetStatus(BYTE* status, BYTE value) { __atomic_store_n(status, value, __ATOMIC_RELEASE); }

void Finish(const std::shared_ptr<Request>& request, bool ok, BYTE scsiStatus) {
  Table& t = Requests();
  std::lock_guard lock(t.mutex);
  // Abort or Unload has settled this request already, so the caller may have freed its block and
  // buffer.
  if (request->aborted) return;
  SRB_ExecSCSICmd* srb = request->srb;
  if (request->dataIn && !request->data.empty())
    std::memcpy(srb->SRB_BufPointer, request->data.data(), request->data.size());
  srb->SRB_TargStat = scsiStatus;
  // Must come before the status: once that is out, the program may submit the same block again,
  // and a late erase would remove the new entry.
  t.pending.erase(srb);
  // Once the status leaves pending the program may free the request and its buffer: nothing of
  // theirs is touched after it.
  SetStatus(&srb->SRB_Status, ok ? SS_COMP : SS_ERR);
  // Signalled after the status, so a thread woken by the event finds the final value. The
  // dispatcher's mutex is taken inside the table's, an order other code must keep.
  if (request->event) {
    std::lock_guard signal(Dispatcher::Mutex());
    request->event->SetLocked();
  }
}

void Run(std::shared_ptr<Request> request, std::shared_ptr<std::atomic<bool>> done) {
  BYTE scsiStatus = 0;
  const bool ok = PassThrough(request->path, request->cdb, request->cdbLength, request->dataIn,
                              request->data.empty() ? nullptr : request->data.data(),
                              static_cast<DWORD>(request->data.size()), kAdapterTimeoutSeconds, &scsiStatus);
  Finish(request, ok, scsiStatus);
  done->store(true);
}

DWORD Execute(SRB_ExecSCSICmd* srb) {
  const std::vector<std::string> adapters = AdapterPaths();
  // The adapter id is an index into the current disk list: with two disks, 0 and 1 are valid.
  if (srb->SRB_HaId >= adapters.size()) {
    SetStatus(&srb->SRB_Status, SS_INVALID_HA);
    return SS_INVALID_HA;
  }
  // Each disk appears as an adapter of its own with a single device, at target 0 and unit 0.
  if (srb->SRB_Target != 0 || srb->SRB_Lun != 0) {
    SetStatus(&srb->SRB_Status, SS_NO_DEVICE);
    return SS_NO_DEVICE;
  }
  // The length limit protects the 16-byte cdb copy below, and a buffer length needs a buffer
  // behind it.
  if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > 16 || (srb->SRB_BufLen && !srb->SRB_BufPointer)) {
    SetStatus(&srb->SRB_Status, SS_INVALID_SRB);
    return SS_INVALID_SRB;
  }
  auto request = std::make_shared<Request>();
  request->srb = srb;
  request->path = adapters[srb->SRB_HaId];
  std::memcpy(request->cdb, srb->CDBByte, srb->SRB_CDBLen);
  request->cdbLength = srb->SRB_CDBLen;
  request->dataIn = (srb->SRB_Flags & SRB_DIR_IN) != 0;
  request->data.assign(srb->SRB_BufLen, 0);
  // Outgoing data is copied before the call returns, so the worker never reads the caller's
  // buffer.
  if (!request->dataIn && srb->SRB_BufLen) std::memcpy(request->data.data(), srb->SRB_BufPointer, srb->SRB_BufLen);
  if (srb->SRB_Flags & SRB_EVENT_NOTIFY) request->event = LookupHandleAs<EventObject>(static_cast<HANDLE>(srb->SRB_PostProc));
  Table& t = Requests();
  std::vector<Worker> ended;
  {
    std::lock_guard lock(t.mutex);
    // The pending status and the table entry are in place before the thread starts. Finish needs
    // this same mutex, so even an instant answer cannot be overwritten by SS_PENDING.
    SetStatus(&srb->SRB_Status, SS_PENDING);
    t.pending[srb] = request;
    // Collects finished threads on each new command, so the list does not grow with the number of
    // commands sent.
    for (auto it = t.workers.begin(); it != t.workers.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(*it));
        it = t.workers.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    t.workers.push_back({std::thread(Run, request, done), done});
  }
  // Joined after the lock is released, so other requests need not wait for threads to wind down.
  for (Worker& w : ended) w.thread.join();
  return SS_PENDING;
}

// Does not stop the command on the disk: the worker runs on and Finish drops its answer. The block
// is looked up by address alone, so a request that has already finished is reported as a failed
// abort without being read.
DWORD Abort(SRB_Abort* abort) {
  Table& t = Requests();
  std::lock_guard lock(t.mutex);
  auto it = t.pending.find(static_cast<SRB_ExecSCSICmd*>(abort->SRB_ToAbort));
  if (it == t.pending.end()) {
    SetStatus(&abort->SRB_Status, SS_ABORT_FAIL);
    return SS_ABORT_FAIL;
  }
  it->second->aborted = true;
  SetStatus(&it->first->SRB_Status, SS_ABORTED);
  t.pending.erase(it);
  SetStatus(&abort->SRB_Status, SS_COMP);
  return SS_COMP;
}

}  // namespace

std::vector<std::string> AdapterPaths() {
  std::vector<std::string> paths;
  auto tree = DeviceTreeOf(Machine::Current());
  if (!tree) return paths;
  for (const InterfaceRecord& r : tree->Interfaces(GUID_DEVINTERFACE_DISK, "", true)) paths.push_back(r.path);
  return paths;
}

// True only when the control call succeeds and the device reports status 0. If the device cannot
// be opened, scsiStatus is left unwritten, so callers should set it first.
bool PassThrough(const std::string& devicePath, const BYTE (&cdb)[16], BYTE cdbLength, bool dataIn, BYTE* data,
                 DWORD length, ULONG timeoutSeconds, BYTE* scsiStatus) {
  HANDLE device = CreateFile(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  struct {
    SCSI_PASS_THROUGH_DIRECT spt;
    BYTE sense[32];
  } block{};
  block.spt.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  block.spt.CdbLength = cdbLength;
  block.spt.SenseInfoLength = sizeof block.sense;
  // The sense bytes lie directly behind the request structure in one block, and the offset is
  // counted from the block's start.
  block.spt.SenseInfoOffset = sizeof(SCSI_PASS_THROUGH_DIRECT);
  block.spt.DataIn = dataIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
  block.spt.DataTransferLength = length;
  block.spt.DataBuffer = length ? data : nullptr;
  block.spt.TimeOutValue = timeoutSeconds;
  std::memcpy(block.spt.Cdb, cdb, sizeof cdb);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                                  &returned, nullptr);
  CloseHandle(device);
  if (scsiStatus) *scsiStatus = block.spt.ScsiStatus;
  return ok && block.spt.ScsiStatus == 0;
}

DWORD GetASPI32SupportInfo() {
  const std::size_t adapters = AdapterPaths().size();
  if (!adapters) return DWORD{SS_NO_ADAPTERS} << 8;
  // The status goes in the second byte and the count in the lowest. The count stops at 255 so that
  // it cannot spill into the status: 300 disks report 255.
  return (DWORD{SS_COMP} << 8) | static_cast<DWORD>(adapters > 255 ? 255 : adapters);
}

DWORD SendASPI32Command(LPSRB request) {
  if (!request) return SS_INVALID_SRB;
  // Request blocks start with the command byte followed by the status byte, so both can be reached
  // before the block's type is known.
  auto* header = static_cast<BYTE*>(request);
  switch (header[0]) {
    case SC_EXEC_SCSI_CMD:
      return Execute(static_cast<SRB_ExecSCSICmd*>(request));
    case SC_ABORT_SRB:
      return Abort(static_cast<SRB_Abort*>(request));
    default:
      SetStatus(&header[1], SS_INVALID_SRB);
      return SS_INVALID_SRB;
  }
}

void Unload() {
  std::vector<Worker> workers;
  {
    Table& t = Requests();
    std::lock_guard lock(t.mutex);
    // Takes the threads out under the lock but joins them outside it: a worker in Finish needs the
    // mutex, and joining while holding it would deadlock. The wait lasts until the commands in
    // progress return.
    workers.swap(t.workers);
    for (auto& [srb, request] : t.pending) request->aborted = true;
    t.pending.clear();
  }
  for (Worker& w : workers) w.thread.join();
}

}  // namespace platform::aspi
