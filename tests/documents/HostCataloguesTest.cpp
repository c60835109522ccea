// The catalogues kept for hosts and the certificates: file viewers with plug-ins built beside the
// tests, link destinations and new-file templates read from the test server, and the certificate
// files of "SYS$CERT" records.
#include <gtest/gtest.h>

#include <filesystem>

#include "Client/Documents/Certificates.h"
#include "Client/Documents/DocumentCatalogues.h"
#include "Client/Documents/FileViewers.h"
#include "Client/Documents/Generators.h"
#include "Client/Documents/LinkDestinations.h"
#include "Client/Documents/NewFileTemplates.h"
#include "Common/Foundation/Core/BaseError.h"
#include "tests/documents/DocumentsFixtures.h"
#include "tests/support/FakeCatalogues.h"

namespace qz {
namespace {

using namespace test;

// A stored system class of AName with the document fields (type 2) and AFields.
Ref<TDataClass> SystemClass(TDocumentHost& AHost, const String& AName,
                            const std::vector<TFieldSpec>& AFields) {
    // Security stays off only while the class is being filled in and is back on before the class
    // joins the host's list.
    auto cls = Make<TDataClass>(AHost.Handle(), AHost.classOfClasses.get(), nullptr);
    cls->SetDisableSecurity(true);
    std::vector<TFieldSpec> all = SystemFields();
    // These names and the integers below come on top of what SystemFields() gives. AFields is
    // appended last, so a caller lists just the fields peculiar to its class.
    for (const char16_t* name : {u"VER", u"VERC", u"WVER", u"WVERC"})
        all.emplace_back(name, dtFixString, kSystem);
    for (const char16_t* name : {u"VERD", u"WVERD"}) all.emplace_back(name, dtDateTime, kSystem);
    all.emplace_back(u"MAJOR", dtInteger, kSystem);
    all.emplace_back(u"MINOR", dtInteger, kSystem);
    all.emplace_back(u"CLSTYP", dtInteger, kSystem);
    all.insert(all.end(), AFields.begin(), AFields.end());
    // The second name is the class name in lower case: "SYS$VIEWER" is also known as "sys$viewer".
    cls->SetDefinition(MakeDefinition(AName, LowerCase(AName), all).get());
    cls->SetLabel(AName);
    cls->SetFlags(0);
    cls->SetType(2);
    cls->SetID(Variant(NewGuid()));
    // Cleared after all the setters, so that the class handed out counts as unchanged.
    cls->SetModified(false);
    cls->SetDisableSecurity(false);
    AHost.classes.push_back(cls);
    return cls;
}

// Builds one stored row: a fresh ID, the class name, then AValues in the order given. The new ID
// on each call keeps several rows of one class apart. Values are appended, not merged, so ID and
// CLS should not be given again in AValues.
TStoredRow Row(const String& AClass, std::vector<std::pair<String, Variant>> AValues) {
    TStoredRow row = {{u"ID", Variant(NewGuid())}, {u"CLS", Variant(AClass)}};
    row.insert(row.end(), AValues.begin(), AValues.end());
    return row;
}

// The literal becomes a String first, so the Variant holds text and not whatever a bare pointer
// would convert to.
Variant Text(const char16_t* AText) {
    return Variant(String(AText));
}

// ---- file viewers
// --------------------------------------------------------------------------------

class FileViewersTest : public ::testing::Test {
  protected:
    // Points the viewer folder at a directory inside the host's scratch area. The folder is handed
    // over with its closing slash, and it must exist before a test copies a plug-in into it.
    FileViewersTest() {
        viewerClass = SystemClass(host, u"SYS$VIEWER",
                                  {{u"TYP", dtVarString, kValue},
                                   {u"LIB", dtVarString, kValue},
                                   {u"FILELIMIT", dtInteger, kValue}});
        folder = host.scratch / "viewers";
        std::filesystem::create_directories(folder);
        SetFileViewerFolder(Utf8ToString(folder.string()) + u"/");
    }
    // The folder setting lives outside the fixture, so it is emptied again; otherwise a later test
    // would still look in this test's directory.
    ~FileViewersTest() override { SetFileViewerFolder(String()); }

