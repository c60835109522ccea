// What a stored data class does: its folder follows its label and goes with it, hostile labels
// stay under the classes folder, its own saves write files first and send its metadata, related
// classes, metadata transfer, copying, and its script side.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "Client/Engine/Binding/Binding.h"

#include "Client/Records/DataClassDependencies.h"
#include "Client/Records/DataRecordSave.h"
#include "Client/Records/DataRecordVersion.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Data.h"
#include "Common/Model/DataClassPersistence.h"
#include "Common/Model/Parameters.h"
#include "tests/records/DataClassFixtures.h"

namespace qz {
namespace {

using namespace test;

// Drops one trailing slash, then keeps what follows the last remaining one, so
// ".../Classes/Sales_ID1/" gives "Sales_ID1". Without any slash, rfind gives npos, npos + 1 wraps
// to 0 and the whole text comes back.
std::string FolderName(const String& AFolder) {
    String path = AFolder;
    if (!path.empty() && path.back() == u'/') path.pop_back();
    return StringToUtf8(path.substr(path.rfind(u'/') + 1));
}

// A new class of the session's list, named, labelled and with one field of its own.
Ref<TDataClass> NewClass(TClassHost& AHost, const String& AName, const String& ALabel) {
    // Add puts the class in the session's list at once, before any save, so it can already be
    // found by name there. The caller decides what becomes of it: Save sends it to the server,
    // Cancel gives it up.
    Ref<TRecord> added = AHost.Classes()->Add();
    Ref<TDataClass> cls(static_cast<TDataClass*>(added.get()));
    cls->SetName(AName);
    cls->SetJSName(LowerCaseFirstChar(AName));
    cls->SetLabel(ALabel);
    cls->SetType(1);
    // One system field and one plain field are enough for a definition that can be written to
    // class.xml and sent. The script name is the class name with a small first letter, "Ticket"
    // giving "ticket".
    auto definition = MakeDefinition(AName, LowerCaseFirstChar(AName),
                                     {{u"ID", dtFixString, kSystem}, {u"TITLE"}});
    cls->SetDefinition(definition.get());
    return cls;
}

TEST(DataClassFolders, ARelabelMovesTheFolder) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    // The path is copied before the relabel, because CacheDir gives the new folder as soon as the
    // label changes.
    const String before = order->CacheDir();
    ASSERT_TRUE(PathExists(host.Native(before) + "class.xml"));
    order->SetLabel(u"Sales");
    const String after = order->CacheDir();
    // The folder name is the label, an underscore and the class's ID, so two classes with the same
    // label still get separate folders.
    EXPECT_EQ(FolderName(after), "Sales_" + StringToUtf8(kDemoOrder));
    EXPECT_FALSE(PathExists(host.Native(before)));
    // The folder has to move with its contents. A new folder holding just class.xml would lose the
    // cached layout and script.
    for (const char* file : {"class.xml", "layout.js", "script.js"})
        EXPECT_TRUE(PathExists(host.Native(after) + file)) << file;
    // The same label again moves nothing.
    order->SetLabel(u"Sales");
    EXPECT_TRUE(PathExists(host.Native(after) + "class.xml"));
}

// The demo label is "Orders", so the new folder name differs from the current one in the case of a
// single letter. Both folders exist side by side at first, which takes a file system that tells
// case apart.
TEST(DataClassFolders, ARelabelReplacesAFolderOfTheNewNameEvenForAnotherCase) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    const String lower = host.ClassesRoot() + u"orders_" + kDemoOrder + u"/";
    // The sentinel marks the folder that stands in the way. If it is still there afterwards, the
    // two folders were merged instead of the old one being replaced.
    PutFile(host.Native(lower) + "sentinel", "old");
    order->SetLabel(u"orders");
    EXPECT_EQ(order->CacheDir(), lower);
    EXPECT_FALSE(PathExists(host.Native(lower) + "sentinel"));
    EXPECT_TRUE(PathExists(host.Native(lower) + "class.xml"));
    EXPECT_FALSE(PathExists(host.Native(host.ClassesRoot() + u"Orders_" + kDemoOrder)));
}

TEST(DataClassFolders, DeletingAClassRemovesOnlyItsFolder) {
    TClassHost host;
    Ref<TDataClasses> classes = host.Classes();
    // Held by a Ref because Delete takes the class out of the list, and the object is still needed
    // by the code below. The person class stays listed, so a plain pointer does for it.
    Ref<TDataClass> contact(classes->GetByID(kDemoContact));
    TDataClass* person = classes->GetByID(kDemoPerson);
    // Asked for before the deletion, while the class still has its folder.
    const String folder = contact->CacheDir();
    ASSERT_TRUE(PathExists(host.Native(folder)));
    // Loading the classes has sent requests of its own. Forgetting them lets the next check demand
    // exactly one path.
    host.ForgetSent();
    contact->Delete();
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/delete"});
    EXPECT_EQ(host.Sent()[0].Param(u"ID").AsString(), kDemoContact);
    EXPECT_EQ(host.Sent()[0].Param(u"NAME").AsString(), u"DemoContact");
    EXPECT_FALSE(PathExists(host.Native(folder)));
    EXPECT_TRUE(PathExists(host.Native(person->CacheDir()) + "class.xml"));
    EXPECT_EQ(classes->GetByID(kDemoContact), nullptr);
    // The "$cache" entry lies directly in the classes folder, so its survival shows that the
    // deletion did not reach the parent folder.
    EXPECT_TRUE(PathExists(host.Native(host.ClassesRoot()) + "$cache"));
}

