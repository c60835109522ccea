// The session as script host: the engine and its one context, the debugger, the prelude and the
// clean-up script, and what scripts leave behind in the engine. ScriptHost.md gives the orders.
#include <filesystem>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Engine/Binding/CodeCacheStore.h"
#include "Client/Engine/Debugger/v8Debugger.h"
#include "Client/Session/PreludeScripts.h"
#include "Client/Session/ScriptClassResolver.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IGenerator.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

namespace {

TScriptFolders ScriptFolders() {
    TQzEnvironment& env = Environment();
    return {env.CacheRootDir(), env.GetAppsRootDir(), env.GetClassRootDir()};
}

// The classes of a data-class list, or none without a list.
TPreludeDataClasses ClassesOf(const Ref<ISessionDataClasses>& AList) {
    return AList ? AList->Items() : TPreludeDataClasses();
}

void ClearTemplates(const Ref<IDataClass>& AClass) {
    if (auto* holder = dynamic_cast<IScriptDataClass*>(AClass.get()))
        holder->JsClassTemplates().Clear();
}

// One row of the record classes table: a name (or a name's beginning), compared with case, and
// the installed setter of the native classes.
struct TRecordClassRow {
    const char16_t* name;
    bool prefix;
    std::function<void(IDataClass&, std::int32_t)> TSessionLayers::*setter;
};

const TRecordClassRow kRecordClassRows[] = {
    {u"SYS$APP", false, &TSessionLayers::ApplicationRecordClasses},
    {u"SYS$CLASS", false, &TSessionLayers::DataClassRecordClasses},
    {u"SYS$GRANTEE", false, &TSessionLayers::GranteeRecordClasses},
    {u"SYS$DSGRANTEE", false, &TSessionLayers::GranteeRecordClasses},
    {u"LOG$", true, &TSessionLayers::LogChangeRecordClasses},
};

}  // namespace

// ---- engine ------------------------------------------------------------------------------------

void TSession::SetJSEngine(std::unique_ptr<Tv8Engine> AEngine) {
    JSEngineDestroy();
    fOwnedEngine = std::move(AEngine);
    fJavaScriptEngine = fOwnedEngine.get();
}

void TSession::SetJSContext(std::unique_ptr<Tv8Context> AContext) {
    _js_context = nullptr;
    fOwnedContext = std::move(AContext);
    _js_context = fOwnedContext.get();
}

void TSession::JSEngineCreate() {
    JSEngineDestroy();
    std::error_code ignored;
    std::filesystem::create_directories(StringToUtf8(Environment().GetAppsRootDir()), ignored);
    // The session's scripts keep their compiled code in its local cache, wherever the login
    // has put that.
    TCodeCacheStore::Install([] { return Environment().CacheRootDir(); });
    auto engine = std::make_unique<Tv8Engine>(TSessionHandle(this));
    engine->_resolve_java_class_template_callback = [this](Tv8Context* AContext,
                                                           Tv8Object* AObject) {
        return ResolveObjectsJsClassTemplate(AContext, AObject);
    };
    fOwnedEngine = std::move(engine);
    fJavaScriptEngine = fOwnedEngine.get();
}

void TSession::JSExportClasses() {
    QZ_ASSERT(!_js_context, u"Cannot export classes to JS after Context is created.");
    QZ_ASSERT(fJavaScriptEngine, u"Cannot export classes to JS without JSEngine!");
    if (const auto& exporter = SessionLayers().ExportClasses) exporter(*this, *fJavaScriptEngine);
}

void TSession::JSEngineDestroy() {
    JSContextDestroy();
    // A clone shares its parent's engine and only forgets it.
    fJavaScriptEngine = nullptr;
    if (!fIsClone) fOwnedEngine.reset();
}

// ---- context -----------------------------------------------------------------------------------

void TSession::JSContextCreate(bool debug) {
    JSContextDestroy();
    if (!fJavaScriptEngine)
        throw EClientError(u"TSession", u"JSContextCreate", -1, esError,
                           u"Cannot create JSContext without JSEngine!");
    const TSessionLayers& layers = SessionLayers();
    if (layers.EnableScriptTimers) layers.EnableScriptTimers();

    Ref<TErrorCallback> errorCallback = fErrorCallback;
    SetJSContext(fJavaScriptEngine->NewContext(false, [errorCallback](Tv8ErrorData* AError) {
        if (errorCallback && AError) detail::InvokeErrorCallback(errorCallback.get(), AError);
    }));

    if (debug) {
        try {
            Error(0, u"Debugging...", Variant(), 5);
            JSDebuggerStart(0);
        } catch (const Exception&) {
            Error(1, u"Only one debugging session is allowed at time.", Variant(), 5);
        }
    }

    AssignRecordClasses();

    // The command-line host's set-up stops at its first failed script (the server gone while a
    // script imports what it defines, say): every later one would fail on what that one did not
    // define. The failure goes to the caller, which reports it once. Other hosts (an embedding
    // that exports only some classes) keep the set-up going, each failure reported. The
    // generators script is forgiven, reported.
    const bool stops = IsCommandMode();
    RunPreludeScripts(
        ScriptFolders(), ClassesOf(GetDataClasses()), GetSystemGenerators().get(),
        [this, stops](const String& AName, const String& AText) {
            JSEvalReporting(AName, AText, stops);
        },
        [this](const String& AName, const String& AText) { JSEvalReporting(AName, AText); });
}

