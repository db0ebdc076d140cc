// One emulated USB flash drive: a QV47XX controller with its NAND, LBA store, info sectors and
// hidden sectors, answering the vendor and SCSI commands of the production tools through the
// platform's transport interface.
//
// State folder (one per drive):
//   media.img     LBA store, LBA n at byte n x 512 (sparse)
//   hidden.img    hidden sectors of D8 07/08, sector n at byte n x 512 (sparse)
//   nand.img      NAND pages and spare records (layout in nand.h)
//   info/NNN.bin  info sector NNN (decimal), 512 bytes
//   state.json    write protect, capacity, format layout and production flags
//   trace.txt     command trace, when tracing is on
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/bus.h"
#include "emulator/drive_config.h"
#include "emulator/nand.h"
#include "emulator/sparse_file.h"
#include "emulator/timing_trace.h"
#include "base/scsi_transport.h"

namespace emu {

struct TraceEntry {
  std::vector<std::uint8_t> cdb;
  qv::ScsiDirection direction = qv::ScsiDirection::None;
  std::uint32_t length = 0;
  std::uint32_t timeoutSeconds = 0;
  std::vector<std::uint8_t> data;  // data sent to the drive
  bool transportOk = true;
  std::uint8_t status = 0;
  std::uint8_t target = 0;
};

// Where the low-level format put the system blocks; block numbers in the tool's block units.
struct FormatLayout {
  bool valid = false;
  std::uint32_t blockSectors = 0;  // sectors per tool block (physical block x interleave)
  std::uint32_t ispBlock = 0;
  std::uint32_t fdmBlock1 = 0, fdmBlock2 = 0;
  std::uint32_t dataBlocks = 0;    // count in the parameter sector
  std::uint32_t badBlocks = 0;
};

class SingleChip;

class Drive final : public qv::ScsiTransport {
 public:
  using Listener = std::function<void(Drive&, bool present)>;

  static std::unique_ptr<Drive> Create(const DriveConfig& config, const std::string& stateFolder, std::string& error);
  ~Drive() override;

  qv::ScsiResult Execute(const qv::ScsiRequest& request) override;

  const DriveConfig& config() const { return config_; }
  const std::string& stateFolder() const { return folder_; }
  // Faults may be changed by tests while the drive runs.
  void SetFaults(const DriveFaults& faults);
  void SetClock(std::function<std::int64_t()> nowMs);
  void SetSleep(std::function<void(std::int64_t ms)> sleepMs);
  // A microsecond time source and wait for the timing model, on the same time base as the clock:
  // transfers shorter than a millisecond are then waited out as long as they take, not a whole
  // millisecond each. Without them the model keeps whole milliseconds.
  void SetBusClock(std::function<std::int64_t()> nowUs, std::function<void(std::int64_t us)> sleepUs);
  void SetBus(std::shared_ptr<Bus> bus);
  // The world's record of the pass, fed with this drive's commands, code runs and restarts.
  void SetTimingTrace(std::shared_ptr<TimingTrace> trace, int bus);

  // Presence on the bus. A restart takes the drive away and brings it back after the set delay
  // (later: never, with the fault); each return raises the generation and, when configured,
  // changes the path suffix that the USB tree appends to the drive's interface path.
  bool present();
  std::uint32_t generation();
  std::string pathSuffix();
  int lunCount();
  // LUN n is a CD-ROM (entry flags 0x85 of the USB parameter block's LUN table).
  bool lunIsCdrom(int lun);
  // Serial number text the drive presents: that of its USB parameter block once configured.
  std::string usbSerial();
  int AddListener(Listener listener);
  void RemoveListener(int id);
  void Pull();   // unplugged (or pulled by a fault): absent until Plug
  void Plug();   // plugged in again: boots at once
  void Tick();   // lets time-driven state advance

  void SetTracing(bool on);
  bool tracing();
  std::vector<TraceEntry> trace();
  void ClearTrace();

  // Inspection for tests and the machine.
  std::uint64_t capacitySectors();
  bool writeProtected();
  int ledLevel();  // 0 off
  bool configured();
  FormatLayout layout();
  std::uint8_t Memory(std::uint16_t address);
  Nand& nand() { return nand_; }
  // The single-chip controller answering the vendor commands; null for the other chips.
  SingleChip* singleChip() { return singleChip_.get(); }
  std::uint64_t allocatedBytes();
  // USB ids the drive presents: those of its USB parameter block once it is configured.
  std::pair<std::uint16_t, std::uint16_t> usbIds();
  // Copies the CD-ROM unit that the USB parameter block declares out of the LBA store into a file.
  bool ExportCdromLun(const std::string& path, std::string& error);
  // Saves state.json; false when it could not be written (the previous file stays).
  bool Flush();
  // Why the last save failed; empty once a save succeeds.
  std::string stateError();

