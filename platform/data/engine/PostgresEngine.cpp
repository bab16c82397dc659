// The PostgreSQL implementation of the table engine, over libpq.
//
// A server has no row ids that last: a row is named by its primary key, and
// the snapshot numbers the rows in the order they came. The snapshot comes
// in one binary COPY; large text (the text type) is read on demand, by key.
//
// A write transaction takes the table's SHARE ROW EXCLUSIVE lock first, as
// an SQLite write takes the file's write lock: it conflicts with itself and
// with every other writer's lock (ROW EXCLUSIVE), not with readers. While it
// is held no other change to the table can commit, so what the checks read
// at READ COMMITTED (the largest key for a new one, the chain of parents for
// a move) stays true until the commit: two clients' new keys never meet and
// two moves never close a loop, whoever else writes the table. A sequence
// would give keys, but not the keys the application chooses, nor sound
// moves; SERIALIZABLE alone would refuse one of two racing moves only at
// commit, after the user was shown it done.

#include "Pq_p.h"
#include "TableEngine_p.h"

#include "platform/Forms.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace dbengine {
namespace {

using Pq::TConnection;
using Pq::TResult;
using TFormat = Pq::TConnection::TFormat;

const char* const LockedWhileWriting = "The table is locked by another program: nothing was written. Try again.";
const char* const WriteCollided =
    "Another client's change to the table got in the way: nothing was written. Try again.";

// A lock that did not come free, two writers' changes that could not be
// ordered: said plainly.
EDatabaseError Plain(const Pq::EServerError& E) {
  if (E.SqlState() == "55P03") return EDatabaseError(LockedWhileWriting);
  if (E.SerializationFailure()) return EDatabaseError(WriteCollided);
  return E;
}

// The built-in types' OIDs, fixed in every server version.
constexpr Oid BoolOid = 16, NameOid = 19, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, TextOid = 25, Float4Oid = 700,
              Float8Oid = 701, BpcharOid = 1042, VarcharOid = 1043;

// How a column's values cross: the binary form of its own type, or, for
// the types the dataset has no field type for, their text.
enum class TKind { Boolean, Integer, Float, Text, Other };

TKind KindOf(Oid Type) {
  switch (Type) {
    case BoolOid: return TKind::Boolean;
    case Int2Oid:
    case Int4Oid:
    case Int8Oid: return TKind::Integer;
    case Float4Oid:
    case Float8Oid: return TKind::Float;
    case TextOid:
    case VarcharOid:
    case BpcharOid:
    case NameOid: return TKind::Text;
    default: return TKind::Other;
  }
}

TFieldType FieldTypeOf(Oid Type) {
  switch (Type) {
    case BoolOid: return ftBoolean;
    case Int2Oid:
    case Int4Oid: return ftInteger;
    case Int8Oid: return ftLargeint;
    case Float4Oid:
    case Float8Oid: return ftFloat;
    // text is the server's unbounded text, the memo of the class library's
    // other providers; varchar and char(n) are strings.
    case TextOid: return ftMemo;
    default: return ftString;
  }
}

// The select-list expression that gives a column in the form its kind is
// decoded from.
String ReadExpression(const String& Quoted, TKind Kind) {
  switch (Kind) {
    case TKind::Float: return Quoted + "::float8";  // float4 too: one decoder
    case TKind::Other: return Quoted + "::text";
    default: return Quoted;
  }
}

void StoreCell(TKind Kind, std::string_view Bytes, bool Null, TRowStore& Store, int Row, int Col) {
  if (Null) return Store.SetNull(Row, Col);
  switch (Kind) {
    case TKind::Boolean:
    case TKind::Integer: Store.SetInteger(Row, Col, Pq::DecodeInteger(Bytes)); break;
    case TKind::Float: Store.SetFloat(Row, Col, Pq::DecodeFloat8(Bytes)); break;
    case TKind::Text:
    case TKind::Other: Store.SetText(Row, Col, Bytes); break;
  }
}

Variant ValueOf(TKind Kind, std::string_view Bytes, bool Null) {
  if (Null) return Variant();
  switch (Kind) {
    case TKind::Boolean:
    case TKind::Integer: return Variant(Pq::DecodeInteger(Bytes));
    case TKind::Float: return Variant(Pq::DecodeFloat8(Bytes));
    default: return Variant(String(Bytes));
  }
}

// A value as the column's type takes it in text: a Boolean column reads t
// and f, an integer column no "True".
Variant ParameterFor(TKind Kind, const Variant& Value) {
  if (Value.IsNull()) return Value;
  if (Kind == TKind::Boolean) return Variant(Value.AsBoolean());
  if (Kind == TKind::Integer && Value.Type() == Variant::TType::vtBoolean) return Variant(Value.AsBoolean() ? 1 : 0);
  return Value;
}

class TPostgresTable final : public TTableEngine {
public:
  TPostgresTable(const String& ConnInfo, const String& Table);

  const std::vector<TColumnInfo>& Columns() const noexcept override { return FColumns; }
  String ReadOnlyReason() const override { return FReadOnlyReason; }
  bool HasRowIds() const noexcept override { return false; }
  String Location() const override { return FConnection->Name(); }
  void SetLockTimeout(int Ms) noexcept override { FLockTimeoutMs = std::max(Ms, 0); }
  void SetWaitForLocks(bool Wait) noexcept override { FWaitForLocks = Wait; }

