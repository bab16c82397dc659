#include "TestDatabase.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace TestDb {

namespace {

struct TConnection {
  sqlite3* Db = nullptr;
  explicit TConnection(const std::string& Path, int Flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (sqlite3_open_v2(Path.c_str(), &Db, Flags, nullptr) != SQLITE_OK) {
      std::string Message = Db ? sqlite3_errmsg(Db) : "out of memory";
      sqlite3_close(Db);
      throw std::runtime_error("cannot open " + Path + ": " + Message);
    }
  }
  ~TConnection() { sqlite3_close(Db); }
  void Exec(const std::string& Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
      std::string Message = Error ? Error : "unknown error";
      sqlite3_free(Error);
      throw std::runtime_error(Message + " in: " + Sql);
    }
  }
};

std::string Quote(const std::string& Name) {
  std::string Result = "\"";
  for (char C : Name) Result += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Result + "\"";
}

void Bind(sqlite3_stmt* Statement, int Index, const TCell& Cell) {
  switch (Cell.Kind) {
    case TCell::TKind::Null: sqlite3_bind_null(Statement, Index); break;
    case TCell::TKind::Integer: sqlite3_bind_int64(Statement, Index, Cell.Integer); break;
    case TCell::TKind::Text:
      sqlite3_bind_text(Statement, Index, Cell.Text.data(), static_cast<int>(Cell.Text.size()), SQLITE_TRANSIENT);
      break;
  }
}

TCell Column(sqlite3_stmt* Statement, int Index) {
  switch (sqlite3_column_type(Statement, Index)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return TCell(static_cast<int64_t>(sqlite3_column_int64(Statement, Index)));
    default: {
      const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Statement, Index));
      return TCell(std::string(Text ? Text : "", static_cast<std::size_t>(sqlite3_column_bytes(Statement, Index))));
    }
  }
}

}  // namespace

TTempDir::TTempDir() {
  std::string Template = (std::filesystem::temp_directory_path() / "brackenfold-test-XXXXXX").string();
  if (!mkdtemp(Template.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Template;
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, Ignored);
  std::filesystem::remove_all(FPath, Ignored);
}

void CreateTable(const std::string& Path, const std::vector<TRow>& Rows, const std::string& Table) {
  TConnection C(Path);
  C.Exec("BEGIN");
  C.Exec("CREATE TABLE " + Quote(Table) +
         " (\"RefNo\" INTEGER, \"Parent\" INTEGER, \"IsFolder\" BOOLEAN, \"Caption\" VARCHAR(255), \"Memo\" MEMO)");
  sqlite3_stmt* Insert = nullptr;
  const std::string Sql = "INSERT INTO " + Quote(Table) + " VALUES (?, ?, ?, ?, ?)";
  if (sqlite3_prepare_v2(C.Db, Sql.c_str(), -1, &Insert, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(C.Db));
  for (const TRow& Row : Rows) {
    Bind(Insert, 1, Row.RefNo);
    Bind(Insert, 2, Row.Parent);
    Bind(Insert, 3, Row.IsFolder);
    Bind(Insert, 4, Row.Caption);
    Bind(Insert, 5, Row.Memo);
    if (sqlite3_step(Insert) != SQLITE_DONE) {
      std::string Message = sqlite3_errmsg(C.Db);
      sqlite3_finalize(Insert);
      throw std::runtime_error(Message);
    }
    sqlite3_reset(Insert);
  }
  sqlite3_finalize(Insert);
  C.Exec("COMMIT");
}

void Exec(const std::string& Path, const std::string& Sql) { TConnection(Path, SQLITE_OPEN_READWRITE).Exec(Sql); }

std::vector<TRow> ReadRows(const std::string& Path, const std::string& Table) {
  TConnection C(Path, SQLITE_OPEN_READONLY);
  sqlite3_stmt* Select = nullptr;
  const std::string Sql =
      "SELECT \"RefNo\", \"Parent\", \"IsFolder\", \"Caption\", \"Memo\" FROM " + Quote(Table) + " ORDER BY rowid";
  if (sqlite3_prepare_v2(C.Db, Sql.c_str(), -1, &Select, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(C.Db));
  std::vector<TRow> Rows;
  int Step;
  while ((Step = sqlite3_step(Select)) == SQLITE_ROW)
    Rows.push_back({Column(Select, 0), Column(Select, 1), Column(Select, 2), Column(Select, 3), Column(Select, 4)});
  sqlite3_finalize(Select);
  if (Step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(C.Db));
  return Rows;
}

std::string IntegrityCheck(const std::string& Path) {
  TConnection C(Path, SQLITE_OPEN_READONLY);
  sqlite3_stmt* Check = nullptr;
  if (sqlite3_prepare_v2(C.Db, "PRAGMA integrity_check", -1, &Check, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(C.Db);
  std::string Result;
  while (sqlite3_step(Check) == SQLITE_ROW) Result += reinterpret_cast<const char*>(sqlite3_column_text(Check, 0));
  sqlite3_finalize(Check);
  return Result;
}

std::string ConnectionString(const std::string& Path) { return "Provider=SQLite;Data Source=" + Path + ";"; }

std::string Describe(const TCell& C) {
  switch (C.Kind) {
    case TCell::TKind::Null: return "NULL";
    case TCell::TKind::Integer: return std::to_string(C.Integer);
    default: return "'" + C.Text + "'";
  }
}

std::string Describe(const TRow& Row) {
  auto Cell = [](const TCell& C) { return Describe(C); };
  return "(" + Cell(Row.RefNo) + ", " + Cell(Row.Parent) + ", " + Cell(Row.IsFolder) + ", " + Cell(Row.Caption) +
         ", " + Cell(Row.Memo) + ")";
}

}  // namespace TestDb
