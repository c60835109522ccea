// Value cells and type codes: the tables of codes, the date form, and values crossing a real
// engine in both directions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Client/Engine/Binding/v8Arg.h"
#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "EngineTestSupport.h"
#include "ValueTestSupport.h"
#include "tests/support/TzScope.h"

namespace qz {
namespace {

using test::TzScope;

// Fixes the mapping from native types to value type codes and then checks the values themselves as
// they cross. The TypeHelper tests work without an engine, on tables of codes, variant types,
// sizes and dates. The Marshalling fixture uses a live context, with EvalAs bringing script values
// in and Describe sending native values out to a script that reports what it got.
// MarshallingCallbacks uses the same TArg cells from inside native functions called by a script.
// The time zone and the byte limit are set through scope objects local to a test or a row.
TEST(TypeHelper, CodesOfNativeTypeInformation) {
    TTypeInfo currency;
    currency.Kind = TTypeKind::tkFloat;
    currency.FloatType = TFloatType::ftCurr;
    currency.Name = u"Currency";
    // A copy, so kind and name stay those of the currency type and only FloatType differs. Both
    // come out with code 10.
    TTypeInfo comp = currency;
    comp.FloatType = TFloatType::ftComp;
    static const TTypeInfo colour = MakeEnumTypeInfo("TColour", {"clRed", "clGreen"});
    TTypeInfo pwide;
    pwide.Kind = TTypeKind::tkPointer;
    pwide.Name = u"PWideChar";
    // Same kind as the wide pointer and only another name, so the name alone decides between codes
    // 101 and 102.
    TTypeInfo pansi = pwide;
    pansi.Name = u"PAnsiChar";
    // Shows that the name matters for interfaces too: one called Void has code 0, while the
    // ordinary interface type has 304.
    TTypeInfo voidIntf;
    voidIntf.Kind = TTypeKind::tkInterface;
    voidIntf.Name = u"Void";
    // One class record serves all the rows of the class table below, which put their own name into
    // it in turn.
    TTypeInfo cls;
    cls.Kind = TTypeKind::tkClass;
    // The codes are plain numbers, so a changed constant fails here instead of changing both
    // sides. An array type is 0x100000 plus its element code: strings give 0x100000 + 201 and
    // 32-bit integers 0x100006. An array of variants is the bare 0x100000.
    struct Case {
        const TTypeInfo* type;
        std::int32_t code;
    } cases[] = {
        {TypeInfoInteger(), 6},
        {TypeInfoCardinal(), 7},
        {TypeInfoShortInt(), 2},
        {TypeInfoByte(), 3},
        {TypeInfoSmallInt(), 4},
        {TypeInfoWord(), 5},
        {TypeInfoAnsiChar(), 4},
        {TypeInfoWideChar(), 4},
        {SetTypeInfoOf(&colour), 4},
        {TypeInfoBoolean(), 1},
        {&colour, 6},
        {TypeInfoDateTime(), 12},
        {TypeInfoDate(), 12},
        {TypeInfoTime(), 12},
        {TypeInfoDouble(), 11},
        {TypeInfoSingle(), 10},
        {&currency, 10},
        {&comp, 10},
        {TypeInfoShortString(), 202},
        {TypeInfoAnsiString(), 202},
        {TypeInfoWideString(), 201},
        {TypeInfoUnicodeString(), 201},
        {TypeInfoVariant(), 501},
        {&pwide, 101},
        {&pansi, 102},
        {TypeInfoInterface(), 304},
        {&voidIntf, 0},
        {TypeInfoInt64(), 8},
        {TypeInfoUInt64(), 9},
        {TypeInfoDynArray(varUString), 0x100000 + 201},
        {TypeInfoDynArray(varUStrArg), 0x100000 + 201},
        {TypeInfoDynArray(varStrArg), 0x100000 + 202},
        {TypeInfoDynArray(varInteger), 0x100006},
        {TypeInfoDynArray(varVariant), 0x100000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTypeHelper::GetV8Type(c.type), c.code) << StringToUtf8(c.type->Name);

    // Classes are told apart by name. The whole name has to match: Tv8JsObject is 302, but
    // TMyJsObject, which merely ends the same way, gets the general object code 301.
    struct ClassCase {
        const char16_t* name;
        std::int32_t code;
    } classes[] = {{u"Tv8ClassConstructor", 303},
                   {u"Tv8Promise", 305},
                   {u"Tv8PromiseResolver", 306},
                   {u"Tv8Function", 307},
                   {u"Tv8Callable", 307},
                   {u"Tv8ModuleNamespace", 308},
                   {u"TV8Array", 600},
                   {u"Tv8JsObject", 302},
                   {u"TMyJsObject", 301},
                   {u"TData", 301}};
    for (const ClassCase& c : classes) {
        cls.Name = c.name;
        EXPECT_EQ(TTypeHelper::GetV8Type(&cls), c.code) << StringToUtf8(c.name);
    }

    // A record has no code at all. The refusal must name the type, so that whoever meets the
    // message can find the declaration that caused it.
    TTypeInfo record;
    record.Kind = TTypeKind::tkRecord;
    record.Name = u"TPoint";
    try {
        TTypeHelper::GetV8Type(&record);
        FAIL() << "a record has no code";
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(e.Message().find(u"TPoint"), String::npos);
    }
    // Arrays of objects, records and the like have no element code.
    EXPECT_THROW(TTypeHelper::GetV8Type(TypeInfoDynArray(varObject)), EVariantError);
}

// The same codes, chosen at compile time from the C++ type. A Ref and a plain pointer to the same
// class give one code, and void gives 0.
TEST(TypeHelper, CodesOfCppTypes) {
    EXPECT_EQ(TTypeHelper::GetV8Type<bool>(), 1);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::int8_t>(), 2);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::uint8_t>(), 3);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::int16_t>(), 4);
    // Shares its code with the signed 16-bit integer, whereas uint16_t has a code of its own,
    // although both hold 16 unsigned bits.
    EXPECT_EQ(TTypeHelper::GetV8Type<char16_t>(), 4);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::uint16_t>(), 5);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::int32_t>(), 6);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::uint32_t>(), 7);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::int64_t>(), 8);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::uint64_t>(), 9);
    EXPECT_EQ(TTypeHelper::GetV8Type<float>(), 10);
    EXPECT_EQ(TTypeHelper::GetV8Type<double>(), 11);
    EXPECT_EQ(TTypeHelper::GetV8Type<String>(), 201);
    EXPECT_EQ(TTypeHelper::GetV8Type<std::string>(), 202);
    EXPECT_EQ(TTypeHelper::GetV8Type<Variant>(), 501);
    EXPECT_EQ(TTypeHelper::GetV8Type<Ref<Tv8JsObject>>(), 302);
    EXPECT_EQ(TTypeHelper::GetV8Type<Ref<Tv8ClassConstructor>>(), 303);
    EXPECT_EQ(TTypeHelper::GetV8Type<Ref<Tv8Promise>>(), 305);
    EXPECT_EQ(TTypeHelper::GetV8Type<Ref<Tv8PromiseResolver>>(), 306);
    EXPECT_EQ(TTypeHelper::GetV8Type<Ref<Tv8Function>>(), 307);
    EXPECT_EQ(TTypeHelper::GetV8Type<Ref<Tv8ModuleNamespace>>(), 308);
    EXPECT_EQ(TTypeHelper::GetV8Type<Ref<TV8Array>>(), 600);
    EXPECT_EQ(TTypeHelper::GetV8Type<Ref<Tv8Object>>(), 301);
    EXPECT_EQ(TTypeHelper::GetV8Type<Tv8Object*>(), 301);
    EXPECT_EQ(TTypeHelper::GetV8Type<Ref<ICallable>>(), 304);
    // A vector follows the rule for dynamic arrays: the array flag plus the code of its element
    // type.
    EXPECT_EQ(TTypeHelper::GetV8Type<std::vector<String>>(), 0x100000 + 201);
    EXPECT_EQ(TTypeHelper::GetV8Type<void>(), 0);
}

