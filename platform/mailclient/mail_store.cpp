#include "platform/mailclient/mail_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "base/replace_file.h"
#include "platform/machine/machine.h"
#include "platform/mailclient/kept_blocks.h"
#include "platform/win/file_paths.h"
#include "platform/win/files.h"
#include "platform/win/kernel_object.h"
#include "platform/win/replace_file.h"
#include "platform/win/time_info.h"

namespace platform::mailclient {

using nlohmann::json;

namespace {

constexpr double kUnixEpochOle = 25569.0;  // 1970-01-01 as an OLE date
constexpr double kMsPerDay = 86400000.0;

void ReadFolder(const json& j, MailStore& store, MailFolder& folder, const std::string& place, double now) {
  if (!j.is_object()) throw SeedError(place + ": a folder must be an object");
  if (j.contains("items")) {
    if (!j["items"].is_array()) throw SeedError(place + "/items: must be a list");
    int n = 0;
    for (const json& it : j["items"]) {
      std::string ip = place + "/items/" + std::to_string(n++);
      if (!it.is_object()) throw SeedError(ip + ": an item must be an object");
      int cls = it.value("class", 43);
      double modified = now;
      if (it.contains("modified")) {
        const json& m = it["modified"];
        if (m.is_number()) modified = m.get<double>();
        else if (!m.is_string() || !ParseLocalTime(m.get<std::string>(), modified))
          throw SeedError(ip + "/modified: must be an OLE date or a time such as 2026-12-01T10:00:00");
      }
      auto item = store.AddItem(folder, cls, modified, it.value("subject", std::string()));
      if (it.contains("entryId") && it["entryId"].is_string()) item->entryId = it["entryId"].get<std::string>();
      item->withoutInterface = it.value("withoutInterface", false);
    }
  }
  if (j.contains("folders")) {
    if (!j["folders"].is_array()) throw SeedError(place + "/folders: must be a list");
    int n = 0;
    for (const json& f : j["folders"]) {
      std::string fp = place + "/folders/" + std::to_string(n++);
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string())
        throw SeedError(fp + ": a folder needs a name");
      auto sub = store.AddFolder(folder, f["name"].get<std::string>(), f.value("type", -1));
      if (f.contains("entryId") && f["entryId"].is_string()) sub->entryId = f["entryId"].get<std::string>();
      if (f.contains("default")) {
        if (!f["default"].is_number_integer()) throw SeedError(fp + "/default: must be a folder kind");
        store.defaults[f["default"].get<int>()] = sub;
      }
      ReadFolder(f, store, *sub, fp, now);
    }
  }
}

json FolderToJson(const MailStore& store, const MailFolder& folder) {
  json j = json::object();
  j["name"] = folder.name;
  j["entryId"] = folder.entryId;
  if (folder.type >= 0) j["type"] = folder.type;
  for (auto& [kind, weak] : store.defaults)
    if (weak.lock().get() == &folder) j["default"] = kind;
  json items = json::array();
  for (auto& it : folder.items) {
    json ij = {{"entryId", it->entryId.str()}, {"class", it->itemClass}, {"modified", it->modified},
               {"subject", it->subject}};
    if (it->withoutInterface) ij["withoutInterface"] = true;
    items.push_back(std::move(ij));
  }
  j["items"] = std::move(items);
  json folders = json::array();
  for (auto& f : folder.folders) folders.push_back(FolderToJson(store, *f));
  j["folders"] = std::move(folders);
  return j;
}

std::uint32_t TagOf(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD size = GetFileSize(h, nullptr);
  out.assign(size, '\0');
  DWORD done = 0;
  bool ok = size == 0 || (ReadFile(h, out.data(), size, &done, nullptr) && done == size);
  CloseHandle(h);
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr) && done == data.size() &&
            SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

std::string SidecarOf(const std::string& path) { return path + ".store.json"; }
std::string JournalOf(const std::string& path) { return path + ".store.journal"; }
constexpr std::size_t kJournalMapStep = 1 << 20;

// Written beside and put in its place in one step: the file holds the old text or the new one.
bool WriteFileAtomically(const std::string& path, const std::string& data) {
  platform::Replacement how;
  how.temp = path + ".new";
  return platform::ReplaceFileThrough(
      path, [&](const std::string& scratch) { return WriteWholeFile(scratch, data); }, how);
}

// The first bytes of a file, enough for a sidecar's leading file time.
bool ReadFileHead(const std::string& path, std::string& out, DWORD size) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.assign(size, '\0');
  DWORD done = 0;
  bool ok = ReadFile(h, out.data(), size, &done, nullptr);
  out.resize(ok ? done : 0);
  CloseHandle(h);
  return ok;
}

