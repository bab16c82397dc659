#include "Controls_p.h"
#include "DragEngine_p.h"
#include "Forms_p.h"
#include "QtGlue_p.h"
#include "WidgetMap_p.h"
#include "platform/Forms.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

using namespace PlatformInternal;

namespace {

TWinControl* WindowedControlOf(TControl* C) {
  while (C && !dynamic_cast<TWinControl*>(C)) C = C->GetParent();
  return static_cast<TWinControl*>(C);
}

// The event hub: one application-wide filter that turns the toolkit's input
// into the controls' dispatch points, and follows the focus for OnEnter and
// OnExit. An application filter sees the events of widgets created later
// (a tree's in-place editor) without anyone installing anything on them.
class TEventHub : public QObject {
public:
  static TEventHub& Instance() {
    static TEventHub* Hub = new TEventHub();  // lives as long as the toolkit
    return *Hub;
  }

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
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
      case QEvent::ContextMenu:
        return ContextMenu(W, static_cast<QContextMenuEvent*>(E));
      case QEvent::Resize:
        Resized(W);
        return false;
      case QEvent::Close:
        if (auto* Form = dynamic_cast<TCustomForm*>(FindOwnControl(W)))
          if (!Form->GetComponentState().Contains(csDestroying) && !FormCloseQuery(Form)) {
            E->ignore();
            return true;
          }
        return false;
      case QEvent::Show:
        // A window the window manager brings back from an icon shows again
        // spontaneously: that is no showing of the form.
        if (E->spontaneous()) return false;
        if (auto* Form = dynamic_cast<TCustomForm*>(FindOwnControl(W)))
          if (!Form->GetComponentState().Contains(csDestroying) && W == WidgetOf(Form)) FormShown(Form);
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
    if (!Now) return;
    TWinControl* Target = WindowedControlOf(FindControl(Now));
    if (!Target) return;
    TCustomForm* Form = GetParentForm(Target);
    if (!Form || Form == Target) return;
    if (Form->GetComponentState().Contains(csDestroying) || Target->GetComponentState().Contains(csDestroying))
      return;
    TWinControl* Previous = Form->GetActiveControl();
    if (Previous == Target) return;
    Form->SetActiveControl(Target);
    if (Previous && Alive(Previous)) Dispatch(Previous, [&] { Previous->DoExit(); });
    if (Alive(Target)) Dispatch(Target, [&] { Target->DoEnter(); });
  }

