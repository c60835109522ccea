// Async context: the engine host's own. Calls the program makes into script run inside a callback
// scope with an async resource, as the host runs its own callbacks, so that every
// AsyncLocalStorage store (the program's scope flows among them) reaches exactly what the host
// would carry it into; the program's scope flows are entries of one AsyncLocalStorage of each
// context, entered as `enterWith` enters a store.
//
// Why a resource per call and never one shared: a store entered in a callback is set on the
// resource the callback runs in, so a shared resource (the global object) would hand it on to
// every later call. A resource that does run several callbacks (a native holder's, taken once
// where its callback was registered, an interval's Timeout, a connection's parser) gets back
// the program's store it had once a callback that entered a scope ends (the helper's `after`
// hook), so its next callback starts as the first did.
#include <node.h>

#include "Client/Engine/Library/v8Internal.h"
#include "Client/Engine/Library/v8Library.h"

namespace qz {
namespace lib {

namespace {

// The library's record of the context whose engine host owns the code running now: a context
// made by a script's `vm` belongs to the host of the context that made it.
Tv8ContextRec* CurrentContextRec(Tv8IsolateRec* owner, v8::Local<v8::Context> current) {
    if (current.IsEmpty()) return nullptr;
    node::Environment* env = node::GetCurrentEnvironment(current);
    for (Tv8ContextRec* rec : owner->contexts)
        if (rec->env && rec->env == env) return rec;
    return nullptr;
}

// Whether script code is on the stack now: a call made then is a callback of that code.
bool ScriptRunning(v8::Isolate* isolate) {
    return v8::StackTrace::CurrentStackTrace(isolate, 1)->GetFrameCount() > 0;
}

// The isolate's locks and a handle scope, for an entry point that works in whatever context is
// current (none: it does nothing).
struct TCurrentScope {
    v8::Locker locker;
    v8::Isolate::Scope isolateScope;
    v8::HandleScope handles;
    explicit TCurrentScope(v8::Isolate* isolate)
        : locker(isolate), isolateScope(isolate), handles(isolate) {}
};

}  // namespace

TCallResource::TCallResource(Tv8ContextRec* rec, TCallContext* call) {
    v8::Isolate* isolate = rec->owner->isolate;
    if (call && call->_resource) {
        auto* kept = dynamic_cast<TAsyncResourceRec*>(call->_resource);
        if (kept && kept->context && !kept->value.IsEmpty()) {
            resource = kept->value.Get(isolate).As<v8::Object>();
            ids = kept->ids;
            return;
        }
    }
    resource = v8::Object::New(isolate);
    // A call of the program's own starts with no store: its resource is new and takes none.
    // One made while script code runs is that code's callback and takes its stores, as a
    // resource made there by the host would.
    if (rec->env && ScriptRunning(isolate)) {
        ids = node::EmitAsyncInit(isolate, resource, "quorvane:call");
        made_ = rec->env;
    }
}

TCallResource::~TCallResource() {
    if (made_) node::EmitAsyncDestroy(made_, ids);
}

}  // namespace lib

using namespace lib;

TAsyncResourceRec::~TAsyncResourceRec() {
    if (!context) return;
    context->asyncResources.erase(this);
    if (context->env) node::EmitAsyncDestroy(context->env, ids);
}

Tv8Handle v8_async_resource_new(Tv8Isolate owner, Tv8ContextHandle context) {
    if (!owner || !context || !context->env) return nullptr;
    v8::Isolate* isolate = owner->isolate;
    // Where no script code runs (a value the program took from a finished call) the context
    // given is entered: the resource takes what the engine host holds outside every callback.
    TScope s(isolate, isolate->InContext() ? nullptr : context);
    if (!node::GetCurrentEnvironment(s.context)) return nullptr;
    v8::Local<v8::Object> resource = v8::Object::New(isolate);
    auto* rec = new TAsyncResourceRec(isolate, resource);
    // Emitted in the current context, whose stores the host's init hook copies; the context
    // given is where the holder's calls run and whose end the resource must not outlive.
    rec->ids = node::EmitAsyncInit(isolate, resource, "quorvane:callback");
    rec->context = context;
    context->asyncResources.insert(rec);
    return rec;
}

bool v8_scope_flow_enter(Tv8Isolate owner, std::uint64_t id, std::uint64_t parent) {
    v8::Isolate* isolate = owner->isolate;
    TCurrentScope scope(isolate);
    if (!isolate->InContext()) return false;
    v8::Local<v8::Context> current = isolate->GetCurrentContext();
    Tv8ContextRec* rec = CurrentContextRec(owner, current);
    if (!rec || rec->scopeEnter.IsEmpty()) return false;
    v8::Local<v8::Value> argv[] = {v8::Number::New(isolate, static_cast<double>(id)),
                                   v8::Number::New(isolate, static_cast<double>(parent))};
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> ignored;
    if (!rec->scopeEnter.Get(isolate)
             ->Call(current, v8::Undefined(isolate), 2, argv)
             .ToLocal(&ignored)) {
        return false;
    }
    rec->scopeEntered = true;
    return true;
}

void v8_scope_flow_current(Tv8Isolate owner, std::vector<std::uint64_t>& ids) {
    ids.clear();
    v8::Isolate* isolate = owner->isolate;
    TCurrentScope scope(isolate);
    if (!isolate->InContext()) return;
    v8::Local<v8::Context> current = isolate->GetCurrentContext();
    Tv8ContextRec* rec = CurrentContextRec(owner, current);
    if (!rec || !rec->scopeEntered) return;
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> entry;
    if (!rec->scopeStore.Get(isolate)
             ->Call(current, v8::Undefined(isolate), 0, nullptr)
             .ToLocal(&entry)) {
        return;
    }
    // Entries are frozen objects without a prototype, made by the helper: reading them runs no
    // script code.
    v8::Local<v8::String> idKey = ToV8(isolate, u"id");
    v8::Local<v8::String> parentKey = ToV8(isolate, u"parent");
    while (entry->IsObject()) {
        v8::Local<v8::Object> object = entry.As<v8::Object>();
        v8::Local<v8::Value> id;
        if (!object->Get(current, idKey).ToLocal(&id) || !id->IsNumber()) break;
        ids.push_back(static_cast<std::uint64_t>(id.As<v8::Number>()->Value()));
        if (!object->Get(current, parentKey).ToLocal(&entry)) break;
    }
}

}  // namespace qz
