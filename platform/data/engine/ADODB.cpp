#include "platform/ADODB.h"

#include "TableEngine_p.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <map>

namespace dbengine {

// ===========================================================================
// TRowStore

namespace {
constexpr unsigned LengthBits = 24;
constexpr std::size_t MaxShortText = (std::size_t{1} << LengthBits) - 1;
constexpr std::size_t MaxArena = (std::size_t{1} << (64 - LengthBits)) - 1;
// Garbage in an arena is reclaimed once it is both large and most of it.
constexpr std::size_t CompactThreshold = 1 << 20;

std::size_t Index(int I) { return static_cast<std::size_t>(I); }
}  // namespace

TRowStore::TRowStore(int ColumnCount) : FColumns(Index(ColumnCount)) {}

// The smallest K with FGone[K] - K > Row: the slots gone before the row's.
std::size_t TRowStore::SlotPastGone(int Row) const noexcept {
  std::size_t Low = 0, High = FGone.size();
  while (Low < High) {
    const std::size_t Mid = (Low + High) / 2;
    if (FGone[Mid] - Mid > Index(Row)) High = Mid;
    else Low = Mid + 1;
  }
  return Index(Row) + Low;
}

int TRowStore::FindRowId(int64_t Id, int Hint) const noexcept {
  if (Hint >= 0 && Hint < RowCount() && FRowIds[Slot(Hint)] == Id) return Hint;
  for (auto It = std::find(FRowIds.begin(), FRowIds.end(), Id); It != FRowIds.end();
       It = std::find(It + 1, FRowIds.end(), Id)) {
    const auto S = static_cast<std::size_t>(It - FRowIds.begin());
    const auto Gone = std::lower_bound(FGone.begin(), FGone.end(), S);
    if (Gone != FGone.end() && *Gone == S) continue;  // the id of a deleted row
    return static_cast<int>(S - static_cast<std::size_t>(Gone - FGone.begin()));
  }
  return -1;
}

void TRowStore::InsertRow(int Pos, int64_t Id) {
  if (Pos == RowCount()) {  // reading a table appends a million times
    FRowIds.push_back(Id);
    for (TColumn& C : FColumns) {
      C.Types.push_back(TCell::Null);
      C.Payload.push_back(0);
    }
    return;
  }
  Squeeze();
  FRowIds.insert(FRowIds.begin() + Pos, Id);
  for (TColumn& C : FColumns) {
    C.Types.insert(C.Types.begin() + Pos, TCell::Null);
    C.Payload.insert(C.Payload.begin() + Pos, 0);
  }
}

void TRowStore::DeleteRow(int Row) {
  const std::size_t S = Slot(Row);
  for (TColumn& C : FColumns) Release(C, S);
  FGone.insert(std::upper_bound(FGone.begin(), FGone.end(), S), S);
  // Squeezed once the gone slots are many: positions then cost a search
  // among them on every read, and the squeeze moves every row once for them
  // all.
  if (FGone.size() > 1024) Squeeze();
}

void TRowStore::Squeeze() {
  if (FGone.empty()) return;
  std::size_t To = FGone.front();
  auto Gone = FGone.begin();
  for (std::size_t From = To; From < FRowIds.size(); ++From) {
    if (Gone != FGone.end() && *Gone == From) {
      ++Gone;
      continue;
    }
    FRowIds[To] = FRowIds[From];
    for (TColumn& C : FColumns) {
      C.Types[To] = C.Types[From];
      C.Payload[To] = C.Payload[From];
    }
    ++To;
  }
  FRowIds.resize(To);
  for (TColumn& C : FColumns) {
    C.Types.resize(To);
    C.Payload.resize(To);
  }
  FGone.clear();
}

void TRowStore::Clear() noexcept {
  FRowIds.clear();
  FGone.clear();
  for (TColumn& C : FColumns) C = TColumn();
}

void TRowStore::Reserve(std::size_t Rows) {
  FRowIds.reserve(Rows);
  AdviseHugePages(FRowIds.data(), Rows * sizeof(int64_t));
  for (TColumn& C : FColumns) {
    C.Types.reserve(Rows);
    C.Payload.reserve(Rows);
    AdviseHugePages(C.Types.data(), Rows * sizeof(TCell));
    AdviseHugePages(C.Payload.data(), Rows * sizeof(int64_t));
    // Text at a guess of 16 bytes a row, up to 64 MiB: room never written
    // is never touched, so a column without text costs nothing for it.
    const std::size_t Text = std::min<std::size_t>(Rows * 16, std::size_t{64} << 20);
    C.Arena.reserve(Text);
    AdviseHugePages(C.Arena.data(), Text);
  }
}

TRowStore::TCell TRowStore::Type(int Row, int Col) const noexcept { return FColumns[Index(Col)].Types[Slot(Row)]; }

int64_t TRowStore::Integer(int Row, int Col) const noexcept { return FColumns[Index(Col)].Payload[Slot(Row)]; }

double TRowStore::Float(int Row, int Col) const noexcept {
  return std::bit_cast<double>(FColumns[Index(Col)].Payload[Slot(Row)]);
}

std::string_view TRowStore::Text(int Row, int Col) const noexcept {
  const TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  const auto P = static_cast<uint64_t>(C.Payload[S]);
  switch (C.Types[S]) {
    case TCell::Text: return std::string_view(C.Arena).substr(P >> LengthBits, P & MaxShortText);
    case TCell::LongText: return C.Long[P];
    default: return {};
  }
}

Variant TRowStore::Get(int Row, int Col) const {
  switch (Type(Row, Col)) {
    case TCell::Integer: return Variant(Integer(Row, Col));
    case TCell::Float: return Variant(Float(Row, Col));
    case TCell::Text:
    case TCell::LongText: return Variant(String(Text(Row, Col)));
    case TCell::Null:
    case TCell::Deferred: break;
  }
  return Variant();
}

void TRowStore::Release(TColumn& C, std::size_t S) noexcept {
  const auto P = static_cast<uint64_t>(C.Payload[S]);
  if (C.Types[S] == TCell::Text) C.Garbage += P & MaxShortText;
  else if (C.Types[S] == TCell::LongText) String().swap(C.Long[P]);
  C.Types[S] = TCell::Null;
  C.Payload[S] = 0;
}

void TRowStore::SetNull(int Row, int Col) noexcept { Release(FColumns[Index(Col)], Slot(Row)); }

void TRowStore::SetDeferred(int Row, int Col) noexcept {
  TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  Release(C, S);
  C.Types[S] = TCell::Deferred;
}

void TRowStore::SetInteger(int Row, int Col, int64_t Value) noexcept {
  TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  Release(C, S);
  C.Types[S] = TCell::Integer;
  C.Payload[S] = Value;
}

void TRowStore::SetFloat(int Row, int Col, double Value) noexcept {
  TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  Release(C, S);
  C.Types[S] = TCell::Float;
  C.Payload[S] = std::bit_cast<int64_t>(Value);
}

void TRowStore::SetText(int Row, int Col, std::string_view Value) {
  TColumn& C = FColumns[Index(Col)];
  const std::size_t S = Slot(Row);
  Release(C, S);
  if (Value.size() <= MaxShortText && C.Arena.size() + Value.size() <= MaxArena) {
    const uint64_t Offset = C.Arena.size();
    C.Arena.append(Value);
    C.Types[S] = TCell::Text;
    C.Payload[S] = static_cast<int64_t>((Offset << LengthBits) | Value.size());
  } else {
    C.Long.emplace_back(Value);
    C.Types[S] = TCell::LongText;
    C.Payload[S] = static_cast<int64_t>(C.Long.size() - 1);
  }
  if (C.Garbage > CompactThreshold && C.Garbage > C.Arena.size() / 2) Compact(C);
}

void TRowStore::Compact(TColumn& C) {
  String Arena;
  Arena.reserve(C.Arena.size() - C.Garbage);
  for (std::size_t Row = 0; Row < C.Types.size(); ++Row) {
    if (C.Types[Row] != TCell::Text) continue;
    const auto P = static_cast<uint64_t>(C.Payload[Row]);
    const uint64_t Offset = Arena.size();
    Arena.append(C.Arena, P >> LengthBits, P & MaxShortText);
    C.Payload[Row] = static_cast<int64_t>((Offset << LengthBits) | (P & MaxShortText));
  }
  C.Arena.swap(Arena);
  C.Garbage = 0;
}

void TRowStore::Set(int Row, int Col, const Variant& Value) {
  switch (Value.Type()) {
    case Variant::TType::vtNull: SetNull(Row, Col); break;
    case Variant::TType::vtInteger: SetInteger(Row, Col, Value.AsLargeInt()); break;
    case Variant::TType::vtBoolean: SetInteger(Row, Col, Value.AsBoolean() ? 1 : 0); break;
    case Variant::TType::vtDouble: SetFloat(Row, Col, Value.AsFloat()); break;
    case Variant::TType::vtString: SetText(Row, Col, Value.AsString()); break;
  }
}

// ===========================================================================

TFieldType FieldTypeFromDeclared(const String& DeclaredType) {
  String T;
  for (char C : DeclaredType) T += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  const auto Has = [&](const char* Part) { return T.find(Part) != String::npos; };
  // Leading word only: "BOOLEAN", "BIT", "YESNO" and the like; SQLite would
  // give them NUMERIC affinity and so store 1 and 0.
  const String Word = T.substr(0, T.find_first_of(" (")) ;
  if (Word == "BOOL" || Word == "BOOLEAN" || Word == "BIT" || Word == "YESNO" || Word == "LOGICAL") return ftBoolean;
  // SQLite's affinity rules, in their order: INT, then CHAR/CLOB/TEXT, then
  // BLOB or nothing, then REAL/FLOA/DOUB, else NUMERIC.
  if (Has("INT")) return Has("BIGINT") ? ftLargeint : ftInteger;
  if (Has("MEMO") || Has("LONGTEXT") || Has("CLOB")) return ftMemo;
  if (Has("CHAR") || Has("TEXT")) return ftString;
  if (T.empty() || Has("BLOB")) return ftString;
  if (Has("REAL") || Has("FLOA") || Has("DOUB")) return ftFloat;
  if (Has("NUMERIC") || Has("DECIMAL") || Has("NUMBER") || Has("MONEY") || Has("CURRENCY")) return ftFloat;
  // Dates and other names SQLite gives NUMERIC affinity: as text, which
  // shows whatever was stored.
  return ftString;
}

}  // namespace dbengine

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

