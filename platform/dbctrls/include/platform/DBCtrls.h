#pragma once
// Data-aware controls: the navigator (a row of buttons acting on a dataset)
// and the memo (a multi-line editor bound to one field).

#include "platform/Controls.h"
#include "platform/DB.h"

#include <memory>

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
using TNavButtonSet = TSet<TNavigateBtn, 16>;
using ENavClick = TEvent<TObject* /*Sender*/, TNavigateBtn>;

class TNavDataLink;

// Ten buttons in a row, each with its glyph (the desktop theme's, or drawn)
// and its hint. A click on a button leaves the focus (and the editing state
// of the focused control) where it was. The navigator itself is a tab stop:
// focused, the arrow keys, Home and End choose a button and Space or Enter
// clicks it. Hidden buttons take no room; every button is as wide as it is
// with all ten shown, the row starting at the left.
class TDBNavigator : public TWinControl {
public:
  explicit TDBNavigator(TComponent* AOwner);
  ~TDBNavigator() override;

  TDataSource* GetDataSource() const noexcept;
  void SetDataSource(TDataSource* Value);
  TNavButtonSet GetVisibleButtons() const noexcept { return FVisibleButtons; }
  void SetVisibleButtons(TNavButtonSet Value);
  bool GetConfirmDelete() const noexcept { return FConfirmDelete; }
  void SetConfirmDelete(bool Value) noexcept { FConfirmDelete = Value; }

  // Calls BeforeAction, carries out the button's action on the data
  // source's dataset (when there is one that is not inactive), then calls
  // OnClick in every case. Delete asks "Delete record?" first when
  // ConfirmDelete. An error from BeforeAction (Abort, to stop silently) or
  // from the action propagates before OnClick.
  void BtnClick(TNavigateBtn Index);

  // For tests: whether the button is enabled and shown, and the button the
  // keyboard has chosen.
  bool ButtonEnabled(TNavigateBtn Index) const;
  bool ButtonVisible(TNavigateBtn Index) const;
  TNavigateBtn FocusedButton() const noexcept { return FFocusedButton; }

  void KeyDown(uint16_t& Key, TShiftState Shift) override;

  ENavClick BeforeAction;
  // The navigator's click carries the button: it hides TControl::OnClick.
  ENavClick OnClick;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TNavDataLink;
  void UpdateButtons();
  // The first visible, enabled button from From (a button's index, or one
  // past either end) going by Step, not From itself; -1 when none.
  int NextButton(int From, int Step) const;
  // Chooses Button for the keyboard, or the nearest one that can be clicked;
  // -1 keeps the choice.
  void SetFocusedButton(int Button);

  std::unique_ptr<TNavDataLink> FDataLink;
  TNavButtonSet FVisibleButtons;
  bool FConfirmDelete = true;
  TNavigateBtn FFocusedButton = nbFirst;
  struct TButtons;
  std::unique_ptr<TButtons> FButtons;
};

class TMemoDataLink;

// A plain-text editor showing one field of the current row. Typing puts the
// dataset into edit mode; the text reaches the field before any post or move.
// Empty and read-only while the dataset is inactive or the field is missing,
// and while the row's text could not be read (another program holding the
// file's lock): it never offers one row's text as another's. When the row
// changes under it (another program wrote it), it shows the new text unless
// the user is typing: then what was typed stays, and its post says whether
// it was written. Closing its window with typed text that cannot be written
// asks whether to try again, to drop the text, or to keep the window open.
// Tab moves the focus on, as on any form, unless WantTabs asks to type it.
class TDBMemo : public TWinControl {
public:
  explicit TDBMemo(TComponent* AOwner);
  ~TDBMemo() override;

  TDataSource* GetDataSource() const noexcept;
  void SetDataSource(TDataSource* Value);
  const String& GetDataField() const noexcept { return FDataField; }
  void SetDataField(const String& Value);
  bool GetReadOnly() const noexcept;
  void SetReadOnly(bool Value);
  bool GetWantTabs() const noexcept { return FWantTabs; }
  void SetWantTabs(bool Value);

  // The field shown, or nullptr.
  TField* GetField() const noexcept { return FField; }
  // The text in the editor.
  String GetText() const;
  // As if typed: puts the dataset into edit mode and replaces the text.
  void SetText(const String& Value);

  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void DoExit() override;
  bool CloseQuery() override;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TMemoDataLink;
  void UpdateField();
  void LoadText();
  void UserChangedText();
  void WriteField();
  void UpdateReadOnly();

  std::unique_ptr<TMemoDataLink> FDataLink;
  String FDataField;
  TField* FField = nullptr;
  bool FBeginEdit = false;    // our own Edit() is under way
  bool FModified = false;     // typed text not yet written to the field
  bool FWantTabs = false;
  bool FUnreadable = false;   // the row's text could not be read
  struct TEditor;
  std::unique_ptr<TEditor> FEditor;
};
