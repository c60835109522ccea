/*
 * Pins how a class's published properties are described and how their values pass through
 * variants. One class declares a property of each kind; the first test compares its class
 * information with a table, the second sets and reads values through that information, and the
 * third follows reference counts through an interface property. The description table is matched
 * by position, so its rows and the declarations in the class must keep the same order. The value
 * tests look properties up by name instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Serialization/Persistent.h"

namespace qz {
namespace {

class IShape : public virtual IBaseInterface {
  public:
    virtual int Corners() const = 0;
};

class TSquare : public TInterfacedObject, public IShape {
  public:
    int Corners() const override { return 4; }
};

// Counted, but without the interface the property asks for.
class TBlob : public TInterfacedObject {};

// Mood travels as its ordinal, so mdCross is written and read as 1 in the value table; reordering
// the members would change that.
enum class TMood : std::uint8_t { mdCalm, mdCross };
QZ_DECLARE_ENUM_TYPE(TMood);
QZ_DEFINE_ENUM_TYPE(TMood, "mdCalm", "mdCross")

// One property of each kind whose type information the serializer distinguishes.
class TEveryKind : public TPersistent {
    QZ_CLASSINFO(TEveryKind)
  public:
    // The order of these calls is the order of the class's property list, which the first test
    // walks by index, so a new property needs a row at the same place there. Where one C++ type
    // serves several kinds, Type() picks the kind: a plain double is described as Double, and
    // Stamp, Day and Clock would be too without it. Likewise std::string alone gives AnsiString
    // and String alone gives UnicodeString.
    static void Describe(ClassBuilder<TEveryKind>& b) {
        b.Prop("I8", &TEveryKind::I8);
        b.Prop("U8", &TEveryKind::U8);
        b.Prop("I16", &TEveryKind::I16);
        b.Prop("U16", &TEveryKind::U16);
        b.Prop("I32", &TEveryKind::I32);
        b.Prop("U32", &TEveryKind::U32);
        b.Prop("AnsiCh", &TEveryKind::AnsiCh);
        b.Prop("WideCh", &TEveryKind::WideCh);
        b.Prop("Flag", &TEveryKind::Flag);
        b.Prop("Mood", &TEveryKind::Mood);
        b.Prop("I64", &TEveryKind::I64);
        b.Prop("U64", &TEveryKind::U64);
        b.Prop("Sgl", &TEveryKind::Sgl);
        b.Prop("Dbl", &TEveryKind::Dbl);
        b.Prop("Stamp", &TEveryKind::Stamp).Type(TypeInfoDateTime());
        b.Prop("Day", &TEveryKind::Day).Type(TypeInfoDate());
        b.Prop("Clock", &TEveryKind::Clock).Type(TypeInfoTime());
        b.Prop("Short", &TEveryKind::Short).Type(TypeInfoShortString());
        b.Prop("Ansi", &TEveryKind::Ansi);
        b.Prop("Wide", &TEveryKind::Wide).Type(TypeInfoWideString());
        b.Prop("Text", &TEveryKind::Text);
        b.Prop("Any", &TEveryKind::Any);
        b.Prop("Numbers", &TEveryKind::Numbers);
        b.Prop("Bytes", &TEveryKind::Bytes);
        b.Prop("Shape", &TEveryKind::Shape);
        b.Prop("Owned", &TEveryKind::Owned);
    }
    std::int8_t I8 = 0;
    std::uint8_t U8 = 0;
    std::int16_t I16 = 0;
    std::uint16_t U16 = 0;
    std::int32_t I32 = 0;
    std::uint32_t U32 = 0;
    char AnsiCh = 0;
    char16_t WideCh = 0;
    bool Flag = false;
    TMood Mood = TMood::mdCalm;
    std::int64_t I64 = 0;
    std::uint64_t U64 = 0;
    float Sgl = 0;
    double Dbl = 0;
    double Stamp = 0;
    double Day = 0;
    double Clock = 0;
    std::string Short;
    std::string Ansi;
    String Wide;
    String Text;
    Variant Any;
    std::vector<std::int32_t> Numbers;
    std::vector<std::uint8_t> Bytes;
    Ref<IShape> Shape;
    // Filled from the start, so that reading the property has an object to return; the property
    // has no setter that could supply one.
    std::unique_ptr<TPersistent> Owned = std::make_unique<TPersistent>();
};
QZ_DEFINE_CLASSINFO(TEveryKind, TPersistent);

TEST(PropertyKinds, TypeInformationOfEveryKind) {
    // The last three columns are compared only for the kinds that use them; elsewhere {} is just a
    // filler. A null typeName skips the name check for that row.
    struct Case {
        const char16_t* prop;
        TTypeKind kind;
        const char16_t* typeName;
        TOrdType ord;    // tkInteger only
        TFloatType flt;  // tkFloat only
        TDateKind date;
    } cases[] = {
        {u"I8", TTypeKind::tkInteger, u"ShortInt", TOrdType::otSByte, {}, {}},
        {u"U8", TTypeKind::tkInteger, u"Byte", TOrdType::otUByte, {}, {}},
        {u"I16", TTypeKind::tkInteger, u"SmallInt", TOrdType::otSWord, {}, {}},
        {u"U16", TTypeKind::tkInteger, u"Word", TOrdType::otUWord, {}, {}},
        {u"I32", TTypeKind::tkInteger, u"Integer", TOrdType::otSLong, {}, {}},
        {u"U32", TTypeKind::tkInteger, u"Cardinal", TOrdType::otULong, {}, {}},
        {u"AnsiCh", TTypeKind::tkChar, u"AnsiChar", {}, {}, {}},
        {u"WideCh", TTypeKind::tkWChar, u"WideChar", {}, {}, {}},
        {u"Flag", TTypeKind::tkEnumeration, u"Boolean", {}, {}, {}},
        {u"Mood", TTypeKind::tkEnumeration, u"TMood", {}, {}, {}},
        {u"I64", TTypeKind::tkInt64, u"Int64", {}, {}, {}},
        {u"U64", TTypeKind::tkInt64, u"UInt64", {}, {}, {}},
        {u"Sgl", TTypeKind::tkFloat, u"Single", {}, TFloatType::ftSingle, TDateKind::None},
        {u"Dbl", TTypeKind::tkFloat, u"Double", {}, TFloatType::ftDouble, TDateKind::None},
        {u"Stamp", TTypeKind::tkFloat, u"TDateTime", {}, TFloatType::ftDouble, TDateKind::DateTime},
        {u"Day", TTypeKind::tkFloat, u"TDate", {}, TFloatType::ftDouble, TDateKind::Date},
        {u"Clock", TTypeKind::tkFloat, u"TTime", {}, TFloatType::ftDouble, TDateKind::Time},
        {u"Short", TTypeKind::tkString, u"ShortString", {}, {}, {}},
        {u"Ansi", TTypeKind::tkLString, u"AnsiString", {}, {}, {}},
        {u"Wide", TTypeKind::tkWString, u"WideString", {}, {}, {}},
        {u"Text", TTypeKind::tkUString, u"UnicodeString", {}, {}, {}},
        {u"Any", TTypeKind::tkVariant, u"Variant", {}, {}, {}},
        {u"Numbers", TTypeKind::tkDynArray, nullptr, {}, {}, {}},
        {u"Bytes", TTypeKind::tkDynArray, nullptr, {}, {}, {}},
        {u"Shape", TTypeKind::tkInterface, u"IInterface", {}, {}, {}},
        {u"Owned", TTypeKind::tkClass, nullptr, {}, {}, {}},
    };
    const ClassInfo& c = TEveryKind::StaticClassInfo();
    // Stops the test on a mismatch, since the loop below indexes both lists with the same counter
    // and could run past the shorter one.
    ASSERT_EQ(c.Props.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(StringToUtf8(k.prop));
        const PropInfo& p = c.Props[i];
        EXPECT_EQ(p.Name, k.prop) << "declaration order";
        EXPECT_EQ(p.Kind(), k.kind);
        if (k.typeName) {
            EXPECT_EQ(p.Type->Name, k.typeName);
        }
        if (k.kind == TTypeKind::tkInteger) {
            EXPECT_EQ(p.Type->OrdType, k.ord);
        }
        if (k.kind == TTypeKind::tkFloat) {
            EXPECT_EQ(p.Type->FloatType, k.flt);
            EXPECT_EQ(p.Type->DateKind, k.date);
        }
        // The member initialisers, such as I8 = 0, are not declared defaults; none of these
        // properties declares one.
        EXPECT_FALSE(p.HasDefault());
        EXPECT_EQ(p.HasSetter(), k.kind != TTypeKind::tkClass) << "object fields are read-only";
    }
    // Elements keep their width: the arrays' raw storage is what the binary form writes.
    EXPECT_EQ(c.FindProp(u"Numbers")->Type->ElemVarType, varInteger);
    EXPECT_EQ(c.FindProp(u"Bytes")->Type->ElemVarType, varByte);
    // Both 64-bit properties have the kind tkInt64, so this flag is what tells them apart besides
    // the type name.
    EXPECT_TRUE(c.FindProp(u"U64")->Type->IsUnsigned);
    EXPECT_FALSE(c.FindProp(u"I64")->Type->IsUnsigned);
}

// Values written through the property and read back, with the variant code each one travels as.
TEST(PropertyKinds, ValuesTravelThroughVariants) {
    // The two variants differ where reading back changes the type: I8 is set from an int but read
    // as a 64-bit integer, and the two 8-bit strings are set from wide text but read as Ansi
    // variants. The integer rows sit at the limits of their width, and -9007199254740993 is one
    // beyond what a double holds exactly, so a detour through floating point would show as a
    // changed value.
    struct Case {
        const char16_t* prop;
        Variant in;
        Variant out;
    } cases[] = {
        {u"I8", Variant(-128), Variant(-128LL)},
        {u"U8", Variant(255), Variant(255ULL)},
        {u"I16", Variant(-32768), Variant(-32768LL)},
        {u"U16", Variant(65535), Variant(65535ULL)},
        {u"I32", Variant(-2147483647 - 1), Variant(-2147483648LL)},
        {u"U32", Variant(4294967295ULL), Variant(4294967295ULL)},
        {u"AnsiCh", Variant(0xE9), Variant(0xE9)},
        {u"WideCh", Variant(0x20AC), Variant(0x20AC)},
        {u"Flag", Variant(true), Variant(true)},
        {u"Mood", Variant(1), Variant(1LL)},
        {u"I64", Variant(-9007199254740993LL), Variant(-9007199254740993LL)},
        {u"U64", Variant(18446744073709551615ULL), Variant(18446744073709551615ULL)},
        {u"Sgl", Variant(1.5), Variant(1.5)},
        {u"Dbl", Variant(0.1), Variant(0.1)},
        {u"Stamp", Variant(-700000.0), Variant(-700000.0)},
        {u"Day", Variant(0.0), Variant(0.0)},
        {u"Clock", Variant(0.75), Variant(0.75)},
        {u"Short", Variant(u"short"), Variant::FromAnsi("short")},
        {u"Ansi", Variant(u"caf\u00e9"), Variant::FromAnsi("caf\xE9")},
        {u"Wide", Variant(u"wide"), Variant(u"wide")},
        {u"Text", Variant(u"\U0001F600"), Variant(u"\U0001F600")},
        {u"Any", Variant::Null(), Variant::Null()},
    };
    const ClassInfo& c = TEveryKind::StaticClassInfo();
    for (const Case& k : cases) {
        SCOPED_TRACE(StringToUtf8(k.prop));
        // A new object for each row, so no value carries over from the row before.
        TEveryKind obj;
        const PropInfo* p = c.FindProp(k.prop);
        ASSERT_NE(p, nullptr);
        p->Set(obj, k.in);
        const Variant got = p->Get(obj);
        // The variant type is checked apart from the value, so a right value under another type
        // code still fails.
        EXPECT_EQ(got.VarType(), k.out.VarType());
        EXPECT_TRUE(got == k.out) << StringToUtf8(VarToStr(got));
    }
    TEveryKind obj;
    c.FindProp(u"Ansi")->Set(obj, Variant(u"caf\u00e9"));
    EXPECT_EQ(obj.Ansi, "caf\xE9") << "8-bit strings hold Windows-1252 bytes";
    // The elements are handed over as separate variants and must be converted to 32-bit integers
    // in the order given.
    c.FindProp(u"Numbers")->Set(obj, VarArrayOf({Variant(3), Variant(1), Variant(2)}));
    EXPECT_EQ(obj.Numbers, (std::vector<std::int32_t>{3, 1, 2}));
    const Variant numbers = c.FindProp(u"Numbers")->Get(obj);
    EXPECT_EQ(numbers.VarType(), varArray | varInteger);
    EXPECT_EQ(numbers.ArrayLowBound(), 0);
    EXPECT_EQ(numbers.ArrayHighBound(), 2);
    EXPECT_EQ(numbers.GetElement(2).AsInt64(), 2);
    // Three elements of four bytes each, lowest byte first, make 12 bytes. The size is asserted
    // before memcmp, which would otherwise read past a shorter array.
    const unsigned char expected[] = {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_EQ(numbers.ArrayCount() * numbers.ArrayElemSize(), sizeof expected);
    EXPECT_EQ(std::memcmp(numbers.ArrayData(), expected, sizeof expected), 0);

    obj.Bytes = {0xDE, 0xAD};
    const Variant bytes = c.FindProp(u"Bytes")->Get(obj);
    EXPECT_EQ(bytes.VarType(), 0x2011);
    // Setting the variant just read back into the same object must leave the bytes unchanged.
    c.FindProp(u"Bytes")->Set(obj, bytes);
    EXPECT_EQ(obj.Bytes, (std::vector<std::uint8_t>{0xDE, 0xAD}));
    const Variant owned = c.FindProp(u"Owned")->Get(obj);
    EXPECT_EQ(owned.VarType(), varObject);
    // The same address shows that the variant refers to the object held by Owned and not to a
    // copy.
    EXPECT_EQ(owned.AsObject(), obj.Owned.get());
}

TEST(PropertyKinds, InterfacePropertiesCountTheirReferences) {
    // The property is declared as "Shape"; finding it in lower case shows that the lookup ignores
    // case.
    const PropInfo* shape = TEveryKind::StaticClassInfo().FindProp(u"shape");
    ASSERT_NE(shape, nullptr);
    TEveryKind obj;
    EXPECT_TRUE(shape->Get(obj).IsClear()) << "a null interface reads as a clear variant";

    Ref<TSquare> square = Make<TSquare>();
    shape->Set(obj, Variant(square));
    // One reference is the local square and the other is obj.Shape; the temporary variant passed
    // to Set has already released its own.
    EXPECT_EQ(square->RefCount(), 2) << "the property holds one reference";
    ASSERT_TRUE(obj.Shape);
    EXPECT_EQ(obj.Shape->Corners(), 4);
    {
        // While v lives it adds a third reference, and the end of this block must give it back,
        // hence 2 again below.
        const Variant v = shape->Get(obj);
        EXPECT_EQ(v.VarType(), varUnknown);
        EXPECT_EQ(square->RefCount(), 3);
        EXPECT_EQ(v.InterfaceObject(), static_cast<TObject*>(square.get()));
    }
    EXPECT_EQ(square->RefCount(), 2);

    // An object without the interface leaves the property empty and keeps no reference.
    Ref<TBlob> blob = Make<TBlob>();
    shape->Set(obj, Variant(blob));
    EXPECT_FALSE(obj.Shape);
    // Setting the blob also released the square that the property held before, so only the local
    // reference is left. The blob stays at 1 because the failed interface query must not keep a
    // count.
    EXPECT_EQ(square->RefCount(), 1);
    EXPECT_EQ(blob->RefCount(), 1);
}

}  // namespace
}  // namespace qz
