/*
 * Shows a row of ten buttons over a dataset and keeps their enabled state in step with it. State
 * comes in through the data link, whose notifications call UpdateButtons; that reads the dataset,
 * sets the buttons and lets SetFocusedButton move the keyboard's choice off a button that can no
 * longer be clicked. Commands go out through BtnClick, reached by a mouse click or by Space or
 * Enter in KeyDown. A button's enum value is also its index in the look table, the widget array
 * and the enable table, so their orders must agree.
 */
#include "platform/DBCtrls.h"

#include "platform/Dialogs.h"
#include "platform/Forms.h"

#include "Controls_p.h"
#include "DBCtrls_p.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolButton>
#include <QWidget>

#include <array>

namespace {

// Must equal the number of TNavigateBtn values, since the loops below cast each index to that
// type.
constexpr int ButtonCount = 10;

struct TButtonLook {
  const char* Name;
  const char* Theme;  // the freedesktop icon name
  const char* Hint;
};
// Indexed by TNavigateBtn, so a row out of the enum's order gives a button another's icon and
// hint: nbPost is 7 and must find its row at index 7.
constexpr TButtonLook Looks[ButtonCount] = {
    {"nbFirst", "go-first", "First record"},   {"nbPrior", "go-previous", "Prior record"},
    {"nbNext", "go-next", "Next record"},      {"nbLast", "go-last", "Last record"},
    {"nbInsert", "list-add", "Insert record"}, {"nbDelete", "list-remove", "Delete record"},
    {"nbEdit", "document-edit", "Edit record"}, {"nbPost", "dialog-ok-apply", "Post edit"},
    {"nbCancel", "dialog-cancel", "Cancel edit"}, {"nbRefresh", "view-refresh", "Refresh data"},
};

constexpr TNavButtonSet AllButtons = {nbFirst, nbPrior, nbNext,  nbLast,   nbInsert,
                                      nbDelete, nbEdit, nbPost, nbCancel, nbRefresh};

// The glyphs for a desktop without an icon theme, on a 16-pixel grid: the
// toolkit greys them out itself for disabled buttons.
QPixmap DrawnGlyph(TNavigateBtn Button) {
  constexpr int Ratio = 2;  // sharp on a high-density screen too
  // The pixmap has 32 by 32 device pixels, but once the ratio is set the painter works in
  // coordinates 0 to 16. The ratio is set before the painter opens, so that it takes up the scale.
  QPixmap Pixmap(16 * Ratio, 16 * Ratio);
  Pixmap.setDevicePixelRatio(Ratio);
  // A new pixmap holds undefined pixels until it is filled.
  Pixmap.fill(Qt::transparent);
  QPainter P(&Pixmap);
  P.setRenderHint(QPainter::Antialiasing);
  const QColor Ink(0x30, 0x40, 0x50);
  P.setPen(Qt::NoPen);
  P.setBrush(Ink);
  const auto Triangle = [&P](QPointF A, QPointF B, QPointF C) { P.drawPolygon(QPolygonF{A, B, C}); };
  // Turns the painter from filling shapes to drawing lines. It stays that way, so the refresh
  // glyph restores the fill before its arrow head.
  const auto Stroke = [&P, &Ink](qreal Width) {
    P.setPen(QPen(Ink, Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    P.setBrush(Qt::NoBrush);
  };
  switch (Button) {
    case nbFirst:
      P.drawRect(QRectF(3, 3, 2, 10));
      Triangle({12, 3}, {12, 13}, {6, 8});
      break;
    case nbPrior: Triangle({11, 3}, {11, 13}, {5, 8}); break;
    case nbNext: Triangle({5, 3}, {5, 13}, {11, 8}); break;
    case nbLast:
      Triangle({4, 3}, {4, 13}, {10, 8});
      P.drawRect(QRectF(11, 3, 2, 10));
      break;
    case nbInsert:
      P.drawRect(QRectF(7, 3, 2, 10));
      P.drawRect(QRectF(3, 7, 10, 2));
      break;
    case nbDelete: P.drawRect(QRectF(3, 7, 10, 2)); break;
    case nbEdit: Triangle({3, 11}, {13, 11}, {8, 5}); break;
    case nbPost:
      Stroke(2);
      P.drawPolyline(QPolygonF{{3.5, 8.5}, {6.5, 11.5}, {12.5, 4.5}});
      break;
    case nbCancel:
      Stroke(2);
      P.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
      P.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
      break;
    case nbRefresh: {
      Stroke(1.6);
      // Angles are in sixteenths of a degree, anticlockwise from three o'clock. The arc starts at
      // 100 degrees and ends at 380, which is 20, leaving a gap of 80 degrees at the upper right
      // for the arrow head.
      P.drawArc(QRectF(3.5, 3.5, 9, 9), 100 * 16, 280 * 16);
      P.setPen(Qt::NoPen);
      P.setBrush(Ink);
      Triangle({7, 1.5}, {10.5, 4}, {7, 6.5});
      break;
    }
  }
  return Pixmap;
}

// The choice is made button by button, so one row can mix theme icons and drawn ones.
QIcon GlyphOf(TNavigateBtn Button) {
  const QString Theme = QString::fromLatin1(Looks[Button].Theme);
  if (QIcon::hasThemeIcon(Theme)) return QIcon::fromTheme(Theme);
  return QIcon(DrawnGlyph(Button));
}

// A button that shows where the keyboard is while its navigator has the focus.
class TNavButton final : public QToolButton {
public:
  using QToolButton::QToolButton;
  bool KeyboardChosen = false;

protected:
  void paintEvent(QPaintEvent* Event) override {
    QToolButton::paintEvent(Event);
    // The button takes no focus itself (Qt::NoFocus), so the frame depends on the panel's focus.
    if (!KeyboardChosen || !parentWidget() || !parentWidget()->hasFocus()) return;
    QStylePainter P(this);
    QStyleOptionFocusRect Option;
    Option.initFrom(this);
    Option.rect = rect().adjusted(2, 2, -2, -2);
    P.drawPrimitive(QStyle::PE_FrameFocusRect, Option);
  }
};

// The row: every button as wide as a tenth of the row, so that a navigator
// showing two buttons does not stretch them across its width.
class TNavPanel final : public QWidget {
public:
  // Null until the navigator's constructor fills it. SizeButtons allows for that; the focus
  // handlers rely on it being full.
  std::array<TNavButton*, ButtonCount> Buttons{};

  void SizeButtons() {
    // A width of 405 gives buttons of 40 and leaves 5 for the stretch at the row's end. The
    // minimum of 1 keeps a tiny panel from giving zero sizes.
    const QSize Size(std::max(1, width() / ButtonCount), std::max(1, height()));
    for (TNavButton* B : Buttons)
      if (B) B->setFixedSize(Size);
  }

protected:
  void resizeEvent(QResizeEvent* Event) override {
    QWidget::resizeEvent(Event);
    SizeButtons();
  }
  void focusInEvent(QFocusEvent* Event) override {
    QWidget::focusInEvent(Event);
    update();
    // The buttons get no event of their own when the panel's focus changes, yet their focus frame
    // depends on it.
    for (TNavButton* B : Buttons) B->update();
  }
  void focusOutEvent(QFocusEvent* Event) override {
    QWidget::focusOutEvent(Event);
    for (TNavButton* B : Buttons) B->update();
  }
};

}  // namespace

// Answers each of the three notifications with a full recomputation, so their order does not
// matter. The navigator owns the link, hence the plain pointer back.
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
  TNavPanel* Panel = nullptr;
  std::array<TNavButton*, ButtonCount>& Button() { return Panel->Buttons; }
};

TDBNavigator::TDBNavigator(TComponent* AOwner)
    : TWinControl(AOwner), FDataLink(std::make_unique<TNavDataLink>(this)), FVisibleButtons(AllButtons),
      FButtons(std::make_unique<TButtons>()) {
  auto* Panel = new TNavPanel;
  FButtons->Panel = Panel;
  auto* Layout = new QHBoxLayout(Panel);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  for (int I = 0; I < ButtonCount; ++I) {
    const auto Btn = static_cast<TNavigateBtn>(I);
    auto* B = new TNavButton(Panel);
    B->setObjectName(Looks[I].Name);
    B->setIcon(GlyphOf(Btn));
    // The hint is also the name a screen reader says.
    B->setText(QString::fromUtf8(Looks[I].Hint));
    B->setToolTip(QString::fromUtf8(Looks[I].Hint));
    B->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Clicking a button must not move the focus: the focused control may be
    // editing (a memo's text, a tree's label) and leaving it would end that.
    B->setFocusPolicy(Qt::NoFocus);
    // Nothing can be clicked until UpdateButtons has seen an active dataset.
    B->setEnabled(false);
    Layout->addWidget(B);
    // Btn is captured by value, because the lambda runs long after this turn of the loop. With the
    // button as context, the connection ends with it.
    QObject::connect(B, &QToolButton::clicked, B, [this, Btn] { Dispatch(this, [&] { BtnClick(Btn); }); });
    Panel->Buttons[static_cast<std::size_t>(I)] = B;
  }
  // Takes up the room that hidden buttons leave, so the shown ones stay packed at the left.
  Layout->addStretch(1);
  Panel->SizeButtons();
  // Reached with Tab, never with a click (see above).
  Panel->setFocusPolicy(Qt::TabFocus);
  PlatformInternal::SetWidget(this, Panel);
}

TDBNavigator::~TDBNavigator() = default;

TDataSource* TDBNavigator::GetDataSource() const noexcept { return FDataLink->GetDataSource(); }

void TDBNavigator::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  if (Value) Value->FreeNotification(this);
  // Called directly, so that the buttons are right whether or not the link reports the change.
  UpdateButtons();
}

