#include <optional>

#include "mailbridge/mail_copy.h"
#include "mailbridge/mail_paths.h"
#include "mailbridge/mailbridge.h"
#include "mailbridge/outlook_session.h"
#include "platform/ui/raw_resources.h"

// The drive store's template, compiled in from res/ by the build.
extern const unsigned char g_syncMailTemplate[];
extern const unsigned long g_syncMailTemplateSize;

namespace mailbridge {

namespace {
char g_moduleTag;

// The library's application object: it registers the library's resources while it is loaded.
class CMailBridgeApp {
 public:
  CMailBridgeApp() {
    platform::ui::RegisterRawResource(MailBridgeModule(), "SyncMail", 1000, g_syncMailTemplate,
                                      g_syncMailTemplateSize);
  }
  ~CMailBridgeApp() { platform::ui::RegisterRawResource(MailBridgeModule(), "SyncMail", 1000, nullptr, 0); }
};
CMailBridgeApp theApp;
}  // namespace

HMODULE MailBridgeModule() { return &g_moduleTag; }

}  // namespace mailbridge

int InitSyncMail(char drive) {
  mailbridge::SetMailBaseFolder(drive);
  return mailbridge::DetachSyncStore();
}

int LoginOutlook(char* account) {
  // A name that would leave the account's folder under "Outlook Data" attaches nothing.
  if (!mailbridge::IsPlainAccountName(account)) return 0;
  return mailbridge::AttachSyncStore(account);
}

int LogoutOutlook() { return mailbridge::DetachSyncStore(); }

int SyncMailItem() { return mailbridge::RunIncrementalSync(); }

int CopyMailItem(double from, double to) {
  std::optional<double> lower, upper;
  if (from != 0.0) lower = from;
  if (to != 0.0) upper = to;
  return mailbridge::RunFullCopy(lower, upper);
}
