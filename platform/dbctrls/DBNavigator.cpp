#include "platform/DBCtrls.h"

#include "platform/Dialogs.h"
#include "platform/Forms.h"

#include "Controls_p.h"
#include "DBCtrls_p.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QWidget>

#include <array>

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

void PlatformInternal::RegisterDBNavigator() {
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
}

static const bool Registered = (PlatformInternal::RegisterDBCtrls(), true);