void TDBNavigator::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  // Lets go of a data source that is being removed, so that the link keeps no pointer to it.
  if (Operation == opRemove && FDataLink && AComponent == FDataLink->GetDataSource()) SetDataSource(nullptr);
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet Value) {
  // Stored first, because SetFocusedButton reads the set through ButtonVisible to leave a button
  // that was just hidden.
  FVisibleButtons = Value;
  for (int I = 0; I < ButtonCount; ++I)
    FButtons->Button()[static_cast<std::size_t>(I)]->setHidden(!Value.Contains(static_cast<TNavigateBtn>(I)));
  SetFocusedButton(FFocusedButton);
}

int TDBNavigator::NextButton(int From, int Step) const {
  // From itself is not tested: Home passes -1 and starts at 0, End passes 10 and starts at 9. With
  // buttons 0 and 1 disabled at the first record, (-1, 1) gives 2 and (2, -1) gives -1.
  for (int I = From + Step; I >= 0 && I < ButtonCount; I += Step) {
    const auto Btn = static_cast<TNavigateBtn>(I);
    if (ButtonVisible(Btn) && ButtonEnabled(Btn)) return I;
  }
  return -1;
}

// The keyboard stays on a button it can click: when the one chosen goes
// away, the next one that can be clicked takes its place.
void TDBNavigator::SetFocusedButton(int Button) {
  if (Button < 0) return;  // nothing lies that way: stay
  if (!ButtonVisible(static_cast<TNavigateBtn>(Button)) || !ButtonEnabled(static_cast<TNavigateBtn>(Button))) {
    // Looks to the right first, then to the left. When neither side has a button to click, the
    // choice stays where it is, which is why KeyDown tests the button again before clicking.
    int Other = NextButton(Button, 1);
    if (Other < 0) Other = NextButton(Button, -1);
    if (Other >= 0) Button = Other;
  }
  FFocusedButton = static_cast<TNavigateBtn>(Button);
  for (int I = 0; I < ButtonCount; ++I) {
    TNavButton* B = FButtons->Button()[static_cast<std::size_t>(I)];
    const bool Chosen = I == Button;
    if (B->KeyboardChosen != Chosen) {
      B->KeyboardChosen = Chosen;
      B->update();
    }
  }
}

