/*
 * Implements a dataset's state machine and cursor on top of virtual Internal calls that reach the
 * storage. Edits collect in a buffer beside the stored row until a post hands them over or a
 * cancel drops them. Moves, closing and inserting first settle a pending edit through
 * CheckBrowseMode. Changes of state and position travel as events through the data sources to
 * their links, and display events are held back while controls are disabled. Rows are numbered
 * from 0 inside and from 1 in GetRecNo, with -1 for no row.
 */
#include "platform/DB.h"

#include "DB_p.h"
#include "KeyIndex_p.h"
#include "Refresher_p.h"

#include <algorithm>
#include <exception>

void DatabaseError(const String& Message, const TComponent* Component) {
  // A named component puts its name in front, as in "Orders: Record not found". The function never
  // returns normally, and callers rely on that when they use it as a check.
  if (Component && !Component->GetName().empty())
    throw EDatabaseError(Format("%s: %s", {Component->GetName(), Message}));
  throw EDatabaseError(Message);
}

// ===========================================================================
// TDataSet

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
  // The concrete dataset has closed already (CloseOnDestroy); its storage is
  // gone, so only what needs no virtual call is left to do.
  if (FActive) {
    // The fields are set directly because closing in the usual way would call virtual methods of a
    // part already destroyed.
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
    // The source is detached before its links are told, so they find no dataset rather than one
    // halfway through destruction.
    Source->FDataSet = nullptr;
    try {
      Source->UpdateLinkStates();
    } catch (...) {
    }
  }
}

