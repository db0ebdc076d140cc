/*
 * Implements events, semaphores, mutexes and the wait calls on them. Object state is read and
 * changed under the one dispatcher mutex, which the methods ending in Locked expect to be held. A
 * wait tests its objects, consumes those that satisfy it, or sleeps until a notification or a time
 * limit and tests again; a change that can let a waiter through therefore has to notify. Names
 * live in a separate table with its own mutex.
 */
#include "platform/win/sync.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"

namespace platform {

// ---- events

void EventObject::ConsumeLocked() {
  // During a pulse each consumer takes one share and the last share ends the signal. Otherwise an
  // auto-reset event is cleared by the first wait it satisfies, and a manual-reset one stays set.
  if (pulseRemaining_ > 0) {
    if (--pulseRemaining_ == 0) signaled_ = false;
    return;
  }
  if (!manual_) signaled_ = false;
}

void EventObject::AddWaiterLocked(int delta) {
  waiters_ += delta;
  // When the last waiter leaves, by a timeout for example, the unused shares of a pulse go too, so
  // that a later wait does not find the event signaled.
  if (waiters_ <= 0 && pulseRemaining_ > 0) {
    pulseRemaining_ = 0;
    signaled_ = false;
  }
}

void EventObject::SetLocked() {
  pulseRemaining_ = 0;
  signaled_ = true;
  Dispatcher::NotifyLocked();
}

void EventObject::ResetLocked() {
  pulseRemaining_ = 0;
  signaled_ = false;
}

void EventObject::PulseLocked() {
  // With nobody waiting, a pulse is lost and the event ends unsignaled, even if it was set before.
  if (waiters_ <= 0) {
    ResetLocked();
    return;
  }
  signaled_ = true;
  // With three registered waiters a manual-reset event gets 3 shares, one for each, while an
  // auto-reset event gets 1.
  pulseRemaining_ = manual_ ? waiters_ : 1;
  Dispatcher::NotifyLocked();
}

// ---- semaphores

bool SemaphoreObject::ReleaseLocked(LONG n, LONG& previous) {
  previous = count_;
  // Written as a subtraction so that a large n cannot overflow the sum. With a maximum of 5 and a
  // count of 3, releasing 3 is refused because 3 > 2, and the count stays 3.
  if (n > max_ - count_) return false;
  count_ += n;
  Dispatcher::NotifyLocked();
  return true;
}

// ---- mutexes

namespace {

// Mutexes the calling thread owns; abandoned when the thread ends still owning them.
struct OwnedMutexes {
  // Weak references, so that this list does not keep a mutex alive once its handles and waits are
  // gone.
  std::vector<std::weak_ptr<MutexObject>> list;
  // Runs on the ending thread itself, which AbandonLocked relies on when it compares the owner
  // with the current thread. The notification wakes waiters that can now take the mutexes.
  ~OwnedMutexes() {
    if (list.empty()) return;
    std::lock_guard lock(Dispatcher::Mutex());
    for (auto& w : list)
      if (auto m = w.lock()) m->AbandonLocked();
    Dispatcher::NotifyLocked();
  }
};
thread_local OwnedMutexes t_owned;

}  // namespace

MutexObject::~MutexObject() {
  if (lockFd_ >= 0) ReleaseSharedNameLock(lockFd_, lockPath_);
}

// Owner 0 means free. A mutex also counts as signaled for its owner, so waiting again on it does
// not block.
bool MutexObject::IsSignaledLocked() { return owner_ == 0 || owner_ == GetCurrentThreadId(); }

void MutexObject::ConsumeLocked() {
  DWORD me = GetCurrentThreadId();
  // The first acquisition records the thread and adds the mutex to its list; later ones only raise
  // the count. Two waits by the owner give a recursion of 2 and need two releases.
  if (owner_ != me) {
    owner_ = me;
    recursion_ = 0;
    t_owned.list.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
  }
  ++recursion_;
}

// Reading the flag clears it, so an abandonment is reported to one wait only.
bool MutexObject::TakeAbandonedLocked() {
  bool was = abandoned_;
  abandoned_ = false;
  return was;
}

bool MutexObject::ReleaseLocked() {
  if (owner_ == 0 || owner_ != GetCurrentThreadId()) return false;
  if (--recursion_ == 0) {
    owner_ = 0;
    auto& l = t_owned.list;
    // Takes this mutex off the thread's list, and drops entries whose mutex no longer exists along
    // the way.
    l.erase(std::remove_if(l.begin(), l.end(),
                           [this](const std::weak_ptr<MutexObject>& w) {
                             auto m = w.lock();
                             return !m || m.get() == this;
                           }),
            l.end());
    Dispatcher::NotifyLocked();
  }
  return true;
}

void MutexObject::AbandonLocked() {
  if (owner_ != GetCurrentThreadId()) return;
  owner_ = 0;
  recursion_ = 0;
  abandoned_ = true;
}

// ---- names

namespace {

// Maps names to weak references: a name lasts only as long as something else holds its object.
struct NameTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<KernelObject>> names;
};

// Allocated once and never destroyed, so the table stays usable while other statics are torn down
// at exit.
NameTable& Names() {
  static NameTable* t = new NameTable;
  return *t;
}

}  // namespace

