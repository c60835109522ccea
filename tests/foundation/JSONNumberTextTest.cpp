// A JSON number read into a variant straight from its characters against the reading through
// the general conversions (decimal integer, then the float conversion with '.' as separator),
// over a table of edge texts and many random ones of the JSON number grammar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"

namespace qz {
namespace {

// The variant as the general conversions give it: an integer literal exactly (int64, or uint64
// above its range), a whole float as int64, any other float as a double; no number at all
// raises EConvertError.
Variant Reference(const std::string& text) {
    const String t = Ascii(text);
    std::size_t i = text[0] == '-' ? 1 : 0;
    const bool negative = i == 1;
    // The literal counts as an integer until a character other than a digit, or an overflow, turns
    // this off; a lone minus sign starts out false.
    bool digits = i < text.size();
    std::uint64_t mag = 0;
    for (; digits && i < text.size(); ++i) {
        const char c = text[i];
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // The bound is tested before multiplying, so mag cannot wrap. After 1844674407370955161 a
        // 5 still fits and gives the largest uint64; for a 6 the bound drops to
        // 1844674407370955160, and the text goes on to the float conversion.
        if (c < '0' || c > '9' || mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            digits = false;
        else
            mag = mag * 10 + d;
    }
    if (digits) {
        if (!negative &&
            mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Variant(static_cast<long long>(mag));
        // The magnitude may be 2^63 here, one more than for positive numbers. Subtracting from 0
        // in unsigned arithmetic avoids negating a signed value that has no positive counterpart.
        if (negative && mag <= std::uint64_t{1} << 63)
            return Variant(static_cast<long long>(0 - mag));
        if (!negative) return Variant(static_cast<unsigned long long>(mag));
    }
    TFormatSettings fs;
    fs.DecimalSeparator = u'.';
    // A character that cannot occur in these ASCII texts, so no digit grouping is accepted.
    fs.ThousandSeparator = u'\uFFFF';
    double d;
    if (!TryStrToFloat(t, d, fs)) throw EConvertError(u"no number");
    // The upper bound is exclusive since 2^63 does not fit an int64, while -2^63 does. So
    // 9223372036854775807.0, which rounds up to 2^63, stays a double, and -9223372036854775809
    // rounds to -2^63 and becomes an int64.
    if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return Variant(static_cast<long long>(d));
    return Variant(d);
}

// Doubles are compared by their bits, so a difference in the last place shows. Other values carry
// their type code, so an int64 and a uint64 of equal value differ.
std::string Spelled(const Variant& v) {
    if (v.BaseType() == varDouble) {
        const double d = v.AsDouble();
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return "double " + std::to_string(bits);
    }
    return std::to_string(v.VarType()) + " " + StringToUtf8(v.AsString());
}

// Failure becomes a comparable result too, so both readings must also refuse the same texts. An
// exception of another type is not caught and fails the test.
std::string Read(const std::string& text, Variant (*read)(const std::string&)) {
    try {
        return Spelled(read(text));
    } catch (const EConvertError&) {
        return "no number";
    }
}

Variant Direct(const std::string& text) {
    return TJSONSerializationContext::ReadNumber(text);
}

TEST(JSONNumberText, EdgeTextsReadAsTheGeneralConversionsReadThem) {
    const char* texts[] = {
        "0",
        "-0",
        "7",
        "-7",
        "0.5",
        "-0.5",
        "2.0",
        "-2.0",
        "1e2",
        "1E2",
        "1e+2",
        "1E-2",
        "-1e-2",
        "9223372036854775807",
        "-9223372036854775808",
        "9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "123456789012345678901234567890",
        "-123456789012345678901234567890",
        "9223372036854775807.0",
        "9223372036854775808.0",
        "-9223372036854775808.0",
        "1e308",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "1e309",
        "-1e999",
        "1e-307",
        "4.9e-324",
        "2e-324",
        "1e-400",
        "-1e-400",
        "0e999",
        "0.0e-999",
        "0.1",
        "0.30000000000000004",
        "123.456e-7",
        "5e-1",
        "1.5E+300",
        "0.000001",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(Read(t, &Direct), Read(t, &Reference));
    }
    // Fixed expectations for a few texts, in case both readings go wrong in the same way. A number
    // too large is refused, but one too small becomes zero, and being whole it is an int64.
    EXPECT_EQ(Read("0.5", &Direct), Spelled(Variant(0.5)));
    EXPECT_EQ(Read("2.0", &Direct), Spelled(Variant(2LL)));
    EXPECT_EQ(Read("1e999", &Direct), "no number");
    EXPECT_EQ(Read("1e-999", &Direct), Spelled(Variant(0LL)));
}

TEST(JSONNumberText, RandomTextsReadAsTheGeneralConversionsReadThem) {
    // The seed is fixed, so a failing text comes up again on the next run.
    std::mt19937_64 random(20261212);
    auto digits = [&](int count, bool leadingZero) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            char c = static_cast<char>('0' + random() % 10);
            // JSON allows no leading zero in a whole part of several digits, so a first 0 is
            // turned into 1. A single digit and the fraction may start with 0.
            if (i == 0 && !leadingZero && c == '0') c = '1';
            s += c;
        }
        return s;
    };
    for (int n = 0; n < 20000; ++n) {
        std::string t;
        if (random() % 2) t += '-';
        // Up to 25 digits, well past the 20 of the largest uint64, so the integer path and the
        // fallback to float are both reached.
        const int whole = 1 + static_cast<int>(random() % 25);
        t += whole == 1 ? digits(1, true) : digits(whole, false);
        if (random() % 2) t += "." + digits(1 + static_cast<int>(random() % 20), true);
        if (random() % 2) {
            t += random() % 2 ? 'e' : 'E';
            const int sign = static_cast<int>(random() % 3);
            if (sign == 1) t += '+';
            if (sign == 2) t += '-';
            // Mostly exponents below 30, where many results are ordinary values; about one in four
            // ranges up to 419, far enough to overflow or underflow a double.
            t += std::to_string(random() % (random() % 4 == 0 ? 420 : 30));
        }
        SCOPED_TRACE(t);
        ASSERT_EQ(Read(t, &Direct), Read(t, &Reference));
    }
}

}  // namespace
}  // namespace qz