// Each label is tried on three roads: as the label of a first save, as the target of a relabel,
// and then at a deletion, where a wrong path would remove somebody else's files.
TEST(DataClassFolders, HostileLabelsStayStrictlyUnderTheClassesFolder) {
    TClassHost host;
    // The sentinels lie in the cache root, one level above Classes/. From there "../x" would land
    // on x/ and "../../etc" would climb even higher.
    const std::string root = host.Native(host.root);
    // What a label escaping the classes folder would reach.
    for (const char* sentinel : {"x/sentinel", "etc/sentinel", "sentinel"})
        PutFile(root + sentinel, "keep");
    // The two arrays are read in step by n, so a label added to one needs a partner in the other.
    // The first round saves as "../x" and relabels to "..".
    const char16_t* labels[] = {u"../x", u"A/B: C?", u"/etc", u"..\\..\\x", u"   "};
    const char16_t* renamed[] = {u"..", u"../../etc", u"\\\\", u"./x", u"x/../../y"};
    int n = 0;
    for (const char16_t* label : labels) {
        SCOPED_TRACE(StringToUtf8(label));
        // The number keeps the class names apart, from Hostile0 to Hostile4.
        Ref<TDataClass> cls = NewClass(host, u"Hostile" + Ascii(std::to_string(n)), label);
        cls->Save();
        const String folder = cls->CacheDir();
        EXPECT_TRUE(IsPathUnderRoot(host.ClassesRoot(), folder, false)) << StringToUtf8(folder);
        EXPECT_TRUE(PathExists(host.Native(folder) + "class.xml"));
        // The class is stored by now and has files on disk, so this relabel really moves a folder
        // and does more than compute a name.
        cls->SetLabel(renamed[n]);
        const String moved = cls->CacheDir();
        EXPECT_TRUE(IsPathUnderRoot(host.ClassesRoot(), moved, false)) << StringToUtf8(moved);
        EXPECT_TRUE(PathExists(host.Native(moved) + "class.xml"));
        // If the folder had resolved to the classes folder or something above it, this deletion
        // would take the sentinels along, which the loop at the end would notice.
        cls->Delete();
        EXPECT_FALSE(PathExists(host.Native(moved)));
        ++n;
    }
    // The colon and the question mark each become an underscore, and one more joins the ID: "B:
    // C?" gives "B_ C_", then "_ID1" follows.
    EXPECT_EQ(FolderName(ClassFolder(u"A/B: C?", u"ID1", u"t", u"t")), "B_ C__ID1");
    // A label of blanks leaves nothing to put in front, so the folder is the bare ID without a
    // leading underscore.
    EXPECT_EQ(ClassFolder(u"   ", u"ID1", u"t", u"t"), host.ClassesRoot() + u"ID1/");
    for (const char* sentinel : {"x/sentinel", "etc/sentinel", "sentinel"})
        EXPECT_EQ(testing::ReadBytes(root + sentinel), "keep") << sentinel;
}

// ---- the server roads of a class record
// ------------------------------------------------------------

TEST(DataClassSave, AddingWritesTheFilesFirstAndSendsTheMetadata) {
    TClassHost host;
    Ref<TDataClass> cls = NewClass(host, u"Ticket", u"Tickets");
    cls->SetScript(u"// tickets\n");
    host.ForgetSent();
    cls->Save();
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/add"});
    // Sent builds a new vector at each call, so the request is copied out. A reference to its
    // element would dangle after this statement.
    const TTestRequest add = host.Sent()[0];
    EXPECT_EQ(add.Param(u"ID").AsString(), cls->GetID());
    // The script travels as an array of UTF-8 bytes, not as text, and has to be unpacked before it
    // is compared.
    EXPECT_EQ(Utf8ToString(VarArrayToBytes(add.Param(u"SCRIPT"))), u"// tickets\n");
    EXPECT_FALSE(cls->IsNew());
    EXPECT_FALSE(cls->IsModified());
    // The file on disk is in the encoded form of class files, so it goes through DecodeClassFile
    // before it can be compared with the script.
    EXPECT_EQ(DecodeClassFile(
                  Utf8ToString(testing::ReadBytes(host.Native(cls->CacheDir()) + "script.js"))),
              u"// tickets\n");
    // The server keeps what was sent, and the class is in the session's list once.
    const std::vector<TStoredClassMeta> metas = host.handlers.ClassMetas();
    EXPECT_EQ(metas.back().id, cls->GetID());
    EXPECT_EQ(metas.back().script, u"// tickets\n");
    // NewClass has already listed the class. If Save appended it a second time, Count would grow
    // and its index would no longer be the last one.
    EXPECT_EQ(host.Classes()->IndexOf(cls.get()), host.Classes()->Count() - 1);
    EXPECT_EQ(host.Classes()->GetByName(u"Ticket"), cls.get());
}

