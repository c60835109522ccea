/*
 * Writes a document as JSON text while it is being built, and reads a parsed one back member by
 * member, variants and their type words included. Writing appends to fText strictly in order:
 * fContainers describes the blocks and lists, fOpen is the chain still open, and a write into an
 * outer container first closes the inner ones. While fWriting is set a handle is a container
 * number, otherwise it is a document node; null is the root in both cases. Read fills fDoc and
 * ends writing, the first write starts a new text, and Write sends out whichever is current.
 */
#include "Common/Foundation/Serialization/JSONSerializationContext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"

namespace qz {

namespace {

// Full stop as decimal separator and no thousand separator, whatever the machine's locale.
const TFormatSettings& DotSettings() {
    // Built once, on first use, and shared by the float conversions here. U+FFFF is a Unicode
    // noncharacter, so no ordinary text contains it and no digit group is split off or skipped by
    // mistake.
    static const TFormatSettings fs = [] {
        TFormatSettings s;
        s.DecimalSeparator = u'.';
        s.ThousandSeparator = u'\uFFFF';
        return s;
    }();
    return fs;
}

// Marked noreturn so that WordOf and CodeOf can end in this call without a return value of their
// own.
[[noreturn]] void UnsupportedVariant() {
    throw Exception(String(u"Serialization: Unsupported variant type"));
}

// Quotes the refused text in the message. DecimalInt64 and DecimalUInt64 both end here, for bad
// characters as well as for numbers out of range.
[[noreturn]] void NotAnInteger(const String& text) {
    throw EConvertError(Format(u"'%s' is not a valid integer value", {text}));
}

// A decimal integer: optional minus sign and digits, nothing else.
bool ParseDecimal(const String& text, bool& negative, std::uint64_t& magnitude) {
    // An empty text and a lone "-" return false before magnitude is set, so a caller may use the
    // two outputs only after a true result. "-0" is accepted, with negative set and magnitude 0.
    std::size_t i = 0;
    negative = false;
    if (i < text.size() && text[i] == u'-') {
        negative = true;
        ++i;
    }
    if (i >= text.size()) return false;
    magnitude = 0;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < u'0' || c > u'9') return false;
        std::uint64_t d = static_cast<std::uint64_t>(c - u'0');
        // Tested before the multiplication, because unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 passes and gives the 64-bit maximum
        // 18446744073709551615; for a 6 the limit drops to 1844674407370955160 and the text is
        // refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    return true;
}

// Reports failure through the result instead of raising, and leaves out untouched in that case.
// DecimalInt64 is the raising form.
bool TryDecimalInt64(const String& text, std::int64_t& out) {
    bool negative;
    std::uint64_t mag;
    if (!ParseDecimal(text, negative, mag)) return false;
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of exactly 2^63 is
        // -9223372036854775808 and fits, while +9223372036854775808 does not.
        if (mag > std::uint64_t{1} << 63) return false;
        // The subtraction is done unsigned, since negating the signed value would overflow for
        // 2^63. A magnitude of 5 becomes 2^64 - 5, whose bits are those of -5.
        out = static_cast<std::int64_t>(0 - mag);
    } else {
        if (mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(mag);
    }
    return true;
}

std::int64_t DecimalInt64(const String& text) {
    std::int64_t v;
    if (!TryDecimalInt64(text, v)) NotAnInteger(text);
    return v;
}

// Takes the whole unsigned range and also negative texts down to -2^63, so "-1" gives
// 18446744073709551615. Raises EConvertError for anything else.
std::uint64_t DecimalUInt64(const String& text) {
    bool negative;
    std::uint64_t mag;
    if (!ParseDecimal(text, negative, mag)) NotAnInteger(text);
    if (negative) {
        // A negative text wraps as the 64-bit conversion does.
        if (mag > std::uint64_t{1} << 63) NotAnInteger(text);
        return 0 - mag;
    }
    return mag;
}

// 8-bit text: its bytes as UTF-8 when they are UTF-8, else through Windows-1252 so that no
// character is lost.
String AnsiText(const std::string& bytes) {
    return Utf8OrAnsiToString(bytes);
}

// Upper-case digits, high half of the byte first: 0x1F becomes "1F". A size of 0 gives an empty
// text without touching data, which may then be null. HexBytes is the reverse.
String HexText(const void* data, std::size_t size) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    String out;
    out.reserve(size * 2);
    auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[p[i] >> 4]);
        out.push_back(kHex[p[i] & 0xF]);
    }
    return out;
}

