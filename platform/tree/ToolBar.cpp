/*
 * Lays out a tool bar's visible, unaligned controls in one row, packed from the left edge without
 * gaps. Their order comes from their current left positions, so moving a control sideways past
 * another changes its place at the next alignment.
 */
#include "platform/ComCtrls.h"

#include "ComCtrls_p.h"
#include "Controls_p.h"

#include <QWidget>

#include <algorithm>
#include <vector>

TToolBar::TToolBar(TComponent* AOwner) : TWinControl(AOwner) {
  PlatformInternal::SetWidget(this, new QWidget());
  SetAlign(alTop);
  SetHeight(29);
}

TToolBar::~TToolBar() = default;

void TToolBar::SetButtonHeight(int Value) {
  FButtonHeight = Value;
  AlignControls();
}

void TToolBar::SetButtonWidth(int Value) {
  FButtonWidth = Value;
  AlignControls();
}

void TToolBar::AlignControls() {
  // The base class goes first, so the row is laid out after its alignment is done.
  TWinControl::AlignControls();
  std::vector<TControl*> Row;
  for (int I = 0; I < ControlCount(); ++I)
    if (TControl* C = Controls(I); C->GetAlign() == alNone && C->GetVisible()) Row.push_back(C);
  // Stable, so controls with the same left position keep their child order.
  std::stable_sort(Row.begin(), Row.end(), [](TControl* A, TControl* B) { return A->GetLeft() < B->GetLeft(); });
  int X = 0;
  for (TControl* C : Row) {
    // Centred by height: 22 in a client height of 29 gives 3, while a taller control starts at 0.
    const int Top = std::max(0, (GetClientHeight() - C->GetHeight()) / 2);
    if (C->GetLeft() != X || C->GetTop() != Top) C->SetBounds(X, Top, C->GetWidth(), C->GetHeight());
    X += C->GetWidth();
  }
}

void PlatformInternal::RegisterToolBar() {
  RegisterClass<TToolBar, TWinControl>("TToolBar")
      .IntegerProp("ButtonHeight", &TToolBar::GetButtonHeight, &TToolBar::SetButtonHeight)
      .Default([](TToolBar* B) { return B->GetButtonHeight() == 22; })
      .IntegerProp("ButtonWidth", &TToolBar::GetButtonWidth, &TToolBar::SetButtonWidth)
      .Default([](TToolBar* B) { return B->GetButtonWidth() == 23; })
      .StringProp("Caption", &TToolBar::GetCaption, &TToolBar::SetCaption);
}

static const bool Registered = (PlatformInternal::RegisterComCtrls(), true);
