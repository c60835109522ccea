#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "Common/Foundation/Core/FormatSettings.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/Log.h"
#include "ScratchFolder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

constexpr std::uint64_t kRotateAbove = 5242880;

// A log in a scratch folder with a hand-driven clock and a captured console.
struct LogBench {
    ScratchFolder folder;
    std::atomic<std::uint32_t> tick{1000};
    TLogTime now{2026, 12, 10, 3, 15, 7, 45};
    std::mutex consoleLock;
    std::vector<std::string> console;  // guarded by consoleLock

    Ref<TLog> Make(TLogSettings settings = {}, const String& session = u"") {
        TLogOptions o;
        o.folder = Utf8ToString(folder.Path());
        o.programName = u"qzcmd";
        o.settings = settings;
        o.tickMs = [this] { return tick.load(); };
        o.now = [this] { return now; };
        o.console = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(consoleLock);
            console.push_back(line);
        };
        return qz::Make<TLog>(session, std::move(o));
    }
    std::string File(const std::string& name = "qzcmd.log") const {
        return ReadBytes(folder / name);
    }
    std::size_t Lines(const std::string& name = "qzcmd.log") const {
        const std::string text = File(name);
        std::size_t n = 0;
        for (std::size_t p = text.find("\r\n"); p != std::string::npos;
             p = text.find("\r\n", p + 2))
            ++n;
        return n;
    }
};

TLogSettings Levels(TLogLevels levels, bool buffered = false) {
    TLogSettings s;
    s.levels = levels;
    s.buffered = buffered;
    return s;
}

std::string Tid() {
    return std::to_string(::syscall(SYS_gettid));
}

TEST(Log, LineLayoutGoldens) {
    const std::string tid = Tid();
    struct Case {
        const char* what;
        std::function<void(ILog&)> act;
        std::string file;
    } cases[] = {
        {"plain line", [](ILog& l) { l.Log(u"hello wörld"); },
         "[10/12/2026 03:15:07.045] hello w\xC3\xB6rld\r\n"},
        {"two CR LF pairs continue with tabs", [](ILog& l) { l.Log(u"one\r\ntwo\r\nthree"); },
         "[10/12/2026 03:15:07.045] one\r\n\ttwo\r\n\tthree\r\n"},
        {"a bare LF stays as it is", [](ILog& l) { l.Log(u"lf\nonly"); },
         "[10/12/2026 03:15:07.045] lf\nonly\r\n"},
        {"only CR LF pairs continue", [](ILog& l) { l.Log(u"a\nb\r\nc\rd"); },
         "[10/12/2026 03:15:07.045] a\nb\r\n\tc\rd\r\n"},
        {"error without description", [](ILog& l) { l.LogError(u"Disk full", u""); },
         "[10/12/2026 03:15:07.045] [" + tid + "] ERROR: Disk full\r\n"},
        {"error with description", [](ILog& l) { l.LogError(u"Save failed", u"Disk full"); },
         "[10/12/2026 03:15:07.045] [" + tid +
             "] ERROR: Save failed\r\n\tDESCRIPTION: Disk full \r\n\t\r\n"},
        {"error text with a percent sign is not a template",
         [](ILog& l) { l.LogError(u"50% %s done", u""); },
         "[10/12/2026 03:15:07.045] [" + tid + "] ERROR: 50% %s done\r\n"},
        {"warning", [](ILog& l) { l.LogWarning(u"2 timer(s) dropped, 50% %s"); },
         "[10/12/2026 03:15:07.045] [" + tid + "] WARNING: 2 timer(s) dropped, 50% %s\r\n"},
    };
    for (const auto& c : cases) {
        LogBench bench;
        {
            auto log = bench.Make();
            c.act(*log);
        }
        EXPECT_EQ(bench.File(), c.file) << c.what;
        EXPECT_FALSE(fs::exists(bench.folder / "qzcmd.log.cfg"));
    }
}

TEST(Log, ConsoleGetsEachLineWithoutCarriageReturns) {
    LogBench bench;
    auto log = bench.Make();
    log->Log(u"a\r\nb");
    EXPECT_EQ(bench.console, std::vector<std::string>{"[10/12/2026 03:15:07.045] a\n\tb"});
}

TEST(Log, StampUsesTheCurrentSeparators) {
    LogBench bench;
    bench.now = TLogTime{1999, 1, 2, 23, 4, 5, 6};
    SetDateTimeSeparatorsSource([] { return TDateTimeSeparators{u'.', u'-'}; });
    {
        auto log = bench.Make();
        log->Log(u"x");
    }
    SetDateTimeSeparatorsSource(nullptr);
    EXPECT_EQ(bench.File(), "[02.01.1999 23-04-05.006] x\r\n");
    EXPECT_EQ(FormatLogTime(u"dd.mm.yy-hh.mm", bench.now, {}), u"02.01.99-23.04");
}

