#include "platform/ADODB.h"

#include "ChangeWatch_p.h"
#include "RowMatch_p.h"
#include "TableEngine_p.h"

#include <algorithm>
#include <exception>

#include <cctype>
#include <map>
#include <unordered_map>

// ===========================================================================
// Connection strings

namespace {

// "Key=Value;Key=Value": keys without regard to case, values may be quoted
// with ' or " (a doubled quote inside stands for one).
std::map<String, String> ParseConnectionString(const String& S) {
  std::map<String, String> Result;
  std::size_t I = 0;
  while (I < S.size()) {
    const std::size_t Eq = S.find('=', I);
    const std::size_t Semi = S.find(';', I);
    if (Eq == String::npos || (Semi != String::npos && Semi < Eq)) {
      if (Semi == String::npos) break;
      I = Semi + 1;  // a part without '=': nothing to take
      continue;
    }
    const String Key = LowerCase(Trim(std::string_view(S).substr(I, Eq - I)));
    I = Eq + 1;
    while (I < S.size() && std::isspace(static_cast<unsigned char>(S[I]))) ++I;
    String Value;
    if (I < S.size() && (S[I] == '"' || S[I] == '\'')) {
      const char Quote = S[I++];
      while (I < S.size()) {
        if (S[I] == Quote) {
          if (I + 1 < S.size() && S[I + 1] == Quote) {
            Value += Quote;
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        Value += S[I++];
      }
      const std::size_t End = S.find(';', I);
      I = End == String::npos ? S.size() : End + 1;
    } else {
      const std::size_t End = S.find(';', I);
      Value = String(Trim(std::string_view(S).substr(I, End == String::npos ? String::npos : End - I)));
      I = End == String::npos ? S.size() : End + 1;
    }
    if (!Key.empty()) Result[Key] = Value;
  }
  return Result;
}

}  // namespace

// ===========================================================================
// TADOTable

using dbengine::TRowAddress;
using dbengine::TRowStore;
using dbengine::TWriteOutcome;

struct TADOTable::TAddress : TRowAddress {};

TADOTable::TADOTable(TComponent* AOwner) : TDataSet(AOwner) {}

TADOTable::~TADOTable() { CloseOnDestroy(); }

void TADOTable::CheckInactive() const {
  if (GetActive()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TADOTable::SetConnectionString(const String& Value) {
  CheckInactive();
  FConnectionString = Value;
}

void TADOTable::SetTableName(const String& Value) {
  CheckInactive();
  FTableName = Value;
}

void TADOTable::SetCursorType(TCursorType Value) { FCursorType = Value; }

void TADOTable::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

void TADOTable::SetLockTimeout(int Ms) {
  FLockTimeout = std::max(Ms, 0);
  if (FEngine) FEngine->SetLockTimeout(FLockTimeout);
}

String TADOTable::GetReadOnlyReason() const { return FEngine ? FEngine->ReadOnlyReason() : String(); }

bool TADOTable::CanModify() const {
  return TDataSet::CanModify() && !FReadOnly && GetReadOnlyReason().empty();
}

String TADOTable::CannotModifyMessage() const {
  const String Reason = GetReadOnlyReason();
  if (!FReadOnly && !Reason.empty()) return "Cannot modify a read-only dataset: " + Reason;
  return TDataSet::CannotModifyMessage();
}

// Engine errors carry the engine's text; the table puts its name in front.
// A conflict keeps its kind, for whoever tells the user whose row it was.
template <class F>
auto TADOTable::Guarded(F&& Fn) const -> decltype(Fn()) {
  // A call may have read the engine's news or connected anew: its socket is
  // watched again.
  struct TRearm {
    const TADOTable& T;
    ~TRearm() {
      if (T.FWatch) T.FWatch->Rearm();
    }
  } Rearm{*this};
  const auto Named = [this](const String& Message) {
    return GetName().empty() ? Message : Format("%s: %s", {GetName(), Message});
  };
  try {
    return Fn();
  } catch (const ERowConflict& E) {
    throw ERowConflict(E.Cause(), Named(E.Message()));
  } catch (const EDatabaseError& E) {
    DatabaseError(E.Message(), this);
  }
}

void TADOTable::InvalidateDeferred() const noexcept {
  FDeferredField = -1;
  FDeferredValue = Variant();
}

std::vector<int> TADOTable::KeyColumns() const {
  std::vector<int> Keys;
  for (int I = 0; I < FieldCount(); ++I)
    if (Fields(I)->GetProviderFlags().Contains(pfInKey)) Keys.push_back(I);
  return Keys;
}

std::vector<int> TADOTable::IdentityColumns() const {
  std::vector<int> Columns = KeyColumns();
  if (!Columns.empty()) return Columns;
  const auto& Info = FEngine->Columns();
  for (int I = 0; I < static_cast<int>(Info.size()); ++I)
    if (!Info[static_cast<std::size_t>(I)].Deferred) Columns.push_back(I);
  return Columns;
}

TADOTable::TAddress TADOTable::AddressOf(int Record) const {
  TAddress A;
  if (FEngine->HasRowIds()) A.RowId = FRows->RowId(Record);
  A.Columns = IdentityColumns();
  for (const int C : A.Columns) A.Values.push_back(FRows->Get(Record, C));
  return A;
}

String TADOTable::KeyText(const std::vector<Variant>& Values) const {
  String Text;
  for (const int C : KeyColumns()) {
    if (static_cast<std::size_t>(C) >= Values.size()) continue;
    const Variant& V = Values[static_cast<std::size_t>(C)];
    Text += (Text.empty() ? "" : ", ") + Fields(C)->GetFieldName() + " " + (V.IsNull() ? String("empty") : V.AsString());
  }
  return Text;
}

void TADOTable::InternalOpen() {
  if (FTableName.empty()) DatabaseError("No table name given: TableName is empty", this);
  const auto Keys = ParseConnectionString(FConnectionString);
  const auto Provider = Keys.find("provider");
  const String Name = Provider == Keys.end() ? String("sqlite") : LowerCase(Provider->second);
  const bool Server = Name == "postgresql" || Name == "postgres";
  if (!Server && Name != "sqlite" && Name != "sqlite3")
    DatabaseError("Provider '" + Provider->second +
                      "' is not available: the providers are SQLite (Provider=SQLite) and PostgreSQL (Provider=PostgreSQL)",
                  this);
  const auto Source = Keys.find("data source");
  if (Source == Keys.end() || Source->second.empty())
    DatabaseError("The connection string names no database: Data Source is missing", this);

  Guarded([&] {
    FEngine = Server ? dbengine::OpenPostgresTable(Source->second, FTableName)
                     : dbengine::OpenSqliteTable(Source->second, FTableName);
    FEngine->SetLockTimeout(FLockTimeout);
    const auto& Columns = FEngine->Columns();
    FRows = std::make_unique<TRowStore>(static_cast<int>(Columns.size()));
    for (const auto& C : Columns) {
      TField* Field = CreateField(C.Name, C.FieldType);
      // A declared primary key says which row is which on its own.
      if (C.PrimaryKey) Field->SetProviderFlags(Field->GetProviderFlags().Include(pfInKey));
    }
    // Columns that no control reads in every row wait in the table until a
    // row asks for them, whatever their declared type: a memo declared TEXT
    // held whole for every row cost a third of the memory of a build.
    std::vector<String> Shown;
    if (ColumnsOfEveryRow(Shown))
      for (int I = 0; I < static_cast<int>(Columns.size()); ++I) {
        const auto& C = Columns[static_cast<std::size_t>(I)];
        if (C.Deferred || C.PrimaryKey) continue;
        if (std::none_of(Shown.begin(), Shown.end(), [&](const String& Wanted) { return SameText(Wanted, C.Name); }))
          FEngine->DeferColumn(I);
      }
    FReadVersion = FEngine->ReadAll(*FRows);
  });
  FWatch = std::make_unique<dbengine::TChangeWatch>(*FEngine, [this] { RequestRefresh(); });
  InvalidateDeferred();
}

void TADOTable::InternalClose() noexcept {
  FWatch.reset();
  FRows.reset();
  FEngine.reset();
  InvalidateDeferred();
  // The snapshot's arrays of a large table are tens of megabytes each.
  ReleaseFreeMemory();
}

int TADOTable::InternalRecordCount() const { return FRows ? FRows->RowCount() : 0; }

Variant TADOTable::InternalGetValue(int Record, int FieldIndex) const {
  if (FRows->Type(Record, FieldIndex) != TRowStore::TCell::Deferred) return FRows->Get(Record, FieldIndex);
  // Large text is fetched for the row that asks, and kept until another is.
  // The row is found by its key as held, not by its row id alone: row ids
  // move, and a stale one would fetch another row's text.
  const int64_t Id = FRows->RowId(Record);
  if (FDeferredField != FieldIndex || FDeferredId != Id) {
    bool Found = false;
    FDeferredValue = Guarded([&] { return FEngine->ReadValue(AddressOf(Record), FieldIndex, Found); });
    FDeferredId = Id;
    FDeferredField = FieldIndex;
    // Gone or changed under the snapshot: the table reads what happened.
    if (!Found) const_cast<TADOTable*>(this)->RequestRefresh();
  }
  return FDeferredValue;
}

Variant TADOTable::InternalGetHeldValue(int Record, int FieldIndex) const {
  return FRows->Get(Record, FieldIndex);  // Deferred reads as Null
}

bool TADOTable::InternalGetHeldText(int Record, int FieldIndex, TSharedText& Text) const {
  const TRowStore::TCell Cell = FRows->Type(Record, FieldIndex);
  if (Cell != TRowStore::TCell::Text && Cell != TRowStore::TCell::LongText) return false;
  Text = FRows->SharedText(Record, FieldIndex);
  return true;
}

bool TADOTable::InternalGetHeldInteger(int Record, int FieldIndex, int64_t& Value) const {
  if (FRows->Type(Record, FieldIndex) != TRowStore::TCell::Integer) return false;
  Value = FRows->Integer(Record, FieldIndex);
  return true;
}

int64_t TADOTable::InternalRecordId(int Record) const { return FRows->RowId(Record); }

int TADOTable::InternalFindRecord(int64_t Id, int Hint) const { return FRows ? FRows->FindRowId(Id, Hint) : -1; }

// What a check inside a write reads of the table. While no other
// connection has written since the snapshot was read, the snapshot is the
// table (and its key index and kept maxima answer at once); else the file
// is asked.
class TADOTable::TCheckContext final : public TWriteContext {
public:
  TCheckContext(TADOTable& Table, TRowWrite& Write, bool Current) : FTable(Table), FWrite(Write), FCurrent(Current) {}

  TUpdateKind Kind() const noexcept override { return FWrite.Kind; }

  Variant OldValue(TField* Field) const override { return FWrite.OldValues.at(static_cast<std::size_t>(Index(Field))); }

  bool HeldIsStored() const noexcept override { return FCurrent; }

  Variant StoredMax(TField* Field) override { return StoredMax(std::vector<TField*>{Field}); }

  Variant StoredMax(const std::vector<TField*>& Fields) override {
    if (!FCurrent) {
      std::vector<int> Columns;
      for (TField* Field : Fields) Columns.push_back(Index(Field));
      return FTable.FEngine->StoredMax(Columns);
    }
    Variant Largest;
    for (TField* Field : Fields) {
      const Variant Max = FTable.MaxValue(Field);
      if (!Max.IsNull() && (Largest.IsNull() || Max.AsLargeInt() > Largest.AsLargeInt())) Largest = Max;
    }
    return Largest;
  }

  bool StoredExists(TField* Field, const Variant& Value) override {
    if (!FCurrent) return FTable.FEngine->StoredExists(Index(Field), Value);
    TRowImage Row;
    return FTable.FindRow(Field, Value, Row);
  }

  bool StoredChainReaches(TField* Key, TField* Link, const Variant& From, const Variant& To) override {
    if (!FCurrent) return FTable.FEngine->StoredChainReaches(Index(Key), Index(Link), From, To);
    std::vector<Variant> Met;
    for (Variant V = From; !V.IsNull();) {
      if (V == To) return true;
      if (std::find(Met.begin(), Met.end(), V) != Met.end()) return false;
      Met.push_back(V);
      TRowImage Row;
      if (!FTable.FindRow(Key, V, Row)) return false;
      V = Row.GetValue(Link);
    }
    return To.IsNull();
  }

  void SetValue(TField* Field, const Variant& Value) override {
    if (FWrite.Kind == ukDelete) DatabaseError("A delete writes no values", &FTable);
    const auto I = static_cast<std::size_t>(Index(Field));
    FWrite.Values.at(I) = Value;
    FWrite.Changed.at(I) = true;
  }

private:
  int Index(TField* Field) const {
    if (!Field || Field->GetDataSet() != &FTable) DatabaseError("The field is not one of this dataset's", &FTable);
    return Field->GetFieldNo() - 1;
  }

  TADOTable& FTable;
  TRowWrite& FWrite;
  bool FCurrent;
};

// A write that found no row to write: the user is told whose, and the rows
// are read again when no handler is at work. A row still there with other
// values becomes what the values pending are checked against, so that
// posting them again writes them over the other's, knowingly.
void TADOTable::Refused(int Outcome, const TAddress& Where, TRowWrite& Write) {
  RequestRefresh();
  const String Key = KeyText(Write.Kind == ukInsert ? Write.Values : Write.OldValues);
  const String Row = Key.empty() ? String("the row") : "the row (" + Key + ")";
  const String Verb = Write.Kind == ukDelete ? "deleted" : "written";
  if (static_cast<TWriteOutcome>(Outcome) == TWriteOutcome::Ignored)
    throw EDatabaseError("A trigger of table '" + FTableName + "' ignored the change to " + Row + ": nothing was " + Verb);
  const std::vector<int> Keys = KeyColumns();
  if (Keys.empty())
    throw ERowConflict(ERowConflict::rcUnknown,
                       "Someone else changed or deleted " + Row + " since it was read: nothing was " + Verb);
  if (!FEngine->KeyExists(Where, Keys))
    throw ERowConflict(ERowConflict::rcDeleted, "Someone else deleted " + Row + " since it was read: nothing was " + Verb);
  if (Write.Kind == ukModify) {
    TAddress ByKey;
    ByKey.RowId = Where.RowId;
    for (std::size_t I = 0; I < Where.Columns.size(); ++I)
      if (std::find(Keys.begin(), Keys.end(), Where.Columns[I]) != Keys.end()) {
        ByKey.Columns.push_back(Where.Columns[I]);
        ByKey.Values.push_back(Where.Values[I]);
      }
    TRowStore Now(FRows->ColumnCount());
    Now.InsertRow(0, 0);
    if (FEngine->ReadRow(ByKey, Now, 0)) {
      for (int C = 0; C < Now.ColumnCount(); ++C) {
        bool Found = true;
        Write.OldValues.at(static_cast<std::size_t>(C)) =
            Now.Type(0, C) == TRowStore::TCell::Deferred ? FEngine->ReadValue(ByKey, C, Found) : Now.Get(0, C);
      }
    }
  }
  throw ERowConflict(ERowConflict::rcChanged, "Someone else changed " + Row + " since it was read: nothing was " + Verb);
}

namespace {

// What a write's check raises is the check's own: it leaves the table as it
// came, without the table's name that Guarded puts in front (the write's
// transaction rolled back on the way out).
struct TCheckRefused {
  std::exception_ptr Error;
};

}  // namespace

template <class F>
void TADOTable::CheckedWrite(F&& Fn) {
  try {
    Guarded(std::forward<F>(Fn));
  } catch (const TCheckRefused& Refused) {
    std::rethrow_exception(Refused.Error);
  }
}

// Inside the write lock: whatever the check and the write read of the file
// stays so until the commit. Others wrote since the snapshot was read: the
// table takes that in as soon as no handler is at work.
bool TADOTable::CheckWrite(TRowWrite& Write) {
  const bool Current = FEngine->DataVersion() == FReadVersion;
  if (!Current) RequestRefresh();
  if (Write.Check) {
    TCheckContext Context(*this, Write, Current);
    try {
      (*Write.Check)(Context);
    } catch (const dbengine::EBeginFailed&) {
      throw;  // the engine's, not the check's
    } catch (...) {
      throw TCheckRefused{std::current_exception()};
    }
  }
  return Current;
}

void TADOTable::InternalPost(TRowWrite& Write) {
  const bool Inserting = Write.Kind == ukInsert;
  const auto Written = [&] {
    std::vector<int> Columns;
    for (std::size_t I = 0; I < Write.Values.size() && I < Write.Changed.size(); ++I)
      if (Write.Changed[I]) Columns.push_back(static_cast<int>(I));
    return Columns;
  };
  if (!Inserting && !Write.Check && Written().empty()) return;
  CheckedWrite([&] {
    FEngine->CheckFile();
    dbengine::TTransaction Transaction(*FEngine);
    const bool Current = CheckWrite(Write);
    const std::vector<int> Columns = Written();
    if (!Inserting && Columns.empty()) return;
    std::vector<Variant> Values;
    for (const int C : Columns) Values.push_back(Write.Values[static_cast<std::size_t>(C)]);

    // The write is the transaction's last statement (the row comes back
    // with it), so a server's commit may travel with it: one round trip.
    dbengine::TWriteResult Result;
    TAddress Where;
    if (Inserting) {
      FEngine->CommitWithWrite();
      Result = FEngine->InsertRow(Columns, Values);
    } else {
      // The row's identity as it was when the edit began, and every column
      // written as it was then: the row is written only while it still
      // holds what the user saw.
      if (FEngine->HasRowIds()) Where.RowId = FRows->RowId(Write.Record);
      Where.Columns = IdentityColumns();
      for (const int C : Columns)
        if (std::find(Where.Columns.begin(), Where.Columns.end(), C) == Where.Columns.end()) Where.Columns.push_back(C);
      for (const int C : Where.Columns) Where.Values.push_back(Write.OldValues.at(static_cast<std::size_t>(C)));
      FEngine->CommitWithWrite();
      Result = FEngine->UpdateRow(Where, Columns, Values);
    }
    if (Result.Outcome != TWriteOutcome::Written) Refused(static_cast<int>(Result.Outcome), Where, Write);

    // The snapshot changes only after the commit, and takes the row as the
    // file now holds it (defaults filled in, values converted by affinity).
    TRowStore Fresh(FRows->ColumnCount());
    Fresh.InsertRow(0, Result.Written.RowId);
    if (!FEngine->ReadRow(Result.Written, Fresh, 0)) throw EDatabaseError("The row just written cannot be read back");
    Transaction.Commit();
    if (Inserting) {
      FRows->InsertRow(Write.Record, Result.Written.RowId);
    } else {
      RowChanging(Write.Record);
      if (FEngine->HasRowIds()) FRows->SetRowId(Write.Record, Result.Written.RowId);
    }
    // What others changed in the row's other columns is for the refresh to
    // tell; until then the snapshot holds what the links were told.
    for (int C = 0; C < Fresh.ColumnCount(); ++C)
      if (Inserting || Current || Write.Changed[static_cast<std::size_t>(C)]) FRows->CopyCell(Write.Record, C, Fresh, 0);
    if (!Inserting) RowStored(Write.Record);
    if (FDeferredId == FRows->RowId(Write.Record)) InvalidateDeferred();
  });
}

void TADOTable::InternalDelete(TRowWrite& Write) {
  CheckedWrite([&] {
    FEngine->CheckFile();
    dbengine::TTransaction Transaction(*FEngine);
    CheckWrite(Write);
    // The key, and the columns flagged pfInWhere, as held: without a key,
    // every column held.
    TAddress Where = AddressOf(Write.Record);
    if (!KeyColumns().empty())
      for (int C = 0; C < FieldCount(); ++C)
        if (Fields(C)->GetProviderFlags().Contains(pfInWhere) &&
            std::find(Where.Columns.begin(), Where.Columns.end(), C) == Where.Columns.end() &&
            FRows->Type(Write.Record, C) != TRowStore::TCell::Deferred) {
          Where.Columns.push_back(C);
          Where.Values.push_back(FRows->Get(Write.Record, C));
        }
    FEngine->CommitWithWrite();
    const dbengine::TWriteResult Result = FEngine->DeleteRow(Where);
    if (Result.Outcome != TWriteOutcome::Written) Refused(static_cast<int>(Result.Outcome), Where, Write);
    Transaction.Commit();
    const int64_t Id = FRows->RowId(Write.Record);
    FRows->DeleteRow(Write.Record);
    if (FDeferredId == Id) InvalidateDeferred();
  });
}

namespace {

// A look the table takes on its own (a timer's, not the user's) does not
// wait for another program's lock: it looks again later. The engine waits
// again once the look is over, however it ends.
class TLookScope {
public:
  TLookScope(dbengine::TTableEngine& Engine, bool OnItsOwn) : FEngine(Engine) { FEngine.SetWaitForLocks(!OnItsOwn); }
  ~TLookScope() { FEngine.SetWaitForLocks(true); }
  TLookScope(const TLookScope&) = delete;
  TLookScope& operator=(const TLookScope&) = delete;

private:
  dbengine::TTableEngine& FEngine;
};

}  // namespace

bool TADOTable::InternalChanged() {
  return Guarded([&] {
    const TLookScope Look(*FEngine, RefreshingOnItsOwn());
    return FEngine->DataVersion() != FReadVersion;
  });
}

namespace {
bool SameRow(const dbengine::TRowStore& Old, int O, const dbengine::TRowStore& Fresh, int N) {
  for (int C = 0; C < Old.ColumnCount(); ++C)
    if (!Old.SameCell(O, C, Fresh, N)) return false;
  return true;
}

uint64_t HashOf(const dbengine::TRowStore& Store, int Row, const std::vector<int>& Columns) {
  uint64_t H = 0;
  for (const int C : Columns) H = H * 0x100000001B3ull ^ Store.HashCell(Row, C);
  return H;
}

bool SameIdentity(const dbengine::TRowStore& A, int RowA, const dbengine::TRowStore& B, int RowB,
                  const std::vector<int>& Columns) {
  for (const int C : Columns)
    if (!A.SameCell(RowA, C, B, RowB)) return false;
  return true;
}
}  // namespace

TRowImage TADOTable::ImageFrom(const dbengine::TRowStore& Store, int Row) {
  TRowImage Image;
  for (int C = 0; C < Store.ColumnCount(); ++C) SetImageValue(Image, C, Store.Get(Row, C));
  return Image;
}

void TADOTable::ReadAllChanges(TRowChanges& Changes, std::vector<int>& Positions,
                               std::vector<int>& NewPositionOfChange) {
  auto Fresh = std::make_unique<TRowStore>(FRows->ColumnCount());
  uint64_t Version = 0;
  Guarded([&] {
    const TLookScope Look(*FEngine, RefreshingOnItsOwn());
    Version = FEngine->ReadAll(*Fresh);
  });
  const dbengine::TRowMatch Match = dbengine::MatchRows(*FRows, *Fresh, IdentityColumns());
  const int OldCount = FRows->RowCount(), NewCount = Fresh->RowCount();
  const int Columns = FRows->ColumnCount();

  for (int N = 0; N < NewCount; ++N) {
    const int O = Match.OldOfNew[static_cast<std::size_t>(N)];
    if (O >= 0 && SameRow(*FRows, O, *Fresh, N)) continue;
    TRowChange Change;
    Change.Kind = O >= 0 ? rcChanged : rcAdded;
    if (O >= 0) Change.Old = ImageFrom(*FRows, O);
    Change.New = ImageFrom(*Fresh, N);
    Changes.push_back(std::move(Change));
    NewPositionOfChange.push_back(N);
  }
  for (int O = 0; O < OldCount; ++O) {
    if (Match.NewOfOld[static_cast<std::size_t>(O)] >= 0) continue;
    TRowChange Change;
    Change.Kind = rcRemoved;
    Change.Old = ImageFrom(*FRows, O);
    Changes.push_back(std::move(Change));
  }

  // Rows that stay at their positions are changed in place, which keeps
  // the key indexes; rows that came, went or moved make a new snapshot.
  bool InPlace = OldCount == NewCount;
  for (int R = 0; R < NewCount && InPlace; ++R)
    InPlace = Match.OldOfNew[static_cast<std::size_t>(R)] == R && FRows->RowId(R) == Fresh->RowId(R);
  if (InPlace) {
    for (const int R : NewPositionOfChange) {
      RowChanging(R);
      for (int C = 0; C < Columns; ++C) FRows->CopyCell(R, C, *Fresh, R);
      RowStored(R);
    }
  } else {
    FRows = std::move(Fresh);
    ColumnAidsInvalid();
  }
  FReadVersion = Version;
  for (int& P : Positions)
    if (P >= 0) P = P < OldCount ? Match.NewOfOld[static_cast<std::size_t>(P)] : -1;
}

bool TADOTable::ReadNamedChanges(TRowChanges& Changes, std::vector<int>& Positions,
                                 std::vector<int>& NewPositionOfChange) {
  // Keys name rows only when the dataset tells rows apart by the engine's
  // own key.
  const std::vector<int> Identity = IdentityColumns();
  std::vector<int> EngineKey;
  const auto& Info = FEngine->Columns();
  for (int I = 0; I < static_cast<int>(Info.size()); ++I)
    if (Info[static_cast<std::size_t>(I)].PrimaryKey) EngineKey.push_back(I);
  if (Identity.empty() || Identity != EngineKey) return false;

  dbengine::TRowStore Keys(FRows->ColumnCount()), Fresh(FRows->ColumnCount());
  uint64_t Version = 0;
  bool Named = false;
  Guarded([&] {
    const TLookScope Look(*FEngine, RefreshingOnItsOwn());
    Named = FEngine->ReadNamedRows(Keys, Fresh, Version);
  });
  if (!Named) return false;

  // Each key named: where its row was held, where it is read now. One pass
  // over the snapshot, which holds each key once.
  const int KeyCount = Keys.RowCount();
  std::unordered_multimap<uint64_t, int> ByHash;
  for (int K = 0; K < KeyCount; ++K) ByHash.emplace(HashOf(Keys, K, Identity), K);
  const auto KeyOf = [&](const dbengine::TRowStore& Store, int Row) {
    const auto [First, Last] = ByHash.equal_range(HashOf(Store, Row, Identity));
    for (auto It = First; It != Last; ++It)
      if (SameIdentity(Store, Row, Keys, It->second, Identity)) return It->second;
    return -1;
  };
  std::vector<int> OldOfKey(static_cast<std::size_t>(KeyCount), -1), NewOfKey(OldOfKey);
  const int OldCount = FRows->RowCount();
  int Found = 0;
  const auto Mark = [&](int K, int O) {
    if (K < 0 || OldOfKey[static_cast<std::size_t>(K)] >= 0) return;
    OldOfKey[static_cast<std::size_t>(K)] = O;
    ++Found;
  };
  // One integer key, the usual case: a sorted list of the keys named makes
  // the pass over a million rows a matter of milliseconds.
  const int First = Identity.front();
  std::vector<std::pair<int64_t, int>> Integers;
  bool AllIntegers = Identity.size() == 1;
  for (int K = 0; K < KeyCount && AllIntegers; ++K) {
    AllIntegers = Keys.Type(K, First) == TRowStore::TCell::Integer;
    if (AllIntegers) Integers.emplace_back(Keys.Integer(K, First), K);
  }
  if (AllIntegers) {
    std::sort(Integers.begin(), Integers.end());
    for (int O = 0; O < OldCount && Found < KeyCount; ++O) {
      if (FRows->Type(O, First) != TRowStore::TCell::Integer) continue;
      const int64_t Value = FRows->Integer(O, First);
      const auto It = std::lower_bound(Integers.begin(), Integers.end(), std::pair<int64_t, int>(Value, -1));
      if (It != Integers.end() && It->first == Value) Mark(It->second, O);
    }
  } else {
    for (int O = 0; O < OldCount && Found < KeyCount; ++O) Mark(KeyOf(*FRows, O), O);
  }
  for (int N = 0; N < Fresh.RowCount(); ++N) {
    const int K = KeyOf(Fresh, N);
    if (K >= 0) NewOfKey[static_cast<std::size_t>(K)] = N;
  }

  // As a whole read would tell it: rows changed or added, then rows gone.
  std::vector<int> Gone, FreshOfChange;
  int Appended = OldCount;
  for (int K = 0; K < KeyCount; ++K) {
    const int O = OldOfKey[static_cast<std::size_t>(K)], N = NewOfKey[static_cast<std::size_t>(K)];
    if (N < 0) {
      if (O >= 0) Gone.push_back(O);
      continue;
    }
    if (O >= 0 && SameRow(*FRows, O, Fresh, N)) continue;
    TRowChange Change;
    Change.Kind = O >= 0 ? rcChanged : rcAdded;
    if (O >= 0) Change.Old = ImageFrom(*FRows, O);
    Change.New = ImageFrom(Fresh, N);
    Changes.push_back(std::move(Change));
    NewPositionOfChange.push_back(O >= 0 ? O : Appended++);
    FreshOfChange.push_back(N);
  }
  std::sort(Gone.begin(), Gone.end());
  for (const int O : Gone) {
    TRowChange Change;
    Change.Kind = rcRemoved;
    Change.Old = ImageFrom(*FRows, O);
    Changes.push_back(std::move(Change));
  }

  // Rows changed stay where they are and keep the key indexes; new rows
  // come after the last; rows gone close up the rest.
  for (std::size_t I = 0; I < NewPositionOfChange.size(); ++I) {
    const int R = NewPositionOfChange[I], N = FreshOfChange[I];
    if (R < OldCount) RowChanging(R);
    else FRows->InsertRow(R, Fresh.RowId(N));
    for (int C = 0; C < FRows->ColumnCount(); ++C) FRows->CopyCell(R, C, Fresh, N);
    RowStored(R);
  }
  for (auto It = Gone.rbegin(); It != Gone.rend(); ++It) FRows->DeleteRow(*It);
  if (!Gone.empty()) {
    ColumnAidsInvalid();
    for (int& P : NewPositionOfChange) P -= static_cast<int>(std::lower_bound(Gone.begin(), Gone.end(), P) - Gone.begin());
  }
  FReadVersion = Version;
  for (int& P : Positions) {
    if (P < 0) continue;
    if (P >= OldCount || std::binary_search(Gone.begin(), Gone.end(), P)) P = -1;
    else P -= static_cast<int>(std::lower_bound(Gone.begin(), Gone.end(), P) - Gone.begin());
  }
  return true;
}

void TADOTable::InternalReadChanges(TRowChanges& Changes, std::vector<int>& Positions) {
  // The current row's large text, fetched before: compared again, as the
  // snapshot holds no large text to compare.
  const int Current = Positions.empty() ? -1 : Positions[0];
  const bool Cached = Current >= 0 && Current < FRows->RowCount() && FDeferredField >= 0 &&
                      FDeferredId == FRows->RowId(Current);
  const int CachedField = FDeferredField;
  const Variant CachedValue = FDeferredValue;

  std::vector<int> NewPositionOfChange;
  if (!ReadNamedChanges(Changes, Positions, NewPositionOfChange)) ReadAllChanges(Changes, Positions, NewPositionOfChange);
  InvalidateDeferred();

  // Large text of the current row changed by another: a change of its own
  // when nothing else in the row changed.
  const int Now = Positions.empty() ? -1 : Positions[0];
  if (Cached && Now >= 0) {
    const Variant Value = InternalGetValue(Now, CachedField);
    if (!(Value == CachedValue) || Value.IsNull() != CachedValue.IsNull()) {
      const auto It = std::find(NewPositionOfChange.begin(), NewPositionOfChange.end(), Now);
      TRowChange* Change = nullptr;
      if (It != NewPositionOfChange.end()) {
        Change = &Changes[static_cast<std::size_t>(It - NewPositionOfChange.begin())];
      } else {
        TRowChange Added;
        Added.Kind = rcChanged;
        Added.Old = ImageFrom(*FRows, Now);
        Added.New = ImageFrom(*FRows, Now);
        Changes.insert(Changes.begin() + static_cast<std::ptrdiff_t>(NewPositionOfChange.size()), std::move(Added));
        Change = &Changes[NewPositionOfChange.size()];
      }
      SetImageValue(Change->Old, CachedField, CachedValue);
      SetImageValue(Change->New, CachedField, Value);
    }
  }
}

// ===========================================================================

namespace {
const bool Registered = [] {
  using T = TADOTable;
  RegisterClass<T, TDataSet>("TADOTable")
      .StringProp("ConnectionString", &T::GetConnectionString, &T::SetConnectionString)
      .Default([](T* D) { return D->GetConnectionString().empty(); })
      .EnumProp("CursorType", &T::GetCursorType, &T::SetCursorType,
                {{"ctUnspecified", ctUnspecified},
                 {"ctOpenForwardOnly", ctOpenForwardOnly},
                 {"ctKeyset", ctKeyset},
                 {"ctDynamic", ctDynamic},
                 {"ctStatic", ctStatic}})
      .Default([](T* D) { return D->GetCursorType() == ctKeyset; })
      .BooleanProp("ReadOnly", &T::GetReadOnly, &T::SetReadOnly)
      .Default([](T* D) { return !D->GetReadOnly(); })
      .StringProp("TableName", &T::GetTableName, &T::SetTableName)
      .Default([](T* D) { return D->GetTableName().empty(); });
  return true;
}();
}  // namespace
