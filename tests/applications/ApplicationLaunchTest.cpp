// Applications beyond their core: the launch text and its name check, the argument table, the
// refusals of system applications and of generic App objects, rename through the path guard,
// the base application, the built-in events and close of an instance without script, and the
// cache's look-up by path and its instance list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationArguments.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/Exception.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/FakeCatalogues.h"

namespace qz {
namespace {

using test::TRecordHost;
namespace fs = std::filesystem;

// The same arrangement as for the core tests, with BASE, FLAGS and ICON added to SYS$APP and a
// second helper that makes instances instead of plain records.
class ApplicationLaunch : public ::testing::Test {
  protected:
    // Installed layers refer to this fixture through the lambda's this, and the list of sent
    // requests is emptied last so that tests can compare exact counts.
    void SetUp() override {
        appClass =
            host.AddClass(u"SYS$APP", u"App", u"Applications", 0, 2,
                          {{u"NAME"}, {u"LABEL"}, {u"TYP"}, {u"BASE"}, {u"FLAGS"}, {u"ICON"}});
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
        host.ForgetSent();
    }
    void TearDown() override {
        // One test replaces the tick source. Resetting it here, and not in that test, covers the
        // case where a fatal check leaves the test early.
        TApplication::SetTickSource(nullptr);
        InstallSessionLayers({});
    }

    // A generic record: it has an identifier and a type but no script class, so it can be edited
    // and renamed but not run.
    Ref<TApplication> App(const String& id, const String& name, const String& type = u"A") {
        Ref<TApplication> app = Make<TApplication>(host.Handle(), appClass.get(), nullptr);
        app->SetID(Variant(id));
        app->SetValueByName(u"NAME", Variant(name));
        app->SetValueByName(u"TYP", Variant(type));
        return app;
    }
    // The script class passed to the constructor is what makes an instance. No identifier or type
    // is set, since the tests using this helper need neither.
    Ref<TApplication> Instance(const String& name, const String& scriptClass = u"Entry") {
        Ref<TApplication> app = Make<TApplication>(host.Handle(), appClass.get(), scriptClass);
        app->SetValueByName(u"NAME", Variant(name));
        return app;
    }

