// The bytes a bag is written as, across the odd cases: escapes, text outside the BMP and lone
// surrogates, every kind of number, dates, arrays, nested bags, empty values, names that need
// escapes. The goldens are typed by hand from the documented form (ParametersFormat.md,
// JSONFormat.md); the differential test writes the same entries through the property walker's
// generic road (a look-alike entry class) and through the bag, in every form and option set.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "Common/Model/Parameters.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/WrittenForm.h"

namespace qz::test {

// An entry look-alike: the bag entry's published properties, walked by the generic walker.
// Its class name is as long as the entry's, so the XML and binary texts compare after swapping
// the names.
class TEntryTwin : public TObject {
    QZ_CLASSINFO(TEntryTwin)
  public:
    // Comparison is byte for byte, so the properties are published in the order the goldens show
    // for a bag entry: name, value, kind.
    static void Describe(ClassBuilder<TEntryTwin>& b) {
        b.Prop("name", &TEntryTwin::name);
        b.Prop("value", &TEntryTwin::value);
        b.Prop("kind", &TEntryTwin::kind);
    }
    String name;
    Variant value;
    String kind;
};
QZ_DEFINE_CLASSINFO(TEntryTwin, TObject);

// A bag look-alike: a simple list of look-alike entries (class name as long as the bag's).
class TParamsTwin : public TObjectImplements, public IListSerialization {
    QZ_CLASSINFO(TParamsTwin)
  public:
    static void Describe(ClassBuilder<TParamsTwin>&) {}
    // The list owns the new entry and hands out a borrowed pointer. It stays valid while the
    // vector grows, because only the unique_ptr moves, but not after _Clear.
    TObject* _Add() override {
        items.push_back(std::make_unique<TEntryTwin>());
        return items.back().get();
    }
    // A negative index turns into a huge unsigned one, so at() throws for it just as for one past
    // the end.
    TObject* _Items(std::int32_t i) override { return items.at(static_cast<std::size_t>(i)).get(); }
    std::int32_t _Count() override { return static_cast<std::int32_t>(items.size()); }
    void _Clear() override { items.clear(); }
    bool _IsSimpleList() override { return true; }
    std::vector<std::unique_ptr<TEntryTwin>> items;
};
QZ_DEFINE_CLASSINFO(TParamsTwin, TObject);

namespace {

using testing_forms::kWriteOptionSets;
using testing_forms::Replaced;
using testing_forms::Written;

// Goldens written with this set are indented with CR LF line ends, keep text above 127 as UTF-8
// and still show empty kinds.
constexpr TSerializationOptions kPretty = TSerializationOptions::FromValue(33 + 64);
// Goldens written with this set show dates as plain strings and arrays as their bare content,
// while NaN and the infinities remain typed objects.
constexpr TSerializationOptions kSimple = TSerializationOptions::FromValue(33 + 256);

// Local time in Central Europe: an hour ahead of UTC in winter, two in summer.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

struct Golden {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; all they need
    // has to come from the bag or from free functions.
    void (*fill)(TParameters& bag);
    TSerializationOptions options;
    std::string expected;
};

std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

std::string U8(const char* s) {
    return std::string(s);
}

// A TDateTime counts days, with the time as the fraction, so adding the two parts gives the
// moment. The result is local time, and seconds are fixed at 0.
TDateTime At(int year, int month, int day, int hour, int minute, int ms) {
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, ms);
}

// The inner entry has a kind of its own, so "kind" appears inside the nested bag even under
// options that leave empty kinds out.
Ref<TParameters> Inner() {
    Ref<TParameters> inner = Make<TParameters>();
    inner->Add(u"x", Variant(1), u"k");
    return inner;
}

// Booleans, null, an unassigned value, an empty text and an entry without a name.
void AddPlainValues(TParameters& bag) {
    bag.Add(u"t", Variant(true));
    bag.Add(u"f", Variant(false));
    bag.Add(u"n", Variant::Null());
    // Null and unassigned both read null under soReadText. Under soWriteText they part: null is
    // still written, while the unassigned entry keeps only its name.
    bag.Add(u"u", Variant());
    bag.Add(u"e", Variant(String()));
    bag.Add(u"", Variant(1));
}

// The fill functions run inside the test, after the time zone is pinned, so dates may be built
// there. The expected texts are built when the array is initialised and must not depend on the
// zone.
const Golden kGoldens[] = {
    {"escapes in names, values and kinds",
     [](TParameters& bag) {
         // The slash is escaped as well as the quote and the backslash, and the five controls used
         // here have short forms.
         bag.Add(u"a\"b\\c/d", Variant(String(u"t\tn\nr\rf\fb\b")), u"k/1");
         bag.Add(u"ctl", Variant(String(u"\x01\x1f\x7f ~")), u"\x10");
     },
     soReadText,
     R"([{"name":"a\"b\\c\/d","value":"t\tn\nr\rf\fb\b","kind":"k\/1"},)"
     "{\"name\":\"ctl\",\"value\":\"\\u0001\\u001F\x7f ~\",\"kind\":\"\\u0010\"}]"},
    {"text above 127, outside the BMP and lone surrogates, compact",
     [](TParameters& bag) {
         bag.Add(u"caf\u00e9", Variant(String(u"\u20ac\U0001F600")));
         // A high half before a letter and a low half at the end: neither has a partner, and each
         // is escaped as it stands. The "z" also ends the hex escape in the literal; a hex digit
         // there would be read as part of it.
         bag.Add(u"lone", Variant(String(u"a\xd800z\xdfff")), u"k\u00ef");
     },
     soReadText,
     R"([{"name":"caf\u00E9","value":"\u20AC\uD83D\uDE00","kind":""},)"
     R"({"name":"lone","value":"a\uD800z\uDFFF","kind":"k\u00EF"}])"},
    {"the same, indented: UTF-8, lone surrogates still escaped",
     [](TParameters& bag) {
         // Indented output joins the surrogate pair into one four-byte sequence, F0 9F 98 80, and
         // the euro sign takes three bytes.
         bag.Add(u"caf\u00e9", Variant(String(u"\u20ac\U0001F600")));
         // A lone surrogate has no valid UTF-8 form, so it stays an escape even here. The tab
         // keeps its short escape too.
         bag.Add(u"lone", Variant(String(u"a\xd800z\xdfff\t")), u"");
     },
     kPretty,
     "[\r\n        {\r\n            \"name\": \"caf\xC3\xA9\",\r\n"
     "            \"value\": \"\xE2\x82\xAC\xF0\x9F\x98\x80\",\r\n"
     "            \"kind\": \"\"\r\n        },\r\n"
     "        {\r\n            \"name\": \"lone\",\r\n"
     "            \"value\": \"a\\uD800z\\uDFFF\\t\",\r\n"
     "            \"kind\": \"\"\r\n        }\r\n    ]\r\n"},
    {"long text: a pair of surrogates across the writer's 128-unit chunks, compact",
     [](TParameters& bag) {
         // The 127 letters fill units 0 to 126, so the high surrogate is the last unit of the
         // first chunk and the low one opens the second. The 200 slashes then double to 400 bytes,
         // which tests output that outgrows its input.
         bag.Add(u"long", Variant(String(127, u'a') + u"\U0001F600" + String(200, u'/')));
     },
     soWriteText,
     R"([{"name":"long","value":")" + std::string(127, 'a') + R"(\uD83D\uDE00)" +
         Repeat(R"(\/)", 200) + R"("}])"},
    {"the same indented",
     [](TParameters& bag) {
         // The split pair has to be joined again across the chunk border: the expected text has
         // one four-byte character, not two escaped halves.
         bag.Add(u"long", Variant(String(127, u'a') + u"\U0001F600" + String(200, u'\u00e9')));
     },
     TSerializationOptions::FromValue(39 + 64),
     "[\r\n        {\r\n            \"name\": \"long\",\r\n            \"value\": \"" +
         std::string(127, 'a') + "\xF0\x9F\x98\x80" + Repeat("\xC3\xA9", 200) +
         "\"\r\n        }\r\n    ]\r\n"},
    {"integers of every width",
     [](TParameters& bag) {
         bag.Add(u"i", Variant(std::numeric_limits<int>::min()));
         bag.Add(u"s", Variant(static_cast<short>(-5)));
         // The one-byte types must come out as numbers, not as characters: -128 here and 255
         // below.
         bag.Add(u"sb", Variant(static_cast<signed char>(-128)));
         bag.Add(u"b", Variant(static_cast<unsigned char>(255)));
         bag.Add(u"w", Variant(static_cast<unsigned short>(65535)));
         // Read as signed 32-bit this would be -1; the same holds at 64 bits for the value under
         // "ul".
         bag.Add(u"u", Variant(4294967295u));
         bag.Add(u"l", Variant(std::numeric_limits<long long>::min()));
         bag.Add(u"ul", Variant(18446744073709551615ull));
         bag.Add(u"zero", Variant(0));
     },
     soWriteText,
     R"([{"name":"i","value":-2147483648},{"name":"s","value":-5},{"name":"sb","value":-128},)"
     R"({"name":"b","value":255},{"name":"w","value":65535},{"name":"u","value":4294967295},)"
     R"({"name":"l","value":-9223372036854775808},{"name":"ul","value":18446744073709551615},)"
     R"({"name":"zero","value":0}])"},
    {"floating numbers: .0 on whole ones, 15 digits, E without + or leading zeros",
     [](TParameters& bag) {
         bag.Add(u"a", Variant(2.0));
         bag.Add(u"b", Variant(0.25));
         bag.Add(u"c", Variant(-0.5));
         bag.Add(u"d", Variant(1e20));
         bag.Add(u"e", Variant(1.5e-7));
         // Eighteen digits are rounded to fifteen, so ...345678 ends in 346 and the exponent form
         // takes over.
         bag.Add(u"f", Variant(123456789012345678.0));
         bag.Add(u"g", Variant(0.1));
         bag.Add(u"h", Variant(0.0));
         // The float is widened to double before it is written, so its own rounding shows within
         // the fifteen digits: 0.100000001490116, not 0.1.
         bag.Add(u"i", Variant(0.1f));
         // A raw currency value counts ten-thousandths: 123456 is 12.3456, and 50000 is 5.0 with
         // the same .0 as a whole double.
         bag.Add(u"j", Variant(TCurrency::FromRaw(123456)));
         bag.Add(u"k", Variant(TCurrency::FromRaw(50000)));
         bag.Add(u"l", Variant(1.0 / 3.0));
     },
     soWriteText,
     R"([{"name":"a","value":2.0},{"name":"b","value":0.25},{"name":"c","value":-0.5},)"
     R"({"name":"d","value":1E20},{"name":"e","value":1.5E-7},)"
     R"({"name":"f","value":1.23456789012346E17},{"name":"g","value":0.1},)"
     R"({"name":"h","value":0.0},{"name":"i","value":0.100000001490116},)"
     R"({"name":"j","value":12.3456},{"name":"k","value":5.0},)"
     R"({"name":"l","value":0.333333333333333}])"},
    {"numbers JSON has no form for: typed, with their texts, also with simple variants",
     [](TParameters& bag) {
         bag.Add(u"n", Variant(std::numeric_limits<double>::quiet_NaN()));
         bag.Add(u"p", Variant(std::numeric_limits<double>::infinity()));
         // A float infinity is labelled "single" where the doubles above are labelled "double", so
         // the width of the value is kept in the text.
         bag.Add(u"m", Variant(-std::numeric_limits<float>::infinity()));
     },
     kSimple,
     R"([{"name":"n","value":{"type":"double","value":"NAN"},"kind":""},)"
     R"({"name":"p","value":{"type":"double","value":"INF"},"kind":""},)"
     R"({"name":"m","value":{"type":"single","value":"-INF"},"kind":""}])"},
    {"booleans, null, unassigned and empty text", AddPlainValues, soReadText,
     R"([{"name":"t","value":true,"kind":""},{"name":"f","value":false,"kind":""},)"
     R"({"name":"n","value":null,"kind":""},{"name":"u","value":null,"kind":""},)"
     R"({"name":"e","value":"","kind":""},{"name":"","value":1,"kind":""}])"},
    {"the same in a request's options: empty names, kinds and unassigned values left out",
     AddPlainValues, soWriteText,
     R"([{"name":"t","value":true},{"name":"f","value":false},{"name":"n","value":null},)"
     R"({"name":"u"},{"name":"e","value":""},{"value":1}])"},
    {"dates: one shift to UTC, winter and summer, null dates",
     [](TParameters& bag) {
         // Winter time is one hour ahead of UTC, so 10:30 becomes 09:30. A second shift would show
         // as 08:30.
         bag.Add(u"w", Variant::FromDate(At(2024, 1, 2, 10, 30, 250)));
         // Summer time is two hours ahead, so a quarter past midnight on 1 July falls back to
         // 22:15 on 30 June, crossing both a day and a month.
         bag.Add(u"s", Variant::FromDate(At(2024, 7, 1, 0, 15, 0)));
         // Day zero and NullDate are both written as a bare null without the date wrapper. Unlike
         // an unassigned value, they are not left out under soWriteText.
         bag.Add(u"z", Variant::FromDate(0.0));
         bag.Add(u"n", Variant::FromDate(NullDate));
     },
     soWriteText,
     R"([{"name":"w","value":{"type":"date","value":"2024-01-02T09:30:00.250Z"}},)"
     R"({"name":"s","value":{"type":"date","value":"2024-06-30T22:15:00.000Z"}},)"
     R"({"name":"z","value":null},{"name":"n","value":null}])"},
    {"dates as plain strings with simple variants",
     [](TParameters& bag) { bag.Add(u"w", Variant::FromDate(At(2024, 1, 2, 10, 30, 250))); },
     kSimple, R"([{"name":"w","value":"2024-01-02T09:30:00.250Z","kind":""}])"},
    {"a date indented",
     [](TParameters& bag) { bag.Add(u"w", Variant::FromDate(EncodeDate(2024, 1, 2))); }, kPretty,
     "[\r\n        {\r\n            \"name\": \"w\",\r\n            \"value\": {\r\n"
     "                \"type\": \"date\",\r\n"
     "                \"value\": \"2024-01-01T23:00:00.000Z\"\r\n            },\r\n"
     "            \"kind\": \"\"\r\n        }\r\n    ]\r\n"},
    {"8-bit text and wide text held in variants",
     [](TParameters& bag) {
         bag.Add(u"a", Variant::FromAnsi(std::string("caf\xe9 \x80/")));
         bag.Add(u"o", Variant::FromOleStr(u"ole\u00e9"));
     },
     soWriteText,
     R"([{"name":"a","value":"caf\u00E9 \u20AC\/"},{"name":"o","value":"ole\u00E9"}])"},
    {"arrays: texts, variants, numbers as hex",
     [](TParameters& bag) {
         // The bounds are inclusive, so 0 to 1 makes two elements.
         Variant texts = VarArrayCreate(0, 1, varUString);
         texts.SetElement(0, Variant(String(u"a/")));
         texts.SetElement(1, Variant(String(u"\u00e9")));
         bag.Add(u"t", texts);
         bag.Add(u"v",
                 VarArrayOf({Variant(1), Variant(String(u"x")), Variant::Null(), Variant(2.5)}));
         // Integer elements are written as the hex of their four little-endian bytes: 1 gives
         // 01000000 and -2 gives FEFFFFFF.
         Variant ints = VarArrayCreate(0, 1, varInteger);
         ints.SetElement(0, Variant(1));
         ints.SetElement(1, Variant(-2));
         bag.Add(u"i", ints);
     },
     soWriteText,
     R"([{"name":"t","value":{"kind":"array","type":"string","value":["a\/","\u00E9"]}},)"
     R"({"name":"v","value":{"kind":"array","type":"variant","value":[1,"x",null,2.5]}},)"
     R"({"name":"i","value":{"kind":"array","type":"int","value":"01000000FEFFFFFF"}}])"},
    {"arrays with simple variants: the content alone",
     [](TParameters& bag) {
         // Without the wrapper the text no longer says what the element type was.
         bag.Add(u"v", VarArrayOf({Variant(1), Variant(String(u"x"))}));
     },
     kSimple, R"([{"name":"v","value":[1,"x"],"kind":""}])"},
    {"nested bags: in place, an empty one as an empty list",
     [](TParameters& bag) {
         bag.Add(u"in", Variant(Ref<IParameters>(Inner())));
         bag.Add(u"none", Variant(Ref<IParameters>(Make<TParameters>())), u"k");
     },
     soReadText,
     R"([{"name":"in","value":[{"name":"x","value":1,"kind":"k"}],"kind":""},)"
     R"({"name":"none","value":[],"kind":"k"}])"},
    {"nested bags in a request's options: an empty one left out",
     [](TParameters& bag) {
         bag.Add(u"in", Variant(Ref<IParameters>(Inner())));
         // An empty bag counts as an empty value here, so the entry keeps its name and kind but
         // loses "value". An empty text, by contrast, is still written as "".
         bag.Add(u"none", Variant(Ref<IParameters>(Make<TParameters>())), u"k");
     },
     soWriteText,
     R"([{"name":"in","value":[{"name":"x","value":1,"kind":"k"}]},{"name":"none","kind":"k"}])"},
};

