/*
 * Writes and reads the index file that pairs computer items with their drive copies. Writing
 * starts with CreateIndexFile, which leaves the file open just past the header, and goes on with
 * one AppendIndexRecord per pair; SaveIndexFile does both for a whole index. LoadIndexFile reads
 * the file in one piece and hands the bytes to ParseIndexBuffer.
 */
#include "mailbridge/sync_index.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "base/byte_order.h"
#include "mailbridge/mail_paths.h"
#include "platform/ui/message_box.h"

namespace mailbridge {

namespace {

void PutF64(unsigned char* p, double d) { qv::PutLe64(p, std::bit_cast<std::uint64_t>(d)); }

}  // namespace

CSyncIndexFile::CSyncIndexFile() : version(SYNC_INDEX_FILE::kVersion) {}

int CSyncIndexFile::CreateIndexFile(bool report) {
  try {
    CFileException e;
    if (!Open(GetIndexFilePath(nullptr).c_str(),
              CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::typeBinary, &e)) {
      if (report) AfxMessageBox("Create Personal Folder Index file failed.");
      return 0;
    }
    // The old records go before anything is written, as when the file is made anew; the file is
    // cut to the header's length rather than to nothing, which would have the file system push
    // the new records to the drive at once when the file closes, each time it is written again.
    if (GetLength() > SYNC_INDEX_FILE::kHeaderSize) SetLength(SYNC_INDEX_FILE::kHeaderSize);
    // The header must start at offset 0 wherever SetLength left the position; after it, the first
    // record follows at offset 11.
    Seek(0, CFile::begin);
    unsigned char head[SYNC_INDEX_FILE::kHeaderSize];
    // Three bytes leave out the array's closing NUL, so the version falls at offset 3 and the
    // magic at 7.
    std::memcpy(head, SYNC_INDEX_FILE::kSignature, 3);
    qv::PutLe32(head + 3, version);
    qv::PutLe32(head + 7, SYNC_INDEX_FILE::kMagic);
    Write(head, sizeof head);
    return 1;
  } catch (const CFileException&) {
    // Closes the handle without throwing, so a later AppendIndexRecord returns 0.
    Abort();
    if (report) AfxMessageBox("Create Personal Folder Index file failed.");
    return 0;
  }
}

// A null text is written as an empty one, and ParseIndexBuffer passes over such a record when the
// file is read.
int CSyncIndexFile::AppendIndexRecord(const char* pcEntryId, const char* usbEntryId, double pcModified,
                                      double usbModified) {
  if (m_hFile == INVALID_HANDLE_VALUE) return 0;
  try {
    std::string_view pc = pcEntryId ? pcEntryId : "", usb = usbEntryId ? usbEntryId : "";
    // The 18 bytes are two NULs and two 8-byte times: two 32-digit EntryIDs give 82.
    record_.resize(pc.size() + usb.size() + 18);
    auto* p = reinterpret_cast<unsigned char*>(record_.data());
    std::memcpy(p, pc.data(), pc.size());
    p += pc.size();
    *p++ = 0;
    std::memcpy(p, usb.data(), usb.size());
    p += usb.size();
    *p++ = 0;
    PutF64(p, pcModified);
    PutF64(p + 8, usbModified);
    Write(record_.data(), static_cast<UINT>(record_.size()));
    return 1;
  } catch (const CFileException&) {
    return 0;
  }
}

// Records go out in the order they were added, earlier ones for the same drive item included, so
// the latest wins again on loading.
int SaveIndexFile(CMailIndex& index) {
  CSyncIndexFile file;
  if (!file.CreateIndexFile(false)) return 0;
  try {
    size_t count = index.GetCount();
    for (size_t i = 0; i < count; ++i) {
      MAIL_INDEX_RECORD* r = index.GetAt(i);
      if (!r) continue;
      // AppendIndexRecord reports failure by its result; throwing here sends it down the same path
      // as a failing Close.
      if (!file.AppendIndexRecord(r->pcEntryId.c_str(), r->usbEntryId.c_str(), r->pcModified, r->usbModified))
        throw CFileException(CFileException::diskFull, -1, "");
    }
    file.Close();
    return 1;
  } catch (const CFileException&) {
    file.Abort();
    return 0;
  }
}

// The index is left empty whenever this returns 0, and the message appears for a missing file as
// well as for a refused one.
int LoadIndexFile(CMailIndex& index) {
  index.Clear();
  int result = 0;
  try {
    CSyncIndexFile file;
    CFileException e;
    if (file.Open(GetIndexFilePath(nullptr).c_str(), CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary,
                  &e)) {
      ULONGLONG length = file.GetLength();
      // The upper limit also keeps the length within the UINT that Read takes.
      if (length >= SYNC_INDEX_FILE::kHeaderSize && length <= kIndexMaxFileSize) {
        std::vector<unsigned char> buffer(static_cast<size_t>(length));
        UINT got = file.Read(buffer.data(), static_cast<UINT>(length));
        // Only the bytes really read are parsed, so a short read is handled like a cut-off file.
        result = ParseIndexBuffer(buffer.data(), got, index, &file.version);
      }
      file.Close();
    }
  } catch (const CFileException&) {
    // Close can fail after the parse has filled the index, so the records are dropped again.
    index.Clear();
    result = 0;
  } catch (const std::bad_alloc&) {
    index.Clear();
    result = 0;
  }
  if (!result) AfxMessageBox("Open Personal Folder Index file failed.");
  return result;
}

}  // namespace mailbridge
