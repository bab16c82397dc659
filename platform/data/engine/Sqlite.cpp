#include "Sqlite_p.h"

namespace Sqlite {

void Fail(sqlite3* Db, int Rc) {
  // Without a connection (an open that ran out of memory) the code's own
  // text is all there is.
  throw EEngineError(Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Rc), Db ? sqlite3_extended_errcode(Db) : Rc);
}

TConnection::TConnection(const String& Path, int Flags, const String& Vfs) {
  // A connection is used by the thread that made it and by no other: the
  // engine's lock around every call (a million rows read take some ten
  // million) would guard nothing.
  int Rc = sqlite3_open_v2(Path.c_str(), &FDb, Flags | SQLITE_OPEN_NOMUTEX, Vfs.empty() ? nullptr : Vfs.c_str());
  // The exact cause in the codes of the raw calls, not only SQLITE_IOERR.
  if (Rc == SQLITE_OK) Rc = sqlite3_extended_result_codes(FDb, 1);
  if (Rc != SQLITE_OK) {
    // A failed open still hands back a connection, carrying the message. The
    // destructor does not run for an object never made, so it is closed here.
    const String Message = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(Rc);
    sqlite3_close_v2(FDb);
    throw EDatabaseError("Cannot open database '" + Path + "': " + Message);
  }
}

void TConnection::SetBusyTimeout(int Ms) {
  if (const int Rc = sqlite3_busy_timeout(FDb, Ms); Rc != SQLITE_OK) Fail(FDb, Rc);
}

void TConnection::SetBusyHandler(int (*Handler)(void*, int), void* Context) {
  if (const int Rc = sqlite3_busy_handler(FDb, Handler, Context); Rc != SQLITE_OK) Fail(FDb, Rc);
}

void TConnection::Exec(const char* Sql) {
  char* Error = nullptr;
  const int Rc = sqlite3_exec(FDb, Sql, nullptr, nullptr, &Error);
  if (Rc == SQLITE_OK) return;
  const String Message = Error ? Error : sqlite3_errmsg(FDb);
  sqlite3_free(Error);
  throw EEngineError(Message, sqlite3_extended_errcode(FDb));
}

TStatement::TStatement(const TConnection& Db, std::string_view Sql) : FDb(Db.Handle()) {
  // Sql need not end in a NUL: its length goes with it.
  const int Rc = sqlite3_prepare_v2(FDb, Sql.data(), static_cast<int>(Sql.size()), &FStmt, nullptr);
  if (Rc != SQLITE_OK) {
    const String Message = sqlite3_errmsg(FDb);
    const int Code = sqlite3_extended_errcode(FDb);
    sqlite3_finalize(FStmt);  // null after a failed prepare; harmless either way
    throw EEngineError(Message, Code);
  }
}

const char* TStatement::ColumnName(int Col) const {
  const char* Name = sqlite3_column_name(FStmt, Col);
  if (!Name) Fail(nullptr, SQLITE_NOMEM);
  return Name;
}

void TStatement::Bind(int Index, const Variant& Value) {
  switch (Value.Type()) {
    case Variant::TType::vtNull: BindNull(Index); break;
    case Variant::TType::vtInteger: BindInt64(Index, Value.AsLargeInt()); break;
    case Variant::TType::vtBoolean: BindInt64(Index, Value.AsBoolean() ? 1 : 0); break;
    case Variant::TType::vtDouble: BindDouble(Index, Value.AsFloat()); break;
    case Variant::TType::vtString: BindText(Index, Value.AsString()); break;
  }
}

Variant TStatement::ColumnValue(int Col) const {
  switch (ColumnType(Col)) {
    case SQLITE_INTEGER: return Variant(ColumnInt64(Col));
    case SQLITE_FLOAT: return Variant(ColumnDouble(Col));
    case SQLITE_TEXT: return Variant(String(ColumnText(Col)));
    case SQLITE_BLOB: return Variant(String(ColumnBlob(Col)));
    default: return Variant();
  }
}

}  // namespace Sqlite
