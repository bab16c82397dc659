/*
 * Keeps menu items, shows the visible ones and turns the user's pick back into a click. Popup
 * copies the items into a plain request and hands it to the installed responder or, without one,
 * to a real menu window. Either answers with a position in that request, and any position out of
 * range means that nothing was picked.
 */
#include "platform/Menus.h"

#include "QtGlue_p.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>

#include <algorithm>

using PlatformInternal::ToQString;

namespace {

// Built on first use, so it is there however early another static object installs a responder.
TPopupResponder& Responder() {
  static TPopupResponder R;
  return R;
}

// The menu as a window: picked with the mouse or the keyboard, Escape or a
// click elsewhere dismisses it. QMenu::exec runs a loop of its own; nothing
// of ours runs inside it, so no exception can cross it.
int ShowMenu(const TPopupRequest& Request) {
  if (!QCoreApplication::instance()) return -1;
  QMenu Menu(QApplication::activeWindow());
  std::vector<QAction*> Actions;
  for (const TPopupRequest::TItem& Item : Request.Items) {
    if (Item.Line) {
      // A separator takes a slot too, so that positions in Actions match those in Request.Items.
      Actions.push_back(Menu.addSeparator());
      continue;
    }
    QString Text = ToQString(Item.Caption);
    if (!Item.ShortCutText.empty()) Text += QLatin1Char('\t') + ToQString(Item.ShortCutText);
    QAction* Action = Menu.addAction(Text);
    Action->setEnabled(Item.Enabled);
    Actions.push_back(Action);
  }
  QAction* Picked = Menu.exec(QPoint(Request.At.X, Request.At.Y));
  const auto It = std::find(Actions.begin(), Actions.end(), Picked);
  return Picked && It != Actions.end() ? static_cast<int>(It - Actions.begin()) : -1;
}

}  // namespace

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

void TMenuItem::Click() {
  if (FEnabled && !IsLine()) OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem* TPopupMenu::Add(const String& Caption, TNotifyEvent OnClick, const String& ShortCutText) {
  auto* Item = new TMenuItem(this);
  Item->SetCaption(Caption);
  Item->SetShortCutText(ShortCutText);
  Item->OnClick = OnClick;
  FItems.push_back(Item);
  return Item;
}

TMenuItem* TPopupMenu::Find(const String& Caption) const {
  for (TMenuItem* Item : FItems)
    if (Item->GetCaption() == Caption) return Item;
  return nullptr;
}

void TPopupMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // An item deleted on its own must leave the list here, or Find and Popup would follow a dangling
  // pointer.
  if (Operation == opRemove) FItems.erase(std::remove(FItems.begin(), FItems.end(), AComponent), FItems.end());
}

void TPopupMenu::Popup(int X, int Y) {
  // Runs before the items are gathered, so the handler can still change them for this showing.
  OnPopup(this);
  TPopupRequest Request;
  Request.At = {X, Y};
  // Runs parallel to Request.Items: with A, a hidden B and C, a pick of 1 means C, not FItems[1].
  std::vector<TMenuItem*> Shown;
  for (TMenuItem* Item : FItems) {
    if (!Item->GetVisible()) continue;
    Request.Items.push_back({Item->GetCaption(), Item->GetShortCutText(), Item->GetEnabled(), Item->IsLine()});
    Shown.push_back(Item);
  }
  if (Shown.empty()) return;
  const TPopupResponder& R = Responder();
  const int Picked = R ? R(Request) : ShowMenu(Request);
  if (Picked < 0 || Picked >= static_cast<int>(Shown.size())) return;
  // The handler may free the menu: nothing of it is touched afterwards.
  Shown[static_cast<std::size_t>(Picked)]->Click();
}

TPopupResponder SetPopupResponder(TPopupResponder NewResponder) {
  TPopupResponder Previous = std::move(Responder());
  Responder() = std::move(NewResponder);
  return Previous;
}
