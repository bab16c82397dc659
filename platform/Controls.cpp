/*
 * Gives the controls their working side on top of Qt widgets: identifier, key and colour
 * translation, input dispatch, dragging, tab order, inherited properties and edge alignment. An
 * application-wide event filter looks up the control that owns a widget and calls its methods
 * through Dispatch, and those pass the event on to the handlers. SetHandle ties widget and control
 * together in a shared map, and a set of living controls lets the plumbing check after a handler
 * whether the control still exists. The drag engine is one shared state machine fed by the same
 * mouse events. Property setters store the value, apply it to the widget, hand it down to the
 * children that inherit it and, where space changes, ask the parent for a new layout.
 */
#include "platform/Controls.h"

#include "platform/Forms.h"
#include "platform/PlatformInternal.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QFont>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <unordered_set>

using namespace PlatformInternal;

// The length is passed along, so text with a zero byte inside is not cut short there. Both
// directions go through UTF-8.
QString PlatformInternal::ToQString(const String& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }
String PlatformInternal::FromQString(const QString& S) { return S.toUtf8().toStdString(); }

// ---------------------------------------------------------------------------
// Identifier tables

const std::vector<std::pair<String, int64_t>>& ColorIdents() {
  // The number passes through TColor before it is widened, so that an entry equals what a TColor
  // of the same colour gives when widened to int64_t. The top byte FF is the mark by which
  // ToQColor tells a system colour from a plain one.
  auto Sys = [](uint32_t Index) { return static_cast<int64_t>(static_cast<TColor>(0xFF000000u | Index)); };
  // Plain colours keep red in the lowest byte: clRed is 0x0000FF and clBlue 0xFF0000. The table is
  // a local static because the registration at the end of the file asks for it during static
  // initialization, when a namespace-level table elsewhere might not exist yet.
  static const std::vector<std::pair<String, int64_t>> Table = {
      {"clBlack", 0x000000},  {"clMaroon", 0x000080},   {"clGreen", 0x008000},  {"clOlive", 0x008080},
      {"clNavy", 0x800000},   {"clPurple", 0x800080},   {"clTeal", 0x808000},   {"clGray", 0x808080},
      {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},      {"clLime", 0x00FF00},   {"clYellow", 0x00FFFF},
      {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF},  {"clAqua", 0xFFFF00},   {"clWhite", 0xFFFFFF},
      {"clScrollBar", Sys(0x00)}, {"clBackground", Sys(0x01)}, {"clActiveCaption", Sys(0x02)},
      {"clInactiveCaption", Sys(0x03)}, {"clMenu", Sys(0x04)}, {"clWindow", Sys(0x05)},
      {"clWindowFrame", Sys(0x06)}, {"clMenuText", Sys(0x07)}, {"clWindowText", Sys(0x08)},
      {"clCaptionText", Sys(0x09)}, {"clActiveBorder", Sys(0x0A)}, {"clInactiveBorder", Sys(0x0B)},
      {"clAppWorkSpace", Sys(0x0C)}, {"clHighlight", Sys(0x0D)}, {"clHighlightText", Sys(0x0E)},
      {"clBtnFace", Sys(0x0F)}, {"clBtnShadow", Sys(0x10)}, {"clGrayText", Sys(0x11)},
      {"clBtnText", Sys(0x12)}, {"clInactiveCaptionText", Sys(0x13)}, {"clBtnHighlight", Sys(0x14)},
      {"cl3DDkShadow", Sys(0x15)}, {"cl3DLight", Sys(0x16)}, {"clInfoText", Sys(0x17)},
      {"clInfoBk", Sys(0x18)}, {"clNone", clNone}, {"clDefault", clDefault}};
  return Table;
}

namespace {

// One row serves three lookups: name to number for the identifier table, number to Qt shape, and
// shape back to number. Where several rows share a shape, their order decides the way back.
struct TCursorEntry {
  const char* Name;
  TCursor Cursor;
  Qt::CursorShape Shape;
};

// crDefault has no shape of its own: the widget's cursor is unset.
constexpr TCursorEntry CursorTable[] = {
    {"crDefault", 0, Qt::ArrowCursor},          {"crNone", -1, Qt::BlankCursor},
    {"crArrow", -2, Qt::ArrowCursor},           {"crCross", -3, Qt::CrossCursor},
    {"crIBeam", -4, Qt::IBeamCursor},           {"crSizeNESW", -6, Qt::SizeBDiagCursor},
    {"crSizeNS", -7, Qt::SizeVerCursor},        {"crSizeNWSE", -8, Qt::SizeFDiagCursor},
    {"crSizeWE", -9, Qt::SizeHorCursor},        {"crUpArrow", -10, Qt::UpArrowCursor},
    {"crHourGlass", -11, Qt::WaitCursor},       {"crDrag", -12, Qt::DragMoveCursor},
    {"crNoDrop", -13, Qt::ForbiddenCursor},     {"crHSplit", -14, Qt::SplitHCursor},
    {"crVSplit", -15, Qt::SplitVCursor},        {"crMultiDrag", -16, Qt::DragCopyCursor},
    {"crSQLWait", -17, Qt::WaitCursor},         {"crNo", -18, Qt::ForbiddenCursor},
    {"crAppStart", -19, Qt::BusyCursor},        {"crHelp", -20, Qt::WhatsThisCursor},
    {"crHandPoint", -21, Qt::PointingHandCursor}, {"crSizeAll", -22, Qt::SizeAllCursor},
};

}  // namespace

const std::vector<std::pair<String, int64_t>>& CursorIdents() {
  // Derived from CursorTable, so a cursor added there gets its identifier and its shape in one
  // step.
  static const std::vector<std::pair<String, int64_t>> Table = [] {
    std::vector<std::pair<String, int64_t>> T;
    for (const auto& E : CursorTable) T.emplace_back(E.Name, E.Cursor);
    return T;
  }();
  return Table;
}

// An unknown number gives the arrow, and so does crDefault. A caller that wants crDefault to mean
// the cursor of the parent has to test for it first, as ApplyCursor does.
int PlatformInternal::QtCursorShape(TCursor Cursor) {
  for (const auto& E : CursorTable)
    if (E.Cursor == Cursor) return E.Shape;
  return Qt::ArrowCursor;
}

// The first row with the shape wins: Qt::WaitCursor comes back as crHourGlass, not crSQLWait, and
// Qt::ForbiddenCursor as crNoDrop, not crNo. crDefault is skipped because its row also holds the
// arrow and would hide crArrow. A shape without a row gives crDefault.
TCursor PlatformInternal::CursorOfQtShape(int Shape) {
  for (const auto& E : CursorTable)
    if (E.Cursor != crDefault && E.Shape == Shape) return E.Cursor;
  return crDefault;
}

// ---------------------------------------------------------------------------
// Keys

namespace {

struct TKeyEntry {
  int QtKey;
  uint16_t VirtualKey;
};

// Used in both directions, first match first. Two Qt keys may share a virtual key, so the one to
// be returned by QtKeyOf must stand first: VK_TAB gives Key_Tab rather than Key_Backtab, VK_RETURN
// gives Key_Return rather than Key_Enter.
constexpr TKeyEntry KeyTable[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},        {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN},   {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},    {Qt::Key_PageUp, VK_PRIOR},   {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},        {Qt::Key_Home, VK_HOME},      {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},          {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Insert, VK_INSERT},  {Qt::Key_Delete, VK_DELETE},  {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},      {Qt::Key_Alt, 0x12},          {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},     {Qt::Key_Print, 0x2C},        {Qt::Key_Meta, 0x5B},
    {Qt::Key_Menu, 0x5D},         {Qt::Key_NumLock, 0x90},      {Qt::Key_ScrollLock, 0x91},
};

}  // namespace

