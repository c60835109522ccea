// The program's log: one text file of time-stamped lines in the log folder, echoed to standard
// output in a console process. The file format is described in LogFormat.md beside this file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

enum TLogLevel { llError, llOperation, llInfo };

// A set of levels.
class TLogLevels {
  public:
    constexpr TLogLevels() = default;
    constexpr TLogLevels(std::initializer_list<TLogLevel> levels) {
        for (TLogLevel l : levels) bits_ |= Bit(l);
    }
    constexpr bool Contains(TLogLevel l) const { return (bits_ & Bit(l)) != 0; }
    constexpr void Include(TLogLevel l) { bits_ |= Bit(l); }
    constexpr bool operator==(TLogLevels o) const { return bits_ == o.bits_; }
    constexpr bool operator!=(TLogLevels o) const { return bits_ != o.bits_; }

  private:
    static constexpr std::uint8_t Bit(TLogLevel l) { return std::uint8_t(1u << unsigned(l)); }
    std::uint8_t bits_ = 0;
};

// The log settings, one value for the whole process, read at start-up from the settings file.
struct TLogSettings {
    TLogLevels levels{llError};      // which leveled operations write
    bool buffered = false;           // ordinary lines may wait in memory
    std::int32_t historyLevel = 10;  // rotated files kept in the log folder
    // Remarks about the settings file (unknown level words) that the default log writes once.
    std::vector<String> notices;
};

// Reads the settings file (ini, section "Log"). A missing file is created with the default
// contents; an unreadable one gives the defaults. Words of "LogLevel" other than the three level
// names are ignored and reported in 'notices'. Never raises.
TLogSettings ReadLogSettings(const std::string& path);

// Local time broken down, with milliseconds.
struct TLogTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
TLogTime LocalLogTime();

// The date and time separators of the current format settings, used for the time stamps.
struct TDateTimeSeparators {
    char16_t date = u'/';
    char16_t time = u':';
};
// Installs where the separators come from; null: the process's format settings, so that stamps
// follow the user's language once it is set at login. May be called at any time from any thread.
void SetDateTimeSeparatorsSource(std::function<TDateTimeSeparators()> source);
TDateTimeSeparators CurrentDateTimeSeparators();

// Formats 'time' with a pattern of dd, mm, yy, yyyy, hh, nn, ss, zzz; "mm" right after "hh" is
// minutes; '/' and ':' stand for the separators; other characters are copied.
String FormatLogTime(StringView pattern, const TLogTime& time, TDateTimeSeparators separators);

// What a log takes from its surroundings; the defaults are the process's.
struct TLogOptions {
    String folder;                          // empty: Environment().LogDir()
    String programName;                     // empty: Environment().ApplicationName()
    std::optional<TLogSettings> settings;   // none: TLog::ProcessSettings()
    std::function<std::uint32_t()> tickMs;  // millisecond tick counter; null: steady clock
    std::function<TLogTime()> now;          // local time of stamps; null: LocalLogTime
    // Receives each echoed line (UTF-8, without line end). Null: standard output through
    // WriteConsole when TLog::ConsoleProcess() holds, else no echo.
    std::function<void(const std::string&)> console;
    std::uint32_t fileSize = 5 * 1024 * 1024;  // rotate once the file is larger than this
};

// The log as code everywhere reaches it. Any thread may call any operation.
class ILog : public virtual IBaseInterface {
  public:
    // Always written.
    virtual void Log(const String& message) = 0;
    // Written when llError is on: "[tid] ERROR: error", with the description on a second line
    // when there is one; saved at once whatever the buffering.
    virtual void LogError(const String& error, const String& description) = 0;
    // Written when llError is on, as errors are: "[tid] WARNING: warning"; saved at once. For
    // what a user must see though it is no failure (a run that ended well but dropped a timer).
    virtual void LogWarning(const String& warning) = 0;
    // Written when llOperation is on.
    virtual void LogOperation(const String& message) = 0;
    // The same with Format applied; with no arguments the text is taken unchanged.
    virtual void LogOperation(const String& format, std::initializer_list<TFormatArg> args) = 0;
    // Written when llInfo is on; Format is always applied.
    virtual void LogInfo(const String& format, std::initializer_list<TFormatArg> args) = 0;
    // Writes the pending lines.
    virtual void Save() = 0;
};

// One log file. Lines are added under fSync and written under fSaveSync, so adding a line never
// waits for a file write. The destructor saves what is pending.
class TLog : public TInterfacedObject, public ILog {
  public:
    explicit TLog(const String& sessionName, TLogOptions options = {});
    ~TLog() override;

    void Log(const String& message) override;
    void LogError(const String& error, const String& description) override;
    void LogWarning(const String& warning) override;
    void LogOperation(const String& message) override;
    void LogOperation(const String& format, std::initializer_list<TFormatArg> args) override;
    void LogInfo(const String& format, std::initializer_list<TFormatArg> args) override;
    void Save() override;

    // Full path of the log file: folder, program name, "@" and session name when there is one,
    // ".log".
    std::string GetFileName() const;
    // One line: "[" stamp "] " message, every line break inside continued by a tab.
    String NewLogRecord(const String& message) const;
    // Removes the rotated files of this log beyond the newest historyLevel ones.
    void DeleteOlderLogs() const;

