#include "Common/Foundation/Core/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"

namespace qz {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (valid for every year we accept).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr std::int64_t kEpochDays = 25569;
// 1970-01-01 00:00 on the linear millisecond axis.
constexpr std::int64_t kEpochMs = kEpochDays * kMillisecondsPerDay;

// Milliseconds on a continuous axis whose 0 is 1899-12-30 00:00. OLE dates before that day
// count their fraction forward from midnight, which the sign handling below undoes. Raises
// EConvertError for NaN, infinities and values too far out to count in milliseconds (values read
// from a wire or a file may be anything).
std::int64_t ToLinearMs(TDateTime value) {
    if (!(std::fabs(value) <= kMaxDateDays))
        throw EConvertError(Format("'%s' is not a valid date and time", {FloatToStrG(value, 15)}));
    return LinearMsOf(value);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Unix seconds and the linear millisecond axis.
std::int64_t UnixSecondsOfLinear(std::int64_t linear) {
    return FloorDiv(linear - kEpochMs, 1000);
}
std::int64_t LinearOfUnixSeconds(std::int64_t secs) {
    return secs * 1000 + kEpochMs;
}

// The local wall clock of a UTC second, read as if it were UTC seconds.
bool LocalWallSeconds(std::time_t t, std::int64_t& wall, bool* isDst = nullptr) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return false;
    wall = DaysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday)) *
               kSecondsPerDay +
           tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    if (isDst) *isDst = tm.tm_isdst > 0;
    return true;
}

}  // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    out = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochDays);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    out = static_cast<double>(ms) / static_cast<double>(kMillisecondsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime v;
    if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
    return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    TDateTime v;
    if (!TryEncodeTime(hour, minute, second, millisecond, v))
        throw EConvertError("Invalid argument to time encode");
    return v;
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
    const TDateTime date = EncodeDate(p.year, p.month, p.day);
    const TDateTime time = EncodeTime(p.hour, p.minute, p.second, p.millisecond);
    return date >= 0 ? date + time : date - time;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    const std::int64_t ms = ToLinearMs(value);
    std::int64_t days = FloorDiv(ms, kMillisecondsPerDay);
    std::int64_t rem = ms - days * kMillisecondsPerDay;
    TDateTimeParts p;
    CivilFromDays(days - kEpochDays, p.year, p.month, p.day);
    p.millisecond = static_cast<int>(rem % 1000);
    rem /= 1000;
    p.second = static_cast<int>(rem % 60);
    rem /= 60;
    p.minute = static_cast<int>(rem % 60);
    p.hour = static_cast<int>(rem / 60);
    return p;
}

