// The bootstrap classes and the session's list of classes against the test server: what the
// list reads, its order, lists of a user sharing its objects, and the getter that never loads.
#include <gtest/gtest.h>

#include <algorithm>

#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassMetadatas.h"
#include "tests/records/DataClassFixtures.h"

namespace qz {
namespace {

using namespace test;

TEST(DataClassBootstrap, TheThreeBootstrapClassesComeFromTheFilesBesideTheProgram) {
    TClassHost host;
    struct Case {
        const char* what;
        Ref<TDataClass> cls;
        const char16_t* id;
        const char16_t* name;
        const char16_t* jsName;
        const char16_t* label;
        std::int32_t type;
        std::int32_t flags;
        bool document;
    };
    // The three classes are created while this table is built, before the first check runs. The
    // second and third expect the same identifier, so only their names and script names tell them
    // apart.
    const Case cases[] = {
        {"class of classes", TDataClass::CreateChickenEggDataClass(host.Handle()),
         u"00000000000000000000000000000000", u"SYS$CLASS", u"sysClass", u"Data Class", 2, 0x80400,
         true},
        {"grantees", TDataClass::CreateChickenEggGrantee(host.Handle()),
         u"00000000000000000000000000000004", u"SYS$GRANTEE", u"sysGrantee", u"", 0, 0, false},
        {"localized texts", TDataClass::CreateChickenEggLocalization(host.Handle()),
         u"00000000000000000000000000000004", u"SYS$LOCALIZATION", u"sysLocalization", u"", 0, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.cls->GetID(), c.id);
        EXPECT_EQ(c.cls->GetName(), c.name);
        EXPECT_EQ(c.cls->GetJSName(), c.jsName);
        EXPECT_EQ(c.cls->GetLabel(), c.label);
        EXPECT_EQ(c.cls->GetType(), c.type);
        EXPECT_EQ(c.cls->GetFlags(), c.flags);
        EXPECT_EQ(c.cls->IsDocumentClass(), c.document);
        // Filling a class from its definition file must not count as an edit, or a fresh class
        // would look as if it had changes to save.
        EXPECT_FALSE(c.cls->IsModified());
        EXPECT_TRUE(c.cls->GetIsDefinitionCreated());
        // Their fields are the definition file's.
        EXPECT_GE(c.cls->GetNormalizedFields()->IndexOfName(u"ID"), 0);
        EXPECT_EQ(c.cls->GetScript(), u"");
    }
    // The grantee and text classes are records of the session's class of classes.
    EXPECT_EQ(cases[1].cls->DataClass(), GetChickenEggDataClass(*host.session).get());
    EXPECT_EQ(cases[2].cls->DataClass(), GetChickenEggDataClass(*host.session).get());
    // Covers everything above: creating the classes and reading their fields and scripts sent no
    // request to the server.
    EXPECT_TRUE(host.Sent().empty());
}

TEST(DataClassBootstrap, TheSessionMakesItsClassOfClassesOnce) {
    TClassHost host;
    Ref<TDataClass> first = GetChickenEggDataClass(*host.session);
    EXPECT_EQ(GetChickenEggDataClass(*host.session), first);
    EXPECT_TRUE(first->IsChickenEggClass());
    // The class of classes is a record of itself, so following DataClass() upwards stays on this
    // object and never reaches null.
    EXPECT_EQ(first->DataClass(), first.get());
    // Its lists are class lists.
    Ref<TDataRecords> list = first->NewRecords(TRights(), false);
    EXPECT_NE(dynamic_cast<TDataClasses*>(list.get()), nullptr);
    host.session->Logout();
    host.LogIn();
    // The old object is still held by first, so its address cannot be reused and a different
    // pointer proves that a new class was made after the logout.
    EXPECT_NE(GetChickenEggDataClass(*host.session), first);
}

TEST(SessionDataClasses, ReadsEveryClassRecordThenTheMetadataOfEveryClass) {
    TClassHost host;
    // Peeking answers null while nothing is loaded, and the empty request list that follows shows
    // that it did not start a load.
    EXPECT_EQ(PeekDataClasses(*host.session), nullptr);
    EXPECT_TRUE(host.Sent().empty());

    Ref<TDataClasses> classes = GetDataClasses(*host.session);
    const std::vector<TTestRequest> sent = host.Sent();
    // Fatal, because the two requests are indexed below.
    ASSERT_EQ(sent.size(), 2u);
    const TTestRequest& read = sent[0];
    EXPECT_EQ(read.path, u"/record/read");
    // The classes are read as ordinary records of SYS$CLASS, with security and archive switched
    // off and at most 5000 rows asked for.
    EXPECT_EQ(read.Param(u"CLS").AsString(), u"SYS$CLASS");
    EXPECT_FALSE(read.Param(u"security").AsBool());
    EXPECT_FALSE(read.Param(u"includeArchive").AsBool());
    EXPECT_EQ(read.Param(u"maxRecordsCount").AsInt64(), 5000);
    EXPECT_TRUE(V2Str(read.Param(u"storage")).empty());
    EXPECT_EQ(sent[1].path, u"/dataclass/metadata");
    EXPECT_TRUE(sent[1].Param(u"MDAT").IsEmpty());
    // With no identifier given, the request is not narrowed to a single class.
    EXPECT_TRUE(sent[1].Param(u"ID").IsEmpty());

    EXPECT_TRUE(classes->IsSessionList());
    EXPECT_TRUE(classes->AllClasses());
    EXPECT_TRUE(classes->DisableSecurity());
    EXPECT_EQ(classes->Count(), static_cast<std::int32_t>(host.handlers.Rows(u"SYS$CLASS").size()));
    EXPECT_EQ(PeekDataClasses(*host.session), classes);
    EXPECT_EQ(GetDataClasses(*host.session), classes);
    // Still two requests: neither the peek nor the second GetDataClasses read anything again.
    EXPECT_EQ(host.Sent().size(), 2u);
}

TEST(SessionDataClasses, BaseClassesComeBeforeTheClassesDerivedFromThem) {
    TClassHost host;
    // The demo folder lists the invoices before the documents they derive from.
    std::vector<String> served;
    // Relies on ID being the first column of a stored row.
    for (const TStoredRow& row : host.handlers.Rows(u"SYS$CLASS"))
        served.push_back(V2Str(row[0].second));
    // An identifier that is not in the list gets the list's size as its position, which is after
    // every real entry.
    auto position = [](const std::vector<String>& ids, const String& id) {
        return std::find(ids.begin(), ids.end(), id) - ids.begin();
    };
    // Guards the test's premise: the server must serve the derived class first, or the order
    // checked below could come from the server and not from the list's own sorting.
    ASSERT_LT(position(served, kDemoInvoice), position(served, kDemoDocument));

    Ref<TDataClasses> classes = host.Classes();
    std::vector<String> loaded;
    for (std::int32_t i = 0; i < classes->Count(); ++i) loaded.push_back(classes->Get(i)->GetID());
    EXPECT_LT(position(loaded, kDemoDocument), position(loaded, kDemoInvoice));
    TDataClass* invoice = classes->GetByID(kDemoInvoice);
    // Also covers a gap in the position check above: a missing invoice would sit at the end
    // position and still count as coming after the document.
    ASSERT_NE(invoice, nullptr);
    EXPECT_EQ(invoice->GetBaseClass().get(),
              static_cast<IDataClass*>(classes->GetByID(kDemoDocument)));
    // The derived class has its base's fields first.
    TClassFields* fields = invoice->GetNormalizedFields();
    EXPECT_LT(fields->IndexOfName(u"TITLE"), fields->IndexOfName(u"NUMBER"));
}

TEST(SessionDataClasses, LookUpsByIdentifierNameAndScriptNameAreExact) {
    TClassHost host;
    Ref<TDataClasses> classes = host.Classes();
    struct Case {
        const char16_t* text;
        // A pointer to member lets one table drive the three lookups; a null id means that no
        // class may be found.
        TDataClass* (TDataClasses::*find)(const String&) const;
        const char16_t* id;
    };
    // The pairs differ in case alone: DemoOrder is found by name while demoorder is not, and
    // demoOrder is found by script name while DEMOORDER is not.
    const Case cases[] = {
        {u"DemoOrder", &TDataClasses::GetByName, kDemoOrder},
        {u"demoorder", &TDataClasses::GetByName, nullptr},
        {u"demoOrder", &TDataClasses::GetByJSName, kDemoOrder},
        {u"DEMOORDER", &TDataClasses::GetByJSName, nullptr},
        {kDemoContact, &TDataClasses::GetByID, kDemoContact},
        {u"d0000000000000000000000000000014", &TDataClasses::GetByID, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.text));
        // The inner parentheses are needed, because a call binds more tightly than the .*
        // operator.
        TDataClass* found = ((*classes).*c.find)(c.text);
        if (!c.id) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetID(), c.id);
    }
}

