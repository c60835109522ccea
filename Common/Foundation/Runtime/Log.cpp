#include "Common/Foundation/Runtime/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FormatSettings.h"
#include "Common/Foundation/Core/Trace.h"
#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/IniFile.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

// Lines are batched when buffering: at most this many wait, and never across a pause longer
// than kQuietMs between two lines.
constexpr std::int32_t kMaxPendingLines = 50;
constexpr std::uint32_t kQuietMs = 5000;
// Text waiting for a standard stream beyond this waits for room.
constexpr std::size_t kConsoleQueueLimit = 256 * 1024;
// How long the end, once it stops a stream, waits for a write poll() found room for.
constexpr std::chrono::milliseconds kConsoleWriteUnderWay{100};
// The stream's thread writes at most this much of what waits in one go (a pipe's capacity).
constexpr std::size_t kConsoleBatch = 64 * 1024;

std::mutex& SeparatorsLock() {
    static std::mutex m;
    return m;
}
std::function<TDateTimeSeparators()>& SeparatorsSource() {
    static std::function<TDateTimeSeparators()> source;
    return source;
}

std::mutex& SettingsLock() {
    static std::mutex m;
    return m;
}
TLogSettings& Settings() {
    static TLogSettings settings;
    return settings;
}
bool& ConsoleFlag() {
    static bool on = true;
    return on;
}

std::uint32_t SteadyTickMs() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

long ThreadId() {
    return static_cast<long>(::syscall(SYS_gettid));
}

void Digits(String& out, int value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
    out += Ascii(s);
}

// Appends all of 'text' to the file; answers the file's size afterwards.
off_t AppendToFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw Exception("cannot open " + path);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            throw Exception("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    struct stat st {};
    const off_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    ::close(fd);
    return size;
}

// Renames without ever replacing 'to'. Filesystems without RENAME_NOREPLACE get the same
// guarantee from link, which fails when the name exists.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

void WriteDefaultSettings(const std::string& path) {
    TIniFile ini;
    ini.WriteString(u"Log", u"LogLevel", u"[Error]");
    ini.WriteString(u"Log", u";LogLevel", u"[Error, Operation, Info]");
    ini.WriteInteger(u"Log", u"LogHistoryLevel", 10);
    ini.WriteString(
        u"Log", u";Buffered",
        u"enable to increase server performance, but operations might not be logged after a crash");
    ini.WriteInteger(u"Log", u"Buffered", 0);
    if (!ini.Save(path)) Trace(u"Log: cannot write " + Utf8ToString(path));
}

// "[Error, Info]" into levels; unknown words are collected.
TLogLevels ParseLevels(StringView text, std::vector<String>& unknown) {
    String body(text);
    auto trim = [](String s) {
        while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.erase(0, 1);
        while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
        return s;
    };
    body = trim(body);
    if (!body.empty() && body.front() == u'[') body.erase(0, 1);
    if (!body.empty() && body.back() == u']') body.pop_back();
    TLogLevels levels;
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t end = body.find(u',', pos);
        if (end == String::npos) end = body.size();
        const String word = trim(body.substr(pos, end - pos));
        pos = end + 1;
        if (word.empty()) continue;
        if (SameText(word, u"Error") || SameText(word, u"llError")) {
            levels.Include(llError);
        } else if (SameText(word, u"Operation") || SameText(word, u"llOperation")) {
            levels.Include(llOperation);
        } else if (SameText(word, u"Info") || SameText(word, u"llInfo")) {
            levels.Include(llInfo);
        } else {
            unknown.push_back(word);
        }
    }
    return levels;
}

}  // namespace

// ---- settings -----------------------------------------------------------------------------

