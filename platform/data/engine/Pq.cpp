#include "Pq_p.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <poll.h>

namespace Pq {

namespace {

// libpq's messages end in a newline, carry "ERROR:  " in front and break
// long lines with a newline and a tab: one line for a message box.
String OneLine(std::string_view Text) {
  String R;
  bool Space = false;
  for (char C : Text) {
    if (C == '\n' || C == '\t' || C == '\r') {
      Space = true;
      continue;
    }
    if (Space && !R.empty()) R += ' ';
    Space = false;
    R += C;
  }
  for (const char* Prefix : {"ERROR:  ", "FATAL:  "}) {
    const std::size_t At = R.find(Prefix);
    if (At != String::npos) R.erase(At, std::strlen(Prefix));
  }
  while (!R.empty() && R.back() == ' ') R.pop_back();
  return R;
}

// A value as libpq reads it back in a "key=value" connection string.
String QuoteValue(std::string_view Value) {
  const bool Plain = !Value.empty() && Value.find_first_of(" \t\n'\\") == std::string_view::npos;
  if (Plain) return String(Value);
  String R = "'";
  for (char C : Value) {
    if (C == '\'' || C == '\\') R += '\\';
    R += C;
  }
  return R + "'";
}

bool IsSecret(const char* Keyword) {
  return std::strcmp(Keyword, "password") == 0 || std::strcmp(Keyword, "sslpassword") == 0;
}

bool LostState(const String& SqlState) {
  // Class 08: connection exceptions; 57P01..57P03: the server shutting down,
  // crashing or not accepting connections yet.
  return SqlState.starts_with("08") || SqlState == "57P01" || SqlState == "57P02" || SqlState == "57P03";
}

struct TFreeConnInfo {
  void operator()(PQconninfoOption* P) const noexcept { PQconninfoFree(P); }
};
struct TFreeNotify {
  void operator()(PGnotify* P) const noexcept { PQfreemem(P); }
};

// Parameters as libpq takes them: text, NULL for SQL NULL.
class TParams {
public:
  explicit TParams(const std::vector<Variant>& Params) {
    FTexts.reserve(Params.size());
    for (const Variant& P : Params) FTexts.push_back(P.IsNull() ? String() : ParameterText(P));
    for (std::size_t I = 0; I < Params.size(); ++I) FPointers.push_back(Params[I].IsNull() ? nullptr : FTexts[I].c_str());
  }
  int Count() const noexcept { return static_cast<int>(FPointers.size()); }
  const char* const* Values() const noexcept { return FPointers.data(); }

private:
  std::vector<String> FTexts;
  std::vector<const char*> FPointers;
};

// A statement under way for as long as its results are awaited: what the
// wait hook runs meanwhile must not use the connection (InStatement).
struct TInStatement {
  bool& Flag;
  explicit TInStatement(bool& F) : Flag(F) { Flag = true; }
  ~TInStatement() { Flag = false; }
  TInStatement(const TInStatement&) = delete;
  TInStatement& operator=(const TInStatement&) = delete;
};

}  // namespace

String SafeConnectionString(const String& ConnInfo) {
  const bool Uri = ConnInfo.starts_with("postgresql://") || ConnInfo.starts_with("postgres://");
  if (!Uri && ConnInfo.find('=') == String::npos) {
    // A bare word is a database name, as libpq takes it.
    return "dbname=" + QuoteValue(Trim(ConnInfo));
  }
  char* Error = nullptr;
  std::unique_ptr<PQconninfoOption, TFreeConnInfo> Options(PQconninfoParse(ConnInfo.c_str(), &Error));
  if (!Options) {
    // libpq's own message quotes the part it could not read, which may be
    // the password: it is left out.
    PQfreemem(Error);
    return "(a connection string libpq cannot read)";
  }
  String R;
  for (const PQconninfoOption* O = Options.get(); O->keyword; ++O) {
    if (!O->val || IsSecret(O->keyword)) continue;
    if (!R.empty()) R += ' ';
    R += String(O->keyword) + "=" + QuoteValue(O->val);
  }
  return R.empty() ? String("(libpq's defaults)") : R;
}

int64_t TResult::Affected() const {
  const char* Count = PQcmdTuples(FResult);
  int64_t N = 0;
  if (Count && *Count) std::from_chars(Count, Count + std::strlen(Count), N);
  return N;
}

String ParameterText(const Variant& Value) {
  switch (Value.Type()) {
    case Variant::TType::vtNull: return String();
    case Variant::TType::vtInteger: return std::to_string(Value.AsLargeInt());
    case Variant::TType::vtBoolean: return Value.AsBoolean() ? "t" : "f";
    case Variant::TType::vtDouble: {
      const double D = Value.AsFloat();
      if (std::isnan(D)) return "NaN";
      if (std::isinf(D)) return D > 0 ? "Infinity" : "-Infinity";
      char Buffer[32];
      std::snprintf(Buffer, sizeof Buffer, "%.17g", D);
      return Buffer;
    }
    case Variant::TType::vtString: break;
  }
  String Text = Value.AsString();
  if (Text.find('\0') != String::npos)
    throw EServerError("Text holding a NUL character cannot be stored on a PostgreSQL server", "22021", false);
  return Text;
}

TConnection::TConnection(const String& ConnInfo) : FName(SafeConnectionString(ConnInfo)) {
  // The string is expanded in the place of dbname; what follows it wins, so
  // that values always cross as UTF-8.
  const char* Keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
  const char* Values[] = {ConnInfo.c_str(), "UTF8", "Brackenfold", nullptr};
  FConn = PQconnectdbParams(Keys, Values, 1);
  if (!FConn) throw EServerError("Cannot connect to " + FName + ": out of memory", "", true);
  if (PQstatus(FConn) != CONNECTION_OK) {
    const String Message = OneLine(PQerrorMessage(FConn));
    PQfinish(FConn);
    FConn = nullptr;
    throw EServerError("Cannot connect to " + FName + ": " + Message, "08001", true);
  }
  // The server's notices (and the last words of a connection it ends while
  // idle) would go to the standard error; what matters comes as errors.
  PQsetNoticeProcessor(FConn, [](void*, const char*) {}, nullptr);
}

void TConnection::Fail(const PGresult* Result) const {
  String SqlState, Message;
  if (Result) {
    if (const char* S = PQresultErrorField(Result, PG_DIAG_SQLSTATE)) SqlState = S;
    if (const char* Primary = PQresultErrorField(Result, PG_DIAG_MESSAGE_PRIMARY)) {
      Message = Primary;
      if (const char* Detail = PQresultErrorField(Result, PG_DIAG_MESSAGE_DETAIL)) Message += " (" + OneLine(Detail) + ")";
    }
    if (Message.empty()) Message = OneLine(PQresultErrorMessage(Result));
  }
  if (Message.empty()) Message = OneLine(PQerrorMessage(FConn));
  if (Message.empty()) Message = "the server sent no message";
  const bool Lost = Broken() || LostState(SqlState);
  if (Lost && SqlState.empty()) SqlState = "08006";
  throw EServerError(Message, SqlState, Lost);
}

TResult TConnection::Check(PGresult* Raw, ExecStatusType Expected, ExecStatusType OrExpected) const {
  TResult Result(Raw);  // cleared on the way out of a failure too
  if (!Raw) Fail(nullptr);
  const ExecStatusType Status = PQresultStatus(Raw);
  if (Status != Expected && Status != OrExpected) Fail(Raw);
  return Result;
}

PGresult* TConnection::NextResult() {
  while (PQisBusy(FConn)) {
    pollfd Ready{PQsocket(FConn), POLLIN, 0};
    const int Rc = ::poll(&Ready, 1, FWaitHook ? 25 : -1);
    if (Rc == 0) {
      FWaitHook();
      continue;
    }
    if (Rc < 0 && errno == EINTR) continue;
    // A connection that broke: the next result says so.
    if (PQconsumeInput(FConn) == 0) break;
  }
  return PQgetResult(FConn);
}

TResult TConnection::Await(bool Sent, ExecStatusType Expected, ExecStatusType OrExpected) {
  FAheadFailed = false;
  if (!Sent) Fail(nullptr);
  const TInStatement InStatement(FInStatement);
  TResult Kept;
  bool Failed = false;
  while (true) {
    PGresult* Next = NextResult();
    if (!Next) break;
    const ExecStatusType Status = PQresultStatus(Next);
    // Of several statements the last one's result counts, or the first
    // failure's, after which the server runs no more.
    if (Failed) {
      PQclear(Next);
      continue;
    }
    Failed = Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK && Status != PGRES_EMPTY_QUERY;
    Kept = TResult(Next);
    if (Status == PGRES_COPY_OUT || Status == PGRES_COPY_IN || Status == PGRES_COPY_BOTH) break;
  }
  return Check(std::exchange(Kept, TResult()).Release(), Expected, OrExpected);
}

void TConnection::Exec(const String& Sql) {
  // With statements waiting ahead or behind, Sql is one statement.
  if (!FAhead.empty() || !FBehind.empty()) {
    Pipelined(Sql, nullptr, 0, false, TFormat::Text);
    return;
  }
  Await(PQsendQuery(FConn, Sql.c_str()) == 1, PGRES_COMMAND_OK, PGRES_TUPLES_OK);
}

TResult TConnection::Query(const String& Sql, const std::vector<Variant>& Params) {
  const TParams P(Params);
  if (!FAhead.empty() || !FBehind.empty()) return Pipelined(Sql, P.Values(), P.Count(), false, TFormat::Text);
  return Await(PQsendQueryParams(FConn, Sql.c_str(), P.Count(), nullptr, P.Values(), nullptr, nullptr, 0) == 1,
               PGRES_TUPLES_OK, PGRES_COMMAND_OK);
}

TResult TConnection::TakeBehind() {
  if (FBehindError) std::rethrow_exception(std::exchange(FBehindError, nullptr));
  return std::exchange(FBehindResult, TResult());
}

void TConnection::DropBehind() noexcept {
  FBehind.clear();
  FBehindResult = TResult();
  FBehindError = nullptr;
}

TResult TConnection::Pipelined(const String& Sql, const char* const* Values, int Count, bool Prepare, TFormat Format) {
  const std::vector<String> Ahead = std::exchange(FAhead, {});
  const String Behind = std::exchange(FBehind, String());
  FAheadFailed = false;
  FBehindResult = TResult();
  FBehindError = nullptr;
  if (PQenterPipelineMode(FConn) != 1) Fail(nullptr);
  const auto Leave = [this] {
    // Whatever is left unread (a connection that broke halfway) is dropped:
    // the connection serves the next statement, or says it is gone.
    if (PQpipelineStatus(FConn) == PQ_PIPELINE_OFF) return;
    for (int Tries = 0; Tries < 64 && PQexitPipelineMode(FConn) != 1; ++Tries)
      if (PGresult* R = PQgetResult(FConn)) PQclear(R);
      else if (Broken()) break;
  };
  const int Binary = Format == TFormat::Binary ? 1 : 0;
  bool Sent = true;
  for (const String& A : Ahead)
    Sent = Sent && PQsendQueryParams(FConn, A.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  String Name;
  bool Preparing = false;
  if (Prepare) {
    const auto Known = FPrepared.find(Sql);
    Preparing = Known == FPrepared.end();
    Name = Preparing ? NextPreparedName() : Known->second;
    if (Preparing) Sent = Sent && PQsendPrepare(FConn, Name.c_str(), Sql.c_str(), Count, nullptr) == 1;
    Sent = Sent && PQsendQueryPrepared(FConn, Name.c_str(), Count, Values, nullptr, nullptr, Binary) == 1;
  } else {
    Sent = Sent && PQsendQueryParams(FConn, Sql.c_str(), Count, nullptr, Values, nullptr, nullptr, Binary) == 1;
  }
  if (!Behind.empty())
    Sent = Sent && PQsendQueryParams(FConn, Behind.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  Sent = Sent && PQpipelineSync(FConn) == 1;
  if (!Sent) {
    Leave();
    Fail(nullptr);
  }
  // One result per statement sent, each followed by a null one; then the
  // sync's. A connection that broke gives fewer.
  const std::size_t Statements = Ahead.size() + (Preparing ? 1 : 0) + 1 + (Behind.empty() ? 0 : 1);
  std::vector<TResult> Results;
  {
    const TInStatement InStatement(FInStatement);
    while (Results.size() < Statements) {
      PGresult* First = NextResult();
      if (!First) break;
      Results.emplace_back(First);
      while (PGresult* More = NextResult()) PQclear(More);
    }
    if (Results.size() == Statements)
      if (PGresult* Sync = NextResult()) PQclear(Sync);
  }
  Leave();
  const auto Ok = [&](std::size_t I) {
    if (I >= Results.size()) return false;
    const ExecStatusType S = PQresultStatus(Results[I].Handle());
    return S == PGRES_COMMAND_OK || S == PGRES_TUPLES_OK;
  };
  std::size_t I = 0;
  for (; I < Ahead.size(); ++I)
    if (!Ok(I)) {
      FAheadFailed = true;
      Fail(I < Results.size() ? Results[I].Handle() : nullptr);
    }
  if (Preparing) {
    if (!Ok(I)) Fail(I < Results.size() ? Results[I].Handle() : nullptr);
    FPrepared.emplace(Sql, Name);
    ++I;
  }
  if (!Ok(I)) Fail(I < Results.size() ? Results[I].Handle() : nullptr);
  TResult Main = std::move(Results[I++]);
  if (!Behind.empty()) {
    try {
      if (!Ok(I)) Fail(I < Results.size() ? Results[I].Handle() : nullptr);
      FBehindResult = std::move(Results[I]);
    } catch (const EServerError&) {
      FBehindError = std::current_exception();
    }
  }
  return Main;
}

TResult TConnection::QueryPrepared(const String& Sql, const std::vector<Variant>& Params, TFormat Format) {
  const TParams P(Params);
  if (!FAhead.empty() || !FBehind.empty()) return Pipelined(Sql, P.Values(), P.Count(), true, Format);
  auto Known = FPrepared.find(Sql);
  if (Known == FPrepared.end()) {
    const String Name = NextPreparedName();
    Await(PQsendPrepare(FConn, Name.c_str(), Sql.c_str(), P.Count(), nullptr) == 1, PGRES_COMMAND_OK,
          PGRES_COMMAND_OK);
    Known = FPrepared.emplace(Sql, Name).first;
  }
  return Await(PQsendQueryPrepared(FConn, Known->second.c_str(), P.Count(), P.Values(), nullptr, nullptr,
                                   Format == TFormat::Binary ? 1 : 0) == 1,
               PGRES_TUPLES_OK, PGRES_COMMAND_OK);
}

std::vector<TNotification> TConnection::Notifications() {
  // What has come, and what comes right behind it: a server ending the
  // connection sends its last words first and closes the socket after, and
  // only reading that end tells the connection is gone.
  for (int Round = 0; Round < 8; ++Round) {
    if (PQconsumeInput(FConn) == 0) Fail(nullptr);
    pollfd Ready{PQsocket(FConn), POLLIN, 0};
    if (::poll(&Ready, 1, 0) != 1) break;
  }
  std::vector<TNotification> Result;
  while (true) {
    std::unique_ptr<PGnotify, TFreeNotify> N(PQnotifies(FConn));
    if (!N) break;
    Result.push_back({N->relname, N->extra ? N->extra : "", N->be_pid});
  }
  return Result;
}

// ---------------------------------------------------------------------------

TCopyOut::TCopyOut(TConnection& Connection, const String& Sql) : FConnection(Connection) {
  // Its result is cleared here; the copy's own one comes at the end.
  Connection.Check(PQexec(Connection.Handle(), Sql.c_str()), PGRES_COPY_OUT, PGRES_COPY_OUT);
}

TCopyOut::~TCopyOut() {
  if (FDone) return;
  // Left early (an error while the rows were taken in): the server is asked
  // to stop, and what it sent meanwhile is read and dropped, so that the
  // connection serves the next statement.
  PGconn* Conn = FConnection.Handle();
  if (PGcancel* Cancel = PQgetCancel(Conn)) {
    char Ignored[256];
    PQcancel(Cancel, Ignored, sizeof Ignored);
    PQfreeCancel(Cancel);
  }
  FChunk.reset();
  char* Buffer = nullptr;
  while (PQgetCopyData(Conn, &Buffer, 0) > 0) PQfreemem(Buffer);
  while (PGresult* R = PQgetResult(Conn)) PQclear(R);
}

bool TCopyOut::Next(std::string_view& Chunk) {
  Chunk = {};
  if (FDone) return false;
  FChunk.reset();
  char* Buffer = nullptr;
  const int Length = PQgetCopyData(FConnection.Handle(), &Buffer, 0);
  if (Length > 0) {
    FChunk.reset(Buffer);
    Chunk = {Buffer, static_cast<std::size_t>(Length)};
    return true;
  }
  FDone = true;
  // The end (-1) or a failure (-2): either way the copy's result says which.
  TResult Last(PQgetResult(FConnection.Handle()));
  while (PGresult* R = PQgetResult(FConnection.Handle())) PQclear(R);
  if (!Last.Handle() || PQresultStatus(Last.Handle()) != PGRES_COMMAND_OK) FConnection.Fail(Last.Handle());
  return false;
}

// ---------------------------------------------------------------------------

TCopyIn::TCopyIn(TConnection& Connection, const String& Sql) : FConnection(Connection) {
  Connection.Check(PQexec(Connection.Handle(), Sql.c_str()), PGRES_COPY_IN, PGRES_COPY_IN);
}

TCopyIn::~TCopyIn() {
  if (FDone) return;
  PGconn* Conn = FConnection.Handle();
  PQputCopyEnd(Conn, "abandoned");
  while (PGresult* R = PQgetResult(Conn)) PQclear(R);
}

void TCopyIn::Escape(std::string_view Text, String& Out) {
  for (char C : Text) {
    switch (C) {
      case '\\': Out += "\\\\"; break;
      case '\t': Out += "\\t"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      default: Out += C;
    }
  }
}

void TCopyIn::Put(std::string_view Data) {
  FBuffer += Data;
  if (FBuffer.size() >= (1u << 20)) Flush();
}

void TCopyIn::Flush() {
  if (FBuffer.empty()) return;
  if (PQputCopyData(FConnection.Handle(), FBuffer.data(), static_cast<int>(FBuffer.size())) != 1) FConnection.Fail(nullptr);
  FBuffer.clear();
}

void TCopyIn::End() {
  Flush();
  FDone = true;
  if (PQputCopyEnd(FConnection.Handle(), nullptr) != 1) FConnection.Fail(nullptr);
  TResult Last(PQgetResult(FConnection.Handle()));
  while (PGresult* R = PQgetResult(FConnection.Handle())) PQclear(R);
  if (!Last.Handle() || PQresultStatus(Last.Handle()) != PGRES_COMMAND_OK) FConnection.Fail(Last.Handle());
}

// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view BinarySignature("PGCOPY\n\377\r\n\0", 11);

template <class T>
T NetworkOrder(const char* P) noexcept {
  T V;
  std::memcpy(&V, P, sizeof V);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof V == 2) V = static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(V)));
    else if constexpr (sizeof V == 4) V = static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(V)));
    else V = static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(V)));
  }
  return V;
}

