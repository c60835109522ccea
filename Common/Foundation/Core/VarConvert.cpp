/*
 * Turns numbers, amounts, booleans and date-times into text and back, and tests variants for
 * null-like values. Decimal text is first normalised to plain ASCII with '.' as the separator,
 * which the float and currency parsers then read; integers have a parser of their own. Date text
 * is read by a cursor that tries a date first and then a time, and has to be used up completely.
 * The Try forms write their result only on success, so a caller's default survives a failure, and
 * the raising forms wrap them and quote the text as it was passed in. Nothing is kept between
 * calls: separators, names and patterns come from the settings argument.
 */
#include "Common/Foundation/Core/VarConvert.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Narrows the view without copying, so the result points into the caller's text and lives no
// longer than it does. Blank-only text gives an empty view.
StringView Trim(StringView s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Value 0 to 15 of a hexadecimal digit in either case, or -1 for any other character, which
// ParseMagnitude takes as malformed.
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Magnitude of an unsigned integer text (decimal or hexadecimal); false on overflow.
bool ParseMagnitude(StringView s, std::uint64_t& out) {
    // The prefix picks the base and is cut off before the digits are read. A sign is not accepted
    // here; callers strip it first, so "-$10" reads as -16 while "$-10" fails.
    int base = 10;
    if (!s.empty() && s[0] == u'$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // Catches empty text as well as a bare "$" or "0x" with no digits after it.
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char16_t c : s) {
        const int d = base == 16 ? HexValue(c) : (IsDigit(c) ? c - u'0' : -1);
        if (d < 0) return false;
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With v =
        // 1844674407370955161 in base 10, a next digit of 5 still fits and gives the largest
        // 64-bit value, while a 6 makes the limit one smaller and is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) /
                    static_cast<unsigned>(base))
            return false;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

// Normalises a number text to "[-]digits[.digits][e[-]digits]" in ASCII; false when malformed.
bool NormaliseNumber(StringView text, const TFormatSettings& fs, std::string& out) {
    // With ',' for thousands and '.' for decimals, " +1,234.50 " becomes "1234.50". The plus sign
    // is dropped because std::from_chars does not accept a leading one. On failure out may hold a
    // partial result, so callers use it only after true.
    StringView s = Trim(text);
    out.clear();
    std::size_t i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        if (s[i] == u'-') out += '-';
        ++i;
    }
    bool digits = false;
    for (; i < s.size(); ++i) {
        if (IsDigit(s[i])) {
            out += static_cast<char>(s[i]);
            // If both separators are the same character it is taken as the decimal one. Something
            // must precede the group, so ",123" fails; "1,23" and "1,2345" stop at the comma and
            // are refused by the end test below.
            digits = true;
        } else if (s[i] == fs.ThousandSeparator && fs.ThousandSeparator != fs.DecimalSeparator &&
                   digits && i + 3 < s.size() && IsDigit(s[i + 1]) && IsDigit(s[i + 2]) &&
                   IsDigit(s[i + 3]) && (i + 4 == s.size() || !IsDigit(s[i + 4]))) {
            // A thousand separator only counts before a group of exactly three digits.
            continue;
        } else {
            break;
        }
    }
    if (i < s.size() && s[i] == fs.DecimalSeparator) {
        out += '.';
        ++i;
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            out += static_cast<char>(s[i]);
            digits = true;
        }
    }
    // One digit on either side of the separator is enough: ".5" and "5." pass, while a lone sign
    // or separator does not.
    if (!digits) return false;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        out += 'e';
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
            if (s[i] == u'-') out += '-';
            ++i;
        }
        bool expDigits = false;
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            out += static_cast<char>(s[i]);
            expDigits = true;
        }
        if (!expDigits) return false;
    }
    // Whatever is left over, such as a second decimal separator or a letter, makes the whole text
    // malformed.
    return i == s.size();
}

// Fills with zeros on the left up to width; a longer number is kept whole, not cut.
String Pad(int value, int width) {
    String s = IntToStr(value);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), u'0');
    return s;
}

// Month tables are indexed by month - 1. These names are fixed English and do not follow the
// format settings.
const char16_t* const kShortMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                        u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const kLongMonths[] = {u"January",   u"February", u"March",    u"April",
                                       u"May",       u"June",     u"July",     u"August",
                                       u"September", u"October",  u"November", u"December"};
