// Refusals of exclusive locks: each status the server answers with becomes its message, an
// unknown status a plain false, and a finalized record is refused before anything is sent.
#include <gtest/gtest.h>

#include "Client/Records/RecordResources.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/RecordLockInfos.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using namespace test;

const String kID = u"A0000000000000000000000000000001";

// A users catalogue that knows one user.
class TOneUser : public TInterfacedObject, public IGranteeCatalogue {
  public:
    TOneUser(String id, Ref<IGrantee> user) : id_(std::move(id)), user_(std::move(user)) {}
    void MakeWrappersWeak() override {}
    // The ID must match exactly. Any other ID gives null, as does each search by name below.
    Ref<IGrantee> GranteeByID(const String& AID) override { return AID == id_ ? user_ : nullptr; }
    Ref<IGrantee> GranteeByName(const String&) override { return nullptr; }

  private:
    String id_;
    Ref<IGrantee> user_;
};

// One row gives the status and user the server is told to answer with, and what the client must
// make of them.
struct LockCase {
    const char* what;
    const char16_t* status;
    const char16_t* user;
    // When true, a users catalogue is put into the session before the lock, so the name is found
    // without a request.
    bool knownUser;
    String message;  // empty: ExclusiveLock answers false
    // The message names the lock's user, looked up among the session's users (read once).
    bool readsUsers = false;
};