    TRecordHost host{true};
    Ref<test::TTestDataClass> appClass;
    Ref<test::TFakeDataClasses> classes;
    String root;
};

// ---- launch text and name check ----------------------------------------------------------------

TEST_F(ApplicationLaunch, TheLaunchTextForSalesEntryByteForByte) {
    // The class to import is the part after the last ".", while the module specifier keeps the
    // full name: "Sales.Entry" imports Entry from quorvane:Sales.Entry. The text is compared
    // whole, line breaks and indentation included.
    EXPECT_EQ(StringToUtf8(ApplicationLaunchText(u"Sales.Entry")),
              "async(args)=>{\n"
              "  const {Entry} = await import(`quorvane:Sales.Entry`);\n"
              "  return new Entry(args);\n"
              "}");
    // A name without "." is its own class.
    EXPECT_EQ(StringToUtf8(ApplicationLaunchText(u"Launcher")),
              "async(args)=>{\n"
              "  const {Launcher} = await import(`quorvane:Launcher`);\n"
              "  return new Launcher(args);\n"
              "}");
}

TEST_F(ApplicationLaunch, EveryLaunchingOperationRefusesANameThatBreaksTheScriptText) {
    // The name goes unescaped into a template literal, and its last part becomes a JavaScript
    // identifier. A backtick would end the literal, "${" would open a substitution, a backslash
    // would start an escape, and line breaks, U+2028 among them, are refused too. "class" is a
    // reserved word and "1x" starts with a digit, so neither can be a class name.
    const char16_t* const bad[] = {u"A.B`x",  u"A${x}.B", u"A\\B.C", u"A\nB.C",
                                   u"A\rB.C", u"A.class", u"A.1x",   u"A.B\u2028"};
    using TOperation = void (*)(TApplication&);
    // Lambdas without captures convert to plain function pointers, so operations with different
    // signatures fit one table and run through the same loop.
    const std::pair<const char16_t*, TOperation> operations[] = {
        {u"NewAppInstance", [](TApplication& a) { a.NewAppInstance(nullptr, false); }},
        {u"NewAppInstanceAsync", [](TApplication& a) { a.NewAppInstanceAsync(nullptr, false); }},
        {u"Compile", [](TApplication& a) { a.Compile(); }},
    };
    // None of these applications has a main file, yet the error is about the name: the name check
    // comes before the search for the file, whose own errors are tested further below.
    for (const auto& [method, operation] : operations) {
        for (const char16_t* name : bad) {
            Ref<TApplication> app = App(u"D0C00000000000000000000000000099", name);
            try {
                operation(*app);
                ADD_FAILURE() << StringToUtf8(method) << " launched " << StringToUtf8(name);
            } catch (const EClientError& e) {
                EXPECT_EQ(e.Message(),
                          u"Application name '" + String(name) + u"' cannot be launched");
                // The error carries the operation that was called, not the shared check.
                // CheckLaunchableName gets that name as its second argument, so a new launching
                // operation has to pass its own.
                EXPECT_EQ(e.Method(), method);
                EXPECT_EQ(e.Class_(), u"TApplication");
            }
        }
        host.ForgetSent();
    }
    // A quote stays inside the template literal: the name passes the check.
    EXPECT_NO_THROW(CheckLaunchableName(u"O'Neil.Tools.Entry", u"NewAppInstance"));
    EXPECT_NE(StringToUtf8(ApplicationLaunchText(u"O'Neil.Tools.Entry"))
                  .find("import(`quorvane:O'Neil.Tools.Entry`)"),
              std::string::npos);
}

// The name is valid here, so the launch gets as far as looking for the main file. The two variants
// fail differently: the direct call throws an exception with a complete message, the asynchronous
// one an assertion, thrown at the call itself and not handed to a callback.
TEST_F(ApplicationLaunch, WithoutAMainFileNoInstanceIsMade) {
    Ref<TApplication> app = App(u"D0C00000000000000000000000000099", u"Sales.Entry");
    try {
        app->NewAppInstance(nullptr, false);
        ADD_FAILURE() << "launched";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"App Sales.Entry either does not have index.mjs file, or user "
                  u"has insufficient rights to access it.");
    }
    try {
        app->NewAppInstanceAsync(nullptr, false);
        ADD_FAILURE() << "launched";
    } catch (const EAssertionFailed& e) {
        // Searched for and not compared whole, so text that the assertion puts around the message
        // does not matter.
        EXPECT_NE(e.Message().find(u"App Sales.Entry does not have index.(m)js file"), String::npos)
            << StringToUtf8(e.Message());
    }
}

// ---- arguments ---------------------------------------------------------------------------------

TEST_F(ApplicationLaunch, ArgumentsIgnoreCaseKeepTheFirstValueAndReadABareSwitchAsTrue) {
    // Three pairs but two names: "User" matches "user" without regard to case and comes later, so
    // "alice" is dropped. The empty text of "debug" is turned into a Boolean true, not kept as an
    // empty string.
    Ref<TApplicationArguments> args =
        Make<TApplicationArguments>(std::vector<std::pair<String, String>>{
            {u"user", u"bob"}, {u"debug", u""}, {u"User", u"alice"}});
    EXPECT_TRUE(args->Value(u"user") == Variant(String(u"bob")));
    EXPECT_TRUE(args->Value(u"USER") == Variant(String(u"bob")));
    EXPECT_EQ(args->Value(u"debug").VarType(), varBoolean);
    EXPECT_TRUE(args->Value(u"debug").AsBool());
    // A name that was never given reads as an empty Variant, which keeps it apart from a bare
    // switch, which reads as true.
    EXPECT_TRUE(args->Value(u"missing").IsEmpty());
    // With two arguments Value adds, but only a name that is not there yet: "carol" is ignored,
    // while "extra" below becomes the third name.
    args->Value(u"USER", Variant(String(u"carol")));
    EXPECT_TRUE(args->Value(u"user") == Variant(String(u"bob"))) << "never replaced";
    args->Value(u"extra", Variant(7));
    const Variant names = args->Names();
    // Names come in the order they were first added and in their first spelling, as an array
    // counted from 0. The ignored "User" and "USER" leave no trace.
    ASSERT_EQ(names.ArrayCount(), 3);
    EXPECT_EQ(names.ArrayLowBound(), 0);
    EXPECT_EQ(V2Str(names.GetElement(0)), u"user");
    EXPECT_EQ(V2Str(names.GetElement(1)), u"debug");
    EXPECT_EQ(V2Str(names.GetElement(2)), u"extra");
    // From values: an empty value stores true, the first of a name wins.
    Ref<TApplicationArguments> fromValues = Make<TApplicationArguments>(
        std::vector<std::pair<String, Variant>>{{u"a", Variant()}, {u"A", Variant(1)}});
    // An empty value still claims its name: "a" is stored as true, so the later "A" with 1 comes
    // too late.
    EXPECT_TRUE(fromValues->Value(u"a").AsBool());
    EXPECT_EQ(fromValues->Value(u"a").VarType(), varBoolean);
}

// ---- refusals ----------------------------------------------------------------------------------

TEST_F(ApplicationLaunch, SystemApplicationsCannotBeDeletedOrRenamed) {
    // 26 zeros followed by 1 make this a system application; the refusals depend on the
    // identifier, not on the name.
    Ref<TApplication> launcher = App(u"00000000000000000000000000100000", u"System.Launcher");
    bool allow = true;
    try {
        // The refusal is an exception and not a change of allow, so callers must expect
        // BeforeDelete to throw.
        launcher->BeforeDelete(allow);
        ADD_FAILURE() << "deleted";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Message(),
                  u"You cannot delete system application System.Launcher because it "
                  u"is necessary for the proper functioning of the system.");
        EXPECT_EQ(e.Method(), u"BeforeDelete");
        // Raised as a warning, the same severity as for the refused rename below.
        EXPECT_EQ(e.Severity(), esWarning);
    }
    try {
        launcher->SetName(u"System.Other");
        ADD_FAILURE() << "renamed";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Message(),
                  u"You cannot rename system application System.Launcher because it "
                  u"is necessary for the proper functioning of the system.");
        EXPECT_EQ(e.Method(), u"SetName");
        EXPECT_EQ(e.Severity(), esWarning);
    }
    // SetName throws before it writes, so the record still has its old name.
    EXPECT_EQ(launcher->GetName(), u"System.Launcher");
    // Setting the name it has is no rename.
    EXPECT_NO_THROW(launcher->SetName(u"System.Launcher"));
    // Twenty-six zeros followed by 8: no system application.
    Ref<TApplication> custom = App(u"00000000000000000000000000800001", u"Custom.One");
    EXPECT_NO_THROW(custom->SetName(u"Custom.Two"));
    EXPECT_EQ(custom->GetName(), u"Custom.Two");
}