// Accepts both letter cases although HexText writes capitals only. -1 marks any other character
// and has to be tested before the value is used.
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Two hexadecimal digits per byte; raises EConvertError for any other text.
std::string HexBytes(const String& text) {
    // The even length is also what keeps text[i + 1] inside the text in the loop below. An empty
    // text passes and gives no bytes.
    if (text.size() % 2 != 0)
        throw EConvertError(Format(u"'%s' is not a valid hexadecimal byte text", {text}));
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            throw EConvertError(Format(u"'%s' is not a valid hexadecimal byte text", {text}));
        // "1F" gives 1 * 16 + 15 = 31. The cast to char keeps the bit pattern for values above
        // 127.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Takes a local time and shifts it to UTC first, so the text stands for the same instant on a
// machine in another time zone. ReadElementDateTime and ScalarVariant shift back.
String DateText(TDateTime local) {
    return DateTimeToISO8601(SerializerLocalToUTC(local));
}

// The quoted "yyyy-mm-ddThh:nn:ss.zzzZ" of a UTC value, kDateTextSize bytes.
constexpr std::size_t kDateTextSize = 26;

// Lays out the quoted text of date fields that fit their widths (year 0 to 9999, the others
// two digits, milliseconds three).
void PutDateFields(char* b, std::uint32_t year, std::uint32_t month, std::uint32_t day,
                   std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                   std::uint32_t millisecond) {
    // The two digits of each number from 0 to 99, one pair after the other: the pair for v starts
    // at 2 * v, so 47 is found at positions 94 and 95.
    static const char kPairs[] =
        "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243"
        "4445464748495051525354555657585960616263646566676869707172737475767778798081828384858687"
        "888990919293949596979899";
    // v has to be below 100, or the copy reads past the table. WriteUTCDateText checks its fields
    // for this; WriteUnixMsDateText gets them in range by its arithmetic.
    auto two = [](char* at, std::uint32_t v) { std::memcpy(at, kPairs + 2 * v, 2); };
    b[0] = '"';
    // The year goes out as two pairs: 2024 is 20 and 24, and year 7 is 00 and 07, which gives
    // "0007".
    two(b + 1, year / 100);
    two(b + 3, year % 100);
    b[5] = '-';
    two(b + 6, month);
    b[8] = '-';
    two(b + 9, day);
    b[11] = 'T';
    two(b + 12, hour);
    b[14] = ':';
    two(b + 15, minute);
    b[17] = ':';
    two(b + 18, second);
    b[20] = '.';
    // Three digits, as one digit and a pair: 7 milliseconds give '0' and "07", so "007".
    b[21] = static_cast<char>('0' + millisecond / 100);
    two(b + 22, millisecond % 100);
    b[24] = 'Z';
    b[25] = '"';
}

// Puts the quoted date text at b; false (nothing written) for a date whose fields do not all fit
// their fixed widths: DateTimeToISO8601 spells those.
bool WriteUTCDateText(char* b, TDateTime utc) {
    // The limits here are those of the text widths, not of the calendar. They protect the pair
    // table in PutDateFields, which has no check of its own.
    const TDateTimeParts p = DecodeDateTime(utc);
    if (p.year < 0 || p.year > 9999 || p.month < 0 || p.month > 99 || p.day < 0 || p.day > 99 ||
        p.hour < 0 || p.hour > 99 || p.minute < 0 || p.minute > 99 || p.second < 0 ||
        p.second > 99 || p.millisecond < 0 || p.millisecond > 999)
        return false;
    auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    PutDateFields(b, u(p.year), u(p.month), u(p.day), u(p.hour), u(p.minute), u(p.second),
                  u(p.millisecond));
    return true;
}

// The date text of a UTC value in the writer's text, quoted and escaped as any string where the
// fixed widths do not hold.
void PutUTCDateText(TJSONTextWriter& text, TDateTime utc) {
    // Reserved room does not count as text until Commit. When WriteUTCDateText declines, nothing
    // has been committed and Str starts at the same place.
    char* to = text.Reserve(kDateTextSize);
    if (WriteUTCDateText(to, utc))
        text.Commit(to + kDateTextSize);
    else
        text.Str(DateTimeToISO8601(utc));
}

// The quoted text WriteUTCDateText gives for the instant ms milliseconds after 1970-01-01 UTC,
// from the count itself (DecodeDateTime's arithmetic on 32-bit numbers, no detour through a
// day fraction). False (nothing written) outside the years 0 to 9999.
bool WriteUnixMsDateText(char* b, std::int64_t ms) {
    // C++ division rounds toward zero, so an instant before 1970 needs the correction below. For
    // ms = -1 the quotient is 0 and the remainder -1; they become day -1 and 86399999 ms, which is
    // 1969-12-31T23:59:59.999.
    std::int64_t days = ms / kMillisecondsPerDay;  // since 1970-01-01
    std::int64_t rem = ms % kMillisecondsPerDay;
    if (rem < 0) {
        rem += kMillisecondsPerDay;
        --days;
    }
    // 0000-01-01 and 9999-12-31, a year wider; the year itself is checked below.
    if (days < -719528 - 366 || days > 2932896 + 366) return false;
    // Days since 0000-03-01 (1970-01-01 is day 719468 of that count), one 400-year era of
    // 146097 days later so that the count is not negative.
    const auto z = static_cast<std::uint32_t>(days + 719468 + 146097);
    // Years are counted from 1 March here, which puts the leap day at the end of the year. For
    // 1970-01-01 days is 0, z = 865565, era = 5 and doe = 135080, the day within the 400-year era.
    const std::uint32_t era = z / 146097;
    const std::uint32_t doe = z - era * 146097;
    // The corrections take the leap days out so that a plain division by 365 gives the year of the
    // era. For doe = 135080 that is (135080 - 92 + 3 - 0) / 365 = 369.
    const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day within the year that began on 1 March, counted from 0: 135080 - (134685 + 92 - 3) = 306
    // for 1970-01-01.
    const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March = 0. The 153 days are those of five months in a row from March on,
    // which lets integer division stand in for a table of month lengths. Day 306 gives (1530 + 2)
    // / 153 = 10, January, and the line below gives day 306 - 306 + 1 = 1.
    const std::uint32_t mp = (5 * doy + 2) / 153;
    const std::uint32_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint32_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one. The 400 takes
    // back the era added to z: 369 + 5 * 400 + 1 - 400 = 1970.
    const std::int64_t year = static_cast<std::int64_t>(yoe + era * 400 + (month <= 2)) - 400;
    if (year < 0 || year > 9999) return false;
    // rem lies between 0 and one day's milliseconds less one, which fits 32 bits. The units are
    // peeled off from the smallest up, and what is left at the end is the hour, at most 23.
    auto r = static_cast<std::uint32_t>(rem);
    const std::uint32_t millisecond = r % 1000;
    r /= 1000;
    const std::uint32_t second = r % 60;
    r /= 60;
    const std::uint32_t minute = r % 60;
    const std::uint32_t hour = r / 60;
    PutDateFields(b, static_cast<std::uint32_t>(year), month, day, hour, minute, second,
                  millisecond);
    return true;
}

// The date text of a local value after its shift to UTC, as PutUTCDateText writes it for
// SerializerLocalToUTC's result; raises where that raises, at the same point.
void PutLocalDateText(TJSONTextWriter& text, TDateTime local) {
    // ms has a meaning only when LocalToUTCUnixMs returns true. If that call or the year check
    // fails, control falls through to the TDateTime road below with nothing committed to the text.
    std::int64_t ms;
    if (LocalToUTCUnixMs(local, ms)) {
        char* to = text.Reserve(kDateTextSize);
        if (WriteUnixMsDateText(to, ms)) {
            text.Commit(to + kDateTextSize);
            return;
        }
    }
    PutUTCDateText(text, SerializerLocalToUTC(local));
}

// Keeps the written and the read word apart because three string codes share the written word
// "string". Reading "string" gives varUString, so a varOleStr element type does not come back as
// varOleStr; "oleString" and "ansiString" are understood on reading but not written.
struct TypeWord {
    TVarType code;
    const char16_t* written;
    StringView read;
};

// Written words by code, and the codes the words read back as.
const TypeWord kTypeWords[] = {
    {varEmpty, u"empty", u"empty"},
    {varNull, u"null", u"null"},
    {varSmallint, u"small", u"small"},
    {varInteger, u"int", u"int"},
    {varSingle, u"single", u"single"},
    {varDouble, u"double", u"double"},
    {varCurrency, u"currency", u"currency"},
    {varDate, u"date", u"date"},
    {varOleStr, u"string", u"oleString"},
    {varBoolean, u"bool", u"bool"},
    {varVariant, u"variant", u"variant"},
    {varShortInt, u"short", u"short"},
    {varByte, u"byte", u"byte"},
    {varWord, u"word", u"word"},
    {varLongWord, u"uint32", u"uint32"},
    {varInt64, u"int64", u"int64"},
    {varUInt64, u"uint64", u"uint64"},
    {varString, u"string", u"ansiString"},
    {varUString, u"string", u"string"},
};

// Raises for a code that is not in the table, so a type without a word stops the write instead of
// going out unnamed.
const char16_t* WordOf(TVarType code) {
    for (const TypeWord& w : kTypeWords)
        if (w.code == code) return w.written;
    UnsupportedVariant();
}

// The reverse of WordOf, over the read column, where the words are distinct and the order of the
// table does not matter. An unknown word raises.
TVarType CodeOf(StringView word) {
    for (const TypeWord& w : kTypeWords)
        if (word == w.read) return w.code;
    UnsupportedVariant();
}

// The grammar of a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONNumberText(std::string_view t) {
    // Walks the text once with i as the position; digit() checks the bound itself, so a text that
    // ends early, such as "-" or "1e", fails instead of being read past its end.
    std::size_t i = 0;
    const std::size_t n = t.size();
    auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
    if (i < n && t[i] == '-') ++i;
    if (!digit(i)) return false;
    // A leading zero stands alone. For "01" the walk stops at the 1, no later part takes it up,
    // and the final comparison with n fails.
    if (t[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    if (i < n && t[i] == '.') {
        // Steps over the point and demands a digit after it, so "1." is refused.
        if (!digit(++i)) return false;
        while (digit(i)) ++i;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    // Leftover characters make the text invalid, so "12x" and "1 " are refused.
    return i == n;
}

// A JSON number read into a variant: whole numbers as 64-bit integers, others as doubles. An
// integer literal keeps every digit (no detour through a double).
Variant NumberVariant(std::string_view text) {
    // The common case, an integer literal that fits 64 bits, straight from the characters.
    {
        // Does the work of ParseDecimal on 8-bit text, without the conversion to String. An empty
        // text or a lone "-" leaves plain false.
        std::size_t i = 0;
        const bool negative = !text.empty() && text[0] == '-';
        if (negative) ++i;
        std::uint64_t mag = 0;
        bool plain = i < text.size();
        for (; plain && i < text.size(); ++i) {
            const char c = text[i];
            if (c < '0' || c > '9') {
                plain = false;
                break;
            }
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // The same test ahead of the multiplication as in ParseDecimal. A literal too large
            // for 64 bits is no error here; it goes on to the float road.
            if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                plain = false;
                break;
            }
            mag = mag * 10 + d;
        }
        // The smallest fitting type is not sought: results are signed 64-bit, and unsigned only
        // above 9223372036854775807. So 5 is a long long and 18446744073709551615 an unsigned long
        // long.
        if (plain) {
            if (negative) {
                if (mag <= std::uint64_t{1} << 63)
                    return Variant(static_cast<long long>(static_cast<std::int64_t>(0 - mag)));
            } else if (mag <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Variant(static_cast<long long>(mag));
            } else {
                return Variant(static_cast<unsigned long long>(mag));
            }
        }
    }
    // What is left (a fraction, an exponent, an integer beyond 64 bits) is no decimal integer.
    // A JSON number's text is what the float conversion reads after its normalisation, so it
    // goes to from_chars as it stands, with that conversion's rules: an underflow is zero, an
    // overflow no number.
    double d = 0;
    // Stays false until one of the roads below has produced a finite number; the integer
    // conversion at the end then deals with the text.
    bool isFloat = false;
    if (IsJSONNumberText(text)) {
        const char* end = text.data() + text.size();
        const auto r = std::from_chars(text.data(), end, d);
        if (r.ec == std::errc() && r.ptr == end) {
            // Success requires that from_chars used the whole text, not just a leading part of it.
            isFloat = std::isfinite(d);
        } else if (r.ec == std::errc::result_out_of_range) {
            const std::size_t e = text.find_first_of("eE");
            // from_chars reports too large and too small with the same code, so the sign of the
            // exponent tells them apart. "1e-400" becomes 0; for "1e400" isFloat stays false and
            // the last line raises EConvertError.
            isFloat = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
            d = 0;
        }
    } else {
        // Texts outside the JSON grammar still get a try with the more general float conversion.
        isFloat = TryStrToFloat(Ascii(text), d, DotSettings());
    }
    if (isFloat) {
        // A whole value becomes an integer even when written with a point or an exponent: "1e3"
        // gives the integer 1000. The range is tested before the cast, as casting a double outside
        // it is undefined; the upper bound is excluded because 2^63 itself does not fit.
        if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return Variant(static_cast<long long>(d));
        return Variant(d);
    }
    return Variant(static_cast<long long>(DecimalInt64(Ascii(text))));
}

// Makes a number node from the decimal digits, not from a double, so values above 2^53 stay exact.
std::unique_ptr<TJSONValue> IntNumber(std::int64_t v) {
    return TJSONValue::MakeNumber(StringToUtf8(IntToStr(v)));
}

}  // namespace

// Also gives the words for NaN and the infinities that ScalarVariant recognises when it reads them
// back, so those words and this conversion have to stay in step.
String JSONFloatText(double value) {
    return FloatToStr(value, DotSettings());
}

// Formats the float itself. Widened to a double first, 0.1f would be 0.10000000149..., and the
// extra digits would show in the text. Values that are not finite take the double's words.
String JSONSingleText(float value) {
    return std::isfinite(value) ? SingleToStrG(value) : JSONFloatText(value);
}

// ---- construction and the table of forms -------------------------------------------------

TJSONSerializationContext::TJSONSerializationContext(TSerializationOptions options)
    : TSerializationContext(options), fText(options.Contains(TSerializationOption::soPrettyJSON)) {
    // The reading methods and Write use fDoc.Root() without a null check, so the document has to
    // be in its reset state before the first call.
    fDoc.Reset();
}

TJSONSerializationContext::~TJSONSerializationContext() = default;

// Hands out the same descriptor on each call. It is a function-local static because
// RegisterJSONSerializationContext passes its address on, and that address has to stay valid.
const TSerializationContextClass& TJSONSerializationContext::Class() {
    static const TSerializationContextClass cls{
        "TJSONSerializationContext",
        [](TSerializationOptions o) -> std::unique_ptr<TSerializationContext> {
            return std::make_unique<TJSONSerializationContext>(o);
        }};
    return cls;
}

// Ties the JSON form to this class. It has to run before a context is asked for by form.
void RegisterJSONSerializationContext() {
    RegisterSerializationContextClass(TSerializationForm::JSON,
                                      &TJSONSerializationContext::Class());
}

// Meaningful for handles obtained in reading mode only: a handle from the writing methods is a
// shifted number, and casting it to a node would give a bad pointer. Null stands for the root.
const TJSONDocument::Node* TJSONSerializationContext::Node(TSerializationHandle h) const {
    return h ? static_cast<const DocNode*>(h) : fDoc.Root();
}

// The ReadElement methods go through here. They test the result for null and then leave the
// caller's variable as it was.
const TJSONDocument::Node* TJSONSerializationContext::Member(TSerializationHandle block,
                                                             std::int32_t index) const {
    return fDoc.Member(*Node(block), index);
}

namespace {
// Value of lastStart for a container with no member that DeleteBlock could take back.
constexpr std::size_t kNoMember = static_cast<std::size_t>(-1);
// Handle of a written value that is neither block nor list. It is odd, while container handles are
// an index shifted left by one and so even, which keeps the two from being confused; ContainerOf
// asserts on it.
const TSerializationHandle kValueHandle = reinterpret_cast<TSerializationHandle>(1);

// Bytes that a key of plain ASCII letters, digits and punctuation does not hold: control
// characters, DEL and above, and the three that need an escape.
struct TKeyBytes {
    // One flag per byte value, filled at compile time, so that a key is checked with one lookup
    // per character. The index has to be an unsigned char.
    bool escaped[256];
    constexpr TKeyBytes() : escaped() {
        for (int c = 0; c < 256; ++c)
            escaped[c] = c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '/';
    }
};
constexpr TKeyBytes kKeyBytes;

// A key that needs no escape.
bool PlainKey(std::string_view name) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise index in front of
    // the table. An empty key counts as plain.
    for (char c : name)
        if (kKeyBytes.escaped[static_cast<unsigned char>(c)]) return false;
    return true;
}

// Keys up to this length go out through the short road of BeginMemberIn.
constexpr std::size_t kShortKey = 64;

}  // namespace