void TSession::AssignRecordClasses() {
    // The user's own list: read for the user (with record security unless an administrator),
    // it holds only the classes the server shows that user.
    Ref<ISessionDataClasses> classes = GetUserDataClasses();
    if (!classes) return;
    const TSessionLayers& layers = SessionLayers();
    const std::int32_t count = classes->Count();
    for (std::int32_t i = 0; i < count; ++i) {
        Ref<IDataClass> dataClass = classes->Get(i);
        if (!dataClass) continue;
        const String name = dataClass->GetName();
        for (const TRecordClassRow& row : kRecordClassRows) {
            const bool match = row.prefix ? name.rfind(row.name, 0) == 0 : name == row.name;
            if (!match) continue;
            if (const auto& setter = layers.*row.setter) setter(*dataClass, i);
            break;
        }
    }
}

void TSession::JSEvalReporting(const String& AFileName, const String& AText, bool AFailureStops) {
    QZ_ASSERT(_js_context, u"Cannot evaluate script without JSContext!");
    TWaitLimits limits;
    limits.stop = [this] { return IsTerminated(); };
    limits.stopMessage = u"The connection was terminated while a script ran.";
    try {
        EvaluateAndWait<Void>(_js_context, AFileName, AText, limits);
    } catch (const EScriptFailed& e) {
        // A script ended by a request to stop (the connection terminated, the program asked to
        // end, the engine's scripts terminated) is no error of its own: the set-up stops here,
        // since every later script would fail on what this one did not define.
        if (AFailureStops || IsTerminated() ||
            (fJavaScriptEngine && fJavaScriptEngine->Terminated()))
            throw;
        TErrorData error = e.Error();
        Error(error);
    }
}

void TSession::DestroyStep(const std::function<void()>& AStep) {
    try {
        AStep();
    } catch (const Exception& e) {
        try {
            Error(2, e.Message(), Variant(), 0);
        } catch (...) {
        }
    } catch (...) {
    }
}

void TSession::JSContextDestroy() {
    DestroyStep([this] { JSDebuggerStop(); });
    if (!_js_context) return;
    // Work a script left on the pool finishes while the context can still take its outcome;
    // none starts from here on, and none outlives the context, the records or the session.
    DestroyStep([this] {
        _js_context->Calls().Refuse();
        _js_context->Calls().FinishTasks();
    });
    const TScriptFolders folders = ScriptFolders();
    // Only a list already loaded: a context without it has no class scripts could have used.
    const TPreludeDataClasses classes = ClassesOf(PeekDataClasses());
    // An engine whose scripts were terminated (the program asked to stop) may have been ended
    // anywhere, even in a script nobody waited for: its clean-up would run against an unknown
    // state and report the termination as the script's error. The context goes anyway.
    const bool terminated = fJavaScriptEngine && fJavaScriptEngine->Terminated();
    if (!terminated)
        DestroyStep([&] {
            RunCleanupScript(folders, classes, [this](const String& AName, const String& AText) {
                JSEvalReporting(AName, AText);
            });
        });
    DestroyStep([this] {
        if (fApplicationCache) fApplicationCache->Clear();
    });
    if (!fIsClone) {
        const TSessionLayers& layers = SessionLayers();
        DestroyStep([&] {
            if (layers.DisableScriptTimers) layers.DisableScriptTimers();
        });
        DestroyStep([this] { fResolver->ClearCache(); });
        DestroyStep([&] {
            if (layers.RemoveTemporaryClasses) layers.RemoveTemporaryClasses(*this);
        });
        DestroyStep([this] { ReleaseScriptClasses(); });
        DestroyStep([this] {
            _js_context = nullptr;
            fOwnedContext.reset();
        });
        DestroyStep([&] {
            if (layers.UnloadScriptLibraries) layers.UnloadScriptLibraries();
        });
    }
    _js_context = nullptr;
}

void TSession::ReleaseScriptClasses() {
    Tv8Engine* engine = fJavaScriptEngine;
    Ref<ISessionDataClasses> sessionClasses = PeekDataClasses();
    for (const Ref<IDataClass>& dataClass : ClassesOf(sessionClasses)) {
        ClearTemplates(dataClass);
        const String jsName = dataClass->GetJSName();
        if (engine && !jsName.empty()) {
            engine->RemoveClass(jsName);
            engine->RemoveClass(jsName + u"s");
        }
    }
    // The class of classes as the user's list knows it, as the session's does, and the user's
    // own class: objects of their own, which the walk above may not have met.
    Ref<ISessionDataClasses> userClasses =
        fLoggedUser ? fLoggedUser->PeekDataClasses() : Ref<ISessionDataClasses>();
    if (userClasses) ClearTemplates(userClasses->GetByName(u"SYS$CLASS"));
    if (sessionClasses) ClearTemplates(sessionClasses->GetByName(u"SYS$CLASS"));
    if (fLoggedUser) ClearTemplates(fLoggedUser->GetDataClass());
}