TEST(Log, StampFollowsTheFormatSettings) {
    LogBench bench;
    bench.now = TLogTime{1999, 1, 2, 23, 4, 5, 6};
    auto log = bench.Make();
    {
        auto german = std::make_shared<TFormatSettings>(*DefaultFormatSettings());
        german->DateSeparator = u'.';
        german->TimeSeparator = u'-';
        TFormatSettingsScope scope(german);
        log->Log(u"x");
    }
    log->Log(u"y");
    EXPECT_EQ(bench.File(), "[02.01.1999 23-04-05.006] x\r\n[02/01/1999 23:04:05.006] y\r\n");
}

TEST(Log, Levels) {
    struct Case {
        TLogLevels levels;
        bool log, error, operation, info;
    } cases[] = {
        {{llError}, true, true, false, false},
        {{llError, llInfo}, true, true, false, true},
        {{llOperation}, true, false, true, false},
        {{}, true, false, false, false},
        {{llError, llOperation, llInfo}, true, true, true, true},
    };
    for (const auto& c : cases) {
        LogBench bench;
        {
            auto log = bench.Make(Levels(c.levels));
            log->Log(u"L");
            log->LogError(u"E", u"");
            log->LogWarning(u"W");
            log->LogOperation(u"O1");
            log->LogOperation(u"O2 %d", {2});
            log->LogInfo(u"I %d", {3});
        }
        const std::string f = bench.File();
        EXPECT_EQ(f.find("] L\r\n") != std::string::npos, c.log);
        EXPECT_EQ(f.find("ERROR: E") != std::string::npos, c.error);
        EXPECT_EQ(f.find("WARNING: W") != std::string::npos, c.error);  // kept with errors
        EXPECT_EQ(f.find("] O1\r\n") != std::string::npos, c.operation);
        EXPECT_EQ(f.find("] O2 2\r\n") != std::string::npos, c.operation);
        EXPECT_EQ(f.find("] I 3\r\n") != std::string::npos, c.info);
    }
}

TEST(Log, FormattingOfOperationsAndInfo) {
    LogBench bench;
    {
        auto log = bench.Make(Levels({llOperation, llInfo}));
        log->LogOperation(u"100% done", {});
        log->LogInfo(u"100%% done", {});
        log->LogInfo(u"%s: %d files", {u"scan", 3});
        log->LogInfo(u"broken %", {});  // a faulty template is written as it stands
    }
    EXPECT_EQ(bench.File(),
              "[10/12/2026 03:15:07.045] 100% done\r\n"
              "[10/12/2026 03:15:07.045] 100% done\r\n"
              "[10/12/2026 03:15:07.045] scan: 3 files\r\n"
              "[10/12/2026 03:15:07.045] broken %\r\n");
}

TEST(Log, SessionLogsHaveTheirOwnFile) {
    struct Case {
        String session;
        std::string file;
    } cases[] = {
        {u"", "qzcmd.log"},
        {u"alpha", "qzcmd@alpha.log"},
        {u"../../etc/x", "qzcmd@.._.._etc_x.log"},  // never leads out of the log folder
    };
    for (const auto& c : cases) {
        LogBench bench;
        auto log = bench.Make({}, c.session);
        EXPECT_EQ(log->GetFileName(), bench.folder / c.file);
        log->Log(u"x");
        EXPECT_TRUE(fs::exists(bench.folder / c.file)) << c.file;
    }
}

TEST(Log, DefaultSettingsFileGolden) {
    ScratchFolder dir;
    const std::string path = dir / "qzcmd.log.cfg";
    const TLogSettings s = ReadLogSettings(path);
    EXPECT_EQ(ReadBytes(path),
              "[Log]\n"
              "LogLevel=[Error]\n"
              ";LogLevel=[Error, Operation, Info]\n"
              "LogHistoryLevel=10\n"
              ";Buffered=enable to increase server performance, but operations might not be "
              "logged after a crash\n"
              "Buffered=0\n");
    EXPECT_EQ(s.levels, TLogLevels{llError});
    EXPECT_FALSE(s.buffered);
    EXPECT_EQ(s.historyLevel, 10);
    EXPECT_TRUE(s.notices.empty());
    // Reading the file it wrote gives the same settings and leaves it as it was.
    const std::string before = ReadBytes(path);
    const TLogSettings again = ReadLogSettings(path);
    EXPECT_EQ(again.levels, s.levels);
    EXPECT_EQ(ReadBytes(path), before);
}

