#pragma once
// Platform-internal: the conversions Variant and TField share. None of them
// raises: the callers decide which error to report.

#include "platform/DB.h"

#include <cstdint>

namespace PlatformInternal {

// Integer, Boolean, a whole double, or text holding one of those.
bool ToInt(const Variant& V, int64_t& Out);
// Numbers are true when not 0; text "true"/"yes", "false"/"no" (any case)
// or a number.
bool ToBool(const Variant& V, bool& Out);
bool ToFloat(const Variant& V, double& Out);
// The value as text for messages: strings unquoted, Null as "Null".
String DisplayText(const Variant& V);

}  // namespace PlatformInternal
