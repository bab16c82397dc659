#pragma once
// Standard controls: a box of one line of text, and a label.

#include "platform/Controls.h"

#include <memory>

// A box of one line of text that the user types into. OnChange fires at
// every change of the text, typed or set from code; its keys reach KeyDown
// (and the form's, with KeyPreview) before the box takes them.
class TEdit : public TWinControl {
public:
  explicit TEdit(TComponent* AOwner);
  ~TEdit() override;

  String GetText() const;
  void SetText(const String& Value);
  // Shown greyed while the box is empty.
  const String& GetTextHint() const noexcept { return FTextHint; }
  void SetTextHint(const String& Value);
  void SelectAll();

  TNotifyEvent OnChange;

private:
  struct TEditor;
  std::unique_ptr<TEditor> FEditor;
  String FTextHint;
};

// A caption on the form; it takes no focus and no keys.
class TLabel : public TControl {
public:
  explicit TLabel(TComponent* AOwner);
  ~TLabel() override;

  const String& GetCaption() const noexcept { return FCaption; }
  void SetCaption(const String& Value);

private:
  String FCaption;
};