TEST(Log, SettingsFileValues) {
    struct Case {
        const char* text;
        TLogLevels levels;
        bool buffered;
        int history;
        const char* unknown;  // word named in the notice, or none
    } cases[] = {
        {"[Log]\r\nLogLevel=[Error, Info]\r\n", {llError, llInfo}, false, 10, nullptr},
        {"[log]\nloglevel = [error,OPERATION , info]\nBuffered=1\nLogHistoryLevel=3\n",
         {llError, llOperation, llInfo},
         true,
         3,
         nullptr},
        {"[Log]\nLogLevel=[]\n", {}, false, 10, nullptr},
        {"[Log]\nLogLevel=[Error, Verbose]\n", {llError}, false, 10, "Verbose"},
        {"[Log]\nLogHistoryLevel=many\nBuffered=yes\n", {llError}, false, 10, nullptr},
        {"[Other]\nLogLevel=[Info]\n", {llError}, false, 10, nullptr},
        {"; comment\n[Log]\n;LogLevel=[Info]\nLogLevel=[Operation]\n",
         {llOperation},
         false,
         10,
         nullptr},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        const std::string path = dir / "p.log.cfg";
        WriteBytes(path, c.text);
        const TLogSettings s = ReadLogSettings(path);
        EXPECT_EQ(s.levels, c.levels) << c.text;
        EXPECT_EQ(s.buffered, c.buffered) << c.text;
        EXPECT_EQ(s.historyLevel, c.history) << c.text;
        if (c.unknown) {
            ASSERT_EQ(s.notices.size(), 1u) << c.text;
            EXPECT_NE(StringToUtf8(s.notices[0]).find(c.unknown), std::string::npos);
        } else {
            EXPECT_TRUE(s.notices.empty()) << c.text;
        }
        EXPECT_EQ(ReadBytes(path), c.text) << "an existing file is never rewritten";
    }
}

TEST(Log, UnknownLevelWordIsSaidOnceInTheDefaultLog) {
    const TLogSettings saved = TLog::ProcessSettings();
    const bool console = TLog::ConsoleProcess();
    TLog::SetConsoleProcess(false);
    TLogSettings s;
    s.notices.push_back(u"Unknown log level ignored in test: Verbose-3f9c");
    LogShutDown();
    TLog::SetProcessSettings(s);
    const std::string file =
        StringToUtf8(Environment().LogDir() + Environment().ApplicationName()) + ".log";
    const auto count = [&] {
        const std::string text = ReadBytes(file);
        std::size_t n = 0;
        for (auto p = text.find("Verbose-3f9c"); p != std::string::npos;
             p = text.find("Verbose-3f9c", p + 1))
            ++n;
        return n;
    };
    const std::size_t before = count();
    Log()->Save();
    Log()->Save();
    LogShutDown();
    Log()->Save();
    LogShutDown();
    EXPECT_EQ(count(), before + 1);
    TLog::SetProcessSettings(saved);
    TLog::SetConsoleProcess(console);
}

TEST(Log, BufferingWithAnInjectedClock) {
    LogBench bench;
    auto log = bench.Make(Levels({llError}, /*buffered=*/true));
    const auto line = [&](int i) {
        bench.tick += 100;
        log->Log(Ascii("line " + std::to_string(i)));
    };
    line(1);
    EXPECT_EQ(bench.Lines(), 1u) << "the first line is written at once";
    for (int i = 2; i <= 51; ++i) line(i);
    EXPECT_EQ(bench.Lines(), 1u) << "fifty lines wait";
    line(52);
    EXPECT_EQ(bench.Lines(), 52u) << "the fifty-first pending line writes them all";

    line(53);
    line(54);
    EXPECT_EQ(bench.Lines(), 52u);
    bench.tick += 6000;  // a quiet spell
    log->Log(u"after quiet");
    EXPECT_EQ(bench.Lines(), 55u) << "a line after more than 5 s writes what is pending";

    line(56);
    bench.tick += 5000 - 100;  // exactly 5 s after line 56: not more than 5 s
    log->Log(u"at five seconds");
    EXPECT_EQ(bench.Lines(), 55u);

    log->LogError(u"boom", u"");
    EXPECT_EQ(bench.Lines(), 58u) << "an error writes at once with what is pending";

    line(59);
    log->Save();
    EXPECT_EQ(bench.Lines(), 59u) << "explicit save";
    line(60);
    log.reset();
    EXPECT_EQ(bench.Lines(), 60u) << "destruction saves";
    // Order is kept across batches.
    const std::string f = bench.File();
    EXPECT_LT(f.find("line 56"), f.find("at five seconds"));
    EXPECT_LT(f.find("at five seconds"), f.find("ERROR: boom"));
}

TEST(Log, TickCounterWrapAround) {
    LogBench bench;
    bench.tick = 0xFFFFFF00u;
    auto log = bench.Make(Levels({llError}, true));
    log->Log(u"a");
    bench.tick = 0x00000010u;  // 272 ms later, across the wrap
    log->Log(u"b");
    EXPECT_EQ(bench.Lines(), 1u);
    bench.tick = 0x00002000u;  // now more than 5 s after "b"
    log->Log(u"c");
    EXPECT_EQ(bench.Lines(), 3u);
}

std::string RotatedName(const char* stamp) {
    return std::string("qzcmd(") + stamp + ").old.log";
}

// Each line of this test is "[10/12/2026 03:15:07.045] x\r\n": 26 + 1 + 2 = 29 bytes.
constexpr std::size_t kLineBytes = 29;