// Covers the overload that takes a variant type at run time. Several variant types may share a
// code, such as 5 and 6, which both give 11, so the mapping cannot simply be reversed.
TEST(TypeHelper, ElementCodesOfDynamicArrays) {
    struct Case {
        std::int32_t varType, code;
    } cases[] = {{2, 4},     {3, 6},    {4, 10},    {5, 11},   {6, 11},  {7, 12},   {8, 201},
                 {258, 201}, {74, 201}, {256, 202}, {72, 202}, {9, 301}, {13, 301}, {11, 1},
                 {16, 2},    {17, 3},   {18, 5},    {19, 7},   {20, 8},  {10, 0},   {12, 0}};
    for (const Case& c : cases) EXPECT_EQ(TTypeHelper::GetV8Type(c.varType), c.code) << c.varType;
    // Unlike 10 and 12, which give code 0, these throw. Type 21 is among them even though code 9
    // maps to variant type 21 in the other direction, so the two tables are not mirror images.
    for (std::int32_t rejected : {0, 1, 14, 15, 21, 73, -1}) {
        try {
            TTypeHelper::GetV8Type(rejected);
            FAIL() << rejected;
        } catch (const EVariantError& e) {
            EXPECT_EQ(e.Message(), u"Invalid variant type conversion");
        }
    }
}

// For array codes the variant type is 0x2000 combined with the element's type. Code 0x100006 has
// element code 6, whose variant type is 3, so it gives 0x2003 and the element size 4.
TEST(TypeHelper, VariantTypesAndSizesOfCodes) {
    // A size of 0 marks codes without a fixed element size here. Code 201 has size 2 on its own,
    // but an array of such strings, 0x1000C9, has 0.
    struct Case {
        std::int32_t code;
        TVarType varType;
        std::int32_t size;
    } cases[] = {
        {0, 0, 0},
        {1, 11, 1},
        {2, 16, 1},
        {3, 17, 1},
        {4, 2, 2},
        {5, 18, 2},
        {6, 3, 4},
        {7, 19, 4},
        {8, 20, 8},
        {9, 21, 8},
        {10, 4, 4},
        {11, 5, 8},
        {12, 7, 8},
        {100, 0, 0},
        {101, 0, 2},
        {102, 0, 0},
        {200, 0, 0},
        {201, 258, 2},
        {202, 258, 0},
        {301, 13, 8},
        {302, 512, 8},
        {303, 513, 0},
        {304, 13, 0},
        {305, 514, 8},
        {306, 515, 8},
        {307, 516, 8},
        {308, 517, 8},
        {501, 0, 0},
        {600, 0x200C, 1},
        {601, 0x2011, 1},
        {602, 0x2011, 1},
        {0x100006, 0x2003, 4},
        {0x100001, 0x200B, 1},
        {0x10000C, 0x2007, 8},
        {0x1000C9, 0x2102, 0},
        {0x1001F5, 0x2000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TTypeHelper::GetVariantType(c.code), c.varType) << c.code;
        EXPECT_EQ(TTypeHelper::GetTypeSize(c.code), c.size) << c.code;
    }
}

