// The icon catalogue and the icons of files; the demo applications the test server stores
// through the upload pipeline at start, fetched back and compared with their sources; the
// encoded copy of a module file.
#include <gtest/gtest.h>

#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Documents/FilePipeline.h"
#include "Client/Documents/Icons.h"
#include "Common/Foundation/Core/Stream.h"
#include "tests/documents/DocumentsFixtures.h"

namespace qz {
namespace {

using namespace test;

// Stores an icon class with just the five fields the catalogue tests use. It has type 1 and takes
// nothing from SystemFields(), unlike the application class below.
Ref<TDataClass> IconClass(TDocumentHost& AHost) {
    auto cls = Make<TDataClass>(AHost.Handle(), AHost.classOfClasses.get(), nullptr);
    cls->SetDisableSecurity(true);
    cls->SetDefinition(MakeDefinition(u"SYS$ICON", u"sysIcon",
                                      {{u"ID", dtFixString, kSystem},
                                       {u"CLS", dtVarString, kSystem},
                                       {u"NAME", dtVarString, kValue, TFieldKind::Data, true},
                                       {u"EXT", dtVarString, kValue},
                                       {u"DATA", dtBlob, kValue}})
                           .get());
    cls->SetLabel(u"Icons");
    cls->SetType(1);
    cls->SetFlags(0);
    cls->SetModified(false);
    cls->SetDisableSecurity(false);
    AHost.classes.push_back(cls);
    return cls;
}

TEST(Icons, TheCatalogueFindsIconsInAnyLetterCaseAndFilesTheirs) {
    TDocumentHost host;
    Ref<TDataClass> iconClass = IconClass(host);
    // Stored out of order: the catalogue sorts by NAME.
    const char16_t* names[] = {u"file.pdf", u"Folder", u"FILE"};
    // Each icon's data is its own name, so the bytes read back later tell which icon they came
    // from.
    for (const char16_t* name : names)
        host.server.Records().PutRow(
            u"SYS$ICON", {{u"ID", Variant(NewGuid())},
                          {u"CLS", Variant(String(u"SYS$ICON"))},
                          {u"NAME", Variant(String(name))},
                          {u"EXT", Variant(String(u"png"))},
                          {u"DATA", TVarUtils::BytesToVariantArray(StringToUtf8(name))}});
    // The catalogue comes back already open, so no Open call follows.
    Ref<TIcons> icons = NewIconCatalogue(host.Handle(), iconClass.get());
    ASSERT_TRUE(icons->IsOpened());
    const std::vector<TTestRequest> reads = host.Sent(u"/record/read");
    ASSERT_FALSE(reads.empty());
    EXPECT_NE(V2Str(reads.back().Param(u"sort")).find(u"NAME"), String::npos);
    // The lookup ignores letter case, but the icon keeps its stored spelling: "FOLDER" gives
    // "Folder".
    EXPECT_EQ(icons->GetByName(u"FOLDER")->Name(), u"Folder");
    EXPECT_EQ(icons->GetByName(u"File.PDF")->Name(), u"file.pdf");
    EXPECT_FALSE(icons->GetByName(u"file.doc"));
    EXPECT_EQ(icons->GetByName(u"folder")->Format(), u"png");
    TMemoryStream data;
    icons->GetByName(u"folder")->SaveToStream(data);
    EXPECT_EQ(data.Bytes(), "Folder");
    // No host assigned image positions yet: 0 is the first icon, any other none.
    EXPECT_EQ(icons->GetByIconIndex(0).get(), icons->Get(0));
    EXPECT_FALSE(icons->GetByIconIndex(1));

    // The source is set outside this test's objects. The guard clears it on every way out,
    // including the early return of a failed ASSERT, so later tests do not get these icons.
    struct TSourceScope {
        ~TSourceScope() { SetIconCatalogueSource(nullptr); }
    } scope;
    SetIconCatalogueSource([icons](const TSessionHandle&) { return icons; });
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Icons");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    // A folder takes "Folder" whatever its name, here "folder.pdf". The file "a.pdf" takes
    // "file.pdf", made from its extension. For "a.XYZ" there is no "file.xyz", so the general
    // "FILE" serves.
    struct Case {
        TDocumentFile* file;
        const char16_t* icon;
    } cases[] = {{files->InternalAdd(u"folder.pdf", String(), true), u"Folder"},
                 {files->InternalAdd(u"a.pdf", String(), false), u"file.pdf"},
                 {files->InternalAdd(u"a.XYZ", String(), false), u"FILE"}};
    for (const Case& c : cases) {
        Ref<IIcon> icon = c.file->GetIcon();
        ASSERT_TRUE(icon) << StringToUtf8(c.file->GetName());
        EXPECT_EQ(icon->Name(), c.icon) << StringToUtf8(c.file->GetName());
    }
    // The answer is kept with the file.
    EXPECT_EQ(cases[1].file->GetIcon().get(), cases[1].file->GetIcon().get());
    SetIconCatalogueSource(nullptr);
    // A new file is needed here, because the earlier ones keep the icon they have already found.
    // Without a source the answer is none, not an error.
    auto* lone = files->InternalAdd(u"b.pdf", String(), false);
    EXPECT_FALSE(lone->GetIcon());
}

// The class of applications as the demo stores them: zipped, enciphered, hashed.
Ref<TDataClass> AppClass(TDocumentHost& AHost) {
    // Security is off only while the definition and the settings are written, as in the icon
    // class.
    auto cls = Make<TDataClass>(AHost.Handle(), AHost.classOfClasses.get(), nullptr);
    cls->SetDisableSecurity(true);
    std::vector<TFieldSpec> fields = SystemFields();
    fields.emplace_back(u"CLSTYP", dtInteger, kSystem);
    fields.emplace_back(u"VER", dtFixString, kSystem);
    fields.emplace_back(u"WVER", dtFixString, kSystem);
    fields.emplace_back(u"WVERC", dtFixString, kSystem);
    fields.emplace_back(u"MAJOR", dtInteger, kSystem);
    fields.emplace_back(u"MINOR", dtInteger, kSystem);
    fields.emplace_back(u"NAME", dtVarString, kValue, TFieldKind::Data, true);
    fields.emplace_back(u"LABEL", dtVarString, kValue);
    fields.emplace_back(u"TYP", dtVarString, kValue);
    cls->SetDefinition(MakeDefinition(u"SYS$APP", u"App", fields).get());
    cls->SetLabel(u"Apps");
    cls->SetType(2);
    // With these three flags the stored bytes differ from the sources, so a fetched file equals
    // its source only if the whole way back works.
    cls->SetFlags(kCompress | kEncrypt | kIntegrity);
    cls->SetModified(false);
    cls->SetDisableSecurity(false);
    AHost.classes.push_back(cls);
    return cls;
}

TEST(DemoApplications, TheStoredFilesOfAnApplicationAreItsSources) {
    TDocumentHost host;
    Ref<TDataClass> apps = AppClass(host);
    const String id = u"D0C00000000000000000000000000001";
    Ref<TDataRecord> app = host.ReadDocument(apps.get(), id);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->GetValueByName(u"NAME").AsString(), u"demo.files");
    auto* files = static_cast<TDocumentFiles*>(app->Files());
    const std::string sources = std::string(QZ_DEMO_DIR) + "/apps/" + StringToUtf8(id) + "/files";
    // Counts files but not folders. Without the check at the end, an empty list would pass the
    // loop unnoticed.
    std::size_t fetched = 0;
    for (TDocumentFile* file : files->AllFiles()) {
        file->Retrieve();
        const std::string source = sources + "/" + StringToUtf8(file->GetName());
        // A folder has no bytes to compare; fetching it has to create the directory.
        if (file->GetIsFolder()) {
            EXPECT_TRUE(LocalIsDirectory(file->Path()));
            continue;
        }
        ++fetched;
        // Content and time are both compared with the source on disk, so the copy must also be
        // given the stored time and not the moment of fetching.
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(file->Path())), testing::ReadBytes(source));
        // Stored as the demo's own time said.
        EXPECT_EQ(MtimeMs(StringToUtf8(file->Path())), MtimeMs(source));
    }
    // The two are "main.js" and "lib/util.js"; the folder "lib" is not counted.
    EXPECT_EQ(fetched, 2u);
    // The file in the subfolder is found by its whole path, and its parent is the same object as
    // the list's entry for "lib".
    EXPECT_EQ(files->GetByName(u"lib/util.js", true)->Parent(), files->GetByName(u"lib", false));
}

