// The navigation tree: the rebuild from an application list (order, reports, orphans, PARENT
// cycles, freeing), the root, searches, node state reports, handlers, the recent list and the
// default launcher's scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "Client/Applications/Package.h"
#include "Client/Applications/UIManager.h"
#include "Client/Applications/UINavigation.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "tests/applications/UIRecordingSinks.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/FakeCatalogues.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using test::TCallLog;
using test::TRecordHost;

// PutRoot stores the root's row under this ID, Fixture gives it to its first record and to the
// PARENT of A, and AddingAnApplicationMovesIt compares a moved record's PARENT with it. The three
// must agree, or the records would hang under a root the tree does not know.
constexpr char16_t kRootID[] = u"00000000000000000000000000100000";

// Pads one letter to the 32 characters of kRootID: ID('A') is thirty-one zeros and then A. The
// letters used here cannot collide with kRootID, which ends in a zero.
String ID(char letter) {
    return String(31, u'0') + static_cast<char16_t>(letter);
}

// Tests call Start themselves instead of relying on SetUp, because the administrator flag differs
// between them. Tests that loop over cases call Start and TearDown once per case, and gtest then
// runs TearDown once more, so TearDown has to work on members that are already empty.
class Navigation : public ::testing::Test {
  protected:
    // Builds a fresh host, class list, manager and sink. The sink is made here but not attached:
    // each test picks the moment with Sync, and so decides which reports reach the log.
    void Start(bool administrator) {
        host = std::make_unique<TRecordHost>(administrator);
        // NAME, LABEL, TYP and PARENT are the columns that PutRoot and Fixture fill, so a column
        // used in a new record has to be declared here too.
        appClass = host->AddClass(u"SYS$APP", u"App", u"Applications", 0, 2,
                                  {{u"NAME"}, {u"LABEL"}, {u"TYP"}, {u"PARENT"}});
        classes = Make<test::TFakeDataClasses>("classes", nullptr);
        classes->classes.push_back(Ref<IDataClass>(appClass.get()));
        TSessionLayers layers;
        // The lambda captures the fixture and reads the classes member when it is called, so it
        // must not stay installed after the fixture is gone. TearDown replaces the layers for that
        // reason.
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        InstallSessionLayers(layers);
        manager = Make<TUIManager>(host->Handle());
        sink = Make<test::TRecordingNavigationSink>(log);
    }
    // The manager goes first, while the host whose handle it was made with still exists. Then the
    // layers holding a lambda on this fixture are replaced, and the host goes last. A second run
    // just assigns empty values again.
    void TearDown() override {
        manager = nullptr;
        InstallSessionLayers({});
        host.reset();
    }
    // Stores the row that Root() looks for. It has no PARENT, and its LABEL differs from its NAME,
    // so a test can tell the node's text (Root) from the name it is searched by (System.Launcher).
    void PutRoot() {
        host->handlers.PutRow(u"SYS$APP", {{u"ID", Variant(String(kRootID))},
                                           {u"CLS", Variant(String(u"SYS$APP"))},
                                           {u"NAME", Variant(String(u"System.Launcher"))},
                                           {u"LABEL", Variant(String(u"Root"))},
                                           {u"TYP", Variant(String(u"A"))}});
    }
    // root; A under root; B under A; C whose parent is missing; D and E parents of each other;
    // F its own parent.
    Ref<TApplications> Fixture() {
        // Each call makes new records, so a second Source gets a list that shares nothing with the
        // first one.
        auto list = Make<TApplications>(host->Handle(), nullptr, false);
        list->SetDisableSecurity(true);  // as read from the server
        // The name is also stored as the label, which lets the log lines and Text() be compared
        // with the short names. The parent is a Variant so that the root can pass an empty one.
        auto add = [&](const String& id, const String& name, const Variant& parent) {
            Ref<TRecord> r = list->Add();
            r->SetID(Variant(id));
            r->SetValueByName(u"NAME", Variant(name));
            r->SetValueByName(u"LABEL", Variant(name));
            r->SetValueByName(u"TYP", Variant(String(u"A")));
            r->SetValueByName(u"PARENT", parent);
        };
        add(kRootID, u"System.Launcher", Variant());
        add(ID('A'), u"A", Variant(String(kRootID)));
        add(ID('B'), u"B", Variant(ID('A')));
        add(ID('C'), u"C", Variant(ID('X')));
        // D names a parent that is added only after it, so the build has to cope with a PARENT
        // that points forward in the list.
        add(ID('D'), u"D", Variant(ID('E')));
        add(ID('E'), u"E", Variant(ID('D')));
        add(ID('F'), u"F", Variant(ID('F')));
        return list;
    }
    Ref<TUINavigation> Tree() { return manager->Navigation(); }