// Letters, digits and function keys are consecutive on both sides and are computed: F5 is 0x70 + 4
// = 0x74. Other keys come from the table. Zero means that there is no virtual key, and the event
// hub then makes no KeyDown or KeyUp call.
uint16_t PlatformInternal::VirtualKeyOf(int QtKey) {
  if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) return static_cast<uint16_t>('A' + (QtKey - Qt::Key_A));
  if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return static_cast<uint16_t>('0' + (QtKey - Qt::Key_0));
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24) return static_cast<uint16_t>(0x70 + (QtKey - Qt::Key_F1));
  for (const auto& E : KeyTable)
    if (E.QtKey == QtKey) return E.VirtualKey;
  return 0;
}

int PlatformInternal::QtKeyOf(uint16_t VirtualKey) {
  if (VirtualKey >= 'A' && VirtualKey <= 'Z') return Qt::Key_A + (VirtualKey - 'A');
  if (VirtualKey >= '0' && VirtualKey <= '9') return Qt::Key_0 + (VirtualKey - '0');
  // 0x87 is 0x70 + 23, the last of the 24 function keys, which matches the F1 to F24 range in
  // VirtualKeyOf.
  if (VirtualKey >= 0x70 && VirtualKey <= 0x87) return Qt::Key_F1 + (VirtualKey - 0x70);
  for (const auto& E : KeyTable)
    if (E.VirtualKey == VirtualKey) return E.QtKey;
  return 0;
}

// ---------------------------------------------------------------------------
// Control state and the widget map

struct TControl::TPrivate {
  // Turns null by itself when the toolkit deletes the widget, for instance together with its
  // parent widget. WidgetCreated stays true then, so Handle returns null instead of making a
  // second widget.
  QPointer<QWidget> Widget;
  bool WidgetCreated = false;
  Qt::FocusPolicy NaturalFocus = Qt::NoFocus;  // the widget's own policy, before TabStop
  bool ClickPending = false;                   // a left press in the control awaits its release
  // Set while AlignControls runs on this container. The bounds it gives to the children would
  // otherwise ask for the same layout again.
  bool Aligning = false;
  TControl* AlignRequester = nullptr;  // the child whose change asked for the layout
  // Tells whether ApplyColor has put a palette on the widget, so that a return to clDefault resets
  // a palette of ours and leaves an untouched widget alone.
  bool PaletteSet = false;
  // Kept apart from FControls: SetTabOrder rearranges this list without changing the order of the
  // children used for alignment.
  std::vector<TWinControl*> TabList;  // of a container: its windowed children in tab order
};

namespace {

// Entries are made by SetHandle and removed when a control gives up its widget or is destroyed.
// The map owns neither side. Child widgets that belong to a control's inside have no entry;
// FindControl reaches their control by climbing.
QHash<const QWidget*, TControl*>& WidgetMap() {
  static QHash<const QWidget*, TControl*> Map;
  return Map;
}

// Controls that exist now: a handler may free the control whose event is
// being dispatched, and the plumbing must not touch it afterwards.
std::unordered_set<const TControl*>& LiveControls() {
  static std::unordered_set<const TControl*> Set;
  return Set;
}

// Looks up the address without reading through it, so it may be asked about a pointer whose
// control a handler has just deleted. Null counts as not alive.
bool Alive(const TControl* C) { return C && LiveControls().count(C) != 0; }

// Buttons are those held down at the time of the event. On a release Qt no longer counts the
// released button, so the shift state of a MouseUp lacks it. Key events pass no buttons.
TShiftState ShiftOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons = Qt::NoButton) {
  TShiftState S;
  if (Modifiers & Qt::ShiftModifier) S.Include(ssShift);
  if (Modifiers & Qt::AltModifier) S.Include(ssAlt);
  if (Modifiers & Qt::ControlModifier) S.Include(ssCtrl);
  if (Buttons & Qt::LeftButton) S.Include(ssLeft);
  if (Buttons & Qt::RightButton) S.Include(ssRight);
  if (Buttons & Qt::MiddleButton) S.Include(ssMiddle);
  return S;
}

// Climbs from a control without a window of its own to the nearest one that has one. The loop ends
// at a TWinControl or at null, which is why the unchecked cast after it holds.
TWinControl* WindowedControlOf(TControl* C) {
  while (C && !dynamic_cast<TWinControl*>(C)) C = C->GetParent();
  return static_cast<TWinControl*>(C);
}

bool IsForm(const TControl* C) { return dynamic_cast<const TCustomForm*>(C) != nullptr; }

}  // namespace

// Access to the controls' private state for the event plumbing below.
struct TControlAccess {
  // The helpers in this file are free functions and cannot reach private members themselves; they
  // go through here.
  static TControl::TPrivate& Of(const TControl* C) { return *C->P; }
  static QWidget* Client(const TControl* C) { return C->ClientHandle(); }
  static std::vector<TWinControl*>& TabList(TWinControl* C) { return C->P->TabList; }
  static bool TabStop(const TWinControl* C) { return C->FTabStop; }
};

// The widget in which children and client coordinates live: the viewport of a scroll area, for
// example, and the control's own widget when ClientHandle gives none.
QWidget* ClientWidget(const TControl* Control) {
  if (!Control) return nullptr;
  QWidget* Client = Control->ClientHandle();
  return Client ? Client : Control->Handle();
}

// Climbs the parent widgets until one is in the map, so a viewport or an in-place editor is taken
// for the control around it. Null when the climb passes the top without a match.
TControl* FindControl(QWidget* Widget) {
  const auto& Map = WidgetMap();
  for (QWidget* W = Widget; W; W = W->parentWidget())
    if (TControl* C = Map.value(W, nullptr)) return C;
  return nullptr;
}

