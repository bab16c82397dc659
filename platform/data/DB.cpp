#include "platform/DB.h"

#include "QtGlue_p.h"

#include <QString>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <ostream>

// ===========================================================================
// Conversions shared by Variant and TField. None of them raises: the callers
// decide which error to report.
namespace {

String FloatText(double Value) {
  char Buffer[64];
  const auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return String(Buffer, R.ptr);
}

bool ParseInt64(std::string_view S, int64_t& Out) {
  S = Trim(S);
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  const auto R = std::from_chars(S.data(), S.data() + S.size(), Out);
  return R.ec == std::errc() && R.ptr == S.data() + S.size();
}

bool ParseDouble(std::string_view S, double& Out) {
  S = Trim(S);
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  const auto R = std::from_chars(S.data(), S.data() + S.size(), Out);
  return R.ec == std::errc() && R.ptr == S.data() + S.size() && std::isfinite(Out);
}

// A double that is a whole number within 64 bits.
bool WholeNumber(double D, int64_t& Out) {
  if (!std::isfinite(D) || D != std::trunc(D) || D < -9223372036854775808.0 || D >= 9223372036854775808.0)
    return false;
  Out = static_cast<int64_t>(D);
  return true;
}

// Integer, Boolean, a whole double, or text holding one of those.
bool ToInt(const Variant& V, int64_t& Out) {
  switch (V.Type()) {
    case Variant::TType::vtInteger: Out = V.AsLargeInt(); return true;
    case Variant::TType::vtBoolean: Out = V.AsBoolean() ? 1 : 0; return true;
    case Variant::TType::vtDouble: return WholeNumber(V.AsFloat(), Out);
    case Variant::TType::vtString: {
      const String S = V.AsString();
      if (ParseInt64(S, Out)) return true;
      double D;
      return ParseDouble(S, D) && WholeNumber(D, Out);
    }
    default: return false;
  }
}

bool ToBool(const Variant& V, bool& Out) {
  switch (V.Type()) {
    case Variant::TType::vtInteger: Out = V.AsLargeInt() != 0; return true;
    case Variant::TType::vtBoolean: Out = V.AsBoolean(); return true;
    case Variant::TType::vtDouble: Out = V.AsFloat() != 0.0; return true;
    case Variant::TType::vtString: {
      const String Text = V.AsString();
      const std::string_view S = Trim(Text);
      if (SameText(S, "true") || SameText(S, "yes")) { Out = true; return true; }
      if (SameText(S, "false") || SameText(S, "no")) { Out = false; return true; }
      double D;
      if (ParseDouble(S, D)) { Out = D != 0.0; return true; }
      return false;
    }
    default: return false;
  }
}

bool ToFloat(const Variant& V, double& Out) {
  switch (V.Type()) {
    case Variant::TType::vtInteger: Out = static_cast<double>(V.AsLargeInt()); return true;
    case Variant::TType::vtBoolean: Out = V.AsBoolean() ? 1.0 : 0.0; return true;
    case Variant::TType::vtDouble: Out = V.AsFloat(); return true;
    case Variant::TType::vtString: return ParseDouble(V.AsString(), Out);
    default: return false;
  }
}

// The value as text for messages: strings unquoted, Null as "Null".
String DisplayText(const Variant& V) { return V.IsNull() ? String("Null") : V.AsString(); }

}  // namespace

// ===========================================================================
// Variant

String Variant::TypeName() const {
  switch (Type()) {
    case TType::vtNull: return "Null";
    case TType::vtInteger: return "Int64";
    case TType::vtBoolean: return "Boolean";
    case TType::vtDouble: return "Double";
    case TType::vtString: return "String";
  }
  return "Unknown";
}

void Variant::ConversionFailed(const char* Target) const {
  if (IsNull())
    throw EVariantError(Format("Could not convert variant of type (%s) into type (%s)", {TypeName(), Target}));
  throw EVariantError(
      Format("Could not convert variant '%s' of type (%s) into type (%s)", {AsString(), TypeName(), Target}));
}

int64_t Variant::AsLargeInt() const {
  switch (Type()) {
    case TType::vtInteger: return std::get<int64_t>(FValue);
    case TType::vtBoolean: return std::get<bool>(FValue) ? 1 : 0;
    case TType::vtDouble: {
      const double D = std::nearbyint(std::get<double>(FValue));  // rounds half to even
      int64_t I;
      if (WholeNumber(D, I)) return I;
      break;
    }
    case TType::vtString: {
      int64_t I;
      double D;
      if (ParseInt64(std::get<String>(FValue), I)) return I;
      if (ParseDouble(std::get<String>(FValue), D) && WholeNumber(std::nearbyint(D), I)) return I;
      break;
    }
    case TType::vtNull: break;
  }
  ConversionFailed("Int64");
}

int32_t Variant::AsInteger() const {
  int64_t I;
  try {
    I = AsLargeInt();
  } catch (const EVariantError&) {
    ConversionFailed("Integer");
  }
  if (I < std::numeric_limits<int32_t>::min() || I > std::numeric_limits<int32_t>::max()) ConversionFailed("Integer");
  return static_cast<int32_t>(I);
}

bool Variant::AsBoolean() const {
  if (Type() == TType::vtBoolean) return std::get<bool>(FValue);
  bool B;
  if (!IsNull() && ToBool(*this, B)) return B;
  ConversionFailed("Boolean");
}

double Variant::AsFloat() const {
  if (Type() == TType::vtDouble) return std::get<double>(FValue);
  double D;
  if (!IsNull() && ToFloat(*this, D)) return D;
  ConversionFailed("Double");
}

