// The running side of an application: launch, run, calls into the instance, its events and its
// close (Applications.md).
#include <algorithm>
#include <memory>

#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Applications/UIView.h"
#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

namespace {

// The doubled braces leave one pair behind after replacement. For the name "Shop.Main" the text
// becomes: const {Main} = await import(`quorvane:Shop.Main`); return Main.
constexpr char16_t kCompileText[] =
    u"(async ()=>{ const {{APPCLASS}} = await import(`quorvane:{APP}`); return {APPCLASS}; })()";

// Never returns null: a missing session and a missing script context both end in the exception, so
// callers use the result unchecked.
Tv8Context* ContextOf(const TSessionHandle& ASession) {
    TSession* session = TSession::TryFrom(ASession);
    Tv8Context* context = session ? session->GetJSContext() : nullptr;
    if (!context)
        throw EClientError(u"TApplication", u"NewAppInstance", -1, esError,
                           u"Cannot launch an application without JSContext!");
    return context;
}

// "Shop.Main" gives "Main", and a name without a dot is returned whole.
String ClassPart(const String& AName) {
    const std::size_t dot = AName.rfind(u'.');
    return dot == String::npos ? AName : AName.substr(dot + 1);
}

}  // namespace

// Checks the name before pasting it into script text, and the exception path therefore leaves no
// half-made text behind. {APP} cannot match inside {APPCLASS}, because its closing brace is part
// of the search text.
String TApplication::FillTemplate(const char16_t* ATemplate, const char16_t* AMethod) {
    const String name = GetName();
    CheckLaunchableName(name, AMethod);
    return ReplaceAllText(ReplaceAllText(ATemplate, u"{APPCLASS}", ClassPart(name)), u"{APP}",
                          name);
}

// Cuts the local path of the main file after its last slash and keeps that slash, so
// "/c/app/src/index.mjs" gives "/c/app/src/". Without a main file, or with a path that has no
// slash, the cache folder stands in.
String TApplication::MainFolder() {
    TRecord* main = Main();
    const String path = main ? Files()->LocalPath(main) : String();
    const std::size_t slash = path.rfind(u'/');
    return slash == String::npos ? CacheDir() : path.substr(0, slash + 1);
}

void TApplication::RefuseGeneric() {
    if (!_isAppInstance)
        throw Exception(
            Format(u"Cannot run a generic App instance (you normally get by querying "
                   u"App data class).\r\nTo obtain a runnable application object, "
                   u"call genericAppInstance.New() or simply crate a new object "
                   u"using new %s().",
                   {GetName()}));
}

// Launches in two steps: the launch text is evaluated to get a function, then that function is
// called with the arguments and this call blocks until its result settles. The result is null when
// the text yields no function.
Ref<TApplication> TApplication::NewAppInstance(const Ref<TApplicationArguments>& AArguments,
                                               bool APauseForDebugger) {
    // The name goes into script text: it is checked before anything else happens.
    const String code = ApplicationLaunchText(GetName(), u"NewAppInstance");
    TSession* session = TSession::TryFrom(Session());
    // The entry is pointed at this record before any launch script runs, so module loading that
    // asks the cache for the name during the launch gets this very record and needs no read from
    // the server. It stays set even if the check for a main file then throws.
    if (auto* cache =
            dynamic_cast<TApplicationCache*>(session ? session->GetApplicationCache() : nullptr))
        cache->Get(GetName()).Application = Ref<TApplication>(this);
    if (!Main())
        throw Exception(
            Format(u"App %s either does not have index.mjs file, or user has "
                   u"insufficient rights to access it.",
                   {GetName()}));
    Tv8Context* context = ContextOf(Session());
    const Variant launch = Make<Tv8Eval<Variant>>(context)->Run(
        TPathHelper::SmartCombine(MainFolder(), u"__launch.js"), code);
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(launch);
    if (!function) return nullptr;
    if (APauseForDebugger && session) {
        if (session->JSDebuggerWaitForDebuggerClient())
            Info(u"Debugger client connected.", 5);
        else
            Info(u"Waiting for debugger client canceled.", 5);
    }
    // The instance settles when its module is imported and its class constructed; the launch has
    // no deadline of its own, but a terminated connection ends the wait.
    TWaitLimits limits;
    if (session) {
        limits.stop = [session] { return session->IsTerminated(); };
        limits.stopMessage = u"Connection terminated by the server";
    }
    // The launch function gets an argument table in every case, an empty one when the caller
    // passed none.
    Ref<TApplicationArguments> arguments = AArguments ? AArguments : Make<TApplicationArguments>();
    const Variant made = CallAndWait<Variant>(context, function, nullptr, limits,
                                              static_cast<Tv8Object*>(arguments.get()));
    return Ref<TApplication>(TTypeHelper::VariantAsObject<TApplication>(made));
}