TEST(Log, RotationAboveFiveMebibytes) {
    struct Case {
        std::uint64_t sizeAfterSave;
        bool rotated;
    } cases[] = {{kRotateAbove - 1, false}, {kRotateAbove, false}, {kRotateAbove + 1, true}};
    for (const auto& c : cases) {
        LogBench bench;
        WriteBytes(bench.folder / "qzcmd.log", std::string(c.sizeAfterSave - kLineBytes, 'p'));
        auto log = bench.Make();
        log->Log(u"x");
        const std::string rotated = bench.folder / RotatedName("10.12.26-03.15");
        EXPECT_EQ(fs::exists(rotated), c.rotated) << c.sizeAfterSave;
        EXPECT_EQ(fs::exists(bench.folder / "qzcmd.log"), !c.rotated) << c.sizeAfterSave;
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(rotated), c.sizeAfterSave);
            log->Log(u"x");
            EXPECT_EQ(bench.File(), "[10/12/2026 03:15:07.045] x\r\n") << "a new file begins";
        }
    }
}

TEST(Log, RotationNeverOverwritesAFileOfTheSameMinute) {
    LogBench bench;
    const std::string sameMinute = bench.folder / RotatedName("10.12.26-03.15");
    WriteBytes(sameMinute, "rotated earlier in this minute\r\n");
    WriteBytes(bench.folder / "qzcmd.log", std::string(kRotateAbove + 1 - kLineBytes, 'p'));
    auto log = bench.Make();
    log->Log(u"x");
    EXPECT_EQ(ReadBytes(sameMinute), "rotated earlier in this minute\r\n");
    EXPECT_EQ(fs::file_size(bench.folder / "qzcmd.log"), kRotateAbove + 1) << "keeps growing";

    bench.now.minute = 16;
    log->Log(u"y");
    EXPECT_EQ(ReadBytes(sameMinute), "rotated earlier in this minute\r\n");
    const std::string next = bench.folder / RotatedName("10.12.26-03.16");
    ASSERT_TRUE(fs::exists(next));
    EXPECT_EQ(fs::file_size(next), kRotateAbove + 1 + kLineBytes);
    const std::string tail = ReadBytes(next).substr(kRotateAbove + 1 - kLineBytes);
    EXPECT_EQ(tail, "[10/12/2026 03:15:07.045] x\r\n[10/12/2026 03:16:07.045] y\r\n");
    EXPECT_FALSE(fs::exists(bench.folder / "qzcmd.log"));
}

TEST(Log, CleanUpKeepsTheNewestRotatedFiles) {
    struct Case {
        int history;
        std::size_t keptOld;  // earlier rotated files that survive beside the new one
    } cases[] = {{3, 2}, {10, 6}, {1, 0}};
    for (const auto& c : cases) {
        LogBench bench;
        const auto now = fs::file_time_type::clock::now();
        const char* stamps[] = {"01.12.26-10.00", "02.12.26-10.00", "03.12.26-10.00",
                                "04.12.26-10.00", "05.12.26-10.00", "06.12.26-10.00"};
        std::vector<std::string> old;
        for (int i = 0; i < 6; ++i) {
            old.push_back(bench.folder / RotatedName(stamps[i]));
            WriteBytes(old.back(), "old");
            fs::last_write_time(old.back(), now - std::chrono::hours(6 - i));  // [5] newest
        }
        const std::vector<std::string> strangers = {
            bench.folder / "qzcmd@s(01.01.20-00.00).old.log",  // a session log's
            bench.folder / "other(01.01.20-00.00).old.log",
            bench.folder / "qzcmd.old.log",
        };
        for (const auto& s : strangers) {
            WriteBytes(s, "x");
            fs::last_write_time(s, now - std::chrono::hours(100));
        }
        WriteBytes(bench.folder / "qzcmd.log", std::string(kRotateAbove + 1 - kLineBytes, 'p'));
        TLogSettings s;
        s.historyLevel = c.history;
        auto log = bench.Make(s);
        log->Log(u"x");
        EXPECT_TRUE(fs::exists(bench.folder / RotatedName("10.12.26-03.15"))) << c.history;
        for (std::size_t i = 0; i < old.size(); ++i) {
            const bool kept = i >= old.size() - c.keptOld;
            EXPECT_EQ(fs::exists(old[i]), kept) << c.history << " " << old[i];
        }
        for (const auto& f : strangers) EXPECT_TRUE(fs::exists(f)) << f;
    }
}

TEST(Log, UnwritableFileStillEchoesAndDoesNotThrow) {
    LogBench bench;
    TLogOptions o;
    o.folder = Utf8ToString(bench.folder / "no/such/folder");
    o.programName = u"qzcmd";
    o.settings = TLogSettings{};
    std::vector<std::string> echoed;
    o.console = [&](const std::string& l) { echoed.push_back(l); };
    auto log = Make<TLog>(u"", std::move(o));
    EXPECT_NO_THROW(log->Log(u"still shown"));
    EXPECT_NO_THROW(log->LogError(u"and this", u""));
    ASSERT_EQ(echoed.size(), 2u);
    EXPECT_NE(echoed[0].find("still shown"), std::string::npos);
}

