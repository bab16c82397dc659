#pragma once
// Platform-internal: owners for libpq connections, results and streaming
// reads, shared by the PostgreSQL engine, the test support and the
// benchmarks.
//
// Every status is checked; a failure raises Pq::EServerError (an
// EDatabaseError) carrying the server's own message and its SQLSTATE. A
// connection is named in messages by its connection string with the
// password taken out: a password never appears in a message. Passwords come
// from the connection string, PGPASSWORD or the password file (~/.pgpass,
// PGPASSFILE), read by libpq as it always does.

#include "platform/DB.h"

#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Pq {

// A failure reported by libpq or the server.
class EServerError : public EDatabaseError {
public:
  EServerError(const String& Message, String SqlState, bool ConnectionLost)
      : EDatabaseError(Message), FSqlState(std::move(SqlState)), FConnectionLost(ConnectionLost) {}
  // Five characters, or empty when the failure came from the client side.
  const String& SqlState() const noexcept { return FSqlState; }
  // The connection is gone (server stopped or restarted, backend ended,
  // network cut): nothing more can be done on it.
  bool ConnectionLost() const noexcept { return FConnectionLost; }
  // Another transaction's writes made this one's impossible to order; run
  // it again.
  bool SerializationFailure() const noexcept { return FSqlState == "40001" || FSqlState == "40P01"; }

private:
  String FSqlState;
  bool FConnectionLost;
};

// ConnInfo, a libpq connection string ("host=... dbname=...") or URI
// ("postgresql://..."), as "key=value" pairs of what it sets, without the
// password: what messages may show of it.
String SafeConnectionString(const String& ConnInfo);

// One result, cleared when it goes.
class TResult {
public:
  TResult() noexcept = default;
  explicit TResult(PGresult* Result) noexcept : FResult(Result) {}
  ~TResult() { PQclear(FResult); }
  TResult(TResult&& Other) noexcept : FResult(std::exchange(Other.FResult, nullptr)) {}
  TResult& operator=(TResult&& Other) noexcept {
    std::swap(FResult, Other.FResult);
    return *this;
  }
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;

  PGresult* Handle() const noexcept { return FResult; }
  // Gives the result up to the caller, who clears it.
  PGresult* Release() noexcept { return std::exchange(FResult, nullptr); }
  int Rows() const noexcept { return PQntuples(FResult); }
  int Columns() const noexcept { return PQnfields(FResult); }
  const char* ColumnName(int Col) const noexcept { return PQfname(FResult, Col); }
  Oid ColumnType(int Col) const noexcept { return PQftype(FResult, Col); }
  bool IsNull(int Row, int Col) const noexcept { return PQgetisnull(FResult, Row, Col) != 0; }
  // Text format: valid while the result lives.
  std::string_view Text(int Row, int Col) const noexcept {
    return {PQgetvalue(FResult, Row, Col), static_cast<std::size_t>(PQgetlength(FResult, Row, Col))};
  }
  // Rows an INSERT, UPDATE or DELETE touched.
  int64_t Affected() const;

private:
  PGresult* FResult = nullptr;
};

struct TNotification {
  String Channel;
  String Payload;
  int ServerPid = 0;
};

