/*
 * A bar that lets the user resize the control beside it with the mouse. MouseDown picks that
 * control and the press point, MouseMove sets its size within limits, and MouseUp ends the drag
 * and reports it. The bar never moves itself: the parent's layout shifts it when the neighbour's
 * size changes.
 */
#include "platform/ExtCtrls.h"

#include <algorithm>

TSplitter::TSplitter(TComponent* AOwner) : TControl(AOwner) {
  SetWidth(3);
  SetAlign(alLeft);
  UpdateCursor();
}

TSplitter::~TSplitter() = default;

void TSplitter::Loaded() {
  TControl::Loaded();
  // The constructor chose the cursor for alLeft; the loaded Align may be another.
  UpdateCursor();
}

void TSplitter::UpdateCursor() {
  SetCursor(GetAlign() == alTop || GetAlign() == alBottom ? crVSplit : crHSplit);
}

// Finds the visible sibling of the same alignment whose edge meets the splitter's exactly: with
// alLeft, one at Left 0 and 150 wide matches a splitter at Left 150.
TControl* TSplitter::ResizedControl() const {
  TWinControl* Parent = GetParent();
  if (!Parent) return nullptr;
  for (int I = 0; I < Parent->ControlCount(); ++I) {
    TControl* C = Parent->Controls(I);
    if (C == this || C->GetAlign() != GetAlign() || !C->GetVisible()) continue;
    bool Touches = false;
    switch (GetAlign()) {
      case alLeft: Touches = C->GetLeft() + C->GetWidth() == GetLeft(); break;
      case alRight: Touches = GetLeft() + GetWidth() == C->GetLeft(); break;
      case alTop: Touches = C->GetTop() + C->GetHeight() == GetTop(); break;
      case alBottom: Touches = GetTop() + GetHeight() == C->GetTop(); break;
      default: break;
    }
    if (Touches) return C;
  }
  return nullptr;
}

void TSplitter::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  FControl = ResizedControl();
  FDown = {X, Y};
  FMoved = false;
}

// The pointer's distance from the press point, in the splitter's own
// coordinates: the splitter moves with the control it resizes, so each move
// brings it back under the pointer and the next distance counts from there.
void TSplitter::MouseMove(TShiftState Shift, int X, int Y) {
  TControl::MouseMove(Shift, X, Y);
  TWinControl* Parent = GetParent();
  if (!FControl || !Parent || !Shift.Contains(ssLeft)) return;
  const bool Across = GetAlign() == alLeft || GetAlign() == alRight;
  int Delta = Across ? X - FDown.X : Y - FDown.Y;
  // On the right and at the bottom the control lies beyond the splitter, so it grows as the
  // pointer moves towards smaller coordinates.
  if (GetAlign() == alRight || GetAlign() == alBottom) Delta = -Delta;
  if (Delta == 0) return;
  const int Size = Across ? FControl->GetWidth() : FControl->GetHeight();
  // The room beyond the splitter that the control aligned to the client
  // has, of which it keeps MinSize.
  int Beyond = 0;
  switch (GetAlign()) {
    case alLeft: Beyond = Parent->GetClientWidth() - (GetLeft() + GetWidth()); break;
    case alRight: Beyond = GetLeft(); break;
    case alTop: Beyond = Parent->GetClientHeight() - (GetTop() + GetHeight()); break;
    case alBottom: Beyond = GetTop(); break;
    default: return;
  }
  for (int I = 0; I < Parent->ControlCount(); ++I) {
    TControl* C = Parent->Controls(I);
    if (C != this && C != FControl && C->GetVisible() && C->GetAlign() == GetAlign())
      if ((Across ? C->GetLeft() > GetLeft() : C->GetTop() > GetTop()) == (GetAlign() == alLeft || GetAlign() == alTop))
        Beyond -= Across ? C->GetWidth() : C->GetHeight();
  }
  // With alLeft, a control of 150, a splitter 3 wide, a client width of 400 and MinSize 30, Beyond
  // is 247 and Largest 150 + 247 - 30 = 367. The max keeps the upper limit from falling below the
  // lower one, which std::clamp requires.
  const int Largest = std::max(FMinSize, Size + Beyond - FMinSize);
  const int NewSize = std::clamp(Size + Delta, FMinSize, Largest);
  if (NewSize == Size) return;
  if (Across)
    FControl->SetWidth(NewSize);
  else
    FControl->SetHeight(NewSize);
  FMoved = true;
}

void TSplitter::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TControl::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  // The drag state is reset before OnMoved runs, and a press that changed no size raises no event.
  const bool Moved = FMoved;
  FControl = nullptr;
  FMoved = false;
  if (Moved) OnMoved(this);
}

static const bool Registered = [] {
  RegisterClass<TSplitter, TControl>("TSplitter")
      .IntegerProp("MinSize", &TSplitter::GetMinSize, &TSplitter::SetMinSize)
      .Default([](TSplitter* S) { return S->GetMinSize() == 30; })
      .EventProp("OnMoved", &TSplitter::OnMoved);
  return true;
}();