    std::unique_ptr<TRecordHost> host;
    Ref<test::TTestDataClass> appClass;
    Ref<test::TFakeDataClasses> classes;
    Ref<TUIManager> manager;
    // Declared before the sink, which keeps a reference to it: members are destroyed in reverse
    // order, so the log outlives the fixture's hold on the sink.
    TCallLog log;
    Ref<test::TRecordingNavigationSink> sink;
};

// Runs the same list for both kinds of user. An administrator also gets the records that do not
// reach the root, gathered under a node named Orphans. A plain user gets just the branch that
// hangs from the root, here A and B.
TEST_F(Navigation, RebuildForAdministratorAndPlainUser) {
    const struct {
        bool administrator;
        // The exact order matters: E comes before D because the cycle is cut at E, which makes E
        // the parent and D its child.
        TCallLog adds;
    } cases[] = {
        {true,
         {"nav add A", "nav add B", "nav add Orphans", "nav add C", "nav add E", "nav add D",
          "nav add F"}},
        {false, {"nav add A", "nav add B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.administrator ? "administrator" : "plain user");
        Start(c.administrator);
        PutRoot();
        Ref<TUINavigation> tree = Tree();
        tree->Root();  // loaded first: the build itself is what is watched
        manager->Sync(Ref<IUINavigationEvents>(sink.get()));
        // Drops whatever attaching the sink wrote, so that the comparison below covers Source
        // alone.
        log.clear();
        tree->Source(Fixture());
        EXPECT_EQ(log, c.adds) << "one report per node, parents first, nothing while building";
        EXPECT_TRUE(manager->NavigationEventsEnabled());
        // The two records of the cycle and the one that is its own parent are warned about.
        int warnings = 0;
        // With position 0, rfind can match only at the start of the string, so this is a prefix
        // test. Its result counts as 0 or 1.
        for (const std::string& e : host->errors) warnings += e.rfind("1:The application ", 0) == 0;
        EXPECT_EQ(warnings, 2);

        // No node is its own ancestor, and every node goes with the tree's root.
        std::vector<TWeakRef<Tv8Object>> nodes;
        // A predicate that accepts everything turns the search into a listing of the whole tree,
        // root included.
        for (const Ref<TUINavigationNode>& n :
             tree->FindApps([](TUINavigationNode*) { return true; })) {
            for (TUINavigationNode* up = n->Parent(); up; up = up->Parent())
                ASSERT_NE(up, n.get()) << test::Utf8(n->Text());
            // Weak references do not keep the nodes alive, so the check after Clear can tell
            // whether they were really freed.
            nodes.push_back(n->WeakSelf());
        }
        // Eight are the root, A, B, Orphans, C, D, E and F; three are the root, A and B.
        EXPECT_EQ(nodes.size(), c.administrator ? 8u : 3u);
        EXPECT_EQ(tree->FindApp(u"orphans"), nullptr) << "names compare exactly";
        if (c.administrator) {
            ASSERT_TRUE(tree->FindApp(u"D"));
            // IsChildOf looks at every level above a node, not just the direct parent: D is under
            // E, and E is under Orphans. The reverse question for E and D must be false, or the
            // cycle would still be there.
            EXPECT_TRUE(tree->FindApp(u"D")->IsChildOf(u"Orphans"));
            EXPECT_TRUE(tree->FindApp(u"D")->IsChildOf(u"E"));
            EXPECT_FALSE(tree->FindApp(u"E")->IsChildOf(u"D"));
        }
        EXPECT_TRUE(tree->FindApp(u"B")->IsChildOf(u"A"));
        EXPECT_TRUE(tree->FindApp(u"B")->IsChildOf(u"System.Launcher"));
        EXPECT_EQ(tree->FindApp(u"B")->Parent()->Text(), u"A");

        // A second build reports the old top-level children deleted first.
        log.clear();
        // The log starts with A and, for an administrator, Orphans. B has no delete line between
        // them, because the removal of A covers what is below it.
        tree->Source(Fixture());
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0], "nav delete A");
        if (c.administrator) {
            EXPECT_EQ(log[1], "nav delete Orphans");
        }

        // The sink is detached before Clear, and the local reference to the tree is dropped after
        // it. A reference left here would keep the tree alive, and the weak references below could
        // still resolve.
        manager->Sync(Ref<IUINavigationEvents>());
        manager->Clear();
        tree = nullptr;
        for (const TWeakRef<Tv8Object>& n : nodes) EXPECT_EQ(n.TryGet(), nullptr);
        TearDown();
    }
}