// Day tables start at Sunday and are indexed by DayOfWeek - 1.
const char16_t* const kShortDays[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const kLongDays[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                     u"Thursday", u"Friday", u"Saturday"};

// i must not exceed s.size(): the subtraction is unsigned and would wrap to a huge length. At i ==
// s.size() only an empty what matches, which is why ScanTime skips empty markers.
bool StartsWithText(StringView s, std::size_t i, StringView what) {
    return s.size() - i >= what.size() && SameText(s.substr(i, what.size()), what);
}

}  // namespace

String IntToStr(std::int64_t value) {
    return Ascii(std::to_string(value));
}
String UIntToStr(std::uint64_t value) {
    return Ascii(std::to_string(value));
}

String FloatToStr(double value, const TFormatSettings& fs) {
    // NaN and infinities are answered before the digit formatting. TryStrToFloat does not read
    // these words back, since it needs at least one digit.
    if (std::isnan(value)) return u"NAN";
    if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
    // The number is formatted with '.' first and the separator swapped afterwards, so the settings
    // affect that one character and not the digits or the exponent.
    String s = FloatToStrG(value, 15);
    for (auto& c : s)
        if (c == u'.') c = fs.DecimalSeparator;
    return s;
}

String SingleToStr(float value, const TFormatSettings& fs) {
    if (std::isnan(value)) return u"NAN";
    if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
    String s = FloatToStrG(value, 7);
    for (auto& c : s)
        if (c == u'.') c = fs.DecimalSeparator;
    return s;
}

String CurrToStr(TCurrency value, const TFormatSettings& fs) {
    const bool negative = value.raw < 0;
    // Negates in unsigned arithmetic, because the lowest 64-bit value has no positive signed
    // counterpart and negating it directly would overflow.
    const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(value.raw)
                                       : static_cast<std::uint64_t>(value.raw);
    String s = negative ? u"-" : u"";
    s += UIntToStr(mag / TCurrency::kScale);
    std::uint64_t frac = mag % TCurrency::kScale;
    if (frac != 0) {
        // The fraction is a count of ten-thousandths, so its leading zeros matter and must be put
        // back before the trailing ones go. A raw value of -10250 gives "-1", then 250, then
        // "0250", and ends as "-1.025". The second loop stops because frac is not zero here.
        String f = UIntToStr(frac);
        while (f.size() < 4) f.insert(f.begin(), u'0');
        while (f.back() == u'0') f.pop_back();
        s += fs.DecimalSeparator;
        s += f;
    }
    return s;
}

String BoolToStr(bool value, const TFormatSettings& fs) {
    return value ? fs.TrueBoolStr : fs.FalseBoolStr;
}