TEST_F(ApplicationLaunch, AGenericAppObjectCannotRun) {
    Ref<TApplication> record = App(u"D0C00000000000000000000000000099", u"Sales.Entry");
    try {
        // The check for a generic object comes before any launching, so neither the name nor a
        // missing main file plays a part. The message is compared whole, with the CR LF between
        // its sentences and the application's own name at the end.
        record->Run(nullptr, nullptr);
        ADD_FAILURE() << "ran";
    } catch (const Exception& e) {
        EXPECT_EQ(StringToUtf8(e.Message()),
                  "Cannot run a generic App instance (you normally get by querying App data "
                  "class).\r\nTo obtain a runnable application object, call "
                  "genericAppInstance.New() or simply crate a new object using new "
                  "Sales.Entry().");
    }
    EXPECT_THROW(record->IDE(), Exception);
    // An object made for the script class "App" itself is generic too.
    EXPECT_FALSE(Instance(u"Sales.Entry", u"App")->IsAppInstance());
    // Only the script class differs between the two objects: "App" gives a generic one, "Entry" an
    // instance.
    EXPECT_TRUE(Instance(u"Sales.Entry", u"Entry")->IsAppInstance());
}

// A record read from the list is no instance: asking it for the instance's commands is the
// system's own assertion, with the source and line it gives, and nothing reaches a script.
TEST_F(ApplicationLaunch, AGenericAppObjectHasNoInstanceCommands) {
    // Both ways to be generic are covered: no script class at all, and the script class "App".
    for (const Ref<TApplication>& generic :
         {App(u"D0C00000000000000000000000000099", u"Sales.Entry"),
          Instance(u"Sales.Entry", u"App")}) {
        try {
            generic->InstanceCommands();
            ADD_FAILURE() << "commands of a generic App object";
        } catch (const EAssertionFailed& e) {
            // The unit and the number are part of the expected text, so a change to either in the
            // message breaks this test.
            EXPECT_EQ(e.Message(), u"Assertion failure (Client\\Client.Application, line 1413)");
        }
    }
}

