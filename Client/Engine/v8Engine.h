// The script engine of one thread: starts the engine library once per process, owns the
// thread's isolate and the global object template, and the stack of sessions on whose behalf
// scripts run. Contexts (Tv8Context) are made from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Client/Engine/v8Context.h"
#include "Client/Engine/v8Handles.h"
#include "Common/Foundation/InterfacedObject.h"

namespace qz {

class ClassInfo;
class TClassTemplate;
class Tv8Object;

// Chooses the script class of a native object (null: let the class registry decide).
using TResolveJavaClassCallback = std::function<TClassTemplate*(Tv8Context*, Tv8Object*)>;

// One per thread: Node runs one isolate per thread, so a second engine on a thread that has one
// fails with an assertion and leaves the first untouched. The engine must be destroyed on the
// thread that made it, after its contexts.
class Tv8Engine : public TObject {
  public:
    // `session` (not owned, may be null) becomes the bottom of the session stack.
    explicit Tv8Engine(TSessionBase* session = nullptr);
    ~Tv8Engine() override;

    void Enter();
    void Leave();

    // The engine library's version text (the V8 version); empty before the first engine.
    static String Version();

    // A new context of this engine; see Tv8Context.
    std::unique_ptr<Tv8Context> NewContext(bool developerMode = false,
                                           Tv8ErrorCallback errorCallback = {});

    // The session on top of the stack (null when the stack is empty).
    TSessionBase* Session() const;
    void SessionStackPush(TSessionBase* session);
    // Removes the topmost occurrence of `session`; nothing when it is not on the stack.
    void SessionStackPop(TSessionBase* session);

    Tv8Isolate Isolate() const { return _isolate; }
    Tv8ObjectTemplate GlobalTemplate() const { return _global_template; }
    std::thread::id Thread() const { return _thread; }

    // Shuts the engine library down for the rest of the process (after the last engine is
    // gone); the program's shut-down calls it. No engine can be made afterwards.
    static void ShutDown();

    // Process-wide counters: each new context takes the next context id; class templates
    // number themselves from the class counter.
    static std::int32_t _next_context_id;
    static std::int32_t _next_class_id;

    // Script classes by the native class they serve (not owned: the class list holds them),
    // and the callback that may choose one for an object instead.
    std::map<const ClassInfo*, TClassTemplate*> _classes_cache_c;
    TResolveJavaClassCallback _resolve_java_class_template_callback;

  private:
    Tv8Isolate _isolate = nullptr;
    Tv8ObjectTemplate _global_template = nullptr;
    std::thread::id _thread;
    std::vector<TSessionBase*> _session_stack;  // top at index 0; not owned
};

}  // namespace qz
