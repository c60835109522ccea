// The class files of the local cache: their bytes against goldens made with the openssl
// command-line tool, when they are written, read and fetched, and their folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassMetadatas.h"
#include "tests/records/DataClassFixtures.h"

namespace qz {
namespace {

using namespace test;

// Made with
//   printf '%s' TEXT | openssl enc -aes-256-cbc -K 5668335f506c6f736b77656e382b4472756d7834516121
//   5a697274656c372377 -iv 527a35266d7570652b34314b776f3871 -base64 -A
// (cFileEncryptKey and cFileEncryptIV in hexadecimal), wrapped by hand after every 76
// characters with CR LF, the marker in front.
const char16_t* const kNonAscii = u"Grüße aus Zürich: Καλημέρα ✓";
const char16_t* const kNonAsciiFile =
    u"#encrypted.quor.vane.class#HUT0nPNzFDRlU+ZviBCcQisPFfFeL9MRPhkxdQ/ndPHfQMi/Y6EiOSJ1rXZvXRnd";
// 100 bytes: 112 bytes of cipher text, 152 Base64 characters, so the file ends in CR LF.
const char16_t* const kTwoLines =
    u"// A script of one hundred bytes: 112 bytes of cipher text, 152 Base64 characters, two "
    u"full lines...";
const char16_t* const kTwoLinesFile =
    u"#encrypted.quor.vane.class#"
    u"39ZCQ2rJph3hS2jAR7w2i7w9U4zF465tOm+1M44GCc9Bvl6K6atZMwvod5VVFabbEvrQyXSMqX51\r\n"
    u"R1BsmjOD7J9AcB+wqwKr1XR8s5E2cOLcMJXUl34CSCKkogsjySqJgzZwP++7AqTxax4yCIKR2A==\r\n";

std::int64_t ModifiedMs(const std::string& APath) {
    struct stat st {};
    EXPECT_EQ(::stat(APath.c_str(), &st), 0) << APath;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

mode_t Mode(const std::string& APath) {
    struct stat st {};
    EXPECT_EQ(::stat(APath.c_str(), &st), 0) << APath;
    return st.st_mode;
}

TEST(ClassFileFormat, TextsAgainstGoldensOfTheOpensslTool) {
    struct Case {
        const char* what;
        const char16_t* text;
        const char16_t* file;
    };
    const Case cases[] = {
        {"non-ASCII text", kNonAscii, kNonAsciiFile},
        {"two full lines", kTwoLines, kTwoLinesFile},
        {"empty text", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EncodeClassFile(c.text), c.file);
        EXPECT_EQ(DecodeClassFile(c.file), c.text);
    }
    // Content without the marker is read as it is.
    EXPECT_EQ(DecodeClassFile(u"plain text"), u"plain text");
    EXPECT_ANY_THROW(DecodeClassFile(u"#encrypted.quor.vane.class#AAAA"));
}

TEST(ClassFiles, SavingWritesTheGoldenBytesReadOnlyWithTheClassTime) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    ASSERT_NE(order, nullptr);
    order->SetScript(kNonAscii);
    order->SetAttributesLayoutCode(kTwoLines);
    order->SaveClassMeta();
    const std::string folder = host.Native(order->CacheDir());
    EXPECT_EQ(folder, host.Native(host.ClassesRoot()) + "Orders_" + StringToUtf8(kDemoOrder) + "/");
    EXPECT_EQ(testing::ReadBytes(folder + "script.js"), StringToUtf8(kNonAsciiFile));
    EXPECT_EQ(testing::ReadBytes(folder + "layout.js"), StringToUtf8(kTwoLinesFile));
    const std::int64_t mdat = DateTimeToUnixMs(LocalToUTC(order->GetModificationDate()));
    EXPECT_EQ(mdat, DateTimeToUnixMs(EncodeDateTime({2024, 3, 2, 10, 0, 0, 0})));
    for (const char* file : {"class.xml", "layout.js", "script.js"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Mode(folder + file) & 0222, 0u);
        EXPECT_EQ(ModifiedMs(folder + file), mdat);
    }
    // An empty text is an empty file.
    order->SetScript(u"");
    order->SaveClassMeta();
    EXPECT_EQ(testing::ReadBytes(folder + "script.js"), "");
    EXPECT_EQ(Mode(folder + "script.js") & 0222, 0u);
}

TEST(ClassFiles, ASecondSaveLeavesFileAndTimeAlone) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    order->SetScript(kTwoLines);
    order->SaveClassMeta();
    const std::string script = host.Native(order->CacheDir()) + "script.js";
    // Another time than the class's, so that a rewrite would show.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, script.c_str(), times, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(script.c_str(), &before), 0);
    host.ForgetSent();
    order->SaveClassMeta();
    struct stat after {};
    ASSERT_EQ(::stat(script.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_TRUE(host.Sent().empty());
}

// Other runs on the same cache read the class files at any moment: a changed file is a new file
// put in the old one's place, never the old one truncated and written again.
TEST(ClassFiles, AChangedFileTakesTheOldOnesPlaceWhole) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    order->SetScript(kTwoLines);
    order->SaveClassMeta();
    const std::string folder = host.Native(order->CacheDir());
    const std::string script = folder + "script.js";
    struct stat before {};
    ASSERT_EQ(::stat(script.c_str(), &before), 0);
    // A reader that opened the old file keeps reading the old bytes whole.
    std::ifstream reader(script, std::ios::binary);
    order->SetScript(kNonAscii);
    order->SaveClassMeta();
    struct stat after {};
    ASSERT_EQ(::stat(script.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0222, 0u);
    EXPECT_EQ(testing::ReadBytes(script), StringToUtf8(kNonAsciiFile));
    const std::string old((std::istreambuf_iterator<char>(reader)),
                          std::istreambuf_iterator<char>());
    EXPECT_EQ(old, StringToUtf8(kTwoLinesFile));
    // Nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"class.xml", "layout.js", "script.js"}));
}

TEST(ClassFiles, AFileThatCannotBeCreatedFailsWithinTheRetryLimit) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    const std::string folder = host.Native(order->CacheDir());
    ASSERT_EQ(::unlink((folder + "class.xml").c_str()), 0);
    // A folder where the file belongs: creating it fails whatever the rights.
    std::filesystem::create_directory(folder + "class.xml");
    order->GetDefinition()->SetCategory(u"Changed");
    EXPECT_THROW(order->SaveClassMeta(), EStreamError);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "class.xml"));
}