TEST_F(ApplicationLaunch, AssignTakesOnlyApplications) {
    Ref<TApplication> target = App(u"D0C00000000000000000000000000098", u"A.B");
    // A plain record of the same data class. The refusal therefore goes by the object's C++ type
    // and not by the class of its data.
    Ref<TDataRecord> other = Make<TDataRecord>(host.Handle(), appClass.get(), nullptr);
    try {
        target->Assign(other.get());
        ADD_FAILURE() << "assigned";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TDataRecord cannot be assigned to TApplication");
    }
    // The refused Assign has copied nothing; only the one from a real application below changes
    // the name.
    EXPECT_EQ(target->GetName(), u"A.B");
    Ref<TApplication> source = App(u"D0C00000000000000000000000000097", u"C.D");
    target->Assign(source.get());
    EXPECT_EQ(target->GetName(), u"C.D");
}

// ---- rename moves the local folder -------------------------------------------------------------

TEST_F(ApplicationLaunch, RenameMovesTheFolderThroughThePathGuard) {
    // Works on real folders below the applications' root. CacheDir only gives the path, so the
    // test creates the folder itself, as a download of the files would have left it.
    Ref<TApplication> app = App(u"D0C00000000000000000000000000096", u"Sales.Orders");
    const fs::path from(StringToUtf8(app->CacheDir()));
    fs::create_directories(from);
    // The temporary stream is closed at the end of this statement, so the file is complete and no
    // longer open when its folder is moved.
    std::ofstream(from / "index.mjs") << "export class Orders {}";
    // A target that exists is replaced.
    const fs::path to(StringToUtf8(root + u"/Sales/Invoices/"));
    fs::create_directories(to);
    // This file shows whether the target is replaced or merged: it must be gone after the rename,
    // while index.mjs must have arrived.
    std::ofstream(to / "stale.txt") << "old";
    app->SetName(u"Sales.Invoices");
    EXPECT_EQ(app->GetName(), u"Sales.Invoices");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_TRUE(fs::exists(to / "index.mjs"));
    EXPECT_FALSE(fs::exists(to / "stale.txt"));
    // A name whose folder is no safe folder is refused before anything changes.
    for (const char16_t* bad : {u"Sales..Evil", u"..", u"Sales.", u"A./B"}) {
        // Both halves are checked after each refusal, the name in the record and the folder on
        // disk, since a failure between them would leave the two pointing at different places.
        EXPECT_THROW(app->SetName(bad), EClientError) << StringToUtf8(bad);
        EXPECT_EQ(app->GetName(), u"Sales.Invoices");
        EXPECT_TRUE(fs::exists(to / "index.mjs"));
    }
    // Clearing the name moves nothing and deletes nothing.
    {
        Ref<TApplication> other = App(u"D0C00000000000000000000000000087", u"Other.App");
        const fs::path otherFolder(StringToUtf8(other->CacheDir()));
        fs::create_directories(otherFolder);
        // An empty name maps to the root itself, as the last check of this block shows. Moving or
        // replacing a folder on that basis would affect every application's files, so SetName only
        // clears the field here.
        other->SetName(u"");
        EXPECT_EQ(other->GetName(), u"");
        EXPECT_TRUE(fs::exists(otherFolder));
        EXPECT_TRUE(fs::exists(to / "index.mjs"));
        EXPECT_EQ(other->CacheDir(), root + u"/") << "a record without a name has no folder";
    }
    // A change of letter case alone moves without deleting first.
    app->SetName(u"Sales.INVOICES");
    // Where a file system ignores letter case, Invoices and INVOICES are one folder, and deleting
    // the target first would delete the files about to be moved. That index.mjs is still there
    // shows they survived the change.
    EXPECT_TRUE(fs::exists(fs::path(StringToUtf8(root)) / "Sales" / "INVOICES" / "index.mjs"));
}