TEST(DataClassSave, ACustomClassLosesSecurityAndMonitoringInTheRecordOnly) {
    TClassHost host;
    Ref<TDataClass> cls = NewClass(host, u"Custom", u"Customs");
    // Two of these flags must go and two must stay, so the check also notices a save that clears
    // too much.
    cls->SetFlags(dcfCustomClass | dcfSecurity | dcfMonitorUserAccess | dcfRecordIntegrity);
    host.ForgetSent();
    cls->Save();
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/add"});
    auto fields = Make<TParameters>();
    // The record's values travel together in one parameter, "fields", as the text form of a
    // TParameters, which is parsed here to reach FLAGS.
    fields->FromString(V2Str(host.Sent()[0].Param(u"fields")));
    EXPECT_EQ(V2Int(fields->Get(u"FLAGS")->GetValue()),
              dcfCustomClass | dcfSecurity | dcfMonitorUserAccess | dcfRecordIntegrity);
    // The request above still carried all four flags. Just the record in memory drops security and
    // monitoring, and it does so without sending anything more.
    EXPECT_EQ(cls->GetFlags(), dcfCustomClass | dcfRecordIntegrity);
}

TEST(DataClassSave, ChangingSendsTheEditWithTheDefinitionAndReadsItsDependenciesAgain) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    // The dependencies are read here, before ForgetSent, so that this first read is not counted
    // and the save has a list to read again.
    Ref<IDataClassDependencies> mine = order->GetIDependOnClasses();
    order->GetDefinition()->GetFields()->Add(u"NOTE", String(), u"Note", TFieldKind::Data,
                                             dtVarString, Variant(), 40, 0, false, false, -1, {},
                                             u"", false, u"DemoOrder");
    order->SetDescription(u"Orders of the demo");
    host.ForgetSent();
    order->Save();
    // Its own dependencies are read again; unloading it reads the classes depending on it.
    const std::vector<TTestRequest> sent = host.Sent();
    // The order counts: the edit goes first, then the two dependency reads, told apart below by
    // DEPEND_RELATION.
    ASSERT_EQ(host.SentPaths(),
              (std::vector<String>{u"/dataclass/edit", u"/dataclass/dependency/read",
                                   u"/dataclass/dependency/read"}));
    EXPECT_EQ(sent[0].Param(u"ID").AsString(), kDemoOrder);
    EXPECT_EQ(V2Int(sent[1].Param(u"DEPEND_RELATION")), IDependOnClasses);
    EXPECT_EQ(V2Int(sent[2].Param(u"DEPEND_RELATION")), ClassesDependOnMe);
    EXPECT_FALSE(order->IsModified());
    // Index 7 is the place of the order class among the server's classes. Classes served ahead of
    // it would shift that place and this number with it.
    EXPECT_NE(host.handlers.ClassMetas()[7].definition.find(u"NOTE"), String::npos);
    // The files were written before the request.
    TClassDefinition read;
    // Reads the file back into a fresh definition, so the new field must have reached the disk and
    // not just the object in memory.
    read.FromString(DecodeClassFile(
        Utf8ToString(testing::ReadBytes(host.Native(order->CacheDir()) + "class.xml"))));
    EXPECT_NE(read.GetFields()->ByName(u"NOTE"), nullptr);
}

