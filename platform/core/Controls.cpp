/*
 * Ties each control to a toolkit widget that is made on first need, and keeps bounds, colours,
 * fonts, visibility, focus and tab order in step between the two. Bounds live in the widget alone;
 * the other properties sit in fields and are pushed onto the widget by the Apply functions, again
 * when SetWidget swaps it. Inherited properties run down the control tree through the Inherit
 * methods, which stop at a child that has a value of its own. Layout runs from SetBounds,
 * SetAlign, SetVisible or SetParent to the parent's AlignControls, whose SetBounds calls in turn
 * lay out the children's own children.
 */
#include "platform/Controls.h"

#include "Controls_p.h"
#include "DragEngine_p.h"
#include "QtGlue_p.h"
#include "WidgetMap_p.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <cstdint>

using namespace PlatformInternal;

// ---------------------------------------------------------------------------
// The widget behind a control

namespace {

// A scroll area lays out its viewport only when it gets its resize event,
// which the toolkit holds back while the widget is hidden. The client size of
// a control not yet shown is needed all the same (alignment, ClientWidth).
QWidget* LaidOutClient(const TControl* C) {
  QWidget* Widget = WidgetOf(C);
  QWidget* Client = ClientWidgetOf(C);
  // With no separate client widget there is nothing to lay out. Otherwise the resize event is
  // delivered at once, with an invalid old size, so that the client's geometry is right when this
  // returns.
  if (Widget && Client && Client != Widget && Widget->testAttribute(Qt::WA_PendingResizeEvent)) {
    QResizeEvent E(Widget->size(), QSize());
    QCoreApplication::sendEvent(Widget, &E);
  }
  return Client;
}


}  // namespace

// Reading can create: a mere GetLeft on a fresh control makes its widget, hence the const_cast.
// WidgetCreated decides this and not the pointer, so once it is set a null P.Widget is returned as
// it is.
QWidget* PlatformInternal::WidgetOf(const TControl* Control) {
  if (!Control) return nullptr;
  auto& P = TControlAccess::Of(Control);
  // A control without a widget of its own (a plain container) gets an empty
  // one the first time anybody needs it.
  if (!P.WidgetCreated) SetWidget(const_cast<TControl*>(Control), new QWidget());
  return P.Widget;
}

// Children are placed in this widget and client coordinates count from it. It differs from the
// control's widget only after SetClientWidget, as for the viewport of a scroll area.
QWidget* PlatformInternal::ClientWidgetOf(const TControl* Control) {
  if (!Control) return nullptr;
  const auto& P = TControlAccess::Of(Control);
  return P.Client ? P.Client.data() : WidgetOf(Control);
}

void PlatformInternal::SetClientWidget(TControl* Control, QWidget* Client) { TControlAccess::Of(Control).Client = Client; }

TPoint PlatformInternal::ClientPointOf(const TControl* C, const QPoint& Global) {
  const QPoint P = ClientWidgetOf(C)->mapFromGlobal(Global);
  return {P.x(), P.y()};
}

// ---------------------------------------------------------------------------
// TControl

