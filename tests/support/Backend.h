#pragma once
// Where a table lives, for the suites that run the same cases on every
// engine: an SQLite file in a folder of the test's own, or a database of
// the test's own on the throwaway PostgreSQL server. Each gives the
// connection string a TADOTable opens, a side connection in its own
// dialect, and the few things the dialects say differently.

#include <memory>
#include <string>
#include <vector>

namespace TestDb {

class TBackend {
public:
  virtual ~TBackend() = default;

  // "SQLite" or "PostgreSQL", for the names of parameterized tests.
  virtual std::string Name() const = 0;
  // What TADOTable's ConnectionString takes.
  virtual std::string ConnectionString() const = 0;
  // Behind the table's back, in the backend's dialect.
  virtual void Exec(const std::string& Sql) = 0;
  // Columns joined with ',' and rows with ';', NULL as "-", Booleans as 1 and 0.
  virtual std::string Query(const std::string& Sql) = 0;

  enum class TType { Integer, BigInt, Boolean, Varchar, Memo, Float };
  // The column type that gives that field type.
  virtual std::string Type(TType Type) const = 0;
  // Makes Table one whose rows can be read but not written, the way this
  // engine comes to it (a read-only file; a table without a primary key),
  // and returns part of the message that says why.
  virtual std::string MakeReadOnly(const std::string& Table) = 0;
};

std::unique_ptr<TBackend> MakeSqliteBackend();
std::unique_ptr<TBackend> MakePostgresBackend();
// Both, by name.
std::unique_ptr<TBackend> MakeBackend(const std::string& Name);
inline const std::vector<std::string>& BackendNames() {
  static const std::vector<std::string> Names{"SQLite", "PostgreSQL"};
  return Names;
}

// A name as an SQL identifier, the same in both dialects.
std::string QuoteName(const std::string& Name);

}  // namespace TestDb
