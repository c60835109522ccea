// The first three classes of the export table: the product object "Quorvane" (static members
// only: the module machinery's entry points, logging to the session's error channel, the
// applications folder, the context's message priority, a process-wide safe-mode flag), "Session"
// (a second login of the script's own, on a connection of its own) and "SessionContext" (makes
// such a session the current one of the engine until closed).
//
// Main thread only: every member runs inside a script call.
#pragma once

#include <memory>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

class TSession;

// The application type a script's second session logs in with.
inline constexpr const char16_t* kApplicationScriptSession = u"quor.vane.ziv";

class TQuorvaneJS : public Tv8BoundObject {
    QZ_CLASSINFO(TQuorvaneJS)
  public:
    // Refuses always: "Cannot create instance of %s class. Use its static members instead."
    static Ref<TQuorvaneJS> _new(Tv8Context* AContext, const String& AClassName, Tv8Handle AObject);

    // The module machinery (ModuleLoading.cpp).
    static bool _download_module(Tv8Context* AContext, const String& ASpecifier,
                                 const String& AReferrer, const Ref<Tv8JsObject>& AResult);
    static bool _load_module(Tv8Context* AContext, const String& APath,
                             const Ref<Tv8JsObject>& AModule);
    static bool _download_data_class(Tv8Context* AContext, const String& ASpecifier,
                                     const String& AReferrer, const Ref<Tv8JsObject>& AResult);

    // An entry of the current session's error channel with the text (V2Str; values without a
    // text form give an empty text), the click handler as its action and 5 stack frames.
    static void _log(Tv8Context* AContext, std::int32_t ALevel, const Variant& AText,
                     const Variant& AClickHandler);
    // The applications root folder without its trailing "/".
    static String _root_dir(Tv8Context* AContext);
    // Whether the context's priority counter is above 0; writing true adds one, false takes one.
    static bool _get_high_priority(Tv8Context* AContext);
    static void _set_high_priority(Tv8Context* AContext, bool AValue);
    // The process-wide safe-mode flag: stored, never enforced.
    static bool _get_safe_mode(Tv8Context* AContext);
    static void _set_safe_mode(Tv8Context* AContext, bool AValue);

    static void DescribeScript(TClassTemplateT<TQuorvaneJS>& c);

  private:
    static bool _safeMode;
};

// A second session: a clone of the context's current session, logged in by the constructor, and
// owned by this object (freed, and so logged out, with it).
class TSessionJS : public Tv8BoundObject {
    QZ_CLASSINFO(TSessionJS)
  public:
    ~TSessionJS() override;

    // Clones the context's current session and logs the clone in with "quor.vane.ziv". A login
    // that raises frees the clone and raises its message; one that answers false leaves an
    // object whose isValid is false.
    static Ref<TSessionJS> _new(Tv8Context* AContext, const String& AClassName, Tv8Handle AObject,
                                const String& ASystem, const String& AUser,
                                const String& APassword);
    // True while the object has a session with a logged-in user.
    bool IsValid() const;
    // The session (not owned by the caller); null after construction failed.
    TSession* Session() const { return fSession.get(); }

    static void DescribeScript(TClassTemplateT<TSessionJS>& c);

  private:
    std::unique_ptr<TSession> fSession;
};

// Puts a Session's session at the front of the engine's session stack until closed.
class TSessionContextJS : public Tv8BoundObject {
    QZ_CLASSINFO(TSessionContextJS)
  public:
    ~TSessionContextJS() override;

    static Ref<TSessionContextJS> _new(Tv8Context* AContext, const String& AClassName,
                                       Tv8Handle AObject, const Ref<TSessionJS>& ASession);
    // Takes the session off the stack (its first place there); a second call does nothing.
    void Close();

    static void DescribeScript(TClassTemplateT<TSessionContextJS>& c);

  private:
    Tv8Context* fContext = nullptr;  // not owned
    std::uint64_t fContextSerial = 0;
    TSessionHandle fSession;  // on the stack while set
};

}  // namespace qz