namespace {

void ApplyFont(TControl* C) {
  QWidget* W = WidgetOf(C);
  // ParentFont counts only while there is a parent; a control without one falls through and gets
  // its stored name and height.
  if (C->GetParentFont() && C->GetParent()) {
    W->setFont(QFont());  // no property of its own: everything comes from the parent
    return;
  }
  QFont F;
  if (!C->GetFontName().empty()) F.setFamily(ToQString(C->GetFontName()));
  // Negative heights are the characters' height in pixels; positive ones the
  // cell height, of which the characters take about four fifths.
  const int H = C->GetFontHeight();
  // Height -13 gives 13 pixels and height 20 gives 20 * 4 / 5 = 16. Height 1 would round down to
  // 0, which is no valid pixel size, so 1 is the least. Height 0 leaves the toolkit's default
  // size.
  if (H < 0) F.setPixelSize(-H);
  else if (H > 0) F.setPixelSize(std::max(1, H * 4 / 5));
  W->setFont(F);
}

// PaletteSet remembers that a colour was put on the widget, so that going back to clDefault or
// clNone clears the palette only where this function had filled it.
void ApplyColor(TControl* C, bool& PaletteSet) {
  QWidget* W = WidgetOf(C);
  const TColor Color = C->GetColor();
  if (Color == clDefault || Color == clNone) {
    if (PaletteSet) W->setPalette(QPalette());
    PaletteSet = false;
    if (!W->isWindow()) W->setAutoFillBackground(false);
    return;
  }
  QPalette Pal = W->palette();
  const QColor Q = ToQColor(Color);
  Pal.setColor(QPalette::Window, Q);
  // Editors and item views paint their content with the base colour. It is
  // set only for a colour of the control's own: the toolkit hands a base
  // colour down to every child widget that has none of its own, and a memo
  // on a grey form must stay white.
  if (!TControlAccess::IsForm(C) && !C->GetParentColor()) Pal.setColor(QPalette::Base, Q);
  W->setPalette(Pal);
  // A child widget does not paint its Window colour by itself; without the automatic fill the new
  // palette entry would not show as a background.
  W->setAutoFillBackground(true);
  PaletteSet = true;
}

void ApplyCursor(TControl* C) {
  QWidget* W = WidgetOf(C);
  // Unsetting lets the parent widget's cursor show through, whereas setting an arrow would hide
  // it.
  if (C->GetCursor() == crDefault) W->unsetCursor();
  else W->setCursor(QCursor(static_cast<Qt::CursorShape>(QtCursorShape(C->GetCursor()))));
}

// A framed control (an item view, a memo) looks sunken with Ctl3D and gets
// a flat line round it without; controls without a frame have nothing to show.
void ApplyCtl3D(TWinControl* C) {
  auto* Frame = qobject_cast<QFrame*>(WidgetOf(C));
  if (!Frame || Frame->frameShape() == QFrame::NoFrame) return;
  if (C->GetCtl3D()) {
    Frame->setFrameShape(QFrame::StyledPanel);
    Frame->setFrameShadow(QFrame::Sunken);
  } else {
    Frame->setFrameShape(QFrame::Box);
    Frame->setFrameShadow(QFrame::Plain);
  }
}

// Pushes the Visible field to the widget. It is called again whenever a reason for holding back
// may have gone: after a change of parent, after a change of widget and, for forms, from Loaded.
void ApplyVisible(TControl* C) {
  QWidget* W = WidgetOf(C);
  if (!W) return;
  if (!W->parentWidget()) {
    // A control without a parent would show as a window of its own; only
    // forms do, and a form read from a description shows once it is loaded.
    if (!TControlAccess::IsForm(C) || C->GetComponentState().Contains(csLoading)) return;
  }
  W->setVisible(C->GetVisible());
}

}  // namespace

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), P(std::make_unique<TPrivate>()) {
  ControlCreated(this);
}

// Takes the control out of the drag engine and out of its parent before the widget goes. FParent
// is cleared before the parent is laid out, and a parent that is itself being destroyed is not
// laid out at all.
TControl::~TControl() {
  TDragEngine::Instance().Forget(this);
  ControlDestroyed(this);
  if (FParent) {
    TWinControl* Parent = FParent;
    auto& Siblings = Parent->FControls;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
    FParent = nullptr;
    if (FAlign != alNone && !Parent->GetComponentState().Contains(csDestroying)) Parent->AlignControls();
  }
  if (P->WidgetCreated && P->Widget) {
    QWidget* W = P->Widget;
    // The mapping goes before the widget does, so that no entry is left under the address of a
    // deleted widget.
    UnmapWidget(W);
    delete W;
  }
}

void PlatformInternal::SetWidget(TControl* Control, QWidget* Widget) { TControlAccess::SetWidget(Control, Widget); }