bool TryStrToInt64(StringView text, std::int64_t& out) {
    StringView s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
        negative = s[0] == u'-';
        s.remove_prefix(1);
    }
    std::uint64_t mag;
    if (!ParseMagnitude(s, mag)) return false;
    // The negative range reaches one further than the positive one, so 9223372036854775808 is
    // accepted only with a minus sign. Hexadecimal text follows the same limits:
    // "$FFFFFFFFFFFFFFFF" is out of range here and does not become -1.
    if (negative) {
        if (mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
            return false;
        out = static_cast<std::int64_t>(0 - mag);
    } else {
        if (mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(mag);
    }
    return true;
}

// Only a plus sign is stripped, so a text with a minus sign fails in ParseMagnitude, even "-0".
bool TryStrToUInt64(StringView text, std::uint64_t& out) {
    StringView s = Trim(text);
    if (!s.empty() && s[0] == u'+') s.remove_prefix(1);
    return ParseMagnitude(s, out);
}

bool TryStrToFloat(StringView text, double& out, const TFormatSettings& fs) {
    std::string ascii;
    if (!NormaliseNumber(text, fs, ascii)) return false;
    double v = 0;
    const auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    if (r.ptr != ascii.data() + ascii.size()) {
        // from_chars reports out of range for denormal underflow; take that as zero.
        if (r.ec != std::errc::result_out_of_range) return false;
    }
    // The same error code stands for too large and too small, and the sign of the exponent tells
    // them apart: "1e-400" gives 0, "1e400" is refused.
    if (r.ec == std::errc::result_out_of_range) {
        const auto e = ascii.find('e');
        if (e == std::string::npos || ascii[e + 1] != '-') return false;
        v = 0;
    }
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

bool TryStrToCurr(StringView text, TCurrency& out, const TFormatSettings& fs) {
    std::string ascii;
    if (!NormaliseNumber(text, fs, ascii)) return false;
    // Exponent text takes the route through double and so has only double precision; plain digits
    // below are handled in integers and stay exact. FromDouble raises on a value it cannot take,
    // which is turned into false to keep the Try contract.
    if (ascii.find('e') != std::string::npos) {
        double d;
        if (!TryStrToFloat(text, d, fs)) return false;
        try {
            out = TCurrency::FromDouble(d);
        } catch (const Exception&) {
            return false;
        }
        return true;
    }
    const bool negative = !ascii.empty() && ascii[0] == '-';
    std::size_t i = negative ? 1 : 0;
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
    std::uint64_t v = 0;
    // Collects the whole units, with the same test before multiplying as in ParseMagnitude but
    // against the signed maximum, as the result ends up in a signed field.
    for (; i < ascii.size() && ascii[i] != '.'; ++i) {
        const unsigned d = static_cast<unsigned>(ascii[i] - '0');
        if (v > (kMax - d) / 10) return false;
        v = v * 10 + d;
    }
    // Checked before scaling so that the product cannot pass kMax. The fraction added later can
    // still do so, hence the second test after rounding.
    if (v > kMax / TCurrency::kScale) return false;
    v *= TCurrency::kScale;
    std::uint64_t frac = 0;
    int fracDigits = 0;
    int roundDigit = -1;
    bool beyond = false;  // non-zero digits after the rounding digit
    if (i < ascii.size()) {
        for (++i; i < ascii.size(); ++i) {
            const int d = ascii[i] - '0';
            // The first four decimals go into the amount, the fifth is kept for rounding, and of
            // the rest it only matters whether one is non-zero.
            if (fracDigits < 4) {
                frac = frac * 10 + static_cast<unsigned>(d);
                ++fracDigits;
            } else if (roundDigit < 0) {
                roundDigit = d;
            } else if (d != 0) {
                beyond = true;
            }
        }
    }
    // Fills a short fraction up to ten-thousandths: ".5" has collected 5 and becomes 5000.
    for (; fracDigits < 4; ++fracDigits) frac *= 10;
    v += frac;
    // An exact half goes to the even neighbour. "1.00005" stays at 10000 because that is even,
    // "1.00015" goes from 10001 to 10002, and "1.000051" goes up to 10001 because a non-zero digit
    // follows the 5. The sign is applied afterwards, so negative amounts round symmetrically.
    if (roundDigit > 5 || (roundDigit == 5 && (beyond || (v & 1)))) ++v;
    if (v > kMax) return false;
    out.raw = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
}

// Words are compared before numbers are tried, so a setting such as "1" or "0" for the boolean
// texts takes effect ahead of the numeric rule. The numeric rule uses the decimal separator of fs.
bool TryStrToBool(StringView text, bool& out, const TFormatSettings& fs) {
    StringView s = Trim(text);
    if (SameText(s, fs.TrueBoolStr) || SameText(s, u"True")) {
        out = true;
        return true;
    }
    if (SameText(s, fs.FalseBoolStr) || SameText(s, u"False")) {
        out = false;
        return true;
    }
    double d;
    if (TryStrToFloat(s, d, fs)) {
        out = d != 0;
        return true;
    }
    return false;
}

std::int64_t StrToInt64(StringView text) {
    std::int64_t v;
    if (!TryStrToInt64(text, v))
        throw EConvertError(Format("'%s' is not a valid integer value", {text}));
    return v;
}

double StrToFloat(StringView text, const TFormatSettings& fs) {
    double v;
    if (!TryStrToFloat(text, v, fs))
        throw EConvertError(Format("'%s' is not a valid floating point value", {text}));
    return v;
}

TCurrency StrToCurr(StringView text, const TFormatSettings& fs) {
    TCurrency v;
    if (!TryStrToCurr(text, v, fs))
        throw EConvertError(Format("'%s' is not a valid floating point value", {text}));
    return v;
}

bool StrToBool(StringView text, const TFormatSettings& fs) {
    bool v;
    if (!TryStrToBool(text, v, fs))
        throw EConvertError(Format("'%s' is not a valid boolean value", {text}));
    return v;
}

String FormatDateTime(StringView pat, TDateTime value, const TFormatSettings& fs) {
    const TDateTimeParts p = DecodeDateTime(value);
    // A 12-hour clock is used when the pattern carries an AM/PM marker anywhere.
    bool twelve = false;
    // Needs its own pass over the pattern, since the hour usually stands before the marker and has
    // to know about it when it is written.
    for (std::size_t k = 0; k < pat.size(); ++k)
        if (StartsWithText(pat, k, u"AM/PM") || StartsWithText(pat, k, u"AMPM") ||
            StartsWithText(pat, k, u"tt"))
            twelve = true;
    String out;
    bool lastWasHour = false;
    std::size_t i = 0;
    // Counts how often the letter repeats from i on, ignoring case. The count chooses the form of
    // the field and is then the step by which i moves on.
    auto run = [&](char16_t c) {
        std::size_t n = 0;
        while (i + n < pat.size() && AsciiLower(pat[i + n]) == c) ++n;
        return n;
    };
    while (i < pat.size()) {
        const char16_t c = pat[i];
        const char16_t lc = AsciiLower(c);
        // Quoted text is copied as it is, up to the same kind of quote, so one kind can enclose
        // the other. Without a closing quote the rest of the pattern is literal.
        if (c == u'\'' || c == u'"') {
            const std::size_t end = pat.find(c, i + 1);
            const std::size_t stop = end == StringView::npos ? pat.size() : end;
            out.append(pat.substr(i + 1, stop - i - 1));
            i = end == StringView::npos ? pat.size() : end + 1;
            continue;
        }
        // The markers are matched ahead of the single letters; otherwise the M would be read as a
        // month and the slash as the date separator. This spelling writes a fixed AM or PM,
        // whereas "AMPM" and "tt" use the texts of the settings.
        if (StartsWithText(pat, i, u"AM/PM")) {
            out += p.hour < 12 ? u"AM" : u"PM";
            i += 5;
            continue;
        }
        if (StartsWithText(pat, i, u"AMPM")) {
            out += p.hour < 12 ? fs.TimeAMString : fs.TimePMString;
            i += 4;
            continue;
        }
        if (StartsWithText(pat, i, u"tt")) {
            out += p.hour < 12 ? fs.TimeAMString : fs.TimePMString;
            i += 2;
            continue;
        }
        switch (lc) {
            case u'd': {
                const std::size_t n = run(u'd');
                if (n == 1)
                    out += IntToStr(p.day);
                else if (n == 2)
                    out += Pad(p.day, 2);
                else if (n == 3)
                    out += kShortDays[DayOfWeek(value) - 1];
                else
                    out += kLongDays[DayOfWeek(value) - 1];
                i += n;
                lastWasHour = false;
                continue;
            }
            case u'm': {
                const std::size_t n = run(u'm');
                // Separators, literals and markers leave lastWasHour alone, so in "yyyy-mm-dd
                // hh:mm" the first mm is the month and the second the minutes. Any other field in
                // between clears it, and three or more letters mean a month name even after an
                // hour.
                if (lastWasHour && n <= 2) {
                    out += n == 1 ? IntToStr(p.minute) : Pad(p.minute, 2);
                } else if (n == 1) {
                    out += IntToStr(p.month);
                } else if (n == 2) {
                    out += Pad(p.month, 2);
                } else if (n == 3) {
                    out += kShortMonths[p.month - 1];
                } else {
                    out += kLongMonths[p.month - 1];
                }
                i += n;
                lastWasHour = false;
                continue;
            }
            case u'y': {
                const std::size_t n = run(u'y');
                // One or two letters give the last two digits of the year, three or more give at
                // least four digits: 2005 becomes "05" or "2005".
                out += n <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4);
                i += n;
                lastWasHour = false;
                continue;
            }
            case u'h': {
                const std::size_t n = run(u'h');
                int h = p.hour;
                if (twelve) {
                    // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
                    h %= 12;
                    if (h == 0) h = 12;
                }
                out += n == 1 ? IntToStr(h) : Pad(h, 2);
                i += n;
                lastWasHour = true;
                continue;
            }
            case u'n': {
                const std::size_t n = run(u'n');
                out += n == 1 ? IntToStr(p.minute) : Pad(p.minute, 2);
                i += n;
                lastWasHour = false;
                continue;
            }
            case u's': {
                const std::size_t n = run(u's');
                out += n == 1 ? IntToStr(p.second) : Pad(p.second, 2);
                i += n;
                lastWasHour = false;
                continue;
            }
            case u'z': {
                const std::size_t n = run(u'z');
                out += n == 1 ? IntToStr(p.millisecond) : Pad(p.millisecond, 3);
                i += n;
                lastWasHour = false;
                continue;
            }
            case u'/':
                out += fs.DateSeparator;
                ++i;
                continue;
            case u':':
                out += fs.TimeSeparator;
                ++i;
                continue;
            // Characters without a meaning of their own, such as '-', '.' or a blank, are copied
            // with their case kept.
            default:
                out += c;
                ++i;
                continue;
        }
    }
    return out;
}

String DateToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

String TimeToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

String DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
    const TDateTimeParts p = DecodeDateTime(value);
    String s = DateToStr(value, fs);
    // The decoded parts are tested, not the raw value, so the time is left out when everything
    // down to the millisecond decodes to zero.
    if (p.hour || p.minute || p.second || p.millisecond) {
        s += u' ';
        s += TimeToStr(value, fs);
    }
    return s;
}