String Variant::AsString() && {
  if (Type() == TType::vtString) return std::move(std::get<String>(FValue));
  return static_cast<const Variant&>(*this).AsString();
}

String Variant::AsString() const& {
  switch (Type()) {
    case TType::vtInteger: return std::to_string(std::get<int64_t>(FValue));
    case TType::vtBoolean: return std::get<bool>(FValue) ? "True" : "False";
    case TType::vtDouble: return FloatText(std::get<double>(FValue));
    case TType::vtString: return std::get<String>(FValue);
    case TType::vtNull: break;
  }
  ConversionFailed("String");
}

Variant operator+(const Variant& L, const Variant& R) {
  using T = Variant::TType;
  if (L.IsNull() || R.IsNull()) return Variant();
  if (L.Type() == T::vtString && R.Type() == T::vtString) return Variant(L.AsString() + R.AsString());
  // A string operand counts as the number it spells; whole numbers stay integers.
  const auto Numeric = [](const Variant& V) -> Variant {
    if (V.Type() != T::vtString) return V;
    int64_t I;
    if (ParseInt64(V.AsString(), I)) return Variant(I);
    return Variant(V.AsFloat());  // raises for text that is no number
  };
  const Variant A = Numeric(L), B = Numeric(R);
  if (A.Type() != T::vtDouble && B.Type() != T::vtDouble) {
    int64_t Sum;
    if (!__builtin_add_overflow(A.AsLargeInt(), B.AsLargeInt(), &Sum)) return Variant(Sum);
  }
  return Variant(A.AsFloat() + B.AsFloat());
}

bool operator==(const Variant& L, const Variant& R) noexcept {
  using T = Variant::TType;
  const bool LNum = L.Type() == T::vtInteger || L.Type() == T::vtDouble;
  const bool RNum = R.Type() == T::vtInteger || R.Type() == T::vtDouble;
  if (LNum && RNum && L.Type() != R.Type()) {
    const double A = L.Type() == T::vtDouble ? std::get<double>(L.FValue) : static_cast<double>(std::get<int64_t>(L.FValue));
    const double B = R.Type() == T::vtDouble ? std::get<double>(R.FValue) : static_cast<double>(std::get<int64_t>(R.FValue));
    return A == B;
  }
  return L.FValue == R.FValue;
}

std::ostream& operator<<(std::ostream& Out, const Variant& V) {
  if (V.IsNull()) return Out << "Null";
  if (V.Type() == Variant::TType::vtString) return Out << '\'' << V.AsString() << '\'';
  return Out << V.AsString() << " (" << V.TypeName() << ')';
}

// ===========================================================================

void DatabaseError(const String& Message, const TComponent* Component) {
  if (Component && !Component->GetName().empty())
    throw EDatabaseError(Format("%s: %s", {Component->GetName(), Message}));
  throw EDatabaseError(Message);
}

TField* GetFieldProperty(TDataSet* DataSet, TComponent* Control, const String& FieldName) {
  TField* Field = DataSet ? DataSet->FindField(FieldName) : nullptr;
  if (!Field) DatabaseError(Format("Field '%s' not found", {FieldName}), Control);
  return Field;
}

// ===========================================================================
// TField

TField::TField(TDataSet* ADataSet, const String& AFieldName, TFieldType ADataType, int AFieldNo)
    : TComponent(ADataSet), FDataSet(ADataSet), FFieldName(AFieldName), FDataType(ADataType), FFieldNo(AFieldNo) {}

Variant TField::Raw() const { return FDataSet->CurrentValue(FFieldNo - 1); }

void TField::NotValid(const Variant& Value, const char* What) const {
  throw EConvertError(Format("'%s' is not a valid %s value for field '%s'", {DisplayText(Value), What, FFieldName}));
}

// The stored value as the field's type. SQLite keeps what it was given, so
// an integer column may hold text: text spelling a number reads as that
// number, blank text reads as empty, anything else is an error.
Variant TField::Convert(Variant Stored) const {
  if (Stored.IsNull()) return Stored;
  // Asked only of numbers and Booleans: text read as text is not copied for it.
  const auto Blank = [&Stored] { return Stored.Type() == Variant::TType::vtString && Trim(Stored.AsString()).empty(); };
  switch (FDataType) {
    case ftInteger:
    case ftLargeint: {
      if (Blank()) return Variant();
      int64_t I;
      if (!ToInt(Stored, I)) NotValid(Stored, "integer");
      return Variant(I);
    }
    case ftBoolean: {
      if (Blank()) return Variant();
      bool B;
      if (!ToBool(Stored, B)) NotValid(Stored, "boolean");
      return Variant(B);
    }
    case ftFloat: {
      if (Blank()) return Variant();
      double D;
      if (!ToFloat(Stored, D)) NotValid(Stored, "floating point");
      return Variant(D);
    }
    case ftString:
    case ftMemo:
    case ftUnknown: break;
  }
  if (Stored.Type() == Variant::TType::vtString) return Stored;
  return Variant(Stored.AsString());
}

bool TField::IsNull() const { return Convert(Raw()).IsNull(); }

int64_t TField::GetAsLargeInt() const {
  const Variant V = Convert(Raw());
  if (V.IsNull()) return 0;
  int64_t I;
  if (!ToInt(V, I)) NotValid(V, "integer");
  return I;
}

int32_t TField::GetAsInteger() const {
  const Variant V = Convert(Raw());
  if (V.IsNull()) return 0;
  int64_t I;
  if (!ToInt(V, I) || I < std::numeric_limits<int32_t>::min() || I > std::numeric_limits<int32_t>::max())
    NotValid(V, "integer");
  return static_cast<int32_t>(I);
}

