// Applications in package folders: a save writes the record under its script names and the
// file tree, retrieving each file first; a load reads them back into a record whose local copy
// waits in the staging folder, a module as one compressed file holding its whole folder.
#include <gtest/gtest.h>

#include "Client/Applications/Package.h"
#include "Client/Records/RecordSession.h"
#include "Client/Session/SessionLayers.h"
#include "tests/documents/DocumentsFixtures.h"
#include "tests/support/FakeCatalogues.h"

namespace qz {
namespace {

using namespace test;
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

// Two folders hold the same paths, and every file the same bytes.
void ExpectSameFolder(const std::string& AExpected, const std::string& AActual) {
    EXPECT_EQ(Listing(AActual), Listing(AExpected));
    for (const std::string& rel : Listing(AExpected)) {
        if (rel.back() == '/' || !fs::is_regular_file(AActual + "/" + rel)) continue;
        EXPECT_EQ(ReadBytes(AActual + "/" + rel), ReadBytes(AExpected + "/" + rel)) << rel;
    }
}

class PackageApps : public ::testing::Test {
  protected:
    void SetUp() override {
        // The class of applications: a document class, so that its records carry files.
        appClass = Make<TDataClass>(host.Handle(), host.classOfClasses.get(), nullptr);
        appClass->SetDisableSecurity(true);
        std::vector<TFieldSpec> all = SystemFields();
        for (const char16_t* name : {u"VER", u"VERC", u"WVER", u"WVERC"})
            all.emplace_back(name, dtFixString, kSystem);
        for (const char16_t* name : {u"VERD", u"WVERD"})
            all.emplace_back(name, dtDateTime, kSystem);
        all.emplace_back(u"MAJOR", dtInteger, kSystem);
        all.emplace_back(u"MINOR", dtInteger, kSystem);
        all.emplace_back(u"CLSTYP", dtInteger, kSystem);
        all.emplace_back(u"NAME", dtVarString, kValue, TFieldKind::Data, true);
        all.emplace_back(u"LABEL", dtVarString, kValue);
        all.emplace_back(u"TYP", dtVarString, kValue);
        auto definition = MakeDefinition(u"SYS$APP", u"App", all);
        // Every field goes by its lower-case name in scripts.
        for (std::int32_t i = 0; i < definition->GetFields()->Count(); ++i) {
            TClassField* f = definition->GetFields()->Get(i);
            f->SetJavaScriptName(LowerCase(f->GetName()));
        }
        appClass->SetDefinition(definition.get());
        appClass->SetLabel(u"Applications");
        appClass->SetType(2);
        appClass->SetID(Variant(NewGuid()));
        appClass->SetModified(false);
        appClass->SetDisableSecurity(false);
        host.classes.push_back(appClass);
        classes = Make<TFakeDataClasses>("classes", nullptr);
        classes->classes.push_back(Ref<IDataClass>(appClass.get()));
        TSessionLayers layers;
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        InstallSessionLayers(layers);
    }
    void TearDown() override { InstallSessionLayers({}); }

    // A stored application of the type with the files of the map (NAME -> content; a NAME
    // ending in "/" is a folder).
    Ref<TApplication> Stored(const String& AID, const String& AName, const String& AType,
                             const std::vector<std::pair<std::string, std::string>>& AFiles) {
        auto list = Make<TDataRecords>(host.Handle(), appClass.get());
        host.lists.push_back(list);
        Ref<TApplication> app = Make<TApplication>(host.Handle(), appClass.get(), list.get());
        list->Append(Ref<TRecord>(app.get()), false, true, true);
        // A new record as a list adds one: class, owner and version set.
        app->InitDefaultValues();
        app->SetID(Variant(AID));
        app->SetValueByName(u"NAME", Variant(AName));
        app->SetValueByName(u"LABEL", Variant(String(u"Label \u00e9")));
        app->SetType(AType);
        TDocumentFilesBase* files = app->Files();
        std::map<std::string, TDocumentFilesBase*> folders{{"", files}};
        for (const auto& [name, bytes] : AFiles) {
            const std::size_t slash = name.rfind('/', name.size() - 2);
            const std::string parent = slash == std::string::npos ? "" : name.substr(0, slash + 1);
            const std::string own = name.substr(parent.size());
            TDocumentFilesBase* into = folders.at(parent);
            if (name.back() == '/') {
                TRecord* folder =
                    into->AddFile(Utf8ToString(own.substr(0, own.size() - 1)), String(), true);
                folders[name] = into->FolderFiles(folder);
            } else {
                into->AddFile(Utf8ToString(own), host.Source("src/" + name, bytes), false);
            }
        }
        app->Save();
        return app;
    }

