// Date-time values: TDateTime is an OLE Automation date (days since 30 December 1899, the
// fraction being the time of day; for days before that date the fraction still counts forward
// from midnight, so -1.25 is 29 December 1899 06:00). Local time is the C library's (TZ is
// honoured); the conversions re-read TZ on every call.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// No date. A date-time of 0 counts as no date as well wherever dates are tested, and neither
// is ever shifted between local time and UTC.
constexpr TDateTime NullDate = -700000.0;

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMillisecondsPerDay = kSecondsPerDay * 1000;

// True for NullDate and for 0.
inline bool IsNoDate(TDateTime value) {
    return value == NullDate || value == 0.0;
}

// Raised for a local time that does not exist (inside the hour skipped when DST starts).
class ELocalTimeInvalid : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EArgumentException"; }
};

// Which of the two instants a local time inside the repeated hour (DST ends) stands for. The
// JSON and XML forms read such times as daylight time, the binary form as standard time.
enum class TAmbiguousTime { Daylight, Standard };

struct TDateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Building and splitting; the Try forms answer false for fields out of range (years 1..9999).
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out);
// Raise EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(const TDateTimeParts& parts);
// Rounds to the nearest millisecond.
TDateTimeParts DecodeDateTime(TDateTime value);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Milliseconds since 1970-01-01 00:00 (rounded) and back.
std::int64_t DateTimeToUnixMs(TDateTime value);
TDateTime UnixMsToDateTime(std::int64_t ms);

// The current time, local and UTC (millisecond resolution).
TDateTime Now();
TDateTime NowUTC();

// Local time to UTC. A time in the skipped hour raises ELocalTimeInvalid "The given "%s" local
// time is invalid (situated within the missing period prior to DST)."; a time in the repeated
// hour resolves by the rule. NullDate and 0 come back unchanged.
TDateTime LocalToUTC(TDateTime local, TAmbiguousTime rule = TAmbiguousTime::Daylight);
// UTC to local time; NullDate and 0 come back unchanged.
TDateTime UTCToLocal(TDateTime utc);
// The offset of local time from UTC at a UTC instant, in minutes (east positive).
int UTCOffsetMinutes(TDateTime utc);

// While one lives, the conversions on its thread take the time zone as it was when it began
// instead of looking at TZ for every value: for callers that convert many values in one go (a
// result set read or written), where that look-up cost more than the conversion. Scopes nest;
// one must end on the thread that began it.
class TLocalZoneScope {
  public:
    TLocalZoneScope();
    ~TLocalZoneScope();
    TLocalZoneScope(const TLocalZoneScope&) = delete;
    TLocalZoneScope& operator=(const TLocalZoneScope&) = delete;
};

// Shifts the dates of one result set read or written between local time and UTC, answering
// exactly what LocalToUTC and UTCToLocal answer. Inside a TLocalZoneScope it remembers the last
// two ranges of times over which one offset gave the answer (far enough from a change of offset
// that no other candidate exists) and answers a value inside one with two comparisons and no
// look-up; the ranges are forgotten when the zone changes. Outside a scope (TZ may change
// between two values) every value takes the full conversion.
class TLocalTimeShift {
  public:
    // LocalToUTC; false instead of raising (a time in the skipped hour, a value that is no
    // date), with utc untouched.
    bool TryToUTC(TDateTime local, TAmbiguousTime rule, TDateTime& utc);
    // UTCToLocal; false instead of raising (a value that is no date), with local untouched.
    bool TryToLocal(TDateTime utc, TDateTime& local);

  private:
    // Milliseconds [from, to) on the linear axis (see DateTime.cpp) that convert by adding shift.
    struct TRange {
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::int64_t shift = 0;
    };
    bool Current();
    static void Remember(TRange (&ranges)[2], const TRange& range);

    unsigned generation_ = 0;
    TRange toUTC_[2];
    TRange toLocal_[2];
};

// "yyyy-mm-ddThh:nn:ss.zzzZ" of a UTC value (the value is not shifted).
String DateTimeToISO8601(TDateTime utc);
// Reads "yyyy-mm-dd", optionally followed by "T" or a blank and "hh:nn[:ss[.fraction]]" and
// an optional "Z" or "+hh:nn"/"-hh:nn"/"+hhnn" offset; the result is UTC (an offset is taken
// away; text without a zone is taken as UTC). False for anything else.
bool TryISO8601ToDateTime(StringView text, TDateTime& out);
// Raises EConvertError "'%s' is not a valid ISO 8601 date and time".
TDateTime ISO8601ToDateTime(StringView text);

}  // namespace qz
