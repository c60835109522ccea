/*
 * Checks how a TCollection orders, owns and reports on its items. A logging collection turns
 * Notify and Update calls into text, so a test can compare the order of events with one string.
 * The operation table runs each case on a fresh collection of a, b and c; the later tests cover
 * ids, bad indexes, moves between collections, assignment and freeing. AddTag clears the log
 * before it returns, so a log read afterwards holds only what the tested operation caused.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/Persistent.h"

namespace qz {
namespace {

class TTagItem : public TCollectionItem {
    QZ_CLASSINFO(TTagItem)
  public:
    using TCollectionItem::TCollectionItem;
    ~TTagItem() override {
        // The counter is optional: with the default null pointer an item dies uncounted.
        if (freed) ++*freed;
    }
    static void Describe(ClassBuilder<TTagItem>& b) { b.Prop("Tag", &TTagItem::Tag); }
    void Assign(const TPersistent* source) override {
        // Copies only the tag, so the freed counter stays with its own object. A null source or
        // one of another class fails the cast and goes to the base class.
        if (auto* s = dynamic_cast<const TTagItem*>(source)) {
            Tag = s->Tag;
            return;
        }
        TCollectionItem::Assign(source);
    }
    // A property setter as the system's items have them: the collection hears of the change.
    void SetTag(const std::string& tag) {
        Tag = tag;
        Changed(false);
    }
    std::string Tag;
    int* freed = nullptr;
};

// A plain persistent object that is not an item.
class TStranger : public TPersistent {
    QZ_CLASSINFO(TStranger)
};

QZ_DEFINE_CLASSINFO(TTagItem, TCollectionItem);
QZ_DEFINE_CLASSINFO(TStranger, TPersistent);

// Writes every notification and update into one log line: "+a" added, "-a" deleting,
// "~a" extracting, "U*" update of all items, "Ua" update of one item.
class TLoggingCollection : public TCollection {
  public:
    // The class info given here decides what Add and Insert create, and the static_casts to
    // TTagItem below rely on it.
    TLoggingCollection() : TCollection(&TTagItem::StaticClassInfo()) {}
    TTagItem* At(std::int32_t i) const { return static_cast<TTagItem*>(GetItem(i)); }
    TTagItem* AddTag(const std::string& tag) {
        BeginUpdate();  // so that the log shows the item's tag, which is set after the add
        auto* item = static_cast<TTagItem*>(Add());
        item->Tag = tag;
        // Drops the "+" of the add; the second clear drops the "U*" that EndUpdate causes.
        log.clear();
        // Read inside the bracket, so it is 1 when the caller has no bracket of its own open.
        updateCountAtAdd = UpdateCount();
        EndUpdate();
        log.clear();
        return item;
    }
    std::string Tags() const {
        std::string out;
        for (std::int32_t i = 0; i < Count(); ++i) out += At(i)->Tag;
        return out;
    }
    std::string log;
    std::int32_t updateCountAtAdd = 0;

  protected:
    // The tag is read at the moment of the call. An item made by Add has none yet and logs a bare
    // "+", while a tagged item that joins later logs "+b".
    void Notify(TCollectionItem* item, TCollectionItemNotification action) override {
        const auto* tag = static_cast<TTagItem*>(item);
        switch (action) {
            case TCollectionItemNotification::cnAdded:
                log += "+" + tag->Tag;
                break;
            case TCollectionItemNotification::cnDeleting:
                log += "-" + tag->Tag;
                break;
            case TCollectionItemNotification::cnExtracting:
                log += "~" + tag->Tag;
                break;
        }
    }
    // A null item stands for a change to the whole collection, such as a new order or count.
    void Update(TCollectionItem* item) override {
        log += item ? "U" + static_cast<TTagItem*>(item)->Tag : std::string("U*");
    }
};

// One row: the operation to run on a, b and c, then the tags in order and the exact log it must
// leave.
struct OperationCase {
    const char* name;
    std::function<void(TLoggingCollection&)> run;
    std::string tagsAfter;
    std::string log;
};

TEST(Collection, OperationTable) {
    // Move takes the item out before putting it in at the target index: Move(0, 2) turns abc into
    // bca, where Exchange(0, 2) gives cba. Clear deletes from the end, hence "-c-b-a".
    const OperationCase cases[] = {
        {"add", [](TLoggingCollection& c) { c.Add(); }, "abc", "+U*"},
        {"insert at the front",
         [](TLoggingCollection& c) { static_cast<TTagItem*>(c.Insert(0))->Tag = "z"; }, "zabc",
         "+U*"},
        {"delete", [](TLoggingCollection& c) { c.Delete(1); }, "ac", "-bU*"},
        {"clear is one bracket", [](TLoggingCollection& c) { c.Clear(); }, "", "-c-b-aU*"},
        {"exchange", [](TLoggingCollection& c) { c.Exchange(0, 2); }, "cba", "U*"},
        {"move forward", [](TLoggingCollection& c) { c.Move(0, 2); }, "bca", "U*"},
        {"move back", [](TLoggingCollection& c) { c.Move(2, 0); }, "cab", "U*"},
        {"set index", [](TLoggingCollection& c) { c.At(2)->SetIndex(1); }, "acb", "U*"},
        {"set index to its own place", [](TLoggingCollection& c) { c.At(1)->SetIndex(1); }, "abc",
         ""},
        {"item change", [](TLoggingCollection& c) { c.At(1)->SetTag("B"); }, "aBc", "UB"},
        {"bracket holds updates back",
         [](TLoggingCollection& c) {
             // Traced: abc becomes Abc, then Ab, then bA. The deletion is logged at once, but the
             // three updates merge into a single "U*", even though SetTag alone would have logged
             // "UA".
             c.BeginUpdate();
             c.At(0)->SetTag("A");
             c.Delete(2);
             c.Exchange(0, 1);
             c.EndUpdate();
         },
         "bA", "-cU*"},
        {"nested brackets update once at the outermost end",
         [](TLoggingCollection& c) {
             // The inner EndUpdate only takes the count from 2 to 1, so no update may appear
             // before the "|" marker.
             c.BeginUpdate();
             c.BeginUpdate();
             static_cast<TTagItem*>(c.Add())->Tag = "d";
             c.EndUpdate();
             c.log += "|";
             c.EndUpdate();
         },
         "abcd", "+|U*"},
    };
    for (const OperationCase& k : cases) {
        SCOPED_TRACE(k.name);
        TLoggingCollection c;
        for (const char* t : {"a", "b", "c"}) c.AddTag(t);
        EXPECT_EQ(c.updateCountAtAdd, 1);
        k.run(c);
        EXPECT_EQ(c.Tags(), k.tagsAfter);
        EXPECT_EQ(c.log, k.log);
        // A count other than 0 would mean that an operation left its bracket open, which would
        // hold back later updates.
        EXPECT_EQ(c.UpdateCount(), 0);
        // Whatever the operation did, each remaining item must know its current place and its
        // owner.
        for (std::int32_t i = 0; i < c.Count(); ++i) {
            EXPECT_EQ(c.At(i)->Index(), i);
            EXPECT_EQ(c.At(i)->Collection(), &c);
        }
    }
}

// Ids run 0, 1, 2 in order of creation. After the item with id 0 is deleted, the one with id 1
// sits at index 0, and the next item gets 2 although only one is left.
TEST(Collection, ItemsAreMadeFromTheItemClassWithIdsThatAreNeverReused) {
    TLoggingCollection c;
    EXPECT_EQ(c.ItemClass(), &TTagItem::StaticClassInfo());
    TCollectionItem* first = c.Add();
    EXPECT_EQ(first->ClassName(), u"TTagItem");
    EXPECT_EQ(first->GetDisplayName(), u"TTagItem");
    c.Add();
    c.Delete(0);
    TCollectionItem* third = c.Add();
    EXPECT_EQ(c.GetItem(0)->ID(), 1);
    EXPECT_EQ(third->ID(), 2);
}

TEST(Collection, IndexErrorsRaiseAndChangeNothing) {
    TLoggingCollection c;
    c.AddTag("a");
    // With one item in the collection, index 1 is already past the end for reading, deleting and
    // moving; the insert rows use -1 and 2.
    const std::function<void()> bad[] = {
        [&] { c.GetItem(-1); }, [&] { c.GetItem(1); }, [&] { c.Delete(1); },
        [&] { c.Insert(2); },   [&] { c.Insert(-1); }, [&] { c.Exchange(0, 1); },
        [&] { c.Move(1, 0); },  [&] { c.Move(0, 1); }, [&] { c.SetItem(3, nullptr); },
    };
    for (const auto& call : bad) {
        EXPECT_THROW(call(), EArgumentOutOfRange);
        EXPECT_EQ(c.Tags(), "a");
        // The log is empty before each call, so even a notification sent ahead of the exception
        // would show here.
        EXPECT_EQ(c.log, "");
    }
    try {
        c.GetItem(5);
    } catch (const EArgumentOutOfRange& e) {
        EXPECT_EQ(e.Message(), u"List index out of bounds (5)");
    }
}

TEST(Collection, AnItemTakenOutBelongsToTheCallerAndCanMoveToAnotherCollection) {
    TLoggingCollection from;
    TLoggingCollection to;
    from.AddTag("a");
    TTagItem* b = from.AddTag("b");
    to.AddTag("x");

    // The source logs "~b" and not "-b": the item is extracted and stays alive, so the pointer b
    // remains valid. The target logs "+b" because the tag was set long before.
    b->SetCollection(&to);  // out of one, into the other
    EXPECT_EQ(from.Tags(), "a");
    EXPECT_EQ(to.Tags(), "xb");
    EXPECT_EQ(from.log, "~bU*");
    EXPECT_EQ(to.log, "+bU*");
    EXPECT_EQ(b->Collection(), &to);
    EXPECT_EQ(b->Index(), 1);

    to.log.clear();
    b->SetCollection(nullptr);
    std::unique_ptr<TTagItem> owned(b);  // the caller owns it now
    EXPECT_EQ(to.Tags(), "x");
    EXPECT_EQ(to.log, "~bU*");
    EXPECT_EQ(owned->Collection(), nullptr);
    EXPECT_EQ(owned->Index(), -1);
    owned->SetIndex(0);  // outside any collection: nothing to move
    owned->SetTag("c");  // and no one to tell

    // A free item joins a collection, which then owns it.
    TTagItem* loose = owned.release();
    // Ownership was released from the unique_ptr first; otherwise both it and the collection would
    // free the item.
    loose->SetCollection(&from);
    EXPECT_EQ(from.Tags(), "ac");
    EXPECT_EQ(loose->Index(), 1);
}

TEST(Collection, AssignRecreatesTheItemsAndRejectsOtherClasses) {
    TLoggingCollection source;
    for (const char* t : {"p", "q"}) source.AddTag(t);
    TLoggingCollection dest;
    TTagItem* old = dest.AddTag("old");
    (void)old;
    // The old item is deleted here, so the pointer to it must not be used afterwards.
    dest.Assign(&source);
    EXPECT_EQ(dest.Tags(), "pq");
    // Both additions are bare because the new items are announced before their tags are copied.
    EXPECT_EQ(dest.log, "-old++U*") << "one update for the whole assignment";
    EXPECT_NE(dest.GetItem(0), source.GetItem(0));

    TStranger stranger;
    try {
        dest.Assign(&stranger);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        // The message names TCollection because TLoggingCollection declares no class info of its
        // own.
        EXPECT_EQ(e.Message(), u"Cannot assign a TStranger to a TCollection");
    }
    EXPECT_EQ(dest.Tags(), "pq");
    EXPECT_EQ(dest.UpdateCount(), 0);

    // SetItem assigns contents, the object at the index stays.
    TCollectionItem* keep = dest.GetItem(1);
    // Copies "p" over the "q" of the second item, which gives "pp".
    dest.SetItem(1, source.GetItem(0));
    EXPECT_EQ(dest.GetItem(1), keep);
    EXPECT_EQ(dest.Tags(), "pp");
}

TEST(Collection, DeletingAndDestroyingFreeTheItemsOnce) {
    // Declared before the collection so that it outlives the items that count into it.
    int freed = 0;
    auto c = std::make_unique<TLoggingCollection>();
    for (const char* t : {"a", "b", "c"}) c->AddTag(t)->freed = &freed;
    c->Delete(0);
    EXPECT_EQ(freed, 1);
    // The collection's own destructor frees the rest; it must not call back into the derived
    // part, which is already gone (the sanitizer build would see it).
    c.reset();
    // One from Delete and two from the destructor; an item destroyed twice would push the count
    // past 3.
    EXPECT_EQ(freed, 3);
}

}  // namespace
}  // namespace qz