// In a child: standard output on a pipe whose reader is gone, standard error on one that is
// read. The echo of the log stops on standard output at the first failed write, and the process
// goes on; the file keeps every line; standard error is untouched by it. The exit code has a bit
// for each thing that did not hold.
[[noreturn]] void EchoToAPipeNobodyReads(const std::string& folder) {
    ::signal(SIGPIPE, SIG_IGN);
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) std::_Exit(64);
    ::close(out[0]);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    TLog::SetConsoleProcess(true);
    TLogOptions o;
    o.folder = Utf8ToString(folder);
    o.programName = u"qzcmd";
    o.settings = TLogSettings{};
    auto log = Make<TLog>(u"", std::move(o));
    int code = 0;
    if (ConsoleGivenUp(STDOUT_FILENO)) code |= 1;
    log->Log(u"first");
    // The echo is written by a thread of the stream's own; its failure is seen once it is out.
    FlushConsole(std::chrono::seconds(60));
    if (!ConsoleGivenUp(STDOUT_FILENO)) code |= 2;
    log->Log(u"second");
    log->LogError(u"third", u"");
    if (WriteConsole(STDOUT_FILENO, "more\n")) code |= 4;
    if (!WriteConsole(STDERR_FILENO, "error stays\n")) code |= 8;
    char got[32] = {};
    if (::read(err[0], got, sizeof got - 1) != 12 || std::string(got) != "error stays\n")
        code |= 16;
    const std::string file = ReadBytes(fs::path(folder) / "qzcmd.log");
    if (file.find("first") == std::string::npos || file.find("second") == std::string::npos ||
        file.find("ERROR: third") == std::string::npos)
        code |= 32;
    std::_Exit(code);
}

TEST(LogDeathTest, AClosedStandardOutputEndsTheEchoAndNothingElse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogBench bench;
    EXPECT_EXIT(EchoToAPipeNobodyReads(bench.folder.Path()), ::testing::ExitedWithCode(0), "");
}

// The lines of `got` that begin with `prefix`, whole (`size` bytes) and numbered in order from 0;
// -1 when one is torn or out of order.
long long WholeLinesInOrder(const std::string& got, const std::string& prefix, std::size_t size) {
    long long next = 0;
    for (std::size_t from = 0, end; (end = got.find('\n', from)) != std::string::npos;
         from = end + 1) {
        const std::string line = got.substr(from, end - from);
        if (line.rfind(prefix, 0) != 0) continue;
        if (line.size() != size || std::stoll(line.substr(prefix.size())) != next) return -1;
        ++next;
    }
    return next;
}

// In a child: standard output on a pipe whose reader lives but does not read yet, as a pager
// waiting for a key or a parent that reads later. Logging far more than the pipe and the echo's
// queue hold waits for it (the alarm ends a child that waits for ever); once the reader reads,
// every line comes, whole and in order, and the file counts none missing. The exit code has a
// bit for each thing that did not hold.
[[noreturn]] void EchoToAPipeNobodyReadsYet(const std::string& folder) {
    ::alarm(120);
    int out[2];
    if (::pipe(out) != 0) std::_Exit(64);
    ::dup2(out[1], STDOUT_FILENO);
    TLog::SetConsoleProcess(true);
    TLogOptions o;
    o.folder = Utf8ToString(folder);
    o.programName = u"qzcmd";
    o.settings = TLogSettings{};
    auto log = Make<TLog>(u"", std::move(o));
    // About 830 KB: far more than a pipe (64 KiB) and the queue (256 KiB) take.
    constexpr int kLines = 4000;
    std::atomic<int> done{0};
    std::thread writer([&] {
        const String filler(200, u'x');
        for (int i = 0; i < kLines; ++i) {
            log->Log(Format("line %d %s", {i, filler}));
            done = i + 1;
        }
        log->Log(u"after the pause");
    });
    int code = 0;
    // Nobody reads: the logger waits for the reader, however long it takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (done.load() == kLines) code |= 1;
    std::string echoed;
    char sink[65536];
    while (echoed.find("after the pause\n") == std::string::npos) {
        const ssize_t n = ::read(out[0], sink, sizeof sink);
        if (n <= 0) std::_Exit(code | 128);
        echoed.append(sink, static_cast<std::size_t>(n));
    }
    writer.join();
    // Each echo line: the time stamp, "line i " and the filler.
    std::size_t count = 0;
    for (std::size_t at = echoed.find("line "); at != std::string::npos;
         at = echoed.find("line ", at + 1)) {
        const std::size_t end = echoed.find('\n', at);
        const std::string line = echoed.substr(at, end - at);
        if (line != "line " + std::to_string(count) + " " + std::string(200, 'x')) code |= 2;
        ++count;
    }
    if (count != kLines) code |= 4;
    const std::string file = ReadBytes(fs::path(folder) / "qzcmd.log");
    if (file.find("not echoed") != std::string::npos) code |= 8;
    if (TakeConsoleDropped(STDOUT_FILENO) != 0) code |= 16;
    std::_Exit(code);
}