void TControlAccess::SetWidget(TControl* C, QWidget* Widget) {
  auto* P = C->P.get();
  QWidget* Old = P->WidgetCreated ? P->Widget.data() : nullptr;
  P->Widget = Widget;
  // Must be set before the Apply calls below: they ask WidgetOf, which would otherwise create a
  // plain widget and come back here.
  P->WidgetCreated = true;
  MapWidget(Widget, C);
  EnsureEventHub();
  if (Old && Old != Widget) {
    // The concrete widget replaces the container made before it: it takes
    // over the place and the children.
    UnmapWidget(Old);
    if (Old->parentWidget()) Widget->setParent(Old->parentWidget());
    Widget->setGeometry(Old->geometry());
    // Only direct children are moved, as deeper ones travel with them. They must leave before Old
    // is deleted, because a widget deletes its children along with itself.
    const auto Children = Old->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* Child : Children) {
      // Reparenting hides a widget and moves it, so both states are saved first. isHidden is asked
      // rather than isVisible, since a child of a window not yet shown is invisible without having
      // been hidden.
      const bool Shown = !Child->isHidden();
      const QRect Geometry = Child->geometry();
      Child->setParent(Widget);
      Child->setGeometry(Geometry);
      Child->setVisible(Shown);
    }
    delete Old;
  }
  // Recorded before the policy is narrowed, so that SetTabStop(true) can bring it back. Without a
  // tab stop, StrongFocus becomes ClickFocus and TabFocus becomes NoFocus.
  P->NaturalFocus = Widget->focusPolicy();
  if (auto* Self = dynamic_cast<TWinControl*>(C); Self && !Self->FTabStop)
    Widget->setFocusPolicy((P->NaturalFocus & Qt::ClickFocus) ? Qt::ClickFocus : Qt::NoFocus);
  // Properties set before this widget existed are stored in the fields and reach it only here.
  // Those still at their defaults are skipped, which leaves the widget's own look alone.
  Widget->setEnabled(C->FEnabled);
  if (C->FCursor != crDefault) ApplyCursor(C);
  if (!C->FFontName.empty() || C->FFontHeight != 0) ApplyFont(C);
  if (C->FColor != clDefault) ApplyColor(C, P->PaletteSet);
  // A widget without a parent waits: SetParent applies the visibility later, and Loaded does so
  // for a form.
  if (Widget->parentWidget()) ApplyVisible(C);
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  // The walk starts at AParent itself, so making a control its own parent is refused like placing
  // it in one of its descendants. Nothing has been changed yet when this throws.
  for (TControl* A = AParent; A; A = A->GetParent())
    if (A == this) throw EInvalidOperation("A control cannot be placed inside itself");
  auto* Self = dynamic_cast<TWinControl*>(this);
  if (TWinControl* Old = FParent) {
    auto& Siblings = Old->FControls;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
    auto& Tabs = Old->P->TabList;
    if (Self) Tabs.erase(std::remove(Tabs.begin(), Tabs.end(), Self), Tabs.end());
    FParent = nullptr;
    // The control is already out of the list, so the remaining siblings close the gap it leaves.
    if (FAlign != alNone) Old->AlignControls();
  }
  FParent = AParent;
  QWidget* W = WidgetOf(this);
  if (!AParent) {
    W->setParent(nullptr);
    return;
  }
  AParent->FControls.push_back(this);
  if (Self) AParent->P->TabList.push_back(Self);
  // setParent moves the widget to the origin of its new parent, so the bounds are saved and put
  // back.
  const QRect Geometry = W->geometry();
  W->setParent(ClientWidgetOf(AParent));
  W->setGeometry(Geometry);
  // The Inherit methods are used and not the setters, because SetColor and its like would clear
  // the very flags that make the control follow its parent.
  if (FParentColor) InheritColor(AParent->GetColor());
  if (FParentFont) InheritFont(AParent->GetFontName(), AParent->GetFontHeight());
  if (FParentShowHint) InheritShowHint(AParent->GetShowHint());
  if (Self && Self->FParentCtl3D) Self->InheritCtl3D(AParent->GetCtl3D());
  // The toolkit hides a widget when its parent changes, so a visible control has to be shown
  // again.
  ApplyVisible(this);
  // Called directly and not through RequestAlign: the newcomer is no requester and takes its place
  // among the siblings by its position.
  if (FAlign != alNone) AParent->AlignControls();
  UpdateTabChain(this);
}

TComponent* TControl::GetParentComponent() const { return FParent; }

// An owner that is not a TWinControl cannot hold controls; such a value, or null, leaves the
// parent as it is.
void TControl::SetParentComponent(TComponent* Value) {
  if (auto* Container = dynamic_cast<TWinControl*>(Value)) SetParent(Container);
}

// The widget's geometry is the only store of the bounds. Each setter below therefore reads the
// other three values back and passes all four to SetBounds.
int TControl::GetLeft() const { return WidgetOf(this)->geometry().x(); }
int TControl::GetTop() const { return WidgetOf(this)->geometry().y(); }
int TControl::GetWidth() const { return WidgetOf(this)->geometry().width(); }
int TControl::GetHeight() const { return WidgetOf(this)->geometry().height(); }
void TControl::SetLeft(int Value) { SetBounds(Value, GetTop(), GetWidth(), GetHeight()); }
void TControl::SetTop(int Value) { SetBounds(GetLeft(), Value, GetWidth(), GetHeight()); }
void TControl::SetWidth(int Value) { SetBounds(GetLeft(), GetTop(), Value, GetHeight()); }
void TControl::SetHeight(int Value) { SetBounds(GetLeft(), GetTop(), GetWidth(), Value); }