namespace {

// A scroll area lays out its viewport only when it gets its resize event,
// which the toolkit holds back while the widget is hidden. The client size of
// a control not yet shown is needed all the same (alignment, ClientWidth).
QWidget* LaidOutClient(const TControl* C) {
  QWidget* Handle = C->Handle();
  QWidget* Client = ClientWidget(C);
  // Needed only where the client is a separate widget and the resize event is still outstanding. A
  // control that is its own client has the right size as soon as its geometry is set.
  if (Handle && Client && Client != Handle && Handle->testAttribute(Qt::WA_PendingResizeEvent)) {
    QResizeEvent E(Handle->size(), QSize());
    QCoreApplication::sendEvent(Handle, &E);
  }
  return Client;
}

TPoint ClientPointOf(const TControl* C, const QPoint& Global) {
  const QPoint P = ClientWidget(C)->mapFromGlobal(Global);
  return {P.x(), P.y()};
}

// A plain colour is taken apart from its low byte up: 0x0000FF gives QColor(255, 0, 0). A system
// colour is looked up in the application palette at each call; an index without a case of its own,
// such as the 0x04 of clMenu, gets the button colour. clNone and clDefault are sorted out by
// ApplyColor before they get here.
QColor ToQColor(TColor Color) {
  const auto Raw = static_cast<uint32_t>(Color);
  if ((Raw & 0xFF000000u) == 0xFF000000u) {
    const QPalette Pal = QApplication::palette();
    switch (Raw & 0xFF) {
      case 0x05: return Pal.color(QPalette::Base);
      case 0x08: return Pal.color(QPalette::WindowText);
      case 0x0D: return Pal.color(QPalette::Highlight);
      case 0x0E: return Pal.color(QPalette::HighlightedText);
      case 0x10: return Pal.color(QPalette::Dark);
      case 0x11: return Pal.color(QPalette::PlaceholderText);
      case 0x12: return Pal.color(QPalette::ButtonText);
      case 0x14: return Pal.color(QPalette::Light);
      case 0x15: return Pal.color(QPalette::Shadow);
      case 0x16: return Pal.color(QPalette::Midlight);
      case 0x17: return Pal.color(QPalette::ToolTipText);
      case 0x18: return Pal.color(QPalette::ToolTipBase);
      case 0x0F:
      default: return Pal.color(QPalette::Button);
    }
  }
  return QColor(Raw & 0xFF, (Raw >> 8) & 0xFF, (Raw >> 16) & 0xFF);
}

// ---------------------------------------------------------------------------
// The drag engine: automatic and programmatic dragging between controls,
// driven by the mouse events the layer sees (so tests drive it the same way).
class TDragEngine {
public:
  // Pending means that the source is known but the pointer has not moved far enough; no drag event
  // has been sent yet. DragOver, DragDrop and DoEndDrag are called for a drag that reached
  // Dragging.
  enum class TPhase { Idle, Pending, Dragging };

  static TDragEngine& Instance() {
    static TDragEngine Engine;
    return Engine;
  }

  TPhase Phase() const { return FPhase; }
  TControl* Source() const { return FSource; }
  // Prefers the position from the last mouse event over the real pointer, because sent events need
  // not move the pointer. The pointer is asked as long as no mouse event has been seen.
  QPoint LastGlobal() const { return FHaveLast ? FLastGlobal : QCursor::pos(); }
  void SawMouseAt(const QPoint& Global) {
    FLastGlobal = Global;
    FHaveLast = true;
  }

  // Keeps the press twice: in the source's client coordinates for DoStartDrag, and on the screen
  // for the distance test, which must hold even if the source moves.
  void Arm(TControl* Source, TPoint Press, const QPoint& Global) {
    FSource = Source;
    FPress = Press;
    FPressGlobal = Global;
    FTarget = nullptr;
    FPhase = TPhase::Pending;
  }

  // Horizontal and vertical distance are added: with a start distance of 10, a move of 6 right and
  // 4 down is enough.
  bool PastThreshold(const QPoint& Global) const {
    return (Global - FPressGlobal).manhattanLength() >= QApplication::startDragDistance();
  }

  // The phase changes before the handler runs, so Dragging() is already true inside it and EndDrag
  // works from there. The handler may thus end the drag, and whatever follows Start must look at
  // the phase again, as MoveTo does. The source is copied because Reset clears the field.
  void Start() {
    FPhase = TPhase::Dragging;
    TControl* S = FSource;
    TControlAccess::Of(S).ClickPending = false;  // the release ends a drag, not a click
    Dispatch(S, [&] { S->DoStartDrag(FPress.X, FPress.Y); });
  }

  void Reset() {
    FPhase = TPhase::Idle;
    FSource = nullptr;
    FTarget = nullptr;
    RestoreCursor();
  }

  // Moves the drag to a screen point: the control left behind hears dsDragLeave, then the one now
  // under the pointer hears dsDragEnter, or dsDragMove if it is the same. Each handler may end the
  // drag or free a control, so the phase is tested after each call and pointers are tested with
  // Alive before they are used again.
  void MoveTo(const QPoint& Global) {
    if (FPhase != TPhase::Dragging) return;
    TControl* Now = ControlAt(Global);
    if (Now != FTarget && FTarget) {
      TControl* Old = FTarget;
      const TPoint P = ClientPointOf(Old, Global);
      bool Accept = true;
      Dispatch(Old, [&] { Old->DragOver(FSource, P.X, P.Y, dsDragLeave, Accept); });
      if (FPhase != TPhase::Dragging) return;
      // The old target's handler may have freed the control now under the
      // pointer.
      if (Now && !Alive(Now)) Now = ControlAt(Global);
    }
    // Must be worked out before FTarget is overwritten. If the old target was destroyed, Forget
    // has made FTarget null, and the next control is properly entered rather than moved over.
    const TDragState State = Now != FTarget ? dsDragEnter : dsDragMove;
    FTarget = Now;
    if (!Now) {
      ShowCursor(crNoDrop);
      return;
    }
    const TPoint P = ClientPointOf(Now, Global);
    bool Accept = true;
    Dispatch(Now, [&] { Now->DragOver(FSource, P.X, P.Y, State, Accept); });
    if (FPhase != TPhase::Dragging) return;
    ShowCursor(Accept && Alive(Now) ? Now->GetDragCursor() : crNoDrop);
  }

  // Ends the drag with a release at the given point. The target is asked once more with
  // dsDragLeave, and its answer to that call decides whether DragDrop follows. The source hears of
  // the end in either case, with the target if the drop was taken and with null and 0, 0 if not.
  void Drop(const QPoint& Global) {
    if (FPhase != TPhase::Dragging) return;
    // The release may come at a point no move was reported for. The control there must first be
    // entered, and the former target left, before it is asked about the drop.
    if (ControlAt(Global) != FTarget) MoveTo(Global);
    if (FPhase != TPhase::Dragging) return;
    TControl* Target = FTarget;
    bool Accept = false;
    TPoint P;
    if (Target) {
      P = ClientPointOf(Target, Global);
      Accept = true;
      Dispatch(Target, [&] { Target->DragOver(FSource, P.X, P.Y, dsDragLeave, Accept); });
      if (FPhase != TPhase::Dragging) return;
      if (Accept && Alive(Target)) {
        Dispatch(Target, [&] { Target->DragDrop(FSource, P.X, P.Y); });
        if (FPhase != TPhase::Dragging) return;
      }
    }
    // Tested again because the DragDrop handler may have freed the target; the source is then told
    // of no target instead of receiving a dangling pointer.
    if (Accept && Alive(Target)) Finish(Target, P.X, P.Y);
    else Finish(nullptr, 0, 0);
  }

  // A pending drag disappears without an event, since none announced it. A running one is taken
  // off its target and then reported to the source with a null target.
  void Cancel() {
    if (FPhase == TPhase::Pending) {
      Reset();
      return;
    }
    if (FPhase != TPhase::Dragging) return;
    if (TControl* Target = FTarget) {
      const TPoint P = ClientPointOf(Target, LastGlobal());
      bool Accept = true;
      Dispatch(Target, [&] { Target->DragOver(FSource, P.X, P.Y, dsDragLeave, Accept); });
      if (FPhase != TPhase::Dragging) return;
    }
    Finish(nullptr, 0, 0);
  }

