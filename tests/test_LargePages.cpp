// Large buffers in units of 2 MiB, and the pool that hands back what was given
// back before the system is asked again.

#include "platform/LargePages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

std::uintptr_t Address(const void* P) { return reinterpret_cast<std::uintptr_t>(P); }

// Whether the range is mapped at all: mincore fails with ENOMEM where it is not.
bool Mapped(const void* P, std::size_t Bytes) {
  std::vector<unsigned char> Pages(Bytes / 4096);
  return mincore(const_cast<void*>(P), Bytes, Pages.data()) == 0 || errno != ENOMEM;
}

// Each case inside a scope of its own, as a build is.
class LargePages : public ::testing::Test {
protected:
  std::optional<TLargePageScope> Scope{std::in_place};
};

TEST_F(LargePages, BuffersStartOnAUnitBoundaryAndTakeWholeUnits) {
  void* A = MapLargePages(1);
  void* B = MapLargePages(3 * MiB);
  EXPECT_EQ(Address(A) % LargePageBytes, 0u);
  EXPECT_EQ(Address(B) % LargePageBytes, 0u);
  std::memset(B, 0x5A, 4 * MiB);  // rounded up: the whole second unit is its own
  UnmapLargePages(B, 3 * MiB);
  UnmapLargePages(A, 1);
  EXPECT_EQ(PooledLargePages(), 6 * MiB);
}

TEST_F(LargePages, WhatIsGivenBackIsTakenAgainAndRunsThatTouchAreTakenWhole) {
  // Three neighbours, carved out of one run so that they touch.
  char* Run = static_cast<char*>(MapLargePages(6 * MiB));
  UnmapLargePages(Run, 6 * MiB);
  char* A = static_cast<char*>(MapLargePages(2 * MiB));
  char* B = static_cast<char*>(MapLargePages(2 * MiB));
  char* C = static_cast<char*>(MapLargePages(2 * MiB));
  EXPECT_EQ(A, Run);
  EXPECT_EQ(B, Run + 2 * MiB);
  EXPECT_EQ(C, Run + 4 * MiB);
  EXPECT_EQ(PooledLargePages(), 0u);
  std::memset(B, 7, 2 * MiB);

  // Given back out of order, they join again: a request for all three is
  // served from them, and a page taken from the pool keeps what was written.
  UnmapLargePages(C, 2 * MiB);
  UnmapLargePages(A, 2 * MiB);
  UnmapLargePages(B, 2 * MiB);
  EXPECT_EQ(PooledLargePages(), 6 * MiB);
  char* All = static_cast<char*>(MapLargePages(5 * MiB));
  EXPECT_EQ(All, Run);
  EXPECT_EQ(All[2 * MiB], 7);
  EXPECT_EQ(PooledLargePages(), 0u);

  // The shortest run that fits is taken, so that a longer one stays whole:
  // two runs kept apart by a page still in use.
  UnmapLargePages(All, 6 * MiB);
  char* Space = static_cast<char*>(MapLargePages(16 * MiB));
  UnmapLargePages(Space, 16 * MiB);
  char* Short = static_cast<char*>(MapLargePages(6 * MiB));
  char* Apart = static_cast<char*>(MapLargePages(2 * MiB));
  char* Long = static_cast<char*>(MapLargePages(8 * MiB));
  UnmapLargePages(Long, 8 * MiB);
  UnmapLargePages(Short, 6 * MiB);
  EXPECT_EQ(MapLargePages(4 * MiB), Short);
  EXPECT_EQ(MapLargePages(8 * MiB), Long);
  UnmapLargePages(Short, 4 * MiB);
  UnmapLargePages(Long, 8 * MiB);
  UnmapLargePages(Apart, 2 * MiB);
}