 private:
  struct Job {
    bool running = false;
    bool hung = false;        // code it cannot run: never finishes
    bool inControl = false;   // downloaded code was started and runs the controller until it restarts
    std::int64_t endMs = 0;
  };
  enum class Firmware { Factory, Good, Damaged };
  struct Pending {
    bool notify = false;
    bool present = false;
  };

  Drive() = default;
  std::int64_t Now() const { return clock_ ? clock_() : 0; }
  void UpdateLocked(Pending& pending);
  void Notify(const Pending& pending);
  void GoAwayLocked(bool returns, Pending& pending);
  void BootLocked();
  bool SaveStateLocked();
  bool LoadState(std::string& error);
  void ReadStateJson(const nlohmann::json& j);
  std::optional<qv::ScsiResult> ApplyFaultsLocked(const qv::ScsiRequest& r, Pending& pending,
                                                        std::int64_t& delayMs);
  qv::ScsiResult Dispatch(const qv::ScsiRequest& r, Pending& pending);
  // Short transfers (drive_transfer_faults.cpp): the buffer tail saved before and put back after.
  struct KeptTail {
    std::size_t from = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<KeptTail> KeepShortTransferTailLocked(const qv::ScsiRequest& r);
  static void CutShortTransfer(const qv::ScsiRequest& r, const KeptTail& kept, qv::ScsiResult& result);
  void Record(const qv::ScsiRequest& r, const qv::ScsiResult& result);
  std::int64_t WireUs(const qv::ScsiRequest& r) const;
  void RecordTiming(const qv::ScsiRequest& r, std::int64_t sentUs, std::int64_t busUs, std::int64_t latencyUs, std::int64_t endUs,
                    std::int64_t flashUs);  // drive_timing.cpp

  // Commands (drive_commands.cpp).
  qv::ScsiResult ReadWrite10(const qv::ScsiRequest& r, bool write);
  qv::ScsiResult ReadCapacity(const qv::ScsiRequest& r);
  // A single-chip drive with mounted tables: its capacity becomes theirs; true when mounted.
  bool FollowSingleChipMountLocked();
  qv::ScsiResult Inquiry(const qv::ScsiRequest& r);
  qv::ScsiResult Vendor(const qv::ScsiRequest& r, Pending& pending);
  qv::ScsiResult VendorD8(const qv::ScsiRequest& r, Pending& pending);
  qv::ScsiResult PhysicalRead(const qv::ScsiRequest& r);
  bool ErasedReadsAsZeros() const;
  qv::ScsiResult PhysicalWrite(const qv::ScsiRequest& r);
  qv::ScsiResult ColumnTransfer(const qv::ScsiRequest& r, bool write);  // word transfers (drive_columns.cpp)
  qv::ScsiResult Sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
  bool ReadInfo(unsigned index, std::uint8_t* out);
  bool WriteInfo(unsigned index, const std::uint8_t* data);
  // Counterfeit drives (drive_counterfeit.cpp): where a store sector really lies; nullopt: lost.
  bool StoreIsPlainLocked(std::uint64_t lba, std::uint32_t count) const;
  std::optional<std::uint64_t> StoreSectorLocked(std::uint64_t sector) const;
  bool CounterfeitTransferLocked(std::uint64_t lba, std::uint32_t count, std::uint8_t* data, bool write);
  // Info-sector faults and the trace's view of info writes (drive_info_faults.cpp).
  void ApplyInfoFlips(unsigned index, std::uint8_t* sector) const;
  void RedactInfoWrite(TraceEntry& entry) const;
  // Visible and private zones of 0x3417 drives (drive_zones.cpp).
  struct Zones {
    bool set = false;  // sizes given by the world or by D8 0A
    std::uint64_t visible = 0, security = 0;
    std::array<std::uint8_t, 16> record{};
    bool privateShown = false;  // D8 04 toggles it; a restart shows the visible zone
    bool wholeStore = false;    // from D8 0A to the next D8 04 or restart
  };
  bool HasZones() const;
  bool LoadZones(std::string& error);
  bool SaveZonesLocked();
  void SetZoneSizesLocked(std::uint64_t visible, std::uint64_t security);
  void ResetShownZoneLocked();
  bool ZonesInForceLocked() const;
  std::uint64_t ShownFirstLocked() const;
  std::uint64_t ShownSectorsLocked() const;
  void SetWriteProtectInfoLocked(bool on);
  std::optional<qv::ScsiResult> ZoneCommandLocked(const qv::ScsiRequest& r);
  void RedactZoneRecord(TraceEntry& entry) const;
  Zones zones_;

  // Controller memory and registers (drive_registers.cpp).
  void ReadMemoryLocked(std::uint16_t address, std::uint8_t* out);
  void WriteRegisterLocked(std::uint16_t reg, std::uint8_t value);
  void FillStatusWindow(std::uint8_t* out);
  std::uint8_t UniqueIdByte(int part, unsigned index) const;
  bool RestartRoutineArmed() const;
  bool SerialRepairArmed() const;
  bool ProductionMarkPatchArmed() const;
  bool RestartGroupArmed() const;
  bool LlfPatchBroken() const;
  // The recovery tool's erase routine at 0xFC00 with its entry at 0x9000 (drive_mender_patches.cpp).
  bool MenderErasePatchArmed() const;
  // Whether the recovery tool's restart (C7) or reset (D8 10) routine is entered: empty when its
  // patch entry is not in place, else whether the routine brings the controller back.
  std::optional<bool> MenderRestartEntered() const;
  std::optional<bool> MenderResetEntered() const;
  void C7Locked(Pending& pending);

