// The SQLite implementation of the table engine.

#include "Sqlite_p.h"
#include "TableEngine_p.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace dbengine {
namespace {

// Table and column names reach SQL only as quoted identifiers.
String QuoteIdent(std::string_view Name) {
  String R = "\"";
  for (char C : Name) {
    if (C == '"') R += '"';
    R += C;
  }
  R += '"';
  return R;
}

String DirectoryOf(const String& Path) {
  const auto Slash = Path.find_last_of('/');
  if (Slash == String::npos) return ".";
  return Slash == 0 ? String("/") : Path.substr(0, Slash);
}

// Writable for this process and not marked read-only. Root ignores the
// permission bits, so a file (or directory) whose bits grant nobody write
// access is taken as read-only for everyone, as its owner meant it.
bool Writable(const String& Path) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return false;
  return (St.st_mode & 0222) != 0 && ::access(Path.c_str(), W_OK) == 0;
}

// The column's field type from its declared type, by SQLite's affinity rules
// with Booleans added.
TFieldType FieldTypeFromDeclared(const String& DeclaredType) {
  String T;
  for (char C : DeclaredType) T += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  const auto Has = [&](const char* Part) { return T.find(Part) != String::npos; };
  // Leading word only: "BOOLEAN", "BIT", "YESNO" and the like; SQLite would
  // give them NUMERIC affinity and so store 1 and 0.
  const String Word = T.substr(0, T.find_first_of(" ("));
  if (Word == "BOOL" || Word == "BOOLEAN" || Word == "BIT" || Word == "YESNO" || Word == "LOGICAL") return ftBoolean;
  // SQLite's affinity rules, in their order: INT, then CHAR/CLOB/TEXT, then
  // BLOB or nothing, then REAL/FLOA/DOUB, else NUMERIC.
  if (Has("INT")) return Has("BIGINT") ? ftLargeint : ftInteger;
  if (Has("MEMO") || Has("LONGTEXT") || Has("CLOB")) return ftMemo;
  if (Has("CHAR") || Has("TEXT")) return ftString;
  if (T.empty() || Has("BLOB")) return ftString;
  if (Has("REAL") || Has("FLOA") || Has("DOUB")) return ftFloat;
  if (Has("NUMERIC") || Has("DECIMAL") || Has("NUMBER") || Has("MONEY") || Has("CURRENCY")) return ftFloat;
  // Dates and other names SQLite gives NUMERIC affinity: as text, which
  // shows whatever was stored.
  return ftString;
}

using Sqlite::TConnection;
using Sqlite::TStatement;

// Column Col of the statement's current row into the store.
void StoreColumn(const TStatement& Stmt, int Col, TRowStore& Store, int Row, int StoreCol) {
  switch (Stmt.ColumnType(Col)) {
    case SQLITE_INTEGER: Store.SetInteger(Row, StoreCol, Stmt.ColumnInt64(Col)); break;
    case SQLITE_FLOAT: Store.SetFloat(Row, StoreCol, Stmt.ColumnDouble(Col)); break;
    case SQLITE_TEXT: Store.SetText(Row, StoreCol, Stmt.ColumnText(Col)); break;
    case SQLITE_BLOB: Store.SetText(Row, StoreCol, Stmt.ColumnBlob(Col)); break;
    default: Store.SetNull(Row, StoreCol); break;
  }
}

class TSqliteTable final : public TTableEngine {
public:
  TSqliteTable(const String& Path, const String& Table);

  const std::vector<TColumnInfo>& Columns() const noexcept override { return FColumns; }
  bool ReadOnly() const noexcept override { return FReadOnly; }
  String Location() const override { return FPath; }

  void ReadAll(TRowStore& Store) override;
  bool ReadRow(int64_t RowId, TRowStore& Store, int Row) override;
  Variant ReadValue(int64_t RowId, int Column) override;
  int64_t InsertRow(const std::vector<int>& Columns, const std::vector<Variant>& Values) override;
  void UpdateRow(int64_t RowId, const std::vector<int>& Columns, const std::vector<Variant>& Values) override;
  void DeleteRow(int64_t RowId) override;
  void Begin() override;
  void Commit() override;
  void Rollback() noexcept override;

private:
  TConnection& Db() const noexcept { return *FConnection; }
  // "rowid, "a", "b"" over the columns the snapshot holds.
  String HeldColumns() const;
  void CheckChanged(const char* What);

  String FPath;
  String FTable;      // quoted
  String FRowIdName;  // rowid, or an alias of it not taken by a column
  bool FReadOnly = false;
  std::vector<TColumnInfo> FColumns;
  // Declared before the statements, so that they are finalized first.
  std::unique_ptr<TConnection> FConnection;
  std::unique_ptr<TStatement> FReadRow;
  std::unique_ptr<TStatement> FDeleteRow;
  std::vector<std::unique_ptr<TStatement>> FReadValue;  // per column, prepared on first use
};

