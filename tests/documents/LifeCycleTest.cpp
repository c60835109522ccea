// The document life cycle against the test server: a state x operation table of check-out,
// check-in, undo, finalize and pack; version numbers; the events; the two check-in roads and a
// failed check-in that is retried.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Client/Records/Grantee.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "tests/documents/LifeCycleFixtures.h"

namespace qz {
namespace {

using namespace test;

// The values index the string table in Name(TOp), so an operation added here needs its name at the
// same position there.
enum class TOp { CheckOut, CheckIn, Undo, Finalize, Pack };
// Mine is reached by a real check-out, the others by values written to the server's row. Other and
// OtherAtOneTwo differ in MINOR alone, 0 against 2, which is what decides whether an
// administrator's undo goes out.
enum class TState { Stored, Mine, Other, OtherAtOneTwo, Finalized };

// The content of a one-file document as the server keeps it: a fresh cache reads it back.
std::string StoredContent(TDocumentHost& AHost, TDataClass* AClass, const String& AID) {
    // The switch to a fresh cache keeps the answer from coming out of the local copy the test has
    // just edited. It is not switched back, so the callers ask for the stored content as their
    // last step.
    AHost.UseCache("fresh");
    Ref<TDataRecord> stored = AHost.ReadDocument(AClass, AID);
    auto* read = static_cast<TDocumentFiles*>(stored->Files());
    // ASSERT_EQ needs a function returning void, so the count is reported here and the next line
    // returns by hand before Get(0) would be called on an empty list.
    EXPECT_EQ(read->Count(), 1);
    if (read->Count() < 1) return std::string();
    // The list describes the file; Retrieve has to run before the bytes can be read at its path.
    read->Get(0)->Retrieve();
    return testing::ReadBytes(StringToUtf8(read->Get(0)->Path()));
}

// A stored memo, checked out, with its local copy edited to `bytes`.
Ref<TDataRecord> EditedMemo(TDocumentHost& AHost, TDataClass* AClass, const std::string& bytes) {
    // The order matters: the check-out makes the stored copy writable, and the edit has to come
    // after it to count as the user's change.
    Ref<TDataRecord> doc = StoredMemo(AHost, AClass);
    doc->CheckOut();
    EditLocalCopy(static_cast<TDocumentFiles*>(doc->Files())->Get(0), bytes);
    return doc;
}

// One row: the state the document is brought to, the operation run on it and what must follow. A
// raised text that starts with "?:" is compared from the first colon on, so "?:Finalized data can
// not be changed!" accepts whatever stands before that colon.
struct TStateCase {
    TState state;
    TOp op;
    std::string raised;    // "" when the operation returns
    const char16_t* path;  // the request it sends, or null
    // Compared with RecordStatus() after refused operations too. In these rows 0 is checked in, 1
    // checked out and 8 finalized.
    std::int32_t statusAfter;
};

// Used for the trace text. The enum value is a plain array index without a range check, so the
// table must have an entry for each enumerator.
const char* Name(TOp AOp) {
    static const char* names[] = {"check-out", "check-in", "undo", "finalize", "pack"};
    return names[static_cast<int>(AOp)];
}

// The same indexing as for the operations: the order of the strings must follow TState.
const char* Name(TState AState) {
    static const char* names[] = {"stored", "mine", "other", "other at 1.2", "finalized"};
    return names[static_cast<int>(AState)];
}

// The five requests that change a document's state. Others, such as the reads made while a test
// sets itself up or asks for versions, are left out of the count on purpose of this list.
const char16_t* const kPaths[] = {u"/document/checkout", u"/document/checkin",
                                  u"/document/undocheckout", u"/document/finalize",
                                  u"/document/pack"};

// Adds up all five paths instead of looking at the expected one, so that an operation sending the
// wrong request is noticed too. Callers take the difference of two calls, because the log also
// holds the requests of the setup.
std::size_t Requests(TDocumentHost& AHost) {
    std::size_t n = 0;
    for (const char16_t* path : kPaths) n += AHost.Sent(path).size();
    return n;
}

// Each row brings a stored memo to its state, runs one operation through Outcome, and then checks
// the raised text, the status, the number of requests and the parameters of the one request sent.
// The first three are checked for all rows, the parameters just for rows with a path.
TEST(DocumentLifeCycle, StateByOperationTable) {
    // Outcome gives the text of what was raised, or an empty string when the operation returned,
    // and Warning builds the expected text in the same form, so the two can be compared as whole
    // strings.
    const std::string checkedOut = Warning("The document has already been checked out.");
    const std::string finalizeOut =
        Warning("The document cannot be finalized because it has been checked out.");
    const std::string packOut = Warning("Cannot Pack a checked-out document");
    // Five operations in four states, plus one undo at version 1.2, make 21 rows. The extra state
    // needs no other operation, since the version number matters to the undo of another user's
    // check-out.
    const TStateCase cases[] = {
        {TState::Stored, TOp::CheckOut, "", u"/document/checkout", 1},
        {TState::Stored, TOp::CheckIn, "", nullptr, 0},
        {TState::Stored, TOp::Undo, "", nullptr, 0},
        {TState::Stored, TOp::Finalize, "", u"/document/finalize", 8},
        {TState::Stored, TOp::Pack, "", u"/document/pack", 0},
        {TState::Mine, TOp::CheckOut, "", nullptr, 1},
        {TState::Mine, TOp::CheckIn, "", u"/document/checkin", 0},
        {TState::Mine, TOp::Undo, "", u"/document/undocheckout", 0},
        {TState::Mine, TOp::Finalize, finalizeOut, nullptr, 1},
        {TState::Mine, TOp::Pack, packOut, nullptr, 1},
        {TState::Other, TOp::CheckOut, checkedOut, nullptr, 1},
        {TState::Other, TOp::CheckIn, "", nullptr, 1},
        // An administrator may undo another user's check-out, but not at version 1.0.
        {TState::Other, TOp::Undo, "", nullptr, 1},
        {TState::OtherAtOneTwo, TOp::Undo, "", u"/document/undocheckout", 0},
        {TState::Other, TOp::Finalize, finalizeOut, nullptr, 1},
        {TState::Other, TOp::Pack, packOut, nullptr, 1},
        {TState::Finalized, TOp::CheckOut, "?:Finalized data can not be changed!", nullptr, 8},
        {TState::Finalized, TOp::CheckIn, "", nullptr, 8},
        {TState::Finalized, TOp::Undo, "", nullptr, 8},
        {TState::Finalized, TOp::Finalize, "", nullptr, 8},
        {TState::Finalized, TOp::Pack, "", nullptr, 8},
    };
    for (const TStateCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.state)) + " / " + Name(c.op));
        // A new host for each row, so neither stored values nor logged requests carry over from
        // the row before.
        TDocumentHost host;
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get());
        // Kept before the switch, which may replace doc with another record of the same document.
        const String id = doc->GetID();
        switch (c.state) {
            case TState::Stored:
                break;
            case TState::Mine:
                // This sends a check-out request of its own. It is logged before the count below
                // is taken, so a check-in afterwards still counts as 1 and not 2.
                doc->CheckOut();
                break;
            case TState::Other:
            case TState::OtherAtOneTwo:
                // Writes the state straight into the stored row and reads the record back, as if
                // another user had checked the document out. MAJOR stays at 1, so MINOR 0 gives
                // version 1.0 and MINOR 2 gives 1.2.
                doc = WithStoredValues(
                    host, cls.get(), id,
                    {{u"STATUS", Variant(std::int32_t(1))},
                     {u"WVERC", Variant(kOtherUserID)},
                     {u"WVER", Variant(NewGuid())},
                     {u"MINOR", Variant(std::int32_t(c.state == TState::Other ? 0 : 2))}});
                break;
            case TState::Finalized:
                doc =
                    WithStoredValues(host, cls.get(), id, {{u"STATUS", Variant(std::int32_t(8))}});
                break;
        }
        // A check-out gives the document a new version ID, so the old one has to be saved to
        // compare it with the VER parameter later.
        const String versionBefore = doc->VersionID();
        const std::size_t before = Requests(host);
        const std::string raised = Outcome([&] {
            switch (c.op) {
                case TOp::CheckOut:
                    doc->CheckOut();
                    break;
                case TOp::CheckIn:
                    // -1 for both numbers leaves the choice to the check-in, which takes the next
                    // minor: 1.0 becomes 1.1, as the MAJOR and MINOR checks below expect.
                    doc->CheckIn(-1, -1, u"note");
                    break;
                case TOp::Undo:
                    doc->UndoCheckOut();
                    break;
                case TOp::Finalize:
                    doc->Finalize(nullptr);
                    break;
                case TOp::Pack: {
                    auto versions = doc->Versions();
                    // A failed ASSERT inside a lambda returns from the lambda alone; the checks
                    // after Outcome still run for this row.
                    ASSERT_NE(versions, nullptr);
                    std::vector<TDataRecordVersion*> chosen;
                    // An empty choice would be refused with the request to select a version, so
                    // the stored row depends on the document having at least one version.
                    if (versions->Count() > 0) chosen.push_back(versions->Get(0));
                    doc->Pack(chosen);
                    break;
                }
            }
        });
        // Finalized records refuse with the record layer's access error (no severity).
        if (c.raised.rfind("?:", 0) == 0)
            EXPECT_EQ(raised.substr(raised.find(':')), c.raised.substr(1));
        else
            EXPECT_EQ(raised, c.raised);
        // Checked for refusals as well: an operation that raises or does nothing must leave the
        // status alone.
        EXPECT_EQ(doc->RecordStatus(), c.statusAfter);
        const std::size_t sentNow = Requests(host) - before;
        // No path means that none of the five requests may go out, whether the operation raised or
        // quietly returned. There are then no parameters to look at.
        if (!c.path) {
            EXPECT_EQ(sentNow, 0u);
            continue;
        }
        // Stops the whole test, not just this row, because back() below must not be called on an
        // empty list.
        ASSERT_EQ(sentNow, 1u);
        const TTestRequest sent = host.Sent(c.path).back();
        EXPECT_EQ(V2Str(sent.Param(u"ID")), id);
        EXPECT_EQ(V2Str(sent.Param(u"CLS")), u"Memo");
        // A check-out names two versions: VER is the one the document had, WVER the new working
        // version. The record takes the working one as its VersionID at once.
        if (c.op == TOp::CheckOut) {
            EXPECT_EQ(V2Str(sent.Param(u"VER")), versionBefore);
            EXPECT_EQ(V2Str(sent.Param(u"WVER")), doc->VersionID());
            EXPECT_NE(doc->VersionID(), versionBefore);
            EXPECT_TRUE(doc->IsCheckedOutByMe());
        }
        // The working version of the check-out becomes the version checked in, so WVER equals
        // VersionID() afterwards. The numbers sent are already worked out from 1.0 to 1.1; the -1
        // values do not reach the server.
        if (c.op == TOp::CheckIn) {
            EXPECT_EQ(V2Str(sent.Param(u"WVER")), doc->VersionID());
            EXPECT_EQ(V2Int(sent.Param(u"MAJOR")), 1);
            EXPECT_EQ(V2Int(sent.Param(u"MINOR")), 1);
            EXPECT_EQ(V2Str(sent.Param(u"CMNT")), u"note");
        }
        // VERS is a text list with a line break after each ID. With a null argument, Finalize
        // sends the current version alone, so the list is that ID followed by one line break.
        if (c.op == TOp::Finalize) {
            EXPECT_EQ(V2Str(sent.Param(u"VERS")), versionBefore + u"\r\n");
        }
        if (c.op == TOp::Pack) {
            EXPECT_FALSE(V2Str(sent.Param(u"VERS")).empty());
        }
    }
}

