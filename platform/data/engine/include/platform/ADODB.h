#pragma once
// TADOTable: a whole database table as a dataset, reached through a
// connection string. The one provider is SQLite:
//
//   Provider=SQLite;Data Source=/path/to/file.db;Persist Security Info=False
//
// Keys are matched without regard to letter case; keys it does not know are
// ignored. The table is read whole, in its own order (rowid), into a static
// snapshot; every Post and Delete is written through to the file at once.

#include "platform/DB.h"

#include <memory>

enum TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };

namespace dbengine {
class TTableEngine;
class TRowStore;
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
  // A read-only table refuses Edit, Insert, Append and Delete. A database
  // file (or directory) that cannot be written opens read-only too.
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value);

  bool CanModify() const override;

protected:
  void InternalOpen() override;
  void InternalClose() noexcept override;
  int InternalRecordCount() const override;
  Variant InternalGetValue(int Record, int FieldIndex) const override;
  int64_t InternalRecordId(int Record) const override;
  int InternalFindRecord(int64_t Id, int Hint) const override;
  void InternalPost(int Record, bool Inserting, const std::vector<Variant>& Values,
                    const std::vector<bool>& Changed) override;
  void InternalDelete(int Record) override;
  void InternalRefresh() override;

  String CannotModifyMessage() const override;

private:
  void CheckInactive() const;
  // Runs Fn; an engine error comes out with the table's name in front.
  template <class F>
  auto Guarded(F&& Fn) const -> decltype(Fn());
  void InvalidateDeferred() const noexcept;

  String FConnectionString;
  String FTableName;
  TCursorType FCursorType = ctKeyset;
  bool FReadOnly = false;
  std::unique_ptr<dbengine::TTableEngine> FEngine;
  std::unique_ptr<dbengine::TRowStore> FRows;
  // The last large value fetched on demand: (record id, field index) -> value.
  mutable int64_t FDeferredId = 0;
  mutable int FDeferredField = -1;
  mutable Variant FDeferredValue;
};
