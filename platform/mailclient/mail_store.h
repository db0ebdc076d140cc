// The stand-in mail client's data: stores of folders and items, one client per machine.
//
// The user's store lives in the machine's state folder ("mail/user-store.json"); a personal-folders
// file attached with AddStore keeps its content beside the file in "<file>.store.json". Each change
// is appended to the store's journal ("user-store.json.journal", "<file>.store.journal") before the
// call that made it returns; a full save, written beside and put in place, empties it. Seeds and
// saved stores share one JSON form:
//   {"folders": [{"name": "Inbox", "default": 6, "type": 0,
//                 "items": [{"class": 43, "subject": "Hello", "modified": "2026-12-01T10:00:00"}],
//                 "folders": [...]}]}
// "modified" is an OLE date number or a local time text; "default" makes the folder the one that
// GetDefaultFolder gives for that kind; "type" is the folder's item type (absent: none).
// A world's "mail" section is such a store plus "faults":
//   {"noStart": true, "addStoreFails": true, "itemError": "<subject of the item whose calls fail>"}.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/com/com.h"

namespace platform {
class Clock;
class Machine;
}

namespace platform::mailclient {

struct MailFolder;
struct MailStore;

// An item's EntryID kept inside the item: the client's own are 32 hexadecimal digits and take no
// memory of their own; a longer one from a seed does.
class EntryIdText {
 public:
  EntryIdText() = default;
  EntryIdText& operator=(std::string_view text) {
    made_ = false;
    if (text.size() <= sizeof short_) {
      std::copy(text.begin(), text.end(), short_);
      size_ = static_cast<std::uint8_t>(text.size());
      long_.clear();
    } else {
      size_ = kLong;
      long_.assign(text);
    }
    return *this;
  }
  // An id the store made (hexadecimal digits only), which a save writes without looking at it.
  void SetMade(const char (&id)[32]) {
    std::copy(std::begin(id), std::end(id), short_);
    size_ = sizeof short_;
    made_ = true;
    long_.clear();
  }
  bool Made() const { return made_; }
  std::string_view view() const { return size_ == kLong ? std::string_view(long_) : std::string_view(short_, size_); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return view().empty(); }

 private:
  static constexpr std::uint8_t kLong = 0xFF;
  char short_[32] = {};
  std::uint8_t size_ = 0;
  bool made_ = false;
  std::string long_;
};

struct MailItem {
  EntryIdText entryId;
  int itemClass = 43;
  double modified = 0;
  std::string subject;
  bool withoutInterface = false;  // a meeting request that does not give its typed interface
  MailFolder* folder = nullptr;   // null once deleted
  // Counts the moves: a move relinks the item into its new folder, and references taken before it
  // go stale.
  std::uint32_t moves = 0;
};

struct MailFolder {
  std::string name;
  int type = -1;  // the folder's item type; -1 none
  std::string entryId;
  std::vector<std::shared_ptr<MailItem>> items;
  std::vector<std::shared_ptr<MailFolder>> folders;
  MailFolder* parent = nullptr;
  MailStore* store = nullptr;
};

struct MailStore {
  std::string path;  // Windows path of the personal-folders file; empty for the user's store
  std::shared_ptr<MailFolder> root;
  std::map<int, std::weak_ptr<MailFolder>> defaults;
  std::uint64_t nextId = 1;
  std::uint32_t idTag = 0;
  // The personal-folders file's content the store belongs to (ContentStamp of its bytes), and the
  // file's first bytes still to be written once the store is saved, which make the file this store's.
  std::uint64_t fileStamp = 0;
  std::string pendingHeader;
  // With `journaling`, each change is noted in `journal`, for the client to append to the store's
  // journal file as one record (TakeJournal) before the call that made it returns.
  bool journaling = false;
  std::string journal;
  std::string TakeJournal();
  bool dirty = false;    // the folders or items differ from what was last read or written
  std::uint64_t savedNextId = 0;  // the counter as last read or written

  std::string NewEntryId();
  // The same, written into 32 characters.
  void NewEntryId(char (&id)[32]);
  std::shared_ptr<MailFolder> AddFolder(MailFolder& parent, const std::string& name, int type);
  std::shared_ptr<MailItem> AddItem(MailFolder& folder, int itemClass, double modified, const std::string& subject,
                                    bool withoutInterface = false);
  // Takes the item out of its folder. An item that was the store's last change and leaves again at
  // once (a copy made only to be moved elsewhere) leaves the content as it was.
  void RemoveItem(MailItem& item);
  // The same, handing over the folder's reference to the item (null when it was in none).
  std::shared_ptr<MailItem> TakeItem(MailItem& item);
  // Links an item taken out of its folder into this store's folder, under a new EntryID.
  void MoveItemIn(MailFolder& folder, std::shared_ptr<MailItem> item);
  // The content and counter are what was just read or written.
  void MarkSaved();

