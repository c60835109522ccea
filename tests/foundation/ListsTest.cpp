/*
 * Pins down the behaviour of four list classes: which items an operation frees or releases, what
 * it returns, how bad indices fail, and how sorting orders equal keys. Items append their id to a
 * string when they die, so tests compare lifetimes and order of death as plain text such as "cba".
 * Tables of lambdas run against a fresh list per case, with results, survivors and deaths checked
 * afterwards. The strings that items write to are declared before the lists, since a list's
 * destructor can still kill items that append to them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Common/Foundation/Core/InterfaceList.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Core/ObjectList.h"
#include "Common/Foundation/Core/ThreadInterfaceList.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

// ---------------------------------------------------------------------------------------------
// TObjectList: which items an operation frees, as owner and as non-owner.

class TTracked : public TObject {
  public:
    TTracked(char id, std::string* freed) : id(id), freed_(freed) {}
    // Appends on destruction, so the string holds the ids in order of death. The pointer is
    // borrowed, and the string has to outlive the item.
    ~TTracked() override { freed_->push_back(id); }
    const char id;

  private:
    std::string* freed_;
};

// Turns the list's content into one string for comparison, with '-' standing for a null entry.
std::string Ids(const std::vector<TTracked*>& items) {
    std::string s;
    for (auto* t : items) s += t ? t->id : '-';
    return s;
}

struct ObjectListCase {
    const char* name;
    // Runs on the list [a, b, c]; items are a, b, c, d (d not in the list).
    std::function<std::int32_t(TObjectList<TTracked>&, TTracked* const*)> op;
    // What op returns: the index for Remove, Detach and Add, -1 when the item is absent, and a
    // plain 0 from the lambdas whose operation has no result to check.
    std::int32_t result;
    // Applies to the owning run only. The same case also runs on a non-owning list, where nothing
    // may be freed.
    std::string freedWhenOwner;  // in the order they were freed
    std::string remaining;
};

TEST(ObjectList, OwnershipTable) {
    const ObjectListCase cases[] = {
        {"Set other",
         [](auto& l, auto it) {
             // Overwriting index 1 frees the old b and puts d in its place, giving "adc".
             l.Set(1, it[3]);
             return 0;
         },
         0, "b", "adc"},
        {"Set same",
         [](auto& l, auto it) {
             // Storing the item already in the slot must not free it, or the list would be left
             // with a dangling pointer.
             l.Set(1, it[1]);
             return 0;
         },
         0, "", "abc"},
        {"Delete",
         [](auto& l, auto) {
             l.Delete(0);
             return 0;
         },
         0, "a", "bc"},
        {"Remove present", [](auto& l, auto it) { return l.Remove(it[2]); }, 2, "c", "ab"},
        {"Remove absent", [](auto& l, auto it) { return l.Remove(it[3]); }, -1, "", "abc"},
        {"Detach present", [](auto& l, auto it) { return l.Detach(it[1]); }, 1, "", "ac"},
        {"Detach absent", [](auto& l, auto it) { return l.Detach(it[3]); }, -1, "", "abc"},
        {"Clear",
         [](auto& l, auto) {
             l.Clear();
             return 0;
         },
         0, "cba", ""},
        {"Delete predicate",
         [](auto& l, auto) {
             // The predicate form removes all matches here, working from the end: c goes before a,
             // so the record reads "ca". TInterfaceList and TThreadInterfaceList differ and stop
             // after one match.
             l.Delete([](TTracked* t) { return t->id != 'b'; });
             return 0;
         },
         0, "ca", "b"},
        {"Insert",
         [](auto& l, auto it) {
             l.Insert(1, it[3]);
             return 0;
         },
         0, "", "adbc"},
        {"Insert at end",
         [](auto& l, auto it) {
             // An index equal to the count is valid for Insert and appends. One past that raises,
             // as the index error test shows with 4 on three items.
             l.Insert(3, it[3]);
             return 0;
         },
         0, "", "abcd"},
        {"Add", [](auto& l, auto it) { return l.Add(it[3]); }, 3, "", "abcd"},
        {"Exchange",
         [](auto& l, auto) {
             l.Exchange(0, 2);
             return 0;
         },
         0, "", "cba"},
        {"Move",
         [](auto& l, auto) {
             // The item is taken out and put back at index 2, so b and c shift down: "abc" becomes
             // "bca". Exchange with the same arguments gives "cba".
             l.Move(0, 2);
             return 0;
         },
         0, "", "bca"},
    };
    for (const auto& c : cases) {
        for (bool owner : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (owner ? " (owner)" : " (non-owner)"));
            std::string freed;
            TTracked* items[4];
            // Released to raw pointers because ownership depends on the case: the list may free an
            // item, or it falls to the loop at the end.
            for (int i = 0; i < 4; ++i) items[i] = Make<TTracked>(char('a' + i), &freed).release();
            std::string remaining;
            std::string freedAtDestruction;
            {
                TObjectList<TTracked> list(owner);
                for (int i = 0; i < 3; ++i) list.Add(items[i]);
                EXPECT_EQ(c.op(list, items), c.result);
                EXPECT_EQ(freed, owner ? c.freedWhenOwner : "");
                // Copied into a string now, since the cleanup needs the ids after the list and
                // perhaps its items are gone.
                remaining = Ids(list.ToArray());
                EXPECT_EQ(remaining, c.remaining);
                // Emptied so that what follows records only the deaths caused by the list's
                // destructor.
                freed.clear();
            }
            std::string expectedAtDestruction;
            // For an owner the survivors die last to first: "adc" left in the list gives "cda". A
            // non-owner frees nothing, so the expectation stays empty.
            if (owner) expectedAtDestruction.assign(remaining.rbegin(), remaining.rend());
            EXPECT_EQ(freed, expectedAtDestruction) << "destruction frees from the last";
            // Whatever the list did not own or free is the test's to free.
            // (Decided by id alone: the freed items must not be touched.)
            for (int i = 0; i < 4; ++i) {
                const char id = char('a' + i);
                // An item is gone if the owning list freed it during the operation or still held
                // it at destruction. After "Detach present", b is in neither string, so the test
                // frees it; in a non-owning run all four are left to the test.
                const bool gone = owner && (c.freedWhenOwner.find(id) != std::string::npos ||
                                            remaining.find(id) != std::string::npos);
                // The temporary unique_ptr deletes the item at the end of this statement. That
                // appends to freed again, which is no longer compared.
                if (!gone) std::unique_ptr<TTracked>{items[i]};
            }
        }
    }
}

TEST(ObjectList, IndexErrorsRaiseArgumentOutOfRange) {
    std::string freed;
    TObjectList<TTracked> list(true);
    // With no items, First and Last raise too; they don't return null.
    EXPECT_THROW(list.First(), EArgumentOutOfRange);
    EXPECT_THROW(list.Last(), EArgumentOutOfRange);
    for (char id : {'a', 'b', 'c'}) list.Add(Make<TTracked>(id, &freed));
    const std::function<void()> faults[] = {
        [&] { list.Get(3); },
        [&] { list.Get(-1); },
        [&] { list.Set(3, nullptr); },
        [&] { list.Delete(3); },
        [&] { list.Insert(4, nullptr); },
        [&] { list.Insert(-1, nullptr); },
        [&] { list.Exchange(0, 3); },
        [&] { list.Move(-1, 0); },
        [&] { list.Move(0, 3); },
    };
    for (const auto& f : faults) EXPECT_THROW(f(), EArgumentOutOfRange);
    // A refused operation must leave the list as it was: the bounds check has to come before any
    // item is moved, replaced or freed.
    EXPECT_EQ(Ids(list.ToArray()), "abc");
    EXPECT_EQ(freed, "");
}

TEST(ObjectList, ForEachPassesIndicesInOrderAndFindTakesTheFirstMatch) {
    std::string freed;
    TObjectList<TTracked> list(true);
    for (char id : {'a', 'b', 'b'}) list.Add(Make<TTracked>(id, &freed));
    std::string walk;
    // A char plus a string gives a string, so each step adds a pair such as "a0".
    list.ForEach([&](TTracked* t, std::int32_t i) { walk += t->id + std::to_string(i); });
    EXPECT_EQ(walk, "a0b1b2");
    // Indices 1 and 2 both hold a 'b'; comparing with Get(1) tells them apart by address.
    EXPECT_EQ(list.Find([](TTracked* t) { return t->id == 'b'; }), list.Get(1));
    EXPECT_EQ(list.Find([](TTracked* t) { return t->id == 'z'; }), nullptr);
    EXPECT_TRUE(list.Exists(list.Last()));
    EXPECT_EQ(list.IndexOf(nullptr), -1);
}

TEST(ObjectList, OnNotifyReportsEachChangeWhileTheItemIsAlive) {
    std::string freed;
    std::string events;
    TObjectList<TTracked> list(true);
    // Writes id, kind and a separator for each event. '^' stands for any kind other than added or
    // removed, which here is the detach. The separator turns into '!' if something was already
    // freed, so notifying after the delete would give "a-!".
    list.SetOnNotify([&](TTracked* const& t, TCollectionNotification n) {
        events += t->id;
        events += n == TCollectionNotification::cnAdded     ? '+'
                  : n == TCollectionNotification::cnRemoved ? '-'
                                                            : '^';
        events += freed.empty() ? ' ' : '!';  // nothing freed yet when notified of it
    });
    list.Add(Make<TTracked>('a', &freed));
    TTracked* b = list.AddSelf(Make<TTracked>('b', &freed).release());
    list.Detach(b);
    // Detach ended the list's ownership without freeing b, so the test takes it over. It dies at
    // the end of the scope, after the checks.
    std::unique_ptr<TTracked> adopt(b);
    list.Delete(0);
    EXPECT_EQ(events, "a+ b+ b^ a- ");
    EXPECT_EQ(freed, "a");
}

// ---------------------------------------------------------------------------------------------
// TInterfacedObjectList: one reference per entry.

class IItem : public virtual IBaseInterface {
  public:
    virtual char Id() const = 0;
};

class TItem : public TInterfacedObject, public IItem {
  public:
    TItem(char id, std::string* destroyed) : id_(id), destroyed_(destroyed) {}
    // Runs when the last reference is released, so the string shows both that an item died and
    // when.
    ~TItem() override { *destroyed_ += id_; }
    char Id() const override { return id_; }

  private:
    char id_;
    std::string* destroyed_;
};

// One digit per item, readable as long as counts stay below ten; the table expects no more than 2.
std::string Counts(const std::vector<Ref<TItem>>& items) {
    std::string s;
    for (const auto& i : items) s += char('0' + i->RefCount());
    return s;
}

template <class List>
std::string ListIds(const List& list) {
    std::string s;
    for (const auto& i : list) s += i->Id();
    return s;
}

struct InterfacedObjectListCase {
    const char* name;
    std::function<std::int32_t(TInterfacedObjectList<TItem>&, std::vector<Ref<TItem>>&)> op;
    std::int32_t result;
    // The test's own vector holds one reference to each item, so a count of 1 means the list has
    // none and 2 means it has one. Before the operation the counts are "2221", as d is not in the
    // list.
    std::string counts;  // reference counts of a, b, c, d after the operation
    std::string remaining;
};

TEST(InterfacedObjectList, ReferenceTable) {
    const InterfacedObjectListCase cases[] = {
        {"Set other",
         [](auto& l, auto& it) {
             l.SetObject(1, it[3].get());
             return 0;
         },
         0, "2122", "adc"},
        {"Set same",
         [](auto& l, auto& it) {
             // The count of b must end at 2, with the stored reference neither lost nor taken
             // twice.
             l.SetObject(1, it[1].get());
             return 0;
         },
         0, "2221", "abc"},
        {"Delete",
         [](auto& l, auto&) {
             l.Delete(0);
             return 0;
         },
         0, "1221", "bc"},
        {"Remove present", [](auto& l, auto& it) { return l.Remove(it[2].get()); }, 2, "2211",
         "ab"},
        {"Remove absent", [](auto& l, auto& it) { return l.Remove(it[3].get()); }, -1, "2221",
         "abc"},
        {"Detach hands the reference over",
         [](auto& l, auto& it) {
             const auto index = l.Detach(it[1].get());
             // Detach removes the entry but does not release its reference, so the count is still
             // 2. Without the explicit release below, b would end at 2 and leak.
             EXPECT_EQ(it[1]->RefCount(), 2);
             it[1]->_Release();  // the caller's now
             return index;
         },
         1, "2121", "ac"},
        {"ExtractAt",
         [](auto& l, auto&) {
             Ref<TItem> out = l.ExtractAt(2);
             EXPECT_EQ(out->Id(), 'c');
             // The two references are the vector's and out's; the list's entry is gone. When out
             // leaves the lambda the count drops to 1, hence "2211".
             EXPECT_EQ(out->RefCount(), 2);
             return 0;
         },
         0, "2211", "ab"},
        {"Clear",
         [](auto& l, auto&) {
             l.Clear();
             return 0;
         },
         0, "1111", ""},
        {"Delete predicate",
         [](auto& l, auto&) {
             l.Delete([](TItem* t) { return t->Id() != 'b'; });
             return 0;
         },
         0, "1211", "b"},
        {"Insert",
         [](auto& l, auto& it) {
             l.Insert(0, it[3].get());
             return 0;
         },
         0, "2222", "dabc"},
        {"Add", [](auto& l, auto& it) { return l.Add(it[3]); }, 3, "2222", "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string destroyed;
        std::vector<Ref<TItem>> items;
        // Fresh items per case, so a wrong count in one case cannot carry over to the next.
        for (char id : {'a', 'b', 'c', 'd'}) items.push_back(Make<TItem>(id, &destroyed));
        {
            TInterfacedObjectList<TItem> list;
            for (int i = 0; i < 3; ++i) list.Add(items[i].get());
            EXPECT_EQ(c.op(list, items), c.result);
            EXPECT_EQ(Counts(items), c.counts);
            EXPECT_EQ(ListIds(list), c.remaining);
        }
        EXPECT_EQ(Counts(items), "1111") << "destruction releases every entry";
        // The vector still holds its references, so an entry here means the list released one too
        // many.
        EXPECT_EQ(destroyed, "");
    }
}

TEST(InterfacedObjectList, EntriesHeldOnlyByTheListDieWithTheirEntry) {
    std::string destroyed;
    TInterfacedObjectList<TItem> list;
    // The temporary reference ends with the statement, so from then on the list alone keeps the
    // item alive.
    for (char id : {'a', 'b', 'c', 'd'}) list.Add(Make<TItem>(id, &destroyed));
    list.Delete(1);
    EXPECT_EQ(destroyed, "b");
    {
        Ref<TItem> kept = list.ExtractAt(0);  // the list's reference passes to kept
        EXPECT_EQ(destroyed, "b");
        EXPECT_EQ(kept->Id(), 'a');
    }
    EXPECT_EQ(destroyed, "ba");
    // The list holds the sole lasting reference to c here. Releasing the old entry before taking
    // the new reference would destroy it.
    list.SetObject(0, list.GetObject(0));  // storing the same item keeps it alive
    EXPECT_EQ(destroyed, "ba");
    list.Clear();
    // Clear releases from the end, so d is recorded before c.
    EXPECT_EQ(destroyed, "badc");
    EXPECT_THROW(list.ExtractAt(0), EArgumentOutOfRange);
}

// ---------------------------------------------------------------------------------------------
// TInterfaceList and TThreadInterfaceList.

template <class List>
void FillInterfaceList(List& list, const std::string& ids, std::string* destroyed) {
    // Leaves the list as sole holder of the new items, so removing an entry shows up in destroyed
    // at once.
    for (char id : ids) list.Add(Ref<IItem>(Make<TItem>(id, destroyed)));
}

TEST(InterfaceList, DeleteByPredicateRemovesOnlyTheFirstMatch) {
    std::string destroyed;
    TInterfaceList<IItem> list;
    FillInterfaceList(list, "abab", &destroyed);
    // The entries are a, b, a, b; the b at index 1 goes and the one at index 3 stays.
    list.Delete([](const Ref<IItem>& i) { return i->Id() == 'b'; });
    EXPECT_EQ(ListIds(list), "aab");
    EXPECT_EQ(destroyed, "b");
}

TEST(InterfaceList, GetAndFindGiveCountedCopies) {
    std::string destroyed;
    TInterfaceList<IItem> list;
    FillInterfaceList(list, "ab", &destroyed);
    Ref<IItem> b = list.Find([](const Ref<IItem>& i) { return i->Id() == 'b'; });
    ASSERT_TRUE(b);
    EXPECT_EQ(list.Remove(b), 1);
    EXPECT_EQ(destroyed, "") << "the copy keeps it alive";
    EXPECT_EQ(b->Id(), 'b');
    b.reset();
    EXPECT_EQ(destroyed, "b");
    // Without a match, Find returns an empty reference and does not raise.
    EXPECT_FALSE(list.Find([](const Ref<IItem>&) { return false; }));
    std::string walk;
    list.ForEach([&](const Ref<IItem>& i) { walk += i->Id(); });
    EXPECT_EQ(walk, "a");
    // An empty reference is simply not found and yields -1.
    EXPECT_EQ(list.Remove(Ref<IItem>()), -1);
    EXPECT_THROW(list.Get(1), EArgumentOutOfRange);
}

TEST(ThreadInterfaceList, DeleteOutOfRangeIsIgnored) {
    std::string destroyed;
    TThreadInterfaceList<IItem> list;
    FillInterfaceList(list, "abc", &destroyed);
    list.Delete(5);
    list.Delete(-1);
    list.Delete(3);
    EXPECT_EQ(list.Count(), 3);
    list.Delete(1);
    EXPECT_EQ(ListIds(list), "ac");
    EXPECT_EQ(destroyed, "b");
    // The predicate accepts everything, yet just the first entry, a, is removed.
    list.Delete([](const Ref<IItem>&) { return true; });
    EXPECT_EQ(ListIds(list), "c");
    EXPECT_THROW(list.Get(1), EArgumentOutOfRange);  // other operations still check
}

TEST(ThreadInterfaceList, ACallbackThatRaisesLeavesTheListUnlocked) {
    std::string destroyed;
    TThreadInterfaceList<IItem> list;
    FillInterfaceList(list, "ab", &destroyed);
    // ForEach and Sort must give up their lock while the exception passes through. Two entries are
    // enough to make Sort call its comparison.
    EXPECT_THROW(list.ForEach([](const Ref<IItem>&) { throw Exception(u"stop"); }), Exception);
    EXPECT_THROW(
        list.Sort([](const Ref<IItem>&, const Ref<IItem>&) -> int { throw Exception(u"stop"); }),
        Exception);
    // Adds from another thread on purpose: a thread may re-enter a lock it holds itself, as the
    // next test relies on, so a lock left behind could go unnoticed from this one.
    auto writer = std::async(std::launch::async, [&] { FillInterfaceList(list, "c", &destroyed); });
    ASSERT_EQ(writer.wait_for(test::Patience(std::chrono::seconds(60))), std::future_status::ready);
    EXPECT_EQ(list.Count(), 3);
}

TEST(ThreadInterfaceList, TheWriterMayReadInsideItsOwnWrite) {
    std::string destroyed;
    TThreadInterfaceList<IItem> list;
    FillInterfaceList(list, "cab", &destroyed);
    list.Lock(/*read=*/false);
    std::string walk;
    // ForEach and Count both run while this thread holds the write lock. A lock that could not be
    // re-entered would hang here.
    list.ForEach([&](const Ref<IItem>& i) { walk += i->Id() + std::to_string(list.Count()); });
    list.Sort([&](const Ref<IItem>& l, const Ref<IItem>& r) {
        EXPECT_EQ(list.Count(), 3);  // a read inside the sort's own write lock
        return l->Id() - r->Id();
    });
    // The mode has to match the one given to Lock.
    list.Unlock(/*read=*/false);
    EXPECT_EQ(walk, "c3a3b3");
    EXPECT_EQ(ListIds(list), "abc");
}

