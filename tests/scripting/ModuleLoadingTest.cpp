// The module machinery of the product object with fake applications and data classes: relative
// specifiers and their completions, application specifiers inside their folders, the referrer's
// bounds, the unknown module's entry with its action, encoded and plain module copies, and the
// generated module of a data class written encoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Client/Session/JSGenerate.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Model/ClassField.h"
#include "tests/scripting/ScriptSessionFixture.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::TCatalogueDataClass;
using test::TFakeApplication;

// A script session runs against application files written to disk, while applications and data
// classes are fakes registered in host. The tests call Quorvane.downloadModule and loadModule
// directly or go through import(), then compare the answer, the rejection message, the log entries
// and host.asked, the record of application look-ups. SetUp writes the same starting files for
// each test, and a test that needs other content overwrites them before importing. Files are
// written as raw bytes, with missing parent folders created, so markers and byte order marks
// arrive unchanged.
void WriteFile(const String& path, const std::string& bytes) {
    fs::create_directories(fs::path(StringToUtf8(path)).parent_path());
    std::ofstream(StringToUtf8(path), std::ios::binary) << bytes;
}

class ModuleLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        host.Open();
        root = Environment().GetAppsRootDirNoTrailingDelimiter();
        std::error_code ignored;
        // Files left in this folder by an earlier run could satisfy a completion that should fail.
        // The error code overload keeps a failed removal from throwing.
        fs::remove_all(StringToUtf8(root + u"/Rel"), ignored);
        // "util" exists as .js and as .ts, "only" just as .mjs, and "sub" as a folder, so each
        // form of completion has its own target.
        WriteFile(root + u"/Rel/util.js", "export const a = 1;");
        WriteFile(root + u"/Rel/only.mjs", "export const b = 2;");
        WriteFile(root + u"/Rel/util.ts", "");
        WriteFile(root + u"/Rel/sub/index.js", "");
        WriteFile(root + u"/Other.js", "");
        WriteFile(root + u"/Finance/Invoices/main.mjs", "export class Invoices {}");
        WriteFile(root + u"/Modules/lodash/fp/map.js", "");
        auto invoices = Make<TFakeApplication>();
        invoices->id = u"00000000000000000000000000A00001";
        invoices->name = u"Finance.Invoices";
        invoices->label = u"Invoices";
        invoices->appClass = u"Invoices";
        invoices->main = root + u"/Finance/Invoices/main.mjs";
        invoices->folder = root + u"/Finance/Invoices/";
        host.apps[u"Finance.Invoices"] = invoices;
        // This one has no id, class, label or main file, so those parts of its answer stay empty.
        auto lodash = Make<TFakeApplication>();
        lodash->name = u"lodash";
        lodash->type = u"M";
        lodash->folder = root + u"/Modules/lodash/";
        host.apps[u"lodash"] = lodash;
    }

    // downloadModule's answer and result object as "found path|class|id|name|label".
    String Download(const String& specifier, const String& referrer) {
        // The result object starts with empty strings, so a part the call doesn't set shows as
        // empty: a plain file gives "found <path>||||" and a failed search "none ||||".
        return host.Await(
            u"const r = { __path: '', __class: '', __id: '', __name: '', __label: '' };"
            u"const found = Quorvane.downloadModule(" +
            JsStringLiteral(specifier) + u", " + JsStringLiteral(referrer) +
            u", r); return (found ? 'found ' : 'none ') + [r.__path, r.__class, "
            u"r.__id, r.__name, r.__label].join('|');");
    }
    String Refusal(const String& specifier, const String& referrer) {
        // Returns the message of the rejection; the empty result object is not looked at.
        return host.Rejection(u"return Quorvane.downloadModule(" + JsStringLiteral(specifier) +
                              u", " + JsStringLiteral(referrer) + u", {});");
    }

    test::TScriptSession host;
    String root;
};