TLogSettings ReadLogSettings(const std::string& path) {
    TLogSettings s;
    try {
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            if (!ec) WriteDefaultSettings(path);
            return s;
        }
        TIniFile ini;
        if (!ini.Load(path)) return s;
        std::vector<String> unknown;
        s.levels = ParseLevels(ini.ReadString(u"Log", u"LogLevel", u"[Error]"), unknown);
        if (!unknown.empty()) {
            String words;
            for (const auto& w : unknown) words += (words.empty() ? u"" : u", ") + w;
            s.notices.push_back(
                Format("Unknown log level ignored in %s: %s", {Utf8ToString(path), words}));
        }
        const std::int64_t history = ini.ReadInteger(u"Log", u"LogHistoryLevel", s.historyLevel);
        s.historyLevel = static_cast<std::int32_t>(std::clamp<std::int64_t>(history, 0, INT32_MAX));
        s.buffered = ini.ReadBool(u"Log", u"Buffered", s.buffered);
    } catch (const std::exception& e) {
        Trace(Utf8ToString(std::string("Log settings: ") + e.what()));
    }
    return s;
}

// ---- time stamps --------------------------------------------------------------------------

TLogTime LocalLogTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    TLogTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}

void SetDateTimeSeparatorsSource(std::function<TDateTimeSeparators()> source) {
    std::lock_guard<std::mutex> lock(SeparatorsLock());
    SeparatorsSource() = std::move(source);
}

TDateTimeSeparators CurrentDateTimeSeparators() {
    std::function<TDateTimeSeparators()> source;
    {
        std::lock_guard<std::mutex> lock(SeparatorsLock());
        source = SeparatorsSource();
    }
    if (source) return source();
    const std::shared_ptr<const TFormatSettings> settings = GetFormatSettings();
    return TDateTimeSeparators{settings->DateSeparator, settings->TimeSeparator};
}

String FormatLogTime(StringView p, const TLogTime& t, TDateTimeSeparators seps) {
    String out;
    bool afterHour = false;
    const auto at = [&](std::size_t i, StringView token) {
        return p.size() - i >= token.size() && SameText(p.substr(i, token.size()), token);
    };
    for (std::size_t i = 0; i < p.size();) {
        if (at(i, u"yyyy")) {
            Digits(out, t.year, 4), i += 4, afterHour = false;
        } else if (at(i, u"yy")) {
            Digits(out, t.year % 100, 2), i += 2, afterHour = false;
        } else if (at(i, u"mm")) {
            Digits(out, afterHour ? t.minute : t.month, 2), i += 2, afterHour = false;
        } else if (at(i, u"dd")) {
            Digits(out, t.day, 2), i += 2, afterHour = false;
        } else if (at(i, u"hh")) {
            Digits(out, t.hour, 2), i += 2, afterHour = true;
        } else if (at(i, u"nn")) {
            Digits(out, t.minute, 2), i += 2, afterHour = false;
        } else if (at(i, u"ss")) {
            Digits(out, t.second, 2), i += 2, afterHour = false;
        } else if (at(i, u"zzz")) {
            Digits(out, t.millisecond, 3), i += 3, afterHour = false;
        } else {
            const char16_t c = p[i++];
            out += c == u'/' ? seps.date : c == u':' ? seps.time : c;
        }
    }
    return out;
}

// ---- TLog ---------------------------------------------------------------------------------

TLogSettings TLog::ProcessSettings() {
    std::lock_guard<std::mutex> lock(SettingsLock());
    return Settings();
}

void TLog::SetProcessSettings(TLogSettings settings) {
    std::lock_guard<std::mutex> lock(SettingsLock());
    Settings() = std::move(settings);
}

bool TLog::ConsoleProcess() {
    std::lock_guard<std::mutex> lock(SettingsLock());
    return ConsoleFlag();
}

void TLog::SetConsoleProcess(bool on) {
    std::lock_guard<std::mutex> lock(SettingsLock());
    ConsoleFlag() = on;
}

