// The commands of an application: those its class declares, those of a running instance, and
// the answer of its context-menu handler.
#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"

namespace qz {

namespace {

constexpr char16_t kCommandsText[] =
    u"(async ()=>{ const {{APPCLASS}} = await import(`quorvane:{APP}`); return "
    u"{APPCLASS}?.commands; })()";

}  // namespace

TCommands TApplication::Commands() {
    TSession* session = TSession::TryFrom(Session());
    if (auto* cache =
            dynamic_cast<TApplicationCache*>(session ? session->GetApplicationCache() : nullptr))
        cache->Get(GetName()).Application = Ref<TApplication>(this);
    const String type = GetTypeCode();
    if (!Main() || (type != u"A" && type != u"C")) return {};
    // The name goes into script text: checked before the text is made.
    const String code = FillTemplate(kCommandsText, u"Commands");
    Tv8Context* context = session ? session->GetJSContext() : nullptr;
    if (!context)
        throw EClientError(u"TApplication", u"Commands", -1, esError,
                           u"Cannot evaluate script without JSContext!");
    TWaitLimits limits;
    limits.stop = [session] { return session->IsTerminated(); };
    limits.stopMessage = u"Connection terminated by the server";
    const Variant value = EvaluateAndWait<Variant>(
        context, TPathHelper::SmartCombine(MainFolder(), u"__app.commands.js"), code, limits);
    return TCommand::FromArray(Session(), nullptr, value);
}

TCommands TApplication::InstanceCommands() {
    // The system's own assertion, with the source and line it gives.
    if (!IsAppInstance()) AssertFailed(u"Assertion failure", "Client\\Client.Application", 1413);
    return TCommand::FromArray(Session(), this, Tv8ObjectHelper::Get<Variant>(this, u"commands"));
}

TCommands TApplication::ContextMenu() {
    if (!BuiltInEventExists(TApplicationEvent::contextMenu)) return {};
    Ref<Tv8Callable> handler = Event(ApplicationEventName(TApplicationEvent::contextMenu));
    if (!handler) return {};
    return TCommand::FromArray(Session(), nullptr, handler->CallAsFunction<Variant>(this));
}

}  // namespace qz