TEST(LogDeathTest, AStandardOutputIsWaitedForUntilItsReaderReads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogBench bench;
    EXPECT_EXIT(EchoToAPipeNobodyReadsYet(bench.folder.Path()), ::testing::ExitedWithCode(0), "");
}

// In a child: standard output on a pipe nobody reads yet, and a writer of far more than the pipe
// and the queue hold, which waits for the reader. A signal's hurry lets it go on at once, the
// lines that find no room dropped and counted; then a reader takes 1 KiB each 5 ms while the end
// of the console waits for it, at most its bound: the end leaves the rest, counted, and nothing
// of it reaches the reader after the count. Every line either reaches the reader, whole and in
// order, or is counted. The exit code has a bit for each thing that did not hold.
[[noreturn]] void ASignalHurriesTheConsoleAndTheEndCountsExactly() {
    ::alarm(120);
    int out[2];
    if (::pipe(out) != 0) std::_Exit(64);
    ::dup2(out[1], STDOUT_FILENO);
    constexpr int kLines = 3000;  // 600 KB: more than the pipe and the queue hold
    constexpr std::size_t kSize = 199;
    std::atomic<int> done{0};
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i) {
            std::string line = "line " + std::to_string(i) + " ";
            line.resize(kSize, 'x');
            WriteConsole(STDOUT_FILENO, line + "\n");
            done = i + 1;
        }
    });
    int code = 0;
    // Nobody reads: the writer waits, and nothing is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (done.load() == kLines) code |= 1;
    if (TakeConsoleDropped(STDOUT_FILENO) != 0) code |= 2;
    HurryConsole();
    writer.join();
    std::uint64_t dropped = TakeConsoleDropped(STDOUT_FILENO);
    if (dropped == 0) code |= 4;
    // A reader that trickles: the end does not wait for it to take everything.
    std::string got;
    std::atomic<bool> stop{false};
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    std::thread reader([&] {
        char piece[1024];
        while (!stop.load()) {
            const ssize_t n = ::read(out[0], piece, sizeof piece);
            if (n > 0) got.append(piece, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    dropped += FinishConsoleEcho();
    const auto took = std::chrono::steady_clock::now() - start;
    // What the stream holds after the count never grows: its thread writes no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    reader.join();
    char piece[65536];
    for (ssize_t n; (n = ::read(out[0], piece, sizeof piece)) > 0;) got.append(piece, n);
    if (dropped == 0 || took > std::chrono::seconds(60)) code |= 8;
    const long long lines = WholeLinesInOrder(got, "line ", kSize);
    if (lines < 0) code |= 16;
    if (static_cast<std::uint64_t>(lines) + dropped != kLines) code |= 32;
    if (WriteConsole(STDOUT_FILENO, "after the end\n")) code |= 64;
    std::_Exit(code);
}

TEST(LogDeathTest, ASignalHurriesTheConsoleAndTheEndCountsExactly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ASignalHurriesTheConsoleAndTheEndCountsExactly(), ::testing::ExitedWithCode(0), "");
}

// The lines of `got` that begin with `prefix`, each whole (`size` bytes), their numbers rising
// (some may be missing); -1 when one is torn or out of order.
long long WholeLinesRising(const std::string& got, const std::string& prefix, std::size_t size) {
    long long count = 0, last = -1;
    for (std::size_t from = 0, end; (end = got.find('\n', from)) != std::string::npos;
         from = end + 1) {
        const std::string line = got.substr(from, end - from);
        if (line.size() != size || line.rfind(prefix, 0) != 0) return -1;
        const long long number = std::stoll(line.substr(prefix.size()));
        if (number <= last) return -1;
        last = number;
        ++count;
    }
    return count;
}

// In a child: both standard streams on one pipe nobody reads yet, and a writer of lines to each
// in turn, far more than the pipe and the queues hold, which waits for the reader. A signal's
// hurry lets it go on at once; then a reader trickles while the end of the console waits for it,
// at most its bound. Lines that wait their turn behind the other stream's count as queued: every
// line either reaches the reader, whole and in the order written, or is counted for its stream,
// and nothing of it comes after the count. The exit code has a bit for each thing that did not
// hold.
[[noreturn]] void ASignalHurriesBothStreamsOnOneReader() {
    ::alarm(120);
    int out[2];
    if (::pipe(out) != 0) std::_Exit(64);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    constexpr int kLines = 4000;  // 800 KB: more than the pipe and both queues hold
    constexpr std::size_t kSize = 199;
    std::atomic<int> done{0};
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i) {
            std::string line = "line " + std::to_string(i) + " ";
            line.resize(kSize, i % 2 ? 'e' : 'o');
            WriteConsole(i % 2 ? STDERR_FILENO : STDOUT_FILENO, line + "\n");
            done = i + 1;
        }
    });
    int code = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (done.load() == kLines) code |= 1;
    HurryConsole();
    writer.join();
    std::string got;
    std::atomic<bool> stop{false};
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    std::thread reader([&] {
        char piece[1024];
        while (!stop.load()) {
            const ssize_t n = ::read(out[0], piece, sizeof piece);
            if (n > 0) got.append(piece, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::uint64_t dropped = TakeConsoleDropped(STDOUT_FILENO) + TakeConsoleDropped(STDERR_FILENO);
    dropped += FinishConsoleEcho();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    reader.join();
    char piece[65536];
    for (ssize_t n; (n = ::read(out[0], piece, sizeof piece)) > 0;) got.append(piece, n);
    if (dropped == 0) code |= 2;
    const long long lines = WholeLinesRising(got, "line ", kSize);
    if (lines < 0) code |= 4;
    if (static_cast<std::uint64_t>(lines) + dropped != kLines) code |= 8;
    std::_Exit(code);
}

TEST(LogDeathTest, ASignalHurriesBothStreamsOnOneReaderAndTheEndCountsExactly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ASignalHurriesBothStreamsOnOneReader(), ::testing::ExitedWithCode(0), "");
}

// One text a program writes to one of its standard streams, from one of its writing threads.
struct TConsoleText {
    int fd = 1;
    int writer = 0;
    std::string text;
};

// The texts of `seed` for `writers` threads: a few dozen, each of either stream and either
// thread, short or of one or many pipe pieces (a piece is 4096 bytes), some with line ends inside
// and some ending without one; each starts with its seed, number and stream, so that no text is
// the start of another and a failure shows which one was cut.
std::vector<TConsoleText> ConsoleTexts(std::uint32_t seed, int writers) {
    std::mt19937 random(seed);
    static const std::size_t kSizes[] = {1, 40, 4095, 4096, 4097, 16 * 1024, 70 * 1024};
    std::vector<TConsoleText> texts(20 + random() % 60);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        TConsoleText& t = texts[i];
        t.fd = 1 + static_cast<int>(random() % 2);
        t.writer = static_cast<int>(random() % static_cast<unsigned>(writers));
        const std::size_t size = kSizes[random() % std::size(kSizes)] + random() % 64;
        t.text = "s" + std::to_string(seed) + " t" + std::to_string(i) + " fd" +
                 std::to_string(t.fd) + " ";
        while (t.text.size() < size) {
            t.text += static_cast<char>('a' + random() % 26);
            if (random() % 500 == 0) t.text += '\n';
        }
        if (random() % 4 != 0) t.text += '\n';
    }
    return texts;
}

// Where both standard streams go.
enum class TConsoleReaders { OnePipe, OneTerminal, TwoPipes };

// Reads `fd` until `size` bytes came, the stream ends or 60 s pass without a byte.
std::string ReadBytesOf(int fd, std::size_t size) {
    std::string got;
    char piece[65536];
    while (got.size() < size) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0) break;
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n <= 0) break;
        got.append(piece, static_cast<std::size_t>(n));
    }
    return got;
}