// Takes the same steps as NewAppInstance up to the call, then hands back the promise instead of
// waiting on it. There are no wait limits here, so a terminated connection is not watched for by
// this method.
Variant TApplication::NewAppInstanceAsync(const Ref<TApplicationArguments>& AArguments,
                                          bool APauseForDebugger) {
    const String code = ApplicationLaunchText(GetName(), u"NewAppInstanceAsync");
    TSession* session = TSession::TryFrom(Session());
    if (auto* cache =
            dynamic_cast<TApplicationCache*>(session ? session->GetApplicationCache() : nullptr))
        cache->Get(GetName()).Application = Ref<TApplication>(this);
    QZ_ASSERT(Main(), Format(u"App %s does not have index.(m)js file", {GetName()}));
    Tv8Context* context = ContextOf(Session());
    const Variant launch = Make<Tv8Eval<Variant>>(context)->Run(
        TPathHelper::SmartCombine(MainFolder(), u"__launch.js"), code);
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(launch);
    if (!function) return Variant();
    if (APauseForDebugger && session) {
        if (session->JSDebuggerWaitForDebuggerClient())
            Info(u"Debugger client connected.", 5);
        else
            Info(u"Waiting for debugger client canceled.", 5);
    }
    Ref<TApplicationArguments> arguments = AArguments ? AArguments : Make<TApplicationArguments>();
    // Both callbacks are null because success and failure reach the caller through the returned
    // promise.
    Ref<Tv8Promise> promise = Make<Tv8Eval<Ref<Tv8Promise>>>(context)->FunctionCall(
        nullptr, function, static_cast<Tv8Object*>(arguments.get()), nullptr, nullptr);
    return promise ? promise->AsVariant() : Variant();
}

// Starts the script method "run" on this instance and returns nothing; the outcome goes to the
// callbacks. The generic and rights checks come before the context is asked for, so a refused
// record runs no script.
void TApplication::Run(Ref<TSuccessCallback<Variant>> on_success, Ref<TErrorCallback> on_error,
                       bool forJsonText) {
    RefuseGeneric();
    CheckRight(u"x", true);
    Tv8Context* context = ContextOf(Session());
    Ref<Tv8Eval<Variant>> eval = Make<Tv8Eval<Variant>>(context);
    if (forJsonText) eval->ForTextOnly();
    eval->FunctionCall(this, String(u"run"), std::move(on_success), std::move(on_error));
}

Ref<TApplication> TApplication::IDE() {
    RefuseGeneric();
    return Ref<TApplication>(
        TTypeHelper::VariantAsObject<TApplication>(Tv8ObjectHelper::Get<Variant>(this, u"ide")));
}

// Retrieves every file record and then starts an import of the application's module. Both
// callbacks are empty, so a caller learns neither the result nor the error of the import from this
// method.
void TApplication::Compile() {
    const String code = FillTemplate(kCompileText, u"Compile");
    if (TDocumentFilesBase* files = Files())
        for (TRecord* file : files->AllFileRecords()) files->RetrieveFile(file, false, String());
    Tv8Context* context = ContextOf(Session());
    // The import runs on; its outcome is not waited for.
    Make<Tv8Eval<Variant>>(context)->Run(TPathHelper::SmartCombine(CacheDir(), u"__compile.js"),
                                         code, Make<TSuccessCallback<Variant>>([](Variant) {}),
                                         Make<TErrorCallback>([](TErrorData*) {}));
}

Variant TApplication::Call(const String& AMethod, const std::vector<Variant>& AParams) {
    return Tv8ObjectHelper::Call<Variant>(this, AMethod, AParams);
}

Variant TApplication::Get(const String& AProperty) {
    return Tv8ObjectHelper::Get<Variant>(this, AProperty);
}

// ---- events ------------------------------------------------------------------------------------

Ref<Tv8Callable> TApplication::Event(const String& AName) const {
    // Without an event table there are no handlers: lookups give null here, and the storing
    // overload ignores what it is given.
    if (!_events) return nullptr;
    auto at = _events->find(AName);
    return at == _events->end() ? nullptr : at->second;
}

// Replaces the handler of a name and returns the earlier one, or an unassigned value when there
// was none. A null handler just removes the entry, so the table never holds a null reference from
// here and the lookup's result can be tested directly.
Variant TApplication::Event(const String& AName, const Ref<Tv8Callable>& AHandler) {
    if (!_events) return Variant();
    Variant previous;
    auto at = _events->find(AName);
    if (at != _events->end()) {
        // Taken before the erase, which drops the table's own reference to the handler.
        previous = at->second->AsVariant();
        _events->erase(at);
    }
    if (AHandler) (*_events)[AName] = AHandler;
    return previous;
}

