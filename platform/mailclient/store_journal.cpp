// A store's changes as records appended to its journal file: a change is on disk when the call that
// made it returns, at the cost of one short write, however large the store.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/mailclient/mail_store.h"

namespace platform::mailclient {

namespace {

// Changes to a store gather as bytes in its journal text, each one a kind byte, its fields and the
// store's counter, and TakeJournal wraps what has gathered in a length and a checksum.
// ReplayJournal goes the other way: it matches the header against the store's file stamp, indexes
// folders and items by EntryID, then applies record after record until one is cut short, damaged
// or unreadable. The field order in the Note methods and in ApplyChanges has to stay the same, for
// nothing in a record names its fields.
constexpr char kMagic[8] = {'Q', 'V', 'M', 'A', 'I', 'L', 'J', '1'};
constexpr std::size_t kRecordHead = 8;  // length and checksum

// Low byte first whatever the host's byte order: 0x0102 goes out as 02 01 00 00, and
// Reader::Number puts it together again.
void PutU32(std::string& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o += static_cast<char>(v >> (8 * i));
}
void PutU64(std::string& o, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) o += static_cast<char>(v >> (8 * i));
}
void PutText(std::string& o, std::string_view t) {
  PutU32(o, static_cast<std::uint32_t>(t.size()));
  o += t;
}

// FNV-1a in 32 bits. The xor and the multiplication by an odd number can both be undone, so one
// changed byte in a body of the same length always changes the sum.
std::uint32_t Checksum(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

// Once a read runs past the end, ok_ stays false and later reads give zero or empty text, so a
// caller can read a whole change and ask ok() once. Texts are views into the bytes given, which
// must outlive them.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == b_.size(); }
  std::uint64_t Number(int bytes) {
    if (!Have(static_cast<std::size_t>(bytes))) return 0;
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b_[at_ + static_cast<std::size_t>(i)]);
    at_ += static_cast<std::size_t>(bytes);
    return v;
  }
  double Double() {
    std::uint64_t v = Number(8);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  std::string_view Text() {
    auto n = static_cast<std::size_t>(Number(4));
    if (!Have(n)) return {};
    std::string_view t = b_.substr(at_, n);
    at_ += n;
    return t;
  }

 private:
  bool Have(std::size_t n) {
    // at_ never passes the end, so the subtraction cannot wrap, while at_ + n could for a large n.
    if (b_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  std::string_view b_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// A folder is named by its EntryID, the root (whose id is made anew at each read) by none.
std::string_view FolderKey(const MailFolder& f) { return f.parent ? std::string_view(f.entryId) : std::string_view(); }

// emplace keeps the first of two equal EntryIDs, so a change finds the one met first: a folder's
// own items before those of its subfolders.
void Index(MailFolder& f, std::unordered_map<std::string, MailFolder*>& folders,
           std::unordered_map<std::string, MailItem*>& items) {
  folders.emplace(std::string(FolderKey(f)), &f);
  for (auto& i : f.items) items.emplace(i->entryId.str(), i.get());
  for (auto& sub : f.folders) Index(*sub, folders, items);
}

// The changes of one record, each applied where the store does not show it yet.
bool ApplyChanges(MailStore& store, std::string_view body, std::unordered_map<std::string, MailFolder*>& folders,
                  std::unordered_map<std::string, MailItem*>& items) {
  Reader r(body);
  while (!r.AtEnd()) {
    char kind = static_cast<char>(r.Number(1));
    if (kind == 'F') {
      std::string parent(r.Text()), id(r.Text());
      auto type = static_cast<std::int32_t>(r.Number(4));
      std::string name(r.Text());
      std::uint64_t next = r.Number(8);
      if (!r.ok()) return false;
      auto p = folders.find(parent);
      // A folder already there is passed over, so replaying onto a store that holds the change
      // makes no second one. An unknown parent is passed over too, and the counter still moves on.
      if (!folders.count(id) && p != folders.end()) {
        auto f = store.AddFolder(*p->second, name, type);
        // Later records name the folder by the recorded EntryID, so it must replace whatever
        // AddFolder gave.
        f->entryId = id;
        folders.emplace(id, f.get());
      }
      // New ids are drawn from nextId, so it only ever rises here: a store at 9 with 12 recorded
      // goes to 12, one at 15 stays there.
      store.nextId = std::max(store.nextId, next);
    } else if (kind == 'I') {
      std::string folder(r.Text()), id(r.Text());
      auto cls = static_cast<std::int32_t>(r.Number(4));
      double modified = r.Double();
      bool bare = r.Number(1) != 0;
      std::string subject(r.Text());
      std::uint64_t next = r.Number(8);
      if (!r.ok()) return false;
      auto f = folders.find(folder);
      if (!items.count(id) && f != folders.end()) {
        auto item = store.AddItem(*f->second, cls, modified, subject, bare);
        item->entryId = id;
        items.emplace(id, item.get());
      }
      store.nextId = std::max(store.nextId, next);
    } else if (kind == 'D') {
      std::string id(r.Text());
      std::uint64_t next = r.Number(8);
      if (!r.ok()) return false;
      if (auto it = items.find(id); it != items.end()) {
        store.TakeItem(*it->second);
        // With the id out of the index, a later 'I' change with the same id adds the item again
        // instead of being taken as already there.
        items.erase(it);
      }
      store.nextId = std::max(store.nextId, next);
    } else {
      return false;
    }
  }
  return r.ok();
}

}  // namespace

std::string JournalHeader(std::uint64_t fileStamp) {
  std::string h(kMagic, sizeof kMagic);
  PutU64(h, fileStamp);
  return h;
}

// The parent is read without a check, so this is for folders below the root, already in their
// place and with their EntryID set.
void MailStore::NoteFolder(const MailFolder& folder) {
  if (!journaling) return;
  BeginRecord('F');
  PutText(journal, FolderKey(*folder.parent));
  PutText(journal, folder.entryId);
  PutU32(journal, static_cast<std::uint32_t>(folder.type));
  PutText(journal, folder.name);
  SealRecord();
}

void MailStore::NoteItem(const MailItem& item) {
  if (!journaling) return;
  BeginRecord('I');
  PutText(journal, FolderKey(*item.folder));
  PutText(journal, item.entryId.view());
  PutU32(journal, static_cast<std::uint32_t>(item.itemClass));
  std::uint64_t modified;
  // The double's bits are copied as they are, so Reader::Double gives back exactly the same time.
  std::memcpy(&modified, &item.modified, sizeof modified);
  PutU64(journal, modified);
  journal += static_cast<char>(item.withoutInterface ? 1 : 0);
  PutText(journal, item.subject);
  SealRecord();
}

void MailStore::NoteRemoved(const MailItem& item) {
  if (!journaling) return;
  BeginRecord('D');
  PutText(journal, item.entryId.view());
  SealRecord();
}

// Each change: its kind, what it changed, and the store's counter after it.
void MailStore::BeginRecord(char kind) { journal += kind; }
void MailStore::SealRecord() { PutU64(journal, nextId); }

// The changes of one call go to the journal as one record: a move within the store is both whole or
// neither.
std::string MailStore::TakeJournal() {
  if (journal.empty()) return {};
  std::string record;
  // A removal with an EntryID of 32 characters has a body of 1 + 4 + 32 + 8 = 45 bytes, and 53
  // with the head.
  PutU32(record, static_cast<std::uint32_t>(journal.size()));
  PutU32(record, Checksum(journal));
  record += journal;
  journal.clear();
  return record;
}

// Gives the number of bytes taken: 0 when the header does not fit this store, otherwise the end of
// the last whole record. The store's fileStamp must be set before the call.
std::size_t ReplayJournal(MailStore& store, std::string_view j) {
  if (j.size() < kJournalHeaderSize || j.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic) ||
      Reader(j.substr(sizeof kMagic)).Number(8) != store.fileStamp)
    return 0;
  std::unordered_map<std::string, MailFolder*> folders;
  std::unordered_map<std::string, MailItem*> items;
  Index(*store.root, folders, items);
  const bool journaling = store.journaling;
  // The store notes its own changes while journaling is on, so replayed ones would be written to
  // the journal again.
  store.journaling = false;
  std::size_t at = kJournalHeaderSize;
  while (j.size() - at >= kRecordHead) {
    Reader head(j.substr(at, kRecordHead));
    auto length = static_cast<std::size_t>(head.Number(4));
    auto sum = static_cast<std::uint32_t>(head.Number(4));
    // With 100 bytes in all and a record at 16, at most 76 are left for the body; a length of 80
    // means the record was cut.
    if (length > j.size() - at - kRecordHead) break;
    std::string_view body = j.substr(at + kRecordHead, length);
    if (Checksum(body) != sum) break;
    if (!ApplyChanges(store, body, folders, items)) break;
    at += kRecordHead + length;
  }
  store.journaling = journaling;
  return at;
}

}  // namespace platform::mailclient
