#pragma once
// Platform-internal: the narrow interface between TADOTable and a database
// engine.
//
// An engine opens one table, reports its columns, reads all rows into a
// TRowStore and writes single rows by their row id. TADOTable knows nothing
// else of it, so another engine (a server) only has to implement this.

#include "RowStore_p.h"

#include "platform/DB.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace dbengine {

struct TColumnInfo {
  String Name;
  String DeclaredType;
  TFieldType FieldType = ftString;
  // Large text that the snapshot does not hold: read on demand by row id.
  bool Deferred = false;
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
