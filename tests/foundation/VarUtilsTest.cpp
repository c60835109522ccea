/*
 * Checks the free Variant helpers (VarIs..., V2...) and the TVarUtils functions, mostly through
 * tables whose rows pair an input variant with the result expected from it. A loop runs the rows
 * and prints the row's name when a check fails, so a new case usually needs only a new row. Many
 * rows fix what happens when there is nothing to convert: a default, an empty result or an Empty
 * variant, rather than an exception. The locale tests at the end change state shared by the whole
 * process, so they run under a fixture that puts it back. The earlier tests rely on the platform's
 * own formats, with a decimal point and month-first dates.
 */
#include "Common/Foundation/Core/VarUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/StringList.h"

namespace qz {
namespace {

// Gives the tables a live interface to hold. It has no text, number or date to offer, so the
// converters must fall back to their defaults.
class TCounted : public TInterfacedObject {};

std::string U8(StringView s) {
    return StringToUtf8(s);
}

// An integer array low..high holding the given values.
Variant IntArray(std::int32_t low, std::initializer_list<std::int32_t> values) {
    // The high bound is low + count - 1: IntArray(5, {1, 2}) spans 5..6. An empty list gives high
    // = low - 1, the form of an array without elements.
    Variant v = VarArrayCreate(low, low + static_cast<std::int32_t>(values.size()) - 1, varInteger);
    std::int32_t i = low;
    for (std::int32_t x : values) v.SetElement(i++, Variant(x));
    return v;
}

// Three grades of "nothing". VarIsNullOrEmpty accepts Null, Empty and the two blank dates.
// VarIsNullOrClear also accepts empty text and interfaces that hold nothing. VarIsNullOrZeroDate
// accepts the dates alone. A numeric 0, a single blank and an array without elements count as
// values in all three.
TEST(VarUtils, NullLikeTests) {
    struct Case {
        const char* name;
        std::function<Variant()> make;
        bool nullOrEmpty, nullOrClear, zeroDate;
    } cases[] = {
        {"empty", [] { return Variant(); }, true, true, false},
        {"null", [] { return Variant::Null(); }, true, true, false},
        {"no date", [] { return Variant::FromDate(NullDate); }, true, true, true},
        {"zero date", [] { return Variant::FromDate(0.0); }, true, true, true},
        {"a date", [] { return Variant::FromDate(45000.25); }, false, false, false},
        {"zero double is no date", [] { return Variant(0.0); }, false, false, false},
        {"empty text", [] { return Variant(u""); }, false, true, false},
        {"empty OLE text", [] { return Variant::FromOleStr(u""); }, false, true, false},
        {"empty 8-bit text", [] { return Variant::FromAnsi(""); }, false, true, false},
        {"blank text", [] { return Variant(u" "); }, false, false, false},
        {"interface holding nothing", [] { return Variant(Ref<IInterface>()); }, false, true,
         false},
        {"dispatch holding nothing", [] { return Variant::FromDispatch(nullptr); }, false, true,
         false},
        {"interface", [] { return Variant(Make<TCounted>()); }, false, false, false},
        {"zero", [] { return Variant(0); }, false, false, false},
        {"empty array", [] { return VarCreateVector(varByte, 0); }, false, false, false},
    };
    for (const Case& c : cases) {
        const Variant v = c.make();
        EXPECT_EQ(VarIsNullOrEmpty(v), c.nullOrEmpty) << c.name;
        EXPECT_EQ(VarIsNullOrClear(v), c.nullOrClear) << c.name;
        // Shares the nullOrClear column on purpose: the two functions must agree on all rows, and
        // VarHasValue must be their exact opposite.
        EXPECT_EQ(VarIsNullOrClearOrEmpty(v), c.nullOrClear) << c.name;
        EXPECT_EQ(VarHasValue(v), !c.nullOrClear) << c.name;
        EXPECT_EQ(VarIsNullOrZeroDate(v), c.zeroDate) << c.name;
    }
}

// The predicates work on the bare type code. An array or by-reference flag makes the scalar tests
// fail, so varArray | varDouble is not a float and varArray | varUString is not a string.
TEST(VarUtils, TypeCodeTests) {
    struct Case {
        TVarType t;
        bool isFloat, ordinal, str;
    } cases[] = {
        {varSingle, true, false, false},
        {varDouble, true, false, false},
        {varCurrency, true, false, false},
        {varSmallint, false, true, false},
        {varBoolean, false, true, false},
        {varUInt64, false, true, false},
        {varDate, false, false, false},
        {varDecimal, false, false, false},
        {varOleStr, false, false, true},
        {varString, false, false, true},
        {varUString, false, false, true},
        {varArray | varDouble, false, false, false},
        {varByRef | varInteger, false, false, false},
        {varArray | varUString, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VarTypeIsFloat(c.t), c.isFloat) << c.t;
        EXPECT_EQ(VarTypeIsOrdinal(c.t), c.ordinal) << c.t;
        // Numeric is expected to be exactly float or ordinal. Currency therefore counts as numeric
        // through the float column, while varDate and varDecimal, false in both columns, do not.
        EXPECT_EQ(VarTypeIsNumeric(c.t), c.isFloat || c.ordinal) << c.t;
        EXPECT_EQ(VarTypeIsStr(c.t), c.str) << c.t;
    }
    EXPECT_TRUE(VarTypeIsArray(varArray | varByte));
    EXPECT_FALSE(VarTypeIsArray(varByRef | varByte));
    EXPECT_TRUE(VarTypeIsByRef(varByRef | varByte));
    // VarTypeIs looks past both flags and compares only the element type, unlike the predicates in
    // the table above.
    EXPECT_TRUE(VarTypeIs(varArray | varByRef | varByte, varByte));
    EXPECT_FALSE(VarTypeIs(varWord, varByte));

    EXPECT_TRUE(VarIsBool(Variant(false)));
    EXPECT_FALSE(VarIsBool(Variant(u"true")));
    // Text counts as a boolean only when the second argument is true, and then only as T, F, true
    // or false, whatever the case. "1" and "yes" stay out, although V2Bool does read "1" as true.
    for (const char16_t* t : {u"T", u"f", u"TRUE", u"false"})
        EXPECT_TRUE(VarIsBool(Variant(t), true));
    for (const char16_t* t : {u"yes", u"1", u""}) EXPECT_FALSE(VarIsBool(Variant(t), true));
    EXPECT_TRUE(VarIsDate(Variant::FromDate(1.0)));
    EXPECT_FALSE(VarIsDate(Variant(1.0)));

    const Variant vector = VarCreateVector(varWord, 3);
    EXPECT_EQ(vector.VarType(), varArray | varWord);
    EXPECT_EQ(vector.ArrayLowBound(), 0);
    EXPECT_EQ(VarArrayElementCount(vector), 3);
    // The bounds are 5..6, so a count taken as high bound + 1 would give 7 instead of 2.
    EXPECT_EQ(VarArrayElementCount(IntArray(5, {1, 2})), 2);
}

// The size is that of the data in bytes: 3 integers x 4 = 12 whatever the low bound, and u"abc" is
// 3 units x 2 = 6. OLE text ends at its first NUL, so the five units of "ab\0cd" count as 2 x 2 =
// 4. Negative results are codes, not sizes: -1 for Empty, Null and decimal, -2 for an array of
// variants. A caller must test for them before using the result as a length.
TEST(VarUtils, GetVarTypeSize) {
    struct Case {
        const char* name;
        Variant v;
        std::int64_t size;
    } cases[] = {
        {"byte", Variant(static_cast<unsigned char>(1)), 1},
        {"smallint", Variant(static_cast<short>(1)), 2},
        {"boolean", Variant(true), 2},
        {"integer", Variant(1), 4},
        {"single", Variant(1.0f), 4},
        {"error", Variant::FromError(5), 4},
        {"double", Variant(1.0), 8},
        {"date", Variant::FromDate(1.0), 8},
        {"int64", Variant(1LL), 8},
        {"interface", Variant(Make<TCounted>()), 8},
        {"text", Variant(u"abc"), 6},
        {"ole text up to NUL", Variant::FromOleStr(String(u"ab\0cd", 5)), 4},
        {"8-bit text", Variant::FromAnsi("abc"), 3},
        {"empty", Variant(), -1},
        {"null", Variant::Null(), -1},
        {"decimal", Variant(TDecimal::FromInt64(1)), -1},
        {"int array 5..7", IntArray(5, {1, 2, 3}), 12},
        {"byte array", VarArrayFromBytes("abcd"), 4},
        {"variant array", VarArrayOf({Variant(1), Variant(2)}), -2},
    };
    for (const Case& c : cases) EXPECT_EQ(GetVarTypeSize(c.v), c.size) << c.name;
}

// Both forms run on the same variant: the rows with "" and "def" are those for which V2Str finds
// no text. These include both blank dates, interfaces and arrays, even a byte array that holds
// letters; TVarUtils::VariantToString does decode such an array. A date at midnight is written
// without a time.
TEST(VarUtils, V2Str) {
    struct Case {
        const char* name;
        std::function<Variant()> make;
        const char* plain;        // V2Str (v)
        const char* withDefault;  // V2Str (v, "def")
    } cases[] = {
        {"null", [] { return Variant::Null(); }, "", "def"},
        {"empty", [] { return Variant(); }, "", "def"},
        {"empty text", [] { return Variant(u""); }, "", "def"},
        {"no date", [] { return Variant::FromDate(-700000.0); }, "", "def"},
        {"zero date", [] { return Variant::FromDate(0.0); }, "", "def"},
        {"interface", [] { return Variant(Make<TCounted>()); }, "", "def"},
        {"dispatch", [] { return Variant::FromDispatch(Make<TCounted>()); }, "", "def"},
        {"integer", [] { return Variant(42); }, "42", "42"},
        {"double", [] { return Variant(2.5); }, "2.5", "2.5"},
        {"boolean", [] { return Variant(true); }, "True", "True"},
        {"text", [] { return Variant(u"x y"); }, "x y", "x y"},
        {"8-bit text", [] { return Variant::FromAnsi("\xE9t\xE9"); }, "\u00E9t\u00E9",
         "\u00E9t\u00E9"},
        {"date", [] { return Variant::FromDate(EncodeDate(2024, 2, 29)); }, "2/29/2024",
         "2/29/2024"},
        {"array", [] { return VarArrayFromBytes("ab"); }, "", "def"},
    };
    for (const Case& c : cases) {
        const Variant v = c.make();
        EXPECT_EQ(U8(V2Str(v)), c.plain) << c.name;
        EXPECT_EQ(U8(V2Str(v, u"def")), c.withDefault) << c.name;
    }
    // The text passes through as it is. "0123ABCD" is no complete GUID, so this also shows that
    // the format is not checked.
    EXPECT_EQ(U8(V2Guid(Variant(u"0123ABCD"))), "0123ABCD");
    EXPECT_EQ(U8(V2Guid(Variant::Null())), "");
}

// The default -7 differs from the results of the convertible rows, so it marks a refused
// conversion. Floats lose their fraction toward zero (3.9 gives 3, -3.9 gives -3), whereas
// Variant::AsInt64 rounds. Text must be a whole integer, with blanks around it or a $ hex prefix
// allowed. Booleans, uint64, currency and dates are refused even though some of them would fit.
TEST(VarUtils, V2IntAndInt64) {
    struct Case {
        const char* name;
        std::function<Variant()> make;
        std::int32_t asInt;  // with default -7
        std::int64_t asInt64;
    } cases[] = {
        {"text 12", [] { return Variant(u"12"); }, 12, 12},
        {"text -12 with blanks", [] { return Variant(u" -12 "); }, -12, -12},
        {"hex text", [] { return Variant(u"$1F"); }, 31, 31},
        {"no number", [] { return Variant(u"12a"); }, -7, -7},
        {"empty text", [] { return Variant(u""); }, -7, -7},
        {"float text", [] { return Variant(u"1.5"); }, -7, -7},
        {"boolean true", [] { return Variant(true); }, -7, -7},
        {"3.9", [] { return Variant(3.9); }, 3, 3},
        {"-3.9", [] { return Variant(-3.9); }, -3, -3},
        {"single 2.75", [] { return Variant(2.75f); }, 2, 2},
        {"byte", [] { return Variant(static_cast<unsigned char>(200)); }, 200, 200},
        {"word", [] { return Variant(static_cast<unsigned short>(60000)); }, 60000, 60000},
        {"ten digits beyond 32 bits", [] { return Variant(u"4294967296"); }, -7, 4294967296LL},
        {"int64 beyond 32 bits", [] { return Variant(5000000000LL); }, -7, 5000000000LL},
        {"longword beyond int32", [] { return Variant(4000000000u); }, -7, 4000000000LL},
        {"double beyond 64 bits", [] { return Variant(1e19); }, -7, -7},
        {"NaN", [] { return Variant(std::numeric_limits<double>::quiet_NaN()); }, -7, -7},
        {"uint64", [] { return Variant(5ULL); }, -7, -7},
        {"currency", [] { return Variant(TCurrency::FromRaw(50000)); }, -7, -7},
        {"date", [] { return Variant::FromDate(3.0); }, -7, -7},
        {"null", [] { return Variant::Null(); }, -7, -7},
        {"empty", [] { return Variant(); }, -7, -7},
        {"interface", [] { return Variant(Make<TCounted>()); }, -7, -7},
        {"array", [] { return IntArray(0, {1}); }, -7, -7},
    };
    for (const Case& c : cases) {
        const Variant v = c.make();
        // A value too large for 32 bits must yield the default and not its low half: 4294967296 is
        // 2 to the power 32, and cutting it to 32 bits would give 0. V2Int64 returns the same
        // value in full.
        EXPECT_EQ(V2Int(v, -7), c.asInt) << c.name;
        EXPECT_EQ(V2Int64(v, -7), c.asInt64) << c.name;
    }
    // Without a second argument the fallback is 0, so a caller cannot tell a failed conversion
    // from a real zero.
    EXPECT_EQ(V2Int(Variant(u"x")), 0);
}

// Each row runs with both defaults. Where the two columns differ, the default came through, which
// means that V2Bool did not accept the value. Numeric text is judged by being zero or not ("2.5"
// is true), but the integers 1 and 0 are not accepted and give the default.
TEST(VarUtils, V2Bool) {
    struct Case {
        const char* name;
        Variant v;
        bool withFalse;  // V2Bool (v, false)
        bool withTrue;   // V2Bool (v, true)
    } cases[] = {
        {"true", Variant(true), true, true},
        {"false", Variant(false), false, false},
        {"text T", Variant(u"T"), true, true},
        {"text f", Variant(u"f"), false, false},
        {"text false", Variant(u"false"), false, false},
        {"text TRUE", Variant(u"TRUE"), true, true},
        {"text 1", Variant(u"1"), true, true},
        {"text 0", Variant(u"0"), false, false},
        {"text 2.5", Variant(u"2.5"), true, true},
        {"text yes", Variant(u"yes"), false, true},
        {"empty text", Variant(u""), false, true},
        {"number 1", Variant(1), false, true},
        {"number 0", Variant(0), false, true},
        {"null", Variant::Null(), false, true},
        {"8-bit text True", Variant::FromAnsi("True"), true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(V2Bool(c.v, false), c.withFalse) << c.name;
        EXPECT_EQ(V2Bool(c.v, true), c.withTrue) << c.name;
    }
}

TEST(VarUtils, V2DateTimeKeepsTheTimeOfDay) {
    // A TDateTime counts days, with the time of day as the fraction: half a day after midnight is
    // 12:00.
    const TDateTime noon = EncodeDate(2024, 3, 1) + 0.5;
    struct Case {
        const char* name;
        Variant v;
        TDateTime expected;
    } cases[] = {
        {"date-time", Variant::FromDate(noon), noon},
        {"text", Variant(u"3/1/2024 12:00:00 PM"), noon},
        {"double", Variant(noon), noon},
        {"null", Variant::Null(), NullDate},
        {"empty text", Variant(u""), NullDate},
        {"zero date", Variant::FromDate(0.0), NullDate},
        {"no date text", Variant(u"not a date"), NullDate},
        {"interface", Variant(Make<TCounted>()), NullDate},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(V2DateTime(c.v), c.expected) << c.name;
        // V2Date is held to the same value as V2DateTime, half day included. Code that needs a
        // bare date must drop the fraction itself.
        EXPECT_DOUBLE_EQ(V2Date(c.v), c.expected) << c.name;
    }
}

TEST(VarUtils, FromJSDate) {
    // Zero milliseconds means "no date" here and gives 0.0, not the first day of 1970.
    EXPECT_EQ(FromJSDate(0), 0.0);
    // 2024-01-01 00:00 UTC
    const std::int64_t ms = 1704067200000LL;
    // The input is UTC and the result local time, so the expected value goes through UTCToLocal
    // and the test holds in any time zone. The tolerance of 1e-9 days is about 0.09 milliseconds,
    // finer than the input's unit.
    EXPECT_NEAR(FromJSDate(ms), UTCToLocal(EncodeDate(2024, 1, 1)), 1e-9);
    // 43200000 ms is 12 hours, which must add exactly half a day.
    EXPECT_NEAR(FromJSDate(ms + 43200000), UTCToLocal(EncodeDate(2024, 1, 1) + 0.5), 1e-9);
}

TEST(VarUtils, ByteArraysAndStreams) {
    // No bytes give an Empty variant, not a byte array of length 0.
    EXPECT_TRUE(TVarUtils::BytesToVariantArray(Bytes()).IsEmpty());
    // The length is passed explicitly because the second byte is zero; read as a C string, the
    // literal would end after one byte.
    const Variant bytes = TVarUtils::BytesToVariantArray(Bytes("\x01\x00\xFF", 3));
    EXPECT_EQ(bytes.VarType(), varArray | varByte);
    EXPECT_EQ(bytes.ArrayLowBound(), 0);
    EXPECT_EQ(bytes.ArrayHighBound(), 2);
    EXPECT_EQ(TVarUtils::VariantArrayToBytes(bytes), Bytes("\x01\x00\xFF", 3));

    // Integers 0x01020304 and 0x0A0B0C0D at bounds 3..4: all eight bytes, little-endian.
    const Variant ints = IntArray(3, {0x01020304, 0x0A0B0C0D});
    EXPECT_EQ(TVarUtils::VariantArrayToBytes(ints), Bytes("\x04\x03\x02\x01\x0D\x0C\x0B\x0A", 8));
    EXPECT_EQ(TVarUtils::VariantArrayToAnsiString(ints).size(), 8u);
    // An array of variants has no plain bytes to copy out, and a scalar is no array. Both give an
    // empty result instead of raising.
    EXPECT_EQ(TVarUtils::VariantArrayToBytes(VarArrayOf({Variant(1)})), Bytes());
    EXPECT_EQ(TVarUtils::VariantArrayToBytes(Variant(1)), Bytes());

    TMemoryStream stream(Bytes("abc"));
    // Starting at 2 shows that the whole stream is read, not just the rest: the result is "abc"
    // rather than "c". Afterwards the position stands at the end.
    stream.Position(2);
    const Variant fromStream = TVarUtils::StreamToVariant(&stream);
    EXPECT_EQ(VarArrayToBytes(fromStream), "abc");
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_TRUE(TVarUtils::StreamToVariant(nullptr).IsEmpty());

    // StreamToBytes follows the same rule: it reads from the start whatever the position, and
    // leaves the stream at its end.
    stream.Position(1);
    EXPECT_EQ(StreamToBytes(stream), "abc");
    EXPECT_EQ(stream.Position(), 3);
}

// Covers both overloads: one writes into a stream of the caller, the other returns a new stream.
// Arrays are written as raw memory, Unicode and OLE text as UTF-8, and 8-bit text byte for byte.
// Scalars and arrays of variants contribute no bytes.
TEST(VarUtils, VariantToStreamWritesCountTimesElementSize) {
    struct Case {
        const char* name;
        Variant v;
        Bytes expected;
    } cases[] = {
        // Bounds 5..6: "high bound + 1" would be 7 bytes, past the 8-byte data only by luck
        // for integers and beyond it for bytes; the right length is 2 x 4.
        {"integers from 5", IntArray(5, {0x11223344, 0x55667788}),
         Bytes("\x44\x33\x22\x11\x88\x77\x66\x55", 8)},
        {"bytes from 10",
         [] {
             Variant v = VarArrayCreate(10, 11, varByte);
             v.SetElement(10, Variant(static_cast<unsigned char>('x')));
             v.SetElement(11, Variant(static_cast<unsigned char>('y')));
             return v;
         }(),
         Bytes("xy")},
        {"words from 0",
         [] {
             Variant v = VarCreateVector(varWord, 3);
             // The integer i + 1 is converted to the array's word type on storing, so each element
             // takes two bytes with the low one first: 1 becomes 01 00.
             for (int i = 0; i < 3; ++i) v.SetElement(i, Variant(i + 1));
             return v;
         }(),
         Bytes("\x01\x00\x02\x00\x03\x00", 6)},
        {"text as UTF-8", Variant(u"\u00E9a"),
         Bytes("\xC3\xA9"
               "a")},
        {"OLE text as UTF-8", Variant::FromOleStr(u"\u20AC"), Bytes("\xE2\x82\xAC")},
        {"8-bit text as held", Variant::FromAnsi("\xE9"), Bytes("\xE9")},
        {"integer writes nothing", Variant(5), Bytes()},
        {"variant array writes nothing", VarArrayOf({Variant(1)}), Bytes()},
    };
    for (const Case& c : cases) {
        TMemoryStream stream(Bytes("pre"));
        // The position is moved behind "pre" so that the data is appended. The final argument true
        // then asks for a rewind to 0, which happens even for the rows that write nothing.
        stream.Position(3);
        TVarUtils::VariantToStream(c.v, stream, true);
        EXPECT_EQ(stream.Bytes(), "pre" + c.expected) << c.name;
        EXPECT_EQ(stream.Position(), 0) << c.name;

        // With false there is no rewind, so the position must equal the number of bytes written.
        TSmartPointer<TMemoryStream> own = TVarUtils::VariantToStream(c.v, false);
        EXPECT_EQ(own->Bytes(), c.expected) << c.name;
        EXPECT_EQ(own->Position(), static_cast<std::int64_t>(c.expected.size())) << c.name;
    }
    // Null and empty write nothing and leave the position alone.
    for (const Variant& v : {Variant(), Variant::Null()}) {
        TMemoryStream stream(Bytes("abc"));
        stream.Position(2);
        // The rewind is asked for here too, but Null and Empty return before it takes effect: the
        // position stays at 2, while the integer row above goes back to 0.
        TVarUtils::VariantToStream(v, stream, true);
        EXPECT_EQ(stream.Bytes(), "abc");
        EXPECT_EQ(stream.Position(), 2);
    }
}

TEST(VarUtils, IsSameComparesAllTheData) {
    struct Case {
        const char* name;
        Variant a, b;
        bool same;
    } cases[] = {
        // A change in the last element of a four-byte array lies beyond "count" bytes.
        {"integer arrays differing in the last element", IntArray(0, {1, 2, 3}),
         IntArray(0, {1, 2, 4}), false},
        {"equal integer arrays", IntArray(0, {1, 2, 3}), IntArray(0, {1, 2, 3}), true},
        {"bounds do not matter", IntArray(0, {1, 2}), IntArray(7, {1, 2}), true},
        {"different counts", IntArray(0, {1, 2}), IntArray(0, {1, 2, 0}), false},
        {"different element types with equal bytes", VarArrayFromBytes(Bytes("\x01\0\0\0", 4)),
         IntArray(0, {1}), false},
        {"byte arrays", VarArrayFromBytes("abc"), VarArrayFromBytes("abd"), false},
        {"text arrays equal", VarArrayCreate(0, 1, varUString), VarArrayCreate(0, 1, varUString),
         true},
        {"variant arrays differing in the last text", VarArrayOf({Variant(u"a"), Variant(u"b")}),
         VarArrayOf({Variant(u"a"), Variant(u"c")}), false},
        {"variant arrays equal", VarArrayOf({Variant(u"a"), Variant(1)}),
         VarArrayOf({Variant(u"a"), Variant(1)}), true},
        {"variant arrays with different element types", VarArrayOf({Variant(1)}),
         VarArrayOf({Variant(1LL)}), false},
        {"array and scalar", VarArrayFromBytes("a"), Variant(u"a"), false},
        {"null and null", Variant::Null(), Variant::Null(), true},
        {"empty and empty", Variant(), Variant(), true},
        {"null and empty", Variant::Null(), Variant(), false},
        {"1 and 1", Variant(1), Variant(1), true},
        {"integer and int64", Variant(1), Variant(1LL), false},
        {"texts", Variant(u"a"), Variant(u"A"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TVarUtils::IsSame(c.a, c.b), c.same) << c.name;
        EXPECT_EQ(TVarUtils::IsNotSame(c.a, c.b), !c.same) << c.name;
    }
    Variant texts = VarArrayCreate(0, 1, varUString);
    Variant other = texts;
    // Only the last element of the copy changes. The two arrays still agree in type, bounds and
    // first element, so the comparison has to reach the second text to tell them apart.
    other.SetElement(1, Variant(u"changed"));
    EXPECT_FALSE(TVarUtils::IsSame(texts, other));
}

TEST(VarUtils, BlobsAndElementLists) {
    // Unicode text becomes its raw UTF-16 bytes, low byte first: "A" is 41 00. VariantToStream
    // differs, as it writes UTF-8. Empty text and values that are neither text nor array give
    // Empty.
    EXPECT_EQ(VarArrayToBytes(TVarUtils::VariantBlobToArray(Variant(u"A"))), Bytes("A\0", 2));
    EXPECT_EQ(VarArrayToBytes(TVarUtils::VariantBlobToArray(Variant::FromAnsi("A"))), "A");
    EXPECT_EQ(VarArrayToBytes(TVarUtils::VariantBlobToArray(Variant::FromOleStr(u"\u20AC"))),
              "\xAC\x20");
    EXPECT_TRUE(TVarUtils::VariantBlobToArray(Variant(u"")).IsEmpty());
    EXPECT_TRUE(TVarUtils::VariantBlobToArray(Variant(5)).IsEmpty());
    const Variant ints = IntArray(2, {7, 8});
    // IsSame ignores bounds, so this shows that type and data are kept but says nothing about the
    // low bound of 2.
    EXPECT_TRUE(TVarUtils::IsSame(TVarUtils::VariantBlobToArray(ints), ints));

    const std::vector<Variant> elements = TVarUtils::VariantToVariantArray(ints);
    ASSERT_EQ(elements.size(), 2u);
    // The list is counted from 0 whatever the array's bounds: with a low bound of 2, elements[1]
    // is the value stored at index 3.
    EXPECT_EQ(elements[1], Variant(8));
    EXPECT_TRUE(TVarUtils::VariantToVariantArray(Variant(1)).empty());

    using Texts = std::vector<String>;
    // Null and Empty give no strings at all, while empty text gives one empty string. Inside an
    // array a Null also becomes an empty string, so the later elements keep their places.
    EXPECT_EQ(TVarUtils::VariantToStringArray(Variant::Null()), Texts());
    EXPECT_EQ(TVarUtils::VariantToStringArray(Variant()), Texts());
    EXPECT_EQ(TVarUtils::VariantToStringArray(Variant(u"")), Texts{u""});
    EXPECT_EQ(TVarUtils::VariantToStringArray(Variant(3)), Texts{u"3"});
    EXPECT_EQ(
        TVarUtils::VariantToStringArray(VarArrayOf({Variant(1), Variant::Null(), Variant(u"x")})),
        (Texts{u"1", u"", u"x"}));

    TStringList list;
    list.Add(u"old");
    // The list's previous contents are replaced, not extended: "old" is gone afterwards.
    TVarUtils::VariantToStrings(VarArrayOf({Variant(u"a"), Variant(2)}), list);
    EXPECT_EQ(list.ToStringArray(), (Texts{u"a", u"2"}));
    // Unlike VariantToStringArray, which returns nothing for Null, this leaves one empty line in
    // the list.
    TVarUtils::VariantToStrings(Variant::Null(), list);
    EXPECT_EQ(list.ToStringArray(), Texts{u""});

    list.Clear();
    list.Add(u"p");
    list.Add(u"q");
    // The elements are variants holding text, counted from 0, so two strings give a high bound of
    // 1.
    const Variant fromList = TVarUtils::StringsToVariantArray(list);
    EXPECT_EQ(fromList.VarType(), varArray | varVariant);
    EXPECT_EQ(fromList.ArrayHighBound(), 1);
    EXPECT_EQ(fromList.GetElement(1), Variant(u"q"));
}

TEST(VarUtils, VariantToTextWithDefaults) {
    // A byte array is taken as UTF-8 here: the two bytes C3 A9 become the single character U+00E9.
    EXPECT_EQ(U8(TVarUtils::VariantToString(VarArrayFromBytes("\xC3\xA9"), u"d")), "\u00E9");
    EXPECT_EQ(U8(TVarUtils::VariantToString(Variant::Null(), u"d")), "d");
    EXPECT_EQ(U8(TVarUtils::VariantToString(Variant(Make<TCounted>()), u"d")), "d");
    EXPECT_EQ(U8(TVarUtils::VariantToString(Variant(1.5), u"d")), "1.5");
    // In 8-bit text each of the two characters takes one byte, E9 and 80, as in Windows-1252. A
    // byte array is handed over unchanged.
    EXPECT_EQ(TVarUtils::VariantToAnsiString(Variant(u"\u00E9\u20AC"), "d"), "\xE9\x80");
    EXPECT_EQ(TVarUtils::VariantToAnsiString(Variant(u""), "d"), "d");
    EXPECT_EQ(TVarUtils::VariantToAnsiString(VarArrayFromBytes("xy"), "d"), "xy");
    EXPECT_EQ(TVarUtils::VariantToAnsiString(Variant(Make<TCounted>()), "d"), "d");
}

// Restores the platform settings and locale after each locale test.
class VarUtilsLocale : public ::testing::Test {
  protected:
    // Runs after each test even when a check in it failed. Without it a German decimal comma would
    // leak into later tests in the same process.
    void TearDown() override { TVarUtils::RestoreLocale(); }
};

TEST_F(VarUtilsLocale, SetLocaleSwitchesEveryConversion) {
    EXPECT_EQ(TVarUtils::Locale(), TVarUtils::kUserDefaultLocale);
    EXPECT_EQ(U8(V2Str(Variant(1.5))), "1.5");

    TVarUtils::SetLocale(1031);  // German (Germany)
    EXPECT_EQ(TVarUtils::Locale(), 1031u);
    EXPECT_EQ(U8(V2Str(Variant(1.5))), "1,5");
    // 0.75 of a day is 18 hours. Unlike a date at midnight, this one is written with its time.
    EXPECT_EQ(U8(V2Str(Variant::FromDate(EncodeDate(2024, 12, 24) + 0.75))), "24.12.2024 18:00:00");
    EXPECT_DOUBLE_EQ(V2DateTime(Variant(u"24.12.2024")), EncodeDate(2024, 12, 24));
    // In German text the point groups thousands and the comma marks the decimals. The check goes
    // through Variant::AsDouble, showing that Variant's own conversions follow the setting as
    // well.
    EXPECT_DOUBLE_EQ(Variant(u"1.234,5").AsDouble(), 1234.5);

    // The locale is process-wide: another thread sees it as well.
    String fromThread;
    // The join comes before fromThread is read, so the two threads never touch the string at the
    // same time.
    std::thread([&] { fromThread = V2Str(Variant(0.25)); }).join();
    EXPECT_EQ(U8(fromThread), "0,25");

    TVarUtils::SetLocale(2057);  // English (United Kingdom)
    // 3 February, day first and padded to two digits. Day and month are both small, so a swapped
    // order would still look like a valid date.
    EXPECT_EQ(U8(V2Str(Variant::FromDate(EncodeDate(2024, 2, 3)))), "03/02/2024");

    TVarUtils::SetLocale(TVarUtils::kUserDefaultLocale);
    EXPECT_EQ(U8(V2Str(Variant(1.5))), "1.5");
    TVarUtils::SetLocale(99999);  // unknown: the platform's own settings
    EXPECT_EQ(U8(V2Str(Variant::FromDate(EncodeDate(2024, 2, 3)))), "2/3/2024");
}

TEST_F(VarUtilsLocale, TheApplicationLanguageSetsTheLocale) {
    TQzEnvironment& env = Environment();
    // TearDown restores only the locale. The language belongs to the shared environment, so the
    // test saves it here and puts it back itself.
    const String before = env.ApplicationLanguage();
    env.SetApplicationLanguage(u"cs-CZ");
    EXPECT_EQ(TVarUtils::Locale(), 1029u);
    EXPECT_EQ(U8(V2Str(Variant(1.5))), "1,5");
    env.SetApplicationLanguage(before);
}

// Case does not matter, "-" and "_" both separate the region, and anything from "." or "@" on is
// dropped: "DE_de.UTF-8" is read like "de-DE". A language alone is enough for "de". Unknown names,
// "C" and empty text give 1024 instead of an error.
TEST_F(VarUtilsLocale, LanguageNamesToLocales) {
    struct Case {
        const char16_t* language;
        std::uint32_t locale;
    } cases[] = {
        {u"en-US", 1033}, {u"de-DE", 1031}, {u"DE_de.UTF-8", 1031},
        {u"de", 1031},    {u"cs-CZ", 1029}, {u"fr_FR@euro", 1036},
        {u"xx-YY", 1024}, {u"", 1024},      {u"C", 1024},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TVarUtils::LocaleFromLanguage(c.language), c.locale) << U8(c.language);
    // An unknown locale gives a null pointer, so callers must test the result before reading a
    // separator through it.
    EXPECT_EQ(TVarUtils::FormatSettingsForLocale(12345), nullptr);
    EXPECT_EQ(TVarUtils::FormatSettingsForLocale(1029)->DecimalSeparator, u',');
}

}  // namespace
}  // namespace qz
