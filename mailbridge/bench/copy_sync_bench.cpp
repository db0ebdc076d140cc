// The full copy and the synchronisation of a store of N items in 50 folders, beside passes that only
// walk the same items through the mail client (each item's class, EntryID and time read): the
// user's items alone, both stores within a session that attaches the drive store, and the fair
// baselines: the copy's and the sync's own sessions (attach, the same reads through the same
// calls, detach) with nothing copied, moved, deleted or indexed. Compare FullCopy with
// WalkCopySession and SyncChanged with WalkSyncSession, at 1,000 to 10,000 items to see the growth.
// The 300 ms pauses between folders run on a machine clock a million times faster than real time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <filesystem>
#include <memory>

#include "mailbridge/mailbridge.h"
#include "platform/com/com.h"
#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/outlook.h"
#include "platform/ui/message_box.h"

namespace {

namespace mc = platform::mailclient;
constexpr int kFolders = 50;

struct World {
  std::unique_ptr<platform::ScopedMachine> scope;
  // With `keepUser` the user's store lives in the machine's state folder, as in a world file.
  explicit World(int items, bool keepUser = false) {
    scope = std::make_unique<platform::ScopedMachine>();
    scope->machine().clock().SetSpeed(1e6);
    auto usb = std::filesystem::path(scope->stateDir()) / "usb";
    std::filesystem::create_directories(usb);
    scope->machine().MountDrive('E', std::make_shared<platform::HostFolderFs>(usb.string()));
    nlohmann::json folders = nlohmann::json::array();
    for (int f = 0; f < kFolders; ++f) {
      nlohmann::json list = nlohmann::json::array();
      for (int i = f; i < items; i += kFolders)
        list.push_back({{"class", 43}, {"subject", "m" + std::to_string(i)}, {"modified", 46000.0 + i / 1000.0}});
      nlohmann::json folder = {{"name", "F" + std::to_string(f)}, {"items", list}};
      if (f == 0) folder["default"] = 6;
      folders.push_back(folder);
    }
    mc::Install(scope->machine(), {{"folders", folders}}, keepUser ? scope->stateDir() : "");
    platform::ui::SetMessageBoxHandler([](const platform::ui::MessageBoxRecord&) { return 1; });
    CoInitialize(nullptr);
    InitSyncMail('E');
  }
  ~World() {
    CoUninitialize();
    platform::ui::SetMessageBoxHandler(nullptr);
    mc::Uninstall(scope->machine());
  }
  std::string StorePath() const { return "E:\\Outlook Data\\QVSTATION-user\\~DuroROD.pst"; }
};

long Read(IDispatch* item, DISPID id) {
  VARIANT v;
  DISPPARAMS none{};
  item->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
  long r = v.vt == VT_I4 ? v.lVal : 1;
  VariantClear(&v);
  return r;
}

// Every item of the user's store read once through the object model, as the copy reads them.
long Walk() {
  ComPtr<IUnknown> unknown;
  CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                   reinterpret_cast<void**>(unknown.Receive()));
  auto app = unknown.As<_Application>(outlook::IID__Application);
  auto ns = app->GetNamespace("MAPI");
  auto root = ns->GetDefaultFolder(6)->GetParent().As<MAPIFolder>(outlook::IID_MAPIFolder);
  auto folders = root->GetFolders();
  long n = 0;
  for (auto f = folders->GetFirst(); f; f = folders->GetNext()) {
    auto items = f->GetItems();
    for (auto it = items->GetFirst(); it; it = items->GetNext())
      n += Read(it.get(), outlook::DISPID_Class) + Read(it.get(), outlook::DISPID_EntryID) +
           Read(it.get(), outlook::DISPID_LastModificationTime);
  }
  return n;
}

// The same walk in the shape of an export's session: the drive store attached, the items of both
// stores read, the store detached again. What copy and sync add to this is the library's own work
// and the client's copying.
[[gnu::noinline]] long WalkSession(const std::string& store) {
  ComPtr<IUnknown> unknown;
  CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                   reinterpret_cast<void**>(unknown.Receive()));
  auto app = unknown.As<_Application>(outlook::IID__Application);
  auto ns = app->GetNamespace("MAPI");
  ns->AddStore(store);
  long n = Walk();
  auto tops = ns->GetFolders();
  ComPtr<MAPIFolder> drive;
  for (auto f = tops->GetLast(); f && !drive; f = tops->GetPrevious())
    if (f->GetName() == "~DuroROD") drive = f;
  if (!drive) return -1;
  auto folders = drive->GetFolders();
  for (auto f = folders->GetFirst(); f; f = folders->GetNext()) {
    auto items = f->GetItems();
    for (auto it = items->GetFirst(); it; it = items->GetNext())
      n += Read(it.get(), outlook::DISPID_Class) + Read(it.get(), outlook::DISPID_EntryID) +
           Read(it.get(), outlook::DISPID_LastModificationTime);
  }
  ns->RemoveStore(drive.get());
  return n;
}

