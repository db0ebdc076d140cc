// Blocks of one size kept for the next object on the thread that let them go. The client makes and
// lets go item objects and items by the thousand (one object per item a walk hands out, two more and
// an item per item copied, a store's items all at once when it is replaced); the allocator would
// gather such a burst up again on its next large request. At most 16384 blocks a size are kept a
// thread: enough for the items of a store of ten thousand, let go when a copy replaces the store,
// to serve the copy's own items. Under the sanitizers every block goes to the allocator, so that
// they see each one.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_MAILCLIENT_KEEP_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_MAILCLIENT_KEEP_BLOCKS 0
#endif
#endif
#ifndef QV_MAILCLIENT_KEEP_BLOCKS
#define QV_MAILCLIENT_KEEP_BLOCKS 1
#endif

namespace platform::mailclient {

template <std::size_t Size>
class KeptBlocks {
 public:
  static void* Take() {
#if QV_MAILCLIENT_KEEP_BLOCKS
    List& l = list();
    if (l.head) {
      Free* f = l.head;
      l.head = f->next;
      --l.count;
      return f;
    }
#endif
    return ::operator new(Size);
  }
  static void Give(void* p) {
#if QV_MAILCLIENT_KEEP_BLOCKS
    List& l = list();
    if (!l.closed && l.count < kKept) {
      l.head = new (p) Free{l.head};
      ++l.count;
      return;
    }
#endif
    ::operator delete(p, Size);
  }

 private:
  static constexpr std::size_t kKept = 16384;
  struct Free {
    Free* next;
  };
  // Plain data, so that an object let go while the thread ends (after its blocks were handed back)
  // still finds the list, closed, and gives its block straight back.
  struct List {
    Free* head;
    std::size_t count;
    bool closed;
  };
  struct Drain {
    ~Drain() {
      List& l = Plain();
      l.closed = true;
      while (l.head) ::operator delete(std::exchange(l.head, l.head->next), Size);
      l.count = 0;
    }
  };
  static List& Plain() {
    thread_local List l{};
    return l;
  }
  static List& list() {
    thread_local Drain drain;
    (void)&drain;
    return Plain();
  }
};

// An allocator that takes single objects' blocks from KeptBlocks (for std::allocate_shared).
template <typename T>
struct KeptAllocator {
  using value_type = T;
  KeptAllocator() = default;
  template <typename U>
  KeptAllocator(const KeptAllocator<U>&) {}
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (n == 1) return static_cast<T*>(KeptBlocks<sizeof(T)>::Take());
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (n == 1) KeptBlocks<sizeof(T)>::Give(p);
    else std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const KeptAllocator<U>&) const { return true; }
};

}  // namespace platform::mailclient