TEST(ClassFiles, AStoredClassReadsItsFilesWithoutAskingTheServer) {
    TClassHost host;
    host.Classes();
    // A new session over the same cache: the classes have not changed since the mark.
    host.LogIn();
    Ref<TDataClasses> classes = host.Classes();
    host.ForgetSent();
    TDataClass* order = classes->GetByID(kDemoOrder);
    EXPECT_EQ(order->GetScript(), u"// Orders hold their lines as details.\n");
    EXPECT_EQ(order->GetAttributesLayoutCode(), u"[\r\n\t{ name: \"NUMBER\" }\r\n]");
    EXPECT_EQ(order->GetDefinition()->GetName(), u"DemoOrder");
    EXPECT_NE(order->GetFields()->ByName(u"CUSTOMER"), nullptr);
    EXPECT_FALSE(order->IsModified());
    EXPECT_TRUE(host.Sent().empty()) << StringToUtf8(host.SentPaths().front());
}

TEST(ClassFiles, TwoClassesLabelledAlikeKeepTheirOwnFolders) {
    TClassHost host;
    host.Classes();
    host.LogIn();
    Ref<TDataClasses> classes = host.Classes();
    host.ForgetSent();
    TDataClass* contact = classes->GetByID(kDemoContact);
    TDataClass* person = classes->GetByID(kDemoPerson);
    ASSERT_EQ(contact->GetLabel(), person->GetLabel());
    EXPECT_NE(contact->CacheDir(), person->CacheDir());
    EXPECT_EQ(contact->GetScript(), u"// contacts\n");
    EXPECT_EQ(person->GetScript(), u"// people\n");
    EXPECT_NE(contact->GetFields()->ByName(u"PHONE"), nullptr);
    EXPECT_EQ(contact->GetFields()->ByName(u"BIRTHDAY"), nullptr);
    EXPECT_NE(person->GetFields()->ByName(u"BIRTHDAY"), nullptr);
    EXPECT_TRUE(host.Sent().empty());
}