// The staged save as "saveAsync" runs it: prepared here, exchanged on another thread, completed
// here. The exchange sends the class's own request and nothing else; what follows it (the
// dependency reads, the class lists, unloading from the script context) waits for the complete
// stage, which refuses any other thread.
TEST(DataClassSave, AStagedSaveSendsOnAnotherThreadAndCompletesOnTheMainThread) {
    enum class TRoad { Edit, Add, Delete };
    const struct {
        const char* name;
        TRoad road;
        // The paths sent during Exchange and those sent during Complete are listed separately, so
        // a request that moves from one stage to the other fails its row even if the total stays
        // the same.
        std::vector<String> exchanged;
        std::vector<String> completed;
    } rows[] = {
        {"edit",
         TRoad::Edit,
         {u"/dataclass/edit"},
         {u"/dataclass/dependency/read", u"/dataclass/dependency/read"}},
        {"add", TRoad::Add, {u"/dataclass/add"}, {}},
        {"delete", TRoad::Delete, {u"/dataclass/delete"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets its own host, since the delete row removes the very class the edit row
        // works on.
        TClassHost host;
        Ref<TDataClass> cls;
        if (row.road == TRoad::Add) {
            cls = NewClass(host, u"Ticket", u"Tickets");
        } else {
            cls = Ref<TDataClass>(host.Class(kDemoOrder));
            // With the dependencies already read, completing the edit has something to refresh,
            // which accounts for the two reads in its row.
            cls->GetIDependOnClasses();
            if (row.road == TRoad::Edit) {
                cls->Edit();
                cls->SetDescription(u"Orders of the demo");
            }
        }
        TSavePlan plan;
        if (row.road == TRoad::Delete) {
            cls->PrepareDelete(plan);
        } else {
            ASSERT_TRUE(cls->PrepareSave(plan));
        }
        // The worker below uses the first step's Kind, so there must be one.
        ASSERT_EQ(plan.Steps().size(), 1u);
        // The main thread's end of the prepare stage, which gives the request its transaction.
        plan.Prepared();
        host.ForgetSent();
        bool refused = false;
        // The lambda works on this function's locals by reference. That holds because the thread
        // is joined before any of them is read or goes out of scope.
        std::thread pool([&] {
            plan.Exchange();
            // An exception leaving a thread's function ends the whole process, so the expected
            // assertion is caught here and passed on as a flag.
            try {
                cls->ServerWriteDone(plan.Steps()[0].Kind);
            } catch (const EAssertionFailed&) {
                refused = true;
            }
        });
        pool.join();
        EXPECT_TRUE(refused) << "completing is the main thread's";
        EXPECT_EQ(host.SentPaths(), row.exchanged);
        // Looked up between the two stages: after the server has deleted the class, but before
        // Complete takes it off the list.
        const std::int32_t listed = host.Classes()->IndexOf(cls.get());
        if (row.road == TRoad::Delete) {
            EXPECT_GE(listed, 0) << "still listed until completed";
        }
        host.ForgetSent();
        plan.Complete();
        EXPECT_EQ(host.SentPaths(), row.completed);
        EXPECT_FALSE(cls->IsModified());
        // After completion the edited and the added class are still listed, and the deleted one is
        // gone.
        EXPECT_EQ(host.Classes()->IndexOf(cls.get()) >= 0, row.road != TRoad::Delete);
    }
}

// The text of a stream parameter of a request as the server read it.
String SentText(const TTestRequest& ARequest, const char16_t* AName) {
    // A stream may arrive as a byte array or as a plain value. Both end up as text, so callers can
    // compare without knowing which form was sent.
    const Variant v = ARequest.Param(AName);
    if (!v.IsArray()) return V2Str(v);
    return Utf8ToString(VarArrayToBytes(v));
}

// Two saves of one class that overlap, as two "saveAsync" calls before the first settles: the
// second is prepared while the first is still to be sent or on its way. Each edit must send the
// layout, script and definition of its own prepare stage, whatever the order of the other's
// stages; the first's completion must not empty what the second still sends. The row with the
// exchange on another thread beside the second prepare is the one ThreadSanitizer watches.
TEST(DataClassSave, TwoOverlappingStagedSavesSendEachItsOwnTexts) {
    enum class TOrder { BothPreparedFirst, ExchangeBesideThePrepare };
    const struct {
        const char* name;
        TOrder order;
    } rows[] = {
        {"both prepared, then each sent and completed", TOrder::BothPreparedFirst},
        {"the first sent on another thread while the second is prepared",
         TOrder::ExchangeBesideThePrepare},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TClassHost host;
        Ref<TDataClass> cls(host.Class(kDemoOrder));
        cls->GetIDependOnClasses();
        // Every text gets the tag, so a request shows which change it came from. The fields add
        // up: after the second change the definition holds both NOTE_A and NOTE_B.
        auto change = [&](const String& ATag) {
            cls->Edit();
            cls->SetDescription(u"Orders " + ATag);
            cls->SetScript(u"// script " + ATag);
            cls->SetAttributesLayoutCode(u"// layout " + ATag);
            cls->GetDefinition()->GetFields()->Add(u"NOTE_" + ATag, String(), u"Note",
                                                   TFieldKind::Data, dtVarString, Variant(), 40, 0,
                                                   false, false, -1, {}, u"", false, u"DemoOrder");
        };
        host.ForgetSent();
        TSavePlan first, second;
        change(u"A");
        ASSERT_TRUE(cls->PrepareSave(first));
        // In this row no thread is involved. The second prepare runs while the first plan is still
        // unsent, so texts kept in a shared place would be overwritten with those of B.
        if (row.order == TOrder::BothPreparedFirst) {
            change(u"B");
            ASSERT_TRUE(cls->PrepareSave(second));
            first.Exchange();
        } else {
            // The first plan's prepare stage is ended on this thread before the worker starts, so
            // the worker has just the exchange to do.
            first.Prepared();
            std::thread pool([&] { first.Exchange(); });
            change(u"B");
            // The result is kept and checked after the join. A failing ASSERT returns from the
            // function at once, and destroying a thread that is still joinable would end the
            // process.
            const bool prepared = cls->PrepareSave(second);
            pool.join();
            ASSERT_TRUE(prepared);
        }
        // The first save is completed before the second is sent, which is the moment when clearing
        // the class's pending texts would leave the second request empty.
        first.Complete();
        second.Exchange();
        second.Complete();
        // Completing also sends dependency reads, so the edits are picked out by path. They keep
        // their order: index 0 is A and index 1 is B.
        std::vector<TTestRequest> edits;
        for (const TTestRequest& r : host.Sent())
            if (r.path == u"/dataclass/edit") edits.push_back(r);
        ASSERT_EQ(edits.size(), 2u);
        const String tags[] = {u"A", u"B"};
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(StringToUtf8(tags[i]));
            EXPECT_EQ(SentText(edits[i], u"SCRIPT"), u"// script " + tags[i]);
            EXPECT_EQ(SentText(edits[i], u"layout"), u"// layout " + tags[i]);
            TClassDefinition sent;
            TMemoryStream stream(VarArrayToBytes(edits[i].Param(u"definition")));
            // An empty stream is caught here, where the cause is plain, before it is loaded as a
            // definition.
            ASSERT_GT(stream.Size(), 0);
            sent.LoadFromStream(stream);
            EXPECT_NE(sent.GetFields()->ByName(u"NOTE_" + tags[i]), nullptr);
        }
        // What was prepared first knows nothing of the second change.
        TClassDefinition sentFirst;
        TMemoryStream stream(VarArrayToBytes(edits[0].Param(u"definition")));
        sentFirst.LoadFromStream(stream);
        // The second definition may hold NOTE_A as well, but the first must not hold NOTE_B. That
        // would mean it was written out at sending time and not at its prepare.
        EXPECT_EQ(sentFirst.GetFields()->ByName(u"NOTE_B"), nullptr);
        EXPECT_FALSE(cls->IsModified());
    }
}

// Sessions made while it lives log in with the record layer's user, whose own class list the
// class roads keep.
struct TRecordLayersScope {
    // Has to be made before the session that is to use the layers, so the scope stands ahead of
    // the host in the code below.
    TRecordLayersScope() {
        TSessionLayers layers;
        InstallRecordLayers(layers);
        InstallSessionLayers(std::move(layers));
    }
    // Leaves empty layers behind rather than whatever was installed before, so two of these scopes
    // should not be nested.
    ~TRecordLayersScope() { InstallSessionLayers({}); }
};

// A saved class joins the logged-in user's class list, owned by it, and a deleted one leaves
// it, whichever list added the class; a user's list that was never made is not read for it.
TEST(DataClassSave, AddingAndDeletingKeepTheUsersClassList) {
    // A class can be added by the user's list just when that list is made. A row with false and
    // true would call Add on a null list.
    struct Case {
        const char* name;
        bool userListMade;
        bool addedByUserList;
    } cases[] = {
        {"added by the session's list", true, false},
        {"added by the user's list", true, true},
        {"the user's list never made", false, false},
    };
    TRecordLayersScope layers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TClassHost host;
        Ref<ISessionUser> user = host.session->GetLoggedUser();
        // The cast succeeds when the session's user comes from the record layer, so the assertion
        // also confirms that the scope took effect.
        auto* grantee = dynamic_cast<TGrantee*>(user.get());
        ASSERT_NE(grantee, nullptr);
        Ref<TDataClasses> mine = c.userListMade ? grantee->DataClasses() : nullptr;
        // NewClass is not used here because it adds through the session's list, while this case
        // needs to choose the list.
        Ref<TRecord> added = c.addedByUserList ? mine->Add() : host.Classes()->Add();
        Ref<TDataClass> cls(static_cast<TDataClass*>(added.get()));
        cls->SetName(u"Ticket");
        cls->SetLabel(u"Tickets");
        cls->SetType(1);
        cls->SetDefinition(
            MakeDefinition(u"Ticket", u"ticket", {{u"ID", dtFixString, kSystem}, {u"TITLE"}})
                .get());
        host.ForgetSent();
        cls->Save();
        EXPECT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/add"});
        // Counted by identity over the whole list, since IndexOf would not reveal that the class
        // is in it twice.
        std::int32_t inSession = 0;
        for (std::int32_t i = 0; i < host.Classes()->Count(); ++i)
            if (host.Classes()->Get(i) == cls.get()) ++inSession;
        EXPECT_EQ(inSession, 1);
        if (mine) {
            std::int32_t inMine = 0;
            for (std::int32_t i = 0; i < mine->Count(); ++i)
                if (mine->Get(i) == cls.get()) ++inMine;
            EXPECT_EQ(inMine, 1);
            EXPECT_EQ(cls->Records(), mine.get());
        }
        // In the last row both sides are null: the save must not have made the user's list just to
        // put the class in it.
        EXPECT_EQ(grantee->DataClassesIfCreated().get(), mine.get());

        host.ForgetSent();
        cls->Delete();
        EXPECT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/delete"});
        EXPECT_EQ(host.Classes()->IndexOf(cls.get()), -1);
        if (mine) {
            EXPECT_EQ(mine->IndexOf(cls.get()), -1);
        }
    }
}