// Meant to run while the concrete dataset is still whole, since posting and closing reach its
// virtual methods. Nothing may escape, so errors are swallowed.
void TDataSet::CloseOnDestroy() noexcept {
  if (!FActive) return;
  try {
    CheckBrowseMode();
  } catch (...) {
    // A pending edit that can't be posted is dropped, and the state is set without an event, so
    // that the close below can go ahead.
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
  // An opening asked for during loading was only noted by SetActive or Open; it happens here, once
  // the component's properties have been read.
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
  // Field numbers start at 1 while FFields and the buffers are indexed from 0, so the first field
  // gets number 1 and sits at index 0.
  auto* Field = new TField(this, Name, Type, static_cast<int>(FFields.size()) + 1);
  FFields.push_back(Field);
  return Field;
}

void TDataSet::DestroyFields() noexcept {
  std::vector<TField*> Fields;
  // The list is emptied before any field is deleted, so code that runs during a deletion can't
  // find a dying field through FFields.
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
  // Buffer and change flags get one entry for each field. PostWith and SetFieldValue compare the
  // sizes to see whether the buffer has been set up.
  FBuffer.assign(FFields.size(), Variant());
  FChanged.assign(FFields.size(), false);
  FOldValues.clear();
  FModified = false;
}

Variant TDataSet::CurrentValue(int FieldIndex) const {
  if (!FActive) return Variant();
  const auto I = static_cast<std::size_t>(FieldIndex);
  // A value typed in but not yet posted wins over the stored one.
  if ((FState == dsEdit || FState == dsInsert) && I < FChanged.size() && FChanged[I]) return FBuffer[I];
  // A new row has nothing stored, and FRecNo may point at the existing row it stands before;
  // without this line, that row's values would show in the new one.
  if (FState == dsInsert) return Variant();
  if (FRecNo < 0 || FRecNo >= InternalRecordCount()) return Variant();
  return InternalGetValue(FRecNo, FieldIndex);
}

void TDataSet::SetFieldValue(TField* Field, const Variant& Value) {
  const auto I = static_cast<std::size_t>(Field->GetFieldNo() - 1);
  // This must come before the write, as ClearBuffer would wipe the value.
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
  // Nor are others' changes: a control that missed them could not catch up
  // from the whole-dataset change that enabling the controls sends.
  const bool Display = Event != deUpdateRecord && Event != deCheckBrowseMode && Event != deRowsChanged;
  if (Display && FDisableCount > 0) {
    // Just the fact that something was held back is kept, not which event; EnableControls makes up
    // for it with one whole-dataset change.
    FEnableEventPending = true;
    return;
  }
  NotifyDataSources(Event, Info);
}

bool TDataSet::ColumnsOfEveryRow(std::vector<String>& Names) const {
  bool Any = false;
  // Every link is asked even after one has answered true, because each may add names to the list.
  for (const TDataSource* Source : FDataSources)
    for (const TDataLink* Link : Source->FDataLinks)
      if (Link->ColumnsOfEveryRow(Names)) Any = true;
  return Any;
}

void TDataSet::NotifyDataSources(TDataEvent Event, intptr_t Info) {
  // By index: a handler may attach or detach sources. Others' changes reach
  // every source, as every link of each (TDataSource::DataEvent).
  std::exception_ptr First;
  for (std::size_t I = 0; I < FDataSources.size(); ++I) {
    if (Event != deRowsChanged) {
      FDataSources[I]->DataEvent(Event, Info);
      continue;
    }
    try {
      FDataSources[I]->DataEvent(Event, Info);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  if (First) std::rethrow_exception(First);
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
  // The state is stored before the event goes out, so listeners that ask for it see the new value.
  FState = Value;
  DataEvent(deUpdateState);
}

void TDataSet::DisableControls() noexcept {
  // Calls nest: only the outermost one records the state that EnableControls later compares with.
  if (FDisableCount++ == 0) {
    FDisableState = FState;
    FEnableEventPending = false;
  }
}

void TDataSet::EnableControls() {
  // An extra call without a matching DisableControls does nothing, and an inner one only counts
  // down.
  if (FDisableCount == 0 || --FDisableCount > 0) return;
  const bool StateChanged = FDisableState != FState;
  const bool Pending = FEnableEventPending;
  FEnableEventPending = false;
  // The state goes first so that links know the mode before they read the rows again. A switch to
  // edit and back in between counts as no state change, but the events it held back still cause
  // the dataset change.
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
    // Fields already created and storage partly opened are released here, because FActive is still
    // false and Close would return at once.
    DestroyFields();
    InternalClose();
    throw;
  }
  // Must precede the calls below: CurrentValue, for one, returns an empty value as long as the
  // dataset is inactive.
  FActive = true;
  ClearBuffer();
  const int Count = InternalRecordCount();
  FRecNo = Count > 0 ? 0 : -1;
  FBof = true;
  FEof = Count == 0;
  StartRefresher();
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
  // A handler that throws here leaves the dataset open, as nothing has been changed yet.
  if (Notify) BeforeClose(this);
  StopRefresher();
  FActive = false;
  FRecNo = -1;
  FBof = FEof = true;
  FBuffer.clear();
  FChanged.clear();
  FModified = false;
  DropColumnAids();
  // Its destructor runs on the way out, even when a link or handler throws. Links therefore hear
  // of the closing while the fields still exist, and the storage is released either way.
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
  // With no distance no scroll event is sent, though the callers still run AfterScroll.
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
  // On an empty dataset this gives -1, the value for no row.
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
  // The sum is made in 64 bits so that a huge distance can't overflow. From index 8 of 10 rows, a
  // distance of 5 wants 13, lands on 9, sets FEof and returns 1.
  const int64_t Wanted = static_cast<int64_t>(std::max(FRecNo, 0)) + Distance;
  const int Target = static_cast<int>(std::clamp<int64_t>(Wanted, 0, Count - 1));
  FBof = Wanted < 0;
  // The end is reached by trying to pass it, not by standing on the last row. A Next from index 9
  // of 10 moves nowhere but sets FEof, so a loop until Eof still handles the last row.
  FEof = Wanted > Count - 1;
  const int Moved = Target - FRecNo;
  ScrollTo(Target, Moved);
  AfterScroll(this);
  return Moved;
}

int TDataSet::InternalFindRecord(int64_t Id, int Hint) const {
  const int Count = InternalRecordCount();
  // The remembered position is tried first, which avoids the scan through all rows when nothing
  // has moved.
  if (Hint >= 0 && Hint < Count && InternalRecordId(Hint) == Id) return Hint;
  for (int R = 0; R < Count; ++R)
    if (InternalRecordId(R) == Id) return R;
  return -1;
}

// --- bookmarks -------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const {
  TBookmark B;
  if (!FActive || FState == dsInsert || FRecNo < 0 || FRecNo >= InternalRecordCount()) return B;
  // The id identifies the row; the position is merely a hint, so the bookmark still works after
  // rows have shifted.
  B.FId = InternalRecordId(FRecNo);
  B.FHint = FRecNo;
  B.FAssigned = true;
  return B;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (!Bookmark.Assigned()) return;
  // A pending edit is settled before the search, since posting or cancelling may change where rows
  // stand.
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
    // Controls hand over their input here, which may set FModified, so the flag is tested only
    // afterwards. An edit without changes is cancelled rather than written.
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
  // With no row to edit, a new one is started instead.
  if (InternalRecordCount() == 0) {
    Insert();
    return;
  }
  CheckCanModify();
  BeforeEdit(this);
  ClearBuffer();
  // What a write checks the stored row against: the row as it is now, not
  // as a refresh in the middle of the edit may find it.
  std::vector<Variant> Old(FFields.size());
  for (std::size_t I = 0; I < FFields.size(); ++I) Old[I] = InternalGetValue(FRecNo, static_cast<int>(I));
  FOldValues = std::move(Old);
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
  // Remembered so that Cancel can go back to the row that was current before the insert.
  FInsertFrom = FRecNo;
  // With 5 rows and index 2 current, Insert puts the new row at 2 and Append at 5. On an empty
  // dataset -1 is clamped to 0.
  FRecNo = Append ? Count : std::clamp(FRecNo, 0, Count);
  FBof = FEof = false;
  ClearBuffer();
  SetState(dsInsert);
  DataEvent(deDataSetChange);
  AfterInsert(this);
  AfterScroll(this);
}

void TDataSet::Post() { PostWith(nullptr); }

void TDataSet::Post(const TWriteCheck& Check) { PostWith(&Check); }

void TDataSet::PostWith(const TWriteCheck* Check) {
  CheckActive();
  // Input is collected before BeforePost, so the handler sees the final values. Outside edit and
  // insert mode this call raises an error.
  UpdateRecord();
  DataEvent(deCheckBrowseMode);
  BeforePost(this);
  // On failure the row stays in edit/insert mode with its values pending.
  const bool Inserting = FState == dsInsert;
  if (FBuffer.size() != FFields.size()) ClearBuffer();
  // The old values are missing if the buffer had to be set up again, so they are read from the row
  // as it is now.
  if (!Inserting && FOldValues.size() != FFields.size()) {
    FOldValues.resize(FFields.size());
    for (std::size_t I = 0; I < FFields.size(); ++I) FOldValues[I] = InternalGetValue(FRecNo, static_cast<int>(I));
  }
  TRowWrite Write{Inserting ? ukInsert : ukModify, FRecNo, FBuffer, FChanged, FOldValues, Check};
  {
    // An updated row is taken out of the key indexes and back in by the
    // storage, around its change (RowChanging, RowStored): a check inside
    // the write may look rows up, this one among them.
    const TWritingScope Writing(FWriting);
    InternalPost(Write);
  }
  if (Inserting) {
    // The key indexes take the new row in as written (the storage may
    // convert what it is given).
    if (FRecNo < InternalRecordCount() - 1)
      for (auto& Index : FKeyIndexes)
        if (Index) Index->Shift(FRecNo, 1);
    LearnRow(FRecNo);
  }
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
  // An insert returns to the row it started from: an append begun at index 2 goes back to 2, not
  // to the last row. A cancelled edit never left its row.
  if (WasInsert) FRecNo = Count == 0 ? -1 : std::clamp(FInsertFrom, 0, Count - 1);
  FBof = FEof = Count == 0;
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
  AfterCancel(this);
}

void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert) {
    // A row that was never stored has nothing to delete, so dropping it is enough.
    Cancel();
    return;
  }
  if (InternalRecordCount() == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode);
  BeforeDelete(this);
  // The row as held is what the delete checks the stored row against.
  std::vector<Variant> Old(FFields.size()), Values;
  for (std::size_t I = 0; I < FFields.size(); ++I) Old[I] = InternalGetHeldValue(FRecNo, static_cast<int>(I));
  std::vector<bool> Changed;
  // The links look at the rows held while the row is still one of them: an
  // index a look builds then takes the row in, and lets it go with the rest.
  const TWriteCheck Check = [this](TWriteContext& Stored) {
    LearnRow(FRecNo);
    const struct TForget {
      TDataSet* DataSet;
      ~TForget() { DataSet->ForgetRow(DataSet->FRecNo); }
    } Forget{this};
    for (std::size_t S = 0; S < FDataSources.size(); ++S)
      for (TDataLink* Link : FDataSources[S]->FDataLinks) Link->CheckDelete(Stored);
  };
  TRowWrite Write{ukDelete, FRecNo, Values, Changed, Old, &Check};
  // The indexes must let go of the row while its values can still be read; if the delete fails,
  // LearnRow puts it back.
  ForgetRow(FRecNo);
  try {
    const TWritingScope Writing(FWriting);
    InternalDelete(Write);
  } catch (...) {
    LearnRow(FRecNo);
    throw;
  }
  // Rows behind the deleted one have moved down, so their numbers in the indexes follow.
  for (auto& Index : FKeyIndexes)
    if (Index) Index->Shift(FRecNo + 1, -1);
  ClearBuffer();
  const int Count = InternalRecordCount();
  // The next row takes the deleted one's index. After deleting index 4 of 5 there is none, so the
  // new last row, 3, becomes current.
  FRecNo = Count == 0 ? -1 : std::min(FRecNo, Count - 1);
  FBof = FEof = Count == 0;
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
  AfterDelete(this);
  AfterScroll(this);
}

void TDataSet::Refresh() {
  // A pending edit is posted or cancelled first, so the read never meets a half-finished row.
  CheckBrowseMode();
  ReadChanges();
  FBof = FEof = InternalRecordCount() == 0;
  DataEvent(deDataSetChange);
}

// ===========================================================================
// Guards

TDisableControlsGuard::~TDisableControlsGuard() noexcept(false) {
  if (!FDataSet) return;
  // More exceptions in flight than at construction means this scope is being left by one, and a
  // second would end the program, so it is swallowed. Otherwise errors reach the caller.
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
  // Copied first, because the member is given up before the jump back.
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
// Registration

void PlatformInternal::RegisterDataSet() {
  RegisterClass<TDataSet, TComponent>("TDataSet")
      .BooleanProp("Active", &TDataSet::GetActive, &TDataSet::SetActive)
      .Default([](TDataSet* D) { return !D->GetActive(); });
}

// Runs during static initialisation; RegisterDB itself makes repeated calls harmless.
static const bool Registered = (PlatformInternal::RegisterDB(), true);
