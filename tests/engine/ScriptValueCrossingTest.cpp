// Values as scripts see them and as they come back: date-times as Dates, byte arrays as
// Uint8Arrays, 64-bit integers beyond a Number's exact range as BigInts, and the values a script
// can make that no native type holds (Invalid Date, BigInts wider than 64 bits). Time zone
// Europe/Berlin throughout.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Client/Engine/Binding/v8Arg.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/DateTime.h"
#include "EngineTestSupport.h"
#include "ValueTestSupport.h"
#include "tests/support/TzScope.h"

namespace qz {
namespace {

using test::TzScope;

constexpr std::int64_t kPastSafe = (std::int64_t{1} << 53) + 1;  // 9007199254740993
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();

// A native class with one property of each kind under test.
class TStamp : public Tv8Object {
    QZ_CLASSINFO(TStamp)
  public:
    TStamp() { Last = this; }
    static TStamp* Last;  // the stamp a script made last (the script keeps it alive)

    TDateTime when = EncodeDateTime({2024, 7, 1, 12, 0, 0, 0});
    std::int64_t big = kPastSafe;
    std::int64_t small = -42;
    std::uint64_t ubig = kUMax;
    Variant bytes = VarArrayFromBytes(std::string("\x01\x02\x03", 3));
    Variant any;

    TDateTime When() const { return when; }
    void SetWhen(TDateTime v) { when = v; }
    std::int64_t Big() const { return big; }
    void SetBig(std::int64_t v) { big = v; }
    std::int64_t Small() const { return small; }
    std::uint64_t UBig() const { return ubig; }
    void SetUBig(std::uint64_t v) { ubig = v; }
    Variant Bytes() const { return bytes; }
    Variant Any() const { return any; }
    void SetAny(const Variant& v) { any = v; }

    static void DescribeScript(TClassTemplateT<TStamp>& c) {
        c.New<>()
            .Property(u"when", &TStamp::When, &TStamp::SetWhen)
            .Property(u"big", &TStamp::Big, &TStamp::SetBig)
            .Property(u"small", &TStamp::Small)
            .Property(u"ubig", &TStamp::UBig, &TStamp::SetUBig)
            .Property(u"bytes", &TStamp::Bytes)
            .Property(u"any", &TStamp::Any, &TStamp::SetAny);
    }
};

TStamp* TStamp::Last = nullptr;
QZ_DEFINE_CLASSINFO(TStamp, Tv8Object);

class ScriptValueCrossing : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        engine->AddClass<TStamp>(u"Stamp").Describe();
        engine->ExportClasses();
        context = engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); });
        Run(u"globalThis.s = new Stamp(); return 0");
    }
    void TearDown() override {
        context.reset();
        engine.reset();
    }
    // The completion value of the code as text.
    String Run(const String& code) {
        return context->Eval(u"cross.js", u"String((() => {" + code + u"})())").text;
    }

    TzScope tz{"Europe/Berlin"};
    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    std::vector<test::TReport> reports;
};

