/*
 * Carries state changes and data events from a dataset through a data source to its links, and
 * passes edit requests the other way. The source derives one state from its dataset and its
 * enabled flag; a link compares that with the state it last recorded and reports only differences.
 * Source and link hold plain pointers to each other, so attaching, detaching and both destructors
 * must keep the two sides in step.
 */
#include "platform/DB.h"

#include "DB_p.h"

#include <exception>

TField* GetFieldProperty(TDataSet* DataSet, TComponent* Control, const String& FieldName) {
  TField* Field = DataSet ? DataSet->FindField(FieldName) : nullptr;
  if (!Field) DatabaseError(Format("Field '%s' not found", {FieldName}), Control);
  return Field;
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
    // Taken off the list and cut loose before the call, so that UpdateState finds no source and
    // arrives at dsInactive.
    TDataLink* Link = FDataLinks.back();
    FDataLinks.pop_back();
    Link->FDataSource = nullptr;
    // An exception leaving a destructor would end the program.
    try {
      Link->UpdateState();
    } catch (...) {
    }
  }
}

// A disabled source reports dsInactive even over an open dataset; that is how SetEnabled(false)
// deactivates the links.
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
  // Relies on the FreeNotification made in SetDataSet; without it FDataSet would outlive the
  // dataset it points to.
  if (Operation == opRemove && AComponent == FDataSet) SetDataSet(nullptr);
}

void TDataSource::UpdateLinkStates() {
  for (std::size_t I = 0; I < FDataLinks.size(); ++I) FDataLinks[I]->UpdateState();
  OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // Handled before the inactive test, because a change to dsInactive is itself news the links
  // need.
  if (Event == deUpdateState) {
    UpdateLinkStates();
    return;
  }
  if (GetState() == dsInactive) return;
  if (Event == deRowsChanged) {
    // Every link must hear of others' changes, or it would show rows that
    // are no more: one that raises (to tell the user of an edit that
    // ended) does not keep the rest from hearing. The first error goes on.
    std::exception_ptr First;
    for (std::size_t I = 0; I < FDataLinks.size(); ++I) {
      try {
        FDataLinks[I]->DataEvent(Event, Info);
      } catch (...) {
        if (!First) First = std::current_exception();
      }
    }
    OnDataChange(this, nullptr);
    if (First) std::rethrow_exception(First);
    return;
  }
  for (std::size_t I = 0; I < FDataLinks.size(); ++I) FDataLinks[I]->DataEvent(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
    case deRowsChanged:
      // Only deFieldChange has its Info read as a field here; for a scroll it is a row distance,
      // and a cast would yield a bogus pointer.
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

// Moving between two active sources passes through the inactive state, so ActiveChanged runs
// twice: once on removal and once on adding.
void TDataLink::SetDataSource(TDataSource* ADataSource) {
  if (ADataSource == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  if (ADataSource) ADataSource->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool Value) { FReadOnly = Value; }

// The result is the link's recorded editing state, not the fate of this request: it is true as
// well when editing had already begun, even for a read-only link.
bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // Clears the flag even when UpdateData raises. While it is set, DataEvent drops field and record
  // changes, so a link writing its value is not told to reload halfway; left set, it would shut
  // those events out for good.
  struct TUpdating {
    bool& Flag;
    ~TUpdating() { Flag = false; }
  } Guard{FUpdating};
  FUpdating = true;
  UpdateData();
}

// Going from dsInactive to dsInsert calls ActiveChanged and then EditingChanged. Going from dsEdit
// to dsInactive clears FEditing silently and calls ActiveChanged alone, and dsEdit to dsInsert
// calls neither, since both count as editing.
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

// The event decides what Info is: a field pointer, a scroll distance, or the address of a
// TRowChanges that must stay alive until the call returns.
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
    case deRowsChanged: RowsChanged(*reinterpret_cast<const TRowChanges*>(Info)); break;
    case deUpdateState: break;
  }
}

// ===========================================================================
// Registration

void PlatformInternal::RegisterDataSource() {
  RegisterClass<TDataSource, TComponent>("TDataSource")
      .ReferenceProp<TDataSet>("DataSet", &TDataSource::GetDataSet, &TDataSource::SetDataSet)
      .BooleanProp("Enabled", &TDataSource::GetEnabled, &TDataSource::SetEnabled)
      .Default([](TDataSource* S) { return S->GetEnabled(); })
      .BooleanProp("AutoEdit", &TDataSource::GetAutoEdit, &TDataSource::SetAutoEdit)
      .Default([](TDataSource* S) { return S->GetAutoEdit(); })
      .EventProp("OnDataChange", &TDataSource::OnDataChange)
      .EventProp("OnStateChange", &TDataSource::OnStateChange)
      .EventProp("OnUpdateData", &TDataSource::OnUpdateData);
}

static const bool Registered = (PlatformInternal::RegisterDB(), true);
