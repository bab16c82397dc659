#pragma once
// Large buffers straight from the system in whole huge pages, and a pool of
// those given back, for the next large buffer to take before the system is
// asked for fresh ones.
//
// Why: building the tree of a million rows goes through some 150 MB of
// buffers that live one after another (the rows read, the hash of their
// keys, the lists of children, the rows in their places, the nodes). Each
// fresh page the system hands out must first be cleared by it, and under
// virtualisation a page the guest never touched costs a trip to the host as
// well: that clearing was a quarter of the open of a million rows. A buffer
// that takes the pages its predecessor gave back costs nothing of that.
//
// The pool keeps what it is given until ReleaseLargePages (which
// ReleaseFreeMemory calls: at the end of a build, when a tree is cleared,
// when a table closes), so a closed table still leaves nothing behind. Pages
// taken from the pool hold what their last user wrote: a buffer from here is
// uninitialised memory, like one from malloc.

#include <cstddef>
#include <new>
#include <vector>

// The unit of the pool: a huge page. Every size is rounded up to it, and every
// buffer starts on such a boundary.
inline constexpr std::size_t LargePageBytes = std::size_t{2} << 20;

// Bytes rounded up to whole huge pages, from the pool where it has a run of
// free pages that long, else fresh from the system: advised to be backed by
// huge pages when Huge, else left to small pages as they are touched (a
// buffer that may stay mostly unused, such as the first block of a small
// tree). Throws std::bad_alloc when the system refuses.
void* MapLargePages(std::size_t Bytes, bool Huge = true);
// Gives back what MapLargePages gave for the same Bytes, or any whole huge
// pages of it: into the pool while the pool holds less than its limit, else
// straight to the system.
void UnmapLargePages(void* Data, std::size_t Bytes) noexcept;
// Returns every page of the pool to the system.
void ReleaseLargePages() noexcept;
// What the pool holds now, in bytes (for tests and benchmarks).
std::size_t PooledLargePages() noexcept;

// An allocator for the arrays of a build: anything of a huge page or more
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