// Whether `got` is the texts of `each` writer, each text whole, each writer's in its order, and
// nothing else; else where it stops being so.
std::optional<std::size_t> NotInterleaved(const std::string& got,
                                          const std::vector<std::vector<std::string>>& each) {
    std::vector<std::size_t> next(each.size(), 0);
    std::size_t at = 0;
    while (at < got.size()) {
        bool found = false;
        for (std::size_t w = 0; w < each.size() && !found; ++w) {
            if (next[w] < each[w].size() &&
                got.compare(at, each[w][next[w]].size(), each[w][next[w]]) == 0) {
                at += each[w][next[w]++].size();
                found = true;
            }
        }
        if (!found) return at;
    }
    for (std::size_t w = 0; w < each.size(); ++w) {
        if (next[w] != each[w].size()) return at;
    }
    return std::nullopt;
}

// Writes the texts of `seed` from `writers` threads with both standard streams on `readers`;
// true when every reader got what the model says: one reader, the texts of both streams, each
// whole, those of each thread in the order it wrote them (one thread: exactly in the order
// written); two readers, each its own stream's texts so. A failure is told on `report`.
bool ConsoleSeedHolds(std::uint32_t seed, int writers, TConsoleReaders readers, int report) {
    const std::vector<TConsoleText> texts = ConsoleTexts(seed, writers);
    std::vector<int> ends;  // the read end of each reader
    if (readers == TConsoleReaders::OneTerminal) {
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
        // Raw: the terminal passes the bytes as they are written, line ends included.
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(slave);
        ends.push_back(master);
    } else {
        for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (fd == STDERR_FILENO && readers == TConsoleReaders::OnePipe) {
                ::dup2(STDOUT_FILENO, STDERR_FILENO);
                break;
            }
            int pipe[2];
            if (::pipe(pipe) != 0) return false;
            ::dup2(pipe[1], fd);
            ::close(pipe[1]);
            ends.push_back(pipe[0]);
        }
    }
    // Per reader, per writer: the texts in the order the writer writes them.
    std::vector<std::vector<std::vector<std::string>>> expected(
        ends.size(), std::vector<std::vector<std::string>>(writers));
    std::vector<std::size_t> sizes(ends.size(), 0);
    for (const TConsoleText& t : texts) {
        const std::size_t reader = ends.size() == 1 ? 0 : t.fd - 1;
        expected[reader][t.writer].push_back(t.text);
        sizes[reader] += t.text.size();
    }
    std::vector<std::string> got(ends.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ends.size(); ++i)
        threads.emplace_back([&, i] { got[i] = ReadBytesOf(ends[i], sizes[i]); });
    std::vector<std::thread> writing;
    for (int w = 0; w < writers; ++w) {
        writing.emplace_back([&, w] {
            for (const TConsoleText& t : texts) {
                if (t.writer == w) WriteConsole(t.fd, t.text);
            }
        });
    }
    for (std::thread& t : writing) t.join();
    FlushConsole(std::chrono::seconds(60));
    for (std::thread& t : threads) t.join();
    for (int end : ends) ::close(end);
    bool holds = true;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::optional<std::size_t> at = NotInterleaved(got[i], expected[i]);
        if (!at) continue;
        holds = false;
        std::string told = "seed " + std::to_string(seed) + ", " + std::to_string(writers) +
                           " writers, readers " + std::to_string(static_cast<int>(readers)) +
                           ", reader " + std::to_string(i) + ": " + std::to_string(got[i].size()) +
                           " bytes where " + std::to_string(sizes[i]) +
                           " were written; no text of a writer goes on at " + std::to_string(*at) +
                           ": \"" + got[i].substr(*at, 40) + "\"; the texts:\n";
        for (const TConsoleText& t : texts)
            told += "  fd " + std::to_string(t.fd) + ", writer " + std::to_string(t.writer) + ", " +
                    std::to_string(t.text.size()) +
                    " bytes: " + t.text.substr(0, t.text.find(' ', t.text.find(" fd"))) + "\n";
        if (::write(report, told.data(), told.size()) < 0) return false;
    }
    return holds;
}

