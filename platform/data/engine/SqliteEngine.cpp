// The SQLite implementation of the table engine.

#include "Sqlite_p.h"
#include "TableEngine_p.h"

#include "platform/Forms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unordered_map>

namespace dbengine {
namespace {

String DirectoryOf(const String& Path) {
  const auto Slash = Path.find_last_of('/');
  if (Slash == String::npos) return ".";
  return Slash == 0 ? String("/") : Path.substr(0, Slash);
}

// The file a path names in the end, through symbolic links: SQLite puts
// its journal beside that file, not beside the link.
String RealPath(const String& Path) {
  char* Real = ::realpath(Path.c_str(), nullptr);
  if (!Real) return Path;
  String Result(Real);
  std::free(Real);
  return Result;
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

const char* const LockedWhileWriting = "The table is locked by another program: nothing was written. Try again.";
const char* const LockedWhileReading = "The table is locked by another program: it could not be read. Try again.";

// The waits of SQLite's own busy handler, in milliseconds: short first, for
// a lock held a moment, then a tenth of a second at a time.
constexpr int LockWaits[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

class TSqliteTable final : public TTableEngine {
public:
  TSqliteTable(const String& Path, const String& Table);

  const std::vector<TColumnInfo>& Columns() const noexcept override { return FColumns; }
  String ReadOnlyReason() const override { return FReadOnlyReason; }
  bool HasRowIds() const noexcept override { return FHasRowIds; }
  String Location() const override { return FPath; }
  void SetLockTimeout(int Ms) noexcept override { FLockTimeoutMs = std::max(Ms, 0); }
  void SetWaitForLocks(bool Wait) noexcept override { FWaitForLocks = Wait; }

  uint64_t DataVersion() override;
  void CheckFile() override;
  bool DeferColumn(int Column) override;
  uint64_t ReadAll(TRowStore& Store) override;
  bool ReadRow(const TRowAddress& Where, TRowStore& Store, int Row) override;
  Variant ReadValue(const TRowAddress& Where, int Column, bool& Found) override;
  TWriteResult InsertRow(const std::vector<int>& Columns, const std::vector<Variant>& Values) override;
  TWriteResult UpdateRow(const TRowAddress& Where, const std::vector<int>& Columns,
                         const std::vector<Variant>& Values) override;
  TWriteResult DeleteRow(const TRowAddress& Where) override;
  bool KeyExists(const TRowAddress& Where, const std::vector<int>& KeyColumns) override;
  Variant StoredMax(const std::vector<int>& Columns) override;
  bool StoredExists(int Column, const Variant& Value) override;
  bool StoredChainReaches(int KeyColumn, int LinkColumn, const Variant& From, const Variant& To) override;
  void Begin() override;
  void Commit() override;
  void Rollback() noexcept override;

private:
  // Every call from TADOTable runs inside one: an engine error that comes
  // of a lock held elsewhere becomes the plain message, and the wait
  // cursor goes when the call is done.
  template <class F>
  auto Call(bool Writing, F&& Fn) -> decltype(Fn());
  static int OnBusy(void* Self, int Count) noexcept;
  int WaitForLock(int Count) noexcept;

  TConnection& Db() const noexcept { return *FConnection; }
  String Quoted(int Column) const { return QuoteIdent(FColumns.at(static_cast<std::size_t>(Column)).Name); }
  // "rowid, "a", "b"" over the columns the snapshot holds (NULL in place of
  // the row id of a table without).
  String HeldColumns() const;
  void StoreHeld(const TStatement& Stmt, TRowStore& Store, int Row) const;
  // A statement prepared once and kept: writes and reads of single rows
  // run the same few texts over and over.
  TStatement& Prepared(const String& Sql);
  // "c1 IS ? AND ..." over the address's columns; Bind binds their values
  // from parameter First on, returning the next free one.
  String Criterion(const TRowAddress& Where) const;
  int BindCriterion(TStatement& Stmt, const TRowAddress& Where, int First) const;
  // The row id of the first row, in row id order, holding the address's
  // values; the one remembered when it still does.
  std::optional<int64_t> FindRowId(const TRowAddress& Where);
  bool Matches(const TRowAddress& Where);

  String FPath;
  String FTableName;
  String FTable;      // quoted
  String FRowIdName;  // rowid, or an alias of it not taken by a column; empty without row ids
  bool FHasRowIds = true;
  bool FView = false;
  String FReadOnlyReason;
  dev_t FDevice = 0;  // which file was opened, to notice it replaced
  ino_t FInode = 0;
  std::vector<TColumnInfo> FColumns;
  int64_t FNextId = 0;  // the snapshot's own numbers, for a table without row ids
  int FLockTimeoutMs = 5000;
  bool FWaitForLocks = true;
  int FWaitedMs = 0;
  std::optional<TCursorGuard> FWaitCursor;
  // Declared before the statements, so that they are finalized first.
  std::unique_ptr<TConnection> FConnection;
  std::unordered_map<String, std::unique_ptr<TStatement>> FStatements;
};

TSqliteTable::TSqliteTable(const String& Path, const String& Table)
    : FPath(Path), FTableName(Table), FTable(QuoteIdent(Table)) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) throw EDatabaseError("Database file not found: '" + Path + "'");
  if (S_ISDIR(St.st_mode)) throw EDatabaseError("'" + Path + "' is a directory, not a database file");
  FDevice = St.st_dev;
  FInode = St.st_ino;
  // The journal goes beside the file (the real one, past symbolic links),
  // so a folder that cannot be written makes the database read-only as
  // much as the file itself does.
  const String Real = RealPath(Path);
  if (!Writable(Real))
    FReadOnlyReason = "the file '" + Path + "' is read-only";
  else if (!Writable(DirectoryOf(Real)))
    FReadOnlyReason = "the folder '" + DirectoryOf(Real) + "' cannot be written, and the database writes its journal there";

  // Never SQLITE_OPEN_CREATE: a missing file is an error, not a new database.
  FConnection = std::make_unique<TConnection>(Path, FReadOnlyReason.empty() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
  // Another program may hold a lock for a while: the window waits for it
  // painted, with the wait cursor (WaitForLock).
  Db().SetBusyHandler(&TSqliteTable::OnBusy, this);
  if (FReadOnlyReason.empty() && sqlite3_db_readonly(Db().Handle(), "main") == 1)
    FReadOnlyReason = "the database engine could open '" + Path + "' for reading only";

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

  bool View = false;
  {
    TStatement Kind(Db(), "SELECT type FROM sqlite_schema WHERE lower(name) = lower(?1) AND type IN ('table', 'view')");
    Kind.BindText(1, Table);
    View = Kind.Step() && Kind.ColumnText(0) == "view";
  }
  {
    TStatement Info(Db(), "SELECT name, pk FROM pragma_table_info(?1)");
    Info.BindText(1, Table);
    while (Info.Step()) {
      if (Info.ColumnInt(1) <= 0) continue;
      const String Name(Info.ColumnText(0));
      for (TColumnInfo& C : FColumns)
        if (SameText(C.Name, Name)) C.PrimaryKey = true;
    }
  }
  const bool HasKey = std::any_of(FColumns.begin(), FColumns.end(), [](const TColumnInfo& C) { return C.PrimaryKey; });

  if (!View) {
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
      // A table without row ids (WITHOUT ROWID) always has a primary key,
      // which says which row is which as well.
      if (!HasKey)
        throw EDatabaseError("Table " + FTable + " has no row id and no primary key, so its rows cannot be told apart: " +
                             E.Message());
      FRowIdName.clear();
    }
  }
  FHasRowIds = !FRowIdName.empty();
  if (View) {
    // A view's rows have no row id, nor a key the engine could find them
    // by: nothing can be written, and large text cannot be fetched for one
    // row later, so the snapshot holds it all.
    FReadOnlyReason = "'" + Table + "' is a view, whose rows cannot be told apart to write them";
    for (TColumnInfo& C : FColumns) C.Deferred = false;
  }
  FView = View;
}

bool TSqliteTable::DeferColumn(int Column) {
  TColumnInfo& C = FColumns.at(static_cast<std::size_t>(Column));
  if (FView || C.PrimaryKey) return false;
  C.Deferred = true;
  return true;
}

template <class F>
auto TSqliteTable::Call(bool Writing, F&& Fn) -> decltype(Fn()) {
  struct TDone {
    TSqliteTable& T;
    ~TDone() {
      T.FWaitCursor.reset();
      T.FWaitedMs = 0;
    }
  } Done{*this};
  try {
    return Fn();
  } catch (const Sqlite::EEngineError& E) {
    if (E.Primary() == SQLITE_BUSY || E.Primary() == SQLITE_LOCKED)
      throw EDatabaseError(Writing ? LockedWhileWriting : LockedWhileReading);
    throw;
  }
}

int TSqliteTable::OnBusy(void* Self, int Count) noexcept { return static_cast<TSqliteTable*>(Self)->WaitForLock(Count); }

// Waits for the lock as SQLite's own handler would, but with the window
// alive: paints and timers go on, the user's input waits, and the cursor
// says why. The sleep goes through the file layer, whose clock a test may
// run without waiting; the timeout counts the sleeps, not the clock.
int TSqliteTable::WaitForLock(int Count) noexcept {
  if (!FWaitForLocks) return 0;
  if (Count == 0) FWaitedMs = 0;
  if (FWaitedMs >= FLockTimeoutMs) return 0;
  const int Delay = std::min(Count < static_cast<int>(std::size(LockWaits)) ? LockWaits[Count] : 100,
                             FLockTimeoutMs - FWaitedMs);
  try {
    if (!FWaitCursor) FWaitCursor.emplace(crHourGlass);
    Application->ProcessMessages(/*ExcludeUserInput=*/true);
  } catch (...) {
    // A handler that raised while the window was kept alive has been
    // reported there; the wait goes on.
  }
  sqlite3_sleep(Delay);
  FWaitedMs += Delay;
  return 1;
}

String TSqliteTable::HeldColumns() const {
  String Sql = FHasRowIds ? FRowIdName : String("NULL");
  for (const TColumnInfo& C : FColumns)
    if (!C.Deferred) Sql += ", " + QuoteIdent(C.Name);
  return Sql;
}

void TSqliteTable::StoreHeld(const TStatement& Stmt, TRowStore& Store, int Row) const {
  int Col = 1;
  for (int I = 0; I < static_cast<int>(FColumns.size()); ++I) {
    if (FColumns[static_cast<std::size_t>(I)].Deferred) Store.SetDeferred(Row, I);
    else StoreColumn(Stmt, Col++, Store, Row, I);
  }
}

TStatement& TSqliteTable::Prepared(const String& Sql) {
  auto& Slot = FStatements[Sql];
  if (!Slot) Slot = std::make_unique<TStatement>(Db(), Sql);
  Slot->Reset();
  return *Slot;
}

// Text is compared as text or as the same bytes kept as a blob: the
// snapshot holds both as text.
String TSqliteTable::Criterion(const TRowAddress& Where) const {
  String Sql;
  for (std::size_t I = 0; I < Where.Columns.size(); ++I) {
    if (I) Sql += " AND ";
    const String Name = Quoted(Where.Columns[I]);
    const Variant& V = Where.Values.at(I);
    if (V.IsNull()) Sql += Name + " IS NULL";
    else if (V.Type() == Variant::TType::vtString) Sql += "(" + Name + " IS ? OR " + Name + " IS CAST(? AS BLOB))";
    else Sql += Name + " IS ?";
  }
  return Sql.empty() ? String("1") : Sql;
}

int TSqliteTable::BindCriterion(TStatement& Stmt, const TRowAddress& Where, int First) const {
  for (const Variant& V : Where.Values) {
    if (V.IsNull()) continue;
    Stmt.Bind(First++, V);
    if (V.Type() == Variant::TType::vtString) Stmt.Bind(First++, V);
  }
  return First;
}

std::optional<int64_t> TSqliteTable::FindRowId(const TRowAddress& Where) {
  if (Where.RowId != 0) {
    TStatement& Remembered = Prepared("SELECT 1 FROM " + FTable + " WHERE " + FRowIdName + " = ? AND " + Criterion(Where));
    Remembered.BindInt64(1, Where.RowId);
    BindCriterion(Remembered, Where, 2);
    const bool Still = Remembered.Step();
    Remembered.Reset();
    if (Still) return Where.RowId;
  }
  TStatement& First =
      Prepared("SELECT " + FRowIdName + " FROM " + FTable + " WHERE " + Criterion(Where) + " ORDER BY " + FRowIdName + " LIMIT 1");
  BindCriterion(First, Where, 1);
  std::optional<int64_t> Result;
  if (First.Step()) Result = First.ColumnInt64(0);
  First.Reset();
  return Result;
}

bool TSqliteTable::Matches(const TRowAddress& Where) {
  TStatement& Any = Prepared("SELECT 1 FROM " + FTable + " WHERE " + Criterion(Where) + " LIMIT 1");
  BindCriterion(Any, Where, 1);
  const bool Found = Any.Step();
  Any.Reset();
  return Found;
}

uint64_t TSqliteTable::DataVersion() {
  return Call(false, [&] {
    TStatement& Version = Prepared("PRAGMA data_version");
    Version.Step();
    const auto Result = static_cast<uint64_t>(Version.ColumnInt64(0));
    Version.Reset();
    return Result;
  });
}

void TSqliteTable::CheckFile() {
  struct stat St {};
  if (::stat(FPath.c_str(), &St) != 0)
    throw EDatabaseError("The database file '" + FPath +
                         "' was deleted or moved while the table was open: nothing was written. Open the table again.");
  if (St.st_dev != FDevice || St.st_ino != FInode)
    throw EDatabaseError("The database file '" + FPath +
                         "' was replaced by another file while the table was open: nothing was written. Open the "
                         "table again to see the new file.");
}

uint64_t TSqliteTable::ReadAll(TRowStore& Store) {
  return Call(false, [&] {
    Store.Clear();
    // One read transaction: the rows and the version that says how new
    // they are come from the same state of the file.
    Db().Exec("BEGIN");
    struct TEnd {
      TConnection& Db;
      ~TEnd() {
        if (Db.InTransaction()) Db.TryExec("ROLLBACK");
      }
    } End{Db()};
    bool InTwo = false;  // read in two halves
    int64_t Middle = 0;  // then the last row id of the lower half
    std::size_t UpperRows = 0;
    if (FHasRowIds) {
      // Grown row by row, the snapshot's columns would be copied over and
      // over on their way to a million rows. The span of the row ids is the
      // row count unless rows were deleted, and the engine reads it from the
      // two ends of the table's b-tree, where count(*) would read every
      // page. Room reserved beyond the rows read is never touched, so it
      // costs no memory; the cap keeps a table with far-apart ids from
      // asking for much.
      TStatement Ends(Db(), "SELECT (SELECT max(" + FRowIdName + ") FROM " + FTable + "), (SELECT min(" + FRowIdName +
                                ") FROM " + FTable + ")");
      if (Ends.Step() && Ends.ColumnType(0) == SQLITE_INTEGER) {
        const int64_t Max = Ends.ColumnInt64(0);
        const int64_t Min = Ends.ColumnInt64(1);
        constexpr uint64_t Cap = uint64_t{1} << 22;
        // Unsigned: the difference of two ids far apart does not fit a signed one.
        const uint64_t Distance = static_cast<uint64_t>(Max) - static_cast<uint64_t>(Min);
        // A quarter more, so that the rows the user adds next do not each
        // time move the whole snapshot to larger room.
        if (Max >= Min) Store.Reserve(static_cast<std::size_t>(Distance < Cap ? Distance + 1 + Distance / 4 : Cap));
        if (Max >= Min && Distance >= ReadInTwoFrom && Distance < Cap) {
          InTwo = true;
          Middle = Min + static_cast<int64_t>(Distance / 2);
          UpperRows = static_cast<std::size_t>(Distance - Distance / 2);
        }
      }
    }
    // The upper half of the row ids on a connection of its own, on another
    // thread. This connection read the ends of the table above, so it holds
    // the file's shared lock until its transaction ends, and with a rollback
    // journal no one commits while a shared lock is held: both halves are
    // read from the same state of the file. With a write-ahead log others
    // do commit meanwhile, and a lock that the other connection cannot have
    // at once means a writer is waiting for this one's: in either case this
    // connection reads every row itself, as it does for a small table.
    if (InTwo && std::thread::hardware_concurrency() > 1) {
      TStatement Mode(Db(), "PRAGMA journal_mode");
      InTwo = Mode.Step() && LowerCase(Mode.ColumnText(0)) != "wal";
    } else {
      InTwo = false;
    }
    const String Read = "SELECT " + HeldColumns() + " FROM " + FTable;
    const auto ReadInto = [this](TStatement& Select, TRowStore& Into) {
      while (Select.Step()) {
        const int Row = Into.RowCount();
        Into.InsertRow(Row, FHasRowIds ? Select.ColumnInt64(0) : ++FNextId);
        StoreHeld(Select, Into, Row);
      }
    };
    FNextId = 0;
    // Declared before the thread's owner: the thread uses it until joined,
    // also when this connection's half fails.
    const String Above = Read + " WHERE " + FRowIdName + " > ?1 ORDER BY " + FRowIdName;
    std::optional<TUpperHalf> Upper;
    if (InTwo) {
      Upper.emplace(static_cast<int>(FColumns.size()));
      Upper->Store().Reserve(UpperRows);
      InTwo = Upper->Start([this, &Above, &ReadInto, Bound = Middle](TRowStore& Into) {
        // No busy handler: a lock it cannot have at once is a writer
        // waiting for this connection's, and this connection reads the
        // half itself instead.
        TConnection Other(FPath, SQLITE_OPEN_READONLY);
        // A scan reads each page once, so a small cache does: the default
        // 2 MB of pages stayed resident in this thread's memory arena after
        // the connection closed, the allocator keeping them there.
        Other.Exec("PRAGMA cache_size = -64");
        Other.Exec("BEGIN");
        TStatement Select(Other, Above);
        Select.BindInt64(1, Bound);
        ReadInto(Select, Into);
        Other.TryExec("COMMIT");
      });
      if (!InTwo) Upper.reset();  // no thread to be had: one connection reads it all
    }
    TStatement Select(Db(), InTwo ? Read + " WHERE " + FRowIdName + " <= ?1 ORDER BY " + FRowIdName
                                   : Read + (FHasRowIds ? " ORDER BY " + FRowIdName : String()));
    if (InTwo) Select.BindInt64(1, Middle);
    ReadInto(Select, Store);
    if (Upper) {
      if (Upper->Join()) {
        Store.Append(std::move(Upper->Store()));
      } else {
        TStatement Rest(Db(), Above);
        Rest.BindInt64(1, Middle);
        ReadInto(Rest, Store);
      }
    }
    TStatement Version(Db(), "PRAGMA data_version");
    Version.Step();
    const auto Result = static_cast<uint64_t>(Version.ColumnInt64(0));
    Db().Exec("COMMIT");
    return Result;
  });
}

bool TSqliteTable::ReadRow(const TRowAddress& Where, TRowStore& Store, int Row) {
  return Call(false, [&] {
    TStatement* Read;
    if (Where.Columns.empty()) {
      Read = &Prepared("SELECT " + HeldColumns() + " FROM " + FTable + " WHERE " + FRowIdName + " = ?");
      Read->BindInt64(1, Where.RowId);
    } else if (FHasRowIds) {
      const std::optional<int64_t> Id = FindRowId(Where);
      if (!Id) return false;
      Read = &Prepared("SELECT " + HeldColumns() + " FROM " + FTable + " WHERE " + FRowIdName + " = ?");
      Read->BindInt64(1, *Id);
    } else {
      Read = &Prepared("SELECT " + HeldColumns() + " FROM " + FTable + " WHERE " + Criterion(Where) + " LIMIT 1");
      BindCriterion(*Read, Where, 1);
    }
    if (!Read->Step()) return false;
    StoreHeld(*Read, Store, Row);
    Read->Reset();
    return true;
  });
}

Variant TSqliteTable::ReadValue(const TRowAddress& Where, int Column, bool& Found) {
  return Call(false, [&] {
    const String Name = Quoted(Column);
    TStatement* Read;
    if (FHasRowIds) {
      // Where the remembered row id still has the row's values, a look-up
      // by row id; else the search by the values (a scan without an index).
      Read = &Prepared("SELECT " + Name + " FROM " + FTable + " WHERE " + FRowIdName + " = ? AND " + Criterion(Where));
      Read->BindInt64(1, Where.RowId);
      BindCriterion(*Read, Where, 2);
      if (!Read->Step()) {
        Read->Reset();
        Read = &Prepared("SELECT " + Name + " FROM " + FTable + " WHERE " + Criterion(Where) + " ORDER BY " +
                         FRowIdName + " LIMIT 1");
        BindCriterion(*Read, Where, 1);
        if (!Read->Step()) {
          Found = false;
          return Variant();
        }
      }
    } else {
      Read = &Prepared("SELECT " + Name + " FROM " + FTable + " WHERE " + Criterion(Where) + " LIMIT 1");
      BindCriterion(*Read, Where, 1);
      if (!Read->Step()) {
        Found = false;
        return Variant();
      }
    }
    Found = true;
    Variant Result = Read->ColumnValue(0);
    Read->Reset();
    return Result;
  });
}

TWriteResult TSqliteTable::InsertRow(const std::vector<int>& Columns, const std::vector<Variant>& Values) {
  return Call(true, [&] {
    String Sql = "INSERT INTO " + FTable;
    if (Columns.empty()) {
      Sql += " DEFAULT VALUES";
    } else {
      String Names, Marks;
      for (std::size_t I = 0; I < Columns.size(); ++I) {
        Names += (I ? ", " : "") + Quoted(Columns[I]);
        Marks += I ? ", ?" : "?";
      }
      Sql += " (" + Names + ") VALUES (" + Marks + ")";
    }
    TStatement& Insert = Prepared(Sql);
    for (std::size_t I = 0; I < Values.size(); ++I) Insert.Bind(static_cast<int>(I) + 1, Values[I]);
    Insert.Run();
    TWriteResult Result;
    if (Db().Changes() == 0) {
      Result.Outcome = TWriteOutcome::Ignored;
      return Result;
    }
    if (FHasRowIds) {
      Result.Written.RowId = Db().LastInsertRowId();
      return Result;
    }
    // Found again by its primary key, as given.
    Result.Written.RowId = ++FNextId;
    for (int C = 0; C < static_cast<int>(FColumns.size()); ++C) {
      if (!FColumns[static_cast<std::size_t>(C)].PrimaryKey) continue;
      const auto It = std::find(Columns.begin(), Columns.end(), C);
      Result.Written.Columns.push_back(C);
      Result.Written.Values.push_back(It == Columns.end() ? Variant() : Values[static_cast<std::size_t>(It - Columns.begin())]);
    }
    return Result;
  });
}

TWriteResult TSqliteTable::UpdateRow(const TRowAddress& Where, const std::vector<int>& Columns,
                                     const std::vector<Variant>& Values) {
  return Call(true, [&] {
    TWriteResult Result;
    String Set;
    for (std::size_t I = 0; I < Columns.size(); ++I) Set += (I ? ", " : "") + Quoted(Columns[I]) + " = ?";
    const auto BindSet = [&](TStatement& Stmt) {
      for (std::size_t I = 0; I < Values.size(); ++I) Stmt.Bind(static_cast<int>(I) + 1, Values[I]);
      return static_cast<int>(Values.size()) + 1;
    };
    if (FHasRowIds) {
      const std::optional<int64_t> Id = FindRowId(Where);
      if (!Id) {
        Result.Outcome = TWriteOutcome::Missed;
        return Result;
      }
      TStatement& Update = Prepared("UPDATE " + FTable + " SET " + Set + " WHERE " + FRowIdName + " = ?");
      Update.BindInt64(BindSet(Update), *Id);
      Update.Run();
      if (Db().Changes() == 0) Result.Outcome = TWriteOutcome::Ignored;
      Result.Written.RowId = *Id;
      return Result;
    }
    // Without row ids the address holds the primary key: one row at most.
    TStatement& Update = Prepared("UPDATE " + FTable + " SET " + Set + " WHERE " + Criterion(Where));
    BindCriterion(Update, Where, BindSet(Update));
    Update.Run();
    if (Db().Changes() == 0) {
      Result.Outcome = Matches(Where) ? TWriteOutcome::Ignored : TWriteOutcome::Missed;
      return Result;
    }
    // Read back by the key as written.
    Result.Written = Where;
    for (std::size_t I = 0; I < Result.Written.Columns.size(); ++I) {
      const auto It = std::find(Columns.begin(), Columns.end(), Result.Written.Columns[I]);
      if (It != Columns.end()) Result.Written.Values[I] = Values[static_cast<std::size_t>(It - Columns.begin())];
    }
    return Result;
  });
}

TWriteResult TSqliteTable::DeleteRow(const TRowAddress& Where) {
  return Call(true, [&] {
    TWriteResult Result;
    if (FHasRowIds) {
      const std::optional<int64_t> Id = FindRowId(Where);
      if (!Id) {
        Result.Outcome = TWriteOutcome::Missed;
        return Result;
      }
      TStatement& Delete = Prepared("DELETE FROM " + FTable + " WHERE " + FRowIdName + " = ?");
      Delete.BindInt64(1, *Id);
      Delete.Run();
      if (Db().Changes() == 0) Result.Outcome = TWriteOutcome::Ignored;
      return Result;
    }
    TStatement& Delete = Prepared("DELETE FROM " + FTable + " WHERE " + Criterion(Where));
    BindCriterion(Delete, Where, 1);
    Delete.Run();
    if (Db().Changes() == 0) Result.Outcome = Matches(Where) ? TWriteOutcome::Ignored : TWriteOutcome::Missed;
    return Result;
  });
}

bool TSqliteTable::KeyExists(const TRowAddress& Where, const std::vector<int>& KeyColumns) {
  return Call(true, [&] {
    TRowAddress Key;
    for (std::size_t I = 0; I < Where.Columns.size(); ++I) {
      if (std::find(KeyColumns.begin(), KeyColumns.end(), Where.Columns[I]) == KeyColumns.end()) continue;
      Key.Columns.push_back(Where.Columns[I]);
      Key.Values.push_back(Where.Values[I]);
    }
    return !Key.Columns.empty() && Matches(Key);
  });
}

Variant TSqliteTable::StoredMax(const std::vector<int>& Columns) {
  return Call(true, [&] {
    // As integers, as keys are read: text that spells no number counts 0.
    // Column by column: each max() alone is what an index answers at once.
    Variant Result;
    for (const int Column : Columns) {
      TStatement& Max = Prepared("SELECT max(CAST(" + Quoted(Column) + " AS INTEGER)) FROM " + FTable);
      if (Max.Step()) {
        const Variant V = Max.ColumnValue(0);
        if (!V.IsNull() && (Result.IsNull() || V.AsLargeInt() > Result.AsLargeInt())) Result = V;
      }
      Max.Reset();
    }
    return Result;
  });
}

bool TSqliteTable::StoredExists(int Column, const Variant& Value) {
  return Call(true, [&] {
    TRowAddress Where;
    Where.Columns = {Column};
    Where.Values = {Value};
    return Matches(Where);
  });
}

bool TSqliteTable::StoredChainReaches(int KeyColumn, int LinkColumn, const Variant& From, const Variant& To) {
  return Call(true, [&] {
    // UNION, not UNION ALL: a value met again ends the walk, so a loop of
    // rows cannot make it run on.
    const String Order = FHasRowIds ? " ORDER BY " + FRowIdName : String();
    TStatement& Walk = Prepared("WITH RECURSIVE Chain(V) AS (SELECT ?1 UNION SELECT (SELECT " + Quoted(LinkColumn) +
                                " FROM " + FTable + " WHERE " + Quoted(KeyColumn) + " IS Chain.V" + Order +
                                " LIMIT 1) FROM Chain WHERE Chain.V IS NOT NULL) SELECT 1 FROM Chain WHERE V IS ?2 LIMIT 1");
    Walk.Bind(1, From);
    Walk.Bind(2, To);
    const bool Reaches = Walk.Step();
    Walk.Reset();
    return Reaches;
  });
}

void TSqliteTable::Begin() {
  // IMMEDIATE takes the write lock now, so that a busy database fails here
  // (after the lock wait) rather than halfway through.
  Call(true, [&] { Db().Exec("BEGIN IMMEDIATE"); });
}

void TSqliteTable::Commit() {
  Call(true, [&] { Db().Exec("COMMIT"); });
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
