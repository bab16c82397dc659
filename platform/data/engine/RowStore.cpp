/*
 * Keeps a table's rows column by column: a type per cell beside a payload array that is absent, 32
 * bits or 64 bits wide, and grows wider when a value needs it. Short texts lie in the column's
 * arena and others in a separate list, with the payload saying where. Deleting a row only marks
 * its slot, so row numbers are translated to array positions until Squeeze closes the gaps, and
 * code that treats the two as equal must squeeze first. Setting a value releases the old cell,
 * widens the column if needed, then writes. Overwritten text counts as garbage until Compact
 * rewrites the arena.
 */
#include "RowStore_p.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace dbengine {

namespace {
// A short text's payload: its length, its block and its offset there.
constexpr unsigned LengthBits = 24, OffsetBits = 24;
// The largest length that 24 bits hold, 16,777,215 bytes. It doubles as the mask that takes the
// length out of a payload.
constexpr std::size_t MaxShortText = (std::size_t{1} << LengthBits) - 1;
// These checks keep Pack lossless: an offset within a block fits its 24 bits, a block number fits
// the 16 bits left over, and a text of the greatest short length still fits into one block.
static_assert(TTextArena::MaxBlock <= (std::size_t{1} << OffsetBits));
static_assert(TTextArena::MaxBlocks <= (std::size_t{1} << (64 - LengthBits - OffsetBits)));
static_assert(MaxShortText <= TTextArena::MaxBlock);

// Block in the top 16 bits, offset in the middle 24, length in the low 24: block 1, offset 16,
// length 5 gives 0x0001000010000005. The length must not exceed MaxShortText, or it would spill
// into the offset.
uint64_t Pack(TTextArena::TPlace Place, std::size_t Length) noexcept {
  return (static_cast<uint64_t>(Place.Block) << (LengthBits + OffsetBits)) |
         (static_cast<uint64_t>(Place.Offset) << LengthBits) | Length;
}
TTextArena::TPlace PlaceOf(uint64_t P) noexcept {
  return {static_cast<uint32_t>(P >> (LengthBits + OffsetBits)),
          static_cast<uint32_t>((P >> LengthBits) & ((uint64_t{1} << OffsetBits) - 1))};
}
// Garbage in an arena is reclaimed once it is both large and most of it.
constexpr std::size_t CompactThreshold = 1 << 20;

std::size_t Index(int I) { return static_cast<std::size_t>(I); }
}  // namespace

TRowStore::TRowStore(int ColumnCount) : FColumns(Index(ColumnCount)) {}

// Returns a row number, not a slot, or -1 if no live row has the id. A correct hint saves the
// scan; a wrong or out of range one only costs the check.
int TRowStore::FindRowId(int64_t Id, int Hint) const noexcept {
  if (Hint >= 0 && Hint < RowCount() && FRowIds[Slot(Hint)] == Id) return Hint;
  for (auto It = std::find(FRowIds.begin(), FRowIds.end(), Id); It != FRowIds.end();
       It = std::find(It + 1, FRowIds.end(), Id)) {
    const auto S = static_cast<std::size_t>(It - FRowIds.begin());
    const auto Gone = std::lower_bound(FGone.begin(), FGone.end(), S);
    // DeleteRow leaves the id in FRowIds until the next squeeze, so a hit may be stale and the
    // search goes on behind it.
    if (Gone != FGone.end() && *Gone == S) continue;  // the id of a deleted row
    // Gone slots before S are subtracted: with slots 1 and 3 gone, a hit in slot 4 is row 2.
    return static_cast<int>(S - static_cast<std::size_t>(Gone - FGone.begin()));
  }
  return -1;
}