bool TField::GetAsBoolean() const {
  const Variant V = Convert(Raw());
  if (V.IsNull()) return false;
  bool B;
  if (!ToBool(V, B)) NotValid(V, "boolean");
  return B;
}

double TField::GetAsFloat() const {
  const Variant V = Convert(Raw());
  if (V.IsNull()) return 0.0;
  double D;
  if (!ToFloat(V, D)) NotValid(V, "floating point");
  return D;
}

String TField::GetAsString() const {
  Variant V = Convert(Raw());
  return V.IsNull() ? String() : std::move(V).AsString();
}

Variant TField::GetValue() const { return Convert(Raw()); }

void TField::SetAsInteger(int32_t Value) { SetValue(Variant(Value)); }
void TField::SetAsLargeInt(int64_t Value) { SetValue(Variant(Value)); }
void TField::SetAsBoolean(bool Value) { SetValue(Variant(Value)); }
void TField::SetAsFloat(double Value) { SetValue(Variant(Value)); }
void TField::SetAsString(const String& Value) { SetValue(Variant(Value)); }
void TField::Clear() { SetValue(Variant()); }

void TField::SetValue(const Variant& Value) {
  // The state is checked before the value, so that a write outside edit mode
  // reports that and not a conversion problem.
  const TDataSetState State = FDataSet->GetState();
  if (State != dsEdit && State != dsInsert) DatabaseError("Dataset not in edit or insert mode", FDataSet);
  if (FReadOnly) DatabaseError(Format("Field '%s' cannot be modified", {FFieldName}), FDataSet);
  Store(Convert(Value));
}

void TField::Store(const Variant& Value) { FDataSet->SetFieldValue(this, Value); }

// ===========================================================================
// The key index of one integer column: for every stored row whose value
// reads as an integer, its position, in an open-addressing table with linear
// probing. Slots hold positions only; a slot's key is read back from the
// row, which keeps the table at four bytes a slot (a million rows: 8 MB).
// Several rows may share a key: a lookup walks the whole run of slots it
// hashes into and takes the smallest position, the first row in dataset
// order, as the linear search would.


class TDataSet::TKeyIndex {
public:
  TKeyIndex(const TDataSet& DataSet, const TField& Field) : FDataSet(DataSet), FField(Field) { Build(); }

  // The first row whose key is Key, or -1.
  int Find(int64_t Key) const {
    int Best = -1;
    for (std::size_t I = Home(Key);; I = (I + 1) & FMask) {
      const int32_t Row = FSlots[I];
      if (Row < 0) return Best;
      int64_t K;
      if ((Best < 0 || Row < Best) && KeyOf(Row, K) == TKind::Key && K == Key) Best = Row;
    }
  }

  // Row has just been stored (written or read back): its key goes in.
  void Add(int Row) {
    int64_t Key;
    if (KeyOf(Row, Key) != TKind::Key) return;
    if ((FCount + 1) * 2 > FSlots.size()) Rehash(FSlots.size() * 2);
    Place(Row, Key);
  }

  // Row is about to change or go, and still holds the key it was indexed by.
  void Remove(int Row) {
    int64_t Key;
    if (KeyOf(Row, Key) != TKind::Key) return;
    std::size_t Hole = Home(Key);
    while (FSlots[Hole] != Row) {
      if (FSlots[Hole] < 0) return;  // not indexed: nothing to take out
      Hole = (Hole + 1) & FMask;
    }
    // Backward shift: later slots of the run move into the hole unless their
    // home lies between the hole and them, so that no lookup meets an empty
    // slot before its entry.
    for (std::size_t J = (Hole + 1) & FMask; FSlots[J] >= 0; J = (J + 1) & FMask) {
      int64_t K;
      KeyOf(FSlots[J], K);
      const std::size_t H = Home(K);
      const bool Stays = Hole <= J ? (Hole < H && H <= J) : (Hole < H || H <= J);
      if (Stays) continue;
      FSlots[Hole] = FSlots[J];
      Hole = J;
    }
    FSlots[Hole] = -1;
    --FCount;
  }

  // Rows at From and after have moved by Delta (a row was inserted or
  // deleted before them).
  void Shift(int From, int Delta) {
    // Without a branch, so that the compiler runs it over many slots at once:
    // it reads and writes the whole table, megabytes at a million rows.
    for (int32_t& Row : FSlots) Row += Delta & -static_cast<int32_t>(Row >= From);
  }

private:
  using TKind = TDataSet::TKeyKind;

  TKind KeyOf(int Row, int64_t& Key) const { return FDataSet.IndexKey(Row, &FField, Key); }

  std::size_t Home(int64_t Key) const {
    // Fibonacci hashing: keys are often consecutive, the high bits of the
    // product spread them.
    return static_cast<std::size_t>((static_cast<uint64_t>(Key) * 0x9E3779B97F4A7C15ull) >> FShift) & FMask;
  }

  void Place(int Row, int64_t Key) {
    std::size_t I = Home(Key);
    while (FSlots[I] >= 0) I = (I + 1) & FMask;
    FSlots[I] = Row;
    ++FCount;
  }

  void Rehash(std::size_t Capacity) {
    std::vector<int32_t> Old;
    Old.swap(FSlots);
    Reset(Capacity);
    for (const int32_t Row : Old) {
      int64_t Key;
      if (Row >= 0 && KeyOf(Row, Key) == TKind::Key) Place(Row, Key);
    }
  }

  void Reset(std::size_t Capacity) {
    FSlots.clear();
    FSlots.reserve(Capacity);
    AdviseHugePages(FSlots.data(), Capacity * sizeof(int32_t));
    FSlots.assign(Capacity, -1);
    FMask = Capacity - 1;
    FShift = 64 - static_cast<unsigned>(std::countr_zero(Capacity));
    FCount = 0;
  }