TEST_F(LargePages, ABufferLongerThanEveryRunTakesThePooledPagesAsPartOfIt) {
  // Two runs of 4 MiB kept apart, each page marked; then 10 MiB, which
  // neither holds: it starts with their pages, moved and not copied, and
  // the pool is empty.
  char* Space = static_cast<char*>(MapLargePages(10 * MiB));
  UnmapLargePages(Space, 10 * MiB);
  char* A = static_cast<char*>(MapLargePages(4 * MiB));
  char* Apart = static_cast<char*>(MapLargePages(2 * MiB));
  char* B = static_cast<char*>(MapLargePages(4 * MiB));
  for (std::size_t Page = 0; Page < 2; ++Page) {
    A[Page * LargePageBytes] = static_cast<char>('a' + Page);
    B[Page * LargePageBytes] = static_cast<char>('b' + Page);
  }
  UnmapLargePages(A, 4 * MiB);
  UnmapLargePages(B, 4 * MiB);
  ASSERT_EQ(PooledLargePages(), 8 * MiB);
  char* Long = static_cast<char*>(MapLargePages(10 * MiB));
  EXPECT_EQ(PooledLargePages(), 0u);
  EXPECT_FALSE(Mapped(A, 4 * MiB));
  const char Expected[] = {'a', 'b', 'b', 'c', 0};
  for (std::size_t Page = 0; Page < 5; ++Page) EXPECT_EQ(Long[Page * LargePageBytes], Expected[Page]) << Page;
  std::memset(Long, 0, 10 * MiB);
  UnmapLargePages(Long, 10 * MiB);
  UnmapLargePages(Apart, 2 * MiB);
}

TEST_F(LargePages, TheLastScopeGivesEveryPageBackAndOutsideOneNothingIsKept) {
  char* A = static_cast<char*>(MapLargePages(4 * MiB));
  std::memset(A, 1, 4 * MiB);
  UnmapLargePages(A, 4 * MiB);
  EXPECT_TRUE(Mapped(A, 4 * MiB));
  {
    const TLargePageScope Inner;  // scopes nest: the outer one keeps the pool
  }
  EXPECT_EQ(PooledLargePages(), 4 * MiB);
  Scope.reset();
  EXPECT_EQ(PooledLargePages(), 0u);
  EXPECT_FALSE(Mapped(A, 4 * MiB));

  char* B = static_cast<char*>(MapLargePages(4 * MiB));
  UnmapLargePages(B, 4 * MiB);
  EXPECT_EQ(PooledLargePages(), 0u);
  EXPECT_FALSE(Mapped(B, 4 * MiB));
}

TEST_F(LargePages, ThePoolKeepsNoMoreThanItsLimitAndTheRestGoesStraightBack) {
  // Never touched, so these cost address space only.
  constexpr std::size_t Big = 400 * MiB;
  void* A = MapLargePages(Big);
  void* B = MapLargePages(Big);
  UnmapLargePages(A, Big);
  UnmapLargePages(B, Big);
  EXPECT_EQ(PooledLargePages(), Big);
  EXPECT_TRUE(Mapped(A, Big));
  EXPECT_FALSE(Mapped(B, Big));
}

TEST_F(LargePages, VectorsOfEverySizeHoldTheirElements) {
  for (const std::size_t Count : {std::size_t{0}, std::size_t{10}, 3 * MiB / sizeof(int64_t)}) {
    TLargeVector<int64_t> V(Count);
    std::iota(V.begin(), V.end(), int64_t{-5});
    V.push_back(42);  // a large one grows into a new run and gives the old back
    ASSERT_EQ(V.size(), Count + 1);
    for (std::size_t I = 0; I < Count; ++I) ASSERT_EQ(V[I], static_cast<int64_t>(I) - 5);
    EXPECT_EQ(V.back(), 42);
    if (Count * sizeof(int64_t) >= LargePageBytes) {
      EXPECT_EQ(Address(V.data()) % LargePageBytes, 0u);
    }
  }
  EXPECT_GT(PooledLargePages(), 0u);
}

}  // namespace
