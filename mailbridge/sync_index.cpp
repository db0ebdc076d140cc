#include "mailbridge/sync_index.h"

#include <cstring>

#include "mailbridge/mail_paths.h"
#include "platform/ui/message_box.h"

namespace mailbridge {

namespace {

void PutU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t GetU32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void PutF64(unsigned char* p, double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
double GetF64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

}  // namespace

CMailIndex::CMailIndex() { byUsbEntryId.reserve(10); }
CMailIndex::~CMailIndex() { Clear(); }

void CMailIndex::Clear() {
  byUsbEntryId.clear();
  records.clear();
  records.shrink_to_fit();
}

MAIL_INDEX_RECORD* CMailIndex::Add(const char* pcEntryId, const char* usbEntryId, double pcModified,
                                   double usbModified) {
  if (!pcEntryId || !*pcEntryId || !usbEntryId || !*usbEntryId) return nullptr;
  auto rec = std::make_unique<MAIL_INDEX_RECORD>(MAIL_INDEX_RECORD{pcEntryId, usbEntryId, pcModified, usbModified});
  if (records.size() == records.capacity()) records.reserve(records.empty() ? 1 : records.size() * 2);
  MAIL_INDEX_RECORD* r = rec.get();
  records.push_back(std::move(rec));
  byUsbEntryId[r->usbEntryId] = r;
  return r;
}

MAIL_INDEX_RECORD* CMailIndex::Lookup(const std::string& usbEntryId) const {
  auto it = byUsbEntryId.find(usbEntryId);
  return it == byUsbEntryId.end() ? nullptr : it->second;
}

CSyncIndexFile::CSyncIndexFile() : version(kIndexVersion) {}
CSyncIndexFile::~CSyncIndexFile() {
  if (m_hFile != INVALID_HANDLE_VALUE) Abort();
}

int CSyncIndexFile::CreateIndexFile(bool report) {
  try {
    CFileException e;
    if (!Open(GetIndexFilePath(nullptr).c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary, &e)) {
      if (report) AfxMessageBox("Create Personal Folder Index file failed.");
      return 0;
    }
    unsigned char head[kIndexHeaderSize];
    std::memcpy(head, "UPI", 3);
    PutU32(head + 3, version);
    PutU32(head + 7, kIndexMagic);
    Write(head, sizeof head);
    return 1;
  } catch (const CFileException&) {
    Abort();
    if (report) AfxMessageBox("Create Personal Folder Index file failed.");
    return 0;
  }
}

int CSyncIndexFile::AppendIndexRecord(const char* pcEntryId, const char* usbEntryId, double pcModified,
                                      double usbModified) {
  try {
    std::string rec;
    rec += pcEntryId ? pcEntryId : "";
    rec += '\0';
    rec += usbEntryId ? usbEntryId : "";
    rec += '\0';
    unsigned char times[16];
    PutF64(times, pcModified);
    PutF64(times + 8, usbModified);
    rec.append(reinterpret_cast<const char*>(times), 16);
    Write(rec.data(), static_cast<UINT>(rec.size()));
    return 1;
  } catch (const CFileException&) {
    return 0;
  }
}

int SaveIndexFile(CMailIndex& index) {
  CSyncIndexFile file;
  if (!file.CreateIndexFile(false)) return 0;
  try {
    size_t count = index.GetCount();
    for (size_t i = 0; i < count; ++i) {
      MAIL_INDEX_RECORD* r = index.GetAt(i);
      if (!r) continue;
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

int ParseIndexBuffer(const unsigned char* data, size_t size, CMailIndex& index, std::uint32_t* version) {
  index.Clear();
  if (size < kIndexHeaderSize) return 0;
  if (std::memcmp(data, "UPI", 3) != 0) return 0;
  if (version) *version = GetU32(data + 3);
  if (GetU32(data + 7) != kIndexMagic) return 0;
  size_t off = kIndexHeaderSize;
  while (off < size) {
    const void* nul1 = std::memchr(data + off, 0, size - off);
    if (!nul1) break;
    size_t end1 = static_cast<size_t>(static_cast<const unsigned char*>(nul1) - data);
    if (end1 + 1 >= size) break;
    const void* nul2 = std::memchr(data + end1 + 1, 0, size - end1 - 1);
    if (!nul2) break;
    size_t end2 = static_cast<size_t>(static_cast<const unsigned char*>(nul2) - data);
    if (size - (end2 + 1) < 16) break;
    const char* pc = reinterpret_cast<const char*>(data + off);
    const char* usb = reinterpret_cast<const char*>(data + end1 + 1);
    double pcTime = GetF64(data + end2 + 1);
    double usbTime = GetF64(data + end2 + 9);
    off = end2 + 17;
    // A record with an empty text is passed over; the records after it still load.
    if (!*pc || !*usb) continue;
    index.Add(pc, usb, pcTime, usbTime);
  }
  return 1;
}

int LoadIndexFile(CMailIndex& index) {
  index.Clear();
  int result = 0;
  try {
    CSyncIndexFile file;
    CFileException e;
    if (file.Open(GetIndexFilePath(nullptr).c_str(), CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary,
                  &e)) {
      ULONGLONG length = file.GetLength();
      if (length >= kIndexHeaderSize && length <= kIndexMaxFileSize) {
        std::vector<unsigned char> buffer(static_cast<size_t>(length));
        UINT got = file.Read(buffer.data(), static_cast<UINT>(length));
        result = ParseIndexBuffer(buffer.data(), got, index, &file.version);
      }
      file.Close();
    }
  } catch (const CFileException&) {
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