TEST(SessionDataClasses, AUsersListHoldsTheSessionsObjectsAndKeepsNewOnesToItself) {
    TClassHost host;
    Ref<TDataClasses> classes = host.Classes();
    // Taken before the extra row is stored. The session's list is already loaded, so it does not
    // see that row, and a list opened later does.
    const std::int32_t before = classes->Count();
    // A class the session's list does not know yet.
    host.handlers.PutRow(u"SYS$CLASS", {{u"ID", Variant(u"D0000000000000000000000000000099")},
                                        {u"CLS", Variant(u"SYS$CLASS")},
                                        {u"NAME", Variant(u"Later")},
                                        {u"LABEL", Variant(u"Later classes")},
                                        {u"ACL", Variant(u"0000000000000000000000000000D001:c")}});
    host.ForgetSent();
    auto users = Make<TDataClasses>(host.Handle(), false);
    users->Open();
    // A user's list reads its records but asks for no metadata, unlike the first load of the
    // session's list.
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/record/read"});
    ASSERT_EQ(users->Count(), before + 1);
    for (std::int32_t i = 0; i < users->Count(); ++i) {
        TDataClass* cls = users->Get(i);
        if (cls->GetID() == u"D0000000000000000000000000000099") {
            // The new class stays out of the session's list, while the branch below requires each
            // class known to both lists to be the very same object.
            EXPECT_EQ(classes->GetByID(cls->GetID()), nullptr);
            EXPECT_EQ(cls->Acl(), "0000000000000000000000000000D001:c");
            EXPECT_EQ(cls->GetName(), u"Later");
        } else {
            EXPECT_EQ(classes->GetByID(cls->GetID()), cls) << StringToUtf8(cls->GetName());
        }
    }
    // Opening the user's list must not have grown the session's list, although it met a class
    // unknown there.
    EXPECT_EQ(classes->Count(), before);
    EXPECT_EQ(users->GetByID(kDemoInvoice)->Acl(),
              "0000000000000000000000000000000A:Full;0000000000000000000000000000D002:c,w");
    // A class added to a user's list is in the session's list too, and the user's list owns it.
    Ref<TRecord> added = users->Add();
    auto* fresh = static_cast<TDataClass*>(added.get());
    EXPECT_GE(classes->IndexOf(fresh), 0);
    EXPECT_GE(users->IndexOf(fresh), 0);
    EXPECT_EQ(fresh->Records(), users.get());
}

