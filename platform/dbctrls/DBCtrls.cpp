#include "platform/DBCtrls.h"

#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "Controls_p.h"
#include "QtGlue_p.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QWidget>

using PlatformInternal::ToQString;
using PlatformInternal::FromQString;

namespace {

constexpr int ButtonCount = 10;

struct TButtonLook {
  const char* Name;
  const char* Text;
  const char* Hint;
};
constexpr TButtonLook Looks[ButtonCount] = {
    {"nbFirst", "|\u25C0", "First record"}, {"nbPrior", "\u25C0", "Prior record"},
    {"nbNext", "\u25B6", "Next record"},    {"nbLast", "\u25B6|", "Last record"},
    {"nbInsert", "+", "Insert record"},     {"nbDelete", "\u2212", "Delete record"},
    {"nbEdit", "\u25B2", "Edit record"},    {"nbPost", "\u2714", "Post edit"},
    {"nbCancel", "\u2716", "Cancel edit"},  {"nbRefresh", "\u21BB", "Refresh data"},
};

constexpr TNavButtonSet AllButtons = {nbFirst, nbPrior, nbNext,  nbLast,   nbInsert,
                                      nbDelete, nbEdit, nbPost, nbCancel, nbRefresh};


}  // namespace

// ===========================================================================
// TDBNavigator

class TNavDataLink : public TDataLink {
public:
  explicit TNavDataLink(TDBNavigator* Navigator) : FNavigator(Navigator) {}

protected:
  void ActiveChanged() override { FNavigator->UpdateButtons(); }
  void DataSetChanged() override { FNavigator->UpdateButtons(); }
  void EditingChanged() override { FNavigator->UpdateButtons(); }

private:
  TDBNavigator* FNavigator;
};

struct TDBNavigator::TButtons {
  std::array<QToolButton*, ButtonCount> Button{};
};

TDBNavigator::TDBNavigator(TComponent* AOwner)
    : TWinControl(AOwner), FDataLink(std::make_unique<TNavDataLink>(this)), FVisibleButtons(AllButtons),
      FButtons(std::make_unique<TButtons>()) {
  auto* Panel = new QWidget;
  auto* Layout = new QHBoxLayout(Panel);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  for (int I = 0; I < ButtonCount; ++I) {
    auto* B = new QToolButton(Panel);
    B->setObjectName(Looks[I].Name);
    B->setText(QString::fromUtf8(Looks[I].Text));
    B->setToolTip(QString::fromUtf8(Looks[I].Hint));
    // Clicking a button must not move the focus: the focused control may be
    // editing (a memo's text, a tree's label) and leaving it would end that.
    B->setFocusPolicy(Qt::NoFocus);
    B->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    B->setEnabled(false);
    Layout->addWidget(B, 1);
    const auto Btn = static_cast<TNavigateBtn>(I);
    QObject::connect(B, &QToolButton::clicked, B, [this, Btn] { Dispatch(this, [&] { BtnClick(Btn); }); });
    FButtons->Button[static_cast<std::size_t>(I)] = B;
  }
  Panel->setFocusPolicy(Qt::NoFocus);
  PlatformInternal::SetWidget(this, Panel);
  SetTabStop(false);
}

TDBNavigator::~TDBNavigator() = default;

TDataSource* TDBNavigator::GetDataSource() const noexcept { return FDataLink->GetDataSource(); }

void TDBNavigator::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  if (Value) Value->FreeNotification(this);
  UpdateButtons();
}

void TDBNavigator::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && FDataLink && AComponent == FDataLink->GetDataSource()) SetDataSource(nullptr);
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet Value) {
  FVisibleButtons = Value;
  for (int I = 0; I < ButtonCount; ++I)
    FButtons->Button[static_cast<std::size_t>(I)]->setHidden(!Value.Contains(static_cast<TNavigateBtn>(I)));
}

bool TDBNavigator::ButtonEnabled(TNavigateBtn Index) const {
  return FButtons->Button.at(static_cast<std::size_t>(Index))->isEnabled();
}

bool TDBNavigator::ButtonVisible(TNavigateBtn Index) const {
  return !FButtons->Button.at(static_cast<std::size_t>(Index))->isHidden();
}

void TDBNavigator::UpdateButtons() {
  TDataSet* DS = FDataLink->GetActive() ? FDataLink->GetDataSet() : nullptr;
  const bool Active = DS != nullptr;
  const bool Browsing = Active && DS->GetState() == dsBrowse;
  const bool Editing = Active && FDataLink->GetEditing();
  const bool CanModify = Active && DS->CanModify();
  bool Enable[ButtonCount] = {};
  Enable[nbFirst] = Enable[nbPrior] = Active && !DS->Bof();
  Enable[nbNext] = Enable[nbLast] = Active && !DS->Eof();
  Enable[nbInsert] = Enable[nbEdit] = Browsing && CanModify;
  Enable[nbDelete] = Browsing && CanModify && !DS->IsEmpty();
  Enable[nbPost] = Enable[nbCancel] = Editing;
  Enable[nbRefresh] = Active;
  for (int I = 0; I < ButtonCount; ++I) FButtons->Button[static_cast<std::size_t>(I)]->setEnabled(Enable[I]);
}

