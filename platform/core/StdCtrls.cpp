/*
 * Wraps two toolkit widgets, a one-line editor and a text label, as controls and registers their
 * stored properties. The editor's text lives in its widget alone and is converted on each read and
 * write, while the hint and the label's caption are also kept as members.
 */
#include "platform/StdCtrls.h"

#include "platform/Forms.h"

#include "Controls_p.h"
#include "QtGlue_p.h"

#include <QLabel>
#include <QLineEdit>

using PlatformInternal::FromQString;
using PlatformInternal::ToQString;

struct TEdit::TEditor {
  QLineEdit* Widget = nullptr;
};

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner), FEditor(std::make_unique<TEditor>()) {
  auto* W = new QLineEdit;
  FEditor->Widget = W;
  W->setClearButtonEnabled(false);
  // The widget is the connection's context, so the connection ends with it. The signal comes for
  // setText as well as for typing, so OnChange runs for both.
  QObject::connect(W, &QLineEdit::textChanged, W, [this] { Dispatch(this, [&] { OnChange(this); }); });
  PlatformInternal::SetWidget(this, W);
  SetWidth(121);
  SetHeight(21);
}

TEdit::~TEdit() = default;

String TEdit::GetText() const { return FromQString(FEditor->Widget->text()); }

void TEdit::SetText(const String& Value) {
  // Equal text is not set again, since setText would drop the selection and move the cursor to the
  // end.
  if (Value != GetText()) FEditor->Widget->setText(ToQString(Value));
}

void TEdit::SetTextHint(const String& Value) {
  FTextHint = Value;
  FEditor->Widget->setPlaceholderText(ToQString(Value));
}

void TEdit::SelectAll() { FEditor->Widget->selectAll(); }

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
  auto* W = new QLabel;
  W->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  W->setIndent(6);  // a label beside another control does not touch it
  PlatformInternal::SetWidget(this, W);
  SetWidth(65);
  SetHeight(13);
}

TLabel::~TLabel() = default;

void TLabel::SetCaption(const String& Value) {
  FCaption = Value;
  if (auto* W = qobject_cast<QLabel*>(PlatformInternal::WidgetOf(this))) W->setText(ToQString(Value));
}

// Registration is a side effect of initialising this constant.
static const bool Registered = [] {
  RegisterClass<TEdit, TWinControl>("TEdit")
      .StringProp("Text", &TEdit::GetText, &TEdit::SetText)
      .Default([](TEdit* E) { return E->GetText().empty(); })
      .StringProp("TextHint", &TEdit::GetTextHint, &TEdit::SetTextHint)
      .Default([](TEdit* E) { return E->GetTextHint().empty(); })
      .EventProp("OnChange", &TEdit::OnChange);
  RegisterClass<TLabel, TControl>("TLabel")
      .StringProp("Caption", &TLabel::GetCaption, &TLabel::SetCaption)
      .Default([](TLabel* L) { return L->GetCaption().empty(); });
  return true;
}();
