#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "tests/support/TzScope.h"

namespace qz {
namespace {

using test::TzScope;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

TEST(DateTime, EncodingGoldens) {
    struct Case {
        int y, mo, d, h, mi, s, ms;
        double ole;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1970, 1, 1, 0, 0, 0, 0, 25569.0},
        {2000, 1, 1, 12, 0, 0, 0, 36526.5},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},  // before day 0 the fraction still counts forward
        {1900, 3, 1, 18, 0, 0, 0, 61.75},
        {2020, 2, 29, 0, 0, 0, 0, 43890.0},
        {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
        {1, 1, 1, 0, 0, 0, 0, -693593.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ole);
        EXPECT_DOUBLE_EQ(At(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.ole);
        const TDateTimeParts p = DecodeDateTime(c.ole);
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.mo);
        EXPECT_EQ(p.day, c.d);
        EXPECT_EQ(p.hour, c.h);
        EXPECT_EQ(p.minute, c.mi);
    }
    TDateTime out;
    EXPECT_FALSE(TryEncodeDate(2021, 2, 29, out));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_EQ(DayOfWeek(At(2020, 3, 29)), 1);  // a Sunday
}

// Dates read from a wire or a file may hold anything; what cannot be a date raises instead of
// overflowing, while NullDate and far but countable dates still convert.
TEST(DateTime, ValuesThatAreNoDatesRaise) {
    TzScope tz("Europe/Berlin");
    const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e10, 1.5e9};
    for (const double v : bad) {
        SCOPED_TRACE(v);
        EXPECT_THROW(DateTimeToUnixMs(v), EConvertError);
        EXPECT_THROW(DecodeDateTime(v), EConvertError);
        EXPECT_THROW(DayOfWeek(v), EConvertError);
        EXPECT_THROW(LocalToUTC(v), EConvertError);
        EXPECT_THROW(UTCToLocal(v), EConvertError);
        EXPECT_THROW(DateTimeToISO8601(v), EConvertError);
    }
    try {
        DateTimeToUnixMs(std::nan(""));
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'NAN' is not a valid date and time");
    }
    EXPECT_THROW(UnixMsToDateTime(INT64_MAX), EConvertError);

    EXPECT_EQ(DateTimeToUnixMs(NullDate), (-700000LL - 25569) * 86400000LL);
    EXPECT_EQ(DecodeDateTime(1e9).year, 2739807);  // 6844 cycles of 400 years, 307 years more
    EXPECT_EQ(UnixMsToDateTime(DateTimeToUnixMs(-1e9)), -1e9);
}

TEST(DateTime, UtcZoneGoldens) {
    TzScope tz("UTC");
    const TDateTime t = At(2020, 7, 1, 12, 34, 56, 789);
    EXPECT_DOUBLE_EQ(LocalToUTC(t), t);
    EXPECT_DOUBLE_EQ(UTCToLocal(t), t);
    EXPECT_EQ(DateTimeToUnixMs(t), 1593606896789LL);
    EXPECT_EQ(DateTimeToISO8601(t), u"2020-07-01T12:34:56.789Z");
    EXPECT_EQ(DateTimeToISO8601(At(1899, 12, 29, 6)), u"1899-12-29T06:00:00.000Z");
    EXPECT_EQ(UTCOffsetMinutes(t), 0);
}

// The ISO text against the fields printf puts in their widths, across the whole date range.
TEST(DateTime, Iso8601TextMatchesItsFields) {
    std::vector<TDateTime> values = {At(1, 1, 1), At(9999, 12, 31, 23, 59, 59, 999),
                                     At(1899, 12, 30), At(1899, 12, 29, 23, 59, 59, 999),
                                     At(2024, 2, 29, 0, 0, 0, 1)};
    for (int i = 0; i < 2000; ++i)
        values.push_back(At(1 + (i * 7919) % 9999, 1 + i % 12, 1 + i % 28, i % 24, (i * 7) % 60,
                            (i * 13) % 60, (i * 37) % 1000));
    for (const TDateTime v : values) {
        const TDateTimeParts p = DecodeDateTime(v);
        char expected[40];
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year,
                      p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
        EXPECT_EQ(StringToUtf8(DateTimeToISO8601(v)), expected);
    }
}