namespace {

// Cursor over the date text, shared by ScanDate and ScanTime. Number and Char move i only past
// what they accept, so on a mismatch the caller can try something else at the same place.
struct Scanner {
    StringView s;
    std::size_t i = 0;
    void SkipBlanks() {
        while (i < s.size() && IsBlank(s[i])) ++i;
    }
    bool Number(int& out, int& digits) {
        out = 0;
        digits = 0;
        // Stopping at nine digits keeps the value within an int; further digits stay unread. The
        // digit count is handed back because the value alone cannot tell "05" from "5" or "2024"
        // from a short year.
        while (i < s.size() && IsDigit(s[i]) && digits < 9) {
            out = out * 10 + (s[i] - u'0');
            ++i;
            ++digits;
        }
        return digits > 0;
    }
    bool Char(char16_t c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
};

// Places a year of one or two digits in the hundred years that start at pivot. If the current year
// is 2024 and the window setting 50, pivot is 1975: 80 becomes 1980, while 30 first gives 1930,
// lies before the pivot and becomes 2030. Longer years are returned as written, so the result for
// short ones depends on the system clock.
int ExpandYear(int year, int digits, const TFormatSettings& fs) {
    if (digits > 2) return year;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const int thisYear = tm.tm_year + 1900;
    const int pivot = thisYear + fs.TwoDigitYearCenturyWindow - 99;  // first year of the window
    int y = pivot - pivot % 100 + year;
    if (y < pivot) y += 100;
    return y;
}

// The order of day, month and year in the short date pattern: "MDY", "DMY" or "YMD".
std::string DateOrder(const TFormatSettings& fs) {
    std::string order;
    // Takes each letter at its first appearance, so "dd.mm.yyyy" gives "DMY". A pattern lacking
    // one of the three falls back to month first, which also guarantees ScanDate three different
    // letters.
    for (char16_t c : fs.ShortDateFormat) {
        const char16_t l = AsciiLower(c);
        const char o = l == u'd' ? 'D' : l == u'm' ? 'M' : l == u'y' ? 'Y' : 0;
        if (o && order.find(o) == std::string::npos) order += o;
    }
    return order.size() == 3 ? order : "MDY";
}

bool ScanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& out) {
    const std::size_t start = sc.i;
    int n[3], digits[3];
    if (!sc.Number(n[0], digits[0])) return false;
    char16_t sep;
    // The separator found here must also stand between the second and third number, so "1/2-2024"
    // is no date. Text without this shape puts the cursor back to the start, which lets the caller
    // read "10:30" as a time.
    if (sc.i < sc.s.size() && (sc.s[sc.i] == fs.DateSeparator || sc.s[sc.i] == u'-'))
        sep = sc.s[sc.i++];
    else {
        sc.i = start;
        return false;
    }
    if (!sc.Number(n[1], digits[1]) || !sc.Char(sep) || !sc.Number(n[2], digits[2])) {
        sc.i = start;
        return false;
    }
    int y, m, d;
    // A four-digit first number or a hyphen means year, month, day whatever the short date pattern
    // says, and the year is then taken as written, without ExpandYear.
    if (digits[0] == 4 || sep == u'-') {
        y = n[0];
        m = n[1];
        d = n[2];
    } else {
        const std::string order = DateOrder(fs);
        int* slot[3];
        // Points each position at the variable its letter names. With "DMY", the numbers 5, 3, 24
        // fill d, m and y in that order, and the digit count at the position of Y decides whether
        // the year is expanded.
        for (int k = 0; k < 3; ++k)
            slot[k] = order[static_cast<std::size_t>(k)] == 'D'   ? &d
                      : order[static_cast<std::size_t>(k)] == 'M' ? &m
                                                                  : &y;
        for (int k = 0; k < 3; ++k) *slot[k] = n[k];
        const int yk = static_cast<int>(order.find('Y'));
        y = ExpandYear(y, digits[yk], fs);
    }
    return TryEncodeDate(y, m, d, out);
}

bool ScanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& out) {
    int h, m = 0, s = 0, ms = 0, digits;
    if (!sc.Number(h, digits)) return false;
    // The colon is accepted next to the separator of the settings, so ISO-style times can be read
    // under any settings.
    auto timeSep = [&] { return sc.Char(fs.TimeSeparator) || sc.Char(u':'); };
    bool any = false;
    if (timeSep()) {
        if (!sc.Number(m, digits)) return false;
        any = true;
        if (timeSep()) {
            if (!sc.Number(s, digits)) return false;
            if (sc.Char(fs.DecimalSeparator) || sc.Char(u'.')) {
                int frac;
                if (!sc.Number(frac, digits)) return false;
                // Brings the fraction to exactly three digits: "5" becomes 500 ms, and "1239" is
                // cut, not rounded, to 123 ms.
                while (digits > 3) {
                    frac /= 10;
                    --digits;
                }
                while (digits < 3) {
                    frac *= 10;
                    ++digits;
                }
                ms = frac;
            }
        }
    }
    sc.SkipBlanks();
    bool pm = false, marker = false;
    // The text of the settings is tried before the plain English marker, and the marker flag
    // prevents a second one from being consumed. Empty settings are skipped because they would
    // match anywhere.
    for (const StringView am : {StringView(fs.TimeAMString), StringView(u"AM")})
        if (!marker && !am.empty() && StartsWithText(sc.s, sc.i, am)) {
            marker = true;
            sc.i += am.size();
        }
    for (const StringView p : {StringView(fs.TimePMString), StringView(u"PM")})
        if (!marker && !p.empty() && StartsWithText(sc.s, sc.i, p)) {
            marker = pm = true;
            sc.i += p.size();
        }
    // A number alone is too ambiguous to be a time; "5 PM" is one, "5" is not.
    if (!any && !marker) return false;
    if (marker) {
        // With a marker the hour must be 1 to 12. 12 is turned into 0 before the PM shift, so 12
        // AM is 0, 12 PM is 12 and 5 PM is 17.
        if (h < 1 || h > 12) return false;
        if (h == 12) h = 0;
        if (pm) h += 12;
    }
    return TryEncodeTime(h, m, s, ms, out);
}

}  // namespace