bool TADOTable::CanModify() const {
  return TDataSet::CanModify() && !FReadOnly && !(FEngine && FEngine->ReadOnly());
}

String TADOTable::CannotModifyMessage() const {
  if (!FReadOnly && FEngine && FEngine->ReadOnly())
    return "Cannot modify a read-only dataset: the database '" + FEngine->Location() + "' cannot be written";
  return TDataSet::CannotModifyMessage();
}

// Engine errors carry the engine's text; the table puts its name in front.
template <class F>
auto TADOTable::Guarded(F&& Fn) const -> decltype(Fn()) {
  try {
    return Fn();
  } catch (const EDatabaseError& E) {
    DatabaseError(E.Message(), this);
  }
}

void TADOTable::InvalidateDeferred() const noexcept {
  FDeferredField = -1;
  FDeferredValue = Variant();
}

void TADOTable::InternalOpen() {
  if (FTableName.empty()) DatabaseError("No table name given: TableName is empty", this);
  const auto Keys = ParseConnectionString(FConnectionString);
  const auto Provider = Keys.find("provider");
  if (Provider != Keys.end() && !SameText(Provider->second, "sqlite") && !SameText(Provider->second, "sqlite3"))
    DatabaseError("Provider '" + Provider->second + "' is not available: the one provider is SQLite (Provider=SQLite)", this);
  const auto Source = Keys.find("data source");
  if (Source == Keys.end() || Source->second.empty())
    DatabaseError("The connection string names no database: Data Source is missing", this);

  Guarded([&] {
    FEngine = dbengine::OpenSqliteTable(Source->second, FTableName);
    const auto& Columns = FEngine->Columns();
    FRows = std::make_unique<dbengine::TRowStore>(static_cast<int>(Columns.size()));
    for (const auto& C : Columns) CreateField(C.Name, C.FieldType);
    FEngine->ReadAll(*FRows);
  });
  InvalidateDeferred();
}