// ---- fields ------------------------------------------------------------------------------------

TEST_F(ApplicationLaunch, FieldsFolderAndClassFollowTheName) {
    // Three parts give three folder levels. The type changes only what stands before them: "M"
    // puts /Modules in front, and the class name stays "Entry" in both cases.
    const struct {
        const char16_t* type;
        String folder;
    } cases[] = {{u"A", u"/Sales/Orders/Entry/"}, {u"M", u"/Modules/Sales/Orders/Entry/"}};
    for (const auto& c : cases) {
        Ref<TApplication> app =
            App(u"D0C00000000000000000000000000095", u"Sales.Orders.Entry", c.type);
        EXPECT_EQ(app->CacheDir(), root + c.folder);
        EXPECT_EQ(app->FilesCacheDir(), root + c.folder);
        EXPECT_EQ(app->GetAppClassName(), u"Entry");
    }
    EXPECT_EQ(App(u"D0C00000000000000000000000000094", u"A:B.C?D")->CacheDir(),
              root + u"/A_B/C_D/");
    Ref<TApplication> app = App(u"D0C00000000000000000000000000093", u"X");
    // FLAGS was never set, and a Null reads as 0. Negative values come back unchanged, so the
    // number is signed.
    EXPECT_EQ(app->GetFlags(), 0) << "Null";
    app->SetFlags(-5);
    EXPECT_EQ(app->GetFlags(), -5);
}

TEST_F(ApplicationLaunch, BaseAppAsksTheServerOnlyForARealName) {
    Ref<TApplication> app = App(u"D0C00000000000000000000000000092", u"Sales.Entry");
    // The counts below are exact, so they start from an empty list.
    host.ForgetSent();
    // "App" stands for the generic base and has no record of its own, so it is answered without a
    // request, just like an empty BASE.
    app->SetBase(u"App");
    EXPECT_FALSE(app->GetBaseApp());
    app->SetBase(u"");
    EXPECT_FALSE(app->GetBaseApp());
    EXPECT_TRUE(host.Sent().empty()) << "\"App\" and an empty BASE name no record";
    host.handlers.PutRow(u"SYS$APP", {{u"ID", Variant(String(u"D0C00000000000000000000000000091"))},
                                      {u"CLS", Variant(String(u"SYS$APP"))},
                                      {u"NAME", Variant(String(u"Sales.Base"))},
                                      {u"TYP", Variant(String(u"A"))}});
    // A new BASE must also replace the answer kept for the old one: the calls before this gave
    // none, and the next has to read the record.
    app->SetBase(u"Sales.Base");
    Ref<TApplication> base = app->GetBaseApp();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->GetName(), u"Sales.Base");
    // Exactly one request, sent by the first GetBaseApp after the change; the second call returns
    // the same object and adds none.
    ASSERT_EQ(host.Sent().size(), 1u);
    EXPECT_EQ(host.Sent()[0].path, u"/record/read");
    EXPECT_EQ(app->GetBaseApp().get(), base.get()) << "kept";
    EXPECT_EQ(host.Sent().size(), 1u);
    // Clearing leaves Null in the field, whatever was written before.
    app->ClearBase();
    EXPECT_TRUE(app->GetValueByName(u"BASE").IsNull());
    // BASE holds the name of the other application, whereas PARENT holds an identifier. Renaming
    // the base therefore leaves the old name here.
    app->SetBaseApp(base);
    EXPECT_EQ(app->GetBase(), u"Sales.Base");
}

