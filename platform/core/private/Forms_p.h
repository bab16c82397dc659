#pragma once
// Platform-internal: what the event hub asks of a form when its window is
// about to close or has just been shown.

#include "platform/Forms.h"

namespace PlatformInternal {

// Runs OnClose; returns whether the window may close.
bool FormCloseQuery(TCustomForm* Form);
// Runs OnShow and hands the focus to the form's first control.
void FormShown(TCustomForm* Form);

}  // namespace PlatformInternal
