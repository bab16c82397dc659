/*
 * Puts two engines behind one interface, so that a suite can run the same cases on either. Each
 * backend object owns its storage, a file in a temporary folder or a database of its own on the
 * test server, through its members. Exec and Query open a side connection for the one call and
 * drop it when the statement ends, so an open transaction or a session setting does not carry over
 * to the next call.
 */
#include "Backend.h"

#include "PgServer.h"
#include "TestDatabase.h"

#include <filesystem>
#include <stdexcept>

namespace TestDb {

// A quote inside the name is doubled, so a"b becomes "a""b". In PostgreSQL the quotes also keep
// capitals, which a bare name would lose.
std::string QuoteName(const std::string& Name) {
  std::string Result = "\"";
  for (char C : Name) Result += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Result + "\"";
}

namespace {

class TSqliteBackend final : public TBackend {
public:
  TSqliteBackend() { TSideConnection(FPath).Exec("PRAGMA user_version = 1"); }  // the file exists from here

  std::string Name() const override { return "SQLite"; }
  std::string ConnectionString() const override { return TestDb::ConnectionString(FPath); }
  void Exec(const std::string& Sql) override { TSideConnection(FPath, omExisting).Exec(Sql); }
  std::string Query(const std::string& Sql) override { return TSideConnection(FPath, omReadOnly).Query(Sql); }
  std::string Type(TType Type) const override {
    switch (Type) {
      case TType::Integer: return "INTEGER";
      case TType::BigInt: return "BIGINT";
      case TType::Boolean: return "BOOLEAN";
      case TType::Varchar: return "VARCHAR(255)";
      case TType::Memo: return "MEMO";
      case TType::Float: return "REAL";
    }
    return "";
  }
  std::string MakeReadOnly(const std::string&) override {
    // Write permission belongs to the file, so the table name goes unused and all tables in it are
    // affected. The read bits stay as they are.
    std::filesystem::permissions(FPath,
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    return "the file '" + FPath + "' is read-only";
  }

private:
  // Must stay declared before FPath, whose initializer calls it.
  TTempDir FDir;
  std::string FPath = FDir.File("data.db");
};

class TPostgresBackend final : public TBackend {
public:
  std::string Name() const override { return "PostgreSQL"; }
  std::string ConnectionString() const override { return FDatabase.ConnectionString(); }
  void Exec(const std::string& Sql) override { TestPg::TSideConnection(FDatabase.ConnInfo()).Exec(Sql); }
  std::string Query(const std::string& Sql) override { return TestPg::TSideConnection(FDatabase.ConnInfo()).Query(Sql); }
  std::string Type(TType Type) const override {
    switch (Type) {
      case TType::Integer: return "integer";
      case TType::BigInt: return "bigint";
      case TType::Boolean: return "boolean";
      case TType::Varchar: return "varchar(255)";
      case TType::Memo: return "text";
      case TType::Float: return "double precision";
    }
    return "";
  }
  std::string MakeReadOnly(const std::string& Table) override {
    TestPg::TSideConnection Side(FDatabase.ConnInfo());
    const std::string Name = QuoteName(Table);
    // The name is quoted twice: as an identifier, which to_regclass parses, then as a string
    // literal. A table a'b turns into "a'b" and then "a''b". For an unknown table to_regclass
    // gives NULL, no row matches, and the empty result throws below.
    const std::string Constraint = Side.Query(
        "SELECT conname FROM pg_constraint WHERE contype = 'p' AND conrelid = to_regclass('" + Escape(Name) + "')");
    if (Constraint.empty()) throw std::logic_error("the table has no primary key to drop");
    Side.Exec("ALTER TABLE " + Name + " DROP CONSTRAINT " + QuoteName(Constraint));
    return "has no primary key, so its rows cannot be addressed";
  }

private:
  // Inside an SQL string literal.
  static std::string Escape(const std::string& Text) {
    std::string R;
    for (char C : Text) R += C == '\'' ? std::string("''") : std::string(1, C);
    return R;
  }
  TestPg::TDatabase FDatabase;
};

}  // namespace

std::unique_ptr<TBackend> MakeSqliteBackend() { return std::make_unique<TSqliteBackend>(); }
std::unique_ptr<TBackend> MakePostgresBackend() { return std::make_unique<TPostgresBackend>(); }

// The match is exact, capitals included: "sqlite" throws.
std::unique_ptr<TBackend> MakeBackend(const std::string& Name) {
  if (Name == "SQLite") return MakeSqliteBackend();
  if (Name == "PostgreSQL") return MakePostgresBackend();
  throw std::invalid_argument("no backend " + Name);
}

}  // namespace TestDb
