// A sidecar read straight into a store as the parser meets it, without a document in between: a
// drive store of many thousand items is opened by every copy and sync. Only the form that
// StoreToText writes is taken; anything else (a hand-edited sidecar, a time as text) is left to
// StoreFromJson.
#include <limits>
#include <optional>

#include "platform/mailclient/mail_store.h"

namespace platform::mailclient {

namespace {

using nlohmann::json;

// Builds a store while the JSON parser runs, with a stack of frames for the open objects and
// arrays. A value is placed by the top frame and the last key; an item is made at its closing
// brace, a folder at its first list or, without one, at its closing brace. Objects and arrays
// under other keys are walked in Skip frames. A callback that returns false ends the parse, and
// StoreFromText then gives null. Order in the text therefore matters: nextId before the first
// folder or item, a folder's name, entryId and type before its lists.
class StoreSax : public nlohmann::json_sax<json> {
 public:
  explicit StoreSax(MailStore& store) : store_(store) {}
  bool sawFileStamp() const { return fileStampSeen_; }
  std::uint64_t fileStamp() const { return fileStamp_; }

  bool null() override { return !stack_.empty(); }
  bool boolean(bool v) override {
    if (stack_.empty()) return false;
    if (Skipping()) return true;
    if (Top().in == In::Item && key_ == "withoutInterface") {
      Top().withoutInterface = v;
      return true;
    }
    return Unknown();
  }
  // The parser sends numbers with a minus sign here and the others to number_unsigned, so both
  // have to end in Number.
  bool number_integer(number_integer_t v) override { return Number(static_cast<double>(v), v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (stack_.empty()) return false;
    if (!Skipping() && Top().in == In::Root && key_ == "nextId") {
      if (nextIdSeen_) return false;
      store_.nextId = v;
      nextIdSeen_ = true;
      // The root's id is drawn from the counter, so it can be made only now that nextId is known.
      store_.root->entryId = store_.NewEntryId();
      return true;
    }
    if (!Skipping() && Top().in == In::Root && key_ == "fileStamp") {
      if (fileStampSeen_) return false;
      fileStamp_ = v;
      fileStampSeen_ = true;
      return true;
    }
    // A value too large for a signed 64-bit number is held at the largest one instead of wrapping
    // to a negative, so Number finds it outside the range of int and refuses it as a class or
    // type.
    auto asInt = v <= static_cast<number_unsigned_t>(std::numeric_limits<number_integer_t>::max())
                     ? static_cast<number_integer_t>(v)
                     : std::numeric_limits<number_integer_t>::max();
    return Number(static_cast<double>(v), asInt);
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (stack_.empty()) return false;
    if (Skipping()) return true;
    // The one known member that may have a fraction; a class written as 43.0 ends in Unknown and
    // is refused.
    if (Top().in == In::Item && key_ == "modified") {
      Top().modified = v;
      Top().haveModified = true;
      return true;
    }
    return Unknown();
  }
  bool string(string_t& v) override {
    if (stack_.empty()) return false;
    if (Skipping()) return true;
    Frame& f = Top();
    if (f.in == In::Root && key_ == "displayName") {
      store_.root->name = v;
      return true;
    }
    // Once a list has made the folder, a name or entryId that comes late falls through to Unknown,
    // which refuses it.
    if (f.in == In::Folder && !f.folder && (key_ == "name" || key_ == "entryId")) {
      (key_ == "name" ? f.name : f.entryId) = v;
      f.named = f.named || key_ == "name";
      return true;
    }
    if (f.in == In::Item && (key_ == "subject" || key_ == "entryId")) {
      (key_ == "subject" ? f.subject : f.entryId) = v;
      return true;
    }
    return Unknown();
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    // Only an object may open the text; a list or a bare value at the top finds the stack empty
    // and is refused.
    if (stack_.empty()) {
      return Push(In::Root, store_.root.get());
    }
    if (Skipping()) return Push(In::Skip, nullptr);
    // A list's frame carries the folder that owns it, and each entry of the list takes that folder
    // as its parent.
    if (Top().in == In::FolderList) return Push(In::Folder, Top().parent);
    if (Top().in == In::ItemList) return Push(In::Item, Top().parent);
    return Push(In::Skip, nullptr);
  }
  bool end_object() override {
    if (stack_.empty()) return false;
    // Moved out before the pop, because the frame's fields are still needed to make the folder or
    // item.
    Frame f = std::move(Top());
    stack_.pop_back();
    if (f.in == In::Folder) return Create(f) != nullptr;
    if (f.in == In::Item) return AddItem(f);
    return true;
  }
  bool start_array(std::size_t) override {
    if (stack_.empty()) return false;
    if (Skipping()) return Push(In::Skip, nullptr);
    Frame& f = Top();
    bool holder = f.in == In::Root || f.in == In::Folder;
    if (holder && (key_ == "items" || key_ == "folders")) {
      // The folder has to exist before its first list is read, since the entries go straight into
      // it. Push may move the frames in memory, so f must not be used after it.
      MailFolder* owner = f.in == In::Root ? store_.root.get() : Create(f);
      if (!owner) return false;
      return Push(key_ == "items" ? In::ItemList : In::FolderList, owner);
    }
    return Push(In::Skip, nullptr);
  }
  bool end_array() override {
    if (stack_.empty()) return false;
    stack_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class In { Root, Folder, Item, FolderList, ItemList, Skip };
  struct Frame {
    In in = In::Skip;
    MailFolder* parent = nullptr;  // the folder that holds this folder, item or list
    MailFolder* folder = nullptr;  // a folder frame's folder, once created
    std::string name, entryId, subject;
    bool named = false;
    // Below zero means no type; PutFolder leaves such a type out of the text.
    int type = -1;
    std::optional<int> defaultKind;
    int itemClass = 43;
    double modified = 0;
    // Tells a time of 0 from a time that was not given, which AddItem refuses.
    bool haveModified = false;
    bool withoutInterface = false;
  };

  Frame& Top() { return stack_.back(); }
  bool Skipping() { return !stack_.empty() && Top().in == In::Skip; }
  bool Push(In in, MailFolder* parent) {
    Frame f;
    f.in = in;
    f.parent = parent;
    stack_.push_back(std::move(f));
    return true;
  }
  // A value this reader does not place: fine in an unknown member, a refusal in a known one.
  bool Unknown() {
    In in = Top().in;
    if (in == In::Root) return key_ != "nextId" && key_ != "displayName";
    if (in == In::Folder) return key_ != "name" && key_ != "entryId" && key_ != "type" && key_ != "default";
    if (in == In::Item)
      return key_ != "entryId" && key_ != "class" && key_ != "modified" && key_ != "subject" &&
             key_ != "withoutInterface";
    return false;
  }
  // Both arguments hold the same number: d for times, i for the range check. A class of 3000000000
  // is above 2147483647, so it drops through to Unknown and the text is refused.
  bool Number(double d, number_integer_t i) {
    if (stack_.empty()) return false;
    if (Skipping()) return true;
    Frame& f = Top();
    bool fits = i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max();
    if (f.in == In::Item && key_ == "modified") {
      f.modified = d;
      f.haveModified = true;
      return true;
    }
    if (f.in == In::Item && key_ == "class" && fits) {
      f.itemClass = static_cast<int>(i);
      return true;
    }
    if (f.in == In::Folder && !f.folder && key_ == "type" && fits) {
      f.type = static_cast<int>(i);
      return true;
    }
    if (f.in == In::Folder && key_ == "default" && fits) {
      f.defaultKind = static_cast<int>(i);
      // When the folder was made before its default kind was read, the entry is set here;
      // otherwise Create sets it.
      if (f.folder) store_.defaults[*f.defaultKind] = Shared(*f.folder);
      return true;
    }
    return Unknown();
  }
  // The defaults need the owning pointer, not a raw one, so it is looked up in the parent's list.
  // The root has no parent and must not be passed.
  std::shared_ptr<MailFolder> Shared(MailFolder& folder) {
    for (auto& sub : folder.parent->folders)
      if (sub.get() == &folder) return sub;
    return nullptr;
  }
  // Folders are made once their name and type are known, as StoreFromJson makes them.
  MailFolder* Create(Frame& f) {
    if (f.in == In::Root) return store_.root.get();
    if (f.folder) return f.folder;
    // Without an id, a name or the counter the text is not in the written form, and null makes the
    // callback stop the parse.
    if (!nextIdSeen_ || !f.named || f.entryId.empty() || !f.parent) return nullptr;
    auto sub = store_.AddFolder(*f.parent, f.name, f.type);
    sub->entryId = f.entryId;
    if (f.defaultKind) store_.defaults[*f.defaultKind] = sub;
    f.folder = sub.get();
    return f.folder;
  }
  bool AddItem(const Frame& f) {
    if (!nextIdSeen_ || f.entryId.empty() || !f.haveModified || !f.parent) return false;
    auto item = store_.AddItem(*f.parent, f.itemClass, f.modified, f.subject);
    item->entryId = f.entryId;
    item->withoutInterface = f.withoutInterface;
    return true;
  }

  MailStore& store_;
  std::vector<Frame> stack_;
  std::string key_;
  bool nextIdSeen_ = false;
  std::uint64_t fileStamp_ = 0;
  bool fileStampSeen_ = false;
};

}  // namespace

// Gives null for any text it refuses, dropping the half-built store; the caller's fileStamp is
// then left as it was.
std::unique_ptr<MailStore> StoreFromText(const std::string& text, const std::string& path, std::uint32_t idTag,
                                         std::uint64_t& fileStamp) {
  auto s = std::make_unique<MailStore>();
  s->path = path;
  s->idTag = idTag;
  s->root = std::make_shared<MailFolder>();
  // Stands until a displayName in the text replaces it.
  s->root->name = "Personal Folders";
  s->root->store = s.get();
  StoreSax sax(*s);
  if (!json::sax_parse(text, &sax) || !sax.sawFileStamp()) return nullptr;
  fileStamp = sax.fileStamp();
  s->nextId += 1;
  s->MarkSaved();
  return s;
}

}  // namespace platform::mailclient
