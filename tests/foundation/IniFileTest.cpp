/*
 * Checks the INI class from text to values, from edits back to text, and through a file on disk.
 * Reading runs against one sample that mixes line endings, number notations and odd spacing. The
 * editing test applies its calls in sequence to a single object and compares the whole resulting
 * text, so changing one call or its position can change the expected text. The last test saves,
 * inspects the raw bytes and loads them into a second object.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Runtime/IniFile.h"
#include "ScratchFolder.h"

namespace qz {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

TEST(IniFile, Reading) {
    // The sample opens with a UTF-8 byte order mark, which must not hide the first section. Spaces
    // around names and values are dropped, so "[ Cache ]" is found as Cache.
    const TIniFile ini = TIniFile::FromText(
        "\xEF\xBB\xBF; leading comment\r\n"
        "[Log]\r\n"
        "LogLevel = [Error, Info] \r\n"
        ";LogLevel=[Error]\r\n"
        "Buffered=1\r\n"
        "Hex=0x1F\r\n"
        "Dollar=$10\r\n"
        "Negative=-42\r\n"
        "Word=many\r\n"
        "Empty=\r\n"
        "\r\n"
        "[ Cache ]\n"
        "Path=/var/tmp/€\n");
    struct Case {
        const char* section;
        const char* key;
        String want;
    } strings[] = {
        {"log", "LOGLEVEL", u"[Error, Info]"},
        {"Log", ";LogLevel", u"[Error]"},
        {"Cache", "path", u"/var/tmp/€"},
        {"Log", "Empty", u""},
        {"Log", "Absent", u"dflt"},
        {"Absent", "Path", u"dflt"},
    };
    for (const auto& c : strings) {
        EXPECT_EQ(ini.ReadString(Ascii(c.section), Ascii(c.key), u"dflt"), c.want) << c.key;
    }
    // 0x1F is 1 * 16 + 15 = 31 and $10 is 16. Text that is no number, a blank value and an absent
    // key all give the default, 7.
    struct IntCase {
        const char* key;
        std::int64_t want;
    } ints[] = {{"Buffered", 1}, {"Hex", 31},  {"Dollar", 16}, {"Negative", -42},
                {"Word", 7},     {"Empty", 7}, {"Absent", 7}};
    for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger(u"Log", Ascii(c.key), 7), c.want) << c.key;
    EXPECT_TRUE(ini.ReadBool(u"Log", u"Buffered", false));
    EXPECT_TRUE(ini.ReadBool(u"Log", u"Word", true));
    // Names come in file order and in their stored spelling. The line starting with a semicolon is
    // left out, though ReadString finds it when asked for that exact key.
    EXPECT_EQ(ini.ReadSection(u"Log"),
              (std::vector<String>{u"LogLevel", u"Buffered", u"Hex", u"Dollar", u"Negative",
                                   u"Word", u"Empty"}));
    EXPECT_EQ(ini.ReadSections(), (std::vector<String>{u"Log", u"Cache"}));
    EXPECT_TRUE(ini.ValueExists(u"LOG", u"hex"));
    EXPECT_FALSE(ini.SectionExists(u"Other"));
}

TEST(IniFile, WritingKeepsEverythingElse) {
    TIniFile ini = TIniFile::FromText(
        "; settings\n"
        "[A]\n"
        "x=1\n"
        "\n"
        "[B]\n"
        "y=2\n");
    ini.WriteString(u"a", u"X", u"one");        // in place, key spelling as first written
    ini.WriteString(u"A", u"z", u"new\nline");  // appended before the blank separator
    ini.WriteInteger(u"C", u"n", -5);           // new section at the end
    ini.WriteBool(u"B", u"flag", true);
    ini.DeleteKey(u"B", u"y");
    // The header stays [A] although the call said a, while the key line takes the call's X. The
    // line break in z became a space, which keeps the value on one line.
    EXPECT_EQ(ini.Text(),
              "; settings\n"
              "[A]\n"
              "X=one\n"
              "z=new line\n"
              "\n"
              "[B]\n"
              "flag=1\n"
              "\n"
              "[C]\n"
              "n=-5\n");
    ini.EraseSection(u"B");
    EXPECT_EQ(ini.ReadSections(), (std::vector<String>{u"A", u"C"}));
}

TEST(IniFile, SaveAndLoad) {
    ScratchFolder dir;
    const std::string path = dir / "x.ini";
    TIniFile ini;
    EXPECT_FALSE(ini.Load(path));
    ini.WriteString(u"S", u"k", u"ü");
    ASSERT_TRUE(ini.Save(path));
    EXPECT_EQ(ReadBytes(path), "[S]\nk=\xC3\xBC\n");
    TIniFile back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.ReadString(u"S", u"K", u""), u"ü");
    // Save does not create the absent folder; it reports failure through its result.
    EXPECT_FALSE(ini.Save(dir / "missing/x.ini"));
}

}  // namespace
}  // namespace qz