  uint64_t DataVersion() override;
  void CheckFile() override {}
  bool DeferColumn(int Column) override;
  uint64_t ReadAll(TRowStore& Store) override;
  bool ReadNamedRows(TRowStore& Keys, TRowStore& Rows, uint64_t& Version) override;
  bool ReadRow(const TRowAddress& Where, TRowStore& Store, int Row) override;
  Variant ReadValue(const TRowAddress& Where, int Column, bool& Found) override;
  TWriteResult InsertRow(const std::vector<int>& Columns, const std::vector<Variant>& Values) override;
  TWriteResult UpdateRow(const TRowAddress& Where, const std::vector<int>& Columns,
                         const std::vector<Variant>& Values) override;
  TWriteResult DeleteRow(const TRowAddress& Where) override;
  bool KeyExists(const TRowAddress& Where, const std::vector<int>& KeyColumns) override;
  Variant StoredMax(const std::vector<int>& Columns) override;
  bool StoredExists(int Column, const Variant& Value) override;
  bool StoredChainReaches(int KeyColumn, int LinkColumn, const Variant& From, const Variant& To) override;
  void Begin() override;
  void CommitWithWrite() noexcept override { FCommitWithWrite = true; }
  void SendCommitWith();
  void Commit() override;
  void Rollback() noexcept override;

  int ChangeSocket() const noexcept override {
    return FNotified && !FInTransaction && !FConnection->Broken() ? FConnection->Socket() : -1;
  }
  void Activated() noexcept override { FStale = !FNotified; }

private:
  // The connection, made anew when the last one broke, outside a
  // transaction only: a transaction does not go on, half done, on another.
  TConnection& Db();
  std::unique_ptr<TConnection> Connect();
  void WaitForServer() noexcept;
  void Listen(TConnection& C);
  // Reads the notifications the server sent: others' commits move the
  // version on.
  // Ask: one round trip first, so that the news of every commit made
  // before the call is in; else only what has come already.
  void TakeNews(bool Ask = true);
  // A notification's payload: the keys of the rows a statement touched as
  // an array ("{3,17}"), or anything else for "read everything".
  void TakeKeys(const String& Payload);
  // Runs Fn; a lost connection comes out as a message that says so. Outside
  // a transaction a read that found the connection gone is tried once more
  // on a new one: a restarted server costs the user nothing.
  template <class F>
  auto Guard(F&& Fn) -> decltype(Fn());
  template <class F>
  auto Attempt(F& Fn) -> decltype(Fn());
  void ReadShape(const String& Table);
  void CheckWritable() const;
  const String& Name(int Column) const { return FColumns.at(static_cast<std::size_t>(Column)).Name; }
  TKind KindOf(int Column) const { return FKinds.at(static_cast<std::size_t>(Column)); }
  String HeldList() const;
  // The held columns, then the deferred ones: what a write returns.
  String WrittenList() const;
  // "c1" = $First AND "c2" IS NULL ... over the address's columns, their
  // values appended to Params.
  String Criterion(const TRowAddress& Where, std::vector<Variant>& Params) const;
  bool Matches(const TRowAddress& Where);
  void StoreHeld(const TResult& Result, TRowStore& Store, int Row) const;
  // The key's address of row 0 of a result whose columns are the held ones.
  TRowAddress AddressOf(const TResult& Result, int64_t RowId) const;
  // Row 0 of such a result as the row last written, read back for free.
  void Remember(const TRowAddress& Where, const TResult& Result);

