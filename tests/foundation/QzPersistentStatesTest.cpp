/*
 * Checks how the loading, saving and destroying states and the modified flag travel between
 * persistent objects, collections and their items. A state is set on one node of a small ownership
 * tree and then asked for on the others, which shows how far it reaches. Two probe classes record
 * the state from inside their own accessors, because the serializer has left it again by the time
 * it returns. Their setters also ask to be marked modified, so a clean flag after a load is a real
 * result and not the lack of an attempt.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/QzPersistent.h"
#include "Common/Foundation/Serialization/SerializationContext.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {
namespace {

// Records the states it sees from inside its own property accessors while the serializer runs.
class TStateProbe : public TQzPersistent {
    QZ_CLASSINFO(TStateProbe)
  public:
    using TQzPersistent::TQzPersistent;
    static void Describe(ClassBuilder<TStateProbe>& b) {
        b.Prop("Value", &TStateProbe::GetValue, &TStateProbe::SetValue);
    }
    // Writes its findings to mutable fields because the serializer calls it in the middle of a
    // save, and these flags are the only trace left afterwards.
    std::int32_t GetValue() const {
        seenSaving = IsSaving();
        seenLoadingOnGet = IsLoading();
        return value;
    }
    // Each call overwrites seenLoading, so the field describes the latest call only: true after a
    // load, false again after a direct call from a test.
    void SetValue(std::int32_t v) {
        value = v;
        seenLoading = IsLoading();
        SetIsModified(true);  // as setters of the system's classes do
    }
    std::int32_t value = 0;
    mutable bool seenSaving = false;
    mutable bool seenLoadingOnGet = false;
    bool seenLoading = false;
};

class TProbeItem : public TQzCollectionItem {
    QZ_CLASSINFO(TProbeItem)
  public:
    using TQzCollectionItem::TQzCollectionItem;
    static void Describe(ClassBuilder<TProbeItem>& b) {
        b.Prop("Value", &TProbeItem::GetValue, &TProbeItem::SetValue);
    }
    std::int32_t GetValue() const { return value; }
    void SetValue(std::int32_t v) {
        value = v;
        seenLoading = IsLoading();
        SetIsModified(true);
    }
    // The cast gives null for a source of another class; value is then kept and the base call
    // decides, which raises EConvertError for a TStateProbe source.
    void Assign(const TPersistent* source) override {
        if (auto* s = dynamic_cast<const TProbeItem*>(source)) value = s->value;
        TQzCollectionItem::Assign(source);
    }
    std::int32_t value = 0;
    bool seenLoading = false;
};

QZ_DEFINE_CLASSINFO(TStateProbe, TQzPersistent);
QZ_DEFINE_CLASSINFO(TProbeItem, TQzCollectionItem);

// root (persistent) -> items (collection) -> item; root -> child (persistent) -> loose item
// (outside any collection, parent child); and an outsider whose parent is not of the family.
struct Tree {
    // Order matters: items, child, loose and outsider take the address of a member declared above
    // them, and item needs the finished collection. Destruction runs in reverse, so children go
    // before their parents.
    TStateProbe root;
    TQzCollection<TProbeItem> items{&root};
    TStateProbe child{&root};
    std::unique_ptr<TQzCollectionItem> loose = TQzCollectionItem::WithParent(&child);
    TPersistent stranger;
    TStateProbe outsider{&stranger};
    // A plain pointer, because the collection owns the item.
    TProbeItem* item = items.Add();
};

struct Node {
    const char* name;
    std::function<bool(Tree&)> loading, saving, destroying;
};

// Wraps the three queries so that nodes of different classes fit one table. pick runs again at
// each query, which lets the one table serve the new Tree built for each case.
template <class T>
Node NodeOf(const char* name, T* (*pick)(Tree&)) {
    return {name, [pick](Tree& t) { return pick(t)->IsLoading(); },
            [pick](Tree& t) { return pick(t)->IsSaving(); },
            [pick](Tree& t) { return pick(t)->IsDestroying(); }};
}

// The order is test data: the position here is the position in each expected string. "011000"
// means that items and item report the state while root, child, loose and outsider do not.
const Node kNodes[] = {
    NodeOf<TStateProbe>("root", [](Tree& t) { return &t.root; }),
    NodeOf<TQzCollectionBase>("items", [](Tree& t) -> TQzCollectionBase* { return &t.items; }),
    NodeOf<TProbeItem>("item", [](Tree& t) { return t.item; }),
    NodeOf<TStateProbe>("child", [](Tree& t) { return &t.child; }),
    NodeOf<TQzCollectionItem>("loose", [](Tree& t) { return t.loose.get(); }),
    NodeOf<TStateProbe>("outsider", [](Tree& t) { return &t.outsider; }),
};

TEST(QzPersistentStates, EachStateCoversTheDescendantsOfWhereItIsSet) {
    struct Case {
        const char* name;
        std::function<void(Tree&, bool)> mark;
        const char* expected;  // one letter per node in kNodes order: 1 state seen, 0 not
    } cases[] = {
        {"root loading", [](Tree& t, bool on) { t.root.SetLoading(on); }, "111110"},
        {"collection loading", [](Tree& t, bool on) { t.items.SetIsLoading(on); }, "011000"},
        {"child loading", [](Tree& t, bool on) { t.child.SetLoading(on); }, "000110"},
        {"root saving", [](Tree& t, bool on) { t.root.SetSaving(on); }, "111110"},
        {"collection saving", [](Tree& t, bool on) { t.items.SetIsSaving(on); }, "011000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        // The case name selects the query: a name containing "saving" is checked with IsSaving,
        // any other with IsLoading. A new case has to be named accordingly.
        const bool saving = std::string(c.name).find("saving") != std::string::npos;
        c.mark(t, true);
        c.mark(t, true);  // the marks nest
        // Two marks against one release leave the state on, so the loop below must still see it;
        // the second release after the loop must end it on every node.
        c.mark(t, false);
        std::string seen;
        for (const Node& n : kNodes) {
            seen += (saving ? n.saving(t) : n.loading(t)) ? '1' : '0';
            // The opposite state has to stay off, so that a loading mark cannot pass for a saving
            // one or the reverse.
            EXPECT_FALSE(saving ? n.loading(t) : n.saving(t)) << n.name;
            EXPECT_FALSE(n.destroying(t)) << n.name;
        }
        EXPECT_EQ(seen, c.expected);
        c.mark(t, false);
        for (const Node& n : kNodes) EXPECT_FALSE(saving ? n.saving(t) : n.loading(t)) << n.name;
    }
}

TEST(QzPersistentStates, AnItemInACollectionFollowsTheCollectionNotItsOwnParent) {
    Tree t;
    // Parent() answers child from here on, but the item still belongs to items, and its state
    // queries keep going there.
    t.item->SetParent(&t.child);
    EXPECT_EQ(t.item->Parent(), &t.child);
    t.child.SetLoading(true);
    EXPECT_FALSE(t.item->IsLoading());
    t.item->SetIsModified(true);  // tells its collection, not the explicit parent
    EXPECT_TRUE(t.items.GetIsModified());
    EXPECT_FALSE(t.child.GetIsModified());
}

TEST(QzPersistentStates, TheSerializerRunsInsideTheLoadingAndSavingStates) {
    TStateProbe probe;
    probe.value = 5;
    const String text = probe.ToString(soWriteText);
    EXPECT_EQ(text, uR"({"Value":5})");
    EXPECT_TRUE(probe.seenSaving);
    EXPECT_FALSE(probe.seenLoadingOnGet);
    EXPECT_FALSE(probe.IsSaving());

    TStateProbe back;
    back.FromString(u"{\"Value\":7}", soReadText);
    EXPECT_EQ(back.value, 7);
    EXPECT_TRUE(back.seenLoading);
    // SetValue asked for the mark during the load, so a false flag proves that the request had no
    // lasting effect.
    EXPECT_FALSE(back.GetIsModified()) << "a load marks nothing modified";
    EXPECT_FALSE(back.IsLoading());

    // seenLoading is still true from the first load, but SetValue overwrites it, so the check
    // below speaks for this second load.
    TMemoryStream stream(StringToUtf8(u"{\"Value\":9}"));
    back.LoadFromStream(stream, soReadText);
    EXPECT_EQ(back.value, 9);
    EXPECT_TRUE(back.seenLoading);
    EXPECT_FALSE(back.GetIsModified());

    back.SetValue(10);  // outside a load the same setter marks the object
    EXPECT_FALSE(back.seenLoading);
    EXPECT_TRUE(back.GetIsModified());
}

TEST(QzPersistentStates, CollectionLoadingRestoresItsStateAlsoWhenTheSerializerRaises) {
    struct Case {
        const char* name;
        const char* text;
        bool raises;
    } cases[] = {
        {"good", R"([{"Value":1},{"Value":2}])", false},
        {"cut short", R"([{"Value":1},)", true},
    };
    for (const Case& c : cases) {
        for (const bool trackBefore : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (trackBefore ? " tracked" : " untracked"));
            TStateProbe owner;
            TQzCollection<TProbeItem> items(&owner);
            // Gives the load something to replace: a count of 2 afterwards, not 3, shows that old
            // items are dropped rather than added to.
            items.Add()->value = 99;
            items.SetTrackChanges(trackBefore);
            // Clears whatever mark the setup may have left, so the last check of the loop is about
            // the load alone.
            owner.SetIsModified(false);
            TMemoryStream stream(c.text);
            if (c.raises) {
                EXPECT_THROW(items.LoadFromStream(stream, soReadText), Exception);
            } else {
                items.LoadFromStream(stream, soReadText);
                ASSERT_EQ(items.Count(), 2);
                EXPECT_EQ(items[1]->value, 2);
                EXPECT_TRUE(items[0]->seenLoading);
                EXPECT_FALSE(items[0]->GetIsModified());
                EXPECT_FALSE(items.GetIsModified());
            }
            // These checks run after both outcomes, since an exception must also leave the
            // tracking setting and the loading state as they were before.
            EXPECT_EQ(items.TrackChanges(), trackBefore);
            EXPECT_FALSE(items.IsLoading());
            EXPECT_FALSE(owner.GetIsModified()) << "loading never reaches the owner";
        }
    }
}

TEST(QzPersistentStates, AssignCopiesTheFlagsOfTheFamilyAndRejectsOthers) {
    TStateProbe a;
    TStateProbe b;
    b.SetIsModified(true);
    a.Assign(&b);
    EXPECT_TRUE(a.GetIsModified());

    TQzCollection<TProbeItem> from;
    from.Add()->value = 3;
    from.SetIsModified(false);
    from.SetTrackChanges(false);
    TQzCollection<TProbeItem> to;
    // The target differs from the source in count, flag and tracking, so each check below can only
    // pass through the copy.
    to.Add();
    to.Add();
    to.SetIsModified(true);
    ASSERT_TRUE(to.GetIsModified());
    to.Assign(&from);
    ASSERT_EQ(to.Count(), 1);
    EXPECT_EQ(to[0]->value, 3);
    EXPECT_FALSE(to.GetIsModified()) << "the source's flag, not the one the copying raised";
    EXPECT_FALSE(to.TrackChanges());

    TProbeItem loose;
    EXPECT_THROW(loose.Assign(&a), EConvertError);
    EXPECT_THROW(a.Assign(&loose), EConvertError);
}

TEST(QzPersistentStates, DestroyingIsSeenByTheWholeTreeAndMarksNothing) {
    struct TWatched : TProbeItem {
        using TProbeItem::TProbeItem;
        // Runs before the base destructors, while the item can still be asked for its state. The
        // attempt to mark itself modified is what must produce no change event.
        ~TWatched() override {
            if (seen) *seen = IsDestroying();
            SetIsModified(true);
        }
        // Null means nobody is watching, and the destructor then records nothing.
        bool* seen = nullptr;
    };
    bool itemSawDestroying = false;
    int changes = 0;
    {
        TStateProbe owner;
        auto items = std::make_unique<TQzCollection<TProbeItem>>(&owner);
        items->OnChange = [&](TQzCollectionBase*) { ++changes; };
        // A watched item joins the collection, which owns it from then on.
        auto watched = std::make_unique<TWatched>();
        watched->seen = &itemSawDestroying;
        watched.release()->SetCollection(items.get());
        // Joining the collection may itself mark and notify, so flags and counter are reset to
        // leave only the effects of the destruction.
        items->SetIsModified(false);
        owner.SetIsModified(false);
        changes = 0;
        // The collection goes first while its owner still lives, so the owner's flag can be read
        // afterwards.
        items.reset();
        EXPECT_FALSE(owner.GetIsModified());
    }
    EXPECT_TRUE(itemSawDestroying);
    EXPECT_EQ(changes, 0);
}

TEST(QzPersistentStates, ACollectionIsAnUncountedInterface) {
    TStateProbe owner;
    TQzCollection<TProbeItem> items(&owner);
    // A result of -1 instead of a running number tells the caller that no count is kept.
    EXPECT_EQ(items._AddRef(), -1);
    EXPECT_EQ(items._Release(), -1);
    {
        // The collection is a local variable, so a reference that deleted it on release would
        // break the uses after this block.
        Ref<IBaseInterface> asInterface(&items);
        EXPECT_EQ(asInterface->_obj(), static_cast<TObject*>(&items));
    }
    EXPECT_EQ(items.Count(), 0) << "dropping the reference freed nothing";
    items.Add()->value = 1;
    EXPECT_EQ(items[0]->value, 1);
}

}  // namespace
}  // namespace qz