// Runs on the first write and does nothing afterwards, until Read or Clear ends writing. It drops
// any earlier text and containers, so handles from before it no longer fit.
void TJSONSerializationContext::StartWriting() {
    if (fWriting) return;
    fWriting = true;
    fText.Clear();
    fText.Raw('{');
    fContainers.clear();
    // The root object is container 0, with no parent, at level 0 and already open. Its place at
    // index 0 is what makes the null handle mean the root.
    fContainers.push_back({kNoMember, 0, -1, 0, false, true});
    fOpen.assign(1, 0);
}

// Turns a handle back into an index and starts the text if needed, so any write method may come
// first. Handle 6 is container 3, and null is container 0. The assertion refuses kValueHandle and
// numbers past the containers made so far.
inline std::int32_t TJSONSerializationContext::ContainerOf(TSerializationHandle h) {
    if (!fWriting) StartWriting();
    const auto bits = reinterpret_cast<std::uintptr_t>(h);
    QZ_ASSERT((bits & 1) == 0 && (bits >> 1) < fContainers.size(),
              u"JSON handle that is no block or list of this document");
    return static_cast<std::int32_t>(bits >> 1);
}

// Closing twice is harmless: a container already closed by a write further out returns at once,
// and no second bracket is put out. Its entry stays in fContainers, so handles and counts remain
// usable.
void TJSONSerializationContext::CloseContainer(std::int32_t index) {
    Container& c = fContainers[static_cast<std::size_t>(index)];
    if (!c.open) return;
    // The brackets of inner containers have to come before this one. Afterwards this index is the
    // last entry of fOpen, which is why a plain pop_back below removes the right one.
    CloseInside(index);
    fText.Close(c.isArray ? ']' : '}', c.count, c.level);
    c.open = false;
    fOpen.pop_back();
}

// With 0, 2 and 5 open, a write into 0 closes 5, then 2, and stops. The container must still be
// open, as the assertion demands: an index missing from fOpen would never be met, and the loop
// would close the root and run past the start of the list.
inline void TJSONSerializationContext::CloseInside(std::int32_t index) {
    // The text is written in order: a write into a container closes what was opened in it.
    QZ_ASSERT(fContainers[static_cast<std::size_t>(index)].open,
              u"JSON write into a block or list that is already closed");
    while (fOpen.back() != index) CloseContainer(fOpen.back());
}

// Puts out the separator and key and counts the member. The caller must write exactly one value
// next. The result is the nesting level for that value, which matters to values that are
// themselves objects or arrays.
int TJSONSerializationContext::BeginMember(TSerializationHandle block, std::string_view name) {
    return BeginMemberIn(ContainerOf(block), name);
}

