// The application core: records of "SYS$APP" with their name, label, type, class name and local
// copy folder, the system-application test, the list's look-up by name, and the session's
// application cache reading an application once.
#include <gtest/gtest.h>

#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Session/SessionLayers.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/FakeCatalogues.h"

namespace qz {
namespace {

using test::TRecordHost;

// Each test runs against its own record host, with a SYS$APP class registered there and handed out
// by an installed catalogue layer, so code that asks the session for its data classes ends at
// appClass.
class ApplicationCore : public ::testing::Test {
  protected:
    // The lambda captures this and looks at classes only when it is called, so the installed
    // layers must not outlive the fixture object; TearDown replaces them.
    void SetUp() override {
        appClass = host.AddClass(u"SYS$APP", u"App", u"Applications", 0, 2,
                                 {{u"NAME"}, {u"LABEL"}, {u"TYP"}});
        classes = Make<test::TFakeDataClasses>("classes", nullptr);
        classes->classes.push_back(Ref<IDataClass>(appClass.get()));
        TSessionLayers layers;
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        InstallSessionLayers(layers);
        root = Environment().GetAppsRootDirNoTrailingDelimiter();
        // The class's localized texts are read once per session; lists of the class localize
        // their labels with them. Read here, so that the requests below are the tests' own.
        appClass->Localization();
        // Host.Sent() counts from here. Without this, the request for the localized texts would be
        // counted too, and the cache test below, which expects exactly one request, would fail.
        host.ForgetSent();
    }
    // Empty layers drop the lambda that holds this; left installed, it would point to a destroyed
    // fixture once the next test starts.
    void TearDown() override { InstallSessionLayers({}); }

    // Builds a record in memory and sets just the fields that names, folders and the system test
    // depend on. The null last argument means no script class, so the result is a data record and
    // not a running instance.
    Ref<TApplication> App(const String& id, const String& name, const String& type) {
        Ref<TApplication> app = Make<TApplication>(host.Handle(), appClass.get(), nullptr);
        app->SetID(Variant(id));
        app->SetValueByName(u"NAME", Variant(name));
        app->SetValueByName(u"TYP", Variant(type));
        return app;
    }