    TDocumentHost host;
    Ref<TDataClass> appClass;
    Ref<TFakeDataClasses> classes;
};

TEST_F(PackageApps, AnApplicationIsWrittenWithItsRecordAndFileTree) {
    Ref<TApplication> app =
        Stored(u"A0000000000000000000000000000001", u"Fin.Entry", u"A",
               {{"index.js", "export {};\n"}, {"lib/", ""}, {"lib/a.js", "a();\n"}});
    // A fresh cache: nothing of the application has been downloaded there.
    host.UseCache("fresh");
    const String folder = Utf8ToString(host.scratch / "pkg");
    Ref<TPackage> out = Make<TPackage>(host.Handle(), u"SYS", u"System");
    out->SetName(u"Fin");
    out->SetDescription(u"d");
    out->AddApp()->SetApp(app);
    out->SetMode(pmInstall);
    out->Save(folder);
    const std::string root = host.scratch / "pkg";
    EXPECT_EQ(ReadBytes(root + "/apps.json"), "[Fin.Entry]");
    EXPECT_EQ(Listing(root + "/apps/Fin.Entry"),
              (std::set<std::string>{"index.js", "lib/", "lib/a.js"}));
    EXPECT_EQ(ReadBytes(root + "/apps/Fin.Entry/lib/a.js"), "a();\n");
    EXPECT_EQ(ReadBytes(root + "/apps/Fin.Entry/index.js"), "export {};\n");
    EXPECT_EQ(ReadBytes(root + "/apps/Fin.Entry.json"),
              "{\r\n"
              "    \"id\": \"A0000000000000000000000000000001\",\r\n"
              "    \"name\": \"Fin.Entry\",\r\n"
              "    \"label\": \"Label \xC3\xA9\",\r\n"
              "    \"typ\": \"A\"\r\n"
              "}");

    // Read back: the files wait in the staging folder, and a save writes the same bytes.
    Ref<TPackage> in = Make<TPackage>(host.Handle(), u"SYS", u"System");
    in->Load(folder, pmCreate);
    ASSERT_EQ(in->AppCount(), 1);
    Ref<TApplication> read = in->App(0)->GetApp();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetName(), u"Fin.Entry");
    const String staging = TPackage::StagingRoot() + u"/Fin/Fin/Entry/";
    EXPECT_EQ(read->CacheDir(), staging);
    EXPECT_EQ(ReadBytes(StringToUtf8(staging) + "lib/a.js"), "a();\n");
    in->SetMode(pmInstall);
    const std::string again = host.scratch / "again";
    in->Save(Utf8ToString(again));
    EXPECT_EQ(Tree(again + "/apps"), Tree(root + "/apps"));
    EXPECT_EQ(ReadBytes(again + "/package.json"), ReadBytes(root + "/package.json"));
}

TEST_F(PackageApps, AModuleLoadsAsOneCompressedFileHoldingItsFolder) {
    const std::string root = host.scratch / "pkg";
    fs::create_directories(root + "/apps/Tools/lib");
    WriteBytes(root + "/package.json", "\xEF\xBB\xBF{\"name\": \"Kit\", \"description\": \"d\"}");
    WriteBytes(root + "/apps.json", "[Tools]");
    WriteBytes(root + "/apps/Tools.json", "{\"name\": \"Tools\", \"typ\": \"M\"}");
    WriteBytes(root + "/apps/Tools/index.js", "x;");
    WriteBytes(root + "/apps/Tools/lib/b.js", "b;");
    // What an earlier load left in the staging folder goes first.
    const std::string staging = StringToUtf8(TPackage::StagingRoot()) + "/Kit/Tools";
    fs::create_directories(staging);
    WriteBytes(staging + "/stale.js", "old");

    Ref<TPackage> in = Make<TPackage>(host.Handle(), u"SYS", u"System");
    in->Load(Utf8ToString(root), pmCreate);
    ASSERT_EQ(in->AppCount(), 1);
    Ref<TApplication> app = in->App(0)->GetApp();
    ASSERT_TRUE(app);
    TDocumentFilesBase* files = app->Files();
    ASSERT_EQ(files->Count(), 1);
    auto* file = files->Get<TDocumentFile>(0);
    EXPECT_EQ(V2Str(file->GetValueByName(u"NAME")), u"");
    EXPECT_TRUE(file->GetIsCompressed());
    EXPECT_EQ(Tree(StringToUtf8(file->Path())), Tree(root + "/apps/Tools"));
    EXPECT_FALSE(fs::exists(staging + "/stale.js"));
}

TEST_F(PackageApps, AFileNameThatIsNoFolderEntryIsRefusedOnSave) {
    Ref<TApplication> app =
        Stored(u"A0000000000000000000000000000002", u"Fin.Bad", u"A", {{"index.js", "x"}});
    // A stored file list may hold any NAME the server gives.
    auto* file = app->Files()->Get<TDocumentFile>(0);
    file->StoreValue(file->Positions().NAME, Variant(String(u"..")), false);
    Ref<TPackage> out = Make<TPackage>(host.Handle(), u"SYS", u"System");
    out->SetName(u"Fin");
    out->SetDescription(u"d");
    out->AddApp()->SetApp(app);
    out->SetMode(pmInstall);
    const std::string root = host.scratch / "pkg";
    fs::create_directories(host.scratch / "sentinel");
    EXPECT_THROW(out->Save(Utf8ToString(root)), EClientError);
    EXPECT_TRUE(fs::exists(host.scratch / "sentinel"));
    EXPECT_FALSE(fs::exists(root + "/.."
                                   "/index.js"));
}

// Names that cannot stand as one folder, given by a class's or an application's own NAME: a save
// refuses them before it writes anything, a delete before it removes anything.
struct HostileSaveCase {
    const char* name;
    String value;
    bool asClass;  // refused as a class name too (the "." parts of an application NAME aside)
};

class PackageHostileSave : public PackageApps,
                           public ::testing::WithParamInterface<HostileSaveCase> {};

TEST_P(PackageHostileSave, NothingIsWrittenOrDeleted) {
    const HostileSaveCase& c = GetParam();
    const std::string root = host.scratch / "pkg";
    WriteBytes(host.scratch / "sentinel.txt", "keep");
    // A package already on disk, loaded so that deletes reach its folder.
    fs::create_directories(root + "/classes/Memo");
    WriteBytes(root + "/package.json", "{\"name\": \"Kit\", \"description\": \"d\"}");
    WriteBytes(root + "/classes.json", "[Memo]");
    WriteBytes(root + "/classes/Memo/script.js", "x;");
    const std::set<std::pair<std::string, std::string>> before = Tree(root);

    Ref<TApplication> app = Make<TApplication>(host.Handle(), appClass.get(), nullptr);
    app->SetValueByName(u"NAME", Variant(c.value));
    Ref<TDataClass> cls = host.AddDocumentClass(u"Hostile", 0);
    cls->SetValueByName(u"NAME", Variant(c.value));
    ASSERT_EQ(cls->GetName(), c.value);
    for (bool asClass : {true, false}) {
        if (asClass && !c.asClass) continue;
        SCOPED_TRACE(asClass ? "class" : "application");
        // Save into a new folder: not even the manifest is written.
        Ref<TPackage> out = Make<TPackage>(host.Handle(), u"SYS", u"System");
        out->SetName(u"Kit");
        out->SetDescription(u"d");
        if (asClass)
            out->AddClass()->SetDataClass(cls);
        else
            out->AddApp()->SetApp(app);
        out->SetMode(pmInstall);
        const std::string fresh = host.scratch / "fresh";
        EXPECT_THROW(out->Save(Utf8ToString(fresh)), EClientError);
        EXPECT_FALSE(fs::exists(fresh));

        // Delete from the loaded package: its folder keeps every file.
        Ref<TPackage> in = Make<TPackage>(host.Handle(), u"SYS", u"System");
        in->Load(Utf8ToString(root), pmCreate);
        if (asClass) {
            in->AddClass()->SetDataClass(cls);
            EXPECT_THROW(in->DeleteClass(c.value), EClientError);
            EXPECT_THROW(in->DeleteClassData(c.value), EClientError);
            EXPECT_THROW(in->DeleteClass(in->ClassCount() - 1), EClientError);
        } else {
            in->AddApp()->SetApp(app);
            EXPECT_THROW(in->DeleteApp(c.value), EClientError);
            EXPECT_THROW(in->DeleteApp(in->AppCount() - 1), EClientError);
        }
        EXPECT_EQ(Tree(root), before);
        EXPECT_EQ(ReadBytes(host.scratch / "sentinel.txt"), "keep");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageHostileSave,
                         ::testing::Values(HostileSaveCase{"Parent", u"..", true},
                                           HostileSaveCase{"Dot", u".", true},
                                           HostileSaveCase{"Slash", u"a/b", true},
                                           HostileSaveCase{"Backslash", u"a\\b", true},
                                           HostileSaveCase{"LineBreak", u"line\nbreak", true},
                                           HostileSaveCase{"Empty", u"", true},
                                           HostileSaveCase{"EmptyPart", u"Fin..x", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole road against the test server: a document class with layout, script and two records
// (one with a file), an application with lib/a.js and a module. The files a save writes equal
// hand-written texts, a load in Install mode adds the records to the server (documents, so by
// "/document/add"), and saving the
// loaded package again writes the same bytes.
TEST_F(PackageApps, APackageRoundTripsThroughTheServer) {
    // A record saved to the server is stamped with the record clock: a fixed one, so that the
    // records the load adds carry the dates of those first saved.
    SetRecordClock([] { return EncodeDateTime({2026, 3, 1, 9, 30, 0, 0}); });
    struct ClockReset {
        ~ClockReset() { SetRecordClock(nullptr); }
    } reset;
    Ref<TDataClass> memo = host.AddDocumentClass(u"Memo", 0);
    classes->classes.push_back(Ref<IDataClass>(memo.get()));
    memo->SetAttributesLayoutCode(u"new Attribute( { name: 'TITLE' } )");
    memo->SetScript(u"class Memo {}\n");
    auto records = Make<TDataRecords>(host.Handle(), memo.get());
    host.lists.push_back(records);
    Ref<TDataRecord> plain = records->AddRecord();
    plain->SetValueByName(u"TITLE", Variant(String(u"Plain")));
    plain->Save();
    Ref<TDataRecord> withFile = records->AddRecord();
    withFile->SetValueByName(u"TITLE", Variant(String(u"With file")));
    withFile->Files()->AddFile(u"note.txt", host.Source("note.txt", "note\n"), false);
    withFile->Save();
    Ref<TApplication> app = Stored(u"A0000000000000000000000000000003", u"Desk", u"A",
                                   {{"index.js", "go();\n"}, {"lib/", ""}, {"lib/a.js", "a();\n"}});
    Ref<TApplication> module =
        Stored(u"A0000000000000000000000000000004", u"Kit", u"M", {{"index.js", "m();\n"}});

    const std::string root = host.scratch / "pkg";
    Ref<TPackage> out = Make<TPackage>(host.Handle(), u"SYS1", u"System one");
    out->SetName(u"Office");
    out->SetDescription(u"Memos and desk");
    out->SetVersion(u"1.2.0");
    Ref<IPackageClass> memoEntry = out->AddClass();
    memoEntry->SetDataClass(memo);
    memoEntry->SetData(records);
    out->AddApp()->SetApp(app);
    out->AddApp()->SetApp(module);
    out->SetMode(pmInstall);
    out->Save(Utf8ToString(root));

    const std::string pad(61, ' ');
    auto line = [&](const std::string& AText) {
        return AText + pad.substr(0, AText.size() < 61 ? 61 - AText.size() : 0);
    };
    // The template's lines are padded before the values go in.
    auto filled = [&](const std::string& ATemplate, const std::string& AKey,
                      const std::string& AValue) {
        std::string l = line(ATemplate);
        return l.replace(l.find(AKey), AKey.size(), AValue);
    };
    const std::string manifest =
        "\xEF\xBB\xBF" + line("{") + "\n" +
        filled("  \"name\": \"${NAME}\",", "${NAME}", "Office") + "\n" +
        filled("  \"description\": \"${DESC}\",", "${DESC}", "Memos and desk") + "\n" +
        filled("  \"version\": \"${VERSION}\",", "${VERSION}", "1.2.0") + "\n" +
        line("  \"author\": \"Quorvane\",") + "\n" + line("  \"links\": {") + "\n" +
        filled("      \"npm\": \"${URL}\"", "${URL}", "") + "\n" + line("  },") + "\n" +
        line("  \"origin\": {") + "\n" +
        filled("      \"name\": \"${ORIGIN.NAME}\",", "${ORIGIN.NAME}", "System one") + "\n" +
        filled("      \"id\": \"${ORIGIN.ID}\"", "${ORIGIN.ID}", "SYS1") + "\n" + line("  },") +
        "\n" + line("  \"engine\": [") + "\n" + line("      \"node >=0.1.90\"") + "\n" +
        line("  ]") + "\n}";
    EXPECT_EQ(ReadBytes(root + "/package.json"), manifest);
    EXPECT_EQ(ReadBytes(root + "/classes.json"), "[Memo]");
    EXPECT_EQ(ReadBytes(root + "/apps.json"), "[Desk,Kit]");
    EXPECT_EQ(ReadBytes(root + "/classes/Memo/layout.js"),
              "\xEF\xBB\xBFnew Attribute( { name: 'TITLE' } )");
    EXPECT_EQ(ReadBytes(root + "/classes/Memo/script.js"),
              "\xEF\xBB\xBF"
              "class Memo {}\n");
    EXPECT_EQ(ReadBytes(root + "/apps/Desk.json"),
              "{\r\n"
              "    \"id\": \"A0000000000000000000000000000003\",\r\n"
              "    \"name\": \"Desk\",\r\n"
              "    \"label\": \"Label \xC3\xA9\",\r\n"
              "    \"typ\": \"A\"\r\n"
              "}");
    EXPECT_EQ(ReadBytes(root + "/apps/Desk/lib/a.js"), "a();\n");
    EXPECT_EQ(ReadBytes(root + "/apps/Kit/index.js"), "m();\n");
    const std::string data = root + "/classes/Memo/data/";
    EXPECT_TRUE(fs::is_regular_file(data + StringToUtf8(plain->GetID()) + "/attributes.json"));
    const std::string noted = data + StringToUtf8(withFile->GetID());
    ASSERT_TRUE(fs::is_directory(noted));
    bool carried = false;
    for (const auto& e : fs::recursive_directory_iterator(noted))
        carried = carried || (e.path().filename() == "note.txt" && ReadBytes(e.path()) == "note\n");
    EXPECT_TRUE(carried) << "the record's document file is exported with it";

    const std::size_t addsBefore = host.Sent(u"/document/add").size();
    Ref<TPackage> in = Make<TPackage>(host.Handle(), u"SYS1", u"System one");
    in->Load(Utf8ToString(root), pmInstall);
    ASSERT_EQ(in->ClassCount(), 1);
    EXPECT_EQ(in->Class(0)->GetDataClass()->_obj(), memo.get())
        << "Install mode takes the session's class";
    ASSERT_TRUE(in->Class(0)->GetData());
    EXPECT_EQ(in->Class(0)->GetData()->Count(), 2);
    EXPECT_EQ(host.Sent(u"/document/add").size(), addsBefore + 2);
    ASSERT_EQ(in->AppCount(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        Ref<TApplication> read = in->App(i)->GetApp();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->GetID(), (i ? module : app)->GetID())
            << "Install mode takes the system's application";
        EXPECT_EQ(in->App(read->GetName()), in->App(i));
    }
    EXPECT_FALSE(in->App(u"desk")) << "an application is found by its exact NAME";
    EXPECT_THROW(in->App(2), Exception);
    EXPECT_THROW(in->Class(-1), Exception);
    // Saved again, the installed package writes every file with the same bytes.
    const std::string installed = host.scratch / "installed";
    in->Save(Utf8ToString(installed));
    ExpectSameFolder(root, installed);

    // Read from the folder alone (Create mode), the package writes the same bytes again.
    Ref<TPackage> created = Make<TPackage>(host.Handle(), u"SYS1", u"System one");
    created->Load(Utf8ToString(root), pmCreate);
    ASSERT_EQ(created->ClassCount(), 1);
    EXPECT_NE(created->Class(0)->GetDataClass()->_obj(), memo.get())
        << "Create mode reads the class from the folder";
    created->SetMode(pmInstall);
    const std::string again = host.scratch / "again";
    created->Save(Utf8ToString(again));
    ExpectSameFolder(root, again);
}

}  // namespace
}  // namespace qz
