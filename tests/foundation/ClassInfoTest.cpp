/*
 * Checks the property tables that classes publish through ClassInfo. Each of the three chained
 * test classes names its properties in Describe, QZ_DEFINE_CLASSINFO ties it to its parent, and
 * the tests read the result back through StaticClassInfo, FindProp and GetClass. Property values
 * then travel as Variants between a PropInfo and a live object, on this small hierarchy and on
 * TKitchenSink. The last test covers a refused Assign.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "tests/support/KitchenSink.h"

namespace qz {
namespace {

// Three levels: base-first order, declaration order inside each class.
class TLevel1 : public TPersistent {
    QZ_CLASSINFO(TLevel1)
  public:
    static void Describe(ClassBuilder<TLevel1>& b) {
        // Zeta goes in before Alpha, so a table sorted by name would fail the ordering test.
        b.Prop("Zeta", &TLevel1::zeta);
        b.Prop("Alpha", &TLevel1::alpha);
    }
    std::int32_t zeta = 0;
    String alpha;
};
class TLevel2 : public TLevel1 {
    QZ_CLASSINFO(TLevel2)
  public:
    static void Describe(ClassBuilder<TLevel2>& b) {
        // This 5 and the initializer of mid_ are separate; the test reads only this one through
        // PropInfo::Default, so a change to either must be carried to the other by hand.
        b.Prop("Mid", &TLevel2::GetMid, &TLevel2::SetMid).Default(5);
    }
    std::int32_t GetMid() const { return mid_; }
    void SetMid(std::int32_t v) { mid_ = v; }

  private:
    std::int32_t mid_ = 5;
};
class TLevel3 : public TLevel2 {
    QZ_CLASSINFO(TLevel3)
  public:
    static void Describe(ClassBuilder<TLevel3>& b) {
        // The predicate is asked per object: a leaf of 0 is not stored, 2.5 is.
        b.Prop("Leaf", &TLevel3::leaf).Stored(&TLevel3::IsLeafStored);
        // With a getter alone the property has no setter, and its kind follows the getter's return
        // type, here tkInt64.
        b.Prop("ReadOnly", &TLevel3::GetReadOnly);
    }
    bool IsLeafStored() const { return leaf != 0; }
    std::int64_t GetReadOnly() const { return 99; }
    double leaf = 0;
};
// The second argument repeats the direct base from the class declaration; inherited properties and
// InheritsFrom are expected to follow this chain.
QZ_DEFINE_CLASSINFO(TLevel1, TPersistent);
QZ_DEFINE_CLASSINFO(TLevel2, TLevel1);
QZ_DEFINE_CLASSINFO(TLevel3, TLevel2);

// Keeps the order of Props, so comparing the result catches a misplaced, missing or repeated
// property.
std::vector<String> Names(const ClassInfo& c) {
    std::vector<String> out;
    for (const auto& p : c.Props) out.push_back(p.Name);
    return out;
}

TEST(ClassInfo, ListsBaseFirstInDeclarationOrder) {
    EXPECT_EQ(Names(TLevel1::StaticClassInfo()), (std::vector<String>{u"Zeta", u"Alpha"}));
    EXPECT_EQ(Names(TLevel3::StaticClassInfo()),
              (std::vector<String>{u"Zeta", u"Alpha", u"Mid", u"Leaf", u"ReadOnly"}));
    auto obj = Make<TLevel3>();
    // Compares addresses, so an object and its class must share one ClassInfo instance.
    EXPECT_EQ(obj->ClassType(), &TLevel3::StaticClassInfo());
    EXPECT_EQ(obj->ClassName(), u"TLevel3");
    EXPECT_TRUE(obj->ClassType()->InheritsFrom(&TPersistent::StaticClassInfo()));
    EXPECT_FALSE(TLevel1::StaticClassInfo().InheritsFrom(&TLevel2::StaticClassInfo()));
}

TEST(ClassInfo, LookupIgnoresAsciiCaseAndRegistryFindsClasses) {
    const ClassInfo& c = TLevel3::StaticClassInfo();
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(c.FindProp(u"mID"), nullptr);
    EXPECT_EQ(c.FindProp(u"mID")->Name, u"Mid");
    EXPECT_EQ(c.FindProp(u"Nope"), nullptr);
    EXPECT_EQ(GetClass(u"tlevel2"), &TLevel2::StaticClassInfo());
    EXPECT_EQ(GetClass(u"TPersistent"), &TPersistent::StaticClassInfo());
    EXPECT_EQ(GetClass(u"TNoSuchClass"), nullptr);
}

TEST(ClassInfo, AccessorsStoredPredicatesAndDefaults) {
    const ClassInfo& c = TLevel3::StaticClassInfo();
    auto a = Make<TLevel3>();
    auto b = Make<TLevel3>();
    b->leaf = 2.5;
    const PropInfo* leaf = c.FindProp(u"Leaf");
    EXPECT_FALSE(leaf->IsStored(*a));
    EXPECT_TRUE(leaf->IsStored(*b));
    EXPECT_EQ(leaf->Get(*b).AsDouble(), 2.5);

    const PropInfo* mid = c.FindProp(u"Mid");
    EXPECT_TRUE(mid->HasDefault());
    EXPECT_EQ(mid->Default, 5);
    // Mid was registered with accessors, so the Variant reaches mid_ through SetMid.
    mid->Set(*a, Variant(12));
    EXPECT_EQ(a->GetMid(), 12);
    // Zeta starts at 0 but never called Default, and an initial value alone does not count as a
    // default.
    EXPECT_EQ(c.FindProp(u"Zeta")->HasDefault(), false);

    const PropInfo* ro = c.FindProp(u"ReadOnly");
    EXPECT_FALSE(ro->HasSetter());
    EXPECT_EQ(ro->Kind(), TTypeKind::tkInt64);
    EXPECT_EQ(ro->Get(*a).AsInt64(), 99);
}

TEST(ClassInfo, KitchenSinkKinds) {
    using test::TKitchenSink;
    const ClassInfo& c = TKitchenSink::StaticClassInfo();
    struct Case {
        const char16_t* name;
        TTypeKind kind;
    } cases[] = {
        {u"I8", TTypeKind::tkInteger},       {u"Card", TTypeKind::tkInteger},
        {u"Ch", TTypeKind::tkChar},          {u"WCh", TTypeKind::tkWChar},
        {u"Flag", TTypeKind::tkEnumeration}, {u"Colour", TTypeKind::tkEnumeration},
        {u"Colours", TTypeKind::tkSet},      {u"I64", TTypeKind::tkInt64},
        {u"U64", TTypeKind::tkInt64},        {u"Sgl", TTypeKind::tkFloat},
        {u"When", TTypeKind::tkFloat},       {u"Ansi", TTypeKind::tkLString},
        {u"WideText", TTypeKind::tkWString}, {u"Text", TTypeKind::tkUString},
        {u"Any", TTypeKind::tkVariant},      {u"Tags", TTypeKind::tkDynArray},
        {u"Child", TTypeKind::tkClass},      {u"Items", TTypeKind::tkClass},
    };
    for (const auto& k : cases) {
        const PropInfo* p = c.FindProp(k.name);
        ASSERT_NE(p, nullptr) << StringToUtf8(k.name);
        EXPECT_EQ(p->Kind(), k.kind) << StringToUtf8(k.name);
    }
    // Kinds are coarse: I8 and Card share tkInteger, I64 and U64 share tkInt64, so the type's
    // further attributes must tell them apart.
    EXPECT_TRUE(c.FindProp(u"Card")->Type->IsCardinal());
    EXPECT_TRUE(c.FindProp(u"Flag")->Type->IsBoolean());
    EXPECT_TRUE(c.FindProp(u"U64")->Type->IsUnsigned);
    EXPECT_EQ(c.FindProp(u"When")->Type->DateKind, TDateKind::DateTime);
    EXPECT_EQ(c.FindProp(u"Day")->Type->DateKind, TDateKind::Date);
    EXPECT_FALSE(c.FindProp(u"Child")->HasSetter());
    EXPECT_FALSE(c.FindProp(u"NeverStored")->IsStored(*Make<TKitchenSink>()));

    auto sink = Make<TKitchenSink>();
    sink->Colours = {test::TColour::clRed, test::TColour::clBlue};
    const PropInfo* colours = c.FindProp(u"Colours");
    // A set travels as an unsigned integer, with 0 as the empty set.
    EXPECT_EQ(SetToString(colours->Type, colours->Get(*sink).AsUInt64()), u"[clRed,clBlue]");
    // Set replaces the whole value: red and blue go, only green stays.
    colours->Set(
        *sink, Variant(static_cast<unsigned long long>(StringToSet(colours->Type, u"[clGreen]"))));
    EXPECT_EQ(sink->Colours, test::TColours{test::TColour::clGreen});
    EXPECT_EQ(SetToString(colours->Type, 0), u"[]");
    EXPECT_THROW(StringToSet(colours->Type, u"[clPink]"), EConvertError);

    sink->Tags = {u"a", u"b"};
    Variant tags = c.FindProp(u"Tags")->Get(*sink);
    EXPECT_EQ(tags.ArrayCount(), 2);
    c.FindProp(u"Tags")->Set(*sink, VarArrayOf({Variant(u"x")}));
    EXPECT_EQ(sink->Tags, std::vector<String>{u"x"});

    // Pointer equality: the Variant carries the child itself, not a copy.
    EXPECT_EQ(c.FindProp(u"Child")->Get(*sink).AsObject(), sink->Child.get());
    // Ordinals count from zero, and names are matched without regard to case.
    EXPECT_EQ(c.FindProp(u"Colour")->Type->EnumName(2), u"clBlue");
    EXPECT_EQ(c.FindProp(u"Colour")->Type->EnumValue(u"CLGREEN"), 1);
}

TEST(Persistent, AssignFromUnrelatedClassRaises) {
    auto a = Make<TLevel1>();
    auto b = Make<TLevel2>();
    try {
        // TLevel2 descends from TLevel1, yet the copy is refused, since neither class supplies an
        // Assign of its own. The message names the source first, then the target.
        a->Assign(b.get());
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"Cannot assign a TLevel2 to a TLevel1");
    }
}

}  // namespace
}  // namespace qz
