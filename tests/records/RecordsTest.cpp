/*
 * These tests cover a list of records: how records enter, are found, merged, loaded and sorted,
 * and how they leave. Put() supplies loaded-looking records, and a TEventLog subscribed afterwards
 * shows which events an operation raises and in what order. Much of the checking concerns
 * ownership: a record points back to its list through Records(), and that link has to be dropped
 * when the record leaves or the list is destroyed. Bulk operations are also checked for raising
 * few events and for releasing the event lock at the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Data.h"
#include "tests/records/RecordFakes.h"

using namespace qz;
using namespace qz::test;
using Log = std::vector<std::string>;

namespace {

// The list is a counted reference, so a test can destroy it early by setting it to null, provided
// nothing else holds it. The field definitions are declared first and therefore outlive it.
class RecordsTest : public ::testing::Test {
  protected:
    std::unique_ptr<TClassFields> fields = MakeFields();
    Ref<TTestRecords> list = Make<TTestRecords>(fields.get());

    // Appends a loaded record (ID, NAME) linked to the list.
    Ref<TRecord> Put(const Variant& id, const Variant& name) {
        Ref<TRecord> r = list->CreateRecord();
        r->InternalSetValueByIndex(0, id, false);
        r->InternalSetValueByIndex(1, name, false);
        // Without this the record would count as new, and a new record is never kept among the
        // deleted ones, which several tests here depend on.
        r->SetStatusSilently(TRecordStatus::usUnmodified);
        return list->Append(r, false, true, true);
    }

    // Packs two values into an array with bounds 0 to 1, the form in which Find takes one value
    // per field when it is given two field names.
    static Variant Pair(const Variant& a, const Variant& b) {
        Variant v = VarArrayCreate(0, 1, varVariant);
        v.SetElement(0, a);
        v.SetElement(1, b);
        return v;
    }
};

}  // namespace

TEST_F(RecordsTest, AddMakesNewRecordInEditWithEveryFlagSet) {
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    EXPECT_FALSE(list->IsOpened());
    Ref<TRecord> r = list->Add();
    EXPECT_TRUE(list->IsOpened());
    EXPECT_EQ(r->Status(), TRecordStatus::usNew);
    EXPECT_EQ(r->EditLock(), 1);
    // The flags are set although no value has been written, so a new record counts as changed in
    // all its fields.
    for (std::int32_t i = 0; i < r->FieldCount(); ++i) EXPECT_TRUE(r->GetValueIsChangedByIndex(i));
    EXPECT_EQ(r->Records(), list.get());
    // Adding also opened the list, but no "open" event is reported for it.
    EXPECT_EQ(ev->events, (Log{"binsert", "ainsert"}));
    // When the hook refuses, Add answers null and leaves no trace: the count stays at 1 and the
    // log stays at the two events from before.
    list->allowAdd = false;
    EXPECT_EQ(list->Add(), nullptr);
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(ev->events.size(), 2u);
}

TEST_F(RecordsTest, FindOnEmptyListAnswersNoneEvenWithoutFieldNames) {
    // The same call is made twice. On an empty list Find answers null before it looks at the field
    // names; with one record in place the empty name raises.
    EXPECT_EQ(list->Find(u"", Variant(1), false), nullptr);
    Put(Variant(std::int32_t(1)), Variant(u"a"));
    try {
        list->Find(u"", Variant(1), false);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Fields value cannot be empty in Locate");
    }
}

TEST_F(RecordsTest, FindCompareTable) {
    // The two names differ only in case. Searching for "abc" without regard to case therefore
    // stops at the first record, ID 5, while the exact search passes over it and finds ID 6.
    Put(Variant(std::int32_t(5)), Variant(u"ABC"));
    Put(Variant(std::int32_t(6)), Variant(u"abc"));
    struct Case {
        const char16_t* fields;
        Variant values;
        bool ci;
        std::int32_t expectedId;  // 0: none
    };
    // With several fields, all values must match in the same record: 5 with "abc" finds nothing
    // when case counts, since record 5 holds "ABC". Field names may be in any case, quoted, or
    // have a space after the comma.
    const Case cases[] = {
        {u"NAME", Variant(u"abc"), true, 5},
        {u"NAME", Variant(u"abc"), false, 6},
        {u"NAME", Variant(u"xyz"), true, 0},
        {u"ID", Variant(u"5"), false, 5},             // integer against text: compared as text
        {u"ID", Variant(std::int64_t(6)), false, 6},  // same value of another kind
        {u"ID, NAME", Pair(Variant(std::int32_t(6)), Variant(u"abc")), false, 6},
        {u"ID,\"NAME\"", Pair(Variant(std::int32_t(5)), Variant(u"abc")), false, 0},
        {u"id,name", Pair(Variant(std::int32_t(5)), Variant(u"abc")), true, 5},
    };
    for (const Case& c : cases) {
        TRecord* r = list->Find(c.fields, c.values, c.ci);
        if (c.expectedId == 0)
            EXPECT_EQ(r, nullptr) << StringToUtf8(c.fields);
        else
            ASSERT_NE(r, nullptr) << StringToUtf8(c.fields);
        // A failed EXPECT_EQ does not end the test, so the pointer is looked at again before use.
        // When a record was expected, the ASSERT has already stopped on null.
        if (r) {
            EXPECT_EQ(r->GetID().AsInt32(), c.expectedId) << StringToUtf8(c.fields);
        }
    }
    EXPECT_EQ(list->GetByID(Variant(std::int32_t(6)))->GetValueByName(u"NAME").AsString(), u"abc");
}

TEST_F(RecordsTest, FindUnknownFieldMessages) {
    // A record is needed here, because an empty list would answer null without looking at the
    // names.
    Put(Variant(std::int32_t(5)), Variant(u"ABC"));
    struct Case {
        const char16_t* fields;
        Variant values;
        const char16_t* message;
    };
    // A search by one field and a search by several raise different texts, and both are compared
    // to the letter.
    const Case cases[] = {
        {u"NOPE", Variant(1), u"Field NOPE Does not exist."},
        {u"ID,NOPE", Pair(Variant(1), Variant(2)), u"Field NOPE Does not exits."},
    };
    for (const Case& c : cases) {
        try {
            list->Find(c.fields, c.values, false);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST_F(RecordsTest, CompareValueKinds) {
    struct Case {
        Variant a, b;
        bool ci, equal;
    };
    // Values of different kinds are compared as text, so 5 equals "5" and true equals "True" even
    // when case counts. Two nulls are equal.
    const Case cases[] = {
        {Variant(std::int32_t(5)), Variant(u"5"), false, true},
        {Variant(std::int32_t(5)), Variant(std::int32_t(5)), false, true},
        {Variant(u"Ab"), Variant(u"aB"), true, true},
        {Variant(u"Ab"), Variant(u"aB"), false, false},
        {Variant(true), Variant(u"True"), false, true},
        {Variant::Null(), Variant::Null(), false, true},
    };
    for (const Case& c : cases) EXPECT_EQ(TRecords::_CompareValue(c.a, c.b, c.ci), c.equal);
}

TEST_F(RecordsTest, DeleteKeepsRecordWhenHookAsksAndLinksItOnlyWhileKept) {
    list->keepDeleted = true;
    // This reference keeps the record alive after ClearDeleted, so that its dropped link can still
    // be read.
    Ref<TRecord> kept = Put(Variant(std::int32_t(1)), Variant(u"a"));
    Put(Variant(std::int32_t(2)), Variant(u"b"));
    list->Delete(0);
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(list->DeletedCount(), 1);
    // The list moves the very same object to its deleted records; no copy is made.
    EXPECT_EQ(list->GetDeleted(0), kept.get());
    EXPECT_EQ(kept->Status(), TRecordStatus::usDeleted);
    // Kept among the deleted records, it still belongs to the list ...
    EXPECT_EQ(kept->Records(), list.get());
    list->Delete(5);  // out of range: nothing
    EXPECT_EQ(list->Count(), 1);
    // ... and leaving it drops the link.
    list->ClearDeleted();
    EXPECT_EQ(kept->Records(), nullptr);
}

TEST_F(RecordsTest, AHeldDeletedRecordOutlivesItsList) {
    list->keepDeleted = true;
    Ref<TRecord> kept = Put(Variant(std::int32_t(1)), Variant(u"a"));
    list->Delete(0);
    // Makes sure the link is really there first; otherwise the null check after the list is gone
    // would prove nothing.
    ASSERT_EQ(kept->Records(), list.get());
    list = nullptr;  // the last reference: the list goes, the record stays
    EXPECT_EQ(kept->Records(), nullptr);
    EXPECT_EQ(kept->GetRecordIndex(), -1);
    // A record asks its list for the lock state, so a link left behind would make this call reach
    // into a destroyed list.
    EXPECT_FALSE(kept->GetLockEvents());
}

TEST_F(RecordsTest, DeleteAllGoesFromLastToFirst) {
    Log order;
    // Notes each record's name just before it is deleted, while its values can still be read.
    class TOrder : public TInterfacedObject, public IOnRecordBeforeDelete {
      public:
        explicit TOrder(Log& l) : l_(l) {}
        void OnRecordBeforeDelete(TRecord* r) override {
            l_.push_back(StringToUtf8(r->GetValueByName(u"NAME").AsString()));
        }
        Log& l_;
    };
    Put(Variant(std::int32_t(1)), Variant(u"a"));
    Put(Variant(std::int32_t(2)), Variant(u"b"));
    Put(Variant(std::int32_t(3)), Variant(u"c"));
    // No local variable holds the listener, so the test also relies on Subscribe to keep it alive.
    list->Subscribe(Make<TOrder>(order));
    list->DeleteAll();
    // Going from the end means that no removal shifts the index of a record still to be deleted.
    EXPECT_EQ(order, (Log{"c", "b", "a"}));
    EXPECT_EQ(list->Count(), 0);
}

TEST_F(RecordsTest, ClearKeepsDeletedAndSkipsEventWhenEmpty) {
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    list->Clear();
    EXPECT_TRUE(ev->events.empty());
    list->keepDeleted = true;
    Ref<TRecord> a = Put(Variant(std::int32_t(1)), Variant(u"a"));
    Ref<TRecord> b = Put(Variant(std::int32_t(2)), Variant(u"b"));
    // Moves "a" to the deleted records, so Clear finds just "b" to drop. It reports one "clear"
    // for the whole list and no delete event for the record.
    list->Delete(0);
    ev->events.clear();
    list->Clear();
    EXPECT_EQ(ev->events, (Log{"clear"}));
    EXPECT_EQ(list->DeletedCount(), 1);
    EXPECT_EQ(b->Records(), nullptr);
}

TEST_F(RecordsTest, AppendOfWholeListRaisesNoInsertEventsAndLinks) {
    auto other = Make<TTestRecords>(fields.get());
    Ref<TRecord> r1 = other->CreateRecord();
    Ref<TRecord> r2 = other->CreateRecord();
    other->Append(r1, false, false, true);
    other->Append(r2, false, false, true);
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    list->Append(other.get(), false, false);
    EXPECT_TRUE(ev->events.empty());
    EXPECT_EQ(list->Count(), 2);
    // The records were made by the other list and appended without copying, so the same objects
    // must now point to this one.
    EXPECT_EQ(r1->Records(), list.get());
    EXPECT_EQ(r2->Records(), list.get());
}

TEST_F(RecordsTest, CopyMergesByKey) {
    Put(Variant(std::int32_t(1)), Variant(u"a"));
    auto other = Make<TTestRecords>(fields.get());
    // Key 1 exists in the target list and key 2 does not, which covers both ways a merge can go.
    for (auto [id, name] : {std::pair{1, u"A2"}, std::pair{2, u"new"}}) {
        Ref<TRecord> r = other->CreateRecord();
        r->InternalSetValueByIndex(0, Variant(std::int32_t(id)), false);
        r->InternalSetValueByIndex(1, Variant(name), false);
        other->Append(r, false, false, true);
    }
    list->Copy(other.get());
    ASSERT_EQ(list->Count(), 2);
    TRecord* edited = list->Get(0);
    EXPECT_EQ(edited->GetValueByName(u"NAME").AsString(), u"A2");
    EXPECT_EQ(edited->Status(), TRecordStatus::usModified);
    // The matching record was edited in place, so its earlier name "a" survives as the old value
    // and the merge can still be cancelled. The record without a match comes in as new.
    EXPECT_EQ(edited->GetOldValueByName(u"NAME").AsString(), u"a");
    EXPECT_EQ(list->Get(1)->Status(), TRecordStatus::usNew);
    // The merge must not leave the list's events locked behind it.
    EXPECT_FALSE(list->GetLockEvents());
}

TEST_F(RecordsTest, AssignCopiesActiveAndDeletedRecords) {
    auto other = Make<TTestRecords>(fields.get());
    other->keepDeleted = true;
    for (int id : {1, 2}) {
        Ref<TRecord> r = other->CreateRecord();
        r->InternalSetValueByIndex(0, Variant(std::int32_t(id)), false);
        r->SetStatusSilently(TRecordStatus::usUnmodified);
        other->Append(r, false, false, true);
    }
    other->Delete(0);
    other->SetOpened(true);
    // Gives the target something to lose: Assign replaces the content, so ID 9 must be gone
    // afterwards.
    Put(Variant(std::int32_t(9)), Variant(u"gone"));
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    list->Assign(other.get());
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(list->DeletedCount(), 1);
    EXPECT_EQ(list->Get(0)->GetID().AsInt32(), 2);
    EXPECT_EQ(list->GetDeleted(0)->Status(), TRecordStatus::usDeleted);
    // The records are copies, so later changes in one list do not reach the other.
    EXPECT_NE(list->Get(0), other->Get(0));
    // The open state is taken over too and is reported, whereas the copied records raise no insert
    // events.
    EXPECT_EQ(ev->events, (Log{"clear", "open"}));
}

TEST_F(RecordsTest, LoadAppendsRowsUnmodified) {
    Ref<TData> d = Make<TData>();
    // The lower-case "id" column must still fill the ID field. Row 0 has no ACL and row 1 has no
    // NAME, so gaps in the data have to be accepted.
    d->SetFields({u"id", u"NAME", u"ACL"});
    d->SetRecordsCount(2);
    d->SetValue(0, 0, Variant(std::int32_t(1)));
    d->SetValue(0, 1, Variant(u"one"));
    d->SetValue(1, 0, Variant(std::int32_t(2)));
    d->SetValue(1, 2, Variant(u"g:c"));
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    list->Load(d.get());
    ASSERT_EQ(list->Count(), 2);
    EXPECT_TRUE(list->IsOpened());
    // Load opens the list silently, unlike Assign and Refresh, which report "open".
    EXPECT_TRUE(ev->events.empty());
    EXPECT_EQ(list->Get(0)->GetValueByName(u"NAME").AsString(), u"one");
    EXPECT_EQ(list->Get<TTestRecord>(1)->Acl(), "g:c");
    EXPECT_EQ(list->Get<TTestRecord>(1)->calcRuns, 1);
    EXPECT_EQ(list->Get(1)->Status(), TRecordStatus::usUnmodified);
}

// A loaded record keeps no old values until it is changed; each step of an edit leaves the old
// values it always did, whatever the record held before.
TEST_F(RecordsTest, OldValuesOfLoadedRecordsThroughEditCancelSaveAndClear) {
    Ref<TData> d = Make<TData>();
    d->SetFields({u"ID", u"NAME"});
    d->SetRecordsCount(1);
    d->SetValue(0, 0, Variant(std::int32_t(1)));
    d->SetValue(0, 1, Variant(u"one"));
    list->Load(d.get());
    ASSERT_EQ(list->Count(), 1);
    Ref<TRecord> r(list->Get(0));
    // (step, expected NAME, expected old NAME: "" for unassigned, "null" for null)
    struct Step {
        const char* what;
        std::function<void()> act;
        const char16_t* name;
        const char* old;
    };
    // Turns the three possible states into text: unassigned gives "", null gives "null", and a
    // value gives itself. It also checks that reading by name and by index agree on the kind.
    auto old = [&] {
        const Variant v = r->GetOldValueByName(u"NAME");
        EXPECT_EQ(v.VarType(), r->GetOldValueByIndex(1).VarType());
        return v.IsEmpty()  ? std::string()
               : v.IsNull() ? std::string("null")
                            : StringToUtf8(v.AsString());
    };
    // The steps run in order on one record and each starts from the state the last one left, so
    // they cannot be reordered. The old value is unassigned until the first edit, is "one" during
    // both edits, and is null after the cancel, the save and the clear.
    const Step steps[] = {
        {"loaded", [] {}, u"one", ""},
        {"edited",
         [&] {
             r->Edit();
             r->SetValueByIndex(1, Variant(u"two"));
         },
         u"two", "one"},
        {"cancelled", [&] { r->Cancel(); }, u"one", "null"},
        {"edited again",
         [&] {
             r->Edit();
             r->SetValueByIndex(1, Variant(u"three"));
         },
         u"three", "one"},
        {"saved", [&] { r->Save(); }, u"three", "null"},
        {"cleared", [&] { r->Clear(); }, u"", "null"},
    };
    for (const Step& s : steps) {
        s.act();
        // VarToStr is used because the cleared field no longer holds text; it reads as an empty
        // string here.
        EXPECT_EQ(VarToStr(r->GetValueByName(u"NAME")), s.name) << s.what;
        EXPECT_EQ(old(), s.old) << s.what;
    }
    // Another loaded record, never changed, still reads no old values; one assigned from the
    // changed record takes its old values.
    Ref<TRecord> copy = list->CreateRecord();
    EXPECT_TRUE(copy->GetOldValueByIndex(1).IsEmpty());
    copy->Assign(r.get());
    EXPECT_TRUE(copy->GetOldValueByIndex(1).IsNull());
}

// The ACL column is found as every field is, ignoring case; the first one counts, as in a
// single record's load.
TEST_F(RecordsTest, LoadFindsTheAclColumnInAnyCase) {
    struct Case {
        TStringArray columns;
        const char* acl;
    };
    const Case cases[] = {
        {{u"id", u"acl"}, "first:c"}, {{u"id", u"Acl"}, "first:c"},
        {{u"id", u"ACL"}, "first:c"}, {{u"id", u"acl", u"ACL"}, "first:c"},
        {{u"id", u"ACL_OLD"}, ""},
    };
    for (const Case& c : cases) {
        Ref<TData> d = Make<TData>();
        d->SetFields(c.columns);
        d->SetRecordsCount(1);
        d->SetValue(0, 0, Variant(std::int32_t(1)));
        d->SetValue(0, 1, Variant(u"first:c"));
        if (c.columns.size() > 2) d->SetValue(0, 2, Variant(u"second:w"));
        // Load appends to what is there, so without this Get(0) would keep returning the record of
        // the first case.
        list->Clear();
        list->Load(d.get());
        ASSERT_EQ(list->Count(), 1);
        EXPECT_EQ(list->Get<TTestRecord>(0)->Acl(), c.acl) << StringToUtf8(c.columns[1]);
    }
}

TEST_F(RecordsTest, SortAndReverse) {
    Put(Variant(std::int32_t(2)), Variant(u"b"));
    Put(Variant(std::int32_t(3)), Variant(u"c"));
    Put(Variant(std::int32_t(1)), Variant(u"a"));
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    // The sort looks at the sign of the result. Subtracting works because these IDs are small;
    // values far apart could overflow.
    list->Sort([](TRecord* a, TRecord* b) { return a->GetID().AsInt32() - b->GetID().AsInt32(); });
    EXPECT_EQ(list->Get(0)->GetID().AsInt32(), 1);
    EXPECT_EQ(list->Get(2)->GetID().AsInt32(), 3);
    list->Reverse();
    EXPECT_EQ(list->Get(0)->GetID().AsInt32(), 3);
    EXPECT_EQ(ev->events, (Log{"bsort", "asort", "bsort", "asort"}));
    ev->events.clear();
    // The comparison's exception reaches the caller, but "asort" is still sent, so a listener that
    // stopped work on "bsort" is released.
    EXPECT_THROW(list->Sort([](TRecord*, TRecord*) -> int { throw Exception(u"cmp"); }), Exception);
    EXPECT_EQ(ev->events, (Log{"bsort", "asort"}));
}

TEST_F(RecordsTest, CloseClearsAndDestroyUnlinksSurvivors) {
    Ref<TRecord> r = Put(Variant(std::int32_t(1)), Variant(u"a"));
    list->SetOpened(true);
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    list->Close();
    EXPECT_EQ(ev->events, (Log{"clear", "close"}));
    EXPECT_FALSE(list->IsOpened());
    // Closing does not retire the list: it still takes a record, which is then in place when the
    // list is destroyed.
    Ref<TRecord> s = Put(Variant(std::int32_t(2)), Variant(u"b"));
    list = nullptr;
    EXPECT_EQ(s->Records(), nullptr);
    // A count of 1 shows that the list gave up its reference and did not just clear the link.
    EXPECT_EQ(s->RefCount(), 1);
}

TEST_F(RecordsTest, InsertWithoutCopyKeepsStatus) {
    Put(Variant(std::int32_t(1)), Variant(u"a"));
    Ref<TRecord> r = list->CreateRecord();
    r->SetStatusSilently(TRecordStatus::usModified);
    // Without copying, the list takes this very object and leaves its modified status alone.
    list->Insert(0, r, false, false);
    EXPECT_EQ(list->IndexOf(r.get()), 0);
    EXPECT_EQ(r->Status(), TRecordStatus::usModified);
    // Asked for a copy, Insert returns a different object, which counts as new and is already in
    // edit, like one made by Add.
    Ref<TRecord> c = list->Insert(1, r, true, true);
    EXPECT_NE(c, r);
    EXPECT_EQ(c->Status(), TRecordStatus::usNew);
    EXPECT_EQ(c->EditLock(), 1);
    EXPECT_EQ(list->IndexOf(c.get()), 1);
    EXPECT_FALSE(list->GetLockEvents());
}

namespace {
// Joins the names in list order, so a whole ordering can be compared as one short string such as
// "abc".
std::string Names(TRecords& l) {
    std::string s;
    for (TRecord* r : l.ToArray()) s += StringToUtf8(r->GetValueByName(u"NAME").AsString());
    return s;
}
}  // namespace

TEST_F(RecordsTest, TopologicalSortPutsDependenciesFirst) {
    // NOTE holds the name of the record each one depends on.
    struct Row {
        const char16_t *name, *dep;
    };
    // The order c, a, b is wrong on purpose: c needs b and b needs a, so the one valid result is
    // a, b, c. The IDs are all 1 because the sort goes by NAME and NOTE alone.
    for (Row row : {Row{u"c", u"b"}, Row{u"a", u""}, Row{u"b", u"a"}}) {
        Ref<TRecord> r = Put(Variant(std::int32_t(1)), Variant(row.name));
        r->InternalSetValueByIndex(3, Variant(row.dep), false);
    }
    // Searches the list while it is being sorted, so the list has to stay intact and searchable as
    // long as the callback runs. A record without a dependency gives null, which the sort must
    // accept.
    auto byName = [&](const String& n) -> TRecord* {
        return n.empty() ? nullptr : list->Find(u"NAME", Variant(n), false);
    };
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    list->TopologicalSort([&](TRecord* r) {
        return std::vector<TRecord*>{byName(V2Str(r->GetValueByName(u"NOTE")))};
    });
    EXPECT_EQ(Names(*list), "abc");
    EXPECT_EQ(ev->events, (Log{"bsort", "asort"}));
    // A cycle raises, keeps the order and still ends the sort.
    list->Get(0)->InternalSetValueByIndex(3, Variant(u"c"), false);
    ev->events.clear();
    EXPECT_ANY_THROW(list->TopologicalSort([&](TRecord* r) {
        return std::vector<TRecord*>{byName(V2Str(r->GetValueByName(u"NOTE")))};
    }));
    EXPECT_EQ(Names(*list), "abc");
    EXPECT_EQ(ev->events, (Log{"bsort", "asort"}));
}

TEST_F(RecordsTest, NamedTopologicalSort) {
    auto name = [](TRecord* r) { return V2Str(r->GetValueByName(u"NAME")); };
    auto deps = [](TRecord* r) {
        // The extra empty name matches no record and has to be ignored, as has an empty NOTE.
        return std::vector<String>{V2Str(r->GetValueByName(u"NOTE")), String()};
    };
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    Put(Variant(std::int32_t(1)), Variant(u"x"));
    list->NamedTopologicalSort(name, deps);
    EXPECT_TRUE(ev->events.empty());  // one record: left alone
    // x now needs y, which is added behind it, so the sort has to swap them.
    list->Get(0)->InternalSetValueByIndex(3, Variant(u"y"), false);
    Put(Variant(std::int32_t(2)), Variant(u"y"));
    list->NamedTopologicalSort(name, deps);
    EXPECT_EQ(Names(*list), "yx");
    EXPECT_EQ(ev->events, (Log{"bsort", "asort"}));
    // Two records of one name share a node; neither is dropped from the list.
    Put(Variant(std::int32_t(3)), Variant(u"y"));
    list->NamedTopologicalSort(name, deps);
    EXPECT_EQ(list->Count(), 3);
}

TEST_F(RecordsTest, TypedAccessors) {
    EXPECT_EQ(list->First(), nullptr);
    EXPECT_EQ(list->Last(), nullptr);
    Ref<TRecord> a = Put(Variant(std::int32_t(1)), Variant(u"a"));
    Ref<TRecord> b = Put(Variant(std::int32_t(2)), Variant(u"b"));
    EXPECT_EQ(list->First(), a.get());
    EXPECT_EQ(list->Last<TTestRecord>(), b.get());
    // The search goes by position: the record with ID 2 is second, so the answer is 1. When
    // nothing matches, the answer is -1.
    EXPECT_EQ(
        list->IndexOf<TTestRecord>([](TTestRecord* r) { return r && r->GetID().AsInt32() == 2; }),
        1);
    EXPECT_EQ(list->IndexOf<TTestRecord>([](TTestRecord*) { return false; }), -1);
}

TEST_F(RecordsTest, ScriptWrapperHoldsFollowTheRecursiveSwitch) {
    Ref<TRecord> a = Put(Variant(std::int32_t(1)), Variant(u"a"));
    // Without the switch the hold stays on the list; with it the records are held too. The counts
    // for list and record go from 1 and 0 to 2 and 1, then the recursive release gives 1 and 0,
    // and the plain one leaves both at 0.
    list->JSMakeStrong(false);
    EXPECT_EQ(list->js_strong_counter(), 1);
    EXPECT_EQ(a->js_strong_counter(), 0);
    list->JSMakeStrong(true);
    EXPECT_EQ(list->js_strong_counter(), 2);
    EXPECT_EQ(a->js_strong_counter(), 1);
    list->JSMakeWeak(true);
    list->JSMakeWeak(false);
    EXPECT_EQ(list->js_strong_counter(), 0);
    EXPECT_EQ(a->js_strong_counter(), 0);
    a->JSMakeWeak();  // no hold left: stays at 0
    EXPECT_EQ(a->js_strong_counter(), 0);
}

TEST_F(RecordsTest, FromVariantFindsTheNativeObject) {
    Ref<TRecord> a = Put(Variant(std::int32_t(1)), Variant(u"a"));
    EXPECT_EQ(TRecord::FromVariant(a->AsVariant()), a.get());
    EXPECT_EQ(TRecords::FromVariant(list->AsVariant()), list.get());
    // An object of the wrong class gives null instead of raising, as do plain text and an empty
    // variant, so callers must test the result.
    EXPECT_EQ(TRecord::FromVariant(list->AsVariant()), nullptr);
    EXPECT_EQ(TRecords::FromVariant(Variant(u"text")), nullptr);
    EXPECT_EQ(TRecord::FromVariant(Variant()), nullptr);
}

TEST_F(RecordsTest, RefreshClosesClearsAndOpensAgain) {
    Put(Variant(std::int32_t(1)), Variant(u"a"));
    auto ev = Make<TEventLog>();
    list->Subscribe(ev);
    list->Refresh(false);
    // Put leaves the list closed, so no "close" comes before the "clear".
    EXPECT_EQ(ev->events, (Log{"clear", "open"}));
    EXPECT_TRUE(list->IsOpened());
    EXPECT_EQ(list->Count(), 0);
    ev->events.clear();
    list->Close();
    list->Close();  // already closed: nothing
    // The refreshed list is empty, so closing it reports no "clear" this time.
    EXPECT_EQ(ev->events, (Log{"close"}));
}

TEST_F(RecordsTest, SortSurvivesAContradictoryComparison) {
    for (int i = 0; i < 40; ++i) Put(Variant(std::int32_t(i)), Variant(u"n"));
    int calls = 0;
    // The answers cycle through 0, 1 and -1 whatever the records are, which no real order could
    // give. A sort that relies on a consistent comparison, as std::sort does, may run out of
    // bounds on this.
    list->Sort([&](TRecord*, TRecord*) { return (++calls % 3) - 1; });
    EXPECT_EQ(list->Count(), 40);
    // The count alone would miss one record being lost while another appears twice; 40 different
    // pointers rule that out.
    std::set<TRecord*> distinct;
    for (TRecord* r : list->ToArray()) distinct.insert(r);
    EXPECT_EQ(distinct.size(), 40u);
}