void TDBNavigator::BtnClick(TNavigateBtn Index) {
  TDataSource* Source = GetDataSource();
  if (Source && Source->GetState() != dsInactive) {
    TDataSet* DS = Source->GetDataSet();
    switch (Index) {
      case nbFirst: DS->First(); break;
      case nbPrior: DS->Prior(); break;
      case nbNext: DS->Next(); break;
      case nbLast: DS->Last(); break;
      case nbInsert: DS->Insert(); break;
      case nbDelete:
        if (!FConfirmDelete || MessageDlg("Delete record?", mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}, 0) == mrOk)
          DS->Delete();
        break;
      case nbEdit: DS->Edit(); break;
      case nbPost: DS->Post(); break;
      case nbCancel: DS->Cancel(); break;
      case nbRefresh: DS->Refresh(); break;
    }
  }
  OnClick(this, Index);
}

// ===========================================================================
// TDBMemo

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

TDBMemo::TDBMemo(TComponent* AOwner) : TWinControl(AOwner), FDataLink(std::make_unique<TMemoDataLink>(this)) {
  FEditor = new QPlainTextEdit;
  FEditor->setReadOnly(true);
  QObject::connect(FEditor, &QPlainTextEdit::textChanged, FEditor, [this] {
    if (!FLoading) Dispatch(this, [&] { UserChangedText(); });
  });
  PlatformInternal::SetWidget(this, FEditor);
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

void TDBMemo::UpdateField() {
  // A missing field is not an error here: the memo just shows nothing.
  TDataSet* DS = FDataLink->GetActive() ? FDataLink->GetDataSet() : nullptr;
  FField = DS && !FDataField.empty() ? DS->FindField(FDataField) : nullptr;
  LoadText();
  UpdateReadOnly();
}

void TDBMemo::UpdateReadOnly() {
  TDataSet* DS = FField ? FField->GetDataSet() : nullptr;
  const bool Writable = DS && FDataLink->GetActive() && DS->CanModify() && !GetReadOnly() && !FField->GetReadOnly();
  FEditor->setReadOnly(!Writable);
}

String TDBMemo::GetText() const { return FromQString(FEditor->toPlainText()); }

void TDBMemo::LoadText() {
  if (FBeginEdit) return;  // our own Edit() re-announces the row: keep what was typed
  const QString Text = FField ? ToQString(FField->GetAsString()) : QString();
  FModified = false;
  if (FEditor->toPlainText() == Text) return;  // keeps the cursor where it is
  SetEditorText(Text);
}

void TDBMemo::SetEditorText(const QString& Text) {
  const QScopedValueRollback<bool> Loading(FLoading, true);  // the editor's textChanged is no typing
  FEditor->setPlainText(Text);
}

void TDBMemo::SetText(const String& Value) {
  SetEditorText(ToQString(Value));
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
  FModified = true;
  // Written at once, so the row counts as modified; RecordChanged does not
  // echo back while the link updates.
  FDataLink->UpdateRecord();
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

// ===========================================================================

namespace {
const bool Registered = [] {
  RegisterClass<TDBNavigator, TWinControl>("TDBNavigator")
      .ReferenceProp<TDataSource>("DataSource", &TDBNavigator::GetDataSource, &TDBNavigator::SetDataSource)
      .SetProp("VisibleButtons", &TDBNavigator::GetVisibleButtons, &TDBNavigator::SetVisibleButtons,
               {{"nbFirst", nbFirst},
                {"nbPrior", nbPrior},
                {"nbNext", nbNext},
                {"nbLast", nbLast},
                {"nbInsert", nbInsert},
                {"nbDelete", nbDelete},
                {"nbEdit", nbEdit},
                {"nbPost", nbPost},
                {"nbCancel", nbCancel},
                {"nbRefresh", nbRefresh}})
      .Default([](TDBNavigator* N) { return N->GetVisibleButtons() == AllButtons; })
      .BooleanProp("ConfirmDelete", &TDBNavigator::GetConfirmDelete, &TDBNavigator::SetConfirmDelete)
      .Default([](TDBNavigator* N) { return N->GetConfirmDelete(); })
      .EventProp("OnClick", &TDBNavigator::OnClick);
  RegisterClass<TDBMemo, TWinControl>("TDBMemo")
      .ReferenceProp<TDataSource>("DataSource", &TDBMemo::GetDataSource, &TDBMemo::SetDataSource)
      .StringProp("DataField", &TDBMemo::GetDataField, &TDBMemo::SetDataField)
      .Default([](TDBMemo* M) { return M->GetDataField().empty(); })
      .BooleanProp("ReadOnly", &TDBMemo::GetReadOnly, &TDBMemo::SetReadOnly)
      .Default([](TDBMemo* M) { return !M->GetReadOnly(); });
  return true;
}();
}  // namespace
