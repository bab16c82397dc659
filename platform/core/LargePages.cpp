#include "platform/LargePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace {

// More than this is not worth keeping resident for a later buffer: the
// arrays of a build of a million rows come to well under half of it.
constexpr std::size_t PoolLimit = std::size_t{512} << 20;

std::size_t WholePages(std::size_t Bytes) noexcept {
  const std::size_t Pages = (Bytes + LargePageBytes - 1) / LargePageBytes;
  return std::max<std::size_t>(Pages, 1) * LargePageBytes;
}

// Runs of free pages, ascending by address, none touching the next
// (touching runs are one run).
struct TRun {
  std::uintptr_t Start;
  std::size_t Bytes;
};

class TPool {
public:
  void* Take(std::size_t Bytes) {
    const std::lock_guard Lock(FMutex);
    // The shortest run that is long enough, so that long runs stay whole
    // for long buffers.
    auto Best = FRuns.end();
    for (auto It = FRuns.begin(); It != FRuns.end(); ++It)
      if (It->Bytes >= Bytes && (Best == FRuns.end() || It->Bytes < Best->Bytes)) Best = It;
    if (Best == FRuns.end()) return nullptr;
    void* Data = reinterpret_cast<void*>(Best->Start);
    if (Best->Bytes == Bytes) {
      FRuns.erase(Best);
    } else {
      Best->Start += Bytes;
      Best->Bytes -= Bytes;
    }
    FPooled -= Bytes;
    return Data;
  }

  // False outside every scope or when the pool is full: the caller gives
  // the pages to the system.
  bool Give(std::uintptr_t Start, std::size_t Bytes) noexcept {
    const std::lock_guard Lock(FMutex);
    if (FScopes == 0 || FPooled + Bytes > PoolLimit) return false;
    try {
      auto Next = std::lower_bound(FRuns.begin(), FRuns.end(), Start,
                                   [](const TRun& R, std::uintptr_t At) { return R.Start < At; });
      const bool JoinsPrevious = Next != FRuns.begin() && std::prev(Next)->Start + std::prev(Next)->Bytes == Start;
      const bool JoinsNext = Next != FRuns.end() && Start + Bytes == Next->Start;
      if (JoinsPrevious && JoinsNext) {
        std::prev(Next)->Bytes += Bytes + Next->Bytes;
        FRuns.erase(Next);
      } else if (JoinsPrevious) {
        std::prev(Next)->Bytes += Bytes;
      } else if (JoinsNext) {
        Next->Start = Start;
        Next->Bytes += Bytes;
      } else {
        FRuns.insert(Next, TRun{Start, Bytes});
      }
    } catch (...) {
      return false;  // no room to note the run: the system takes it
    }
    FPooled += Bytes;
    return true;
  }

  // Moves pooled pages into [Dest, Dest + Bytes), from its start on, run
  // by run in the order they lie, until the pool or the range runs out; the
  // rest of the range stays as it was. The pages keep what they hold and
  // are moved, not copied: the page tables change hands. Returns how many
  // bytes were filled.
  std::size_t MoveInto(std::uintptr_t Dest, std::size_t Bytes) noexcept {
    const std::lock_guard Lock(FMutex);
    std::size_t Filled = 0;
    while (Filled < Bytes && !FRuns.empty()) {
      TRun& Run = FRuns.front();
      const std::size_t Piece = std::min(Run.Bytes, Bytes - Filled);
      // A run may span mappings that the system keeps apart: moved a
      // LargePageBytes at a time if it does.
      if (!Move(Run.Start, Dest + Filled, Piece)) {
        std::size_t Moved = 0;
        while (Moved < Piece && Move(Run.Start + Moved, Dest + Filled + Moved, LargePageBytes)) Moved += LargePageBytes;
        if (Moved < Piece) {
          // The system would not move it: such pages are only given back.
          munmap(reinterpret_cast<void*>(Run.Start + Moved), Run.Bytes - Moved);
          FPooled -= Run.Bytes;
          Filled += Moved;
          FRuns.erase(FRuns.begin());
          continue;
        }
      }
      Filled += Piece;
      FPooled -= Piece;
      if (Piece == Run.Bytes) {
        FRuns.erase(FRuns.begin());
      } else {
        Run.Start += Piece;
        Run.Bytes -= Piece;
      }
    }
    return Filled;
  }

  void Enter() noexcept {
    const std::lock_guard Lock(FMutex);
    ++FScopes;
  }
  // The last scope out gives the pool back.
  void Leave() noexcept {
    std::vector<TRun> Runs;
    {
      const std::lock_guard Lock(FMutex);
      if (--FScopes > 0) return;
      Runs.swap(FRuns);
      FPooled = 0;
    }
    for (const TRun& R : Runs) munmap(reinterpret_cast<void*>(R.Start), R.Bytes);
  }

  std::size_t Pooled() noexcept {
    const std::lock_guard Lock(FMutex);
    return FPooled;
  }

private:
  static bool Move(std::uintptr_t From, std::uintptr_t To, std::size_t Bytes) noexcept {
    return mremap(reinterpret_cast<void*>(From), Bytes, Bytes, MREMAP_MAYMOVE | MREMAP_FIXED,
                  reinterpret_cast<void*>(To)) != MAP_FAILED;
  }

  std::mutex FMutex;
  std::vector<TRun> FRuns;
  std::size_t FPooled = 0;
  int FScopes = 0;
};

// Never destroyed: buffers may be given back from other static destructors.
TPool& Pool() {
  static TPool* const P = new TPool;
  return *P;
}

}  // namespace

void* MapLargePages(std::size_t Bytes) {
  const std::size_t Size = WholePages(Bytes);
  if (void* Pooled = Pool().Take(Size)) return Pooled;
  // Aligned to LargePageBytes: twice the room asked for, the ends given back.
  void* P = mmap(nullptr, Size + LargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) throw std::bad_alloc();
  const auto Start = reinterpret_cast<std::uintptr_t>(P);
  const std::uintptr_t Aligned = (Start + LargePageBytes - 1) & ~(LargePageBytes - 1);
  if (Aligned > Start) munmap(P, Aligned - Start);
  const std::uintptr_t End = Start + Size + LargePageBytes;
  if (End > Aligned + Size) munmap(reinterpret_cast<void*>(Aligned + Size), End - Aligned - Size);
  // No run was long enough: what the pool holds goes into the new range
  // rather than waiting beside it, so that the range is that much less
  // fresh memory and the process no larger for it.
  Pool().MoveInto(Aligned, Size);
  return reinterpret_cast<void*>(Aligned);
}

void UnmapLargePages(void* Data, std::size_t Bytes) noexcept {
  if (!Data) return;
  const std::size_t Size = WholePages(Bytes);
  if (!Pool().Give(reinterpret_cast<std::uintptr_t>(Data), Size)) munmap(Data, Size);
}

TLargePageScope::TLargePageScope() noexcept { Pool().Enter(); }

TLargePageScope::~TLargePageScope() { Pool().Leave(); }

std::size_t PooledLargePages() noexcept { return Pool().Pooled(); }
