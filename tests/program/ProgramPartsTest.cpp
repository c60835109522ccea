// The program's parts as tables: the error text of script messages (FormatErrorMessage), module
// paths without the cache root (CorrectModulePath), the switches in their Linux form, host
// values, login tokens, the error file's name and the whole-file writer, and the pause-debug
// watcher.
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Crypto/LoginToken.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"
#include "command/CommandLine.h"
#include "command/DebuggerWatcher.h"
#include "command/ErrorFormat.h"
#include "command/ResultFiles.h"
#include "tests/foundation/MadeFilesAt.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one frame of the tables below. In the formatted text each frame takes a line of its own,
// as the module path, the position in brackets, then a colon and the source line.
TStackFrameInfo Frame(const String& url, int line, int column, const String& source) {
    TStackFrameInfo f;
    f._source_url = url;
    f._line = line;
    f._column = column;
    f._source_line = source;
    return f;
}

// ---- FormatErrorMessage ----------------------------------------------------------------------

struct FormatCase {
    const char* name;
    // An empty module leaves out the "\r\n\t>" part, so the position, if there is one, follows the
    // message directly.
    String message, module;
    int line, column;
    std::vector<TStackFrameInfo> frames;
    // Handed over apart from the frames, so that rows can ask for more frames than there are, for
    // fewer, for none or for a negative number.
    int count;
    String expected;  // written out by hand from the format
};

