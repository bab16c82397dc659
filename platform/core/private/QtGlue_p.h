#pragma once
// Platform-internal: the conversions between our values and the toolkit's,
// shared by every layer of the platform that talks to Qt. It knows nothing of
// forms or controls, so the data layer can use it without pulling in the
// event machinery.

#include "platform/Controls.h"

#include <QColor>
#include <QString>
#include <Qt>

namespace PlatformInternal {

// Our strings are UTF-8.
inline QString ToQString(const String& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }
inline String FromQString(const QString& S) { return S.toUtf8().toStdString(); }

// Qt::CursorShape of a cursor, and back (crDefault when none fits).
Qt::CursorShape QtCursorShape(TCursor Cursor);
TCursor CursorOfQtShape(int Shape);

// Qt::Key of a virtual key code and back; 0 when there is none.
int QtKeyOf(uint16_t VirtualKey);
uint16_t VirtualKeyOf(int QtKey);

// The shift state of a keyboard or mouse event.
TShiftState ShiftOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons = Qt::NoButton);

// A colour as the toolkit paints it: system colours come from the
// application's palette.
QColor ToQColor(TColor Color);

}  // namespace PlatformInternal
