// SQL for scripts and the temporary data classes: the right "sql", a statement without result
// set, rows as a read-only list of "__anonymous_<n>" whose script class was evaluated, numbers
// reused, the collection pass every 50 creations, a call from another thread, and the classes
// removed from the context when it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

#include "Client/Applications/Application.h"
#include "Client/Records/AccessDenied.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/LogChanges.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Scripting/TemporaryDataClass.h"
#include "Client/Session/ScriptHelpers.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/Data.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/FakeCatalogues.h"

namespace qz {
namespace {

using test::TRecordHost;
using test::TTestAnswer;
using test::TTestRequest;

// Two rows of ID and NAME.
Bytes TwoRows() {
    // SetValue takes the row, then the column, both counted from zero, so "second" lies in row 1,
    // column 1. The table is returned in its binary stream form because the fake server attaches
    // raw bytes to its answers.
    auto data = Make<TData>();
    data->SetFields({u"ID", u"NAME"});
    data->SetValue(0, 0, Variant(String(u"R1")));
    data->SetValue(0, 1, Variant(String(u"first")));
    data->SetValue(1, 0, Variant(String(u"R2")));
    data->SetValue(1, 1, Variant(String(u"second")));
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

// Runs SQL through a real session and script engine, while the server's answers and the catalogue
// of data classes are fakes. Run sends a statement, and SqlRequests tells how many statements
// reached the server.
class SqlExecution : public ::testing::Test {
  protected:
    // The flag decides whether the host's user is an administrator. The derived fixture passes
    // false to get a user without the 'sql' right.
    explicit SqlExecution(bool administrator = true) : host(administrator) {}

    void SetUp() override {
        // The statement's text picks the answer: exactly "update" succeeds without an attachment,
        // which stands for a statement without result set, and other text gets the two rows. The
        // SQL itself is not interpreted.
        host.server.On(u"/record/query/runsql", [](const TTestRequest& r) {
            TTestAnswer a = TTestAnswer::Success();
            if (V2Str(r.Param(u"sql")) != u"update") a.attachments = {TwoRows()};
            return a;
        });
        host.server.On(u"/record/query/runproc", [](const TTestRequest&) {
            TTestAnswer a = TTestAnswer::Success();
            a.attachments = {TwoRows()};
            return a;
        });
        classes = Make<test::TFakeDataClasses>("classes", nullptr);
        classes->classes.push_back(Ref<IDataClass>(host.classOfClasses.get()));
        InstallScriptingLayers();
        // The scripting layers are installed first, then read back, changed in one slot and
        // installed again. Starting from an empty TSessionLayers here would drop what
        // InstallScriptingLayers had set.
        TSessionLayers layers = SessionLayers();
        // The function captures the fixture and returns its current catalogue, so a test may
        // replace the entries of classes later and the session works with the new ones.
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        InstallSessionLayers(layers);
        // The order matters: the engine must exist before classes are exported to it, and the
        // context is made last, from an engine that already knows them.
        host.session->JSEngineCreate();
        host.session->JSExportClasses();
        host.session->JSContextCreate(false);
        // Drops the requests recorded during the setup, so that the tests count only their own.
        host.ForgetSent();
    }
    void TearDown() override {
        host.session->Logout();
        // The installed catalogue function holds a pointer to this fixture, so it must be gone
        // before the fixture is destroyed.
        InstallSessionLayers({});
        // The bootstrap made the scratch folder's applications folder the working folder; the
        // scratch folder goes with the fixture.
        [[maybe_unused]] const int rc = ::chdir("/");
    }

    // Each call acquires its transaction from the session. The result is an empty pointer when the
    // statement has no result set, so callers check it before use where that can happen.
    TSmartPointer<TDataRecords> Run(const String& sql) {
        return host.session->ExecuteSQL<TDataRecords>({}, sql, nullptr,
                                                      host.session->AcquireTransaction());
    }
    std::size_t SqlRequests() const {
        std::size_t n = 0;
        // The comparison adds 1 for a matching path and 0 otherwise; runproc requests are not
        // counted.
        for (const TTestRequest& r : host.Sent()) n += r.path == u"/record/query/runsql";
        return n;
    }

    TRecordHost host;
    Ref<test::TFakeDataClasses> classes;
};

class SqlExecutionWithoutRight : public SqlExecution {
  protected:
    SqlExecutionWithoutRight() : SqlExecution(false) {}
};

TEST_F(SqlExecutionWithoutRight, WithoutTheRightNothingIsSent) {
    try {
        Run(u"select 1");
        FAIL() << "no exception";
    } catch (const EAccessDenied& e) {
        EXPECT_EQ(e.Message(), u"You do not have 'sql' right granted on alice");
    }
    // The refusal has to come before the request: an exception raised after sending would pass the
    // check above but fail here.
    EXPECT_EQ(SqlRequests(), 0u);
}

TEST_F(SqlExecution, AStatementWithoutResultSetGivesNothingAndMakesNoClass) {
    // The counter is static and shared by the tests of one process, so the test compares it with
    // its earlier value instead of with zero.
    const std::int32_t made = TTemporaryDataClass::TotalClassCounter();
    EXPECT_FALSE(Run(u"update"));
    EXPECT_EQ(SqlRequests(), 1u);
    EXPECT_EQ(TTemporaryDataClass::TotalClassCounter(), made);
}

TEST_F(SqlExecution, RowsBecomeAReadOnlyListOfATemporaryClassWithItsScriptClass) {
    TSmartPointer<TDataRecords> list = Run(u"select");
    ASSERT_TRUE(list);
    // The list hands out its class by the general type; the cast proves that it is a temporary one
    // and gives access to its number.
    auto* cls = dynamic_cast<TTemporaryDataClass*>(list->DataClass());
    ASSERT_NE(cls, nullptr);
    EXPECT_GE(cls->Index(), 10000);
    const String name = u"__anonymous_" + Ascii(std::to_string(cls->Index()));
    EXPECT_EQ(cls->GetName(), name);
    EXPECT_EQ(cls->GetJSName(), name);
    EXPECT_EQ(TTemporaryDataClass::Get(name), cls);
    EXPECT_TRUE(list->ReadOnly());
    EXPECT_TRUE(list->IsOpened());
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(V2Str(list->Get(1)->GetValueByName(u"NAME")), u"second");
    // Other errors may be recorded by the host; only one that mentions this class's name would
    // show that its generated script failed.
    for (const std::string& e : host.errors)
        EXPECT_EQ(e.find(StringToUtf8(name)), std::string::npos) << e;
    // The generated script class was evaluated and registered its record and list classes.
    EXPECT_NE(host.session->GetJSEngine()->GetClass(name), nullptr);
    EXPECT_NE(host.session->GetJSEngine()->GetClass(name + u"s"), nullptr);
    // The engine's resolve-class callback gives the records and the list the classes the
    // generated text registered, once, and keeps them on the temporary class.
    Tv8Context* context = host.session->GetJSContext();
    TClassTemplate* recordClass =
        host.session->ResolveObjectsJsClassTemplate(context, list->Get(0));
    ASSERT_NE(recordClass, nullptr);
    EXPECT_EQ(recordClass->_name, name);
    EXPECT_EQ(cls->JsClassTemplates().record.get(), recordClass);
    TClassTemplate* listClass = host.session->ResolveObjectsJsClassTemplate(context, list.get());
    ASSERT_NE(listClass, nullptr);
    EXPECT_EQ(listClass->_name, name + u"s");
    EXPECT_EQ(cls->JsClassTemplates().records.get(), listClass);
    // The procedure form makes one too.
    EXPECT_TRUE((host.session->ExecuteSQLProcedure<TDataRecords>(
        {}, u"proc", nullptr, host.session->AcquireTransaction())));
}

TEST_F(SqlExecution, AClassFreedAfterItsListGivesItsNumberToTheNext) {
    TSmartPointer<TDataRecords> first = Run(u"select");
    auto* cls = dynamic_cast<TTemporaryDataClass*>(first->DataClass());
    const std::int32_t index = cls->Index();
    // The name is copied while cls is valid. The class is freed further down, so later checks look
    // it up by name and don't touch cls again.
    const String name = cls->GetJSName();
    Tv8Engine* engine = host.session->GetJSEngine();
    first = nullptr;  // the list goes: its class is flagged unused
    ASSERT_TRUE(TTemporaryDataClass::Get(name)->IsUnused());
    // The class still lives in its script class: a creation removes that from the context...
    TSmartPointer<TDataRecords> second = Run(u"select");
    EXPECT_EQ(engine->GetClass(name), nullptr);
    // The old class is out of the context but not yet freed, so its number is still taken. If the
    // first list got 10000, the second must get another number, and only the third gets 10000
    // again.
    EXPECT_NE(dynamic_cast<TTemporaryDataClass*>(second->DataClass())->Index(), index);
    // ... and the engine's collection frees it; its number is free again.
    for (int i = 0; i < 3 && TTemporaryDataClass::Get(name); ++i) {
        host.session->GetJSContext()->Eval<Void>(u"", u"gc()");
        host.session->JSContextProcessMessages(true);
    }
    EXPECT_EQ(TTemporaryDataClass::Get(name), nullptr);
    TSmartPointer<TDataRecords> third = Run(u"select");
    EXPECT_EQ(dynamic_cast<TTemporaryDataClass*>(third->DataClass())->Index(), index);
}

TEST_F(SqlExecution, TheCollectionPassRunsEveryFiftyCreations) {
    // A pass before the 1st, 51st, 101st ... creation (the number made so far a multiple of 50),
    // none before any other.
    int passes = 0;
    // Earlier tests may leave the counter at any value, but 101 consecutive values contain at
    // least two multiples of 50. Starting from 1 they are 50 and 100; starting from 0 they are 0,
    // 50 and 100.
    for (int i = 0; i < 101; ++i) {
        const std::int32_t before = TTemporaryDataClass::CollectionPasses();
        // Read before Run, because the creation itself raises the counter.
        const bool due = TTemporaryDataClass::TotalClassCounter() % 50 == 0;
        Run(u"select");
        EXPECT_EQ(TTemporaryDataClass::CollectionPasses() - before, due ? 1 : 0) << i;
        passes += due;
    }
    EXPECT_GE(passes, 2);
}

TEST_F(SqlExecution, AnotherThreadGetsItsListMadeOnTheMainThread) {
    // Set by the worker as its last step. Until then the main thread must keep calling
    // CheckSynchronize, since the worker's call waits for work that is done there.
    std::atomic<bool> done{false};
    TSmartPointer<TDataRecords> list;
    bool madeOnMain = false;
    std::thread worker([&] {
        list = Run(u"select");
        done = true;
    });
    while (!done) CheckSynchronize(1);
    // After the join the worker no longer touches list, so the main thread can read it without a
    // lock.
    worker.join();
    ASSERT_TRUE(list);
    madeOnMain = host.session->GetJSEngine()->GetClass(list->DataClass()->GetJSName()) != nullptr;
    EXPECT_TRUE(madeOnMain);
    EXPECT_EQ(list->Count(), 2);
}

TEST_F(SqlExecution, TheSystemClassesGetTheirRecordClassesWhenAContextIsMade) {
    Ref<test::TTestDataClass> apps = host.AddClass(u"SYS$APP", u"App", u"Apps", 0, 2, {{u"NAME"}});
    Ref<test::TTestDataClass> log =
        host.AddClass(u"LOG$DEFAULT", u"LogDefault", u"Log", 0, 1, {{u"RID"}});
    Ref<test::TTestDataClass> lower = host.AddClass(u"log$other", u"LogOther", u"Log", 0, 1, {});
    Ref<test::TTestDataClass> grantees =
        host.AddClass(u"SYS$GRANTEE", u"Grantee", u"Grantees", 0, 1, {{u"NAME"}});
    Ref<test::TTestDataClass> dsGrantees =
        host.AddClass(u"SYS$DSGRANTEE", u"DsGrantee", u"Grantees", 0, 1, {{u"NAME"}});
    // The position counts: SYS$APP stands second, which is why ApplicationClassIndex is expected
    // to be 1 below.
    classes->classes = {Ref<IDataClass>(host.classOfClasses.get()),
                        Ref<IDataClass>(apps.get()),
                        Ref<IDataClass>(log.get()),
                        Ref<IDataClass>(lower.get()),
                        Ref<IDataClass>(grantees.get()),
                        Ref<IDataClass>(dsGrantees.get())};
    // SetUp already made a context, but with only the class of classes in the catalogue. Making
    // another one lets the session go through the new entries.
    host.session->JSContextCreate(false);
    EXPECT_EQ(ApplicationClassIndex(), 1);
    EXPECT_NE(dynamic_cast<TApplication*>(apps->NewRecord(nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<TApplications*>(apps->NewRecords(TRights(), false).get()), nullptr);
    EXPECT_NE(dynamic_cast<TLogChange*>(log->NewRecord(nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<TLogChanges*>(log->NewRecords(TRights(), false).get()), nullptr);
    EXPECT_EQ(dynamic_cast<TLogChange*>(lower->NewRecord(nullptr).get()), nullptr)
        << "the prefix compares with case";
    EXPECT_NE(dynamic_cast<TDataClass*>(host.classOfClasses->NewRecord(nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<TDataClasses*>(host.classOfClasses->NewRecords(TRights(), false).get()),
              nullptr);
    // Both grantee classes share one pair of record and list types, so the same checks run on
    // each.
    for (TDataClass* cls :
         {static_cast<TDataClass*>(grantees.get()), static_cast<TDataClass*>(dsGrantees.get())}) {
        EXPECT_NE(dynamic_cast<TGrantee*>(cls->NewRecord(nullptr).get()), nullptr);
        EXPECT_NE(dynamic_cast<TGrantees*>(cls->NewRecords(TRights(), false).get()), nullptr);
    }
}

TEST_F(SqlExecution, TheContextsEndRemovesTheTemporaryScriptClasses) {
    // The list is held to the end of the test, so its class stays in use. The script classes
    // therefore go because the context ends, not because a collection pass found them unused.
    TSmartPointer<TDataRecords> list = Run(u"select");
    const String name = list->DataClass()->GetJSName();
    // The engine is asked again after the context is destroyed, which shows that the registrations
    // are removed from the engine itself.
    Tv8Engine* engine = host.session->GetJSEngine();
    ASSERT_NE(engine->GetClass(name), nullptr);
    host.session->JSContextDestroy();
    EXPECT_EQ(engine->GetClass(name), nullptr);
    EXPECT_EQ(engine->GetClass(name + u"s"), nullptr);
}

}  // namespace
}  // namespace qz