TLog::TLog(const String& sessionName, TLogOptions options)
    : fFileSize(options.fileSize), fSessionName(sessionName) {
    String folder = options.folder;
    String program = options.programName;
    if (folder.empty() || program.empty()) {
        TQzEnvironment& env = Environment();
        if (folder.empty()) folder = env.LogDir();
        if (program.empty()) program = env.ApplicationName();
    }
    folder_ = StringToUtf8(folder);
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    program_ = StringToUtf8(program);
    settings_ = options.settings ? *options.settings : ProcessSettings();
    tickMs_ = options.tickMs ? std::move(options.tickMs) : SteadyTickMs;
    now_ = options.now ? std::move(options.now) : LocalLogTime;
    if (options.console) {
        console_ = [echo = std::move(options.console)](const std::string& line) {
            echo(line);
            return true;
        };
    } else if (ConsoleProcess()) {
        echoesToStdout_ = true;
        console_ = [](const std::string& line) {
            // One call, so lines of threads stay whole; a standard output that nobody reads any
            // more, or that takes no more without waiting, only misses the echo: the file keeps
            // every line.
            return WriteConsole(STDOUT_FILENO, line + "\n");
        };
    }
}

TLog::~TLog() {
    Save();
}

std::string TLog::BaseName() const {
    std::string base = program_;
    if (!fSessionName.empty()) {
        // The session name becomes part of a file name: it must not lead out of the folder.
        std::string session = StringToUtf8(fSessionName);
        for (char& c : session) {
            if (c == '/' || c == '\0') c = '_';
        }
        base += "@" + session;
    }
    return base;
}

std::string TLog::GetFileName() const {
    return folder_ + BaseName() + ".log";
}

String TLog::NewLogRecord(const String& message) const {
    String line = u"[" + FormatLogTime(fTimeFormat, now_(), CurrentDateTimeSeparators()) + u"] ";
    line.reserve(line.size() + message.size() + 8);
    // Each CR LF starts an indented continuation line. A bare LF (or CR) is no line break of
    // the file's CR LF lines and stays as it is.
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char16_t c = message[i];
        if (c == u'\r' && i + 1 < message.size() && message[i + 1] == u'\n') {
            line += u"\r\n\t";
            ++i;
        } else {
            line += c;
        }
    }
    return line;
}

bool TLog::Echo(const String& message) const {
    if (!console_) return false;
    try {
        std::string text = StringToUtf8(NewLogRecord(message));
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return console_(text);
    } catch (...) {
        // The console is best effort; the file still gets the line.
        return false;
    }
}

void TLog::AddLine(const String& message, bool counts) {
    // The file first: a line whose echo cannot be written, or waits, is in the file all the same.
    AddToFile(message, counts);
    if (!Echo(message) || !echoesToStdout_) return;
    // The standard output takes lines again: the file says how many it did not get.
    if (const std::uint64_t dropped = TakeConsoleDropped(STDOUT_FILENO))
        AddToFile(ConsoleDroppedText(STDOUT_FILENO, dropped), false);
}

void TLog::AddToFile(const String& message, bool counts) {
    bool save = true;
    {
        std::lock_guard<std::mutex> lock(fSync);
        fList.push_back(NewLogRecord(message));
        if (counts) {
            ++fLogCounter;
            const std::uint32_t now = tickMs_();
            if (settings_.buffered) {
                save = fLogCounter > kMaxPendingLines || !fHasLastLine ||
                       static_cast<std::uint32_t>(now - fLastLogAt) > kQuietMs;
            }
            fLastLogAt = now;
            fHasLastLine = true;
        }
    }
    if (save) Save();
}

void TLog::LogToFile(const String& message) {
    AddToFile(message, false);
}

void TLog::Log(const String& message) {
    AddLine(message, true);
}

void TLog::LogError(const String& error, const String& description) {
    if (!settings_.levels.Contains(llError)) return;
    const String text = description.empty() ? Format("[%d] ERROR: %s", {ThreadId(), error})
                                            : Format("[%d] ERROR: %s\r\nDESCRIPTION: %s \r\n",
                                                     {ThreadId(), error, description});
    AddLine(text, false);  // errors are saved at once, whatever the buffering
}

void TLog::LogWarning(const String& warning) {
    if (!settings_.levels.Contains(llError)) return;
    AddLine(Format("[%d] WARNING: %s", {ThreadId(), warning}), false);  // saved at once
}

void TLog::LogOperation(const String& message) {
    if (settings_.levels.Contains(llOperation)) AddLine(message, true);
}

