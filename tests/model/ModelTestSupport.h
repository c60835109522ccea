// Helpers of the data-model tests: a request-frame stand-in that holds a bag under a key, and a
// guard that pins the process time zone for goldens with dates.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Model/IParameters.h"
#include "tests/support/TzScope.h"

namespace qz::test {

// Holds a bag the way a request frame does: an interface property written in place.
class TFrameLike : public TObjectImplements {
    QZ_CLASSINFO(TFrameLike)
  public:
    static void Describe(ClassBuilder<TFrameLike>& b);
    String cmd;
    Ref<IParameters> params;
};

// Pins the process time zone while it lives and restores the previous one afterwards.
using TimeZoneScope = qz::test::TzScope;

}  // namespace qz::test