  static void Resized(QWidget* W) {
    TControl* C = FindControl(W);
    auto* Container = dynamic_cast<TWinControl*>(C);
    if (!Container || ClientWidgetOf(C) != W) return;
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
    if (Stamp == FLastMouse) return false;
    FLastMouse = Stamp;

    TDragEngine& Drag = TDragEngine::Instance();
    Drag.SawMouseAt(Global);
    if (Drag.Phase() == TDragEngine::TPhase::Dragging) {
      // The drag has the mouse: the widgets below see none of it, or an item
      // view would drag-select along the way.
      if (E->type() == QEvent::MouseMove) Drag.MoveTo(Global);
      else if (E->type() == QEvent::MouseButtonRelease && E->button() == Qt::LeftButton) Drag.Drop(Global);
      return true;
    }
    if (Drag.Phase() == TDragEngine::TPhase::Pending) {
      if (E->type() == QEvent::MouseMove) {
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
    if (!C || (W != WidgetOf(C) && W != ClientWidgetOf(C))) return false;
    QWidget* Client = ClientWidgetOf(C);
    QPoint Local = E->position().toPoint();
    if (W != Client) Local = W->isAncestorOf(Client) ? Client->mapFrom(W, Local) : Client->mapFromGlobal(Global);
    const int X = Local.x(), Y = Local.y();
    TShiftState Shift = ShiftOf(E->modifiers(), E->buttons());
    TMouseButton Button = mbLeft;
    switch (E->button()) {
      case Qt::LeftButton: Button = mbLeft; break;
      case Qt::RightButton: Button = mbRight; break;
      case Qt::MiddleButton: Button = mbMiddle; break;
      default:
        if (E->type() != QEvent::MouseMove) return false;
    }

    QPointer<QWidget> Guard(W);
    TControlAccess::Of(C).ClickPending &= E->type() != QEvent::MouseButtonDblClick;
    switch (E->type()) {
      case QEvent::MouseButtonPress:
        if (Button == mbLeft) TControlAccess::Of(C).ClickPending = true;
        Dispatch(C, [&] { C->MouseDown(Button, Shift, X, Y); });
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
        if (Button == mbLeft && Alive(C) && TControlAccess::Of(C).ClickPending) {
          TControlAccess::Of(C).ClickPending = false;
          if (WidgetOf(C)->rect().contains(WidgetOf(C)->mapFromGlobal(Global)))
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
    if (FSending) return false;
    // An ignored key goes on to the parent widgets: the focus widget's
    // ancestors, or those of whatever it was sent to.
    QWidget* Focus = QApplication::focusWidget();
    if (Focus && W != Focus && W->isAncestorOf(Focus)) return false;
    if (E == FLastKey && FLastKeyReceiver && W != FLastKeyReceiver && W->isAncestorOf(FLastKeyReceiver))
      return false;
    FLastKey = E;
    FLastKeyReceiver = W;

    TDragEngine& Drag = TDragEngine::Instance();
    if (Drag.Phase() == TDragEngine::TPhase::Dragging && E->key() == Qt::Key_Escape) {
      if (E->type() == QEvent::KeyPress) Drag.Cancel();
      return true;
    }

    TWinControl* C = WindowedControlOf(FindControl(W));
    if (!C || !C->GetEnabled()) return false;
    const TShiftState Shift = ShiftOf(E->modifiers());
    QPointer<QWidget> Guard(W);

    if (E->type() == QEvent::KeyRelease) {
      if (E->isAutoRepeat()) return false;
      uint16_t VK = VirtualKeyOf(E->key());
      if (!VK) return false;
      Dispatch(C, [&] { C->KeyUp(VK, Shift); });
      return Guard.isNull() || VK == 0;
    }

    if (uint16_t VK = VirtualKeyOf(E->key())) {
      if (TCustomForm* Form = GetParentForm(C); Form && Form != C && Form->GetKeyPreview()) {
        Dispatch(Form, [&] { Form->KeyDown(VK, Shift); });
        if (Guard.isNull() || !Alive(C) || VK == 0) return true;
      }
      Dispatch(C, [&] { C->KeyDown(VK, Shift); });
      if (Guard.isNull() || !Alive(C) || VK == 0) return true;
      // The keys that ask for a context menu, on every platform: the
      // window system's own (the menu key, on some) is swallowed below.
      if ((VK == VK_APPS && Shift.Empty()) || (VK == VK_F10 && Shift == TShiftState{ssShift})) {
        KeyboardContextMenu(C, W);
        return true;
      }
    }
    const QList<uint> Text = E->text().toUcs4();
    if (Text.isEmpty()) return false;
    const char32_t Original = Text.front();
    char32_t Ch = Original;
    Dispatch(C, [&] { C->KeyPress(Ch); });
    if (Guard.isNull() || Ch == 0) return true;
    if (Ch != Original) {
      // The handler changed the character: the widget gets the new one.
      const char32_t Buffer[1] = {Ch};
      QKeyEvent Changed(E->type(), Qt::Key_unknown, E->modifiers(), QString::fromUcs4(Buffer, 1),
                        E->isAutoRepeat(), static_cast<ushort>(E->count()));
      FSending = true;
      QCoreApplication::sendEvent(W, &Changed);
      FSending = false;
      return true;
    }
    return false;
  }

  // A context menu asked for from the keyboard: the control first, then,
  // when it left the request unhandled, the focused widget's own menu.
  void KeyboardContextMenu(TControl* C, QWidget* W) {
    bool Handled = false;
    QPointer<QWidget> Guard(W);
    Dispatch(C, [&] { C->DoContextPopup({-1, -1}, Handled); });
    if (Handled || Guard.isNull() || !Alive(C)) return;
    const QPoint Local = W->rect().center();
    QContextMenuEvent Own(QContextMenuEvent::Keyboard, Local, W->mapToGlobal(Local));
    FSendingContextMenu = true;
    QCoreApplication::sendEvent(W, &Own);
    FSendingContextMenu = false;
  }

  // The right button's context menu goes to the control under the pointer,
  // which may take it over; the keyboard's was handled with the keys.
  bool ContextMenu(QWidget* W, QContextMenuEvent* E) {
    if (FSendingContextMenu) return false;
    if (E->reason() != QContextMenuEvent::Mouse) return true;
    // An ignored menu event goes on to the parent widgets: only the first
    // delivery counts.
    if (E == FLastContextMenu && FLastContextReceiver && W != FLastContextReceiver &&
        W->isAncestorOf(FLastContextReceiver))
      return false;
    FLastContextMenu = E;
    FLastContextReceiver = W;
    TControl* C = FindControl(W);
    if (!C || !C->GetEnabled()) return false;
    bool Handled = false;
    QPointer<QWidget> Guard(W);
    const TPoint At = ClientPointOf(C, E->globalPos());
    Dispatch(C, [&] { C->DoContextPopup(At, Handled); });
    return Handled || Guard.isNull();
  }

  TMouseStamp FLastMouse;
  const QContextMenuEvent* FLastContextMenu = nullptr;
  QPointer<QWidget> FLastContextReceiver;
  bool FSendingContextMenu = false;
  const QKeyEvent* FLastKey = nullptr;
  QPointer<QWidget> FLastKeyReceiver;
  bool FSending = false;
};

}  // namespace

void PlatformInternal::EnsureEventHub() { TEventHub::Instance(); }