// The header of a personal-folders file (ANSI layout): a partial CRC at 4 over the 471 bytes from
// offset 8, and at 32 a unique value that the client moves on with every change of the header.
constexpr size_t kHeaderCrcAt = 4, kHeaderCrcFrom = 8, kHeaderCrcLength = 471, kHeaderUniqueAt = 32;

std::uint32_t GetU32(const std::string& b, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

void PutU32(std::string& b, size_t at, std::uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The format's CRC: the reflected polynomial 0xEDB88320, started at 0 and not inverted at the end.
std::uint32_t HeaderCrc(const char* p, size_t n) {
  static constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ static_cast<unsigned char>(p[i])) & 0xFF] ^ (crc >> 8);
  return crc;
}

// A file taken as a new store's gets a new header: a file written again from the template is then
// other content than the store that was made from it before, and a copy of the file is not.
std::string NewStoreHeader(std::string& bytes) {
  PutU32(bytes, kHeaderUniqueAt, GetU32(bytes, kHeaderUniqueAt) + 1);
  PutU32(bytes, kHeaderCrcAt, HeaderCrc(bytes.data() + kHeaderCrcFrom, kHeaderCrcLength));
  return bytes.substr(0, kHeaderUniqueAt + 4);
}

bool WriteFileHead(const std::string& path, const std::string& head) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &done, nullptr) && done == head.size();
  CloseHandle(h);
  return ok;
}

// The sidecar first, then the file's new header: until both are written, the file is not yet the
// content the sidecar names and is taken as a new store again.
bool SaveSidecar(MailStore& store, std::string& text) {
  StoreToText(store, &store.fileStamp, text);
  if (!WriteFileAtomically(SidecarOf(store.path), text)) return false;
  if (!store.pendingHeader.empty() && WriteFileHead(store.path, store.pendingHeader)) store.pendingHeader.clear();
  store.MarkSaved();
  return true;
}

// The store content of a personal-folders file: its sidecar text when that belongs to the file's
// content as it is now, else a new empty store named after the file, for which the file is given a
// new header (`bytes` changes with it).
std::unique_ptr<MailStore> OpenStoreContent(const std::string& path, std::string& bytes, const std::string* sidecar) {
  const std::uint64_t stamp = ContentStamp(bytes);
  std::uint64_t leading = 0;
  bool other = sidecar && SidecarFileStamp(*sidecar, leading) && leading != stamp;
  if (sidecar && !other) {
    std::uint64_t t = 0;
    if (auto s = StoreFromText(*sidecar, path, TagOf(path), t); s && t == stamp) {
      s->fileStamp = stamp;
      return s;
    }
    json j = json::parse(*sidecar, nullptr, false);
    if (j.is_object() && j.contains("fileStamp") && j["fileStamp"].is_number_unsigned() &&
        j["fileStamp"].get<std::uint64_t>() == stamp) {
      try {
        auto s = StoreFromJson(j, path, TagOf(path), NowOleDate());
        s->fileStamp = stamp;
        return s;
      } catch (const SeedError&) {
      } catch (const json::exception&) {  // a member of the wrong kind in a hand-edited sidecar
      }
    }
  }
  std::string stem = path.substr(path.find_last_of("\\/") + 1);
  stem = stem.substr(0, stem.rfind('.'));
  auto s = StoreFromJson(json::object(), path, TagOf(path), NowOleDate());
  s->root->name = stem;
  if (bytes.size() >= kHeaderCrcFrom + kHeaderCrcLength) s->pendingHeader = NewStoreHeader(bytes);
  s->fileStamp = ContentStamp(bytes);
  s->dirty = true;
  return s;
}

}  // namespace