// The common road of the member writers. It tries a copy straight into the writer's buffer and
// leaves indented text, long keys and keys with escapes to BeginMemberSlow.
inline int TJSONSerializationContext::BeginMemberIn(std::int32_t index, std::string_view name) {
    CloseInside(index);
    Container& c = fContainers[static_cast<std::size_t>(index)];
    // Taken after CloseInside, which may add brackets, and before the comma. DeleteBlock cuts back
    // to this point and so removes the separator together with the member.
    c.lastStart = fText.Size();
    if (!fText.Indented() && name.size() <= kShortKey) {
        // Compact text: the separator and a plain key with its colon, checked as it is copied;
        // a key that needs escaping takes the road below.
        char* to = fText.Reserve(name.size() + 4);
        // The four extra bytes reserved are this comma, the two quotes and the colon. In an array
        // the name is ignored and only the comma can be put out.
        if (c.count > 0) *to++ = ',';
        if (!c.isArray) {
            *to++ = '"';
            bool escaped = false;
            for (const char ch : name) {
                // The flags are collected without leaving the loop; one test after it decides for
                // the whole key.
                escaped |= kKeyBytes.escaped[static_cast<unsigned char>(ch)];
                *to++ = ch;
            }
            // The bytes copied so far have not been committed, so the slow road starts again from
            // the same position, comma included.
            if (escaped) return BeginMemberSlow(c, name);
            *to++ = '"';
            *to++ = ':';
        }
        // Makes the bytes part of the text. The count goes up only now, since it decided above
        // whether a comma was due.
        fText.Commit(to);
        ++c.count;
        return c.level + 1;
    }
    return BeginMemberSlow(c, name);
}

// Complete on its own: separator, key and count. It relies on the caller having closed the inner
// containers and set lastStart.
int TJSONSerializationContext::BeginMemberSlow(Container& c, std::string_view name) {
    fText.Separator(c.count, c.level + 1);
    if (!c.isArray) {
        if (PlainKey(name)) {
            fText.Key(name);
        } else {
            // A key with special bytes is written like any string value, so it gets the same
            // escapes, and the colon has to be added separately.
            fText.Str(Utf8ToString(name));
            fText.Colon();
        }
    }
    ++c.count;
    return c.level + 1;
}

// Shared by the writers whose value is already UTF-16 text. The view has to stay valid only for
// the call to Str.
void TJSONSerializationContext::StringMember(TSerializationHandle block, std::string_view name,
                                             StringView value) {
    BeginMemberIn(ContainerOf(block), name);
    fText.Str(value);
}

// Writes the key and the opening bracket and makes the new container the innermost open one. The
// closing bracket comes from the matching end call, from a later write further out or, for the
// output alone, from Write.
TSerializationHandle TJSONSerializationContext::OpenContainer(TSerializationHandle parent,
                                                              std::string_view name, bool isArray) {
    const std::int32_t parentIndex = ContainerOf(parent);
    const int level = BeginMemberIn(parentIndex, name);
    fText.Raw(isArray ? '[' : '{');
    // Containers are appended and not removed while a text is being built, so the index stays good
    // for the whole document. The push below may move the vector's storage, so no Container
    // reference may be held across it.
    const auto index = static_cast<std::int32_t>(fContainers.size());
    fContainers.push_back({kNoMember, 0, parentIndex, level, isArray, true});
    fOpen.push_back(index);
    return reinterpret_cast<TSerializationHandle>(static_cast<std::uintptr_t>(index) << 1);
}

namespace {

// An integer's decimal text, written in place.
template <class Integer>
void PutInteger(TJSONTextWriter& text, Integer value) {
    constexpr std::size_t kRoom = 20;  // "-9223372036854775808", "18446744073709551615"
    // to_chars puts out neither a terminator nor anything that depends on the locale, and it
    // cannot run out of room with 20 bytes. Its returned pointer is the end of the digits.
    char* to = text.Reserve(kRoom);
    text.Commit(std::to_chars(to, to + kRoom, value).ptr);
}

}  // namespace

void TJSONSerializationContext::EmitInt(std::int64_t value) {
    PutInteger(fText, value);
}

void TJSONSerializationContext::EmitUInt(std::uint64_t value) {
    PutInteger(fText, value);
}

// Returns true when the value has been written, and false with nothing added to the text, so that
// the caller can still choose another way. level is the nesting level of the value and matters
// only to the typed date object.
bool WriteJSONScalarVariant(TJSONTextWriter& text, const Variant& value, bool simpleVariant,
                            int level) {
    if (value.IsArray()) return false;
    switch (value.BaseType()) {
        case varEmpty:
        case varNull:
            text.Raw("null");
            return true;
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            // These five kinds have at most 32 bits and fit the signed 32-bit range, so one
            // accessor serves them.
            PutInteger(text, value.AsInt32());
            return true;
        case varOleStr:
        case varUString:
            // HeldTextView answers texts without the by-reference flag only.
            if (value.IsByRef())
                text.Str(value.AsString());
            else
                text.Str(value.HeldTextView());
            return true;
        case varBoolean:
            text.Raw(value.AsBool() ? "true" : "false");
            return true;
        case varSingle:
        case varDouble:
        case varCurrency: {
            // The text WriteVariant gives, without the value node and the UTF-16 detour;
            // what has no JSON form is left to it.
            const double d = value.AsDouble();
            if (!std::isfinite(d)) return false;
            // The two extra bytes are for the ".0" that may be added below.
            char* const start = text.Reserve(kFloatG15Max + 2);
            char* to = WriteFloatG15(start, d);
            // A float variant keeps a mark of being one: 5 goes out as "5.0", while "2.5" and
            // texts with an exponent stay as they are. WriteVariant follows the same rule.
            if (std::find_if(start, to, [](char c) { return c == '.' || c == 'E'; }) == to) {
                to[0] = '.';
                to[1] = '0';
                to += 2;
            }
            text.Commit(to);
            return true;
        }
        case varDate: {
            const double d = value.AsDouble();
            // The value that stands for no date has no instant to convert, so it leaves before the
            // time zone shift.
            if (IsNoDate(d)) {
                text.Raw("null");
                return true;
            }
            // Converted before anything is written: a local time that does not exist raises
            // with the text as it was.
            char date[kDateTextSize];
            std::int64_t ms;
            // The order counts: ms is set only if the first call succeeds. The text goes to a
            // local buffer first, so that a failure here leaves the writer untouched.
            const bool fixed = LocalToUTCUnixMs(d, ms) && WriteUnixMsDateText(date, ms);
            // With the fixed text at hand utc is not used, and 0.0 merely fills it. Otherwise the
            // conversion happens here, ahead of the opening brace, because it may raise.
            const TDateTime utc = fixed ? TDateTime(0.0) : SerializerLocalToUTC(d);
            auto put = [&] {
                if (fixed)
                    text.Raw(std::string_view(date, kDateTextSize));
                else
                    PutUTCDateText(text, utc);
            };
            if (simpleVariant) {
                put();
                return true;
            }
            // {"type":"date","value":...}, punctuated as the writer puts out that object.
            text.Raw('{');
            // The first argument is the number of members already written: 0 for "type", 1 for
            // "value" and, in Close, 2 for the finished object.
            text.Separator(0, level + 1);
            text.Key("type");
            text.QuotedAscii("date");
            text.Separator(1, level + 1);
            text.Key("value");
            put();
            text.Close('}', 2, level);
            return true;
        }
        case varLongWord:
        case varInt64:
            PutInteger(text, value.AsInt64());
            return true;
        case varUInt64:
            PutInteger(text, value.AsUInt64());
            return true;
        // Covers among others varString, which WriteVariant turns into text, and interfaces, for
        // which it raises.
        default:
            return false;
    }
}

// The key has to be in the text already, as this puts out the bare value. The direct road is tried
// first; the tree is built only when that road declines.
void TJSONSerializationContext::EmitVariant(const Variant& value, int level) {
    // Arrays, numbers without a JSON form and the rare kinds: through their JSON value.
    if (!WriteJSONScalarVariant(fText, value,
                                fOptions.Contains(TSerializationOption::soSimpleVariant), level))
        fText.Value(*WriteVariant(value), level);
}

// For values that exist as a tree. BeginMember runs while the arguments are evaluated, so the key
// is in the text before Value writes behind it.
TSerializationHandle TJSONSerializationContext::Add(TSerializationHandle block,
                                                    std::string_view name,
                                                    std::unique_ptr<TJSONValue> value) {
    fText.Value(*value, BeginMember(block, name));
    return kValueHandle;
}

TSerializationOptions TJSONSerializationContext::SupportedOptions() {
    return {TSerializationOption::soPreferText, TSerializationOption::soIgnoreDefaults,
            TSerializationOption::soIgnoreEmptyValues};
}