TEST(SessionDataClasses, ANewClassGetsAGeneratedNameTheNewLabelAndNoFlags) {
    TClassHost host;
    Ref<TDataClasses> classes = host.Classes();
    Ref<TRecord> added = classes->Add();
    auto* cls = static_cast<TDataClass*>(added.get());
    // The name is CLS followed by the clock in Unix milliseconds, so a clock at 1000 ms gives
    // CLS1000.
    const String expected = u"CLS" + Ascii(std::to_string(DateTimeToUnixMs(FetchClock())));
    EXPECT_EQ(cls->GetName(), expected);
    EXPECT_EQ(cls->GetLabel(), u"New Class");
    EXPECT_EQ(cls->GetFlags(), 0);
    EXPECT_TRUE(cls->IsNew());
}

TEST(SessionDataClasses, AListThatFailedToOpenIsNotKept) {
    TRecordFaults faults;
    // The rule fails the first request to this path and lets later ones through, so the second
    // attempt below succeeds.
    ASSERT_TRUE(faults.Add(u"fail=/record/read:1"));
    TClassHost host(String(), true, faults);
    EXPECT_NE(Raised([&] { GetDataClasses(*host.session); }).find(u"Injected failure"),
              String::npos);
    // Checked with the peek, since GetDataClasses would start a new load and hide whether the
    // failed list was kept.
    EXPECT_EQ(PeekDataClasses(*host.session), nullptr);
    Ref<TDataClasses> classes = GetDataClasses(*host.session);
    ASSERT_NE(classes, nullptr);
    EXPECT_GT(classes->Count(), 0);
    // The failed read, then the second attempt's read and metadata request. No metadata was asked
    // for after the failed read.
    EXPECT_EQ(host.SentPaths(),
              (std::vector<String>{u"/record/read", u"/record/read", u"/dataclass/metadata"}));
}

TEST(SessionDataClasses, AFailingFetchRaisesOnceAndTheListStaysWithTheOldMark) {
    TRecordFaults faults;
    // Here the class records arrive and the request after them fails, so the list is complete but
    // its metadata is not.
    ASSERT_TRUE(faults.Add(u"fail=/dataclass/metadata:1"));
    TClassHost host(String(), true, faults);
    EXPECT_NE(Raised([&] { GetDataClasses(*host.session); }).find(u"Injected failure"),
              String::npos);
    Ref<TDataClasses> classes = PeekDataClasses(*host.session);
    ASSERT_NE(classes, nullptr);
    // The second call returns the kept list without raising. The two paths below show that it did
    // not ask for the metadata again either.
    EXPECT_EQ(GetDataClasses(*host.session), classes);
    EXPECT_EQ(host.SentPaths(), (std::vector<String>{u"/record/read", u"/dataclass/metadata"}));
    // The failure must leave nothing behind on disk: the mark still reads 0 and there is no $cache
    // entry.
    EXPECT_EQ(ReadClassMetasMark(host.ClassesRoot()), 0);
    EXPECT_FALSE(PathExists(host.Native(host.ClassesRoot() + u"$cache")));
}

TEST(SessionDataClasses, LogoutReleasesTheCatalogues) {
    TClassHost host;
    Ref<TDataClasses> classes = host.Classes();
    host.session->Logout();
    EXPECT_EQ(PeekDataClasses(*host.session), nullptr);
    host.LogIn();
    // The old list is still referenced here, so a new list cannot have taken its address.
    EXPECT_NE(host.Classes(), classes);
}

TEST(SessionDataClasses, AssigningAnythingButAClassListIsRefused) {
    TClassHost host;
    auto classes = Make<TDataClasses>(host.Handle(), false);
    // A plain record list, so the refusal depends on the source's own type; the message names the
    // source first and then the target.
    auto records = Make<TDataRecords>(host.Handle(), host.Class(kDemoOrder));
    EXPECT_EQ(Raised([&] { classes->Assign(records.get()); }),
              u"TDataRecords cannot be assigned to TDataClasses");
}

}  // namespace
}  // namespace qz