TEST_F(ModuleLoading, RelativeSpecifiersCompleteToFilesAndFolders) {
    const String from = root + u"/Rel/main.js";
    // "./util" must complete to the .js file although util.ts lies beside it, while a specifier
    // that already ends in .ts is taken as it is. A backslash works as a separator, "../Other"
    // keeps its ".." in the answer, and "./sub" answers with the folder, not with its index.js.
    const struct {
        const char16_t* specifier;
        String expected;
    } cases[] = {
        {u"./util", u"found " + root + u"/Rel/util.js||||"},
        {u"./only", u"found " + root + u"/Rel/only.mjs||||"},
        {u".\\util", u"found " + root + u"/Rel/util.js||||"},
        {u"./util.ts", u"found " + root + u"/Rel/util.ts||||"},
        {u"./none.ts", u"none ||||"},
        {u"../Other", u"found " + root + u"/Rel/../Other.js||||"},
        {u"./sub", u"found " + root + u"/Rel/sub||||"},
        {u"./missing", u"none ||||"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Download(c.specifier, from), c.expected) << StringToUtf8(c.specifier);
    // A referrer that is a folder is the base itself.
    EXPECT_EQ(Download(u"./util", root + u"/Rel"), u"found " + root + u"/Rel/util.js||||");
    EXPECT_TRUE(host.asked.empty()) << "relative specifiers ask for no application";
}

TEST_F(ModuleLoading, ApplicationSpecifiersResolveInsideTheirFolders) {
    const String from = root + u"/x.js";
    EXPECT_EQ(Download(u"Finance.Invoices", from),
              u"found " + root +
                  u"/Finance/Invoices/main.mjs|Invoices|00000000000000000000000000A00001|Finance."
                  u"Invoices|Invoices");
    // Counts the uses of the fake's data: one download retrieves it once.
    EXPECT_EQ(host.apps[u"Finance.Invoices"]->retrieved, 1);
    // A module application lives under "Modules"; a path inside it gets the completion.
    EXPECT_EQ(Download(u"lodash/fp/map", from),
              u"found " + root + u"/Modules/lodash/fp/map.js|||lodash|");
    // The classes folder is inside the bounds too.
    EXPECT_EQ(Download(u"Finance.Invoices", Environment().GetClassRootDir() + u"/X/class.mjs")
                  .substr(0, 6),
              u"found ");
}

TEST_F(ModuleLoading, ReferrersOutsideTheSystemAndPathsOutsideTheApplicationAreRefused) {
    // The last referrer begins with the same characters as the root but lies in a sibling folder:
    // for a root "/a/Apps" it is "/a/AppsEvil/x.js". A bare prefix comparison would let it
    // through, so the bounds check has to respect the folder delimiter. The empty referrer is
    // refused as well.
    for (const String& referrer : {String(u"/tmp/x.js"), String(), root + u"Evil/x.js"})
        EXPECT_EQ(Refusal(u"Finance.Invoices", referrer),
                  u"Cannot import Finance.Invoices. Refferer is outside of the system bounds.")
            << StringToUtf8(referrer);
    const String from = root + u"/x.js";
    // The second specifier goes down one folder and up three, so it ends outside although it
    // starts inside. "Evil.." and "A..B" have no separator and are still refused for the ".." in
    // the name, and backslashes count like slashes.
    for (const char16_t* specifier : {u"Finance.Invoices/../../x", u"Finance.Invoices/a/../../../y",
                                      u"Evil..", u"A..B", u"Finance.Invoices/..\\..\\z"})
        EXPECT_EQ(Refusal(specifier, from), u"Cannot import " + String(specifier) +
                                                u". Path is outside of the application's folder.")
            << StringToUtf8(specifier);
    // Covers the refused referrers above as well, since host.asked is not cleared between the two
    // loops.
    EXPECT_TRUE(host.asked.empty()) << "nothing is looked up for a refused specifier";
    // Inside the folder ".." is fine.
    EXPECT_EQ(Download(u"Finance.Invoices/x/../main.mjs", from).substr(0, 6), u"found ");
}

TEST_F(ModuleLoading, AnUnknownModuleIsReportedWithAnActionAndAnswersFalse) {
    const String from = root + u"/x.js";
    // The quote and the backtick in the second name would break an action built by pasting the
    // name into script text unescaped; its type is checked below.
    for (const String& name : {String(u"Nope"), String(u"O'Neil`s.Tools")}) {
        // Drops the entries of the previous name, so the count of one belongs to this name.
        host.entries.clear();
        EXPECT_EQ(Download(name, from), u"none ||||") << StringToUtf8(name);
        const auto entries = host.EntriesWith(u"Cannot import " + name);
        ASSERT_EQ(entries.size(), 1u) << StringToUtf8(name);
        EXPECT_EQ(entries[0].kind, 2);
        EXPECT_EQ(entries[0].text, u"Cannot import " + name + u". Module " + name +
                                       u" does not exist in the system. Double-click to find "
                                       u"the module in NPM registry.");
        // The action is checked for being a function and is not run.
        EXPECT_EQ(entries[0].action.BaseType(), varFunction) << StringToUtf8(name);
    }
}

TEST_F(ModuleLoading, ScriptsImportApplicationsThroughTheBootstrapOncePerSpecifier) {
    // Written before the first import, because a module that is already loaded would not be read
    // again. hi() returns import.meta.url, which shows the address the module was loaded under.
    WriteFile(root + u"/Finance/Invoices/main.mjs",
              "export class Invoices { static hi() { return 'hi from ' + import.meta.url; } }");
    const String from = root + u"/importer.js";
    // The second argument of Await is the path the script runs as. It lies under the root, so the
    // import passes the referrer check.
    EXPECT_EQ(host.Await(u"const { Invoices } = await import('quorvane:Finance.Invoices');"
                         u"return Invoices.hi();",
                         from),
              u"hi from file://" + root + u"/Finance/Invoices/main.mjs");
    // The two prefixes are different specifiers but must lead to the same module: "true" means
    // that both imports gave the identical class object, not two copies. The descriptor is found
    // by class name and holds the application's name.
    EXPECT_EQ(host.Await(u"const a = await import('quorvane:Finance.Invoices');"
                         u"const b = await import('app:Finance.Invoices');"
                         u"return String(a.Invoices === b.Invoices) + ' ' + "
                         u"__App.__descMap.get('Invoices').__name;",
                         from),
              u"true Finance.Invoices");
    // One look-up per specifier: "quorvane:" once, "app:" once.
    EXPECT_EQ(host.asked, (std::vector<String>{u"Finance.Invoices", u"Finance.Invoices"}));
}

TEST_F(ModuleLoading, LoadModuleServesEncodedAndPlainCopies) {
    const String folder = root + u"/Load/";
    // The letters beyond ASCII would come out wrong if either path decoded the bytes as anything
    // but UTF-8.
    const String source = u"export const grüße = 'hello';\n";
    // The marker stands in clear text in front of the enciphered text; it is what tells this copy
    // from a plain one.
    WriteFile(folder + u"encoded.mjs",
              "#encrypted.quor.vane.module#" +
                  StringToUtf8(Encrypt(source, cFileEncryptKey, cFileEncryptIV)));
    WriteFile(folder + u"plain.mjs", StringToUtf8(source));
    WriteFile(folder + u"bom.mjs", "\xEF\xBB\xBF" + StringToUtf8(source));
    WriteFile(folder + u"empty.mjs", "");
    WriteFile(folder + u"script.js", StringToUtf8(source));
    // "untouched" shows whether the call wrote to the object at all. An empty .mjs file answers
    // false but still sets the format and an empty source, while a missing file, or an existing
    // one ending in .js, leaves both fields alone.
    const struct {
        const char16_t* file;
        String expected;
    } cases[] = {
        {u"encoded.mjs", u"true module " + source},
        {u"plain.mjs", u"true module " + source},
        {u"bom.mjs", u"true module " + source},
        {u"empty.mjs", u"false module "},
        {u"script.js", u"false untouched untouched"},
        {u"missing.mjs", u"false untouched untouched"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.Await(u"const m = { __format: 'untouched', __source: 'untouched' };"
                             u"const ok = Quorvane.loadModule(" +
                             JsStringLiteral(folder + c.file) +
                             u", m); return ok + ' ' + m.__format + ' ' + m.__source;"),
                  c.expected)
            << StringToUtf8(c.file);
}

TEST_F(ModuleLoading, ADataClassModuleIsGeneratedEncodedAndOnlyOncePerSpecifier) {
    auto probe = Make<TCatalogueDataClass>(u"PROBE", u"Probe", u"00000000000000000000000000C00001");
    TClassField* f = probe->Fields().Add();
    f->SetName(u"TITLE");
    f->SetJavaScriptName(u"title");
    f->SetDataType(dtFixString);
    host.classes->classes.push_back(probe);
    EXPECT_EQ(host.Rejection(u"return await import('class:Missing');"),
              u"Cannot import Missing. Data class Missing does not exist in the system");

    // The messages returned here are dropped: what counts is how often the class was asked for its
    // folder and the file left on disk.
    host.Rejection(u"return await import('class:Probe');");
    host.Rejection(u"return await import('class:Probe');");
    EXPECT_EQ(host.classes->classCacheDirAsked, 1) << "the bootstrap remembers the specifier";

    // The folder carries the data class's name, PROBE, although the specifier says "Probe".
    const String path = Environment().GetClassRootDir() + u"/PROBE/class.mjs";
    std::ifstream in(StringToUtf8(path), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string marker = "#encrypted.quor.vane.module#";
    // rfind with position 0 can match at the start alone, so this is a "begins with" test. It has
    // to stop the test on failure, as the marker's length is cut off below.
    ASSERT_EQ(bytes.rfind(marker, 0), 0u);
    // The openssl command line deciphers it with the file key and vector to the generator's text.
    std::string base64;
    // With -A openssl expects the base64 text on a single line, so line breaks are taken out
    // first.
    for (char c : bytes.substr(marker.size()))
        if (c != '\r' && c != '\n') base64 += c;
    const std::string b64File = StringToUtf8(path) + ".b64";
    std::ofstream(b64File, std::ios::binary) << base64;
    // openssl takes key and vector as hex digits. The unsigned loop variable matters: a byte such
    // as 0xE9 in a signed char would print as ffffffe9 instead of e9.
    auto hex = [](std::string_view s) {
        std::string out;
        char buf[3];
        for (unsigned char c : s) {
            std::snprintf(buf, sizeof buf, "%02x", c);
            out += buf;
        }
        return out;
    };
    // Deciphering with a separate program shows that the format is standard AES-256-CBC; the
    // project's own decipher routine could share a mistake with Encrypt and hide it.
    const std::string command = "openssl enc -d -aes-256-cbc -A -base64 -K " +
                                hex(cFileEncryptKey) + " -iv " + hex(cFileEncryptIV) + " -in '" +
                                b64File + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string plain;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) plain.append(chunk, n);
    // A zero status means that openssl was found and accepted the input, including its padding.
    EXPECT_EQ(::pclose(pipe), 0);
    // The generator runs again on the same class, with a callback that ignores its reports; the
    // flags must match those used for the import, or the texts would differ.
    const String expected =
        JSGenerate_Class(probe.get(), true, false, String(),
                         [](std::int32_t, const String&, const Variant&, std::int32_t) {});
    EXPECT_EQ(Utf8ToString(plain), expected);
    // Equal texts alone would not show that the field was generated, so its script name is looked
    // for as well.
    EXPECT_NE(expected.find(u"title"), String::npos);
}

}  // namespace
}  // namespace qz
