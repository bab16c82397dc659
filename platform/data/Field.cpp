/*
 * Reads stored values as the type a field declares, and checks and converts what is written. A
 * read takes the raw value through Convert to a typed getter, which turns null into 0, false or an
 * empty string; integers may take a shortcut around this while the dataset browses. A write goes
 * through SetValue to the dataset, and a row image applies the same conversions to the values it
 * holds itself.
 */
#include "platform/DB.h"

#include "Conversions_p.h"
#include "DB_p.h"

#include <limits>

using PlatformInternal::DisplayText;
using PlatformInternal::ToBool;
using PlatformInternal::ToFloat;
using PlatformInternal::ToInt;

TField::TField(TDataSet* ADataSet, const String& AFieldName, TFieldType ADataType, int AFieldNo)
    : TComponent(ADataSet), FDataSet(ADataSet), FFieldName(AFieldName), FDataType(ADataType), FFieldNo(AFieldNo) {}

// Field numbers count from 1 and the storage's columns from 0, hence the - 1 here and below.
Variant TField::Raw() const { return FDataSet->CurrentValue(FFieldNo - 1); }

// Must not return: its callers go on to use a variable that the failed conversion may have left
// unset.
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
      // An ftInteger field yields 64 bits too; the 32-bit range is checked only by the AsInteger
      // readers. A stored 3000000000 therefore comes through GetValue and GetAsLargeInt, while
      // GetAsInteger raises.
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
  // A by-value parameter is moved out on return, so text handed in by move is not copied.
  if (Stored.Type() == Variant::TType::vtString) return Stored;
  return Variant(Stored.AsString());
}

// Blank text in a numeric or Boolean field counts as null, and a value that cannot be converted
// raises here too.
bool TField::IsNull() const { return Convert(Raw()).IsNull(); }

// False means that no held text is on offer, not that the value is empty; the caller then has to
// read the field the ordinary way.
bool TField::GetHeldText(TSharedText& Text) const {
  if (FDataType != ftString && FDataType != ftMemo && FDataType != ftUnknown) return false;
  const TDataSet& D = *FDataSet;
  if (!D.FActive || D.FState != dsBrowse || D.FRecNo < 0 || D.FRecNo >= D.InternalRecordCount()) return false;
  return D.InternalGetHeldText(D.FRecNo, FFieldNo - 1, Text);
}

int64_t TField::AsLargeInt(const Variant& Stored) const {
  const Variant V = Convert(Stored);
  if (V.IsNull()) return 0;
  int64_t I;
  if (!ToInt(V, I)) NotValid(V, "integer");
  return I;
}

int32_t TField::AsInteger(const Variant& Stored) const {
  const Variant V = Convert(Stored);
  if (V.IsNull()) return 0;
  int64_t I;
  // Checked before the cast, which would otherwise cut a larger number down to a wrong one without
  // an error.
  if (!ToInt(V, I) || I < std::numeric_limits<int32_t>::min() || I > std::numeric_limits<int32_t>::max())
    NotValid(V, "integer");
  return static_cast<int32_t>(I);
}

bool TField::AsBoolean(const Variant& Stored) const {
  const Variant V = Convert(Stored);
  if (V.IsNull()) return false;
  bool B;
  if (!ToBool(V, B)) NotValid(V, "boolean");
  return B;
}

String TField::AsString(Variant Stored) const {
  Variant V = Convert(std::move(Stored));
  return V.IsNull() ? String() : std::move(V).AsString();
}

bool TField::HeldInteger(int64_t& Value) const {
  if (FDataType != ftInteger && FDataType != ftLargeint && FDataType != ftBoolean) return false;
  const TDataSet& D = *FDataSet;
  if (!D.FActive || D.FState != dsBrowse || D.FRecNo < 0 || D.FRecNo >= D.InternalRecordCount()) return false;
  // The integer arrives as stored, without Convert, so the getters bring Booleans to 0 or 1
  // themselves: a stored 5 in a Boolean field reads as 1.
  return D.InternalGetHeldInteger(D.FRecNo, FFieldNo - 1, Value);
}

// A reader of every row (the tree's build) reads two or three integers a
// row: those that need no rule skip the Variants. Anything else, an error
// included, takes the rules' way.
int64_t TField::GetAsLargeInt() const {
  if (int64_t V; HeldInteger(V)) return FDataType == ftBoolean ? V != 0 : V;
  return AsLargeInt(Raw());
}

int32_t TField::GetAsInteger() const {
  if (int64_t V; HeldInteger(V)) {
    if (FDataType == ftBoolean) return V != 0;
    // A number out of range falls through to AsInteger, which raises the error for it.
    if (V >= std::numeric_limits<int32_t>::min() && V <= std::numeric_limits<int32_t>::max()) return static_cast<int32_t>(V);
  }
  return AsInteger(Raw());
}

bool TField::GetAsBoolean() const {
  if (int64_t V; HeldInteger(V)) return V != 0;
  return AsBoolean(Raw());
}

double TField::GetAsFloat() const {
  const Variant V = Convert(Raw());
  if (V.IsNull()) return 0.0;
  double D;
  if (!ToFloat(V, D)) NotValid(V, "floating point");
  return D;
}

String TField::GetAsString() const { return AsString(Raw()); }

Variant TField::GetValue() const { return Convert(Raw()); }

Variant TField::GetOldValue() const {
  const auto I = static_cast<std::size_t>(FFieldNo - 1);
  // Old values count only in dsEdit; in other states, dsInsert included, or for a column with no
  // saved value, the current value is the answer.
  if (FDataSet->GetState() == dsEdit && I < FDataSet->FOldValues.size()) return Convert(FDataSet->FOldValues[I]);
  return GetValue();
}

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
  if (FReadOnly || !FProviderFlags.Contains(pfInUpdate))
    DatabaseError(Format("Field '%s' cannot be modified", {FFieldName}), FDataSet);
  // Converted before anything is stored, so a value that does not fit raises and leaves the row as
  // it was. The text "12" reaches an integer field as the number 12.
  Store(Convert(Value));
}

// Makes none of SetValue's checks and does not convert, so the value must already be of the
// field's type.
void TField::Store(const Variant& Value) { FDataSet->SetFieldValue(this, Value); }

// ---------------------------------------------------------------------------
// TRowImage

const Variant& TRowImage::Stored(const TField* Field) const {
  // Static because a reference to it is returned and has to outlive the call.
  static const Variant Empty;
  // A field number of 0 gives -1, which becomes a huge unsigned index; the size test then answers
  // with the empty value, as for a column beyond the image.
  const auto I = static_cast<std::size_t>(Field->GetFieldNo() - 1);
  return I < FValues.size() ? FValues[I] : Empty;
}

bool TRowImage::IsNull(const TField* Field) const { return Field->Convert(Stored(Field)).IsNull(); }
Variant TRowImage::GetValue(const TField* Field) const { return Field->Convert(Stored(Field)); }
int32_t TRowImage::GetAsInteger(const TField* Field) const { return Field->AsInteger(Stored(Field)); }
int64_t TRowImage::GetAsLargeInt(const TField* Field) const { return Field->AsLargeInt(Stored(Field)); }
bool TRowImage::GetAsBoolean(const TField* Field) const { return Field->AsBoolean(Stored(Field)); }
String TRowImage::GetAsString(const TField* Field) const { return Field->AsString(Stored(Field)); }

// The constant exists for the call in its initialiser. The same line stands in DataSource.cpp, so
// RegisterDB has to bear being called repeatedly.
static const bool Registered = (PlatformInternal::RegisterDB(), true);