void TLog::LogOperation(const String& format, std::initializer_list<TFormatArg> args) {
    if (!settings_.levels.Contains(llOperation)) return;
    if (args.size() == 0) {
        AddLine(format, true);
        return;
    }
    String text;
    try {
        text = Format(format, args);
    } catch (const Exception&) {
        text = format;  // a faulty template still leaves a trace of the event
    }
    AddLine(text, true);
}

void TLog::LogInfo(const String& format, std::initializer_list<TFormatArg> args) {
    if (!settings_.levels.Contains(llInfo)) return;
    String text;
    try {
        text = Format(format, args);
    } catch (const Exception&) {
        text = format;
    }
    AddLine(text, true);
}

void TLog::Save() {
    // The list is taken while the save lock is held, so batches reach the file in the order they
    // were taken; adding a line still only waits for the swap, never for the write.
    std::lock_guard<std::mutex> saveLock(fSaveSync);
    std::vector<String> taken;
    {
        std::lock_guard<std::mutex> lock(fSync);
        taken.swap(fList);
        fLogCounter = 0;
    }
    if (taken.empty()) return;
    try {
        std::string text;
        for (const auto& line : taken) {
            text += StringToUtf8(line);
            text += "\r\n";
        }
        const off_t size = AppendToFile(GetFileName(), text);
        if (size > static_cast<off_t>(fFileSize)) Rotate();
    } catch (const std::exception& e) {
        Trace(Utf8ToString(std::string("Log: ") + e.what()));
    }
}

void TLog::Rotate() const {
    const String stamp = FormatLogTime(u"dd.mm.yy-hh.mm", now_(), TDateTimeSeparators{});
    const std::string target = folder_ + BaseName() + "(" + StringToUtf8(stamp) + ").old.log";
    // When a file of the same minute is there already, the log keeps growing and the next save
    // tries again: a rotated file is never replaced.
    if (!RenameNoReplace(GetFileName(), target)) return;
    DeleteOlderLogs();
}

void TLog::DeleteOlderLogs() const {
    struct TRotated {
        fs::path path;
        fs::file_time_type written;
    };
    std::vector<TRotated> rotated;
    const std::string prefix = BaseName() + "(";
    const std::string suffix = ").old.log";
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        const auto written = it->last_write_time(fe);
        if (!fe) rotated.push_back({it->path(), written});
    }
    std::sort(rotated.begin(), rotated.end(), [](const TRotated& a, const TRotated& b) {
        return a.written != b.written ? a.written > b.written : a.path > b.path;
    });
    const std::size_t keep = static_cast<std::size_t>(std::max(0, settings_.historyLevel));
    for (std::size_t i = keep; i < rotated.size(); ++i) {
        std::error_code re;
        fs::remove(rotated[i].path, re);
    }
}

// ---- the console --------------------------------------------------------------------------

namespace {

using TConsoleClock = std::chrono::steady_clock;

// Whether a signal asked that nobody wait for the console, and when the end stops waiting.
struct TConsoleState {
    std::mutex lock;
    // When the end of the console stops waiting: set once the end is hurried; guarded by lock.
    std::optional<TConsoleClock::time_point> ending;
    std::atomic<bool> hurried{false};
    // One end of the console at a time: a second one (the watch's, after a signal) finds the
    // first's count made and adds only what came since.
    std::mutex finishing;
};

TConsoleState& ConsoleState() {
    static TConsoleState* const state = new TConsoleState;  // never freed: writers outlive exit
    return *state;
}

// Both standard streams share one lock and one signal of change: when they reach the same file,
// pipe or terminal, each stream's thread waits its turn by the order in which the texts were
// queued, which only both queues seen under one lock can tell. Never freed, as the streams.
std::mutex& ConsoleLock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}
std::condition_variable& ConsoleChanged() {
    static std::condition_variable* const changed = new std::condition_variable;
    return *changed;
}
// The order of the next text queued for either stream; guarded by ConsoleLock.
std::uint64_t& NextConsoleOrder() {
    static std::uint64_t next = 0;
    return next;
}
// No text: later than every text's order.
constexpr std::uint64_t kNoText = UINT64_MAX;