// "00000000", the store's tag in 8 and the counter in 16 upper-case hexadecimal digits, two digits
// a byte from a table: an id is made for every item copied or moved. The first 16 characters are
// the same for every id of the store and are kept once made.
void MailStore::NewEntryId(char (&id)[32]) {
  static constexpr auto kPairs = [] {
    std::array<char, 512> t{};
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      t[static_cast<size_t>(2 * b)] = kHex[b >> 4];
      t[static_cast<size_t>(2 * b + 1)] = kHex[b & 0xF];
    }
    return t;
  }();
  auto put = [](char* out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) std::memcpy(out + 2 * i, &kPairs[2 * (v & 0xFF)], 2);
  };
  if (!idHeadMade_ || idHeadTag_ != idTag) {
    std::memset(idHead_, '0', 8);
    put(idHead_ + 8, idTag, 4);
    idHeadTag_ = idTag;
    idHeadMade_ = true;
  }
  std::memcpy(id, idHead_, sizeof idHead_);
  put(id + 16, nextId++, 8);
}

std::string MailStore::NewEntryId() {
  char id[32];
  NewEntryId(id);
  return std::string(id, sizeof id);
}

std::shared_ptr<MailFolder> MailStore::AddFolder(MailFolder& parent, const std::string& name, int type) {
  auto f = std::make_shared<MailFolder>();
  lastAdded_ = nullptr;
  f->name = name;
  f->type = type;
  f->entryId = NewEntryId();
  f->parent = &parent;
  f->store = this;
  parent.folders.push_back(f);
  dirty = true;
  NoteFolder(*f);
  return f;
}

std::shared_ptr<MailItem> MailStore::AddItem(MailFolder& folder, int itemClass, double modified,
                                             const std::string& subject, bool withoutInterface) {
  // Items come and go by the thousand: a copy made and moved for every item copied.
  auto it = std::allocate_shared<MailItem>(KeptAllocator<MailItem>());
  char id[32];
  NewEntryId(id);
  it->entryId.SetMade(id);
  it->itemClass = itemClass;
  it->modified = modified;
  it->subject = subject;
  it->withoutInterface = withoutInterface;
  it->folder = &folder;
  folder.items.push_back(it);
  dirtyBeforeLastAdded_ = dirty;
  lastAdded_ = it.get();
  dirty = true;
  NoteItem(*it);
  return it;
}

void MailStore::MoveItemIn(MailFolder& folder, std::shared_ptr<MailItem> item) {
  char id[32];
  NewEntryId(id);
  item->entryId.SetMade(id);
  item->folder = &folder;
  dirtyBeforeLastAdded_ = dirty;
  lastAdded_ = item.get();
  dirty = true;
  folder.items.push_back(std::move(item));
  NoteItem(*folder.items.back());
}

void MailStore::RemoveItem(MailItem& item) { TakeItem(item); }

