#pragma once
// Large buffers straight from the system in whole units of 2 MiB, and a pool
// of those given back, for the next large buffer to take before the system
// is asked for fresh pages.
//
// Why: building the tree of a million rows goes through some 150 MB of
// buffers that live one after another (the rows read, the hash of their
// keys, the lists of children, the rows in their places, the nodes). Each
// fresh page the system hands out must first be cleared by it, and under
// virtualisation a page the guest has not touched lately costs a trip to
// the host as well. A buffer that takes the pages its predecessor gave back
// costs nothing of that.
//
// The pages are the system's small ones. Transparent huge pages were asked
// for until measured on a virtual machine that reports free memory to its
// host (virtio's free page reporting, blocks of 2 MiB and more): the huge
// pages a process frees go back to the host, and the next process's cost a
// host fault per 4 KiB when first touched. In one run out of two the open
// of a million rows spent 0.15 to 0.27 s in the kernel instead of 0.03 to
// 0.06, and the 200-character labels opened in 1.0 s instead of 0.55;
// small pages come from those just freed and kept their figures steady,
// the finding and the edits no slower.
//
// The pool keeps what it is given only while a TLargePageScope lives (a
// build of a tree holds one), and gives it all back to the system when the
// last scope ends: outside one, a buffer given back goes straight to the
// system, so that nothing lingers between operations. Pages taken from the
// pool hold what their last user wrote: a buffer from here is uninitialised
// memory, like one from malloc.

#include <cstddef>
#include <new>
#include <vector>

// The unit of the pool. Every size is rounded up to it, and every buffer
// starts on such a boundary (the tree's blocks of nodes find their block
// from a node's address).
inline constexpr std::size_t LargePageBytes = std::size_t{2} << 20;

// Bytes rounded up to whole units, from the pool where it has a run of free
// units that long, else fresh from the system with what the pool holds moved
// into its start. Pages never touched cost address space only. Throws
// std::bad_alloc when the system refuses.
void* MapLargePages(std::size_t Bytes);
// Gives back what MapLargePages gave for the same Bytes, or any whole units
// of it: into the pool while a scope lives and the pool holds less than its
// limit, else straight to the system.
void UnmapLargePages(void* Data, std::size_t Bytes) noexcept;

// An operation that goes through large buffers one after another: while it
// lives, what they give back is kept for the next; the last scope to end
// gives the pool back to the system. Scopes nest, and may live on any thread.
class TLargePageScope {
public:
  TLargePageScope() noexcept;
  ~TLargePageScope();
  TLargePageScope(const TLargePageScope&) = delete;
  TLargePageScope& operator=(const TLargePageScope&) = delete;
};
// What the pool holds now, in bytes (for tests and benchmarks).
std::size_t PooledLargePages() noexcept;

// An allocator for the arrays of a build: anything of a unit or more
// comes from MapLargePages, anything smaller from operator new. Stateless:
// every instance can free what another allocated.
template <class T>
struct TLargeAllocator {
  using value_type = T;

  TLargeAllocator() noexcept = default;
  template <class U>
  TLargeAllocator(const TLargeAllocator<U>&) noexcept {}

  T* allocate(std::size_t Count) {
    if (Count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t Bytes = Count * sizeof(T);
    if (Bytes >= LargePageBytes) return static_cast<T*>(MapLargePages(Bytes));
    return static_cast<T*>(::operator new(Bytes, std::align_val_t{alignof(T)}));
  }
  void deallocate(T* Data, std::size_t Count) noexcept {
    const std::size_t Bytes = Count * sizeof(T);
    if (Bytes >= LargePageBytes)
      UnmapLargePages(Data, Bytes);
    else
      ::operator delete(Data, std::align_val_t{alignof(T)});
  }

  template <class U>
  bool operator==(const TLargeAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using TLargeVector = std::vector<T, TLargeAllocator<T>>;