bool TryStrToDateTime(StringView text, TDateTime& out, const TFormatSettings& fs) {
    Scanner sc{Trim(text)};
    TDateTime date = 0, time = 0;
    // The date goes first because both kinds begin with a number and ScanDate rewinds when the
    // shape does not fit. ScanTime does not rewind, which is fine since its failure ends the
    // parse.
    const bool hasDate = ScanDate(sc, fs, date);
    if (hasDate) {
        if (sc.i < sc.s.size() && (sc.s[sc.i] == u'T' || sc.s[sc.i] == u't')) ++sc.i;
        sc.SkipBlanks();
    }
    bool hasTime = false;
    if (sc.i < sc.s.size()) {
        hasTime = ScanTime(sc, fs, time);
        if (!hasTime) return false;
        sc.SkipBlanks();
    }
    // Rejects trailing characters as well as empty text, in which neither part was found.
    if (sc.i != sc.s.size() || (!hasDate && !hasTime)) return false;
    // In a date-time before day 0 the fraction still counts the time of day forward by its size,
    // so it is subtracted: day -1 at 06:00 is -1.25, not -0.75.
    out = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime StrToDateTime(StringView text, const TFormatSettings& fs) {
    TDateTime v;
    if (!TryStrToDateTime(text, v, fs))
        throw EConvertError(Format("'%s' is not a valid date and time", {text}));
    return v;
}

bool VarIsNullOrZeroDate(const Variant& v) {
    // The type tests come first so that AsDateTime is asked only of a single date value, not of an
    // array or another type.
    return v.BaseType() == varDate && !v.IsArray() && IsNoDate(v.AsDateTime());
}

bool VarIsNullOrEmpty(const Variant& v) {
    return v.IsNull() || v.IsEmpty() || VarIsNullOrZeroDate(v);
}

bool VarIsNullOrClear(const Variant& v) {
    if (v.IsNull() || v.IsClear() || VarIsNullOrZeroDate(v)) return true;
    // AsString is reached only for text variants, so numbers and other values count as present
    // without being converted.
    return v.IsText() && v.AsString().empty();
}

}  // namespace qz