std::shared_ptr<MailItem> MailStore::TakeItem(MailItem& item) {
  MailFolder* folder = item.folder;
  if (!folder) return nullptr;
  NoteRemoved(item);
  auto& items = folder->items;
  bool leavesAtOnce = lastAdded_ == &item && !items.empty() && items.back().get() == &item;
  dirty = leavesAtOnce ? dirtyBeforeLastAdded_ : true;
  lastAdded_ = nullptr;
  item.folder = nullptr;
  std::shared_ptr<MailItem> taken;
  for (size_t i = items.size(); i-- > 0;) {
    if (items[i].get() == &item) {
      taken = std::move(items[i]);
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return taken;
}

void MailStore::MarkSaved() {
  dirty = false;
  savedNextId = nextId;
  lastAdded_ = nullptr;
}

std::unique_ptr<MailStore> StoreFromJson(const json& doc, const std::string& path, std::uint32_t idTag, double now) {
  if (!doc.is_object()) throw SeedError("a store must be an object");
  auto s = std::make_unique<MailStore>();
  s->path = path;
  s->idTag = idTag;
  s->root = std::make_shared<MailFolder>();
  s->root->name = doc.value("displayName", std::string("Personal Folders"));
  s->root->store = s.get();
  if (doc.contains("nextId") && doc["nextId"].is_number_unsigned()) s->nextId = doc["nextId"].get<std::uint64_t>();
  s->root->entryId = s->NewEntryId();
  ReadFolder(doc, *s, *s->root, "", now);
  // Entry ids given in the document may be above the counter: keep new ones distinct.
  s->nextId += 1;
  s->MarkSaved();
  return s;
}

json StoreToJson(const MailStore& store) {
  json j = FolderToJson(store, *store.root);
  j["displayName"] = store.root->name;
  j.erase("name");
  j["nextId"] = store.nextId;
  return j;
}

std::uint64_t ContentStamp(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

double NowOleDate() { return OleDateOf(Machine::Current().clock()); }

double OleDateOf(const Clock& c) {
  double localMs = static_cast<double>(c.WallUtcMs()) + c.UtcOffsetMinutes() * 60000.0;
  return localMs / kMsPerDay + kUnixEpochOle;
}

bool ParseLocalTime(const std::string& text, double& oleDate) {
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return false;
  std::int64_t days = platform::DaysFromCivil(y, mo, d);
  oleDate = static_cast<double>(days) + kUnixEpochOle + (h * 3600 + mi * 60 + s) / 86400.0;
  return true;
}

MailClient::MailClient(std::unique_ptr<MailStore> user, std::string userFile, MailFaults faults)
    : user_(std::move(user)), userFile_(std::move(userFile)), faults_(std::move(faults)) {
  if (userFile_.empty()) return;
  userJournalFile_ = userFile_ + ".journal";
  std::ifstream in(userJournalFile_, std::ios::binary);
  std::string journal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::size_t sound = ReplayJournal(*user_, journal);
  if (sound == 0) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(userFile_).parent_path(), ec);
    ResetJournal(*user_);
    return;
  }
  userJournal_ = ::open(userJournalFile_.c_str(), O_RDWR | O_CLOEXEC);
  // What follows the sound part is cleared, so that nothing of it is read after a later record.
  user_->journaling = userJournal_ >= 0 && ::ftruncate(userJournal_, static_cast<off_t>(sound)) == 0 &&
                      MapUserJournal(std::max(kJournalMapStep, sound * 2));
  userJournalEnd_ = sound;
}

// The user's journal is a mapped file: a record copied into its pages is in the file, which
// outlives the process, without a call into the system for each change. It grows by doubling.
bool MailClient::MapUserJournal(std::size_t size) {
  if (userMap_) ::munmap(userMap_, userMapSize_);
  userMap_ = nullptr;
  userMapSize_ = 0;
  if (::ftruncate(userJournal_, static_cast<off_t>(size)) != 0) return false;
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, userJournal_, 0);
  if (map == MAP_FAILED) return false;
  userMap_ = static_cast<char*>(map);
  userMapSize_ = size;
  return true;
}

bool MailClient::AppendUserJournal(const std::string& record) {
  if (!userMap_) return false;
  if (record.size() > userMapSize_ - userJournalEnd_ &&
      !MapUserJournal(std::max(userMapSize_ * 2, userJournalEnd_ + record.size())))
    return false;
  std::memcpy(userMap_ + userJournalEnd_, record.data(), record.size());
  userJournalEnd_ += record.size();
  return true;
}

MailClient::~MailClient() {
  for (auto& [store, h] : journals_) CloseHandle(h);
  if (userMap_) ::munmap(userMap_, userMapSize_);
  if (userJournal_ >= 0) ::close(userJournal_);
}

