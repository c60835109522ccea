// Pins the process time zone for one test and restores the previous one after it, so date
// conversions can be checked against fixed zones (UTC, Europe/Berlin, a POSIX rule).
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace qz::test {

class TzScope {
  public:
    explicit TzScope(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TzScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TzScope(const TzScope&) = delete;
    TzScope& operator=(const TzScope&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

}  // namespace qz::test
