#include "command/Program.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Session/QzClient.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Crypto/LoginToken.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/Log.h"
#include "Communication/ClientSession.h"
#include "command/CommandLine.h"
#include "command/DebuggerWatcher.h"
#include "command/ErrorFormat.h"
#include "command/Interrupts.h"
#include "command/Launch.h"
#include "command/ResultFiles.h"

namespace qz {

namespace {

void LogErrorLine(const String& text) {
    if (Ref<ILog> log = Log()) log->LogError(text, String());
}

// How the engine reports a script that a termination stopped.
constexpr char16_t kTerminatedText[] = u"Script execution was terminated";

// The error channel of the session: level 0 is an operation, levels 1 and 2 are errors, any
// other level is dropped. Once `interrupted` answers true, a script the signal's termination
// stopped (a to-string call, an instance's close) is no error of its own: the run's
// "Interrupted" says it.
Ref<TErrorCallback> ProgramErrorCallback(std::function<bool()> interrupted) {
    return Make<TErrorCallback>([interrupted = std::move(interrupted)](TErrorData* error) {
        if (!error) return;
        if (error->_error == kTerminatedText && interrupted && interrupted()) return;
        Ref<ILog> log = Log();
        if (!log) return;
        if (error->_kind == 0)
            log->LogOperation(FormatErrorMessage(*error));
        else if (error->_kind == 1 || error->_kind == 2)
            log->LogError(FormatErrorMessage(*error), String());
    });
}

std::int64_t SteadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

String MessageOf(const std::exception_ptr& raised) {
    try {
        std::rethrow_exception(raised);
    } catch (const EScriptFailed& e) {
        // A failed script of the engine's set-up: with its place and frames, as a run's error.
        return FormatErrorMessage(e.Error());
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return Utf8ToString(e.what());
    } catch (...) {
        return u"Unknown error";
    }
}

// One line on standard error: a -host value whose port is not a number, so that 8090 is used.
void WarnOfPort(const String& hostValue) {
    const std::string line =
        StringToUtf8(Format("Warning: the port of 'host: %s' is not a number; port %d is used.\n",
                            {hostValue, kDefaultServerPort}));
    WriteConsole(STDERR_FILENO, line);
}

void PrintUsage(const TProgramOptions& options) {
    if (options.print) {
        options.print(UsageText());
    } else {
        std::fputs(UsageText(), stdout);
        std::fflush(stdout);
    }
    if (options.waitForEnter) {
        options.waitForEnter();
    } else {
        int c;
        while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
        }
    }
}

// Reports a failure: the log line, the same text in the error file (with -out), the code.
class TReporter {
  public:
    // `watch`: the process's signal watch, or null.
    TReporter(const TResultFiles& files, TInterruptWatch* watch) : fFiles(files), fWatch(watch) {}

    // Main thread. With a watch the report settles the run's outcome, so that the watch, should
    // it end the process (overdue or forced), ends it with this code and reports nothing beside
    // it; once the watch has begun to end the process, its own report stands and this one is
    // dropped.
    int Fail(int code, const String& text) const {
        if (fWatch)
            fWatch->Settle(code, [this, &text] { Write(text); });
        else
            Write(text);
        return code;
    }
    // The log line and the error file, on whatever thread reports.
    void Write(const String& text) const {
        LogErrorLine(text);
        try {
            fFiles.WriteError(text);
        } catch (const Exception& e) {
            LogErrorLine(e.Message());
        }
    }

  private:
    const TResultFiles& fFiles;
    TInterruptWatch* fWatch;
};

}  // namespace

String TerminationText(const String& serverMessage) {
    String text = u"Connection terminated by the server";
    if (!serverMessage.empty()) text += u": " + serverMessage;
    return text;
}

namespace {

// Raised on the main thread, at a point where no script runs, once a signal asked the run to
// stop; the run then ends as an interrupted one.
struct TInterruptedRun {};

// Arms the process's signal watch for the run and disarms it however the run ends.
class TArmedInterrupts {
  public:
    explicit TArmedInterrupts(TInterruptWatch* watch) : fWatch(watch) {
        if (fWatch) fWatch->Arm();
    }
    ~TArmedInterrupts() {
        if (fWatch) fWatch->Disarm();
    }
    TArmedInterrupts(const TArmedInterrupts&) = delete;
    TArmedInterrupts& operator=(const TArmedInterrupts&) = delete;

