// Package folders: the manifest byte for byte and readable by a JSON reader whatever the
// description holds, the name lists in both spellings, the mode refusals, and names that would
// leave the package folder refused before anything is written or deleted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Client/Applications/Package.h"
#include "Client/Records/DataClass.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Reads in binary mode, so the byte order mark and the line ends reach the comparisons unchanged.
// A file that cannot be opened gives an empty text, which fails a comparison with expected
// content.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the missing parent folders first, as a stream does not create them, and replaces a file
// that is already there. The stream closes at the end of its statement, so the bytes are on disk
// when the function returns.
void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Catches only Exception, so an error of another kind still fails the test. The marker text lets a
// test tell "nothing raised" from any expected message.
String MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

// The name a class entry goes by (its listed name: these packages have no session to make
// classes with).
String NameOf(const Ref<IPackageClass>& AEntry) {
    return dynamic_cast<TPackageClass*>(AEntry->_obj())->Name();
}

// A package with every manifest value filled in. The session handle is empty; the two texts are
// the id and name that the manifest shows under "origin".
Ref<TPackage> Sample() {
    auto p = Make<TPackage>(TSessionHandle(), u"SYS-1", u"Test system");
    p->SetName(u"Orders");
    p->SetDescription(u"Order handling");
    p->SetVersion(u"1.2.0");
    p->SetUrl(u"https://127.0.0.1/orders");
    return p;
}

TEST(Package, ManifestIsTheTemplatePaddedThenFilled) {
    // Lines 1 to 15 of the template are padded to 61 characters before the values go in.
    // Blanks by hand: 61 less the length of the template line, whatever the value's length.
    auto b = [](std::size_t n) { return std::string(n, ' '); };
    // The name line of the template, with ${NAME} between the quotes, has 20 characters, so 61 -
    // 20 = 41 blanks follow it. Filled with "Orders" the line is 60 long, which shows that the
    // padding comes before the values. The last line, the closing brace, gets no blanks.
    const std::string golden =
        "{" + b(60) + "\n" + "  \"name\": \"Orders\"," + b(41) + "\n" +
        "  \"description\": \"Order handling\"," + b(34) + "\n" + "  \"version\": \"1.2.0\"," +
        b(35) + "\n" + "  \"author\": \"Quorvane\"," + b(38) + "\n" + "  \"links\": {" + b(49) +
        "\n" + "      \"npm\": \"https://127.0.0.1/orders\"" + b(40) + "\n" + "  }," + b(57) +
        "\n" + "  \"origin\": {" + b(48) + "\n" + "      \"name\": \"Test system\"," + b(30) +
        "\n" + "      \"id\": \"SYS-1\"" + b(35) + "\n" + "  }," + b(57) + "\n" +
        "  \"engine\": [" + b(48) + "\n" + "      \"node >=0.1.90\"" + b(40) + "\n" + "  ]" +
        b(58) + "\n" + "}";
    ScratchFolder dir;
    // Lists an earlier save left go when the package has neither classes nor applications.
    Write(dir / "classes.json", "[Old]");
    Write(dir / "apps.json", "[Old]");
    Ref<TPackage> p = Sample();
    // Save refuses a package whose mode was never set, so this has to come first.
    p->SetMode(pmInstall);
    p->Save(Utf8ToString(dir.Path()));
    EXPECT_EQ(Bytes(dir / "package.json"), "\xEF\xBB\xBF" + golden);
    EXPECT_FALSE(fs::exists(dir / "classes.json")) << "no classes, no list";
    EXPECT_FALSE(fs::exists(dir / "apps.json"));
}

TEST(Package, AnyDescriptionReadsBackThroughAJsonReader) {
    // Holds what JSON must escape, letters outside ASCII, and two of the template's own
    // placeholders. If a filled-in value were searched for placeholders again, ${NAME} would turn
    // into "Orders" here.
    const String awkward = u"say \"hi\" \\ path\nnext line \u00e9\u4e2d ${NAME} ${DESC}";
    ScratchFolder dir;
    Ref<TPackage> p = Sample();
    p->SetDescription(awkward);
    p->SetMode(pmInstall);
    p->Save(Utf8ToString(dir.Path()));
    const std::string out = dir / "read.txt";
    // Python's reader gives an opinion independent of the program's own. The encoding "utf-8-sig"
    // skips the byte order mark, and the result goes to a file so that the console's encoding
    // plays no part.
    const std::string cmd =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1], "
        "encoding=\"utf-8-sig\")); open(sys.argv[2], \"w\", "
        "encoding=\"utf-8\").write(d[\"description\"])' " +
        (dir / "package.json") + " " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(Utf8ToString(Bytes(out)), awkward);
    // And the program's own reader agrees.
    Ref<TPackage> back = Make<TPackage>(TSessionHandle(), u"", u"");
    // This package was made with an empty system id and name, so the values checked below can only
    // come from the manifest.
    back->Load(Utf8ToString(dir.Path()), pmInstall);
    EXPECT_EQ(back->Info().Description, awkward);
    EXPECT_EQ(back->Info().SystemName, u"Test system");
    EXPECT_EQ(back->Info().Url, u"https://127.0.0.1/orders");
}

