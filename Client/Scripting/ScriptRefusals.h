// The refusals of script classes that scripts may not construct (static-only classes and
// objects made by the library itself): the message their constructor raises, "%s" standing for
// the script class the script named.
#pragma once

#include "Common/Foundation/Core/Text.h"

namespace qz {

// The refusal of a static-only or library-made class, or null for a class without one here.
const char16_t* RefusalOf(const String& scriptName);

}  // namespace qz
