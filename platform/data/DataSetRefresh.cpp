// Taking in what others wrote: RefreshChanges and what calls it on its own
// (Refresher_p.h), and the row images that changes and FindRow report.
#include "platform/DB.h"

#include "platform/Forms.h"

#include "DB_p.h"
#include "Refresher_p.h"

#include <algorithm>

// ===========================================================================
// TRefresher

namespace {
// While a request waits for the dataset to come to rest (a dialog is open,
// a build holds the input back), it looks again this often.
constexpr int RetryMs = 25;
}  // namespace

TDataSet::TRefresher::TRefresher(TDataSet& DataSet) : FDataSet(DataSet) {
  QObject::connect(&FTick, &QTimer::timeout, [this] { Tick(); });
  FSoon.setSingleShot(true);
  QObject::connect(&FSoon, &QTimer::timeout, [this] { Soon(); });
  SetInterval(FDataSet.FRefreshInterval);
  FHook = Application->AddActivationHook([this] { Request(); });
}

TDataSet::TRefresher::~TRefresher() { Application->RemoveActivationHook(FHook); }

void TDataSet::TRefresher::SetInterval(int Ms) {
  if (Ms > 0)
    FTick.start(Ms);
  else
    FTick.stop();
}

void TDataSet::TRefresher::Request() {
  if (!FSoon.isActive()) FSoon.start(0);
}

void TDataSet::TRefresher::Tick() {
  if (FDataSet.AtRest()) FDataSet.RefreshOnItsOwn();
}

void TDataSet::TRefresher::Soon() {
  if (!FDataSet.FAutoRefresh) return;
  if (!FDataSet.AtRest()) {
    FSoon.start(RetryMs);
    return;
  }
  FDataSet.RefreshOnItsOwn();
}

// ===========================================================================
// TDataSet

void TDataSet::StartRefresher() {
  if (!FRefresher) FRefresher = std::make_unique<TRefresher>(*this);
}

void TDataSet::StopRefresher() noexcept { FRefresher.reset(); }

void TDataSet::SetRefreshInterval(int Ms) {
  FRefreshInterval = std::max(Ms, 0);
  if (FRefresher) FRefresher->SetInterval(FRefreshInterval);
}

void TDataSet::RequestRefresh() {
  if (FRefresher) FRefresher->Request();
}

bool TDataSet::AtRest() const noexcept {
  return FActive && FAutoRefresh && FDisableCount == 0 && FWriting == 0 && !Application->Busy();
}

// From a timer or the application's activation, where nobody waits for an
// answer: a storage that cannot be read now (another program holds its
// lock) is tried again later without a word. What the links or the dataset
// raise once the rows are read (an edit whose row is gone) is for the user.
void TDataSet::RefreshOnItsOwn() noexcept {
  struct TOwn {
    bool& Flag;
    explicit TOwn(bool& F) : Flag(F) { Flag = true; }
    ~TOwn() { Flag = false; }
  } Own(FRefreshingOnItsOwn);
  bool Changed = false;
  try {
    Changed = InternalChanged();
  } catch (...) {
    return;
  }
  if (!Changed) return;
  try {
    ReadChanges();
  } catch (...) {
    if (FRefreshingOnItsOwn && FReadFailed) return;
    Application->HandleException(this);
  }
}

bool TDataSet::RefreshChanges() {
  CheckActive();
  if (FWriting > 0 || !InternalChanged()) return false;
  ReadChanges();
  return true;
}

void TDataSet::ReadChanges() {
  TRowChanges Changes;
  const int OldCount = InternalRecordCount();
  std::vector<int> Positions{FRecNo, FInsertFrom};
  FReadFailed = true;
  {
    const TWritingScope Writing(FWriting);
    InternalReadChanges(Changes, Positions);
  }
  FReadFailed = false;
  const int Count = InternalRecordCount();
  bool EditLost = false;
  if (FState == dsInsert) {
    // The new row is not stored: it stands where it stood among the rows.
    if (FRecNo >= OldCount) FRecNo = Count;
    else FRecNo = Positions[0] >= 0 ? Positions[0] : std::clamp(FRecNo, 0, Count);
    FInsertFrom = Positions[1] >= 0 ? Positions[1] : std::min(FInsertFrom, Count - 1);
  } else if (Positions[0] >= 0) {
    FRecNo = Positions[0];
  } else if (FRecNo >= 0) {
    // The current row is gone: its neighbour takes its place, as after a
    // delete.
    EditLost = FState == dsEdit;
    FRecNo = Count == 0 ? -1 : std::clamp(FRecNo, 0, Count - 1);
    FBof = FEof = Count == 0;
  }
  if (FState != dsInsert && FRecNo < 0 && Count > 0) {
    // Rows came to a dataset that had none: the first is current, as after
    // an opening.
    FRecNo = 0;
    FBof = true;
    FEof = false;
  }
  if (Count == 0 && FState != dsInsert) FBof = FEof = true;
  if (EditLost) {
    ClearBuffer();
    SetState(dsBrowse);
  }
  if (!Changes.empty()) DataEvent(deRowsChanged, reinterpret_cast<intptr_t>(&Changes));
  if (EditLost) {
    DataEvent(deDataSetChange);
    throw ERowConflict(ERowConflict::rcDeleted,
                       Format("%sSomeone else deleted the row being edited: what was typed into it could not be written",
                              {GetName().empty() ? String() : GetName() + ": "}));
  }
}

TRowImage TDataSet::ImageOf(int Record) const {
  TRowImage Image;
  Image.FValues.resize(FFields.size());
  for (std::size_t I = 0; I < FFields.size(); ++I) Image.FValues[I] = InternalGetHeldValue(Record, static_cast<int>(I));
  return Image;
}

bool TDataSet::GetRow(int RecNo, TRowImage& Row) const {
  CheckActive();
  if (RecNo < 1 || RecNo > InternalRecordCount()) return false;
  Row = ImageOf(RecNo - 1);
  return true;
}

void TDataSet::SetImageValue(TRowImage& Image, int FieldIndex, const Variant& Value) {
  const auto I = static_cast<std::size_t>(FieldIndex);
  if (Image.FValues.size() <= I) Image.FValues.resize(I + 1);
  Image.FValues[I] = Value;
}

static const bool Registered = (PlatformInternal::RegisterDB(), true);