  void Build() {
    const int Rows = FDataSet.InternalRecordCount();
    Reset(std::bit_ceil(std::max<std::size_t>(16, static_cast<std::size_t>(Rows) * 2)));
    for (int Row = 0; Row < Rows; ++Row) {
      int64_t Key;
      if (KeyOf(Row, Key) == TKind::Key) Place(Row, Key);
    }
  }

  const TDataSet& FDataSet;
  const TField& FField;
  std::vector<int32_t> FSlots;  // row positions, -1 for an empty slot
  std::size_t FMask = 0;
  unsigned FShift = 64;
  std::size_t FCount = 0;
};

// What MaxValue needs of one integer column, kept up to date by Post and
// Delete so that a new key costs no walk through the rows: the largest
// value, and how many rows hold a value that is no integer at all, with which
// MaxValue must raise as reading the rows would. The largest is looked for
// again, in one walk, only once the row that held it has changed or gone.

class TDataSet::TColumnMax {
public:
  TColumnMax(const TDataSet& DataSet, const TField& Field) : FDataSet(DataSet), FField(Field) { Scan(); }

  std::size_t Others() const noexcept { return FOthers; }

  // The largest value; false when no row has one.
  bool Largest(int64_t& Value) const {
    if (!FKnown) Scan();
    if (FKeys == 0) return false;
    Value = FMax;
    return true;
  }

  void Add(int Row) {
    int64_t Key;
    switch (FDataSet.IndexKey(Row, &FField, Key)) {
      case TKeyKind::None: break;
      case TKeyKind::Other: ++FOthers; break;
      case TKeyKind::Key:
        if (FKnown && (FKeys == 0 || Key > FMax)) FMax = Key;
        ++FKeys;
        break;
    }
  }

  void Remove(int Row) {
    int64_t Key;
    switch (FDataSet.IndexKey(Row, &FField, Key)) {
      case TKeyKind::None: break;
      case TKeyKind::Other: --FOthers; break;
      case TKeyKind::Key:
        if (Key == FMax) FKnown = false;
        --FKeys;
        break;
    }
  }

private:
  void Scan() const {
    FKeys = FOthers = 0;
    const int Rows = FDataSet.InternalRecordCount();
    for (int Row = 0; Row < Rows; ++Row) {
      int64_t Key;
      switch (FDataSet.IndexKey(Row, &FField, Key)) {
        case TKeyKind::None: break;
        case TKeyKind::Other: ++FOthers; break;
        case TKeyKind::Key:
          if (FKeys++ == 0 || Key > FMax) FMax = Key;
          break;
      }
    }
    FKnown = true;
  }

  const TDataSet& FDataSet;
  const TField& FField;
  mutable std::size_t FKeys = 0;
  mutable std::size_t FOthers = 0;
  mutable int64_t FMax = 0;  // meaningful while FKeys > 0
  mutable bool FKnown = false;
};

// ===========================================================================
// TDataSet

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
  // The concrete dataset has closed already (CloseOnDestroy); its storage is
  // gone, so only what needs no virtual call is left to do.
  if (FActive) {
    FActive = false;
    FState = dsInactive;
    try {
      NotifyDataSources(deUpdateState, 0);
    } catch (...) {
    }
    DestroyFields();
  }
  while (!FDataSources.empty()) {
    TDataSource* Source = FDataSources.back();
    FDataSources.pop_back();
    Source->FDataSet = nullptr;
    try {
      Source->UpdateLinkStates();
    } catch (...) {
    }
  }
}

void TDataSet::CloseOnDestroy() noexcept {
  if (!FActive) return;
  try {
    CheckBrowseMode();
  } catch (...) {
    ClearBuffer();
    FState = dsBrowse;
  }
  try {
    DoClose(true);
  } catch (...) {
  }
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
    FStreamedActive = false;
    Open();
  }
}

void TDataSet::SetActive(bool Value) {
  if (GetComponentState().Contains(csLoading)) {
    FStreamedActive = Value;
    return;
  }
  if (Value) Open();
  else Close();
}

void TDataSet::CheckActive() const {
  if (!FActive) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

bool TDataSet::CanModify() const { return FActive; }

String TDataSet::CannotModifyMessage() const { return "Cannot modify a read-only dataset"; }

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(CannotModifyMessage(), this);
}

TField* TDataSet::CreateField(const String& Name, TFieldType Type) {
  auto* Field = new TField(this, Name, Type, static_cast<int>(FFields.size()) + 1);
  FFields.push_back(Field);
  return Field;
}

void TDataSet::DestroyFields() noexcept {
  std::vector<TField*> Fields;
  Fields.swap(FFields);
  for (auto It = Fields.rbegin(); It != Fields.rend(); ++It) delete *It;
}

TField* TDataSet::FindField(const String& Name) const {
  for (TField* Field : FFields)
    if (SameText(Field->GetFieldName(), Name)) return Field;
  return nullptr;
}

TField* TDataSet::FieldByName(const String& Name) const {
  TField* Field = FindField(Name);
  if (!Field) DatabaseError(Format("Field '%s' not found", {Name}), this);
  return Field;
}

void TDataSet::ClearBuffer() noexcept {
  FBuffer.assign(FFields.size(), Variant());
  FChanged.assign(FFields.size(), false);
  FModified = false;
}

Variant TDataSet::CurrentValue(int FieldIndex) const {
  if (!FActive) return Variant();
  const auto I = static_cast<std::size_t>(FieldIndex);
  if ((FState == dsEdit || FState == dsInsert) && I < FChanged.size() && FChanged[I]) return FBuffer[I];
  if (FState == dsInsert) return Variant();
  if (FRecNo < 0 || FRecNo >= InternalRecordCount()) return Variant();
  return InternalGetValue(FRecNo, FieldIndex);
}

