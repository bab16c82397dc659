#include "platform/ADODB.h"

#include "TableEngine_p.h"

#include <cctype>
#include <map>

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