// ---- events and close without script -----------------------------------------------------------

TEST_F(ApplicationLaunch, WithoutHandlersEventsAnswerFalseAndCloseClosesAtOnce) {
    Ref<TApplication> app = Instance(u"Sales.Entry");
    int successes = 0;
    // Starts as true, so that false afterwards proves the callback ran and was given false.
    bool answered = true;
    auto onSuccess = Make<TSuccessCallback<bool>>([&](bool v) {
        ++successes;
        answered = v;
    });
    // The answer comes twice, as the return value and through the success callback. A caller that
    // acts on both would handle the same key twice.
    EXPECT_FALSE(app->KeyDown(13, false, false, true, onSuccess, nullptr));
    EXPECT_EQ(successes, 1);
    EXPECT_FALSE(answered);
    for (TApplicationEvent e :
         {TApplicationEvent::click, TApplicationEvent::doubleClick, TApplicationEvent::activate}) {
        // Set back for each event; otherwise the false of the event before would hide a callback
        // that was never called.
        answered = true;
        EXPECT_FALSE(app->FireBuiltIn(e, onSuccess, nullptr));
        EXPECT_FALSE(answered);
    }
    // One for the key and one for each of the three events: the callback runs exactly once per
    // call.
    EXPECT_EQ(successes, 4);
    // No handler, no views: closes at once, yet answers false.
    int closed = 0, kept = 0;
    // The return value does not tell whether the application closed. Callers have to go by the
    // callbacks, of which exactly one runs: the first here, as nothing keeps the application open.
    EXPECT_FALSE(app->Close([&] { ++closed; }, [&] { ++kept; }));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(kept, 0);
    // With no views there is nothing to object, so the answer is true.
    EXPECT_TRUE(app->CheckVisibleTopMostViews());
    // An event without handler gives an empty Variant, even with no callbacks passed.
    EXPECT_TRUE(app->FireEvent(u"custom", {}, nullptr, nullptr).IsEmpty());
    EXPECT_FALSE(app->EventExists(u"custom"));
    // A plain record stores no handlers.
    EXPECT_TRUE(App(u"D0C00000000000000000000000000090", u"X")->Event(u"click", nullptr).IsEmpty());
}

// An icon catalogue of names only.
class TFakeIcon : public TInterfacedObject, public IIcon {
  public:
    explicit TFakeIcon(String AName) : fName(std::move(AName)) {}
    String Name() override { return fName; }
    String Format() override { return u"png"; }
    // No picture data is needed, because the tests compare icons by name and by object.
    Variant IconData() override { return Variant(); }
    std::int32_t IconIndex() override { return 0; }

  private:
    String fName;
};

// Answers from a fixed vector. Conditions, sorting and Open do nothing, so the icons keep the
// order given to the constructor and can be counted before Open is called.
class TFakeIcons : public TInterfacedObject, public ISessionIcons {
  public:
    explicit TFakeIcons(std::vector<String> ANames) {
        for (String& name : ANames) fIcons.push_back(Make<TFakeIcon>(std::move(name)));
    }
    void SetConditions(const std::vector<TCatalogueCondition>&) override {}
    void SetSorting(const String&, const String&) override {}
    void SetDisableSecurity(bool) override {}
    void SetReadOnly(bool) override {}
    void Open() override {}
    String CacheDir() override { return String(); }
    void MakeWrappersStrong() override {}
    void MakeWrappersWeak() override {}
    std::int32_t Count() override { return static_cast<std::int32_t>(fIcons.size()); }
    // The index is used without a range check and must lie between 0 and Count() - 1.
    String Name(std::int32_t AIndex) override { return fIcons[AIndex]->Name(); }
    Ref<IIcon> Icon(std::int32_t AIndex) override { return Ref<IIcon>(fIcons[AIndex].get()); }

