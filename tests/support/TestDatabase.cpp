/*
 * Gives tests temporary directories and SQLite files that they can fill and read without the code
 * under test. Cells travel through Bind and Column, which keep a value's type on the way into and
 * out of a statement. The free functions each open a side connection for one call, in the mode
 * that suits it, and hand the work to its methods. The statements run by Exec and Query put their
 * SQL into the error they raise.
 */
#include "TestDatabase.h"

#include "Sqlite_p.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace TestDb {

namespace {

namespace fs = std::filesystem;

// Makes an SQL identifier by doubling the quotes within: a"b becomes "a""b".
std::string Quote(const std::string& Name) {
  std::string Result = "\"";
  for (char C : Name) Result += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Result + "\"";
}

// The error code keeps a missing /dev/shm from throwing; the choice then falls through to the
// ordinary temporary directory.
fs::path BaseFor(TTempDir::TPlace Place) {
  std::error_code Ignored;
  if (Place == TTempDir::TPlace::Memory && fs::is_directory("/dev/shm", Ignored) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return fs::temp_directory_path();
}

// The cell's own kind picks the call, not the column's declared type. A blob's bytes lie in Text,
// as a string's do, so Kind alone tells the two apart.
void Bind(Sqlite::TStatement& Statement, int Index, const TCell& Cell) {
  switch (Cell.Kind) {
    case TCell::TKind::Null: Statement.BindNull(Index); break;
    case TCell::TKind::Integer: Statement.BindInt64(Index, Cell.Integer); break;
    case TCell::TKind::Real: Statement.BindDouble(Index, Cell.Real); break;
    case TCell::TKind::Text: Statement.BindText(Index, Cell.Text); break;
    case TCell::TKind::Blob: Statement.BindBlob(Index, Cell.Text); break;
  }
}

// Goes by the type SQLite reports for this value, not for the column. A Boolean therefore comes
// back as Integer 1 or 0, which equals a cell made from true or false.
TCell Column(const Sqlite::TStatement& Statement, int Index) {
  switch (Statement.ColumnType(Index)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return TCell(Statement.ColumnInt64(Index));
    case SQLITE_FLOAT: return TCell(Statement.ColumnDouble(Index));
    case SQLITE_BLOB: return TCell::Blob(std::string(Statement.ColumnBlob(Index)));
    default: return TCell(std::string(Statement.ColumnText(Index)));
  }
}

int OpenFlags(TOpenMode Mode) {
  switch (Mode) {
    case omCreate: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case omExisting: return SQLITE_OPEN_READWRITE;
    default: return SQLITE_OPEN_READONLY;
  }
}

// The test's SQL beside the engine's message, so that a failing set-up says
// which of its statements failed.
[[noreturn]] void Raise(const EDatabaseError& E, const std::string& Sql) {
  throw EDatabaseError(E.Message() + " in: " + Sql);
}

}  // namespace

TTempDir::TTempDir(TPlace Place) {
  std::string Template = (BaseFor(Place) / "brackenfold-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's in place, so Template must be a mutable string
  // and holds the real path afterwards.
  if (!mkdtemp(Template.data())) throw std::runtime_error("mkdtemp failed in " + Template);
  FPath = Template;
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  // Tests make files and directories read-only; give the rights back first.
  fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, Ignored);
  // The iterator hands out a directory before it goes into it, so the rights are back by the time
  // its entries are listed.
  for (const auto& Entry : fs::recursive_directory_iterator(FPath, Ignored))
    fs::permissions(Entry.path(), fs::perms::owner_all, fs::perm_options::add, Ignored);
  fs::remove_all(FPath, Ignored);
}

std::string ConnectionString(const std::string& Path) {
  return "Provider=SQLite;Data Source=" + Path + ";Persist Security Info=False";
}

std::string ConnectionFor(const std::string& Database) {
  return Database.starts_with("Provider=") ? Database : ConnectionString(Database);
}

std::string Schema(const std::string& Table) {
  return "CREATE TABLE " + Quote(Table) +
         " (\"RefNo\" INTEGER, \"Parent\" INTEGER, \"IsFolder\" BOOLEAN, \"Caption\" VARCHAR(255), \"Memo\" MEMO)";
}

struct TSideConnection::TImpl {
  TImpl(const std::string& Path, TOpenMode Mode) : Db(Path, OpenFlags(Mode)) {}
  Sqlite::TConnection Db;
};

TSideConnection::TSideConnection(const std::string& Path, TOpenMode Mode)
    : FImpl(std::make_unique<TImpl>(Path, Mode)) {}

TSideConnection::~TSideConnection() = default;

void TSideConnection::Exec(const std::string& Sql) {
  try {
    FImpl->Db.Exec(Sql);
  } catch (const EDatabaseError& E) {
    Raise(E, Sql);
  }
}

// The rows (1, NULL) and (2, 'a') give 1,-;2,a and a query without rows gives an empty string.
std::string TSideConnection::Query(const std::string& Sql) {
  std::string Result;
  try {
    Sqlite::TStatement Select(FImpl->Db, Sql);
    while (Select.Step()) {
      if (!Result.empty()) Result += ';';
      for (int I = 0; I < Select.ColumnCount(); ++I) {
        if (I) Result += ',';
        Result += Select.ColumnIsNull(I) ? "-" : Select.ColumnText(I);
      }
    }
  } catch (const EDatabaseError& E) {
    Raise(E, Sql);
  }
  return Result;
}

void TSideConnection::Insert(const std::vector<TRow>& Rows, const std::string& Table) {
  // One prepared statement serves all the rows. It names no columns, so the five values must
  // follow the column order of Schema. Parameters count from 1, whereas the columns read in Rows
  // count from 0.
  Sqlite::TStatement Insert(FImpl->Db, "INSERT INTO " + Quote(Table) + " VALUES (?, ?, ?, ?, ?)");
  for (const TRow& Row : Rows) {
    Bind(Insert, 1, Row.RefNo);
    Bind(Insert, 2, Row.Parent);
    Bind(Insert, 3, Row.IsFolder);
    Bind(Insert, 4, Row.Caption);
    Bind(Insert, 5, Row.Memo);
    Insert.Run();
    // A statement that has run must be reset before it can take the next row's values.
    Insert.Reset();
  }
}

std::vector<TRow> TSideConnection::Rows(const std::string& Table) {
  // Schema declares no primary key, so RefNo is no alias of rowid and the rows are not sorted by
  // key.
  Sqlite::TStatement Select(FImpl->Db, "SELECT \"RefNo\", \"Parent\", \"IsFolder\", \"Caption\", \"Memo\" FROM " +
                                   Quote(Table) + " ORDER BY rowid");
  std::vector<TRow> Rows;
  while (Select.Step())
    Rows.push_back({Column(Select, 0), Column(Select, 1), Column(Select, 2), Column(Select, 3), Column(Select, 4)});
  return Rows;
}

std::string TSideConnection::IntegrityCheck() {
  // SQLite answers with the single row "ok" or with rows that describe problems; these are joined
  // without a separator.
  Sqlite::TStatement Check(FImpl->Db, "PRAGMA integrity_check");
  std::string Result;
  while (Check.Step()) Result += Check.ColumnText(0);
  return Result;
}

void CreateTable(const std::string& Path, const std::vector<TRow>& Rows, const std::string& Table) {
  TSideConnection C(Path);
  // One transaction makes the table and its rows appear together and spares a commit for each row.
  // When a statement throws, COMMIT is not reached.
  C.Exec("BEGIN");
  C.Exec(Schema(Table));
  C.Insert(Rows, Table);
  C.Exec("COMMIT");
}

// With omExisting a mistyped path raises an error instead of leaving a new, empty database behind.
void Exec(const std::string& Path, const std::string& Sql) { TSideConnection(Path, omExisting).Exec(Sql); }

std::vector<TRow> ReadRows(const std::string& Path, const std::string& Table) {
  return TSideConnection(Path, omReadOnly).Rows(Table);
}

std::string IntegrityCheck(const std::string& Path) {
  return TSideConnection(Path, omReadOnly).IntegrityCheck();
}

std::string Describe(const TCell& C) {
  switch (C.Kind) {
    case TCell::TKind::Null: return "NULL";
    case TCell::TKind::Integer: return std::to_string(C.Integer);
    case TCell::TKind::Real: {
      char Buffer[32];
      // Seventeen significant digits tell any two different doubles apart, so 0.1 prints as
      // 0.10000000000000001. The longest such number has 24 characters and fits the buffer.
      std::snprintf(Buffer, sizeof Buffer, "%.17g", C.Real);
      return Buffer;
    }
    case TCell::TKind::Blob: {
      std::string Hex = "x'";
      for (unsigned char B : C.Text) {
        // The high four bits come first: the byte 0x4A becomes 4A, and a blob of that one byte
        // x'4A'.
        Hex += "0123456789ABCDEF"[B >> 4];
        Hex += "0123456789ABCDEF"[B & 15];
      }
      return Hex + "'";
    }
    default: return "'" + C.Text + "'";
  }
}

std::string Describe(const TRow& Row) {
  return "(" + Describe(Row.RefNo) + ", " + Describe(Row.Parent) + ", " + Describe(Row.IsFolder) + ", " +
         Describe(Row.Caption) + ", " + Describe(Row.Memo) + ")";
}

}  // namespace TestDb
