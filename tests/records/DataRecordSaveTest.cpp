// The save road of a master with its details against the protocol test server: the order of
// the requests in one transaction, the rollback of a failed save that leaves every record as it
// was, the retry that sends it all again, and the roads that must not send anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/DataRecordSave.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using namespace test;
using Texts = std::vector<String>;

const String kMaster = u"M0000000000000000000000000000001";

// Path and class of each request the host's server read since it last forgot them.
std::vector<String> Sent(const TRecordHost& AHost) {
    std::vector<String> out;
    for (const TTestRequest& r : AHost.Sent()) {
        String cls = V2Str(r.Param(u"CLS"));
        out.push_back(cls.empty() ? r.path : r.path + u" " + cls);
    }
    return out;
}

const Texts kFullSave = {u"/transaction/start", u"/record/edit Order", u"/record/delete Line",
                         u"/record/edit Line",  u"/record/add Line",   u"/transaction/commit"};

struct MasterDetailSave : ::testing::Test {
    explicit MasterDetailSave(TRecordFaults AFaults = {}) : host(true, std::move(AFaults)) {}

    TRecordHost host;
    Ref<TTestDataClass> line = host.AddClass(u"Line", u"line", u"Lines", 0, 1,
                                             {{u"INV", dtFixString}, {u"QTY", dtInteger}});
    Ref<TTestDataClass> order =
        host.AddClass(u"Order", u"order", u"Orders", dcfDetails, 1,
                      {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    Ref<TDataRecords> orders = Make<TDataRecords>(host.Handle(), order.get());
    Ref<TDataRecord> master;
    Ref<TDataRecords> lines;
    Ref<TDataRecord> gone, changed, added;

    void SetUp() override {
        auto deps = Make<TTestDependencies>();
        deps->items.push_back(Ref<IDataClassDependency>(Make<TTestDependency>(
            u"Lines", u"Order lines", u"Order", u"ID", Ref<IDataClass>(line.get()), u"INV")));
        order->dependOnMe = Ref<IDataClassDependencies>(deps.get());
        master = host.Stored(order.get(), orders.get(),
                             {{u"ID", Variant(kMaster)}, {u"NAME", Variant(u"Order 1")}});
        lines = master->GetDetailRelations()->Get(0)->Records();
        gone = Line(u"L0000000000000000000000000000001", 1);
        changed = Line(u"L0000000000000000000000000000002", 2);
        gone->Delete();
        changed->Edit();
        changed->SetValueByName(u"QTY", Variant(20));
        added = lines->AddRecord();
        added->SetValueByName(u"ID", Variant(u"L0000000000000000000000000000003"));
        added->SetValueByName(u"QTY", Variant(3));
        host.ForgetSent();
    }

    Ref<TDataRecord> Line(const char16_t* id, int qty) {
        return host.Stored(
            line.get(), lines.get(),
            {{u"ID", Variant(String(id))}, {u"INV", Variant(kMaster)}, {u"QTY", Variant(qty)}});
    }

    // Path and class of each request.
    std::vector<String> Sent() const { return qz::Sent(host); }

    // After a rollback of the transaction the master's save (edited NAME) completed in: every
    // record reads changed again, the deletion waits again, and the next save sends it all.
    void ExpectSentAgainAfterRollback() {
        EXPECT_TRUE(master->GetValueIsChangedByName(u"NAME"));
        EXPECT_TRUE(master->IsModified());
        ASSERT_EQ(lines->DeletedCount(), 1);
        EXPECT_EQ(lines->GetDeleted(0), gone.get());
        EXPECT_TRUE(changed->IsModified());
        EXPECT_TRUE(added->IsNew());
        host.ForgetSent();
        master->Save();
        EXPECT_EQ(Sent(), kFullSave);
    }
};

TEST_F(MasterDetailSave, OneTransactionCarriesTheMasterThenTheDetailsInApplyOrder) {
    EXPECT_EQ(added->GetValueByName(u"INV").AsString(), kMaster);  // the linking value
    EXPECT_TRUE(master->IsModified());
    master->Save();

    EXPECT_EQ(Sent(), kFullSave);
    const auto sent = host.Sent();
    const std::int64_t tid = sent[1].tid;
    EXPECT_NE(tid, 0);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].tid, tid) << i;
    EXPECT_EQ(sent[4].Param(u"ID").AsString(), u"L0000000000000000000000000000003");