TEST(ThreadInterfaceList, FourThreadsAddAndRemoveWithoutLosingEntries) {
    constexpr int kThreads = 4;
    // Separate strings keep threads from appending to the same one. Removed items die when their
    // thread's vector does; the rest die with the list, so the array is declared before it.
    std::string destroyed[kThreads];  // one per thread: items die on either side of the lock
    TThreadInterfaceList<IItem> list;
    constexpr int kPerThread = 300;
    std::vector<std::future<void>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::async(std::launch::async, [&, t] {
            std::vector<Ref<IItem>> mine;
            for (int i = 0; i < kPerThread; ++i) {
                Ref<IItem> item(Make<TItem>(char('a' + t), &destroyed[t]));
                list.Add(item);
                mine.push_back(item);
                EXPECT_TRUE(list.Exists(item));
            }
            // Removes the items with even numbers, 150 of 300. The index returned depends on what
            // the other threads did meanwhile, so it is checked only for being found.
            for (int i = 0; i < kPerThread; i += 2) EXPECT_GE(list.Remove(mine[i]), 0);
        }));
    }
    for (auto& t : threads)
        ASSERT_EQ(t.wait_for(test::Patience(std::chrono::seconds(60))), std::future_status::ready);
    // 4 * 300 / 2 = 600 entries remain, and the loop below checks that 150 belong to each thread,
    // so a loss in one cannot be hidden by a surplus in another.
    EXPECT_EQ(list.Count(), kThreads * kPerThread / 2);
    std::string ids = ListIds(list);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(std::count(ids.begin(), ids.end(), char('a' + t)), kPerThread / 2);
}