// Whether standard output and error reach the same file, pipe or terminal (`2>&1`, a terminal
// for both). Then the streams write as one process that writes both itself does: a text of one
// never goes between the pieces of a text of the other, and the texts of both go in the order
// they were queued, so that a reader of both sees the order the program wrote them in.
bool OneReaderForBoth() {
    struct stat out {};
    struct stat err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// The lines a text counts for: its line ends, at least one.
std::uint64_t LinesOf(std::string_view text) {
    const auto ends = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    return std::max<std::uint64_t>(ends, 1);
}

// One standard stream: its text waits in a queue that a thread of its own writes, so that a
// caller waits only for room in the queue. The state is made once and never freed: the thread
// may still wait for the stream while the process ends.
//
// The thread waits for the stream with poll() and writes only what the stream takes at once (a
// pipe, a terminal, a socket: up to PIPE_BUF bytes), so that it is never inside a write that
// could complete later: once the end has counted what is left (`stopped`), nothing of it
// reaches the reader, and the count is exact.
//
// Both streams' state is guarded by the one console lock (ConsoleLock), so that a stream's
// thread can see what the other has queued and written when both reach one reader.
struct TConsoleStream {
    // A text waiting for the stream, with its place among the texts of both streams.
    struct TQueued {
        std::uint64_t order = 0;
        std::string text;
    };
    int fd = 0;
    std::mutex& lock = ConsoleLock();
    std::condition_variable& changed = ConsoleChanged();
    std::deque<TQueued> queue;  // guarded by lock
    std::size_t queued = 0;     // bytes in queue; guarded by lock
    bool writing = false;       // the thread writes `current`; guarded by lock
    // The texts the thread writes in one go, and how many of their bytes the stream took. Only
    // the thread changes them, under lock; others read them under lock.
    std::string current;
    std::size_t currentDone = 0;
    std::uint64_t currentOrder = 0;  // the order of the first text of `current`
    bool started = false;            // guarded by lock
    bool inWrite = false;            // a write() of `current` is under way; guarded by lock
    bool stopped = false;            // the end counted what was left: nothing more goes; under lock
    std::uint64_t taken = 0;         // bytes the stream took since the start; guarded by lock
    std::uint64_t dropped = 0;       // lines dropped since the last report; guarded by lock
    // The last byte the stream took ('\n' before the first): another means a line the reader
    // has only the start of. Guarded by lock.
    char lastTaken = '\n';
    // The end stopped the stream and is ending the line it cut: the other stream, when it shares
    // the reader, waits for that line end. Guarded by lock.
    bool endingLine = false;
    std::atomic<bool> givenUp{false};

    void Run();
    // Writes `current` in the pieces the stream takes at once. False when a write failed;
    // `stopped` ends it early with true.
    bool WriteCurrent(std::unique_lock<std::mutex>& guard);
    bool Idle() const { return queue.empty() && !writing; }
    // The order of the first text this stream has not written whole; kNoText when none waits or
    // the stream writes no more. Under lock.
    std::uint64_t FirstUnwritten() const {
        if (endingLine) return currentOrder;
        if (stopped || givenUp.load()) return kNoText;
        if (writing && currentDone < current.size()) return currentOrder;
        return queue.empty() ? kNoText : queue.front().order;
    }
    // The lines of `current` the stream has not taken whole. Under lock.
    std::uint64_t CurrentLinesLeft() const {
        if (!writing || currentDone >= current.size()) return 0;
        return LinesOf(std::string_view(current).substr(currentDone));
    }
    // Drops what waits in the queue and counts it. Under lock.
    void DropQueue() {
        for (const TQueued& waiting : queue) dropped += LinesOf(waiting.text);
        queue.clear();
        queued = 0;
    }
};

TConsoleStream& Stream(int fd) {
    static TConsoleStream* const streams = [] {
        auto* made = new TConsoleStream[3];
        for (int i = 0; i < 3; ++i) made[i].fd = i;
        return made;
    }();
    return streams[fd];
}

// The end of the next piece of `text` from `done` that goes in one write: whole lines up to
// `most` bytes; a line longer than that in pieces of `most` (or whole, for a file). Only the
// bytes of the piece are searched, never those before it: a line of many pieces costs one pass
// over its bytes.
std::size_t PieceEnd(const std::string& text, std::size_t done, std::size_t most, bool regular) {
    if (text.size() - done <= most) return text.size();
    const void* cut = ::memrchr(text.data() + done, '\n', most);
    if (cut) return static_cast<std::size_t>(static_cast<const char*>(cut) - text.data()) + 1;
    if (!regular) return done + most;
    const std::size_t lineEnd = text.find('\n', done + most);
    return lineEnd == std::string::npos ? text.size() : lineEnd + 1;
}

bool TConsoleStream::WriteCurrent(std::unique_lock<std::mutex>& guard) {
    guard.unlock();
    // What stdio holds for the stream goes first, so that the order of the output stays.
    std::fflush(fd == 1 ? stdout : stderr);
    // A pipe or a terminal takes a write of up to PIPE_BUF bytes whole, and once poll() says it
    // has room, at once: whole lines up to that size go in each write, so that a reader never
    // finds the start of a line whose end the process, ending, left unwritten. A file takes a
    // write whole anyway, and always has room.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const std::size_t most = regular ? kConsoleBatch : PIPE_BUF;
    guard.lock();
    while (currentDone < current.size()) {
        guard.unlock();
        // However long the reader takes (a pager waiting for a key, a parent that reads later),
        // the stream is waited for; only the end, after a signal, stops waiting (`stopped`).
        pollfd ready{fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, -1);
        const int pollError = errno;
        guard.lock();
        if (stopped) return true;
        if (polled < 0 && pollError != EINTR) return false;
        if (polled <= 0) continue;
        const std::size_t end = PieceEnd(current, currentDone, most, regular);
        inWrite = true;
        const char* from = current.data() + currentDone;
        const std::size_t size = end - currentDone;
        guard.unlock();
        const ssize_t n = ::write(fd, from, size);
        const int error = errno;
        guard.lock();
        inWrite = false;
        if (n > 0) {
            currentDone += static_cast<std::size_t>(n);
            taken += static_cast<std::uint64_t>(n);
            lastTaken = current[currentDone - 1];
            changed.notify_all();
            continue;
        }
        changed.notify_all();
        // A stream that another process made non-blocking: poll() waits for room again.
        if (n < 0 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)) continue;
        return false;
    }
    return true;
}

