#include "KeyIndex_p.h"

#include <algorithm>
#include <bit>

// ===========================================================================
// TKeyIndex

TDataSet::TKeyIndex::TKeyIndex(const TDataSet& DataSet, const TField& Field) : FDataSet(DataSet), FField(Field) {
  Build();
}

std::size_t TDataSet::TKeyIndex::Slot(int64_t Key) const {
  for (std::size_t I = Home(Key);; I = (I + 1) & FMask) {
    const int32_t Row = FSlots[I];
    int64_t K;
    if (Row < 0 || (KeyOf(Row, K) == TKeyKind::Key && K == Key)) return I;
  }
}

namespace {
// Deletions held back before the slots are rewritten: a lookup then pays a
// binary search of this many per probe, a deletion a thousandth of a pass.
constexpr std::size_t kFoldAfter = 1024;
}  // namespace

int TDataSet::TKeyIndex::Find(int64_t Key) const {
  const int32_t Stored = FSlots[Slot(Key)];
  return Stored < 0 ? -1 : Now(Stored);
}

// The inverse of Now for a row that is there: the smallest K with
// FGone[K] - K > Row counts the deletions below it.
int32_t TDataSet::TKeyIndex::StoredOf(int Row) const noexcept {
  std::size_t Low = 0, High = FGone.size();
  while (Low < High) {
    const std::size_t Mid = (Low + High) / 2;
    if (FGone[Mid] - static_cast<int32_t>(Mid) > Row) High = Mid;
    else Low = Mid + 1;
  }
  return Row + static_cast<int32_t>(Low);
}

void TDataSet::TKeyIndex::Add(int Record) {
  int64_t Key;
  const int32_t Row = StoredOf(Record);
  if (KeyOf(Row, Key) != TKeyKind::Key) return;
  const std::size_t I = Slot(Key);
  const int32_t First = FSlots[I];
  if (First < 0) {
    if ((FCount + 1) * 2 > FSlots.size()) Rehash(FSlots.size() * 2);
    Place(Row, Key);
    return;
  }
  // The key is there already: the earlier of the two rows has the slot.
  const int32_t Earlier = std::min<int32_t>(First, Row), Later = std::max<int32_t>(First, Row);
  FSlots[I] = Earlier;
  std::vector<int32_t>& More = FMore[Key];
  More.insert(std::lower_bound(More.begin(), More.end(), Later), Later);
}

void TDataSet::TKeyIndex::Remove(int Record) {
  int64_t Key;
  const int32_t Row = StoredOf(Record);
  if (KeyOf(Row, Key) != TKeyKind::Key) return;
  const std::size_t I = Slot(Key);
  if (FSlots[I] < 0) return;  // not indexed: nothing to take out
  const auto It = FMore.find(Key);
  if (FSlots[I] != Row) {
    if (It == FMore.end()) return;
    std::vector<int32_t>& More = It->second;
    const auto At = std::lower_bound(More.begin(), More.end(), Row);
    if (At != More.end() && *At == Row) More.erase(At);
    if (More.empty()) FMore.erase(It);
    return;
  }
  if (It != FMore.end()) {
    // The next row of the key takes the slot.
    FSlots[I] = It->second.front();
    It->second.erase(It->second.begin());
    if (It->second.empty()) FMore.erase(It);
    return;
  }
  Unplace(I);
}

void TDataSet::TKeyIndex::Unplace(std::size_t Hole) {
  // Backward shift: later slots of the run move into the hole unless their
  // home lies between the hole and them, so that no lookup meets an empty
  // slot before its entry.
  for (std::size_t J = (Hole + 1) & FMask; FSlots[J] >= 0; J = (J + 1) & FMask) {
    int64_t K;
    KeyOf(FSlots[J], K);
    const std::size_t H = Home(K);
    const bool Stays = Hole <= J ? (Hole < H && H <= J) : (Hole < H || H <= J);
    if (Stays) continue;
    FSlots[Hole] = FSlots[J];
    Hole = J;
  }
  FSlots[Hole] = -1;
  --FCount;
}

void TDataSet::TKeyIndex::Shift(int From, int Delta) {
  if (Delta == -1 && FGone.size() < kFoldAfter) {
    // The row at From - 1 is gone (and out of the index): its stored
    // position joins the list, and the rows after it read one lower.
    const int32_t Gone = StoredOf(From - 1);
    FGone.insert(std::lower_bound(FGone.begin(), FGone.end(), Gone), Gone);
    return;
  }
  FoldGone();
  // Without a branch, so that the compiler runs it over many slots at once:
  // it reads and writes the whole table, megabytes at a million rows.
  for (int32_t& Row : FSlots) Row += Delta & -static_cast<int32_t>(Row >= From);
  for (auto& [Key, More] : FMore)
    for (int32_t& Row : More) Row += Delta & -static_cast<int32_t>(Row >= From);
}

void TDataSet::TKeyIndex::FoldGone() {
  if (FGone.empty()) return;
  // Deletions keep the order of the rows, so every position moves by a count
  // that depends on it alone, and the groups of equal keys stay ascending.
  for (int32_t& Row : FSlots)
    if (Row >= 0) Row = Now(Row);
  for (auto& [Key, More] : FMore)
    for (int32_t& Row : More) Row = Now(Row);
  FGone.clear();
}

