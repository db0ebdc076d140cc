// Runs the library as its host would on a world: InitSyncMail, CopyMailItem, one change made in the
// drive store (an item edited and one added, as on another computer), SyncMailItem; prints what moved.
// Usage: mailbridge-demo-bin [drive letter]   (the machine comes from QV_WORLD)
#include <cstdio>
#include <string>

#include "mailbridge/mailbridge.h"
#include "platform/com/com.h"
#include "platform/machine/machine_select.h"
#include "platform/mailclient/mail_store.h"
#include "platform/ui/message_box.h"
#include "platform/win/time_info.h"
#include "platform/win/user_info.h"

namespace mc = platform::mailclient;

namespace {

// Walks depth first and lists each folder before its subfolders; the root itself gets no line. The
// path grows on the way down, so a folder B inside A prints as /A/B.
void PrintStore(const char* title, const mc::MailStore& store) {
  std::printf("%s\n", title);
  // A lambda has no name for itself inside its body, so it is passed in as self to recurse.
  auto walk = [](auto& self, const mc::MailFolder& f, const std::string& path) -> void {
    for (auto& sub : f.folders) {
      std::string p = path + "/" + sub->name;
      // A negative type prints nothing. The temporary string behind c_str() lives until the whole
      // printf call has ended.
      std::printf("  %-28s %zu item(s)%s\n", p.c_str(), sub->items.size(),
                  sub->type >= 0 ? (" type " + std::to_string(sub->type)).c_str() : "");
      for (auto& i : sub->items) std::printf("      class %-3d %-22s %.5f\n", i->itemClass, i->subject.c_str(), i->modified);
      self(self, *sub, p);
    }
  };
  walk(walk, *store.root, "");
}

}  // namespace

// Results of the library calls are printed but don't affect the exit code: 2 means no mail client,
// 0 a run that reached the end.
int main(int argc, char** argv) {
  platform::Machine& machine = platform::LoadCurrentMachineOrExit();
  auto client = mc::ClientOf(machine);
  if (!client) {
    std::fprintf(stderr, "the world has no \"mail\" section\n");
    return 2;
  }
  // Only the first character counts, so E and E: pick the same drive.
  char drive = argc > 1 ? argv[1][0] : 'E';
  // Set before the first library call, so that any message box goes to standard output and is
  // answered with 1.
  platform::ui::SetMessageBoxHandler([](const platform::ui::MessageBoxRecord& r) {
    std::printf("message: %s\n", r.text.c_str());
    return 1;
  });
  CoInitialize(nullptr);
  char computer[16] = {}, user[261] = {};
  DWORD n = 16;
  GetComputerName(computer, &n);
  // GetComputerName has overwritten n with a length, so it must hold the buffer size again.
  n = 261;
  GetUserName(user, &n);
  std::string store = std::string(1, drive) + ":\\Outlook Data\\" + computer + "-" + user + "\\~DuroROD.pst";

  std::printf("InitSyncMail('%c') = %d\n", drive, InitSyncMail(drive));
  std::printf("CopyMailItem(0, 0) = %d\n", CopyMailItem(0.0, 0.0));
  nlohmann::json copied;
  mc::ReadStoreFile(store, copied);
  mc::ChangeStoreFile(store, [](mc::MailStore& s) {
    if (mc::MailFolder* inbox = mc::FindFolder(s, "Inbox")) {
      if (!inbox->items.empty()) {
        inbox->items.front()->subject += " (edited on the drive)";
        inbox->items.front()->modified = mc::NowOleDate();
      }
      s.AddItem(*inbox, 43, mc::NowOleDate(), "Written on the drive");
    }
  });
  std::printf("changed in the drive store %s: one item edited, one added to Inbox\n", store.c_str());
  size_t before = 0;
  auto count = [](auto& self, const mc::MailFolder& f) -> size_t {
    size_t c = f.items.size();
    for (auto& s : f.folders) c += self(self, *s);
    return c;
  };
  // Counted after the drive store was changed and right before the sync, so the difference is the
  // sync's own. Unlike PrintStore, count includes items directly in the root.
  before = count(count, *client->user().root);
  std::printf("SyncMailItem() = %d\n", SyncMailItem());
  size_t after = count(count, *client->user().root);
  std::printf("items on the computer: %zu before the sync, %zu after\n", before, after);
  PrintStore("the computer's store now:", client->user());
  CoUninitialize();
  return 0;
}