int DayOfWeek(TDateTime value) {
    const std::int64_t days = FloorDiv(ToLinearMs(value), kMillisecondsPerDay);
    // 1899-12-30 was a Saturday (7).
    return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

std::int64_t DateTimeToUnixMs(TDateTime value) {
    return ToLinearMs(value) - kEpochMs;
}

TDateTime UnixMsToDateTime(std::int64_t ms) {
    std::int64_t linear;
    if (__builtin_add_overflow(ms, kEpochMs, &linear))
        throw EConvertError(Format("%d is not a valid time in milliseconds", {ms}));
    return DateFromLinearMs(linear);
}

TDateTime NowUTC() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return UnixMsToDateTime(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TDateTime Now() {
    return UTCToLocal(NowUTC());
}

namespace {

// Re-reads the time zone only when TZ changed: tzset() itself stats the zone file on every call,
// which dominated converting large result sets. Answers a generation number that changes with
// the zone, so that what was learnt about the old zone is not used for the new one.
// Scopes open on this thread, and the zone's generation when the outermost began.
thread_local int zoneScopes = 0;
thread_local unsigned zoneScopeGeneration = 0;

unsigned ReadTimeZone() {
    static std::mutex lock;
    static bool known = false;
    static std::string last;  // "" for no TZ at all, "=value" for a TZ (even an empty one)
    static unsigned generation = 0;
    const char* tz = std::getenv("TZ");
    std::lock_guard<std::mutex> guard(lock);
    const bool same =
        known && (tz ? !last.empty() && last.compare(1, std::string::npos, tz) == 0 : last.empty());
    if (same) return generation;
    last = tz ? std::string("=") + tz : std::string();
    known = true;
    ++generation;
    tzset();
    return generation;
}

unsigned RefreshTimeZone() {
    return zoneScopes > 0 ? zoneScopeGeneration : ReadTimeZone();
}

// Offsets of local time from UTC change only at the zone's transitions, so the conversions
// remember the spans of UTC seconds over which the offset stays the same and answer from them
// instead of asking the C library for every value. A span is found around the first second
// asked for by probing one day at a time outwards (up to kSpanReach each way) and narrowing the
// day in which the offset changes down to the second; a zone is taken to change its offset at
// most once a day, which every zone in the time zone database does.
struct TOffsetSpan {
    std::int64_t from = 0;  // first UTC second of the span
    std::int64_t to = 0;    // one past the last
    std::int64_t offset = 0;
};

constexpr std::int64_t kSpanReach = 400 * kSecondsPerDay;
constexpr std::size_t kMaxSpans = 1024;

struct TOffsetCache {
    unsigned generation = 0;
    std::vector<TOffsetSpan> spans;  // sorted by from, not overlapping
    std::size_t last = 0;            // the span that answered last
    // The one that answered before it: a result set's date columns (created, modified) often
    // lie in two spans, asked for in turn. Either index may be stale; it is checked first.
    std::size_t previous = 0;
};

bool OffsetFromLibrary(std::int64_t t, std::int64_t& offset) {
    std::int64_t wall;
    if (!LocalWallSeconds(static_cast<std::time_t>(t), wall)) return false;
    offset = wall - t;
    return true;
}

// The first second in (outside, inside] whose offset is `offset`; the offset at `inside` is it
// and the one at `outside` is not (or unknown), with one change between them.
std::int64_t Boundary(std::int64_t outside, std::int64_t inside, std::int64_t offset) {
    // Invariant: outside is not in the span, inside is.
    while (inside - outside > 1 || outside - inside > 1) {
        const std::int64_t mid = outside + (inside - outside) / 2;
        std::int64_t o;
        if (OffsetFromLibrary(mid, o) && o == offset)
            inside = mid;
        else
            outside = mid;
    }
    return inside;
}

TOffsetSpan FindSpan(std::int64_t t, std::int64_t offset) {
    TOffsetSpan span;
    span.offset = offset;
    std::int64_t lo = t;
    for (;;) {
        if (t - lo >= kSpanReach) break;
        const std::int64_t probe = lo - kSecondsPerDay;
        std::int64_t o;
        if (!OffsetFromLibrary(probe, o) || o != offset) {
            lo = Boundary(probe, lo, offset);
            break;
        }
        lo = probe;
    }
    std::int64_t hi = t;  // last second known to be in the span
    for (;;) {
        if (hi - t >= kSpanReach) break;
        const std::int64_t probe = hi + kSecondsPerDay;
        std::int64_t o;
        if (!OffsetFromLibrary(probe, o) || o != offset) {
            hi = Boundary(probe, hi, offset);
            break;
        }
        hi = probe;
    }
    span.from = lo;
    span.to = hi + 1;
    return span;
}

// The span of the same offset that holds UTC second t; false where the C library cannot
// convert it.
bool LocalSpan(std::int64_t t, TOffsetSpan& found) {
    thread_local TOffsetCache cache;
    const unsigned generation = RefreshTimeZone();
    if (cache.generation != generation) {
        cache.spans.clear();
        cache.last = 0;
        cache.generation = generation;
    }
    std::vector<TOffsetSpan>& spans = cache.spans;
    if (cache.last < spans.size() && t >= spans[cache.last].from && t < spans[cache.last].to) {
        found = spans[cache.last];
        return true;
    }
    if (cache.previous < spans.size() && t >= spans[cache.previous].from &&
        t < spans[cache.previous].to) {
        std::swap(cache.last, cache.previous);
        found = spans[cache.last];
        return true;
    }
    cache.previous = cache.last;
    auto it = std::upper_bound(spans.begin(), spans.end(), t,
                               [](std::int64_t v, const TOffsetSpan& s) { return v < s.from; });
    if (it != spans.begin() && t < std::prev(it)->to) {
        cache.last = static_cast<std::size_t>(std::prev(it) - spans.begin());
        found = *std::prev(it);
        return true;
    }
    std::int64_t offset;
    if (!OffsetFromLibrary(t, offset)) return false;
    TOffsetSpan span = FindSpan(t, offset);
    if (spans.size() >= kMaxSpans) spans.clear();
    // Trim against the neighbours the span may reach into, so the list stays ordered.
    it = std::upper_bound(spans.begin(), spans.end(), t,
                          [](std::int64_t v, const TOffsetSpan& s) { return v < s.from; });
    if (it != spans.begin()) span.from = std::max(span.from, std::prev(it)->to);
    if (it != spans.end()) span.to = std::min(span.to, it->from);
    it = spans.insert(it, span);
    cache.last = static_cast<std::size_t>(it - spans.begin());
    found = span;
    return true;
}

// The offset in force at UTC second t; false where the C library cannot convert it.
bool LocalOffset(std::int64_t t, std::int64_t& offset) {
    TOffsetSpan span;
    if (!LocalSpan(t, span)) return false;
    offset = span.offset;
    return true;
}

// The local wall clock of a UTC second through the cache.
bool CachedWallSeconds(std::int64_t t, std::int64_t& wall) {
    std::int64_t offset;
    if (!LocalOffset(t, offset)) return false;
    wall = t + offset;
    return true;
}

}  // namespace

namespace {

// Far from a change of offset (one span holds the wall time a day either way and the instant it
// gives), that instant is the only fit: answers it in milliseconds. False elsewhere.
bool LocalToUTCFar(std::int64_t wall, std::int64_t msPart, std::int64_t& utcMs) {
    TOffsetSpan span;
    if (LocalSpan(wall - kSecondsPerDay, span) && wall + kSecondsPerDay < span.to) {
        const std::int64_t candidate = wall - span.offset;
        if (candidate >= span.from && candidate < span.to) {
            utcMs = candidate * 1000 + msPart;
            return true;
        }
    }
    return false;
}

}  // namespace

bool LocalToUTCUnixMs(TDateTime local, std::int64_t& ms, TAmbiguousTime rule) {
    // Offsets are below a day: well inside the range, the shifted instant is inside it too.
    if (!IsNoDate(local) && std::fabs(local) < kMaxDateDays - 2) {
        const TLocalZoneScope zone;
        const std::int64_t localMs = DateTimeToUnixMs(local);
        const std::int64_t wall = FloorDiv(localMs, 1000);
        if (LocalToUTCFar(wall, localMs - wall * 1000, ms)) return true;
    }
    const TDateTime utc = LocalToUTC(local, rule);
    if (!(std::fabs(utc) <= kMaxDateDays)) return false;
    ms = DateTimeToUnixMs(utc);
    return true;
}

TDateTime LocalToUTC(TDateTime local, TAmbiguousTime rule) {
    if (IsNoDate(local)) return local;
    // One look at TZ for the six probes below.
    const TLocalZoneScope zone;
    const std::int64_t ms = DateTimeToUnixMs(local);
    const std::int64_t wall = FloorDiv(ms, 1000);
    const std::int64_t msPart = ms - wall * 1000;
    std::int64_t far;
    if (LocalToUTCFar(wall, msPart, far)) return UnixMsToDateTime(far);
    // The offsets in force around the wall time are the only candidates; a candidate fits when
    // the instant it gives shows exactly this wall time.
    std::int64_t fits[3];
    int fitCount = 0;
    for (const std::int64_t probe : {wall - kSecondsPerDay, wall, wall + kSecondsPerDay}) {
        std::int64_t probeWall;
        if (!CachedWallSeconds(probe, probeWall)) continue;
        const std::int64_t candidate = wall - (probeWall - probe);
        std::int64_t candidateWall;
        if (CachedWallSeconds(candidate, candidateWall) && candidateWall == wall &&
            std::find(fits, fits + fitCount, candidate) == fits + fitCount)
            fits[fitCount++] = candidate;
    }
    if (fitCount == 0)
        throw ELocalTimeInvalid(Format(
            "The given \"%s\" local time is invalid (situated within the missing period prior "
            "to DST).",
            {DateTimeToStr(local)}));
    // Of two fits the earlier instant is the one before the clocks went back: daylight time.
    const std::int64_t earliest = *std::min_element(fits, fits + fitCount);
    const std::int64_t latest = *std::max_element(fits, fits + fitCount);
    const std::int64_t utc = rule == TAmbiguousTime::Daylight ? earliest : latest;
    return UnixMsToDateTime(utc * 1000 + msPart);
}

TDateTime UTCToLocal(TDateTime utc) {
    if (IsNoDate(utc)) return utc;
    return UnixMsToLocal(DateTimeToUnixMs(utc));
}

TDateTime UnixMsToLocal(std::int64_t ms) {
    const std::int64_t secs = FloorDiv(ms, 1000);
    std::int64_t wall;
    // Where the C library cannot convert, the instant stays as it is (as UTC).
    if (!CachedWallSeconds(secs, wall)) return UnixMsToDateTime(ms);
    return UnixMsToDateTime(ms + (wall - secs) * 1000);
}

TLocalZoneScope::TLocalZoneScope() {
    if (zoneScopes == 0) zoneScopeGeneration = ReadTimeZone();
    ++zoneScopes;
}

TLocalZoneScope::~TLocalZoneScope() {
    --zoneScopes;
}

// ---- TLocalTimeShift ----
//
// A range is learnt from the span of one offset that the full conversion consulted, so the
// answers from a range are those the full conversion gives: local to UTC, a wall time whose
// probes one day either side and whose candidate instant all lie in one span has that span's
// offset as its only fit; UTC to local, an instant inside a span takes its offset.

bool TLocalTimeShift::Learning() {
    if (zoneScopes == 0) return false;
    if (generation_ != zoneScopeGeneration) {
        generation_ = zoneScopeGeneration;
        toUTC_[0] = toUTC_[1] = toLocal_[0] = toLocal_[1] = TRange();
    }
    return true;
}

void TLocalTimeShift::Refresh() {
    scoped_ = Learning();
}

void TLocalTimeShift::Remember(TRange (&ranges)[2], const TRange& range) {
    ranges[1] = ranges[0];
    ranges[0] = range;
}

bool TLocalTimeShift::TryToUTCInFull(TDateTime local, TAmbiguousTime rule, TDateTime& utc) {
    if (IsNoDate(local)) {
        utc = local;
        return true;
    }
    if (!(std::fabs(local) <= kMaxDateDays)) return false;
    const std::int64_t linear = LinearMsOf(local);
    const bool scoped = Learning();
    try {
        utc = LocalToUTC(local, rule);
    } catch (const Exception&) {
        return false;
    }
    if (scoped) {
        const std::int64_t wall = UnixSecondsOfLinear(linear);
        TOffsetSpan span;
        if (LocalSpan(wall - kSecondsPerDay, span)) {
            const std::int64_t from = std::max(span.from + kSecondsPerDay, span.from + span.offset);
            const std::int64_t to = std::min(span.to - kSecondsPerDay, span.to + span.offset);
            if (wall >= from && wall < to)
                Remember(toUTC_, TRange{LinearOfUnixSeconds(from), LinearOfUnixSeconds(to),
                                        -span.offset * 1000});
        }
    }
    return true;
}

bool TLocalTimeShift::TryToLocalInFull(TDateTime utc, TDateTime& local) {
    if (IsNoDate(utc)) {
        local = utc;
        return true;
    }
    if (!(std::fabs(utc) <= kMaxDateDays)) return false;
    const std::int64_t linear = LinearMsOf(utc);
    const bool scoped = Learning();
    local = UTCToLocal(utc);
    if (scoped) {
        const std::int64_t secs = UnixSecondsOfLinear(linear);
        TOffsetSpan span;
        if (LocalSpan(secs, span))
            Remember(toLocal_, TRange{LinearOfUnixSeconds(span.from), LinearOfUnixSeconds(span.to),
                                      span.offset * 1000});
    }
    return true;
}

int UTCOffsetMinutes(TDateTime utc) {
    RefreshTimeZone();
    const std::int64_t secs = FloorDiv(DateTimeToUnixMs(utc), 1000);
    std::int64_t wall;
    if (!LocalWallSeconds(static_cast<std::time_t>(secs), wall)) return 0;
    return static_cast<int>((wall - secs) / 60);
}

String DateTimeToISO8601(TDateTime utc) {
    const TDateTimeParts p = DecodeDateTime(utc);
    if (p.year >= 0 && p.year <= 9999 && p.month >= 0 && p.month <= 99 && p.day >= 0 &&
        p.day <= 99 && p.hour >= 0 && p.hour <= 99 && p.minute >= 0 && p.minute <= 99 &&
        p.second >= 0 && p.second <= 99 && p.millisecond >= 0 && p.millisecond <= 999) {
        // Every field fits its width: the digits are put in place without printf.
        char16_t b[24];
        auto two = [&](int at, int v) {
            b[at] = static_cast<char16_t>(u'0' + v / 10);
            b[at + 1] = static_cast<char16_t>(u'0' + v % 10);
        };
        two(0, p.year / 100);
        two(2, p.year % 100);
        b[4] = u'-';
        two(5, p.month);
        b[7] = u'-';
        two(8, p.day);
        b[10] = u'T';
        two(11, p.hour);
        b[13] = u':';
        two(14, p.minute);
        b[16] = u':';
        two(17, p.second);
        b[19] = u'.';
        b[20] = static_cast<char16_t>(u'0' + p.millisecond / 100);
        two(21, p.millisecond % 100);
        b[23] = u'Z';
        return String(b, sizeof b / sizeof b[0]);
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
    return Ascii(buf);
}

namespace {
bool ReadDigits(StringView s, std::size_t& i, int count, int& out) {
    out = 0;
    for (int k = 0; k < count; ++k, ++i) {
        if (i >= s.size() || s[i] < u'0' || s[i] > u'9') return false;
        out = out * 10 + (s[i] - u'0');
    }
    return true;
}
}  // namespace

bool TryISO8601ToDateTime(StringView s, TDateTime& out) {
    std::size_t i = 0;
    TDateTimeParts p;
    if (!ReadDigits(s, i, 4, p.year) || i >= s.size() || s[i++] != u'-' ||
        !ReadDigits(s, i, 2, p.month) || i >= s.size() || s[i++] != u'-' ||
        !ReadDigits(s, i, 2, p.day))
        return false;
    std::int64_t offsetMinutes = 0;
    if (i < s.size()) {
        if (s[i] != u'T' && s[i] != u't' && s[i] != u' ') return false;
        ++i;
        if (!ReadDigits(s, i, 2, p.hour) || i >= s.size() || s[i++] != u':' ||
            !ReadDigits(s, i, 2, p.minute))
            return false;
        if (i < s.size() && s[i] == u':') {
            ++i;
            if (!ReadDigits(s, i, 2, p.second)) return false;
            if (i < s.size() && (s[i] == u'.' || s[i] == u',')) {
                ++i;
                // Fraction of any length; milliseconds rounded from the first four digits.
                int digits = 0, value = 0;
                while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
                    if (digits < 4) value = value * 10 + (s[i] - u'0');
                    ++digits;
                    ++i;
                }
                if (digits == 0) return false;
                for (int k = digits; k < 4; ++k) value *= 10;
                p.millisecond = (value + 5) / 10;
            }
        }
        if (i < s.size()) {
            if ((s[i] == u'Z' || s[i] == u'z') && i + 1 == s.size()) {
                ++i;
            } else if (s[i] == u'+' || s[i] == u'-') {
                const int sign = s[i++] == u'-' ? -1 : 1;
                int oh, om = 0;
                if (!ReadDigits(s, i, 2, oh)) return false;
                if (i < s.size() && s[i] == u':') ++i;
                if (i < s.size() && !ReadDigits(s, i, 2, om)) return false;
                if (oh > 23 || om > 59) return false;
                offsetMinutes = sign * (oh * 60 + om);
            } else {
                return false;
            }
        }
        if (i != s.size()) return false;
    }
    // Rounding a fraction up never carries into the next second.
    if (p.millisecond == 1000) p.millisecond = 999;
    TDateTime date, time;
    if (!TryEncodeDate(p.year, p.month, p.day, date) ||
        !TryEncodeTime(p.hour, p.minute, p.second, p.millisecond, time))
        return false;
    const TDateTime local = date >= 0 ? date + time : date - time;
    out = offsetMinutes == 0 ? local
                             : UnixMsToDateTime(DateTimeToUnixMs(local) - offsetMinutes * 60000);
    return true;
}

TDateTime ISO8601ToDateTime(StringView text) {
    TDateTime v;
    if (!TryISO8601ToDateTime(text, v))
        throw EConvertError(Format("'%s' is not a valid ISO 8601 date and time", {text}));
    return v;
}

}  // namespace qz