// Without soSignature nothing is written. The null handle puts the member into the root, at the
// place where the call falls in the order of writes, and a write into the root closes whatever is
// open.
void TJSONSerializationContext::SetSignature(const TSerializationSignature& signature) {
    if (!fOptions.Contains(TSerializationOption::soSignature)) return;
    auto sig = TJSONValue::MakeObject();
    sig->Add(u"version", TJSONValue::MakeString(AnsiText(signature.Version)));
    sig->Add(u"className", TJSONValue::MakeString(AnsiText(signature.ClassName)));
    Add(nullptr, "signature", std::move(sig));
}

// Needs a document parsed by Read. It does not look at soSignature: a missing signature, or a
// missing part of one, leaves the corresponding field of the argument unchanged.
void TJSONSerializationContext::GetSignature(TSerializationSignature& signature) {
    const DocNode* sig = fDoc.Find(*fDoc.Root(), u"signature");
    if (!sig) return;
    if (const DocNode* v = fDoc.Find(*sig, u"version"))
        signature.Version = StringToUtf8(fDoc.Text(*v));
    if (const DocNode* c = fDoc.Find(*sig, u"className"))
        signature.ClassName = StringToUtf8(fDoc.Text(*c));
}

// ---- writing values ----------------------------------------------------------------------