  // A control is going: a drag from it ends silently, one over it forgets it.
  void Forget(const TControl* C) {
    // Called from the destructor of TControl. Reset also puts the cursor back, which would
    // otherwise stay changed with no drag left to restore it.
    if (C == FSource) Reset();
    if (C == FTarget) FTarget = nullptr;
  }

private:
  // The engine is back to Idle, with the cursor restored, before the source hears of the end, so a
  // handler may begin a new drag. The source is copied first because Reset clears it, and checked
  // because a handler may have deleted it.
  void Finish(TControl* Target, int X, int Y) {
    TControl* S = FSource;
    Reset();
    if (Alive(S)) Dispatch(S, [&] { S->DoEndDrag(Target, X, Y); });
  }

  // The control under a screen point. The source's own window is asked first:
  // on a platform without a window manager several test windows may overlap
  // at the same place, and a drag nearly always stays inside its window.
  TControl* ControlAt(const QPoint& Global) const {
    QWidget* Hit = nullptr;
    if (Alive(FSource)) {
      QWidget* Window = FSource->Handle()->window();
      if (Window->isVisible() && Window->geometry().contains(Global)) {
        // Null here means that the point lies on the window itself and not on a child, so the
        // window is taken as the hit.
        Hit = Window->childAt(Window->mapFromGlobal(Global));
        if (!Hit) Hit = Window;
      }
    }
    if (!Hit) Hit = QApplication::widgetAt(Global);
    // Disabled controls take no part in dragging: the point counts for the nearest enabled control
    // around them, or for none.
    TControl* C = FindControl(Hit);
    while (C && !C->GetEnabled()) C = C->GetParent();
    return C;
  }

  // Qt stacks override cursors. The first call of a drag pushes one and later calls replace it, so
  // that the single restore in RestoreCursor brings back what was there before, however often the
  // shape changed.
  void ShowCursor(TCursor Cursor) {
    const QCursor Shape(static_cast<Qt::CursorShape>(QtCursorShape(Cursor)));
    if (FCursorSet) {
      QApplication::changeOverrideCursor(Shape);
    } else {
      QApplication::setOverrideCursor(Shape);
      FCursorSet = true;
    }
  }

  void RestoreCursor() {
    if (!FCursorSet) return;
    FCursorSet = false;
    QApplication::restoreOverrideCursor();
  }