// A transport that answers a document's versions itself, one more version at every read.
class TVersionsAnswered : public TClientSession {
  public:
    // The counter doubles as the number of rows: the first read answers V0, the second V0 and V1.
    // The row count thus tells whether a list was really read again.
    TVersionsAnswered() : TClientSession(FastConnection()) {}
    int reads = 0;
    TDataArray DocumentVersionsRead(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                    const Ref<IStorage>&, const String& AID) override {
        ++reads;
        auto data = Make<TData>();
        data->SetFields({u"ID", u"CLS", u"DID", u"VER", u"MAJOR", u"MINOR"});
        for (std::int32_t i = 0; i < reads; ++i) {
            // Each row is a full version record whose DID is the ID asked for and whose minor
            // number is the row's index, as in 1.0 and 1.1.
            const std::pair<const char16_t*, Variant> values[] = {
                {u"ID", Variant(u"V" + Ascii(std::to_string(i)))},
                {u"CLS", Variant(String(u"SYS$VERSION"))},
                {u"DID", Variant(AID)},
                {u"VER", Variant(u"E" + Ascii(std::to_string(i)))},
                {u"MAJOR", Variant(std::int32_t(1))},
                {u"MINOR", Variant(i)}};
            for (const auto& [field, value] : values) data->SetValueByName(i, field, value);
        }
        return {Ref<IData>(data.get())};
    }
};