  String FConnInfo;
  String FTableName;
  String FTable;  // quoted
  Oid FTableOid = 0;
  String FReadOnlyReason;
  std::vector<TColumnInfo> FColumns;
  std::vector<TKind> FKinds;   // by column
  // The columns the snapshot holds (FHeld, FHeldPos), from their Deferred.
  void HoldColumns();
  std::vector<int> FHeld;      // the columns the snapshot holds, in order
  std::vector<int> FHeldPos;   // by column: its place among the held ones, or -1
  std::vector<int> FKey;       // the primary key's columns, in the key's order
  std::unique_ptr<TConnection> FConnection;
  bool FInTransaction = false;
  // The next write sends COMMIT behind it; Commit takes its answer.
  bool FCommitWithWrite = false;
  bool FCommitSent = false;
  int FLockTimeoutMs = 5000;
  bool FWaitForLocks = true;
  int FWaits = 0;
  std::optional<TCursorGuard> FWaitCursor;
  int64_t FNextId = 0;  // the snapshot's numbers for rows
  // Moves on with every commit of another client the engine hears of.
  uint64_t FVersion = 1;
  // The table's trigger notifies the channel named after it (see
  // demo/postgres.sql); the connection listens there.
  bool FNotified = false;
  bool FMissedNews = false;  // a connection was made anew: what came meanwhile is lost
  bool FStale = false;       // no trigger, and the application came to the front
  // Which rows the news since the last read touched, when every piece of it
  // named them: the elements of the arrays of keys the trigger sent, in the
  // server's array syntax, joined by commas. FAllNews: some news named
  // nothing (an older trigger, TRUNCATE, a statement over many rows), or
  // was lost; the table is read whole.
  String FNamedKeys;
  bool FAllNews = false;
  // What the last insert or update returned, so that reading the row back
  // costs no second round trip.
  TRowAddress FWrittenAt;
  std::unique_ptr<TRowStore> FWritten;
  // The deferred columns of the row last written, as the write left them:
  // the row a program shows next, whose large text it reads at once, costs
  // no round trip. Kept until the next read of large text, another
  // client's news, or a write of ours that did not commit.
  TRowAddress FTextAt;
  std::vector<std::pair<int, Variant>> FText;
};

TPostgresTable::TPostgresTable(const String& ConnInfo, const String& Table)
    : FConnInfo(ConnInfo), FTableName(Table), FTable(QuoteIdent(Table)) {
  if (Table.find('\0') != String::npos) throw EDatabaseError("A table name cannot hold a NUL character");
  FConnection = Connect();
  try {
    ReadShape(Table);
  } catch (const EDatabaseError& E) {
    throw EDatabaseError("Cannot open table " + FTable + " on " + FConnection->Name() + ": " + E.Message());
  }
}

void TPostgresTable::ReadShape(const String& Table) {
  TConnection& C = *FConnection;
  // The name as one quoted identifier, the way every statement names it: no
  // schema search beyond the usual path, no case folding.
  TResult Found = C.Query(
      "SELECT c.oid, c.relkind FROM pg_catalog.pg_class c WHERE c.oid = pg_catalog.to_regclass($1)", {QuoteIdent(Table)});
  if (Found.Rows() == 0) throw EDatabaseError("no such table");
  FTableOid = static_cast<Oid>(std::stoul(String(Found.Text(0, 0))));
  const String Relation = String(Found.Text(0, 1));
  const std::vector<Variant> TableOid{Variant(static_cast<int64_t>(FTableOid))};

  TResult Columns = C.Query(
      "SELECT a.attname, a.attnum, CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END, "
      "pg_catalog.format_type(a.atttypid, a.atttypmod) "
      "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
      "WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      TableOid);
  std::vector<String> AttNums;
  for (int R = 0; R < Columns.Rows(); ++R) {
    const auto Type = static_cast<Oid>(std::stoul(String(Columns.Text(R, 2))));
    TColumnInfo Info;
    Info.Name = String(Columns.Text(R, 0));
    Info.DeclaredType = String(Columns.Text(R, 3));
    Info.FieldType = FieldTypeOf(Type);
    FColumns.push_back(std::move(Info));
    FKinds.push_back(dbengine::KindOf(Type));
    AttNums.push_back(String(Columns.Text(R, 1)));
  }

  TResult Key = C.Query(
      "SELECT a.attnum FROM pg_catalog.pg_index i "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) "
      "WHERE i.indrelid = $1 AND i.indisprimary ORDER BY pg_catalog.array_position(i.indkey::int2[], a.attnum)",
      TableOid);
  for (int R = 0; R < Key.Rows(); ++R) {
    const auto At = std::find(AttNums.begin(), AttNums.end(), String(Key.Text(R, 0)));
    if (At == AttNums.end()) continue;
    const auto Col = static_cast<int>(At - AttNums.begin());
    FKey.push_back(Col);
    FColumns[static_cast<std::size_t>(Col)].PrimaryKey = true;
  }

  TResult Rights = C.Query(
      "SELECT pg_catalog.has_table_privilege($1::oid, 'INSERT'), pg_catalog.has_table_privilege($1::oid, 'UPDATE'), "
      "pg_catalog.has_table_privilege($1::oid, 'DELETE'), pg_catalog.current_setting('transaction_read_only')",
      TableOid);
  const auto Yes = [&](int Col) { return Rights.Text(0, Col) == "t" || Rights.Text(0, Col) == "on"; };
  if (Relation != "r" && Relation != "p")
    FReadOnlyReason = FTable + " is a view, whose rows cannot be addressed";
  else if (FKey.empty())
    FReadOnlyReason = FTable + " has no primary key, so its rows cannot be addressed";
  else if (Yes(3))
    FReadOnlyReason = "the server takes no writes (read-only transactions)";
  else if (!Yes(0) || !Yes(1) || !Yes(2))
    FReadOnlyReason = "the user may not change " + FTable + " (INSERT, UPDATE and DELETE rights are needed)";

  // Triggers of these names tell every change on the channel named after
  // the table (demo/postgres.sql); without them others' changes are not
  // heard.
  TResult Trigger = C.Query("SELECT count(*) FROM pg_catalog.pg_trigger WHERE tgrelid = $1 "
                            "AND tgname LIKE 'brackenfold\\_notify%' AND tgenabled <> 'D'",
                            TableOid);
  FNotified = Trigger.Text(0, 0) != "0";
  if (FNotified) Listen(C);

  // Without a key no row can be found again, so nothing waits for later.
  for (std::size_t I = 0; I < FColumns.size(); ++I)
    FColumns[I].Deferred = FColumns[I].FieldType == ftMemo && !FKey.empty() && !FColumns[I].PrimaryKey;
  HoldColumns();
}

void TPostgresTable::HoldColumns() {
  FHeld.clear();
  FHeldPos.clear();
  for (std::size_t I = 0; I < FColumns.size(); ++I) {
    FHeldPos.push_back(FColumns[I].Deferred ? -1 : static_cast<int>(FHeld.size()));
    if (!FColumns[I].Deferred) FHeld.push_back(static_cast<int>(I));
  }
}

bool TPostgresTable::DeferColumn(int Column) {
  TColumnInfo& C = FColumns.at(static_cast<std::size_t>(Column));
  if (FKey.empty() || C.PrimaryKey) return false;
  if (!C.Deferred) {
    C.Deferred = true;
    HoldColumns();
  }
  return true;
}

void TPostgresTable::CheckWritable() const {
  if (!FReadOnlyReason.empty()) throw EDatabaseError(FReadOnlyReason);
}

void TPostgresTable::Listen(TConnection& C) { C.Exec("LISTEN " + QuoteIdent(FTableName)); }

std::unique_ptr<TConnection> TPostgresTable::Connect() {
  auto C = std::make_unique<TConnection>(FConnInfo);
  C->SetWaitHook([this] { WaitForServer(); });
  return C;
}

// While the server makes a statement wait (another client holds the table's
// write lock), the window stays painted and the user's input waits; after a
// tenth of a second the cursor says why.
void TPostgresTable::WaitForServer() noexcept {
  try {
    if (++FWaits == 4 && !FWaitCursor && FWaitForLocks) FWaitCursor.emplace(crHourGlass);
    Application->ProcessMessages(/*ExcludeUserInput=*/true);
  } catch (...) {
    // A handler that raised while the window was kept alive has been
    // reported there; the wait goes on.
  }
}

TConnection& TPostgresTable::Db() {
  if (FConnection->Broken() && !FInTransaction) {
    // The old one stays until the new one is made and listening: a failure
    // leaves the engine as it was, to try again at the next action.
    auto Fresh = Connect();
    if (FNotified) Listen(*Fresh);
    FConnection = std::move(Fresh);
    FMissedNews = FAllNews = true;
    FText.clear();
  }
  return *FConnection;
}

void TPostgresTable::TakeNews(bool Ask) {
  if (!FNotified && Ask) return;
  try {
    // One round trip first: a backend sends what it was told before it
    // answers, so the news of every commit made before this call is in.
    TConnection& C = Db();
    if (Ask) C.QueryPrepared("SELECT 1", {});
    // Our own writes notify too; the snapshot has them already.
    const int Own = PQbackendPID(C.Handle());
    for (const Pq::TNotification& N : C.Notifications())
      if (N.ServerPid != Own) {
        FMissedNews = true;
        FText.clear();
        TakeKeys(N.Payload);
      }
  } catch (const Pq::EServerError& E) {
    // Found lost just now (the server restarted, the backend was ended):
    // connected anew at once where the server lets us, else at the next
    // look or action.
    if (!E.ConnectionLost()) throw;
    Db();
  }
}

void TPostgresTable::TakeKeys(const String& Payload) {
  // Beyond this the keys cost more to send back than a whole read saves.
  constexpr std::size_t MostNamed = std::size_t{1} << 20;
  if (FAllNews) return;
  if (FKey.size() != 1 || Payload.size() < 2 || Payload.front() != '{' || Payload.back() != '}' ||
      FNamedKeys.size() + Payload.size() > MostNamed) {
    FAllNews = true;
    FNamedKeys.clear();
    return;
  }
  // An array's elements stand on their own (quoted where they must be), so
  // arrays are joined by their inner text.
  const std::string_view Inner = std::string_view(Payload).substr(1, Payload.size() - 2);
  if (Inner.empty()) return;
  if (!FNamedKeys.empty()) FNamedKeys += ',';
  FNamedKeys += Inner;
}

uint64_t TPostgresTable::DataVersion() {
  // Notifications reach a client between its transactions only, so inside
  // one the engine cannot tell what others committed before its lock: the
  // checks read the table, which the lock holds still.
  if (FInTransaction) return FVersion | (uint64_t{1} << 63);
  if (FConnection->InStatement()) return FVersion;  // asked from a wait of its own
  TakeNews();
  if (FMissedNews || FStale) ++FVersion;
  FMissedNews = FStale = false;
  return FVersion;
}

template <class F>
auto TPostgresTable::Guard(F&& Fn) -> decltype(Fn()) {
  struct TDone {
    TPostgresTable& T;
    ~TDone() {
      T.FWaitCursor.reset();
      T.FWaits = 0;
    }
  } Done{*this};
  try {
    return Attempt(Fn);
  } catch (const EDatabaseError& E) {
    // The transaction's start went ahead of the statement and failed: that
    // is the failure, whatever the statement.
    if (FConnection->AheadFailed()) throw EBeginFailed(E.Message());
    throw;
  }
}

template <class F>
auto TPostgresTable::Attempt(F& Fn) -> decltype(Fn()) {
  try {
    return Fn();
  } catch (const Pq::EServerError& E) {
    if (!E.ConnectionLost()) {
      if (E.SqlState() == "55P03" || E.SerializationFailure()) throw Plain(E);
      throw;
    }
    if (!FInTransaction) {
      // A connection that died while idle (the server restarted, the
      // backend was ended) shows only now; nothing was under way, so the
      // statement runs again on a new one.
      try {
        return Fn();
      } catch (const Pq::EServerError& Again) {
        if (!Again.ConnectionLost()) throw;
        throw Pq::EServerError("The connection to the server is lost: " + Again.Message(), Again.SqlState(), true);
      }
    }
    throw Pq::EServerError("The connection to the server was lost: nothing was written. " + E.Message(), E.SqlState(),
                           true);
  }
}

String TPostgresTable::WrittenList() const {
  String Sql = HeldList();
  for (std::size_t I = 0; I < FColumns.size(); ++I)
    if (FHeldPos[I] < 0) Sql += ", " + ReadExpression(QuoteIdent(FColumns[I].Name), FKinds[I]);
  return Sql;
}

String TPostgresTable::HeldList() const {
  String Sql;
  for (int Col : FHeld) {
    if (!Sql.empty()) Sql += ", ";
    Sql += ReadExpression(QuoteIdent(Name(Col)), KindOf(Col));
  }
  // A table of only large text still needs something to select.
  return Sql.empty() ? String("NULL") : Sql;
}

String TPostgresTable::Criterion(const TRowAddress& Where, std::vector<Variant>& Params) const {
  String Sql;
  for (std::size_t I = 0; I < Where.Columns.size(); ++I) {
    if (I) Sql += " AND ";
    const int Col = Where.Columns[I];
    const Variant& V = Where.Values.at(I);
    if (V.IsNull()) {
      Sql += QuoteIdent(Name(Col)) + " IS NULL";
      continue;
    }
    Params.push_back(ParameterFor(KindOf(Col), V));
    Sql += QuoteIdent(Name(Col)) + " = $" + std::to_string(Params.size());
  }
  return Sql.empty() ? String("true") : Sql;
}

bool TPostgresTable::Matches(const TRowAddress& Where) {
  std::vector<Variant> Params;
  const String Sql = "SELECT 1 FROM " + FTable + " WHERE " + Criterion(Where, Params) + " LIMIT 1";
  return Db().QueryPrepared(Sql, Params).Rows() > 0;
}

void TPostgresTable::StoreHeld(const TResult& Result, TRowStore& Store, int Row) const {
  for (std::size_t I = 0; I < FColumns.size(); ++I) {
    const int At = FHeldPos[I];
    if (At < 0) Store.SetDeferred(Row, static_cast<int>(I));
    else StoreCell(FKinds[I], Result.Text(0, At), Result.IsNull(0, At), Store, Row, static_cast<int>(I));
  }
}

TRowAddress TPostgresTable::AddressOf(const TResult& Result, int64_t RowId) const {
  TRowAddress A;
  A.RowId = RowId;
  for (int Col : FKey) {
    const int At = FHeldPos[static_cast<std::size_t>(Col)];
    A.Columns.push_back(Col);
    A.Values.push_back(ValueOf(KindOf(Col), Result.Text(0, At), Result.IsNull(0, At)));
  }
  return A;
}

void TPostgresTable::Remember(const TRowAddress& Where, const TResult& Result) {
  FWritten = std::make_unique<TRowStore>(static_cast<int>(FColumns.size()));
  FWritten->InsertRow(0, Where.RowId);
  StoreHeld(Result, *FWritten, 0);
  FWrittenAt = Where;
  FTextAt = Where;
  FText.clear();
  // After the held columns, or the one placeholder of none.
  int At = std::max(static_cast<int>(FHeld.size()), 1);
  for (std::size_t I = 0; I < FColumns.size(); ++I)
    if (FHeldPos[I] < 0 && At < Result.Columns()) {
      FText.emplace_back(static_cast<int>(I), ValueOf(FKinds[I], Result.Text(0, At), Result.IsNull(0, At)));
      ++At;
    }
}

uint64_t TPostgresTable::ReadAll(TRowStore& Store) {
  return Guard([&] {
    Store.Clear();
    TConnection& C = Db();
    // What was heard before the read is in it; what comes after moves the
    // version on again, at worst once too often.
    TakeNews();
    FMissedNews = FStale = FAllNews = false;
    FNamedKeys.clear();
    const uint64_t Version = ++FVersion;
    // The planner's row count: room for the rows without growing the
    // snapshot a million times (0 or -1 before the table was analysed).
    TResult Estimate = C.Query("SELECT c.reltuples::int8 FROM pg_catalog.pg_class c WHERE c.oid = $1",
                               {Variant(static_cast<int64_t>(FTableOid))});
    int64_t Expected = 0;
    String SnapshotId;
    if (Estimate.Rows() == 1) {
      Expected = std::stoll(String(Estimate.Text(0, 0)));
      if (Expected > 0)
        Store.Reserve(static_cast<std::size_t>(std::min<int64_t>(Expected + Expected / 4, int64_t{1} << 22)));
    }
    // Streaming reads: the rows come as fast as the server sends them, each
    // decoded from its binary form straight into a snapshot, numbered on
    // after the rows it holds.
    const int Width = static_cast<int>(FHeld.empty() ? 1 : FHeld.size());
    const auto ReadInto = [this, Width](TConnection& On, const String& Where, TRowStore& Into) {
      Pq::TBinaryRows Rows(On, "COPY (SELECT " + HeldList() + " FROM " + FTable + Where + ") TO STDOUT (FORMAT binary)");
      while (Rows.Next()) {
        if (Rows.FieldCount() != Width) throw EDatabaseError("The server sent rows of another shape than asked");
        const int Row = Into.RowCount();
        Into.InsertRow(Row, Row + 1);
        for (std::size_t I = 0; I < FColumns.size(); ++I) {
          const int At = FHeldPos[I];
          if (At < 0) Into.SetDeferred(Row, static_cast<int>(I));
          else StoreCell(FKinds[I], Rows.Bytes(At), Rows.IsNull(At), Into, Row, static_cast<int>(I));
        }
      }
    };
    // A large table is read in two halves of its pages at once, the upper on
    // a second connection and thread that takes this connection's snapshot
    // (pg_export_snapshot): both read the table as it was at one moment.
    // Anything that goes wrong there, and this connection reads that half
    // itself, in the same snapshot. Ranges of row addresses are read
    // without a scan of the rest since PostgreSQL 14.
    int64_t Pages = 0;
    if (Expected >= static_cast<int64_t>(ReadInTwoFrom) && PQserverVersion(C.Handle()) >= 140000 &&
        std::thread::hardware_concurrency() > 1) {
      C.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      TResult Snapshot = C.Query(
          "SELECT pg_export_snapshot(), pg_relation_size($1) / current_setting('block_size')::int8",
          {Variant(static_cast<int64_t>(FTableOid))});
      // The snapshot's name is the server's own, hexadecimal digits and
      // dashes; it goes into a statement that takes no parameters.
      if (Snapshot.Rows() == 1 && !Snapshot.IsNull(0, 1) &&
          String(Snapshot.Text(0, 0)).find_first_not_of("0123456789ABCDEFabcdef-") == String::npos) {
        Pages = std::stoll(String(Snapshot.Text(0, 1)));
        SnapshotId = String(Snapshot.Text(0, 0));
      }
    }
    // The snapshot's transaction ends with the read, also when it fails.
    struct TEnd {
      TConnection& C;
      ~TEnd() {
        if (!C.Broken() && C.InTransaction()) C.TryExec("ROLLBACK");
      }
    } End{C};
    FNextId = 0;
    if (Pages < 2) {
      if (C.InTransaction()) C.Exec("COMMIT");
      ReadInto(C, String(), Store);
      FNextId = Store.RowCount();
      return Version;
    }
    const String Middle = "'(" + std::to_string(Pages / 2) + ",0)'::tid";
    const String Above = " WHERE ctid >= " + Middle;
    std::optional<TUpperHalf> Upper;
    Upper.emplace(static_cast<int>(FColumns.size()));
    const bool Started = Upper->Start([this, &Above, &ReadInto, Id = SnapshotId](TRowStore& Into) {
      // No wait hook: the window's messages belong to the other thread.
      TConnection Other(FConnInfo);
      Other.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      Other.Exec("SET TRANSACTION SNAPSHOT '" + Id + "'");
      ReadInto(Other, Above, Into);
      Other.Exec("COMMIT");
    });
    if (!Started) Upper.reset();
    ReadInto(C, " WHERE ctid < " + Middle, Store);
    if (Upper && Upper->Join()) {
      // The upper half numbered its rows from 1: on after the lower's.
      TRowStore& Half = Upper->Store();
      const int Below = Store.RowCount();
      for (int Row = 0; Row < Half.RowCount(); ++Row) Half.SetRowId(Row, Below + 1 + Row);
      Store.Append(std::move(Half));
    } else {
      ReadInto(C, Above, Store);
    }
    C.Exec("COMMIT");
    FNextId = Store.RowCount();
    return Version;
  });
}

bool TPostgresTable::ReadNamedRows(TRowStore& Keys, TRowStore& Rows, uint64_t& Version) {
  return Guard([&] {
    Keys.Clear();
    Rows.Clear();
    if (!FNotified) return false;
    TConnection& C = Db();
    TakeNews();
    if (FAllNews || FStale) return false;
    const String Named = "{" + FNamedKeys + "}";
    // Taken now: should the read fail, nobody knows what it missed.
    FNamedKeys.clear();
    FMissedNews = FAllNews = true;
    Version = ++FVersion;
    const int KeyCol = FKey.front();
    const String Key = QuoteIdent(Name(KeyCol));
    // Every key named once, with the row that holds it now if any: one
    // round trip, the keys bound as one array in the key's own type.
    String Held;
    for (int Col : FHeld) Held += ", " + ReadExpression("t." + QuoteIdent(Name(Col)), KindOf(Col));
    const String Sql = "SELECT " + ReadExpression("k.v", KindOf(KeyCol)) + ", t." + Key + " IS NOT NULL" + Held +
                       " FROM (SELECT DISTINCT v FROM unnest(CAST($1 AS " +
                       FColumns.at(static_cast<std::size_t>(KeyCol)).DeclaredType + "[])) AS u(v)) AS k LEFT JOIN " +
                       FTable + " AS t ON t." + Key + " = k.v";
    TResult R = C.QueryPrepared(Sql, {Variant(Named)}, TFormat::Binary);
    for (int I = 0; I < R.Rows(); ++I) {
      if (R.IsNull(I, 0)) continue;
      const int K = Keys.RowCount();
      Keys.InsertRow(K, 0);
      for (int Col = 0; Col < Keys.ColumnCount(); ++Col) Keys.SetNull(K, Col);
      StoreCell(KindOf(KeyCol), R.Text(I, 0), false, Keys, K, KeyCol);
      if (Pq::DecodeInteger(R.Text(I, 1)) == 0) continue;
      const int Row = Rows.RowCount();
      Rows.InsertRow(Row, ++FNextId);
      for (std::size_t Col = 0; Col < FColumns.size(); ++Col) {
        const int At = FHeldPos[Col];
        if (At < 0) Rows.SetDeferred(Row, static_cast<int>(Col));
        else StoreCell(FKinds[Col], R.Text(I, At + 2), R.IsNull(I, At + 2), Rows, Row, static_cast<int>(Col));
      }
    }
    FMissedNews = FAllNews = false;
    return true;
  });
}

bool TPostgresTable::ReadRow(const TRowAddress& Where, TRowStore& Store, int Row) {
  if (FWritten && Where.Columns == FWrittenAt.Columns && Where.Values == FWrittenAt.Values) {
    for (int C = 0; C < FWritten->ColumnCount(); ++C) Store.CopyCell(Row, C, *FWritten, 0);
    return true;
  }
  if (Where.Columns.empty()) return false;
  return Guard([&] {
    std::vector<Variant> Params;
    const String Sql = "SELECT " + HeldList() + " FROM " + FTable + " WHERE " + Criterion(Where, Params) + " LIMIT 1";
    TResult R = Db().QueryPrepared(Sql, Params, TFormat::Binary);
    if (R.Rows() == 0) return false;
    StoreHeld(R, Store, Row);
    return true;
  });
}

Variant TPostgresTable::ReadValue(const TRowAddress& Where, int Column, bool& Found) {
  Found = false;
  // Others' news that came since the write (no round trip asked for it)
  // makes the row's text theirs to tell.
  if (!FInTransaction && !FText.empty()) Guard([&] { TakeNews(/*Ask=*/false); });
  if (!FInTransaction && !FText.empty()) {
    const bool Written = Where.Columns == FTextAt.Columns && Where.Values == FTextAt.Values;
    const auto Kept = std::find_if(FText.begin(), FText.end(), [&](const auto& C) { return C.first == Column; });
    if (Written && Kept != FText.end()) {
      Found = true;
      Variant Value = std::move(Kept->second);
      FText.erase(Kept);
      return Value;
    }
    FText.clear();
  }
  if (Where.Columns.empty()) return Variant();
  return Guard([&] {
    std::vector<Variant> Params;
    const String Sql = "SELECT " + ReadExpression(QuoteIdent(Name(Column)), KindOf(Column)) + " FROM " + FTable +
                       " WHERE " + Criterion(Where, Params) + " LIMIT 1";
    TResult R = Db().QueryPrepared(Sql, Params, TFormat::Binary);
    if (R.Rows() == 0) return Variant();
    Found = true;
    return ValueOf(KindOf(Column), R.Text(0, 0), R.IsNull(0, 0));
  });
}

TWriteResult TPostgresTable::InsertRow(const std::vector<int>& Columns, const std::vector<Variant>& Values) {
  CheckWritable();
  String Sql = "INSERT INTO " + FTable;
  std::vector<Variant> Params;
  if (Columns.empty()) {
    Sql += " DEFAULT VALUES";
  } else {
    String Names, Marks;
    for (std::size_t I = 0; I < Columns.size(); ++I) {
      Names += (I ? ", " : "") + QuoteIdent(Name(Columns[I]));
      Marks += (I ? ", $" : "$") + std::to_string(I + 1);
      Params.push_back(ParameterFor(KindOf(Columns[I]), Values.at(I)));
    }
    Sql += " (" + Names + ") VALUES (" + Marks + ")";
  }
  Sql += " RETURNING " + WrittenList();
  return Guard([&] {
    SendCommitWith();
    TResult R = Db().QueryPrepared(Sql, Params, TFormat::Binary);
    TWriteResult Result;
    // A trigger that returned NULL before the row was stored.
    if (R.Rows() == 0) {
      Result.Outcome = TWriteOutcome::Ignored;
      return Result;
    }
    // Numbered after the snapshot's rows; a rollback leaves the number unused.
    Result.Written = AddressOf(R, ++FNextId);
    Remember(Result.Written, R);
    return Result;
  });
}

TWriteResult TPostgresTable::UpdateRow(const TRowAddress& Where, const std::vector<int>& Columns,
                                       const std::vector<Variant>& Values) {
  CheckWritable();
  TWriteResult Result;
  if (Columns.empty()) return Result;
  String Sql = "UPDATE " + FTable + " SET ";
  std::vector<Variant> Params;
  for (std::size_t I = 0; I < Columns.size(); ++I) {
    Params.push_back(ParameterFor(KindOf(Columns[I]), Values.at(I)));
    Sql += (I ? ", " : "") + QuoteIdent(Name(Columns[I])) + " = $" + std::to_string(I + 1);
  }
  // Only while the row still holds what was read: its key, and every
  // column written as it was.
  Sql += " WHERE " + Criterion(Where, Params) + " RETURNING " + WrittenList();
  return Guard([&] {
    SendCommitWith();
    TResult R = Db().QueryPrepared(Sql, Params, TFormat::Binary);
    if (R.Rows() == 0) {
      Result.Outcome = Matches(Where) ? TWriteOutcome::Ignored : TWriteOutcome::Missed;
      return Result;
    }
    Result.Written = AddressOf(R, Where.RowId);
    Remember(Result.Written, R);
    return Result;
  });
}

TWriteResult TPostgresTable::DeleteRow(const TRowAddress& Where) {
  CheckWritable();
  return Guard([&] {
    std::vector<Variant> Params;
    const String Sql = "DELETE FROM " + FTable + " WHERE " + Criterion(Where, Params);
    TWriteResult Result;
    SendCommitWith();
    if (Db().QueryPrepared(Sql, Params).Affected() == 0)
      Result.Outcome = Matches(Where) ? TWriteOutcome::Ignored : TWriteOutcome::Missed;
    return Result;
  });
}

bool TPostgresTable::KeyExists(const TRowAddress& Where, const std::vector<int>& KeyColumns) {
  TRowAddress Key;
  for (std::size_t I = 0; I < Where.Columns.size(); ++I) {
    if (std::find(KeyColumns.begin(), KeyColumns.end(), Where.Columns[I]) == KeyColumns.end()) continue;
    Key.Columns.push_back(Where.Columns[I]);
    Key.Values.push_back(Where.Values[I]);
  }
  if (Key.Columns.empty()) return false;
  return Guard([&] { return Matches(Key); });
}

Variant TPostgresTable::StoredMax(const std::vector<int>& Columns) {
  if (Columns.empty()) return Variant();
  // As integers, as keys are read: text that spells no integer counts 0.
  // An integer column bare, so that an index on it answers at once; each
  // column's max() a query of its own for that, all in one round trip.
  String Sql;
  for (const int Column : Columns) {
    const String Quoted = QuoteIdent(Name(Column));
    const String Value = KindOf(Column) == TKind::Integer   ? Quoted
                         : KindOf(Column) == TKind::Boolean ? Quoted + "::int4"
                                                            : "CASE WHEN btrim(" + Quoted + "::text) ~ '^[-+]?[0-9]{1,18}$' THEN btrim(" + Quoted +
                                   "::text)::int8 ELSE 0 END";
    Sql += (Sql.empty() ? "" : ", ") + ("(SELECT max(" + Value + ")::int8 FROM " + FTable + ")");
  }
  // greatest() passes over Nulls: Null only when no column has a value.
  Sql = Columns.size() == 1 ? "SELECT " + Sql : "SELECT greatest(" + Sql + ")";
  return Guard([&] {
    TResult R = Db().QueryPrepared(Sql, {});
    if (R.Rows() == 0 || R.IsNull(0, 0)) return Variant();
    return Variant(static_cast<int64_t>(std::stoll(String(R.Text(0, 0)))));
  });
}

bool TPostgresTable::StoredExists(int Column, const Variant& Value) {
  TRowAddress Where;
  Where.Columns = {Column};
  Where.Values = {Value};
  return Guard([&] { return Matches(Where); });
}

bool TPostgresTable::StoredChainReaches(int KeyColumn, int LinkColumn, const Variant& From, const Variant& To) {
  // UNION, not UNION ALL: a value met again ends the walk, so a loop of
  // rows already stored cannot make it run on. The walk is in the key's
  // type, the parent's values taken as that.
  const String Type = FColumns.at(static_cast<std::size_t>(KeyColumn)).DeclaredType;
  const String Key = QuoteIdent(Name(KeyColumn)), Link = QuoteIdent(Name(LinkColumn));
  const String Sql = "WITH RECURSIVE chain(v) AS (SELECT CAST($1 AS " + Type + ") UNION SELECT (SELECT CAST(" + Link +
                     " AS " + Type + ") FROM " + FTable + " WHERE " + Key +
                     " = chain.v LIMIT 1) FROM chain WHERE chain.v IS NOT NULL) "
                     "SELECT 1 FROM chain WHERE v IS NOT DISTINCT FROM CAST($2 AS " + Type + ") LIMIT 1";
  return Guard([&] {
    return Db().QueryPrepared(Sql, {ParameterFor(KindOf(KeyColumn), From), ParameterFor(KindOf(KeyColumn), To)}).Rows() > 0;
  });
}

void TPostgresTable::Begin() {
  CheckWritable();
  // A connection that broke while idle shows in what it has sent (its last
  // words, the end of the stream) without a round trip: made anew now, the
  // write goes on as the user asked. News that came is taken as ever.
  Guard([&] { TakeNews(/*Ask=*/false); });
  // The table's write lock first (see the top of this file), waited for at
  // most the lock timeout, the window kept alive meanwhile. Sent with the
  // transaction's first statement: its failure is that statement's
  // (EBeginFailed), and Rollback ends the transaction it leaves failed.
  Db().SendAhead({"BEGIN ISOLATION LEVEL READ COMMITTED",
                  "SET LOCAL lock_timeout = " + std::to_string(std::max(FLockTimeoutMs, 1)),
                  "LOCK TABLE " + FTable + " IN SHARE ROW EXCLUSIVE MODE"});
  FInTransaction = true;
  FCommitWithWrite = FCommitSent = false;
  FText.clear();
}

// The next write sends COMMIT behind it, when the caller said it is the
// last statement (CommitWithWrite).
void TPostgresTable::SendCommitWith() {
  FCommitSent = std::exchange(FCommitWithWrite, false);
  if (FCommitSent) Db().SendBehind("COMMIT");
}

void TPostgresTable::Commit() {
  FWritten.reset();
  try {
    TResult R;
    if (FCommitSent) {
      R = FConnection->TakeBehind();
    } else {
      // Nothing was sent: the transaction never reached the server.
      if (!FConnection->InTransaction() && !FConnection->Broken()) {
        FConnection->DropAhead();
        FInTransaction = false;
        return;
      }
      R = FConnection->Query("COMMIT");
    }
    // A transaction that failed earlier "commits" as a rollback.
    if (String(PQcmdStatus(R.Handle())) != "COMMIT") throw EDatabaseError("The server rolled the change back: nothing was written");
  } catch (const Pq::EServerError& E) {
    FInTransaction = FCommitSent = false;
    if (E.SerializationFailure()) throw EDatabaseError(WriteCollided);
    if (!E.ConnectionLost()) throw;
    throw Pq::EServerError("The connection to the server was lost while the change was committed: it may or may not "
                           "have been written. " + E.Message(), E.SqlState(), true);
  }
  FInTransaction = FCommitSent = false;
}

void TPostgresTable::Rollback() noexcept {
  FWritten.reset();
  FText.clear();
  FInTransaction = FCommitWithWrite = FCommitSent = false;
  FConnection->DropAhead();
  FConnection->DropBehind();
  // A connection that broke has no transaction left to end; the server
  // rolled it back when the connection went.
  if (!FConnection->Broken() && FConnection->InTransaction()) FConnection->TryExec("ROLLBACK");
}

}  // namespace

std::unique_ptr<TTableEngine> OpenPostgresTable(const String& ConnInfo, const String& Table) {
  return std::make_unique<TPostgresTable>(ConnInfo, Table);
}

}  // namespace dbengine