  TPhase FPhase = TPhase::Idle;
  TControl* FSource = nullptr;
  TControl* FTarget = nullptr;
  TPoint FPress;
  QPoint FPressGlobal;
  QPoint FLastGlobal;
  bool FHaveLast = false;
  bool FCursorSet = false;
};

// ---------------------------------------------------------------------------
// The event hub: one application-wide filter that turns the toolkit's input
// into the controls' dispatch points, and follows the focus for OnEnter and
// OnExit. An application filter sees the events of widgets created later
// (a tree's in-place editor) without anyone installing anything on them.
class TEventHub : public QObject {
public:
  static TEventHub& Instance() {
    // Made when the first control gets a widget. The constructor needs qApp, so the application
    // object must exist by then.
    static TEventHub* Hub = new TEventHub();  // lives as long as the toolkit
    return *Hub;
  }

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    // An application filter also sees events for objects that are not widgets, such as the native
    // window objects through which input passes first. Only widgets can be looked up in the map.
    if (!Watched->isWidgetType()) return false;
    auto* W = static_cast<QWidget*>(Watched);
    switch (E->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        return Mouse(W, static_cast<QMouseEvent*>(E));
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return Key(W, static_cast<QKeyEvent*>(E));
      case QEvent::Resize:
        Resized(W);
        return false;
      case QEvent::Close:
        // Asks the form before the widget closes. On a refusal the event is ignored and also
        // withheld from the widget, which would otherwise accept it. A form being destroyed is no
        // longer asked.
        if (auto* Form = dynamic_cast<TCustomForm*>(WidgetMap().value(W, nullptr)))
          if (!Form->GetComponentState().Contains(csDestroying) && !FormCloseQuery(Form)) {
            E->ignore();
            return true;
          }
        return false;
      case QEvent::Show:
        // A window the window manager brings back from an icon shows again
        // spontaneously: that is no showing of the form.
        if (E->spontaneous()) return false;
        if (auto* Form = dynamic_cast<TCustomForm*>(WidgetMap().value(W, nullptr)))
          if (!Form->GetComponentState().Contains(csDestroying) && W == Form->Handle()) FormShown(Form);
        return false;
      default:
        return false;
    }
  }

private:
  TEventHub() {
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [](QWidget*, QWidget* Now) { FocusChanged(Now); });
  }

  // The focus moved to Now. Enter and exit follow each form's active control:
  // a widget inside a control counts as the control, focus going to another
  // window or to nothing changes nothing.
  static void FocusChanged(QWidget* Now) {
    // Example: if focus goes from an edit to a tree, the edit gets DoExit and the tree DoEnter. If
    // it then goes to the tree's in-place editor, the target is still the tree, equal to the
    // active control, and nothing is called.
    if (!Now) return;
    TWinControl* Target = WindowedControlOf(FindControl(Now));
    if (!Target) return;
    TCustomForm* Form = GetParentForm(Target);
    if (!Form || Form == Target) return;
    if (Form->GetComponentState().Contains(csDestroying) || Target->GetComponentState().Contains(csDestroying))
      return;
    TWinControl* Previous = Form->GetActiveControl();
    if (Previous == Target) return;
    // Set before the handlers run, so they see the new active control and a nested focus change
    // starts from the right one. Either handler may free controls, hence the Alive tests.
    Form->SetActiveControl(Target);
    if (Previous && Alive(Previous)) Dispatch(Previous, [&] { Previous->DoExit(); });
    if (Alive(Target)) Dispatch(Target, [&] { Target->DoEnter(); });
  }

  static void Resized(QWidget* W) {
    TControl* C = FindControl(W);
    auto* Container = dynamic_cast<TWinControl*>(C);
    // Children are laid out in the client widget, so its resize is the one that counts. For a
    // scroll area the outer widget's event is passed over and the viewport's is used. Inner
    // widgets that are neither are ignored.
    if (!Container || ClientWidget(C) != W) return;
    if (Container->GetComponentState().Contains(csDestroying)) return;
    Dispatch(Container, [&] { Container->AlignControls(); });
  }

  // The toolkit hands an ignored mouse event on to the parent widgets, as a
  // new event with the same time stamp and position; only the first delivery
  // counts.
  struct TMouseStamp {
    QEvent::Type Type = QEvent::None;
    quint64 Time = 0;
    QPoint Global;
    Qt::MouseButton Button = Qt::NoButton;
    Qt::MouseButtons Buttons;
    bool operator==(const TMouseStamp& O) const {
      return Type == O.Type && Time == O.Time && Global == O.Global && Button == O.Button && Buttons == O.Buttons;
    }
  };

  bool Mouse(QWidget* W, QMouseEvent* E) {
    const QPoint Global = E->globalPosition().toPoint();
    const TMouseStamp Stamp{E->type(), E->timestamp(), Global, E->button(), E->buttons()};
    // Without this, a press ignored by a child control would also call MouseDown on its parent,
    // and so on up to the form. The repeat is left to the toolkit untouched.
    if (Stamp == FLastMouse) return false;
    FLastMouse = Stamp;

    TDragEngine& Drag = TDragEngine::Instance();
    // Recorded before any handler runs, because BeginDrag called from a MouseDown handler takes
    // its starting point from here.
    Drag.SawMouseAt(Global);
    if (Drag.Phase() == TDragEngine::TPhase::Dragging) {
      // The drag has the mouse: the widgets below see none of it, or an item
      // view would drag-select along the way.
      if (E->type() == QEvent::MouseMove) Drag.MoveTo(Global);
      else if (E->type() == QEvent::MouseButtonRelease && E->button() == Qt::LeftButton) Drag.Drop(Global);
      return true;
    }
    // A press has armed a drag and it is not yet known whether it becomes one. Moves below the
    // threshold are withheld from the widget, so that an item view does not start selecting in the
    // meantime. A release returns to Idle and goes on below as an ordinary release, with
    // ClickPending still set.
    if (Drag.Phase() == TDragEngine::TPhase::Pending) {
      if (E->type() == QEvent::MouseMove) {
        // The button is up although no release was seen here. The armed drag is dropped and the
        // event handled as a plain move.
        if (!(E->buttons() & Qt::LeftButton)) {
          Drag.Reset();
        } else {
          if (Drag.PastThreshold(Global)) {
            Drag.Start();
            Drag.MoveTo(Global);
          }
          return true;
        }
      } else if (E->type() == QEvent::MouseButtonRelease && E->button() == Qt::LeftButton) {
        Drag.Reset();  // a click after all
      }
    }

    TControl* C = FindControl(W);
    // Mouse events in the inner parts of a control, such as scroll bars or an open editor, are
    // left to the toolkit; the control hears of those on its own widget or its client.
    if (!C || (W != C->Handle() && W != ClientWidget(C))) return false;
    QWidget* Client = ClientWidget(C);
    QPoint Local = E->position().toPoint();
    // Handlers get client coordinates even when the event hit the frame. With a client at (2, 2)
    // inside the widget, the frame point (1, 10) becomes (-1, 8), so negative values are possible.
    if (W != Client) Local = W->isAncestorOf(Client) ? Client->mapFrom(W, Local) : Client->mapFromGlobal(Global);
    const int X = Local.x(), Y = Local.y();
    TShiftState Shift = ShiftOf(E->modifiers(), E->buttons());
    // A move carries no button and the value is not used for it. Presses and releases of other
    // buttons than these three are not dispatched.
    TMouseButton Button = mbLeft;
    switch (E->button()) {
      case Qt::LeftButton: Button = mbLeft; break;
      case Qt::RightButton: Button = mbRight; break;
      case Qt::MiddleButton: Button = mbMiddle; break;
      default:
        if (E->type() != QEvent::MouseMove) return false;
    }

    QPointer<QWidget> Guard(W);
    // The second press of a double click arrives as MouseButtonDblClick. Clearing the flag keeps
    // its release from making another click, so the whole sequence yields one Click and one
    // DblClick.
    TControlAccess::Of(C).ClickPending &= E->type() != QEvent::MouseButtonDblClick;
    switch (E->type()) {
      case QEvent::MouseButtonPress:
        if (Button == mbLeft) TControlAccess::Of(C).ClickPending = true;
        Dispatch(C, [&] { C->MouseDown(Button, Shift, X, Y); });
        // Arms only after MouseDown, whose handler may have freed the control, changed the drag
        // mode or called BeginDrag itself. In the last case the engine is no longer idle and is
        // left as it is.
        if (Alive(C) && Button == mbLeft && C->GetDragMode() == dmAutomatic &&
            Drag.Phase() == TDragEngine::TPhase::Idle)
          Drag.Arm(C, {X, Y}, Global);
        break;
      case QEvent::MouseButtonDblClick:
        Dispatch(C, [&] { C->DblClick(); });
        break;
      case QEvent::MouseMove:
        Dispatch(C, [&] { C->MouseMove(Shift, X, Y); });
        break;
      case QEvent::MouseButtonRelease: {
        Dispatch(C, [&] { C->MouseUp(Button, Shift, X, Y); });
        // MouseUp comes before Click and may have freed the control. The flag is cleared before
        // Click runs, and Click needs the release to lie inside the control's own rectangle:
        // pressing, sliding off and letting go is no click.
        if (Button == mbLeft && Alive(C) && TControlAccess::Of(C).ClickPending) {
          TControlAccess::Of(C).ClickPending = false;
          if (C->Handle()->rect().contains(C->Handle()->mapFromGlobal(Global)))
            Dispatch(C, [&] { C->Click(); });
        }
        break;
      }
      default:
        break;
    }
    // A handler that freed the control took its widget along: the toolkit
    // must not deliver the event to it any more.
    return Guard.isNull();
  }

  bool Key(QWidget* W, QKeyEvent* E) {
    // The event with the changed character is sent from within this method and passes the filter
    // again. It must reach the widget without a second round of KeyPress.
    if (FSending) return false;
    // An ignored key goes on to the parent widgets: the focus widget's
    // ancestors, or those of whatever it was sent to.
    QWidget* Focus = QApplication::focusWidget();
    if (Focus && W != Focus && W->isAncestorOf(Focus)) return false;
    // A key sent straight to a widget without focus climbs to the parents as the same event
    // object. The stored pointer is compared and never read through, since the event may be long
    // gone.
    if (E == FLastKey && FLastKeyReceiver && W != FLastKeyReceiver && W->isAncestorOf(FLastKeyReceiver))
      return false;
    FLastKey = E;
    FLastKeyReceiver = W;

    TDragEngine& Drag = TDragEngine::Instance();
    // During a drag Escape belongs to the drag: the press cancels it and does not reach the
    // focused control.
    if (Drag.Phase() == TDragEngine::TPhase::Dragging && E->key() == Qt::Key_Escape) {
      if (E->type() == QEvent::KeyPress) Drag.Cancel();
      return true;
    }

    TWinControl* C = WindowedControlOf(FindControl(W));
    if (!C || !C->GetEnabled()) return false;
    const TShiftState Shift = ShiftOf(E->modifiers());
    QPointer<QWidget> Guard(W);

    if (E->type() == QEvent::KeyRelease) {
      // Key repeat produces pairs of release and press. Those releases are not passed on, so a
      // held key gives repeated KeyDown calls but one KeyUp at the real end.
      if (E->isAutoRepeat()) return false;
      uint16_t VK = VirtualKeyOf(E->key());
      if (!VK) return false;
      Dispatch(C, [&] { C->KeyUp(VK, Shift); });
      return Guard.isNull() || VK == 0;
    }

    // KeyDown gets the key by reference. A handler that sets it to 0 uses the key up: the widget
    // does not see it and KeyPress is not called either.
    if (uint16_t VK = VirtualKeyOf(E->key())) {
      Dispatch(C, [&] { C->KeyDown(VK, Shift); });
      if (Guard.isNull() || !Alive(C) || VK == 0) return true;
    }
    // Converted to full code points, so that a character outside the 16-bit range is offered to
    // KeyPress as one value and not as half of a surrogate pair. Keys without text, such as the
    // arrows, end here and go on to the widget.
    const QList<uint> Text = E->text().toUcs4();
    if (Text.isEmpty()) return false;
    const char32_t Original = Text.front();
    char32_t Ch = Original;
    Dispatch(C, [&] { C->KeyPress(Ch); });
    if (Guard.isNull() || Ch == 0) return true;
    if (Ch != Original) {
      // The handler changed the character: the widget gets the new one.
      const char32_t Buffer[1] = {Ch};
      // Has no key of its own, so the widget goes by the text. If a handler turned 'a' into 'A',
      // the original event is withheld and this one inserts 'A'.
      QKeyEvent Changed(E->type(), Qt::Key_unknown, E->modifiers(), QString::fromUcs4(Buffer, 1),
                        E->isAutoRepeat(), static_cast<ushort>(E->count()));
      FSending = true;
      QCoreApplication::sendEvent(W, &Changed);
      FSending = false;
      return true;
    }
    return false;
  }

  TMouseStamp FLastMouse;
  const QKeyEvent* FLastKey = nullptr;
  QPointer<QWidget> FLastKeyReceiver;
  bool FSending = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Tab order