// One connection, closed when it goes. Text results and parameters; values
// cross as UTF-8 whatever the server's own encoding.
class TConnection {
public:
  // Raises "Cannot connect to <safe connection string>: <libpq's message>".
  explicit TConnection(const String& ConnInfo);
  ~TConnection() { PQfinish(FConn); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  PGconn* Handle() const noexcept { return FConn; }
  // The connection string as messages show it.
  const String& Name() const noexcept { return FName; }

  // Statements that return no rows, one or several.
  void Exec(const String& Sql);
  // One statement with $1, $2, ... bound to Params (Null as SQL NULL): a
  // query's rows, or a command's count. Parameters go as text, and the
  // server takes each as the type its place in the statement asks for.
  TResult Query(const String& Sql, const std::vector<Variant>& Params = {});
  // The same through a statement prepared on this connection the first time
  // Sql comes; Format says how the result's values come (Bytes() of a
  // TBinaryRows field and the Decode functions below read the binary form).
  enum class TFormat { Text, Binary };
  TResult QueryPrepared(const String& Sql, const std::vector<Variant>& Params, TFormat Format = TFormat::Text);

  // Statements without parameters that go to the server with the next
  // statement, in the same round trip (libpq's pipeline mode), and run
  // before it: a transaction's opening costs no round trip of its own. The
  // first that fails raises from that statement, which the server then
  // skips; AheadFailed() tells such a failure from the statement's own.
  void SendAhead(std::vector<String> Statements) { FAhead = std::move(Statements); }
  // Forgets them unsent.
  void DropAhead() noexcept { FAhead.clear(); }
  bool AheadFailed() const noexcept { return FAheadFailed; }
  // A statement without parameters that goes right behind the next one, in
  // the same round trip, whose result TakeBehind gives; the server skips it
  // when that statement fails. A write's COMMIT costs no round trip then.
  void SendBehind(String Sql) { FBehind = std::move(Sql); }
  // The result of the statement sent behind, raising its failure; an empty
  // result when none was sent. Once only.
  TResult TakeBehind();
  void DropBehind() noexcept;

  // Called about every 25 ms while a statement's result is awaited (the
  // server waiting for a lock another client holds, a long statement): a
  // program keeps its window painted there. It must not use this
  // connection; InStatement() tells that one is under way. COPY does not
  // call it.
  void SetWaitHook(std::function<void()> Hook) { FWaitHook = std::move(Hook); }
  bool InStatement() const noexcept { return FInStatement; }

  // The connection has failed for good.
  bool Broken() const noexcept { return PQstatus(FConn) == CONNECTION_BAD; }
  // Inside a transaction block (also a failed one, waiting for ROLLBACK).
  bool InTransaction() const noexcept {
    const auto S = PQtransactionStatus(FConn);
    return S == PQTRANS_INTRANS || S == PQTRANS_INERROR;
  }
  // For ROLLBACK in destructors: runs Sql, reports nothing.
  void TryExec(const char* Sql) noexcept { PQclear(PQexec(FConn, Sql)); }

  // The socket to watch for notifications; -1 when broken.
  int Socket() const noexcept { return PQsocket(FConn); }
  // Reads what the server has sent without waiting for more, and returns the
  // notifications among it. Raises when the connection is lost.
  std::vector<TNotification> Notifications();

  // Raises the error of Result unless its status is one of Expected
  // (returns Result then).
  TResult Check(PGresult* Result, ExecStatusType Expected, ExecStatusType OrExpected) const;
  [[noreturn]] void Fail(const PGresult* Result) const;

private:
  // The results of what was sent: the first failure's, or the last one's.
  TResult Await(bool Sent, ExecStatusType Expected, ExecStatusType OrExpected);
  // The next result, the wait hook called while the server works; null
  // between two statements' results and when the connection broke.
  PGresult* NextResult();
  // Sql (prepared under Name when Prepare, unless it is already) between
  // what waits ahead and behind, in one round trip.
  TResult Pipelined(const String& Sql, const char* const* Values, int Count, bool Prepare, TFormat Format);
  // The name the next statement prepared on this connection takes.
  String NextPreparedName() const { return "brackenfold_" + std::to_string(FPrepared.size() + 1); }

  PGconn* FConn = nullptr;
  String FName;
  std::unordered_map<String, String> FPrepared;  // SQL -> statement name
  std::function<void()> FWaitHook;
  bool FInStatement = false;
  std::vector<String> FAhead;
  bool FAheadFailed = false;
  String FBehind;
  TResult FBehindResult;
  std::exception_ptr FBehindError;
};

// The text a parameter goes as: integers in decimal, Booleans as t and f,
// doubles exactly. Raises for text holding a NUL, which the server's text
// types cannot store.
String ParameterText(const Variant& Value);

// Values in the binary form of the server's types: a network-order integer
// of 1, 2, 4 or 8 bytes (bool, int2, int4, int8), a float8. Raise for bytes
// of another length.
int64_t DecodeInteger(std::string_view Bytes);
double DecodeFloat8(std::string_view Bytes);

// COPY ... TO STDOUT, as the server sends it: each chunk holds whole rows
// (and, in binary format, the header before the first one). The connection
// can do nothing else until the copy has been read to its end; a copy left
// early is drained when it goes.
class TCopyOut {
public:
  TCopyOut(TConnection& Connection, const String& Sql);
  ~TCopyOut();
  TCopyOut(const TCopyOut&) = delete;
  TCopyOut& operator=(const TCopyOut&) = delete;

  // The next chunk, valid until the next call; false at the end, when the
  // copy's own result has been checked.
  bool Next(std::string_view& Chunk);

private:
  struct TFree {
    void operator()(char* P) const noexcept { PQfreemem(P); }
  };
  TConnection& FConnection;
  std::unique_ptr<char, TFree> FChunk;
  bool FDone = false;
};

// COPY ... FROM STDIN: rows handed over in the copy's format (text by
// default: columns split by tabs, rows ended by newlines, \N for NULL, and
// backslash, tab, newline and carriage return escaped, as Escape does) and
// sent in large pieces. Nothing is stored unless End() succeeds; a copy left
// without it is abandoned, and its rows with it.
class TCopyIn {
public:
  TCopyIn(TConnection& Connection, const String& Sql);
  ~TCopyIn();
  TCopyIn(const TCopyIn&) = delete;
  TCopyIn& operator=(const TCopyIn&) = delete;

  void Put(std::string_view Data);
  void End();
  // Text for a column of the text format.
  static void Escape(std::string_view Text, String& Out);

private:
  void Flush();
  TConnection& FConnection;
  String FBuffer;
  bool FDone = false;
};

// The rows of a binary COPY ... TO STDOUT (FORMAT binary), one at a time.
class TBinaryRows {
public:
  TBinaryRows(TConnection& Connection, const String& Sql) : FCopy(Connection, Sql) {}

  // Moves to the next row; false after the last.
  bool Next();
  int FieldCount() const noexcept { return static_cast<int>(FFields.size()); }
  bool IsNull(int Field) const noexcept { return FFields[static_cast<std::size_t>(Field)].data() == nullptr; }
  // The field's bytes in the type's binary form: valid until Next.
  std::string_view Bytes(int Field) const noexcept { return FFields[static_cast<std::size_t>(Field)]; }

private:

  TCopyOut FCopy;
  std::string_view FChunk;  // what is left of the current chunk
  bool FHeaderRead = false;
  bool FEnded = false;
  std::vector<std::string_view> FFields;
};

}  // namespace Pq
