// Searching a dataset: Locate and MaxValue, and the upkeep of the per-column
// aids (KeyIndex_p.h) that spare them a walk through every row.
#include "platform/DB.h"

#include "KeyIndex_p.h"
#include "QtGlue_p.h"

#include <QString>

#include <functional>

bool TDataSet::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  const int Found = FindRecord(FieldByName(KeyFields), KeyValues, Options);
  if (Found < 0) return false;
  FBof = FEof = false;
  ScrollTo(Found, Found - FRecNo);
  AfterScroll(this);
  return true;
}

bool TDataSet::FindRow(TField* KeyField, const Variant& Key, TRowImage& Row) {
  CheckActive();
  if (!KeyField || KeyField->GetDataSet() != this) DatabaseError("The field is not one of this dataset's", this);
  const int Found = FindRecord(KeyField, Key, {});
  if (Found < 0) return false;
  Row = ImageOf(Found);
  return true;
}

int TDataSet::FindRecord(TField* Field, const Variant& KeyValues, TLocateOptions Options) {
  if (!KeyValues.IsNull())
    if (const TKeyIndex* Index = KeyIndex(Field)) return Index->Find(KeyValues.AsLargeInt());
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
  return InternalLocate(Field->GetFieldNo() - 1, Match);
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