    for (TDataRecord* r : {master.get(), changed.get(), added.get()}) {
        EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
        EXPECT_FALSE(r->IsChanged());
        EXPECT_FALSE(r->IsEditing());
    }
    EXPECT_FALSE(changed->GetValueIsChangedByName(u"QTY"));
    EXPECT_EQ(lines->DeletedCount(), 0);
    EXPECT_EQ(gone->Records(), nullptr);
    EXPECT_FALSE(master->InTransaction());
    // The master's change log entry heads those of its details.
    EXPECT_NE(V2Str(sent[4].Param(u"changedFields")).find(master->LogChangeID()), String::npos);
}

// The save staged as a lined-up save runs it: prepared on the main thread, sent from another
// thread, completed on the main thread. The master's list joins a transaction of its own after
// the prepare stage, before the requests go: every request still goes in the transaction the
// save started for itself, which the save holds without setting it on the master.
TEST_F(MasterDetailSave, EveryRequestGoesInTheTransactionTakenWhenTheSaveWasPrepared) {
    TSavePlan plan;
    plan.StartTransactionOn(master.get());
    ASSERT_TRUE(master->PrepareSave(plan));
    plan.Prepared();
    EXPECT_FALSE(master->InTransaction()) << "the save's own transaction is the save's";
    Ref<ITransaction> later = host.session->AcquireTransaction();
    orders->SetTransaction(later);
    std::thread pool([&] { plan.Exchange(); });
    pool.join();
    plan.Complete();

    EXPECT_EQ(Sent(), kFullSave);
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), kFullSave.size());
    const std::int64_t tid = sent[1].tid;
    EXPECT_NE(tid, 0);
    EXPECT_NE(tid, later->ID());
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].tid, tid) << i;
    EXPECT_EQ(master->GetTransaction(), later) << "the list's own, untouched";
    for (TDataRecord* r : {master.get(), changed.get(), added.get()})
        EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
}

TEST_F(MasterDetailSave, ADetailSavedAloneStaysChangedAndSendsNothing) {
    changed->Save();
    EXPECT_TRUE(host.Sent().empty());
    EXPECT_TRUE(changed->IsModified());
    EXPECT_TRUE(changed->GetValueIsChangedByName(u"QTY"));
}

TEST_F(MasterDetailSave, ASaveOnAnotherThreadAssertsAndSendsNothing) {
    String message;
    std::thread pool([&] {
        try {
            master->Save();
        } catch (const EAssertionFailed& e) {
            message = e.Message();
        }
    });
    pool.join();
    EXPECT_NE(message.find(u"main thread"), String::npos) << StringToUtf8(message);
    EXPECT_TRUE(host.Sent().empty());
    EXPECT_TRUE(master->IsModified());
}

struct FailingDetailSave : MasterDetailSave {
    static TRecordFaults FailFirstAdd() {
        TRecordFaults faults;
        faults.Add(u"fail=/record/add:1");
        return faults;
    }
    FailingDetailSave() : MasterDetailSave(FailFirstAdd()) {}
};

bool SameState(const TDataRecordState& a, const TDataRecordState& b) {
    if (a.Status != b.Status || a.EditLock != b.EditLock || a.Changed != b.Changed) return false;
    if (a.Values.size() != b.Values.size()) return false;
    for (std::size_t i = 0; i < a.Values.size(); ++i)
        if (TVarUtils::IsNotSame(a.Values[i], b.Values[i]) ||
            TVarUtils::IsNotSame(a.OldValues[i], b.OldValues[i]))
            return false;
    return true;
}