    // Declared first, so it is constructed first and destroyed last, after the references to the
    // classes made with it are gone.
    TRecordHost host{true};
    Ref<test::TTestDataClass> appClass;
    Ref<test::TFakeDataClasses> classes;
    // Held without trailing delimiter, which is why the expected folders below begin with "/".
    String root;
};

// Each "." of the name starts a subfolder, type "M" puts the whole path below /Modules, and the
// class name is the part after the last ".". Characters such as ":" and "?" become "_" in the
// folder only: "A:B.C?" gives /A_B/C_/ but keeps the class name "C?". An apostrophe stays in both.
TEST_F(ApplicationCore, NamesAndFoldersFollowTheName) {
    const struct {
        const char16_t* name;
        const char16_t* type;
        String folder;
        const char16_t* appClass;
    } cases[] = {
        {u"Finance.Invoices", u"A", u"/Finance/Invoices/", u"Invoices"},
        {u"lodash", u"M", u"/Modules/lodash/", u"lodash"},
        {u"Tools.Fmt", u"M", u"/Modules/Tools/Fmt/", u"Fmt"},
        {u"A:B.C?", u"A", u"/A_B/C_/", u"C?"},
        {u"O'Neil.Tools", u"A", u"/O'Neil/Tools/", u"Tools"},
    };
    for (const auto& c : cases) {
        Ref<TApplication> app = App(NewGuid(), c.name, c.type);
        EXPECT_EQ(app->CacheDir(), root + c.folder) << StringToUtf8(c.name);
        EXPECT_EQ(app->GetAppClassName(), c.appClass) << StringToUtf8(c.name);
        EXPECT_EQ(app->GetName(), c.name);
        EXPECT_EQ(app->GetTypeCode(), c.type);
    }
    EXPECT_EQ(App(NewGuid(), u"x", u"A")->ObjectType(), u"APP");
}

// Split at the dots, "A..B", ".A" and "A." each have an empty part, and ".." has nothing else; the
// remaining names mix dots with "/" or "\". CacheDir throws for them instead of returning a path
// that could lead out of the applications' root.
TEST_F(ApplicationCore, ANameThatIsNoSafeFolderIsRefused) {
    for (const char16_t* name : {u"A..B", u"..", u".A", u"A.", u"A./B", u"A.\\..\\B", u"../../x"}) {
        Ref<TApplication> app = App(NewGuid(), name, u"A");
        EXPECT_THROW(app->CacheDir(), EClientError) << StringToUtf8(name);
    }
}

TEST_F(ApplicationCore, SystemApplicationsHaveTwentySixZerosNotFollowedByEight) {
    // Counted on the 32 digits: 26 zeros and then "100000" is a system application, and so is 26
    // zeros followed by another zero. 26 zeros and then "800001" is not, because of the 8. The
    // identifiers ending in "1000000" and "A100000" have 25 leading zeros, one too few.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"00000000000000000000000000100000", true},  {u"00000000000000000000000000800001", false},
        {u"00000000000000000000000000000001", true},  {u"00000000000000000000000001000000", false},
        {u"0000000000000000000000000A100000", false}, {u"1F0000000000000000000000000000AB", false},
    };
    for (const auto& [id, system] : cases)
        EXPECT_EQ(App(id, u"X", u"A")->IsSystemApplication(), system) << StringToUtf8(id);
}

TEST_F(ApplicationCore, TheListLooksUpByExactName) {
    // With null as its second argument the list finds its data class through the session, which
    // works only because SetUp installed the catalogue holding appClass.
    Ref<TApplications> list = Make<TApplications>(host.Handle(), nullptr, false);
    EXPECT_EQ(list->DataClass(), appClass.get()) << "the session's SYS$APP";
    EXPECT_TRUE(list->Options()->ForceAllFieldsUpdate());
    for (const char16_t* name : {u"A.One", u"A.Two"}) {
        // The records exist only in the list: no row is stored with the host, so the look-ups
        // below can be answered only from what Add returned.
        Ref<TRecord> r = list->Add();
        r->SetValueByName(u"NAME", Variant(String(name)));
    }
    ASSERT_NE(list->GetByName(u"A.Two"), nullptr);
    EXPECT_EQ(list->GetByName(u"A.Two")->GetName(), u"A.Two");
    // Letter case counts in the look-up, unlike in the icon names and launch arguments of an
    // application.
    EXPECT_EQ(list->GetByName(u"a.two"), nullptr);
    // The list's own folder is the root with its trailing delimiter, one level above the folders
    // of its records.
    EXPECT_EQ(list->CacheDir(), Environment().GetAppsRootDir());
    // Records the list creates must be TApplication objects, since GetByName hands them out as
    // such.
    EXPECT_NE(dynamic_cast<TApplication*>(list->CreateRecord().get()), nullptr);
}

TEST_F(ApplicationCore, TheCacheReadsAnApplicationOnceWithSecurityOff) {
    // The stored row is what the host answers /record/read with; it has to be there before the
    // cache is first asked.
    host.handlers.PutRow(u"SYS$APP", {{u"ID", Variant(String(u"00000000000000000000000000A00001"))},
                                      {u"CLS", Variant(String(u"SYS$APP"))},
                                      {u"NAME", Variant(String(u"Finance.Invoices"))},
                                      {u"LABEL", Variant(String(u"Invoices"))},
                                      {u"TYP", Variant(String(u"A"))}});
    TApplicationCache cache(*host.session);
    // The first request for a name reads the record and keeps it in an entry under that name.
    Ref<ISessionApplication> app = cache.Application(u"Finance.Invoices");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->GetID(), u"00000000000000000000000000A00001");
    EXPECT_EQ(app->GetLabel(), u"Invoices");
    EXPECT_EQ(app->GetAppClassName(), u"Invoices");
    EXPECT_EQ(app->FilesFolder(), root + u"/Finance/Invoices/");
    const auto sent = host.Sent();
    // A fatal check, because sent[0] is read next and would be out of bounds with nothing sent.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, u"/record/read");
    EXPECT_EQ(V2Str(sent[0].Param(u"CLS")), u"SYS$APP");
    // The read switches security off in its own parameters and finds the record by a condition on
    // the name, since the identifier is not yet known.
    EXPECT_FALSE(sent[0].Param(u"security").AsBool());
    EXPECT_NE(V2Str(sent[0].Param(u"condition")).find(u"Finance.Invoices"), String::npos);
    // Asked again: the entry answers, nothing is sent.
    EXPECT_EQ(cache.Application(u"Finance.Invoices").get(), app.get());
    EXPECT_EQ(host.Sent().size(), 1u);
    // Get takes no empty name: it asserts instead of creating an entry for it.
    EXPECT_THROW(cache.Get(u""), EAssertionFailed);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
}

TEST_F(ApplicationCore, AnUnknownApplicationIsNone) {
    TApplicationCache cache(*host.session);
    // An unknown name gives an empty reference, not an exception, yet it still occupies an entry.
    // Count therefore tells how many names were asked for, not how many applications were found.
    EXPECT_FALSE(cache.Application(u"Nope"));
    EXPECT_EQ(cache.Count(), 1u) << "the entry stays, without application";
}