void TDataSet::SetFieldValue(TField* Field, const Variant& Value) {
  const auto I = static_cast<std::size_t>(Field->GetFieldNo() - 1);
  if (FBuffer.size() != FFields.size()) ClearBuffer();
  FBuffer[I] = Value;
  FChanged[I] = true;
  FModified = true;
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

// --- notification ----------------------------------------------------------

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  // Asking controls for their input and announcing a post are not display
  // updates: they run even while controls are disabled, or text typed into
  // a control would be lost when a disabled-controls search moves the row.
  const bool Display = Event != deUpdateRecord && Event != deCheckBrowseMode;
  if (Display && FDisableCount > 0) {
    FEnableEventPending = true;
    return;
  }
  NotifyDataSources(Event, Info);
}

void TDataSet::NotifyDataSources(TDataEvent Event, intptr_t Info) {
  // By index: a handler may attach or detach sources.
  for (std::size_t I = 0; I < FDataSources.size(); ++I) FDataSources[I]->DataEvent(Event, Info);
}

void TDataSet::AddDataSource(TDataSource* Source) {
  if (std::find(FDataSources.begin(), FDataSources.end(), Source) == FDataSources.end())
    FDataSources.push_back(Source);
}

void TDataSet::RemoveDataSource(TDataSource* Source) noexcept {
  std::erase(FDataSources, Source);
}

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  DataEvent(deUpdateState);
}

void TDataSet::DisableControls() noexcept {
  if (FDisableCount++ == 0) {
    FDisableState = FState;
    FEnableEventPending = false;
  }
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0 || --FDisableCount > 0) return;
  const bool StateChanged = FDisableState != FState;
  const bool Pending = FEnableEventPending;
  FEnableEventPending = false;
  if (StateChanged) NotifyDataSources(deUpdateState, 0);
  if (StateChanged || Pending) NotifyDataSources(deDataSetChange, 0);
}

// --- open and close --------------------------------------------------------

void TDataSet::Open() {
  if (GetComponentState().Contains(csLoading)) {
    FStreamedActive = true;
    return;
  }
  if (FActive) return;
  BeforeOpen(this);
  DropColumnAids();
  try {
    InternalOpen();
  } catch (...) {
    DestroyFields();
    InternalClose();
    throw;
  }
  FActive = true;
  ClearBuffer();
  const int Count = InternalRecordCount();
  FRecNo = Count > 0 ? 0 : -1;
  FBof = true;
  FEof = Count == 0;
  // The links hear of the opening one by one, in the order they were
  // attached. An error from one stops the others from hearing of it, and the
  // dataset stays open all the same.
  SetState(dsBrowse);
  AfterOpen(this);
}

void TDataSet::Close() {
  if (!FActive) return;
  CheckBrowseMode();
  DoClose(true);
}

void TDataSet::DoClose(bool Notify) {
  if (Notify) BeforeClose(this);
  FActive = false;
  FRecNo = -1;
  FBof = FEof = true;
  FBuffer.clear();
  FChanged.clear();
  FModified = false;
  DropColumnAids();
  struct TRelease {
    TDataSet* D;
    ~TRelease() {
      D->DestroyFields();
      D->InternalClose();
    }
  } Release{this};
  SetState(dsInactive);
  if (Notify) AfterClose(this);
}

// --- moves -----------------------------------------------------------------

void TDataSet::ScrollTo(int Record, int Distance) {
  FRecNo = Record;
  if (Distance != 0) DataEvent(deDataSetScroll, Distance);
}

bool TDataSet::IsEmpty() const { return !FActive || (FState != dsInsert && InternalRecordCount() == 0); }

int TDataSet::GetRecordCount() const {
  CheckActive();
  return InternalRecordCount();
}

int TDataSet::GetRecNo() const {
  if (!FActive || FState == dsInsert || FRecNo < 0 || FRecNo >= InternalRecordCount()) return -1;
  return FRecNo + 1;
}

void TDataSet::First() {
  CheckBrowseMode();
  const int Count = InternalRecordCount();
  const int Target = Count > 0 ? 0 : -1;
  FBof = true;
  FEof = Count == 0;
  ScrollTo(Target, Target - FRecNo);
  AfterScroll(this);
}

void TDataSet::Last() {
  CheckBrowseMode();
  const int Count = InternalRecordCount();
  const int Target = Count - 1;
  FBof = Count == 0;
  FEof = true;
  ScrollTo(Target, Target - FRecNo);
  AfterScroll(this);
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  const int Count = InternalRecordCount();
  if (Count == 0) {
    FBof = FEof = true;
    FRecNo = -1;
    return 0;
  }
  if (Distance == 0 || (Distance > 0 && FEof) || (Distance < 0 && FBof)) return 0;
  const int64_t Wanted = static_cast<int64_t>(std::max(FRecNo, 0)) + Distance;
  const int Target = static_cast<int>(std::clamp<int64_t>(Wanted, 0, Count - 1));
  FBof = Wanted < 0;
  FEof = Wanted > Count - 1;
  const int Moved = Target - FRecNo;
  ScrollTo(Target, Moved);
  AfterScroll(this);
  return Moved;
}

