// The data class core: the bootstrap class of classes, class records made for lists, names and
// script names, flags and the field positions they govern, rights catalogues, system classes
// that refuse renaming and deletion, and the factories of a class's records and lists; with
// the list options and the main-thread rule of records.
#include <gtest/gtest.h>

#include <thread>

#include "Client/Records/DataRecordsOptions.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using namespace test;

// The fixture builds this class from a saved definition file and hands it the empty ID, so the
// name, label and ID checked here come from those constructor arguments, and the script name from
// the definition. DataClass() gives back the object itself, which means code that walks from a
// record to its class must not expect to reach an end.
TEST(DataClass, TheBootstrapIsARecordOfItself) {
    TRecordHost host;
    TDataClass* sys = host.classOfClasses.get();
    EXPECT_EQ(sys->DataClass(), sys);
    EXPECT_TRUE(sys->IsChickenEggClass());
    EXPECT_EQ(sys->GetID(), kEmptyID);
    EXPECT_EQ(sys->GetName(), u"SYS$CLASS");
    EXPECT_EQ(sys->GetLabel(), u"Data Class");
    EXPECT_EQ(sys->GetJSName(), u"sysClass");
    EXPECT_EQ(sys->GetType(), 2);
    EXPECT_TRUE(sys->IsDocumentClass());
    // This is 0x80000 | 0x400. The class record in the next test also carries 0x800.
    EXPECT_EQ(sys->GetFlags(), 0x80400);
    EXPECT_TRUE(sys->IsSystemClass());
    EXPECT_FALSE(sys->IsModified());
    EXPECT_EQ(sys->Positions().Name, sys->IndexOfField(u"NAME"));
    // The fixture's definition of SYS$CLASS lists no RHASH field, and -1 stands for a position
    // that does not exist.
    EXPECT_EQ(sys->Positions().Hash, -1);
}

TEST(DataClass, AClassRecordForAListStartsWithSecurityIntegrityAndLogging) {
    TRecordHost host;
    auto cls = Make<TDataClass>(host.Handle(), host.classOfClasses.get(), nullptr);
    EXPECT_EQ(cls->GetFlags(), 0x400 | 0x800 | 0x80000);
    EXPECT_TRUE(cls->HasSecurity());
    EXPECT_TRUE(cls->HasRecordIntegrity());
    EXPECT_TRUE(cls->IsLoggingChanges());
    // The starting flags are set without counting as a change, so a fresh class record does not
    // report FLAGS as edited.
    EXPECT_FALSE(cls->GetValueIsChangedByName(u"FLAGS"));
    EXPECT_EQ(cls->ObjectType(), u"CLASS");
    // Its class records are classes too.
    EXPECT_NE(dynamic_cast<TDataClass*>(cls->CreateRecord().get()), nullptr);
}

TEST(DataClass, ANewNameGivesTheScriptNameOnlyWithADefinition) {
    TRecordHost host;
    struct Case {
        const char16_t* name;
        bool definition;
        const char16_t* jsName;
    };
    // Just the first letter is lowered, so SYS_X becomes sYS_X and not sys_x. The third row
    // repeats Invoice without a definition and expects the script name to stay empty.
    const Case cases[] = {
        {u"Invoice", true, u"invoice"}, {u"SYS_X", true, u"sYS_X"}, {u"Invoice", false, u""}};
    for (const Case& c : cases) {
        auto cls = Make<TDataClass>(host.Handle(), host.classOfClasses.get(), nullptr);
        cls->SetDisableSecurity(true);
        // The result is dropped on purpose: the call is made for its effect, since a class record
        // has no definition to receive the name until it was asked for one.
        if (c.definition) cls->GetDefinition();
        cls->SetName(c.name);
        EXPECT_EQ(cls->GetName(), c.name);
        EXPECT_EQ(cls->GetJSName(), c.jsName);
        if (c.definition) {
            EXPECT_EQ(cls->GetDefinition()->GetName(), c.name);
        }
    }
}