// Changing a class reads its version list again when that list is open, and never makes one.
TEST(DataClassSave, ChangingRefreshesAnOpenedVersionList) {
    TClassHost host;
    const std::string file = host.scratch / "version-class.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the loader opens it.
    std::ofstream(file) << R"({"classes": [
 {"ID": "00000000000000000000000000C0C002", "NAME": "SYS$VERSION", "JSNAME": "sysVersion",
  "LABEL": "Versions", "CLSTYP": 1, "FLAGS": 0, "MDAT": "2024-01-01 00:00:00.000",
  "fields": [{"name": "ID", "type": "FixString", "size": 32}, {"name": "CLS", "type": "VarString", "size": 64},
   {"name": "DID", "type": "FixString", "size": 32}, {"name": "VER", "type": "FixString", "size": 32},
   {"name": "MAJOR", "type": "Int"}, {"name": "MINOR", "type": "Int"}]}
]})";
    LoadTestServerClasses(file, host.handlers);
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "opened" : "never made");
        auto op = Make<TVersionsAnswered>();
        host.session.reset();
        // Logs in by hand because LogIn would make its own transport. The lambda gives out the
        // same op that is kept here, so its counter can be read afterwards.
        host.session =
            std::make_unique<TSession>([op] { return Ref<ISession>(op.get()); }, nullptr);
        ASSERT_TRUE(host.session->Login(u"127.0.0.1:" + Ascii(std::to_string(host.server.Port())),
                                        u"demo", u"demo", kApplicationCommand));
        Environment().SetCacheRootDir(host.root);
        TDataClass* order = host.Class(kDemoOrder);
        ASSERT_NE(order, nullptr);
        if (opened) {
            // Versions makes the list when asked, so the other round must not call it, not even to
            // check.
            ASSERT_NE(order->Versions(), nullptr);
            EXPECT_EQ(order->Versions()->Count(), 1);
        }
        order->SetDescription(u"Orders of the demo");
        order->Save();
        // An opened list is read once on opening and once after the save, which makes 2. One that
        // was never made gives 0.
        EXPECT_EQ(op->reads, opened ? 2 : 0);
        // VersionsCreated answers without making the list, which Versions could not do.
        EXPECT_EQ(order->VersionsCreated(), opened);
        if (opened) {
            EXPECT_EQ(order->Versions()->Count(), 2);
        }
        host.session.reset();
    }
}

TEST(DataClassSave, TheScriptGoesAloneAndOnlyForAStoredClass) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    order->SetScript(u"// new script\n");
    host.ForgetSent();
    order->SaveScript();
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/script"});
    EXPECT_EQ(Utf8ToString(VarArrayToBytes(host.Sent()[0].Param(u"SCRIPT"))), u"// new script\n");
    Ref<TDataClass> fresh = NewClass(host, u"Fresh", u"Fresh");
    host.ForgetSent();
    // A class that was never saved has no row on the server to update, so the call returns quietly
    // without a request.
    fresh->SaveScript();
    EXPECT_TRUE(host.Sent().empty());
}

// ---- related classes
// ---------------------------------------------------------------------------------