namespace {

// Depth first: a control comes before its own children, and those before its next sibling. A
// control that Tab cannot reach is left out itself, but its children are still visited.
void CollectTabChain(TWinControl* Container, std::vector<QWidget*>& Chain) {
  for (TWinControl* C : TControlAccess::TabList(Container)) {
    QWidget* W = C->Handle();
    if (W && (W->focusPolicy() & Qt::TabFocus)) Chain.push_back(W);
    CollectTabChain(C, Chain);
  }
}

}  // namespace

void PlatformInternal::UpdateTabChain(TControl* Control) {
  if (!Control) return;
  TControl* Top = Control;
  while (Top->GetParent()) Top = Top->GetParent();
  auto* Root = dynamic_cast<TWinControl*>(Top);
  // While a form is loading, each SetParent would rebuild the chain over a half-made tree; Loaded
  // does it once at the end. During destruction the lists are being taken apart.
  if (!Root || Root->GetComponentState().Contains(csLoading) || Root->GetComponentState().Contains(csDestroying))
    return;
  std::vector<QWidget*> Chain;
  CollectTabChain(Root, Chain);
  // Pairs are linked from front to back, as Qt expects: a chain A, B, C gives (A, B) and then (B,
  // C). With fewer than two entries there is nothing to link.
  for (std::size_t I = 1; I < Chain.size(); ++I) QWidget::setTabOrder(Chain[I - 1], Chain[I]);
}

// Searches in tab order, a control before its children. A hidden or disabled control rules out
// everything inside it, while one that is merely no tab stop is still searched. Null if nothing
// qualifies.
TWinControl* PlatformInternal::FirstTabStop(TWinControl* Container) {
  if (!Container) return nullptr;
  for (TWinControl* C : TControlAccess::TabList(Container)) {
    if (!C->GetVisible() || !C->GetEnabled()) continue;
    QWidget* W = C->Handle();
    if (TControlAccess::TabStop(C) && W && (W->focusPolicy() & Qt::TabFocus)) return C;
    if (TWinControl* Inner = FirstTabStop(C)) return Inner;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// TControl

namespace {

void ApplyFont(TControl* C) {
  QWidget* W = C->Handle();
  if (C->GetParentFont() && C->GetParent()) {
    W->setFont(QFont());  // no property of its own: everything comes from the parent
    return;
  }
  QFont F;
  if (!C->GetFontName().empty()) F.setFamily(ToQString(C->GetFontName()));
  // Negative heights are the characters' height in pixels; positive ones the
  // cell height, of which the characters take about four fifths.
  const int H = C->GetFontHeight();
  // Height -11 gives 11 pixels and height 16 gives 16 * 4 / 5 = 12. The lower bound matters for
  // height 1, which would round to 0, a size Qt does not accept. Height 0 leaves the default size.
  if (H < 0) F.setPixelSize(-H);
  else if (H > 0) F.setPixelSize(std::max(1, H * 4 / 5));
  W->setFont(F);
}

void ApplyColor(TControl* C, bool& PaletteSet) {
  QWidget* W = C->Handle();
  const TColor Color = C->GetColor();
  // Without a colour the widget goes back to the inherited palette. Filling is switched off for
  // child widgets so that the parent shows through; a window has nothing behind it and keeps its
  // filling.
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
  if (!IsForm(C) && !C->GetParentColor()) Pal.setColor(QPalette::Base, Q);
  W->setPalette(Pal);
  W->setAutoFillBackground(true);
  PaletteSet = true;
}

void ApplyCursor(TControl* C) {
  QWidget* W = C->Handle();
  // An unset cursor lets the parent widget's show through, which an explicit arrow would not.
  if (C->GetCursor() == crDefault) W->unsetCursor();
  else W->setCursor(QCursor(static_cast<Qt::CursorShape>(QtCursorShape(C->GetCursor()))));
}

// A framed control (an item view, a memo) looks sunken with Ctl3D and gets
// a flat line round it without; controls without a frame have nothing to show.
void ApplyCtl3D(TWinControl* C) {
  auto* Frame = qobject_cast<QFrame*>(C->Handle());
  // A widget that was made without a frame keeps it that way: giving it a shape here would draw a
  // border it never had and take space from its client area.
  if (!Frame || Frame->frameShape() == QFrame::NoFrame) return;
  if (C->GetCtl3D()) {
    Frame->setFrameShape(QFrame::StyledPanel);
    Frame->setFrameShadow(QFrame::Sunken);
  } else {
    Frame->setFrameShape(QFrame::Box);
    Frame->setFrameShadow(QFrame::Plain);
  }
}

void ApplyVisible(TControl* C) {
  QWidget* W = C->Handle();
  if (!W) return;
  if (!W->parentWidget()) {
    // A control without a parent would show as a window of its own; only
    // forms do, and a form read from a description shows once it is loaded.
    if (!IsForm(C) || C->GetComponentState().Contains(csLoading)) return;
  }
  W->setVisible(C->GetVisible());
}

}  // namespace

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), P(std::make_unique<TPrivate>()) {
  LiveControls().insert(this);
}

TControl::~TControl() {
  // The drag engine and the live set let go of the control first, so that nothing called further
  // down, such as the parent's layout, can lead back to it.
  TDragEngine::Instance().Forget(this);
  LiveControls().erase(this);
  if (FParent) {
    TWinControl* Parent = FParent;
    auto& Siblings = Parent->FControls;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
    FParent = nullptr;
    // The control is already out of the parent's list, so this layout closes the gap without
    // touching it. An unaligned control leaves no gap.
    if (FAlign != alNone && !Parent->GetComponentState().Contains(csDestroying)) Parent->AlignControls();
  }
  // Reads the field and not Handle(), which would make a widget just to delete it. The widget may
  // also be gone already, deleted by the toolkit along with its parent.
  if (P->WidgetCreated && P->Widget) {
    QWidget* W = P->Widget;
    WidgetMap().remove(W);
    delete W;
  }
}

QWidget* TControl::Handle() const noexcept {
  // A control without a widget of its own (a plain container) gets an empty
  // one the first time anybody needs it.
  if (!P->WidgetCreated) const_cast<TControl*>(this)->SetHandle(new QWidget());
  // Null if the toolkit has deleted the widget in the meantime.
  return P->Widget;
}

QWidget* TControl::ClientHandle() const { return Handle(); }

// Ties a widget to the control, which owns it from then on and deletes it in its destructor. May
// be called again with another widget; place, children and the properties set so far are then
// carried over.
void TControl::SetHandle(QWidget* Widget) {
  QWidget* Old = P->WidgetCreated ? P->Widget.data() : nullptr;
  // Both fields are set before anything else, because the Apply functions below call Handle(),
  // which would otherwise make a widget and come back here.
  P->Widget = Widget;
  P->WidgetCreated = true;
  WidgetMap().insert(Widget, this);
  TEventHub::Instance();
  if (Old && Old != Widget) {
    // The concrete widget replaces the container made before it: it takes
    // over the place and the children.
    WidgetMap().remove(Old);
    if (Old->parentWidget()) Widget->setParent(Old->parentWidget());
    Widget->setGeometry(Old->geometry());
    const auto Children = Old->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* Child : Children) {
      // Read before setParent, which hides the child. isHidden is asked rather than isVisible,
      // because a child in a window not yet shown is not visible although nobody has hidden it.
      const bool Shown = !Child->isHidden();
      const QRect Geometry = Child->geometry();
      Child->setParent(Widget);
      Child->setGeometry(Geometry);
      Child->setVisible(Shown);
    }
    delete Old;
  }
  // Noted before the policy is narrowed below, so that SetTabStop(true) can later give the widget
  // back its own.
  P->NaturalFocus = Widget->focusPolicy();
  if (auto* Self = dynamic_cast<TWinControl*>(this); Self && !Self->FTabStop)
    Widget->setFocusPolicy((P->NaturalFocus & Qt::ClickFocus) ? Qt::ClickFocus : Qt::NoFocus);
  Widget->setEnabled(FEnabled);
  // Values set before this widget existed are applied now. Defaults are skipped so that the widget
  // keeps the look it came with.
  if (FCursor != crDefault) ApplyCursor(this);
  if (!FFontName.empty() || FFontHeight != 0) ApplyFont(this);
  if (FColor != clDefault) ApplyColor(this, P->PaletteSet);
  if (Widget->parentWidget()) ApplyVisible(this);
}