// What the copy reads of an item: its class late-bound, then EntryID and time through its typed
// interface, as text and date.
ComPtr<OutlookItemMembers> Typed(IDispatch* item) {
  ComPtr<OutlookItemMembers> typed;
  if (Read(item, outlook::DISPID_Class) == 43)
    item->QueryInterface(outlook::IID__MailItem, reinterpret_cast<void**>(typed.Receive()));
  return typed;
}

std::string ReadId(IDispatch* item) {
  VARIANT v;
  DISPPARAMS none{};
  std::string id;
  if (SUCCEEDED(item->Invoke(outlook::DISPID_EntryID, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                             &v, nullptr, nullptr)) &&
      v.vt == VT_BSTR)
    id = AnsiFromBstr(v.bstrVal);
  VariantClear(&v);
  return id;
}

double ReadTime(IDispatch* item) {
  VARIANT v;
  DISPPARAMS none{};
  double d = 0;
  if (SUCCEEDED(item->Invoke(outlook::DISPID_LastModificationTime, IID_NULL, LOCALE_USER_DEFAULT,
                             DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) &&
      v.vt == VT_DATE)
    d = v.date;
  VariantClear(&v);
  return d;
}

ComPtr<MAPIFolder> FindByName(_Folders* folders, const std::string& name) {
  for (auto f = folders->GetFirst(); f; f = folders->GetNext())
    if (f->GetName() == name) return f;
  return nullptr;
}

struct Session {
  ComPtr<_NameSpace> ns;
  ComPtr<MAPIFolder> userRoot, drive;
  explicit Session(const std::string& store) {
    ComPtr<IUnknown> unknown;
    CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                     reinterpret_cast<void**>(unknown.Receive()));
    ns = unknown.As<_Application>(outlook::IID__Application)->GetNamespace("MAPI");
    userRoot = ns->GetDefaultFolder(6)->GetParent().As<MAPIFolder>(outlook::IID_MAPIFolder);
    ns->AddStore(store);
    auto tops = ns->GetFolders();
    for (auto f = tops->GetLast(); f && !drive; f = tops->GetPrevious())
      if (f->GetName() == "~DuroROD") drive = f;
  }
  ~Session() {
    if (drive) ns->RemoveStore(drive.get());
  }
};

// The copy's session without its copying: every user item read as the copy reads its source (class,
// typed EntryID and time), every drive item as the copy reads what it made (typed EntryID and time).
[[gnu::noinline]] double WalkCopySession(const std::string& store) {
  Session s(store);
  if (!s.drive) return -1;
  double n = 0;
  auto userTops = s.userRoot->GetFolders();
  for (auto f = userTops->GetFirst(); f; f = userTops->GetNext()) {
    auto items = f->GetItems();
    for (auto it = items->GetFirst(); it; it = items->GetNext())
      if (auto typed = Typed(it.get()))
        n += static_cast<double>(typed->GetEntryID().size()) + typed->GetLastModificationTime();
  }
  auto driveTops = s.drive->GetFolders();
  for (auto f = driveTops->GetFirst(); f; f = driveTops->GetNext()) {
    auto items = f->GetItems();
    for (auto it = items->GetFirst(); it; it = items->GetNext()) {
      ComPtr<OutlookItemMembers> typed;
      it->QueryInterface(outlook::IID__MailItem, reinterpret_cast<void**>(typed.Receive()));
      if (typed) n += static_cast<double>(typed->GetEntryID().size()) + typed->GetLastModificationTime();
    }
  }
  return n;
}

// The synchronisation's session without its copying, index or deleting: each drive folder's items
// read for EntryID and time, and the items of the user's folder of that name for their EntryID.
[[gnu::noinline]] double WalkSyncSession(const std::string& store) {
  Session s(store);
  if (!s.drive) return -1;
  double n = 0;
  auto driveTops = s.drive->GetFolders();
  for (auto f = driveTops->GetFirst(); f; f = driveTops->GetNext()) {
    auto userTops = s.userRoot->GetFolders();
    auto dest = FindByName(userTops.get(), f->GetName());
    if (!dest) continue;
    auto destItems = dest->GetItems();
    for (auto d = destItems->GetFirst(); d; d = destItems->GetNext()) n += static_cast<double>(ReadId(d.get()).size());
    auto items = f->GetItems();
    for (auto it = items->GetFirst(); it; it = items->GetNext())
      n += static_cast<double>(ReadId(it.get()).size()) + ReadTime(it.get());
  }
  return n;
}