namespace {

// Qt keeps a widget within QWIDGETSIZE_MAX (2^24 - 1) pixels a side, and its
// rectangles add position and size in plain ints: a position near the
// largest int, as a stored form may hold, overflows there. Positions go no
// further out than a widget may be large.
int Position(int64_t Value) { return static_cast<int>(std::clamp<int64_t>(Value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); }
// A negative size becomes 0. The parameter is 64 bits wide so that callers can add and subtract
// ints without overflow before the value is limited.
int Extent(int64_t Value) { return static_cast<int>(std::clamp<int64_t>(Value, 0, QWIDGETSIZE_MAX)); }

}  // namespace

// For an aligned control the given bounds are partly a wish: RequestAlign has the parent lay out
// again. An alTop control moved to Left 50 goes back to the left edge but keeps a new height.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  QWidget* W = WidgetOf(this);
  const QRect New(Position(ALeft), Position(ATop), Extent(AWidth), Extent(AHeight));
  const QRect Old = W->geometry();
  // Compared after limiting, so repeating the same bounds costs no new layout, neither of the
  // children nor of the siblings.
  if (New == Old) return;
  W->setGeometry(New);
  // A hidden widget gets its resize event only when shown; the children are
  // laid out now so that the bounds read back at once.
  if (New.size() != Old.size())
    if (auto* Self = dynamic_cast<TWinControl*>(this)) Self->AlignControls();
  RequestAlign();
}

int TControl::GetClientWidth() const { return LaidOutClient(this)->width(); }
int TControl::GetClientHeight() const { return LaidOutClient(this)->height(); }
// Adds what the frame and other surroundings take up. With a width of 200 and a client width of
// 196, asking for 300 gives 300 + 200 - 196 = 304.
void TControl::SetClientWidth(int Value) {
  SetWidth(Extent(int64_t{Value} + GetWidth() - GetClientWidth()));
}
void TControl::SetClientHeight(int Value) {
  SetHeight(Extent(int64_t{Value} + GetHeight() - GetClientHeight()));
}

TPoint TControl::ClientToScreen(TPoint Point) const {
  const QPoint Global = ClientWidgetOf(this)->mapToGlobal(QPoint(Point.X, Point.Y));
  return {Global.x(), Global.y()};
}

void TControl::RequestAlign() {
  if (FAlign == alNone || !FParent) return;
  // While the parent is aligning, each of its SetBounds calls ends up here; returning stops the
  // layout from starting itself again.
  if (FParent->P->Aligning || FParent->GetComponentState().Contains(csDestroying)) return;
  // The requester is known only for the length of this one layout, in which AlignControls puts it
  // first in its group.
  FParent->P->AlignRequester = this;
  FParent->AlignControls();
  FParent->P->AlignRequester = nullptr;
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  const TAlign Old = FAlign;
  FAlign = Value;
  // RequestAlign does nothing for alNone, so a control leaving the layout has its parent laid out
  // here, and the others take over its space.
  if (FParent && Old != alNone && Value == alNone) FParent->AlignControls();
  RequestAlign();
}

void TControl::SetVisible(bool Value) {
  FVisible = Value;
  ApplyVisible(this);
  // AlignControls passes over hidden controls, so hiding or showing an aligned one moves its
  // siblings.
  RequestAlign();
}

void TControl::SetEnabled(bool Value) {
  FEnabled = Value;
  WidgetOf(this)->setEnabled(Value);
}

namespace {

// Visits the direct children; a control that is no container has none. The recursion is left to
// the Inherit methods that pass Fn.
template <class F>
void ForEachChild(TControl* C, F&& Fn) {
  if (auto* Container = dynamic_cast<TWinControl*>(C))
    for (int I = 0; I < Container->ControlCount(); ++I) Fn(Container->Controls(I));
}

}  // namespace

// Stores and applies the colour without touching ParentColor, then goes on to the children that
// follow their parent. A child with a colour of its own ends that branch, even if controls below
// it follow their parent.
void TControl::InheritColor(TColor Value) {
  FColor = Value;
  ApplyColor(this, P->PaletteSet);
  ForEachChild(this, [&](TControl* C) {
    if (C->FParentColor) C->InheritColor(Value);
  });
}

