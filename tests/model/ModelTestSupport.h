// Helpers of the data-model tests: a request-frame stand-in that holds a bag under a key, and a
// guard that pins the process time zone for goldens with dates.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "Common/Foundation/ClassInfo.h"
#include "Common/Foundation/InterfacedObject.h"
#include "Common/Model/IParameters.h"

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
class TimeZoneScope {
  public:
    explicit TimeZoneScope(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZoneScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

}  // namespace qz::test