    // Stores one row per pair of type and library, then opens a new list over the class. The rows
    // go in first because the list reads them when it opens. They stay on the server for the rest
    // of the test, so a later call sees them too. An empty ARows adds nothing and suits tests that
    // make their own records.
    Ref<TFileViewers> Open(const std::vector<std::pair<const char16_t*, const char16_t*>>& ARows) {
        for (const auto& [type, lib] : ARows)
            host.server.Records().PutRow(
                u"SYS$VIEWER", Row(u"SYS$VIEWER", {{u"TYP", Text(type)}, {u"LIB", Text(lib)}}));
        auto viewers = Make<TFileViewers>(host.Handle(), viewerClass.get());
        host.lists.push_back(viewers);
        viewers->Open();
        return viewers;
    }
    // Copies a built plug-in into the viewers folder under AName, which may include a subfolder
    // that already exists. Overwriting lets a test replace a library under the same name, as is
    // done with "broken.so".
    void Install(const char* APlugin, const std::string& AName) {
        std::filesystem::copy_file(APlugin, folder / AName,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Sends the viewer a method name with empty arguments and gives the answer as UTF-8, which
    // compares with plain literals and prints readably on failure.
    static std::string Ask(IFileViewer* AViewer, const char16_t* AMethod) {
        return StringToUtf8(AViewer->Call(AMethod, u""));
    }

    TDocumentHost host;
    Ref<TDataClass> viewerClass;
    std::filesystem::path folder;
};

// Dots and case are ignored on both sides: the row stored as ".pdf" answers "PDF" and "..Pdf", and
// the row "txt" answers ".TXT". A type without a row of its own, such as "docx", goes to the "*"
// row. An empty type finds nothing, not even the star.
TEST_F(FileViewersTest, TypesAreFoundWithoutDotsAndCaseAndTheStarTakesTheRest) {
    Ref<TFileViewers> viewers = Open({{u".pdf", u"pdf"}, {u"txt", u"text"}, {u"*", u"any"}});
    const struct {
        const char16_t* asked;
        const char* lib;  // "" for none
    } cases[] = {
        {u"PDF", "pdf"},   {u".pdf", "pdf"}, {u"..Pdf", "pdf"},
        {u".TXT", "text"}, {u"docx", "any"}, {u"", ""},
    };
    for (const auto& c : cases) {
        TFileView* found = viewers->GetByFileType(c.asked);
        // A missing view is turned into an empty string, so one comparison covers both the hits
        // and the case that must find none.
        EXPECT_EQ(found ? StringToUtf8(found->GetLibrary_()) : std::string(), c.lib)
            << StringToUtf8(c.asked);
    }
}

TEST_F(FileViewersTest, AFolderLibraryMakesAViewerThatReportsItsType) {
    // LIB says just "pdf", while the installed file is "pdf.x64.so": the loader has to add the
    // longer ending itself.
    Install(QZ_TEST_VIEWER, "pdf.x64.so");
    Ref<TFileViewers> viewers = Open({{u".pdf", u"pdf"}});
    TFileView* view = viewers->GetByFileType(u"PDF");
    ASSERT_TRUE(view);
    // Finding the row does not load its library; CreateViewer does that on demand, as the second
    // Loaded() check shows.
    EXPECT_FALSE(view->Loaded());
    TFileViewerRef viewer = view->CreateViewer(-1);
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(view->Loaded());
    // The viewer reports the type as the row spells it, with the dot, not the "PDF" that was asked
    // for.
    EXPECT_EQ(Ask(viewer.get(), u"fileType"), ".pdf");
    // The -1 given to CreateViewer reaches the plug-in unchanged as its parent.
    EXPECT_EQ(Ask(viewer.get(), u"parent"), "-1");
    void* same = nullptr;
    // By the COM convention 0 means success, and the pointer handed out carries its own reference.
    // The Release below gives that one back; the reference held by viewer is separate.
    EXPECT_EQ(viewer->QueryInterface(kFileViewerGuid, &same), 0);
    EXPECT_EQ(same, viewer.get());
    viewer->Release();
}

TEST_F(FileViewersTest, MissingLibrariesAndLibrariesWithoutTheEntryPointAreRefused) {
    // Both libraries are absent at first. Opening the list and finding a row work all the same,
    // because the folder is consulted only on loading.
    Ref<TFileViewers> viewers = Open({{u"pdf", u"pdf.view"}, {u"doc", u"broken"}});
    const String base = Utf8ToString(folder.string()) + u"/pdf.view";
    try {
        viewers->GetByFileType(u"pdf")->LoadViewer();
        FAIL() << "loaded";
    } catch (const Exception& e) {
        // The message has to name both files that were looked for, with the full LIB kept in
        // front: "pdf.view.so" and "pdf.view.x64.so".
        EXPECT_EQ(e.Message(),
                  u"Viewer library " + base + u".so or " + base + u".x64.so) does not exists!");
    }
    // The last dotted part of LIB is the one the extension replaces.
    Install(QZ_TEST_VIEWER, "pdf.so");
    // The same list is asked again after its earlier failure, so a missing library is not
    // remembered as missing. Here "pdf.view" leads to "pdf.so".
    EXPECT_EQ(Ask(viewers->GetByFileType(u"pdf")->CreateViewer(-1).get(), u"fileType"), "pdf");
    Install(QZ_TEST_NOVIEWER, "broken.so");
    TFileView* broken = viewers->GetByFileType(u"doc");
    // Two rounds show that a refused library leaves nothing behind: the second call must raise the
    // error again instead of returning as if the library were loaded.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            broken->LoadViewer();
            FAIL() << "loaded";
        } catch (const Exception& e) {
            // Only the name of the entry point is looked for, so the rest of the wording is left
            // open.
            EXPECT_NE(e.Message().find(u"CreateViewer"), String::npos) << e.what();
        }
        EXPECT_FALSE(broken->Loaded());
        EXPECT_FALSE(broken->IsValid());
    }
    // The next call tries again and finds the library that now has the entry point.
    Install(QZ_TEST_VIEWER, "broken.so");
    // This is the very record that failed twice above; its state must not keep it from loading the
    // replaced file.
    TFileViewerRef viewer = broken->CreateViewer(-1);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(Ask(viewer.get(), u"fileType"), "doc");
}

// LIB comes from the server: anything but one file name of the viewers folder is refused
// before a library is loaded, even when a loadable viewer waits where it points.
TEST_F(FileViewersTest, HostileLibraryNamesAreRefusedBeforeLoading) {
    // The directory lies beside the viewers folder, so "../outside/evil" really leads to a
    // loadable plug-in. A loader without the check would succeed here and not merely miss the
    // file.
    const std::filesystem::path outside = host.scratch / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::copy_file(QZ_TEST_VIEWER, outside / "evil.so",
                               std::filesystem::copy_options::overwrite_existing);
    // The subfolder has to exist, or "sub/../../outside/evil" could not be resolved on disk and
    // would fail for the wrong reason.
    std::filesystem::create_directories(folder / "sub");
    Install(QZ_TEST_VIEWER, "sub/inner.so");
    std::filesystem::create_symlink(outside / "evil.so", folder / "linked.so");
    const String outsideEvil = Utf8ToString((outside / "evil").string());
    // The names leave out ".so", as LIB does. The last one is built with an explicit length of 6,
    // because otherwise the string would end at its zero character and become plain "evil".
    const String cases[] = {
        u"../outside/evil",
        u"sub/../../outside/evil",
        outsideEvil,         // rooted
        u"/" + outsideEvil,  // rooted twice
        u"..\\outside\\evil",
        u"sub/inner",  // a path, though inside the folder
        u"linked",     // a link that leaves the folder
        u"..",
        u".",
        u"",
        String(u"evil\0x", 6),
    };
    for (const String& lib : cases) {
        SCOPED_TRACE(StringToUtf8(lib));
        // The list is opened empty and the name is set straight on a new record, so each case
        // reaches the loader exactly as written, without passing through a stored row.
        Ref<TFileViewers> viewers = Open({});
        Ref<TDataRecord> record = viewers->AddRecord();
        auto* view = dynamic_cast<TFileView*>(record.get());
        ASSERT_TRUE(view);
        view->SetFileType(u"pdf");
        view->SetLibrary_(lib);
        try {
            TFileViewerRef viewer = view->CreateViewer(-1);
            // ADD_FAILURE does not leave the test as FAIL would, so the remaining names are still
            // tried. The text tells which viewer was loaded.
            ADD_FAILURE() << "loaded: "
                          << (viewer ? Ask(viewer.get(), u"fileType") : std::string());
        } catch (const Exception& e) {
            // The refusal must have this exact text with the name in it. A "does not exists" error
            // would mean that the name had got as far as the search for a file.
            EXPECT_EQ(e.Message(), u"The viewer library name '" + lib +
                                       u"' does not name a file of the viewers folder");
        }
        EXPECT_FALSE(view->Loaded());
    }
    // A plain name in the folder still loads.
    Install(QZ_TEST_VIEWER, "plain.so");
    // The counterpart to the refusals: it shows that the check does not simply turn every name
    // away.
    Ref<TFileViewers> viewers = Open({{u"txt", u"plain"}});
    EXPECT_EQ(Ask(viewers->GetByFileType(u"txt")->CreateViewer(-1).get(), u"fileType"), "txt");
}

TEST_F(FileViewersTest, ALibraryAmongTheRecordsFilesWinsOverTheFolder) {
    // The folder's "pdf.so" matches LIB but lacks the entry point. If the folder were used,
    // CreateViewer would raise an error, so a working viewer proves that the record's own file was
    // taken.
    Install(QZ_TEST_NOVIEWER, "pdf.so");
    Ref<TFileViewers> viewers = Open({});
    Ref<TDataRecord> record = viewers->AddRecord();
    auto* view = dynamic_cast<TFileView*>(record.get());
    ASSERT_TRUE(view);
    view->SetFileType(u"pdf");
    view->SetLibrary_(u"pdf");
    // The record is never saved here; the files are added from local paths and must be usable from
    // there.
    auto* files = dynamic_cast<TDocumentFiles*>(view->Files());
    ASSERT_TRUE(files);
    // A file with another platform's library ending comes first and holds plain text. It must be
    // passed over in favour of "viewer.so".
    files->Add(u"viewer.dll", host.Source("viewer.dll", "not a library here"));
    files->Add(u"viewer.so", Utf8ToString(QZ_TEST_VIEWER));
    TFileViewerRef viewer = view->CreateViewer(-1);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(Ask(viewer.get(), u"fileType"), "pdf");
}

// ---- link destinations and templates ----------------------------------------------------------

TEST(HostCatalogues, LinkDestinationsOfASourceClassAreAskedForByScls) {
    TDocumentHost host;
    Ref<TDataClass> links = SystemClass(host, u"SYS$LINKDEST",
                                        {{u"NAME", dtVarString, kValue},
                                         {u"SCLS", dtVarString, kValue},
                                         {u"TCLS", dtVarString, kValue},
                                         {u"TDCLS", dtVarString, kValue},
                                         {u"TFIELD", dtVarString, kValue},
                                         {u"TSRC", dtVarString, kValue}});
    Ref<TDataClass> orders = host.AddDocumentClass(u"Orders", 0);
    host.server.Records().PutRow(u"SYS$LINKDEST",
                                 Row(u"SYS$LINKDEST", {{u"NAME", Text(u"to invoice")},
                                                       {u"SCLS", Text(u"Orders")},
                                                       {u"TCLS", Text(u"Invoices")},
                                                       {u"TFIELD", Text(u"ORDERID")}}));
    // A rule whose SCLS is null belongs to no source class. It is the one found further down under
    // the empty class name.
    host.server.Records().PutRow(
        u"SYS$LINKDEST",
        Row(u"SYS$LINKDEST", {{u"NAME", Text(u"anywhere")}, {u"SCLS", Variant::Null()}}));
    // With no source class the list reads all the rules; with one, the restriction goes into the
    // condition sent to the server.
    auto all = Make<TLinkDestinations>(host.Handle(), links.get(), nullptr);
    all->Open();
    auto ofOrders = Make<TLinkDestinations>(host.Handle(), links.get(), orders.get());
    ofOrders->Open();
    const std::vector<TTestRequest> reads = host.Sent(u"/record/read");
    // Other reads may come first, so the two of interest are counted from the end. This relies on
    // the plain list being opened before the filtered one and on nothing being read in between.
    ASSERT_GE(reads.size(), 2u);
    const String plain = V2Str(reads[reads.size() - 2].Param(u"condition"));
    const String filtered = V2Str(reads.back().Param(u"condition"));
    EXPECT_EQ(plain.find(u"SCLS"), String::npos) << StringToUtf8(plain);
    EXPECT_NE(filtered.find(u"SCLS"), String::npos) << StringToUtf8(filtered);
    EXPECT_NE(filtered.find(u"Orders"), String::npos) << StringToUtf8(filtered);
    for (const TTestRequest* r : {&reads[reads.size() - 2], &reads.back()})
        EXPECT_NE(V2Str(r->Param(u"sort")).find(u"NAME"), String::npos);

    // Lookups by class name and by rule name are exact in letter case: "Orders" and "anywhere" are
    // found, "orders" and "Anywhere" are not.
    TLinkDestination* rule = all->GetBySourceClassName(u"Orders");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->GetName(), u"to invoice");
    EXPECT_EQ(rule->GetDestinationClassName(), u"Invoices");
    EXPECT_EQ(rule->GetDestinationFieldName(), u"ORDERID");
    // The stored row has no TDCLS value at all, which reads as an empty name and not as an error.
    EXPECT_EQ(rule->GetDestinationDetailClassName(), u"");
    EXPECT_FALSE(all->GetBySourceClassName(u"orders"));
    // The null SCLS reads as an empty string, so asking for "" gives the "anywhere" rule.
    ASSERT_TRUE(all->GetBySourceClassName(u""));
    EXPECT_EQ(all->GetBySourceClassName(u"")->GetName(), u"anywhere");
    EXPECT_TRUE(all->GetByName(u"anywhere"));
    EXPECT_FALSE(all->GetByName(u"Anywhere"));
}

TEST(HostCatalogues, TemplatesAreReadInTypOrderWithoutSecurity) {
    TDocumentHost host;
    Ref<TDataClass> templates = SystemClass(host, u"SYS$NEWFILE",
                                            {{u"NAME", dtVarString, kValue},
                                             {u"TYP", dtVarString, kValue},
                                             {u"ICON", dtVarString, kValue}});
    // "Word" is stored before "Excel", the reverse of TYP order. The test looks at the sort the
    // list asks for, not at the order of the answer.
    for (const auto& [name, typ] : {std::pair{u"Letter", u"Word"}, {u"Sheet", u"Excel"}})
        host.server.Records().PutRow(
            u"SYS$NEWFILE", Row(u"SYS$NEWFILE", {{u"NAME", Text(name)}, {u"TYP", Text(typ)}}));
    auto list = Make<TNewFileTemplates>(host.Handle(), templates.get());
    list->Open();
    const std::vector<TTestRequest> reads = host.Sent(u"/record/read");
    ASSERT_FALSE(reads.empty());
    EXPECT_NE(V2Str(reads.back().Param(u"sort")).find(u"TYP"), String::npos);
    // The test never sets this; the list turns security off for itself.
    EXPECT_TRUE(list->DisableSecurity());
    // Unlike the file types of viewers, this label must match in letter case: "Word" is found,
    // "word" is not.
    ASSERT_TRUE(list->GetByFileTypeLabel(u"Word"));
    EXPECT_EQ(list->GetByFileTypeLabel(u"Word")->GetName(), u"Letter");
    EXPECT_FALSE(list->GetByFileTypeLabel(u"word"));
    EXPECT_EQ(list->GetByName(u"Sheet")->GetFileTypeLabel(), u"Excel");
    // The rows carry no ICON value, and a template without one gives no icon.
    EXPECT_FALSE(list->GetByName(u"Sheet")->GetIcon());
}

// ---- certificates
// --------------------------------------------------------------------------------

TEST(Certificates, TheCertFileIsFetchedAddedAndMissingOnesAreNamed) {
    TDocumentHost host;
    Ref<TDataClass> certs = SystemClass(host, u"SYS$CERT",
                                        {{u"NAME", dtVarString, kValue},
                                         {u"PWD", dtVarString, kValue},
                                         {u"EDAT", dtDateTime, kValue}});
    auto list = Make<TCertificates>(host.Handle(), certs.get());
    host.lists.push_back(list);
    Ref<TDataRecord> record = list->AddRecord();
    auto* cert = dynamic_cast<TCertificate*>(record.get());
    ASSERT_TRUE(cert);
    cert->SetName(u"Signing 2025");
    // Each getter is called through a member pointer while the record has no files yet. The two
    // texts differ, and the error must also carry the name of the getter that raised it.
    const struct {
        String (TCertificate::*get)();
        const char16_t* text;
        const char16_t* method;
    } missing[] = {
        {&TCertificate::GetCert, u"Certificate Signing 2025 does not exist in the system!",
         u"GetCert"},
        {&TCertificate::GetCertKey, u"Certificate file Signing 2025 does not exist in the system!",
         u"GetCertKey"},
    };
    for (const auto& c : missing) {
        try {
            (cert->*c.get)();
            FAIL() << "found";
        } catch (const EClientError& e) {
            EXPECT_EQ(e.Message(), c.text);
            EXPECT_EQ(e.Method(), c.method);
        }
    }
    cert->SetCert(host.Source("in/cert.pem", "-----BEGIN CERTIFICATE-----"));
    cert->SetCertKey(host.Source("in/key.pem", "-----BEGIN KEY-----"));
    auto* files = dynamic_cast<TDocumentFiles*>(cert->Files());
    ASSERT_EQ(files->Count(), 2);
    // The source was "cert.pem", but the file is kept under the fixed name "cert", without the
    // extension.
    EXPECT_EQ(files->TRecords::Get<TDocumentFile>(0)->GetName(), u"cert");
    // GetCert returns the path of a local file, not the certificate's text, so its bytes are read
    // from there.
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(cert->GetCert())), "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(cert->GetCertKey())), "-----BEGIN KEY-----");
    // Set again from a file with an extension: the same file, still named "cert", gets the new
    // content.
    cert->SetCert(host.Source("in/cert2.pem", "second"));
    // Still two, certificate and key: setting a certificate again replaces the content and adds no
    // file.
    EXPECT_EQ(files->Count(), 2);
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(cert->GetCert())), "second");
    EXPECT_EQ(files->TRecords::Get<TDocumentFile>(0)->GetName(), u"cert");
}