// Shows which refusal wins when several would fit, and that they come before a request is sent.
TEST(DocumentLifeCycle, RefusalsOfFinalizeAndPackOnNewDocuments) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    // Never saved, so to both operations it is a new document.
    Ref<TDataRecord> fresh = host.NewDocument(cls.get(), u"Fresh");
    EXPECT_EQ(Outcome([&] { fresh->Finalize(nullptr); }),
              Warning("A new document cannot be finalized. Please, save the document first."));
    // The choice of versions is empty here as well, yet the message is the one for a new document:
    // that test comes first. The stored memo below, with the same empty choice, gets the message
    // about selecting a version.
    EXPECT_EQ(Outcome([&] { fresh->Pack({}); }), Warning("Cannot Pack just created document"));
    Ref<TDataRecord> stored = StoredMemo(host, cls.get());
    EXPECT_EQ(Outcome([&] { stored->Pack({}); }),
              Warning("Please select version you would like to Pack"));
    EXPECT_TRUE(host.Sent(u"/document/pack").empty());
    EXPECT_TRUE(host.Sent(u"/document/finalize").empty());
}

// The server does not know an unsaved document, so the check-out is done in the record alone: the
// working version, the user and the check-out record are filled in locally.
TEST(DocumentLifeCycle, CheckingOutANewDocumentSendsNothingAndUsesItsOwnID) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> fresh = host.NewDocument(cls.get(), u"Fresh");
    fresh->CheckOut();
    EXPECT_TRUE(host.Sent(u"/document/checkout").empty());
    // A stored document gets a newly made working version at this point; a new one uses its own ID
    // instead.
    EXPECT_EQ(V2Str(fresh->GetValueByName(u"WVER")), fresh->GetID());
    EXPECT_EQ(V2Str(fresh->GetValueByName(u"WVERC")), kDemoUserID);
    EXPECT_TRUE(fresh->IsCheckedOutByMe());
    // The check-out record is built from the document and this computer. Its location is therefore
    // the local computer name, while a record served by the test server carries that server's
    // location.
    ASSERT_NE(fresh->CheckOut_(), nullptr);
    EXPECT_EQ(fresh->CheckOut_()->DocumentID(), fresh->GetID());
    // The very same object, not a second record read by ID; the document could not be read, as it
    // is not stored.
    EXPECT_EQ(fresh->CheckOut_()->Document(), fresh.get());
    EXPECT_EQ(fresh->CheckOut_()->DataClassName(), u"Memo");
    EXPECT_EQ(fresh->CheckOut_()->Location(), GetLocalComputerName());
}

// The numbers given to CheckIn, the expected refusal, and the numbers the record must hold
// afterwards. A refused row keeps the 1.0 it started with.
struct TVersionCase {
    std::int32_t major, minor;
    std::string raised;
    std::int32_t storedMajor, storedMinor;
};