void TDBNavigator::KeyDown(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyDown(Key, Shift);
  if (!Shift.Empty()) return;
  switch (Key) {
    case VK_LEFT: SetFocusedButton(NextButton(FFocusedButton, -1)); break;
    case VK_RIGHT: SetFocusedButton(NextButton(FFocusedButton, 1)); break;
    case VK_HOME: SetFocusedButton(NextButton(-1, 1)); break;
    case VK_END: SetFocusedButton(NextButton(ButtonCount, -1)); break;
    case VK_SPACE:
    case VK_RETURN:
      // Key is cleared before the click, since BtnClick can throw. On a button that cannot be
      // clicked, Key keeps its value; the return skips the clearing at the end.
      if (ButtonVisible(FFocusedButton) && ButtonEnabled(FFocusedButton)) {
        Key = 0;
        BtnClick(FFocusedButton);
      }
      return;
    default: return;
  }
  // Arrows, Home and End count as used even when the choice could not move.
  Key = 0;
}

bool TDBNavigator::ButtonEnabled(TNavigateBtn Index) const {
  // A widget inside a disabled parent reads as disabled too, so with the whole panel disabled no
  // button counts as clickable.
  return FButtons->Button().at(static_cast<std::size_t>(Index))->isEnabled();
}

bool TDBNavigator::ButtonVisible(TNavigateBtn Index) const {
  // The set, not the widget: before the window is first shown every child
  // widget reads as hidden.
  return FVisibleButtons.Contains(Index);
}