TEST(TypeHelper, DatesCrossAsUtcMilliseconds) {
    // The expected milliseconds hold for this zone only, so it is set before the first conversion
    // instead of relying on the machine's own.
    TzScope tz("Europe/Berlin");
    // The two "no date" values.
    EXPECT_EQ(DateTimeToV8(0.0), 0);
    // A value far before the supported dates counts as no date and becomes 0, the same as 0.0
    // does.
    EXPECT_EQ(DateTimeToV8(-700000.0), 0);
    EXPECT_EQ(V8ToDateTime(0), 0.0);
    // 2024-07-01 12:00 in summer time (UTC+2) is 10:00 UTC.
    const TDateTime summer = EncodeDateTime({2024, 7, 1, 12, 0, 0, 0});
    EXPECT_EQ(DateTimeToV8(summer), 1719828000000LL);
    // The way back has to apply the same summer offset, or the result would be off by one or two
    // hours.
    EXPECT_DOUBLE_EQ(V8ToDateTime(1719828000000LL), summer);
    // 2024-01-15 08:30 in winter (UTC+1) is 07:30 UTC.
    EXPECT_EQ(DateTimeToV8(EncodeDateTime({2024, 1, 15, 8, 30, 0, 0})), 1705303800000LL);
    // 2024-10-27 02:30 happens twice; it counts as standard time (UTC+1), so 01:30 UTC.
    EXPECT_EQ(DateTimeToV8(EncodeDateTime({2024, 10, 27, 2, 30, 0, 0})), 1729992600000LL);
    // 2024-03-31 02:30 does not exist; it still converts (with the offset before the change).
    EXPECT_EQ(DateTimeToV8(EncodeDateTime({2024, 3, 31, 2, 30, 0, 0})), 1711848600000LL);
}

// A fixture with a live engine: script values are made by evaluating expressions straight into
// cells, and native values are inspected by a script function that describes what it gets.
// A counted object that is no script object.
class TPlainCounted : public TInterfacedObject {};

// Each test gets a fresh host with its own engine, context and list of reports, so globals set by
// one test's scripts are unknown to the next.
class Marshalling : public ::testing::Test {
  protected:
    test::TScriptHost host;
    Tv8Context* ctx() { return host.context.get(); }

    // The code normally follows from T. A caller passes another one to read the same C++ type in a
    // different form, for example a double taken as a date or a std::string taken as bytes.
    template <class T>
    T EvalAs(const String& code, std::int32_t type = TTypeHelper::GetV8Type<T>()) {
        return test::EvalAs<T>(ctx(), code, type);
    }

    // What a script sees of a native value.
    template <class A>
    String Describe(const A& value, std::int32_t type = TTypeHelper::GetV8Type<A>()) {
        // The order of the checks matters: dates, buffers, byte views and arrays all have typeof
        // 'object', so they are tested before the general case. Strings are shown with their
        // length, which makes an embedded NUL or a wrongly decoded character visible.
        Ref<Tv8Function> probe = EvalAs<Ref<Tv8Function>>(
            u"(v) => v === undefined ? 'undefined'"
            u" : v instanceof Date ? 'date:' + v.toISOString()"
            u" : v instanceof ArrayBuffer ? 'buffer:' + v.byteLength"
            u" : v instanceof Uint8Array ? 'bytes:' + Array.from(v).join(',')"
            u"   + ':' + (v.buffer instanceof ArrayBuffer)"
            u" : Array.isArray(v) ? 'array:' + v.length + ':' + v.join(',')"
            u" : typeof v + ':' + (typeof v === 'string' ? v.length + ':' : '') + String(v)");
        // The call is made at the level of the engine functions, without a wrapper's Call, so that
        // the argument crosses in exactly the cell and with exactly the code under test.
        TCallContext call;
        call.Init(host.engine->Isolate(), ctx()->Handle(), false, nullptr, nullptr, nullptr);
        TArg<A> arg;
        TClassTemplate* tmpl = nullptr;
        arg.set(ctx(), type, tmpl, value);
        // The engine takes an array of pointers to cells, so both the argument cell and this array
        // must live until the call has returned.
        Tv8Value* args[] = {&arg};
        TArg<String> result;
        // The result cell has to know its type before the call, since the call writes into it.
        result.init(ctx(), V8_TYPE_STRING, true);
        // A false return means that the call failed, so the error is dealt with before anything is
        // read from the result cell.
        if (!v8_function_call(&call, nullptr, probe->Handle(), &result, 1, args)) call.CheckError();
        // Turns the raw value the call left in the cell into the native string that is returned.
        result.get(ctx());
        return result._v;
    }
};

