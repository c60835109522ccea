/*
 * Pins down how events reach subscribers: in which order, past subscribers that lack the
 * interface, under locks, and when the list changes or a subscriber throws in the middle of a
 * dispatch. The helper classes write to a log shared by reference, so the order of its entries is
 * the order of the calls. Ordinary subscribers go to the front of the list and high priority ones
 * to the end, and most expected logs follow from that. The last test covers the client notifier,
 * which is locked by a counter of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/Records/RecordEventDispatcher.h"
#include "Common/Foundation/Core/Exception.h"

using namespace qz;

namespace {

// A subscriber that records "<name>:<event>" for the events it implements.
class TLogSub : public TInterfacedObject,
                public IOnRecordBeforeEdit,
                public IOnRecordDestroy,
                public IOnRecordUpdateStatusChanged,
                public IOnRecordsClear,
                public IOnRecordsSort,
                public IOnRecordAfterChange {
  public:
    // The log is kept by reference, so each test declares it before the dispatcher and the
    // subscribers and it outlives them.
    TLogSub(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void OnRecordBeforeEdit(TRecord*) override { Add("edit"); }
    void OnRecordDestroy(TRecord*) override { Add("destroy"); }
    // Writes the numeric values of both statuses, old one first: a change from usUnmodified to
    // usModified is logged as "status01".
    void OnRecordUpdateStatusChanged(TRecord*, TRecordStatus a, TRecordStatus b) override {
        Add("status" + std::to_string(int(a)) + std::to_string(int(b)));
    }
    void OnRecordsClear(TRecords*) override { Add("clear"); }
    void OnRecordsBeforeSort(TRecords*) override { Add("bsort"); }
    void OnRecordsAfterSort(TRecords*) override { Add("asort"); }
    void OnRecordAfterChange(TRecord*, std::int32_t i, const String& f) override {
        Add("change" + std::to_string(i) + StringToUtf8(f));
    }
    void Add(const std::string& e) { log_.push_back(name_ + ":" + e); }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

// Implements no event interface at all.
class TPlain : public TInterfacedObject {};

// An owner whose lock the test flips directly through the public flag, to show that the dispatcher
// asks its owner as well as its own counter.
class TOwner : public TObjectImplements, public IEventDispatcherOwner {
  public:
    bool GetLocked() override { return locked; }
    bool locked = false;
};

// Unsubscribes itself from its dispatcher when it sees the edit event.
class TLeaver : public TInterfacedObject, public IOnRecordBeforeEdit {
  public:
    TLeaver(TRecordEventDispatcher& d, std::vector<std::string>& log) : d_(d), log_(log) {}
    void OnRecordBeforeEdit(TRecord*) override {
        // Logged before unsubscribing: in the test the dispatcher's list holds the lasting
        // reference to this object, so no member is used once that has been given up.
        log_.push_back("L:edit");
        d_.Unsubscribe(Ref<IBaseInterface>(this));
    }

  private:
    TRecordEventDispatcher& d_;
    std::vector<std::string>& log_;
};

// Stands for a subscriber that vetoes an edit by throwing.
class TThrower : public TInterfacedObject, public IOnRecordBeforeEdit {
  public:
    void OnRecordBeforeEdit(TRecord*) override { throw Exception(u"refused"); }
};

using Log = std::vector<std::string>;

}  // namespace

// Subscribing A, then B, then C with high priority gives the list B, A, C. The edit event walks it
// from front to back, the destroy event from back to front, hence C, A, B.
TEST(EventDispatcher, OrderOfNormalAndHighPrioritySubscribers) {
    Log log;
    TRecordEventDispatcher d(nullptr);
    auto a = Make<TLogSub>("A", log), b = Make<TLogSub>("B", log), c = Make<TLogSub>("C", log);
    d.Subscribe(a);
    d.Subscribe(b);
    d.Subscribe(c, true);
    d.DoBeforeEdit(nullptr);
    EXPECT_EQ(log, (Log{"B:edit", "A:edit", "C:edit"}));
    log.clear();
    d.DoDestroy(static_cast<TRecord*>(nullptr));
    EXPECT_EQ(log, (Log{"C:destroy", "A:destroy", "B:destroy"}));
}

// A repeated Subscribe changes nothing, not even when it asks for high priority. The list is B, A
// after the first two calls and stays so; positions outside 0 to 1 give null.
TEST(EventDispatcher, SubscribingTwiceKeepsFirstPlace) {
    Log log;
    TRecordEventDispatcher d(nullptr);
    auto a = Make<TLogSub>("A", log), b = Make<TLogSub>("B", log);
    d.Subscribe(a);
    d.Subscribe(b);
    d.Subscribe(a);
    d.Subscribe(a, true);
    EXPECT_EQ(d.GetRegisteredCount(), 2);
    EXPECT_EQ(d.GetSyncs(0), Ref<IBaseInterface>(b));
    EXPECT_EQ(d.GetSyncs(1), Ref<IBaseInterface>(a));
    EXPECT_EQ(d.GetSyncs(2), nullptr);
    EXPECT_EQ(d.GetSyncs(-1), nullptr);
}

// The list is A, plain, plain. Each event goes only to subscribers that implement its interface,
// so the plain ones are passed over without an error and without ending the walk.
TEST(EventDispatcher, SubscriberWithoutInterfaceIsSkipped) {
    Log log;
    TRecordEventDispatcher d(nullptr);
    auto a = Make<TLogSub>("A", log);
    d.Subscribe(Make<TPlain>());
    d.Subscribe(a);
    d.Subscribe(Make<TPlain>(), true);
    d.DoAfterChange(nullptr, 3, u"NAME");
    d.DoBeforeSort(nullptr);
    d.DoAfterSort(nullptr);
    EXPECT_EQ(log, (Log{"A:change3NAME", "A:bsort", "A:asort"}));
    // Events whose interface nobody implements reach nobody and do not fail.
    d.DoOpen(nullptr);
    d.DoBeforeInsert(nullptr);
    EXPECT_EQ(log.size(), 3u);
}

TEST(EventDispatcher, LockSilencesOrdinaryEventsButNotStatusOrForced) {
    struct Case {
        bool ownLock, ownerLock;
    };
    // Either lock is enough by itself, and both together behave the same.
    for (Case k : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        Log log;
        TOwner owner;
        TRecordEventDispatcher d(&owner);
        auto a = Make<TLogSub>("A", log), b = Make<TLogSub>("B", log);
        d.Subscribe(a);
        d.Subscribe(b, true);
        owner.locked = k.ownerLock;
        if (k.ownLock) d.SetLocked(true);
        EXPECT_TRUE(d.GetLocked());
        // GetCount gives 0 while locked, whereas GetRegisteredCount still counts the two
        // subscribers.
        EXPECT_EQ(d.GetCount(), 0);
        EXPECT_EQ(d.GetRegisteredCount(), 2);
        d.DoBeforeEdit(nullptr);
        d.DoDestroy(static_cast<TRecord*>(nullptr));
        d.DoClear(nullptr, false);
        EXPECT_TRUE(log.empty());
        d.DoUpdateStatusChanged(nullptr, TRecordStatus::usUnmodified, TRecordStatus::usModified);
        // The second argument forces the event through the lock; the same call with false a few
        // lines above reached nobody. Status changes pass without being forced.
        d.DoClear(nullptr, true);
        EXPECT_EQ(log, (Log{"A:status01", "B:status01", "A:clear", "B:clear"}));
    }
}

// Locks are counted: two locks need two unlocks, and one unlock too many raises an assertion.
TEST(EventDispatcher, LockCounterNestsAndRefusesNegative) {
    Log log;
    TRecordEventDispatcher d(nullptr);
    auto a = Make<TLogSub>("A", log);
    d.Subscribe(a);
    d.SetLocked(true);
    d.SetLocked(true);
    d.SetLocked(false);
    EXPECT_TRUE(d.GetLocked());
    d.SetLocked(false);
    EXPECT_FALSE(d.GetLocked());
    EXPECT_EQ(d.GetCount(), 1);
    try {
        d.SetLocked(false);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(e.Message().find(u"LockEvents is negative"), String::npos);
    }
    // The counter did not go below 0: one lock silences again.
    d.SetLocked(true);
    // Had the refused unlock left the counter at -1, this lock would only bring it back to 0 and
    // the count would be 1.
    EXPECT_EQ(d.GetCount(), 0);
}

// The walk goes by position over the number of entries found at its start, so removing an entry
// moves the following ones down by one while the position still advances.
TEST(EventDispatcher, UnsubscribingDuringDispatchShiftsTheRest) {
    Log log;
    TRecordEventDispatcher d(nullptr);
    auto a = Make<TLogSub>("A", log), b = Make<TLogSub>("B", log);
    d.Subscribe(a);
    d.Subscribe(Make<TLeaver>(d, log));  // list: L, A, then B (high priority)
    d.Subscribe(b, true);
    d.DoBeforeEdit(nullptr);
    // A moved into L's place, so it is skipped; B is visited; the stale last position is empty.
    EXPECT_EQ(log, (Log{"L:edit", "B:edit"}));
    EXPECT_EQ(d.GetRegisteredCount(), 2);
}

// The thrower subscribed last and so stands in front of A. Its exception leaves DoBeforeEdit
// uncaught, and A is never called.
TEST(EventDispatcher, SubscriberExceptionEndsDispatch) {
    Log log;
    TRecordEventDispatcher d(nullptr);
    auto a = Make<TLogSub>("A", log);
    d.Subscribe(a);
    d.Subscribe(Make<TThrower>());
    EXPECT_THROW(d.DoBeforeEdit(nullptr), Exception);
    EXPECT_TRUE(log.empty());
}

TEST(EventDispatcher, ListHoldsCountedReferences) {
    Log log;
    auto a = Make<TLogSub>("A", log);
    {
        TRecordEventDispatcher d(nullptr);
        d.Subscribe(a);
        // One reference is held by the local variable and one by the list.
        EXPECT_EQ(a->RefCount(), 2);
        d.Unsubscribe(a);
        EXPECT_EQ(a->RefCount(), 1);
        d.Unsubscribe(a);  // absent: nothing happens
        // Subscribed again so that the end of the scope, and not Unsubscribe, has to release the
        // reference.
        d.Subscribe(a);
    }
    EXPECT_EQ(a->RefCount(), 1);
}

namespace {
class TClientSub : public TInterfacedObject,
                   public IOnClientConnectionTerminated,
                   public IOnServerMessageNotification {
  public:
    void OnClientConnectionTerminated(TQzClient*, const String& m) override { seen += m + u";"; }
    void OnServerMessageNotification(TQzClient*, const String& m, IParameters* p) override {
        // A parameter object, when present, shows up as "+p"; the test passes none and so expects
        // plain "n:hi;".
        seen += u"n:" + m + (p ? u"+p" : u"") + u";";
    }
    String seen;
};
}  // namespace

// The message sent under the lock is dropped and not kept for later: after unlocking, "hi" arrives
// but "hidden" does not.
TEST(EventDispatcher, NotifierIsLockedOnlyByItsOwnCounter) {
    TQzClientNotifier n;
    auto s = Make<TClientSub>();
    n.Subscribe(s);
    n.DoClientConnectionTerminated(nullptr, u"bye");
    n.SetLocked(true);
    n.DoServerMessageNotification(nullptr, u"hidden", nullptr);
    n.SetLocked(false);
    n.DoServerMessageNotification(nullptr, u"hi", nullptr);
    EXPECT_EQ(s->seen, u"bye;n:hi;");
}
