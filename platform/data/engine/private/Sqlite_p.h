#pragma once
// Platform-internal: owners for sqlite3 connections and statements, shared
// by the engine, the test support, the fuzz harnesses and the benchmarks.
//
// Every call that returns a result code is checked; a failure raises
// EDatabaseError carrying the engine's own message. The few calls a caller
// needs beyond these go through Handle() on the raw pointer.
//
// Stepping and the column reads are inline: the benchmark's floor reads a
// million rows through them, and a call into another unit per value would
// show in its figures.

#include "platform/DB.h"

#include <sqlite3.h>

#include <cstdint>
#include <string_view>
#include <utility>

namespace Sqlite {

// An error of the engine: its message, and its extended result code for
// whoever must tell one cause from another (a lock held elsewhere).
class EEngineError : public EDatabaseError {
public:
  EEngineError(const String& Message, int Code) : EDatabaseError(Message), FCode(Code) {}
  int Code() const noexcept { return FCode; }
  // The primary code: SQLITE_BUSY for every kind of busy.
  int Primary() const noexcept { return FCode & 0xFF; }

private:
  int FCode;
};

// Raises EEngineError with the connection's last message, or without a
// connection the text of Rc.
[[noreturn]] void Fail(sqlite3* Db, int Rc);

// One connection, closed when it goes. Statements must be finalized first,
// which their owners do; close_v2 would otherwise only defer the close.
class TConnection {
public:
  // Flags as for sqlite3_open_v2; Vfs names a registered file layer, or the
  // default one when empty. Raises "Cannot open database 'Path': message".
  TConnection(const String& Path, int Flags, const String& Vfs = String());
  ~TConnection() { sqlite3_close_v2(FDb); }  // close_v2 refuses nothing
  TConnection(TConnection&& Other) noexcept : FDb(std::exchange(Other.FDb, nullptr)) {}
  TConnection& operator=(TConnection&&) = delete;
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  sqlite3* Handle() const noexcept { return FDb; }

  // While another connection holds a lock, retry for up to Ms milliseconds
  // before a statement fails with "database is locked".
  void SetBusyTimeout(int Ms);
  // The same with a handler of the caller's: Handler(Context, Count) is
  // called before the Count-th retry (0 first) and returns 0 to give up.
  void SetBusyHandler(int (*Handler)(void*, int), void* Context);
  // Runs one or more statements that return no rows.
  void Exec(const char* Sql);
  void Exec(const String& Sql) { Exec(Sql.c_str()); }
  // For destructors and other places that cannot raise: the result code,
  // for the caller to judge.
  int TryExec(const char* Sql) noexcept { return sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr); }

  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t Changes() const noexcept { return sqlite3_changes64(FDb); }
  int64_t LastInsertRowId() const noexcept { return sqlite3_last_insert_rowid(FDb); }
  // A transaction is open (the engine may have ended one itself on an error).
  bool InTransaction() const noexcept { return sqlite3_get_autocommit(FDb) == 0; }

private:
  sqlite3* FDb = nullptr;
};

// One prepared statement, finalized when it goes; it must go before its
// connection. Parameters are 1-based, columns 0-based, as in sqlite3.
class TStatement {
public:
  TStatement(const TConnection& Db, std::string_view Sql);
  ~TStatement() { sqlite3_finalize(FStmt); }  // repeats the last step's code, reported there
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  sqlite3_stmt* Handle() const noexcept { return FStmt; }

  // True when a row came, false when the statement is done.
  bool Step() {
    const int Rc = sqlite3_step(FStmt);
    if (Rc == SQLITE_ROW) return true;
    if (Rc != SQLITE_DONE) Fail(FDb, Rc);
    return false;
  }
  // Steps to the end, for statements that return no rows.
  void Run() {
    while (Step()) {
    }
  }
  // Ready to run again; the bindings stay. Its code repeats the last step's
  // error, raised by that step already, so it is not raised a second time
  // (a statement whose step failed is reset before its next use).
  void Reset() noexcept { sqlite3_reset(FStmt); }
  void ClearBindings() { Check(sqlite3_clear_bindings(FStmt)); }

  void BindNull(int Index) { Check(sqlite3_bind_null(FStmt, Index)); }
  void BindInt64(int Index, int64_t Value) { Check(sqlite3_bind_int64(FStmt, Index, Value)); }
  void BindDouble(int Index, double Value) { Check(sqlite3_bind_double(FStmt, Index, Value)); }
  // The text is copied.
  void BindText(int Index, std::string_view Value) {
    Check(sqlite3_bind_text64(FStmt, Index, Value.data(), Value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  // Not copied: Value must stay unchanged until the statement is reset or
  // bound anew.
  void BindTextNoCopy(int Index, std::string_view Value) {
    Check(sqlite3_bind_text64(FStmt, Index, Value.data(), Value.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  void BindBlob(int Index, std::string_view Bytes) {
    Check(sqlite3_bind_blob64(FStmt, Index, Bytes.data(), Bytes.size(), SQLITE_TRANSIENT));
  }
  // Null, integers, doubles and text as such; Booleans as 1 and 0.
  void Bind(int Index, const Variant& Value);

  int ColumnCount() const noexcept { return sqlite3_column_count(FStmt); }
  // Raises when the engine has no memory left for the name.
  const char* ColumnName(int Col) const;
  // Empty for an expression, which declares no type.
  std::string_view ColumnDeclType(int Col) const noexcept {
    const char* Decl = sqlite3_column_decltype(FStmt, Col);
    return Decl ? Decl : "";
  }

  // The current row's values. Reads convert as sqlite3 does (text to
  // numbers and back) and report no error: an out-of-memory there reads as
  // empty text.
  int ColumnType(int Col) const noexcept { return sqlite3_column_type(FStmt, Col); }
  bool ColumnIsNull(int Col) const noexcept { return ColumnType(Col) == SQLITE_NULL; }
  int ColumnInt(int Col) const noexcept { return sqlite3_column_int(FStmt, Col); }
  int64_t ColumnInt64(int Col) const noexcept { return sqlite3_column_int64(FStmt, Col); }
  double ColumnDouble(int Col) const noexcept { return sqlite3_column_double(FStmt, Col); }
  // Valid until the next step, reset or read of the same column as another
  // type.
  std::string_view ColumnText(int Col) const noexcept {
    // Text before bytes: the other order may measure a value that the text
    // conversion then changes.
    const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, Col));
    return {Text ? Text : "", static_cast<std::size_t>(sqlite3_column_bytes(FStmt, Col))};
  }
  std::string_view ColumnBlob(int Col) const noexcept {
    const auto* Data = static_cast<const char*>(sqlite3_column_blob(FStmt, Col));
    return {Data ? Data : "", static_cast<std::size_t>(sqlite3_column_bytes(FStmt, Col))};
  }
  // As stored: Null, an integer, a double, or a string (text and blobs).
  Variant ColumnValue(int Col) const;

private:
  void Check(int Rc) const {
    if (Rc != SQLITE_OK) Fail(FDb, Rc);
  }

  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

}  // namespace Sqlite