void TDBNavigator::UpdateButtons() {
  // DS is null unless the link is active. Each flag below tests Active first, so a null DS is not
  // dereferenced.
  TDataSet* DS = FDataLink->GetActive() ? FDataLink->GetDataSet() : nullptr;
  const bool Active = DS != nullptr;
  const bool Browsing = Active && DS->GetState() == dsBrowse;
  const bool Editing = Active && FDataLink->GetEditing();
  const bool CanModify = Active && DS->CanModify();
  bool Enable[ButtonCount] = {};
  Enable[nbFirst] = Enable[nbPrior] = Active && !DS->Bof();
  Enable[nbNext] = Enable[nbLast] = Active && !DS->Eof();
  Enable[nbInsert] = Enable[nbEdit] = Browsing && CanModify;
  // An empty dataset that can be modified allows Insert but not Delete. While editing, Browsing is
  // false, so Insert, Edit and Delete go off as Post and Cancel come on.
  Enable[nbDelete] = Browsing && CanModify && !DS->IsEmpty();
  Enable[nbPost] = Enable[nbCancel] = Editing;
  Enable[nbRefresh] = Active;
  for (int I = 0; I < ButtonCount; ++I) FButtons->Button()[static_cast<std::size_t>(I)]->setEnabled(Enable[I]);
  // Has to follow the loop, because it reads the enabled state back from the widgets.
  SetFocusedButton(FFocusedButton);
}

void TDBNavigator::BtnClick(TNavigateBtn Index) {
  BeforeAction(this, Index);
  // Read after BeforeAction, so a handler that changes the data source decides which dataset is
  // acted on. The button's enabled state is not tested here.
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
        // With FConfirmDelete off the dialog is not opened at all. An answer other than OK skips
        // the deletion, but OnClick still follows.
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
  // The two Default tests repeat the starting values, all buttons shown and ConfirmDelete true; a
  // change to either value has to be made in both places.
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
      .EventProp("BeforeAction", &TDBNavigator::BeforeAction)
      .EventProp("OnClick", &TDBNavigator::OnClick);
}

// The comma expression turns a void call into an initialiser, so that it runs during static
// initialisation.
static const bool Registered = (PlatformInternal::RegisterDBCtrls(), true);