// Takes the control out of the old parent's child and tab lists, puts it at the end of the new
// one's, then picks up the inherited properties. Null only detaches it. A parent that lies inside
// the control itself is refused before anything is changed.
void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  for (TControl* A = AParent; A; A = A->GetParent())
    if (A == this) throw EInvalidOperation("A control cannot be placed inside itself");
  auto* Self = dynamic_cast<TWinControl*>(this);
  if (TWinControl* Old = FParent) {
    auto& Siblings = Old->FControls;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
    auto& Tabs = Old->P->TabList;
    if (Self) Tabs.erase(std::remove(Tabs.begin(), Tabs.end(), Self), Tabs.end());
    // Cleared before the old parent lays out its remaining children, at a moment when the control
    // belongs to neither side.
    FParent = nullptr;
    if (FAlign != alNone) Old->AlignControls();
  }
  FParent = AParent;
  QWidget* W = Handle();
  if (!AParent) {
    W->setParent(nullptr);
    return;
  }
  AParent->FControls.push_back(this);
  if (Self) AParent->P->TabList.push_back(Self);
  // Saved because setParent moves the widget to the origin of its new parent.
  const QRect Geometry = W->geometry();
  W->setParent(ClientWidget(AParent));
  W->setGeometry(Geometry);
  if (FParentColor) InheritColor(AParent->GetColor());
  if (FParentFont) InheritFont(AParent->GetFontName(), AParent->GetFontHeight());
  if (FParentShowHint) InheritShowHint(AParent->GetShowHint());
  if (Self && Self->FParentCtl3D) Self->InheritCtl3D(AParent->GetCtl3D());
  ApplyVisible(this);
  if (FAlign != alNone) AParent->AlignControls();
  UpdateTabChain(this);
}

int TControl::GetLeft() const { return Handle()->geometry().x(); }
int TControl::GetTop() const { return Handle()->geometry().y(); }
int TControl::GetWidth() const { return Handle()->geometry().width(); }
int TControl::GetHeight() const { return Handle()->geometry().height(); }
void TControl::SetLeft(int Value) { SetBounds(Value, GetTop(), GetWidth(), GetHeight()); }
void TControl::SetTop(int Value) { SetBounds(GetLeft(), Value, GetWidth(), GetHeight()); }
void TControl::SetWidth(int Value) { SetBounds(GetLeft(), GetTop(), Value, GetHeight()); }
void TControl::SetHeight(int Value) { SetBounds(GetLeft(), GetTop(), GetWidth(), Value); }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  QWidget* W = Handle();
  // Negative sizes become 0. The comparison below is made with the corrected values, and bounds
  // that change nothing cause no layout.
  const QRect New(ALeft, ATop, std::max(0, AWidth), std::max(0, AHeight));
  const QRect Old = W->geometry();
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
// The difference between outer and client size is kept: at width 200 with a client width of 196,
// asking for 300 sets the width to 304.
void TControl::SetClientWidth(int Value) { SetWidth(Value + (GetWidth() - GetClientWidth())); }
void TControl::SetClientHeight(int Value) { SetHeight(Value + (GetHeight() - GetClientHeight())); }

void TControl::RequestAlign() {
  if (FAlign == alNone || !FParent) return;
  // While the parent is laying out, it is the parent that sets these bounds, and the layout under
  // way already takes care of them.
  if (FParent->P->Aligning || FParent->GetComponentState().Contains(csDestroying)) return;
  // Valid for this one call. AlignControls uses it to place the control first among those of the
  // same alignment, and a later layout from another cause must not favour it.
  FParent->P->AlignRequester = this;
  FParent->AlignControls();
  FParent->P->AlignRequester = nullptr;
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  const TAlign Old = FAlign;
  FAlign = Value;
  // RequestAlign does nothing for an unaligned control, so a control giving up its alignment has
  // to ask the parent directly; otherwise its former strip would stay empty.
  if (FParent && Old != alNone && Value == alNone) FParent->AlignControls();
  RequestAlign();
}

void TControl::SetVisible(bool Value) {
  // Layout skips invisible controls, so hiding an aligned control gives its space to the others
  // and showing it takes the space back.
  FVisible = Value;
  ApplyVisible(this);
  RequestAlign();
}

void TControl::SetEnabled(bool Value) {
  FEnabled = Value;
  Handle()->setEnabled(Value);
}

namespace {

template <class F>
void ForEachChild(TControl* C, F&& Fn) {
  if (auto* Container = dynamic_cast<TWinControl*>(C))
    for (int I = 0; I < Container->ControlCount(); ++I) Fn(Container->Controls(I));
}

}  // namespace

// Sets the value without touching FParentColor and carries it down. A child with a colour of its
// own is passed over together with everything below it.
void TControl::InheritColor(TColor Value) {
  FColor = Value;
  ApplyColor(this, P->PaletteSet);
  ForEachChild(this, [&](TControl* C) {
    if (C->FParentColor) C->InheritColor(Value);
  });
}

void TControl::SetColor(TColor Value) {
  // Cleared before the colour is applied: ApplyColor reads it to decide whether the base colour,
  // with which editors paint their content, is set as well.
  FParentColor = false;
  InheritColor(Value);
}

void TControl::SetParentColor(bool Value) {
  // Switching it on takes over the parent's colour at once; switching it off keeps the present
  // one.
  FParentColor = Value;
  if (Value && FParent) InheritColor(FParent->GetColor());
}