TEST(FormatErrorMessage, Goldens) {
    const String root = u"/home/u/.cache/Quorvane/Demo/demo/";
    const std::vector<TStackFrameInfo> two = {
        Frame(root + u"Apps/App/main.mjs", 12, 5, u"throw new Error('x');"),
        Frame(u"file://" + root + u"Apps/App/lib.mjs", 3, 1, u"run();")};
    // In the first row CR LF and a lone LF each become one blank, while a lone CR stays. The
    // position is written only if neither line nor column is -1, so 7 with -1 gives no "(7:...)"
    // at all. In the row with two frames the module's own line comes first and the frames follow
    // it, even where the first frame repeats the same position.
    const FormatCase cases[] = {
        {"line breaks become blanks",
         u"one\r\ntwo\nthree\rfour",
         u"",
         -1,
         -1,
         {},
         0,
         u"one two three\rfour"},
        {"no module, no position", u"plain", u"", -1, -1, {}, 5, u"plain"},
        {"module and position",
         u"bad",
         root + u"Apps/App/main.mjs",
         7,
         9,
         {},
         0,
         u"bad\r\n\t>Apps/App/main.mjs(7:9)"},
        {"line -1 drops the position", u"bad", u"x.mjs", -1, 9, {}, 0, u"bad\r\n\t>x.mjs"},
        {"column -1 drops the position", u"bad", u"x.mjs", 7, -1, {}, 0, u"bad\r\n\t>x.mjs"},
        {"position without module", u"bad", u"", 1, 2, {}, 0, u"bad(1:2)"},
        {"two frames", u"boom", root + u"Apps/App/main.mjs", 12, 5, two, 2,
         u"boom\r\n\t>Apps/App/main.mjs(12:5)"
         u"\r\n\t>Apps/App/main.mjs(12:5): throw new Error('x');"
         u"\r\n\t>Apps/App/lib.mjs(3:1): run();"},
        {"a count above the frames formats the frames given", u"boom", u"", -1, -1, two, 5,
         u"boom\r\n\t>Apps/App/main.mjs(12:5): throw new Error('x');"
         u"\r\n\t>Apps/App/lib.mjs(3:1): run();"},
        {"a count below the frames", u"boom", u"", -1, -1, two, 1,
         u"boom\r\n\t>Apps/App/main.mjs(12:5): throw new Error('x');"},
        {"frames with a count of 0", u"boom", u"", -1, -1, two, 0, u"boom"},
        {"negative count", u"boom", u"", -1, -1, two, -3, u"boom"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(
            FormatErrorMessage(c.message, c.module, c.line, c.column, c.frames, c.count, root),
            c.expected)
            << c.name;
    }
}

TEST(FormatErrorMessage, RecordFormTakesItsFields) {
    // Module and frames are left as the record makes them, so the text is the cleaned message with
    // the position right behind it: "m\nn" becomes "m n", then "(2:3)".
    TErrorData e;
    e._error = u"m\nn";
    e._line = 2;
    e._column = 3;
    EXPECT_EQ(FormatErrorMessage(e), u"m n(2:3)");
}

// ---- CorrectModulePath -------------------------------------------------------------------------

TEST(CorrectModulePath, RemovesTheCacheRoot) {
    // The root given below ends in a slash, so removing it takes the separator too and leaves a
    // relative path. In "/R/a/R/b" both occurrences go, which joins what is left to "ab". A file
    // URL loses its scheme and its escapes even where the root is absent; an https URL is left as
    // it is.
    struct {
        const char* name;
        String path, expected;
    } cases[] = {
        {"root in a path", u"/R/Apps/x.mjs", u"Apps/x.mjs"},
        {"root in a file URL", u"file:///R/Apps/x.mjs", u"Apps/x.mjs"},
        {"escaped characters of a file URL", u"file:///R/Apps/a%20b.mjs", u"Apps/a b.mjs"},
        {"root absent", u"/other/Apps/x.mjs", u"/other/Apps/x.mjs"},
        {"root absent from a file URL", u"file:///other/x.mjs", u"/other/x.mjs"},
        {"URLs of other schemes stay URLs", u"https://host/x.mjs", u"https://host/x.mjs"},
        {"every occurrence, as plain text", u"/R/a/R/b", u"ab"},
        {"case matters", u"/r/Apps/x.mjs", u"/r/Apps/x.mjs"},
        {"plain name", u"quorvane.js", u"quorvane.js"},
    };
    for (const auto& c : cases) EXPECT_EQ(CorrectModulePath(c.path, u"/R/"), c.expected) << c.name;
    // The empty root is a case of its own because an empty text is found at every position of a
    // string.
    EXPECT_EQ(CorrectModulePath(u"/R/x", u""), u"/R/x") << "no root removes nothing";
}

// ---- switches ----------------------------------------------------------------------------------

std::vector<String> Params(std::initializer_list<const char16_t*> list) {
    // The range constructor turns each literal into a String; an empty list gives an empty vector,
    // the program started without parameters.
    return std::vector<String>(list.begin(), list.end());
}

TEST(ProgramSwitches, UsageIsAskedFor) {
    // One parameter alone asks for the usage whatever it says. Among several, "-h", "-?" or
    // "-help" must match as a whole, in any case and at any place, even where it stands as another
    // switch's value ("-user -help").
    struct {
        std::vector<String> params;
        bool usage;
    } cases[] = {
        {Params({u"-h"}), true},
        {Params({u"-host", u"x", u"-?"}), true},
        {Params({u"-user", u"u", u"-HELP"}), true},
        {Params({u"-user", u"u", u"-Help", u"-x"}), true},
        {Params({u"-debug"}), true},  // any single parameter
        {Params({u"x"}), true},
        {Params({u"/H"}), true},  // a single parameter, not a switch on Linux
        {Params({u"-user", u"u", u"/h"}), false},
        {Params({u"-user", u"u", u"/?"}), false},
        {Params({}), false},
        {Params({u"-user", u"-help"}), true},
        {Params({u"-hh", u"-helpme"}), false},
        {Params({u"-host", u"h"}), false},
    };
    for (const auto& c : cases) {
        // These rows have no name, so the command line is put together again to tell which one
        // failed.
        String joined;
        for (const String& p : c.params) joined += p + u" ";
        EXPECT_EQ(UsageAsked(c.params), c.usage) << StringToUtf8(joined);
    }
}

TEST(ProgramSwitches, ValuesInTheirLinuxForm) {
    struct Case {
        const char* name;
        std::vector<String> params;
        // A row lists its values in this order, then the flags. Flags left out stay false, so a
        // row ending in one "true" sets only debug, and "false, false, true" sets only the token.
        String host, user, password, app, out;
        bool debug = false, pauseDebug = false, token = false;
    };
    // A switch with a value takes the next parameter unseen, but does not use it up: in "-host
    // -user u" the host is "-user" and the user is still "u". "-out" differs: text joined to it is
    // the value, less a leading colon, so "-outputFormat" without its first four characters gives
    // "putFormat"; standing alone, it takes the next parameter only if that is not a switch.
    const Case cases[] = {
        {"plain", Params({u"-host", u"srv", u"-user", u"u", u"-password", u"p", u"-app", u"P.A"}),
         u"srv", u"u", u"p", u"P.A", u""},
        {"names ignore case", Params({u"-HOST", u"srv", u"-User", u"u"}), u"srv", u"u", u"", u"",
         u""},
        {"-host then -user takes -user as host", Params({u"-host", u"-user", u"u"}), u"-user", u"u",
         u"", u"", u""},
        {"a switch that is last has no value", Params({u"-user", u"u", u"-host"}), u"", u"u", u"",
         u"", u""},
        {"longer names do not match", Params({u"-hostname", u"a", u"-host:b", u"-host", u"c"}),
         u"c", u"", u"", u"", u""},
        {"the first match wins", Params({u"-user", u"a", u"-user", u"b"}), u"", u"a", u"", u"",
         u""},
        {"/ starts no switch", Params({u"/host", u"x", u"-user", u"u"}), u"", u"u", u"", u"", u""},
        {"-out with the next parameter", Params({u"-out", u"/tmp/x.txt", u"-user", u"u"}), u"",
         u"u", u"", u"", u"/tmp/x.txt"},
        {"-out: with its value", Params({u"-out:/tmp/x.txt", u"-user", u"u"}), u"", u"u", u"", u"",
         u"/tmp/x.txt"},
        {"-out with its value joined", Params({u"-out/tmp/x.txt", u"-user", u"u"}), u"", u"u", u"",
         u"", u"/tmp/x.txt"},
        {"-out followed by a switch stays empty", Params({u"-out", u"-debug"}), u"", u"", u"", u"",
         u"", true},
        {"-out last stays empty", Params({u"-user", u"u", u"-out"}), u"", u"u", u"", u"", u""},
        {"-outputFormat is a relative -out", Params({u"-outputFormat", u"json", u"-user", u"u"}),
         u"", u"u", u"", u"", u"putFormat"},
        {"-OUT in any case", Params({u"-OUT", u"/a", u"-user", u"u"}), u"", u"u", u"", u"", u"/a"},
        {"-debug and -pausedebug", Params({u"-DEBUG", u"-PauseDebug"}), u"", u"", u"", u"", u"",
         true, true},
        {"-debugger is not -debug", Params({u"-debugger", u"-pausedebugx"}), u"", u"", u"", u"",
         u""},
        {"-logintoken present", Params({u"-logintoken", u"abc", u"-user", u"u"}), u"", u"u", u"",
         u"", u"", false, false, true},
        {"-logintoken last", Params({u"-user", u"u", u"-logintoken"}), u"", u"u", u"", u"", u"",
         false, false, true},
    };
    for (const Case& c : cases) {
        // Every field is compared in every row, so a value that lands in the wrong field fails
        // too.
        const TProgramSwitches s = ReadProgramSwitches(c.params);
        EXPECT_EQ(s.host, c.host) << c.name;
        EXPECT_EQ(s.user, c.user) << c.name;
        EXPECT_EQ(s.password, c.password) << c.name;
        EXPECT_EQ(s.app, c.app) << c.name;
        EXPECT_EQ(s.out, c.out) << c.name;
        EXPECT_EQ(s.debug, c.debug) << c.name;
        EXPECT_EQ(s.pauseDebug, c.pauseDebug) << c.name;
        // This tells that the switch was there, not that it has a value: it is true for a
        // "-logintoken" that comes last.
        EXPECT_EQ(s.loginTokenGiven, c.token) << c.name;
    }
}

TEST(ProgramSwitches, AbsolutePathsBeginWithASlash) {
    // The first character decides. A drive letter or a leading backslash makes no absolute path
    // here, and neither does an empty text.
    EXPECT_TRUE(IsAbsolutePath(u"/tmp/x.txt"));
    EXPECT_TRUE(IsAbsolutePath(u"//server/share/x"));
    EXPECT_FALSE(IsAbsolutePath(u"x.txt"));
    EXPECT_FALSE(IsAbsolutePath(u"./x.txt"));
    EXPECT_FALSE(IsAbsolutePath(u"C:\\r\\x.txt"));
    EXPECT_FALSE(IsAbsolutePath(u"\\r\\x.txt"));
    EXPECT_FALSE(IsAbsolutePath(u""));
}

TEST(ProgramSwitches, HostValues) {
    // One colon at most is accepted. What follows it is the port if it is a number that fits, else
    // 8090 stands in: 99999999999 is above 2147483647, the largest 32-bit value. An empty host is
    // accepted and stays empty; with two colons or more, as in "::1", the value is refused.
    struct {
        String value;
        bool ok;
        String host;
        std::int32_t port;
    } cases[] = {
        {u"srv", true, u"srv", 8090},
        {u"srv:9000", true, u"srv", 9000},
        {u"srv:x", true, u"srv", 8090},
        {u"srv:", true, u"srv", 8090},
        {u"srv:99999999999", true, u"srv", 8090},
        {u"", true, u"", 8090},
        {u":9000", true, u"", 9000},
        {u"a:b:c", false, u"kept", 1},
        {u"srv:1:", false, u"kept", 1},
        {u"::1", false, u"kept", 1},
    };
    for (const auto& c : cases) {
        // No accepted row gives "kept" or 1, so finding them after a refusal shows that SplitHost
        // left both outputs alone.
        String host = u"kept";
        std::int32_t port = 1;
        EXPECT_EQ(SplitHost(c.value, host, port), c.ok) << StringToUtf8(c.value);
        EXPECT_EQ(host, c.host) << StringToUtf8(c.value);
        EXPECT_EQ(port, c.port) << StringToUtf8(c.value);
    }
}

// Whether the port was one that is not a number, so that 8090 stands in for it (which the
// program warns of).
TEST(ProgramSwitches, APortThatIsNoNumberIsTold) {
    const std::pair<String, bool> cases[] = {
        {u"srv", false},   {u"srv:9000", false}, {u"srv:x", true},  {u"srv:", true},
        {u"", false},      {u":9000", false},    {u"srv:9x", true}, {u"srv:99999999999", true},
        {u"a:b:c", false},
    };
    for (const auto& [value, fellBack] : cases) {
        String host;
        std::int32_t port = 0;
        // Starts as the opposite of what is expected, so a row passes only if SplitHost sets the
        // flag itself, to false as well as to true, and also for the refused "a:b:c".
        bool told = !fellBack;
        SplitHost(value, host, port, &told);
        EXPECT_EQ(told, fellBack) << StringToUtf8(value);
    }
}

TEST(ProgramSwitches, WellFormedLoginTokens) {
    const TLocalClock longAgo = [] { return LocalNow() - 1.0; };  // a day old
    EXPECT_TRUE(IsWellFormedLoginToken(EncodeLoginToken(u"demo", u"demo")));
    // The age of a token plays no part in its form: one made with a clock a day behind passes like
    // one made now.
    EXPECT_TRUE(IsWellFormedLoginToken(EncodeLoginToken(u"demo", u"demo", longAgo)));
    EXPECT_FALSE(IsWellFormedLoginToken(u"not base64 at all!"));
    EXPECT_FALSE(IsWellFormedLoginToken(u""));
    // This token and those after it are encrypted as real ones are, so only their content can be
    // refused: two parts, four parts, a third part that is no date, and a month 13. The last one
    // differs from the refused date in the month alone and passes, so it is the month that was
    // refused.
    EXPECT_FALSE(IsWellFormedLoginToken(CryptPassword(u"demo#demo")));
    EXPECT_FALSE(IsWellFormedLoginToken(CryptPassword(u"a#b#c#2024-01-01 10:00:00")));
    EXPECT_FALSE(IsWellFormedLoginToken(CryptPassword(u"demo#demo#yesterday")));
    EXPECT_FALSE(IsWellFormedLoginToken(CryptPassword(u"demo#demo#2024-13-01 10:00:00")));
    EXPECT_TRUE(IsWellFormedLoginToken(CryptPassword(u"demo#demo#2024-01-01 10:00:00")));
}

// ---- result and error files
// ----------------------------------------------------------------------

TEST(ResultFiles, ErrorFileNameReplacesTheFileNamesExtension) {
    // Only the last extension of the last path component is replaced: a dot in a folder's name
    // does not count, nor does the one that begins a hidden name. "/a/r.error" maps to itself, the
    // case that CheckTargets refuses further down.
    struct {
        String result, error;
    } cases[] = {
        {u"/a/r.json", u"/a/r.error"},    {u"/a/r", u"/a/r.error"},
        {u"/a/b.c/r", u"/a/b.c/r.error"}, {u"/a/r.tar.gz", u"/a/r.tar.error"},
        {u"/a/r.error", u"/a/r.error"},   {u"/a/.hidden", u"/a/.hidden.error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorFileName(c.result), c.error) << StringToUtf8(c.result);
}

// Gives each test an empty folder of its own, so that a listing of it shows exactly what the code
// under test left there.
class ResultFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, since mkdtemp writes the name it chose over the
        // X's.
        char pattern[] = "/tmp/qz-result-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that is missing reads as an empty text, so comparing with a text that is not empty
    // also checks that the file exists.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const fs::path& p, const std::string& bytes) {
        // The stream is a temporary: it is closed, and its bytes are in the file, when the
        // statement ends.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        // The order of a directory listing is not specified, so the names are sorted before they
        // are compared. Hidden files and folders are listed too, which is how a forgotten scratch
        // file would show.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(ResultFilesTest, WritesTheByteOrderMarkAndTheUtf8Text) {
    // Given the result's path alone, the object takes the error file's name from it.
    TResultFiles files(Utf8ToString((dir_ / "r.json").string()));
    files.WriteResult(u"abc");
    files.WriteError(u"\u00e9 failed");
    // The literal is split after the byte order mark because a hex escape runs on over every hex
    // digit: written in one piece, "abc" would be read as part of the last escape.
    EXPECT_EQ(Read(dir_ / "r.json"),
              "\xEF\xBB\xBF"
              "abc");
    EXPECT_EQ(Read(dir_ / "r.error"),
              "\xEF\xBB\xBF"
              "\xC3\xA9 failed");
    EXPECT_EQ(Names(), (std::vector<std::string>{"r.error", "r.json"})) << "no scratch file left";
}

TEST_F(ResultFilesTest, ReplacesAnEarlierFileWhole) {
    // Much longer than the new text, so writing over it without cutting it off would leave a tail
    // of "x".
    Write(dir_ / "r.error", std::string(10000, 'x'));
    TResultFiles(Utf8ToString((dir_ / "r").string())).WriteError(u"short");
    EXPECT_EQ(Read(dir_ / "r.error"),
              "\xEF\xBB\xBF"
              "short");
}

TEST_F(ResultFilesTest, RemovesTheFilesOfAnEarlierRun) {
    Write(dir_ / "r.txt", "old result");
    Write(dir_ / "r.error", "old error");
    // Shares the stem but neither of the two names: the removal goes by the exact paths of the
    // result and its error file, not by a pattern.
    Write(dir_ / "r.other", "stays");
    TResultFiles(Utf8ToString((dir_ / "r.txt").string())).RemoveEarlier();
    EXPECT_EQ(Names(), std::vector<std::string>{"r.other"});
    // Nothing to remove is no failure.
    TResultFiles(Utf8ToString((dir_ / "r.txt").string())).RemoveEarlier();
}

// A run killed while it writes its result (here by the file-size limit, SIGXFSZ, part way
// through) leaves the hidden scratch beside the result, recorded as its own: a later run's
// clean-up removes it once the run is dead and an hour has passed, and nothing else. A run that
// writes its result leaves no record.
TEST_F(ResultFilesTest, AScratchAKilledRunLeftGoesByItsRecord) {
    const fs::path ledger = dir_ / "made";
    fs::create_directories(ledger);
    // The records of made files go to a folder of this test, where they can be counted. It lies
    // outside "out", so it does not mix with the files looked at there.
    testing::MadeFilesAt records(ledger.string());
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    Write(out / "r.error", "an earlier run's error");
    TResultFiles(Utf8ToString((out / "r.json").string())).WriteResult(u"whole");
    EXPECT_TRUE(fs::is_empty(ledger)) << "a result written leaves no record";
    // Taken away so that afterwards the folder can hold only the earlier error file and what the
    // killed child leaves.
    fs::remove(out / "r.json");

    const pid_t child = ::fork();
    // The child must leave through a signal or _exit: returning from here would run the rest of
    // the test and its TearDown a second time, deleting the folder under the parent.
    if (child == 0) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The default action of SIGXFSZ also dumps core; a limit of 0 keeps that file from being
        // written.
        limit.rlim_cur = limit.rlim_max = 0;
        ::setrlimit(RLIMIT_CORE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
        ::sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The text becomes 1048576 bytes after the mark, far past the 65536 allowed, so the write
        // meets the signal part way. Its default action and an empty mask are set above because a
        // fork inherits an ignored or blocked signal, which would not kill.
        TResultFiles(Utf8ToString((out / "r.json").string()))
            .WriteResult(String(1024 * 1024, u'x'));
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // Waiting also reaps the child. Until then its process entry stays, and a check whether that
    // process is alive could still find it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u);
    // A search that may match only at position 0 is a "begins with". The dot after the process
    // number keeps 42 from matching 421. Sorting puts this name first, as "." comes before "r".
    EXPECT_EQ(left[0].rfind(".r.json." + std::to_string(child) + ".", 0), 0u) << left[0];
    EXPECT_EQ(fs::file_size(out / left[0]), 64u * 1024u) << "cut short";
    EXPECT_EQ(left[1], "r.error");
    ASSERT_EQ(std::distance(fs::directory_iterator(ledger), fs::directory_iterator()), 1);

    const String ledgerText = Utf8ToString(ledger.string());
    EXPECT_EQ(RemoveOrphanedMadeFiles(ledgerText), 0) << "a moment ago: it stays";
    // The same check for a living process, but a clock two hours ahead: the dead run's record is
    // now more than an hour old, and the count of removed files goes from 0 to 1.
    EXPECT_EQ(RemoveOrphanedMadeFiles(ledgerText, ProcessAlive,
                                      [] { return std::chrono::system_clock::now() + 2h; }),
              1);
    left.clear();
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename());
    // The error file beside the scratch has no record and stays, with its content checked next.
    EXPECT_EQ(left, std::vector<std::string>{"r.error"});
    EXPECT_EQ(Read(out / "r.error"), "an earlier run's error");
    EXPECT_TRUE(fs::is_empty(ledger));
}

// A result written in parts takes its name only when kept: until then, and when it is dropped or
// a write fails, a file of that name stays what it was and nothing of the spool is left.
TEST_F(ResultFilesTest, ASpoolTakesTheNameOnlyWhenKept) {
    // This folder lies in the test's own, so it appears in each listing below as "made".
    fs::create_directories(dir_ / "made");
    testing::MadeFilesAt records((dir_ / "made").string());
    const fs::path target = dir_ / "r.json";
    const String path = Utf8ToString(target.string());
    Write(target, "earlier");
    {
        // The spool ends with this block without Keep, which is what drops it; the target is read
        // once while it lives and once after.
        TResultSpool spool(path);
        EXPECT_TRUE(spool.Append(std::string_view("[1,")));
        EXPECT_EQ(Read(target), "earlier") << "not before it is kept";
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"made", "r.json"}));
    EXPECT_EQ(Read(target), "earlier") << "a dropped spool leaves the file";

    {
        TResultSpool spool(path);
        EXPECT_TRUE(spool.Append(std::string_view("[\"\xC3\xA9\",")));
        // Append takes UTF-8 bytes and UTF-16 text alike, and both end up as UTF-8 in one file:
        // U+1F600, two units here, is the four bytes F0 9F 98 80. The mark stands once at the
        // front, not once for each part.
        EXPECT_TRUE(spool.Append(String(u"\"\U0001F600\"]")));
        spool.Keep();
    }
    EXPECT_EQ(Read(target), "\xEF\xBB\xBF[\"\xC3\xA9\",\"\xF0\x9F\x98\x80\"]");
    EXPECT_EQ(Names(), (std::vector<std::string>{"made", "r.json"}));
    EXPECT_TRUE(fs::is_empty(dir_ / "made")) << "a kept spool leaves no record";

    // A write the system refuses (the file size limit) fails the keeping, with the reason.
    const pid_t child = ::fork();
    if (child == 0) {
        struct rlimit limit {};
        // With SIGXFSZ ignored, a write past 1024 bytes returns an error instead of killing the
        // process, so the child can report how the spool took it.
        limit.rlim_cur = limit.rlim_max = 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        int code = 0;
        try {
            // Leaving the try block, here by the exception, destroys the spool before _exit, which
            // runs no destructors. The listing in the parent relies on that to find no scratch
            // file.
            TResultSpool spool(path);
            // Append tells of the failure by its result and Keep by an exception. Each deviation
            // sets a bit of its own, so the exit status can show more than one.
            if (spool.Append(std::string_view(std::string(4096, 'x')))) code |= 1;
            spool.Keep();
            code |= 2;
        } catch (const EFCreateError& e) {
            if (e.Message().find(u"File too large") == String::npos) code |= 4;
        }
        ::_exit(code);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write passed, 2: kept, 4: another reason";
    EXPECT_EQ(Read(target), "\xEF\xBB\xBF[\"\xC3\xA9\",\"\xF0\x9F\x98\x80\"]");
    EXPECT_EQ(Names(), (std::vector<std::string>{"made", "r.json"}));

    // Without a path nothing is made.
    TResultSpool none{String()};
    // With an empty path the spool accepts text and a Keep without complaint and makes no file, so
    // a caller needs no separate way for a run that has no result file.
    EXPECT_TRUE(none.Append(std::string_view("x")));
    none.Keep();
    EXPECT_EQ(Names(), (std::vector<std::string>{"made", "r.json"}));
}

// A text goes into the file in pieces: whatever meets a piece's edge (262,144 UTF-16 units),
// every pair is written whole and every lone surrogate as U+FFFD, as if the text went whole.
TEST_F(ResultFilesTest, ATextIsExactAtEveryPieceEdge) {
    const struct {
        const char* name;
        // Places the tail against the edge. With 262143 the tail's first unit is the last of the
        // first piece, so a pair there has its halves in two pieces; with 262142 two lone
        // surrogates end the piece and the pair opens the next; with 262144 the tail begins the
        // second piece.
        std::size_t fill;  // how many "x" come first
        std::u16string tail;
        std::string bytes;  // the tail's UTF-8
    } cases[] = {
        {"a lone high surrogate before a pair", 262143, u"\xD800\xD83D\xDE00y",
         "\xEF\xBF\xBD\xF0\x9F\x98\x80y"},
        {"two lone high surrogates before a pair", 262142, u"\xD800\xD800\xD83D\xDE00",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"a pair across the edge", 262143, u"\xD83D\xDE00y", "\xF0\x9F\x98\x80y"},
        {"a lone low surrogate after the edge", 262144, u"\xDC00y", "\xEF\xBF\xBDy"},
        {"a lone high surrogate ending the text", 262144, u"\xD800", "\xEF\xBF\xBD"},
    };
    const fs::path target = dir_ / "r.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeUtf8File(Utf8ToString(target.string()), String(c.fill, u'x') + c.tail);
        const std::string expected = "\xEF\xBB\xBF" + std::string(c.fill, 'x') + c.bytes;
        const std::string written = Read(target);
        EXPECT_EQ(written.size(), expected.size());
        // Compared as a plain truth, so that a failure does not print two texts of 262144
        // characters; the sizes above tell more in few words.
        EXPECT_TRUE(written == expected);
    }
}