 private:
  void NoteFolder(const MailFolder& folder);
  void NoteItem(const MailItem& item);
  void NoteRemoved(const MailItem& item);
  void BeginRecord(char kind);
  void SealRecord();
  const MailItem* lastAdded_ = nullptr;
  bool dirtyBeforeLastAdded_ = false;
  char idHead_[16] = {};  // "00000000" and the tag, as the ids of this store begin
  std::uint32_t idHeadTag_ = 0;
  bool idHeadMade_ = false;
};

struct MailFaults {
  bool noStart = false;
  bool addStoreFails = false;
  std::string itemError;  // subject of an item whose every call fails
};

class SeedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Store <-> JSON. Throws SeedError on a malformed document.
// Items without a time get `now`.
std::unique_ptr<MailStore> StoreFromJson(const nlohmann::json& doc, const std::string& path, std::uint32_t idTag,
                                         double now);
nlohmann::json StoreToJson(const MailStore& store);
// The same document as text, written directly; with a file stamp it leads the text as "fileStamp",
// so that a sidecar of another file is told apart without reading the rest (SidecarFileStamp).
std::string StoreToText(const MailStore& store, const std::uint64_t* fileStamp);
// The same into `out`, whose room is used again.
void StoreToText(const MailStore& store, const std::uint64_t* fileStamp, std::string& out);
bool SidecarFileStamp(const std::string& text, std::uint64_t& fileStamp);
// A sidecar in the form StoreToText writes, read without a document; null for any other text.
std::unique_ptr<MailStore> StoreFromText(const std::string& text, const std::string& path, std::uint32_t idTag,
                                         std::uint64_t& fileStamp);
// What a personal-folders file's content is known by: a hash of its bytes. A store belongs to that
// content, not to the file's time, which a touch, a backup or a copy onto another drive changes.
std::uint64_t ContentStamp(std::string_view bytes);

// A store's journal: a header naming the file content the store belongs to (0 for the user's), then
// one record per change, each with its length and checksum. Replaying applies the records to the
// store read from its last save; each record is applied only where the store does not show it yet,
// so a journal that outlived the save it led to changes nothing. Records from a damaged one on are
// left out. Gives the length of the journal's sound part: 0 when it belongs to other content.
std::string JournalHeader(std::uint64_t fileStamp);
std::size_t ReplayJournal(MailStore& store, std::string_view journal);
constexpr std::size_t kJournalHeaderSize = 16;

// The machine's clock as an OLE date in local time.
double NowOleDate();
double OleDateOf(const Clock& clock);
// "2026-12-01T10:00:00" -> OLE date; false when the text is not such a time.
bool ParseLocalTime(const std::string& text, double& oleDate);

// One machine's mail client: the user's store and the stores attached to the namespace.
class MailClient {
 public:
  MailClient(std::unique_ptr<MailStore> user, std::string userFile, MailFaults faults);
  ~MailClient();
  MailClient(const MailClient&) = delete;
  MailClient& operator=(const MailClient&) = delete;
  std::recursive_mutex& mutex() { return mutex_; }
  MailStore& user() { return *user_; }
  std::vector<std::unique_ptr<MailStore>>& attached() { return attached_; }
  MailFaults& faults() { return faults_; }
  // Opens a personal-folders file as a store; HRESULT on a file that is missing or not one.
  HRESULT Attach(const std::string& path);
  // Closes the attached store whose root this is.
  HRESULT Detach(const MailFolder* root);
  // Writes every changed store: the user's to the state folder, attached ones beside their files.
  void SaveAll();
  // Counts the automation objects alive: when the last one goes, the stores are saved whole and
  // their journals emptied.
  void Hold();
  void Let();
  // Writes what the calls so far changed to the stores' journals, `first` before the others.
  void Commit(MailStore* first = nullptr);

 private:
  struct Kept {
    std::unique_ptr<MailStore> store;
    std::string text;  // the sidecar as last read or written
  };
  bool Save(MailStore& store);
  bool SaveChanges(MailStore& store);
  bool SaveUser();
  bool WriteUserCounter();
  void OpenJournal(MailStore& store, std::size_t sound);
  void WriteJournal(MailStore& store);
  void ResetJournal(MailStore& store);
  bool MapUserJournal(std::size_t size);
  bool AppendUserJournal(const std::string& record);

  std::recursive_mutex mutex_;
  int held_ = 0;
  std::unique_ptr<MailStore> user_;
  std::string userFile_;
  // Length of the user's file as the client last wrote it whole; 0 until it has.
  std::size_t userFileSize_ = 0;
  std::vector<std::unique_ptr<MailStore>> attached_;
  // Sidecar texts of the attached stores, and stores closed since: a store is opened again from
  // memory while its sidecar still holds exactly what the client last saw, as a running client
  // keeps its stores cached.
  std::map<const MailStore*, std::string> texts_;
  std::map<std::string, Kept> closed_;
  std::string spare_;  // a sidecar text no longer needed, whose room the next save writes into
  // The journals open for appending: the attached stores' beside their files, the user's in the
  // state folder.
  std::map<const MailStore*, HANDLE> journals_;
  std::string userJournalFile_;
  int userJournal_ = -1;
  char* userMap_ = nullptr;
  std::size_t userMapSize_ = 0;
  std::size_t userJournalEnd_ = 0;
  MailFaults faults_;
};

// Registers the stand-in under the application's class id on the machine, its user's store seeded
// from `seed` (a world's "mail" section) unless the machine's state folder holds one (kept there;
// an empty folder keeps it in memory only). Throws SeedError.
void Install(Machine& machine, const nlohmann::json& seed, const std::string& stateDir);
void Uninstall(Machine& machine);
std::shared_ptr<MailClient> ClientOf(const Machine& machine);

// For tests and tools: the content of a personal-folders file's store (its sidecar) as JSON, and a
// change to it written back. False when the file has no store content.
bool ReadStoreFile(const std::string& path, nlohmann::json& out);
bool ChangeStoreFile(const std::string& path, const std::function<void(MailStore&)>& change);
// Finds a folder by a path of names below the root ("Inbox/Sub"); null when missing.
MailFolder* FindFolder(MailStore& store, const std::string& path);

}  // namespace platform::mailclient