void TControl::SetColor(TColor Value) {
  FParentColor = false;
  InheritColor(Value);
}

// Turning it on fetches the parent's colour at once; turning it off keeps the last colour.
void TControl::SetParentColor(bool Value) {
  FParentColor = Value;
  if (Value && FParent) InheritColor(FParent->GetColor());
}

void TControl::InheritFont(const String& Name, int Height) {
  FFontName = Name;
  FFontHeight = Height;
  ApplyFont(this);
  ForEachChild(this, [&](TControl* C) {
    if (C->FParentFont) C->InheritFont(Name, Height);
  });
}

// Name and height share one ParentFont flag: setting the name alone makes the height in force,
// even an inherited one, the control's own. SetFontHeight does the same with the name.
void TControl::SetFontName(const String& Value) {
  FParentFont = false;
  InheritFont(Value, FFontHeight);
}

void TControl::SetFontHeight(int Value) {
  FParentFont = false;
  InheritFont(FFontName, Value);
}

void TControl::SetParentFont(bool Value) {
  FParentFont = Value;
  // ApplyFont looks at ParentFont, so it must run after the flag is cleared to put the stored name
  // and height on the widget, which had no font of its own until then.
  if (Value && FParent) InheritFont(FParent->GetFontName(), FParent->GetFontHeight());
  else ApplyFont(this);
}

void TControl::InheritShowHint(bool Value) {
  FShowHint = Value;
  ForEachChild(this, [&](TControl* C) {
    if (C->FParentShowHint) C->InheritShowHint(Value);
  });
}

void TControl::SetShowHint(bool Value) {
  FParentShowHint = false;
  InheritShowHint(Value);
}

void TControl::SetParentShowHint(bool Value) {
  FParentShowHint = Value;
  if (Value && FParent) InheritShowHint(FParent->GetShowHint());
}

void TControl::SetCursor(TCursor Value) {
  FCursor = Value;
  ApplyCursor(this);
}

void TControl::SetDragMode(TDragMode Value) { FDragMode = Value; }
void TControl::SetDragCursor(TCursor Value) { FDragCursor = Value; }

// Ignored unless the engine is idle, so a second drag cannot replace a running one. Without
// Immediate the drag is only armed at the last known pointer position.
void TControl::BeginDrag(bool Immediate) {
  TDragEngine& Drag = TDragEngine::Instance();
  if (Drag.Phase() != TDragEngine::TPhase::Idle) return;
  const QPoint Global = Drag.LastGlobal();
  Drag.Arm(this, ClientPointOf(this, Global), Global);
  if (Immediate) {
    Drag.Start();
    Drag.MoveTo(Global);
  }
}

void TControl::EndDrag(bool Drop) {
  TDragEngine& Drag = TDragEngine::Instance();
  if (Drag.Source() != this) return;
  // A drag that is armed but not yet started has nothing to drop and is cancelled, even with Drop
  // set.
  if (Drop && Drag.Phase() == TDragEngine::TPhase::Dragging) Drag.Drop(Drag.LastGlobal());
  else Drag.Cancel();
}

bool TControl::Dragging() const {
  const TDragEngine& Drag = TDragEngine::Instance();
  return Drag.Source() == this && Drag.Phase() == TDragEngine::TPhase::Dragging;
}

void TControl::Click() { OnClick(this); }
void TControl::DblClick() { OnDblClick(this); }
void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) { OnMouseDown(this, Button, Shift, X, Y); }
void TControl::MouseMove(TShiftState Shift, int X, int Y) { OnMouseMove(this, Shift, X, Y); }
void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) { OnMouseUp(this, Button, Shift, X, Y); }

void TControl::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  // Without a handler the control refuses every drag. With one, Accept keeps the caller's value
  // unless the handler changes it.
  if (OnDragOver) OnDragOver(this, Source, X, Y, State, Accept);
  else Accept = false;
}

void TControl::DragDrop(TObject* Source, int X, int Y) { OnDragDrop(this, Source, X, Y); }
void TControl::DoStartDrag(int, int) {}
void TControl::DoEndDrag(TObject* Target, int X, int Y) { OnEndDrag(this, Target, X, Y); }
void TControl::DoContextPopup(TPoint MousePos, bool& Handled) { OnContextPopup(this, MousePos, Handled); }