TEST(DemoApplications, TheRecordLayerReachesOneFileThroughTheListItKeeps) {
    TDocumentHost host;
    Ref<TDataClass> apps = AppClass(host);
    host.UseCache("through-the-base");
    Ref<TDataRecord> app = host.ReadDocument(apps.get(), u"D0C00000000000000000000000000001");
    // What a layer below the documents layer sees: the base of the list, records of files.
    TDocumentFilesBase* files = app->Files();
    TRecord* util = files->FileByName(u"lib/util.js");
    ASSERT_NE(util, nullptr);
    // Names of files are exact in letter case here, unlike the names of icons.
    EXPECT_EQ(files->FileByName(u"LIB/UTIL.JS"), nullptr);
    const String path = files->LocalPath(util);
    // The path is known before the file is fetched: the cache folder followed directly by the
    // file's name with its subfolder. CacheDir() must therefore end with a separator.
    EXPECT_EQ(path, app->CacheDir() + u"lib/util.js");
    files->RetrieveFile(util, false, String());
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(path)),
              testing::ReadBytes(std::string(QZ_DEMO_DIR) +
                                 "/apps/D0C00000000000000000000000000001/files/lib/util.js"));
    // The application record is not a file of this list, which gives an empty path and no
    // exception.
    EXPECT_EQ(files->LocalPath(app.get()), u"");
}

