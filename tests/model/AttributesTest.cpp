/*
 * Pins down how attributes and attribute lists behave: typing, lookup, change reports, lifetime,
 * copying and text forms. The tests of change reports hang small watchers on attributes, lists and
 * list owners; these append to a shared log, and comparing it whole catches a missing, extra or
 * misplaced call. The numbers in the log stand for the changes that cause them here: 1 name, 2
 * label, 3 type, 4 value, 5 added to a list, 6 removed from it, 7 and 8 a member added to or
 * removed from the list of an owner. A further class logs its own end, which shows when members
 * are freed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/ListSupport.h"
#include "Common/Model/Attributes.h"

namespace qz {
namespace {

// One line per call a watcher saw, in call order, shared by all watchers of a test.
using Log = std::vector<std::string>;

std::string Narrow(const String& s) {
    return StringToUtf8(s);
}

// Writes tag:name:change, with the other attribute's name as a fourth part when one is passed, as
// in owner:Owner:7:Amount. The name is read during the call, so a rename shows the new one. The
// log is held by reference and must be alive whenever a report can arrive.
class TAttributeWatcher : public TInterfacedObject, public TAttributeChange {
  public:
    TAttributeWatcher(Log& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
    void Invoke(const Ref<IAttribute>& a, std::int32_t change,
                const Ref<IAttribute>& other) override {
        log_.push_back(tag_ + ":" + Narrow(a->GetName()) + ":" + std::to_string(change) +
                       (other ? ":" + Narrow(other->GetName()) : std::string()));
    }

  private:
    Log& log_;
    std::string tag_;
};

// Writes the count the list has at the moment of the call, which shows whether the change was
// already made: list:1 on the first Add means the member was in place when the watcher was called.
class TListWatcher : public TInterfacedObject, public TAttributesChange {
  public:
    TListWatcher(Log& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
    void Invoke(const Ref<IAttributes>& list) override {
        log_.push_back(tag_ + ":" + std::to_string(list->Count()));
    }

  private:
    Log& log_;
    std::string tag_;
};

// An attribute that writes its end into the log, and copies as its own class.
class TTrackedAttribute : public TAttribute {
  public:
    explicit TTrackedAttribute(Log* log = nullptr) : log_(log) {}
    // Writes while the attribute ends, so a log passed in must outlive the attribute. The test
    // that passes one declares the log before the list for this reason.
    ~TTrackedAttribute() override {
        if (log_) log_->push_back("freed:" + Narrow(Name()));
    }
    // Makes a blank instance without a log, so copies end silently. The contents are not copied
    // here; the test of Assign looks for this class in the copied list.
    Ref<TAttribute> NewInstance() const override { return Make<TTrackedAttribute>(); }

  private:
    Log* log_;
};

Ref<TAttributeChange> Watch(Log& log, const char* tag) {
    return Ref<TAttributeChange>(Make<TAttributeWatcher>(log, tag));
}
Ref<TAttributesChange> WatchList(Log& log, const char* tag) {
    return Ref<TAttributesChange>(Make<TListWatcher>(log, tag));
}

// Integers go by range: the 8 and 16 bit kinds and int32 give dtInteger, while uint32 already
// gives dtLargeint, as its upper half does not fit a signed 32 bit number. Dates, errors, arrays
// and variants without a value give dtSpec.
TEST(Attribute, TypeFromVariant) {
    struct Case {
        const char* what;
        Variant value;
        TFieldDataType expected;
    };
    // An array of integers is expected to give dtSpec, not the type of its elements.
    Variant array = VarArrayCreate(0, 1, varInteger);
    const Case cases[] = {
        {"empty", Variant(), dtSpec},
        {"null", Variant::Null(), dtSpec},
        {"int16", Variant(static_cast<short>(1)), dtInteger},
        {"int32", Variant(1), dtInteger},
        {"int8", Variant(static_cast<signed char>(1)), dtInteger},
        {"uint8", Variant(static_cast<unsigned char>(1)), dtInteger},
        {"uint16", Variant(static_cast<unsigned short>(1)), dtInteger},
        {"uint32", Variant(1u), dtLargeint},
        {"int64", Variant(1LL), dtLargeint},
        {"uint64", Variant(1ULL), dtLargeint},
        {"single", Variant(1.5f), dtFloat},
        {"double", Variant(1.5), dtDouble},
        {"currency", Variant(TCurrency::FromRaw(15000)), dtCurrency},
        {"date", Variant::FromDate(45000.5), dtSpec},
        {"bool", Variant(true), dtBoolean},
        {"ole string", Variant::FromOleStr(u"x"), dtVarString},
        {"ansi string", Variant::FromAnsi("x"), dtVarString},
        {"string", Variant(u"x"), dtVarString},
        {"interface", Variant(Ref<IInterface>(Make<TAttribute>())), dtObject},
        {"object", Variant::FromObject(nullptr), dtObject},
        {"error", Variant::FromError(5), dtSpec},
        {"array", array, dtSpec},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TAttribute::TypeFromVariant(c.value), c.expected) << c.what;
}

// The variant decides the type unless one is passed: 1 with dtMemo gives dtMemo, 1 alone gives
// dtInteger. A type other than dtSpec is settled, and later values do not move it.
TEST(Attribute, ConstructorsAndTypes) {
    Ref<TAttribute> blank = Make<TAttribute>();
    EXPECT_EQ(blank->GetType(), dtSpec);
    EXPECT_EQ(blank->GetParent(), nullptr);

    Ref<TAttribute> dated = Make<TAttribute>(u"D", Variant::FromDate(45000.0));
    EXPECT_EQ(dated->GetType(), dtSpec);
    Ref<TAttribute> typed = Make<TAttribute>(u"T", Variant(1), dtMemo);
    EXPECT_EQ(typed->GetType(), dtMemo);

    // An integer attribute stays one when it is later given a string.
    Ref<TAttribute> number = Make<TAttribute>(u"N", Variant(1));
    EXPECT_EQ(number->GetType(), dtInteger);
    number->SetValue(Variant(u"text"));
    EXPECT_EQ(number->GetType(), dtInteger);
    // A dtSpec attribute takes the type of its first typed value, without a type report.
    Log log;
    dated->OnChange(&log, Watch(log, "w"));
    dated->SetValue(Variant(2.5));
    EXPECT_EQ(dated->GetType(), dtDouble);
    EXPECT_EQ(log, (Log{"w:D:4"}));
}

// Eleven setter calls give six reports. The two label changes give 2 each, dtLargeint gives 3, the
// string "1" and the int64 1 give 4 each, and the rename gives 1. The last entry already carries
// the name Other, so the report comes after the new name is stored.
TEST(Attribute, ChangesReported) {
    Ref<TAttribute> a = Make<TAttribute>(u"Name", Variant(1));
    Log log;
    a->OnChange(&log, Watch(log, "w"));

    a->SetName(u"NAME");  // case only: ignored, the old letters stay
    EXPECT_EQ(a->GetName(), u"Name");
    a->SetLabel(u"Label");
    a->SetLabel(u"Label");
    a->SetLabel(u"label");  // case counts for labels
    a->SetType(dtInteger);  // unchanged
    a->SetType(dtLargeint);
    a->SetValue(Variant(1));          // the same value
    a->SetValue(Variant(u"1"));       // another type: a change
    a->SetValue(Variant(1LL));        // int64 1 is not int32 1
    a->SetOldValue(Variant(u"old"));  // never reported
    a->SetName(u"Other");
    EXPECT_EQ(log, (Log{"w:Name:2", "w:Name:2", "w:Name:3", "w:Name:4", "w:Name:4", "w:Other:1"}));
    EXPECT_EQ(a->GetOldValue(), Variant(u"old"));
}

// A key stands for one registration: a second callback under a key in use throws and changes
// nothing, and an empty callback removes the key.
TEST(Attribute, Watchers) {
    Ref<TAttribute> a = Make<TAttribute>(u"A", Variant());
    Log log;
    int key1 = 0;
    int key2 = 0;
    a->OnChange(&key1, Watch(log, "one"));
    try {
        a->OnChange(&key1, Watch(log, "dup"));
        FAIL() << "a key registered twice";
    } catch (const EDictionaryError& e) {
        EXPECT_EQ(e.Message(), u"Duplicates not allowed");
    }
    a->OnChange(&key2, Watch(log, "two"));
    a->SetValue(Variant(1));
    // Sorted, so the test does not depend on which of the two watchers is called first.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (Log{"one:A:4", "two:A:4"}));  // the first callback stayed

    log.clear();
    a->OnChange(&key1, Ref<TAttributeChange>());
    a->OnChange(&key1, Ref<TAttributeChange>());  // absent: nothing
    a->SetValue(Variant(2));
    EXPECT_EQ(log, (Log{"two:A:4"}));

    Ref<TAttribute> unwatched = Make<TAttribute>();
    unwatched->OnChange(&key1, Ref<TAttributeChange>());  // no dictionary yet: nothing
    unwatched->SetValue(Variant(1));
}

// Assign is quiet where SetValue is not: the value goes from "x" to 3, yet neither the target's
// watcher nor the modified flag of its list takes note. The type is copied as well, and an empty
// source resets the target to a blank attribute.
TEST(Attribute, Assign) {
    Ref<TAttribute> source = Make<TAttribute>(u"S", Variant(3));
    source->SetLabel(u"Source");
    source->SetOldValue(Variant(2));
    Ref<TAttributes> list = Make<TAttributes>();
    Ref<IAttribute> target = list->Add(u"T", Variant(u"x"));
    list->IsModified(false);
    Log log;
    target->OnChange(&log, Watch(log, "t"));
    target->Assign(Ref<IAttribute>(source));
    EXPECT_EQ(target->GetName(), u"S");
    EXPECT_EQ(target->GetLabel(), u"Source");
    EXPECT_EQ(target->GetType(), dtInteger);
    EXPECT_EQ(target->GetValue(), Variant(3));
    EXPECT_EQ(target->GetOldValue(), Variant(2));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(list->IsModified());
    target->Assign(Ref<IAttribute>());
    EXPECT_EQ(target->GetName(), u"");
    EXPECT_EQ(target->GetType(), dtSpec);
    EXPECT_TRUE(target->GetValue().IsEmpty());
    EXPECT_TRUE(target->GetOldValue().IsEmpty());
}

// One Add reports in a fixed order: the list's watchers, the member's, then those of the list's
// owner. Names need not be unique: Name and NAME are both kept, and lookup by name ignores case
// and gives the first, at index 1. The second is reached by index or by reference.
TEST(Attributes, AddAndLookUp) {
    Ref<TAttributes> list = Make<TAttributes>();
    Ref<TAttribute> owner = Make<TAttribute>(u"Owner", Variant());
    list->SetParent(owner.get());
    Log log;
    int key = 0;
    // One key serves three objects here: a key has to be unique only among the watchers of one
    // object.
    owner->OnChange(&key, Watch(log, "owner"));
    list->OnChange(&key, WatchList(log, "list"));

    Ref<TAttribute> a = Make<TAttribute>(u"Amount", Variant(5));
    a->OnChange(&key, Watch(log, "a"));
    EXPECT_EQ(list->Add(Ref<IAttribute>(a)), Ref<IAttribute>(a));
    EXPECT_EQ(log, (Log{"list:1", "a:Amount:5", "owner:Owner:7:Amount"}));
    EXPECT_EQ(a->GetParent(), Ref<IAttributes>(list));
    EXPECT_EQ(list->GetParent(), Ref<IAttribute>(owner));

    Ref<IAttribute> first = list->Add(u"Name", Variant(u"one"));
    Ref<IAttribute> second = list->Add(u"NAME", Variant(u"two"));
    EXPECT_EQ(first->GetType(), dtVarString);
    EXPECT_EQ(list->Count(), 3);
    EXPECT_EQ(list->Get(u"name"), first);
    EXPECT_EQ(list->Value(u"naME"), Variant(u"one"));
    EXPECT_TRUE(list->Value(u"none").IsEmpty());
    EXPECT_EQ(list->Get(u"none"), nullptr);
    EXPECT_EQ(list->IndexOf(u"NAME"), 1);
    EXPECT_EQ(list->IndexOf(second), 2);
    EXPECT_EQ(list->IndexOf(Ref<IAttribute>()), -1);
    EXPECT_EQ(list->IndexOf(Ref<IAttribute>(Make<TAttribute>())), -1);
    EXPECT_EQ(list->Value(2), Variant(u"two"));
    // Past the end, Value answers an empty variant, as it does for an unknown name, while Get by
    // index throws.
    EXPECT_TRUE(list->Value(3).IsEmpty());
    EXPECT_THROW(list->Get(3), EArgumentOutOfRange);
    EXPECT_THROW(list->Add(Ref<IAttribute>()), EArgumentException);
}

// The five adding calls must fail with the same message and leave the count at 1. Set and
// AddOrUpdate are refused only when the name is new; with a name that is found they change the
// member.
TEST(Attributes, ReadOnlyRefusesNewMembersOnly) {
    Ref<TAttributes> list = Make<TAttributes>();
    list->Add(u"A", Variant(1));
    list->SetReadOnly(true);
    struct Case {
        const char* what;
        void (*add)(TAttributes& l);
    };
    const Case cases[] = {
        {"Add", [](TAttributes& l) { l.Add(Ref<IAttribute>(Make<TAttribute>(u"B", Variant()))); }},
        {"Add name", [](TAttributes& l) { l.Add(u"B", Variant(2)); }},
        {"AddOrUpdate new", [](TAttributes& l) { l.AddOrUpdate(u"B", Variant(2), Variant(1)); }},
        {"Set new", [](TAttributes& l) { l.Set(u"B", Variant(2)); }},
        {"_Add", [](TAttributes& l) { l._Add(); }},
    };
    for (const Case& c : cases) {
        try {
            c.add(*list);
            // Records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << c.what << " added to a read-only list";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Cannot add attribute, Attributes list is in ReadOnly state")
                << c.what;
            // The catch takes derived classes too, so the name is compared to make sure that
            // Exception itself was thrown.
            EXPECT_EQ(e.ClassName(), u"Exception") << c.what;
        }
        EXPECT_EQ(list->Count(), 1) << c.what;
    }
    // Existing members still change.
    list->Set(u"a", Variant(10));
    Ref<IAttribute> a = list->AddOrUpdate(u"A", Variant(11), Variant(10));
    EXPECT_EQ(a->GetValue(), Variant(11));
    EXPECT_EQ(a->GetOldValue(), Variant(10));
    list->Set(0, Variant(12));
    EXPECT_EQ(list->Value(u"A"), Variant(12));
}

// The second argument of AddOrUpdate becomes the value, the third the old value. The name x finds
// X, so the same attribute comes back, changed from 1 to 2. Set adds a missing name as well.
TEST(Attributes, AddOrUpdateAndSet) {
    Ref<TAttributes> list = Make<TAttributes>();
    Ref<IAttribute> added = list->AddOrUpdate(u"X", Variant(1), Variant(0));
    EXPECT_EQ(added->GetOldValue(), Variant(0));
    Ref<IAttribute> updated = list->AddOrUpdate(u"x", Variant(2), Variant(1));
    EXPECT_EQ(updated, added);
    EXPECT_EQ(added->GetValue(), Variant(2));
    EXPECT_EQ(added->GetOldValue(), Variant(1));
    list->Set(u"Y", Variant(u"y"));
    EXPECT_EQ(list->Count(), 2);
    // Blanks the values but keeps the members and their types: Y, at index 1, still has the
    // dtVarString it got from its first value.
    list->Empty();
    EXPECT_TRUE(list->Value(u"X").IsEmpty());
    EXPECT_TRUE(list->Value(u"Y").IsEmpty());
    EXPECT_EQ(list->Get(1)->GetType(), dtVarString);
}

// The modified flag follows changes of value: 1 over 1 leaves it alone, 2 over 1 sets it and calls
// the list's watcher, and a new label does not touch it.
TEST(Attributes, ValueChangesMarkTheList) {
    Ref<TAttributes> list = Make<TAttributes>();
    Ref<IAttribute> a = list->Add(u"A", Variant(1));
    EXPECT_FALSE(list->IsModified());  // adding is not a value change
    Log log;
    int key = 0;
    list->OnChange(&key, WatchList(log, "list"));
    a->SetValue(Variant(1));
    EXPECT_FALSE(list->IsModified());
    EXPECT_TRUE(log.empty());
    a->SetValue(Variant(2));
    EXPECT_TRUE(list->IsModified());
    EXPECT_EQ(log, (Log{"list:1"}));
    list->IsModified(false);
    EXPECT_EQ(log.size(), 1u);  // false calls nobody
    a->SetLabel(u"label");
    EXPECT_FALSE(list->IsModified());
}

// Within Delete the member's watchers come first, then the owner's, and the release last, so a
// watcher still meets a living attribute and can read its name. The release frees the attribute
// only if nobody else holds it.
TEST(Attributes, DeleteTellsBeforeFreeing) {
    Log log;
    Ref<TAttributes> list = Make<TAttributes>();
    Ref<TAttribute> owner = Make<TAttribute>(u"Owner", Variant());
    list->SetParent(owner.get());
    int key = 0;
    owner->OnChange(&key, Watch(log, "owner"));
    auto add = [&](const char16_t* name) {
        // This local reference ends with the lambda and leaves the list as the sole holder, which
        // is why Delete frees the attribute at once.
        Ref<TTrackedAttribute> a = Make<TTrackedAttribute>(&log);
        a->SetName(name);
        a->OnChange(&key, Watch(log, "member"));
        list->Add(Ref<IAttribute>(a));
    };
    add(u"A");
    add(u"B");
    add(u"C");
    log.clear();

    list->Delete(u"b");
    EXPECT_EQ(log, (Log{"member:B:6", "owner:Owner:8:B", "freed:B"}));
    log.clear();
    // With B gone the list is A, C, so index 0 is A, and C moves there afterwards.
    list->Delete(0);
    EXPECT_EQ(log, (Log{"member:A:6", "owner:Owner:8:A", "freed:A"}));
    log.clear();
    list->Delete(u"none");
    EXPECT_TRUE(log.empty());

    // Held elsewhere: told, not freed, still pointing to the list.
    Ref<IAttribute> c = list->Get(0);
    list->Delete(c);
    EXPECT_EQ(log, (Log{"member:C:6", "owner:Owner:8:C"}));
    EXPECT_EQ(c->GetParent(), Ref<IAttributes>(list));
    EXPECT_EQ(list->Count(), 0);
    log.clear();
    list->Delete(c);  // no longer a member
    list->Delete(Ref<IAttribute>());
    EXPECT_TRUE(log.empty());
    // The last reference goes here, and the attribute with it.
    c = nullptr;
    EXPECT_EQ(log, (Log{"freed:C"}));
}

// One attribute may stand in a list twice. Deleting it by reference takes out both entries: the
// list reports after each, going from 3 to 2 and then to 1, while the attribute is told once,
// after both are gone.
TEST(Attributes, DeleteAttributeRemovesEveryEntryOnce) {
    Ref<TAttributes> list = Make<TAttributes>();
    Ref<TAttribute> twice = Make<TAttribute>(u"T", Variant());
    list->Add(Ref<IAttribute>(twice));
    list->Add(u"Other", Variant());
    list->Add(Ref<IAttribute>(twice));
    Log log;
    int key = 0;
    twice->OnChange(&key, Watch(log, "t"));
    list->OnChange(&key, WatchList(log, "list"));
    list->Delete(Ref<IAttribute>(twice));
    EXPECT_EQ(log, (Log{"list:2", "list:1", "t:T:6"}));
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Get(0)->GetName(), u"Other");
}

// Sets quiet changes beside reported ones: Swap calls nobody, while Detach, Set with an attribute
// and Clear call the list's watchers but not those of the members.
TEST(Attributes, DetachClearSwapAndSet) {
    Ref<TAttributes> list = Make<TAttributes>();
    Ref<IAttribute> a = list->Add(u"A", Variant(1));
    Ref<IAttribute> b = list->Add(u"B", Variant(2));
    Ref<IAttribute> c = list->Add(u"C", Variant(3));
    Log log;
    int key = 0;
    list->OnChange(&key, WatchList(log, "list"));
    for (const Ref<IAttribute>& m : {a, b, c}) m->OnChange(&key, Watch(log, "member"));

    // A, B, C becomes C, B, A, and the swap by reference then gives C, A, B.
    list->Swap(0, 2);
    list->Swap(a, b);
    EXPECT_EQ(list->Get(0), c);
    EXPECT_EQ(list->Get(1), a);
    EXPECT_EQ(list->Get(2), b);
    EXPECT_TRUE(log.empty());
    EXPECT_THROW(list->Swap(a, Ref<IAttribute>(Make<TAttribute>())), EArgumentOutOfRange);

    list->Detach(a);
    EXPECT_EQ(log, (Log{"list:2"}));  // the member is not told
    EXPECT_EQ(a->GetParent(), Ref<IAttributes>(list));
    EXPECT_EQ(list->IndexOf(a), -1);
    list->Detach(a);  // not a member: nothing
    EXPECT_EQ(log.size(), 1u);

    // Putting an attribute in place of a member: removal and addition reported, no parent.
    log.clear();
    Ref<TAttribute> d = Make<TAttribute>(u"D", Variant(4));
    // The list is C, B at this point. D takes the place of C, so the length never drops and both
    // reports carry 2.
    list->Set(0, Ref<IAttribute>(d));
    list->Set(5, Ref<IAttribute>(d));  // beyond the list: nothing
    EXPECT_EQ(log, (Log{"list:2", "list:2"}));
    EXPECT_EQ(list->Get(0), Ref<IAttribute>(d));
    EXPECT_EQ(d->GetParent(), nullptr);
    EXPECT_EQ(c->GetParent(), Ref<IAttributes>(list));

    log.clear();
    // The list holds D and B here, so the reported counts fall to 1 and then 0.
    list->Clear();
    EXPECT_EQ(log, (Log{"list:1", "list:0"}));  // once per member, members not told
    EXPECT_EQ(b->GetParent(), Ref<IAttributes>(list));
}

// A member's link to its parent does not keep the list alive: when the list's own reference goes,
// the list is freed and the survivor must answer null instead of a stale address.
TEST(Attributes, DestroyedListLeavesNoBackPointers) {
    Ref<IAttribute> survivor;
    {
        Ref<TAttributes> list = Make<TAttributes>();
        survivor = list->Add(u"S", Variant(1));
        EXPECT_EQ(survivor->GetParent(), Ref<IAttributes>(list));
    }
    EXPECT_EQ(survivor->GetParent(), nullptr);
    survivor->SetValue(Variant(2));  // no list left to mark
    EXPECT_EQ(survivor->GetValue(), Variant(2));
}

// Attributes taken out of a list keep pointing to it while it lives; once it is freed they
// answer no parent and their value changes reach nothing (clean under AddressSanitizer).
TEST(Attributes, AttributesLetGoOutliveTheirList) {
    // The cases differ in how the attribute leaves the list. The last one does not let it leave,
    // so the list ends with the attribute still inside.
    struct Case {
        const char* how;
        void (*letGo)(TAttributes& list, const Ref<IAttribute>& a);
    };
    const Case cases[] = {
        {"deleted by name",
         [](TAttributes& l, const Ref<IAttribute>& a) { l.Delete(a->GetName()); }},
        {"deleted by attribute", [](TAttributes& l, const Ref<IAttribute>& a) { l.Delete(a); }},
        {"deleted by index",
         [](TAttributes& l, const Ref<IAttribute>& a) { l.Delete(l.IndexOf(a)); }},
        {"detached", [](TAttributes& l, const Ref<IAttribute>& a) { l.Detach(a); }},
        {"cleared", [](TAttributes& l, const Ref<IAttribute>&) { l.Clear(); }},
        {"kept as member", [](TAttributes&, const Ref<IAttribute>&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Log log;
        int key = 0;
        // Declared outside the block, so the attribute outlives the list, whose one reference ends
        // with the block.
        Ref<IAttribute> kept;
        {
            Ref<TAttributes> list = Make<TAttributes>();
            // Puts K at index 1, so deleting by index has to find it behind another member.
            list->Add(u"Other", Variant(0));
            kept = list->Add(u"K", Variant(1));
            c.letGo(*list, kept);
            EXPECT_EQ(kept->GetParent(), Ref<IAttributes>(list));
            // Cleared, so that finding the flag set below can only come from the value change.
            list->IsModified(false);
            kept->SetValue(Variant(2));  // the living list is still told
            EXPECT_TRUE(list->IsModified());
        }
        EXPECT_EQ(kept->GetParent(), nullptr);
        kept->OnChange(&key, Watch(log, "k"));
        kept->SetValue(Variant(3));
        EXPECT_EQ(kept->GetValue(), Variant(3));
        EXPECT_EQ(log, (Log{"k:K:4"}));  // the attribute's own watchers still hear it
    }
}

// Assign drops the target's old members and fills it with new ones, each made in the class of its
// source member. Label and old value come along, the modified and read-only states match the
// source, and the parent of a copy is the target list.
TEST(Attributes, AssignCopiesWithTheMembersClasses) {
    Ref<TAttributes> source = Make<TAttributes>();
    Ref<TTrackedAttribute> tracked = Make<TTrackedAttribute>();
    tracked->SetName(u"T");
    tracked->SetLabel(u"Tracked");
    tracked->SetValue(Variant(1));
    source->Add(Ref<IAttribute>(tracked));
    source->Add(u"P", Variant(u"plain"))->SetOldValue(Variant(u"was"));
    source->IsModified(true);
    source->SetReadOnly(true);

    Ref<TAttributes> copy = Make<TAttributes>();
    copy->Add(u"gone", Variant());
    copy->Assign(Ref<IAttributes>(source));
    ASSERT_EQ(copy->Count(), 2);
    // The cast on the object behind the interface tells the classes apart: T must come out as the
    // tracked class, and P must not.
    EXPECT_NE(dynamic_cast<TTrackedAttribute*>(copy->Get(0)->_obj()), nullptr);
    EXPECT_EQ(dynamic_cast<TTrackedAttribute*>(copy->Get(1)->_obj()), nullptr);
    EXPECT_NE(copy->Get(0), Ref<IAttribute>(tracked));
    EXPECT_EQ(copy->Get(0)->GetLabel(), u"Tracked");
    EXPECT_EQ(copy->Get(1)->GetOldValue(), Variant(u"was"));
    EXPECT_EQ(copy->Get(1)->GetParent(), Ref<IAttributes>(copy));
    EXPECT_TRUE(copy->IsModified());
    EXPECT_TRUE(copy->GetReadOnly());

    // A read-only target is cleared and then refuses the first copy.
    EXPECT_THROW(copy->Assign(Ref<IAttributes>(source)), Exception);
    EXPECT_EQ(copy->Count(), 0);

    source->SetReadOnly(false);
    source->Assign(Ref<IAttributes>(source));  // onto itself: kept
    EXPECT_EQ(source->Count(), 2);
    source->Assign(Ref<IAttributes>());
    EXPECT_EQ(source->Count(), 0);
}

// Empty parts are left out of the text: C has no value, so just its name is written. Reading
// replaces the members, matches keys without regard to case, and takes the type from the value:
// 2.5 gives dtDouble, and a member without a value stays dtSpec.
TEST(Attributes, TextForm) {
    Ref<TAttributes> list = Make<TAttributes>();
    list->Add(u"A", Variant(1));
    Ref<IAttribute> b = list->Add(u"B", Variant(u"x"));
    b->SetOldValue(Variant(u"y"));
    b->SetLabel(u"never written");
    list->Add(u"C", Variant());
    EXPECT_EQ(list->ToString(),
              u"[{\"name\":\"A\",\"value\":1},{\"name\":\"B\",\"value\":\"x\",\"oldValue\":\"y\"},"
              u"{\"name\":\"C\"}]");

    Ref<TAttributes> read = Make<TAttributes>();
    read->Add(u"stale", Variant());
    read->FromString(
        u"[{\"name\":\"N\",\"value\":2.5,\"oldValue\":1},{\"NAME\":\"S\",\"value\":\"s\"},"
        u"{\"name\":\"E\"}]");
    ASSERT_EQ(read->Count(), 3);
    EXPECT_EQ(read->Get(0)->GetName(), u"N");
    EXPECT_EQ(read->Get(0)->GetType(), dtDouble);  // from the value read
    EXPECT_EQ(read->Get(0)->GetOldValue().AsInt64(), 1);
    EXPECT_EQ(read->Get(1)->GetType(), dtVarString);
    EXPECT_EQ(read->Get(2)->GetType(), dtSpec);
    EXPECT_EQ(read->Get(0)->GetParent(), Ref<IAttributes>(read));
    EXPECT_TRUE(read->IsModified());  // values arrive through SetValue

    // Read-only: cleared, then the first member fails.
    read->SetReadOnly(true);
    EXPECT_THROW(read->FromString(u"[{\"name\":\"A\"}]"), Exception);
    EXPECT_EQ(read->Count(), 0);
}

// A log list writes an object with the members under items, while ToString(true) writes the bare
// array a plain list gives. The choice is a flag on the object that holds for one call, so it is
// checked to be false again after writing, reading and a failed read.
TEST(LogAttributes, TextForms) {
    Ref<TLogAttributes> log = Make<TLogAttributes>();
    log->Add(u"A", Variant(1));
    log->SetMasterLogID(u"M1");
    log->SetLogID(u"L1");
    log->SetLogLabel(u"Changed");
    const String full = log->ToString();
    EXPECT_EQ(full,
              u"{\"items\":[{\"name\":\"A\",\"value\":1}],\"masterLogID\":\"M1\",\"logID\":\"L1\","
              u"\"logLabel\":\"Changed\"}");
    EXPECT_FALSE(log->_IsSimpleList());

    Ref<TAttributes> plain = Make<TAttributes>();
    plain->Add(u"A", Variant(1));
    EXPECT_EQ(log->ToString(true), plain->ToString());
    EXPECT_EQ(log->ToString(true), u"[{\"name\":\"A\",\"value\":1}]");
    EXPECT_FALSE(log->_IsSimpleList());
    EXPECT_EQ(log->ToString(false), full);

    Ref<TLogAttributes> back = Make<TLogAttributes>();
    back->FromString(full);
    EXPECT_EQ(back->GetMasterLogID(), u"M1");
    EXPECT_EQ(back->GetLogID(), u"L1");
    EXPECT_EQ(back->GetLogLabel(), u"Changed");
    ASSERT_EQ(back->Count(), 1);
    // Written from an int32 and expected back as an int64; the name is found without regard to
    // case.
    EXPECT_EQ(back->Value(u"a"), Variant(1LL));

    Ref<TLogAttributes> members = Make<TLogAttributes>();
    members->SetLogID(u"kept");
    // With true, the reader takes a bare array in place of the object form.
    members->FromString(u"[{\"name\":\"X\",\"value\":\"x\"},{\"name\":\"Y\"}]", true);
    EXPECT_EQ(members->Count(), 2);
    // Only the members are expected; the reader resets what the input does not mention.
    EXPECT_EQ(members->GetLogID(), u"");
    EXPECT_FALSE(members->_IsSimpleList());

    // The flag is reset also when reading fails.
    members->SetReadOnly(true);
    EXPECT_THROW(members->FromString(u"[{\"name\":\"Z\"}]", true), Exception);
    EXPECT_FALSE(members->_IsSimpleList());

    // Reached through its interfaces.
    Ref<ILogAttributes> intf(log);
    Ref<IAttributes> asList(intf);
    EXPECT_EQ(asList->Count(), 1);
    EXPECT_EQ(intf->GetLogID(), u"L1");
}

}  // namespace
}  // namespace qz
