#pragma once
// SQLite files for tests: made from rows, read back with a connection of
// their own (never through the code under test), and compared.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace TestDb {

// A cell: nullopt is NULL; otherwise stored with the type it holds.
struct TCell {
  enum class TKind { Null, Integer, Text } Kind = TKind::Null;
  int64_t Integer = 0;
  std::string Text;

  TCell() = default;
  TCell(std::nullptr_t) {}
  TCell(int Value) : Kind(TKind::Integer), Integer(Value) {}
  TCell(int64_t Value) : Kind(TKind::Integer), Integer(Value) {}
  TCell(bool Value) : Kind(TKind::Integer), Integer(Value ? 1 : 0) {}
  TCell(const char* Value) : Kind(TKind::Text), Text(Value) {}
  TCell(std::string Value) : Kind(TKind::Text), Text(std::move(Value)) {}
  friend bool operator==(const TCell&, const TCell&) = default;
};

// RefNo, Parent, IsFolder, Caption, Memo.
struct TRow {
  TCell RefNo, Parent, IsFolder, Caption, Memo;
  TRow() = default;
  TRow(TCell Key, TCell ParentKey, TCell Folder, TCell Label, TCell Text = {})
      : RefNo(std::move(Key)), Parent(std::move(ParentKey)), IsFolder(std::move(Folder)), Caption(std::move(Label)),
        Memo(std::move(Text)) {}
  friend bool operator==(const TRow&, const TRow&) = default;
};

// A temporary directory removed with the object.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

// Creates Path with the demo's table "DBTreeviewTable" holding Rows in order.
void CreateTable(const std::string& Path, const std::vector<TRow>& Rows,
                 const std::string& Table = "DBTreeviewTable");
// Runs SQL on Path with a connection of its own.
void Exec(const std::string& Path, const std::string& Sql);
// Every row of the table, in rowid order.
std::vector<TRow> ReadRows(const std::string& Path, const std::string& Table = "DBTreeviewTable");
// "ok" when the file is sound.
std::string IntegrityCheck(const std::string& Path);
std::string ConnectionString(const std::string& Path);

std::string Describe(const TRow& Row);
std::string Describe(const TCell& Cell);

// For GoogleTest's messages.
inline void PrintTo(const TRow& Row, std::ostream* Out) { *Out << Describe(Row); }
inline void PrintTo(const TCell& Cell, std::ostream* Out) { *Out << Describe(Cell); }

}  // namespace TestDb