// (script expression → what it gives) rows over the native properties.
TEST_F(ScriptValueCrossing, WhatScriptsSeeOfNativeValues) {
    struct Case {
        const char16_t* code;
        const char16_t* seen;
    };
    const Case cases[] = {
        // A date-time property is a Date of the local date-time.
        {u"return s.when instanceof Date", u"true"},
        {u"return s.when.toISOString()", u"2024-07-01T10:00:00.000Z"},
        // A byte array is a Uint8Array of its bytes, over the array buffer of them.
        {u"return s.bytes instanceof Uint8Array", u"true"},
        {u"return s.bytes.length + ':' + s.bytes[0] + ',' + s.bytes[2]", u"3:1,3"},
        {u"return s.bytes.buffer instanceof ArrayBuffer && s.bytes.buffer.byteLength", u"3"},
        // 64-bit integers beyond 2^53 - 1 are BigInts; smaller ones stay Numbers.
        {u"return typeof s.big + ':' + (s.big === 9007199254740993n)", u"bigint:true"},
        {u"return typeof s.ubig + ':' + (s.ubig === 18446744073709551615n)", u"bigint:true"},
        {u"return typeof s.small + ':' + s.small", u"number:-42"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.seen) << StringToUtf8(c.code);
    EXPECT_TRUE(reports.empty());
}

// Values assigned by scripts come back as the native value they stand for.
TEST_F(ScriptValueCrossing, WhatComesBackFromScripts) {
    // A Date assigned is the same local date-time.
    Run(u"s.when = new Date(Date.UTC(2024, 0, 15, 7, 30)); return 0");
    EXPECT_DOUBLE_EQ(TStamp::Last->when, EncodeDateTime({2024, 1, 15, 8, 30, 0, 0}));
    Run(u"s.when = s.when; return 0");  // read and written back unchanged
    EXPECT_DOUBLE_EQ(TStamp::Last->when, EncodeDateTime({2024, 1, 15, 8, 30, 0, 0}));
    // An invalid date is no date.
    Run(u"s.when = new Date(NaN); return 0");
    EXPECT_EQ(TStamp::Last->when, 0.0);
    // BigInts come back exactly.
    Run(u"s.big = 2n ** 53n + 1n; s.ubig = 2n ** 64n - 1n; return 0");
    EXPECT_EQ(TStamp::Last->big, kPastSafe);
    EXPECT_EQ(TStamp::Last->ubig, kUMax);
    Run(u"s.big = s.big; s.ubig = s.ubig; return 0");
    EXPECT_EQ(TStamp::Last->big, kPastSafe);
    EXPECT_EQ(TStamp::Last->ubig, kUMax);
    Run(u"s.big = -(2n ** 63n); return 0");
    EXPECT_EQ(TStamp::Last->big, std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(reports.empty());
}

// A BigInt that the target's 64 bits cannot hold is refused with an Error, not wrapped.
TEST_F(ScriptValueCrossing, BigIntsBeyondSixtyFourBitsAreRefused) {
    struct Case {
        const char16_t* assignment;
    };
    const Case cases[] = {
        {u"s.big = 2n ** 64n"},       {u"s.big = 2n ** 63n"}, {u"s.big = -(2n ** 63n) - 1n"},
        {u"s.ubig = 2n ** 64n + 7n"}, {u"s.ubig = -1n"},      {u"s.any = 2n ** 64n + 7n"},
    };
    for (const Case& c : cases) {
        const String code = u"try { " + String(c.assignment) +
                            u"; return 'taken' } catch (e) { return e.constructor.name + ': ' + "
                            u"e.message }";
        EXPECT_EQ(Run(code), u"Error: BigInt value is out of the 64-bit range")
            << StringToUtf8(c.assignment);
    }
    EXPECT_EQ(TStamp::Last->big, kPastSafe);
    EXPECT_EQ(TStamp::Last->ubig, kUMax);
    EXPECT_TRUE(TStamp::Last->any.IsEmpty());
}

// Variants: a date variant is a Date, a byte array a Uint8Array, a wide 64-bit integer a BigInt;
// each comes back as the variant that holds it exactly.
TEST_F(ScriptValueCrossing, VariantsBothWays) {
    struct Out {
        Variant value;
        const char16_t* seen;
        Variant back;  // what a script gives back for it
    };
    const double maxSafe = 9007199254740991.0;
    const Out out[] = {
        {Variant::FromDate(EncodeDateTime({2024, 7, 1, 12, 0, 0, 0})),
         u"Date:2024-07-01T10:00:00.000Z",
         Variant::FromDate(EncodeDateTime({2024, 7, 1, 12, 0, 0, 0}))},
        {VarArrayFromBytes(std::string("\x01\x02\x03", 3)), u"Uint8Array:1,2,3",
         VarArrayFromBytes(std::string("\x01\x02\x03", 3))},
        {Variant(kPastSafe), u"bigint:9007199254740993", Variant(kPastSafe)},
        {Variant(kUMax), u"bigint:18446744073709551615", Variant(kUMax)},
        {Variant(-kPastSafe), u"bigint:-9007199254740993", Variant(-kPastSafe)},
        // Within a Number's exact range a 64-bit integer is a Number, which comes back a double.
        {Variant(std::int64_t{(std::int64_t{1} << 53) - 1}), u"number:9007199254740991",
         Variant(maxSafe)},
        {Variant(-std::int64_t{(std::int64_t{1} << 53) - 1}), u"number:-9007199254740991",
         Variant(-maxSafe)},
    };
    for (const Out& o : out) {
        TStamp::Last->any = o.value;
        EXPECT_EQ(Run(u"const v = s.any; return (v instanceof Date ? 'Date:' + v.toISOString()"
                      u" : v instanceof Uint8Array ? 'Uint8Array:' + Array.from(v).join(',')"
                      u" : typeof v + ':' + String(v))"),
                  o.seen)
            << StringToUtf8(o.seen);
        // And back: the same variant type and value.
        Run(u"s.any = s.any; return 0");
        EXPECT_EQ(TStamp::Last->any.VarType(), o.back.VarType()) << StringToUtf8(o.seen);
        EXPECT_EQ(TStamp::Last->any, o.back) << StringToUtf8(o.seen);
    }
    struct In {
        const char16_t* code;
        TVarType type;
        Variant value;
    };
    const In in[] = {
        {u"new Date(NaN)", varDate, Variant::FromDate(0.0)},
        {u"new Date('not a date')", varDate, Variant::FromDate(0.0)},
        {u"9007199254740993n", varInt64, Variant(kPastSafe)},
        {u"18446744073709551615n", varUInt64, Variant(kUMax)},
    };
    for (const In& i : in) {
        Run(u"s.any = " + String(i.code) + u"; return 0");
        EXPECT_EQ(TStamp::Last->any.VarType(), i.type) << StringToUtf8(i.code);
        EXPECT_EQ(TStamp::Last->any, i.value) << StringToUtf8(i.code);
    }
    EXPECT_TRUE(reports.empty());
}

// Native code setting and reading members of a plain script object.
TEST_F(ScriptValueCrossing, MembersOfScriptObjects) {
    Ref<Tv8JsObject> o = test::EvalAs<Ref<Tv8JsObject>>(context.get(), u"globalThis.o = {}");
    ASSERT_TRUE(o);
    const TDateTime when = EncodeDateTime({2024, 12, 24, 18, 0, 0, 0});
    o->Set<TDateTime>(u"d", when);
    o->Set<std::int64_t>(u"n", kPastSafe);
    EXPECT_EQ(Run(u"return (o.d instanceof Date) + ':' + o.d.toISOString()"),
              u"true:2024-12-24T17:00:00.000Z");
    EXPECT_EQ(Run(u"return typeof o.n + ':' + (o.n === 9007199254740993n)"), u"bigint:true");
    EXPECT_DOUBLE_EQ(o->Get<TDateTime>(u"d"), when);
    EXPECT_EQ(o->Get<std::int64_t>(u"n"), kPastSafe);
    Run(u"o.bad = new Date(NaN); return 0");
    EXPECT_EQ(o->Get<TDateTime>(u"bad"), 0.0);
    EXPECT_EQ(o->Get<Variant>(u"bad"), Variant::FromDate(0.0));
}

TEST(ScriptValueCodes, DateTimesAreDatesWhereverTheyStand) {
    EXPECT_EQ(TTypeHelper::GetV8Type<TDateTime>(), V8_TYPE_DATETIME);
    EXPECT_EQ(TTypeHelper::GetV8Type<double>(), V8_TYPE_DOUBLE);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::vector<TDateTime>>(),
              V8_TYPE_TYPED_ARRAY + V8_TYPE_DATETIME);
    // Variants keep their types: a number does not become a date.
    EXPECT_EQ(Variant(TDateTime(1.5)).VarType(), varDouble);
    EXPECT_EQ(Variant::FromDate(1.5).VarType(), varDate);
}

}  // namespace
}  // namespace qz
