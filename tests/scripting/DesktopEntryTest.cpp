// The launcher text of OS.createShortcut: the target quoted by the Desktop Entry rules, the
// arguments as given, the target's folder as the working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Client/Scripting/OSJS.h"

namespace qz {
namespace {

TEST(DesktopEntry, TheTargetIsQuotedByTheDesktopEntryRules) {
    const struct {
        const char16_t* name;
        const char16_t* path;
        const char16_t* args;
        const char16_t* exec;  // the Exec line's value
        const char16_t* folder;
    } cases[] = {
        {u"Tool", u"/opt/tool", u"", u"/opt/tool", u"/opt"},
        {u"Tool", u"/opt/tool", u"--flag x", u"/opt/tool --flag x", u"/opt"},
        {u"Tool", u"/opt/my tool", u"", u"\"/opt/my tool\"", u"/opt"},
        {u"Tool", u"/opt/a\"b", u"", u"\"/opt/a\\\\\"b\"", u"/opt"},
        {u"Tool", u"/opt/$x`y`", u"", u"\"/opt/\\\\$x\\\\`y\\\\`\"", u"/opt"},
        {u"Tool", u"/opt/50%", u"", u"/opt/50%%", u"/opt"},
        {u"Tool", u"/tool", u"", u"/tool", u"/"},
    };
    for (const auto& c : cases) {
        const String expected = String(u"[Desktop Entry]\nType=Application\nName=") + c.name +
                                u"\nExec=" + c.exec + u"\nPath=" + c.folder + u"\n";
        EXPECT_EQ(TOSJS::DesktopEntry(c.name, c.path, c.args), expected) << StringToUtf8(c.path);
    }
    // A line break in a name cannot start a key of its own.
    EXPECT_EQ(TOSJS::DesktopEntry(u"A\nExec=evil", u"/t", u""),
              u"[Desktop Entry]\nType=Application\nName=A\\nExec=evil\nExec=/t\nPath=/\n");
}

TEST(DesktopEntry, ExecutablesAreFoundByPathOrOnPath) {
    EXPECT_EQ(TOSJS::FindExecutable(u"/bin/sh"), u"/bin/sh");
    const std::string plain = "/tmp/qz-not-executable-" + std::to_string(::getpid());
    std::ofstream(plain) << "text";
    ::chmod(plain.c_str(), 0644);
    EXPECT_EQ(TOSJS::FindExecutable(Utf8ToString(plain)), u"");  // not executable
    std::remove(plain.c_str());
    EXPECT_EQ(TOSJS::FindExecutable(u"/bin"), u"");  // a folder
    EXPECT_NE(TOSJS::FindExecutable(u"sh"), u"");
    EXPECT_EQ(TOSJS::FindExecutable(u"no-such-program-anywhere"), u"");
    EXPECT_EQ(TOSJS::FindExecutable(u""), u"");
}

}  // namespace
}  // namespace qz