[[noreturn]] void Malformed() { throw EServerError("The server's binary data is malformed", "", false); }

}  // namespace

int64_t DecodeInteger(std::string_view B) {
  switch (B.size()) {
    case 1: return static_cast<unsigned char>(B[0]);
    case 2: return NetworkOrder<int16_t>(B.data());
    case 4: return NetworkOrder<int32_t>(B.data());
    case 8: return NetworkOrder<int64_t>(B.data());
    default: Malformed();
  }
}

double DecodeFloat8(std::string_view B) {
  if (B.size() != 8) Malformed();
  return std::bit_cast<double>(NetworkOrder<uint64_t>(B.data()));
}

bool TBinaryRows::Next() {
  FFields.clear();
  while (true) {
    if (FChunk.empty()) {
      if (!FCopy.Next(FChunk)) {
        if (!FEnded) Malformed();  // finished without its trailer
        return false;
      }
      if (FEnded) Malformed();  // data after the trailer
      continue;
    }
    if (!FHeaderRead) {
      if (FChunk.size() < BinarySignature.size() + 8 || !FChunk.starts_with(BinarySignature)) Malformed();
      const auto Extension = NetworkOrder<uint32_t>(FChunk.data() + BinarySignature.size() + 4);
      FChunk.remove_prefix(BinarySignature.size() + 8);
      if (FChunk.size() < Extension) Malformed();
      FChunk.remove_prefix(Extension);
      FHeaderRead = true;
      continue;
    }
    if (FChunk.size() < 2) Malformed();
    const auto Count = NetworkOrder<int16_t>(FChunk.data());
    FChunk.remove_prefix(2);
    if (Count == -1) {
      FEnded = true;
      if (!FChunk.empty()) Malformed();
      continue;  // on to the end of the copy, whose result is checked
    }
    if (Count < 0) Malformed();
    FFields.resize(static_cast<std::size_t>(Count));
    for (auto& Field : FFields) {
      if (FChunk.size() < 4) Malformed();
      const auto Length = NetworkOrder<int32_t>(FChunk.data());
      FChunk.remove_prefix(4);
      if (Length == -1) {
        Field = {};
        continue;
      }
      if (Length < 0 || FChunk.size() < static_cast<std::size_t>(Length)) Malformed();
      Field = FChunk.substr(0, static_cast<std::size_t>(Length));
      FChunk.remove_prefix(static_cast<std::size_t>(Length));
    }
    return true;
  }
}

}  // namespace Pq