TEST(DataClassRelations, TheLogClassIsTheNamedOneOrTheDefault) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    TDataClass* logDefault = host.Classes()->GetByName(u"LOG$DEFAULT");
    ASSERT_NE(logDefault, nullptr);
    // Without dcfLogChanges there is no log class at all, not even the default one.
    EXPECT_EQ(order->GetLogClass(), nullptr);
    order->SetFlags(order->GetFlags() | dcfLogChanges);
    // Names a class that does not exist, which leads to LOG$DEFAULT and not to null.
    order->GetDefinition()->SetLogClass(u"LOG$NOWHERE");
    EXPECT_EQ(order->GetLogClass().get(), static_cast<IDataClass*>(logDefault));
    TDataClass* person = host.Class(kDemoPerson);
    person->SetFlags(dcfLogChanges);
    person->GetDefinition()->SetLogClass(u"DemoContact");
    EXPECT_EQ(person->GetLogClass().get(), static_cast<IDataClass*>(host.Class(kDemoContact)));
    // A class without a base is its own root; a derived class's root is its base.
    EXPECT_EQ(order->GetRootClass().get(), static_cast<IDataClass*>(order));
    EXPECT_EQ(host.Class(kDemoInvoice)->GetRootClass().get(),
              static_cast<IDataClass*>(host.Class(kDemoDocument)));
}

TEST(DataClassRelations, ABaseThatIsNotThereIsLookedForAgain) {
    TClassHost host;
    TDataClass* person = host.Class(kDemoPerson);
    person->SetBase(u"Later");
    // This miss must not be remembered, or the class added next would never be found as the base.
    EXPECT_EQ(person->GetBaseClass(), nullptr);
    // The new class is not saved. Being in the session's list is enough for the lookup by name.
    Ref<TDataClass> later = NewClass(host, u"Later", u"Later");
    EXPECT_EQ(person->GetBaseClass().get(), static_cast<IDataClass*>(later.get()));
    // Clearing the base stores a null in BASE, not an empty text.
    person->SetBaseClass(nullptr);
    EXPECT_TRUE(person->GetValueByName(u"BASE").IsNull());
    EXPECT_EQ(person->GetBaseClass(), nullptr);
    person->SetBaseClass(Ref<IDataClass>(host.Class(kDemoContact)));
    EXPECT_EQ(person->GetBase(), u"DemoContact");
}

// ---- metadata transfer and copying
// --------------------------------------------------------------------

TEST(DataClassMetadata, ExportAndImportReproduceEveryFlag) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    // Walks the fourteen bits from 0x400 to 0x800000, which together make the mask 0x00FFFC00.
    for (std::int32_t bit = 0x400; bit <= 0x800000; bit <<= 1) {
        SCOPED_TRACE(bit);
        // Each bit is tried alone and then missing from the full set. For 0x400 the second value
        // is 0x00FFF800. The first finds a flag that gets lost, the second one that appears
        // unasked.
        for (std::int32_t flags : {bit, 0x00FFFC00 & ~bit}) {
            order->SetFlags(flags);
            std::unique_ptr<TDataClassPersistence> out = order->ExportMetadata();
            Ref<TDataClass> copy = NewClass(host, u"Copy", u"Copies");
            copy->ImportMetadata(out.get());
            EXPECT_EQ(copy->GetFlags(), flags);
            // The import replaces the name and label that NewClass gave, so these values come from
            // the export.
            EXPECT_EQ(copy->GetName(), u"DemoOrder");
            EXPECT_EQ(copy->GetLabel(), u"Orders");
            EXPECT_EQ(copy->GetCategory(), u"Demo");
            EXPECT_NE(copy->GetDefinition()->GetFields()->ByName(u"CUSTOMER"), nullptr);
            copy->Cancel();
        }
    }
    std::unique_ptr<TDataClassPersistence> out = order->ExportMetadata();
    // The category travels in the exported definition. Emptied there, it becomes "System" on
    // import, although the source class still has "Demo".
    out->Definition()->SetCategory(u"");
    Ref<TDataClass> copy = NewClass(host, u"Copy", u"Copies");
    copy->ImportMetadata(out.get());
    EXPECT_EQ(copy->GetCategory(), u"System");
}

// The category as the class's CAT and its definition hold it, whatever the two say: exported,
// imported into a new class and exported again, the text is the same, and the import keeps the
// category the first export named.
struct CategoryCase {
    const char* name;
    const char16_t* cat;         // CAT of the class
    const char16_t* definition;  // the category its definition holds
    const char16_t* imported;    // CAT of the class the export is imported into
};