// ---------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// The loop ends because each deleted child erases itself from FControls in ~TControl. The tab list
// is cleaned here and not there, since by then the object is no longer a TWinControl; FParent is
// still set at this point.
TWinControl::~TWinControl() {
  // The children's widgets live inside ours: they go first, as controls, so
  // that none of them is left with a widget the toolkit already deleted.
  while (!FControls.empty()) delete FControls.back();
  if (TWinControl* Parent = GetParent()) {
    auto& Tabs = Parent->P->TabList;
    Tabs.erase(std::remove(Tabs.begin(), Tabs.end(), this), Tabs.end());
  }
  // No form may keep a control that is gone as its active control.
  for (TControl* C = GetParent(); C; C = C->GetParent())
    if (TControlAccess::IsForm(C) && TControlAccess::Of(C).ActiveControl == this)
      TControlAccess::Of(C).ActiveControl = nullptr;
}

// Goes through FindControl because the focus may be compared only by control, not by widget
// pointer.
bool TWinControl::Focused() const {
  QWidget* Focus = QApplication::focusWidget();
  return Focus && FindControl(Focus) == this;
}

// Each control up the chain must be visible and enabled by its own fields, and the window must
// really be on the screen: a form may have Visible set while it is still held back.
bool TWinControl::CanFocus() const {
  for (const TControl* C = this; C; C = C->GetParent())
    if (!C->GetVisible() || !C->GetEnabled()) return false;
  QWidget* W = WidgetOf(this);
  return W && W->window()->isVisible();
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  QWidget* W = WidgetOf(this);
  QWidget* Window = W->window();
  // In an inactive window setFocus only notes the widget for later, so the window is made active
  // first.
  if (!Window->isActiveWindow()) {
    Window->activateWindow();
    QApplication::setActiveWindow(Window);
  }
  W->setFocus(Qt::OtherFocusReason);
}

int TWinControl::GetTabOrder() const {
  if (!GetParent()) return -1;
  const auto& Tabs = GetParent()->P->TabList;
  auto It = std::find(Tabs.begin(), Tabs.end(), this);
  return It == Tabs.end() ? -1 : static_cast<int>(It - Tabs.begin());
}

void TWinControl::SetTabOrder(int Value) {
  if (!GetParent()) return;
  auto& Tabs = GetParent()->P->TabList;
  auto It = std::find(Tabs.begin(), Tabs.end(), this);
  if (It == Tabs.end()) return;
  Tabs.erase(It);
  // The limit is taken after the control has left the list. Of three siblings two remain, so a
  // Value of 9 becomes 2, the last place, and -1 becomes 0.
  const int Index = std::clamp(Value, 0, static_cast<int>(Tabs.size()));
  Tabs.insert(Tabs.begin() + Index, this);
  UpdateTabChain(this);
}

void TWinControl::SetTabStop(bool Value) {
  FTabStop = Value;
  // No widget is created just for this; SetWidget reads FTabStop when one is made.
  if (!P->WidgetCreated) return;
  const Qt::FocusPolicy Natural = P->NaturalFocus;
  P->Widget->setFocusPolicy(Value ? Natural : ((Natural & Qt::ClickFocus) ? Qt::ClickFocus : Qt::NoFocus));
  UpdateTabChain(this);
}

// Like InheritColor, but only TWinControl children carry this property, so other controls are
// passed over.
void TWinControl::InheritCtl3D(bool Value) {
  FCtl3D = Value;
  ApplyCtl3D(this);
  for (TControl* C : FControls)
    if (auto* W = dynamic_cast<TWinControl*>(C); W && W->FParentCtl3D) W->InheritCtl3D(Value);
}

void TWinControl::SetCtl3D(bool Value) {
  FParentCtl3D = false;
  InheritCtl3D(Value);
}

void TWinControl::SetParentCtl3D(bool Value) {
  FParentCtl3D = Value;
  if (Value && GetParent()) InheritCtl3D(GetParent()->GetCtl3D());
}

void TWinControl::DoEnter() { OnEnter(this); }
void TWinControl::DoExit() { OnExit(this); }
void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) { OnKeyDown(this, Key, Shift); }
void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) { OnKeyUp(this, Key, Shift); }
void TWinControl::KeyPress(char32_t& Key) { OnKeyPress(this, Key); }