// Each document starts at 1.0 and is checked out, so each row is a step from 1.0 to the numbers
// given, with -1 for a number left open.
TEST(DocumentLifeCycle, CheckInVersionNumbers) {
    const std::string wrong = Warning(
        "You have entered the wrong version. The new version must be larger than the previous "
        "version.");
    // The major number is compared first: 0.5 is refused although its minor is larger than 0.
    // Numbers may be skipped, so 1.7 may follow 1.0 directly.
    const TVersionCase cases[] = {
        {-1, -1, "", 1, 1},   // the next minor
        {1, 0, wrong, 1, 0},  // the stored numbers again
        {0, 5, wrong, 1, 0},  // a smaller major
        {2, 0, "", 2, 0},     // the next major
        {1, 1, "", 1, 1},     // the next minor, given
        {-1, 7, "", 1, 7},    // the major kept
    };
    for (const TVersionCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        TDocumentHost host;
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get());
        doc->CheckOut();
        // Subscribed after the check-out, so that the first event seen belongs to the check-in.
        // Subscribed earlier, front() would be "before:1".
        auto events = Make<TCheckOutEvents>();
        doc->Subscribe(Ref<IBaseInterface>(static_cast<IOnDocumentBeforeCheckOut*>(events.get())));
        EXPECT_EQ(Outcome([&] { doc->CheckIn(c.major, c.minor, u""); }), c.raised);
        // The before-event has fired also when the version is refused.
        EXPECT_EQ(events->seen.front(), "before:2");
        EXPECT_EQ(V2Int(doc->GetValueByName(u"MAJOR")), c.storedMajor);
        EXPECT_EQ(V2Int(doc->GetValueByName(u"MINOR")), c.storedMinor);
        // A refused version leaves the document checked out, ready for another try with better
        // numbers.
        EXPECT_EQ(doc->IsCheckedOut(), !c.raised.empty());
        // The refusal is decided on the client: a wrong version sends no check-in at all.
        EXPECT_EQ(host.Sent(u"/document/checkin").size(), c.raised.empty() ? 1u : 0u);
    }
}

// Pins the numbers handed to the handlers. Check-out is 1 and check-in 2 in both events, but an
// undo is 4 before and 3 after, so the two events do not share one numbering.
TEST(DocumentLifeCycle, EventCodes) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    auto events = Make<TCheckOutEvents>();
    // Subscribing through the before interface is enough for the after events too: the one object
    // records both kinds in the order they fire.
    doc->Subscribe(Ref<IBaseInterface>(static_cast<IOnDocumentBeforeCheckOut*>(events.get())));
    doc->CheckOut();
    doc->CheckIn(-1, -1, u"");
    doc->CheckOut();
    doc->UndoCheckOut();
    EXPECT_EQ(events->seen,
              (std::vector<std::string>{"before:1", "after:1", "before:2", "after:2", "before:1",
                                        "after:1", "before:4", "after:3"}));
}

// The refusal concerns another user's check-out at 1.0. The user's own check-out at the same
// version can still be undone, which the second half of the test shows.
TEST(DocumentLifeCycle, UndoIsRefusedAtVersionOneZeroEvenForAdministrators) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    // STATUS and WVERC alone are changed, so the document stays at the 1.0 it was stored with.
    Ref<TDataRecord> other = WithStoredValues(
        host, cls.get(), doc->GetID(),
        {{u"STATUS", Variant(std::int32_t(1))}, {u"WVERC", Variant(kOtherUserID)}});
    EXPECT_FALSE(other->CanCheckUndoOut());
    EXPECT_TRUE(other->IsCheckedOutNOTByMe());
    EXPECT_FALSE(other->CanCheckOut());
    // A second document, because the first one now counts as checked out by somebody else.
    Ref<TDataRecord> mine = StoredMemo(host, cls.get());
    EXPECT_TRUE(mine->CanCheckOut());
    mine->CheckOut();
    EXPECT_TRUE(mine->CanCheckUndoOut());
    EXPECT_TRUE(mine->CanCheckIn());
    // VersionMinor() speaks of the working version and is 1 during the check-out, while the MINOR
    // field stays 0 until the check-in has gone through.
    EXPECT_EQ(mine->VersionMinor(), 1);
}

// A changed local copy sends the check-in down the save road: one edit request that carries the
// content and the CHECKIN flag, in place of a check-in request.
TEST(DocumentLifeCycle, CheckInWithChangedFilesSavesTheRecordInstead) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = EditedMemo(host, cls.get(), "second content");
    // Rules out the other reason for the save road, a record in edit, so the changed file alone is
    // what leads there.
    ASSERT_FALSE(doc->IsEditing());
    const std::size_t edits = host.Sent(u"/document/edit").size();
    doc->CheckIn(-1, -1, u"a comment that stays home");
    EXPECT_TRUE(host.Sent(u"/document/checkin").empty());
    // An ASSERT, since the next line takes the last edit request and needs there to be one.
    ASSERT_EQ(host.Sent(u"/document/edit").size(), edits + 1);
    const TTestRequest edit = host.Sent(u"/document/edit").back();
    EXPECT_TRUE(edit.Param(u"CHECKIN").AsBool());
    // The comment is not sent on this road. All parameters are searched, so that it would be found
    // under any name.
    for (const auto& p : edit.params) EXPECT_EQ(V2Str(p.second).find(u"stays home"), String::npos);
    EXPECT_FALSE(doc->IsCheckedOut());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(V2Int(doc->GetValueByName(u"MINOR")), 1);
    // Read last and from a fresh cache, so it proves that the new bytes reached the server and are
    // not just lying in the local folder.
    EXPECT_EQ(StoredContent(host, cls.get(), doc->GetID()), "second content");
}

