// A result set in the binary form goes two ways: through a plain memory stream, whose bytes are
// read and written directly a record at a time, and through any other stream, item by item.
// Both must give the same bytes, the same values, the same errors and leave the stream at the
// same place, whatever the table holds, in zones with and without summer time, and however the
// stream is damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Model/Data.h"
#include "tests/support/JSONRoadStates.h"
#include "tests/support/TzScope.h"

namespace qz {
namespace {

using testing_roads::Outcome;
using testing_roads::TableState;

// A memory stream the forms do not take for a plain one: they go through its virtual calls.
class TOpaqueStream : public TMemoryStream {
  public:
    using TMemoryStream::TMemoryStream;
};

// Values of every kind a cell may hold, dates around the changes of offset of the zones below
// included (the skipped hour raises on writing, the repeated one resolves to standard time).
Variant RandomValue(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 27);
    std::uniform_int_distribution<std::int64_t> any(std::numeric_limits<std::int64_t>::min(),
                                                    std::numeric_limits<std::int64_t>::max());
    std::uniform_real_distribution<double> days(-30000.0, 80000.0);
    const double hour = 1.0 / 24;
    const double changes[] = {
        EncodeDate(2024, 3, 31) + 2.5 * hour,   // Berlin: skipped
        EncodeDate(2024, 10, 27) + 2.5 * hour,  // Berlin: repeated
        EncodeDate(2024, 4, 7) + 1.75 * hour,   // Lord Howe: repeated half hour
        EncodeDate(2024, 10, 6) + 2.25 * hour,  // Lord Howe: skipped half hour
        EncodeDate(2024, 3, 10) + 2.5 * hour,   // New York: skipped
        EncodeDate(2024, 11, 3) + 1.5 * hour,   // New York: repeated
    };
    switch (kind(rng)) {
        case 0:
            return Variant();
        case 1:
            return Variant::Null();
        case 2:
            return Variant(static_cast<short>(any(rng)));
        case 3:
            return Variant(static_cast<int>(any(rng)));
        case 4:
            return Variant(static_cast<float>(days(rng)));
        case 5:
            return Variant(days(rng) * 1e3);
        case 6:
            return Variant(TCurrency{any(rng) >> 8});
        case 7:
            return Variant::FromDate(days(rng));
        case 8:
            return Variant::FromDate(changes[rng() % 6] +
                                     (static_cast<int>(rng() % 7) - 3) / 1440.0);
        case 9:
            return Variant::FromDate(EncodeDate(2024, 1, 1) + static_cast<double>(rng() % 800) / 7);
        case 10:
            return Variant::FromDate(rng() % 2 ? NullDate : TDateTime(0.0));
        case 11:
            return Variant(rng() % 2 == 0);
        case 12:
            return Variant(static_cast<signed char>(any(rng)));
        case 13:
            return Variant(static_cast<unsigned char>(any(rng)));
        case 14:
            return Variant(static_cast<unsigned short>(any(rng)));
        case 15:
            return Variant(static_cast<unsigned>(any(rng)));
        case 16:
            return Variant(static_cast<long long>(any(rng)));
        case 17:
            return Variant(static_cast<unsigned long long>(any(rng)));
        case 18:
        case 19: {
            String text;
            const std::size_t length = rng() % 4 == 0 ? rng() % 3000 : rng() % 40;
            for (std::size_t i = 0; i < length; ++i)
                text.push_back(
                    static_cast<char16_t>(rng() % 3 ? u'a' + rng() % 26 : rng() % 0xFFFF));
            return rng() % 2 ? Variant(text) : Variant::FromOleStr(text);
        }
        case 20:
            return Variant::FromAnsi(std::string(rng() % 12, static_cast<char>('a' + rng() % 26)));
        case 21: {
            Variant a = VarArrayCreate(0, static_cast<std::int32_t>(rng() % 4), varInteger);
            for (std::int32_t i = 0; i <= a.ArrayHighBound(); ++i)
                a.SetElement(i, Variant(static_cast<int>(rng())));
            return a;
        }
        case 22: {
            Variant a = VarArrayCreate(0, 1, varVariant);
            a.SetElement(0, Variant(u"x"));
            a.SetElement(1, Variant::FromDate(days(rng)));
            return a;
        }
        case 23:
            return Variant::FromDate(std::nan(""));
        case 24:
            return Variant::FromDate(rng() % 2 ? 2e9 : -2e9);
        case 25:
            return Variant(std::numeric_limits<double>::quiet_NaN());
        case 26:
            return Variant(String(5000 + rng() % 5000, u'\u00E9'));
        default:
            return Variant(static_cast<int>(rng() % 100));
    }
}

Ref<TData> RandomTable(std::uint32_t seed, int records, int fields, bool raising) {
    std::mt19937 rng(seed);
    Ref<TData> d = Make<TData>();
    TStringArray names;
    for (int f = 0; f < fields; ++f) names.push_back(u"F" + IntToStr(f));
    d->SetFields(names);
    d->SetSource(u"roads");
    d->SetRecordsCount(records);
    for (int r = 0; r < records; ++r)
        for (int f = 0; f < fields; ++f) {
            Variant v = RandomValue(rng);
            // Values whose writing raises (no date, a local time that does not exist) only
            // where the case asks for them.
            if (!raising && v.VarType() == varDate) {
                try {
                    LocalToUTC(v.AsDateTime(), TAmbiguousTime::Standard);
                } catch (const Exception&) {
                    v = Variant(r);
                }
            }
            d->SetValue(r, f, v);
        }
    return d;
}

// The bytes a write left in the stream, after the error it raised if any.
std::string Written(TData& d, TMemoryStream& out) {
    std::string result = Outcome([&] { d.SaveToStream(out, dsfBinary); });
    return result + std::to_string(out.Position()) + "\n" + out.Bytes();
}

// What a read leaves: the error, the table, the stream's position.
std::string Read(const std::string& bytes, bool plain) {
    Ref<TData> d = Make<TData>();
    std::string result;
    std::int64_t position = 0;
    if (plain) {
        TMemoryStream in(bytes);
        result = Outcome([&] { d->LoadFromStream(in, dsfBinary); });
        position = in.Position();
    } else {
        TOpaqueStream in(bytes);
        result = Outcome([&] { d->LoadFromStream(in, dsfBinary); });
        position = in.Position();
    }
    return result + "at " + std::to_string(position) + "\n" + TableState(*d);
}

struct ZoneCase {
    const char* zone;
    bool raising;  // the table holds values whose writing raises
};

class DataBinaryRoads : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DataBinaryRoads, TablesWriteAndReadAlikeBothWays) {
    test::TzScope tz(GetParam().zone);
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        Ref<TData> table =
            RandomTable(seed, 40 + static_cast<int>(seed), 1 + seed % 9, GetParam().raising);
        TMemoryStream plain;
        TOpaqueStream other;
        const std::string bytes = Written(*table, plain);
        ASSERT_EQ(bytes, Written(*table, other)) << "seed " << seed;
        // Written again into the same writer's stream, and over bytes already there.
        TMemoryStream again(std::string(7, '\x55'));
        TOpaqueStream againOther(std::string(7, '\x55'));
        again.Position(3);
        againOther.Position(3);
        ASSERT_EQ(Written(*table, again), Written(*table, againOther)) << "seed " << seed;
        if (GetParam().raising) continue;
        TMemoryStream whole;
        ASSERT_EQ(Outcome([&] { table->SaveToStream(whole, dsfBinary); }), "") << "seed " << seed;
        ASSERT_EQ(whole.Bytes(), plain.Bytes());
        ASSERT_EQ(Read(whole.Bytes(), true), Read(whole.Bytes(), false)) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, DataBinaryRoads,
                         ::testing::Values(ZoneCase{"UTC", false}, ZoneCase{"UTC", true},
                                           ZoneCase{"Europe/Berlin", false},
                                           ZoneCase{"Europe/Berlin", true},
                                           ZoneCase{"Australia/Lord_Howe", false},
                                           ZoneCase{"America/New_York", true}),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) {
                             std::string name = info.param.zone;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name + (info.param.raising ? "_raising" : "");
                         });