// Hands out the client area from the outside in: top, bottom, left, right, and what remains to
// alClient. In a client of 200 by 100, an alTop control 20 high and an alLeft one 50 wide leave
// the rectangle at 50, 20 with a size of 150 by 80.
void TWinControl::AlignControls() {
  if (P->Aligning || FControls.empty()) return;
  QWidget* Client = LaidOutClient(this);
  int Left = 0, Top = 0, Right = Client->width(), Bottom = Client->height();
  P->Aligning = true;
  // Clears the flag on every way out, also when a SetBounds call throws; a flag left set would
  // block all later layouts of this control.
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } Guard{P->Aligning};

  // The control whose change asked for the layout goes first among its
  // alignment and keeps that place against a tie, so that a control given
  // alTop at Top 0 ends up on top of the others already there.
  TControl* Requester = P->AlignRequester;
  // Collects the visible controls of one alignment, outermost first, sorted by their present
  // positions. The list is complete before any of them is moved, so moving one does not disturb
  // the order of the rest.
  auto Take = [&](TAlign A) {
    std::vector<TControl*> List;
    if (Requester && Requester->GetAlign() == A && Requester->GetVisible()) List.push_back(Requester);
    for (TControl* C : FControls) {
      if (C == Requester || C->GetAlign() != A || !C->GetVisible()) continue;
      // The comparison is strict for top and left, so of two equal controls the earlier one in
      // FControls stays nearer the edge. For bottom and right an equal control goes ahead, and the
      // later one gets the edge.
      auto Before = [&](TControl* Other) {
        switch (A) {
          case alTop: return C->GetTop() < Other->GetTop();
          case alBottom: return C->GetTop() + C->GetHeight() >= Other->GetTop() + Other->GetHeight();
          case alLeft: return C->GetLeft() < Other->GetLeft();
          case alRight: return C->GetLeft() + C->GetWidth() >= Other->GetLeft() + Other->GetWidth();
          default: return false;
        }
      };
      List.insert(std::find_if(List.begin(), List.end(), Before), C);
    }
    return List;
  };
  for (TControl* C : Take(alTop)) {
    const int H = C->GetHeight();
    // Only the thickness is the control's own; the other side is stretched to the room left, and
    // never below 0 once earlier groups have used it up.
    C->SetBounds(Left, Top, std::max(0, Right - Left), H);
    Top += H;
  }
  for (TControl* C : Take(alBottom)) {
    const int H = C->GetHeight();
    C->SetBounds(Left, Bottom - H, std::max(0, Right - Left), H);
    Bottom -= H;
  }
  for (TControl* C : Take(alLeft)) {
    const int W = C->GetWidth();
    C->SetBounds(Left, Top, W, std::max(0, Bottom - Top));
    Left += W;
  }
  for (TControl* C : Take(alRight)) {
    const int W = C->GetWidth();
    C->SetBounds(Right - W, Top, W, std::max(0, Bottom - Top));
    Right -= W;
  }
  // All alClient controls get the same rectangle and lie on top of one another.
  for (TControl* C : Take(alClient)) C->SetBounds(Left, Top, std::max(0, Right - Left), std::max(0, Bottom - Top));
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // ApplyVisible holds a form back while it is loading, so it is tried again here, before the
  // children are laid out.
  if (TControlAccess::IsForm(this)) ApplyVisible(this);
  AlignControls();
  UpdateTabChain(this);
}

// ---------------------------------------------------------------------------
// Registration