TEST_F(FailingDetailSave, ARolledBackSaveLeavesEveryRecordAsItWasAndARetrySendsItAll) {
    const TDataRecordState masterBefore = master->CaptureState();
    const TDataRecordState changedBefore = changed->CaptureState();
    const TDataRecordState addedBefore = added->CaptureState();

    const String message = Raised([&] { master->Save(); });
    EXPECT_NE(message.find(u"Injected failure of /record/add #1"), String::npos)
        << StringToUtf8(message);
    EXPECT_EQ(Sent(), (Texts{u"/transaction/start", u"/record/edit Order", u"/record/delete Line",
                             u"/record/edit Line", u"/record/add Line", u"/transaction/rollback"}));
    EXPECT_TRUE(SameState(master->CaptureState(), masterBefore));
    EXPECT_TRUE(SameState(changed->CaptureState(), changedBefore));
    EXPECT_TRUE(SameState(added->CaptureState(), addedBefore));
    ASSERT_EQ(lines->DeletedCount(), 1);
    EXPECT_EQ(lines->GetDeleted(0), gone.get());
    EXPECT_EQ(gone->Records(), lines.get());
    EXPECT_FALSE(master->InTransaction());

    host.ForgetSent();
    master->Save();
    EXPECT_EQ(Sent(), kFullSave);
    EXPECT_EQ(lines->DeletedCount(), 0);
    EXPECT_FALSE(added->IsNew());
}

// The master's list in a transaction of its own that its owner ends: the save completes in it,
// and its rollback leaves the stored master and line reading modified again, the line's
// deletion back among the deleted records, so that the next save sends it all again.
TEST_F(MasterDetailSave, ARollbackOfTheListsTransactionLeavesStoredRecordsToBeSentAgain) {
    master->Edit();
    master->SetValueByName(u"NAME", Variant(u"Order 1 edited"));
    orders->StartTransaction();
    master->Save();
    EXPECT_FALSE(master->IsModified());
    EXPECT_EQ(lines->DeletedCount(), 0);
    orders->RollbackTransaction();
    EXPECT_EQ(master->Status(), TRecordStatus::usModified);
    EXPECT_EQ(V2Str(master->GetValueByName(u"NAME")), u"Order 1 edited");
    ExpectSentAgainAfterRollback();
    EXPECT_NE(V2Str(host.Sent()[1].Param(u"fields")).find(u"Order 1 edited"), String::npos);
    EXPECT_EQ(host.Sent()[2].Param(u"ID").AsString(), gone->GetID());
    EXPECT_FALSE(master->IsModified());
    EXPECT_EQ(lines->DeletedCount(), 0);
}

// Refused part-way in a transaction its owner ends: what was written before the refusal stands
// in that transaction and reads so; only the rest reads unsent, and the retry sends only that.
// A rollback then undoes the writes of both saves.
struct RefusedInAListsTransaction : MasterDetailSave {
    RefusedInAListsTransaction() : MasterDetailSave(FailFirstAdd()) {}
    static TRecordFaults FailFirstAdd() {
        TRecordFaults faults;
        faults.Add(u"fail=/record/add:1");
        return faults;
    }
};

TEST_F(RefusedInAListsTransaction, TheWritesBeforeTheRefusalStandAndTheRetrySendsTheRest) {
    master->Edit();
    master->SetValueByName(u"NAME", Variant(u"Order 1 edited"));
    orders->StartTransaction();
    host.ForgetSent();
    EXPECT_NE(Raised([&] { master->Save(); }), u"(nothing raised)");
    EXPECT_EQ(Sent(), (Texts{u"/record/edit Order", u"/record/delete Line", u"/record/edit Line",
                             u"/record/add Line"}));
    // Written: the master's edit, the deletion, the line's edit; not written: the new line.
    EXPECT_FALSE(master->GetValueIsChangedByName(u"NAME"));
    EXPECT_TRUE(master->IsModified()) << "its new line has still to be sent";
    EXPECT_EQ(lines->DeletedCount(), 0);
    EXPECT_FALSE(changed->IsModified());
    EXPECT_TRUE(added->IsNew());

    host.ForgetSent();
    master->Save();
    EXPECT_EQ(Sent(), (Texts{u"/record/edit Order", u"/record/add Line"}));
    EXPECT_EQ(V2Str(host.Sent()[0].Param(u"fields")).find(u"Order 1 edited"), String::npos);
    EXPECT_FALSE(master->IsModified());
    EXPECT_FALSE(added->IsNew());

    orders->RollbackTransaction();
    ExpectSentAgainAfterRollback();
}

