#include "TestDatabase.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace TestDb {

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& Name) {
  std::string Result = "\"";
  for (char C : Name) Result += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Result + "\"";
}

fs::path BaseFor(TTempDir::TPlace Place) {
  std::error_code Ignored;
  if (Place == TTempDir::TPlace::Memory && fs::is_directory("/dev/shm", Ignored) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return fs::temp_directory_path();
}

class TStatement {
public:
  TStatement(sqlite3* Db, const std::string& Sql) : FDb(Db) {
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &FStatement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(Db)) + " in: " + Sql);
  }
  ~TStatement() { sqlite3_finalize(FStatement); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  bool Step() {
    const int Rc = sqlite3_step(FStatement);
    if (Rc == SQLITE_ROW) return true;
    if (Rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
    return false;
  }
  void Reset() { sqlite3_reset(FStatement); }
  void Bind(int Index, const TCell& Cell) {
    int Rc = SQLITE_OK;
    switch (Cell.Kind) {
      case TCell::TKind::Null: Rc = sqlite3_bind_null(FStatement, Index); break;
      case TCell::TKind::Integer: Rc = sqlite3_bind_int64(FStatement, Index, Cell.Integer); break;
      case TCell::TKind::Text:
        Rc = sqlite3_bind_text(FStatement, Index, Cell.Text.data(), static_cast<int>(Cell.Text.size()),
                               SQLITE_TRANSIENT);
        break;
    }
    if (Rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  int ColumnCount() const { return sqlite3_column_count(FStatement); }
  TCell Cell(int Index) const {
    switch (sqlite3_column_type(FStatement, Index)) {
      case SQLITE_NULL: return {};
      case SQLITE_INTEGER: return TCell(static_cast<int64_t>(sqlite3_column_int64(FStatement, Index)));
      default: return TCell(Text(Index));
    }
  }
  std::string Text(int Index) const {
    const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, Index));
    return std::string(Text ? Text : "", static_cast<std::size_t>(sqlite3_column_bytes(FStatement, Index)));
  }
  bool IsNull(int Index) const { return sqlite3_column_type(FStatement, Index) == SQLITE_NULL; }

private:
  sqlite3* FDb;
  sqlite3_stmt* FStatement = nullptr;
};

}  // namespace

TTempDir::TTempDir(TPlace Place) {
  std::string Template = (BaseFor(Place) / "brackenfold-test-XXXXXX").string();
  if (!mkdtemp(Template.data())) throw std::runtime_error("mkdtemp failed in " + Template);
  FPath = Template;
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  // Tests make files and directories read-only; give the rights back first.
  fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, Ignored);
  for (const auto& Entry : fs::recursive_directory_iterator(FPath, Ignored))
    fs::permissions(Entry.path(), fs::perms::owner_all, fs::perm_options::add, Ignored);
  fs::remove_all(FPath, Ignored);
}

std::string ConnectionString(const std::string& Path) {
  return "Provider=SQLite;Data Source=" + Path + ";Persist Security Info=False";
}

std::string Schema(const std::string& Table) {
  return "CREATE TABLE " + Quote(Table) +
         " (\"RefNo\" INTEGER, \"Parent\" INTEGER, \"IsFolder\" BOOLEAN, \"Caption\" VARCHAR(255), \"Memo\" MEMO)";
}

struct TSideConnection::TImpl {
  sqlite3* Db = nullptr;
  ~TImpl() { sqlite3_close(Db); }
};

TSideConnection::TSideConnection(const std::string& Path, TOpenMode Mode) : FImpl(std::make_unique<TImpl>()) {
  const int Flags = Mode == omReadOnly ? SQLITE_OPEN_READONLY
                    : Mode == omCreate ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                       : SQLITE_OPEN_READWRITE;
  if (sqlite3_open_v2(Path.c_str(), &FImpl->Db, Flags, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + Path + ": " +
                             (FImpl->Db ? sqlite3_errmsg(FImpl->Db) : "out of memory"));
}

TSideConnection::~TSideConnection() = default;

void TSideConnection::Exec(const std::string& Sql) {
  char* Error = nullptr;
  if (sqlite3_exec(FImpl->Db, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
    const std::string Message = Error ? Error : sqlite3_errmsg(FImpl->Db);
    sqlite3_free(Error);
    throw std::runtime_error(Message + " in: " + Sql);
  }
}

std::string TSideConnection::Query(const std::string& Sql) {
  TStatement Select(FImpl->Db, Sql);
  std::string Result;
  while (Select.Step()) {
    if (!Result.empty()) Result += ';';
    for (int I = 0; I < Select.ColumnCount(); ++I) {
      if (I) Result += ',';
      Result += Select.IsNull(I) ? "-" : Select.Text(I);
    }
  }
  return Result;
}

void TSideConnection::Insert(const std::vector<TRow>& Rows, const std::string& Table) {
  TStatement Insert(FImpl->Db, "INSERT INTO " + Quote(Table) + " VALUES (?, ?, ?, ?, ?)");
  for (const TRow& Row : Rows) {
    Insert.Bind(1, Row.RefNo);
    Insert.Bind(2, Row.Parent);
    Insert.Bind(3, Row.IsFolder);
    Insert.Bind(4, Row.Caption);
    Insert.Bind(5, Row.Memo);
    Insert.Step();
    Insert.Reset();
  }
}

std::vector<TRow> TSideConnection::Rows(const std::string& Table) {
  TStatement Select(FImpl->Db, "SELECT \"RefNo\", \"Parent\", \"IsFolder\", \"Caption\", \"Memo\" FROM " +
                                   Quote(Table) + " ORDER BY rowid");
  std::vector<TRow> Rows;
  while (Select.Step())
    Rows.push_back({Select.Cell(0), Select.Cell(1), Select.Cell(2), Select.Cell(3), Select.Cell(4)});
  return Rows;
}

std::string TSideConnection::IntegrityCheck() {
  TStatement Check(FImpl->Db, "PRAGMA integrity_check");
  std::string Result;
  while (Check.Step()) Result += Check.Text(0);
  return Result;
}

void CreateTable(const std::string& Path, const std::vector<TRow>& Rows, const std::string& Table) {
  TSideConnection C(Path);
  C.Exec("BEGIN");
  C.Exec(Schema(Table));
  C.Insert(Rows, Table);
  C.Exec("COMMIT");
}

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
    default: return "'" + C.Text + "'";
  }
}

std::string Describe(const TRow& Row) {
  return "(" + Describe(Row.RefNo) + ", " + Describe(Row.Parent) + ", " + Describe(Row.IsFolder) + ", " +
         Describe(Row.Caption) + ", " + Describe(Row.Memo) + ")";
}

}  // namespace TestDb