TEST(ClassFiles, AMissingOrUndecipherableFileIsFetched) {
    TClassHost host;
    host.Classes();
    host.LogIn();
    Ref<TDataClasses> classes = host.Classes();
    TDataClass* order = classes->GetByID(kDemoOrder);
    const std::string folder = host.Native(order->CacheDir());
    ::chmod((folder + "class.xml").c_str(), 0644);
    PutFile(folder + "class.xml", "#encrypted.quor.vane.class#not a cipher text");
    ::unlink((folder + "script.js").c_str());
    host.ForgetSent();
    EXPECT_EQ(order->GetDefinition()->GetName(), u"DemoOrder");
    EXPECT_EQ(order->GetScript(), u"// Orders hold their lines as details.\n");
    const std::vector<TTestRequest> sent = host.Sent();
    ASSERT_EQ(sent.size(), 1u);  // the fetch wrote every file again
    EXPECT_EQ(sent[0].path, u"/dataclass/metadata");
    EXPECT_EQ(sent[0].Param(u"ID").AsString(), kDemoOrder);
    EXPECT_TRUE(sent[0].Param(u"MDAT").IsEmpty());
    EXPECT_EQ(DecodeClassFile(Utf8ToString(testing::ReadBytes(folder + "class.xml"))),
              order->GetDefinition()->ToString());
}

TEST(ClassFiles, AFetchThatFailsTooRaisesAndKeepsNothing) {
    TRecordFaults faults;
    ASSERT_TRUE(faults.Add(u"fail=/dataclass/metadata:2"));
    TClassHost host(String(), true, faults);
    Ref<TDataClasses> classes = host.Classes();
    TDataClass* order = classes->GetByID(kDemoOrder);
    const std::string folder = host.Native(order->CacheDir());
    ::chmod((folder + "class.xml").c_str(), 0644);
    PutFile(folder + "class.xml", "#encrypted.quor.vane.class#not a cipher text");
    host.ForgetSent();
    // Reloading reads the undecipherable file, fetches, and the fetch fails.
    EXPECT_EQ(Raised([&] { order->ReloadDefinition(); }),
              u"Injected failure of /dataclass/metadata #2");
    EXPECT_FALSE(order->GetIsDefinitionCreated());
    // The next call asks again, and this time the server answers.
    EXPECT_EQ(order->GetDefinition()->GetName(), u"DemoOrder");
    EXPECT_EQ(host.SentPaths(),
              (std::vector<String>{u"/dataclass/metadata", u"/dataclass/metadata"}));
}

TEST(ClassFiles, ANewClassHasAnEmptyDefinitionAndReadsNothing) {
    TClassHost host;
    Ref<TDataClasses> classes = host.Classes();
    host.ForgetSent();
    Ref<TRecord> added = classes->Add();
    auto* cls = static_cast<TDataClass*>(added.get());
    EXPECT_EQ(cls->GetDefinition()->GetFields()->Count(), 0);
    EXPECT_EQ(cls->GetScript(), u"");
    EXPECT_EQ(cls->GetAttributesLayoutCode(), u"");
    EXPECT_TRUE(host.Sent().empty());
}

// ---- the incremental fetch
// ---------------------------------------------------------------------------

TEST(ClassMetasFetch, WithoutAMarkEveryClassComesAndTheMarkIsTheFetchsStart) {
    TClassHost host;
    host.Classes();
    EXPECT_TRUE(host.Sent()[1].Param(u"MDAT").IsEmpty());
    EXPECT_EQ(ReadClassMetasMark(host.ClassesRoot()), FetchClock());
    // Every class has its files.
    TDataClass* person = host.Class(kDemoPerson);
    EXPECT_TRUE(PathExists(host.Native(person->CacheDir()) + "class.xml"));
    // The next session sends the mark, and nothing changed since.
    SetRecordClock([] { return FetchClock() + 1; });
    host.LogIn();
    host.Classes();
    const std::vector<TTestRequest> sent = host.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(V2DateTime(sent[1].Param(u"MDAT")), FetchClock());
    // An empty answer leaves the mark as it was.
    EXPECT_EQ(ReadClassMetasMark(host.ClassesRoot()), FetchClock());
}

