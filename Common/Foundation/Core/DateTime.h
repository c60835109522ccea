// Date-time values: TDateTime is an OLE Automation date (days since 30 December 1899, the
// fraction being the time of day; for days before that date the fraction still counts forward
// from midnight, so -1.25 is 29 December 1899 06:00). Local time is the C library's (TZ is
// honoured); the conversions re-read TZ on every call.
#pragma once

#include <cmath>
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
// The instant LocalToUTC gives, as milliseconds since 1970-01-01 00:00 UTC (DateTimeToUnixMs of
// it), for writers that spell many dates. Raises what LocalToUTC raises; false where the instant
// is too far out to count in milliseconds.
bool LocalToUTCUnixMs(TDateTime local, std::int64_t& ms,
                      TAmbiguousTime rule = TAmbiguousTime::Daylight);
// UTC to local time; NullDate and 0 come back unchanged.
TDateTime UTCToLocal(TDateTime utc);
// The local time of an instant given as milliseconds since 1970-01-01 00:00 UTC. Unlike
// UTCToLocal every instant is shifted, also the one whose UTC date-time is 0 (1899-12-30 00:00
// UTC), for callers whose values come as instants and hold no "no date" of their own.
TDateTime UnixMsToLocal(std::int64_t ms);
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

// The farthest a date may lie from day 0 to be converted: far beyond the years 1..9999 (and
// NullDate), yet small enough that milliseconds never overflow 64 bits. NaN, infinities and
// values further out are no dates.
constexpr double kMaxDateDays = 1e9;

// Milliseconds on a continuous axis whose 0 is 1899-12-30 00:00, of a date within kMaxDateDays
// of it (rounded half away from zero); OLE dates before that day count their fraction forward from
// midnight, which the sign handling undoes. Inline: they run for every date of a result set.
inline std::int64_t LinearMsOf(TDateTime value) {
    // Truncated by conversion to an integer, which is exact in this range, rather than by
    // std::trunc, which costs a dozen instructions without SSE4.1.
    const std::int64_t days = static_cast<std::int64_t>(value);
    const double frac = std::fabs(value - static_cast<double>(days));
    // The fraction of a non-negative value below 2^52 is exact.
    const double ms = frac * static_cast<double>(kMillisecondsPerDay);
    const std::int64_t whole = static_cast<std::int64_t>(ms);
    return days * kMillisecondsPerDay + whole + (ms - static_cast<double>(whole) >= 0.5 ? 1 : 0);
}

// The date of a point on that axis.
inline TDateTime DateFromLinearMs(std::int64_t ms) {
    std::int64_t days = ms / kMillisecondsPerDay;
    std::int64_t rem = ms % kMillisecondsPerDay;
    if (rem < 0) {
        rem += kMillisecondsPerDay;
        --days;
    }
    const double frac = static_cast<double>(rem) / static_cast<double>(kMillisecondsPerDay);
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

// Shifts the dates of one result set read or written between local time and UTC, answering
// exactly what LocalToUTC and UTCToLocal answer. Inside a TLocalZoneScope it remembers the last
// two ranges of times over which one offset gave the answer (far enough from a change of offset
// that no other candidate exists) and answers a value inside one with two comparisons and no
// look-up; the ranges are forgotten when the zone changes. Outside a scope (TZ may change
// between two values) every value takes the full conversion.
//
// The remembered ranges answer only after Refresh found a scope open: the owner calls it before
// each batch of dates during which no scope begins or ends (a record of a result set, a value).
class TLocalTimeShift {
  public:
    void Refresh();
    // LocalToUTC; false instead of raising (a time in the skipped hour, a value that is no
    // date), with utc untouched.
    bool TryToUTC(TDateTime local, TAmbiguousTime rule, TDateTime& utc) {
        return Shift(toUTC_, local, utc) || TryToUTCInFull(local, rule, utc);
    }
    // UTCToLocal; false instead of raising (a value that is no date), with local untouched.
    bool TryToLocal(TDateTime utc, TDateTime& local) {
        return Shift(toLocal_, utc, local) || TryToLocalInFull(utc, local);
    }

  private:
    // Milliseconds [from, to) on the linear axis that convert by adding shift.
    struct TRange {
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::int64_t shift = 0;
    };
    // The value shifted by the remembered range that holds it; false when none does (no dates
    // 0 and NullDate lie in a range: they are not shifted).
    bool Shift(const TRange (&ranges)[2], TDateTime value, TDateTime& out) const {
        if (!scoped_ || !(std::fabs(value) <= kMaxDateDays) || IsNoDate(value)) return false;
        const std::int64_t linear = LinearMsOf(value);
        for (const TRange& r : ranges) {
            if (linear >= r.from && linear < r.to) {
                out = DateFromLinearMs(linear + r.shift);
                return true;
            }
        }
        return false;
    }
    bool TryToUTCInFull(TDateTime local, TAmbiguousTime rule, TDateTime& utc);
    bool TryToLocalInFull(TDateTime utc, TDateTime& local);
    // Whether a scope is open, so that ranges may be learnt; forgets those of another zone.
    bool Learning();
    static void Remember(TRange (&ranges)[2], const TRange& range);

    bool scoped_ = false;  // a scope was open at the last Refresh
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
