/*
 * These tests take a single record through editing, saving, cancelling, deleting, copying and
 * loading, and check its values, its status and the order of what it reports. Many start from
 * Loaded(), which gives a known unmodified record, and then change it through its own calls. Two
 * kinds of log are compared: the fixture's log receives the save hooks, while a TEventLog
 * subscribed to a record or list receives events. Entries add up in both, so a test clears them
 * after its setup when a later comparison must cover one step alone.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Model/Data.h"
#include "tests/records/RecordFakes.h"

using namespace qz;
using namespace qz::test;
using Log = std::vector<std::string>;

namespace {

// gtest builds a fresh fixture for each test, so flags set on the list and lines written to the
// log never carry over.
class RecordTest : public ::testing::Test {
  protected:
    // Keep this ahead of list: the list and the records are given just the raw pointer, and
    // members are destroyed in reverse order, so the definitions outlive the list.
    std::unique_ptr<TClassFields> fields = MakeFields();
    Ref<TTestRecords> list = Make<TTestRecords>(fields.get());
    Log log;

    // A loaded, unmodified record with ID 1, NAME "a", CALC "c".
    Ref<TTestRecord> Loaded(TRecords* owner = nullptr) {
        // Passing an owner ties the record to that list but does not put it among the list's
        // records; tests that need it counted there call Append as well.
        auto r = Make<TTestRecord>(fields.get(), owner, &log);
        r->InternalSetValueByIndex(0, Variant(std::int32_t(1)), false);
        r->InternalSetValueByIndex(1, Variant(u"a"), false);
        r->InternalSetValueByIndex(2, Variant(u"c"), false);
        // A record starts as new, so the status has to be set by hand to look loaded. NOTE, at
        // index 3, is left unassigned, which lets tests use it for a first write.
        r->SetStatusSilently(TRecordStatus::usUnmodified);
        return r;
    }
};

}  // namespace

TEST_F(RecordTest, CreatedAloneIsNewWithAutoEdit) {
    auto r = Make<TTestRecord>(fields.get(), nullptr);
    EXPECT_TRUE(r->IsNew());
    EXPECT_TRUE(r->AutoEdit());
    EXPECT_FALSE(r->ReadOnly());
    EXPECT_EQ(r->FieldCount(), 4);
    EXPECT_TRUE(r->GetValueByIndex(0).IsEmpty());
    EXPECT_EQ(r->GetRecordIndex(), -1);
    EXPECT_EQ(r->CacheDir(), u"");
    // The second half shows where the flags come from: without a list a record gets its own
    // defaults, while one made with a list takes over the list's AutoEdit and ReadOnly.
    list->SetAutoEdit(false);
    list->SetReadOnly(true);
    auto r2 = Make<TTestRecord>(fields.get(), list.get());
    EXPECT_FALSE(r2->AutoEdit());
    EXPECT_TRUE(r2->ReadOnly());
}

TEST_F(RecordTest, SameValueChangesNothing) {
    auto r = Loaded();
    auto ev = Make<TEventLog>();
    r->Subscribe(ev);
    r->Edit();
    // Edit() has already reported "bedit"; dropping it means the empty log below speaks for the
    // refused write alone.
    ev->events.clear();
    EXPECT_FALSE(r->SetValueByName(u"NAME", Variant(u"a")));
    EXPECT_FALSE(r->GetValueIsChangedByName(u"NAME"));
    EXPECT_TRUE(ev->events.empty());
    // A different kind of equal value is not the same: 32-bit 1 against 64-bit 1.
    EXPECT_TRUE(r->SetValueByName(u"ID", Variant(std::int64_t(1))));
}

TEST_F(RecordTest, OldValueKeepsFirstAndCancelRestores) {
    auto r = Loaded();
    auto ev = Make<TEventLog>();
    r->Subscribe(ev);
    r->Edit();
    EXPECT_TRUE(r->SetValueByName(u"NAME", Variant(u"b")));
    EXPECT_TRUE(r->SetValueByName(u"NAME", Variant(u"c")));
    EXPECT_EQ(r->GetOldValueByName(u"NAME").AsString(), u"a");
    EXPECT_TRUE(r->GetValueIsChangedByName(u"NAME"));
    EXPECT_TRUE(r->IsModified());
    // The digits are the field index, or the old and new status. The first write moves the record
    // from 0 to 1 between its two change events; the second finds it already modified, so no
    // status event comes. The old value stays "a" although "b" was replaced too.
    EXPECT_EQ(ev->events,
              (Log{"bedit", "bchange1", "status01", "achange1", "bchange1", "achange1"}));
    r->Cancel();
    EXPECT_EQ(r->GetValueByName(u"NAME").AsString(), u"a");
    EXPECT_FALSE(r->GetValueIsChangedByName(u"NAME"));
    // After a cancel the old value is null, not unassigned as it was before the edit.
    EXPECT_TRUE(r->GetOldValueByName(u"NAME").IsNull());
    EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
    EXPECT_FALSE(r->IsEditing());
}

TEST_F(RecordTest, AutoEditOffTakesValueUntracked) {
    auto r = Loaded();
    // With AutoEdit off and no Edit() call, the write goes straight into the field: no edit is
    // opened, no old value or change flag is kept, and Cancel would have nothing to go by.
    r->SetAutoEdit(false);
    EXPECT_TRUE(r->SetValueByName(u"NOTE", Variant(u"x")));
    EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
    EXPECT_FALSE(r->GetValueIsChangedByName(u"NOTE"));
    EXPECT_EQ(r->GetValueByName(u"NOTE").AsString(), u"x");
    EXPECT_EQ(r->EditLock(), 0);
}

TEST_F(RecordTest, ReadOnlyRefusesSilently) {
    auto r = Loaded();
    r->SetReadOnly(true);
    // A read-only record answers a write with false and a save with nothing at all. Neither
    // raises, so callers have to look at the result.
    EXPECT_FALSE(r->SetValueByName(u"NOTE", Variant(u"x")));
    r->Save();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(r->IsValueNull(u"NOTE"));
}

TEST_F(RecordTest, EmptyTextCountsAsNoValue) {
    auto r = Loaded();
    struct Case {
        Variant v;
        bool empty;
    };
    // The line runs between a missing value and a small one: empty text and dates at or below zero
    // count as missing, but a single space and the integer 0 are real values.
    const Case cases[] = {{Variant(), true},
                          {Variant::Null(), true},
                          {Variant(u""), true},
                          {Variant::FromDate(0.0), true},
                          {Variant::FromDate(-700000.0), true},
                          {Variant(u" "), false},
                          {Variant(std::int32_t(0)), false}};
    for (const Case& c : cases) {
        r->InternalSetValueByIndex(3, c.v, false);
        EXPECT_EQ(r->IsValueNull(3), c.empty);
        EXPECT_EQ(r->IsValueEmpty(u"NOTE"), c.empty);
    }
}

TEST_F(RecordTest, SaveOfUnchangedRecordIsModifiedDuringBeforeSave) {
    auto r = Loaded();
    r->Save();
    // AfterSave gets the status from before the save began.
    EXPECT_EQ(log, (Log{"BeforeSave1", "AfterSave0"}));
    EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
    log.clear();
    // With the hook refusing, AfterSave does not run, and the modified status the hook saw is
    // taken back to unmodified.
    r->allowSave = false;
    r->Save();
    EXPECT_EQ(log, (Log{"BeforeSave1"}));
    EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
}

TEST_F(RecordTest, SaveCommitsEdit) {
    auto r = Loaded();
    auto ev = Make<TEventLog>();
    r->Subscribe(ev);
    r->Edit();
    r->SetValueByName(u"NOTE", Variant(u"n"));
    ev->events.clear();
    r->Save();
    EXPECT_EQ(ev->events, (Log{"bsave", "asave"}));  // no status event for the save itself
    EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
    EXPECT_FALSE(r->IsEditing());
    EXPECT_FALSE(r->GetValueIsChangedByName(u"NOTE"));
    EXPECT_TRUE(r->GetOldValueByName(u"NOTE").IsNull());
    // The record was already modified when the save began, so AfterSave gets 1 here, where an
    // unchanged record gives 0.
    EXPECT_EQ(log, (Log{"BeforeSave1", "AfterSave1"}));
}

TEST_F(RecordTest, RefusedSaveOfChangedRecordKeepsStatus) {
    auto r = Loaded();
    // No Edit() is needed: AutoEdit is on by default and opens the edit. The refused save must
    // leave the change flag and status in place, so that the save can be tried again or cancelled.
    r->SetValueByName(u"NOTE", Variant(u"n"));
    r->allowSave = false;
    r->Save();
    EXPECT_EQ(r->Status(), TRecordStatus::usModified);
    EXPECT_TRUE(r->GetValueIsChangedByName(u"NOTE"));
}

TEST_F(RecordTest, MissingRequiredValuesRaiseBeforeAnyHook) {
    auto r = Loaded();
    // Empty text counts as no value, so this is enough to make the required NAME fail. The check
    // comes before the save hooks and before any status change, as the empty log and the untouched
    // status show.
    r->InternalSetValueByIndex(1, Variant(u""), false);
    r->InternalSetValueByIndex(2, Variant::Null(), false);  // calculated: not checked
    try {
        r->Save();
        FAIL() << "no error";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Description(), u"Field NAME is missing a value\r\n");
        EXPECT_EQ(e.Method(), u"CheckMustFields");
        EXPECT_EQ(e.Class_(), r->ClassName());
        EXPECT_EQ(e.ErrorCode(), u"-1");
        EXPECT_EQ(e.Severity(), TErrorSeverity::esError);
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
}

TEST_F(RecordTest, UnknownFieldNameRaises) {
    auto r = Loaded();
    try {
        r->GetValueByName(u"NOPE");
        FAIL() << "no error";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Description(), u"Field NOPE Does not exist in records.");
        EXPECT_EQ(e.Method(), u"GetValueByName");
    }
    // Field names are matched without regard to case, so "name" gives the same index, 1, as
    // "NAME".
    EXPECT_EQ(r->IndexOfField(u"name"), 1);
    EXPECT_EQ(r->GetValueByName(u"nAmE").AsString(), u"a");
}

// For a new record, Cancel works as a removal: it leaves the list and ends as usNewDeleted,
// whereas Delete ends as usDeleted. The local reference keeps the record readable after the list
// lets go.
TEST_F(RecordTest, CancelOfNewRecordLeavesListWithBothDeleteEvents) {
    Ref<TRecord> r = list->Add();
    auto own = Make<TEventLog>(), lst = Make<TEventLog>();
    own->prefix = "r:";
    lst->prefix = "l:";
    r->Subscribe(own);
    list->Subscribe(lst);
    r->Cancel();
    EXPECT_EQ(r->Status(), TRecordStatus::usNewDeleted);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(r->Records(), nullptr);
    EXPECT_EQ(own->events, (Log{"r:bdelete", "r:adelete"}));
    EXPECT_EQ(lst->events, (Log{"l:bdelete", "l:adelete"}));
}

TEST_F(RecordTest, DeleteOfNewRecordIsNeverKept) {
    // The list is told to keep deleted records, yet a new one must still vanish: both counts end
    // at 0.
    list->keepDeleted = true;
    Ref<TRecord> r = list->Add();
    r->Delete();
    EXPECT_EQ(r->Status(), TRecordStatus::usDeleted);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->DeletedCount(), 0);
    // A deleted record is left alone.
    auto ev = Make<TEventLog>();
    r->Subscribe(ev);
    r->Delete();
    EXPECT_TRUE(ev->events.empty());
}

TEST_F(RecordTest, DeleteRefusedByHookChangesNothing) {
    auto r = Loaded(list.get());
    list->Append(r, false, false, true);
    r->allowDelete = false;
    r->Delete();
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
}

TEST_F(RecordTest, LockedListSilencesRecordEventsButNotStatus) {
    auto r = Loaded(list.get());
    list->Append(r, false, false, true);
    auto own = Make<TEventLog>();
    r->Subscribe(own);
    list->SetLockEvents(true);
    // The lock was set on the list alone; the record answers with its list's state.
    EXPECT_TRUE(r->GetLockEvents());
    r->Edit();
    r->SetValueByName(u"NOTE", Variant(u"x"));
    EXPECT_EQ(own->events, (Log{"status01"}));
    list->SetLockEvents(false);
    EXPECT_FALSE(r->GetLockEvents());
}

// The ACL column is found as every field is, ignoring case; the first one counts.
TEST_F(RecordTest, LoadFindsTheAclColumnInAnyCase) {
    struct Case {
        TStringArray columns;
        const char* acl;
    };
    const Case cases[] = {
        {{u"ID", u"acl"}, "first:c"}, {{u"ID", u"Acl"}, "first:c"},
        {{u"ID", u"ACL"}, "first:c"}, {{u"ID", u"acl", u"ACL"}, "first:c"},
        {{u"ID", u"ACLS"}, ""},
    };
    for (const Case& c : cases) {
        Ref<TData> d = Make<TData>();
        d->SetFields(c.columns);
        d->SetRecordsCount(1);
        d->SetValue(0, 0, Variant(std::int32_t(1)));
        d->SetValue(0, 1, Variant(u"first:c"));
        // The second ACL column holds a different value, so a load that took the last match would
        // show "second:w".
        if (c.columns.size() > 2) d->SetValue(0, 2, Variant(u"second:w"));
        auto r = Make<TTestRecord>(fields.get(), nullptr);
        r->Load(d.get(), 0);
        EXPECT_EQ(r->Acl(), c.acl) << StringToUtf8(c.columns[1]);
    }
}

TEST_F(RecordTest, LoadReadsRowByFieldNameAndAcl) {
    Ref<TData> d = Make<TData>();
    // The columns stand in another order than the record's fields, and row 1 is read instead of
    // row 0, so a load by position or from the first row would fail.
    d->SetFields({u"NAME", u"ID", u"ACL"});
    d->SetRecordsCount(2);
    d->SetValue(1, 0, Variant(u"second"));
    d->SetValue(1, 1, Variant(std::int32_t(7)));
    d->SetValue(1, 2, Variant(u"admin:c,w"));
    auto r = Make<TTestRecord>(fields.get(), nullptr);
    r->Load(d.get(), 1);
    EXPECT_EQ(r->GetValueByName(u"NAME").AsString(), u"second");
    EXPECT_EQ(r->GetID().AsInt32(), 7);
    EXPECT_EQ(r->Acl(), "admin:c,w");
    EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
    EXPECT_EQ(r->calcRuns, 1);
    struct Case {
        IData* data;
        std::int32_t row;
        const char16_t* message;
    };
    // With two rows the valid indexes are 0 and 1; the cases sit just outside both ends, at -1 and
    // 2.
    const Case cases[] = {{nullptr, 0, u"TRecord.Load called with invalid IData"},
                          {d.get(), -1, u"TRecord.Load called with invalid IData record index"},
                          {d.get(), 2, u"TRecord.Load called with invalid IData record index"}};
    for (const Case& c : cases) {
        try {
            r->Load(c.data, c.row);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST_F(RecordTest, CalcFieldsSafeRestoresCounterOnFailure) {
    auto r = Loaded();
    r->throwInCalc = true;
    EXPECT_THROW(r->CalcFieldsSafe(), Exception);
    // A failed calculation must not leave the record marked as calculating, or later calls would
    // be skipped as the one below is.
    EXPECT_FALSE(r->CalculatingFields());
    r->SetCalculatingFields(true);
    r->throwInCalc = false;
    r->CalcFieldsSafe();  // already calculating: nothing
    EXPECT_EQ(r->calcRuns, 1);
}

TEST_F(RecordTest, CopyTracksDifferencesByName) {
    auto src = Loaded();
    src->InternalSetValueByIndex(3, Variant(u"new note"), false);
    auto r = Loaded();
    auto ev = Make<TEventLog>();
    r->Subscribe(ev);
    r->Edit();
    ev->events.clear();
    r->Copy(src.get());
    EXPECT_FALSE(r->GetValueIsChangedByName(u"NAME"));
    EXPECT_TRUE(r->GetValueIsChangedByName(u"NOTE"));
    EXPECT_TRUE(r->GetOldValueByName(u"NOTE").IsEmpty());
    EXPECT_EQ(r->GetValueByName(u"NOTE").AsString(), u"new note");
    // Copy reports the record as a whole: one status change and one change event with -1 in place
    // of a field index. NAME is equal on both sides, so it stays unflagged.
    EXPECT_EQ(ev->events, (Log{"status01", "achange-1"}));
}

TEST_F(RecordTest, DetachHandsOverTheListsReference) {
    Ref<TRecord> r = list->Add();
    TRecord* raw = r.get();
    r = nullptr;  // the list holds the only reference now
    Ref<TRecord> taken = raw->Detach();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(taken->Records(), nullptr);
    // A count of 1 means the list's own reference was passed on, neither dropped nor doubled; the
    // raw pointer was valid until then because the list held the record.
    EXPECT_EQ(taken->RefCount(), 1);
}

TEST_F(RecordTest, CacheDirUnderList) {
    auto r = Loaded(list.get());
    EXPECT_EQ(r->CacheDir(), u"/cache/tests/ID1/");
}

TEST_F(RecordTest, KeyThatIsNoFolderGivesNoCacheDir) {
    struct {
        String key, folder;
    } const rows[] = {
        {u"5", u"/cache/tests/ID5/"}, {u"..", u"/cache/tests/ID../"},
        {u"5/../../../victim", u""},  {u"a\\b", u""},
        {String(u"5\0x", 3), u""},
    };
    // A key becomes one folder name behind "ID". So ".." is accepted, as "ID.." is an ordinary
    // name, while a slash, a backslash or a NUL inside the key gives an empty path. The last key
    // is built with its length, or it would end at the NUL.
    for (const auto& row : rows) {
        SCOPED_TRACE(StringToUtf8(row.key));
        auto r = Loaded(list.get());
        r->InternalSetValueByIndex(0, Variant(row.key), false);
        EXPECT_EQ(r->CacheDir(), row.folder);
    }
}