std::shared_ptr<KernelObject> NamedObjects::Find(const std::string& name) {
  auto& t = Names();
  std::lock_guard lock(t.mutex);
  auto it = t.names.find(name);
  if (it == t.names.end()) return nullptr;
  auto obj = it->second.lock();
  // The object has died, so its leftover entry is removed here.
  if (!obj) t.names.erase(it);
  return obj;
}

std::shared_ptr<KernelObject> NamedObjects::FindOrCreate(const std::string& name,
                                                         const std::function<std::shared_ptr<KernelObject>()>& make,
                                                         bool& existed) {
  auto& t = Names();
  std::lock_guard lock(t.mutex);
  // The table stays locked while make runs, so two threads asking for one name get the same
  // object. make must not use NamedObjects itself, as the mutex is not recursive. If it returns
  // null, the entry just added is erased again.
  auto& slot = t.names[name];
  if (auto obj = slot.lock()) {
    existed = true;
    return obj;
  }
  existed = false;
  auto obj = make();
  if (obj)
    slot = obj;
  else
    t.names.erase(name);
  return obj;
}

// ---- waits

namespace {

// The current thread's pseudo handle is handled apart from the table lookup. Null stands for both
// an unknown handle and an object that cannot be waited on.
std::shared_ptr<KernelObject> WaitableOf(HANDLE h) {
  if (h == GetCurrentThread()) return CurrentThreadObject();
  auto obj = LookupHandle(h);
  return obj && obj->IsWaitable() ? obj : nullptr;
}

bool Abandoned(KernelObject& obj) {
  auto* m = dynamic_cast<MutexObject*>(&obj);
  return m && m->TakeAbandonedLocked();
}

// Longest real time a timed wait sleeps before it looks at the clock again, so that a change of
// the clock's speed during a wait is noticed.
constexpr auto kMaxSlice = std::chrono::milliseconds(50);

}  // namespace

}  // namespace platform

