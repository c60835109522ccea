/*
 * Checks who frees a value, and when, in the two dictionary kinds: one holding plain pointers with
 * an owning flag, one holding counted references. The test values append their id to a string
 * owned by the test when they are destroyed, so that string records which values died, how often
 * and in what order. Each test compares it after a dictionary call, which catches a missing free,
 * an early one and a double one. The string is declared before the dictionary and the values,
 * because their destructors still write to it at the end of the scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Common/Foundation/Core/InterfacedObjectDictionary.h"
#include "Common/Foundation/Core/ObjectDictionary.h"

namespace qz {
namespace {

class TValue : public TObject {
  public:
    TValue(char id, std::string* freed) : id(id), freed_(freed) {}
    ~TValue() override { *freed_ += id; }
    const char id;

  private:
    std::string* freed_;
};

using TOwningMap = TObjectDictionary<String, TValue>;

// With owner true the map takes released pointers, so overwriting k frees a and leaving the block
// frees b, giving "ab". With owner false the unique_ptrs keep both objects, and the string must
// still be empty after the map is gone.
TEST(ObjectDictionary, OverwritingAKeyFreesTheOldValueOnlyWhenOwning) {
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "owner" : "non-owner");
        std::string freed;
        auto a = Make<TValue>('a', &freed);
        auto b = Make<TValue>('b', &freed);
        TValue* rawA = a.get();
        TValue* rawB = b.get();
        {
            TOwningMap map(owner);
            map.Add(u"k", owner ? a.release() : rawA);
            map.AddOrSetValue(u"k", owner ? b.release() : rawB);
            EXPECT_EQ(freed, owner ? "a" : "");
            EXPECT_EQ(map.Items(u"k"), rawB);
        }
        EXPECT_EQ(freed, owner ? "ab" : "") << "destruction frees what the map owns";
    }
}

// The old and the new value are one object here, so freeing the old one on overwrite would leave
// the map with a dangling pointer.
TEST(ObjectDictionary, StoringTheSameValueAgainKeepsIt) {
    std::string freed;
    TOwningMap map(true);
    TValue* a = Make<TValue>('a', &freed).release();
    map.Add(u"k", a);
    map.AddOrSetValue(u"k", a);
    EXPECT_EQ(freed, "");
    EXPECT_EQ(map.Items(u"k")->id, 'a');
}

TEST(ObjectDictionary, DetachKeepsTheValueAndRemovesAllItsKeys) {
    std::string freed;
    TOwningMap map(true);
    auto a = Make<TValue>('a', &freed);
    // The unique_ptr keeps a while the owning map also holds it. Detach has to run before the map
    // removes the value or is destroyed, or a would be deleted twice.
    map.Add(u"x", a.get());
    map.Add(u"y", Make<TValue>('b', &freed).release());
    map.Add(u"z", a.get());
    map.Detach(a.get());
    EXPECT_EQ(freed, "");
    EXPECT_FALSE(map.ContainsKey(u"x"));
    EXPECT_FALSE(map.ContainsKey(u"z"));
    EXPECT_FALSE(map.ContainsValue(a.get()));
    EXPECT_EQ(map.Count(), 1);
    // Later removals free again.
    map.Remove(u"y");
    EXPECT_EQ(freed, "b");
    a.reset();
    EXPECT_EQ(freed, "ba");
}

TEST(ObjectDictionary, AValueUnderTwoKeysIsFreedOnceWhenItsLastKeyGoes) {
    std::string freed;
    TOwningMap map(true);
    TValue* a = Make<TValue>('a', &freed).release();
    map.Add(u"x", a);
    map.Add(u"y", a);
    map.Remove(u"x");
    EXPECT_EQ(freed, "") << "still reachable through y";
    EXPECT_EQ(map.Items(u"y")->id, 'a');
    map.Remove(u"y");
    EXPECT_EQ(freed, "a");
    map.Add(u"p", Make<TValue>('c', &freed).release());
    TValue* d = Make<TValue>('d', &freed).release();
    map.Add(u"q", d);
    map.Add(u"r", d);
    map.Clear();
    // Clear may free in any order, so the letters are sorted first. The a comes from the earlier
    // Remove, and d appears once although it was stored under q and r; a double free would show as
    // "acdd".
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, "acd");
}

TEST(ObjectDictionary, KeyErrorsAndMisses) {
    std::string freed;
    TOwningMap map(true);
    map.Add(u"k", Make<TValue>('a', &freed).release());
    // The failing Add must not take ownership, so dup stays in its unique_ptr and is freed at the
    // end of the test.
    auto dup = Make<TValue>('b', &freed);
    try {
        map.Add(u"k", dup.get());
        FAIL() << "no exception";
    } catch (const EDictionaryError& e) {
        EXPECT_EQ(e.Message(), u"Duplicates not allowed");
    }
    EXPECT_EQ(map.Items(u"k")->id, 'a');
    try {
        map.Items(u"K");  // keys compare exactly by default
        FAIL() << "no exception";
    } catch (const EDictionaryError& e) {
        EXPECT_EQ(e.Message(), u"Item not found");
    }
    TValue* found = nullptr;
    EXPECT_FALSE(map.TryGetValue(u"none", found));
    EXPECT_EQ(found, nullptr);
    map.Remove(u"none");
    EXPECT_EQ(map.Extract(u"none"), nullptr);
    EXPECT_EQ(freed, "");
}

TEST(ObjectDictionary, ExtractHandsTheValueOutWithoutFreeing) {
    std::string freed;
    std::string events;
    TOwningMap map(true);
    // The handler reads v->id, so a removed value must still be alive when it is notified. The
    // sequence below gives a+ for Add, a^ for Extract, then b+ and b- for Add and Remove.
    map.SetOnValueNotify([&](TValue* const& v, TCollectionNotification n) {
        events += v->id;
        events += n == TCollectionNotification::cnAdded     ? '+'
                  : n == TCollectionNotification::cnRemoved ? '-'
                                                            : '^';
    });
    map.Add(u"k", Make<TValue>('a', &freed).release());
    std::unique_ptr<TValue> out(map.Extract(u"k"));
    EXPECT_EQ(freed, "");
    EXPECT_EQ(map.Count(), 0);
    map.Add(u"k", Make<TValue>('b', &freed).release());
    map.Remove(u"k");
    EXPECT_EQ(events, "a+a^b+b-");
    EXPECT_EQ(freed, "b");
}

TEST(ObjectDictionary, CaseInsensitiveKeysThroughTheTextHash) {
    std::string freed;
    TObjectDictionary<String, TValue, TextHash, TextEqual> map(true);
    map.Add(u"Name", Make<TValue>('a', &freed).release());
    EXPECT_TRUE(map.ContainsKey(u"NAME"));
    // The key differs from Name only in case, so this overwrites that entry: the count stays 1 and
    // a is freed.
    map.AddOrSetValue(u"name", Make<TValue>('b', &freed).release());
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(freed, "a");
}

class TCountedValue : public TInterfacedObject {
  public:
    TCountedValue(char id, std::string* destroyed) : id(id), destroyed_(destroyed) {}
    ~TCountedValue() override { *destroyed_ += id; }
    const char id;

  private:
    std::string* destroyed_;
};

TEST(InterfacedObjectDictionary, OneReferencePerEntry) {
    std::string destroyed;
    TInterfacedObjectDictionary<String, TCountedValue> map;
    {
        Ref<TCountedValue> v = Make<TCountedValue>('a', &destroyed);
        map.Add(u"x", v);
        map.Add(u"y", v);
        // Three references: the local v and one for each of the keys x and y. Leaving the block
        // drops v's, and the two removals drop the rest.
        EXPECT_EQ(v->RefCount(), 3);
    }
    map.Remove(u"x");
    EXPECT_EQ(destroyed, "");
    map.Remove(u"y");
    EXPECT_EQ(destroyed, "a");
}

TEST(InterfacedObjectDictionary, OverwriteReleasesTheOldValueAndSameValueSurvives) {
    std::string destroyed;
    TInterfacedObjectDictionary<String, TCountedValue> map;
    map.Add(u"k", Make<TCountedValue>('a', &destroyed));
    map.AddOrSetValue(u"k", map.Items(u"k").get());  // the map holds the only reference
    EXPECT_EQ(destroyed, "");
    EXPECT_EQ(map.Items(u"k")->RefCount(), 2);  // the map's and the temporary's
    map.AddOrSetValue(u"k", Make<TCountedValue>('b', &destroyed));
    EXPECT_EQ(destroyed, "a");
    // Extract must move the map's reference out rather than copy it and leave one behind, so the
    // count is 1 and the reset below destroys b.
    Ref<TCountedValue> out = map.Extract(u"k");
    EXPECT_EQ(out->RefCount(), 1) << "the map's reference passed to the caller";
    EXPECT_EQ(map.Count(), 0);
    out.reset();
    EXPECT_EQ(destroyed, "ab");
    map.Add(u"p", Make<TCountedValue>('c', &destroyed));
    map.Clear();
    EXPECT_EQ(destroyed, "abc");
    EXPECT_THROW(map.Items(u"p"), EDictionaryError);
}

}  // namespace
}  // namespace qz