TEST(ClassMetasFetch, AnEmptyAnswerWritesNoMark) {
    TClassHost host(String(), false);
    Ref<TDataClasses> classes = host.Classes();
    EXPECT_EQ(classes->Count(), 0);
    EXPECT_EQ(host.SentPaths(), (std::vector<String>{u"/record/read", u"/dataclass/metadata"}));
    EXPECT_FALSE(PathExists(host.Native(host.ClassesRoot() + kClassMetasMarkFile)));
}

TEST(ClassMetasFetch, AnItemThatDoesNotLoadIsReportedAndTheOthersAreApplied) {
    TRecordFaults faults;
    // The documents come second among the metadata the server sends.
    ASSERT_TRUE(faults.Add(u"bad-metadata=" + String(kDemoDocument)));
    TClassHost host(String(), true, faults);
    const std::vector<TStoredClassMeta> metas = host.handlers.ClassMetas();
    // An item of a class the client does not know is skipped.
    host.handlers.PutClassMeta(
        {u"F0000000000000000000000000000001", metas[0].definition, u"", u"", metas[0].modified});
    // Stale files of the class that fails to load.
    const String documentFolder = ClassFolder(u"Documents", kDemoDocument, u"test", u"test");
    for (const char* file : {"class.xml", "layout.js", "script.js"})
        PutFile(host.Native(documentFolder) + file, "stale");
    std::size_t bad = 0;
    for (; bad < metas.size(); ++bad)
        if (metas[bad].id == kDemoDocument) break;
    ASSERT_GT(bad, 0u);
    ASSERT_LT(bad + 1, metas.size());

    Ref<TDataClasses> classes;
    ASSERT_NO_THROW(classes = host.Classes());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].rfind("2:Class metadata of DemoDocument could not be applied: ", 0),
              0u)
        << host.errors[0];
    for (const char* file : {"class.xml", "layout.js", "script.js"})
        EXPECT_FALSE(PathExists(host.Native(documentFolder) + file)) << file;
    // The item after the bad one was applied.
    TDataClass* next = classes->GetByID(metas[bad + 1].id);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(PathExists(host.Native(next->CacheDir()) + "class.xml"));
    EXPECT_EQ(ReadClassMetasMark(host.ClassesRoot()), FetchClock());

    // Only reading the bad class's definition fails, after its own fetch.
    host.ForgetSent();
    TDataClass* document = classes->GetByID(kDemoDocument);
    EXPECT_FALSE(document->GetIsDefinitionCreated());
    EXPECT_ANY_THROW(document->GetDefinition());
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/metadata"});
    EXPECT_EQ(host.Sent()[0].Param(u"ID").AsString(), kDemoDocument);
    EXPECT_FALSE(document->GetIsDefinitionCreated());
    EXPECT_EQ(next->GetDefinition()->GetName(), next->GetName());

    // The next session sends the mark.
    host.LogIn();
    host.Classes();
    EXPECT_EQ(V2DateTime(host.Sent()[1].Param(u"MDAT")), FetchClock());
}

TEST(ClassMetasFetch, TheMarkStaysOldWhenAFailedClassKeepsItsFiles) {
    TRecordFaults faults;
    ASSERT_TRUE(faults.Add(u"bad-metadata=" + String(kDemoDocument)));
    TClassHost host(String(), true, faults);
    // The failing class's folder is reached through a link: its files cannot be deleted.
    const std::string outside = host.scratch / "outside";
    PutFile(outside + "/class.xml", "stale");
    std::filesystem::create_directories(host.Native(host.ClassesRoot()));
    std::filesystem::create_directory_symlink(
        outside, host.Native(host.ClassesRoot()) + "Documents_" + StringToUtf8(kDemoDocument));
    host.Classes();
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(testing::ReadBytes(outside + "/class.xml"), "stale");
    EXPECT_EQ(ReadClassMetasMark(host.ClassesRoot()), 0);
    EXPECT_FALSE(PathExists(host.Native(host.ClassesRoot() + kClassMetasMarkFile)));
}

}  // namespace
}  // namespace qz