TEST(Package, NameLists) {
    // Only a name that needs quotes gets them, here the one with a blank inside.
    EXPECT_EQ(TPackage::NameListText({u"Orders", u"Customers"}), u"[Orders,Customers]");
    EXPECT_EQ(TPackage::NameListText({u"Two words", u"A"}), u"[\"Two words\",A]");
    // Reading accepts names with quotes, without them or mixed, and a blank after the comma.
    const std::pair<const char16_t*, std::vector<String>> cases[] = {
        {u"[\"A\", \"B\"]", {u"A", u"B"}},
        {u"[A,B]", {u"A", u"B"}},
        {u"[\"Two words\",A]", {u"Two words", u"A"}},
        {u"[]", {}},
    };
    for (const auto& [text, names] : cases)
        EXPECT_EQ(TPackage::ReadNameList(text), names) << StringToUtf8(text);
}

TEST(Package, ModesAndManifestRules) {
    ScratchFolder dir;
    const String folder = Utf8ToString(dir.Path());
    Ref<TPackage> p = Make<TPackage>(TSessionHandle(), u"", u"");
    // The folder is still empty at this point, yet the message is about the mode: the mode is
    // checked before the manifest is looked for.
    EXPECT_EQ(MessageOf([&] { p->Load(folder, pmNone); }),
              u"Cannot load package before setting the mode to Install or Create.");
    // Both modes give the same message, although only one of them is Create.
    for (std::int32_t mode : {pmNone, pmCreate})
        EXPECT_EQ(MessageOf([&] {
                      p->SetMode(mode);
                      p->Save(folder);
                  }),
                  u"Cannot save a package in `create` mode.");
    EXPECT_FALSE(fs::exists(dir / "package.json"));

    // The version may be empty, but a missing description is an error. Only the fact that
    // something is raised is fixed, not its text.
    Write(dir / "package.json", "{\"name\": \"P\", \"version\": \"\"}");
    EXPECT_NE(MessageOf([&] { p->Load(folder, pmCreate); }), u"(nothing raised)")
        << "no description";
    // The byte order mark that Save writes is accepted on reading too.
    Write(dir / "package.json",
          "\xEF\xBB\xBF{\"name\": \"P\", \"version\": \"\", \"description\": \"d\"}");
    Write(dir / "classes.json", "[\"A\", \"B\"]");
    p->Load(folder, pmCreate);
    // An empty version is replaced by this one.
    EXPECT_EQ(p->Info().Version, u"0.0.1");
    ASSERT_EQ(p->ClassCount(), 2);
    EXPECT_EQ(NameOf(p->Class(1)), u"B");
    // An empty name ends the load: the lists are not read.
    Write(dir / "package.json", "{\"description\": \"d\"}");
    // Loads into the same package, and the list with two names is still in the folder. A count of
    // 0 therefore shows both that the old entries were dropped and that the list was not read.
    p->Load(folder, pmCreate);
    EXPECT_EQ(p->ClassCount(), 0);
}

struct HostileCase {
    const char* name;
    // Put into the list exactly as it stands, so the quotes are part of the text where a case
    // needs them.
    const char* listed;  // as a name list holds it
    bool asClass;        // refused as a class name (an application's "." parts aside)
};

class PackageHostileNames : public ::testing::TestWithParam<HostileCase> {};

// A listed class or application name that cannot stand as one folder stops the load before any
// entry is made; nothing beside the package folder is touched.
TEST_P(PackageHostileNames, AListedNameIsRefusedBeforeAnyEntryIsMade) {
    const HostileCase& c = GetParam();
    for (const char* list : {"classes.json", "apps.json"}) {
        const bool classes = std::string(list) == "classes.json";
        // The cases marked false are refused only for the dots in them, which matter in an
        // application's name, so they are not tried as a class.
        if (classes && !c.asClass) continue;
        ScratchFolder dir;
        const std::string folder = dir / "pkg";
        // Stands beside the package folder, where a name such as ".." would lead.
        Write(dir / "sentinel.txt", "keep");
        Write(folder + "/package.json", "{\"name\": \"P\", \"description\": \"d\"}");
        // A valid name comes first, so a count of 0 at the end shows that the whole list is
        // checked before the first entry is made.
        Write(folder + "/" + list, std::string("[Good,") + c.listed + "]");
        Ref<TPackage> p = Make<TPackage>(TSessionHandle(), u"", u"");
        const String message = MessageOf([&] { p->Load(Utf8ToString(folder), pmInstall); });
        // Searching backwards from position 0 can only match at the start, so this tests that the
        // message begins with the text. What follows it is left open.
        EXPECT_EQ(message.rfind(u"Invalid name in package: ", 0), 0u)
            << list << ": " << StringToUtf8(message);
        EXPECT_EQ(p->ClassCount() + p->AppCount(), 0) << list;
        EXPECT_EQ(Bytes(dir / "sentinel.txt"), "keep");
    }
}