// Sets the flag and the table entry together. The methods that fire built-in events want both, so
// a handler stored through Event by name alone does not change the flag they test first.
Variant TApplication::SetEventHandler(TApplicationEvent AEvent, const Ref<Tv8Callable>& AHandler) {
    _buildtinEventExists[static_cast<std::size_t>(AEvent)] = static_cast<bool>(AHandler);
    return Event(ApplicationEventName(AEvent), AHandler);
}

namespace {

// Adapts a callback that wants a bool to one that receives the script's value, with false as the
// fallback for the conversion. The inner callback may be null, in which case the answer is
// dropped.
Ref<TSuccessCallback<Variant>> AsBoolean(Ref<TSuccessCallback<bool>> on_success) {
    return Make<TSuccessCallback<Variant>>([on_success](Variant value) {
        if (on_success) on_success->Invoke(V2Bool(value, false));
    });
}

}  // namespace

// The return value says whether a handler was called, not what it answered; the answer goes to
// on_success. With no handler, on_success gets false before this method returns, so callers must
// be ready for a callback inside the call.
bool TApplication::FireBuiltIn(TApplicationEvent AEvent, Ref<TSuccessCallback<bool>> on_success,
                               Ref<TErrorCallback> on_error) {
    Ref<Tv8Callable> handler = Event(ApplicationEventName(AEvent));
    if (!BuiltInEventExists(AEvent) || !handler) {
        if (on_success) on_success->Invoke(false);
        return false;
    }
    Tv8Context* context = ContextOf(Session());
    Make<Tv8Eval<Variant>>(context)->FunctionCall(this, handler.get(), AsBoolean(on_success),
                                                  std::move(on_error));
    return true;
}

// Keeps the same contract as FireBuiltIn, and passes the key and then the Shift, Alt and Ctrl
// states to the handler as separate arguments in that order.
bool TApplication::KeyDown(std::uint16_t AKey, bool AShift, bool AAlt, bool ACtrl,
                           Ref<TSuccessCallback<bool>> on_success, Ref<TErrorCallback> on_error) {
    Ref<Tv8Callable> handler = Event(ApplicationEventName(TApplicationEvent::keyDown));
    if (!BuiltInEventExists(TApplicationEvent::keyDown) || !handler) {
        if (on_success) on_success->Invoke(false);
        return false;
    }
    Tv8Context* context = ContextOf(Session());
    Make<Tv8Eval<Variant>>(context)->FunctionCall(this, handler.get(), AKey, AShift, AAlt, ACtrl,
                                                  AsBoolean(on_success), std::move(on_error));
    return true;
}

// True means that nothing threw, which includes the case of no handler at all; the handler's own
// answer is not looked at.
bool TApplication::Emit(TApplicationEvent AEvent) {
    Ref<Tv8Callable> handler = Event(ApplicationEventName(AEvent));
    if (!BuiltInEventExists(AEvent) || !handler) return true;
    return handler->CallAsListener(this, Tv8Callable::TListenerThrow::toCaller) !=
           Tv8Callable::TListenerCall::threw;
}

// The form without a resolver: a handler that throws is then reported through ADontClose rather
// than by rejecting a promise.
bool TApplication::Close(TApplicationCloseCallback AClose,
                         TApplicationDontCloseCallback ADontClose) {
    return Close(std::move(AClose), std::move(ADontClose), nullptr);
}

