// The script engine of one thread: starts the engine library once per process, owns the
// thread's isolate and the global object template, and the stack of sessions on whose behalf
// scripts run. Contexts (Tv8Context) are made from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Library/v8Handles.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/WeakRef.h"

namespace qz {

class ClassInfo;
class TClassTemplate;
template <class T>
class TClassTemplateT;
class TFunctionTemplate;
class Tv8Object;

// Chooses the script class of a native object (null: let the class registry decide).
using TResolveJavaClassCallback = std::function<TClassTemplate*(Tv8Context*, Tv8Object*)>;
// Told of every script class that a script derives from a native one (context, class name, its
// new template).
using TRegisterJavaClassCallback = std::function<void(Tv8Context*, const String&, TClassTemplate*)>;

// One per thread: Node runs one isolate per thread, so a second engine on a thread that has one
// fails with an assertion and leaves the first untouched. The engine must be destroyed on the
// thread that made it, after its contexts.
class Tv8Engine : public TObject {
  public:
    // `session` (may be empty) becomes the bottom of the session stack.
    explicit Tv8Engine(TSessionHandle session = TSessionHandle());
    ~Tv8Engine() override;

    void Enter();
    void Leave();

    // The engine library's version text (the V8 version); empty before the first engine.
    static String Version();
    // Any thread: ends the script running on every engine of the process at its next safe point
    // (uncatchable by the script; the call into it reports "Script execution was terminated").
    // An engine running no script meets the termination when it next runs one. What a host
    // calls when the process is asked to stop while a script may be busy.
    static void TerminateAll();
    // Whether TerminateAll has reached this engine: a script may have been ended anywhere, so
    // what scripts left in it is unknown, and its clean-up runs no script.
    bool Terminated() const;

    // A new context of this engine; see Tv8Context.
    std::unique_ptr<Tv8Context> NewContext(bool developerMode = false,
                                           Tv8ErrorCallback errorCallback = {});
    // Whether a context of this engine exists (classes are registered before the first).
    bool HasContext() const { return _context_count > 0; }

    // The session on top of the stack (an empty handle when the stack is empty). A session
    // destroyed while on the stack leaves a closed handle there.
    TSessionHandle Session() const;
    void SessionStackPush(TSessionHandle session);
    // Removes the topmost occurrence of `session`; nothing when it is not on the stack.
    void SessionStackPop(const TSessionHandle& session);

    Tv8Isolate Isolate() const { return _isolate; }
    // The scope flow the program's store names in the script code running now
    // (v8_scope_flow_current): the numbers of its entries, innermost first; empty where none.
    // Main thread.
    void ScopeFlow(std::vector<std::uint64_t>& AIds) const;
    // Enters, as AsyncLocalStorage.enterWith does, a flow naming AId inside the entry naming
    // AParent of the flow current now (v8_scope_flow_enter). Main thread; false (nothing
    // entered) where no context of the engine is current.
    bool EnterScopeFlow(std::uint64_t AId, std::uint64_t AParent);
    // A token that answers null once the engine's isolate is about to go: what script value
    // wrappers keep, so that one released after the engine never calls into a freed isolate.
    TWeakRef<Tv8Engine> Liveness() const { return _alive.Weak(); }
    Tv8ObjectTemplate GlobalTemplate() const { return _global_template; }
    std::thread::id Thread() const { return _thread; }

    // Shuts the engine library down for the rest of the process (after the last engine is
    // gone); the program's shut-down calls it. No engine can be made afterwards.
    static void ShutDown();

    // ---- The class registry (all before the first context; see v8ClassTemplateT.h) ----------
    // Registers native class T under the script name `name` (empty: T's class name). The first
    // registration of a class and of a name wins the two lookup maps; later ones are only listed.
    template <class T>
    TClassTemplateT<T>& AddClass(const String& name);
    // Adds a counted template to the list and the maps (`cls`: the native class it serves).
    void RegisterClass(TClassTemplate* classTemplate, const ClassInfo* cls);
    // The template registered under that script name, or null.
    TClassTemplate* GetClass(const String& name) const;
    template <class T>
    TClassTemplateT<T>* GetClass(const String& name) const;
    // The first template whose native class has that name (the template of a member's result
    // type), or null.
    TClassTemplate* GetClassByImplName(const String& implName) const;
    // The first global function of that name, or null.
    TFunctionTemplate* GetFunction(const String& name) const;
    // Forgets every template of that script name (the list entries, the name entry and the
    // first native-class entry serving it).
    void RemoveClass(const String& name);
    // Makes every registered class a global of the contexts created from now on.
    void ExportClasses();
    // Sets the declaration text of the global function `name`, adding a declaration-only one
    // when there is none.
    Tv8Engine& FunctionDescription(const String& name, const String& desc);
    // A global function of every context created afterwards; `callback` is a function pointer
    // (Tv8Context*, arguments...) or (arguments...). See v8ClassTemplateT.h.
    template <class F>
    Tv8Engine& Function(const String& name, F callback, const String& desc = String());

    std::vector<Ref<TClassTemplate>> _classes;           // registration order
    std::map<String, TClassTemplate*> _classes_cache_n;  // not owned
    std::vector<std::unique_ptr<TFunctionTemplate>> _functions;
    TRegisterJavaClassCallback _register_java_class_callback;

    // Process-wide counters: each new context takes the next context id; class templates
    // number themselves from the class counter.
    static std::int32_t _next_context_id;
    static std::atomic<std::int32_t> _next_class_id;

    // Script classes by the native class they serve (not owned: the class list holds them),
    // and the callback that may choose one for an object instead.
    std::map<const ClassInfo*, TClassTemplate*> _classes_cache_c;
    TResolveJavaClassCallback _resolve_java_class_template_callback;

  private:
    friend class Tv8Context;  // counts itself in and out

    TWeakTarget<Tv8Engine> _alive{this};
    Tv8Isolate _isolate = nullptr;
    std::int32_t _context_count = 0;
    Tv8ObjectTemplate _global_template = nullptr;
    std::thread::id _thread;
    std::vector<TSessionHandle> _session_stack;  // top at index 0
};

}  // namespace qz