TEST(DataRecordSave, AFailedSaveInAListsTransactionKeepsTheDeletedRecordsAndASuccessClearsThem) {
    TRecordFaults faults;
    faults.Add(u"fail=/record/delete:1");
    TRecordHost host(true, faults);
    auto cls = host.AddClass(u"Note", u"note", u"Notes", 0, 1, {{u"TEXT"}});
    auto list = Make<TDataRecords>(host.Handle(), cls.get());
    Ref<ITransaction> outer = host.session->AcquireTransaction();
    list->SetTransaction(outer);
    Ref<TDataRecord> a =
        host.Stored(cls.get(), list.get(), {{u"ID", Variant(u"N0000000000000000000000000000001")}});
    Ref<TDataRecord> b =
        host.Stored(cls.get(), list.get(), {{u"ID", Variant(u"N0000000000000000000000000000002")}});
    // Kept among the deleted records by hand, as a master's detail list keeps its own.
    list->Remove(a.get());
    a->SetStatusSilently(TRecordStatus::usDeleted);
    list->AddDeleted(a.get());
    b->Edit();
    b->SetValueByName(u"TEXT", Variant(u"x"));
    host.ForgetSent();

    EXPECT_NE(Raised([&] { list->ApplyChanges(); }), u"(nothing raised)");
    EXPECT_EQ(list->DeletedCount(), 1);
    EXPECT_TRUE(b->IsModified());
    list->ApplyChanges();
    EXPECT_EQ(list->DeletedCount(), 0);
    EXPECT_FALSE(b->IsModified());
    // The list's transaction is the caller's: no start, commit or rollback of its own.
    for (const TTestRequest& r : host.Sent())
        EXPECT_EQ(r.path.find(u"/transaction/"), String::npos) << StringToUtf8(r.path);
}

// Counts the permanent-delete notifications a record's and a list's subscribers receive.
class TDeleteCounter : public TInterfacedObject,
                       public IOnRecordBeforePermanentDelete,
                       public IOnRecordAfterPermanentDelete {
  public:
    void OnRecordBeforePermanentDelete(TDataRecord*) override { ++before; }
    void OnRecordAfterPermanentDelete(TDataRecord*) override { ++after; }
    int before = 0;
    int after = 0;
};

TEST(DataRecordSave, ADeletionSentAtOnceNotifiesOnceBeforeAndOnceAfter) {
    TRecordHost host(true);
    auto cls = host.AddClass(u"Note", u"note", u"Notes", 0, 1, {{u"TEXT"}});
    auto list = Make<TDataRecords>(host.Handle(), cls.get());
    Ref<TDataRecord> r =
        host.Stored(cls.get(), list.get(), {{u"ID", Variant(u"N0000000000000000000000000000001")}});
    auto own = Make<TDeleteCounter>();
    auto listed = Make<TDeleteCounter>();
    r->Subscribe(own);
    list->Subscribe(listed);
    r->Delete();
    EXPECT_EQ(host.SentPaths(), (Texts{u"/record/delete"}));
    EXPECT_EQ(own->before, 1);
    EXPECT_EQ(own->after, 1);
    EXPECT_EQ(listed->before, 1);
    EXPECT_EQ(listed->after, 1);
}

// Edits a field of the record in its before-save event, once: after the bag was built.
class TEditInBeforeSave : public TInterfacedObject, public IOnRecordBeforeSave {
  public:
    void OnRecordBeforeSave(TRecord* ARecord) override {
        if (done) return;
        done = true;
        ARecord->SetValueByName(u"TEXT", Variant(u"from the event"));
    }
    bool done = false;
};