// Asks the close handler first and the views after it. The result tells whether a handler was
// asked, not whether the instance closed: true is also returned when the handler refused or threw.
// The end of the close is known from AClose.
bool TApplication::Close(TApplicationCloseCallback AClose, TApplicationDontCloseCallback ADontClose,
                         Tv8PromiseResolver* ARejects) {
    Ref<Tv8Callable> handler = Event(ApplicationEventName(TApplicationEvent::close));
    if (!BuiltInEventExists(TApplicationEvent::close) || !handler) {
        CloseInternal(false, std::move(AClose), ARejects);
        return false;
    }
    // The answer may arrive from the loop long after this call has returned, so the callbacks hold
    // a reference that keeps the instance alive until then.
    Ref<TApplication> self(this);
    // The views are asked inside the same call for an answer given at once; a promise's answer
    // comes from the loop, with no script below.
    auto decide = [self, AClose, ADontClose](const Variant& answer, Tv8PromiseResolver* rejects) {
        // Only a boolean false keeps the instance open. A handler that returns nothing lets the
        // close go on.
        if (VarIsBool(answer, true) && !V2Bool(answer, true)) {
            if (ADontClose) ADontClose();
            return;
        }
        self->CloseInternal(false, AClose, rejects);
    };
    auto answered =
        Make<TSuccessCallback<Variant>>([decide](Variant answer) { decide(answer, nullptr); });
    // An answer that is a promise comes when it settles. Its rejection is the script's as an
    // emitter's listener's is (it goes on as a rejection nothing handles, which the script's own
    // 'unhandledRejection' listener decides on) and the close goes on as with no answer. The
    // function that waits is made first, so that no script runs between the handler's return and
    // the wait.
    Tv8Context* context = ContextOf(Session());
    const Variant wait = Make<Tv8Eval<Variant>>(context)->Run(u"__close.js", u"(answer) => answer");
    Variant answer;
    const Tv8Callable::TListenerCall call = handler->CallAsListener(
        this,
        ARejects ? Tv8Callable::TListenerThrow::rejects : Tv8Callable::TListenerThrow::fromLoop,
        &answer, ARejects);
    if (call != Tv8Callable::TListenerCall::returned) {
        // The handler threw and the instance stays open. The program, which waits for its close
        // to end, hears so; a script's close() has its promise rejected already.
        if (!ARejects && ADontClose) ADontClose();
        return true;
    }
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(wait);
    // An answer that is no promise is decided on at once. If the waiting function could not be
    // made, a promise lands here too; it is not a boolean, so the close goes on.
    if (!TTypeHelper::VariantIsObject<Tv8Promise>(answer) || !function) {
        decide(answer, ARejects);
        return true;
    }
    // The function returns the promise it is given, and the callback receives the value it settles
    // to, which then takes the same decision as a direct answer.
    Make<Tv8Eval<Variant>>(context)->FunctionCall(nullptr, function, answer, answered, nullptr);
    return true;
}

void TApplication::CloseInternal(bool AForced, TApplicationCloseCallback AClose,
                                 Tv8PromiseResolver* ARejects) {
    // Top-most views (pages and dialogs) are closed first, last to first, each reporting back;
    // without any the instance closes at once.
    if (TopmostViewCount() == 0) {
        // The table and the flags are cleared together, before AClose runs, so the callback finds
        // an instance that no longer has handlers to fire.
        if (_events) _events->clear();
        for (bool& exists : _buildtinEventExists) exists = false;
        if (AClose) AClose();
        return;
    }
    // Works on a counted copy in reverse order, so views A, B, C are closed as C, B, A. The close
    // callbacks erase from _topmostViews, which would upset a loop over that list, and the
    // references keep each view alive until its callback has run.
    std::vector<Ref<TUIView>> views;
    for (auto it = _topmostViews.rbegin(); it != _topmostViews.rend(); ++it)
        views.emplace_back(*it);
    if (AForced) {
        for (const Ref<TUIView>& view : views) view->ReleaseUI();
        return;
    }
    Ref<TApplication> self(this);
    // Shared by all the callbacks and set to the full count before the first view is asked. A view
    // that closes at once therefore cannot end the instance early: with three views the count goes
    // 3, 2, 1, and the last report brings it to 0.
    auto open = std::make_shared<std::size_t>(views.size());
    for (const Ref<TUIView>& view : views) {
        view->Close(
            Variant(),
            [self, open, view, AClose](const Variant&) {
                auto& list = self->_topmostViews;
                list.erase(std::remove(list.begin(), list.end(), view.get()), list.end());
                view->ReleaseUI();
                // Only the last view to report goes past this line. If one view does not report
                // back, those already closed stay closed, while the instance keeps its handlers
                // and AClose is not called.
                if (--*open > 0) return;
                if (self->_events) self->_events->clear();
                for (bool& exists : self->_buildtinEventExists) exists = false;
                if (AClose) AClose();
            },
            nullptr, TUIViewFiring::Rejecting(ARejects));
    }
}

// One visible view is enough, and having no top-most views also passes. Two hidden views, for
// example, give the error message and false.
bool TApplication::CheckVisibleTopMostViews() {
    if (TopmostViewCount() == 0) return true;
    for (TUIView* view : _topmostViews)
        if (view->GetVisible()) return true;
    Error(
        u"All application's top-most views are invisible! To make Page/Dialog view visible "
        u"call Show() method.",
        1);
    return false;
}

// Fires by name through the table alone, without testing the built-in flags. With no handler it
// returns an unassigned value and calls neither callback, unlike FireBuiltIn, which reports false
// through on_success.
Variant TApplication::FireEvent(const String& AName, const std::vector<Variant>& AParams,
                                Ref<TSuccessCallback<Variant>> on_success,
                                Ref<TErrorCallback> on_error) {
    Ref<Tv8Callable> handler = Event(AName);
    if (!handler) return Variant();
    Tv8Context* context = ContextOf(Session());
    return Make<Tv8Eval<Variant>>(context)->FunctionCall(
        this, handler.get(), AParams, std::move(on_success), std::move(on_error));
}

}  // namespace qz
