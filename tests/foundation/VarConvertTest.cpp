/*
 * Checks conversions between text and numbers, currency, booleans and dates, first under the
 * default en-US settings and then under German ones. The format settings are shared by all threads
 * and replaced as a whole, so tests that change them must put the defaults back. Float formatting
 * is compared with the C library over many generated values, and currency with exact raw integers.
 * The closing table compares the various tests for null and empty variants.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"

namespace qz {
namespace {

// Fields not set here keep their defaults. The slash in the date format stands for DateSeparator,
// so dates come out as 29.03.2020; mm is the month and nn the minutes. The dot separates both
// thousands and date parts.
std::shared_ptr<const TFormatSettings> GermanSettings() {
    auto fs = std::make_shared<TFormatSettings>();
    fs->DecimalSeparator = u',';
    fs->ThousandSeparator = u'.';
    fs->DateSeparator = u'.';
    fs->ShortDateFormat = u"dd/mm/yyyy";
    fs->LongTimeFormat = u"hh:nn:ss";
    fs->TrueBoolStr = u"Wahr";
    fs->FalseBoolStr = u"Falsch";
    return fs;
}

TEST(VarConvert, TextToNumberUnderEnUs) {
    // A comma is accepted only in front of full groups of three digits, so "1,234,567" reads but
    // "1,5" and "1,2345" do not. A value too small for a double becomes 0 and succeeds, while one
    // too large fails.
    struct Case {
        const char16_t* text;
        bool ok;
        double value;
    } cases[] = {
        {u"1234.5", true, 1234.5},  {u"1,234.5", true, 1234.5},
        {u" -1.5e3 ", true, -1500}, {u"+.5", true, 0.5},
        {u"1e-400", true, 0},       {u"1e400", false, 0},
        {u"1,5", false, 0},         {u"1,234,567", true, 1234567},
        {u"1,2345", false, 0},      {u"", false, 0},
        {u"1.2.3", false, 0},       {u"12abc", false, 0},
        {u",1", false, 0},          {u"1e", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        // No case expects -99, so a success that leaves the output unset is noticed.
        double out = -99;
        EXPECT_EQ(TryStrToFloat(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(out, c.value);
        }
    }
}

TEST(VarConvert, IntegerText) {
    // A dollar sign or 0x starts hexadecimal digits, and a minus may stand before the prefix:
    // "-$10" is -16. The lowest 64-bit value must be read although its positive counterpart does
    // not fit.
    struct Case {
        const char16_t* text;
        bool ok;
        std::int64_t value;
    } cases[] = {
        {u"42", true, 42},
        {u"-9223372036854775808", true, INT64_MIN},
        {u"9223372036854775808", false, 0},
        {u"$FF", true, 255},
        {u"0x10", true, 16},
        {u"-$10", true, -16},
        {u"1.0", false, 0},
        {u"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        std::int64_t out = 0;
        EXPECT_EQ(TryStrToInt64(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.value);
        }
    }
    EXPECT_THROW(StrToInt64(u"x"), EConvertError);
}

TEST(VarConvert, NumberToText) {
    struct Case {
        double value;
        const char16_t* text;
    } cases[] = {
        {1234.5, u"1234.5"},     {0.1, u"0.1"}, {1e20, u"1E20"},
        {-1.5e-10, u"-1.5E-10"}, {100, u"100"}, {1.0 / 3, u"0.333333333333333"},
    };
    // The default form keeps 15 significant digits, which is why 1/3 ends after fifteen threes.
    for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text);
    EXPECT_EQ(CurrToStr(TCurrency::FromRaw(12345)), u"1.2345");
    EXPECT_EQ(CurrToStr(TCurrency::FromRaw(-10000)), u"-1");
    // The raw value counts ten-thousandths. The lowest one has no positive counterpart in 64 bits,
    // so formatting cannot simply negate it.
    EXPECT_EQ(CurrToStr(TCurrency::FromRaw(INT64_MIN)), u"-922337203685477.5808");
}

// The general float text against the C library's "%.*g" (exponent as "E", no plus, no
// leading zeros) for values of every size, halfway cases and subnormals included.
TEST(VarConvert, GeneralFloatTextMatchesPrintf) {
    auto printfText = [](double v, int precision) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        std::string s = buf;
        // Rewrites printf's exponent: "1e+20" becomes "1E20" and "1e-05" becomes "1E-5". The sign
        // is removed first, and the loop keeps at least one digit.
        const std::size_t e = s.find('e');
        if (e == std::string::npos) return s;
        std::string exponent = s.substr(e + 1);
        const bool negative = exponent[0] == '-';
        exponent.erase(0, 1);
        while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
        return s.substr(0, e) + "E" + (negative ? "-" : "") + exponent;
    };
    std::vector<double> values = {
        0.0, -0.0, 1.0, 0.5, 0.125, 2.5, 1e15, 1e16, 1e17, 1e-4, 1e-5, 123456789012345678.0, 0.1,
        1.0 / 3, 2.0 / 3, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
        999999999999999.5, 0.000099999999999999995,
        // Whole numbers and short fractions at the edges of the
        // plain decimal form, and their neighbours.
        999999999999999.0, -999999999999999.0, 99999999999999.99, 9999999999999.999,
        123456789012.3456, 1234567890123456.0, 0.0001, -0.0001, 0.00011, 0.00015, 0.3, 2.675,
        0.1 + 0.2, -2499.75, 1e14 + 0.25, 1e21, 1e22, 1e23, 123456789012345.6,
        std::nextafter(0.1, 1.0), std::nextafter(0.25, 0.0), std::nextafter(1e15, 0.0),
        std::nextafter(1e-4, 0.0)};
    // The fixed seed lets a failure be repeated with the same values.
    std::mt19937_64 random(29);
    for (int i = 0; i < 20000; ++i) {
        // Decimals of up to five places and up to 16 digits, and their neighbours.
        static const double kScale[] = {1, 10, 100, 1000, 10000, 100000};
        const std::uint64_t limit = i % 2 == 0 ? 100000000 : 10000000000000000ULL;
        // Integers near the upper limit exceed 2^53 and may be rounded here. That does no harm,
        // since both formatters receive the resulting double.
        const double m = static_cast<double>(random() % limit) * (i % 3 == 0 ? -1 : 1);
        const double v = m / kScale[random() % 6];
        values.push_back(v);
        // Steps to the next larger double, which often needs more digits than the short decimal
        // beside it.
        values.push_back(std::nextafter(v, 1e300));
    }
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns reach every exponent, subnormals included; infinities and NaNs are
        // left out.
        std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        // Adds fractions with numerators from -1000000 to 1000000. The cast to a signed type comes
        // before the subtraction, which would otherwise wrap around for small values.
        values.push_back(
            static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) /
            static_cast<double>(1 + random() % 10000));
    }
    int mismatches = 0;
    for (const double v : values) {
        for (const int precision : {7, 15, 17}) {
            const std::string expected = printfText(v, precision);
            // The leading "x" proves that the text is appended rather than assigned, and that the
            // returned count covers just the added characters.
            std::string out = "x";
            const std::size_t added = AppendFloatG(out, v, precision);
            if (out != "x" + expected || added != expected.size() ||
                FloatToStrG(v, precision) != Utf8ToString(expected)) {
                // At most four mismatches are printed, but all are counted for the final check.
                if (++mismatches < 5) ADD_FAILURE() << expected << " != " << out.substr(1);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(VarConvert, CurrencyTextIsExact) {
    // The raw value is the amount times 10000, rounded half to even from the decimal text.
    // 12.34565 is 123456.5 and goes down to the even 123456, 12.34575 is 123457.5 and goes up to
    // 123458. The digits of 12.345651 lie beyond the half, so it rounds up. 922337203685478 would
    // exceed 64 bits and is refused.
    struct Case {
        const char16_t* text;
        bool ok;
        std::int64_t raw;
    } cases[] = {
        {u"0.1", true, 1000},
        {u"12.34565", true, 123456},   // half to even
        {u"12.34575", true, 123458},   // half to even
        {u"12.345651", true, 123457},  // beyond half
        {u"-922337203685477.5807", true, -9223372036854775807LL},
        {u"922337203685478", false, 0},
        {u"1e3", true, 10000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        TCurrency out;
        EXPECT_EQ(TryStrToCurr(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.raw, c.raw);
        }
    }
}

TEST(VarConvert, BooleanText) {
    // Words are read without regard to case, and numbers as zero or not zero, so "-1" is true.
    // Other words and empty text are refused.
    struct Case {
        const char16_t* text;
        bool ok;
        bool value;
    } cases[] = {
        {u"True", true, true}, {u"FALSE", true, false}, {u"1", true, true},  {u"0", true, false},
        {u"-1", true, true},   {u"yes", false, false},  {u"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        bool out = false;
        EXPECT_EQ(TryStrToBool(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.value);
        }
    }
    EXPECT_EQ(BoolToStr(true), u"True");
}

TEST(VarConvert, DateTextUnderEnUs) {
    const TDateTime t = EncodeDateTime({2020, 3, 9, 14, 5, 7, 0});
    EXPECT_EQ(DateTimeToStr(t), u"3/9/2020 2:05:07 PM");
    // At midnight the time is left out altogether.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2020, 3, 9)), u"3/9/2020");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime({2020, 3, 9, 0, 30, 0, 0})), u"3/9/2020 12:30:00 AM");
    EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz 'at' dddd", t),
              u"2020-03-09 14:05:07.000 at Monday");
    // After an hour field mm means minutes, giving 05 rather than month 03, and tt switches h to
    // the twelve-hour clock, so 14 becomes 2.
    EXPECT_EQ(FormatDateTime(u"d mmm yy, h:mm tt", t), u"9 Mar 20, 2:05 PM");
    struct Case {
        // A time alone falls on 1899-12-30, day zero of the date type. The ISO form is read as
        // well, whatever the short date format. Impossible days and hours fail, as does an hour
        // above 12 with PM.
        const char16_t* text;
        bool ok;
        TDateTimeParts parts;
    } cases[] = {
        {u"3/9/2020 2:05:07 PM", true, {2020, 3, 9, 14, 5, 7, 0}},
        {u"3/9/2020", true, {2020, 3, 9, 0, 0, 0, 0}},
        {u"2020-03-09T14:05:07.250", true, {2020, 3, 9, 14, 5, 7, 250}},
        {u"12:00 AM", true, {1899, 12, 30, 0, 0, 0, 0}},
        {u"14:05", true, {1899, 12, 30, 14, 5, 0, 0}},
        {u"2/30/2020", false, {}},
        {u"3/9/2020 25:00", false, {}},
        {u"13:00 PM", false, {}},
        {u"tomorrow", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        TDateTime out = -1;
        EXPECT_EQ(TryStrToDateTime(c.text, out), c.ok);
        if (c.ok) {
            // Compared as whole milliseconds, because a time of day is an inexact fraction of a
            // double.
            EXPECT_EQ(DateTimeToUnixMs(out), DateTimeToUnixMs(EncodeDateTime(c.parts)));
        }
    }
}

TEST(VarConvert, SwappedSettingsWithDecimalComma) {
    const TDateTime t = EncodeDateTime({2020, 3, 29, 14, 5, 7, 0});
    {
        // The settings apply until this object leaves the block; the checks after the block show
        // that the defaults return.
        TFormatSettingsScope scope(GermanSettings());
        EXPECT_EQ(GetFormatSettings()->DecimalSeparator, u',');
        EXPECT_EQ(Variant(1234.5).AsString(), u"1234,5");
        EXPECT_EQ(Variant(TCurrency::FromRaw(15000)).AsString(), u"1,5");
        EXPECT_DOUBLE_EQ(Variant(u"1.234,5").AsDouble(), 1234.5);
        EXPECT_EQ(Variant(u"2,5").AsCurrency().raw, 25000);
        // The comma is now the decimal separator, and a number can have just one.
        EXPECT_THROW(Variant(u"1,2,3").AsDouble(), EVariantError);
        EXPECT_EQ(Variant::FromDate(t).AsString(), u"29.03.2020 14:05:07");
        EXPECT_EQ(Variant(u"29.03.2020 14:05:07").AsDateTime(), t);
        EXPECT_EQ(Variant(true).AsString(), u"Wahr");
        EXPECT_EQ(Variant(u"falsch").AsBool(), false);
        EXPECT_EQ(Variant(u"True").AsBool(), true);  // the English words always read
    }
    EXPECT_EQ(Variant(1234.5).AsString(), u"1234.5");  // the defaults are back
    EXPECT_EQ(Variant::FromDate(t).AsString(), u"3/29/2020 2:05:07 PM");
}

// Readers format while the settings are swapped. Each text must follow one setting or the other,
// so anything but "1.5" and "1,5" counts as torn.
TEST(VarConvert, SettingsSwapIsSeenWholeByOtherThreads) {
    auto german = GermanSettings();
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const String s = Variant(1.5).AsString();
                if (s != u"1.5" && s != u"1,5") ++torn;
            }
        });
    // A null pointer selects the defaults, so the loop alternates between German and en-US.
    for (int i = 0; i < 2000; ++i) SetFormatSettings(i % 2 ? nullptr : german);
    // Must come before the joins, as the readers run until they see it.
    stop = true;
    for (auto& t : readers) t.join();
    SetFormatSettings(nullptr);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(GetFormatSettings(), DefaultFormatSettings());
}

TEST(VarConvert, NullTests) {
    // The tests differ in reach. VarIsNullOrZeroDate is true for the two date cases but not for
    // null or empty variants. VarIsNullOrEmpty covers all four of these, and VarIsNullOrClear adds
    // empty text of any string kind and a nil interface. A numeric zero counts as a value
    // throughout.
    struct Case {
        const char* name;
        Variant v;
        bool nullOrZeroDate, nullOrEmpty, nullOrClear;
    } cases[] = {
        {"null", Variant::Null(), false, true, true},
        {"empty", Variant(), false, true, true},
        {"no date", Variant::FromDate(NullDate), true, true, true},
        {"zero date", Variant::FromDate(0), true, true, true},
        {"date", Variant::FromDate(1), false, false, false},
        {"zero double", Variant(0.0), false, false, false},
        {"empty text", Variant(u""), false, false, true},
        {"empty ole text", Variant::FromOleStr(u""), false, false, true},
        {"empty ansi text", Variant::FromAnsi(""), false, false, true},
        {"text", Variant(u"x"), false, false, false},
        {"nil interface", Variant(Ref<IInterface>()), false, false, true},
        {"zero", Variant(0), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VarIsNullOrZeroDate(c.v), c.nullOrZeroDate);
        EXPECT_EQ(VarIsNullOrEmpty(c.v), c.nullOrEmpty);
        EXPECT_EQ(VarIsNullOrClear(c.v), c.nullOrClear);
        EXPECT_EQ(VarHasValue(c.v), !c.nullOrClear);
    }
}

}  // namespace
}  // namespace qz