void TDataSet::TKeyIndex::Rehash(std::size_t Capacity) {
  TLargeVector<int32_t> Old;
  Old.swap(FSlots);
  Reset(Capacity);
  for (const int32_t Row : Old) {
    int64_t Key;
    if (Row >= 0 && KeyOf(Row, Key) == TKeyKind::Key) Place(Row, Key);
  }
}

void TDataSet::TKeyIndex::Reset(std::size_t Capacity) {
  FSlots.clear();
  FSlots.reserve(Capacity);
  FSlots.assign(Capacity, -1);
  FMask = Capacity - 1;
  FShift = 64 - static_cast<unsigned>(std::countr_zero(Capacity));
  FCount = 0;
}

void TDataSet::TKeyIndex::Build() {
  const int Rows = FDataSet.InternalRecordCount();
  FMore.clear();
  FGone.clear();
  Reset(std::bit_ceil(std::max<std::size_t>(16, static_cast<std::size_t>(Rows) * 2)));
  // The keys are read some rows ahead of their probe, and the slot each
  // probe starts at asked for then: the slots of a million keys lie in no
  // order over 8 MB, and one probe after another each waited for its own.
  constexpr int Ahead = 16;
  struct TAhead {
    int64_t Key = 0;
    bool IsKey = false;
  } Window[Ahead];
  const auto ReadAhead = [&](int Row) {
    TAhead& A = Window[Row % Ahead];
    A.IsKey = KeyOf(Row, A.Key) == TKeyKind::Key;
    if (A.IsKey) __builtin_prefetch(&FSlots[Home(A.Key)]);
  };
  for (int Row = 0; Row < std::min(Rows, Ahead); ++Row) ReadAhead(Row);
  for (int Row = 0; Row < Rows; ++Row) {
    const TAhead This = Window[Row % Ahead];
    if (Row + Ahead < Rows) ReadAhead(Row + Ahead);
    if (!This.IsKey) continue;
    const int64_t Key = This.Key;
    const std::size_t I = Slot(Key);
    // In row order: a later row of a key goes after the others.
    if (FSlots[I] < 0) {
      FSlots[I] = Row;
      ++FCount;
    } else {
      FMore[Key].push_back(Row);
    }
  }
}

// ===========================================================================
// TColumnMax

TDataSet::TColumnMax::TColumnMax(const TDataSet& DataSet, const TField& Field) : FDataSet(DataSet), FField(Field) {
  Scan();
}

bool TDataSet::TColumnMax::Largest(int64_t& Value) const {
  if (!FKnown) Scan();
  if (FKeys == 0) return false;
  Value = FMax;
  return true;
}

void TDataSet::TColumnMax::Add(int Row) {
  int64_t Key;
  switch (FDataSet.IndexKey(Row, &FField, Key)) {
    case TKeyKind::None: break;
    case TKeyKind::Other: ++FOthers; break;
    case TKeyKind::Key:
      if (FKnown && (FKeys == 0 || Key > FMax)) FMax = Key;
      ++FKeys;
      break;
  }
}

void TDataSet::TColumnMax::Remove(int Row) {
  int64_t Key;
  switch (FDataSet.IndexKey(Row, &FField, Key)) {
    case TKeyKind::None: break;
    case TKeyKind::Other: --FOthers; break;
    case TKeyKind::Key:
      if (Key == FMax) FKnown = false;
      --FKeys;
      break;
  }
}

void TDataSet::TColumnMax::Scan() const {
  FKeys = FOthers = 0;
  const int Rows = FDataSet.InternalRecordCount();
  for (int Row = 0; Row < Rows; ++Row) {
    int64_t Key;
    switch (FDataSet.IndexKey(Row, &FField, Key)) {
      case TKeyKind::None: break;
      case TKeyKind::Other: ++FOthers; break;
      case TKeyKind::Key:
        if (FKeys++ == 0 || Key > FMax) FMax = Key;
        break;
    }
  }
  FKnown = true;
}

// ===========================================================================
// The key of a row as both aids read it

TDataSet::TKeyKind TDataSet::IndexKey(int Record, const TField* Field, int64_t& Key) const {
  // An integer as held needs no Variant: the index and the maxima of a
  // million rows read three million of them.
  if (InternalGetHeldInteger(Record, Field->GetFieldNo() - 1, Key)) return TKeyKind::Key;
  const Variant Stored = InternalGetValue(Record, Field->GetFieldNo() - 1);
  if (Stored.Type() == Variant::TType::vtInteger) {
    Key = Stored.AsLargeInt();
    return TKeyKind::Key;
  }
  if (Stored.IsNull()) return TKeyKind::None;
  Variant V;
  try {
    V = Field->Convert(Stored);
  } catch (const EConvertError&) {
    return TKeyKind::Other;  // a row that cannot give the type never matches
  }
  if (V.IsNull()) return TKeyKind::None;
  Key = V.AsLargeInt();
  return TKeyKind::Key;
}