void TRowStore::InsertRow(int Pos, int64_t Id) {
  // Appending needs no squeeze, as gone slots further up do not affect a new last slot. A column
  // that has no payload array yet gets only a type.
  if (Pos == RowCount()) {  // reading a table appends a million times
    FRowIds.push_back(Id);
    for (TColumn& C : FColumns) {
      C.Types.push_back(TCell::Null);
      if (C.Width == TWidth::Narrow) C.Narrow.push_back(0);
      else if (C.Width == TWidth::Wide) C.Payload.push_back(0);
    }
    return;
  }
  // From here on Pos is used directly as an array position, which holds only once no gone slots
  // remain.
  Squeeze();
  FRowIds.insert(FRowIds.begin() + Pos, Id);
  for (TColumn& C : FColumns) {
    C.Types.insert(C.Types.begin() + Pos, TCell::Null);
    if (C.Width == TWidth::Narrow) C.Narrow.insert(C.Narrow.begin() + Pos, 0);
    else if (C.Width == TWidth::Wide) C.Payload.insert(C.Payload.begin() + Pos, 0);
  }
}

// Moves the rows of Other behind these and leaves Other empty on either path. Both stores must
// have the same columns, since they are paired by index.
void TRowStore::Append(TRowStore&& Other) {
  Squeeze();
  Other.Squeeze();
  const std::size_t Rows = FRowIds.size(), More = Other.FRowIds.size();
  // Too many blocks of text for one arena: cell by cell, texts copied.
  bool Adoptable = true;
  // Checked for the whole set of columns before anything is changed, so the slower path starts
  // from an untouched store.
  for (std::size_t Col = 0; Col < FColumns.size(); ++Col)
    Adoptable = Adoptable && FColumns[Col].Arena.BlockCount() + Other.FColumns[Col].Arena.BlockCount() <= TTextArena::MaxBlocks;
  if (!Adoptable) {
    for (int Row = 0; Row < Other.RowCount(); ++Row) {
      const int To = RowCount();
      InsertRow(To, Other.RowId(Row));
      for (int Col = 0; Col < ColumnCount(); ++Col) CopyCell(To, Col, Other, Row);
    }
    Other.Clear();
    return;
  }
  FRowIds.insert(FRowIds.end(), Other.FRowIds.begin(), Other.FRowIds.end());
  for (std::size_t Col = 0; Col < FColumns.size(); ++Col) {
    TColumn& C = FColumns[Col];
    TColumn& O = Other.FColumns[Col];
    // Must come before the types are appended: WidenTo sizes the payload array by the number of
    // types, which here still has to be the old row count.
    Widen(C, std::max(C.Width, O.Width));
    C.Types.insert(C.Types.end(), O.Types.begin(), O.Types.end());
    uint32_t FirstBlock = 0;
    C.Arena.Adopt(O.Arena, FirstBlock);  // cannot fail: counted above
    const std::size_t FirstLong = C.Long.size();
    C.Long.insert(C.Long.end(), std::make_move_iterator(O.Long.begin()), std::make_move_iterator(O.Long.end()));
    // Adopted blocks bring their dead bytes along, so the count of them moves over too.
    C.Garbage += O.Garbage;
    if (C.Width == TWidth::Narrow) {
      // Other's column is narrow too, or holds nothing yet.
      if (O.Width == TWidth::Narrow) C.Narrow.insert(C.Narrow.end(), O.Narrow.begin(), O.Narrow.end());
      else C.Narrow.resize(Rows + More, 0);
    } else if (C.Width == TWidth::Wide) {
      C.Payload.reserve(Rows + More);
      for (std::size_t S = 0; S < More; ++S) {
        // Integers and floats are taken over as they are; only payloads that refer to text need
        // shifting.
        int64_t P = O.Width == TWidth::Wide ? O.Payload[S] : O.Width == TWidth::Narrow ? O.Narrow[S] : 0;
        if (O.Types[S] == TCell::Text) {
          const auto Packed = static_cast<uint64_t>(P);
          TTextArena::TPlace Place = PlaceOf(Packed);
          // Other's block numbers started at 0 in its own arena and now start at FirstBlock: with
          // FirstBlock 2, its block 1 becomes block 3. Offset and length stay.
          Place.Block += FirstBlock;
          P = static_cast<int64_t>(Pack(Place, Packed & MaxShortText));
        } else if (O.Types[S] == TCell::LongText) {
          // The payload of a long text is its index in Long: behind 3 entries already here,
          // Other's index 1 becomes 4.
          P += static_cast<int64_t>(FirstLong);
        }
        C.Payload.push_back(P);
      }
    }
  }
  Other.Clear();
}