// The backslash and the line break stand raw in the list, not as JSON escapes. The first field
// becomes part of the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, PackageHostileNames,
                         ::testing::Values(HostileCase{"Parent", "\"..\"", true},
                                           HostileCase{"Dot", "\".\"", true},
                                           HostileCase{"Slash", "\"a/b\"", true},
                                           HostileCase{"Backslash", "\"a\\b\"", true},
                                           HostileCase{"LineBreak", "\"line\nbreak\"", true},
                                           HostileCase{"Empty", "\"\"", true},
                                           HostileCase{"EmptyPart", "Fin..x", false},
                                           HostileCase{"LastPartParent", "Fin...", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Package, AHostilePackageNameIsRefusedAndTheStagingFolderStays) {
    const String names[] = {u"..", u".", u"a/b", u"a\\b", u"line\nbreak"};
    for (const String& name : names) {
        ScratchFolder dir;
        Write(dir / "sentinel.txt", "keep");
        fs::create_directories(dir / "staging/P");
        Ref<TPackage> p = Make<TPackage>(TSessionHandle(), u"", u"");
        p->SetName(u"P");
        EXPECT_THROW(p->SetName(name, Utf8ToString(dir / "staging")), EClientError)
            << StringToUtf8(name);
        // The folder and the name are both unchanged, so a refused rename leaves nothing half
        // done.
        EXPECT_TRUE(fs::is_directory(dir / "staging/P"));
        EXPECT_EQ(p->GetName(), u"P");
        EXPECT_EQ(Bytes(dir / "sentinel.txt"), "keep");

        // As a manifest's name it stops the load, even with nothing listed.
        const std::string folder = dir / "pkg";
        // The backslash and the line break are escaped here so that the JSON reader yields the
        // very names under test. Unescaped, "a\b" would be read as a backspace character, and a
        // raw line break is not valid inside a JSON text.
        Write(folder + "/package.json",
              "{\"name\": \"" +
                  StringToUtf8(name == u"a\\b"          ? String(u"a\\\\b")
                               : name == u"line\nbreak" ? String(u"line\\nbreak")
                                                        : name) +
                  "\", \"description\": \"d\"}");
        EXPECT_THROW(p->Load(Utf8ToString(folder), pmCreate), EClientError) << StringToUtf8(name);
    }
    // An empty package name just ends a load.
    ScratchFolder dir;
    Write(dir / "package.json", "{\"name\": \"\", \"description\": \"d\"}");
    // This name would stop the load if the list were read, so a load that raises nothing shows
    // that it was not.
    Write(dir / "classes.json", "[\"..\"]");
    Ref<TPackage> p = Make<TPackage>(TSessionHandle(), u"", u"");
    EXPECT_NO_THROW(p->Load(Utf8ToString(dir.Path()), pmCreate));
    EXPECT_EQ(p->ClassCount(), 0);
}

TEST(Package, RenamingMovesTheStagingFolder) {
    ScratchFolder dir;
    Write(dir / "staging/Old/a.js", "1");
    Ref<TPackage> p = Make<TPackage>(TSessionHandle(), u"", u"");
    p->SetName(u"Old");
    // Given the staging folder, a rename also moves the subfolder of the old name. The file inside
    // is checked to show that its content came along and that the folder was not just made anew.
    p->SetName(u"New", Utf8ToString(dir / "staging"));
    EXPECT_EQ(Bytes(dir / "staging/New/a.js"), "1");
    EXPECT_FALSE(fs::exists(dir / "staging/Old"));
}

TEST(Package, DeletingAClassRemovesItsFolderOnly) {
    ScratchFolder dir;
    const std::string folder = dir / "pkg";
    Write(folder + "/package.json", "{\"name\": \"P\", \"description\": \"d\"}");
    Write(folder + "/classes.json", "[Orders,Customers]");
    Write(folder + "/classes/Orders/class.xml", "x");
    Write(folder + "/classes/Customers/class.xml", "y");
    Ref<TPackage> p = Make<TPackage>(TSessionHandle(), u"", u"");
    p->Load(Utf8ToString(folder), pmInstall);
    // The name differs in case from the listed one, yet the folder "Orders" must go, so the path
    // cannot simply be built from the name passed in. The other class keeps both its folder and
    // its entry.
    p->DeleteClass(u"orders");  // without regard to case
    EXPECT_FALSE(fs::exists(folder + "/classes/Orders"));
    EXPECT_TRUE(fs::exists(folder + "/classes/Customers/class.xml"));
    ASSERT_EQ(p->ClassCount(), 1);
    EXPECT_EQ(NameOf(p->Class(0)), u"Customers");
}

}  // namespace
}  // namespace qz