// A large table written into a memory stream: the room for the records after the first ones is
// taken at once from their size, so the stream holds little more than it was written, and
// records longer than the first ones still come out whole, as the other road writes them.
TEST(DataBinaryRoadsRoom, LargeTablesTakeRoomOnceFromTheFirstRecords) {
    struct Case {
        const char* what;
        int records;
        int shortTexts;  // records at the start with a short text, the rest a long one
        double maxRoomPerByte;
    };
    const Case cases[] = {
        {"uniform", 1700, 1700, 1.2},
        {"longer later", 3000, 64, 2.5},
        {"a few", 70, 70, 2.5},
        {"fewer than the sample", 10, 10, 64.0},
    };
    for (const Case& c : cases) {
        Ref<TData> table = Make<TData>();
        table->SetFields({u"ID", u"NAME", u"WHEN"});
        table->SetRecordsCount(c.records);
        for (int r = 0; r < c.records; ++r) {
            table->SetValue(r, 0, Variant(r));
            table->SetValue(r, 1, Variant(String(r < c.shortTexts ? 12 : 300, u'a' + r % 26)));
            table->SetValue(r, 2, Variant::FromDate(EncodeDate(2024, 1, 1) + r));
        }
        TMemoryStream plain;
        TOpaqueStream other;
        ASSERT_EQ(Written(*table, plain), Written(*table, other)) << c.what;
        EXPECT_LE(static_cast<double>(plain.Capacity()),
                  c.maxRoomPerByte * static_cast<double>(plain.Size()))
            << c.what << ": " << plain.Capacity() << " for " << plain.Size();
        EXPECT_EQ(Read(plain.Bytes(), true), Read(plain.Bytes(), false)) << c.what;
    }
}

