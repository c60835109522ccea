#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Common/Foundation/Exception.h"
#include "Common/Foundation/IniFile.h"

namespace qz {
namespace {

TEST(IniFile, ReadsSectionsKeysAndValues) {
    struct Case {
        const char* name;
        std::string text;
        StringView section, key;
        String expected;
    };
    const std::vector<Case> cases = {
        {"plain", "[Log]\nLogLevel=2\n", u"Log", u"LogLevel", u"2"},
        {"crlf and blanks", "\r\n [Log] \r\n LogLevel = 3 \r\n", u"Log", u"LogLevel", u"3"},
        {"byte-order mark", "\xEF\xBB\xBF[Log]\nA=1\n", u"Log", u"A", u"1"},
        {"section ignores case", "[LOG]\nA=1\n", u"log", u"a", u"1"},
        {"comments skipped", "[S]\n;A=1\n#A=2\nA=3\n", u"S", u"A", u"3"},
        {"first '=' splits", "[S]\nA=b=c\n", u"S", u"A", u"b=c"},
        {"later line wins", "[S]\nA=1\na=2\n", u"S", u"A", u"2"},
        {"split section merges", "[S]\nA=1\n[T]\nB=2\n[S]\nC=3\n", u"S", u"C", u"3"},
        {"before any header", "A=0\n[S]\nA=1\n", u"", u"A", u"0"},
        {"utf-8 text", "[S]\nName=Gr\xC3\xBC\xC3\x9F\x65\n", u"S", u"Name", u"Gr\u00FC\u00DFe"},
        {"no trailing newline", "[S]\nA=1", u"S", u"A", u"1"},
        {"missing key", "[S]\nA=1\n", u"S", u"B", u"default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIniFile ini(u"unused.ini");
        ini.SetText(c.text);
        EXPECT_EQ(ini.ReadString(c.section, c.key, u"default"), c.expected);
    }
}

TEST(IniFile, CaseSensitiveKeysKeepPathsApart) {
    TIniFile ini(u"unused.ini", true);
    ini.SetText("[ForRemoval]\n/tmp/A=1\n/tmp/a=2\n");
    EXPECT_EQ(ini.ReadSection(u"ForRemoval"), (std::vector<String>{u"/tmp/A", u"/tmp/a"}));
    EXPECT_EQ(ini.ReadString(u"forremoval", u"/tmp/a"), u"2");
    EXPECT_FALSE(ini.ValueExists(u"ForRemoval", u"/TMP/A"));
}

TEST(IniFile, WritesTheTextForm) {
    TIniFile ini(u"unused.ini");
    ini.WriteString(u"Log", u"LogLevel", u"2");
    ini.WriteString(u"Log", u"Buffered", u"0");
    ini.WriteString(u"Other", u"Key", u"v a l");
    ini.WriteString(u"LOG", u"loglevel", u"3");  // replaces, keeps the first spelling
    EXPECT_EQ(ini.Text(), "[Log]\nLogLevel=3\nBuffered=0\n\n[Other]\nKey=v a l\n");
    ini.DeleteKey(u"Log", u"LogLevel");
    ini.EraseSection(u"other");
    EXPECT_EQ(ini.Text(), "[Log]\nBuffered=0\n");
    EXPECT_EQ(ini.ReadSections(), (std::vector<String>{u"Log"}));
}

TEST(IniFile, RefusesWhatTheFormCannotHold) {
    TIniFile ini(u"unused.ini");
    EXPECT_THROW(ini.WriteString(u"S", u"a=b", u"1"), EArgumentOutOfRange);
    EXPECT_THROW(ini.WriteString(u"S", u"a\nb", u"1"), EArgumentOutOfRange);
    EXPECT_THROW(ini.WriteString(u"S", u"a", u"1\r\n[T]"), EArgumentOutOfRange);
    EXPECT_THROW(ini.WriteString(u"S", u" ", u"1"), EArgumentOutOfRange);
    EXPECT_EQ(ini.Text(), "");
}

TEST(IniFile, SavesThroughMissingFoldersAndLoadsBack) {
    char pattern[] = "/tmp/qz-ini-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const String file = Utf8ToString(dir + "/a/b/settings.ini");
    {
        TIniFile missing(file);
        missing.Load();  // a missing file is an empty store
        EXPECT_TRUE(missing.ReadSections().empty());
        missing.WriteString(u"S", u"K", u"V");
        missing.Save();
    }
    std::ifstream in(dir + "/a/b/settings.ini", std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), "[S]\nK=V\n");
    TIniFile again(file);
    again.Load();
    EXPECT_EQ(again.ReadString(u"S", u"K"), u"V");
    // Nothing but the file is left beside it.
    int count = 0;
    for (auto& e : std::filesystem::directory_iterator(dir + "/a/b")) count += e.is_regular_file();
    EXPECT_EQ(count, 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qz