class DataClassMetadataCategory : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(DataClassMetadataCategory, ExportImportExportIsAFixedPoint) {
    const CategoryCase& c = GetParam();
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    // The two places are set one after the other, so that they can disagree, as in the row with
    // "Sales" and "Other".
    order->SetValueByName(u"CAT", Variant(String(c.cat)));
    order->GetDefinition()->SetCategory(c.definition);
    ASSERT_EQ(order->GetCategory(), c.cat);
    const String first = order->ExportMetadata()->ToString();
    // Reads the text into a new object, so whatever the text form leaves out is missing from the
    // import too.
    TDataClassPersistence read;
    read.FromString(first);
    Ref<TDataClass> copy = NewClass(host, u"Copy", u"Copies");
    copy->ImportMetadata(&read);
    EXPECT_EQ(copy->GetCategory(), c.imported);
    // In the row "None" the source has no category and the copy has "System", yet both must export
    // the same text.
    EXPECT_EQ(copy->ExportMetadata()->ToString(), first);
    copy->Cancel();
    order->Cancel();
}

INSTANTIATE_TEST_SUITE_P(Cases, DataClassMetadataCategory,
                         ::testing::Values(CategoryCase{"Both", u"Demo", u"Demo", u"Demo"},
                                           CategoryCase{"None", u"", u"", u"System"},
                                           CategoryCase{"ClassOnly", u"Sales", u"", u"Sales"},
                                           CategoryCase{"DefinitionOther", u"Sales", u"Other",
                                                        u"Sales"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataClassCopy, OnlyClassesAreAssignedOrCopied) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    Ref<TDataRecord> record = order->NewRecord(nullptr);
    Ref<TDataClass> target = NewClass(host, u"Target", u"Targets");
    EXPECT_EQ(Raised([&] { target->Assign(record.get()); }),
              u"TDataRecord cannot be assigned to TDataClass");
    // A record of the class that describes classes is still a plain TDataRecord. Copy must judge
    // by the object's type, not by the class it belongs to.
    Ref<TDataRecord> classRecord = GetChickenEggDataClass(*host.session)->NewRecord(nullptr);
    EXPECT_EQ(Raised([&] { target->Copy(classRecord.get()); }),
              u"Cannot copy TDataRecord to TDataClass");
}

TEST(DataClassCopy, AssignTakesWhatTheSourceHoldsAndCopyLoadsIt) {
    TClassHost host;
    // The first session fills the cache folder. The second starts over it with nothing loaded in
    // memory, so what a class holds then depends on what has been asked of it.
    host.Classes();
    host.LogIn();
    TDataClass* order = host.Class(kDemoOrder);
    // Nothing loaded yet: Assign takes nothing.
    Ref<TDataClass> assigned = NewClass(host, u"Assigned", u"Assigned");
    assigned->Assign(order);
    EXPECT_EQ(assigned->GetName(), u"DemoOrder");
    EXPECT_FALSE(assigned->GetIsDefinitionCreated());
    // Copy loads the source's definition, script and dependencies.
    Ref<TDataClass> copied = NewClass(host, u"Copied", u"Copied");
    host.ForgetSent();
    copied->Copy(order);
    EXPECT_NE(copied->GetDefinition()->GetFields()->ByName(u"CUSTOMER"), nullptr);
    EXPECT_EQ(copied->GetScript(), u"// Orders hold their lines as details.\n");
    EXPECT_EQ(copied->ClassesDependOnMeList()->Count(), 1);
    // Just the two dependency lists needed the server. The definition and the script came from the
    // cached files without a request.
    EXPECT_EQ(host.SentPaths(),
              (std::vector<String>{u"/dataclass/dependency/read", u"/dataclass/dependency/read"}));
    // Now that the source holds them, Assign takes them as they are.
    Ref<TDataClass> again = NewClass(host, u"Again", u"Again");
    // The copy above made the source load everything, so the same call that brought no definition
    // before now brings it along.
    again->Assign(order);
    EXPECT_TRUE(again->GetIsDefinitionCreated());
    EXPECT_EQ(again->ClassesDependOnMeList()->Count(), 1);
}

// ---- recognising classes in script values
// -------------------------------------------------------------

TEST(DataClassObjects, AValueHoldingAClassIsRecognised) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    Ref<IDataClass> asInterface;
    Ref<TDataClass> asClass;
    const Variant value(Ref<IInterface>(static_cast<IDataClass*>(order)));
    EXPECT_TRUE(TDataClass::IsDataClassObject(value, asInterface));
    EXPECT_EQ(asInterface.get(), static_cast<IDataClass*>(order));
    EXPECT_TRUE(TDataClass::IsDataClassObject(value, asClass));
    EXPECT_EQ(asClass.get(), order);
    // On the first pass both references still hold the order class, so the null checks show that a
    // refusal clears the output instead of leaving the old value in it.
    for (const Variant& other : {Variant(1), Variant(u"DemoOrder"), Variant()}) {
        EXPECT_FALSE(TDataClass::IsDataClassObject(other, asInterface));
        EXPECT_EQ(asInterface, nullptr);
        EXPECT_FALSE(TDataClass::IsDataClassObject(other, asClass));
        EXPECT_EQ(asClass, nullptr);
    }
}

}  // namespace
}  // namespace qz
