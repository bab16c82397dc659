#pragma once
// Platform-internal: the narrow interface between TADOTable and a database
// engine, and the compact row store the table's snapshot lives in.
//
// An engine opens one table, reports its columns, reads all rows into a
// TRowStore and writes single rows by their row id. TADOTable knows nothing
// else of it, so another engine (a server) only has to implement this.

#include "platform/DB.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace dbengine {

struct TColumnInfo {
  String Name;
  String DeclaredType;
  TFieldType FieldType = ftString;
  // Large text that the snapshot does not hold: read on demand by row id.
  bool Deferred = false;
};

// The snapshot: one row id per row and, per column, one type byte and one
// 64-bit payload per row. Text lives in a per-column arena, the payload
// holding its offset and length; this keeps a million rows of a handful of
// short columns in a few tens of megabytes.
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
  // Position of the row with that id, or -1; looks at Hint first.
  int FindRowId(int64_t Id, int Hint) const noexcept;

  // A new row of Null cells at Pos (RowCount() appends).
  void InsertRow(int Pos, int64_t Id);
  void DeleteRow(int Row);
  void Clear() noexcept;
  void Reserve(std::size_t Rows);

  TCell Type(int Row, int Col) const noexcept;
  int64_t Integer(int Row, int Col) const noexcept;
  double Float(int Row, int Col) const noexcept;
  std::string_view Text(int Row, int Col) const noexcept;
  Variant Get(int Row, int Col) const;  // Deferred reads as Null

  void SetNull(int Row, int Col) noexcept;
  void SetDeferred(int Row, int Col) noexcept;
  void SetInteger(int Row, int Col, int64_t Value) noexcept;
  void SetFloat(int Row, int Col, double Value) noexcept;
  void SetText(int Row, int Col, std::string_view Value);
  void Set(int Row, int Col, const Variant& Value);  // Booleans as 1 and 0

private:
  struct TColumn {
    std::vector<TCell> Types;
    std::vector<int64_t> Payload;
    String Arena;                  // short texts, back to back
    std::size_t Garbage = 0;       // bytes of the arena no cell refers to any more
    std::vector<String> Long;      // texts too long for the packed payload
  };
  // The slot of the row at a position.
  std::size_t Slot(int Row) const noexcept {
    return FGone.empty() ? static_cast<std::size_t>(Row) : SlotPastGone(Row);
  }
  std::size_t SlotPastGone(int Row) const noexcept;
  void Squeeze();
  void Release(TColumn& C, std::size_t Slot) noexcept;
  void Compact(TColumn& C);

  std::vector<int64_t> FRowIds;  // by slot
  std::vector<TColumn> FColumns;
  std::vector<std::size_t> FGone;  // slots of deleted rows, ascending
};

class TTableEngine {
public:
  virtual ~TTableEngine() = default;

  // In table order; fixed while the engine is open.
  virtual const std::vector<TColumnInfo>& Columns() const noexcept = 0;
  // The file or the connection cannot be written.
  virtual bool ReadOnly() const noexcept = 0;
  // Where the data is, for messages.
  virtual String Location() const = 0;

  // All rows in the table's own order; deferred columns as Deferred cells.
  virtual void ReadAll(TRowStore& Store) = 0;
  // One row's non-deferred columns into row Row of Store; false when the row
  // is gone.
  virtual bool ReadRow(int64_t RowId, TRowStore& Store, int Row) = 0;
  // One value, deferred or not; Null when the row is gone.
  virtual Variant ReadValue(int64_t RowId, int Column) = 0;

  // Columns and Values are parallel; the row id of the new row is returned.
  virtual int64_t InsertRow(const std::vector<int>& Columns, const std::vector<Variant>& Values) = 0;
  virtual void UpdateRow(int64_t RowId, const std::vector<int>& Columns, const std::vector<Variant>& Values) = 0;
  virtual void DeleteRow(int64_t RowId) = 0;

  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
};

// The column's field type from its declared type, by SQLite's affinity rules
// with Booleans added.
TFieldType FieldTypeFromDeclared(const String& DeclaredType);

// Opens Table in the SQLite file Path. The file must exist; it is never
// created. Raises EDatabaseError with the engine's message.
std::unique_ptr<TTableEngine> OpenSqliteTable(const String& Path, const String& Table);

// A transaction over one engine: rolled back unless committed.
class TTransaction {
public:
  explicit TTransaction(TTableEngine& Engine) : FEngine(Engine) { FEngine.Begin(); }
  ~TTransaction() {
    if (!FDone) FEngine.Rollback();
  }
  void Commit() {
    FEngine.Commit();
    FDone = true;
  }
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

private:
  TTableEngine& FEngine;
  bool FDone = false;
};

}  // namespace dbengine
