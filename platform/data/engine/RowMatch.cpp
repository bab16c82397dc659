#include "RowMatch_p.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace dbengine {

namespace {

bool SameIdentity(const TRowStore& A, int RowA, const TRowStore& B, int RowB, const std::vector<int>& Identity) {
  for (const int Col : Identity)
    if (!A.SameCell(RowA, Col, B, RowB)) return false;
  return true;
}

uint64_t IdentityHash(const TRowStore& Store, int Row, const std::vector<int>& Identity) {
  uint64_t H = 0x9E3779B97F4A7C15ull;
  for (const int Col : Identity) H = (H ^ Store.HashCell(Row, Col)) * 0xBF58476D1CE4E5B9ull;
  return H;
}

}  // namespace

TRowMatch MatchRows(const TRowStore& Old, const TRowStore& Fresh, const std::vector<int>& Identity) {
  const int OldCount = Old.RowCount(), NewCount = Fresh.RowCount();
  TRowMatch M;
  M.NewOfOld.assign(static_cast<std::size_t>(OldCount), -1);
  M.OldOfNew.assign(static_cast<std::size_t>(NewCount), -1);

  // The old rows in row id order: as read, unless rows were inserted in
  // the middle since. Rows read afresh come in row id order.
  std::vector<int> OldOrder(static_cast<std::size_t>(OldCount));
  std::iota(OldOrder.begin(), OldOrder.end(), 0);
  bool Sorted = true;
  for (int R = 1; R < OldCount && Sorted; ++R) Sorted = Old.RowId(R - 1) <= Old.RowId(R);
  if (!Sorted)
    std::stable_sort(OldOrder.begin(), OldOrder.end(), [&Old](int A, int B) { return Old.RowId(A) < Old.RowId(B); });

  std::vector<int> LeftOld, LeftNew;
  std::size_t I = 0;
  int J = 0;
  while (I < OldOrder.size() && J < NewCount) {
    const int O = OldOrder[I];
    const int64_t OldId = Old.RowId(O), NewId = Fresh.RowId(J);
    if (OldId == NewId) {
      if (SameIdentity(Old, O, Fresh, J, Identity)) {
        M.NewOfOld[static_cast<std::size_t>(O)] = J;
        M.OldOfNew[static_cast<std::size_t>(J)] = O;
      } else {
        LeftOld.push_back(O);
        LeftNew.push_back(J);
      }
      ++I;
      ++J;
    } else if (OldId < NewId) {
      LeftOld.push_back(O);
      ++I;
    } else {
      LeftNew.push_back(J);
      ++J;
    }
  }
  for (; I < OldOrder.size(); ++I) LeftOld.push_back(OldOrder[I]);
  for (; J < NewCount; ++J) LeftNew.push_back(J);
  if (LeftOld.empty() || LeftNew.empty()) return M;

  // What is left is matched by identity: the old rows of each identity, in
  // row id order, taken by the new ones in theirs. A run of rows sharing a
  // key is walked once, from where the last taker stopped.
  std::sort(LeftOld.begin(), LeftOld.end(), [&Old](int A, int B) { return Old.RowId(A) < Old.RowId(B); });
  std::sort(LeftNew.begin(), LeftNew.end(), [&Fresh](int A, int B) { return Fresh.RowId(A) < Fresh.RowId(B); });
  struct TRun {
    std::vector<int> Rows;
    std::size_t Next = 0;  // the rows before it are all taken
  };
  std::unordered_map<uint64_t, TRun> ByIdentity;
  ByIdentity.reserve(LeftOld.size());
  for (const int O : LeftOld) ByIdentity[IdentityHash(Old, O, Identity)].Rows.push_back(O);
  for (const int N : LeftNew) {
    const auto Found = ByIdentity.find(IdentityHash(Fresh, N, Identity));
    if (Found == ByIdentity.end()) continue;
    TRun& Run = Found->second;
    // Rows of another identity with the same hash stay behind for theirs.
    for (std::size_t K = Run.Next; K < Run.Rows.size(); ++K) {
      const int O = Run.Rows[K];
      if (O < 0 || !SameIdentity(Old, O, Fresh, N, Identity)) continue;
      M.NewOfOld[static_cast<std::size_t>(O)] = N;
      M.OldOfNew[static_cast<std::size_t>(N)] = O;
      Run.Rows[K] = -1;
      while (Run.Next < Run.Rows.size() && Run.Rows[Run.Next] < 0) ++Run.Next;
      break;
    }
  }
  return M;
}

}  // namespace dbengine
