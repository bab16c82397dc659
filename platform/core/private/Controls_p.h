#pragma once
// Platform-internal: the widget behind each control, and the state the event
// plumbing keeps per control. The platform's own layers (tree view, data
// controls) and the test support use it; components and the demo never see
// it: their include path does not reach this folder.

#include "platform/Controls.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class TCustomForm;

struct TControl::TPrivate {
  QPointer<QWidget> Widget;
  // The widget whose coordinates are the client area (a scroll area's
  // viewport); the control's own widget when unset.
  QPointer<QWidget> Client;
  bool WidgetCreated = false;
  Qt::FocusPolicy NaturalFocus = Qt::NoFocus;  // the widget's own policy, before TabStop
  bool ClickPending = false;                   // a left press in the control awaits its release
  bool Aligning = false;
  TControl* AlignRequester = nullptr;  // the child whose change asked for the layout
  bool PaletteSet = false;
  // Set by the form's constructor: the control is a top-level window. Kept
  // here so that controls need not know the form class.
  bool IsForm = false;
  // Of a form: the control that has, or last had, the focus.
  TWinControl* ActiveControl = nullptr;
  std::vector<TWinControl*> TabList;  // of a container: its windowed children in tab order
};

// Access to the controls' private parts for the platform's own units.
struct TControlAccess {
  static TControl::TPrivate& Of(const TControl* C) { return *C->P; }
  static std::vector<TWinControl*>& TabList(TWinControl* C) { return C->P->TabList; }
  static bool TabStop(const TWinControl* C) { return C->FTabStop; }
  static bool IsForm(const TControl* C) { return C && C->P->IsForm; }
  static void SetWidget(TControl* C, QWidget* Widget);
};

namespace PlatformInternal {

// The widget behind Control; nullptr for nullptr. A control without a widget
// of its own (a plain container) gets an empty one the first time anybody
// needs it.
QWidget* WidgetOf(const TControl* Control);
// The widget whose coordinates are Control's client area.
QWidget* ClientWidgetOf(const TControl* Control);

// Adopts the widget the control is shown through; the control owns it from
// then on. Called once, from the constructor of the concrete control. A
// container made before the call (something asked for the widget first) is
// replaced, its place and children going to the new widget.
void SetWidget(TControl* Control, QWidget* Widget);
// Names the child widget whose coordinates are the client area.
void SetClientWidget(TControl* Control, QWidget* Client);
// A point on the screen in Control's client coordinates.
TPoint ClientPointOf(const TControl* Control, const QPoint& Global);

// The control of Widget, looking through the widget's ancestors until one
// belongs to a control; nullptr when none does.
TControl* FindControl(QWidget* Widget);
// Whether Control still exists: a handler may free the control whose event
// is being dispatched, and the plumbing must not touch it afterwards.
bool Alive(const TControl* Control);

// Rebuilds the toolkit's focus chain of the window Control is in from the
// controls' tab orders.
void UpdateTabChain(TControl* Control);
// The first control inside Container, in tab order, that takes the focus
// with the Tab key; nullptr when none does.
TWinControl* FirstTabStop(TWinControl* Container);

// Installs the event hub (once): the application-wide filter that turns the
// toolkit's input into the controls' dispatch points.
void EnsureEventHub();

}  // namespace PlatformInternal
