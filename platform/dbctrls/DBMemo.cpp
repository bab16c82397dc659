#include "platform/DBCtrls.h"

#include "platform/Dialogs.h"
#include "platform/Forms.h"

#include "Controls_p.h"
#include "DBCtrls_p.h"
#include "MemoEditor_p.h"
#include "QtGlue_p.h"


using PlatformInternal::FromQString;
using PlatformInternal::ToQString;

class TMemoDataLink : public TDataLink {
public:
  explicit TMemoDataLink(TDBMemo* Memo) : FMemo(Memo) {}

protected:
  void ActiveChanged() override { FMemo->UpdateField(); }
  void LayoutChanged() override { FMemo->UpdateField(); }
  void EditingChanged() override { FMemo->UpdateReadOnly(); }
  void RecordChanged(TField* Field) override {
    if (!Field || Field == FMemo->FField) FMemo->LoadText();
  }
  void UpdateData() override { FMemo->WriteField(); }

private:
  TDBMemo* FMemo;
};

struct TDBMemo::TEditor {
  TMemoEditor* Widget = nullptr;  // the control's widget

  // Puts Text into the editor: no typing, nothing to undo.
  void SetText(const QString& Text) { Widget->setText(Text); }
};

TDBMemo::TDBMemo(TComponent* AOwner)
    : TWinControl(AOwner), FDataLink(std::make_unique<TMemoDataLink>(this)), FEditor(std::make_unique<TEditor>()) {
  auto* W = new TMemoEditor;
  FEditor->Widget = W;
  W->setReadOnly(true);
  W->setTabChangesFocus(!FWantTabs);
  W->OnTextChanged = [this] { Dispatch(this, [&] { UserChangedText(); }); };
  PlatformInternal::SetWidget(this, W);
}

TDBMemo::~TDBMemo() = default;

TDataSource* TDBMemo::GetDataSource() const noexcept { return FDataLink->GetDataSource(); }

void TDBMemo::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  if (Value) Value->FreeNotification(this);
  UpdateField();
}

void TDBMemo::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && FDataLink && AComponent == FDataLink->GetDataSource()) SetDataSource(nullptr);
}

void TDBMemo::SetDataField(const String& Value) {
  FDataField = Value;
  UpdateField();
}

// The link keeps the flag: with it set, its Edit leaves the dataset alone.
bool TDBMemo::GetReadOnly() const noexcept { return FDataLink->GetReadOnly(); }

void TDBMemo::SetReadOnly(bool Value) {
  FDataLink->SetReadOnly(Value);
  UpdateReadOnly();
}

void TDBMemo::SetWantTabs(bool Value) {
  FWantTabs = Value;
  FEditor->Widget->setTabChangesFocus(!Value);
}

void TDBMemo::UpdateField() {
  // A missing field is not an error here: the memo just shows nothing.
  TDataSet* DS = FDataLink->GetActive() ? FDataLink->GetDataSet() : nullptr;
  FField = DS && !FDataField.empty() ? DS->FindField(FDataField) : nullptr;
  LoadText();
  UpdateReadOnly();
}

void TDBMemo::UpdateReadOnly() {
  TDataSet* DS = FField ? FField->GetDataSet() : nullptr;
  const bool Writable =
      DS && FDataLink->GetActive() && DS->CanModify() && !GetReadOnly() && !FField->GetReadOnly() && !FUnreadable;
  FEditor->Widget->setReadOnly(!Writable);
}

String TDBMemo::GetText() const { return FromQString(FEditor->Widget->text()); }