  // Downloaded code and the jobs it stands for (drive_jobs.cpp).
  void StartJobLocked(std::uint8_t mode, std::uint8_t flag);
  void EraseJob(std::uint8_t mode, std::uint8_t flag);
  void LlfStage1(bool keepDefectTables);
  void LlfStage2();
  void LlfStage3();
  // A drive that went through production (drive_produced.cpp), laid out when the world creates it.
  void LayOutProducedLocked();
  void WriteProducedVolumeLocked();
  void DamageProducedLocked();
  void WriteFactoryMarks();
  Firmware CheckFirmware();
  void RebuildMemoryLocked();
  void PublishStateLocked();
  std::uint64_t AccessibleSectors() const;
  std::uint64_t HiddenLimit();
  // The raw sector store of D8 07/08 (drive_hidden_area.cpp).
  std::uint64_t HiddenAreaSectorsLocked();
  bool Lun0StartLocked(std::uint64_t& start);
  qv::ScsiResult RawSectorsLocked(const qv::ScsiRequest& r, bool write);
  void ApplyUsbParameterBlockLocked();
  void ResizeMedia();

  DriveConfig config_;
  std::string folder_;
  std::string stateError_;
  bool opened_ = false;  // a drive refused at its start must not overwrite what it refused
  std::mutex mutex_;
  std::function<std::int64_t()> clock_;
  std::function<void(std::int64_t)> sleep_;
  std::function<std::int64_t()> clockUs_;
  std::function<void(std::int64_t)> sleepUs_;
  std::shared_ptr<Bus> bus_;
  std::int64_t answeredUs_ = 0;  // when the drive's last transfer ended, in bus-clock microseconds
  std::shared_ptr<TimingTrace> timing_;

  std::unique_ptr<SingleChip> singleChip_;

  // Persistent state.
  Nand nand_;
  SparseFile media_;
  SparseFile hidden_;
  bool writeProtect_ = false;
  std::uint64_t capacity_ = 0;
  FormatLayout layout_;
  bool configured_ = false;
  bool serialOk_ = true;

  // Volatile controller state.
  std::array<std::uint8_t, 65536> memory_{};
  bool guardOpen_ = false;
  bool dismounted_ = false;
  std::vector<std::uint8_t> image_;
  std::array<std::uint8_t, 512> paramBlock_{};  // in the tool's order
  std::array<std::uint8_t, 512> paramRaw_{};    // as transferred
  bool haveParamBlock_ = false;
  bool singleLunNextBoot_ = false;
  std::array<std::uint8_t, 512> result_{};
  std::optional<std::array<std::uint8_t, Nand::kSpareRecordSize>> stagedSpare_;
  std::uint64_t stagedSpareSector_ = 0;
  Job job_;
  Firmware firmware_ = Firmware::Factory;
  int presentedLuns_ = 1;
  std::array<bool, 4> cdromLun_{};
  int led_ = 0;
  std::array<std::uint8_t, 18> lastSense_{};
  bool lastReadEcc_ = false;
  std::uint32_t lastReadBlock_ = 0;
  // Copy-back through the flash interface registers (drive_copyback.cpp).
  void CopyBackLocked();
  // With a defect-scan patch (A or B) in place, memory reads answer block marks (drive_scan_patch.cpp).
  bool ScanPatchReadLocked(std::uint16_t address, std::uint8_t* out);
  bool ScanPatchAReadLocked(std::uint16_t address, std::uint8_t* out);
  std::uint64_t lastProgrammedPage_ = 0;
  std::vector<std::uint8_t> pageRegister_;
  std::uint8_t lastReadPage_ = 0;
  int uidPart_ = -1;           // flash part whose unique-ID page 0x70F1 streams
  unsigned uidIndex_ = 0;
  bool uidBlank_ = false;      // the set-up was one the part does not answer: the stream reads 0

  // Presence.
  bool present_ = true;
  bool pulled_ = false;
  bool returns_ = true;
  std::int64_t returnAtMs_ = 0;
  std::int64_t readyAtMs_ = 0;
  std::uint32_t generation_ = 0;
  std::uint32_t pathCounter_ = 0;
  std::map<int, Listener> listeners_;
  int nextListener_ = 1;

  // Faults and trace.
  DriveFaults faults_;
  std::uint64_t commandCount_ = 0;
  std::map<int, std::uint32_t> opcodeCount_;
  bool tracing_ = false;
  std::vector<TraceEntry> trace_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile_{nullptr, &std::fclose};
};

}  // namespace emu