static const bool ControlsRegistered = [] {
  // Runs during static initialisation. The identifier tables let colours and cursors be written by
  // name.
  RegisterIntegerIdents(ColorIdents());
  RegisterIntegerIdents(CursorIdents());

  // Default tells whether a property is at its default. Color, ShowHint and the font properties
  // ask the Parent flag and not only the value, since an inherited value belongs to the parent.
  RegisterClass<TControl, TComponent>("TControl")
      .IntegerProp("Left", &TControl::GetLeft, &TControl::SetLeft)
      .IntegerProp("Top", &TControl::GetTop, &TControl::SetTop)
      .IntegerProp("Width", &TControl::GetWidth, &TControl::SetWidth)
      .IntegerProp("Height", &TControl::GetHeight, &TControl::SetHeight)
      // Kept by the width and height; a form republishes them stored.
      .IntegerProp("ClientWidth", &TControl::GetClientWidth, &TControl::SetClientWidth)
      .Default([](TControl*) { return true; })
      .IntegerProp("ClientHeight", &TControl::GetClientHeight, &TControl::SetClientHeight)
      .Default([](TControl*) { return true; })
      .EnumProp<TAlign>("Align", &TControl::GetAlign, &TControl::SetAlign,
                        {{"alNone", alNone}, {"alTop", alTop}, {"alBottom", alBottom},
                         {"alLeft", alLeft}, {"alRight", alRight}, {"alClient", alClient}})
      .Default([](TControl* C) { return C->GetAlign() == alNone; })
      .BooleanProp("Visible", &TControl::GetVisible, &TControl::SetVisible)
      .Default([](TControl* C) { return C->GetVisible(); })
      .BooleanProp("Enabled", &TControl::GetEnabled, &TControl::SetEnabled)
      .Default([](TControl* C) { return C->GetEnabled(); })
      .IntegerProp<TColor>("Color", &TControl::GetColor, &TControl::SetColor)
      .Idents(ColorIdents())
      .Default([](TControl* C) { return C->GetParentColor(); })
      .BooleanProp("ParentColor", &TControl::GetParentColor, &TControl::SetParentColor)
      .Default([](TControl* C) { return C->GetParentColor(); })
      .StringProp("Font.Name", &TControl::GetFontName, &TControl::SetFontName)
      .Default([](TControl* C) { return C->GetParentFont() || C->GetFontName().empty(); })
      .IntegerProp<int>("Font.Height", &TControl::GetFontHeight, &TControl::SetFontHeight)
      .Default([](TControl* C) { return C->GetParentFont() || C->GetFontHeight() == 0; })
      .BooleanProp("ParentFont", &TControl::GetParentFont, &TControl::SetParentFont)
      .Default([](TControl* C) { return C->GetParentFont(); })
      .BooleanProp("ShowHint", &TControl::GetShowHint, &TControl::SetShowHint)
      .Default([](TControl* C) { return C->GetParentShowHint(); })
      .BooleanProp("ParentShowHint", &TControl::GetParentShowHint, &TControl::SetParentShowHint)
      .Default([](TControl* C) { return C->GetParentShowHint(); })
      .IntegerProp<TCursor>("Cursor", &TControl::GetCursor, &TControl::SetCursor)
      .Idents(CursorIdents())
      .Default([](TControl* C) { return C->GetCursor() == crDefault; })
      .IntegerProp<TCursor>("DragCursor", &TControl::GetDragCursor, &TControl::SetDragCursor)
      .Idents(CursorIdents())
      .Default([](TControl* C) { return C->GetDragCursor() == crDrag; })
      .EventProp("OnClick", &TControl::OnClick)
      .EventProp("OnDblClick", &TControl::OnDblClick)
      .EventProp("OnMouseDown", &TControl::OnMouseDown)
      .EventProp("OnMouseMove", &TControl::OnMouseMove)
      .EventProp("OnMouseUp", &TControl::OnMouseUp)
      .EventProp("OnContextPopup", &TControl::OnContextPopup);

  // TabOrder counts as default only at -1, that is, without a parent or outside its tab list.
  // Ctl3D follows ParentCtl3D as Color follows ParentColor.
  RegisterClass<TWinControl, TControl>("TWinControl")
      .IntegerProp("TabOrder", &TWinControl::GetTabOrder, &TWinControl::SetTabOrder)
      .Default([](TWinControl* C) { return C->GetTabOrder() < 0; })
      .BooleanProp("TabStop", &TWinControl::GetTabStop, &TWinControl::SetTabStop)
      .Default([](TWinControl* C) { return C->GetTabStop(); })
      .BooleanProp("Ctl3D", &TWinControl::GetCtl3D, &TWinControl::SetCtl3D)
      .Default([](TWinControl* C) { return C->GetParentCtl3D(); })
      .BooleanProp("ParentCtl3D", &TWinControl::GetParentCtl3D, &TWinControl::SetParentCtl3D)
      .Default([](TWinControl* C) { return C->GetParentCtl3D(); })
      .EventProp("OnEnter", &TWinControl::OnEnter)
      .EventProp("OnExit", &TWinControl::OnExit)
      .EventProp("OnKeyDown", &TWinControl::OnKeyDown)
      .EventProp("OnKeyPress", &TWinControl::OnKeyPress)
      .EventProp("OnKeyUp", &TWinControl::OnKeyUp);
  return true;
}();