TSqliteTable::TSqliteTable(const String& Path, const String& Table) : FPath(Path), FTable(QuoteIdent(Table)) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) throw EDatabaseError("Database file not found: '" + Path + "'");
  if (S_ISDIR(St.st_mode)) throw EDatabaseError("'" + Path + "' is a directory, not a database file");
  // The journal goes beside the file, so a directory that cannot be written
  // makes the database read-only as much as the file itself does.
  FReadOnly = !Writable(Path) || !Writable(DirectoryOf(Path));

  // Never SQLITE_OPEN_CREATE: a missing file is an error, not a new database.
  FConnection = std::make_unique<TConnection>(Path, FReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  // Another program may hold a lock for a moment; wait for it a little.
  Db().SetBusyTimeout(5000);
  if (sqlite3_db_readonly(Db().Handle(), "main") == 1) FReadOnly = true;

  // The column list and declared types, from a statement that reads nothing.
  // This is also where a file that is not a database, or a missing table,
  // shows up.
  try {
    TStatement Probe(Db(), "SELECT * FROM " + FTable + " LIMIT 0");
    const int Count = Probe.ColumnCount();
    for (int I = 0; I < Count; ++I) {
      TColumnInfo Info;
      Info.Name = Probe.ColumnName(I);
      Info.DeclaredType = Probe.ColumnDeclType(I);
      Info.FieldType = FieldTypeFromDeclared(Info.DeclaredType);
      Info.Deferred = Info.FieldType == ftMemo;
      FColumns.push_back(std::move(Info));
    }
  } catch (const EDatabaseError& E) {
    throw EDatabaseError("Cannot open table " + FTable + " in '" + Path + "': " + E.Message());
  }

  for (const char* Candidate : {"rowid", "_rowid_", "oid"}) {
    if (std::none_of(FColumns.begin(), FColumns.end(), [&](const TColumnInfo& C) { return SameText(C.Name, Candidate); })) {
      FRowIdName = Candidate;
      break;
    }
  }
  try {
    if (FRowIdName.empty()) throw EDatabaseError("its columns hide the row id");
    TStatement Probe(Db(), "SELECT " + FRowIdName + " FROM " + FTable + " LIMIT 0");
  } catch (const EDatabaseError& E) {
    throw EDatabaseError("Table " + FTable + " has no row id (WITHOUT ROWID tables and views cannot be opened): " + E.Message());
  }
  FReadValue.resize(FColumns.size());
}

String TSqliteTable::HeldColumns() const {
  String Sql = FRowIdName;
  for (const TColumnInfo& C : FColumns)
    if (!C.Deferred) Sql += ", " + QuoteIdent(C.Name);
  return Sql;
}

void TSqliteTable::ReadAll(TRowStore& Store) {
  Store.Clear();
  {
    // Grown row by row, the snapshot's columns would be copied over and over
    // on their way to a million rows. The span of the row ids is the row
    // count unless rows were deleted, and the engine reads it from the two
    // ends of the table's b-tree, where count(*) would read every page.
    // Room reserved beyond the rows read is never touched, so it costs no
    // memory; the cap keeps a table with far-apart ids from asking for much.
    TStatement Ends(Db(), "SELECT (SELECT max(" + FRowIdName + ") FROM " + FTable + "), (SELECT min(" + FRowIdName +
                              ") FROM " + FTable + ")");
    if (Ends.Step() && Ends.ColumnType(0) == SQLITE_INTEGER) {
      const int64_t Max = Ends.ColumnInt64(0);
      const int64_t Min = Ends.ColumnInt64(1);
      constexpr uint64_t Cap = uint64_t{1} << 22;
      // Unsigned: the difference of two ids far apart does not fit a signed one.
      const uint64_t Distance = static_cast<uint64_t>(Max) - static_cast<uint64_t>(Min);
      // A quarter more, so that the rows the user adds next do not each time
      // move the whole snapshot to larger room.
      if (Max >= Min) Store.Reserve(static_cast<std::size_t>(Distance < Cap ? Distance + 1 + Distance / 4 : Cap));
    }
  }
  TStatement Select(Db(), "SELECT " + HeldColumns() + " FROM " + FTable + " ORDER BY " + FRowIdName);
  while (Select.Step()) {
    const int Row = Store.RowCount();
    Store.InsertRow(Row, Select.ColumnInt64(0));
    int Col = 1;
    for (int I = 0; I < static_cast<int>(FColumns.size()); ++I) {
      if (FColumns[static_cast<std::size_t>(I)].Deferred) Store.SetDeferred(Row, I);
      else StoreColumn(Select, Col++, Store, Row, I);
    }
  }
}