// ---------------------------------------------------------------------------------------------
// The sort, the same in all four lists. Items are "key + tag"; the comparison looks at the key
// only, so the tags show where equal keys end up.

int CompareKeys(char l, char r) {
    // The chars are widened to int before the subtraction, so the difference cannot overflow.
    return l - r;
}

std::string SortWithObjectList(const std::string& items, int* calls) {
    std::vector<std::unique_ptr<std::string>> storage;
    // Non-owning, because storage owns the strings. They live on the heap, so the pointers in the
    // list stay valid when the vector grows.
    TObjectList<std::string> list(false);
    for (std::size_t i = 0; i < items.size(); i += 2)
        list.Add(storage.emplace_back(std::make_unique<std::string>(items.substr(i, 2))).get());
    list.Sort([calls](std::string* const& l, std::string* const& r) {
        // Counts comparisons so the caller can check that none happen when there is nothing to
        // sort.
        ++*calls;
        return CompareKeys((*l)[0], (*r)[0]);
    });
    std::string out;
    for (auto* s : list) out += *s;
    return out;
}

class TKeyed : public TInterfacedObject, public IItem {
  public:
    explicit TKeyed(std::string text) : text(std::move(text)) {}
    // The first character is the key the sort compares; the tag is reached through text alone.
    char Id() const override { return text[0]; }
    const std::string text;
};

