#pragma once
// Platform-internal: which row of a snapshot read afresh is which row of the
// snapshot held before, so that a table can tell its data links what others
// changed (TDataSet::RefreshChanges) rather than start over.

#include "RowStore_p.h"

#include <vector>

namespace dbengine {

struct TRowMatch {
  std::vector<int> NewOfOld;  // by old position: the new position, or -1 (removed)
  std::vector<int> OldOfNew;  // by new position: the old position, or -1 (added)
};

// Rows are the same row when their Identity columns hold the same values
// (the key; without one, every column held): paired by row id first, where
// the same id still carries the same identity, the rest by identity, in row
// id order among rows that share one. Row ids alone decide nothing: a
// VACUUM gives every row another, and a deleted row's id goes to the next
// row inserted.
TRowMatch MatchRows(const TRowStore& Old, const TRowStore& Fresh, const std::vector<int>& Identity);

}  // namespace dbengine