// Sends every sort of variant out and compares the script's description. Empty and null both
// arrive as undefined, because a script value for a native null is not kept apart here.
TEST_F(Marshalling, VariantsGoToScripts) {
    TzScope tz("Europe/Berlin");
    // Three 32-bit integers arrive as a raw buffer of 3 * 4 = 12 bytes and not as a script array.
    Variant ints = VarArrayCreate(0, 2, varInteger);
    ints.SetElement(0, 1);
    ints.SetElement(1, 2);
    ints.SetElement(2, 300);
    // This array starts at index 1. Scripts count from 0, so it arrives with three places, the
    // first one empty, and is described as 'array:3:,a,b'.
    Variant shifted = VarArrayCreate(1, 2, varVariant);
    shifted.SetElement(1, u"a");
    shifted.SetElement(2, u"b");
    Ref<Tv8JsObject> plain = Tv8JsObject::New(ctx());
    // Each row pairs a variant with the text the probe gives for it. A currency is held in
    // ten-thousandths, so the raw 123456 shows as 12.3456. A counted object that is no script
    // object has nothing to show and arrives as undefined.
    struct Case {
        Variant value;
        String seen;
    } cases[] = {
        {Variant(), u"undefined"},
        {Variant::Null(), u"undefined"},
        {Variant(short(-7)), u"number:-7"},
        {Variant(-5), u"number:-5"},
        {Variant(1.5f), u"number:1.5"},
        {Variant(2.25), u"number:2.25"},
        {Variant(TCurrency::FromRaw(123456)), u"number:12.3456"},
        {Variant::FromDate(EncodeDateTime({2024, 7, 1, 12, 0, 0, 0})),
         u"date:2024-07-01T10:00:00.000Z"},
        {Variant::FromOleStr(u"ole"), u"string:3:ole"},
        {Variant(String(u"a\0b", 3)), String(u"string:3:a\0b", 12)},
        {Variant::FromAnsi("caf\xE9"), u"string:4:caf\u00E9"},
        {Variant(true), u"boolean:true"},
        {Variant(static_cast<signed char>(-3)), u"number:-3"},
        {Variant(static_cast<unsigned char>(200)), u"number:200"},
        {Variant(static_cast<unsigned short>(60000)), u"number:60000"},
        {Variant(4000000000u), u"number:4000000000"},
        {Variant(1099511627776LL), u"number:1099511627776"},
        {Variant(1099511627777ULL), u"number:1099511627777"},
        // Beyond a Number's exact range: BigInts.
        {Variant(9007199254740993LL), u"bigint:9007199254740993"},
        {Variant(-9007199254740993LL), u"bigint:-9007199254740993"},
        {Variant(18446744073709551615ULL), u"bigint:18446744073709551615"},
        {Make<TPlainCounted>()->AsVariant(), u"undefined"},
        {ints, u"buffer:12"},
        {VarArrayFromBytes("\x01\x02\xFF"), u"bytes:1,2,255:true"},
        {VarArrayOf({Variant(1), Variant(u"x")}), u"array:2:1,x"},
        {shifted, u"array:3:,a,b"},
        {plain->AsVariant(), u"object:[object Object]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(c.value), c.seen) << StringToUtf8(c.seen);
    // An error variant has no script form and is refused by an assertion, where other values
    // without one become undefined.
    EXPECT_THROW(Describe(Variant::FromError(5)), EAssertionFailed);
}

// Bytes cross as one byte value either way, counted in 32 bits: more than the limit is refused
// before the bytes are copied, never cut to what 32 bits keep of the count (a Uint8Array of
// 2^32 bytes arrived as no bytes at all). The limit is lowered so that small values reach it.
TEST_F(Marshalling, BytesPastTheByteValueLimitAreRefusedBothWays) {
    // The destructor puts the limit back to its maximum even when an assertion ends the test
    // early. Otherwise the 16-byte limit would stay in force for the tests that follow.
    struct LimitScope {
        LimitScope() { SetByteValueLimit(16); }
        ~LimitScope() { SetByteValueLimit(kMaxByteValueSize); }
    } scope;
    // The limit itself is still allowed: 16 bytes pass and 17 do not. What counts is the size in
    // bytes of the view, neither its elements nor the buffer behind it: a 16-byte part of a
    // 40-byte array passes, while three 8-byte numbers make 24 and fail.
    const struct {
        const char16_t* code;
        std::int32_t bytes;
        bool refused;
    } in[] = {
        {u"new Uint8Array(16)", 16, false},
        {u"new Uint8Array(17)", 17, true},
        {u"new ArrayBuffer(16)", 16, false},
        {u"new ArrayBuffer(17)", 17, true},
        {u"new Uint8Array(40).subarray(3, 19)", 16, false},
        {u"new Uint8Array(40).subarray(3, 20)", 17, true},
        {u"new Float64Array(2)", 16, false},
        {u"new Float64Array(3)", 24, true},
    };
    for (const auto& c : in) {
        SCOPED_TRACE(StringToUtf8(c.code));
        // The same value is read under two codes, as a general variant and as a buffer, because
        // the limit has to hold on either way in.
        for (std::int32_t type :
             {TTypeHelper::GetV8Type<Variant>(), std::int32_t(V8_TYPE_ARRAY_BUFFER)}) {
            // Both outcomes check the flag, so a row fails if a value comes through that should be
            // refused as well as if an allowed one throws.
            try {
                const Variant v = EvalAs<Variant>(c.code, type);
                EXPECT_FALSE(c.refused);
                EXPECT_EQ(v.ArrayCount(), c.bytes);
            } catch (const Exception& e) {
                // The message has to give the real size, which shows that the count was not cut
                // short before it was compared.
                EXPECT_TRUE(c.refused);
                EXPECT_NE(StringToUtf8(e.Message())
                              .find("A byte value of " + std::to_string(c.bytes) +
                                    " bytes exceeds the limit of 16 bytes"),
                          std::string::npos)
                    << StringToUtf8(e.Message());
            }
        }
    }
    // Out: the bytes of a numeric array of wider elements.
    Variant two = VarArrayCreate(0, 1, varDouble);
    // Three doubles are 24 bytes, over the limit, while the two above are exactly 16 and go out.
    Variant three = VarArrayCreate(0, 2, varDouble);
    EXPECT_EQ(Describe(two), u"buffer:16");
    try {
        Describe(three);
        ADD_FAILURE() << "24 bytes went out";
    } catch (const EByteValueTooLarge& e) {
        EXPECT_EQ(e.Message(), u"A byte value of 24 bytes exceeds the limit of 16 bytes");
    }
    // A byte array of exactly 16 bytes goes out too. Comparing the first eight characters is
    // enough to tell that it arrived as bytes with its content.
    EXPECT_EQ(Describe(VarArrayFromBytes(Bytes(16, '\x01'))).substr(0, 8), u"bytes:1,");
}

// The other direction, with the variant type checked separately from the value. Null and undefined
// both become empty.
TEST_F(Marshalling, ScriptValuesBecomeVariants) {
    TzScope tz("Europe/Berlin");
    // A BigInt becomes a signed 64-bit value if it fits and an unsigned one if not: -(2^40) is
    // varInt64, 2^63 is varUInt64. Script time 0 and an invalid date both become date 0.0, the
    // native 'no date', and not a day in 1970.
    struct Case {
        const char16_t* code;
        TVarType type;
        Variant value;
    } cases[] = {
        {u"undefined", varEmpty, Variant()},
        {u"null", varEmpty, Variant()},
        {u"true", varBoolean, Variant(true)},
        {u"42", varInteger, Variant(42)},
        {u"1.5", varDouble, Variant(1.5)},
        {u"-(2n ** 40n)", varInt64, Variant(-1099511627776LL)},
        {u"2n ** 63n", varUInt64, Variant(9223372036854775808ULL)},
        {u"'a\\0b'", varUString, Variant(String(u"a\0b", 3))},
        {u"new Date(0)", varDate, Variant::FromDate(0.0)},
        {u"new Date(NaN)", varDate, Variant::FromDate(0.0)},
        {u"2n ** 64n - 1n", varUInt64, Variant(18446744073709551615ULL)},
        {u"new Date(Date.UTC(2024, 6, 1, 10))", varDate,
         Variant::FromDate(EncodeDateTime({2024, 7, 1, 12, 0, 0, 0}))},
        {u"new Uint8Array([1, 2, 255])", varArray | varByte, VarArrayFromBytes("\x01\x02\xFF")},
        {u"new Uint8Array([7, 8]).buffer", varArray | varByte, VarArrayFromBytes("\x07\x08")},
        {u"[1, 'x', [true]]", varArray | varVariant,
         VarArrayOf({Variant(1), Variant(u"x"), VarArrayOf({Variant(true)})})},
    };
    for (const Case& c : cases) {
        Variant v = EvalAs<Variant>(c.code);
        EXPECT_EQ(v.VarType(), c.type) << StringToUtf8(c.code);
        EXPECT_EQ(v, c.value) << StringToUtf8(c.code);
    }
    // A BigInt no 64-bit integer holds is refused, not wrapped.
    for (const char16_t* code : {u"2n ** 64n", u"2n ** 64n + 7n", u"-(2n ** 63n) - 1n"}) {
        // The rows lie just outside what is allowed: 2^64 is one more than the largest unsigned
        // value, and -(2^63) - 1 one less than the smallest signed one. Keeping only the low 64
        // bits would turn 2^64 + 7 into 7.
        try {
            EvalAs<Variant>(code);
            ADD_FAILURE() << StringToUtf8(code);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"BigInt value is out of the 64-bit range")
                << StringToUtf8(code);
        }
    }
    struct Wrapped {
        const char16_t* code;
        TVarType type;
    } wrapped[] = {
        {u"({})", varJsObject}, {u"(() => 1)", varFunction}, {u"Promise.resolve(1)", varPromise}};
    for (const Wrapped& w : wrapped) {
        Variant v = EvalAs<Variant>(w.code);
        EXPECT_EQ(v.VarType(), w.type) << StringToUtf8(w.code);
        // Each kind has a variant type of its own, but functions and promises can be read as
        // Tv8JsObject too, so code that needs just an object does not have to tell them apart.
        EXPECT_NE(TTypeHelper::VariantAsObject<Tv8JsObject>(v), nullptr);
    }
}

// The text of a run's result: a string or a String object is its own text, told by the engine's
// own checks, so no script code runs (no trap, prototype or String[Symbol.hasInstance] of the
// script's, and not the to-string function); anything else is what the to-string function
// answers, with only the traps its JSON.stringify runs. The value comes as a reader of text alone
// takes it. Characters at the edge of a piece (65,536 UTF-16 units) are written as Node writes a
// string: a pair whole, a lone surrogate as U+FFFD.
TEST_F(Marshalling, AResultIsToldATextWithoutScriptCode) {
    // The log lives in the script's global object, where the traps and the to-string function can
    // append to it. The trailing 0 makes the evaluation return a number instead of the array.
    EvalAs<Variant>(u"globalThis.calls = []; 0");
    // Logs its own name before converting, so an empty log proves that the text was taken without
    // calling it.
    Ref<Tv8Function> toString = EvalAs<Ref<Tv8Function>>(
        u"(arg) => { calls.push('toString'); return JSON.stringify(arg); }");
    // One unit short of a full piece. A lone surrogate after it fills the piece and the following
    // pair starts the next one; a pair put directly after it has its halves on either side of the
    // edge.
    const std::string x(65535, 'x');
    // The rows run in order and share one context. The row that replaces Symbol.hasInstance leaves
    // String changed, and the boxed string after it shows that the check is not misled by that.
    struct Case {
        const char16_t* code;
        std::string text;
        const char* calls;  // the script code that ran, in order
    } cases[] = {
        {u"'plain'", "plain", ""},
        {u"new String('boxed')", "boxed", ""},
        {u"'x'.repeat(65535) + '\\ud800\\ud83d\\ude00y'", x + "\xEF\xBF\xBD\xF0\x9F\x98\x80y", ""},
        {u"new String('x'.repeat(65535) + '\\ud800\\ud83d\\ude00y')",
         x + "\xEF\xBF\xBD\xF0\x9F\x98\x80y", ""},
        {u"'x'.repeat(65535) + '\\ud83d\\ude00'", x + "\xF0\x9F\x98\x80", ""},
        {u"new Proxy({ a: 1 }, { getPrototypeOf() { calls.push('getPrototypeOf'); "
         u"throw new Error('trapped'); } })",
         "{\"a\":1}", "toString"},
        {u"new Proxy(new String('s'), { getPrototypeOf(t) { calls.push('getPrototypeOf'); "
         u"return Object.getPrototypeOf(t); } })",
         "{\"0\":\"s\"}", "toString"},
        {u"Object.create(String.prototype)", "{}", "toString"},
        {u"new Proxy({ a: 1 }, { get(t, k) { calls.push('get ' + String(k)); return t[k]; } })",
         "{\"a\":1}", "toString,get toJSON,get a"},
        {u"(Object.defineProperty(String, Symbol.hasInstance, { configurable: true, value: () => "
         u"{ calls.push('hasInstance'); return true; } }), { a: 1 })",
         "{\"a\":1}", "toString"},
        {u"new String('boxed')", "boxed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.code));
        const Variant value = EvalAs<Variant>(c.code, V8_TYPE_VARIANT_FOR_TEXT);
        // Emptied after the value has been made, so that script code run while making it is not
        // counted as part of telling the text.
        EvalAs<Variant>(u"calls.length = 0");
        std::string text;
        // The text may come in several pieces, so the callback appends instead of assigning.
        const bool answered = toString->WriteResultText(
            TTypeHelper::VariantAsObject<Tv8JsObject>(value), [&text](std::string_view bytes) {
                text.append(bytes);
                return true;
            });
        EXPECT_TRUE(answered);
        // Compares by hand, because a failed EXPECT_EQ would print texts of over 65,000
        // characters. The last eight bytes are shown instead, where the rows with surrogates
        // differ; min keeps the start in range for shorter texts.
        EXPECT_TRUE(text == c.text)
            << text.substr(text.size() - std::min<std::size_t>(8, text.size()));
        // The order counts as well: for the proxy with a get trap, the function comes first, then
        // JSON.stringify asks for toJSON and finally for a.
        EXPECT_EQ(StringToUtf8(EvalAs<String>(u"calls.join()")), c.calls);
    }
    // Removes the replaced check again. That works only because the property was defined as
    // configurable.
    EvalAs<Variant>(u"delete String[Symbol.hasInstance]");
}

// Native dates before 1899-12-30 count their fraction forward from midnight (-1.25 is
// 1899-12-29 06:00); each row is a local date-time and the instant a script sees of it, checked
// in both directions against the native value itself, through the bare conversions and through
// a live script. Berlin kept its local mean time (+0:53:28) until 1893-04-01.
TEST_F(Marshalling, DatesBeforeDayZeroCrossAtTheirInstant) {
    struct Case {
        const char* zone;
        TDateTimeParts local;
        const char16_t* iso;  // the same instant in UTC
    } cases[] = {
        {"UTC", {1899, 12, 28, 18, 0, 0, 0}, u"1899-12-28T18:00:00.000Z"},
        {"UTC", {1899, 12, 29, 12, 0, 0, 0}, u"1899-12-29T12:00:00.000Z"},
        {"UTC", {1899, 12, 29, 0, 0, 0, 0}, u"1899-12-29T00:00:00.000Z"},
        {"UTC", {1899, 12, 29, 23, 59, 59, 999}, u"1899-12-29T23:59:59.999Z"},
        {"UTC", {1899, 12, 30, 6, 0, 0, 0}, u"1899-12-30T06:00:00.000Z"},
        {"UTC", {1800, 1, 1, 0, 0, 0, 0}, u"1800-01-01T00:00:00.000Z"},
        {"UTC", {1800, 6, 15, 6, 30, 0, 0}, u"1800-06-15T06:30:00.000Z"},
        {"UTC", {1, 1, 1, 18, 0, 0, 0}, u"0001-01-01T18:00:00.000Z"},
        {"Europe/Berlin", {1899, 12, 29, 12, 0, 0, 0}, u"1899-12-29T11:00:00.000Z"},
        {"Europe/Berlin", {1899, 12, 29, 0, 0, 0, 0}, u"1899-12-28T23:00:00.000Z"},
        {"Europe/Berlin", {1899, 12, 28, 18, 0, 0, 0}, u"1899-12-28T17:00:00.000Z"},
        // Positive native values whose instant lies before day 0 in UTC, and day 0's instant.
        {"Europe/Berlin", {1899, 12, 30, 0, 30, 0, 0}, u"1899-12-29T23:30:00.000Z"},
        {"Europe/Berlin", {1899, 12, 30, 1, 0, 0, 0}, u"1899-12-30T00:00:00.000Z"},
        {"Europe/Berlin", {1893, 1, 1, 12, 0, 0, 0}, u"1893-01-01T11:06:32.000Z"},
        {"Europe/Berlin", {1850, 7, 1, 0, 0, 0, 0}, u"1850-06-30T23:06:32.000Z"},
        {"Europe/Berlin", {2024, 7, 1, 12, 0, 0, 0}, u"2024-07-01T10:00:00.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + StringToUtf8(c.iso));
        // Has to be in force before the conversions below, since they use the current zone to get
        // from local time to UTC and back.
        TzScope tz(c.zone);
        // The first row, 1899-12-28 18:00, becomes -2.75: two days before day 0, with three
        // quarters of a day counted on from that midnight. Read as an ordinary negative number it
        // would fall on the wrong day and hour.
        const TDateTime native = EncodeDateTime(c.local);
        TDateTime utc;
        // The expected instant comes from the ISO text and not from the conversion under test. If
        // it could not be parsed there would be nothing to compare with, hence the assertion that
        // stops here.
        ASSERT_TRUE(TryISO8601ToDateTime(c.iso, utc));
        const std::int64_t ms = DateTimeToUnixMs(utc);
        EXPECT_EQ(DateTimeToV8(native), ms);
        EXPECT_EQ(Describe(native), String(u"date:") + c.iso);
        // The native value itself, not only a value that comes back to the same script date.
        EXPECT_NEAR(V8ToDateTime(ms), native, 1e-9);
        // The same instant, now made by the script's own Date and read through a cell. A tolerance
        // of 1e-9 days is under a tenth of a millisecond, so an error of one whole millisecond
        // still fails.
        const TDateTime fromScript =
            EvalAs<TDateTime>(String(u"new Date('") + c.iso + u"')", V8_TYPE_DATETIME);
        EXPECT_NEAR(fromScript, native, 1e-9);
        // Compares the calendar fields exactly, which the tolerance above cannot do: a value a
        // hair below 23:59:59.999 must not decode to another millisecond or day.
        const TDateTimeParts seen = DecodeDateTime(fromScript);
        EXPECT_EQ(std::vector<int>({seen.year, seen.month, seen.day, seen.hour, seen.minute,
                                    seen.second, seen.millisecond}),
                  std::vector<int>({c.local.year, c.local.month, c.local.day, c.local.hour,
                                    c.local.minute, c.local.second, c.local.millisecond}));
    }
}

// Only 0 ms is "no date" among script dates: an instant whose UTC date-time is day 0 is a date
// like any other wherever its local time is not 1899-12-30 00:00.
TEST_F(Marshalling, OnlyTheLocalDayZeroIsNoDate) {
    // The local column decides. Midnight UTC on 1899-12-30 is 01:00 in Berlin and a real date, but
    // 23:00 UTC the day before is local midnight there, which is native 0.0 and so no date. The
    // 1970 row is script time 0, which counts as no date in itself.
    struct Case {
        const char* zone;
        const char16_t* iso;
        TDateTimeParts local;
        bool noDate;
    } cases[] = {
        {"Europe/Berlin", u"1899-12-30T00:00:00.000Z", {1899, 12, 30, 1, 0, 0, 0}, false},
        {"Australia/Lord_Howe", u"1899-12-30T00:00:00.000Z", {1899, 12, 30, 10, 0, 0, 0}, false},
        {"America/New_York", u"1899-12-30T00:00:00.000Z", {1899, 12, 29, 19, 0, 0, 0}, false},
        {"UTC", u"1899-12-30T00:00:00.000Z", {1899, 12, 30, 0, 0, 0, 0}, true},
        {"Europe/Berlin", u"1899-12-29T23:00:00.000Z", {1899, 12, 30, 0, 0, 0, 0}, true},
        {"Europe/Berlin", u"1970-01-01T00:00:00.000Z", {1899, 12, 30, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + StringToUtf8(c.iso));
        TzScope tz(c.zone);
        const TDateTime got =
            EvalAs<TDateTime>(String(u"new Date('") + c.iso + u"')", V8_TYPE_DATETIME);
        EXPECT_EQ(IsNoDate(got), c.noDate);
        EXPECT_NEAR(got, EncodeDateTime(c.local), 1e-9);
        // A value without a date goes out as 0 ms, which in two of these rows is not the instant
        // that came in, so only real dates are sent back.
        if (!c.noDate) {
            EXPECT_EQ(Describe(got), String(u"date:") + c.iso);
        }
    }
}

// Reads and writes cells of plain C++ types, without a variant in between.
TEST_F(Marshalling, TypedCells) {
    EXPECT_EQ(EvalAs<String>(u"'x\\0y'"), String(u"x\0y", 3));
    // A std::string gets script text as UTF-8, so the one character becomes two bytes.
    EXPECT_EQ(EvalAs<std::string>(u"'\u00E9'"), "\xC3\xA9");
    EXPECT_EQ(EvalAs<std::int32_t>(u"40 + 2"), 42);
    EXPECT_EQ(EvalAs<bool>(u"1 < 2"), true);
    // The date code makes a double hold a native date. Script time 0 gives 0.0, the value for no
    // date, and not the day number of 1970.
    EXPECT_EQ(EvalAs<double>(u"new Date(0)", V8_TYPE_DATETIME), 0.0);
    // With the code for byte views the same std::string type takes raw bytes instead of text, and
    // the zero byte in the middle is kept.
    EXPECT_EQ(EvalAs<std::string>(u"new Uint8Array([65, 0, 66])", V8_TYPE_ARRAY_BUFFER_VIEW),
              std::string("A\0B", 3));
    EXPECT_EQ(EvalAs<std::vector<String>>(u"['a', 'b', 'c']"),
              (std::vector<String>{u"a", u"b", u"c"}));
    std::vector<Variant> mixed = EvalAs<std::vector<Variant>>(u"[1, 'two']");
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0], Variant(1));
    EXPECT_EQ(mixed[1], Variant(u"two"));

    EXPECT_EQ(Describe(String(u"hi")), u"string:2:hi");
    EXPECT_EQ(Describe(std::string("\xC3\xA9")), u"string:1:\u00E9");
    // The same 0.0 under the default code would arrive as a number; the date code sends it as
    // script time 0.
    EXPECT_EQ(Describe(0.0, V8_TYPE_DATETIME), u"date:1970-01-01T00:00:00.000Z");
}

TEST_F(Marshalling, ArraysAndNullObjectsGoToScripts) {
    EXPECT_EQ(Describe(std::vector<String>{u"a", u"b"}), u"array:2:a,b");
    EXPECT_EQ(Describe(std::vector<Variant>{Variant(1), Variant(true)}), u"array:2:1,true");
    EXPECT_EQ(Describe(Ref<Tv8JsObject>()), u"undefined");
    EXPECT_EQ(Describe(Ref<Tv8Object>()), u"undefined");
    EXPECT_EQ(Describe(Ref<ICallable>()), u"undefined");
    // The vector is empty, so the refusal depends on the element type and not on any element.
    // Unsupported code therefore fails on its first call, even without data.
    try {
        Describe(std::vector<Ref<Tv8PromiseResolver>>{});
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Unsupported array element type");
    }
}

// Copying a cell compiles but fails when it runs, both by construction and by assignment.
TEST_F(Marshalling, CopyingACellIsRefused) {
    TArg<std::int32_t> cell;
    try {
        TArg<std::int32_t> copy(cell);
        FAIL();
    } catch (const EAssertionFailed& e) {
        // A search from position 0 that must answer 0 tests how the message starts, so any text
        // that follows is left open.
        EXPECT_EQ(e.Message().rfind(u"Coppying TArg<T> is not allowed!", 0), 0u);
    }
    TArg<std::int32_t> other;
    EXPECT_THROW(other = cell, EAssertionFailed);
}

// Reads a plain object as a function while no script is running, so there is no script to throw
// into. No exception reaches this caller either: the cell stays empty and the error goes to the
// context's reports.
TEST_F(Marshalling, AFailedValueReadOutsideAScriptIsReported) {
    Ref<Tv8JsObject> obj = Tv8JsObject::New(ctx());
    TArg<Ref<Tv8Function>> cell;
    TArg<Ref<Tv8Function>>::value(ctx(), obj->Handle(), V8_TYPE_FUNCTION, cell, true);
    EXPECT_FALSE(cell._v);
    // Stops the test if there is no report, because the lines below read the first one.
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].kind, 2);
    EXPECT_EQ(host.reports[0].error, u"TypeError: the value is not a function");
}