std::string SortWithInterfacedObjectList(const std::string& items, int* calls) {
    TInterfacedObjectList<TKeyed> list;
    for (std::size_t i = 0; i < items.size(); i += 2) list.Add(Make<TKeyed>(items.substr(i, 2)));
    list.Sort([calls](TKeyed* const& l, TKeyed* const& r) {
        ++*calls;
        return CompareKeys(l->Id(), r->Id());
    });
    std::string out;
    for (const auto& k : list) out += k->text;
    return out;
}

template <class List>
std::string SortWithInterfaceList(const std::string& items, int* calls) {
    List list;
    for (std::size_t i = 0; i < items.size(); i += 2)
        list.Add(Ref<IItem>(Make<TKeyed>(items.substr(i, 2))));
    list.Sort([calls](const Ref<IItem>& l, const Ref<IItem>& r) {
        ++*calls;
        return CompareKeys(l->Id(), r->Id());
    });
    std::string out;
    // The list knows its entries as IItem, so the tag needs a downcast. Casting to a reference
    // throws std::bad_cast on a wrong type, where a pointer cast would give null.
    for (const auto& k : list.List()) out += dynamic_cast<TKeyed&>(*k).text;
    return out;
}

TEST(ListSort, QuicksortOrderTableInEveryList) {
    // The expected strings fix the exact order, not just sortedness: a stable sort would turn
    // "2a1.2b" into "1.2a2b", while these lists must give "1.2b2a". Replacing the algorithm in one
    // list would therefore show up here.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"3.", "3."},
        {"3.1.2.", "1.2.3."},
        // Equal keys: the pivot pass swaps the outer pair, so they come out reversed.
        {"1a1b1c", "1c1b1a"},
        {"2a1.2b", "1.2b2a"},
        {"5.4.3.2.1.", "1.2.3.4.5."},
    };
    using Sorter = std::string (*)(const std::string&, int*);
    const std::pair<const char*, Sorter> lists[] = {
        {"TObjectList", SortWithObjectList},
        {"TInterfacedObjectList", SortWithInterfacedObjectList},
        {"TInterfaceList", SortWithInterfaceList<TInterfaceList<IItem>>},
        {"TThreadInterfaceList", SortWithInterfaceList<TThreadInterfaceList<IItem>>},
    };
    for (const auto& [name, sort] : lists) {
        for (const auto& c : cases) {
            int calls = 0;
            EXPECT_EQ(sort(c.in, &calls), c.out) << name << " " << c.in;
            // Two characters make one item, so this covers the empty list and the single entry,
            // neither of which may call the comparison.
            if (c.in.size() <= 2) {
                EXPECT_EQ(calls, 0) << name << " compared with nothing to sort";
            }
        }
    }
}