// A checked-out document whose local copy was edited before the record (read anew, as a new
// session or an outside editor finds it) made its file list: every change test sees the edit in
// the record's local folder, without making the list or asking the server.
TEST(DocumentLifeCycle, ACopyEditedBeforeTheFileListWasMadeCounts) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = EditedMemo(host, cls.get(), "edited elsewhere");
    // The functions are run one by one, each on its own record, so that a single question cannot
    // lean on what another one has loaded.
    const struct {
        const char* name;
        std::function<bool(TDataRecord*)> test;
    } rows[] = {
        {"IsChanged", [](TDataRecord* r) { return r->IsChanged(); }},
        {"IsModified", [](TDataRecord* r) { return r->IsModified(); }},
        {"IsChangedLocally", [](TDataRecord* r) { return r->IsChangedLocally(); }},
        {"IsModifiedLocally", [](TDataRecord* r) { return r->IsModifiedLocally(); }},
        {"IsFilesChangedLocally", [](TDataRecord* r) { return r->IsFilesChangedLocally(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Read anew for each row: doc made its file list when its copy was edited, and a reused
        // record might have made one during the row before.
        Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
        ASSERT_TRUE(again);
        // The case depends on this: with a file list already made, the question would be answered
        // from the list and not from the local folder.
        ASSERT_FALSE(again->FilesCreated());
        // Taken after the record was read, so that just the question itself can raise the count.
        const std::size_t reads = host.Sent(u"/document/files").size();
        EXPECT_TRUE(row.test(again.get()));
        EXPECT_FALSE(again->FilesCreated()) << "no list is made for a question";
        EXPECT_EQ(host.Sent(u"/document/files").size(), reads) << "nothing asked";
    }
}

// The change questions over a list of stored documents whose files were never asked for: none
// is changed, so none of them may read its file list (N documents would be N requests), and
// ApplyChanges writes what changed and nothing else. Stored copies of a checked-out document
// (fetched, or given back their time by the check-out) and of a document another user has
// checked out are no edits either.
TEST(DocumentLifeCycle, ChangeQuestionsOverUnchangedDocumentsReadNoFileList) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    // More than one document, so that a file list read for each of them would show as five
    // requests.
    constexpr int kDocuments = 5;
    std::vector<Ref<TDataRecord>> stored;
    for (int i = 0; i < kDocuments; ++i) stored.push_back(StoredMemo(host, cls.get()));
    // One checked out by the user with its copy fetched, one with its copy given back its
    // stored time by the check-out.
    TDocumentFile* fetched = static_cast<TDocumentFiles*>(stored[0]->Files())->Get(0);
    // The file entry was taken from the list before the check-out, and its content is fetched
    // after it: a copy written during a check-out but not edited.
    stored[0]->CheckOut();
    fetched->Retrieve();
    stored[1]->CheckOut();
    // The list reads its own records from the server. The records in `stored` have made their file
    // lists while being saved; those in this list have not, and they are the ones being asked.
    auto list = Make<TDataRecords>(host.Handle(), cls.get());
    host.lists.push_back(list);
    list->Open();
    ASSERT_EQ(list->Count(), kDocuments);
    const struct {
        const char* name;
        std::function<bool()> question;
    } rows[] = {
        {"IsModified of the list", [&] { return list->IsModified(); }},
        {"IsChanged of the list", [&] { return list->IsChanged(); }},
        {"IsModifiedLocally of the list", [&] { return list->IsModifiedLocally(); }},
        {"IsChangedLocally of the list", [&] { return list->IsChangedLocally(); }},
        {"IsFilesChangedLocally of each",
         [&] {
             // The loop stops asking after the first yes. When the test passes there is none, so
             // all five documents are asked.
             bool any = false;
             for (std::int32_t i = 0; i < list->Count(); ++i)
                 any = any || list->Get(i)->IsFilesChangedLocally();
             return any;
         }},
    };
    // Taken once before the loop, so the check after it covers all five questions together.
    const std::size_t reads = host.Sent(u"/document/files").size();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.question());
    }
    EXPECT_EQ(host.Sent(u"/document/files").size(), reads);
    // One record changed in its values: ApplyChanges sends its edit alone, and reads no list.
    const std::size_t edits = host.Sent(u"/document/edit").size();
    // The list holds two checked-out documents besides, whose untouched copies must not be taken
    // for edits when the changes are applied.
    list->Get(2)->Edit();
    list->Get(2)->SetValueByName(u"TITLE", Variant(String(u"Memo, retitled")));
    list->ApplyChanges();
    EXPECT_EQ(host.Sent(u"/document/edit").size(), edits + 1);
    EXPECT_EQ(host.Sent(u"/document/files").size(), reads);
    // A last look at the records themselves: neither the questions nor ApplyChanges may have made
    // a file list on the way, even one that needed no request.
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        EXPECT_FALSE(list->Get(i)->FilesCreated()) << i;
    }
}