void TConsoleStream::Run() {
    std::unique_lock<std::mutex> guard(lock);
    TConsoleStream& other = Stream(fd == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO);
    for (;;) {
        changed.wait(guard, [this] { return !queue.empty(); });
        // One reader for both streams: this stream's texts wait for the other stream's that were
        // queued before them, and go out only up to the other's next one.
        std::uint64_t otherFirst = kNoText;
        if (OneReaderForBoth()) {
            otherFirst = other.FirstUnwritten();
            if (queue.front().order > otherFirst) {
                changed.wait(guard);
                continue;
            }
        }
        // What waits goes out in whole texts, up to a pipe's worth in one go: a reader that pays
        // for each write (a slow file system, a terminal) is not paid per line.
        // The first text is taken over rather than copied: a long line costs no second copy.
        currentOrder = queue.front().order;
        current = std::move(queue.front().text);
        queued -= current.size();
        queue.pop_front();
        while (!queue.empty() && queue.front().order < otherFirst &&
               current.size() + queue.front().text.size() <= kConsoleBatch) {
            current += queue.front().text;
            queued -= queue.front().text.size();
            queue.pop_front();
        }
        currentDone = 0;
        writing = true;
        changed.notify_all();  // the queue has room again
        const bool ok = stopped || (!givenUp.load() && WriteCurrent(guard));
        if (stopped) {
            // The end has counted what was left; what came since goes nowhere either.
            dropped += CurrentLinesLeft();
        } else if (!ok) {
            // Nobody reads the stream any more: what it did not take and what waits go nowhere,
            // counted.
            givenUp = true;
            dropped += CurrentLinesLeft();
            DropQueue();
        }
        writing = false;
        current = std::string();  // a long line's memory goes with it
        currentDone = 0;
        changed.notify_all();
    }
}

}  // namespace