void TDBMemo::LoadText() {
  if (FBeginEdit) return;  // our own Edit() re-announces the row: keep what was typed
  // Typed text not yet in the field is the row's until the row is posted or
  // cancelled (either ends the editing).
  if (FModified && FDataLink->GetEditing()) return;
  QString Text;
  try {
    if (FField) Text = ToQString(FField->GetAsString());
  } catch (...) {
    // The row's text cannot be read now: nothing stays on screen that could
    // be taken for it, nor be typed into and written over it.
    FModified = false;
    FUnreadable = true;
    FEditor->SetText(QString());
    UpdateReadOnly();
    throw;
  }
  FModified = false;
  if (FUnreadable) {
    FUnreadable = false;
    UpdateReadOnly();
  }
  if (FEditor->Widget->text() == Text) return;  // keeps the cursor where it is
  FEditor->SetText(Text);
}

void TDBMemo::SetText(const String& Value) {
  FEditor->SetText(ToQString(Value));
  UserChangedText();
}

// Qt reports the change after the document holds it, so the dataset is put
// into edit mode afterwards: the row it re-announces must not overwrite the
// text just typed.
void TDBMemo::UserChangedText() {
  if (!FField || !FDataLink->GetActive()) return;
  if (!FDataLink->GetEditing()) {
    FBeginEdit = true;
    try {
      FDataLink->Edit();
    } catch (...) {
      FBeginEdit = false;
      LoadText();
      throw;
    }
    FBeginEdit = false;
    if (!FDataLink->GetEditing()) {
      LoadText();
      return;
    }
  }
  // The first key writes the text into the field, so that the row counts
  // as modified; later keys leave it to the dataset to ask for the text
  // (UpdateData), which it does before it posts the row or leaves it.
  // Copied out of the editor at every key, the text made each key cost its
  // whole length. RecordChanged does not echo back while the link updates.
  const bool First = !FModified;
  FModified = true;
  if (First) FDataLink->UpdateRecord();
}

void TDBMemo::WriteField() {
  if (FModified && FField && FDataLink->GetEditing()) FField->SetAsString(GetText());
}

void TDBMemo::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_ESCAPE && FDataLink->GetEditing()) {
    FModified = false;
    FDataLink->GetDataSet()->Cancel();
    Key = 0;
  }
  TWinControl::KeyDown(Key, Shift);
}

void TDBMemo::DoExit() {
  if (FDataLink->GetEditing()) FDataLink->UpdateRecord();
  TWinControl::DoExit();
}

// Typed text goes with the window only when the user says so.
bool TDBMemo::CloseQuery() {
  TDataSet* DS = FDataLink->GetActive() ? FDataLink->GetDataSet() : nullptr;
  while (DS && FDataLink->GetEditing() && DS->GetModified()) {
    try {
      FDataLink->UpdateRecord();
      DS->Post();
      return true;
    } catch (const std::exception& E) {
      const TModalResult Answer =
          MessageDlg("The text typed could not be written: " + String(E.what()) +
                         "\n\nRetry to try again, Ignore to close without it, Cancel to keep the window open.",
                     mtWarning, {mbRetry, mbIgnore, mbCancel}, 0);
      if (Answer == mrRetry) continue;
      if (Answer != mrIgnore) return false;
      DS->Cancel();
      return true;
    }
  }
  return true;
}

void PlatformInternal::RegisterDBMemo() {
  RegisterClass<TDBMemo, TWinControl>("TDBMemo")
      .ReferenceProp<TDataSource>("DataSource", &TDBMemo::GetDataSource, &TDBMemo::SetDataSource)
      .StringProp("DataField", &TDBMemo::GetDataField, &TDBMemo::SetDataField)
      .Default([](TDBMemo* M) { return M->GetDataField().empty(); })
      .BooleanProp("ReadOnly", &TDBMemo::GetReadOnly, &TDBMemo::SetReadOnly)
      .Default([](TDBMemo* M) { return !M->GetReadOnly(); })
      .BooleanProp("WantTabs", &TDBMemo::GetWantTabs, &TDBMemo::SetWantTabs)
      .Default([](TDBMemo* M) { return !M->GetWantTabs(); });
}

static const bool Registered = (PlatformInternal::RegisterDBCtrls(), true);