TEST(DemoApplications, AModuleIsOneFileWhoseCopyIsTheWholeFolder) {
    TDocumentHost host;
    Ref<TDataClass> apps = AppClass(host);
    const String id = u"D0C00000000000000000000000000002";
    Ref<TDataRecord> module = host.ReadDocument(apps.get(), id);
    auto* files = static_cast<TDocumentFiles*>(module->Files());
    // The module shows a single entry with an empty name, where the other application lists its
    // files one by one.
    ASSERT_EQ(files->Count(), 1);
    TDocumentFile* whole = files->Get(0);
    EXPECT_EQ(whole->GetName(), u"");
    whole->Retrieve();
    const std::string sources = std::string(QZ_DEMO_DIR) + "/apps/" + StringToUtf8(id) + "/files";
    // The entry's path is a folder once it has been fetched, so whole trees are compared instead
    // of the bytes of one file.
    EXPECT_EQ(Tree(StringToUtf8(whole->Path())), Tree(sources));
}

TEST(EncodedCopy, StartsWithTheMarkThenLinesOfSeventySixCharacters) {
    TDocumentHost host;
    Ref<TDataClass> apps = AppClass(host);
    Ref<TDataRecord> app = host.ReadDocument(apps.get(), u"D0C00000000000000000000000000001");
    TDocumentFile* main = static_cast<TDocumentFiles*>(app->Files())->GetByName(u"main.js", true);
    // Given a header, Retrieve writes the encoded form to the file's usual path instead of the
    // readable text.
    main->Retrieve(true, kModuleCopyHeader);
    const std::string path = StringToUtf8(main->Path());
    const std::string copy = testing::ReadBytes(path);
    // The mark follows the three bytes of the UTF-8 byte order mark.
    const std::string header = "\xEF\xBB\xBF#encrypted.quor.vane.module#";
    ASSERT_EQ(copy.substr(0, header.size()), header);
    const std::string body = copy.substr(header.size());
    std::size_t at = 0;
    // Walks the body from one line end to the next. When it stops, at is the start of whatever
    // follows the last CR LF, or the end of the body if nothing does.
    for (;;) {
        const std::size_t end = body.find("\r\n", at);
        if (end == std::string::npos) break;
        const std::size_t next = end + 2;
        // Only a line with more text after it must be full. The last one may be shorter, since the
        // length of the text need not fill it.
        if (next < body.size()) {
            EXPECT_EQ(end - at, 76u) << "line at " << at;
        }
        at = next;
    }
    // What remains after the last CR LF must not hold a bare line feed.
    EXPECT_EQ(body.find('\n', at), std::string::npos);
    // OpenSSL takes the body back to the text.
    testing::WriteBytes(path + ".b64", body);
    const std::string cipher = Shell("openssl base64 -d -in '" + path + ".b64'");
    testing::WriteBytes(path + ".bin", cipher);
    const std::string source = testing::ReadBytes(
        std::string(QZ_DEMO_DIR) + "/apps/D0C00000000000000000000000000001/files/main.js");
    EXPECT_EQ(OpensslDecipher(path + ".bin"), source);
    // The project's own reader must give the same text as the OpenSSL route, so writer and reader
    // cannot agree on a private format unnoticed.
    EXPECT_EQ(StringToUtf8(ReadEncodedCopy(Utf8ToString(path), kModuleCopyHeader)), source);
    // A copy is read only under the header it was written with; another header raises an error
    // instead of returning garbled text.
    EXPECT_THROW(ReadEncodedCopy(Utf8ToString(path), u"#other#"), EConvertError);
}

TEST(EncodedCopy, TextIsReadAsItsByteOrderMarkSays) {
    // Without a mark the bytes are read as UTF-8, so C3 A4 becomes one character. The mark itself
    // never appears in the result. The UTF-16 cases hold zero bytes and need their length of 6
    // given: two for the mark and two for each letter, low byte first after FF FE and high byte
    // first after FE FF.
    struct Case {
        std::string bytes;
        String text;
    } cases[] = {
        {"plain \xC3\xA4", u"plain \u00e4"},
        {"\xEF\xBB\xBFmarked", u"marked"},
        {std::string("\xFF\xFEh\0i\0", 6), u"hi"},
        {std::string("\xFE\xFF\0h\0i", 6), u"hi"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace qz