// Native global functions that go through the callback sequences of the cells.
class MarshallingCallbacks : public ::testing::Test {
  protected:
    // The functions are added before the context is made, since a context takes its globals from
    // the template at that moment.
    void SetUp() override {
        engine = Make<Tv8Engine>();
        Add(twice, u"twice", &Twice);
        Add(asFunction, u"asFunction", &AsFunction);
        Add(kinds, u"kinds", &Kinds);
        context = engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); });
    }
    // The context goes before the function templates it uses, and the engine last because they
    // were made in its isolate.
    void TearDown() override {
        context.reset();
        for (Tv8FunctionTemplate t : templates) v8_class_template_free(t);
        engine.reset();
    }
    // The record is passed on by address, so callers give a member of the fixture and not a local.
    // The template handle is kept in the list so that TearDown can free it.
    void Add(Tv8FunctionData& data, const char16_t* name, Tv8NativeFunc func) {
        data._name = name;
        data._func = func;
        Tv8FunctionTemplate t = v8_function_template_new(engine->Isolate(), &data);
        v8_global_add_function(engine->Isolate(), engine->GlobalTemplate(), name, t);
        templates.push_back(t);
    }

    // twice(n): an int32 argument in, an int32 result out.
    static void Twice(Tv8CallbackInfo info, void* contextData, void*) {
        auto* ctx = static_cast<Tv8Context*>(contextData);
        TArg<std::int32_t> arg;
        // Reads argument 0 from the call into the cell; the native number is then in the cell's _v
        // field.
        TArg<std::int32_t>::function_argument(ctx, info, 0, arg, V8_TYPE_INT32);
        TArg<std::int32_t> result;
        TClassTemplate* tmpl = nullptr;
        TArg<std::int32_t>::function_return(ctx, info, V8_TYPE_INT32, tmpl, result, arg._v * 2);
    }
    // asFunction(v): reads the held value as a function, which fails for anything else.
    static void AsFunction(Tv8CallbackInfo info, void* contextData, void*) {
        auto* ctx = static_cast<Tv8Context*>(contextData);
        TArg<Ref<Tv8JsObject>> arg;
        // The argument is first taken as a general object, which succeeds for plain objects too.
        // The failure under test then comes from the read below and not from this one.
        TArg<Ref<Tv8JsObject>>::function_argument(ctx, info, 0, arg, V8_TYPE_OBJECT_INTERNAL);
        TArg<Ref<Tv8Function>> cell;
        // Reads the same handle again, now as a function. For a plain object this is where the
        // error arises that the script catches and the context reports.
        TArg<Ref<Tv8Function>>::value(ctx, arg._v->Handle(), V8_TYPE_FUNCTION, cell, true);
        TArg<bool> result;
        TClassTemplate* tmpl = nullptr;
        TArg<bool>::function_return(ctx, info, V8_TYPE_BOOL, tmpl, result,
                                    static_cast<bool>(cell._v));
    }
    // kinds(v): the variant code each argument arrives as, joined by commas.
    static void Kinds(Tv8CallbackInfo info, void* contextData, void*) {
        auto* ctx = static_cast<Tv8Context*>(contextData);
        String out;
        // Goes by the number of arguments actually passed, so one function serves calls of any
        // length.
        for (std::int32_t i = 0; i < v8_function_argument_count(info); ++i) {
            TArg<Variant> arg;
            TArg<Variant>::function_argument(ctx, info, i, arg, V8_TYPE_VARIANT);
            if (i) out += u",";
            out += IntToStr(arg._v.VarType());
        }
        TArg<String> result;
        TClassTemplate* tmpl = nullptr;
        TArg<String>::function_return(ctx, info, V8_TYPE_STRING, tmpl, result, out);
    }

    std::unique_ptr<Tv8Engine> engine;
    // Members because the templates are given their addresses; each test has its own three
    // records.
    Tv8FunctionData twice, asFunction, kinds;
    std::vector<Tv8FunctionTemplate> templates;
    // Declared before the context, so it is destroyed after it and the error callback has a list
    // to append to.
    std::vector<test::TReport> reports;
    std::unique_ptr<Tv8Context> context;
};