// The session's slots with the documents layer's makers over a class list the test fills.
class SessionCatalogues : public ::testing::Test {
  protected:
    // The present layers are saved before anything is changed. Members are built before this body
    // runs, so the host and its session are created while the earlier layers are still in place.
    SessionCatalogues() : saved(SessionLayers()) {
        classes = Make<TFakeDataClasses>("classes", nullptr);
        TSessionLayers layers = SessionLayers();
        InstallDocumentCatalogues(layers);
        // This slot is set last, so the test's own class list stands whatever the documents layer
        // installs. The maker refers to the fixture and must not be called after it is gone.
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        InstallSessionLayers(layers);
    }
    // Runs before the members are destroyed, so the host is taken down under the saved layers and
    // the maker above is already out of reach.
    ~SessionCatalogues() override { InstallSessionLayers(saved); }

    TSessionLayers saved;
    TDocumentHost host;
    Ref<TFakeDataClasses> classes;
};

TEST_F(SessionCatalogues, EachListExistsOnlyWithItsClassAndCertificatesAreTheUsersAndGroups) {
    TSession& session = *host.session;
    // The class list is still empty. Each call must give no list, and, as the check after them
    // shows, must not ask the server for records either.
    EXPECT_FALSE(SessionCertificates(session));
    EXPECT_FALSE(SessionFileViewers(session));
    EXPECT_FALSE(SessionNewFileTemplates(session));
    EXPECT_FALSE(SessionLinkDestinations(session));
    EXPECT_TRUE(host.Sent(u"/record/read").empty());
    // The generators need no class.
    ASSERT_TRUE(SessionGenerators(session));
    // Counted after the first call and before any other, so exactly one read belongs to creating
    // the list.
    EXPECT_EQ(host.Sent(u"/generator/read").size(), 1u);
    ASSERT_TRUE(session.GetSystemGenerators());
    EXPECT_EQ(session.GetSystemGenerators()->Count(), SessionGenerators(session)->Count());

    Ref<TDataClass> certs = SystemClass(host, u"SYS$CERT", {{u"NAME", dtVarString, kValue}});
    Ref<TDataClass> links = SystemClass(host, u"SYS$LINKDEST", {{u"NAME", dtVarString, kValue}});
    // The classes appear only now, in the same session. The earlier empty answers must therefore
    // not have been kept.
    classes->classes = {Ref<IDataClass>(certs.get()), Ref<IDataClass>(links.get())};
    Ref<TCertificates> list = SessionCertificates(session);
    ASSERT_TRUE(list);
    // The second call gives the same object, so the session keeps the list once it exists.
    EXPECT_EQ(SessionCertificates(session).get(), list.get());
    ASSERT_TRUE(SessionLinkDestinations(session));
    EXPECT_FALSE(SessionLinkDestinations(session)->SourceClass());
    const std::vector<TTestRequest> reads = host.Sent(u"/record/read");
    // One read for each list, although both were asked for twice. The certificates were asked for
    // first, so theirs is the first request.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(V2Str(reads[0].Param(u"CLS")), u"SYS$CERT");
    // The restriction to owners is part of the request itself, so the server does the selecting.
    const String condition = V2Str(reads[0].Param(u"condition"));
    // The demo user and its one group, Administrators.
    for (const String& owner : {kDemoUserID, String(u"0000000000000000000000000000000A")})
        EXPECT_NE(condition.find(owner), String::npos) << StringToUtf8(condition);
    EXPECT_NE(condition.find(u"OUSR"), String::npos) << StringToUtf8(condition);
}

}  // namespace
}  // namespace qz