// The root is not loaded beforehand, so the LoadedRoot check also shows that Source loads it even
// when it is given no list. LoadedNodes stays null, which means that no child list was created for
// the root.
TEST_F(Navigation, SourceWithNoneKeepsOnlyTheRootAndReportsNothing) {
    Start(true);
    PutRoot();
    manager->Sync(Ref<IUINavigationEvents>(sink.get()));
    Tree()->Source(nullptr);
    ASSERT_NE(Tree()->LoadedRoot(), nullptr);
    EXPECT_EQ(Tree()->LoadedRoot()->Text(), u"Root");
    EXPECT_TRUE(Tree()->LoadedRoot()->IsRoot());
    EXPECT_EQ(Tree()->LoadedRoot()->LoadedNodes(), nullptr);
    for (const std::string& line : log) EXPECT_EQ(line.rfind("nav add", 0), std::string::npos);
}

// Starts without PutRoot, so the first Root() has no record to find and throws.
TEST_F(Navigation, TheRootRecordMustExistAndStays) {
    Start(true);
    try {
        Tree()->Root();
        ADD_FAILURE() << "no root record accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"Init (root) Application is missing. Client cannot be initializaed!");
    }
    // The node made stays, without an application.
    ASSERT_NE(Tree()->LoadedRoot(), nullptr);
    // The second call returns the node kept from the failed attempt and does not throw again, so
    // callers have to be ready for a root whose App() is null.
    EXPECT_EQ(Tree()->Root()->App(), nullptr);

    // Without Clear, Root() would go on returning the node that has no application, even though
    // the record now exists.
    Tree()->Clear();
    PutRoot();
    Ref<TUINavigationNode> root = Tree()->Root();
    ASSERT_NE(root->App(), nullptr);
    try {
        // With false as the second argument the root refuses another application; the same call
        // with true further down goes through. The new application has no label, hence the empty
        // text at the end.
        root->App(Make<TApplication>(host->Handle(), nullptr, nullptr), false);
        ADD_FAILURE() << "root application changed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot change the Root Application!");
    }
    root->App(Make<TApplication>(host->Handle(), nullptr, nullptr), true);
    EXPECT_EQ(root->Text(), u"");
}

