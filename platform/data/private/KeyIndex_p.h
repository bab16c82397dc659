#pragma once
// Platform-internal: the aids a dataset keeps per integer column so that
// Locate and MaxValue need not read every row. Both are made on first use,
// told of every row that is stored, changed or removed (TDataSet::ForgetRow
// and LearnRow), and dropped on Refresh and Close.

#include "platform/DB.h"
#include "platform/LargePages.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

// The key index of one integer column: for every stored row whose value
// reads as an integer, its position. An open-addressing table with linear
// probing holds one slot per key, the first row of that key in dataset order
// (what the linear search would find); a key that several rows share keeps
// the others, ascending, beside the table. Slots hold positions only; a
// slot's key is read back from the row, which keeps the table at four bytes a
// slot (a million rows: 8 MB). A probe meets each key once, however many rows
// share it: a group of equal keys costs its size once, not its square.
//
// A deletion moves every row after it down by one. Rewriting the table for
// that costs a pass over its megabytes at every deletion, so the table keeps
// positions as they were when it was last rewritten ("stored" positions) and
// a list of the stored positions deleted since; a row's position now is its
// stored one less the deletions before it. The list is folded in, in one
// pass, once it is long.
//
//   stored   0 1 2 3 4 5        gone {1, 3}
//   now      0 - 1 - 2 3        now = stored - |gone below stored|
class TDataSet::TKeyIndex {
public:
  TKeyIndex(const TDataSet& DataSet, const TField& Field);

  // The first row whose key is Key, or -1.
  int Find(int64_t Key) const;
  // Row has just been stored (written or read back): its key goes in.
  void Add(int Record);
  // Row is about to change or go, and still holds the key it was indexed by.
  void Remove(int Record);
  // Rows at From and after have moved by Delta (a row was inserted or
  // deleted before them).
  void Shift(int From, int Delta);

private:
  // Stored positions (as the slots hold them) and positions now.
  int Now(int32_t Stored) const noexcept {
    if (FGone.empty()) return Stored;
    return Stored - static_cast<int>(std::lower_bound(FGone.begin(), FGone.end(), Stored) - FGone.begin());
  }
  int32_t StoredOf(int Row) const noexcept;
  // Every slot rewritten to the positions now, the list of deletions emptied.
  void FoldGone();
  TKeyKind KeyOf(int32_t Stored, int64_t& Key) const { return FDataSet.IndexKey(Now(Stored), &FField, Key); }
  std::size_t Home(int64_t Key) const {
    // Fibonacci hashing: keys are often consecutive, the high bits of the
    // product spread them.
    return static_cast<std::size_t>((static_cast<uint64_t>(Key) * 0x9E3779B97F4A7C15ull) >> FShift) & FMask;
  }
  // The slot of Key, or the empty slot where it would go.
  std::size_t Slot(int64_t Key) const;
  void Place(int Row, int64_t Key) {
    std::size_t I = Home(Key);
    while (FSlots[I] >= 0) I = (I + 1) & FMask;
    FSlots[I] = Row;
    ++FCount;
  }
  void Unplace(std::size_t Hole);
  void Rehash(std::size_t Capacity);
  void Reset(std::size_t Capacity);
  void Build();

  const TDataSet& FDataSet;
  const TField& FField;
  TLargeVector<int32_t> FSlots;  // stored row positions, -1 for an empty slot
  std::size_t FMask = 0;
  unsigned FShift = 64;
  std::size_t FCount = 0;  // keys, one slot each
  // The rows after the first of each key that several rows share (stored
  // positions, ascending).
  std::unordered_map<int64_t, std::vector<int32_t>> FMore;
  // Stored positions of the rows deleted since the slots were last
  // rewritten, ascending.
  std::vector<int32_t> FGone;
};

// What MaxValue needs of one integer column, kept up to date by Post and
// Delete so that a new key costs no walk through the rows: the largest
// value, and how many rows hold a value that is no integer at all, with which
// MaxValue must raise as reading the rows would. The largest is looked for
// again, in one walk, only once the row that held it has changed or gone.
class TDataSet::TColumnMax {
public:
  TColumnMax(const TDataSet& DataSet, const TField& Field);

  std::size_t Others() const noexcept { return FOthers; }
  // The largest value; false when no row has one.
  bool Largest(int64_t& Value) const;
  void Add(int Record);
  void Remove(int Record);

private:
  void Scan() const;

  const TDataSet& FDataSet;
  const TField& FField;
  mutable std::size_t FKeys = 0;
  mutable std::size_t FOthers = 0;
  mutable int64_t FMax = 0;  // meaningful while FKeys > 0
  mutable bool FKnown = false;
};