// A small table cut anywhere and with any byte replaced: every damage is refused or read the
// same way on both roads.
TEST(DataBinaryRoadsDamage, EveryCutAndEveryReplacedByteReadsAlike) {
    test::TzScope tz("Europe/Berlin");
    Ref<TData> table = Make<TData>();
    table->SetFields({u"ID", u"NAME", u"WHEN", u"FLAG", u"AMOUNT", u"BIG", u"NOTE"});
    table->SetRecordsCount(3);
    for (int r = 0; r < 3; ++r) {
        table->SetValue(r, 0, Variant(r + 1));
        table->SetValue(r, 1, Variant(String(u"Name ") + IntToStr(r)));
        table->SetValue(r, 2, Variant::FromDate(EncodeDate(2024, 7, 1) + r / 3.0));
        table->SetValue(r, 3, Variant(r % 2 == 0));
        table->SetValue(r, 4, Variant(r * 0.5));
        table->SetValue(r, 5, Variant(static_cast<long long>(r) << 40));
        table->SetValue(r, 6, r == 1 ? Variant::Null() : Variant::FromOleStr(u"n"));
    }
    TMemoryStream out;
    table->SaveToStream(out, dsfBinary);
    const std::string bytes = out.Bytes();
    ASSERT_EQ(Read(bytes, true), Read(bytes, false));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        ASSERT_EQ(Read(bytes.substr(0, cut), true), Read(bytes.substr(0, cut), false))
            << "cut at " << cut;
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (const char b : {'\x00', '\x01', '\x02', '\x03', '\x07', '\x08', '\x0B', '\x14', '\x40',
                             '\x7F', '\xFF'}) {
            std::string damaged = bytes;
            if (damaged[at] == b) continue;
            damaged[at] = b;
            ASSERT_EQ(Read(damaged, true), Read(damaged, false))
                << "byte " << at << " set to " << static_cast<int>(static_cast<unsigned char>(b));
        }
}

// Dates that read back where the conversion to local time raises: both roads stop alike.
TEST(DataBinaryRoadsDamage, DatesTheConversionRefusesStopBothRoadsAlike) {
    test::TzScope tz("Europe/Berlin");
    Ref<TData> table = Make<TData>();
    table->SetFields({u"A", u"B"});
    table->SetRecordsCount(2);
    table->SetValue(0, 0, Variant::FromDate(EncodeDate(2024, 7, 1)));
    table->SetValue(0, 1, Variant(u"x"));
    table->SetValue(1, 0, Variant::FromDate(EncodeDate(2024, 1, 1)));
    table->SetValue(1, 1, Variant(u"y"));
    TMemoryStream out;
    table->SaveToStream(out, dsfBinary);
    const std::string bytes = out.Bytes();
    // The second record's date becomes NaN, then a value too far out to count in milliseconds.
    std::size_t at = bytes.rfind(std::string("\x02\x02\x00\x00\x00V0\x07\x00", 9));
    ASSERT_NE(at, std::string::npos);
    at += 9;
    for (const double bad : {std::nan(""), 3e9, -3e9, std::numeric_limits<double>::infinity()}) {
        std::string damaged = bytes;
        std::memcpy(&damaged[at], &bad, sizeof bad);
        const std::string plain = Read(damaged, true);
        EXPECT_NE(plain.find("EConvertError"), std::string::npos) << plain;
        EXPECT_EQ(plain, Read(damaged, false));
    }
}

}  // namespace
}  // namespace qz