void TRowStore::DeleteRow(int Row) {
  const std::size_t S = Slot(Row);
  // Released at once, so that long texts are freed and short ones counted as garbage, and the gone
  // slot is Null for whoever walks the slots, as Compact does.
  for (TColumn& C : FColumns) Release(C, S);
  // FGone stays sorted, which the binary search in FindRowId and the single pass in Squeeze rely
  // on.
  FGone.insert(std::upper_bound(FGone.begin(), FGone.end(), S), S);
  // Squeezed once the gone slots are many: positions then cost a search
  // among them on every read, and the squeeze moves every row once for them
  // all.
  if (FGone.size() > 1024) Squeeze();
}

// Closes the gaps in one pass, keeping the order of rows. With slots 1 and 3 of five gone, slot 2
// moves to 1 and slot 4 to 2, and the arrays are cut to 3. Texts do not move, only the payloads
// that refer to them.
void TRowStore::Squeeze() {
  if (FGone.empty()) return;
  std::size_t To = FGone.front();
  auto Gone = FGone.begin();
  for (std::size_t From = To; From < FRowIds.size(); ++From) {
    if (Gone != FGone.end() && *Gone == From) {
      ++Gone;
      continue;
    }
    FRowIds[To] = FRowIds[From];
    for (TColumn& C : FColumns) {
      C.Types[To] = C.Types[From];
      if (C.Width == TWidth::Narrow) C.Narrow[To] = C.Narrow[From];
      else if (C.Width == TWidth::Wide) C.Payload[To] = C.Payload[From];
    }
    ++To;
  }
  FRowIds.resize(To);
  for (TColumn& C : FColumns) {
    C.Types.resize(To);
    if (C.Width == TWidth::Narrow) C.Narrow.resize(To);
    else if (C.Width == TWidth::Wide) C.Payload.resize(To);
  }
  FGone.clear();
}

void TRowStore::Clear() noexcept {
  FRowIds.clear();
  FGone.clear();
  // A fresh column also drops the width, the arena and any room reserved earlier.
  for (TColumn& C : FColumns) C = TColumn();
}

void TRowStore::Reserve(std::size_t Rows) {
  FRowIds.reserve(Rows);
  for (TColumn& C : FColumns) {
    C.Types.reserve(Rows);
    // Both widths get room, as which one the column will use is known only once values arrive.
    C.Payload.reserve(Rows);
    C.Narrow.reserve(Rows);
    // Text at a guess of 16 bytes a row, up to 64 MiB: room never written
    // is never touched, so a column without text costs nothing for it.
    const std::size_t Text = std::min<std::size_t>(Rows * 16, std::size_t{64} << 20);
    C.Arena.Reserve(Text);
  }
}

// A text cell's payload is read only once the cell is known to be text: a
// column of integers alone or of nothing has no wide payloads at all.
std::string_view TRowStore::Text(int Row, int Col) const noexcept {
  const TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  switch (C.Types[S]) {
    case TCell::Text: {
      const auto P = static_cast<uint64_t>(C.Payload[S]);
      return C.Arena.View(PlaceOf(P), P & MaxShortText);
    }
    case TCell::LongText: return C.Long[static_cast<std::size_t>(C.Payload[S])];
    default: return {};
  }
}

TSharedText TRowStore::SharedText(int Row, int Col) const noexcept {
  const TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  // Only short texts lie in an arena block that can be handed out along with the view. For other
  // cells the second member is null, so nothing there keeps the text alive.
  if (C.Types[S] != TCell::Text) return {Text(Row, Col), nullptr};
  const auto P = static_cast<uint64_t>(C.Payload[S]);
  return {C.Arena.View(PlaceOf(P), P & MaxShortText), C.Arena.Block(PlaceOf(P).Block)};
}

Variant TRowStore::Get(int Row, int Col) const {
  switch (Type(Row, Col)) {
    case TCell::Integer: return Variant(Integer(Row, Col));
    case TCell::Float: return Variant(Float(Row, Col));
    case TCell::Text:
    case TCell::LongText: return Variant(String(Text(Row, Col)));
    // A deferred cell reads as an empty Variant just like a null one; only Type tells them apart.
    case TCell::Null:
    case TCell::Deferred: break;
  }
  return Variant();
}