// Applications whose PARENT looks up another application of the class.
class ApplicationParent : public ::testing::Test {
  protected:
    // PARENT is a lookup into SYS$APP itself, so a row names another row of the same class by its
    // ID. The order matters: the class and the catalogue come first, then the rows, and Open last,
    // because it reads what is stored by then.
    void SetUp() override {
        appClass = host.AddClass(u"SYS$APP", u"App", u"Applications", 0, 2,
                                 {{u"NAME"},
                                  {u"LABEL"},
                                  {u"TYP"},
                                  {u"PARENT",
                                   dtFixString,
                                   test::kValue,
                                   TFieldKind::LookUp,
                                   false,
                                   u"SYS$APP",
                                   {u"NAME"}}});
        classes = Make<test::TFakeDataClasses>("classes", nullptr);
        classes->classes.push_back(Ref<IDataClass>(appClass.get()));
        TSessionLayers layers;
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        InstallSessionLayers(layers);
        appClass->Localization();
        // Child1 and Child2 are separated by Other, so a result of both in this order shows that
        // rows were selected by PARENT and not by position.
        const struct {
            const char16_t *id, *name, *parent;
        } rows[] = {{kParent, u"Parent", nullptr},
                    {u"00000000000000000000000000B00002", u"Child1", kParent},
                    {u"00000000000000000000000000B00003", u"Other", nullptr},
                    {u"00000000000000000000000000B00004", u"Child2", kParent}};
        for (const auto& r : rows) {
            test::TStoredRow row = {{u"ID", Variant(String(r.id))},
                                    {u"CLS", Variant(String(u"SYS$APP"))},
                                    {u"NAME", Variant(String(r.name))},
                                    {u"TYP", Variant(String(u"A"))}};
            // A row without a parent has no PARENT value at all, which is the case GetParentApp
            // must answer with null.
            if (r.parent) row.emplace_back(u"PARENT", Variant(String(r.parent)));
            host.handlers.PutRow(u"SYS$APP", row);
        }
        list = Make<TApplications>(host.Handle(), nullptr, false);
        list->Open();
    }
    void TearDown() override {
        // The list is released while the layers it was opened with are still installed.
        list = nullptr;
        InstallSessionLayers({});
    }
    // Keeps the list's own order, so the comparisons below check the sequence as well as the
    // names.
    static std::vector<String> Names(TApplications* AList) {
        std::vector<String> names;
        for (std::int32_t i = 0; i < AList->Count(); ++i) names.push_back(AList->Get(i)->GetName());
        return names;
    }

    static constexpr const char16_t* kParent = u"00000000000000000000000000B00001";
    TRecordHost host{true};
    Ref<test::TTestDataClass> appClass;
    Ref<test::TFakeDataClasses> classes;
    Ref<TApplications> list;
};

TEST_F(ApplicationParent, TheChildrenAreTheApplicationsWhoseParentIsTheRecord) {
    Ref<TApplication> parent(list->GetByName(u"Parent"));
    Ref<TApplication> other(list->GetByName(u"Other"));
    ASSERT_TRUE(parent && other);
    // The children: the applications whose PARENT is this record, read once.
    EXPECT_EQ(Names(parent->Children()), (std::vector<String>{u"Child1", u"Child2"}));
    // Compares pointers: the second call must return the very list the first one built. For a
    // record without children that list is empty, not null, or Names would fail on it.
    EXPECT_EQ(parent->Children(), parent->Children());
    EXPECT_EQ(Names(other->Children()), std::vector<String>{});
}

// The parent is the application the PARENT lookup names; setting one writes its identifier, a
// record of another class behind the identifier is refused, and an empty PARENT names none.
TEST_F(ApplicationParent, TheParentIsTheApplicationThatPARENTNames) {
    // GetParentApp reads through the class object of the lookup field, so the field is pointed at
    // the test's class by hand.
    appClass->GetNormalizedFields()->ByName(u"PARENT")->GetLookUp()->SetDataClassObject(
        static_cast<IDataClass*>(appClass.get()));
    Ref<TApplication> child(list->GetByName(u"Child1"));
    Ref<TApplication> other(list->GetByName(u"Other"));
    ASSERT_TRUE(child && other);
    EXPECT_EQ(other->GetParentApp(), nullptr);
    // The lookup reads the parent through the class, whose records here are plain data records.
    try {
        child->GetParentApp();
        // Reached only if GetParentApp returns; the expected way out is the exception, whose text
        // names both types of the failed cast.
        ADD_FAILURE() << "a plain record as parent";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TDataRecord cannot be cast to TApplication");
    }

    Ref<TApplication> second(list->GetByName(u"Child2"));
    // The record was read by Open, so it is put into edit mode before its field is written.
    second->Edit();
    second->SetParentApp(other.get());
    EXPECT_EQ(V2Str(second->GetValueByName(u"PARENT")), V2Str(other->GetID()));
    // Answers with the object that was set. A read through the lookup would have ended in the cast
    // error seen with Child1.
    EXPECT_EQ(second->GetParentApp(), other);
    second->SetParentApp(nullptr);
    EXPECT_EQ(second->GetParentApp(), nullptr);
}

}  // namespace
}  // namespace qz
