// The focus chain of a window follows the controls' tab orders.

#include "Controls_p.h"

using namespace PlatformInternal;

namespace {

// Walks depth first, putting a container's own widget before those inside it. A control without a
// tab-focusable widget adds nothing itself, but its children are still visited.
void CollectTabChain(TWinControl* Container, std::vector<QWidget*>& Chain) {
  for (TWinControl* C : TControlAccess::TabList(Container)) {
    QWidget* W = WidgetOf(C);
    if (W && (W->focusPolicy() & Qt::TabFocus)) Chain.push_back(W);
    CollectTabChain(C, Chain);
  }
}

}  // namespace

void PlatformInternal::UpdateTabChain(TControl* Control) {
  if (!Control) return;
  // Climbs to the outermost parent, since a change to one control can affect the order of the
  // whole window.
  TControl* Top = Control;
  while (Top->GetParent()) Top = Top->GetParent();
  auto* Root = dynamic_cast<TWinControl*>(Top);
  if (!Root || Root->GetComponentState().Contains(csLoading) || Root->GetComponentState().Contains(csDestroying))
    return;
  std::vector<QWidget*> Chain;
  CollectTabChain(Root, Chain);
  // Links neighbours from front to back: A, B, C gives (A, B), then (B, C). Qt builds the chain
  // from successive calls, so their order matters.
  for (std::size_t I = 1; I < Chain.size(); ++I) QWidget::setTabOrder(Chain[I - 1], Chain[I]);
}

TWinControl* PlatformInternal::FirstTabStop(TWinControl* Container) {
  if (!Container) return nullptr;
  for (TWinControl* C : TControlAccess::TabList(Container)) {
    // Skipping here also skips everything inside a hidden or disabled control.
    if (!C->GetVisible() || !C->GetEnabled()) continue;
    QWidget* W = WidgetOf(C);
    if (TControlAccess::TabStop(C) && W && (W->focusPolicy() & Qt::TabFocus)) return C;
    if (TWinControl* Inner = FirstTabStop(C)) return Inner;
  }
  return nullptr;
}