// The thread's processor time and its page faults over the timed part of each iteration, as counters
// per iteration: where the time goes that instruction counts do not show. cpu_ms is the thread's own
// clock, exact to the nanosecond; user_ms and sys_ms are getrusage's split of it, which the kernel
// works out from timer ticks and keeps from going backwards, so over passes of a few milliseconds it
// lags behind and their sum falls short of cpu_ms (by a fifth in the synchronisation's walk at
// times; no other thread runs in these passes).
class Usage {
 public:
  explicit Usage(benchmark::State& state) : state_(state) {}
  ~Usage() {
    double n = static_cast<double>(state_.iterations());
    if (n == 0) return;
    state_.counters["cpu_ms"] = cpu_ / n;
    state_.counters["user_ms"] = user_ / n;
    state_.counters["sys_ms"] = sys_ / n;
    state_.counters["minflt"] = faults_ / n;
  }
  void Begin() {
    getrusage(RUSAGE_THREAD, &begin_);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBegin_);
  }
  void End() {
    timespec cpuEnd{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    rusage end{};
    getrusage(RUSAGE_THREAD, &end);
    cpu_ += static_cast<double>(cpuEnd.tv_sec - cpuBegin_.tv_sec) * 1e3 +
            static_cast<double>(cpuEnd.tv_nsec - cpuBegin_.tv_nsec) / 1e6;
    user_ += Ms(end.ru_utime) - Ms(begin_.ru_utime);
    sys_ += Ms(end.ru_stime) - Ms(begin_.ru_stime);
    faults_ += static_cast<double>(end.ru_minflt - begin_.ru_minflt);
  }

 private:
  static double Ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }
  benchmark::State& state_;
  rusage begin_{};
  timespec cpuBegin_{};
  double cpu_ = 0, user_ = 0, sys_ = 0, faults_ = 0;
};

// A tenth of the drive store's items given a new time, as another computer would change them.
void ChangeTenth(const World& w, double stamp) {
  mc::ChangeStoreFile(w.StorePath(), [&](mc::MailStore& s) {
    int n = 0;
    for (auto& f : s.root->folders)
      for (auto& i : f->items)
        if (n++ % 10 == 0) i->modified = stamp;
  });
}

void BM_WalkItems(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Walk());
  state.SetComplexityN(state.range(0));
}

void BM_FullCopy(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  Usage usage(state);
  for (auto _ : state) {
    usage.Begin();
    if (CopyMailItem(0, 0) != 1) state.SkipWithError("copy failed");
    usage.End();
  }
  state.SetComplexityN(state.range(0));
}

// A tenth of the drive's items changed before each synchronisation.
void BM_SyncChanged(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  if (CopyMailItem(0, 0) != 1) state.SkipWithError("copy failed");
  double stamp = 47000;
  Usage usage(state);
  for (auto _ : state) {
    state.PauseTiming();
    ChangeTenth(w, stamp += 1);
    state.ResumeTiming();
    usage.Begin();
    if (SyncMailItem() != 1) state.SkipWithError("sync failed");
    usage.End();
  }
  state.SetComplexityN(state.range(0));
}

// The session walk over the stores as the copy leaves them, and as a sync finds them.
void BM_WalkSessionAfterCopy(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  if (CopyMailItem(0, 0) != 1) state.SkipWithError("copy failed");
  for (auto _ : state) benchmark::DoNotOptimize(WalkSession(w.StorePath()));
  state.SetComplexityN(state.range(0));
}

void BM_WalkSessionChanged(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  if (CopyMailItem(0, 0) != 1) state.SkipWithError("copy failed");
  double stamp = 47000;
  for (auto _ : state) {
    state.PauseTiming();
    ChangeTenth(w, stamp += 1);
    state.ResumeTiming();
    benchmark::DoNotOptimize(WalkSession(w.StorePath()));
  }
  state.SetComplexityN(state.range(0));
}

// The fair baselines: the copy's and the synchronisation's own sessions and reads, nothing copied.
void BM_WalkCopySession(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  if (CopyMailItem(0, 0) != 1) state.SkipWithError("copy failed");
  Usage usage(state);
  for (auto _ : state) {
    usage.Begin();
    benchmark::DoNotOptimize(WalkCopySession(w.StorePath()));
    usage.End();
  }
  state.SetComplexityN(state.range(0));
}