// Both classes contain an RHASH field, because AddClass puts the system fields in front of NAME.
// Only the flag differs, so the -1 of the second class comes from the flag and not from a missing
// field.
TEST(DataClass, TheHashPositionNeedsRecordIntegrity) {
    TRecordHost host;
    auto with = host.AddClass(u"A", u"a", u"A", dcfRecordIntegrity, 1, {{u"NAME"}});
    auto without = host.AddClass(u"B", u"b", u"B", 0, 1, {{u"NAME"}});
    EXPECT_EQ(with->Positions().Hash, with->GetNormalizedFields()->IndexOfName(u"RHASH"));
    // Without this line the comparison above would also hold if both sides were -1.
    EXPECT_GE(with->Positions().Hash, 0);
    EXPECT_EQ(without->Positions().Hash, -1);
    EXPECT_EQ(without->Positions().ModificationDate,
              without->GetNormalizedFields()->IndexOfName(u"MDAT"));
    EXPECT_EQ(without->Positions().VersionID, -1);
}

TEST(DataClass, StoredSystemClassesRefuseRenamingAndDeletion) {
    TRecordHost host(true);
    auto sys = host.AddClass(u"SYS$APP", u"app", u"Applications", 0, 1, {{u"NAME"}},
                             u"00000000000000000000000000100000");
    // Appending the class to a list of classes and marking it unmodified makes it look like a row
    // read from the server, which is the state the refusals are about.
    auto classes = Make<TDataRecords>(host.Handle(), host.classOfClasses.get());
    classes->Append(Ref<TRecord>(sys.get()), false, true, true);
    sys->SetStatusSilently(TRecordStatus::usUnmodified);
    EXPECT_EQ(Raised([&] { sys->SetName(u"SYS$APP2"); }),
              u"You cannot rename system data class SYS$APP because it is necessary for the "
              u"proper functioning of the system.");
    sys->SetName(u"SYS$APP");  // the same name passes
    EXPECT_EQ(Raised([&] { sys->Delete(); }),
              u"You cannot delete system data class SYS$APP because it is necessary for the "
              u"proper functioning of the system.");
    // The refused deletion leaves the status as it was, and no request goes out: both refusals are
    // decided in the client, even for the administrator logged in here.
    EXPECT_EQ(sys->Status(), TRecordStatus::usUnmodified);
    EXPECT_TRUE(host.Sent().empty());
}

TEST(DataClass, RightsComeFromTheDefinitionOrADefaultCatalogue) {
    TRecordHost host;
    auto app = host.AddClass(u"SYS$APP", u"app", u"Applications", 0, 1, {{u"NAME"}});
    TRightInfos* rights = app->AvailableRights();
    // An assertion that stops the test, because Get(0) below needs at least one entry.
    ASSERT_GT(rights->Count(), 0);
    EXPECT_EQ(rights->Get(0)->Right(), u"Full");
    EXPECT_NE(rights->GetByRight(u"x"), nullptr);
    EXPECT_EQ(rights->GetByRight(u"f"), nullptr);

    auto custom = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1, {{u"NAME"}});
    TRightInfos* defined = custom->GetDefinition()->GetRights();
    defined->Add(u"Everything", u"Full", TRights(u"q"));
    defined->Add(u"Approve", u"q", TRights());
    // The pointers are compared: once the definition has rights of its own, the class hands out
    // that very list and does not merge it with the default catalogue used for SYS$APP above.
    EXPECT_EQ(custom->AvailableRights(), defined);
    EXPECT_NE(custom->AvailableRights()->GetByRight(u"q"), nullptr);
}

TEST(DataClass, RecordsAndListsComeFromTheClassFactories) {
    TRecordHost host;
    auto cls = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1, {{u"NAME"}});
    int records = 0, lists = 0;
    // Both factories count their calls and then build the stock types. The counters are captured
    // by reference while the host keeps the class alive longer, so nothing may create records
    // through it after the test body.
    cls->SetDataRecordClass([&](const TSessionHandle& s, TDataClass* c, TRecords* l) {
        ++records;
        return Make<TDataRecord>(s, c, l);
    });
    cls->SetDataRecordsClass([&](const TSessionHandle& s, TDataClass* c, const TRights& d, bool a) {
        ++lists;
        return Make<TDataRecords>(s, c, d);
    });
    Ref<TDataRecords> list = cls->NewRecords(TRights(), false);
    list->CreateRecord();
    cls->NewRecord(nullptr);
    // One record comes through the list and one straight from the class with no list; both must
    // pass the same factory.
    EXPECT_EQ(records, 2);
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(list->Name(), u"Invoice");
    EXPECT_EQ(list->Label(), u"Invoices");
}

