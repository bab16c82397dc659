/*
 * Carries one drag at a time from the armed press to its end, telling the source and the controls
 * under the pointer about it. Arm records the press, Start opens the drag, MoveTo keeps the
 * current target and the cursor up to date, and Drop or Cancel closes it through Finish. The
 * handlers called on the way may end the drag or free controls, so MoveTo, Drop and Cancel check
 * the phase again after dispatching and go no further once it has left Dragging.
 */
#include "DragEngine_p.h"

#include "Controls_p.h"
#include "QtGlue_p.h"
#include "platform/Forms.h"

#include <QApplication>

using namespace PlatformInternal;

TDragEngine& TDragEngine::Instance() {
  static TDragEngine Engine;
  return Engine;
}

void TDragEngine::SawMouseAt(const QPoint& Global) {
  FLastGlobal = Global;
  FHaveLast = true;
}

void TDragEngine::Arm(TControl* Source, TPoint Press, const QPoint& Global) {
  FSource = Source;
  FPress = Press;
  FPressGlobal = Global;
  FTarget = nullptr;
  FPhase = TPhase::Pending;
}

// Horizontal and vertical distance are added: with a drag distance of 10, a move of 6 right and 4
// down is enough.
bool TDragEngine::PastThreshold(const QPoint& Global) const {
  return (Global - FPressGlobal).manhattanLength() >= QApplication::startDragDistance();
}

void TDragEngine::Start() {
  FPhase = TPhase::Dragging;
  TControl* S = FSource;
  TControlAccess::Of(S).ClickPending = false;  // the release ends a drag, not a click
  Dispatch(S, [&] { S->DoStartDrag(FPress.X, FPress.Y); });
}

// Tells the source nothing; Finish is the way out that calls DoEndDrag.
void TDragEngine::Reset() {
  FPhase = TPhase::Idle;
  FSource = nullptr;
  FTarget = nullptr;
  RestoreCursor();
}

void TDragEngine::MoveTo(const QPoint& Global) {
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
  const TDragState State = Now != FTarget ? dsDragEnter : dsDragMove;
  // Set before the handler runs, so that Forget can clear it if the handler frees this control.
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

void TDragEngine::Drop(const QPoint& Global) {
  if (FPhase != TPhase::Dragging) return;
  // A release over a control that no move has reached yet still gives it dsDragEnter before the
  // leave and the drop.
  if (ControlAt(Global) != FTarget) MoveTo(Global);
  if (FPhase != TPhase::Dragging) return;
  TControl* Target = FTarget;
  bool Accept = false;
  TPoint P;
  if (Target) {
    P = ClientPointOf(Target, Global);
    Accept = true;
    // The answer to this last call decides the drop; what earlier moves answered does not count.
    Dispatch(Target, [&] { Target->DragOver(FSource, P.X, P.Y, dsDragLeave, Accept); });
    if (FPhase != TPhase::Dragging) return;
    if (Accept && Alive(Target)) {
      Dispatch(Target, [&] { Target->DragDrop(FSource, P.X, P.Y); });
      if (FPhase != TPhase::Dragging) return;
    }
  }
  // A target freed by its own DragDrop is reported to the source as no target.
  if (Accept && Alive(Target)) Finish(Target, P.X, P.Y);
  else Finish(nullptr, 0, 0);
}

void TDragEngine::Cancel() {
  // DoStartDrag has not run yet, so no DoEndDrag is due.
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
void TDragEngine::Forget(const TControl* C) {
  if (C == FSource) Reset();
  if (C == FTarget) FTarget = nullptr;
}

void TDragEngine::Finish(TControl* Target, int X, int Y) {
  TControl* S = FSource;
  // Comes before the dispatch, so the DoEndDrag handler finds the engine idle and the cursor
  // restored; S keeps the source that this clears.
  Reset();
  if (Alive(S)) Dispatch(S, [&] { S->DoEndDrag(Target, X, Y); });
}

// The control under a screen point. The source's own window is asked first:
// on a platform without a window manager several test windows may overlap
// at the same place, and a drag nearly always stays inside its window.
TControl* TDragEngine::ControlAt(const QPoint& Global) const {
  QWidget* Hit = nullptr;
  if (Alive(FSource)) {
    QWidget* Window = WidgetOf(FSource)->window();
    if (Window->isVisible() && Window->geometry().contains(Global)) {
      Hit = Window->childAt(Window->mapFromGlobal(Global));
      if (!Hit) Hit = Window;
    }
  }
  if (!Hit) Hit = QApplication::widgetAt(Global);
  TControl* C = FindControl(Hit);
  while (C && !C->GetEnabled()) C = C->GetParent();
  return C;
}

void TDragEngine::ShowCursor(TCursor Cursor) {
  const QCursor Shape(static_cast<Qt::CursorShape>(QtCursorShape(Cursor)));
  // Override cursors stack up: one is pushed per drag and then changed in place, so a single
  // restore removes it.
  if (FCursorSet) {
    QApplication::changeOverrideCursor(Shape);
  } else {
    QApplication::setOverrideCursor(Shape);
    FCursorSet = true;
  }
}

void TDragEngine::RestoreCursor() {
  if (!FCursorSet) return;
  FCursorSet = false;
  QApplication::restoreOverrideCursor();
}
