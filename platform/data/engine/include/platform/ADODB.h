#pragma once
// TADOTable: a whole database table as a dataset, reached through a
// connection string. Two providers: an SQLite file (the default when no
// provider is named), and a table on a PostgreSQL server, named by a libpq
// connection string or URI:
//
//   Provider=SQLite;Data Source=/path/to/file.db;Persist Security Info=False
//   Provider=PostgreSQL;Data Source="host=db.example.org dbname=notes user=ann"
//   Provider=PostgreSQL;Data Source=postgresql://ann@db.example.org/notes
//
// Keys are matched without regard to letter case; keys it does not know are
// ignored. A server's password is best left to PGPASSWORD or ~/.pgpass;
// messages never show one. The table is read whole, in its own order, into
// a snapshot; every Post and Delete is written through at once, to the row
// the snapshot shows and only while that row is still as it was read
// (TProviderFlag). On a server the rows are named by the table's primary
// key: a table without one (and a view) opens read-only. Others may write
// the table meanwhile: the table takes in what they wrote on its own
// (TDataSet::RefreshChanges).

#include "platform/DB.h"

#include <memory>

enum TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };

namespace dbengine {
class TTableEngine;
class TRowStore;
class TChangeWatch;
}  // namespace dbengine

class TADOTable : public TDataSet {
public:
  explicit TADOTable(TComponent* AOwner);
  ~TADOTable() override;

  const String& GetConnectionString() const noexcept { return FConnectionString; }
  void SetConnectionString(const String& Value);
  const String& GetTableName() const noexcept { return FTableName; }
  void SetTableName(const String& Value);
  // Stored for the form; the snapshot is static whatever is asked.
  TCursorType GetCursorType() const noexcept { return FCursorType; }
  void SetCursorType(TCursorType Value);
  // A read-only table refuses Edit, Insert, Append and Delete. A table that
  // cannot be written opens read-only too: a file or a folder that cannot
  // be written, a view; GetReadOnlyReason says which, for a message.
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value);
  // Why the open table cannot be written; empty when it can, or when
  // ReadOnly alone forbids it.
  String GetReadOnlyReason() const;
  // While another program holds the file's lock, a read or write waits up
  // to this long (ms, 5000 unless set), the window painted and the user's
  // input held back, before it gives up with a plain message.
  int GetLockTimeout() const noexcept { return FLockTimeout; }
  void SetLockTimeout(int Ms);

  bool CanModify() const override;

protected:
  void InternalOpen() override;
  void InternalClose() noexcept override;
  int InternalRecordCount() const override;
  Variant InternalGetValue(int Record, int FieldIndex) const override;
  Variant InternalGetHeldValue(int Record, int FieldIndex) const override;
  bool InternalGetHeldText(int Record, int FieldIndex, TSharedText& Text) const override;
  bool InternalGetHeldInteger(int Record, int FieldIndex, int64_t& Value) const override;
  int64_t InternalRecordId(int Record) const override;
  int InternalFindRecord(int64_t Id, int Hint) const override;
  void InternalPost(TRowWrite& Write) override;
  void InternalDelete(TRowWrite& Write) override;
  bool InternalChanged() override;
  void InternalReadChanges(TRowChanges& Changes, std::vector<int>& Positions) override;

  String CannotModifyMessage() const override;

private:
  class TCheckContext;
  void CheckInactive() const;
  // Runs Fn; an engine error comes out with the table's name in front.
  template <class F>
  auto Guarded(F&& Fn) const -> decltype(Fn());
  void InvalidateDeferred() const noexcept;
  // The columns that say which row is which: the fields flagged pfInKey,
  // else every column the snapshot holds.
  std::vector<int> IdentityColumns() const;
  std::vector<int> KeyColumns() const;
  // Which stored row a record is: its identity's values as held, its id.
  struct TAddress;
  TAddress AddressOf(int Record) const;
  // The key's values, for a message: "RefNo 8".
  String KeyText(const std::vector<Variant>& Values) const;
  [[noreturn]] void Refused(int Outcome, const TAddress& Where, TRowWrite& Write);
  // InternalReadChanges for an engine told which rows others touched: only
  // those read, by key. False, with nothing read, when it was not told.
  bool ReadNamedChanges(TRowChanges& Changes, std::vector<int>& Positions, std::vector<int>& NewPositionOfChange);
  // A row's image as a change reports it.
  static TRowImage ImageFrom(const dbengine::TRowStore& Store, int Row);
  // InternalReadChanges by reading the whole table and comparing.
  void ReadAllChanges(TRowChanges& Changes, std::vector<int>& Positions, std::vector<int>& NewPositionOfChange);
  // Guarded for a write: what the write's check raised goes out as it came.
  template <class F>
  void CheckedWrite(F&& Fn);
  // In a write's transaction: runs its check; whether the snapshot is current.
  bool CheckWrite(TRowWrite& Write);

  String FConnectionString;
  String FTableName;
  TCursorType FCursorType = ctKeyset;
  bool FReadOnly = false;
  int FLockTimeout = 5000;
  std::unique_ptr<dbengine::TTableEngine> FEngine;
  std::unique_ptr<dbengine::TRowStore> FRows;
  // Asks for a look when the engine is told of others' commits.
  std::unique_ptr<dbengine::TChangeWatch> FWatch;
  // The storage's version the snapshot is as new as (TTableEngine::DataVersion).
  uint64_t FReadVersion = 0;
  // The last large value fetched on demand: (record id, field index) -> value.
  mutable int64_t FDeferredId = 0;
  mutable int FDeferredField = -1;
  mutable Variant FDeferredValue;
};