TEST(DataClass, AListWithoutClassIsRefusedInTheSystemsOwnWords) {
    TRecordHost host;
    String message;
    try {
        Make<TDataRecords>(host.Handle(), nullptr);
    } catch (const EAssertionFailed& e) {
        // If nothing is raised the message stays empty, the search below gives npos instead of 0,
        // and the test fails. Only the beginning is compared, letter for letter, so text may
        // follow it.
        message = e.Message();
    }
    EXPECT_EQ(
        message.find(u"DataRecords/Documents is not posasible to create without of DataClass"), 0u)
        << StringToUtf8(message);
}

TEST(DataClass, ScriptMembersOfARecordWithoutScriptObjectAreUnassignedAndNotWritten) {
    TRecordHost host;
    auto cls = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1, {{u"NAME"}});
    Ref<TDataRecord> r = cls->NewRecord(nullptr);
    EXPECT_TRUE(r->GetJSValueByName(u"anything").IsEmpty());
    // The write is dropped without an error and does not bring a script object into being, as the
    // null js_instance below shows.
    r->SetJSValueByName(u"anything", Variant(1));
    EXPECT_EQ(r->js_instance(), nullptr);
}

TEST(DataRecordsOptions, StartWithGeneratedValuesOffAndFiveThousandRecords) {
    auto options = Make<TDataRecordsOptions>();
    EXPECT_TRUE(options->DisableAutoGeneratedFields());
    EXPECT_EQ(options->MaxRecordCount(), 5000);
    EXPECT_FALSE(options->DisableLookupInitilization());
    EXPECT_FALSE(options->DisableDefaultValueInitilization());
    EXPECT_FALSE(options->DisableMonitoredUserAccess());
    EXPECT_FALSE(options->DisableAutoOpenLookupRecords());
    EXPECT_FALSE(options->DisableCaptFieldCalculation());
    EXPECT_FALSE(options->ForceAllFieldsUpdate());
    // The copy is made before the changes and has the defaults of its own, so 15 and true can only
    // reach it through Assign.
    auto copy = Make<TDataRecordsOptions>();
    options->SetMaxRecordCount(15);
    options->SetForceAllFieldsUpdate(true);
    copy->Assign(options.get());
    EXPECT_EQ(copy->MaxRecordCount(), 15);
    EXPECT_TRUE(copy->ForceAllFieldsUpdate());
}

TEST(DataRecordThreads, EveryRoadToTheServerAssertsOffTheMainThread) {
    TRecordHost host(true);
    auto cls = host.AddClass(u"Memo", u"memo", u"Memos", dcfMonitorUserAccess, 1, {{u"NAME"}});
    auto list = Make<TDataRecords>(host.Handle(), cls.get());
    Ref<TDataRecord> r =
        host.Stored(cls.get(), list.get(), {{u"ID", Variant(u"R0000000000000000000000000000001")}});
    // Each entry is a call that must assert before it does any work. They run one after another on
    // the same record and list, which works because a refused call leaves nothing behind for the
    // next.
    const std::vector<std::pair<const char*, std::function<void()>>> roads = {
        {"Save", [&] { r->Save(); }},
        {"Delete", [&] { r->Delete(); }},
        {"Edit", [&] { r->Edit(); }},
        {"Open", [&] { list->Open(); }},
        {"Refresh", [&] { list->Refresh(false); }},
        {"ApplyChanges", [&] { list->ApplyChanges(); }},
        {"ExclusiveLock", [&] { r->ExclusiveLock(false); }},
        {"ExclusiveUnlock", [&] { r->ExclusiveUnlock(); }},
        {"Finalize", [&] { r->Finalize(); }},
        {"MarkAsRead", [&] { r->MarkAsRead(); }},
    };
    for (const auto& [name, road] : roads) {
        bool asserted = false;
        // Only EAssertionFailed is caught in the thread; any other exception leaving it would end
        // the whole test program. The flag is read after join, so the two threads do not touch it
        // at the same time.
        std::thread pool([&] {
            try {
                road();
            } catch (const EAssertionFailed&) {
                asserted = true;
            }
        });
        pool.join();
        EXPECT_TRUE(asserted) << name;
    }
    EXPECT_TRUE(host.Sent().empty());
}

}  // namespace
}  // namespace qz