bool TRowStore::SameCell(int Row, int Col, const TRowStore& Other, int OtherRow) const noexcept {
  TCell Mine = Type(Row, Col), Theirs = Other.Type(OtherRow, Col);
  // A text is short or long by where it fits, not by what it is.
  const auto Textual = [](TCell C) { return C == TCell::Text || C == TCell::LongText; };
  if (Textual(Mine) && Textual(Theirs)) return Text(Row, Col) == Other.Text(OtherRow, Col);
  if (Mine != Theirs) return false;
  switch (Mine) {
    case TCell::Integer:
    // Floats are compared through their stored bits, so 0.0 and -0.0 count as different and a NaN
    // equals one with the same bits.
    case TCell::Float: return Integer(Row, Col) == Other.Integer(OtherRow, Col);
    default: return true;
  }
}

// Has to agree with SameCell, since MatchRows looks up candidates by hash before comparing them:
// both kinds of text share the tag 3 and hash their bytes alike. The other tags keep integer 0,
// float 0.0 and null apart.
uint64_t TRowStore::HashCell(int Row, int Col) const noexcept {
  uint64_t H = 0xCBF29CE484222325ull;
  const auto Mix = [&H](uint64_t V) { H = (H ^ V) * 0x100000001B3ull; };
  switch (Type(Row, Col)) {
    case TCell::Text:
    case TCell::LongText:
      Mix(3);
      for (const char C : Text(Row, Col)) Mix(static_cast<unsigned char>(C));
      break;
    case TCell::Integer: Mix(1); Mix(static_cast<uint64_t>(Integer(Row, Col))); break;
    case TCell::Float: Mix(2); Mix(static_cast<uint64_t>(Integer(Row, Col))); break;
    case TCell::Null: Mix(0); break;
    case TCell::Deferred: Mix(5); break;
  }
  return H;
}

void TRowStore::CopyCell(int Row, int Col, const TRowStore& From, int FromRow) {
  switch (From.Type(FromRow, Col)) {
    case TCell::Null: SetNull(Row, Col); break;
    case TCell::Deferred: SetDeferred(Row, Col); break;
    case TCell::Integer: SetInteger(Row, Col, From.Integer(FromRow, Col)); break;
    case TCell::Float: SetFloat(Row, Col, From.Float(FromRow, Col)); break;
    case TCell::Text:
    // SetText decides anew where the text goes, so a long text here may become a short one in the
    // target and the reverse.
    case TCell::LongText: SetText(Row, Col, From.Text(FromRow, Col)); break;
  }
}

// Brings a slot back to Null with a zero payload; the setters call it before they write.
void TRowStore::Release(TColumn& C, std::size_t S) noexcept {
  // A Null cell holds nothing, its payload is 0 already: reading a table
  // sets a million cells of fresh rows.
  if (C.Types[S] == TCell::Null) return;
  // Text lies only in wide columns.
  if (C.Width == TWidth::Wide) {
    const auto P = static_cast<uint64_t>(C.Payload[S]);
    // Arena bytes cannot be given back singly and are only counted. A long text is freed by the
    // swap, but its emptied entry stays in Long, because removing it would shift the indexes other
    // cells hold.
    if (C.Types[S] == TCell::Text) C.Garbage += P & MaxShortText;
    else if (C.Types[S] == TCell::LongText) String().swap(C.Long[P]);
    C.Payload[S] = 0;
  } else if (C.Width == TWidth::Narrow) {
    C.Narrow[S] = 0;
  }
  C.Types[S] = TCell::Null;
}

void TRowStore::WidenTo(TColumn& C, TWidth Width) {
  if (Width == TWidth::Narrow) {
    C.Narrow.assign(C.Types.size(), 0);
  } else {
    // Into the room reserved for it, if any: assign keeps a capacity that
    // suffices.
    C.Payload.assign(C.Types.size(), 0);
    // Copying from 32 to 64 bits keeps the sign, so -5 stays -5. The narrow array is then freed,
    // as a column uses one of the two.
    if (C.Width == TWidth::Narrow) std::copy(C.Narrow.begin(), C.Narrow.end(), C.Payload.begin());
    std::vector<int32_t>().swap(C.Narrow);
  }
  C.Width = Width;
}

