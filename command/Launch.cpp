#include "command/Launch.h"

#include <chrono>
#include <cstdint>

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8JsObject.h"
#include "Client/Records/ClientRecords.h"
#include "Client/Records/DataRecord.h"
#include "Client/Scripting/TimerJS.h"
#include "Client/Scripting/ZipJS.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/Log.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "command/ErrorFormat.h"
#include "command/Program.h"

namespace qz {

const char16_t kPlaceholderViewsScript[] =
    u"class PageView {}\n"
    u"class View {}\n"
    u"class ScrollableView {}\n"
    u"class RecordsView {}\n"
    u"class AttributesView {}\n"
    u"class FilesView {}\n"
    u"class FileView {}\n"
    u"class NotesView {}\n"
    u"class TextView {}\n"
    u"class ProgressView {}\n"
    u"class Button {}\n"
    u"class ImageView {}\n"
    u"class TabView {}\n"
    u"class DialogView {}\n"
    u"class QueryParametersView {}\n"
    u"class DataClassView {}\n"
    u"class PackageManagerView {}\n"
    u"class CodeView {}\n"
    u"class IDEView {}\n"
    u"HostView = __View;\n";

// What the engine host's loop still waits for, by the host's own names of its resources
// ("TCPSocketWrap", "FSReqCallback", "ProcessWrap", "Timeout"), joined by ", ".
const char16_t kWaitingResourcesScript[] =
    u"(() => { try { return process.getActiveResourcesInfo().join(', '); } catch (e) { return ''; "
    u"} })()";

// A text (a string or a String object) never reaches the function: the engine's own checks tell
// it, since `instanceof` would run the script's code (a proxy's getPrototypeOf trap, a
// String[Symbol.hasInstance]) where Node's write of a result runs none. JSON.stringify is looked
// up at each call, so a replacement the script made is the one that runs, as in Node.
const char16_t kToStringScript[] = u"(arg) => JSON.stringify(arg)";

Ref<TApplicationArguments> LauncherArguments(const std::vector<String>& params) {
    return Make<TApplicationArguments>(CmdLineSwitches(params));
}

namespace {

// How many calls the log line of a long settle wait names; the rest are counted.
constexpr std::size_t kWaitNamesShown = 10;

// The state the run's callbacks share with the wait.
struct TRunState {
    bool terminated = false;
    bool reported = false;  // by the run's own callback
    TLaunchOutcome outcome;
};

String MessageOf(const std::exception_ptr& raised) {
    try {
        std::rethrow_exception(raised);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return Utf8ToString(e.what());
    }
}

// The text of the failures the run answers for, those no script code handled, whenever they
// came: a call that failed after the run had reported with no handler for its rejection, a call
// rejected before with none, an exception escaping a callback; one line each.
String FailuresText(const std::vector<TPendingCalls::TFailure>& failures) {
    String text;
    for (const TPendingCalls::TFailure& f : failures) {
        if (!text.empty()) text += u"\r\n";
        if (f.late)
            text += Format(u"%s failed after the run returned: %s",
                           {f.what.empty() ? String(u"An asynchronous call") : f.what, f.message});
        else if (!f.what.empty())
            text += Format(u"%s failed and no script code handled its rejection: %s",
                           {f.what, f.message});
        else
            text += Format(u"No script code handled this failure: %s", {f.message});
    }
    return text;
}

// Calls that failed after the run had reported, their rejections received by a script handler:
// the script's own, so the run keeps its outcome; the log names each as a warning.
void LogHandledLate(TPendingCalls& calls) {
    std::size_t forgotten = 0;
    const std::vector<TPendingCalls::TFailure> handled = calls.TakeHandledLate(&forgotten);
    Ref<ILog> log = Log();
    if (!log) return;
    for (const TPendingCalls::TFailure& f : handled)
        log->LogWarning(
            Format(u"%s failed after the run returned; a script handler received its "
                   u"rejection: %s",
                   {f.what.empty() ? String(u"An asynchronous call") : f.what, f.message}));
    if (forgotten > 0)
        log->LogWarning(
            Format(u"%d more asynchronous call(s) failed after the run returned; a "
                   u"script handler received their rejections.",
                   {static_cast<std::int64_t>(forgotten)}));
}

// The log line that names what the settle wait waits for: the first calls under way by what
// they are, and how many there are.
String WaitingText(const TPendingCalls& calls) {
    std::int32_t count = 0;
    const std::vector<String> names = calls.Waiting(kWaitNamesShown, &count);
    String list;
    for (const String& name : names) {
        if (!list.empty()) list += u", ";
        list += name.empty() ? String(u"an asynchronous call") : name;
    }
    if (count > static_cast<std::int32_t>(names.size()))
        list += Format(u" and %d more", {count - static_cast<std::int32_t>(names.size())});
    return Format(u"The run has ended; waiting for %d asynchronous call(s) it started: %s",
                  {count, list});
}

// What the engine host's loop waits for, by the host's names (empty when it cannot say).
String HostResources(Tv8Context& context) {
    try {
        return context
            .Eval(Environment().GetAppsRootDir() + u"_waitingFor.js", kWaitingResourcesScript)
            .text;
    } catch (...) {
        return String();
    }
}

void LogWaiting(Tv8Context& context, bool hostLoop) {
    // A warning, which the default log settings keep: a run that does not end must say why
    // wherever its log goes, and a wait is no failure.
    Ref<ILog> log = Log();
    if (!log) return;
    if (context.Calls().Count() > 0) log->LogWarning(WaitingText(context.Calls()));
    if (!hostLoop || !context.LoopAlive()) return;
    const String resources = HostResources(context);
    log->LogWarning(
        Format(u"The run has ended; waiting for what the engine host still has under "
               u"way, as it waits before its process ends: %s",
               {resources.empty() ? String(u"its event loop is alive") : resources}));
}

// The clock the options give, the steady clock when they give none.
TSettleOptions::TClock ClockOf(const TSettleOptions& options) {
    if (options.now) return options.now;
    return [] { return std::chrono::steady_clock::now(); };
}

// How a settle wait ends.
enum class ESettle {
    // Until no asynchronous call of the object model the script started is pending; the host's
    // loop turns meanwhile (timers fire), but what it has alive is not waited for.
    Calls,
    // Then also until the engine host's loop has ended by the host's own rule, as the embedding
    // API turns it: it runs while anything referenced is alive (a request, a socket or pipe being
    // read, a child, a worker, a name look-up, a timer made since the timers were let go); when
    // it empties the process's "beforeExit" is emitted, and it turns again when a listener
    // started more. A failure no script code handled ends the loop's wait, as it ends the host's
    // process (the calls are still waited for).
    HostLoop,
};

// After the run reported: serves the engine and the main-thread queue until the wait `mode`
// says ends, so that nothing the script asked for is dropped. A termination, a signal or the
// context's end stop the wait at once, as they stop the run's. A call that failed meanwhile,
// and a failure no script code handled at any time, fail a run that succeeded; a failed run
// keeps its own error (the failure is in the log through the error channel). A wait longer than
// `options.nameAfter` names what it waits for in the log, then again every `options.nameEvery`.
void SettleRun(TQzClient& client, Tv8Context* context, std::uint64_t serial,
               const std::function<bool()>& stop, const TSettleOptions& options,
               TLaunchOutcome& outcome, ESettle mode = ESettle::Calls) {
    auto alive = [&] { return Tv8Context::IsAlive(context, serial); };
    auto stopped = [&stop] { return stop && stop(); };
    const TSettleOptions::TClock now = ClockOf(options);
    auto nextNaming = now() + options.nameAfter;
    bool hostLoop = mode == ESettle::HostLoop;
    while (alive() && !client.Terminated() && !stopped()) {
        client.JSContextProcessMessages(true);
        CheckSynchronize();
        if (!alive()) break;
        if (hostLoop && context->Calls().HasFailures()) hostLoop = false;
        if (context->Calls().Count() == 0 && (!hostLoop || !context->LoopAlive())) {
            // The loop has emptied: the host's "beforeExit", and its loop turns again when a
            // listener started more (a timer, a request, a call of the object model). Only for a
            // run that has not failed, as the host emits it on no failure.
            if (!hostLoop || outcome.failed || !context->EmitBeforeExit()) break;
            CheckSynchronize();
            if (!alive()) break;
            if (context->Calls().Count() == 0 && !context->LoopAlive()) break;
            continue;
        }
        if (now() >= nextNaming) {
            LogWaiting(*context, hostLoop);
            nextNaming = now() + options.nameEvery;
        }
        context->WaitForEvents(Tv8Context::kIdleWaitCapMs);
    }
    if (!alive()) {
        if (!outcome.failed)
            outcome = TLaunchOutcome{true,
                                     u"The script context was destroyed before the work "
                                     u"the run started had ended."};
        return;
    }
    const std::vector<TPendingCalls::TFailure> failures = context->Calls().TakeFailures();
    LogHandledLate(context->Calls());
    if (!failures.empty() && !outcome.failed)
        outcome = TLaunchOutcome{true, FailuresText(failures)};
}

// The failure of a run whose run() awaits a promise that nothing left can settle.
const char16_t kNothingLeftText[] =
    u"The run awaits a promise that nothing left can settle: no asynchronous call is on its way, "
    u"no timer is left and the engine has nothing to do.";

// Whether nothing is left that could settle the promise a run awaits, as engine hosts judge an
// unsettled top-level await: the engine's loop has nothing that keeps it alive (no timer,
// I/O, child, server or worker), no asynchronous call of the script is on its way and no task
// of its is on the pool, no library Timer runs, and this turn ran nothing. A debugger attached
// may still settle anything, so a run with one is never taken for stuck.
bool NothingLeftToSettle(Tv8Context& context, bool ranSomething) {
    return !ranSomething && context.Calls().Count() == 0 && context.Calls().Tasks() == 0 &&
           TTimerJS::Running() == 0 && !context.IsDebugging();
}

// A failure no script code handled ends the run at once whenever it comes, as engine hosts end
// the process on an unhandled rejection or an uncaught exception, also while run() still awaits
// a promise that timers or calls could settle: the run reports it as though run() had thrown it
// (`reported`: the work under way is then settled as after any end of run(); timers are
// dropped). When nothing left could settle the run's promise either (the engine's loop is not
// alive, no call is under way, no Timer runs, no debugger is attached), the nothing-left line
// follows the failures'. The loop is asked now, not as the turn's pump left it: the failure may
// have come from the main-thread queue, whose script code (the rejection's own handlers) may
// have started a timer since. No grace is needed for that judgement: the run ends anyway, and a
// task still on the pool has settled its call already. True when the run has ended so.
bool EndByUnhandled(Tv8Context& context, TRunState& state, const std::function<void()>& reported) {
    const std::vector<TPendingCalls::TFailure> failures = context.Calls().TakeFailures();
    if (failures.empty()) return false;
    String text = FailuresText(failures);
    if (!context.LoopAlive() && context.Calls().Count() == 0 && TTimerJS::Running() == 0 &&
        !context.IsDebugging())
        text += String(u"\r\n") + kNothingLeftText;
    reported();
    state.outcome = TLaunchOutcome{true, std::move(text)};
    state.terminated = true;
    return true;
}

// The failures no script code handled since they were last taken fail a run that succeeded; a
// failed run keeps its own error (they are in the log through the error channel).
void FoldFailures(Tv8Context* context, std::uint64_t serial, TLaunchOutcome& outcome) {
    if (!Tv8Context::IsAlive(context, serial)) return;
    const std::vector<TPendingCalls::TFailure> failures = context->Calls().TakeFailures();
    if (!failures.empty() && !outcome.failed)
        outcome = TLaunchOutcome{true, FailuresText(failures)};
}

// After the program called the instance's close handler: serves the engine and the main-thread
// queue, timers included, as during the run, until the handler has answered (at once, or when
// its promise settled) and the work it and the run started is settled as after the run
// (`SettleRun`). A handler whose promise nothing left can settle is not waited for beyond the
// grace the run's own wait gives such a promise: the run keeps its outcome, as an engine host
// ends once its loop is empty. A signal, a termination or the context's end stop the wait.
void SettleClose(TQzClient& client, Tv8Context* context, std::uint64_t serial,
                 const std::function<bool()>& stop, const TSettleOptions& options,
                 const bool& answered, TLaunchOutcome& outcome) {
    auto alive = [&] { return Tv8Context::IsAlive(context, serial); };
    auto stopped = [&stop] { return stop && stop(); };
    const TSettleOptions::TClock now = ClockOf(options);
    bool nothingLeft = false;
    std::chrono::steady_clock::time_point nothingLeftSince{};
    while (alive() && !answered && !client.Terminated() && !stopped()) {
        const bool engineBusy = context->ProcessMessages(true);
        const bool served = CheckSynchronize();
        if (answered || !alive()) break;
        if (!NothingLeftToSettle(*context, engineBusy || served)) {
            nothingLeft = false;
        } else if (!nothingLeft) {
            nothingLeft = true;
            nothingLeftSince = now();
        } else if (now() - nothingLeftSince >= options.nothingLeftAfter) {
            break;
        }
        context->WaitForEvents(Tv8Context::kIdleWaitCapMs);
    }
    if (!alive() || client.Terminated() || stopped()) return;
    SettleRun(client, context, serial, stop, options, outcome);
}

// What the script's archives still hold (entries added, no close called) is written before the
// run reports, as their close would write it: a close that fails fails a run that succeeded
// (its text names the archive), and is logged when the run failed anyway, never dropped silently.
void CloseHeldArchives(TLaunchOutcome& outcome) {
    const std::vector<String> failures = TZipJS::CloseAllHeld();
    if (failures.empty()) return;
    String text;
    for (const String& failure : failures) {
        if (!text.empty()) text += u"\r\n";
        text += failure;
    }
    if (!outcome.failed) {
        outcome = TLaunchOutcome{true, text};
    } else if (Ref<ILog> log = Log()) {
        log->LogError(text, String());
    }
}

void LetGoLinedSaves() {
    const std::int32_t count = TDataRecord::LetGoLinedSaves();
    if (count <= 0) return;
    if (Ref<ILog> log = Log())
        log->LogError(Format(u"%d lined-up save(s) the run started were let go unsent: the run "
                             u"was ended before their turn came.",
                             {count}),
                      String());
}

// Once the run and its close handler are settled, the program lets go of what an engine host
// would keep its process open for and the run does not wait for: the engine's timers
// (setTimeout, setInterval, setImmediate) and the script library's started Timer objects pending
// now are not waited for (each still runs while other work keeps the loop turning), and a
// listening server is closed; the log says how many timers, and names each server.
void LetGo(Tv8Context* context, std::uint64_t serial) {
    std::int32_t timers = 0;
    std::vector<String> servers;
    if (Tv8Context::IsAlive(context, serial)) context->LetGo(timers, servers);
    const std::int32_t pending = timers + TTimerJS::Running();
    Ref<ILog> log = Log();
    if (!log) return;
    if (pending > 0)
        log->LogWarning(
            Format(u"The run has ended with %d timer(s) pending: a timer is not "
                   u"waited for, so they were let go.",
                   {pending}));
    for (const String& server : servers)
        log->LogWarning(
            Format(u"The run has ended with a listening server: %s; it is not "
                   u"waited for, so it was closed.",
                   {server}));
}

}  // namespace

namespace {

// The text of a result: a string or a String object as it is, anything else what the to-string
// function answers for the script's own value (its one JSON.stringify, made by the engine),
// written into a spool of the result file as the engine hands it over, a piece at a time, so
// that the text is never held by the program (a text's only whole copy is the script's string).
// Without a spool, or when the folder refuses one (the refusal then meets the run where a text
// result meets it, when the result is written), the text is gathered whole. Raises the script's
// error (a toJSON, a getter, a BigInt, a cycle) with the engine's text.
void MakeResultText(Tv8Callable& toString, const Variant& value,
                    const std::function<std::unique_ptr<TResultSpool>()>& spool,
                    TLaunchOutcome& outcome) {
    auto* argument = TTypeHelper::VariantAsObject<Tv8JsObject>(value);
    if (!argument && !value.IsEmpty() && !value.IsNull()) {
        // A value the engine handed over as a native one (a caller that did not ask for the
        // script's own value): made a script value again on its way.
        outcome.text =
            value.HeldText() ? value.AsString() : toString.CallAsFunction<String>(nullptr, value);
        return;
    }
    std::unique_ptr<TResultSpool> into;
    if (spool) {
        try {
            into = spool();
        } catch (const EFCreateError&) {
        }
    }
    if (into) {
        TResultSpool* target = into.get();
        toString.WriteResultText(
            argument, [target](std::string_view bytes) { return target->Append(bytes); });
        outcome.spooled = std::move(into);
        return;
    }
    std::string utf8;
    toString.WriteResultText(argument, [&utf8](std::string_view bytes) {
        utf8.append(bytes);
        return true;
    });
    outcome.text = Utf8ToString(utf8);
}

}  // namespace

TLaunchOutcome RunLauncher(TQzClient& client, const std::vector<String>& params,
                           const std::function<bool()>& stop, const TSettleOptions& settle,
                           const std::function<std::unique_ptr<TResultSpool>()>& spool) {
    TSession& session = client.Session();
    const String apps = Environment().GetAppsRootDir();
    session.JSEval<Variant>(apps + u"dummyuibase.js", kPlaceholderViewsScript);
    const Variant toStringValue = session.JSEval<Variant>(apps + u"_toString.js", kToStringScript);
    Ref<Tv8Callable> toString(TTypeHelper::VariantAsObject<Tv8Callable>(toStringValue));

    auto fail = [](const String& text) { return TLaunchOutcome{true, text}; };
    TSmartPointer<TApplication> launcher =
        client.Get<TApplication>(u"SYS$APP", kLauncherID, false, nullptr);
    if (!launcher.get()) return fail(u"The launcher application cannot be read.");
    Ref<TApplication> instance = launcher->NewAppInstance(LauncherArguments(params), false);
    if (!instance) return fail(u"The launcher application gave no instance.");

    Tv8Context* context = session.GetJSContext();
    const std::uint64_t serial = context ? context->Serial() : 0;
    auto state = std::make_shared<TRunState>();
    // From the run's report on, no script waits for the work it left: a failure of that work
    // is kept for the outcome.
    auto reported = [state, context, serial] {
        state->reported = true;
        if (Tv8Context::IsAlive(context, serial)) context->Calls().KeepFailures();
    };
    auto onSuccess =
        Make<TSuccessCallback<Variant>>([state, toString, reported, spool](Variant value) {
            if (state->terminated) return;
            reported();
            try {
                // The script's own value: a text is written from the engine's string as it is,
                // anything else made JSON text once by the to-string function inside the engine,
                // and either goes to the result file a piece at a time (a result may be hundreds
                // of megabytes). A text the engine handed over as the program's own is taken
                // over without a copy.
                if (value.HeldText())
                    state->outcome.text = value.TakeText();
                else if (toString)
                    MakeResultText(*toString, value, spool, state->outcome);
                else
                    state->outcome.text = VarToStr(value);
            } catch (...) {
                state->outcome = TLaunchOutcome{true, MessageOf(std::current_exception())};
            }
            state->terminated = true;
        });
    auto onError = Make<TErrorCallback>([state, reported](TErrorData* error) {
        if (state->terminated) return;
        reported();
        state->outcome =
            TLaunchOutcome{true, error ? FormatErrorMessage(*error) : String(u"Run failed")};
        if (error) error->_handled = true;
        state->terminated = true;
    });

    try {
        instance->MakeStrong();
        // The value is wanted for its text alone: it comes as the script's own value, unread,
        // so that a text is written from the engine's string with no copy of it, and the one
        // JSON.stringify of anything else runs every toJSON, getter and trap once and writes a
        // date at the instant the script made.
        instance->Run(onSuccess, onError, true);
        auto stopped = [&stop] { return stop && stop(); };
        const TSettleOptions::TClock now = ClockOf(settle);
        // Since when nothing has been left to settle the run's promise (while `nothingLeft`).
        bool nothingLeft = false;
        std::chrono::steady_clock::time_point nothingLeftSince{};
        while (!state->terminated && !client.Terminated() && !stopped() &&
               Tv8Context::IsAlive(session.GetJSContext(), serial)) {
            // The session's context is the run's own here (the same serial).
            const bool engineBusy = context->ProcessMessages(true);
            const bool served = CheckSynchronize();
            if (state->terminated) break;
            // The messages and the queue run other code, which may have freed the context (or
            // put another in its place): the run's own context is asked for before it is touched.
            if (!Tv8Context::IsAlive(context, serial)) break;
            if (EndByUnhandled(*context, *state, reported)) break;
            if (!NothingLeftToSettle(*context, engineBusy || served)) {
                nothingLeft = false;
            } else if (!nothingLeft) {
                nothingLeft = true;
                nothingLeftSince = now();
                // As an engine host, before it judges that nothing is left: a listener may
                // start new work (the judgement then starts again once that work is done, and
                // the event comes again) or settle the run's promise. Once per emptying, so a
                // listener that starts nothing does not run again and again.
                context->EmitBeforeExit();
                if (state->terminated) break;
                // What the listeners started or failed is seen on the next turn.
            } else if (now() - nothingLeftSince >= settle.nothingLeftAfter) {
                state->outcome = TLaunchOutcome{true, kNothingLeftText};
                state->terminated = true;
                break;
            }
            // Sleeps until the script or the queue has work; the cap keeps the checks of the
            // connection and the context, which nothing signals, within that time.
            context->WaitForEvents(Tv8Context::kIdleWaitCapMs);
        }
        if (state->reported) SettleRun(client, context, serial, stop, settle, state->outcome);
    } catch (...) {
        state->outcome = TLaunchOutcome{true, MessageOf(std::current_exception())};
        state->terminated = true;
    }
    if (!state->terminated)
        state->outcome = TLaunchOutcome{
            true, client.Terminated() ? String(u"Connection terminated by the server")
                  : stop && stop()    ? String(u"Interrupted")
                                      : String(u"The script context was destroyed before the "
                                               u"launcher's run ended.")};

    const bool endedEarly = client.Terminated() || (stop && stop());
    if (endedEarly) {
        // The run ends early: saves still lined up behind others go in one step, unsent, rather
        // than one by one as the context closes; a save on its way finishes before the log-out.
        LetGoLinedSaves();
    }

    // The instance is let go whatever happened. Its close handler runs as a callback of the
    // program's own, and is waited for as any callback is: its promise, and the work it and the
    // run started, settle first. What it throws, or rejects with at any later turn, that no
    // listener of the script's takes fails a run that succeeded, as a timer's exception would; a
    // failed run keeps its error.
    toString = nullptr;
    try {
        if (Tv8Context::IsAlive(session.GetJSContext(), serial)) {
            auto closed = std::make_shared<bool>(false);
            instance->MakeWeak();
            instance->Close([closed] { *closed = true; }, [closed] { *closed = true; });
            if (!endedEarly)
                SettleClose(client, context, serial, stop, settle, *closed, state->outcome);
            FoldFailures(context, serial, state->outcome);
        }
    } catch (...) {
    }
    // Then the engine host's own loop, by the host's own rule, timers and servers let go first:
    // what it still has alive (a download, a socket or pipe being read, standard input piped
    // on, a child and its output, a worker, a name look-up) is waited for as the host waits for
    // it before its process ends, and "beforeExit" comes when it empties.
    try {
        if (!endedEarly && state->reported && !client.Terminated() && !(stop && stop()) &&
            Tv8Context::IsAlive(context, serial)) {
            LetGo(context, serial);
            SettleRun(client, context, serial, stop, settle, state->outcome, ESettle::HostLoop);
        }
    } catch (...) {
    }
    CloseHeldArchives(state->outcome);
    const bool endedEarlyNow = endedEarly || client.Terminated() || (stop && stop());
    // As the engine host does once as its process ends: the 'exit' listeners, with the code the
    // run ends with (none again when the script called process.exit, which emitted it then).
    // Not after a signal or a termination, as a host killed by a signal emits none. A listener's
    // throw fails the run; what a listener starts never runs, as nothing runs in the host after
    // the event.
    if (!endedEarlyNow && Tv8Context::IsAlive(context, serial)) {
        try {
            context->Calls().End();
            context->EmitExit(state->outcome.failed ? ecTerminated : ecDone);
            CheckSynchronize();
        } catch (...) {
        }
        FoldFailures(context, serial, state->outcome);
    }
    // What an 'exit' listener added.
    CloseHeldArchives(state->outcome);
    instance = nullptr;
    // Moved: the callbacks that share the state are done with it.
    return std::move(state->outcome);
}

}  // namespace qz