bool TSqliteTable::ReadRow(int64_t RowId, TRowStore& Store, int Row) {
  if (!FReadRow)
    FReadRow = std::make_unique<TStatement>(Db(), "SELECT " + HeldColumns() + " FROM " + FTable + " WHERE " + FRowIdName + " = ?");
  FReadRow->Reset();
  FReadRow->BindInt64(1, RowId);
  if (!FReadRow->Step()) return false;
  int Col = 1;
  for (int I = 0; I < static_cast<int>(FColumns.size()); ++I) {
    if (FColumns[static_cast<std::size_t>(I)].Deferred) Store.SetDeferred(Row, I);
    else StoreColumn(*FReadRow, Col++, Store, Row, I);
  }
  FReadRow->Reset();
  return true;
}

Variant TSqliteTable::ReadValue(int64_t RowId, int Column) {
  auto& Stmt = FReadValue.at(static_cast<std::size_t>(Column));
  if (!Stmt)
    Stmt = std::make_unique<TStatement>(Db(), "SELECT " + QuoteIdent(FColumns[static_cast<std::size_t>(Column)].Name) +
                                                  " FROM " + FTable + " WHERE " + FRowIdName + " = ?");
  Stmt->Reset();
  Stmt->BindInt64(1, RowId);
  Variant Result;
  if (Stmt->Step()) Result = Stmt->ColumnValue(0);
  Stmt->Reset();
  return Result;
}

void TSqliteTable::CheckChanged(const char* What) {
  if (Db().Changes() == 0)
    throw EDatabaseError(String("Row cannot be located for ") + What + ": it was changed or deleted by another program");
}

int64_t TSqliteTable::InsertRow(const std::vector<int>& Columns, const std::vector<Variant>& Values) {
  String Sql = "INSERT INTO " + FTable;
  if (Columns.empty()) {
    Sql += " DEFAULT VALUES";
  } else {
    String Names, Marks;
    for (std::size_t I = 0; I < Columns.size(); ++I) {
      Names += (I ? ", " : "") + QuoteIdent(FColumns.at(static_cast<std::size_t>(Columns[I])).Name);
      Marks += I ? ", ?" : "?";
    }
    Sql += " (" + Names + ") VALUES (" + Marks + ")";
  }
  TStatement Insert(Db(), Sql);
  for (std::size_t I = 0; I < Values.size(); ++I) Insert.Bind(static_cast<int>(I) + 1, Values[I]);
  Insert.Run();
  return Db().LastInsertRowId();
}

void TSqliteTable::UpdateRow(int64_t RowId, const std::vector<int>& Columns, const std::vector<Variant>& Values) {
  if (Columns.empty()) return;
  String Sql = "UPDATE " + FTable + " SET ";
  for (std::size_t I = 0; I < Columns.size(); ++I)
    Sql += (I ? ", " : "") + QuoteIdent(FColumns.at(static_cast<std::size_t>(Columns[I])).Name) + " = ?";
  Sql += " WHERE " + FRowIdName + " = ?";
  TStatement Update(Db(), Sql);
  for (std::size_t I = 0; I < Values.size(); ++I) Update.Bind(static_cast<int>(I) + 1, Values[I]);
  Update.BindInt64(static_cast<int>(Values.size()) + 1, RowId);
  Update.Run();
  CheckChanged("updating");
}

void TSqliteTable::DeleteRow(int64_t RowId) {
  if (!FDeleteRow) FDeleteRow = std::make_unique<TStatement>(Db(), "DELETE FROM " + FTable + " WHERE " + FRowIdName + " = ?");
  FDeleteRow->Reset();
  FDeleteRow->BindInt64(1, RowId);
  FDeleteRow->Run();
  CheckChanged("deleting");
}

void TSqliteTable::Begin() {
  // IMMEDIATE takes the write lock now, so that a busy database fails here
  // (after the busy timeout) rather than halfway through.
  Db().Exec("BEGIN IMMEDIATE");
}

void TSqliteTable::Commit() {
  Db().Exec("COMMIT");
}

void TSqliteTable::Rollback() noexcept {
  // After some errors SQLite has rolled back already. A rollback that fails
  // leaves nothing to do: the engine rolls back the open transaction when
  // the connection closes, and nothing here may raise.
  if (Db().InTransaction()) Db().TryExec("ROLLBACK");
}

}  // namespace

std::unique_ptr<TTableEngine> OpenSqliteTable(const String& Path, const String& Table) {
  return std::make_unique<TSqliteTable>(Path, Table);
}

}  // namespace dbengine
