#pragma once
// Platform-internal: the user's collator, for the units of the tree layer
// that compare or search text in the user's language.

#include <unicode/ucol.h>

namespace PlatformInternal {

// The collator of the user's locale at tertiary strength, opened once and
// kept for the life of the process; nullptr when ICU could open none. A unit
// that needs another strength works on a clone of its own.
UCollator* UserCollator();

}  // namespace PlatformInternal