bool TDataSet::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  TField* Field = FieldByName(KeyFields);
  if (!KeyValues.IsNull()) {
    if (const TKeyIndex* Index = KeyIndex(Field)) {
      const int Found = Index->Find(KeyValues.AsLargeInt());
      if (Found < 0) return false;
      FBof = FEof = false;
      ScrollTo(Found, Found - FRecNo);
      AfterScroll(this);
      return true;
    }
  }
  // Values are handed over and moved along, not copied: a search of a text
  // column reads every row.
  std::function<bool(Variant)> Match;
  const auto Converted = [Field](Variant Stored, Variant& Out) {
    try {
      Out = Field->Convert(std::move(Stored));
      return true;
    } catch (const EConvertError&) {
      return false;  // a row that cannot give the type simply does not match
    }
  };
  if (KeyValues.IsNull()) {
    Match = [&](Variant Stored) {
      Variant V;
      return Converted(std::move(Stored), V) && V.IsNull();
    };
  } else {
    // Integer fields do not get here: their key index has answered.
    switch (Field->GetDataType()) {
      case ftBoolean: {
        const bool Key = KeyValues.AsBoolean();
        Match = [&, Key](Variant Stored) {
          Variant V;
          return Converted(std::move(Stored), V) && !V.IsNull() && V.AsBoolean() == Key;
        };
        break;
      }
      case ftFloat: {
        const double Key = KeyValues.AsFloat();
        Match = [&, Key](Variant Stored) {
          Variant V;
          return Converted(std::move(Stored), V) && !V.IsNull() && V.AsFloat() == Key;
        };
        break;
      }
      default: {
        const String Key = KeyValues.AsString();
        const bool NoCase = Options.Contains(loCaseInsensitive);
        const bool Partial = Options.Contains(loPartialKey);
        const QString QKey = PlatformInternal::ToQString(Key);
        Match = [&, Key, NoCase, Partial, QKey](Variant Stored) {
          Variant V;
          if (!Converted(std::move(Stored), V) || V.IsNull()) return false;
          const String S = std::move(V).AsString();
          if (!NoCase) return Partial ? S.compare(0, Key.size(), Key) == 0 : S == Key;
          const QString QS = PlatformInternal::ToQString(S);
          return Partial ? QS.startsWith(QKey, Qt::CaseInsensitive) : QS.compare(QKey, Qt::CaseInsensitive) == 0;
        };
      }
    }
  }
  const int Found = InternalLocate(Field->GetFieldNo() - 1, Match);
  if (Found < 0) return false;
  FBof = FEof = false;
  ScrollTo(Found, Found - FRecNo);
  AfterScroll(this);
  return true;
}

// The key indexes and kept maxima take a row out while it still holds the
// values they know, and back in as stored (the storage may convert what it
// is given).
void TDataSet::ForgetRow(int Record) {
  for (auto& Index : FKeyIndexes)
    if (Index) Index->Remove(Record);
  for (auto& Max : FColumnMaxes)
    if (Max) Max->Remove(Record);
}

void TDataSet::LearnRow(int Record) {
  for (auto& Index : FKeyIndexes)
    if (Index) Index->Add(Record);
  for (auto& Max : FColumnMaxes)
    if (Max) Max->Add(Record);
}

void TDataSet::DropColumnAids() noexcept {
  FKeyIndexes.clear();
  FColumnMaxes.clear();
}

void TDataSet::PrepareLocate(const String& KeyFields) {
  CheckActive();
  KeyIndex(FieldByName(KeyFields));
}

void TDataSet::PrepareMaxValue(TField* Field) {
  CheckActive();
  if (!Field || Field->GetDataSet() != this) DatabaseError("The field is not one of this dataset's", this);
  if (Field->GetDataType() == ftInteger || Field->GetDataType() == ftLargeint) ColumnMax(Field);
}

TDataSet::TColumnMax& TDataSet::ColumnMax(const TField* Field) const {
  const auto Slot = static_cast<std::size_t>(Field->GetFieldNo() - 1);
  if (FColumnMaxes.size() <= Slot) FColumnMaxes.resize(FFields.size());
  if (!FColumnMaxes[Slot]) FColumnMaxes[Slot] = std::make_unique<TColumnMax>(*this, *Field);
  return *FColumnMaxes[Slot];
}

TDataSet::TKeyKind TDataSet::IndexKey(int Record, const TField* Field, int64_t& Key) const {
  const Variant Stored = InternalGetValue(Record, Field->GetFieldNo() - 1);
  if (Stored.Type() == Variant::TType::vtInteger) {
    Key = Stored.AsLargeInt();
    return TKeyKind::Key;
  }
  if (Stored.IsNull()) return TKeyKind::None;
  Variant V;
  try {
    V = Field->Convert(Stored);
  } catch (const EConvertError&) {
    return TKeyKind::Other;  // a row that cannot give the type never matches
  }
  if (V.IsNull()) return TKeyKind::None;
  Key = V.AsLargeInt();
  return TKeyKind::Key;
}

// The index of an integer field, made on first use; nullptr for other fields.
TDataSet::TKeyIndex* TDataSet::KeyIndex(const TField* Field) {
  if (Field->GetDataType() != ftInteger && Field->GetDataType() != ftLargeint) return nullptr;
  const auto Slot = static_cast<std::size_t>(Field->GetFieldNo() - 1);
  if (FKeyIndexes.size() <= Slot) FKeyIndexes.resize(FFields.size());
  if (!FKeyIndexes[Slot]) FKeyIndexes[Slot] = std::make_unique<TKeyIndex>(*this, *Field);
  return FKeyIndexes[Slot].get();
}