TEST(DataRecordSave, AnEditMadeInTheBeforeSaveEventStaysChangedAndTheNextSaveSendsIt) {
    TRecordHost host(true);
    auto cls = host.AddClass(u"Note", u"note", u"Notes", 0, 1, {{u"TEXT"}, {u"TAG"}});
    auto list = Make<TDataRecords>(host.Handle(), cls.get());
    Ref<TDataRecord> r = host.Stored(
        cls.get(), list.get(),
        {{u"ID", Variant(u"N0000000000000000000000000000001")}, {u"TEXT", Variant(u"stored")}});
    r->Subscribe(Make<TEditInBeforeSave>());
    r->Edit();
    r->SetValueByName(u"TAG", Variant(u"tagged"));
    host.ForgetSent();
    r->Save();
    ASSERT_EQ(host.SentPaths(), (Texts{u"/record/edit"}));
    EXPECT_EQ(V2Str(host.Sent()[0].Param(u"fields")).find(u"from the event"), String::npos);
    // Not sent: the record says so and keeps it changed against what the server has.
    EXPECT_TRUE(r->IsModified());
    EXPECT_TRUE(r->GetValueIsChangedByName(u"TEXT"));
    EXPECT_FALSE(r->GetValueIsChangedByName(u"TAG"));
    EXPECT_EQ(V2Str(r->GetOldValueByName(u"TEXT")), u"stored");
    host.ForgetSent();
    r->Save();
    ASSERT_EQ(host.SentPaths(), (Texts{u"/record/edit"}));
    EXPECT_NE(V2Str(host.Sent()[0].Param(u"fields")).find(u"from the event"), String::npos);
    EXPECT_FALSE(r->IsModified());
}

// A stored note in a list of its own, being edited, its TEXT set to `AText`.
struct TEditedNote {
    TEditedNote(TRecordHost& AHost, const char16_t* AText)
        : cls(AHost.AddClass(u"Note", u"note", u"Notes", 0, 1, {{u"TEXT"}})),
          list(Make<TDataRecords>(AHost.Handle(), cls.get())),
          record(AHost.Stored(cls.get(), list.get(),
                              {{u"ID", Variant(u"N0000000000000000000000000000001")}})) {
        record->Edit();
        record->SetValueByName(u"TEXT", Variant(String(AText)));
    }

    Ref<TTestDataClass> cls;
    Ref<TDataRecords> list;
    Ref<TDataRecord> record;
};

// What the engine holds of a "saveAsync" whose script context went: it lets the save go when it
// is dropped without having run.
struct TDroppedStart {
    std::shared_ptr<TLinedSave> save;
    ~TDroppedStart() {
        if (save) save->Abandon();
    }
};