// In a child: seeded sequences of texts of both streams written from one thread and from two,
// with the streams on one pipe (`2>&1`), on one terminal and on two pipes, against the model
// above. A failing seed is told on standard error with its texts; QZ_CONSOLE_SEED=<n> replays
// that seed alone. The exit code has a bit for each kind of readers that failed.
[[noreturn]] void BothStreamsFollowTheModel() {
    ::alarm(300);
    ::signal(SIGPIPE, SIG_IGN);
    const int report = ::dup(STDERR_FILENO);
    std::vector<std::uint32_t> seeds;
    if (const char* one = std::getenv("QZ_CONSOLE_SEED")) {
        seeds.push_back(static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10)));
    } else {
        for (std::uint32_t seed = 1; seed <= 30; ++seed) seeds.push_back(seed);
    }
    int code = 0;
    for (const std::uint32_t seed : seeds) {
        for (const int writers : {1, 2}) {
            for (const TConsoleReaders readers :
                 {TConsoleReaders::OnePipe, TConsoleReaders::OneTerminal,
                  TConsoleReaders::TwoPipes}) {
                if (!ConsoleSeedHolds(seed, writers, readers, report))
                    code |= 1 << static_cast<int>(readers);
            }
        }
    }
    std::_Exit(code);
}

TEST(LogDeathTest, BothStreamsFollowTheModelOnOneReaderAndOnTwo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(BothStreamsFollowTheModel(), ::testing::ExitedWithCode(0), "");
}

TEST(Log, ConcurrentLoggersLoseAndInterleaveNothing) {
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    for (const bool buffered : {false, true}) {
        LogBench bench;
        {
            auto log = bench.Make(Levels({llError}, buffered));
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kLines; ++i) {
                        log->Log(Ascii("t" + std::to_string(t) + " n" + std::to_string(i)) +
                                 u"\r\nsecond");
                    }
                });
            }
            for (auto& th : threads) th.join();
        }
        const std::string text = bench.File();
        const std::regex record(R"(\[10/12/2026 03:15:07\.045\] t(\d) n(\d+)\r\n\tsecond\r\n)");
        std::map<int, int> next;  // per thread, the next expected number
        std::size_t consumed = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it) {
            ASSERT_EQ(static_cast<std::size_t>(it->position()), consumed)
                << "garbage before a record";
            consumed += it->length();
            const int t = std::stoi((*it)[1]);
            EXPECT_EQ(std::stoi((*it)[2]), next[t]++) << "thread " << t;
        }
        EXPECT_EQ(consumed, text.size());
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << t;
        EXPECT_EQ(bench.console.size(), std::size_t(kThreads * kLines));
    }
}

}  // namespace
}  // namespace qz