Variant TDataSet::MaxValue(TField* Field) const {
  CheckActive();
  if (!Field || Field->GetDataSet() != this) DatabaseError("The field is not one of this dataset's", this);
  const int FieldIndex = Field->GetFieldNo() - 1;
  const int Count = InternalRecordCount();
  if (Field->GetDataType() == ftInteger || Field->GetDataType() == ftLargeint) {
    // Kept at hand from the first time on. A row holding a value that is no
    // integer must raise as reading it would: the rows are read in order
    // until the first such one does.
    const TColumnMax& Kept = ColumnMax(Field);
    if (Kept.Others() > 0)
      for (int R = 0; R < Count; ++R) Field->Convert(InternalGetValue(R, FieldIndex));
    int64_t Largest;
    return Kept.Largest(Largest) ? Variant(Largest) : Variant();
  }
  Variant Largest;
  for (int R = 0; R < Count; ++R) {
    Variant V = Field->Convert(InternalGetValue(R, FieldIndex));
    if (V.IsNull()) continue;
    bool Greater = Largest.IsNull();
    if (!Greater) {
      switch (V.Type()) {
        case Variant::TType::vtBoolean: Greater = V.AsBoolean() && !Largest.AsBoolean(); break;
        case Variant::TType::vtDouble: Greater = V.AsFloat() > Largest.AsFloat(); break;
        case Variant::TType::vtInteger: Greater = V.AsLargeInt() > Largest.AsLargeInt(); break;
        default: Greater = V.AsString() > Largest.AsString(); break;
      }
    }
    if (Greater) Largest = std::move(V);
  }
  return Largest;
}

int TDataSet::InternalLocate(int FieldIndex, const std::function<bool(Variant)>& Match) const {
  const int Count = InternalRecordCount();
  for (int R = 0; R < Count; ++R)
    if (Match(InternalGetValue(R, FieldIndex))) return R;
  return -1;
}

int TDataSet::InternalFindRecord(int64_t Id, int Hint) const {
  const int Count = InternalRecordCount();
  if (Hint >= 0 && Hint < Count && InternalRecordId(Hint) == Id) return Hint;
  for (int R = 0; R < Count; ++R)
    if (InternalRecordId(R) == Id) return R;
  return -1;
}

// --- bookmarks -------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const {
  TBookmark B;
  if (!FActive || FState == dsInsert || FRecNo < 0 || FRecNo >= InternalRecordCount()) return B;
  B.FId = InternalRecordId(FRecNo);
  B.FHint = FRecNo;
  B.FAssigned = true;
  return B;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (!Bookmark.Assigned()) return;
  CheckBrowseMode();
  const int Found = InternalFindRecord(Bookmark.FId, Bookmark.FHint);
  if (Found < 0) DatabaseError("Record not found", this);
  FBof = FEof = false;
  ScrollTo(Found, Found - FRecNo);
  AfterScroll(this);
}

bool TDataSet::BookmarkValid(const TBookmark& Bookmark) const {
  return FActive && Bookmark.Assigned() && InternalFindRecord(Bookmark.FId, Bookmark.FHint) >= 0;
}

// --- editing ---------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (FState == dsEdit || FState == dsInsert) {
    UpdateRecord();
    if (FModified) Post();
    else Cancel();
  }
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert) DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deUpdateRecord);
}

void TDataSet::Edit() {
  CheckActive();
  if (FState == dsEdit || FState == dsInsert) return;
  if (InternalRecordCount() == 0) {
    Insert();
    return;
  }
  CheckCanModify();
  BeforeEdit(this);
  ClearBuffer();
  SetState(dsEdit);
  DataEvent(deRecordChange);
  AfterEdit(this);
}

void TDataSet::Insert() { BeginInsertAppend(false); }
void TDataSet::Append() { BeginInsertAppend(true); }

void TDataSet::BeginInsertAppend(bool Append) {
  CheckBrowseMode();
  CheckCanModify();
  BeforeInsert(this);
  const int Count = InternalRecordCount();
  FInsertFrom = FRecNo;
  FRecNo = Append ? Count : std::clamp(FRecNo, 0, Count);
  FBof = FEof = false;
  ClearBuffer();
  SetState(dsInsert);
  DataEvent(deDataSetChange);
  AfterInsert(this);
  AfterScroll(this);
}

void TDataSet::Post() {
  CheckActive();
  UpdateRecord();
  DataEvent(deCheckBrowseMode);
  BeforePost(this);
  // On failure the row stays in edit/insert mode with its values pending.
  const bool Inserting = FState == dsInsert;
  // The key indexes take the row out while it still holds its old values,
  // and back in as written (the storage may convert what it is given).
  if (!Inserting) ForgetRow(FRecNo);
  try {
    InternalPost(FRecNo, Inserting, FBuffer, FChanged);
  } catch (...) {
    if (!Inserting) LearnRow(FRecNo);
    throw;
  }
  if (Inserting && FRecNo < InternalRecordCount() - 1)
    for (auto& Index : FKeyIndexes)
      if (Index) Index->Shift(FRecNo, 1);
  LearnRow(FRecNo);
  ClearBuffer();
  FBof = FEof = false;
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
  AfterPost(this);
}

void TDataSet::Cancel() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  BeforeCancel(this);
  const bool WasInsert = FState == dsInsert;
  ClearBuffer();
  const int Count = InternalRecordCount();
  if (WasInsert) FRecNo = Count == 0 ? -1 : std::clamp(FInsertFrom, 0, Count - 1);
  FBof = FEof = Count == 0;
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
  AfterCancel(this);
}

void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (InternalRecordCount() == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode);
  BeforeDelete(this);
  ForgetRow(FRecNo);
  try {
    InternalDelete(FRecNo);
  } catch (...) {
    LearnRow(FRecNo);
    throw;
  }
  for (auto& Index : FKeyIndexes)
    if (Index) Index->Shift(FRecNo + 1, -1);
  ClearBuffer();
  const int Count = InternalRecordCount();
  FRecNo = Count == 0 ? -1 : std::min(FRecNo, Count - 1);
  FBof = FEof = Count == 0;
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
  AfterDelete(this);
  AfterScroll(this);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  const TBookmark Current = GetBookmark();
  DropColumnAids();
  InternalRefresh();
  const int Count = InternalRecordCount();
  const int Found = Current.Assigned() ? InternalFindRecord(Current.FId, Current.FHint) : -1;
  FRecNo = Count == 0 ? -1 : Found >= 0 ? Found : std::clamp(FRecNo, 0, Count - 1);
  FBof = FEof = Count == 0;
  DataEvent(deDataSetChange);
}

