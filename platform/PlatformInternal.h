#pragma once
// Glue shared by the platform's own sources (controls, forms, the data
// controls, test support). Components and the demo never include it. Like
// every public header here it includes no toolkit header: toolkit values
// travel as plain integers, and text as a QString declared, not defined.

#include "platform/Forms.h"

class QString;

namespace PlatformInternal {

// Our strings are UTF-8.
QString ToQString(const String& S);
String FromQString(const QString& S);

// Qt::CursorShape of a cursor, and back (crDefault when none fits).
int QtCursorShape(TCursor Cursor);
TCursor CursorOfQtShape(int Shape);

// Qt::Key of a virtual key code and back; 0 when there is none.
int QtKeyOf(uint16_t VirtualKey);
uint16_t VirtualKeyOf(int QtKey);

// Rebuilds the toolkit's focus chain of the window Control is in from the
// controls' tab orders.
void UpdateTabChain(TControl* Control);

// The first control inside Container, in tab order, that takes the focus
// with the Tab key; nullptr when none does.
TWinControl* FirstTabStop(TWinControl* Container);

// Called by the event plumbing for a form's window. FormCloseQuery returns
// whether the window may close.
bool FormCloseQuery(TCustomForm* Form);
void FormShown(TCustomForm* Form);

}  // namespace PlatformInternal