void TADOTable::InternalClose() noexcept {
  FRows.reset();
  FEngine.reset();
  InvalidateDeferred();
}

int TADOTable::InternalRecordCount() const { return FRows ? FRows->RowCount() : 0; }

Variant TADOTable::InternalGetValue(int Record, int FieldIndex) const {
  if (FRows->Type(Record, FieldIndex) != dbengine::TRowStore::TCell::Deferred) return FRows->Get(Record, FieldIndex);
  // Large text is fetched for the row that asks, and kept until another is.
  const int64_t Id = FRows->RowId(Record);
  if (FDeferredField != FieldIndex || FDeferredId != Id) {
    FDeferredValue = Guarded([&] { return FEngine->ReadValue(Id, FieldIndex); });
    FDeferredId = Id;
    FDeferredField = FieldIndex;
  }
  return FDeferredValue;
}

int64_t TADOTable::InternalRecordId(int Record) const { return FRows->RowId(Record); }

int TADOTable::InternalFindRecord(int64_t Id, int Hint) const { return FRows ? FRows->FindRowId(Id, Hint) : -1; }

void TADOTable::InternalPost(int Record, bool Inserting, const std::vector<Variant>& Values,
                             const std::vector<bool>& Changed) {
  std::vector<int> Columns;
  std::vector<Variant> Written;
  for (std::size_t I = 0; I < Values.size() && I < Changed.size(); ++I) {
    if (!Changed[I]) continue;
    Columns.push_back(static_cast<int>(I));
    Written.push_back(Values[I]);
  }
  if (!Inserting && Columns.empty()) return;
  Guarded([&] {
    // The snapshot changes only after the commit, and takes the row as the
    // file now holds it (defaults filled in, values converted by affinity).
    dbengine::TTransaction Transaction(*FEngine);
    int64_t Id;
    if (Inserting) {
      Id = FEngine->InsertRow(Columns, Written);
    } else {
      Id = FRows->RowId(Record);
      FEngine->UpdateRow(Id, Columns, Written);
    }
    dbengine::TRowStore Fresh(FRows->ColumnCount());
    Fresh.InsertRow(0, Id);
    if (!FEngine->ReadRow(Id, Fresh, 0)) throw EDatabaseError("The row just written cannot be read back");
    Transaction.Commit();
    if (Inserting) FRows->InsertRow(Record, Id);
    for (int C = 0; C < Fresh.ColumnCount(); ++C) {
      if (Fresh.Type(0, C) == dbengine::TRowStore::TCell::Deferred) FRows->SetDeferred(Record, C);
      else FRows->Set(Record, C, Fresh.Get(0, C));
    }
    if (FDeferredId == Id) InvalidateDeferred();
  });
}

void TADOTable::InternalDelete(int Record) {
  Guarded([&] {
    const int64_t Id = FRows->RowId(Record);
    dbengine::TTransaction Transaction(*FEngine);
    FEngine->DeleteRow(Id);
    Transaction.Commit();
    FRows->DeleteRow(Record);
    if (FDeferredId == Id) InvalidateDeferred();
  });
}

void TADOTable::InternalRefresh() {
  Guarded([&] {
    auto Fresh = std::make_unique<dbengine::TRowStore>(FRows->ColumnCount());
    FEngine->ReadAll(*Fresh);
    FRows = std::move(Fresh);
  });
  InvalidateDeferred();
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
