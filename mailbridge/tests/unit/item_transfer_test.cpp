// Deleting a stale item from a folder's item list, found by reference or by the object it stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailbridge/item_transfer.h"
#include "testing/mail_fixture/mail_fixture.h"
#include "platform/mailclient/mail_store.h"

namespace {

namespace mc = platform::mailclient;

class ItemTransferTest : public mailtest::MailFixture {
 protected:
  ComPtr<MAPIFolder> Inbox() {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(unknown.Receive())),
              S_OK);
    return unknown.As<_Application>(outlook::IID__Application)->GetNamespace("MAPI")->GetDefaultFolder(6);
  }
  std::vector<std::string> StoredSubjects() {
    std::vector<std::string> out;
    for (auto& i : mc::FindFolder(client().user(), "Inbox")->items) out.push_back(i->subject);
    return out;
  }
};

TEST_F(ItemTransferTest, DeleteStoreItemFindsTheItemByReferenceOrByItsObject) {
  enum Pick { kListed, kOtherInterface, kFreshObject, kNone };
  struct Case {
    const char* name;
    Pick pick;
    size_t index;  // the list element the pick is taken from
    int result;
    size_t listAfter;
    std::vector<std::string> storedAfter;
  } cases[] = {
      {"the listed reference", kListed, 0, 1, 3, {"meeting", "report", "other"}},
      {"the appointment's own interface", kOtherInterface, 1, 1, 3, {"mail", "report", "other"}},
      {"a class left alone: unlisted, not deleted", kListed, 2, 1, 3, {"mail", "meeting", "report", "other"}},
      {"another object for the same item", kFreshObject, 0, 0, 4, {"mail", "meeting", "report", "other"}},
      {"no item", kNone, 0, 0, 4, {"mail", "meeting", "report", "other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh client that keeps its store in memory only.
    mc::Install(scope_->machine(), {{"folders",
              {{{"name", "Inbox"},
                {"default", 6},
                {"items",
                 {{{"class", 43}, {"subject", "mail"}},
                  {{"class", 26}, {"subject", "meeting"}},
                  {{"class", 46}, {"subject", "report"}},
                  {{"class", 43}, {"subject", "other"}}}}}}}}, "");
    auto items = Inbox()->GetItems();
    mailbridge::ItemList list;
    for (auto it = items->GetFirst(); it; it = items->GetNext()) list.push_back(it);
    ASSERT_EQ(list.size(), 4u);
    ComPtr<IDispatch> pick;
    auto element = std::next(list.begin(), static_cast<long>(c.index));
    switch (c.pick) {
      case kListed: pick = *element; break;
      case kOtherInterface: {
        auto typed = element->As<IDispatch>(outlook::IID__AppointmentItem);
        ASSERT_TRUE(typed);
        ASSERT_NE(typed.get(), element->get());  // another reference to the same object
        pick = typed;
        break;
      }
      case kFreshObject: pick = items->GetFirst(); break;
      case kNone: break;
    }
    EXPECT_EQ(mailbridge::DeleteStoreItem(list, pick.get()), c.result);
    EXPECT_EQ(list.size(), c.listAfter);
    EXPECT_EQ(StoredSubjects(), c.storedAfter);
    list.clear();
    pick.Reset();
    items.Reset();
    mc::Uninstall(scope_->machine());
  }
}

// EntryIDs come back as the client holds them, whatever their length and characters: the
// client's own 32 hexadecimal digits, texts around that length, a long one, and ones outside ASCII.
TEST_F(ItemTransferTest, EntryIdsAreReadWhole) {
  const std::string ids[] = {"7",
                             std::string(31, 'a'),
                             "00000000555345520000000000000001",
                             std::string(33, 'c'),
                             std::string(300, 'd'),
                             "caf\xE2\x82\xAC",
                             std::string(30, 'e') + "\xE2\x82\xAC",
                             std::string(40, 'f') + "\xE2\x82\xAC",
                             // 32 characters, the client's own length, under a one-byte or a UTF-8
                             // code page, with the character outside ASCII at either end.
                             std::string(31, 'g') + "\xE2\x82\xAC",
                             std::string(29, 'h') + "\xE2\x82\xAC",
                             "\xE2\x82\xAC" + std::string(31, 'i'),
                             "\xE2\x82\xAC" + std::string(29, 'j')};
  nlohmann::json items = nlohmann::json::array();
  for (const std::string& id : ids) items.push_back({{"class", 43}, {"subject", "s"}, {"entryId", id}});
  mc::Install(scope_->machine(), {{"folders", {{{"name", "Inbox"}, {"default", 6}, {"items", items}}}}}, "");
  auto list = Inbox()->GetItems();
  size_t n = 0;
  for (auto it = list->GetFirst(); it; it = list->GetNext(), ++n) {
    ASSERT_LT(n, std::size(ids));
    EXPECT_EQ(mailbridge::ReadItemEntryId(it.get()).view(), ids[n]) << n;
  }
  EXPECT_EQ(n, std::size(ids));
}

}  // namespace