void TSession::JSContextProcessMessages(bool high_priority) {
    if (_js_context) _js_context->ProcessMessages(high_priority);
}

// ---- debugger ----------------------------------------------------------------------------------

void TSession::JSDebuggerStart(std::int32_t wait_timeout) {
    if (!_js_context) return;
    fJavaScriptDebugger.store(_js_context->DebuggerStart(wait_timeout));
}

void TSession::JSDebuggerStop() {
    if (_js_context && !fIsClone) _js_context->DebuggerStop();
    fJavaScriptDebugger.store(nullptr);
}

bool TSession::JSDebuggerWaitForDebuggerClient() {
    Tv8Debugger* debugger = fJavaScriptDebugger.load();
    return debugger && debugger->WaitForDebuggerClient();
}

void TSession::JSDebuggerWaitForDebuggerClientStop() {
    if (Tv8Debugger* debugger = fJavaScriptDebugger.load()) debugger->WaitForDebuggerClientStop();
}

bool TSession::JSDebuggerWaitingForDebuggerClient() const {
    Tv8Debugger* debugger = fJavaScriptDebugger.load();
    return debugger && debugger->WaitingForDebuggerClient();
}

// ---- script classes and stack ------------------------------------------------------------------

std::vector<TStackFrameInfo> TSession::JSGetStackFrames(std::int32_t count) {
    std::vector<TStackFrameInfo> frames;
    if (!_js_context || count <= 0) return frames;
    Tv8StackFrames found = _js_context->GetStackFrames(count);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Tv8StackFrameInfo& f = found[i];
        TStackFrameInfo info;
        info._frame = f._frame;
        info._line = f._line;
        info._column = f._column;
        info._source_line = Tv8ErrorData::Text(f._source_line);
        info._source_url = Tv8ErrorData::Text(f._source_url);
        info._source = Tv8ErrorData::Text(f._source);
        frames.push_back(std::move(info));
    }
    return frames;
}

TClassTemplate* TSession::JSGetClassTemplate(const String& name) const {
    return fJavaScriptEngine ? fJavaScriptEngine->GetClass(name) : nullptr;
}

TClassTemplate* TSession::ResolveObjectsJsClassTemplate(Tv8Context* AContext, Tv8Object* AObject) {
    return fResolver->ResolveObjectsJsClassTemplate(AContext, AObject);
}

}  // namespace qz

namespace qz {

// ---- SQL for scripts ---------------------------------------------------------------------------

Ref<TInterfacedObject> TSession::ExecuteSQLList(bool AProcedure, const TStorageArray& AStorages,
                                                const String& AText,
                                                const Ref<IParameters>& AParameters,
                                                const Ref<ITransaction>& ATransaction) {
    const TSessionLayers& layers = SessionLayers();
    // Without the records layer nothing can tell the user's rights: nothing is sent.
    if (!layers.CheckSqlRight || !layers.SqlResultList)
        throw EClientError(u"TSession", AProcedure ? u"ExecuteSQLProcedure" : u"ExecuteSQL", -1,
                           esError, u"SQL cannot be executed without the record layer");
    layers.CheckSqlRight(*this);
    Ref<IData> data = AProcedure
                          ? fOp->ExecuteSQLProcedure(ATransaction, AStorages, AText, AParameters)
                          : fOp->ExecuteSQL(ATransaction, AStorages, AText, AParameters);
    if (!data) return nullptr;
    Ref<TInterfacedObject> list;
    // Engine registries, the class dictionary and the evaluations belong to the main thread.
    Synchronize([&] { list = layers.SqlResultList(*this, data); });
    return list;
}

}  // namespace qz

namespace qz {

// ---- small factories ---------------------------------------------------------------------------

Ref<Tv8JsObject> TSession::NewV8jsObject() {
    QZ_ASSERT(_js_context, u"Cannot create V8jsObject without JSContext!");
    return Tv8JsObject::New(_js_context);
}

Ref<Tv8PromiseResolver> TSession::NewV8PromiseResolver() {
    QZ_ASSERT(_js_context, u"Cannot create V8PromiseResolver without JSContext!");
    return Tv8PromiseResolver::New(_js_context);
}

Ref<IPackage> TSession::NewPackage() {
    const auto& maker = SessionLayers().NewPackage;
    return maker ? maker(*this) : nullptr;
}

Ref<IInterface> TSession::NewFile() {
    const auto& maker = SessionLayers().NewFile;
    return maker ? maker(*this) : nullptr;
}

}  // namespace qz