HRESULT MailClient::Attach(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (faults_.addStoreFails) return E_FAIL;
  for (auto& s : attached_)
    if (EqualNoCaseAscii(s->path, path)) return S_OK;
  std::string head;
  if (!ReadWholeFile(path, head)) return MAPI_E_NOT_FOUND;
  // A personal-folders file: "!BDN", the client signature "SM" at 8 and version 14 at 10, and
  // whole: at least its 512-byte header and as long as the end of file its header gives at 168.
  if (head.size() < 512 || head.compare(0, 4, "!BDN") != 0 || head.compare(8, 2, "SM") != 0 || head[10] != 14 ||
      head[11] != 0)
    return E_FAIL;
  if (head.size() < GetU32(head, 168)) return E_FAIL;
  const std::uint64_t stamp = ContentStamp(head);
  // A sidecar that belongs to other content of that name (a store made anew from the template)
  // holds nothing of this one and is not read beyond its head.
  std::string text;
  bool haveText = false;
  std::uint64_t leading = 0;
  if (ReadFileHead(SidecarOf(path), text, 64) && !(SidecarFileStamp(text, leading) && leading != stamp))
    haveText = ReadWholeFile(SidecarOf(path), text);
  if (!haveText) text.clear();
  std::unique_ptr<MailStore> store;
  auto kept = closed_.find(path);
  if (kept != closed_.end()) {
    std::string journal;
    bool changedSince = ReadWholeFile(JournalOf(path), journal) && journal.size() > kJournalHeaderSize;
    if (haveText && !changedSince && !kept->second.store->dirty && kept->second.text == text &&
        kept->second.store->fileStamp == stamp)
      store = std::move(kept->second.store);
    else if (kept->second.text.capacity() > spare_.capacity())
      spare_ = std::move(kept->second.text);
    closed_.erase(kept);
  }
  if (!store) store = OpenStoreContent(path, head, haveText ? &text : nullptr);
  texts_[store.get()] = haveText ? std::move(text) : std::string();
  attached_.push_back(std::move(store));
  MailStore& s = *attached_.back();
  std::string journal;
  std::size_t sound = ReadWholeFile(JournalOf(path), journal) ? ReplayJournal(s, journal) : 0;
  // A new store is saved at once, which makes the file its own.
  if (!s.pendingHeader.empty() && Save(s)) sound = 0;
  OpenJournal(s, sound);
  return S_OK;
}

