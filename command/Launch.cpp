#include "command/Launch.h"

#include <cstdint>

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Records/ClientRecords.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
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

    auto state = std::make_shared<TRunState>();
    auto onSuccess = Make<TSuccessCallback<Variant>>([state, toString](Variant value) {
        if (state->terminated) return;
        try {
            state->outcome.text =
                toString ? toString->CallAsFunction<String>(nullptr, value) : VarToStr(value);
        } catch (...) {
            state->outcome = TLaunchOutcome{true, MessageOf(std::current_exception())};
        }
        state->terminated = true;
    });
    auto onError = Make<TErrorCallback>([state](TErrorData* error) {
        if (state->terminated) return;
        state->outcome =
            TLaunchOutcome{true, error ? FormatErrorMessage(*error) : String(u"Run failed")};
        if (error) error->_handled = true;
        state->terminated = true;
    });

    Tv8Context* context = session.GetJSContext();
    const std::uint64_t serial = context ? context->Serial() : 0;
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
    return state->outcome;
}

}  // namespace qz
