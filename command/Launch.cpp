#include "command/Launch.h"

#include <cstdint>

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Records/ClientRecords.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "command/ErrorFormat.h"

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

const char16_t kToStringScript[] =
    u"(arg) => {  if (typeof arg === 'string' || arg instanceof String)    return arg;  else    "
    u"return JSON.stringify(arg);}";

Ref<TApplicationArguments> LauncherArguments(const std::vector<String>& params) {
    return Make<TApplicationArguments>(CmdLineSwitches(params));
}

namespace {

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

// The text of work the run left that failed after the run had reported: one line each.
String LateFailuresText(const std::vector<TPendingCalls::TFailure>& failures) {
    String text;
    for (const TPendingCalls::TFailure& f : failures) {
        if (!text.empty()) text += u"\r\n";
        text += Format(u"%s failed after the run returned: %s",
                       {f.what.empty() ? String(u"An asynchronous call") : f.what, f.message});
    }
    return text;
}

// After the run reported: serves the engine and the main-thread queue until no asynchronous
// call the script started is pending (timers are not waited for), as an event loop runs until
// it has nothing left, so that nothing the script asked for is dropped. A termination, a signal
// or the context's end stop the wait at once, as they stop the run's. A call that failed
// meanwhile fails a run that succeeded; a failed run keeps its own error (the failure is in the
// log through the error channel).
void SettleRun(TQzClient& client, Tv8Context* context, std::uint64_t serial,
               const std::function<bool()>& stop, TLaunchOutcome& outcome) {
    auto alive = [&] { return Tv8Context::IsAlive(context, serial); };
    auto stopped = [&stop] { return stop && stop(); };
    while (alive() && context->Calls().Count() > 0 && !client.Terminated() && !stopped()) {
        client.JSContextProcessMessages(true);
        CheckSynchronize();
        if (!alive() || context->Calls().Count() == 0) break;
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
    if (!failures.empty() && !outcome.failed)
        outcome = TLaunchOutcome{true, LateFailuresText(failures)};
}

}  // namespace

TLaunchOutcome RunLauncher(TQzClient& client, const std::vector<String>& params,
                           const std::function<bool()>& stop) {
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
    auto onSuccess = Make<TSuccessCallback<Variant>>([state, toString, reported](Variant value) {
        if (state->terminated) return;
        reported();
        try {
            // Text is its own text (what the to-string function answers for it), taken over
            // without a copy: a result may be hundreds of megabytes.
            if (value.HeldText())
                state->outcome.text = value.TakeText();
            else
                state->outcome.text =
                    toString ? toString->CallAsFunction<String>(nullptr, value) : VarToStr(value);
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
        instance->Run(onSuccess, onError);
        auto stopped = [&stop] { return stop && stop(); };
        while (!state->terminated && !client.Terminated() && !stopped() &&
               Tv8Context::IsAlive(session.GetJSContext(), serial)) {
            client.JSContextProcessMessages(true);
            CheckSynchronize();
            if (state->terminated) break;
            // The messages and the queue run other code, which may have freed the context (or
            // put another in its place): the run's own context is asked for before it is touched.
            if (!Tv8Context::IsAlive(context, serial)) break;
            // Sleeps until the script or the queue has work; the cap keeps the checks of the
            // connection and the context, which nothing signals, within that time.
            context->WaitForEvents(Tv8Context::kIdleWaitCapMs);
        }
        if (state->reported) SettleRun(client, context, serial, stop, state->outcome);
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

    // The instance is let go whatever happened: its close must not change the outcome.
    toString = nullptr;
    try {
        if (Tv8Context::IsAlive(session.GetJSContext(), serial)) {
            instance->MakeWeak();
            instance->Close(nullptr, nullptr);
        }
    } catch (...) {
    }
    instance = nullptr;
    // Moved: the callbacks that share the state are done with it.
    return std::move(state->outcome);
}

}  // namespace qz
