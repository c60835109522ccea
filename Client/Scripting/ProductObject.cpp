/*
 * Gives scripts the product object, a second login and a way to make that login current. A script
 * creates a Session, which clones the current session and logs the clone in, then passes it to a
 * SessionContext, which pushes it on the engine's session stack until closed or destroyed. Code
 * that asks the context for its session, such as logging or a further Session, goes through
 * AContext->Session(). The product object has no instances; its settings live in the context, as
 * the priority counter, or in one static flag shared by the whole process.
 */
#include "Client/Scripting/ProductObject.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Scripting/ChatCompletion.h"
#include "Client/Scripting/ScriptRefusals.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TQuorvaneJS, Tv8Object);
QZ_DEFINE_CLASSINFO(TSessionJS, Tv8Object);
QZ_DEFINE_CLASSINFO(TSessionContextJS, Tv8Object);

bool TQuorvaneJS::_safeMode = false;

namespace {

// The text of a log entry: V2Str, and a date that is the null date or 0 gives nothing either.
String LogText(const Variant& AText) {
    // Dates are caught before V2Str so that an unset date logs as empty text instead of as a
    // calendar date. Both 0 and NullDate count as unset.
    if (AText.BaseType() == varDate) {
        const double d = AText.AsDouble();
        if (d == 0 || d == NullDate) return String();
    }
    return V2Str(AText);
}

}  // namespace

// ---- Quorvane
// ------------------------------------------------------------------------------------

Ref<TQuorvaneJS> TQuorvaneJS::_new(Tv8Context*, const String& AClassName, Tv8Handle) {
    // The return type only satisfies the constructor binding; no object is ever returned.
    throw Exception(Format(RefusalOf(u"Quorvane"), {AClassName}));
}

void TQuorvaneJS::_log(Tv8Context* AContext, std::int32_t ALevel, const Variant& AText,
                       const Variant& AClickHandler) {
    TSession::From(AContext->Session()).Error(ALevel, LogText(AText), AClickHandler, 5);
}

String TQuorvaneJS::_root_dir(Tv8Context*) {
    return Environment().GetAppsRootDirNoTrailingDelimiter();
}

// The property reads a counter, not a stored flag: after writing true, true, false the counter is
// 1 higher than before, so from 0 it still reads true. Each true therefore needs its own false.
bool TQuorvaneJS::_get_high_priority(Tv8Context* AContext) {
    return AContext->_high_priority > 0;
}

void TQuorvaneJS::_set_high_priority(Tv8Context* AContext, bool AValue) {
    // Unbalanced writes accumulate; below 0 counts as not high.
    AContext->_high_priority += AValue ? 1 : -1;
}

bool TQuorvaneJS::_get_safe_mode(Tv8Context*) {
    return _safeMode;
}

void TQuorvaneJS::_set_safe_mode(Tv8Context*, bool AValue) {
    _safeMode = AValue;
}

namespace {

// These wrappers fix the level passed to _log: 0 for information, 1 for a warning, 2 for an error.
void LogInfo(Tv8Context* c, const Variant& text, const Variant& handler) {
    TQuorvaneJS::_log(c, 0, text, handler);
}
void LogWarning(Tv8Context* c, const Variant& text, const Variant& handler) {
    TQuorvaneJS::_log(c, 1, text, handler);
}
void LogError(Tv8Context* c, const Variant& text, const Variant& handler) {
    TQuorvaneJS::_log(c, 2, text, handler);
}
Variant OpenAI(Tv8Context* AContext, const String& AModel, const Variant& AMessages) {
    return OpenChatCompletion(AContext, AModel, AMessages);
}

}  // namespace