void HurryConsole() {
    ConsoleState().hurried = true;
    for (int fd = 1; fd <= 2; ++fd) {
        TConsoleStream& stream = Stream(fd);
        std::lock_guard<std::mutex> guard(stream.lock);
        stream.changed.notify_all();
    }
}

bool ConsoleGivenUp(int fd) {
    return fd >= 1 && fd <= 2 && Stream(fd).givenUp.load();
}

bool WriteConsole(int fd, std::string_view text) {
    if (fd < 1 || fd > 2) return false;
    TConsoleStream& stream = Stream(fd);
    TConsoleState& state = ConsoleState();
    std::unique_lock<std::mutex> guard(stream.lock);
    for (;;) {
        if (stream.givenUp.load() || stream.stopped) {
            if (!text.empty()) stream.dropped += LinesOf(text);
            return false;
        }
        if (text.empty()) return true;
        const bool room = stream.queued + text.size() <= kConsoleQueueLimit || stream.Idle();
        if (room) break;
        // No room: the caller waits for the stream however long it takes, as any producer
        // waits for its reader; once a signal came, nothing waits for the console.
        if (state.hurried.load()) {
            stream.dropped += LinesOf(text);
            return false;
        }
        stream.changed.wait(guard);
    }
    if (!stream.started) {
        try {
            std::thread([&stream] { stream.Run(); }).detach();
        } catch (const std::system_error&) {
            stream.dropped += LinesOf(text);
            return false;  // no thread: no echo, the run goes on
        }
        stream.started = true;
    }
    stream.queue.push_back({NextConsoleOrder()++, std::string(text)});
    stream.queued += text.size();
    stream.changed.notify_all();
    return true;
}

std::uint64_t TakeConsoleDropped(int fd) {
    if (fd < 1 || fd > 2) return 0;
    TConsoleStream& stream = Stream(fd);
    std::lock_guard<std::mutex> guard(stream.lock);
    return std::exchange(stream.dropped, 0);
}

bool FlushConsole(std::chrono::milliseconds patience) {
    bool all = true;
    for (int fd = 1; fd <= 2; ++fd) {
        TConsoleStream& stream = Stream(fd);
        std::unique_lock<std::mutex> guard(stream.lock);
        // Waits as long as the stream keeps taking text; one that took nothing for `patience`
        // is left behind with what waits for it. A stream that waits its turn behind the other
        // on their one reader moves while the other does.
        const auto takenByBoth = [] { return Stream(1).taken + Stream(2).taken; };
        while (!stream.Idle() && !stream.stopped) {
            const std::uint64_t before = takenByBoth();
            const bool moved = stream.changed.wait_for(guard, patience, [&] {
                return takenByBoth() != before || stream.Idle() || stream.stopped;
            });
            if (!moved) {
                all = false;
                break;
            }
        }
    }
    return all;
}

namespace {

// The end of the console: waits while the streams take what is queued for them, without limit
// until a signal hurries it, then kConsoleHurriedEnd at most; counts what is left, the text
// being written included, and stops the streams so that none of it goes after the count.
void EndConsole() {
    TConsoleState& state = ConsoleState();
    // Once hurried, the end waits until this time; however often the end is reached, it waits
    // once.
    const auto hurriedDeadline = [&state] {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.ending) state.ending = TConsoleClock::now() + kConsoleHurriedEnd;
        return *state.ending;
    };
    for (int fd = 1; fd <= 2; ++fd) {
        TConsoleStream& stream = Stream(fd);
        std::unique_lock<std::mutex> guard(stream.lock);
        for (;;) {
            if (stream.Idle() || stream.givenUp.load() || stream.stopped) break;
            if (!state.hurried.load()) {
                stream.changed.wait(guard);
                continue;
            }
            const TConsoleClock::time_point deadline = hurriedDeadline();
            if (TConsoleClock::now() >= deadline) break;
            stream.changed.wait_until(guard, deadline);
        }
        if (stream.Idle() || stream.givenUp.load()) continue;
        // Text is left: the stream is stopped. A write poll() found room for is under way
        // for a moment only; once it returns, what the reader got is known to the byte.
        stream.stopped = true;
        stream.endingLine = true;
        stream.changed.wait_for(guard, kConsoleWriteUnderWay, [&] { return !stream.inWrite; });
        // A line the end cut is ended before the other stream writes to the reader both share,
        // so that the other stream's lines never land inside it; the lock is held meanwhile, a
        // short while at most (the end is hurried).
        if (stream.lastTaken != '\n' && !stream.inWrite && OneReaderForBoth()) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, static_cast<int>(kConsoleHurriedEnd.count())) > 0 &&
                ::write(fd, "\n", 1) == 1)
                stream.lastTaken = '\n';
        }
        stream.endingLine = false;
        // What is left is counted once and never written after: the text being written counts
        // too, from the first line its reader did not get whole.
        stream.dropped += stream.CurrentLinesLeft();
        stream.currentDone = stream.current.size();
        stream.DropQueue();
        stream.changed.notify_all();
    }
}

}  // namespace