// The server refuses every file list: a change question cannot fail for it, and ApplyChanges of
// a list whose documents never read their files writes the changed one all the same. A copy
// edited before the list was made is still found (the local folder needs no server).
TEST(DocumentLifeCycle, AFileListTheServerRefusesStopsNoChangeQuestion) {
    // A fault without a number stays in force for the whole test. With ":1" behind the path, as in
    // the test of the failed check-in, it is used up by one request.
    TDocumentHost host(TFaults{{"fail", "/document/files"}});
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    // Their lists are their own: a new document's list is never read.
    Ref<TDataRecord> edited = StoredMemo(host, cls.get());
    Ref<TDataRecord> plain = StoredMemo(host, cls.get());
    edited->CheckOut();
    plain->CheckOut();
    // Opens a new list each time, so its records come without file lists. The count is an EXPECT
    // because the lambda returns a value.
    auto read = [&] {
        auto list = Make<TDataRecords>(host.Handle(), cls.get());
        host.lists.push_back(list);
        list->Open();
        EXPECT_EQ(list->Count(), 2);
        return list;
    };
    // Nothing edited yet: one document retitled, and the list's writes go.
    Ref<TDataRecords> list = read();
    // Found by ID, so the test does not depend on the order in which the server returns the rows.
    TDataRecord* retitled = list->GetByID(Variant(plain->GetID()));
    ASSERT_TRUE(retitled);
    const std::size_t edits = host.Sent(u"/document/edit").size();
    retitled->Edit();
    retitled->SetValueByName(u"TITLE", Variant(String(u"Memo, retitled")));
    // An attempt to read a file list would fail here and keep the retitled document from being
    // written, even though its files have nothing to do with the change.
    EXPECT_NO_THROW(list->ApplyChanges());
    EXPECT_EQ(host.Sent(u"/document/edit").size(), edits + 1);
    EXPECT_FALSE(list->IsModified());
    // Now one copy is edited: every question answers, none raises.
    EditLocalCopy(static_cast<TDocumentFiles*>(edited->Files())->Get(0), "edited elsewhere");
    // Opened again after the edit, so the records meet the edited copy without a file list of
    // their own. The edit itself went through the list of the original record.
    list = read();
    TDataRecord* editedAgain = list->GetByID(Variant(edited->GetID()));
    TDataRecord* plainAgain = list->GetByID(Variant(plain->GetID()));
    ASSERT_TRUE(editedAgain && plainAgain);
    const struct {
        const char* name;
        std::function<bool(TDataRecord*)> question;
    } rows[] = {
        {"IsModified", [](TDataRecord* r) { return r->IsModified(); }},
        {"IsChanged", [](TDataRecord* r) { return r->IsChanged(); }},
        {"IsModifiedLocally", [](TDataRecord* r) { return r->IsModifiedLocally(); }},
        {"IsChangedLocally", [](TDataRecord* r) { return r->IsChangedLocally(); }},
        {"IsFilesChangedLocally", [](TDataRecord* r) { return r->IsFilesChangedLocally(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both start with the wrong answer. If a question raises, the variable keeps it and the
        // checks below fail as well, instead of passing by chance.
        bool editedAnswer = false, plainAnswer = true;
        EXPECT_NO_THROW(editedAnswer = row.question(editedAgain));
        EXPECT_NO_THROW(plainAnswer = row.question(plainAgain));
        EXPECT_TRUE(editedAnswer);
        EXPECT_FALSE(plainAnswer);
    }
}

// The same edit found by a save and by a check-in of the record read anew: the content goes
// (a check-in takes the save's road to send it).
TEST(DocumentLifeCycle, ACopyEditedBeforeTheFileListWasMadeIsSentBySaveAndCheckIn) {
    // Both roads have to end in the same request; the check-in adds its flag and its effect on the
    // check-out state.
    const struct {
        const char* name;
        bool checkIn;
    } rows[] = {{"save", false}, {"check-in", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TDocumentHost host;
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = EditedMemo(host, cls.get(), "edited elsewhere");
        // A second record of the same document, which has not made a file list and has to find the
        // edit by itself.
        Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
        ASSERT_FALSE(again->FilesCreated());
        const std::size_t edits = host.Sent(u"/document/edit").size();
        if (row.checkIn)
            again->CheckIn(-1, -1, u"");
        else
            again->Save();
        // Exactly one edit: the content and, for the check-in, the CHECKIN flag go together.
        ASSERT_EQ(host.Sent(u"/document/edit").size(), edits + 1);
        const TTestRequest edit = host.Sent(u"/document/edit").back();
        EXPECT_EQ(edit.attachments.size(), 1u) << "the content went";
        if (row.checkIn) {
            EXPECT_TRUE(host.Sent(u"/document/checkin").empty());
            EXPECT_TRUE(edit.Param(u"CHECKIN").AsBool());
            // The save road has to finish the check-in in the record too, not just on the server.
            EXPECT_FALSE(again->IsCheckedOut());
        }
        EXPECT_EQ(StoredContent(host, cls.get(), doc->GetID()), "edited elsewhere");
    }
}

// Refresh rereads an open file list with its cache cleared, not forced: a read-only copy goes,
// a checked-out copy being edited stays; a list never opened is not read.
TEST(DocumentLifeCycle, RefreshRereadsAnOpenFileListKeepingCopiesBeingEdited) {
    // The rows differ in whether the record has a file list and whether the copy is being edited.
    // The copy disappears in the middle row alone: without a list nothing is reread, and a copy
    // being edited is kept.
    const struct {
        const char* name;
        bool openList;
        bool checkOut;
        std::size_t reads;  // "/document/files" requests of the refresh
        bool copyStays;
    } rows[] = {
        {"list never opened", false, false, 0, true},
        {"read-only copy", true, false, 1, false},
        {"checked-out copy being edited", true, true, 1, true},
    };
    // The clearing goes through the local cache, which a run enables and the hosts leave off.
    // Only the rows of an open list enable it: opening a list of its own clears read-only
    // copies too, which is not the refresh's doing.
    struct TCacheOn {
        // Cache() is shared by the tests, so the destructor turns it off again even when an ASSERT
        // leaves the loop early.
        explicit TCacheOn(bool AOn) : on(AOn) {
            if (on) Cache().SetEnabled(true);
        }
        ~TCacheOn() {
            if (on) Cache().SetEnabled(false);
        }
        bool on;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the host and therefore destroyed after it, so the cache setting holds
        // for the host's whole life.
        TCacheOn cacheOn(row.openList);
        TDocumentHost host;
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get());
        if (row.checkOut) doc->CheckOut();
        // In the first row this opens the list of doc, which puts a local copy in place; the
        // record refreshed below is a different one.
        TDocumentFile* memo = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
        memo->Retrieve();
        // Just the checked-out copy is edited; the copy of the second row is as fetched and may be
        // removed.
        if (row.checkOut) EditLocalCopy(memo, "being edited");
        // Path and bytes are saved before the refresh, because it rereads the list and the file
        // entry is not used after that.
        const std::string path = StringToUtf8(memo->Path());
        const std::string bytes = testing::ReadBytes(path);
        // With an open list it is doc itself that is refreshed. Otherwise it is a record read
        // anew, whose file list was never asked for.
        Ref<TDataRecord> record = row.openList ? doc : host.ReadDocument(cls.get(), doc->GetID());
        const std::size_t before = host.Sent(u"/document/files").size();
        record->Refresh();
        EXPECT_EQ(host.Sent(u"/document/files").size() - before, row.reads);
        // The refresh must not make a file list where there was none.
        EXPECT_EQ(record->FilesCreated(), row.openList);
        EXPECT_EQ(std::filesystem::exists(path), row.copyStays);
        if (row.copyStays) {
            EXPECT_EQ(testing::ReadBytes(path), bytes);
        }
    }
}

// Follows one copy through check-out, check-in and a second check-out: the write permission comes
// and goes, while the file time stays the recorded one.
TEST(DocumentLifeCycle, PlainCheckInMakesTheLocalCopiesReadOnlyWithTheirStoredTime) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    doc->CheckOut();
    TDocumentFile* memo = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
    const std::string path = StringToUtf8(memo->Path());
    // 0200 is the owner's write bit: the user must be able to edit the copy.
    EXPECT_NE(ModeOf(path) & 0200, 0u);
    doc->CheckIn(-1, -1, u"");
    // 0222 covers the write bits of owner, group and others, so the copy is read-only for all of
    // them.
    EXPECT_EQ(ModeOf(path) & 0222, 0u);
    EXPECT_EQ(MtimeMs(path), LastWriteTimeToFileTime(memo->LastWriteTime()));
    // The second check-out has to give back the write permission without leaving a new file time
    // behind, or the untouched copy would no longer match its record.
    doc->CheckOut();
    EXPECT_NE(ModeOf(path) & 0200, 0u);
    EXPECT_EQ(MtimeMs(path), LastWriteTimeToFileTime(memo->LastWriteTime()));
}

// The title the server stores for the document.
String StoredTitle(TDocumentHost& AHost, const String& AClass, const String& AID) {
    // Looks into the server's rows directly and sends no request, so it does not disturb the
    // request log. The fields are collected first and compared after the inner loop, as ID and
    // TITLE may come in either order.
    for (const TStoredRow& row : AHost.server.Records().Rows(AClass)) {
        String id, title;
        for (const auto& [name, value] : row) {
            if (name == u"ID") id = V2Str(value);
            if (name == u"TITLE") title = V2Str(value);
        }
        if (SameText(id, AID)) return title;
    }
    // A text of its own, so that a document not found is told apart from one with an empty title.
    return u"<no record>";
}

// One way for a check-in to fail. The fault names the request and how often it fails; with ":1"
// the retry gets through.
struct TFailedCheckInCase {
    const char* name;
    bool changeFiles;
    std::string fault;
    bool inEdit = false;  // the record is in edit, its title changed, when checked in
};

// A check-in that fails on the server must take back all it has done to the record, and the same
// call made again must then succeed without further help.
TEST(DocumentLifeCycle, AFailedCheckInLeavesTheDocumentAsItWasAndARetrySendsTheContent) {
    // The three ways into a check-in: nothing changed uses the check-in request, while a changed
    // file or a record in edit uses the edit request. Each fault is set on the request its row
    // will use.
    const TFailedCheckInCase cases[] = {{"request", false, "/document/checkin:1"},
                                        {"save", true, "/document/edit:1"},
                                        {"record in edit", false, "/document/edit:1", true}};
    for (const TFailedCheckInCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDocumentHost host({{"fail", c.fault}});
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get());
        doc->CheckOut();
        TDocumentFile* memo = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
        if (c.changeFiles) EditLocalCopy(memo, "changed bytes");
        if (c.inEdit) {
            doc->Edit();
            doc->SetValueByName(u"TITLE", Variant(u"edited title"));
        }
        const std::string path = StringToUtf8(memo->Path());
        // Mode, version values and check-out record are noted just before the attempt, to be
        // compared one by one after the failure.
        const mode_t mode = ModeOf(path);
        const Variant ver = doc->GetValueByName(u"VER"), wver = doc->GetValueByName(u"WVER");
        TCheckOutDocument* checkOut = doc->CheckOut_();
        ASSERT_NE(checkOut, nullptr);
        EXPECT_NE(Outcome([&] { doc->CheckIn(-1, -1, u""); }).find("Injected failure"),
                  std::string::npos);
        EXPECT_EQ(doc->RecordStatus(), 1);
        EXPECT_TRUE(doc->IsCheckedOutByMe());
        EXPECT_EQ(V2Str(doc->GetValueByName(u"VER")), V2Str(ver));
        EXPECT_EQ(V2Str(doc->GetValueByName(u"WVER")), V2Str(wver));
        // Still 0: the next minor, 1, must not stay in the record when the server has not accepted
        // it.
        EXPECT_EQ(V2Int(doc->GetValueByName(u"MINOR")), 0);
        // Putting the old value back is not enough; the field must not be left marked as changed
        // either.
        EXPECT_FALSE(doc->GetValueIsChangedByName(u"VER"));
        // The same object as before, so pointers held by callers stay valid through a failed
        // check-in.
        EXPECT_EQ(doc->CheckOut_(), checkOut);
        // The copy must still be writable, since the user still has the document checked out.
        EXPECT_EQ(ModeOf(path), mode);
        if (c.inEdit) {
            // The edit stays pending, for the retry to send.
            EXPECT_TRUE(doc->IsModified());
            EXPECT_EQ(V2Str(doc->GetValueByName(u"TITLE")), u"edited title");
            // The server still holds the first title, so the failed request has written nothing.
            EXPECT_EQ(StoredTitle(host, cls->GetName(), doc->GetID()), u"Memo");
        }
        // Healed: the retry goes through and, on the save road, sends the changed content.
        doc->CheckIn(-1, -1, u"");
        EXPECT_FALSE(doc->IsCheckedOut());
        EXPECT_EQ(V2Int(doc->GetValueByName(u"MINOR")), 1);
        if (c.inEdit) {
            const TTestRequest edit = host.Sent(u"/document/edit").back();
            EXPECT_TRUE(edit.Param(u"CHECKIN").AsBool());
            // After the retry the record is clean again: the pending title went out with the
            // check-in.
            EXPECT_FALSE(doc->IsModified());
            EXPECT_EQ(StoredTitle(host, cls->GetName(), doc->GetID()), u"edited title");
        }
        if (c.changeFiles) {
            const TTestRequest edit = host.Sent(u"/document/edit").back();
            EXPECT_EQ(edit.attachments.size(), 1u);
            // Checks that some content is stored under the file's archive ID; the bytes themselves
            // are not compared here.
            EXPECT_EQ(host.server.Documents().Content(memo->ArchiveID()).size() > 0, true);
        }
    }
}

// Looks at versions and check-outs from several sides: the document's own lists, the list of the
// session, a user's list, and a record read again from the server.
TEST(DocumentLifeCycle, VersionsAndTheCheckOutsOfTheServer) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    doc->CheckOut();
    doc->CheckIn(-1, -1, u"one");
    // The pointer is held across the next check-out, where it must still be valid and show the
    // refreshed list.
    TDataRecordVersions* versions = doc->Versions();
    ASSERT_NE(versions, nullptr);
    // The stored 1.0 and the checked-in 1.1; the newer one comes last and carries the check-in
    // comment.
    ASSERT_EQ(versions->Count(), 2);
    EXPECT_EQ(versions->Get(1)->GetVersionComment(), u"one");
    // Each version has a folder of its own below the document's, named after its numbers, so
    // copies of different versions do not overwrite each other.
    EXPECT_EQ(versions->Get(1)->CacheDir(),
              Environment().TemporaryDir() + doc->GetID() + u"/VER1.1/");
    // Versions can be neither added, edited nor deleted.
    EXPECT_THROW(versions->Add(), EAbort);
    EXPECT_THROW(versions->Get(0)->Edit(), EAbort);
    doc->CheckOut();
    EXPECT_EQ(versions->Count(), 2) << "refreshed with the check-out";

    // The server's check-outs and a user's list.
    Ref<TCheckOutDocuments> all = TCheckOutDocuments::ForSession(host.Handle());
    all->Open();
    ASSERT_GE(all->Count(), 1);
    // The last entry is taken as the one of this test's document, and the ID check below confirms
    // it.
    TCheckOutDocument* found = all->Get(all->Count() - 1);
    EXPECT_EQ(found->DocumentID(), doc->GetID());
    EXPECT_EQ(found->UserID(), kDemoUserID);
    EXPECT_TRUE(found->CanUndoCheckOut());
    // The class of the tests' documents is not among the session's classes.
    EXPECT_EQ(found->CheckoutDataClass(), nullptr);
    EXPECT_EQ(found->Document(), nullptr);
    // The document's own check-out record knows its document without a request.
    const std::size_t reads = host.Sent(u"/record/get").size();
    EXPECT_EQ(doc->CheckOut_()->Document(), doc.get());
    EXPECT_EQ(host.Sent(u"/record/get").size(), reads);
    // A document read again finds its check-out record on the server, by the document.
    Ref<TDataRecord> reread = host.ReadDocument(cls.get(), doc->GetID());
    ASSERT_TRUE(reread->IsCheckedOutByMe());
    // IsCheckedOutByMe() is answered from the record's own fields; the check-out record is fetched
    // when it is first asked for.
    EXPECT_FALSE(reread->CheckOutCreated());
    TCheckOutDocument* served = reread->CheckOut_();
    ASSERT_NE(served, nullptr);
    // A check-out record made on this side would carry the local computer name, so this location
    // shows that the record came from the server.
    EXPECT_EQ(served->Location(), u"test-server");
    EXPECT_EQ(served->DocumentID(), doc->GetID());
    EXPECT_EQ(reread->CheckOut_(), served) << "kept";
    // Every grantee offers the same list, made and not opened.
    Ref<TCheckOutDocuments> own =
        Make<TUser>(host.Handle(), TGrantee::BootstrapClass(host.Handle()).get(), nullptr)
            ->CheckOuts();
    // Asking for the list must not load it; the caller decides when to open it.
    EXPECT_FALSE(own->IsOpened());
    own->Open();
    EXPECT_EQ(own->Count(), all->Count());
}