// Changes are appended after the journal's sound part; a journal of other content starts anew.
void MailClient::OpenJournal(MailStore& store, std::size_t sound) {
  HANDLE h = CreateFile(JournalOf(store.path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  const std::string header = JournalHeader(store.fileStamp);
  bool ok = sound ? SetFilePointer(h, static_cast<LONG>(sound), nullptr, FILE_BEGIN) == sound
                  : WriteFile(h, header.data(), static_cast<DWORD>(header.size()), &done, nullptr) &&
                        done == header.size();
  if (!ok || !SetEndOfFile(h)) {
    CloseHandle(h);
    return;
  }
  journals_[&store] = h;
  store.journaling = true;
}

// What the last call changed goes to the stores' journals before the call returns: `first` before
// the others, so that an item moved between stores is never in neither.
void MailClient::Commit(MailStore* first) {
  std::lock_guard lock(mutex_);
  if (first) WriteJournal(*first);
  WriteJournal(*user_);
  for (auto& s : attached_) WriteJournal(*s);
}

void MailClient::WriteJournal(MailStore& store) {
  if (store.journal.empty()) return;
  const std::string record = store.TakeJournal();
  bool ok = false;
  if (&store == user_.get()) {
    ok = AppendUserJournal(record);
  } else if (auto h = journals_.find(&store); h != journals_.end()) {
    DWORD done = 0;
    ok = WriteFile(h->second, record.data(), static_cast<DWORD>(record.size()), &done, nullptr) &&
         done == record.size();
  }
  // A journal that failed to take a change takes no more: the change stays for the next full save.
  if (!ok) {
    store.journaling = false;
    store.dirty = true;
  }
}

// After a full save the journal holds nothing the save does not.
void MailClient::ResetJournal(MailStore& store) {
  const std::string header = JournalHeader(store.fileStamp);
  if (&store == user_.get()) {
    if (userJournalFile_.empty()) return;
    // A mapped journal is cleared in place: its pages stay for the next session's changes.
    if (userMap_) {
      std::memset(userMap_, 0, userJournalEnd_);
    } else {
      if (userJournal_ < 0) userJournal_ = ::open(userJournalFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (userJournal_ >= 0 && ::ftruncate(userJournal_, 0) == 0) MapUserJournal(kJournalMapStep);
    }
    userJournalEnd_ = 0;
    store.journaling = AppendUserJournal(header);
    return;
  }
  auto h = journals_.find(&store);
  if (h == journals_.end()) return;
  DWORD done = 0;
  bool ok = SetFilePointer(h->second, 0, nullptr, FILE_BEGIN) == 0 &&
            WriteFile(h->second, header.data(), static_cast<DWORD>(header.size()), &done, nullptr) &&
            done == header.size() && SetEndOfFile(h->second);
  store.journaling = ok;
}

bool MailClient::Save(MailStore& store) {
  std::string text = std::move(spare_);
  bool saved = SaveSidecar(store, text);
  std::string& known = texts_[&store];
  if (saved) known.swap(text);
  spare_ = std::move(text);
  return saved;
}

// A store whose content is as it was read and whose counter alone moved on (copies made in it and
// moved elsewhere) has the counter's digits written over in place, when they keep their length and
// the sidecar is still the text the client last saw; otherwise it is saved whole.
bool MailClient::SaveChanges(MailStore& store) {
  if (store.dirty) return Save(store);
  if (store.nextId == store.savedNextId) return true;
  auto known = texts_.find(&store);
  if (known == texts_.end() || known->second.empty()) return Save(store);
  std::string& text = known->second;
  static constexpr std::string_view kKey = "\"nextId\":";
  size_t at = text.find(kKey);
  if (at == std::string::npos || at > 64) return Save(store);
  size_t begin = at + kKey.size(), end = begin;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string digits = std::to_string(store.nextId);
  if (digits.size() != end - begin) return Save(store);
  HANDLE h = CreateFile(SidecarOf(store.path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Save(store);
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  if (high != 0 || low != text.size()) {
    CloseHandle(h);
    return Save(store);
  }
  DWORD done = 0;
  bool ok = SetFilePointer(h, static_cast<LONG>(begin), nullptr, FILE_BEGIN) == begin &&
            WriteFile(h, digits.data(), static_cast<DWORD>(digits.size()), &done, nullptr) && done == digits.size();
  CloseHandle(h);
  if (!ok) return false;
  text.replace(begin, digits.size(), digits);
  store.MarkSaved();
  return true;
}

HRESULT MailClient::Detach(const MailFolder* root) {
  std::lock_guard lock(mutex_);
  for (auto it = attached_.begin(); it != attached_.end(); ++it) {
    if ((*it)->root.get() == root) {
      MailStore& store = **it;
      bool saved = SaveChanges(store);
      if (auto h = journals_.find(&store); h != journals_.end()) {
        CloseHandle(h->second);
        journals_.erase(h);
      }
      store.journaling = false;
      if (saved) DeleteFile(JournalOf(store.path).c_str());
      auto text = texts_.find(&store);
      if (saved && text != texts_.end()) {
        std::string path = store.path;
        closed_[path] = Kept{std::move(*it), std::move(text->second)};
      }
      if (text != texts_.end()) texts_.erase(text);
      attached_.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

// The user's store is saved like an attached one: a copy made in it and moved out leaves its
// content as it was and moves only the counter on, so a full copy of many items would otherwise
// have the whole store written again at the next session for a changed number.
bool MailClient::SaveUser() {
  if (userFile_.empty() || (!user_->dirty && user_->nextId == user_->savedNextId)) return true;
  if (!user_->dirty && WriteUserCounter()) {
    user_->MarkSaved();
    return true;
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(userFile_).parent_path(), ec);
  // Written beside and put in its place in one step: the file holds the old store or the new one.
  std::string text = StoreToText(*user_, nullptr);
  std::string error;
  const bool ok = qv::ReplaceFileContents(userFile_, text, error, {.suffix = ".new", .sync = false});
  userFileSize_ = ok ? text.size() : 0;
  if (ok) user_->MarkSaved();
  return ok;
}

// The counter's digits written over in place, when they keep their length and the file still has
// the length and the leading counter the client last wrote.
bool MailClient::WriteUserCounter() {
  if (userFileSize_ == 0) return false;
  const std::string was = "{\"nextId\":" + std::to_string(user_->savedNextId) + ",";
  const std::string digits = std::to_string(user_->nextId);
  if (digits.size() != was.size() - 11) return false;
  std::fstream file(userFile_, std::ios::binary | std::ios::in | std::ios::out);
  if (!file || !file.seekg(0, std::ios::end) || static_cast<std::size_t>(file.tellg()) != userFileSize_) return false;
  std::string head(was.size(), '\0');
  if (!file.seekg(0) || !file.read(head.data(), static_cast<std::streamsize>(head.size())) || head != was) return false;
  return file.seekp(10) && file.write(digits.data(), static_cast<std::streamsize>(digits.size())) && file.flush();
}

void MailClient::SaveAll() {
  std::lock_guard lock(mutex_);
  if (SaveUser()) ResetJournal(*user_);
  for (auto& s : attached_)
    if (SaveChanges(*s)) ResetJournal(*s);
}

void MailClient::Hold() {
  std::lock_guard lock(mutex_);
  ++held_;
}

void MailClient::Let() {
  std::lock_guard lock(mutex_);
  if (--held_ == 0) SaveAll();
}

// The content as the client would open it: the sidecar with the journal's changes.
std::unique_ptr<MailStore> ReadStoreContent(const std::string& path, std::string& sidecar, bool& haveSidecar) {
  std::string head;
  if (!ReadWholeFile(path, head)) return nullptr;
  haveSidecar = ReadWholeFile(SidecarOf(path), sidecar);
  auto store = OpenStoreContent(path, head, haveSidecar ? &sidecar : nullptr);
  std::string journal;
  if (ReadWholeFile(JournalOf(path), journal)) ReplayJournal(*store, journal);
  return store;
}

bool ReadStoreFile(const std::string& path, json& out) {
  std::string text;
  std::string journal;
  if (ReadWholeFile(JournalOf(path), journal) && journal.size() > kJournalHeaderSize) {
    bool haveText = false;
    auto store = ReadStoreContent(path, text, haveText);
    if (!store) return false;
    StoreToText(*store, &store->fileStamp, text);
  } else if (!ReadWholeFile(SidecarOf(path), text)) {
    return false;
  }
  out = json::parse(text, nullptr, false);
  return out.is_object();
}

bool ChangeStoreFile(const std::string& path, const std::function<void(MailStore&)>& change) {
  std::string text;
  bool haveText = false;
  auto store = ReadStoreContent(path, text, haveText);
  if (!store) return false;
  change(*store);
  if (!SaveSidecar(*store, text)) return false;
  DeleteFile(JournalOf(path).c_str());
  return true;
}

MailFolder* FindFolder(MailStore& store, const std::string& path) {
  MailFolder* f = store.root.get();
  size_t pos = 0;
  while (f && pos <= path.size()) {
    size_t end = path.find('/', pos);
    std::string name = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    MailFolder* next = nullptr;
    for (auto& sub : f->folders)
      if (sub->name == name) next = sub.get();
    f = next;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return f;
}

}  // namespace platform::mailclient