TEST(DateTime, Iso8601Reading) {
    struct Case {
        const char16_t* text;
        bool ok;
        double expected;
    } cases[] = {
        {u"2020-07-01T12:34:56.789Z", true, At(2020, 7, 1, 12, 34, 56, 789)},
        {u"2020-07-01T12:34:56Z", true, At(2020, 7, 1, 12, 34, 56)},
        {u"2020-07-01T12:34", true, At(2020, 7, 1, 12, 34)},
        {u"2020-07-01", true, At(2020, 7, 1)},
        {u"2020-07-01T14:34:56.789+02:00", true, At(2020, 7, 1, 12, 34, 56, 789)},
        {u"2020-07-01T10:04:56-0230", true, At(2020, 7, 1, 12, 34, 56)},
        {u"2020-07-01T12:34:56.7894Z", true, At(2020, 7, 1, 12, 34, 56, 789)},
        {u"2020-02-30", false, 0},
        {u"2020-07-01X12:00", false, 0},
        {u"2020-07-01T12:34:56Zjunk", false, 0},
        {u"20-07-01", false, 0},
        {u"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        TDateTime out = -1;
        EXPECT_EQ(TryISO8601ToDateTime(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(DateTimeToUnixMs(out), DateTimeToUnixMs(c.expected));
        }
    }
    EXPECT_THROW(ISO8601ToDateTime(u"nonsense"), EConvertError);
}

TEST(DateTime, BerlinLocalToUtcTable) {
    TzScope tz("Europe/Berlin");
    struct Case {
        const char* name;
        TDateTime local;
        TAmbiguousTime rule;
        TDateTime utc;
    } cases[] = {
        {"winter", At(2020, 1, 15, 12), TAmbiguousTime::Daylight, At(2020, 1, 15, 11)},
        {"summer", At(2020, 7, 1, 12), TAmbiguousTime::Standard, At(2020, 7, 1, 10)},
        {"before skip", At(2020, 3, 29, 1, 59, 59), TAmbiguousTime::Daylight,
         At(2020, 3, 29, 0, 59, 59)},
        {"after skip", At(2020, 3, 29, 3), TAmbiguousTime::Daylight, At(2020, 3, 29, 1)},
        {"repeated hour as daylight", At(2020, 10, 25, 2, 30), TAmbiguousTime::Daylight,
         At(2020, 10, 25, 0, 30)},
        {"repeated hour as standard", At(2020, 10, 25, 2, 30), TAmbiguousTime::Standard,
         At(2020, 10, 25, 1, 30)},
        {"zero", 0.0, TAmbiguousTime::Daylight, 0.0},
        {"zero standard", 0.0, TAmbiguousTime::Standard, 0.0},
        {"no date", NullDate, TAmbiguousTime::Daylight, NullDate},
        {"no date standard", NullDate, TAmbiguousTime::Standard, NullDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDateTime utc = LocalToUTC(c.local, c.rule);
        EXPECT_EQ(DateTimeToUnixMs(utc), DateTimeToUnixMs(c.utc));
        if (c.local == 0.0 || c.local == NullDate) {
            EXPECT_EQ(utc, c.local);
        }
    }
}

TEST(DateTime, BerlinSkippedHourRaises) {
    TzScope tz("Europe/Berlin");
    for (const TDateTime local : {At(2020, 3, 29, 2), At(2020, 3, 29, 2, 30)}) {
        try {
            LocalToUTC(local, TAmbiguousTime::Standard);
            ADD_FAILURE() << "no error for a time in the skipped hour";
        } catch (const ELocalTimeInvalid& e) {
            EXPECT_EQ(e.Message(), u"The given \"" + DateTimeToStr(local) +
                                       u"\" local time is invalid (situated within the missing "
                                       u"period prior to DST).");
        }
    }
    try {
        LocalToUTC(At(2020, 3, 29, 2, 30));
        ADD_FAILURE() << "no error for a time in the skipped hour";
    } catch (const ELocalTimeInvalid& e) {
        EXPECT_EQ(e.Message(),
                  u"The given \"3/29/2020 2:30:00 AM\" local time is invalid (situated within "
                  u"the missing period prior to DST).");
    }
}

TEST(DateTime, BerlinUtcToLocalTable) {
    TzScope tz("Europe/Berlin");
    struct Case {
        TDateTime utc, local;
    } cases[] = {
        {At(2020, 1, 15, 11), At(2020, 1, 15, 12)},
        {At(2020, 7, 1, 10), At(2020, 7, 1, 12)},
        {At(2020, 10, 25, 0, 30), At(2020, 10, 25, 2, 30)},
        {At(2020, 10, 25, 1, 30), At(2020, 10, 25, 2, 30)},
        {At(2020, 3, 29, 1), At(2020, 3, 29, 3)},
        {0.0, 0.0},
        {NullDate, NullDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utc);
        EXPECT_EQ(DateTimeToUnixMs(UTCToLocal(c.utc)), DateTimeToUnixMs(c.local));
    }
    EXPECT_EQ(UTCOffsetMinutes(At(2020, 7, 1)), 120);
    EXPECT_EQ(UTCOffsetMinutes(At(2020, 1, 1)), 60);
}

// Both transitions of 2021 in two zones, second by second around each change. The conversions
// answer from remembered spans of one offset, so each row is asked in an order that lands first
// in the middle of a span and then on its edges.
TEST(DateTime, DstTransitionsTable) {
    struct Case {
        const char* zone;
        TDateTime utc;    // an instant
        TDateTime local;  // its wall clock
        bool repeated;    // the wall clock shows twice (the hour after the clocks go back)
    } cases[] = {
        // Berlin: 02:00 CET becomes 03:00 CEST at 01:00 UTC on 28 March.
        {"Europe/Berlin", At(2021, 3, 28, 0, 59, 59), At(2021, 3, 28, 1, 59, 59), false},
        {"Europe/Berlin", At(2021, 3, 28, 1), At(2021, 3, 28, 3), false},
        {"Europe/Berlin", At(2021, 3, 28, 1, 0, 1), At(2021, 3, 28, 3, 0, 1), false},
        // 03:00 CEST becomes 02:00 CET at 01:00 UTC on 31 October; 02:00-02:59 shows twice.
        {"Europe/Berlin", At(2021, 10, 30, 23, 59, 59), At(2021, 10, 31, 1, 59, 59), false},
        {"Europe/Berlin", At(2021, 10, 31, 0, 0, 0), At(2021, 10, 31, 2), true},
        {"Europe/Berlin", At(2021, 10, 31, 0, 59, 59), At(2021, 10, 31, 2, 59, 59), true},
        {"Europe/Berlin", At(2021, 10, 31, 1), At(2021, 10, 31, 2), true},
        {"Europe/Berlin", At(2021, 10, 31, 1, 59, 59), At(2021, 10, 31, 2, 59, 59), true},
        {"Europe/Berlin", At(2021, 10, 31, 2), At(2021, 10, 31, 3), false},
        // New York: 02:00 EST becomes 03:00 EDT at 07:00 UTC on 14 March.
        {"America/New_York", At(2021, 3, 14, 6, 59, 59), At(2021, 3, 14, 1, 59, 59), false},
        {"America/New_York", At(2021, 3, 14, 7), At(2021, 3, 14, 3), false},
        // 02:00 EDT becomes 01:00 EST at 06:00 UTC on 7 November; 01:00-01:59 shows twice.
        {"America/New_York", At(2021, 11, 7, 4, 59, 59), At(2021, 11, 7, 0, 59, 59), false},
        {"America/New_York", At(2021, 11, 7, 5), At(2021, 11, 7, 1), true},
        {"America/New_York", At(2021, 11, 7, 5, 59, 59, 999), At(2021, 11, 7, 1, 59, 59, 999),
         true},
        {"America/New_York", At(2021, 11, 7, 6), At(2021, 11, 7, 1), true},
        {"America/New_York", At(2021, 11, 7, 7), At(2021, 11, 7, 2), false},
    };
    for (const TDateTime start : {At(2021, 6, 1), At(2021, 12, 24), At(2019, 1, 1)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(DateTimeToUnixMs(c.utc)));
            TzScope tz(c.zone);
            // A first conversion elsewhere in the year, so the row's own is answered from (or
            // next to) a remembered span.
            UTCToLocal(start);
            EXPECT_EQ(DateTimeToUnixMs(UTCToLocal(c.utc)), DateTimeToUnixMs(c.local));
            const TDateTime daylight = LocalToUTC(c.local, TAmbiguousTime::Daylight);
            const TDateTime standard = LocalToUTC(c.local, TAmbiguousTime::Standard);
            if (c.repeated) {
                // The two readings are an hour apart and the instant is one of them.
                EXPECT_EQ(DateTimeToUnixMs(standard) - DateTimeToUnixMs(daylight), 3600000);
                EXPECT_TRUE(DateTimeToUnixMs(c.utc) == DateTimeToUnixMs(daylight) ||
                            DateTimeToUnixMs(c.utc) == DateTimeToUnixMs(standard));
            } else {
                EXPECT_EQ(DateTimeToUnixMs(daylight), DateTimeToUnixMs(c.utc));
                EXPECT_EQ(DateTimeToUnixMs(standard), DateTimeToUnixMs(c.utc));
            }
        }
    }
}

// The stretches of time the conversions are compared with the C library over: two recent years
// in three zones (one shifting by half an hour), and the local mean times before zones were
// standardised, whose offsets are not whole minutes: Berlin's (+0:53:28) up to its jump to CET
// on 1893-04-01, Amsterdam's (+0:19:32) across 1899-12-30, the day the native dates count from,
// and into its first summer times (+1:19:32).
struct ZoneRange {
    const char* zone;
    TDateTimeParts from, to;
    bool skips, repeats;  // whether wall clocks jump forward / back inside
};
const ZoneRange kZoneRanges[] = {
    {"Europe/Berlin", {2020, 1, 1}, {2022, 1, 1}, true, true},
    {"America/New_York", {2020, 1, 1}, {2022, 1, 1}, true, true},
    {"Australia/Lord_Howe", {2020, 1, 1}, {2022, 1, 1}, true, true},
    {"Europe/Berlin", {1892, 12, 1}, {1893, 8, 1}, true, false},
    {"Europe/Amsterdam", {1899, 10, 1}, {1900, 3, 1}, false, false},
    {"Europe/Amsterdam", {1916, 1, 1}, {1917, 1, 1}, true, true},
};

std::string RangeName(const ZoneRange& r) {
    return std::string(r.zone) + " from " + std::to_string(r.from.year) + "-" +
           std::to_string(r.from.month);
}

// Every quarter hour of each range against the C library asked directly, through the plain
// conversion and through a result set's shift inside a zone scope.
TEST(DateTime, UtcToLocalMatchesTheLibraryEverywhere) {
    for (const ZoneRange& range : kZoneRanges) {
        SCOPED_TRACE(RangeName(range));
        TzScope tz(range.zone);
        tzset();
        const std::int64_t from = DateTimeToUnixMs(EncodeDateTime(range.from)) / 1000;
        const std::int64_t to = DateTimeToUnixMs(EncodeDateTime(range.to)) / 1000;
        int mismatches = 0, shiftMismatches = 0;
        const TLocalZoneScope scope;
        TLocalTimeShift shift;
        shift.Refresh();
        for (std::int64_t t = from; t < to; t += 900) {
            std::time_t tt = static_cast<std::time_t>(t);
            std::tm tm{};
            ASSERT_NE(localtime_r(&tt, &tm), nullptr);
            const std::int64_t expected = DateTimeToUnixMs(
                At(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
            const TDateTime utc = UnixMsToDateTime(t * 1000);
            if (!IsNoDate(utc) && DateTimeToUnixMs(UTCToLocal(utc)) != expected) ++mismatches;
            if (DateTimeToUnixMs(UnixMsToLocal(t * 1000)) != expected) ++mismatches;
            TDateTime local;
            if (!IsNoDate(utc) &&
                (!shift.TryToLocal(utc, local) || DateTimeToUnixMs(local) != expected))
                ++shiftMismatches;
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(shiftMismatches, 0);
    }
}

// What was learnt about one zone is not used once TZ names another.
TEST(DateTime, ChangingTheZoneForgetsItsOffsets) {
    const TDateTime noon = At(2021, 7, 1, 12);
    {
        TzScope tz("Europe/Berlin");
        EXPECT_EQ(DateTimeToUnixMs(UTCToLocal(noon)), DateTimeToUnixMs(At(2021, 7, 1, 14)));
    }
    {
        TzScope tz("America/New_York");
        EXPECT_EQ(DateTimeToUnixMs(UTCToLocal(noon)), DateTimeToUnixMs(At(2021, 7, 1, 8)));
        EXPECT_EQ(DateTimeToUnixMs(LocalToUTC(At(2021, 7, 1, 8))), DateTimeToUnixMs(noon));
    }
    {
        TzScope tz("Europe/Berlin");
        EXPECT_EQ(DateTimeToUnixMs(LocalToUTC(At(2021, 7, 1, 14))), DateTimeToUnixMs(noon));
    }
}

// Every quarter hour of wall time over each range, against the instants the C library shows
// with that wall clock (the zone's offsets tried one by one): one instant, none in the skipped
// hour, two in the repeated one (Daylight the earlier, Standard the later); a result set's
// shift answers the same inside a zone scope.
TEST(DateTime, LocalToUtcMatchesTheLibraryEverywhere) {
    for (const ZoneRange& range : kZoneRanges) {
        SCOPED_TRACE(RangeName(range));
        TzScope tz(range.zone);
        const std::int64_t from = DateTimeToUnixMs(EncodeDateTime(range.from)) / 1000;
        const std::int64_t to = DateTimeToUnixMs(EncodeDateTime(range.to)) / 1000;
        auto wallOf = [](std::int64_t t) {
            std::time_t tt = static_cast<std::time_t>(t);
            std::tm tm{};
            localtime_r(&tt, &tm);
            return DateTimeToUnixMs(At(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                       tm.tm_min, tm.tm_sec)) /
                   1000;
        };
        std::vector<std::int64_t> offsets;
        for (std::int64_t t = from - 86400; t < to + 86400; t += 900) {
            const std::int64_t o = wallOf(t) - t;
            if (std::find(offsets.begin(), offsets.end(), o) == offsets.end()) offsets.push_back(o);
        }
        ASSERT_GE(offsets.size(), range.skips || range.repeats ? 2u : 1u);
        const TLocalZoneScope scope;
        TLocalTimeShift shift;
        shift.Refresh();
        int mismatches = 0, skipped = 0, repeated = 0;
        for (std::int64_t wall = from; wall < to; wall += 900) {
            std::vector<std::int64_t> fits;
            for (const std::int64_t o : offsets)
                if (wallOf(wall - o) == wall) fits.push_back(wall - o);
            std::sort(fits.begin(), fits.end());
            const TDateTime local = UnixMsToDateTime(wall * 1000);
            if (IsNoDate(local)) continue;
            TDateTime viaShift;
            if (fits.empty()) {
                ++skipped;
                bool raised = false;
                try {
                    LocalToUTC(local);
                } catch (const ELocalTimeInvalid&) {
                    raised = true;
                }
                if (!raised) ++mismatches;
                if (shift.TryToUTC(local, TAmbiguousTime::Daylight, viaShift)) ++mismatches;
                continue;
            }
            if (fits.size() > 1) ++repeated;
            if (DateTimeToUnixMs(LocalToUTC(local, TAmbiguousTime::Daylight)) !=
                    fits.front() * 1000 ||
                DateTimeToUnixMs(LocalToUTC(local, TAmbiguousTime::Standard)) != fits.back() * 1000)
                ++mismatches;
            for (const TAmbiguousTime rule : {TAmbiguousTime::Daylight, TAmbiguousTime::Standard}) {
                const std::int64_t want =
                    rule == TAmbiguousTime::Daylight ? fits.front() : fits.back();
                if (!shift.TryToUTC(local, rule, viaShift) ||
                    DateTimeToUnixMs(viaShift) != want * 1000)
                    ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The changes the range holds were crossed.
        EXPECT_EQ(skipped > 0, range.skips);
        EXPECT_EQ(repeated > 0, range.repeats);
    }
}

// Inside a zone scope the conversions keep the zone it began with; after it, TZ counts again.
TEST(DateTime, ZoneScopeKeepsTheZoneItBeganWith) {
    const TDateTime noon = At(2021, 7, 1, 12);
    TzScope tz("Europe/Berlin");
    {
        const TLocalZoneScope scope;
        EXPECT_EQ(DateTimeToUnixMs(UTCToLocal(noon)), DateTimeToUnixMs(At(2021, 7, 1, 14)));
        TzScope inner("America/New_York");
        EXPECT_EQ(DateTimeToUnixMs(UTCToLocal(noon)), DateTimeToUnixMs(At(2021, 7, 1, 14)));
        {
            const TLocalZoneScope nested;
            EXPECT_EQ(DateTimeToUnixMs(LocalToUTC(At(2021, 7, 1, 14))), DateTimeToUnixMs(noon));
        }
        EXPECT_EQ(DateTimeToUnixMs(UTCToLocal(noon)), DateTimeToUnixMs(At(2021, 7, 1, 14)));
    }
    EXPECT_EQ(DateTimeToUnixMs(UTCToLocal(noon)), DateTimeToUnixMs(At(2021, 7, 1, 14)));
    TzScope york("America/New_York");
    EXPECT_EQ(DateTimeToUnixMs(UTCToLocal(noon)), DateTimeToUnixMs(At(2021, 7, 1, 8)));
}

}  // namespace
}  // namespace qz