// ===========================================================================
// Guards

TDisableControlsGuard::~TDisableControlsGuard() noexcept(false) {
  if (!FDataSet) return;
  if (std::uncaught_exceptions() > FUncaught) {
    try {
      FDataSet->EnableControls();
    } catch (...) {
    }
  } else {
    FDataSet->EnableControls();
  }
}

TBookmarkGuard::TBookmarkGuard(TDataSet* DataSet)
    : FDataSet(DataSet), FBookmark(DataSet->GetBookmark()), FUncaught(std::uncaught_exceptions()) {}

TBookmarkGuard::~TBookmarkGuard() noexcept(false) {
  TBookmark B = FBookmark;
  FDataSet->FreeBookmark(FBookmark);
  if (std::uncaught_exceptions() > FUncaught) {
    try {
      FDataSet->GotoBookmark(B);
    } catch (...) {
    }
  } else {
    FDataSet->GotoBookmark(B);
  }
}

// ===========================================================================
// TDataSource

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  if (FDataSet) {
    FDataSet->RemoveDataSource(this);
    FDataSet = nullptr;
  }
  // The links lose their source; each hears of it (and goes inactive).
  while (!FDataLinks.empty()) {
    TDataLink* Link = FDataLinks.back();
    FDataLinks.pop_back();
    Link->FDataSource = nullptr;
    try {
      Link->UpdateState();
    } catch (...) {
    }
  }
}

TDataSetState TDataSource::GetState() const noexcept {
  return FDataSet && FEnabled ? FDataSet->GetState() : dsInactive;
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet) {
    FDataSet->RemoveDataSource(this);
    FDataSet->RemoveFreeNotification(this);
  }
  FDataSet = Value;
  if (FDataSet) {
    FDataSet->AddDataSource(this);
    FDataSet->FreeNotification(this);
  }
  UpdateLinkStates();
}

void TDataSource::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateLinkStates();
}

void TDataSource::Edit() {
  if (FAutoEdit && GetState() == dsBrowse) FDataSet->Edit();
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDataSet) SetDataSet(nullptr);
}

void TDataSource::UpdateLinkStates() {
  for (std::size_t I = 0; I < FDataLinks.size(); ++I) FDataLinks[I]->UpdateState();
  OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateLinkStates();
    return;
  }
  if (GetState() == dsInactive) return;
  for (std::size_t I = 0; I < FDataLinks.size(); ++I) FDataLinks[I]->DataEvent(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      OnDataChange(this, Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
      break;
    case deUpdateRecord: OnUpdateData(this); break;
    default: break;
  }
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  Link->FDataSource = this;
  Link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  std::erase(FDataLinks, Link);
  Link->FDataSource = nullptr;
  Link->UpdateState();
}

// ===========================================================================
// TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // No notification from here: the overrides are gone already.
  if (FDataSource) std::erase(FDataSource->FDataLinks, this);
}

TDataSet* TDataLink::GetDataSet() const noexcept { return FDataSource ? FDataSource->GetDataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* ADataSource) {
  if (ADataSource == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  if (ADataSource) ADataSource->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool Value) { FReadOnly = Value; }

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  struct TUpdating {
    bool& Flag;
    ~TUpdating() { Flag = false; }
  } Guard{FUpdating};
  FUpdating = true;
  UpdateData();
}

void TDataLink::UpdateState() {
  const TDataSetState State = FDataSource ? FDataSource->GetState() : dsInactive;
  const bool NewActive = State != dsInactive;
  const bool NewEditing = State == dsEdit || State == dsInsert;
  if (NewActive != FActive) {
    // Recorded before the call: an error from ActiveChanged leaves the link
    // counted in its new state.
    FActive = NewActive;
    if (!NewActive) FEditing = false;
    ActiveChanged();
  }
  if (FActive && NewEditing != FEditing) {
    FEditing = NewEditing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  // A link that missed an activation (an earlier link raised) stays out of
  // the data traffic until the next change of state reaches it.
  if (!FActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(static_cast<int>(Info)); break;
    case deLayoutChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deUpdateState: break;
  }
}

// ===========================================================================
// Registration

namespace {
const bool Registered = [] {
  RegisterClass<TDataSet, TComponent>("TDataSet")
      .BooleanProp("Active", &TDataSet::GetActive, &TDataSet::SetActive)
      .Default([](TDataSet* D) { return !D->GetActive(); });
  RegisterClass<TDataSource, TComponent>("TDataSource")
      .ReferenceProp<TDataSet>("DataSet", &TDataSource::GetDataSet, &TDataSource::SetDataSet)
      .BooleanProp("Enabled", &TDataSource::GetEnabled, &TDataSource::SetEnabled)
      .Default([](TDataSource* S) { return S->GetEnabled(); })
      .BooleanProp("AutoEdit", &TDataSource::GetAutoEdit, &TDataSource::SetAutoEdit)
      .Default([](TDataSource* S) { return S->GetAutoEdit(); })
      .EventProp("OnDataChange", &TDataSource::OnDataChange)
      .EventProp("OnStateChange", &TDataSource::OnStateChange)
      .EventProp("OnUpdateData", &TDataSource::OnUpdateData);
  return true;
}();
}  // namespace