// Name and height travel together, so a setter for one of them passes the other's current value
// along.
void TControl::InheritFont(const String& Name, int Height) {
  FFontName = Name;
  FFontHeight = Height;
  ApplyFont(this);
  ForEachChild(this, [&](TControl* C) {
    if (C->FParentFont) C->InheritFont(Name, Height);
  });
}

void TControl::SetFontName(const String& Value) {
  FParentFont = false;
  InheritFont(Value, FFontHeight);
}

void TControl::SetFontHeight(int Value) {
  FParentFont = false;
  InheritFont(FFontName, Value);
}

void TControl::SetParentFont(bool Value) {
  // When inheritance is switched off, ApplyFont puts the name and height inherited so far on the
  // widget as its own font, in place of the empty one that follows the parent.
  FParentFont = Value;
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

// Without Immediate the drag is only armed and starts once the mouse has moved far enough with the
// left button down. With it, the drag starts now and the control under the pointer is entered
// right away. A call while another drag is armed or running does nothing.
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
  // Another control's drag is not ended from here. A drop asked for while the drag is merely
  // pending becomes a cancel, since no target has been entered.
  if (Drag.Source() != this) return;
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
  // The callers start with Accept set to true, so a control without a handler has to refuse
  // explicitly or it would take any drop.
  if (OnDragOver) OnDragOver(this, Source, X, Y, State, Accept);
  else Accept = false;
}

void TControl::DragDrop(TObject* Source, int X, int Y) { OnDragDrop(this, Source, X, Y); }
void TControl::DoStartDrag(int, int) {}
void TControl::DoEndDrag(TObject* Target, int X, int Y) { OnEndDrag(this, Target, X, Y); }

// ---------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// Each child's destructor removes it from FControls, which is what ends the loop.
TWinControl::~TWinControl() {
  // The children's widgets live inside ours: they go first, as controls, so
  // that none of them is left with a widget the toolkit already deleted.
  while (!FControls.empty()) delete FControls.back();
  if (TWinControl* Parent = GetParent()) {
    // Done here and not in the base destructor, where the object is no longer a TWinControl.
    auto& Tabs = Parent->P->TabList;
    Tabs.erase(std::remove(Tabs.begin(), Tabs.end(), this), Tabs.end());
  }
  // FocusChanged calls the form's previous active control, so the form must not keep a pointer to
  // one that is gone.
  if (TCustomForm* Form = GetParentForm(this))
    if (Form->FActiveControl == this) Form->FActiveControl = nullptr;
}

// Focus in an inner widget, such as an editor opened inside the control, counts. Focus in a child
// control does not, because FindControl stops at the child.
bool TWinControl::Focused() const {
  QWidget* Focus = QApplication::focusWidget();
  return Focus && FindControl(Focus) == this;
}

bool TWinControl::CanFocus() const {
  // One hidden or disabled ancestor is enough to rule out focus, and the window itself must be
  // showing as well.
  for (const TControl* C = this; C; C = C->GetParent())
    if (!C->GetVisible() || !C->GetEnabled()) return false;
  QWidget* W = Handle();
  return W && W->window()->isVisible();
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  QWidget* W = Handle();
  QWidget* Window = W->window();
  // In a window that is not active, setFocus would merely note the widget for later. The enter and
  // exit calls come from the focus change that follows, not from here.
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
  // Clamped after the removal, so the largest index is the end of the shortened list. From A, B,
  // C, moving A to 1 gives B, A, C, and moving it to 5 is clamped to 2 and gives B, C, A.
  const int Index = std::clamp(Value, 0, static_cast<int>(Tabs.size()));
  Tabs.insert(Tabs.begin() + Index, this);
  UpdateTabChain(this);
}

void TWinControl::SetTabStop(bool Value) {
  FTabStop = Value;
  // Without a widget the flag is enough; SetHandle applies it later.
  if (!P->WidgetCreated) return;
  const Qt::FocusPolicy Natural = P->NaturalFocus;
  // Turning the tab stop off takes away Tab but keeps focus by mouse if the widget had it: a
  // policy of tab and click becomes click alone, and tab alone becomes none.
  P->Widget->setFocusPolicy(Value ? Natural : ((Natural & Qt::ClickFocus) ? Qt::ClickFocus : Qt::NoFocus));
  UpdateTabChain(this);
}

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

// Cuts strips off the client area in a fixed order: top, bottom, left, right, and the rest for
// alClient. In a client of 200 by 100, a top control 20 high, a bottom one 10 high and a left one
// 50 wide leave (50, 20) with size 150 by 70. SetBounds on a child lays out that child's own
// children in turn.
void TWinControl::AlignControls() {
  if (P->Aligning || FControls.empty()) return;
  QWidget* Client = LaidOutClient(this);
  int Left = 0, Top = 0, Right = Client->width(), Bottom = Client->height();
  P->Aligning = true;
  // Clears the flag on every way out, including an exception from a child; a flag left set would
  // block later layouts of this container.
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } Guard{P->Aligning};

  // The control whose change asked for the layout goes first among its
  // alignment and keeps that place against a tie, so that a control given
  // alTop at Top 0 ends up on top of the others already there.
  TControl* Requester = P->AlignRequester;
  // Collects the visible controls of one alignment, sorted by their present position, so that they
  // keep their order on screen. The list is complete before the first of them is moved.
  auto Take = [&](TAlign A) {
    std::vector<TControl*> List;
    if (Requester && Requester->GetAlign() == A && Requester->GetVisible()) List.push_back(Requester);
    for (TControl* C : FControls) {
      if (C == Requester || C->GetAlign() != A || !C->GetVisible()) continue;
      // True if C belongs in front of a control already listed. Top and left compare strictly, so
      // at equal positions C goes behind. Bottom and right compare the far edges and put C in
      // front on a tie, nearer to the edge, because those strips are handed out from the edge
      // inwards.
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
  // These do not share the space: each gets the whole remaining rectangle, and several lie on top
  // of one another.
  for (TControl* C : Take(alClient)) C->SetBounds(Left, Top, std::max(0, Right - Left), std::max(0, Bottom - Top));
}

void TWinControl::Loaded() {
  // Comes first; the steps after it catch up on what was held back while csLoading was set:
  // showing the form and linking the tab chain. The layout runs with the children in place.
  TControl::Loaded();
  if (IsForm(this)) ApplyVisible(this);
  AlignControls();
  UpdateTabChain(this);
}

// ---------------------------------------------------------------------------
// Registration

static const bool ControlsRegistered = [] {
  // Runs during static initialization, before main, so that the classes are known by the time a
  // form is read.
  RegisterIntegerIdents(ColorIdents());
  RegisterIntegerIdents(CursorIdents());

  // Each Default predicate belongs to the property just before it. Inherited values count as
  // default: Color while ParentColor holds, Font.Name while ParentFont does. This matters because
  // the setters clear the Parent flag, so storing an inherited colour would cut the control off
  // from its parent when it is read back.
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
      .EventProp("OnMouseUp", &TControl::OnMouseUp);

  // TabOrder counts as default only while it is negative, which is the case for a control without
  // a parent. Ctl3D follows ParentCtl3D in the same way as the colour follows its flag.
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