    bool Interrupted() const { return fWatch && fWatch->Interrupted(); }
    // Main thread, no script running: raises TInterruptedRun once a signal has come.
    void Check() const {
        if (!Interrupted()) return;
        fWatch->Noticed();
        throw TInterruptedRun{};
    }
    // The same as a question, for the launcher's wait.
    bool Stop() const {
        if (!Interrupted()) return false;
        fWatch->Noticed();
        return true;
    }
    int ExitCode() const { return TInterruptWatch::ExitCode(fWatch->Signal()); }
    // Main thread: writes the run's result with `write` and settles `code` (TInterruptWatch::
    // Settle); false, with nothing written, when the watch has begun to end the process.
    bool Settle(int code, const std::function<void()>& write = nullptr) const {
        if (fWatch) return fWatch->Settle(code, write);
        if (write) write();
        return true;
    }
    TInterruptWatch* Watch() const { return fWatch; }

  private:
    TInterruptWatch* fWatch;
};

// The run from the arguments to the log-out, with the signal watch armed.
int RunArmed(const std::vector<String>& params, const TProgramOptions& options,
             const TArmedInterrupts& interrupts) {
    // ---- arguments -----------------------------------------------------------------------------
    const TProgramSwitches switches = ReadProgramSwitches(params);
    if (!switches.out.empty() && !IsAbsolutePath(switches.out)) {
        LogErrorLine(Format("'out: %s' parameter must be an absolute file path.", {switches.out}));
        return ecBadArguments;
    }
    const TResultFiles files(switches.out);
    // A result that could not be kept must not cost a whole run; the error file of these
    // failures is refused or could not be written either, so the log is the only place they
    // show. An earlier file that cannot be deleted is reported the same way: an error file
    // beside an earlier run's result would leave both kinds side by side.
    try {
        files.CheckTargets();
        files.CheckFolder();
        files.RemoveEarlier();
    } catch (...) {
        LogErrorLine(MessageOf(std::current_exception()));
        return ecBadArguments;
    }
    const TReporter report(files, interrupts.Watch());
    // A run that overruns its time after a signal is reported by the watch before the process
    // ends; the report goes before `report` does.
    // When the log-out of a succeeded run began (steady clock, in milliseconds; 0: not yet),
    // so that a log-out the watch cuts short is logged with the time it took.
    std::atomic<std::int64_t> logOutSince{0};
    struct TOverdue {
        TInterruptWatch* watch;
        ~TOverdue() {
            if (!watch) return;
            watch->SetOverdueReport(nullptr);
            watch->SetCutShortReport(nullptr);
        }
    } overdue{interrupts.Watch()};
    if (overdue.watch) {
        overdue.watch->SetOverdueReport([&report](int) { report.Write(u"Interrupted"); });
        overdue.watch->SetCutShortReport([&logOutSince](int) {
            const std::int64_t since = logOutSince.load();
            if (since == 0) {
                LogErrorLine(
                    u"The run was ended before its log-out: the program was asked to end.");
                return;
            }
            LogErrorLine(
                Format("The log-out was cut short after %d ms: the program was asked to end.",
                       {static_cast<long long>(SteadyMillis() - since)}));
        });
    }
    String host, user = switches.user, password = switches.password;
    std::int32_t port = kDefaultServerPort;
    try {
        bool portFellBack = false;
        if (!SplitHost(switches.host, host, port, &portFellBack))
            return report.Fail(
                ecBadArguments,
                Format("'host: %s' parameter must be HOST or HOST:PORT.", {switches.host}));
        // Taken as it always has been, but a mistyped port should not pass unseen.
        if (portFellBack) WarnOfPort(switches.host);
        if (switches.loginTokenGiven) {
            if (!IsWellFormedLoginToken(switches.loginToken))
                return report.Fail(ecBadArguments,
                                   u"'logintoken' parameter is not a valid login token.");
            // A token outside its minute leaves -user and -password as they are.
            DecodeLoginToken(switches.loginToken, user, password);
        }
    } catch (...) {
        return report.Fail(ecBadArguments, MessageOf(std::current_exception()));
    }

    // ---- login, run, logout ------------------------------------------------------------------
    int phase = ecLoginFailed;
    // Set once the result file is written: the run has succeeded, and what befalls the log-out
    // (a signal, a termination, an error) is logged but changes neither the exit code nor the
    // files, so that one run never leaves both a result and an error file.
    bool succeeded = false;
    std::unique_ptr<TQzClient> client;
    std::unique_ptr<TDebuggerWatcher> watcher;
    try {
        interrupts.Check();
        TSessionCreator creator = options.sessionCreator;
        if (!creator) creator = [] { return CreateSession(); };
        client = std::make_unique<TQzClient>(
            std::move(creator),
            ProgramErrorCallback([&interrupts] { return interrupts.Interrupted(); }));
        if (interrupts.Watch()) {
            // Waits for scripts (nested in the run) end on a signal as they do on a termination.
            TQzClient* asked = client.get();
            client->Session().SetTerminatedQuery(
                [asked, &interrupts] { return asked->Terminated() || interrupts.Interrupted(); });
        }
        const String system = host + u":" + Format("%d", {port});
        const bool loggedIn = client->Login(system, user, password, kApplicationCommand, false);
        interrupts.Check();
        if (!loggedIn) {
            client.reset();
            return report.Fail(ecLoginFailed,
                               Format("Failed login to %s:%d with %s/****", {host, port, user}));
        }
        phase = ecTerminated;
        client->SetIsCommandMode(true);
        if (switches.pauseDebug) {
            if (Ref<ILog> log = Log()) log->LogOperation(u"Waiting for debugger client...");
            TQzClient* asked = client.get();
            watcher = std::make_unique<TDebuggerWatcher>(
                [asked] { return asked->JSDebuggerWaitingForDebuggerClient(); },
                options.watcherInterval);
        }

        // The launcher runs unless the server ended the session with the login's answer; a
        // termination during the run ends its wait and is reported as the termination below,
        // and a signal ends it as an interrupted run.
        TLaunchOutcome outcome;
        if (!client->Terminated()) {
            try {
                client->JSEngineCreate();
                client->JSContextCreate(switches.debug || switches.pauseDebug);
                interrupts.Check();
                outcome = RunLauncher(
                    *client, params, [&interrupts] { return interrupts.Stop(); }, TSettleOptions(),
                    [&files] { return files.SpoolResult(); });
                interrupts.Check();
                if (!outcome.failed && !client->Terminated()) {
                    // The result is written whole or not at all, also when the watch ends the
                    // process meanwhile; once it has begun to, its "Interrupted" stands.
                    if (!interrupts.Settle(ecDone, [&] {
                            if (outcome.spooled)
                                outcome.spooled->Keep();
                            else
                                files.WriteResult(outcome.text);
                        }))
                        throw TInterruptedRun{};
                    succeeded = true;
                }
            } catch (const TInterruptedRun&) {
                throw;
            } catch (...) {
                if (!client->Terminated()) throw;
            }
        }

        watcher.reset();
        if (succeeded) logOutSince = std::max<std::int64_t>(SteadyMillis(), 1);
        // A termination the server announced is handled here, outside any request; one that
        // arrives during the log-out itself is reported the same way.
        if (!client->HandleTermination() && client->GetIsLoggedUser()) client->Logout();
        if (client->Terminated()) {
            const String text = TerminationText(client->TerminationMessage());
            client.reset();
            if (succeeded) {
                LogErrorLine(text);
                return ecDone;
            }
            return report.Fail(ecTerminated, text);
        }
        client.reset();
        if (succeeded) return ecDone;
        interrupts.Check();
        // A run that failed is reported in the log as well as in the error file: without -out
        // the log is the only place it shows.
        if (outcome.failed) return report.Fail(ecTerminated, outcome.text);
        return ecDone;
    } catch (const TInterruptedRun&) {
        watcher.reset();
        if (client && !client->HandleTermination() && client->GetIsLoggedUser()) {
            try {
                client->Logout();
            } catch (...) {
                // The session's destructor tries once more and raises nothing.
            }
        }
        client.reset();
        return report.Fail(interrupts.ExitCode(), u"Interrupted");
    } catch (...) {
        // A login that the server answered with a termination carries the server's reason,
        // as a termination after the login does; it still counts as a failed login.
        const String text = phase == ecLoginFailed && client && client->Terminated()
                                ? TerminationText(client->TerminationMessage())
                                : MessageOf(std::current_exception());
        watcher.reset();
        client.reset();  // the session's destructor logs out and raises nothing
        if (succeeded) {
            LogErrorLine(text);
            return ecDone;
        }
        if (interrupts.Interrupted()) return report.Fail(interrupts.ExitCode(), u"Interrupted");
        return report.Fail(phase, text);
    }
}

}  // namespace

int RunProgram(const std::vector<String>& params, const TProgramOptions& options) {
    // Relative paths of the run resolve in the applications folder; it may not exist yet.
    [[maybe_unused]] const int cd = ::chdir(StringToUtf8(Environment().GetAppsRootDir()).c_str());

    if (UsageAsked(params)) {
        PrintUsage(options);
        return ecDone;
    }
    const TArmedInterrupts interrupts(options.interrupts);
    const int code = RunArmed(params, options, interrupts);
    // The run's files are final before the watch is disarmed: a signal from here on ends the
    // process at once, with the code that agrees with them.
    interrupts.Settle(code);
    return code;
}

}  // namespace qz