// The log at the end is the real check. The second Text with the same value, the Icon set to null
// and the Expand with false as its second argument leave no line.
TEST_F(Navigation, NodeChangesAreReportedOnlyWhenTheyChangeSomething) {
    Start(true);
    PutRoot();
    manager->Sync(Ref<IUINavigationEvents>(sink.get()));
    Ref<TUINavigationNode> root = Tree()->Root();
    log.clear();
    Ref<TUINavigationNode> child = root->Nodes()->Add(nullptr, nullptr);
    child->Text(u"Docs");
    child->Text(u"Docs");
    child->Icon(nullptr);
    child->Expand(true, true);
    child->Collapse(false, true);
    child->Expand(false, false);
    // The answer comes from the sink, which says true whatever was expanded or collapsed before.
    // What is tested is that the node asks, which shows as the line with the question mark.
    EXPECT_TRUE(child->Expanded());
    child->Focus();
    // Both Focused calls ask the sink, which gives back the node passed to its last OnSetFocused.
    // That is why the log has two identical question lines.
    EXPECT_TRUE(child->Focused());
    EXPECT_FALSE(root->Focused());
    Tree()->ShowSearchBox(false);
    // The delete line still carries the text Docs, so the report reads the node before it loses
    // its content. The local Ref keeps the node usable after it has left the tree.
    child->Remove();
    EXPECT_EQ(child->Owner(), nullptr);
    EXPECT_TRUE(child->IsRoot()) << "a free node has no owner";
    EXPECT_EQ(log,
              (TCallLog{"nav add ", "nav update Docs", "nav expand recursive Docs",
                        "nav collapse Docs", "nav expanded? Docs", "nav focus Docs", "nav focused?",
                        "nav focused?", "nav search box hidden", "nav delete Docs"}));
    // A node may not go below itself.
    Ref<TUINavigationNode> below = child->Nodes()->Add(nullptr, nullptr);
    // Two ways to close a loop: putting a node under its own child, and putting it directly under
    // itself. Both must throw, since a walk up through Parent() would otherwise not end.
    EXPECT_THROW(below->Nodes()->Add(child), Exception);
    EXPECT_THROW(child->Nodes()->Add(child), Exception);
}

// The rows give A and C the root as parent, and B the parent A. Moving B to the root has to change
// its PARENT, while adding C where it already is must not.
TEST_F(Navigation, AddingAnApplicationMovesIt) {
    Start(true);
    PutRoot();
    auto row = [&](char id, const char16_t* name, const String& parent) {
        host->handlers.PutRow(u"SYS$APP", {{u"ID", Variant(ID(id))},
                                           {u"CLS", Variant(String(u"SYS$APP"))},
                                           {u"NAME", Variant(String(name))},
                                           {u"LABEL", Variant(String(name))},
                                           {u"TYP", Variant(String(u"A"))},
                                           {u"PARENT", Variant(parent)}});
    };
    row('A', u"A", kRootID);
    row('B', u"B", ID('A'));
    row('C', u"C", kRootID);
    Tree()->Root();
    auto list = Make<TApplications>(host->Handle(), nullptr, false);
    list->Open();  // stored records, none being edited
    Tree()->Source(list);
    Ref<TApplication> b(list->GetByName(u"B"));
    ASSERT_TRUE(b);
    ASSERT_TRUE(Tree()->FindApp(u"B")->IsChildOf(u"A"));
    // Being edited, the record waits for its caller's save.
    b->Edit();
    manager->Sync(Ref<IUINavigationEvents>(sink.get()));
    log.clear();
    // Forgets the requests made so far, so that the check for an empty Sent() covers the move
    // alone.
    host->ForgetSent();
    Ref<TUINavigationNode> moved = Tree()->LoadedRoot()->Nodes()->AddApplication(b);
    EXPECT_EQ(moved->Parent(), Tree()->LoadedRoot());
    EXPECT_EQ(Tree()->FindApps(u"B").size(), 1u) << "the old node is gone";
    EXPECT_FALSE(Tree()->FindApp(u"B")->IsChildOf(u"A"));
    EXPECT_EQ(V2Str(b->GetValueByName(u"PARENT")), kRootID);
    // The old node is reported deleted with an empty text, and the update that brings in the text
    // B comes before the add. A host therefore sees the new node with its final text when it is
    // added.
    EXPECT_EQ(log, (TCallLog{"nav delete ", "nav update B", "nav add B"}));
    EXPECT_TRUE(host->Sent().empty());
    // Already under that parent: PARENT stays and the old node goes.
    Ref<TApplication> c(list->GetByName(u"C"));
    c->Edit();
    Tree()->LoadedRoot()->Nodes()->AddApplication(c);
    EXPECT_EQ(Tree()->FindApps(u"C").size(), 1u);
    // PARENT already held the root's ID, so the record was not written to and has nothing to save.
    EXPECT_FALSE(c->IsModified());
}