TSerializationHandle TJSONSerializationContext::WriteElementBoolean(TSerializationHandle block,
                                                                    std::string_view name,
                                                                    bool value,
                                                                    TSerializationAtributes) {
    // The value writers share this pattern: member first, then one value, then kValueHandle, which
    // cannot be used as a parent for further writes.
    BeginMember(block, name);
    fText.Raw(value ? "true" : "false");
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementInt32(TSerializationHandle block,
                                                                  std::string_view name,
                                                                  std::int32_t value,
                                                                  TSerializationAtributes) {
    BeginMember(block, name);
    EmitInt(value);
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementUInt32(TSerializationHandle block,
                                                                   std::string_view name,
                                                                   std::uint32_t value,
                                                                   TSerializationAtributes) {
    BeginMember(block, name);
    // Widened to 64 bits with its sign positive, so 4294967295 goes out as that number and not as
    // -1.
    EmitInt(value);
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementInt64(TSerializationHandle block,
                                                                  std::string_view name,
                                                                  std::int64_t value,
                                                                  TSerializationAtributes) {
    BeginMember(block, name);
    EmitInt(value);
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementUInt64(TSerializationHandle block,
                                                                   std::string_view name,
                                                                   std::uint64_t value,
                                                                   TSerializationAtributes) {
    BeginMember(block, name);
    EmitUInt(value);
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementDateTime(TSerializationHandle block,
                                                                     std::string_view name,
                                                                     TDateTime value,
                                                                     TSerializationAtributes) {
    BeginMember(block, name);
    // Written as quoted UTC text, without the type object that a date inside a variant may get:
    // here the reader knows the type from the method it calls.
    PutLocalDateText(fText, value);
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementDouble(TSerializationHandle block,
                                                                   std::string_view name,
                                                                   double value,
                                                                   TSerializationAtributes) {
    BeginMember(block, name);
    // A double member goes out as a quoted text, not as a JSON number. The words for NaN and the
    // infinities can therefore take the same road; ReadElementDouble works from the text.
    fText.Str(JSONFloatText(value));
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementSingle(TSerializationHandle block,
                                                                   std::string_view name,
                                                                   float value,
                                                                   TSerializationAtributes) {
    BeginMember(block, name);
    // Formatted from the float without widening; see JSONSingleText.
    fText.Str(JSONSingleText(value));
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementAnsiChar(TSerializationHandle block,
                                                                     std::string_view name,
                                                                     char value,
                                                                     TSerializationAtributes) {
    BeginMember(block, name);
    // A single byte from 0x80 up is not valid UTF-8 by itself, so AnsiText takes it through
    // Windows-1252: 0xE9 becomes U+00E9.
    fText.Str(AnsiText(std::string(1, value)));
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementWideChar(TSerializationHandle block,
                                                                     std::string_view name,
                                                                     char16_t value,
                                                                     TSerializationAtributes) {
    BeginMember(block, name);
    fText.Str(StringView(&value, 1));
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementAnsiString(TSerializationHandle block,
                                                                       std::string_view name,
                                                                       const std::string& value,
                                                                       TSerializationAtributes) {
    BeginMember(block, name);
    fText.Str(AnsiText(value));
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementString(TSerializationHandle block,
                                                                   std::string_view name,
                                                                   const String& value,
                                                                   TSerializationAtributes) {
    StringMember(block, name, value);
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementWideString(TSerializationHandle block,
                                                                       std::string_view name,
                                                                       const String& value,
                                                                       TSerializationAtributes) {
    StringMember(block, name, value);
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementVariant(TSerializationHandle block,
                                                                    std::string_view name,
                                                                    const Variant& value,
                                                                    TSerializationAtributes) {
    // Asked before BeginMember, because WritePropertyObject receives the name and writes the
    // member itself. Starting it here as well would put out the key twice.
    if (!value.IsArray() && value.BaseType() == varUnknown)
        return WritePropertyObject(block, name, value.InterfaceObject());
    // A text held as it is (no array, no reference), wherever it is kept.
    if (const TVarType code = value.VarType(); code == varOleStr || code == varUString) {
        StringMember(block, name, value.HeldTextView());
        return kValueHandle;
    }
    EmitVariant(value, BeginMember(block, name));
    return kValueHandle;
}

TSerializationHandle TJSONSerializationContext::WriteElementBytes(TSerializationHandle block,
                                                                  std::string_view name,
                                                                  const void* data,
                                                                  std::int32_t size,
                                                                  TSerializationAtributes) {
    BeginMember(block, name);
    // A negative size is taken as 0 and gives an empty text; cast straight to size_t it would
    // become a huge length.
    fText.Str(HexText(data, size > 0 ? static_cast<std::size_t>(size) : 0));
    return kValueHandle;
}

// Builds the value as a tree, for what WriteJSONScalarVariant declines and for the elements of
// variant arrays. The kinds both handle must give the same JSON, or a value would change its form
// by being put into an array.
std::unique_ptr<TJSONValue> TJSONSerializationContext::WriteVariant(const Variant& value) {
    const bool simple = fOptions.Contains(TSerializationOption::soSimpleVariant);
    if (value.IsArray()) {
        if (value.IsByRef()) UnsupportedVariant();
        const TVarType elem = value.ArrayElemType();
        // Looked up before the content is built, so an element type without a word raises at once,
        // even under soSimpleVariant, where the word is not written.
        const char16_t* word = WordOf(elem);
        std::unique_ptr<TJSONValue> content;
        const std::int32_t count = value.ArrayCount();
        if (elem == varOleStr || elem == varString || elem == varUString) {
            content = TJSONValue::MakeArray();
            for (std::int32_t i = 0; i < count; ++i)
                content->Append(
                    TJSONValue::MakeString(value.GetElement(value.ArrayLowBound() + i).AsString()));
        } else if (elem == varVariant) {
            content = TJSONValue::MakeArray();
            for (std::int32_t i = 0; i < count; ++i) {
                Variant e = value.GetElement(value.ArrayLowBound() + i);
                if (!e.IsArray() && e.IsInterface())
                    throw Exception(
                        String(u"Serialization: Unsupported nested variant IUnknown type"));
                // Each element goes through this method again, so typed dates and nested arrays
                // inside the array keep their own objects.
                content->Append(WriteVariant(e));
            }
        } else {
            if (value.ArrayData() == nullptr && count > 0) UnsupportedVariant();
            // Other element types go out as the hexadecimal image of the array's memory, in the
            // machine's byte order: on a little-endian machine an array of one varInteger 1 has
            // the value "01000000". ReadVariant copies the bytes back in the same order.
            content = TJSONValue::MakeString(HexText(
                value.ArrayData(), static_cast<std::size_t>(count) * value.ArrayElemSize()));
        }
        // The content alone does not tell its type: an array of integers is then a plain
        // hexadecimal string and reads back as a text.
        if (simple) return content;
        auto obj = TJSONValue::MakeObject();
        obj->Add(u"kind", TJSONValue::MakeString(u"array"));
        obj->Add(u"type", TJSONValue::MakeString(word));
        obj->Add(u"value", std::move(content));
        return obj;
    }
    switch (value.BaseType()) {
        case varEmpty:
        case varNull:
            return TJSONValue::MakeNull();
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            return IntNumber(value.AsInt32());
        case varSingle:
        case varDouble:
        case varCurrency: {
            double d = value.AsDouble();
            if (!std::isfinite(d)) {
                // JSON has no number for NaN and the infinities. They go as the typed object,
                // whatever soSimpleVariant says, with the XML form's text ("NAN", "INF",
                // "-INF"), which every JSON reader here takes back as the same double; a bare
                // string would come back as a text and null as no value at all.
                auto obj = TJSONValue::MakeObject();
                obj->Add(u"type", TJSONValue::MakeString(WordOf(value.BaseType())));
                obj->Add(u"value", TJSONValue::MakeString(JSONFloatText(d)));
                return obj;
            }
            String text = JSONFloatText(d);
            // The same rule as in WriteJSONScalarVariant: a whole number gets ".0", so 5 is
            // written as 5.0.
            if (text.find(u'.') == String::npos && text.find(u'E') == String::npos) text += u".0";
            return TJSONValue::MakeNumber(StringToUtf8(text));
        }
        case varDate: {
            double d = value.AsDouble();
            if (IsNoDate(d)) return TJSONValue::MakeNull();
            if (simple) return TJSONValue::MakeString(DateText(d));
            auto obj = TJSONValue::MakeObject();
            obj->Add(u"type", TJSONValue::MakeString(u"date"));
            obj->Add(u"value", TJSONValue::MakeString(DateText(d)));
            return obj;
        }
        case varOleStr:
        case varUString:
            return TJSONValue::MakeString(value.AsString());
        case varString:
            return TJSONValue::MakeString(AnsiText(value.AsAnsi()));
        case varBoolean:
            return TJSONValue::MakeBoolean(value.AsBool());
        case varLongWord:
        case varInt64:
            return IntNumber(value.AsInt64());
        case varUInt64:
            return TJSONValue::MakeNumber(StringToUtf8(UIntToStr(value.AsUInt64())));
        // A top-level interface is written as an object by WriteElementVariant; an interface found
        // here has no such road and is refused.
        case varUnknown:
            throw Exception(String(u"Serialization: Unsupported nested variant IUnknown type"));
        default:
            UnsupportedVariant();
    }
}

// ---- blocks and lists --------------------------------------------------------------------

TSerializationHandle TJSONSerializationContext::WriteBlockBegin(TSerializationHandle element,
                                                                std::string_view name, std::int32_t,
                                                                TSerializationAtributes) {
    return OpenContainer(element, name, false);
}

void TJSONSerializationContext::WriteBlockEnd(TSerializationHandle block, std::string_view) {
    // Also fine for a block that a later write into its parent has closed already; CloseContainer
    // then returns without writing.
    CloseContainer(ContainerOf(block));
}

void TJSONSerializationContext::DeleteBlock(TSerializationHandle parent, std::string_view) {
    // Called for the member just written (an object or list that turned out empty): its text
    // is cut off again.
    const std::int32_t index = ContainerOf(parent);
    // The member to be removed may still be open. Closing it first takes it off fOpen; its bracket
    // is then cut away with the rest.
    CloseInside(index);
    Container& c = fContainers[static_cast<std::size_t>(index)];
    // One member can be taken back per write: after a removal, or in a container with no member
    // yet, there is no known start and the call does nothing.
    if (c.lastStart == kNoMember) return;
    fText.Truncate(c.lastStart);
    c.lastStart = kNoMember;
    // Keeps the count in step with the text, so the next member gets a comma only if another
    // stands before it. The removed container's entry stays in fContainers, which leaves the other
    // handles valid.
    --c.count;
}

TSerializationHandle TJSONSerializationContext::WriteListBegin(TSerializationHandle parent,
                                                               std::string_view name, std::int32_t,
                                                               TSerializationAtributes) {
    return OpenContainer(parent, name, true);
}

TSerializationHandle TJSONSerializationContext::WriteListElementBegin(TSerializationHandle list,
                                                                      std::string_view,
                                                                      std::int32_t,
                                                                      TSerializationAtributes) {
    QZ_ASSERT(fContainers[static_cast<std::size_t>(ContainerOf(list))].isArray,
              u"JSON list element added to a value that is not a list");
    // Elements of a list are objects. The empty name is ignored, since BeginMemberIn writes no key
    // inside an array.
    return OpenContainer(list, std::string_view(), false);
}

TSerializationHandle TJSONSerializationContext::WriteListElementEnd(TSerializationHandle element) {
    // The handle returned can no longer be written into, but its count is still kept, so
    // IsElementEmpty works on it after the close.
    CloseContainer(ContainerOf(element));
    return element;
}

void TJSONSerializationContext::WriteListEnd(TSerializationHandle list) {
    CloseContainer(ContainerOf(list));
}

// ---- reading -----------------------------------------------------------------------------

TSerializationHandle TJSONSerializationContext::GetElementInfo(
    TSerializationHandle block, TSerializationChildElementInfo& info) {
    // A null handle gives the root, and the handle returned is then that of the root node itself.
    const DocNode* v = Node(block);
    info.Count = TJSONDocument::Count(*v);
    info.Attr = {};
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::GetChildElementInfo(
    TSerializationHandle block, std::int32_t index, TSerializationChildElementInfo& info) {
    const DocNode* child = fDoc.Member(*Node(block), index);
    // An index without a member returns null and leaves info as it was.
    if (!child) return nullptr;
    std::string name = fDoc.KeyUtf8(*child);
    // The limit counts UTF-8 bytes, not characters.
    if (name.size() > 255) name.resize(255);
    info.Name = std::move(name);
    info.Count = TJSONDocument::Count(*child);
    info.Attr = {};
    return Handle(child);
}

bool TJSONSerializationContext::IsElementEmpty(TSerializationHandle block) {
    if (fWriting) {
        // A plain value has no container to ask, so it is answered here; passed on to ContainerOf
        // it would trip the assertion.
        if (block == kValueHandle) return true;
        return fContainers[static_cast<std::size_t>(ContainerOf(block))].count == 0;
    }
    return TJSONDocument::Count(*Node(block)) == 0;
}

TSerializationHandle TJSONSerializationContext::ReadBlockBegin(TSerializationHandle block) {
    // Reading needs no state for begin and end. The calls hand the node back, with null turned
    // into the root.
    return Handle(Node(block));
}
TSerializationHandle TJSONSerializationContext::ReadBlockEnd(TSerializationHandle block) {
    return Handle(Node(block));
}

TSerializationHandle TJSONSerializationContext::ReadListBegin(TSerializationHandle block,
                                                              std::string_view name,
                                                              std::int32_t& count) {
    // Set before the search, so that a missing member or one that is not an array gives a loop of
    // no rounds. A member of another kind still returns its handle, but with count 0.
    count = 0;
    const DocNode* v = fDoc.Find(*Node(block), Utf8ToString(name));
    if (v && v->kind == TJSONKind::Array) count = TJSONDocument::Count(*v);
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadListElementBegin(TSerializationHandle list,
                                                                     std::int32_t index) {
    return Handle(fDoc.Element(*Node(list), index));
}

TSerializationHandle TJSONSerializationContext::ReadListElementEnd(TSerializationHandle element) {
    return Handle(Node(element));
}
TSerializationHandle TJSONSerializationContext::ReadListEnd(TSerializationHandle block) {
    return Handle(Node(block));
}

TSerializationHandle TJSONSerializationContext::ReadElementBoolean(TSerializationHandle block,
                                                                   std::int32_t index,
                                                                   bool& value) {
    const DocNode* v = Member(block, index);
    // A member of another kind leaves value as it was, though the handle returned still shows that
    // the member exists.
    if (v && v->kind == TJSONKind::Boolean) value = v->boolean;
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementInt32(TSerializationHandle block,
                                                                 std::int32_t index,
                                                                 std::int32_t& value) {
    const DocNode* v = Member(block, index);
    // Read from the member's text as a decimal integer, so a fraction or an exponent raises
    // EConvertError. The parse is done in 64 bits and narrowed afterwards.
    if (v) value = static_cast<std::int32_t>(DecimalInt64(fDoc.Text(*v)));
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementUInt32(TSerializationHandle block,
                                                                  std::int32_t index,
                                                                  std::uint32_t& value) {
    const DocNode* v = Member(block, index);
    // Goes through the signed 64-bit parse, which holds the whole unsigned 32-bit range. A
    // negative text wraps on the cast: "-1" gives 4294967295.
    if (v) value = static_cast<std::uint32_t>(DecimalInt64(fDoc.Text(*v)));
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementInt64(TSerializationHandle block,
                                                                 std::int32_t index,
                                                                 std::int64_t& value) {
    const DocNode* v = Member(block, index);
    if (v) value = DecimalInt64(fDoc.Text(*v));
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementUInt64(TSerializationHandle block,
                                                                  std::int32_t index,
                                                                  std::uint64_t& value) {
    const DocNode* v = Member(block, index);
    // Needs its own conversion, as the upper half of the unsigned range does not fit the signed
    // parse the other integer readers use.
    if (v) value = DecimalUInt64(fDoc.Text(*v));
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementDateTime(TSerializationHandle block,
                                                                    std::int32_t index,
                                                                    TDateTime& value) {
    const DocNode* v = Member(block, index);
    if (v) {
        // utc is filled only when the parse succeeds, so the shift to local time happens in that
        // branch alone.
        TDateTime utc;
        // A text that is no date reads as no date, never as what the target held.
        value = TryISO8601ToDateTime(fDoc.Text(*v), utc) ? SerializerUTCToLocal(utc) : NullDate;
    }
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementDouble(TSerializationHandle block,
                                                                  std::int32_t index,
                                                                  double& value) {
    const DocNode* v = Member(block, index);
    // The settings fix the full stop as separator, to match what WriteElementDouble wrote on a
    // machine with any locale.
    if (v) value = StrToFloat(fDoc.Text(*v), DotSettings());
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementAnsiChar(TSerializationHandle block,
                                                                    std::int32_t index,
                                                                    char& value) {
    const DocNode* v = Member(block, index);
    if (v) {
        String t = fDoc.Text(*v);
        if (!t.empty()) value = static_cast<char>(t[0] & 0xFF);
    }
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementWideChar(TSerializationHandle block,
                                                                    std::int32_t index,
                                                                    char16_t& value) {
    const DocNode* v = Member(block, index);
    if (v) {
        String t = fDoc.Text(*v);
        // An empty text has no first character to take, so the target keeps its value.
        if (!t.empty()) value = t[0];
    }
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementAnsiString(TSerializationHandle block,
                                                                      std::int32_t index,
                                                                      std::string& value) {
    const DocNode* v = Member(block, index);
    if (v) value = StringToAnsi(fDoc.Text(*v));
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementString(TSerializationHandle block,
                                                                  std::int32_t index,
                                                                  String& value) {
    const DocNode* v = Member(block, index);
    if (v) value = fDoc.Text(*v);
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementWideString(TSerializationHandle block,
                                                                      std::int32_t index,
                                                                      String& value) {
    return ReadElementString(block, index, value);
}

TSerializationHandle TJSONSerializationContext::ReadElementVariant(TSerializationHandle block,
                                                                   std::int32_t index,
                                                                   Variant& value) {
    const DocNode* v = Member(block, index);
    if (v) value = ReadNodeVariant(*v);
    return Handle(v);
}

TSerializationHandle TJSONSerializationContext::ReadElementBytes(TSerializationHandle block,
                                                                 std::int32_t index,
                                                                 std::string& value) {
    const DocNode* v = Member(block, index);
    // Assigned only after the whole text has been converted: if HexBytes raises for an odd length
    // or a bad digit, value is unchanged.
    if (v) value = HexBytes(fDoc.Text(*v));
    return Handle(v);
}

// Scalars are answered straight from the node. Only arrays and objects are converted to a
// TJSONValue tree, for ReadVariant.
Variant TJSONSerializationContext::ReadNodeVariant(const DocNode& n) const {
    switch (n.kind) {
        case TJSONKind::Number:
            return NumberVariant(fDoc.NumberText(n));
        case TJSONKind::String:
            return Variant(String(fDoc.StringValue(n)));
        case TJSONKind::Null:
            return Variant::Null();
        case TJSONKind::Boolean:
            return Variant(n.boolean);
        default:
            return ReadVariant(*fDoc.ToValue(n));
    }
}

namespace {

// An object's non-array "value" read as its type word says.
Variant ScalarVariant(const TJSONSerializationContext::Scalar& value, TVarType code) {
    // The type word matters for strings only. A number, null or boolean is read by its own JSON
    // kind, so {"type":"byte","value":5} gives a 64-bit integer 5.
    switch (value.kind) {
        case TJSONKind::Number:
            return NumberVariant(value.number);
        case TJSONKind::Null:
            return Variant::Null();
        case TJSONKind::Boolean:
            return Variant(value.boolean);
        case TJSONKind::String:
            break;
        default:
            // An object or array as the value does not fit a scalar and gives an empty variant.
            return Variant();
    }
    const StringView text = value.text;
    switch (code) {
        case varEmpty:
            return Variant();
        case varNull:
            return Variant::Null();
        case varSmallint:
            // The integer types below 64 bits share this form: a strict decimal parse in 64 bits,
            // which raises for other text, then a cast to the named width.
            return Variant(static_cast<short>(DecimalInt64(String(text))));
        case varInteger:
            return Variant(static_cast<int>(DecimalInt64(String(text))));
        case varShortInt:
            return Variant(static_cast<signed char>(DecimalInt64(String(text))));
        case varByte:
            return Variant(static_cast<unsigned char>(DecimalInt64(String(text))));
        case varWord:
            return Variant(static_cast<unsigned short>(DecimalInt64(String(text))));
        case varSingle:
        case varDouble:
        case varCurrency:
            // The three words the writer gives a number JSON has no form for.
            if (text == u"NAN") return Variant(std::numeric_limits<double>::quiet_NaN());
            if (text == u"INF") return Variant(std::numeric_limits<double>::infinity());
            if (text == u"-INF") return Variant(-std::numeric_limits<double>::infinity());
            return Variant(StrToFloat(text, DotSettings()));
        case varDate: {
            TDateTime utc;
            // A text that is no date gives an empty variant, not an error, unlike the number types
            // above.
            if (!TryISO8601ToDateTime(text, utc)) return Variant();
            return Variant::FromDate(SerializerUTCToLocal(utc));
        }
        case varOleStr:
        // "variant" names an element type of arrays; for a single text it is treated like
        // "oleString".
        case varVariant:
            return Variant::FromOleStr(String(text));
        case varBoolean:
            return Variant(StrToBool(text));
        case varLongWord:
        case varInt64:
            return Variant(static_cast<long long>(DecimalInt64(String(text))));
        case varUInt64:
            return Variant(static_cast<unsigned long long>(DecimalUInt64(String(text))));
        case varString:
            return Variant::FromAnsi(StringToAnsi(String(text)));
        case varUString:
            return Variant(text);
        default:
            return Variant();
    }
}

}  // namespace

Variant TJSONSerializationContext::ReadNumber(std::string_view text) {
    return NumberVariant(text);
}

// For callers that have the parts of a typed object but no tree. Without a type word a text stays
// a text, the same default ReadVariant uses; an unknown word raises.
Variant TJSONSerializationContext::ReadTypedScalar(const Scalar& value, const String* typeWord) {
    return ScalarVariant(value, typeWord ? CodeOf(*typeWord) : varUString);
}

// Reverses WriteVariant and also accepts JSON it did not write. Arrays and objects that do not
// look like a variant come back as their compact JSON text, so their content is not lost.
Variant TJSONSerializationContext::ReadVariant(const TJSONValue& value) {
    switch (value.Kind()) {
        case TJSONKind::Number:
            return NumberVariant(value.NumberText());
        case TJSONKind::String:
            return Variant(value.StringValue());
        case TJSONKind::Null:
            return Variant::Null();
        case TJSONKind::Boolean:
            return Variant(value.BooleanValue());
        case TJSONKind::Array: {
            const std::int32_t count = value.Count();
            // The first element decides for the whole array: if it is an object or array, the
            // result is one text holding the JSON.
            if (count > 0 && (value.Element(0)->IsObject() || value.Element(0)->IsArray()))
                return Variant(Utf8ToString(WriteJSON(value, false)));
            // An empty array asks for the bounds 0 to -1, which stand for no elements.
            Variant a = VarArrayCreate(0, count - 1, varVariant);
            for (std::int32_t i = 0; i < count; ++i)
                a.SetElement(i, ReadVariant(*value.Element(i)));
            return a;
        }
        case TJSONKind::Object:
            break;
    }
    const TJSONValue* v = value.Find(u"value");
    // Without a "value" member the object is not one of the typed forms, whatever else it holds.
    // This has to be settled first, since v is used without a check below.
    if (!v) return Variant(Utf8ToString(WriteJSON(value, false)));
    const TJSONValue* kind = value.Find(u"kind");
    const TJSONValue* typeWord = value.Find(u"type");
    // Resolved before the branch, so an unknown type word raises for scalars and arrays alike.
    const TVarType code = typeWord ? CodeOf(typeWord->Text()) : varUString;
    const bool isArray = kind && kind->Text() == u"array";

    if (!isArray) {
        // The fields are filled whatever the kind is; ScalarVariant looks at the one that s.kind
        // names.
        Scalar s;
        s.kind = v->Kind();
        s.boolean = v->BooleanValue();
        s.number = v->NumberText();
        s.text = v->StringValue();
        return ScalarVariant(s, code);
    }

    // Elements are taken by their text, so a number in the list is accepted as a string too. A
    // "value" that is not a list gives an empty variant.
    if (code == varOleStr || code == varString || code == varUString) {
        if (!v->IsArray()) return Variant();
        Variant a = VarArrayCreate(0, v->Count() - 1, code);
        for (std::int32_t i = 0; i < v->Count(); ++i)
            a.SetElement(i, Variant(v->Element(i)->Text()));
        return a;
    }
    if (code == varVariant) {
        if (!v->IsArray()) return Variant();
        Variant a = VarArrayCreate(0, v->Count() - 1, varVariant);
        // Each element is read by its own form, the counterpart of the recursion in WriteVariant.
        for (std::int32_t i = 0; i < v->Count(); ++i) a.SetElement(i, ReadVariant(*v->Element(i)));
        return a;
    }
    const std::size_t size = VarArrayRawElemSize(code);
    if (size == 0) UnsupportedVariant();  // "empty" and "null" arrays have no elements to hold
    // Raw element types are written as one hexadecimal text; any other kind of value gives an
    // empty array of the named type.
    if (v->Kind() != TJSONKind::String) return VarArrayCreate(0, -1, code);
    std::string bytes = HexBytes(v->StringValue());
    // Whole elements only: 10 bytes with 4-byte elements give a count of 2.
    const std::int32_t count = static_cast<std::int32_t>(bytes.size() / size);
    Variant a = VarArrayCreate(0, count - 1, code);
    // The copy is skipped for an empty array, whose data pointer need not be valid.
    if (count > 0) std::memcpy(a.ArrayData(), bytes.data(), static_cast<std::size_t>(count) * size);
    return a;
}

// ---- stream ------------------------------------------------------------------------------

namespace {

// An instance whose document is nothing but its list: written as a bare array.
bool IsListLike(TObject* instance) {
    // Without an instance there is no name to wrap a list under, and the document is treated as an
    // ordinary object.
    if (!instance) return false;
    // A class with no published properties has nothing but its list to show, so it counts without
    // asking the interface.
    if (!instance->ClassType() || !instance->ClassType()->HasPublishedProperties()) return true;
    // The cross cast walks the whole class tree; the last type found to be no list at all (a
    // request frame, written again and again) is not walked again.
    thread_local const std::type_info* lastNotList = nullptr;
    const std::type_info& type = typeid(*instance);
    if (&type == lastNotList) return false;
    auto* list = dynamic_cast<IListSerialization*>(instance);
    if (!list) lastNotList = &type;
    return list && list->_IsSimpleList();
}

// Name of the one member that holds the list: "items", unless the instance maps it to another.
// Read and Write both use it, so that a bare array is wrapped and unwrapped under the same key.
std::string ListName(TObject* instance) {
    String name = u"items";
    if (auto* s = dynamic_cast<ISerialization*>(instance)) name = s->_MapProperty(name, true);
    return StringToUtf8(name);
}

// True for an empty text as well. The four characters are the whitespace of JSON.
bool IsBlank(const std::string& text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

void TJSONSerializationContext::Prepare(TStream&, TObject*) {}

void TJSONSerializationContext::Read(TStream& stream, TObject* instance) {
    // From here on handles are document nodes; those from earlier writing must not be used any
    // more.
    fWriting = false;
    const std::int64_t start = stream.Position();
    // Peeks at one byte and puts the position back. A list is recognised only if '[' is that very
    // byte, with nothing in front of it.
    char first = 0;
    const bool hasByte = stream.Read(&first, 1) == 1;
    stream.Position(start);
    const bool listShaped = hasByte && first == '[' && IsListLike(instance);

    std::string text;
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    if (memory && !listShaped) {
        // An in-memory stream is parsed whole, from its first byte, whatever its position.
        text = memory->Bytes();
    } else if (listShaped) {
        // The reader needs an object at the root, so a bare array is put into one: [1,2] becomes
        // {"items":[1,2]}. The text is taken from the current position, where the bracket was
        // seen.
        text = "{\"" + ListName(instance) + "\":" + stream.ReadToEnd() + "}";
    } else {
        text = stream.ReadToEnd();
    }
    // A UTF-8 byte order mark is not part of the JSON text and has to go before the blank test, or
    // a stream holding just the mark would be parsed.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    fInput = std::move(text);
    // Empty input is not an error: it gives an empty document, in which the lookups find no
    // members.
    if (IsBlank(fInput)) {
        fDoc.Reset();
        return;
    }
    fDoc.Parse(fInput);
    if (fDoc.Root()->kind != TJSONKind::Object) {
        // Reset before raising, so that a caller who catches the error does not find an array or
        // scalar as the root.
        fDoc.Reset();
        throw EJSONError(String(u"Invalid JSON text: not an object"));
    }
}

// Sends out the text being built, or the document last read if nothing has been written since.
// Handles remain usable afterwards, so writing may go on and Write may be called again.
void TJSONSerializationContext::Write(TStream& stream, TObject* instance) {
    const bool indented = fOptions.Contains(TSerializationOption::soPrettyJSON);
    std::string tree;
    std::size_t written = 0;
    if (fWriting) {
        // The closing brackets go on for the output and come off again, so that the document
        // can still grow or be written once more.
        written = fText.Size();
        std::vector<std::int32_t> open = fOpen;
        // From the innermost container outward. The brackets are put directly into the text, not
        // through CloseContainer, so fOpen and the open flags stay as they are for later writes.
        for (std::size_t i = open.size(); i-- > 0;) {
            const Container& c = fContainers[static_cast<std::size_t>(open[i])];
            fText.Close(c.isArray ? ']' : '}', c.count, c.level);
        }
    } else {
        tree = WriteJSON(*fDoc.ToValue(*fDoc.Root()), indented);
    }
    // A view into the writer's own buffer, taken after the brackets were added. Nothing may be
    // appended to fText while it is in use.
    const std::string_view text = fWriting ? fText.Text() : std::string_view(tree);
    // Does the cutting back in a destructor, so that it also happens on the early return below and
    // when the stream raises. With no text being written, out is null and nothing is cut.
    struct Restore {
        TJSONTextWriter* out;
        std::size_t size;
        ~Restore() {
            if (out) out->Truncate(size);
        }
    } restore{fWriting ? &fText : nullptr, written};
    if (IsListLike(instance)) {
        const std::string name = ListName(instance);
        // Has to match the writer's layout byte for byte, line break and indentation included. If
        // that layout changes, the comparison below fails and lists go out wrapped in their
        // object.
        const std::string prefix =
            indented ? "{\r\n    \"" + name + "\": [" : "{\"" + name + "\":[";
        if (text.compare(0, prefix.size(), prefix) == 0) {
            const std::size_t from = prefix.size() - 1;  // the opening bracket
            // Leaves out the wrapping key and the final brace. For {"items":[1,2]}, 15 bytes, the
            // prefix has 10, so from is 9 and 15 - 1 - 9 = 5 bytes go out: [1,2].
            stream.WriteBytes(std::string_view(text).substr(from, text.size() - 1 - from));
            return;
        }
    }
    stream.WriteBytes(text);
}

// Drops both the read document and the text being written, and invalidates the handles given out.
// The next write starts a new root object through StartWriting.
void TJSONSerializationContext::Clear() {
    fDoc.Reset();
    fInput.clear();
    fWriting = false;
    fText.Clear();
    fContainers.clear();
    fOpen.clear();
}

}  // namespace qz