  private:
    std::vector<Ref<TFakeIcon>> fIcons;
};

TEST_F(ApplicationLaunch, IconsComeFromTheCatalogueWithTheTypesDefaultAndAFallback) {
    // There is no default icon here for type "W", which forces the fallback to "application".
    Ref<TFakeIcons> icons =
        Make<TFakeIcons>(std::vector<String>{u"application", u"dialog", u"Module", u"Star"});
    // The catalogue is there only while its class is visible.
    Ref<test::TTestDataClass> iconClass =
        host.AddClass(u"SYS$ICON", u"Icon", u"Icons", 0, 1, {{u"NAME"}});
    // Added to the list that the DataClasses layer already hands out, which is how the icon class
    // becomes visible.
    classes->classes.push_back(Ref<IDataClass>(iconClass.get()));
    // Starts from the installed layers and adds one slot. A fresh TSessionLayers would lose the
    // data classes and with them SYS$APP.
    TSessionLayers layers = SessionLayers();
    // Captures the reference by value, so the catalogue lives as long as the layers do.
    layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::Icons)] = [icons](TSession&) {
        return Ref<ICatalogueList>(icons.get());
    };
    InstallSessionLayers(layers);
    // The order of choice is the named icon, then the type's default, then "application". For "D"
    // with "missing" the first step fails and the second gives "dialog"; for "W" the first two
    // fail. Only an unknown type is reported, not an absent icon or an empty type.
    const struct {
        const char16_t* type;
        const char16_t* iconField;
        const char16_t* shown;
        std::size_t warnings;
    } cases[] = {
        {u"D", u"missing", u"dialog", 0},  // a missing icon: the type's default
        {u"A", u"star", u"Star", 0},       // names compare without regard to case
        {u"M", u"", u"Module", 0},         // no icon named: the type's default
        {u"W", u"", u"application", 0},    // the default is missing: "application"
        {u"Q", u"", u"application", 1},    // an unknown type: "application" and a warning
        {u"", u"", u"application", 0},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the number of warnings belongs to this application alone.
        host.errors.clear();
        // The identifier is the same each time but the object is new, so no icon resolved for an
        // earlier case is carried over.
        Ref<TApplication> app = App(u"D0C00000000000000000000000000089", u"Odd.One", c.type);
        // An empty entry in the table leaves ICON unset instead of writing an empty text to it.
        if (*c.iconField) app->SetIconName(c.iconField);
        Ref<IIcon> icon = app->GetIcon();
        ASSERT_TRUE(icon) << StringToUtf8(c.type);
        EXPECT_EQ(icon->Name(), c.shown) << StringToUtf8(c.type);
        EXPECT_EQ(host.errors.size(), c.warnings) << StringToUtf8(c.type);
        EXPECT_EQ(app->GetIcon().get(), icon.get()) << "resolved once";
    }
    host.errors.clear();
    App(u"D0C00000000000000000000000000089", u"Odd.One", u"Q")->GetIcon();
    ASSERT_EQ(host.errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves the rest open.
    EXPECT_EQ(host.errors[0].rfind("1:Application Odd.One (D0C00000000000000000000000000089) has "
                                   "the type 'Q'",
                                   0),
              0u)
        << host.errors[0];
    // Setting an icon writes its name; none clears ICON.
    Ref<TApplication> app = App(u"D0C00000000000000000000000000088", u"Dlg", u"D");
    // Found without regard to case, but stored as the catalogue spells it: "STAR" becomes "Star".
    app->SetIconFromCatalogue(u"STAR");
    EXPECT_EQ(app->GetIconName(), u"Star");
    // An unknown name removes the icon set before; neither the old name nor the unknown one stays
    // in the field.
    app->SetIconFromCatalogue(u"nope");
    EXPECT_TRUE(app->GetValueByName(u"ICON").IsEmpty() || app->GetValueByName(u"ICON").IsNull());
}