void TRowStore::SetNull(int Row, int Col) noexcept { Release(FColumns[Index(Col)], Slot(Row)); }

void TRowStore::SetDeferred(int Row, int Col) noexcept {
  TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  Release(C, S);
  // The type alone marks the cell, so a column without payloads need not get any.
  C.Types[S] = TCell::Deferred;
}

void TRowStore::SetInteger(int Row, int Col, int64_t Value) {
  TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  Release(C, S);
  // One value such as 5,000,000,000 makes the whole column wide, and later small values do not
  // narrow it again.
  if (C.Width != TWidth::Wide && Value >= std::numeric_limits<int32_t>::min() &&
      Value <= std::numeric_limits<int32_t>::max()) {
    Widen(C, TWidth::Narrow);
    C.Types[S] = TCell::Integer;
    C.Narrow[S] = static_cast<int32_t>(Value);
    return;
  }
  Widen(C, TWidth::Wide);
  C.Types[S] = TCell::Integer;
  C.Payload[S] = Value;
}

void TRowStore::SetFloat(int Row, int Col, double Value) {
  TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  Release(C, S);
  Widen(C, TWidth::Wide);
  C.Types[S] = TCell::Float;
  C.Payload[S] = std::bit_cast<int64_t>(Value);
}

void TRowStore::SetText(int Row, int Col, std::string_view Value) {
  TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  Release(C, S);
  Widen(C, TWidth::Wide);
  TTextArena::TPlace Place;
  // A text goes to Long if it is over the short limit or if the arena has no place for it, so a
  // LongText cell is not necessarily long.
  if (Value.size() <= MaxShortText && C.Arena.Append(Value, Place)) {
    C.Types[S] = TCell::Text;
    C.Payload[S] = static_cast<int64_t>(Pack(Place, Value.size()));
  } else {
    C.Long.emplace_back(Value);
    C.Types[S] = TCell::LongText;
    C.Payload[S] = static_cast<int64_t>(C.Long.size() - 1);
  }
  // Both limits must be passed: 2 MiB of garbage in a 3 MiB arena compacts, in a 10 MiB arena it
  // does not. Done last, so that the new cell's payload is rewritten with the others.
  if (C.Garbage > CompactThreshold && C.Garbage > C.Arena.Size() / 2) Compact(C);
}

// Into a fresh arena: the old blocks go once nobody else holds them, and
// what others hold of them stays as it was.
void TRowStore::Compact(TColumn& C) {
  TTextArena Arena;
  Arena.Reserve(C.Arena.Size() - C.Garbage);
  // Walks slots rather than rows; gone slots are Null and drop out at the type check.
  for (std::size_t Row = 0; Row < C.Types.size(); ++Row) {
    if (C.Types[Row] != TCell::Text) continue;
    const auto P = static_cast<uint64_t>(C.Payload[Row]);
    const std::size_t Length = P & MaxShortText;
    const std::string_view Value = C.Arena.View(PlaceOf(P), Length);
    TTextArena::TPlace Place;
    if (Arena.Append(Value, Place)) {
      C.Payload[Row] = static_cast<int64_t>(Pack(Place, Length));
    } else {  // out of blocks: as SetText does
      C.Long.emplace_back(Value);
      C.Types[Row] = TCell::LongText;
      C.Payload[Row] = static_cast<int64_t>(C.Long.size() - 1);
    }
  }
  // Only now may the old arena go, as the views copied from above pointed into it.
  C.Arena = std::move(Arena);
  C.Garbage = 0;
}

void TRowStore::Set(int Row, int Col, const Variant& Value) {
  switch (Value.Type()) {
    case Variant::TType::vtNull: SetNull(Row, Col); break;
    case Variant::TType::vtInteger: SetInteger(Row, Col, Value.AsLargeInt()); break;
    // Booleans are stored as 1 or 0 and come back from Get as integers.
    case Variant::TType::vtBoolean: SetInteger(Row, Col, Value.AsBoolean() ? 1 : 0); break;
    case Variant::TType::vtDouble: SetFloat(Row, Col, Value.AsFloat()); break;
    case Variant::TType::vtString: SetText(Row, Col, Value.AsString()); break;
  }
}

}  // namespace dbengine
