/*
 * Checks the Variant type itself: which type word it reports, how it copies, moves and clears what
 * it holds, how arrays lie in memory, and which conversions succeed or raise EVariantError. One
 * table supplies a sample of many kinds of value, and a single test takes them all through the
 * same life cycle. Other tests count references and custom payload copies to show that each
 * variant owns its share and gives it back once. The getters tested here are strict: a value that
 * does not fit raises an exception instead of falling back to a default.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {
namespace {

class TCounted : public TInterfacedObject {};

// Held by plain pointer in the "object" row. Its one instance is static, so it outlives the
// variants that point to it.
class TPlain : public TObjectImplements {};

// Writes the bytes in memory order as two upper-case digits each, separated by blanks, so an
// expected layout can be read directly in the test: FE 01 gives "FE 01".
std::string Hex(const void* data, std::size_t size) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    // The bytes must be unsigned. As a negative signed char, FE shifted right by 4 would stay
    // negative and index in front of the digits, instead of giving 14 or 15 as intended.
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

struct FamilyCase {
    const char* name;
    std::function<Variant()> make;
    // The table gives this as a plain number rather than a var... constant, so changing a
    // constant's value makes the test fail. Arrays add 0x2000 to the element code: text, 0x102,
    // becomes 0x2102.
    TVarType type;
};

std::vector<FamilyCase> Families() {
    static TPlain plain;
    // Stands for 123.45: lo64 holds the digits and scale the number of decimals. Its lambda
    // captures it by value, because the lambdas are called after this function has returned.
    TDecimal dec;
    dec.scale = 2;
    dec.lo64 = 12345;
    return {
        {"empty", [] { return Variant(); }, 0},
        {"null", [] { return Variant::Null(); }, 1},
        {"int16", [] { return Variant(short(-2)); }, 2},
        {"int32", [] { return Variant(-70000); }, 3},
        {"single", [] { return Variant(1.5f); }, 4},
        {"double", [] { return Variant(2.25); }, 5},
        {"currency", [] { return Variant(TCurrency::FromRaw(12345)); }, 6},
        {"date", [] { return Variant::FromDate(36526.5); }, 7},
        {"olestr", [] { return Variant::FromOleStr(u"ole"); }, 8},
        {"dispatch", [] { return Variant::FromDispatch(Make<TCounted>()); }, 9},
        {"error", [] { return Variant::FromError(-2147352572); }, 10},
        {"boolean", [] { return Variant(true); }, 11},
        {"unknown", [] { return Variant(Make<TCounted>()); }, 13},
        {"decimal", [dec] { return Variant(dec); }, 14},
        {"int8", [] { return Variant(static_cast<signed char>(-5)); }, 16},
        {"uint8", [] { return Variant(static_cast<unsigned char>(200)); }, 17},
        {"uint16", [] { return Variant(static_cast<unsigned short>(60000)); }, 18},
        {"uint32", [] { return Variant(4000000000u); }, 19},
        {"int64", [] { return Variant(-5000000000LL); }, 20},
        {"uint64", [] { return Variant(18000000000000000000ULL); }, 21},
        {"object", [] { return Variant::FromObject(&plain); }, 73},
        {"ansi", [] { return Variant::FromAnsi("ansi\xE9"); }, 256},
        {"unicode", [] { return Variant(u"uni\u00e9"); }, 258},
        {"int32 array", [] { return VarArrayCreate(1, 2, varInteger); }, 0x2003},
        {"text array", [] { return VarArrayCreate(0, 1, varUString); }, 0x2102},
        {"variant array",
         [] {
             return VarArrayOf({1, u"x"});
         },
         0x200C},
    };
}

TEST(Variant, CopyAndClearKeepTypeWordAndValueForEveryFamily) {
    for (const FamilyCase& c : Families()) {
        SCOPED_TRACE(c.name);
        // make() runs once per row and the rest are copies. For the interface rows a second call
        // would create another object, and the comparisons below would no longer be about the same
        // one.
        Variant original = c.make();
        EXPECT_EQ(original.VarType(), c.type);
        Variant copy = original;
        EXPECT_EQ(copy.VarType(), c.type);
        EXPECT_TRUE(copy == original);
        Variant assigned;
        assigned = copy;
        EXPECT_TRUE(assigned == original);
        Variant moved = std::move(assigned);
        EXPECT_TRUE(moved == original);
        // A moved-from variant must be Empty; if it still held the value, both variants would
        // release it.
        EXPECT_TRUE(assigned.IsEmpty());
        copy.Clear();
        EXPECT_TRUE(copy.IsEmpty());
        EXPECT_EQ(copy.VarType(), varEmpty);
        EXPECT_EQ(original.VarType(), c.type);  // the original survives the copy's clear
        // Checked after the copy was cleared: had the copy shared its storage without owning a
        // share, the moved value would be damaged by now.
        EXPECT_TRUE(moved == original);
    }
}

TEST(Variant, CopiesOfArraysAreDeep) {
    Variant a = VarArrayCreate(0, 1, varUString);
    a.SetElement(0, u"first");
    Variant b = a;
    b.SetElement(0, u"changed");
    EXPECT_EQ(a.GetElement(0).AsString(), u"first");
    EXPECT_EQ(b.GetElement(0).AsString(), u"changed");
    EXPECT_FALSE(a == b);
}

// Each holder adds one to the count and gives it back once. The count goes from 1 (obj) to 2 with
// v and 3 with copy, stays at 3 for the move, and reaches 4 with back.
TEST(Variant, InterfaceCopiesCountReferences) {
    Ref<TCounted> obj = Make<TCounted>();
    EXPECT_EQ(obj->RefCount(), 1);
    {
        Variant v(obj);
        EXPECT_EQ(v.VarType(), varUnknown);
        EXPECT_EQ(obj->RefCount(), 2);
        Variant copy = v;
        EXPECT_EQ(obj->RefCount(), 3);
        Variant moved = std::move(copy);
        EXPECT_EQ(obj->RefCount(), 3);
        Ref<IInterface> back = moved.AsInterface();
        EXPECT_EQ(obj->RefCount(), 4);
        EXPECT_EQ(dynamic_cast<TCounted*>(back.get()), obj.get());
        moved.Clear();
        // Three holders are left: obj, v and back. Storing v in the array adds a fourth, and the
        // end of the block releases all but obj.
        EXPECT_EQ(obj->RefCount(), 3);
        Variant arr = VarArrayCreate(0, 0, varUnknown);
        arr.SetElement(0, v);
        EXPECT_EQ(obj->RefCount(), 4);
    }
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_EQ(Variant(obj).InterfaceObject(), static_cast<TObject*>(obj.get()));
    EXPECT_EQ(Variant(5).InterfaceObject(), nullptr);
    // The type word stays varUnknown even without an object, so testing the type alone does not
    // prove that there is an interface to call. IsClear tells the difference.
    Variant none{Ref<IInterface>()};
    EXPECT_EQ(none.VarType(), varUnknown);
    EXPECT_TRUE(none.IsClear());
}

TEST(Variant, Int32ArrayWithLowBoundOneLaysOutLittleEndianBytes) {
    Variant a = VarArrayCreate(1, 3, varInteger);
    EXPECT_EQ(a.VarType(), 0x2003);
    EXPECT_EQ(a.ArrayLowBound(), 1);
    EXPECT_EQ(a.ArrayHighBound(), 3);
    EXPECT_EQ(a.ArrayCount(), 3);
    EXPECT_EQ(a.ArrayElemSize(), 4u);
    a.SetElement(1, 1);
    a.SetElement(2, -2);
    a.SetElement(3, u"16909060");  // 0x01020304, converted to the element type
    // Three elements of 4 bytes each, low byte first, starting at the low bound with no gap for
    // index 0. -2 is stored as FE FF FF FF.
    EXPECT_EQ(Hex(a.ArrayData(), 12), "01 00 00 00 FE FF FF FF 04 03 02 01");
    EXPECT_EQ(a.GetElement(2).VarType(), varInteger);
    EXPECT_EQ(a.GetElement(2).AsInt32(), -2);
    // Indexes are checked against the bounds 1..3, so 0 and 4 both raise.
    EXPECT_THROW(a.GetElement(0), EVariantError);
    EXPECT_THROW(a.SetElement(4, 0), EVariantError);
    EXPECT_THROW(a.SetElement(1, 5000000000LL), EVariantError);  // does not fit the element
}

// Values are converted to the element type before they are stored. Currency 1 becomes 10000, which
// is 0x2710 and so starts with 10 27; true is a 16-bit -1; a date is the double that counts its
// days.
TEST(Variant, RawArrayBytesOfOtherElementTypes) {
    struct Case {
        TVarType elem;
        Variant value;
        const char* bytes;
    } cases[] = {
        {varBoolean, Variant(true), "FF FF"},
        {varByte, Variant(255), "FF"},
        {varSmallint, Variant(-1), "FF FF"},
        {varDouble, Variant(1.0), "00 00 00 00 00 00 F0 3F"},
        {varCurrency, Variant(1), "10 27 00 00 00 00 00 00"},  // 10000 ten-thousandths
        {varInt64, Variant(-2LL), "FE FF FF FF FF FF FF FF"},
        {varDate, Variant::FromDate(2.5), "00 00 00 00 00 00 04 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(VarTypeAsText(c.elem).size());
        Variant a = VarArrayCreate(0, 0, c.elem);
        a.SetElement(0, c.value);
        EXPECT_EQ(Hex(a.ArrayData(), a.ArrayElemSize()), c.bytes);
        EXPECT_EQ(a.GetElement(0).VarType(), c.elem);
    }
}

TEST(Variant, ByteArraysAndRedim) {
    Variant a = VarArrayFromBytes(std::string("\x00\x7F\xFF", 3));
    EXPECT_EQ(a.VarType(), 0x2011);
    EXPECT_EQ(VarArrayToBytes(a), std::string("\x00\x7F\xFF", 3));
    // The argument is the new high bound, not a count: 4 means five elements. The old bytes stay
    // and the added ones are zero; going down to 0 leaves one element.
    a.ArrayRedim(4);
    EXPECT_EQ(VarArrayToBytes(a), std::string("\x00\x7F\xFF\x00\x00", 5));
    a.ArrayRedim(0);
    EXPECT_EQ(a.ArrayCount(), 1);
    // A high bound one below the low bound is the valid form of an empty array. One step further,
    // -2, is an error.
    Variant empty = VarArrayCreate(0, -1, varByte);
    EXPECT_EQ(empty.ArrayCount(), 0);
    EXPECT_EQ(VarArrayToBytes(empty), "");
    EXPECT_THROW(VarArrayCreate(0, -2, varByte), EVariantError);
    EXPECT_THROW(VarArrayCreate(0, 1, varEmpty), EVariantError);
    EXPECT_THROW(Variant(5).ArrayCount(), EVariantError);
}

struct CustomPayload {
    int value;
};

// Kept outside the custom type because registration takes the type object over, and the test still
// needs to read the counts.
struct CustomEvents {
    int copies = 0;
    int clears = 0;
};

// Each Variant owns a payload of its own: Copy allocates a new one and Clear deletes it. The two
// must stay paired, or payloads would leak or be deleted twice.
class TTestCustomType : public TCustomVariantType {
  public:
    explicit TTestCustomType(CustomEvents* ev) : ev_(ev) {}
    void* Copy(void* data) override {
        ++ev_->copies;
        return new CustomPayload(*static_cast<CustomPayload*>(data));
    }
    void Clear(void* data) noexcept override {
        ++ev_->clears;
        delete static_cast<CustomPayload*>(data);
    }
    String ToText(void* data) override {
        return u"custom:" + Ascii(std::to_string(static_cast<CustomPayload*>(data)->value));
    }
    // The data is ignored and a new object is returned on each call, which is enough to show that
    // ChangeType(varUnknown) asks the custom type.
    Ref<IInterface> CastToInterface(void*) override { return Make<TCounted>(); }

  private:
    CustomEvents* ev_;
};

TEST(Variant, CustomTypeRegisteredAtRunTime) {
    constexpr TVarType code = 517;
    auto* payload = new CustomPayload{42};
    EXPECT_EQ(FindCustomVariantType(code), nullptr);
    // The rejected call must leave the payload alone, because the same pointer is handed over
    // again once the code is registered.
    EXPECT_THROW(Variant::FromCustom(code, payload), EVariantError);  // unknown until registered
    // The registered type keeps a pointer to ev, so ev has to live until the type is unregistered
    // at the end of the test.
    CustomEvents ev;
    RegisterCustomVariantType(code, std::make_unique<TTestCustomType>(&ev));
    EXPECT_THROW(RegisterCustomVariantType(code, std::make_unique<TTestCustomType>(&ev)),
                 EVariantError);
    EXPECT_THROW(RegisterCustomVariantType(519, std::make_unique<TTestCustomType>(&ev)),
                 EVariantError);
    {
        Variant v = Variant::FromCustom(code, payload);
        EXPECT_EQ(v.VarType(), code);
        EXPECT_TRUE(v.IsCustom());
        Variant copy = v;
        EXPECT_EQ(ev.copies, 1);
        EXPECT_NE(copy.CustomData(), v.CustomData());
        EXPECT_EQ(copy.AsString(), u"custom:42");
        EXPECT_TRUE(copy == v);
        Variant asInterface = v.ChangeType(varUnknown);
        EXPECT_EQ(asInterface.VarType(), varUnknown);
        EXPECT_FALSE(asInterface.IsClear());
        EXPECT_THROW(v.AsInt32(), EVariantError);
        copy.Clear();
        EXPECT_EQ(ev.clears, 1);
    }
    // One clear comes from copy.Clear() and one from v at the end of the block. asInterface holds
    // an ordinary interface and adds none.
    EXPECT_EQ(ev.clears, 2);
    // Unregistered only after the last custom variant is gone, since those variants depend on the
    // type's Clear to free their payloads.
    UnregisterCustomVariantType(code);
    EXPECT_EQ(FindCustomVariantType(code), nullptr);
}

TEST(Variant, OleStringStaysDistinctFromUnicodeString) {
    Variant ole = Variant::FromOleStr(u"abc");
    Variant uni(u"abc");
    EXPECT_EQ(ole.VarType(), varOleStr);
    EXPECT_EQ(uni.VarType(), varUString);
    // Equality compares the type as well as the text. To compare the text alone, use AsString or
    // bring both to one type with ChangeType.
    EXPECT_FALSE(ole == uni);
    EXPECT_EQ(ole.AsString(), uni.AsString());
    EXPECT_EQ(ole.ChangeType(varUString), uni);
    EXPECT_EQ(uni.ChangeType(varOleStr), ole);
    Variant ansi = Variant::FromAnsi("caf\xE9");
    EXPECT_EQ(ansi.AsString(), u"caf\u00e9");
    EXPECT_EQ(Variant(u"caf\u00e9").AsAnsi(), "caf\xE9");
}

TEST(Variant, ByRefFlagIsKeptThroughCopiesAndIgnoredByConversions) {
    Variant v(7);
    v.SetByRef(true);
    EXPECT_EQ(v.VarType(), varInteger | varByRef);
    EXPECT_EQ(v.BaseType(), varInteger);
    Variant copy = v;
    EXPECT_EQ(copy.VarType(), varInteger | varByRef);
    EXPECT_EQ(copy.AsInt64(), 7);
    // ChangeType returns a plain value even when the base type is already the wanted one; the
    // by-reference flag is dropped.
    EXPECT_EQ(v.ChangeType(varInteger).VarType(), varInteger);
}

// Conversion to an integer rounds, and halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4,
// -1.5 gives -2. This differs from V2Int, which cuts the fraction off. A boolean true counts as
// -1, and raw currency is in ten-thousandths, so -15000 is -1.5.
TEST(Variant, ConvertingGetters) {
    struct Case {
        const char* name;
        Variant v;
        std::int64_t asInt;
        double asDouble;
        bool asBool;
        const char16_t* asText;
    } cases[] = {
        {"empty", Variant(), 0, 0, false, u""},
        {"true is -1", Variant(true), -1, -1, true, u"True"},
        {"int", Variant(42), 42, 42, true, u"42"},
        {"double rounds half even", Variant(2.5), 2, 2.5, true, u"2.5"},
        {"double rounds half even up", Variant(3.5), 4, 3.5, true, u"3.5"},
        {"currency", Variant(TCurrency::FromRaw(-15000)), -2, -1.5, true, u"-1.5"},
        {"text number", Variant(u" 12 "), 12, 12, true, u" 12 "},
        {"text float", Variant(u"1.5"), 2, 1.5, true, u"1.5"},
        {"uint64", Variant(10ULL), 10, 10, true, u"10"},
        {"single", Variant(0.1f), 0, double(0.1f), true, u"0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.v.AsInt64(), c.asInt);
        EXPECT_DOUBLE_EQ(c.v.AsDouble(), c.asDouble);
        // Text rows are left out here; text to boolean is checked separately below with "true" and
        // "0".
        if (c.v.BaseType() != varUString) {
            EXPECT_EQ(c.v.AsBool(), c.asBool);
        }
        EXPECT_EQ(c.v.AsString(), c.asText);
    }
    EXPECT_EQ(Variant(u"$1F").AsInt64(), 31);  // hexadecimal is an integer form only
    EXPECT_THROW(Variant(u"$1F").AsDouble(), EVariantError);
    EXPECT_EQ(Variant(u"true").AsBool(), true);
    EXPECT_EQ(Variant(u"0").AsBool(), false);
    // 12.34567 x 10000 is 123456.7, which is rounded to 123457 and not cut off.
    EXPECT_EQ(Variant(u"12.34567").AsCurrency().raw, 123457);
    EXPECT_EQ(Variant(u"2020-03-29").AsDateTime(), EncodeDate(2020, 3, 29));
}

// Only the exception matters, so the results are dropped. The overflow rows go just past or well
// past a limit: 256 for a byte that ends at 255, 18000000000000000000 for an Int64 that ends near
// 9.22e18.
TEST(Variant, ConversionsThatCannotBeMadeRaise) {
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"null to int", [] { Variant::Null().AsInt64(); }},
        {"null to text", [] { Variant::Null().AsString(); }},
        {"text no number", [] { Variant(u"abc").AsInt32(); }},
        {"interface to int", [] { Variant(Make<TCounted>()).AsInt32(); }},
        {"int32 overflow", [] { Variant(5000000000LL).AsInt32(); }},
        {"negative to uint64", [] { Variant(-1).AsUInt64(); }},
        {"uint64 beyond int64", [] { Variant(18000000000000000000ULL).AsInt64(); }},
        {"byte overflow", [] { Variant(256).ChangeType(varByte); }},
        {"array to text", [] { VarArrayCreate(0, 0, varByte).AsString(); }},
        {"text array to int array", [] { VarArrayCreate(0, 0, varByte).ChangeType(0x2003); }},
        {"double NaN to int", [] { Variant(std::nan("")).AsInt64(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.run(), EVariantError);
    }
    try {
        Variant::Null().AsInt32();
    } catch (const EVariantError& e) {
        // The text names Int64 although AsInt32 was called; the check fixes this wording.
        EXPECT_EQ(e.Message(), u"Could not convert variant of type (Null) into type (Int64)");
    }
}

TEST(Variant, VarToStrIsLenient) {
    // Null and interfaces give empty text here, while AsString raises on Null.
    EXPECT_EQ(VarToStr(Variant::Null()), u"");
    EXPECT_EQ(VarToStr(Variant(Make<TCounted>())), u"");
    EXPECT_EQ(VarToStr(Variant(3)), u"3");
}

// The value is lo64 divided by 10 to the power of scale: 1500 / 1000 = 1.5, made negative by the
// sign byte 0x80. The text drops the trailing zeros.
TEST(Variant, DecimalText) {
    TDecimal d;
    d.scale = 3;
    d.sign = 0x80;
    d.lo64 = 1500;
    EXPECT_EQ(Variant(d).AsString(), u"-1.5");
    EXPECT_DOUBLE_EQ(Variant(d).AsDouble(), -1.5);
}

}  // namespace
}  // namespace qz