// ---- the cache ---------------------------------------------------------------------------------

TEST_F(ApplicationLaunch, FindTakesTheLongestFolderComparedExactly) {
    TApplicationCache cache(*host.session);
    // Get creates the entry, and the application is put into it directly, so the cache has nothing
    // to read.
    cache.Get(u"A.B").Application = App(u"D0C00000000000000000000000000087", u"A.B");
    cache.Get(u"A.B.C").Application = App(u"D0C00000000000000000000000000086", u"A.B.C");
    cache.Get(u"Never.Set");  // an entry without application is never found
    // The path lies below both /A/B/ and /A/B/C/. The longer folder wins, so a file belongs to the
    // innermost application.
    ASSERT_NE(cache.Find(root + u"/A/B/C/x.mjs"), nullptr);
    EXPECT_EQ(cache.Find(root + u"/A/B/C/x.mjs")->Application->GetName(), u"A.B.C");
    // Linux folders compare exactly: another letter case is another folder.
    EXPECT_EQ(cache.Find(root + u"/a/b/c/x.mjs"), nullptr);
    ASSERT_NE(cache.Find(root + u"/A/B/y.mjs"), nullptr);
    EXPECT_EQ(cache.Find(root + u"/A/B/y.mjs")->Application->GetName(), u"A.B");
    // "/A/Bx/" begins with the characters of "/A/B" but not with "/A/B/"; the comparison has to
    // include the delimiter to keep such neighbours apart.
    EXPECT_EQ(cache.Find(root + u"/A/Bx/y.mjs"), nullptr);
    EXPECT_EQ(cache.Find(u"/elsewhere/x.mjs"), nullptr);
    // Names differing in case are separate entries.
    EXPECT_NE(&cache.Get(u"a.b"), &cache.Get(u"A.B"));
}

// Lives outside the test because the tick source is a lambda without captures and can only read a
// variable like this.
std::uint32_t gTick = 0;

TEST_F(ApplicationLaunch, InstancesComeOldestFirstAcrossTheTickWrap) {
    // Installed before the first instance is made, because an instance takes its tick when it is
    // constructed. Were it taken in AddInstance, all three would have the same one.
    TApplication::SetTickSource([] { return gTick; });
    gTick = 0xFFFFFFF0u;
    Ref<TApplication> first = Instance(u"A.First");
    // Counted modulo 2^32 from the first tick, 0xFFFFFFF0, the third instance is 0x20 later and
    // the second, at 0xFFFFFFF8, is 8 later. Comparing the raw numbers would put the third one
    // first.
    gTick = 0x00000010u;  // after the wrap: later, though smaller
    Ref<TApplication> third = Instance(u"A.Third");
    gTick = 0xFFFFFFF8u;
    Ref<TApplication> second = Instance(u"A.Second");
    TApplicationCache cache(*host.session);
    // Added as third, first, second, which differs from the expected result, so the order must
    // come from the ticks. The instances also sit in three entries, so sorting within one entry
    // would not be enough.
    cache.Get(u"A.Third").AddInstance(third);
    cache.Get(u"A.First").AddInstance(first);
    cache.Get(u"A.Second").AddInstance(second);
    cache.Get(u"A.Second").AddInstance(second);  // listed once
    const auto all = cache.ApplicationInstances();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->GetName(), u"A.First");
    EXPECT_EQ(all[1]->GetName(), u"A.Second");
    EXPECT_EQ(all[2]->GetName(), u"A.Third");
    cache.Clear();
    // The instances themselves still exist, held by the references above; only the cache has let
    // go of them.
    EXPECT_TRUE(cache.ApplicationInstances().empty());
}

}  // namespace
}  // namespace qz
