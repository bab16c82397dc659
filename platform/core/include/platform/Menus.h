#pragma once
// Pop-up menus: a list of items shown at a point of the screen, of which the
// user picks one or none. Every menu goes through one seam, as dialogs do, so
// that tests pick the items instead of a person and no menu waits for one.

#include "platform/Classes.h"
#include "platform/Controls.h"

#include <functional>
#include <vector>

// One entry of a menu. A caption of "-" makes a separator line.
class TMenuItem : public TComponent {
public:
  explicit TMenuItem(TComponent* AOwner);

  const String& GetCaption() const noexcept { return FCaption; }
  void SetCaption(const String& Value) { FCaption = Value; }
  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  bool GetVisible() const noexcept { return FVisible; }
  void SetVisible(bool Value) noexcept { FVisible = Value; }
  // The keys that do the same outside the menu, shown beside the caption
  // ("Ctrl+X"); the menu itself does not act on them.
  const String& GetShortCutText() const noexcept { return FShortCutText; }
  void SetShortCutText(const String& Value) { FShortCutText = Value; }
  bool IsLine() const noexcept { return FCaption == "-"; }

  // Calls OnClick; a disabled item does nothing.
  virtual void Click();

  TNotifyEvent OnClick;

private:
  String FCaption;
  String FShortCutText;
  bool FEnabled = true;
  bool FVisible = true;
};

class TPopupMenu : public TComponent {
public:
  explicit TPopupMenu(TComponent* AOwner);

  int GetCount() const noexcept { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }
  // Appends an item the menu owns from then on.
  TMenuItem* Add(const String& Caption, TNotifyEvent OnClick = {}, const String& ShortCutText = {});
  // The item with that caption, or nullptr.
  TMenuItem* Find(const String& Caption) const;

  // Runs OnPopup (where the items' states are brought up to date), shows the
  // visible items at X, Y (screen coordinates) until the user picks one or
  // dismisses the menu, and then clicks the item picked. Returns once the
  // menu is gone and the item's handler has run.
  void Popup(int X, int Y);

  TNotifyEvent OnPopup;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  std::vector<TMenuItem*> FItems;  // owned as components
};

// The seam. A responder installed here is handed every menu instead of a
// window being shown, and answers with the index (into Items) of the item
// picked, or -1 when the menu is dismissed. Returns the previous responder.
struct TPopupRequest {
  struct TItem {
    String Caption;
    String ShortCutText;
    bool Enabled = true;
    bool Line = false;
  };
  std::vector<TItem> Items;  // the visible items, in order
  TPoint At;                 // screen coordinates
};
using TPopupResponder = std::function<int(const TPopupRequest&)>;
TPopupResponder SetPopupResponder(TPopupResponder Responder);