TEST(DataRecordSave, ALongLineOfSavesLetGoAtOnceIsReleasedOneAfterTheOtherAndKeepsTheEdit) {
    TRecordHost host(true);
    TEditedNote note(host, u"kept");
    const Ref<TDataRecord>& r = note.record;
    host.ForgetSent();
    // The first is on its way (its start kept); the others wait behind it, each with a start
    // that lets its save go when the start goes unused, and notes how deep in the stack it was
    // called: one save let go inside another would go one level deeper each time.
    std::shared_ptr<TLinedSave> first = r->LineUpSave();
    first->WhenTurn([] {});
    // Frame addresses, not those of locals: a sanitizer may keep locals off the stack.
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t deepest = base;
    int started = 0;
    constexpr int kSaves = 30000;
    for (int i = 1; i < kSaves; ++i) {
        std::shared_ptr<TLinedSave> save = r->LineUpSave();
        auto dropped = std::make_shared<TDroppedStart>();
        dropped->save = save;
        save->WhenTurn([dropped, &deepest, &started] {
            deepest =
                std::min(deepest, reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
            ++started;
        });
    }
    EXPECT_TRUE(TDataRecord::AnySavesLinedUp());
    // The context goes: the first is let go, and with it every save behind it, in one loop.
    first->Abandon();
    EXPECT_EQ(started, kSaves - 1);
    EXPECT_LT(base - deepest, 256u * 1024u) << "bytes of stack below the test";
    EXPECT_FALSE(TDataRecord::AnySavesLinedUp());
    EXPECT_TRUE(host.SentPaths().empty());
    EXPECT_TRUE(r->IsModified());
    EXPECT_EQ(V2Str(r->GetValueByName(u"TEXT")), u"kept");
    // The line is free: the next save goes through and sends the edit.
    r->Save();
    EXPECT_EQ(host.SentPaths(), (Texts{u"/record/edit"}));
    EXPECT_FALSE(r->IsModified());
}

// A master whose lines have parts of their own: a part added to a line while the master's save
// is on its way (the line changed when the save was prepared) keeps the line and the master
// modified, at every depth, and the master's next save stores it, as with nothing pending.
TEST(DataRecordSave, AGrandchildAddedWhileTheMastersSaveIsOnItsWayIsStoredByTheNextSave) {
    TRecordHost host(true);
    auto part = host.AddClass(u"Part", u"part", u"Parts", 0, 1, {{u"LN", dtFixString}});
    auto line = host.AddClass(u"Line", u"line", u"Lines", dcfDetails, 1,
                              {{u"INV", dtFixString}, {u"QTY", dtInteger}});
    auto order = host.AddClass(u"Order", u"order", u"Orders", dcfDetails, 1, {{u"NAME"}});
    auto dependency = [](const char16_t* name, const char16_t* master, TTestDataClass* detail,
                         const char16_t* field) {
        auto deps = Make<TTestDependencies>();
        deps->items.push_back(Ref<IDataClassDependency>(
            Make<TTestDependency>(name, name, master, u"ID", Ref<IDataClass>(detail), field)));
        return Ref<IDataClassDependencies>(deps.get());
    };
    order->dependOnMe = dependency(u"Lines", u"Order", line.get(), u"INV");
    line->dependOnMe = dependency(u"Parts", u"Line", part.get(), u"LN");
    auto orders = Make<TDataRecords>(host.Handle(), order.get());
    Ref<TDataRecord> master = host.Stored(order.get(), orders.get(), {{u"ID", Variant(kMaster)}});
    Ref<TDataRecords> lines = master->GetDetailRelations()->Get(0)->Records();
    Ref<TDataRecord> l1 = host.Stored(
        line.get(), lines.get(),
        {{u"ID", Variant(u"L0000000000000000000000000000001")}, {u"INV", Variant(kMaster)}});
    Ref<TDataRecords> parts = l1->GetDetailRelations()->Get(0)->Records();
    l1->Edit();
    l1->SetValueByName(u"QTY", Variant(5));
    ASSERT_TRUE(master->IsModified());
    host.ForgetSent();

    // The save of "saveAsync": prepared, then the part is added before its requests go.
    TSavePlan plan;
    ASSERT_TRUE(master->PrepareSave(plan));
    plan.Prepared();
    Ref<TDataRecord> p1 = parts->AddRecord();
    p1->SetValueByName(u"ID", Variant(u"P0000000000000000000000000000001"));
    plan.Exchange();
    plan.Complete();
    EXPECT_EQ(Sent(host), (Texts{u"/record/edit Order", u"/record/edit Line"}));
    EXPECT_TRUE(p1->IsNew());
    EXPECT_EQ(p1->GetValueByName(u"LN").AsString(), u"L0000000000000000000000000000001");
    for (TDataRecord* r : {l1.get(), master.get()}) {
        EXPECT_TRUE(r->IsChanged()) << StringToUtf8(r->DataClass()->GetName());
        EXPECT_TRUE(r->IsModified()) << StringToUtf8(r->DataClass()->GetName());
        EXPECT_TRUE(r->IsEditing()) << StringToUtf8(r->DataClass()->GetName());
    }
    EXPECT_FALSE(l1->GetValueIsChangedByName(u"QTY"));

    host.ForgetSent();
    master->Save();
    EXPECT_EQ(Sent(host), (Texts{u"/transaction/start", u"/record/edit Order", u"/record/edit Line",
                                 u"/record/add Part", u"/transaction/commit"}));
    for (TDataRecord* r : {p1.get(), l1.get(), master.get()})
        EXPECT_FALSE(r->IsChanged()) << StringToUtf8(r->DataClass()->GetName());
}

// A run that ends early lets the saves still lined up go in one step: none starts, none is
// sent, the one on its way stays to finish, and the record keeps the edit it sends.
TEST(DataRecordSave, LettingTheLinedUpSavesGoStartsNoneAndKeepsTheOneOnItsWay) {
    TRecordHost host(true);
    TEditedNote note(host, u"sent");
    const Ref<TDataRecord>& r = note.record;
    host.ForgetSent();
    std::shared_ptr<TLinedSave> first = r->LineUpSave();
    first->WhenTurn([] {});
    int started = 0;
    int dropped = 0;
    constexpr int kSaves = 30000;
    for (int i = 1; i < kSaves; ++i) {
        std::shared_ptr<TLinedSave> save = r->LineUpSave();
        auto start = std::make_shared<TDroppedStart>();
        start->save = save;
        struct TCount {
            explicit TCount(int& ADropped) : dropped(ADropped) {}
            int& dropped;
            ~TCount() { ++dropped; }
        };
        auto counted = std::make_shared<TCount>(dropped);
        save->WhenTurn([start, counted, &started] { ++started; });
    }
    EXPECT_EQ(TDataRecord::LetGoLinedSaves(), kSaves - 1);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(dropped, kSaves - 1) << "each caller let go";
    EXPECT_TRUE(TDataRecord::AnySavesLinedUp()) << "the first, on its way";
    EXPECT_EQ(TDataRecord::LetGoLinedSaves(), 0);
    first->Exchange();
    first->Complete();
    EXPECT_FALSE(TDataRecord::AnySavesLinedUp());
    EXPECT_EQ(host.SentPaths(), (Texts{u"/record/edit"}));
    EXPECT_FALSE(r->IsModified());
}

// Three saves of one record lined up behind each other when the first fails. A failure that
// says the server could not be reached settles the saves behind it with that same failure, with
// no request and no connection attempt of their own: behind a server that has stopped, each
// attempt would cost the connection's whole wait. A failure the server answered leaves the
// record changed, and each save behind it sends it again.
TEST(DataRecordSave, SavesLinedUpBehindOneThatFoundNoServerSettleWithItsFailure) {
    struct TCase {
        const char* name;
        std::function<void(TRecordHost&, TDataRecord&)> fault;
        std::size_t edits;        // /record/edit requests the three saves sent
        std::size_t attempts;     // connections the three saves opened
        const char16_t* failure;  // the start of every save's failure
        bool shared;              // every save fails with the first one's failure
    };
    const TCase cases[] = {
        {"the connection drops before the answer",
         [](TRecordHost& h, TDataRecord&) {
             h.server.On(u"/record/edit", [](const TTestRequest&) {
                 TTestAnswer a;
                 a.closeInstead = true;
                 return a;
             });
             h.server.CloseNewConnections();
         },
         1, 0, u"", true},
        {"the connection had dropped and no new one can be made",
         [](TRecordHost& h, TDataRecord& r) {
             // A save that succeeds and whose answer ends the connection; then the server goes.
             h.server.On(u"/record/edit", [](const TTestRequest&) {
                 TTestAnswer a = TTestAnswer::Success();
                 a.closeAfter = true;
                 return a;
             });
             r.SetValueByName(u"TEXT", Variant(u"stored"));
             const int finished = h.server.Server().Finished();
             r.Save();
             // The server closes the connection after its answer, on a thread of its own: the
             // client only sees it dropped once that happened.
             ASSERT_TRUE(
                 h.server.Server().WaitFinished(finished + 1, Patience(std::chrono::seconds(30))));
             h.server.CloseNewConnections();
             r.Edit();
         },
         0, 1, u"Server '127.0.0.1' is not available!", true},
        {"the server refuses the save",
         [](TRecordHost& h, TDataRecord&) { h.handlers.SetWriteRefusal(u"Not now"); }, 3, 0,
         u"Not now", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordHost host(true);
        TEditedNote note(host, u"lined");
        const Ref<TDataRecord>& r = note.record;
        c.fault(host, *r);
        r->SetValueByName(u"TEXT", Variant(u"lined"));  // a fault may have saved another text
        host.ForgetSent();
        const std::size_t handshakes = host.server.Handshakes().size();

        std::vector<std::shared_ptr<TLinedSave>> saves;
        int turns = 0;
        for (int i = 0; i < 3; ++i) {
            saves.push_back(r->LineUpSave());
            saves.back()->WhenTurn([&turns] { ++turns; });
        }
        std::vector<String> failures;
        for (const std::shared_ptr<TLinedSave>& save : saves) {
            save->Exchange();
            failures.push_back(Raised([&] { save->Complete(); }));
        }
        EXPECT_EQ(turns, 3);
        EXPECT_FALSE(TDataRecord::AnySavesLinedUp());
        EXPECT_EQ(host.SentPaths(), Texts(c.edits, u"/record/edit"));
        EXPECT_EQ(host.server.Handshakes().size() - handshakes, c.attempts);
        for (const String& f : failures) {
            EXPECT_NE(f, u"(nothing raised)");
            EXPECT_EQ(f.rfind(c.failure, 0), 0u) << StringToUtf8(f);
            if (c.shared) {
                EXPECT_EQ(f, failures[0]) << "the first save's own failure";
            }
        }
        EXPECT_TRUE(r->IsModified()) << "the edit is kept for a later save";
        EXPECT_EQ(V2Str(r->GetValueByName(u"TEXT")), u"lined");
    }
}

// Saves of thousands of rows come and go in any order, two record objects sharing each stored
// row and new records each a row of their own: a save takes its turn at once when no other save
// of its row is on its way, else when the last one before it has left, whichever object lined it
// up and however the session's lines came and went before. A line that could no longer be found
// after others left would let a second save of its row go beside the first.
TEST(DataRecordSave, SavesOfThousandsOfRowsTakeTheirTurnsInTheirRowsLinesInAnyOrder) {
    TRecordHost host(true);
    auto cls = host.AddClass(u"Note", u"note", u"Notes", 0, 1, {{u"TEXT"}});
    constexpr int kStoredRows = 1500, kNewRows = 500;
    std::vector<std::vector<Ref<TDataRecord>>> rows;  // the objects of each row
    for (int i = 0; i < kStoredRows; ++i) {
        std::string id = std::to_string(i);
        const String key = u"N" + Ascii(std::string(31 - id.size(), '0') + id);
        rows.push_back({host.Stored(cls.get(), nullptr, {{u"ID", Variant(key)}}),
                        host.Stored(cls.get(), nullptr, {{u"ID", Variant(key)}})});
    }
    for (int i = 0; i < kNewRows; ++i) rows.push_back({cls->NewRecord(nullptr)});

    struct TSaveSeen {
        std::shared_ptr<TLinedSave> save;
        std::size_t row = 0;
        bool turned = false;
    };
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<std::deque<std::shared_ptr<TSaveSeen>>> lines(rows.size());  // the model
        std::vector<std::shared_ptr<TSaveSeen>> live;
        auto check = [&](const char* AStep) {
            for (const auto& line : lines)
                for (std::size_t k = 0; k < line.size(); ++k)
                    if (line[k]->turned != (k == 0)) {
                        ADD_FAILURE()
                            << AStep << ": a save of row " << line[k]->row << " at place " << k
                            << (k == 0 ? " has not had its turn"
                                       : " had its turn before its place came");
                        return false;
                    }
            return true;
        };
        for (int step = 0; step < 12000; ++step) {
            // Waves: mostly lining up, to a few thousand on their way at once, then mostly
            // leaving, down to a few.
            const bool rising = (step / 3000) % 2 == 0;
            const bool lineUp = live.empty() || random() % 4 < (rising ? 3u : 1u);
            if (lineUp) {
                auto seen = std::make_shared<TSaveSeen>();
                seen->row = random() % rows.size();
                const auto& objects = rows[seen->row];
                seen->save = objects[random() % objects.size()]->LineUpSave();
                lines[seen->row].push_back(seen);
                live.push_back(seen);
                TSaveSeen* raw = seen.get();
                seen->save->WhenTurn([raw] { raw->turned = true; });
            } else {
                const std::size_t at = random() % live.size();
                std::shared_ptr<TSaveSeen> seen = live[at];
                live[at] = live.back();
                live.pop_back();
                auto& line = lines[seen->row];
                line.erase(std::find(line.begin(), line.end(), seen));
                seen->save->Abandon();
            }
            if (step % 500 == 0 && !check(lineUp ? "lined up" : "left")) return;
        }
        if (!check("at the end")) return;
        EXPECT_EQ(TDataRecord::AnySavesLinedUp(), !live.empty());
        for (const auto& seen : live) seen->save->Abandon();
        EXPECT_FALSE(TDataRecord::AnySavesLinedUp());
    }
    EXPECT_TRUE(host.SentPaths().empty()) << "nothing changed, nothing sent";
}

}  // namespace
}  // namespace qz