// Each row gets a host and server of its own, so the list of sent paths starts empty and a users
// catalogue read for one row cannot help the next.
TEST(ExclusiveLock, EachRefusalRaisesItsMessageAndAnUnknownStatusAnswersFalse) {
    const String when = DateTimeToStr(EncodeDateTime({2024, 3, 15, 12, 0, 0, 0}));
    // The quoted part is the caption field NAME of the record, and the part in brackets is the
    // label of its class.
    const String record = u"Record 'Invoice 7' (Invoices) ";
    // The second row answers with alice, the name the fixture logs in with, and the message then
    // speaks of another session. In the third row U9 is a known user, so the name is followed by
    // the label: anna (Anna Smith).
    const LockCase cases[] = {
        {"locked by another user", u"locked", u"anna", false,
         record + u"is locked by anna on " + when +
             u"\nTry again later or contact your administrator!",
         true},
        {"locked by me elsewhere", u"locked", u"alice", false,
         record + u"is locked by alice on " + when +
             u" in another session!\nClose it in the other session or contact your "
             u"administrator!",
         true},
        {"a known user", u"locked", u"U9", true,
         record + u"is locked by anna (Anna Smith) on " + when +
             u"\nTry again later or contact your administrator!"},
        {"modified", u"modified", u"anna", false,
         record + u"is changed by anna.\nPlease, refresh the record query.", true},
        {"checked out", u"checked-out", u"anna", false,
         record + u"is checked out by anna and cannot be locked.", true},
        {"finalized", u"finalized", u"anna", false, record + u"is finalized and cannot be locked."},
        {"unknown status", u"busy", u"anna", false, u""},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRecordFaults faults;
        // Faults are texts of the form name=value. The first row adds lock-status=locked and
        // lock-user=anna. They must be complete before the host is made, which passes them to its
        // handlers.
        faults.Add(String(u"lock-status=") + c.status);
        faults.Add(String(u"lock-user=") + c.user);
        TRecordHost host(false, faults);
        if (c.knownUser) {
            auto anna = Make<TLoginUser>();
            anna->SetName(u"anna");
            anna->SetLabel(u"Anna Smith");
            // Holding the catalogue here takes the place of reading the users from the server,
            // which is why this row expects no /grantee/read.
            host.session->HoldCatalogue(
                TSession::TCatalogue::Users,
                Ref<ISessionCatalogue>(Make<TOneUser>(u"U9", Ref<IGrantee>(anna.get())).get()));
        }
        auto invoice = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1,
                                     {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
        Ref<TDataRecord> r = host.Stored(invoice.get(), nullptr,
                                         {{u"ID", Variant(kID)}, {u"NAME", Variant(u"Invoice 7")}});
        if (c.message.empty()) {
            EXPECT_FALSE(r->ExclusiveLock(false));
        } else {
            try {
                r->ExclusiveLock(false);
                // Reached only when the lock did not raise; without it such a row would pass
                // unnoticed.
                ADD_FAILURE() << "nothing raised";
            } catch (const EExclusivelyLockError& e) {
                EXPECT_EQ(e.Message(), c.message);
                EXPECT_EQ(e.Severity(), esWarning);
                // This name marks a refusal that came from the server's answer. The client's own
                // check, tested further down, reports InternalProtect.
                EXPECT_EQ(ErrorDataValue(e.Data(), u"Method"), u"ExclusivelyLock");
            }
        }
        // Holds for each row: a refusal, whether raised or answered with false, must not leave the
        // record marked as locked.
        EXPECT_FALSE(r->IsExclusivelyLocked());
        // The users are read after the lock request, once its answer names somebody. The finalized
        // message names no user and the unknown status has no message, so those rows send the lock
        // request alone.
        if (c.readsUsers) {
            EXPECT_EQ(host.SentPaths(), (std::vector<String>{u"/record/lock", u"/grantee/read"}));
        } else {
            EXPECT_EQ(host.SentPaths(), std::vector<String>{u"/record/lock"});
        }
    }
}

TEST(ExclusiveLock, TheLockingUserIsLookedUpAmongTheSessionsUsersReadOnce) {
    TRecordFaults faults;
    faults.Add(u"lock-status=locked");
    faults.Add(u"lock-user=U7");
    TRecordHost host(false, faults);
    // Here the user is a row on the server and not a catalogue held in advance, so the session has
    // to fetch it.
    host.handlers.PutRow(u"SYS$GRANTEE", {{u"ID", Variant(String(u"U7"))},
                                          {u"NAME", Variant(String(u"anna"))},
                                          {u"LABEL", Variant(String(u"Anna Smith"))},
                                          {u"TYP", Variant(std::int32_t(1))}});
    auto invoice = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1,
                                 {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    Ref<TDataRecord> r = host.Stored(invoice.get(), nullptr,
                                     {{u"ID", Variant(kID)}, {u"NAME", Variant(u"Invoice 7")}});
    const String when = DateTimeToStr(EncodeDateTime({2024, 3, 15, 12, 0, 0, 0}));
    // The first attempt sends the lock and then reads the users; the second finds U7 among those
    // already read. That gives lock, read, lock in the list below.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(Raised([&] { r->ExclusiveLock(false); }),
                  u"Record 'Invoice 7' (Invoices) is locked by anna (Anna Smith) on " + when +
                      u"\nTry again later or contact your administrator!");
    EXPECT_EQ(host.SentPaths(),
              (std::vector<String>{u"/record/lock", u"/grantee/read", u"/record/lock"}));
}

TEST(ExclusiveLock, AnswerEntriesMatchRecordsIgnoringCaseAndOthersReportThemselves) {
    TRecordHost host;
    // Replaces the fixture's answer for this path with a fixed one, whose single entry names the
    // class Other and the ID z9.
    host.server.On(u"/record/lock", [](const TTestRequest&) {
        return TTestAnswer::Success(
            {{u"locked", Variant(false)},
             {u"locks", Variant(u"[{\"cls\":\"Other\",\"id\":\"z9\",\"user\":\"anna\","
                                u"\"status\":\"finalized\"}]")}});
    });
    auto invoice = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1,
                                 {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    // Z9 matches z9 although the case differs, and the class Other in the entry does not prevent
    // it. The message is therefore built from the record's own caption and class label.
    Ref<TDataRecord> r = host.Stored(invoice.get(), nullptr,
                                     {{u"ID", Variant(u"Z9")}, {u"NAME", Variant(u"Invoice 7")}});
    EXPECT_EQ(Raised([&] { r->ExclusiveLock(false); }),
              u"Record 'Invoice 7' (Invoices) is finalized and cannot be locked.");
    // With the ID Y1 the entry fits no record of the request. It is still reported, now in the
    // entry's own words: its ID z9 and its class Other.
    r->InternalSetValueByIndex(r->IndexOfField(u"ID"), Variant(u"Y1"), false);
    EXPECT_EQ(Raised([&] { r->ExclusiveLock(false); }),
              u"Record 'z9' (Other) is finalized and cannot be locked.");
}

TEST(ExclusiveLock, AFinalizedRecordIsRefusedBeforeAnythingIsSent) {
    TRecordHost host;
    auto invoice = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1,
                                 {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    // The value 8 in the STATUS field is what makes the record finalized. It is separate from the
    // record status, which Stored sets to unmodified.
    Ref<TDataRecord> r = host.Stored(
        invoice.get(), nullptr,
        {{u"ID", Variant(kID)}, {u"NAME", Variant(u"Invoice 7")}, {u"STATUS", Variant(8)}});
    // The refusal must not depend on the second argument, so both values are tried.
    for (bool lock : {true, false}) {
        try {
            r->InternalExclusiveLock(false, lock, false);
            ADD_FAILURE() << "nothing raised";
        } catch (const EClientError& e) {
            EXPECT_EQ(e.Message(),
                      u"Record 'Invoice 7' (Invoices) is finalized and cannot be locked.");
            // The text equals the one for a finalized status sent by the server; the method name
            // shows that this refusal was raised by the client itself.
            EXPECT_EQ(ErrorDataValue(e.Data(), u"Method"), u"InternalProtect");
        }
    }
    EXPECT_TRUE(host.Sent().empty());
}

TEST(ExclusiveLock, NewRecordsAndLockedOnesAddNoEntryYetTheRequestGoes) {
    TRecordHost host(true);
    auto invoice = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1, {{u"NAME"}});
    auto list = Make<TDataRecords>(host.Handle(), invoice.get());
    Ref<TDataRecord> added = list->AddRecord();
    EXPECT_TRUE(added->IsExclusivelyLocked());  // nobody else can hold a new record
    // The lock succeeds for a record the server does not know yet, and one request is sent all the
    // same.
    EXPECT_TRUE(added->ExclusiveLock(true));
    const auto sent = host.Sent();
    // Stops the test when the count is wrong, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, u"/record/lock");
    // An entry would carry its class under the key cls, as in the answer of the test above, so a
    // text without it holds no entries.
    EXPECT_EQ(V2Str(sent[0].Param(u"locks")).find(u"cls"), String::npos);
}

}  // namespace
}  // namespace qz