    const String& SessionName() const { return fSessionName; }
    const String& TimeFormat() const { return fTimeFormat; }
    std::uint32_t FileSize() const { return fFileSize; }

    // The process-wide settings (InitLog sets them at start-up).
    static TLogSettings ProcessSettings();
    static void SetProcessSettings(TLogSettings settings);
    static TLogLevels LogLevel() { return ProcessSettings().levels; }
    static bool LogBuffered() { return ProcessSettings().buffered; }
    static std::int32_t LogHistoryLevel() { return ProcessSettings().historyLevel; }
    // Whether lines are echoed to standard output (true for the command-line program).
    static bool ConsoleProcess();
    static void SetConsoleProcess(bool on);

    // Adds a record to the file only, never echoed (what the echo itself could not do).
    void LogToFile(const String& message);

  private:
    void AddLine(const String& message, bool counts);
    void AddToFile(const String& message, bool counts);
    // Whether the echo took the line (queued for the console, or handed to the option's sink).
    bool Echo(const String& message) const;
    // Renames the file aside; never replaces an existing rotated file.
    void Rotate() const;
    // "program" or "program@session": the start of the log's file names.
    std::string BaseName() const;

    std::vector<String> fList;  // guarded by fSync
    std::mutex fSync;
    std::mutex fSaveSync;
    std::uint32_t fFileSize;
    std::int32_t fLogCounter = 0;  // guarded by fSync
    String fSessionName;
    String fTimeFormat = u"dd/mm/yyyy hh:nn:ss.zzz";
    std::uint32_t fLastLogAt = 0;  // guarded by fSync
    bool fHasLastLine = false;     // guarded by fSync

    std::string folder_;  // with trailing '/'
    std::string program_;
    TLogSettings settings_;
    std::function<std::uint32_t()> tickMs_;
    std::function<TLogTime()> now_;
    std::function<bool(const std::string&)> console_;
    bool echoesToStdout_ = false;  // console_ is WriteConsole on standard output
};

// Writes `text` whole to standard output (`fd` 1) or standard error (`fd` 2), in one piece as
// far as other callers of this function go and in the order of the calls: the text is queued
// and a thread of the stream's own writes it. When both streams reach the same file, pipe or
// terminal (`2>&1`), the texts of both go in the order of the calls and none goes between the
// pieces of another. A caller waits only when 256 KiB already wait for
// the stream, and then for as long as the stream takes to make room, as any command-line
// program waits for its reader: a pager that waits for a key, a parent that reads later and a
// terminal stopped with Ctrl-S hold the caller, and nothing is dropped. Only once HurryConsole
// was called (a signal came) is nobody waited for: text that finds no room is dropped and
// counted (TakeConsoleDropped). Once a write to the stream has failed (a closed pipe, a terminal
// that hung up), the stream is given up for the rest of the process: what waits and later text
// are dropped and counted, and the run goes on. SIGPIPE must be ignored, or a closed pipe ends
// the process first. Any thread. Returns false when the text was dropped.
bool WriteConsole(int fd, std::string_view text);
// Whether writes to `fd` (1 or 2) have been given up after a failure.
bool ConsoleGivenUp(int fd);
// How many lines WriteConsole dropped for `fd` (1 or 2) since the last call: a text counts for
// its line ends, at least one.
std::uint64_t TakeConsoleDropped(int fd);
// Waits until the text queued for standard output and error is written, as long as each stream
// keeps taking text: a stream that took none for `patience` is left with what waits for it.
// True when everything was written. Any thread.
bool FlushConsole(std::chrono::milliseconds patience);

// From now on nobody waits for the console (a signal came): text that finds no room is dropped
// and counted, and the end waits kConsoleHurriedEnd at most. Not for a signal handler (it takes
// locks). Any thread.
void HurryConsole();

// How long the end of the process waits for the console once a signal came.
inline constexpr std::chrono::milliseconds kConsoleHurriedEnd{500};
// The end of the console: waits while the streams take what is queued for them, without limit
// (a late reader gets every line) until HurryConsole is called, then kConsoleHurriedEnd at most
// from the first hurried wait; then counts what it leaves, the lines being written included,
// stops the streams so that nothing of it is written after the count, and writes the count of
// lines each stream did not get into the default log's file. Calls are taken one at a time; a
// later one counts only what came since. LogShutDown does it; a process that ends otherwise
// (`_exit`) may do it first. Any thread. Returns the lines it counted, both streams together.
std::uint64_t FinishConsoleEcho();
// The record that says how many lines of `fd` were dropped.
String ConsoleDroppedText(int fd, std::uint64_t count);

// The default log (no session name), created on first use; never fails.
Ref<ILog> Log();
// Reads or creates the settings file "<program>.log.cfg" in the program folder and makes its
// values the process-wide settings (foundation start-up).
void InitLog();
// Drops the default log; its destruction writes what is pending (foundation shut-down).
void LogShutDown();
// Sends the errors no caller can receive (timer handlers, pool tasks, cleaner passes) to the
// default log as error lines: the facility as the error, the error's class and message as the
// description (foundation start-up).
void LogBackgroundErrors();

}  // namespace qz