// ---- the default log ----------------------------------------------------------------------

namespace {
std::mutex& DefaultLogLock() {
    static std::mutex m;
    return m;
}
Ref<ILog>& DefaultLog() {
    static Ref<ILog> log;
    return log;
}
}  // namespace

Ref<ILog> Log() {
    Ref<ILog> log;
    std::vector<String> notices;
    {
        std::lock_guard<std::mutex> lock(DefaultLogLock());
        if (!DefaultLog()) {
            DefaultLog() = Make<TLog>(u"");
            std::lock_guard<std::mutex> settingsLock(SettingsLock());
            notices.swap(Settings().notices);
        }
        log = DefaultLog();
    }
    for (const auto& n : notices) log->Log(n);
    return log;
}

void InitLog() {
    try {
        {
            std::lock_guard<std::mutex> lock(DefaultLogLock());
            DefaultLog().reset();
        }
        TQzEnvironment& env = Environment();
        if (env.ApplicationName().empty()) {
            TLog::SetProcessSettings(TLogSettings{});
            return;
        }
        const std::string path =
            StringToUtf8(env.ApplicationDir() + env.ApplicationName()) + ".log.cfg";
        TLog::SetProcessSettings(ReadLogSettings(path));
    } catch (const std::exception& e) {
        Trace(Utf8ToString(std::string("Log: ") + e.what()));
    }
}

void LogBackgroundErrors() {
    SetBackgroundErrorHandler([](StringView source, StringView text) {
        if (auto log = Log()) log->LogError(String(source), String(text));
    });
}

String ConsoleDroppedText(int fd, std::uint64_t count) {
    return Format(ConsoleGivenUp(fd) ? u"%d lines were not echoed on %s: it was closed."
                                     : u"%d lines were not echoed on %s: the program was asked "
                                       u"to end.",
                  {static_cast<long long>(count),
                   String(fd == STDERR_FILENO ? u"standard error" : u"standard output")});
}

std::uint64_t FinishConsoleEcho() {
    std::lock_guard<std::mutex> finishing(ConsoleState().finishing);
    EndConsole();
    const std::uint64_t dropped[2] = {TakeConsoleDropped(STDOUT_FILENO),
                                      TakeConsoleDropped(STDERR_FILENO)};
    if (!dropped[0] && !dropped[1]) return 0;
    Ref<ILog> log;
    {
        std::lock_guard<std::mutex> lock(DefaultLogLock());
        log = DefaultLog();
    }
    if (auto* file = dynamic_cast<TLog*>(log.get())) {
        for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd)
            if (dropped[fd - 1]) file->LogToFile(ConsoleDroppedText(fd, dropped[fd - 1]));
    }
    return dropped[0] + dropped[1];
}

void LogShutDown() {
    // What waits for the console goes out as the stream takes it; the file says what did not.
    FinishConsoleEcho();
    Ref<ILog> last;
    {
        std::lock_guard<std::mutex> lock(DefaultLogLock());
        last = std::move(DefaultLog());
    }
    // Released outside the lock: the destructor writes the pending lines.
}

}  // namespace qz
