// Dates in the JSON form are spelled from the shifted instant's millisecond count. Each case
// writes a local date through the date slot and through a variant (plain and typed) and must give
// exactly the text of the general conversion, DateTimeToISO8601 of SerializerLocalToUTC, or the
// same error: across time zones with and without daylight time, at the changes of offset, at the
// edges of the four-digit years, for days before 1899-12-30 and for values that are no date.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "tests/foundation/SerializerFixtures.h"
#include "tests/support/TzScope.h"

namespace qz {
namespace {

constexpr TSerializationAtributes kValue{TSerializationAtribute::saValue};

enum class Slot { Date, SimpleVariant, TypedVariant };

// The text the form writes, or the message of the error it raises.
std::string Written(TDateTime local, Slot slot) {
    TJSONSerializationContext ctx(slot == Slot::SimpleVariant
                                      ? TSerializationOptions{TSerializationOption::soSimpleVariant}
                                      : TSerializationOptions{});
    try {
        if (slot == Slot::Date)
            ctx.WriteElementDateTime(nullptr, "d", local, kValue);
        else
            ctx.WriteElementVariant(nullptr, "d", Variant::FromDate(local), kValue);
    } catch (const Exception& e) {
        return "error: " + StringToUtf8(e.Message());
    }
    TMemoryStream s;
    ctx.Write(s, nullptr);
    return s.Bytes();
}

// The same through the general conversion and a tree.
std::string Expected(TDateTime local, Slot slot) {
    auto root = TJSONValue::MakeObject();
    if (slot != Slot::Date && IsNoDate(local)) {
        root->Add(u"d", TJSONValue::MakeNull());
        return WriteJSON(*root, false);
    }
    try {
        auto text = TJSONValue::MakeString(DateTimeToISO8601(SerializerLocalToUTC(local)));
        if (slot == Slot::TypedVariant) {
            auto typed = TJSONValue::MakeObject();
            typed->Add(u"type", TJSONValue::MakeString(u"date"));
            typed->Add(u"value", std::move(text));
            root->Add(u"d", std::move(typed));
        } else {
            root->Add(u"d", std::move(text));
        }
    } catch (const Exception& e) {
        return "error: " + StringToUtf8(e.Message());
    }
    return WriteJSON(*root, false);
}

std::vector<TDateTime> Values() {
    const double ms = 1.0 / kMillisecondsPerDay;
    std::vector<TDateTime> v = {
        0.0,        // no date
        -700000.0,  // no date
        1.0,        // 1899-12-31
        -0.5,       // before 1899-12-30: the fraction counts forward
        -1.25,
        -1.0 - 0.5 * ms,  // a half millisecond rounds away from zero
        25569.0,          // 1970-01-01
        25569.0 - ms,
        EncodeDate(2024, 1, 15) + 0.5,
        EncodeDate(2024, 3, 31) + 2.5 / 24,  // skipped hour in CET
        EncodeDate(2024, 3, 31) + 1.999 / 24,
        EncodeDate(2024, 3, 31) + 3.0 / 24,
        EncodeDate(2024, 10, 27) + 2.5 / 24,  // repeated hour in CET
        EncodeDate(2024, 10, 27) + 3.0 / 24,
        EncodeDate(2024, 2, 29) + 23.999 / 24,
        EncodeDate(2000, 2, 29),
        EncodeDate(1900, 2, 28) + 0.75,
        EncodeDate(1600, 3, 1) - ms,
        EncodeDate(1, 1, 1),          // the first day of year 1
        EncodeDate(1, 1, 1) - 1.0,    // year 0
        EncodeDate(1, 1, 1) - 366.0,  // the first day of year 0
        EncodeDate(1, 1, 1) - 367.0,  // year -1: no four-digit year
        EncodeDate(1, 1, 1) - 366.0 - 0.5 * ms,
        EncodeDate(9999, 12, 31),
        EncodeDate(9999, 12, 31) + 1.0 - ms,  // the last millisecond of year 9999
        EncodeDate(9999, 12, 31) + 1.0 - 0.4 * ms,
        EncodeDate(9999, 12, 31) + 1.0,  // year 10000
        EncodeDate(9999, 12, 31) + 2.0,
        1e8,
        -1e8,
        1e9,
        -1e9,
        1e9 + 1.0,  // too far out to count in milliseconds
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
    };
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> days(-800000.0, 3000000.0);
    std::uniform_int_distribution<int> millis(0, 86399999);
    for (int i = 0; i < 1000; ++i) {
        v.push_back(days(random));
        // Whole milliseconds of days around the four-digit years' edges and today.
        const double day = std::floor(i % 3 == 0 ? days(random) : 45000.0 + i % 400);
        v.push_back(day + millis(random) * ms);
    }
    return v;
}

TEST(JSONDateText, DatesAreSpelledAsTheGeneralConversionSpellsThem) {
    const std::vector<TDateTime> values = Values();
    for (const char* zone : {"UTC", test::kCET, "Australia/Lord_Howe", "America/St_Johns"}) {
        test::TzScope tz(zone);
        for (const Slot slot : {Slot::Date, Slot::SimpleVariant, Slot::TypedVariant}) {
            int mismatches = 0;
            for (const TDateTime local : values) {
                const std::string want = Expected(local, slot);
                const std::string got = Written(local, slot);
                if (got != want && ++mismatches <= 5)
                    ADD_FAILURE() << zone << " slot " << static_cast<int>(slot) << " value "
                                  << static_cast<double>(local) << ": " << got << " != " << want;
            }
            EXPECT_EQ(mismatches, 0) << zone;
        }
    }
}

// The conversion the writer uses answers the instant LocalToUTC gives, or declines beyond the
// range of millisecond counts.
TEST(JSONDateText, LocalToUTCInMillisecondsIsLocalToUTC) {
    test::TzScope tz(test::kCET);
    for (const TDateTime local : Values()) {
        if (std::isnan(local) || std::isinf(local) || std::fabs(local) > 1e9) continue;
        for (const TAmbiguousTime rule : {TAmbiguousTime::Daylight, TAmbiguousTime::Standard}) {
            std::int64_t ms = 0;
            bool invalid = false;
            TDateTime utc = 0;
            try {
                utc = LocalToUTC(local, rule);
            } catch (const ELocalTimeInvalid&) {
                invalid = true;
            }
            if (invalid) {
                EXPECT_THROW(LocalToUTCUnixMs(local, ms, rule), ELocalTimeInvalid);
                continue;
            }
            const bool counted = LocalToUTCUnixMs(local, ms, rule);
            ASSERT_EQ(counted, std::fabs(utc) <= 1e9) << static_cast<double>(local);
            if (counted) {
                EXPECT_EQ(ms, DateTimeToUnixMs(utc)) << static_cast<double>(local);
            }
        }
    }
}

}  // namespace
}  // namespace qz