// In the first case Sales.Entry moves from second place to the front, and F falls off the end:
// seven stored entries become six. System.Setup is not recorded at all. The last case shows that
// an empty entry between two separators is kept as it is.
TEST_F(Navigation, RecentList) {
    const struct {
        const char16_t* name;
        const char16_t* stored;    // null: nothing stored
        const char16_t* expected;  // null: left alone
    } cases[] = {
        {u"Sales.Entry", u"A#_#Sales.Entry#_#B#_#C#_#D#_#E#_#F",
         u"Sales.Entry#_#A#_#B#_#C#_#D#_#E"},
        {u"System.Setup", u"A#_#B", nullptr},
        {u"Sales.Entry", nullptr, u"Sales.Entry"},
        {u"Sales.Entry", u"", u"Sales.Entry"},
        {u"N", u"A#_##_#B", u"N#_#A#_##_#B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::Utf8(c.name));
        Start(false);
        // Declared before the view, which refers to it, and alive until after TearDown has dropped
        // the manager the view is attached to.
        TCallLog viewLog;
        auto view = Make<test::TRecordingViewSink>(viewLog);
        // Written straight into the map and not through SetValue, so the write counter still
        // stands at 0 when RecordStart runs.
        if (c.stored) view->localStore->values[kRecentAppsKey] = Variant(String(c.stored));
        Tree()->RecordStart(c.name);  // without a store nothing happens
        manager->Sync(Ref<IUIViewEvents>(view.get()));
        Tree()->RecordStart(c.name);
        if (c.expected) {
            EXPECT_EQ(V2Str(view->localStore->values[kRecentAppsKey]), c.expected);
            // RecordStart was called twice, but the first call came before any view sink was
            // attached, so a single write is expected.
            EXPECT_EQ(view->localStore->writes, 1);
        } else {
            EXPECT_EQ(view->localStore->writes, 0);
        }
        TearDown();
    }
}

// Checks a script's syntax with the system's node, as a separate program would read it.
bool NodeAccepts(const String& script) {
    // A writable array, because mkstemps puts the generated name over the six X characters. The 3
    // passed to it is the length of the suffix .js, which has to stay in place.
    char path[] = "/tmp/qz-launch-XXXXXX.js";
    const int fd = mkstemps(path, 3);
    if (fd < 0) return false;
    close(fd);
    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before node reads it.
    std::ofstream(path) << StringToUtf8(script);
    const std::string command = std::string("node --check ") + path + " >/dev/null 2>&1";
    // Only exit status 0 counts as accepted. A machine without node on its path also gives false
    // here, and the syntax checks then fail.
    const int rc = std::system(command.c_str());
    std::remove(path);
    return rc == 0;
}

// Checks the filled text by its fragments and the whole script by parsing it. The fragments show
// that the right value is in the right place, the parse that the escaping leaves valid JavaScript.
TEST(NavigationLaunchTexts, TemplatesAreFilledAndStaySyntacticallySound) {
    const String module = NavigationModuleLaunchText(u"Sales.Entry");
    EXPECT_NE(module.find(u"const {Entry} = await import(`app:Sales.Entry`);"), String::npos);
    EXPECT_NE(module.find(u"Entry class does not exist in app:Sales.Entry`"), String::npos);
    EXPECT_EQ(module.find(u"{APP"), String::npos);
    EXPECT_TRUE(NodeAccepts(module));

    const String page = NavigationPageLaunchText(u"WEB.Shop", u"Say \"hi\" \\ now\nplease");
    // The prefix WEB is cut off together with a dot after it, so WEB.Shop and WEBShop both give
    // Shop. The comparison is case-sensitive: web.Shop stays whole.
    EXPECT_NE(page.find(u"\"/web/\" + \"Shop\";"), String::npos);
    EXPECT_NE(page.find(u"__label: \"Say \\\"hi\\\" \\\\ now\\nplease\" });\n"), String::npos);
    EXPECT_NE(page.find(String(41, u' ') + u"__class: \"HtmlRunnerApp\","), String::npos);
    EXPECT_TRUE(NodeAccepts(page));
    EXPECT_NE(NavigationPageLaunchText(u"WEBShop", u"").find(u"+ \"Shop\";"), String::npos);
    EXPECT_NE(NavigationPageLaunchText(u"web.Shop", u"").find(u"+ \"web.Shop\";"), String::npos);
    // A page NAME with a quote stays inside its string.
    EXPECT_TRUE(NodeAccepts(NavigationPageLaunchText(u"WEB.a\"b", u"x")));

    // A module name goes into a template literal, and its last part becomes an identifier. So a
    // backquote, a dollar sign with a brace, a backslash and a line break are refused, as is 1x,
    // which cannot be an identifier.
    for (const char16_t* refused : {u"Sales.En`try", u"Sales.${x}", u"A.B\\C", u"A.\nB", u"A.1x"})
        EXPECT_THROW(NavigationModuleLaunchText(refused), EClientError) << test::Utf8(refused);
}

// Installing a package takes an application the loaded tree shows before the system's records;
// an unloaded tree is not loaded for it.
TEST_F(Navigation, PackagesInstallOverTheApplicationTheTreeShows) {
    Start(true);
    TSessionLayers layers;
    // The layers are installed as a whole, so the class catalogue that Start supplied has to be
    // given again next to the UI manager.
    layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] = [this](TSession&) {
        return Ref<ICatalogueList>(classes);
    };
    // Hands the session the fixture's own manager, so that the package looks into the same tree as
    // the test.
    layers.NewUIManager = [this](TSession&) { return Ref<ISessionUIManager>(manager.get()); };
    InstallSessionLayers(layers);
    PutRoot();
    host->handlers.PutRow(u"SYS$APP", {{u"ID", Variant(ID('Q'))},
                                       {u"CLS", Variant(String(u"SYS$APP"))},
                                       {u"NAME", Variant(String(u"B"))},
                                       {u"LABEL", Variant(String(u"B on the server"))},
                                       {u"TYP", Variant(String(u"A"))}});
    // The process ID in the name keeps test processes that run at the same time out of each
    // other's folder. Removing the folder first clears what an aborted run may have left.
    const fs::path folder = fs::temp_directory_path() /
                            ("qz-nav-package-" + std::to_string(static_cast<long>(getpid())));
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto manifest = Make<TPackage>(host->Handle(), u"SYS-1", u"Test system");
    manifest->SetName(u"Tools");
    manifest->SetDescription(u"tools");
    std::ofstream(folder / "package.json", std::ios::binary)
        << StringToUtf8(manifest->ManifestText());
    std::ofstream(folder / "apps.json", std::ios::binary)
        << StringToUtf8(TPackage::NameListText({u"B"}));
    // A new package for each load, so the second result cannot come from what the first one had
    // found.
    auto load = [&] {
        auto p = Make<TPackage>(host->Handle(), u"SYS-1", u"Test system");
        p->Load(Utf8ToString(folder.string()), pmInstall);
        EXPECT_EQ(p->AppCount(), 1);
        return p->App(0)->GetApp();
    };
    // Tree not loaded: the system's record.
    Ref<TApplication> fromRecords = load();
    ASSERT_TRUE(fromRecords);
    EXPECT_EQ(V2Str(fromRecords->GetValueByName(u"LABEL")), u"B on the server");
    EXPECT_EQ(Tree()->LoadedRoot(), nullptr) << "the load does not load the tree";
    // Tree loaded: the very application its node holds.
    Tree()->Root();
    // The fixture's B is labelled B, while the stored row says B on the server. The label
    // therefore tells which source an application came from, and the pointer comparison shows that
    // it is the node's own object and not a copy.
    Tree()->Source(Fixture());
    Ref<TUINavigationNode> node = Tree()->FindApp(u"B");
    ASSERT_TRUE(node);
    Ref<TApplication> fromTree = load();
    EXPECT_EQ(fromTree.get(), node->App());
    EXPECT_EQ(V2Str(fromTree->GetValueByName(u"LABEL")), u"B");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace qz