// This host is left without the life cycle classes, so there is no check-out class. All three ways
// to the list must say so instead of returning an empty list, and the user's message is worded
// differently from the session's.
TEST(DocumentLifeCycle, CheckOutsWithoutTheirClassRaise) {
    TDocumentHost host;
    EXPECT_EQ(Raised([&] { TCheckOutDocuments::ForSession(host.Handle()); }),
              u"SYS$CHECKOUT data class does not exist in the system!");
    EXPECT_EQ(Raised([&] { host.session->GetCheckOuts(); }),
              u"SYS$CHECKOUT data class does not exist in the system!");
    // Asked twice on the same user: the first failure must not leave something behind that makes
    // the second call return quietly.
    auto user = Make<TUser>(host.Handle(), TGrantee::BootstrapClass(host.Handle()).get(), nullptr);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Raised([&] { user->CheckOuts(); }), u"SYS$CHECKOUT class does not exist!");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

using namespace test;

// One round trip: the content flags given to the document class, and whether the document holds a
// folder or a single file.
struct TCheckInTripCase {
    const char* name;
    std::int32_t flags;
    bool tree;
};

// Stores content, checks the document out, changes the local copy as an editor would, checks it
// in (the save road) and reads it back in a fresh cache.
TEST(DocumentLifeCycle, CheckInRoundTripsEveryStageForFilesAndFolderTrees) {
    // The four combinations of compression and encryption, once for a file and once for a folder
    // tree.
    const TCheckInTripCase cases[] = {{"plain file", 0, false},
                                      {"compressed file", kCompress, false},
                                      {"encrypted file", kEncrypt, false},
                                      {"both file", kCompress | kEncrypt, false},
                                      {"plain tree", 0, true},
                                      {"compressed tree", kCompress, true},
                                      {"encrypted tree", kEncrypt, true},
                                      {"both tree", kCompress | kEncrypt, true}};
    for (const TCheckInTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDocumentHost host;
        AddLifeCycleClasses(host);
        // The integrity flag is added to each row, so even the "plain" rows run with it.
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", c.flags | kIntegrity);
        Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Trip");
        const std::string source = host.scratch / "tree";
        std::filesystem::create_directories(source + "/sub");
        testing::WriteBytes(source + "/a.txt", "alpha");
        // The length is given because the content starts with a zero byte; as a plain C string it
        // would be empty.
        testing::WriteBytes(source + "/sub/b.bin", std::string("\0\x01\x02", 3));
        auto* files = static_cast<TDocumentFiles*>(doc->Files());
        TDocumentFile* file =
            c.tree ? files->Add(u"tree", Utf8ToString(source))
                   : files->Add(u"memo.txt", host.Source("memo.txt", std::string(5000, 'x')));
        doc->Save();
        doc->CheckOut();
        const String path = file->Path();
        std::string expected;
        // The tree gains a file while the single file gets new bytes; both have to be noticed by
        // the check-in as a change.
        if (c.tree) {
            testing::WriteBytes(StringToUtf8(path) + "/sub/c.txt", "\xE2\x82\xAC new");
            // A new file in "sub" changes the time of "sub" but not of the top folder. The top
            // folder's time is therefore moved one second, 1000 milliseconds, past the recorded
            // one, so that the change shows there.
            SetLocalLastWriteTime(path, FileTimeToLastWriteTime(
                                            LastWriteTimeToFileTime(file->LastWriteTime()) + 1000));
        } else {
            // 3011 bytes against the 5000 stored before, so remains of the longer old content
            // would show. The two bytes beyond ASCII must come back unchanged.
            expected = "changed \xC3\xA4 " + std::string(3000, 'y');
            EditLocalCopy(file, expected);
        }
        // Taken before the check-in, as the picture the tree read back from the server has to
        // match.
        const auto tree = Tree(StringToUtf8(path));
        doc->CheckIn(-1, -1, u"");
        ASSERT_FALSE(doc->IsCheckedOut());
        // No plain check-in request: the changed content went with the edit.
        EXPECT_TRUE(host.Sent(u"/document/checkin").empty());
        host.UseCache("fresh");
        Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(V2Int(again->GetValueByName(u"MINOR")), 1);
        auto* read = static_cast<TDocumentFiles*>(again->Files());
        ASSERT_EQ(read->Count(), 1);
        read->Get(0)->Retrieve();
        const std::string copy = StringToUtf8(read->Get(0)->Path());
        if (c.tree)
            EXPECT_EQ(Tree(copy), tree);
        else
            EXPECT_EQ(testing::ReadBytes(copy), expected);
    }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

using namespace test;

// A class record checked out by the user: writing its class files marks the changed ones among
// its document files (added when missing), so that its next save sends them.
TEST(DocumentLifeCycle, ACheckedOutClassMarksItsChangedClassFile) {
    TDocumentHost host;
    const String file = Utf8ToString(host.scratch / "classes-as-documents.def");
    // Builds a class of classes that has the version fields of a document, so that a class record
    // can be checked out like one.
    std::vector<TFieldSpec> fields = SystemFields();
    for (const char16_t* name : {u"VER", u"VERC", u"WVER", u"WVERC"})
        fields.emplace_back(name, dtFixString, kSystem);
    for (const char16_t* name : {u"VERD", u"WVERD"}) fields.emplace_back(name, dtDateTime, kSystem);
    fields.emplace_back(u"MAJOR", dtInteger, kSystem);
    fields.emplace_back(u"MINOR", dtInteger, kSystem);
    fields.emplace_back(u"CLSTYP", dtInteger, kSystem);
    for (const char16_t* name : {u"NAME", u"JSNAME", u"LABEL"})
        fields.emplace_back(name, dtVarString, kValue);
    fields.emplace_back(u"FLAGS", dtInteger, kValue);
    // The definition goes through a file because the constructor used next takes the path of one.
    MakeDefinition(u"SYS$CLASS", u"sysClass", fields)->SaveToFile(file);
    auto classes = Make<TDataClass>(host.Handle(), file, String(u"SYS$CLASS"), String(u"SYS$CLASS"),
                                    String(u"Data Class"), String(kEmptyID));
    classes->SetType(2);  // class records are documents here
    // A record of `classes` that is a data class itself: the first role gives it check-out state
    // and files, the second a definition and a script.
    auto cls = Make<TDataClass>(host.Handle(), classes.get(), nullptr);
    cls->SetDisableSecurity(true);
    cls->SetDefinition(MakeDefinition(u"Task", u"task", SystemFields()).get());
    cls->SetLabel(u"Tasks");
    cls->SetID(Variant(NewGuid()));
    cls->SetType(1);
    // Puts the check-out state straight into the record, so no check-out request and no stored
    // class are needed at this point.
    auto put = [&](const char16_t* AName, const Variant& AValue) {
        cls->InternalSetValueByIndex(cls->IndexOfField(AName), AValue, false);
    };
    put(u"STATUS", Variant(std::int32_t(1)));
    put(u"WVERC", Variant(kDemoUserID));
    put(u"WVER", Variant(NewGuid()));
    // Comes after the values were set, so the record starts out as unmodified and the marks
    // checked below come from writing the class files.
    cls->SetStatusSilently(TRecordStatus::usUnmodified);
    ASSERT_TRUE(cls->IsCheckedOutByMe());

    cls->SaveClassMeta();
    // FilesIfAny() does not make a list, so a non-null result shows that SaveClassMeta did.
    auto* files = dynamic_cast<TDocumentFiles*>(cls->FilesIfAny());
    ASSERT_NE(files, nullptr);
    TDocumentFile* classXml = files->GetByName(u"class.xml", false);
    ASSERT_NE(classXml, nullptr);
    EXPECT_TRUE(classXml->IsChangedLocally());
    // The marked entry points at the file written in the class's cache folder itself, not at a
    // copy elsewhere.
    EXPECT_EQ(classXml->Path(), cls->CacheDir() + u"class.xml");
    // Unchanged files are not marked again; a changed script is.
    const std::int32_t count = files->Count();
    cls->SaveClassMeta();
    EXPECT_EQ(files->Count(), count);
    cls->SetScript(u"// changed");
    cls->SaveClassMeta();
    TDocumentFile* script = files->GetByName(u"script.js", false);
    ASSERT_NE(script, nullptr);
    EXPECT_TRUE(script->IsChangedLocally());

    // The next save of the class (stored on the server) sends the marked files with its edit.
    host.server.Records().PutRow(u"SYS$CLASS", {{u"ID", Variant(cls->GetID())},
                                                {u"CLS", Variant(String(u"SYS$CLASS"))},
                                                {u"NAME", Variant(String(u"Task"))}});
    cls->Save();
    // Kept as a list so that its first request can be examined, after the check that there is one.
    const auto edits = host.Sent(u"/dataclass/edit");
    ASSERT_FALSE(edits.empty());
    Ref<TFileTransfer> sent = FilesOf(edits.front());
    // Just items with content attached are collected; an item without an attachment is named in
    // the request but sends no bytes. Being a set, the result does not depend on the order of
    // sending.
    std::set<String> names;
    for (std::int32_t i = 0; i < sent->Count(); ++i)
        if (sent->Get(i)->LargeDataIndex() != TFileTransferItem::kNoAttachment)
            names.insert(sent->Get(i)->FileName());
    // layout.js is expected although the test sets no layout.
    EXPECT_EQ(names, (std::set<String>{u"class.xml", u"layout.js", u"script.js"}));
    EXPECT_FALSE(host.server.Documents().Content(classXml->ArchiveID()).empty());
}

// The three roads a document leaves checked in: its local copies carry their recorded times and
// are read-only afterwards, whichever road it took.
TEST(DocumentLifeCycle, EveryCheckInRoadLeavesTheLocalCopiesReadOnlyWithTheirStoredTime) {
    // Each road receives the document reference to fill, because it creates the document itself.
    // The request named in the row proves that the intended road was really taken.
    const struct {
        const char* road;
        std::function<void(TDocumentHost&, Ref<TDataRecord>&, TDataClass*)> run;
        const char16_t* request;
    } roads[] = {
        {"add of a document not checked out",
         [](TDocumentHost& AHost, Ref<TDataRecord>& ADoc, TDataClass* AClass) {
             ADoc = StoredMemo(AHost, AClass);
         },
         u"/document/add"},
        {"plain check-in",
         [](TDocumentHost& AHost, Ref<TDataRecord>& ADoc, TDataClass* AClass) {
             ADoc = StoredMemo(AHost, AClass);
             ADoc->CheckOut();
             ADoc->CheckIn(-1, -1, u"");
         },
         u"/document/checkin"},
        {"check-in that goes out with the save",
         [](TDocumentHost& AHost, Ref<TDataRecord>& ADoc, TDataClass* AClass) {
             ADoc = StoredMemo(AHost, AClass);
             ADoc->CheckOut();
             EditLocalCopy(static_cast<TDocumentFiles*>(ADoc->Files())->Get(0), "changed");
             ADoc->CheckIn(-1, -1, u"");
         },
         u"/document/edit"},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        TDocumentHost host;
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc;
        r.run(host, doc, cls.get());
        // Without this check a document that took another road would still pass the checks below.
        ASSERT_FALSE(host.Sent(r.request).empty());
        EXPECT_FALSE(doc->IsCheckedOut());
        EXPECT_FALSE(doc->CheckOutCreated()) << "no check-out record is left";
        // Asked for after the road is finished, so the entry carries the times recorded by its
        // last request.
        TDocumentFile* memo = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
        const std::string path = StringToUtf8(memo->Path());
        EXPECT_EQ(ModeOf(path) & 0222, 0u) << "read-only";
        // The file time must equal the recorded one, even on the road where the copy was edited
        // just before and had a newer time.
        EXPECT_EQ(MtimeMs(path), LastWriteTimeToFileTime(memo->LastWriteTime()));
    }
}

// A document added checked out stays writable: it was not checked in.
TEST(DocumentLifeCycle, ADocumentAddedCheckedOutKeepsWritableCopies) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Memo");
    // The checked-out state is set by hand on the unsaved record, so that the add request itself
    // stores a document already checked out.
    doc->SetValueByName(u"STATUS", Variant(std::int32_t(1)));
    // The working version is the document's own version, as there is no earlier one to keep apart
    // from it.
    doc->SetValueByName(u"WVER", doc->GetValueByName(u"VER"));
    static_cast<TDocumentFiles*>(doc->Files())->Add(u"memo.txt", host.Source("memo.txt", "x"));
    doc->Save();
    TDocumentFile* memo = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
    EXPECT_NE(ModeOf(StringToUtf8(memo->Path())) & 0200, 0u);
}