TEST_F(MarshallingCallbacks, ArgumentsAndResultsCrossInCells) {
    EXPECT_EQ(context->Eval(u"t.js", u"twice(21)").integer, 42);
    // In order these are boolean, 32-bit integer, double, string, date, array, object and
    // function. The array's 8204 is 0x2000 + 12, an array of variants.
    EXPECT_EQ(
        context->Eval(u"t.js", u"kinds(true, 1, 1.5, 'x', new Date(5), [], {}, () => 1)").text,
        u"11,3,5,258,7,8204,512,516");
    EXPECT_TRUE(context->Eval(u"t.js", u"asFunction(function () {})").boolean);
    EXPECT_TRUE(reports.empty());
}

TEST_F(MarshallingCallbacks, AFailedValueReadIsThrownIntoTheScriptAndReported) {
    // Catches the error inside the script, so that the test sees both what the script gets and
    // what is reported in spite of the catch.
    Tv8ScriptValue v =
        context->Eval(u"t.js",
                      u"(() => { try { asFunction({}); return 'no error'; } catch (e) {"
                      u" return e.constructor.name + '|' + e.message; } })()");
    // The script receives a plain Error whose message holds the whole text, including the word
    // TypeError. Script code that tests for the TypeError class would not recognise it.
    EXPECT_EQ(v.text, u"Error|TypeError: the value is not a function");
    // Exactly one report, although the script handled the error itself. Catching it does not hold
    // back the report, and passing it to the script does not add a second one.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 2);
    EXPECT_EQ(reports[0].error, u"TypeError: the value is not a function");
    // The report names the script that was running, taken from the name given to Eval.
    EXPECT_EQ(reports[0].url, u"t.js");
}

}  // namespace
}  // namespace qz