// Only files are taken for an earlier run's: a folder at either path is refused by the check
// and, should one appear after it, never deleted.
TEST_F(ResultFilesTest, AFolderAtTheResultOrErrorPathIsNeitherTakenNorDeleted) {
    struct Case {
        const char* folder;  // made under the test's folder
        const char* out;     // the -out path's file name
    };
    // A folder at the result's path, at the error file's path only, and at a result path without
    // an extension.
    const Case cases[] = {{"r.txt", "r.txt"}, {"r.error", "r.txt"}, {"r", "r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::create_directories(dir_ / c.folder);
        const TResultFiles files(Utf8ToString((dir_ / c.out).string()));
        EXPECT_THROW(files.CheckTargets(), Exception);
        EXPECT_THROW(files.RemoveEarlier(), Exception);
        // The folder is empty, and a plain file removal would delete an empty folder without an
        // error, so the exception alone does not prove that it is still there.
        EXPECT_TRUE(fs::is_directory(dir_ / c.folder));
        // The next row needs its other path free: "r.txt" must be no folder when only "r.error" is
        // to be refused.
        fs::remove(dir_ / c.folder);
    }
    // A path that ends in "/" names a folder even where there is none.
    EXPECT_THROW(TResultFiles(Utf8ToString((dir_ / "none").string() + "/")).CheckTargets(),
                 Exception);
    // Files, and nothing at all, pass.
    Write(dir_ / "r.txt", "old result");
    EXPECT_NO_THROW(TResultFiles(Utf8ToString((dir_ / "r.txt").string())).CheckTargets());
    EXPECT_NO_THROW(TResultFiles(Utf8ToString((dir_ / "new.txt").string())).CheckTargets());
}

TEST_F(ResultFilesTest, AResultPathThatIsItsOwnErrorFileIsRefused) {
    Write(dir_ / "r.error", "earlier");
    EXPECT_THROW(TResultFiles(Utf8ToString((dir_ / "r.error").string())).CheckTargets(), Exception);
    // Refused although no such file exists: the name decides, not what is on the disk.
    EXPECT_THROW(TResultFiles(Utf8ToString((dir_ / "new.error").string())).CheckTargets(),
                 Exception);
    EXPECT_NO_THROW(TResultFiles(Utf8ToString((dir_ / "r.errors").string())).CheckTargets());
    // The leading dot begins a hidden name and no extension, so the error file is ".error.error",
    // a different file.
    EXPECT_NO_THROW(TResultFiles(Utf8ToString((dir_ / ".error").string())).CheckTargets());
}

// A hidden name keeps the whole name while it fits the limit, and is otherwise exactly as long
// as the name, never cutting a character in two.
TEST(ResultFiles, HiddenNamesAreNoLongerThanTheNameWhereTheLimitIsReached) {
    std::string twoByte;
    for (int i = 0; i < 125; ++i) twoByte += "\xC3\xBC";  // 250 bytes of "ü"
    struct Case {
        std::string name;
        std::string tag;
        std::size_t limit;
        std::string hidden;
    };
    // The full form is a dot, the name, a dot and the tag. 249 + 4 + 2 is 255 and fits; with 250
    // it would be 256, so the name is cut to 244 and the whole is 250 again, as long as the name.
    // In the two-byte row 250 - 5 - 2 leaves 243, an odd number that would split a character, so
    // 242 bytes and a second dot are used.
    const Case cases[] = {
        {"r.txt", "42.1", 255, ".r.txt.42.1"},
        {std::string(249, 'n'), "42.1", 255, "." + std::string(249, 'n') + ".42.1"},
        {std::string(250, 'n'), "42.1", 255, "." + std::string(244, 'n') + ".42.1"},
        {std::string(255, 'n'), "42.probe", 255, "." + std::string(245, 'n') + ".42.probe"},
        {std::string(256, 'n'), "42.probe", 255, "." + std::string(246, 'n') + ".42.probe"},
        // The cut falls inside a two-byte character: it goes before it, a dot makes up for it.
        {twoByte, "423.1", 250, "." + twoByte.substr(0, 242) + "..423.1"},
        // Too short to cut: kept whole.
        {"abc", "42.probe", 8, ".abc.42.probe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " " + c.tag);
        const std::string hidden = HiddenName(c.name, c.tag, c.limit);
        EXPECT_EQ(hidden, c.hidden);
        // The length is promised only where the full form passes the limit and the name can be
        // cut: it must hold the two dots, the tag and at least one byte of its own. "abc" with a
        // tag of 8 would need 11.
        if (c.name.size() + c.tag.size() + 2 > c.limit && c.name.size() >= c.tag.size() + 3) {
            EXPECT_EQ(hidden.size(), c.name.size());
        }
    }
}

// The folder's check takes every name the folder takes and blames the name it refuses.
TEST_F(ResultFilesTest, TheFolderCheckTakesEveryNameTheFolderTakes) {
    // Asked of the folder itself, since the longest name depends on the file system.
    const std::size_t limit = static_cast<std::size_t>(::pathconf(dir_.c_str(), _PC_NAME_MAX));
    // The size counts the extension: 245 with ".json" is 240 "n" and 5 more.
    const auto path = [&](std::size_t size, const std::string& extension) {
        return Utf8ToString(
            (dir_ / (std::string(size - extension.size(), 'n') + extension)).string());
    };
    struct Case {
        String path;
        std::string message;  // empty: passes
    };
    // The error file swaps the extension for ".error", six characters. In place of ".result" that
    // is one shorter and fits; in place of ".txt" it is two longer and in place of none six
    // longer, so there the error file's name is the one blamed. At limit + 1 with ".result" the
    // error name would just fit, and the result's is blamed.
    const Case cases[] = {
        {path(245, ".json"), ""},
        {path(limit, ".result"), ""},
        {path(limit, ".longer-ext"), ""},
        {path(limit + 1, ".result"), "The result cannot be written to"},
        {path(limit, ".txt"), "The error file cannot be written to"},
        {path(limit, ""), "The error file cannot be written to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.path).size());
        std::string raised;
        try {
            TResultFiles(c.path).CheckFolder();
        } catch (const Exception& e) {
            raised = StringToUtf8(e.Message());
        }
        if (c.message.empty()) {
            EXPECT_EQ(raised, "");
            // And the result is written there, through a hidden file of its own.
            TResultFiles(c.path).WriteResult(u"x");
            EXPECT_EQ(Read(StringToUtf8(c.path)), "\xEF\xBB\xBFx");
            fs::remove(StringToUtf8(c.path));
        } else {
            EXPECT_EQ(raised.rfind(c.message, 0), 0u) << raised;
            EXPECT_NE(raised.find("File name too long"), std::string::npos) << raised;
        }
        // Holds for the refused names and the accepted ones: the check itself leaves no file
        // behind.
        EXPECT_TRUE(Names().empty());
    }
}

TEST_F(ResultFilesTest, AFolderThatDoesNotExistRaisesAndLeavesNothing) {
    TResultFiles files(Utf8ToString((dir_ / "missing" / "r.txt").string()));
    EXPECT_THROW(files.WriteError(u"x"), EFCreateError);
    // The missing folder is not created on the way either.
    EXPECT_TRUE(Names().empty());
}

// ---- the pause-debug watcher
// ---------------------------------------------------------------------

TEST(DebuggerWatcher, StopsAtOnceWhenDestroyed) {
    std::atomic<int> asked{0};
    const auto start = std::chrono::steady_clock::now();
    {
        // Counts the question and answers true, "still waiting", so nothing but the destructor can
        // end this watcher. The count stays 0 because the first question comes only after a whole
        // interval.
        TDebuggerWatcher watcher([&] { return ++asked, true; }, 30000ms);
    }
    // A watcher that was not woken would hold its destructor for the whole interval of 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(asked.load(), 0);
}

TEST(DebuggerWatcher, EndsOnceTheDebuggerNoLongerWaits) {
    // Atomic because the watcher asks from a thread of its own, and declared before the watcher so
    // that it outlives it.
    std::atomic<int> asked{0};
    // Answers true to the first and second question and false to the third, which must be the
    // last.
    TDebuggerWatcher watcher([&] { return ++asked < 3; }, 1ms);
    const auto end = std::chrono::steady_clock::now() + test::Patience(30s);
    // Waits for the third poll instead of a fixed time; if it never comes, the deadline ends the
    // loop and the checks below fail instead of the test hanging.
    while (watcher.Polls() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // twenty more intervals' chance to ask a fourth time
    EXPECT_EQ(watcher.Polls(), 3);
    EXPECT_EQ(asked.load(), 3);
}

}  // namespace
}  // namespace qz