using namespace platform;

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Holds the objects for the whole wait, even if their handles are closed. Declared before the
  // lock, so the references are dropped after the mutex is released.
  std::vector<std::shared_ptr<KernelObject>> objs(count);
  for (DWORD i = 0; i < count; ++i) {
    objs[i] = WaitableOf(handles[i]);
    if (!objs[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Waiting for all of a set refuses the same object twice, even through different handles.
    if (waitAll)
      for (DWORD j = 0; j < i; ++j)
        if (objs[j] == objs[i]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
  }
  ThreadSafePoint();

  // A step or a change of pace of the clock ends each timed wait's slice, to look at the time again.
  static const bool clockNoticed = [] {
    Clock::SetChangeNotice([] {
      std::lock_guard lock(Dispatcher::Mutex());
      Dispatcher::NotifyLocked();
    });
    return true;
  }();
  (void)clockNoticed;
  auto& clock = Machine::Current().clock();
  std::optional<std::int64_t> deadline;
  // The deadline is in the machine clock's time, not real time. INFINITE leaves it empty.
  if (milliseconds != INFINITE) deadline = clock.NowMs() + milliseconds;

  // While it sleeps, the wait is on the clock's list with the time it ends by itself, if any; it
  // leaves the list before the dispatcher's lock is let go for good.
  struct Listed {
    Clock& clock;
    std::uint64_t key = 0;  // the clock's keys start at 1
    void Set(std::optional<std::int64_t> wakeMs) {
      // The clock's list takes thousandths of a millisecond: a wake time of 250 is entered as
      // 250000.
      const Clock::Wait entry{wakeMs ? std::optional<std::int64_t>(*wakeMs * 1000) : std::nullopt,
                              Dispatcher::Signals()};
      if (key)
        clock.UpdateWait(key, entry);
      else
        key = clock.BeginWait(entry);
    }
    ~Listed() {
      if (key) clock.EndWait(key);
    }
  };
  std::unique_lock lock(Dispatcher::Mutex());
  // Declared after the lock, so it is destroyed first and leaves the clock's list with the mutex
  // still held.
  Listed listed{clock};
  std::vector<WaiterCounted*> counted;
  bool registered = false;
  auto leave = [&](DWORD result) {
    // Each way out of the loop passes here, so that the waiter counts drop by what was added.
    for (auto* c : counted) c->AddWaiterLocked(-1);
    return result;
  };
  for (;;) {
    if (waitAll) {
      // Nothing is consumed until all objects are signaled together, so an unfinished wait takes
      // none of them.
      bool all = std::all_of(objs.begin(), objs.end(), [](auto& o) { return o->IsSignaledLocked(); });
      if (all) {
        DWORD result = WAIT_OBJECT_0;
        for (DWORD i = 0; i < count; ++i) {
          // The abandoned flag must be read before ConsumeLocked and for each object, hence its
          // place first in the condition. The result names the lowest abandoned index.
          if (Abandoned(*objs[i]) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
          objs[i]->ConsumeLocked();
        }
        return leave(result);
      }
    } else {
      // When several objects are signaled, the lowest index wins and only that one is consumed.
      for (DWORD i = 0; i < count; ++i) {
        if (objs[i]->IsSignaledLocked()) {
          bool abandoned = Abandoned(*objs[i]);
          objs[i]->ConsumeLocked();
          return leave((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
        }
      }
    }
    std::int64_t now = clock.NowMs();
    // Checked after the objects, so a timeout of 0 still tests them once and then returns without
    // registering as a waiter.
    if (deadline && now >= *deadline) return leave(WAIT_TIMEOUT);
    // Registered once, just before the first sleep and under the same lock, so a pulse cannot slip
    // in between the test and the count.
    if (!registered) {
      registered = true;
      for (auto& o : objs)
        if (auto* c = dynamic_cast<WaiterCounted*>(o.get())) {
          c->AddWaiterLocked(1);
          counted.push_back(c);
        }
    }
    std::optional<std::int64_t> wake = deadline;
    // An object with a due time of its own can end the sleep before the deadline, so the earliest
    // of them is taken.
    for (auto& o : objs)
      if (auto due = o->DueTimeLocked(); due && (!wake || *due < *wake)) wake = due;
    listed.Set(wake);
    if (!wake) {
      Dispatcher::Changed().wait(lock);
    } else {
      // The remaining clock time, at least 1 ms, is converted to real time and capped at
      // kMaxSlice. If 200 ms remain at normal speed, the wait sleeps at most 50 ms and then looks
      // again.
      auto real = clock.RealDuration(std::max<std::int64_t>(*wake - now, 1));
      Dispatcher::Changed().wait_for(lock, std::min<std::chrono::nanoseconds>(real, kMaxSlice));
    }
  }
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForMultipleObjects(1, &h, FALSE, milliseconds); }

// ---- events

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateNamedHandle<EventObject>(
      name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

HANDLE OpenEvent(DWORD, BOOL, LPCSTR name) { return OpenNamedHandle<EventObject>(name); }

namespace {

template <class F>
BOOL WithEvent(HANDLE h, F f) {
  // The reference keeps the event alive during f, even if another thread closes the handle.
  auto e = LookupHandleAs<EventObject>(h);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(Dispatcher::Mutex());
  f(*e);
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE h) {
  return WithEvent(h, [](EventObject& e) { e.SetLocked(); });
}
BOOL ResetEvent(HANDLE h) {
  return WithEvent(h, [](EventObject& e) { e.ResetLocked(); });
}
BOOL PulseEvent(HANDLE h) {
  return WithEvent(h, [](EventObject& e) { e.PulseLocked(); });
}

// ---- semaphores

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamedHandle<SemaphoreObject>(
      name, [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

HANDLE OpenSemaphore(DWORD, BOOL, LPCSTR name) { return OpenNamedHandle<SemaphoreObject>(name); }

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LPLONG previousCount) {
  auto s = LookupHandleAs<SemaphoreObject>(h);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Dispatcher::Mutex());
  LONG previous;
  // previous is filled in even on refusal, but the caller's variable is written only on success.
  if (!s->ReleaseLocked(releaseCount, previous)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = previous;
  return TRUE;
}

// ---- mutexes

namespace {

// A new mutex object; for a process-shared name it also holds the name's lock file.
std::shared_ptr<KernelObject> MakeMutex(const char* name, bool mustExistElsewhere, DWORD& err, bool& elsewhere) {
  auto m = std::make_shared<MutexObject>();
  elsewhere = false;
  if (name && IsProcessSharedName(name)) {
    std::string lockPath = SharedNameLockPath(name);
    // The lock on the name's file also tells whether another process holds the name. The
    // descriptor passes to the mutex object, whose destructor releases it.
    int fd = AcquireSharedNameLock(lockPath, elsewhere, err);
    if (fd < 0) return nullptr;
    // Opening must not create: if no other process has the name, the lock just taken is given back
    // and the name reported as not found.
    if (mustExistElsewhere && !elsewhere) {
      ReleaseSharedNameLock(fd, lockPath);
      err = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    m->SetSharedNameLock(fd, lockPath);
  }
  return m;
}

}  // namespace

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  DWORD err = 0;
  bool elsewhere = false;
  HANDLE h = CreateNamedHandle<MutexObject>(name, [&] { return MakeMutex(name, false, err, elsewhere); });
  if (!h) {
    // err is set by MakeMutex. When it is 0 the failure came from elsewhere, and the last error
    // already there is kept.
    if (err) SetLastError(err);
    return nullptr;
  }
  // Read at once, as later calls may change it. A mutex new to this process whose name another
  // process holds also counts as existing, so it is not taken for the caller.
  DWORD status = GetLastError();
  if (elsewhere) status = ERROR_ALREADY_EXISTS;
  // The creator owns a new mutex when asked; an existing one is not taken.
  if (initialOwner && status != ERROR_ALREADY_EXISTS) {
    auto m = LookupHandleAs<MutexObject>(h);
    std::lock_guard lock(Dispatcher::Mutex());
    m->ConsumeLocked();
  }
  SetLastError(status);
  return h;
}

HANDLE OpenMutex(DWORD, BOOL, LPCSTR name) {
  // A shared name not yet known in this process may still exist in another, so its lock file is
  // asked. Other names go through the ordinary open.
  if (name && IsProcessSharedName(name) && !NamedObjects::Find(name)) {
    DWORD err = 0;
    bool elsewhere = false;
    HANDLE h = CreateNamedHandle<MutexObject>(name, [&] { return MakeMutex(name, true, err, elsewhere); });
    if (!h && err) SetLastError(err);
    if (h) SetLastError(0);
    return h;
  }
  return OpenNamedHandle<MutexObject>(name);
}

BOOL ReleaseMutex(HANDLE h) {
  auto m = LookupHandleAs<MutexObject>(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(Dispatcher::Mutex());
  // Fails for a thread that does not own the mutex, including when it is free.
  if (!m->ReleaseLocked()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
