// The SQLite implementation of the table engine.

#include "TableEngine_p.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

class TConnection {
public:
  TConnection(sqlite3* Db) : FDb(Db) {}
  ~TConnection() { sqlite3_close_v2(FDb); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  sqlite3* Get() const noexcept { return FDb; }

private:
  sqlite3* FDb;
};

[[noreturn]] void Fail(sqlite3* Db, const String& Context = String()) {
  const String Message = sqlite3_errmsg(Db);
  throw EDatabaseError(Context.empty() ? Message : Context + ": " + Message);
}

class TStatement {
public:
  TStatement(sqlite3* Db, const String& Sql) : FDb(Db) {
    if (sqlite3_prepare_v2(Db, Sql.c_str(), static_cast<int>(Sql.size()), &FStmt, nullptr) != SQLITE_OK) {
      const String Message = sqlite3_errmsg(Db);
      sqlite3_finalize(FStmt);
      throw EDatabaseError(Message);
    }
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  sqlite3_stmt* Get() const noexcept { return FStmt; }

  // True for a row, false when done.
  bool Step() {
    const int Rc = sqlite3_step(FStmt);
    if (Rc == SQLITE_ROW) return true;
    if (Rc == SQLITE_DONE) return false;
    Fail(FDb);
  }
  // The bindings stay: every statement that is run again binds all its
  // parameters anew.
  void Reset() noexcept {
    sqlite3_reset(FStmt);  // its code repeats the last step's, reported there already
  }
  void Bind(int Index, const Variant& Value) {
    int Rc = SQLITE_OK;
    switch (Value.Type()) {
      case Variant::TType::vtNull: Rc = sqlite3_bind_null(FStmt, Index); break;
      case Variant::TType::vtInteger: Rc = sqlite3_bind_int64(FStmt, Index, Value.AsLargeInt()); break;
      case Variant::TType::vtBoolean: Rc = sqlite3_bind_int(FStmt, Index, Value.AsBoolean() ? 1 : 0); break;
      case Variant::TType::vtDouble: Rc = sqlite3_bind_double(FStmt, Index, Value.AsFloat()); break;
      case Variant::TType::vtString: {
        const String Text = Value.AsString();
        Rc = sqlite3_bind_text64(FStmt, Index, Text.data(), Text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (Rc != SQLITE_OK) Fail(FDb);
  }
  void Run() {
    while (Step()) {
    }
  }

private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

// Column Col of the statement's current row into the store.
void StoreColumn(sqlite3_stmt* Stmt, int Col, TRowStore& Store, int Row, int StoreCol) {
  switch (sqlite3_column_type(Stmt, Col)) {
    case SQLITE_INTEGER: Store.SetInteger(Row, StoreCol, sqlite3_column_int64(Stmt, Col)); break;
    case SQLITE_FLOAT: Store.SetFloat(Row, StoreCol, sqlite3_column_double(Stmt, Col)); break;
    case SQLITE_TEXT: {
      const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, Col));
      Store.SetText(Row, StoreCol, std::string_view(Text ? Text : "", static_cast<std::size_t>(sqlite3_column_bytes(Stmt, Col))));
      break;
    }
    case SQLITE_BLOB: {
      const auto* Data = static_cast<const char*>(sqlite3_column_blob(Stmt, Col));
      Store.SetText(Row, StoreCol, std::string_view(Data ? Data : "", static_cast<std::size_t>(sqlite3_column_bytes(Stmt, Col))));
      break;
    }
    default: Store.SetNull(Row, StoreCol); break;
  }
}

Variant ColumnValue(sqlite3_stmt* Stmt, int Col) {
  switch (sqlite3_column_type(Stmt, Col)) {
    case SQLITE_INTEGER: return Variant(sqlite3_column_int64(Stmt, Col));
    case SQLITE_FLOAT: return Variant(sqlite3_column_double(Stmt, Col));
    case SQLITE_TEXT: {
      const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, Col));
      return Variant(String(Text ? Text : "", static_cast<std::size_t>(sqlite3_column_bytes(Stmt, Col))));
    }
    case SQLITE_BLOB: {
      const auto* Data = static_cast<const char*>(sqlite3_column_blob(Stmt, Col));
      return Variant(String(Data ? Data : "", static_cast<std::size_t>(sqlite3_column_bytes(Stmt, Col))));
    }
    default: return Variant();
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
  sqlite3* Db() const noexcept { return FConnection->Get(); }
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

  sqlite3* Raw = nullptr;
  // Never SQLITE_OPEN_CREATE: a missing file is an error, not a new database.
  const int Rc = sqlite3_open_v2(Path.c_str(), &Raw, FReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, nullptr);
  FConnection = std::make_unique<TConnection>(Raw);
  if (Rc != SQLITE_OK) {
    const String Message = Raw ? sqlite3_errmsg(Raw) : sqlite3_errstr(Rc);
    throw EDatabaseError("Cannot open database '" + Path + "': " + Message);
  }
  if (sqlite3_extended_result_codes(Db(), 1) != SQLITE_OK) Fail(Db());
  // Another program may hold a lock for a moment; wait for it a little.
  if (sqlite3_busy_timeout(Db(), 5000) != SQLITE_OK) Fail(Db());
  if (sqlite3_db_readonly(Db(), "main") == 1) FReadOnly = true;

  // The column list and declared types, from a statement that reads nothing.
  // This is also where a file that is not a database, or a missing table,
  // shows up.
  try {
    TStatement Probe(Db(), "SELECT * FROM " + FTable + " LIMIT 0");
    const int Count = sqlite3_column_count(Probe.Get());
    for (int I = 0; I < Count; ++I) {
      TColumnInfo Info;
      const char* Name = sqlite3_column_name(Probe.Get(), I);
      const char* Decl = sqlite3_column_decltype(Probe.Get(), I);
      if (!Name) throw EDatabaseError("out of memory");
      Info.Name = Name;
      Info.DeclaredType = Decl ? Decl : "";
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
    if (Ends.Step() && sqlite3_column_type(Ends.Get(), 0) == SQLITE_INTEGER) {
      const sqlite3_int64 Max = sqlite3_column_int64(Ends.Get(), 0);
      const sqlite3_int64 Min = sqlite3_column_int64(Ends.Get(), 1);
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
    Store.InsertRow(Row, sqlite3_column_int64(Select.Get(), 0));
    int Col = 1;
    for (int I = 0; I < static_cast<int>(FColumns.size()); ++I) {
      if (FColumns[static_cast<std::size_t>(I)].Deferred) Store.SetDeferred(Row, I);
      else StoreColumn(Select.Get(), Col++, Store, Row, I);
    }
  }
}

bool TSqliteTable::ReadRow(int64_t RowId, TRowStore& Store, int Row) {
  if (!FReadRow)
    FReadRow = std::make_unique<TStatement>(Db(), "SELECT " + HeldColumns() + " FROM " + FTable + " WHERE " + FRowIdName + " = ?");
  FReadRow->Reset();
  FReadRow->Bind(1, Variant(RowId));
  if (!FReadRow->Step()) return false;
  int Col = 1;
  for (int I = 0; I < static_cast<int>(FColumns.size()); ++I) {
    if (FColumns[static_cast<std::size_t>(I)].Deferred) Store.SetDeferred(Row, I);
    else StoreColumn(FReadRow->Get(), Col++, Store, Row, I);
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
  Stmt->Bind(1, Variant(RowId));
  Variant Result;
  if (Stmt->Step()) Result = ColumnValue(Stmt->Get(), 0);
  Stmt->Reset();
  return Result;
}

void TSqliteTable::CheckChanged(const char* What) {
  if (sqlite3_changes(Db()) == 0)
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
  return sqlite3_last_insert_rowid(Db());
}

void TSqliteTable::UpdateRow(int64_t RowId, const std::vector<int>& Columns, const std::vector<Variant>& Values) {
  if (Columns.empty()) return;
  String Sql = "UPDATE " + FTable + " SET ";
  for (std::size_t I = 0; I < Columns.size(); ++I)
    Sql += (I ? ", " : "") + QuoteIdent(FColumns.at(static_cast<std::size_t>(Columns[I])).Name) + " = ?";
  Sql += " WHERE " + FRowIdName + " = ?";
  TStatement Update(Db(), Sql);
  for (std::size_t I = 0; I < Values.size(); ++I) Update.Bind(static_cast<int>(I) + 1, Values[I]);
  Update.Bind(static_cast<int>(Values.size()) + 1, Variant(RowId));
  Update.Run();
  CheckChanged("updating");
}

void TSqliteTable::DeleteRow(int64_t RowId) {
  if (!FDeleteRow) FDeleteRow = std::make_unique<TStatement>(Db(), "DELETE FROM " + FTable + " WHERE " + FRowIdName + " = ?");
  FDeleteRow->Reset();
  FDeleteRow->Bind(1, Variant(RowId));
  FDeleteRow->Run();
  CheckChanged("deleting");
}

void TSqliteTable::Begin() {
  // IMMEDIATE takes the write lock now, so that a busy database fails here
  // (after the busy timeout) rather than halfway through.
  if (sqlite3_exec(Db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) Fail(Db());
}

void TSqliteTable::Commit() {
  if (sqlite3_exec(Db(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Fail(Db());
}

void TSqliteTable::Rollback() noexcept {
  // After some errors SQLite has rolled back already.
  if (sqlite3_get_autocommit(Db()) == 0) sqlite3_exec(Db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace

std::unique_ptr<TTableEngine> OpenSqliteTable(const String& Path, const String& Table) {
  return std::make_unique<TSqliteTable>(Path, Table);
}

}  // namespace dbengine
