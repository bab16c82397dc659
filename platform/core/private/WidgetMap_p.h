#pragma once
// Platform-internal: which control each widget belongs to, and which
// controls exist now. FindControl and Alive (Controls_p.h) read it.

#include "platform/Controls.h"

class QWidget;

namespace PlatformInternal {

void MapWidget(const QWidget* Widget, TControl* Control);
void UnmapWidget(const QWidget* Widget);
// The control whose own widget Widget is; nullptr for any other widget.
TControl* FindOwnControl(const QWidget* Widget);

void ControlCreated(const TControl* Control);
void ControlDestroyed(const TControl* Control);

}  // namespace PlatformInternal
