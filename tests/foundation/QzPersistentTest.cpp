/*
 * Checks how a modification rises from an item through its collection to the owner, and when it is
 * held back: during loading, with tracking off and during destruction. Most tests start from one
 * tree with two items whose flags and event counter have been cleared, so that every later mark or
 * event comes from the test's own steps. Sorting, enumeration and parent links are covered as
 * well.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Serialization/QzPersistent.h"
#include "tests/support/KitchenSink.h"

namespace qz {
namespace {

using test::TKitchenSink;
using test::TSinkItem;

// A tracked collection whose owner is a persistent object.
struct Tree {
    std::unique_ptr<TKitchenSink> owner = Make<TKitchenSink>();
    // Refers into owner, so owner must be declared first and items must not be used once owner has
    // been reset.
    TQzCollection<TSinkItem>& items = *owner->Items;
    int changeEvents = 0;
    Tree() {
        // The handler captures this, so a Tree has to stay where it was built.
        items.OnChange = [this](TQzCollectionBase*) { ++changeEvents; };
        items.Add();
        items.Add();
        items.SetIsModified(false);
        owner->SetIsModified(false);
        changeEvents = 0;
    }
};

TEST(QzPersistent, ModificationRisesToTheRootWithOneChangeEvent) {
    Tree t;
    t.items[1]->SetIsModified(true);
    EXPECT_TRUE(t.items[1]->GetIsModified());
    EXPECT_TRUE(t.items.GetIsModified());
    EXPECT_TRUE(t.owner->GetIsModified());
    EXPECT_EQ(t.changeEvents, 1);
    t.items[0]->SetIsModified(true);
    // The collection is already modified, so a second item raises no further event, although it
    // still gets its own flag.
    EXPECT_EQ(t.changeEvents, 1);
    EXPECT_TRUE(t.items[0]->GetIsModified());
}

TEST(QzPersistent, NothingBecomesModifiedWhileTheOwnerLoads) {
    Tree t;
    t.owner->SetLoading(true);
    EXPECT_TRUE(t.items.IsLoading());
    EXPECT_TRUE(t.items[0]->IsLoading());
    t.items[0]->SetIsModified(true);
    t.items.Add();
    EXPECT_FALSE(t.items[0]->GetIsModified());
    EXPECT_FALSE(t.items.GetIsModified());
    EXPECT_FALSE(t.owner->GetIsModified());
    t.owner->SetLoading(false);
    EXPECT_FALSE(t.items.IsLoading());
    t.items.Add();  // adding marks the collection once loading is over
    EXPECT_TRUE(t.owner->GetIsModified());
}

TEST(QzPersistent, UntrackedCollectionStaysUnmodifiedAndClearingClearsItems) {
    Tree t;
    t.items.SetTrackChanges(false);
    t.items.Add();
    t.items[0]->SetIsModified(true);
    EXPECT_FALSE(t.items.GetIsModified());
    t.items.SetTrackChanges(true);
    t.items[1]->SetIsModified(true);
    ASSERT_TRUE(t.items.GetIsModified());
    t.items.SetIsModified(false);
    for (auto* item : t.items) EXPECT_FALSE(item->GetIsModified());
}

TEST(QzPersistent, SortSwapsContentsNotObjects) {
    Tree t;
    t.items.Add();
    const int values[] = {3, 1, 2};
    std::vector<TSinkItem*> before;
    for (int i = 0; i < 3; ++i) {
        t.items[i]->Value = values[i];
        before.push_back(t.items[i]);
    }
    // Only the sign of the difference counts: 3 against 1 gives 2, so 3 goes after 1. Values 3, 1,
    // 2 become 1, 2, 3 while the three pointers keep their places.
    t.items.Sort([](const TSinkItem* a, const TSinkItem* b) { return a->Value - b->Value; });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.items[i], before[i]);
        EXPECT_EQ(t.items[i]->Value, i + 1);
    }
}

TEST(QzPersistent, EnumeratorOverEmptyCollectionAndItemParent) {
    TQzCollection<TSinkItem> empty;
    TCollectionEnumerator<TSinkItem> e(&empty);
    EXPECT_FALSE(e.MoveNext());
    Tree t;
    EXPECT_EQ(t.items[0]->Parent(), &t.items);
    EXPECT_EQ(t.items.Parent(), t.owner.get());
    // This item is in no collection, so both the loading state and the modified mark pass directly
    // between it and its parent.
    auto loose = TQzCollectionItem::WithParent(t.owner.get());
    t.owner->SetLoading(true);
    EXPECT_TRUE(loose->IsLoading());
    t.owner->SetLoading(false);
    loose->SetIsModified(true);
    EXPECT_TRUE(t.owner->GetIsModified());
}

TEST(QzPersistent, DestroyingTreeReportsNoModification) {
    int events = 0;
    {
        Tree t;
        // Replaces the tree's own counter with one declared outside the block, which can still be
        // read after the tree is gone.
        t.items.OnChange = [&events](TQzCollectionBase*) { ++events; };
        t.owner.reset();  // destroys the collection and its items
    }
    EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace qz