void BM_WalkSyncSession(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  if (CopyMailItem(0, 0) != 1) state.SkipWithError("copy failed");
  double stamp = 47000;
  Usage usage(state);
  for (auto _ : state) {
    state.PauseTiming();
    ChangeTenth(w, stamp += 1);
    state.ResumeTiming();
    usage.Begin();
    benchmark::DoNotOptimize(WalkSyncSession(w.StorePath()));
    usage.End();
  }
  state.SetComplexityN(state.range(0));
}

// The calling thread's processor time in milliseconds.
double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The copy and its walk side by side: each iteration times one copy and then one walk of the store
// it made, on the thread's own clock, so that both passes of a pair run under the same load of the
// machine. copy_ms and walk_ms are the means per pass and ratio is their quotient; with
// repetitions, the ratio's median is the figure to read when the machine is busy.
void BM_CopyBesideWalk(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  if (CopyMailItem(0, 0) != 1) state.SkipWithError("copy failed");
  double copyMs = 0, walkMs = 0;
  for (auto _ : state) {
    double begin = ThreadMs();
    if (CopyMailItem(0, 0) != 1) state.SkipWithError("copy failed");
    double copied = ThreadMs();
    benchmark::DoNotOptimize(WalkCopySession(w.StorePath()));
    double walked = ThreadMs();
    copyMs += copied - begin;
    walkMs += walked - copied;
  }
  double n = static_cast<double>(state.iterations());
  if (n == 0 || walkMs <= 0) return;
  state.counters["copy_ms"] = copyMs / n;
  state.counters["walk_ms"] = walkMs / n;
  state.counters["ratio"] = copyMs / walkMs;
  state.SetComplexityN(state.range(0));
}

// The synchronisation and its walk side by side, as the copy and its walk above: before each pair a
// tenth of the drive's items changes, the walk reads the stores as the sync then finds them, and the
// sync follows. The client keeps what it read, so the sync finds the changed store already read;
// with bothRead the store changes on disk again before the sync, so that both passes read it anew,
// as a synchronisation after another computer's changes does.
void SyncBesideWalk(benchmark::State& state, bool bothRead) {
  World w(static_cast<int>(state.range(0)));
  if (CopyMailItem(0, 0) != 1) state.SkipWithError("copy failed");
  double syncMs = 0, walkMs = 0, stamp = 47000;
  for (auto _ : state) {
    state.PauseTiming();
    ChangeTenth(w, stamp += 1);
    state.ResumeTiming();
    double begin = ThreadMs();
    benchmark::DoNotOptimize(WalkSyncSession(w.StorePath()));
    double walked = ThreadMs();
    if (bothRead) {
      state.PauseTiming();
      ChangeTenth(w, stamp += 1);
      state.ResumeTiming();
    }
    double synced = ThreadMs();
    if (SyncMailItem() != 1) state.SkipWithError("sync failed");
    syncMs += ThreadMs() - synced;
    walkMs += walked - begin;
  }
  double n = static_cast<double>(state.iterations());
  if (n == 0 || walkMs <= 0) return;
  state.counters["sync_ms"] = syncMs / n;
  state.counters["walk_ms"] = walkMs / n;
  state.counters["ratio"] = syncMs / walkMs;
}

void BM_SyncBesideWalk(benchmark::State& state) { SyncBesideWalk(state, false); }
void BM_SyncBesideWalkBothRead(benchmark::State& state) { SyncBesideWalk(state, true); }

// A copy with the user's store kept on disk, and the start of the session after it, which writes
// what the copy changed in the user's store: only its counter, since every copy left it again.
[[gnu::noinline]] int CopyAndNextSession() {
  int copied = CopyMailItem(0, 0);
  ComPtr<IUnknown> next;
  CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                   reinterpret_cast<void**>(next.Receive()));
  return copied;
}

void BM_FullCopyUserKept(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)), true);
  Usage usage(state);
  for (auto _ : state) {
    usage.Begin();
    if (CopyAndNextSession() != 1) state.SkipWithError("copy failed");
    usage.End();
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_WalkItems)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_FullCopy)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_SyncChanged)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_WalkSessionAfterCopy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_WalkSessionChanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_WalkCopySession)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_FullCopyUserKept)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBesideWalk)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncBesideWalk)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncBesideWalkBothRead)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkSyncSession)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
