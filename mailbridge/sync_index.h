// The index of copied items: pairs of EntryIDs (computer side, drive side) with the times of both
// just after the copy, kept in ~DuroROD.upi beside the drive store (SYNC_INDEX_FILE below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mailbridge/index_entry_id.h"
#include "platform/win/mfc_files.h"

namespace mailbridge {

struct MAIL_INDEX_RECORD {
  IndexEntryId pcEntryId;
  IndexEntryId usbEntryId;
  double pcModified = 0;
  double usbModified = 0;
};

class CMailIndex {
 public:
  CMailIndex();
  virtual ~CMailIndex();
  CMailIndex(const CMailIndex&) = delete;
  CMailIndex& operator=(const CMailIndex&) = delete;

  void Clear();
  // Null when either text is absent or empty.
  MAIL_INDEX_RECORD* Add(const char* pcEntryId, const char* usbEntryId, double pcModified, double usbModified);
  MAIL_INDEX_RECORD* Lookup(std::string_view usbEntryId) const;
  size_t GetCount() const { return records.size(); }
  MAIL_INDEX_RECORD* GetAt(size_t i) { return &records[i]; }
  const MAIL_INDEX_RECORD* GetAt(size_t i) const { return &records[i]; }
  // Room for about this many records, so that loading a large index does not grow the table by steps.
  void Reserve(size_t count);

  // A deque keeps every record where it is.
  std::deque<MAIL_INDEX_RECORD> records;

 private:
  // `byUsbEntryId`: open addressing over the drive-side EntryIDs: each slot holds part of the key's hash and the
  // record's position + 1 (0: empty), so that a probe touches a record only on a likely match.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t ref = 0;
  };
  size_t Find(std::string_view key, std::uint32_t hash) const;
  void Grow(size_t slots);
  std::vector<Slot> byUsbEntryId;
};

// The file: "UPI", version (u32 LE), magic 0x12AB95DE (u32 LE), then records back to back:
// pcEntryId NUL, usbEntryId NUL, pcModified (f64 LE), usbModified (f64 LE).
struct SYNC_INDEX_FILE {
  static constexpr char kSignature[] = "UPI";
  static constexpr std::uint32_t kVersion = 0x00010000;
  static constexpr std::uint32_t kMagic = 0x12AB95DE;
  static constexpr size_t kHeaderSize = 11;
};
// Larger index files are refused rather than read whole.
inline constexpr std::uint64_t kIndexMaxFileSize = 64ull << 20;

// Each record is written as it is appended, so that a failing write is reported for the record it
// loses and for no other.
class CSyncIndexFile : public CFile {
 public:
  CSyncIndexFile();
  // Creates (truncates) this computer's index file and writes the header; the file stays open.
  int CreateIndexFile(bool report);
  int AppendIndexRecord(const char* pcEntryId, const char* usbEntryId, double pcModified, double usbModified);

  std::uint32_t version;

 private:
  std::string record_;  // room kept between records
};

// Parses a whole index file's bytes into the index; 1 once the header is accepted.
int ParseIndexBuffer(const unsigned char* data, size_t size, CMailIndex& index, std::uint32_t* version);
int SaveIndexFile(CMailIndex& index);
int LoadIndexFile(CMailIndex& index);

}  // namespace mailbridge
