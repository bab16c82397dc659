#pragma once
// Platform-internal: automatic and programmatic dragging between controls,
// driven by the mouse events the event hub sees (so tests drive it the same
// way a person does).
//
//   Idle --press on a control with automatic dragging--> Pending
//   Pending --move past the drag distance--> Dragging    (DoStartDrag)
//   Pending --release--> Idle                            (a click after all)
//   Dragging --move--> Dragging                          (DragOver on the control under the pointer)
//   Dragging --release--> Idle                           (DragOver dsDragLeave, DragDrop when accepted, DoEndDrag)
//   Dragging --Escape--> Idle                            (DoEndDrag with no target)

#include "platform/Controls.h"

#include <QCursor>
#include <QPoint>

class TDragEngine {
public:
  enum class TPhase { Idle, Pending, Dragging };

  static TDragEngine& Instance();

  TPhase Phase() const { return FPhase; }
  TControl* Source() const { return FSource; }
  QPoint LastGlobal() const { return FHaveLast ? FLastGlobal : QCursor::pos(); }
  void SawMouseAt(const QPoint& Global);

  void Arm(TControl* Source, TPoint Press, const QPoint& Global);
  bool PastThreshold(const QPoint& Global) const;
  void Start();
  void Reset();
  void MoveTo(const QPoint& Global);
  void Drop(const QPoint& Global);
  void Cancel();
  // A control is going: a drag from it ends silently, one over it forgets it.
  void Forget(const TControl* C);

private:
  void Finish(TControl* Target, int X, int Y);
  // The control under a screen point. The source's own window is asked first:
  // on a platform without a window manager several test windows may overlap
  // at the same place, and a drag nearly always stays inside its window.
  TControl* ControlAt(const QPoint& Global) const;
  void ShowCursor(TCursor Cursor);
  void RestoreCursor();

  TPhase FPhase = TPhase::Idle;
  TControl* FSource = nullptr;
  TControl* FTarget = nullptr;
  TPoint FPress;
  QPoint FPressGlobal;
  QPoint FLastGlobal;
  bool FHaveLast = false;
  bool FCursorSet = false;
};
