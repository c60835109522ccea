/*
 * Builds and checks short-lived login tokens: user name, password and a local time stamp are
 * joined by "#" and enciphered, and decoding undoes these steps and compares the stamp with the
 * clock. Stamps are formatted and parsed by hand with integer calendar arithmetic, so no locale
 * setting affects them. Times travel as TDateTime, whose negative values do not run in time order,
 * so they pass through Linear before arithmetic and return through FromLinear. The clock is a
 * parameter of both directions, and the two sides must agree on local time.
 */
#include "Common/Foundation/Crypto/LoginToken.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// One minute as a fraction of a day, the unit in which stamps are compared.
constexpr double kWindowDays = 60.0 / kSecondsPerDay;
// Days from 1899-12-30, the origin of TDateTime, to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end. 2024-03-05 gives era 5, yoe 24, doy 4, doe 8770 and the result
    // 19787.
    y -= m <= 2;
    // Integer division truncates toward zero; the shift by 399 makes it round down, so year -1
    // falls in era -1 and yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: 19787 gives era 5, doe 8770, yoe 24, doy 4 and so 2024-03-05.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far before dividing by 365; otherwise the last days of a
    // long span would slip into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted to the year before, so they get their calendar year back
    // here.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// `m` must lie in 1 to 12, as it indexes the table. 1900 has a February of 28 days, 2000 one of
// 29.
unsigned DaysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// A TDateTime before the origin counts its days negative but its time of day positive
// (-1.25 is 1899-12-29 06:00, which comes before -1.75). Linear() maps it onto a plain time
// line in days, on which times compare and subtract as expected.
double Linear(TDateTime value) {
    const double days = std::trunc(value);
    return days + std::fabs(value - days);
}

// Inverse of Linear: -0.75 has floor -1 and fraction 0.25, which gives -1.25 again. Values from 0
// on are the same in both forms.
TDateTime FromLinear(double linear) {
    const double days = std::floor(linear);
    const double frac = linear - days;
    return days >= 0 ? linear : days - frac;
}

// Takes exactly `count` ASCII digits and moves the view past them. On failure the view is
// unchanged, though `value` may hold a partial number.
bool TakeDigits(StringView& s, std::size_t count, unsigned& value) {
    if (s.size() < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (s[i] < u'0' || s[i] > u'9') return false;
        value = value * 10 + unsigned(s[i] - u'0');
    }
    s.remove_prefix(count);
    return true;
}

bool TakeChar(StringView& s, char16_t c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
}

// Keeps empty parts, so the number of parts is the number of "#" plus one: "a##b" gives three, and
// an empty text gives one empty part.
std::vector<String> SplitAtHash(StringView text) {
    std::vector<String> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(u'#', start);
        parts.emplace_back(
            text.substr(start, pos == StringView::npos ? StringView::npos : pos - start));
        if (pos == StringView::npos) return parts;
        start = pos + 1;
    }
}

}  // namespace

TDateTime LocalNow() {
    const auto now = std::chrono::system_clock::now();
    // Both the calendar fields and the fraction come from this one reading; a second look at the
    // clock could pair the seconds of one moment with the milliseconds of another.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    const std::int64_t days =
        DaysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday)) +
        kUnixEpochDays;
    const double secs = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                        static_cast<double>(ms % 1000) / 1000.0;
    return static_cast<double>(days) + secs / kSecondsPerDay;
}

String FormatTokenStamp(TDateTime value) {
    // Rounding to whole seconds comes before the split into date and time, so 23:59:59.7 carries
    // into the next day at 00:00:00 and never shows 60 seconds.
    const auto seconds = static_cast<std::int64_t>(std::llround(Linear(value) * kSecondsPerDay));
    // Rounds down for times before the origin, so that `rest` stays within 0 to 86399: -1 second
    // gives day -1 and rest 86399, which is 23:59:59.
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const std::int64_t rest = seconds - days * 86400;
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days - kUnixEpochDays, y, m, d);
    return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d",
                  {static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                   static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60)});
}

bool TryParseTokenStamp(StringView s, TDateTime& value) {
    unsigned y, mo, d, h, mi, sec;
    // The fields have fixed widths, so a missing leading zero or an extra digit fails at the next
    // separator, and the final test on `s` rejects trailing text.
    if (!TakeDigits(s, 4, y) || !TakeChar(s, u'-') || !TakeDigits(s, 2, mo) || !TakeChar(s, u'-') ||
        !TakeDigits(s, 2, d) || !TakeChar(s, u' ') || !TakeDigits(s, 2, h) || !TakeChar(s, u':') ||
        !TakeDigits(s, 2, mi) || !TakeChar(s, u':') || !TakeDigits(s, 2, sec) || !s.empty())
        return false;
    // The month is checked before DaysInMonth uses it as an index, so the order of these tests
    // matters.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 ||
        sec > 59)
        return false;
    const std::int64_t days = DaysFromCivil(y, mo, d) + kUnixEpochDays;
    // `value` is written only on success. The time 14:07:09 adds 50829 seconds as a fraction of
    // the day.
    value = FromLinear(static_cast<double>(days) + (h * 3600 + mi * 60 + sec) / kSecondsPerDay);
    return true;
}

String EncodeLoginToken(StringView userName, StringView password, const TLocalClock& now) {
    String plain;
    plain.append(userName).append(u"#").append(password).append(u"#");
    plain += FormatTokenStamp(now());
    return CryptPassword(plain);
}

bool DecodeLoginToken(StringView token, String& userName, String& password,
                      const TLocalClock& now) {
    String plain;
    try {
        plain = DecryptPassword(token);
    } catch (const Exception&) {
        return false;  // not Base64, or not a ciphertext of the password key
    }
    std::vector<String> parts = SplitAtHash(plain);
    // An empty token deciphers to an empty text, which is one part, and so fails here without an
    // exception.
    if (parts.size() != 3) return false;
    TDateTime stamp;
    if (!TryParseTokenStamp(parts[2], stamp)) return false;
    // Whole dates take part in the comparison, so a token made at 23:59:50 and read at 00:00:20 is
    // 30 seconds old, not almost a day.
    const double current = Linear(now());
    const double at = Linear(stamp);
    // The window also reaches ahead because the stamp is rounded: a token made at 14:07:08.600
    // carries 14:07:09 and is briefly in the future even on the same clock.
    if (!(current - kWindowDays < at && at < current + kWindowDays)) return false;
    // The outputs are written after the last check, so a rejected token leaves the caller's
    // strings as they were.
    userName = std::move(parts[0]);
    password = std::move(parts[1]);
    return true;
}

}  // namespace qz
