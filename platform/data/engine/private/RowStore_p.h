#pragma once
// Platform-internal: the compact row store a table's snapshot lives in,
// filled by the engine (TableEngine_p.h) and read by TADOTable.

#include "platform/DB.h"
#include "platform/SharedText.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dbengine {

// The snapshot: one row id per row and, per column, one type byte and one
// 64-bit payload per row. Text lives in a per-column arena, the payload
// holding its block, its offset there and its length; this keeps a million
// rows of a handful of short columns in a few tens of megabytes. A text once
// written is never changed or moved: a new value goes elsewhere, and the
// arena's blocks are shared with whoever keeps a text (a tree's labels), so
// that what they keep outlives the store and none of its changes reach it.
//
// Rows are addressed by position. A deleted row leaves its slot behind,
// marked gone, rather than moving every row after it (tens of megabytes at a
// million rows, for each deletion); positions skip the gone slots, and the
// slots are squeezed out together once there are many of them.
class TRowStore {
public:
  enum class TCell : uint8_t { Null, Integer, Float, Text, LongText, Deferred };

  explicit TRowStore(int ColumnCount);

  int RowCount() const noexcept { return static_cast<int>(FRowIds.size() - FGone.size()); }
  int ColumnCount() const noexcept { return static_cast<int>(FColumns.size()); }
  int64_t RowId(int Row) const { return FRowIds[Slot(Row)]; }
  void SetRowId(int Row, int64_t Id) { FRowIds[Slot(Row)] = Id; }
  // Position of the row with that id, or -1; looks at Hint first.
  int FindRowId(int64_t Id, int Hint) const noexcept;

  // A new row of Null cells at Pos (RowCount() appends).
  void InsertRow(int Pos, int64_t Id);
  // Other's rows after these, Other left empty: a table read in parts, each
  // part into a store of its own, joined in their order. The columns' text
  // is taken over where it lies, not copied. Both stores have as many
  // columns.
  void Append(TRowStore&& Other);
  void DeleteRow(int Row);
  void Clear() noexcept;
  void Reserve(std::size_t Rows);

  // Inline: the table asks every cell's type before reading it, a million
  // times and more for a tree.
  TCell Type(int Row, int Col) const noexcept { return FColumns[static_cast<std::size_t>(Col)].Types[Slot(Row)]; }
  int64_t Integer(int Row, int Col) const noexcept {
    const TColumn& C = FColumns[static_cast<std::size_t>(Col)];
    return C.Width == TWidth::Narrow ? C.Narrow[Slot(Row)] : C.Payload[Slot(Row)];
  }
  double Float(int Row, int Col) const noexcept { return std::bit_cast<double>(Integer(Row, Col)); }
  std::string_view Text(int Row, int Col) const noexcept;
  // The text with the block it lies in, when it lies in one of the arena's
  // blocks (not for a text too long for them).
  TSharedText SharedText(int Row, int Col) const noexcept;
  Variant Get(int Row, int Col) const;  // Deferred reads as Null

  // Whether a cell holds what a cell of another store (or this one) holds:
  // the same type and the same value, text byte for byte.
  bool SameCell(int Row, int Col, const TRowStore& Other, int OtherRow) const noexcept;
  // A hash of the cell that SameCell's equal cells share.
  uint64_t HashCell(int Row, int Col) const noexcept;
  // Row's cell takes what the cell of another store holds, Deferred included.
  void CopyCell(int Row, int Col, const TRowStore& From, int FromRow);

  void SetNull(int Row, int Col) noexcept;
  void SetDeferred(int Row, int Col) noexcept;
  void SetInteger(int Row, int Col, int64_t Value);
  void SetFloat(int Row, int Col, double Value);
  void SetText(int Row, int Col, std::string_view Value);
  void Set(int Row, int Col, const Variant& Value);  // Booleans as 1 and 0

private:
  // Where a column's payloads lie: nowhere while every cell is Null or
  // Deferred (a memo read only for the row that asks costs nothing a row),
  // in 32 bits while every value is an integer that fits (keys, parent
  // keys, flags: 4 bytes a row instead of 8, a column of a million rows),
  // else in 64.
  enum class TWidth : uint8_t { None, Narrow, Wide };
  struct TColumn {
    std::vector<TCell> Types;
    std::vector<int64_t> Payload;  // Wide
    std::vector<int32_t> Narrow;   // Narrow
    TWidth Width = TWidth::None;
    TTextArena Arena;              // short texts, back to back
    std::size_t Garbage = 0;       // bytes of the arena no cell refers to any more
    std::vector<String> Long;      // texts too long for the packed payload
  };
  // The slot of the row at a position.
  std::size_t Slot(int Row) const noexcept {
    return FGone.empty() ? static_cast<std::size_t>(Row) : SlotPastGone(Row);
  }
  // The smallest K with FGone[K] - K > Row: the slots gone before the row's.
  std::size_t SlotPastGone(int Row) const noexcept {
    std::size_t Low = 0, High = FGone.size();
    while (Low < High) {
      const std::size_t Mid = (Low + High) / 2;
      if (FGone[Mid] - Mid > static_cast<std::size_t>(Row)) High = Mid;
      else Low = Mid + 1;
    }
    return static_cast<std::size_t>(Row) + Low;
  }
  void Squeeze();
  void Release(TColumn& C, std::size_t Slot) noexcept;
  // Makes room for a value as wide as Wide says (no narrower than now).
  static void Widen(TColumn& C, TWidth Width) {
    if (Width > C.Width) WidenTo(C, Width);
  }
  static void WidenTo(TColumn& C, TWidth Width);
  void Compact(TColumn& C);

  std::vector<int64_t> FRowIds;  // by slot
  std::vector<TColumn> FColumns;
  std::vector<std::size_t> FGone;  // slots of deleted rows, ascending
};

}  // namespace dbengine