// The companions are the file list, the check-out record, the versions and the users. Assign gives
// the target its own lists and check-out record, while the user objects are shared.
TEST(DocumentLifeCycle, AssignAndCopyTakeTheDocumentsCompanions) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    doc->CheckOut();
    // These are made when first asked for. The three calls make sure the source has them, since a
    // source without them is a different case, tested further down.
    ASSERT_TRUE(doc->CheckOut_());
    ASSERT_TRUE(doc->Versions());
    ASSERT_TRUE(doc->CheckoutUser());
    const std::int32_t versions = doc->Versions()->Count();

    Ref<TDataRecord> copy = host.ReadDocument(cls.get(), doc->GetID());
    // Counts all requests, not just those of documents, so that no companion can be fetched from
    // the server unnoticed.
    const std::size_t afterRead = host.server.Requests().size();
    copy->Assign(doc.get());
    EXPECT_EQ(host.server.Requests().size(), afterRead) << "nothing is read for the copy";
    ASSERT_TRUE(copy->FilesCreated());
    ASSERT_EQ(copy->FilesIfAny()->Count(), 1);
    EXPECT_NE(copy->FilesIfAny(), doc->FilesIfAny());
    ASSERT_TRUE(copy->CheckOutCreated());
    // A separate object with the same ID: changes to one document's check-out record do not go
    // through to the other's.
    EXPECT_NE(copy->CheckOut_(), doc->CheckOut_());
    EXPECT_EQ(copy->CheckOut_()->GetID(), doc->CheckOut_()->GetID());
    // Here the pointers are equal: both documents refer to the same user object.
    EXPECT_EQ(copy->CheckoutUser().get(), doc->CheckoutUser().get());
    ASSERT_TRUE(copy->VersionsCreated());
    EXPECT_EQ(copy->Versions()->Count(), versions);
    EXPECT_EQ(copy->VersionCreator().get(), doc->VersionCreator().get());

    // A source without companions empties the target's.
    Ref<TDataRecord> bare = host.ReadDocument(cls.get(), doc->GetID());
    copy->Assign(bare.get());
    EXPECT_EQ(copy->FilesIfAny()->Count(), 0);
    EXPECT_FALSE(copy->CheckOutCreated());
    // Zero although the server has versions of this document: the emptied list is not filled again
    // when it is asked for.
    EXPECT_EQ(copy->Versions()->Count(), 0);

    // Copy takes the file list too.
    Ref<TDataRecord> other = host.NewDocument(cls.get(), u"Other");
    other->Copy(doc.get());
    ASSERT_TRUE(other->FilesCreated());
    EXPECT_EQ(other->FilesIfAny()->Count(), 1);
}

}  // namespace
}  // namespace qz