// rootDir is registered with an empty setter and is read-only, while jsHighPriority and safeMode
// have both accessors.
void TQuorvaneJS::DescribeScript(TClassTemplateT<TQuorvaneJS>& c) {
    c.NewWith<>(&TQuorvaneJS::_new)
        .StaticFunction(u"downloadModule", &TQuorvaneJS::_download_module)
        .StaticFunction(u"loadModule", &TQuorvaneJS::_load_module)
        .StaticFunction(u"downloadDataClass", &TQuorvaneJS::_download_data_class)
        .AddStaticProperty<String>(u"rootDir", &TQuorvaneJS::_root_dir, {},
                                   u"static readonly rootDir: string")
        .StaticFunction(u"logInfo", &LogInfo,
                        u"static logInfo(text: any, clickHandler?: ()=>any): void")
        .StaticFunction(u"logWarning", &LogWarning,
                        u"static logWarning(text: any, clickHandler?: ()=>any): void")
        .StaticFunction(u"logError", &LogError,
                        u"static logError(text: any, clickHandler?: ()=>any): void")
        .StaticFunction(u"openAI", &OpenAI)
        .AddStaticProperty<bool>(u"jsHighPriority", &TQuorvaneJS::_get_high_priority,
                                 &TQuorvaneJS::_set_high_priority)
        .AddStaticProperty<bool>(u"safeMode", &TQuorvaneJS::_get_safe_mode,
                                 &TQuorvaneJS::_set_safe_mode);
}

// ---- Session
// -------------------------------------------------------------------------------------

TSessionJS::~TSessionJS() {
    // Logs the second session out; a failure there has nobody to go to.
    try {
        // Released here because members are destroyed after the destructor body, outside this try
        // block.
        fSession.reset();
    } catch (...) {
    }
}

Ref<TSessionJS> TSessionJS::_new(Tv8Context* AContext, const String&, Tv8Handle,
                                 const String& ASystem, const String& AUser,
                                 const String& APassword) {
    // The source is whatever session the context has now, so inside an open SessionContext the
    // clone is made from that context's session.
    TSession& current = TSession::From(AContext->Session());
    Ref<TSessionJS> object = AContext->New<TSessionJS>();
    object->fSession = current.Clone();
    // A raising login leaves with the object, which frees the clone.
    object->fSession->Login(ASystem, AUser, APassword, kApplicationScriptSession,
                            object->fSession->IsDeveloperMode());
    return object;
}

bool TSessionJS::IsValid() const {
    // The user is asked for on each read, so the answer follows the session's present state rather
    // than the outcome of the login.
    return fSession && fSession->GetLoggedUser();
}

void TSessionJS::DescribeScript(TClassTemplateT<TSessionJS>& c) {
    c.NewWith<String, String, String>(
         &TSessionJS::_new, u"constructor( system: string, user: string, password: string )")
        .Property(u"isValid", &TSessionJS::IsValid, u"readonly isValid: boolean");
}

// ---- SessionContext
// ------------------------------------------------------------------------------

TSessionContextJS::~TSessionContextJS() {
    // Covers a script that never calls close. When that happens depends on when the object is
    // freed, so an explicit close is the way to end the context at a known point.
    Close();
}

Ref<TSessionContextJS> TSessionContextJS::_new(Tv8Context* AContext, const String&, Tv8Handle,
                                               const Ref<TSessionJS>& ASession) {
    // Two cases are refused: no Session object passed at all, and an object that holds no session.
    if (!ASession || !ASession->Session())
        throw Exception(u"SessionContext needs a Session object");
    Ref<TSessionContextJS> object = AContext->New<TSessionContextJS>();
    object->fContext = AContext;
    // The serial is kept beside the pointer because a later context could be created at the same
    // address; the pointer alone could not tell the two apart.
    object->fContextSerial = AContext->Serial();
    // The same handle is pushed here and popped in Close, so it must not change in between.
    object->fSession = TSessionHandle(ASession->Session());
    AContext->SessionStackPush(object->fSession);
    return object;
}

void TSessionContextJS::Close() {
    // A null fContext marks the object as closed or never filled in, which makes a repeated call,
    // and the destructor after close, harmless.
    if (!fContext) return;
    // The stack lives in the context's engine; a context already gone has taken it along.
    if (Tv8Context::IsAlive(fContext, fContextSerial)) fContext->SessionStackPop(fSession);
    // Cleared even when the context was already gone, so the stale pointer is not used again.
    fContext = nullptr;
    fSession = TSessionHandle();
}

void TSessionContextJS::DescribeScript(TClassTemplateT<TSessionContextJS>& c) {
    c.NewWith<Ref<TSessionJS>>(&TSessionContextJS::_new, u"constructor(session: Session)")
        .Function(u"close", &TSessionContextJS::Close, u"close(): void");
}

}  // namespace qz
