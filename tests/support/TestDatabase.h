#pragma once
// SQLite files for tests: a directory of their own, the demo's table made
// from rows, and a connection of the test's own that reads and writes the
// file behind the back of the code under test.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace TestDb {

// A cell, stored with the type it holds.
struct TCell {
  enum class TKind { Null, Integer, Real, Text, Blob } Kind = TKind::Null;
  int64_t Integer = 0;
  double Real = 0;
  std::string Text;  // text, or a blob's bytes

  TCell() = default;
  TCell(std::nullptr_t) {}
  TCell(int Value) : Kind(TKind::Integer), Integer(Value) {}
  TCell(int64_t Value) : Kind(TKind::Integer), Integer(Value) {}
  TCell(bool Value) : Kind(TKind::Integer), Integer(Value ? 1 : 0) {}
  TCell(double Value) : Kind(TKind::Real), Real(Value) {}
  TCell(const char* Value) : Kind(TKind::Text), Text(Value) {}
  TCell(std::string Value) : Kind(TKind::Text), Text(std::move(Value)) {}
  static TCell Blob(std::string Bytes) {
    TCell C(std::move(Bytes));
    C.Kind = TKind::Blob;
    return C;
  }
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

// A directory of the test's own, removed with the object, whatever rights
// the test took from its files and directories meanwhile.
class TTempDir {
public:
  enum class TPlace {
    Disk,    // under TMPDIR, or /tmp
    Memory,  // /dev/shm where it can be written, for files synced at every write; else as Disk
  };
  explicit TTempDir(TPlace Place = TPlace::Disk);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

// The connection string of a TADOTable on the file, as the demo writes it.
std::string ConnectionString(const std::string& Path);
// Where a fixture's table lies, given as an SQLite file's path or as a whole
// connection string ("Provider=...", a table on a server): the connection
// string either way.
std::string ConnectionFor(const std::string& Database);

// The demo's table: key, parent key, folder flag, label and free text.
inline constexpr const char* DemoTable = "DBTreeviewTable";
std::string Schema(const std::string& Table = DemoTable);

enum TOpenMode {
  omCreate,    // read and write; the file is made when missing
  omExisting,  // read and write an existing file
  omReadOnly,
};

// A connection of the test's own, independent of the dataset under test.
class TSideConnection {
public:
  explicit TSideConnection(const std::string& Path, TOpenMode Mode = omCreate);
  ~TSideConnection();
  TSideConnection(const TSideConnection&) = delete;
  TSideConnection& operator=(const TSideConnection&) = delete;

  void Exec(const std::string& Sql);
  // The rows of a query, columns joined with ',' and rows with ';'; NULL as "-".
  std::string Query(const std::string& Sql);
  // Appends Rows to the demo's table, each cell stored with the type it holds.
  void Insert(const std::vector<TRow>& Rows, const std::string& Table = DemoTable);
  // Every row of the demo's table, in rowid order.
  std::vector<TRow> Rows(const std::string& Table = DemoTable);
  // "ok" when the file is sound.
  std::string IntegrityCheck();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// The same, each with a connection of its own for the one call.
// Creates Path with the demo's table holding Rows in order.
void CreateTable(const std::string& Path, const std::vector<TRow>& Rows, const std::string& Table = DemoTable);
// Runs SQL on the existing file Path.
void Exec(const std::string& Path, const std::string& Sql);
std::vector<TRow> ReadRows(const std::string& Path, const std::string& Table = DemoTable);
std::string IntegrityCheck(const std::string& Path);

std::string Describe(const TRow& Row);
std::string Describe(const TCell& Cell);

// For GoogleTest's messages.
inline void PrintTo(const TRow& Row, std::ostream* Out) { *Out << Describe(Row); }
inline void PrintTo(const TCell& Cell, std::ostream* Out) { *Out << Describe(Cell); }

}  // namespace TestDb