TEST(ParametersJSONWrite, Goldens) {
    TimeZoneScope zone(kCentralEurope);
    for (const Golden& g : kGoldens) {
        Ref<TParameters> bag = Make<TParameters>();
        g.fill(*bag);
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the row's
        // description tells them apart.
        EXPECT_EQ(Written(bag.get(), g.options), g.expected) << g.what;
    }
}

// Values without a JSON form raise, whichever road writes them (numbers JSON has no form for
// are written typed, see the goldens).
TEST(ParametersJSONWrite, ValuesWithoutAJSONFormRaise) {
    struct Case {
        Variant value;
        const char* message;
    };
    const Case cases[] = {
        {Variant::FromError(5), "raised: Serialization: Unsupported variant type"},
    };
    for (const Case& c : cases) {
        Ref<TParameters> bag = Make<TParameters>();
        bag->Add(u"x", c.value);
        // Written returns an exception as text beginning with "raised: ", so a failed write is
        // compared like any other output.
        EXPECT_EQ(Written(bag.get(), soReadText), c.message) << U8(c.message);
    }
}

// ---- the differential: the bag against the walker's generic road -------------------------

class Values {
  public:
    // The seed fixes the engine's sequence, so a failing round can be met again by running the
    // same build.
    explicit Values(std::uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1; n must be positive, because zero would divide by zero.
    int Below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    String Text() {
        static const char16_t kPool[] = {
            u'a',      u'Z',      u'0',      u' ',      u'"',      u'\\',     u'/',     u'\b',
            u'\t',     u'\n',     u'\f',     u'\r',     u'\x01',   u'\x1f',   u'\x7f',  u'\x80',
            u'\u00e9', u'\u20ac', u'\xd83d', u'\xde00', u'\xd800', u'\xdfff', u'\xffff'};
        String s;
        // One text in four is forced to be empty, and the others have 0 to 23 units.
        const int n = Below(4) == 0 ? 0 : Below(24);
        for (int i = 0; i < n; ++i) {
            // About one unit in three comes from the pool of escapes, controls and surrogate
            // halves. The halves are drawn singly, so they may form a pair by chance or stand
            // alone.
            if (Below(3) == 0)
                s += kPool[Below(static_cast<int>(sizeof kPool / sizeof kPool[0]))];
            else
                s += static_cast<char16_t>(u'a' + Below(26));
        }
        return s;
    }

    Variant Value(int depth) {
        // Case 15, the nested bag, can be drawn only while depth is above zero, which ends the
        // recursion. A start at depth 2 allows at most two levels of bags inside the outer one.
        switch (Below(depth > 0 ? 16 : 15)) {
            case 0:
                return Variant();
            case 1:
                return Variant::Null();
            case 2:
                return Variant(static_cast<int>(rng_()));
            case 3:
                return Variant(static_cast<long long>((std::uint64_t{rng_()} << 32) | rng_()));
            case 4:
                return Variant((std::uint64_t{rng_()} << 32) | rng_());
            case 5:
                return Variant(static_cast<short>(rng_()));
            case 6: {
                // The divisor runs from 1 to 1000, so it is never zero.
                const double d = static_cast<double>(static_cast<int>(rng_())) /
                                 static_cast<double>(1 + Below(1000));
                // One in four is cut to a whole number, to reach the form that ends in .0.
                return Variant(Below(4) == 0 ? static_cast<double>(static_cast<long long>(d)) : d);
            }
            case 7:
                // Sevenths seldom have an exact binary form, so the digits of a widened float are
                // tested.
                return Variant(static_cast<float>(rng_() % 100000) / 7.0f);
            case 8:
                return Variant(Below(2) == 0);
            case 9:
                return Variant(Text());
            case 10:
                // Days stop at 28, so each month accepts them. The added fraction is a random
                // millisecond of the day.
                return Variant::FromDate(
                    EncodeDate(1990 + Below(40), 1 + Below(12), 1 + Below(28)) +
                    Below(86400000) / 86400000.0);
            case 11:
                // Whatever the 8-bit conversion does to characters it cannot hold, both roads
                // receive the same converted value.
                return Variant::FromAnsi(StringToAnsi(Text()));
            case 12:
                return VarArrayOf({Variant(Below(100)), Variant(Text())});
            case 13:
                // Shifts the unsigned 32-bit draw so that negative amounts occur: from -200000.0
                // to 229496.7295.
                return Variant(TCurrency::FromRaw(static_cast<std::int64_t>(rng_()) - 2000000000));
            case 14:
                return Variant::FromDate(Below(2) == 0 ? TDateTime(0.0) : NullDate);
            default: {
                Ref<TParameters> inner = Make<TParameters>();
                const int n = Below(3);
                // With n from 0 to 2, empty nested bags occur too. Each level passes on a smaller
                // depth.
                for (int i = 0; i < n; ++i) Entry(*inner, depth - 1);
                return Variant(Ref<IParameters>(inner));
            }
        }
    }

    // Appends an entry with a random name, value and kind (names may repeat).
    TParameter* Entry(TParameters& bag, int depth) {
        // The bag owns the entry and the pointer is borrowed. Value adds entries only to bags it
        // creates itself, so this one is not disturbed while it is being filled.
        auto* p = static_cast<TParameter*>(bag._Add());
        p->SetName(Text());
        p->SetValue(Value(depth));
        p->SetKind(Below(2) == 0 ? String() : Text());
        return p;
    }

  private:
    // Each draw advances this shared state, so adding or removing one changes every value
    // generated after it.
    std::mt19937 rng_;
};

TEST(ParametersJSONWrite, BagWritesWhatTheWalkerWrites) {
    TimeZoneScope zone(kCentralEurope);
    Values values(20261212);
    for (int round = 0; round < 300; ++round) {
        Ref<TParameters> bag = Make<TParameters>();
        TParamsTwin twin;
        const int n = values.Below(6);
        for (int i = 0; i < n; ++i) {
            // The entry is finished before it is copied, so both sides hold equal fields. Only the
            // outer list and its direct entries have twins; a nested bag is a TParameters on both
            // sides.
            const TParameter* entry = values.Entry(*bag, 2);
            auto* t = static_cast<TEntryTwin*>(twin._Add());
            t->name = entry->Name();
            t->value = entry->Value();
            t->kind = entry->Kind();
        }
        for (TSerializationOptions options : kWriteOptionSets) {
            const std::string viaBag = Written(bag.get(), options);
            // Both class names have 11 letters, so the swap leaves any length stored in the binary
            // form correct.
            const std::string viaWalker =
                Replaced(Written(&twin, options), "TParamsTwin", "TParameters");
            ASSERT_EQ(viaBag, viaWalker) << "round " << round << ", options " << options.Value();
            // An empty bag has been compared as a whole by now, but it has no entry 0 to take.
            if (n == 0) continue;
            // One entry alone as the root object.
            const std::string entryViaBag = Written(bag->Parameter(0), options);
            // Written as the root, an entry brings in its own class name, so this swap is between
            // the entry names, 10 letters each.
            const std::string entryViaWalker =
                Replaced(Written(twin.items[0].get(), options), "TEntryTwin", "TParameter");
            ASSERT_EQ(entryViaBag, entryViaWalker)
                << "round " << round << ", options " << options.Value();
        }
    }
}

}  // namespace
}  // namespace qz::test