TEST(ListSort, ASelfContradictingComparisonStaysInRangeAndEnds) {
    std::vector<int> data(17);
    // 7 and 17 have no common factor, so this yields each value from 0 to 16 once, shuffled: 0, 7,
    // 14, 4, 11 and so on. Distinct values make a lost or doubled item visible.
    for (int i = 0; i < 17; ++i) data[i] = (i * 7) % 17;
    // The first two claim that every item is smaller, or larger, than any other, itself included.
    // The third gives the same answer both ways round: 0 and 5 yield 5 % 3 - 1 = 1 in either
    // order, so each is "greater" than the other.
    const std::function<int(const int&, const int&)> liars[] = {
        [](const int&, const int&) { return -1; },
        [](const int&, const int&) { return 1; },
        [](const int& l, const int& r) { return (l + r) % 3 - 1; },
    };
    for (const auto& liar : liars) {
        std::vector<int> items = data;
        // Called directly on a vector, without a list around it. Scans that trust the comparison
        // to stop them could run past either end here.
        detail::QuickSort(items, liar);
        // No order can be expected from such comparisons, so both sides are sorted properly and
        // compared as sets of values.
        std::vector<int> a = items, b = data;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << "items lost or duplicated";
    }
}

}  // namespace
}  // namespace qz
