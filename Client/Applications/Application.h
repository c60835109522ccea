// Server-stored applications: records of the data class "SYS$APP" (TApplication) and their
// lists (TApplications). The same class is the native half of a running instance: the script
// class "__app" makes one when a script constructs a class derived from App, and the launch
// (NewAppInstance) evaluates a small script beside the application's files that does so.
// Applications.md beside this file gives the launch text, the events and the decisions taken.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "Client/Applications/ApplicationArguments.h"
#include "Client/Applications/Command.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Session/SessionLayers.h"

namespace qz {

class TApplications;
class TUIView;
class TV8Array;
class Tv8PromiseResolver;

// The built-in events of an instance, in the order of their has-handler flags.
enum class TApplicationEvent : std::int32_t {
    keyDown,
    click,
    doubleClick,
    contextMenu,
    activate,
    close,
};
inline constexpr std::size_t kApplicationEventCount = 6;
// The script name of a built-in event ("keyDown", "click", "doubleClick", "contextMenu",
// "activate", "close").
const char16_t* ApplicationEventName(TApplicationEvent AEvent);

using TApplicationCloseCallback = std::function<void()>;
using TApplicationDontCloseCallback = std::function<void()>;

class TApplication : public TDataRecord, public ISessionApplication {
    QZ_CLASSINFO(TApplication)
  public:
    // A record of ADataClass (none: the session's "SYS$APP") in AList (may be none).
    TApplication(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* AList);
    // The native half of a script object of class AScriptClass derived from App: no list; an
    // instance (runnable) unless the class is "App" itself; its creation tick taken now.
    TApplication(const TSessionHandle& ASession, TDataClass* ADataClass,
                 const String& AScriptClass);
    ~TApplication() override;

    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"APP"; }
    String ClassName() const override { return u"TApplication"; }
    // A system application refuses (EClientError, esWarning); others delete as records do.
    void BeforeDelete(bool& AAllow) override;
    // The source must be a TApplication (else Exception "<class> cannot be assigned to
    // TApplication").
    void Assign(TRecord* ASource) override;

    // The millisecond tick source of instance creation (tests replace it); answers the previous.
    using TTickSource = std::uint32_t (*)();
    static TTickSource SetTickSource(TTickSource ASource);

    // ---- fields ----------------------------------------------------------------------------
    // NAME: the full name, parts separated by ".".
    String GetName() override;
    // Renames; a system application refuses. The local copy folder moves along (both folders
    // through the path guard, under the applications root); a NAME whose folder would leave it,
    // or hold an empty, "." or ".." part, is refused with EClientError before anything changes.
    void SetName(const String& AValue);
    String GetLabel() override;
    void SetLabel(const String& AValue) { SetText(u"LABEL", AValue); }
    // TYP: the one-letter type code ("A" application, "M" module, "C" folder ...).
    String GetTypeCode() override;
    String GetType() { return GetTypeCode(); }
    void SetType(const String& AValue) { SetText(u"TYP", AValue); }
    String GetUrl() { return Text(u"URL"); }
    void SetUrl(const String& AValue) { SetText(u"URL", AValue); }
    String GetInfo() { return Text(u"INFO"); }
    void SetInfo(const String& AValue) { SetText(u"INFO", AValue); }
    String GetDescription() { return Text(u"DESCRIPTION"); }
    void SetDescription(const String& AValue) { SetText(u"DESCRIPTION", AValue); }
    String GetCategory() { return Text(u"CAT"); }
    void SetCategory(const String& AValue) { SetText(u"CAT", AValue); }
    // FLAGS: 0 when Null.
    std::int32_t GetFlags();
    void SetFlags(std::int32_t AValue);
    // ICON, and the icon of the session's catalogue it names (without regard to case); else the
    // type's default icon, else "application". A type code without a default icon is logged as a
    // warning naming the record and takes "application" too. Resolved once.
    String GetIconName() { return Text(u"ICON"); }
    void SetIconName(const String& AValue);
    Ref<IIcon> GetIcon();
    void SetIcon(const Ref<IIcon>& AValue);
    // The catalogue's icon of that name becomes the icon; a name the catalogue lacks clears it.
    void SetIconFromCatalogue(const String& AName);
    // BASE: the base application's NAME; "App" names the plain script class, no record.
    String GetBase() { return Text(u"BASE"); }
    void SetBase(const String& AValue);
    // The record named by BASE, read once (none for an empty BASE or "App", or no such record).
    Ref<TApplication> GetBaseApp();
    void SetBaseApp(const Ref<TApplication>& AValue);
    // No base: BASE Null, nothing stored.
    void ClearBase();
    // The application PARENT looks up; none when PARENT is empty.
    Ref<TApplication> GetParentApp();
    void SetParentApp(TApplication* AValue);
    // The applications whose PARENT is this record, read on first use and kept.
    TApplications* Children();
    String GetID() override { return TDataRecord::GetID(); }
    // The part of NAME after its last "." (NAME itself without one).
    String GetAppClassName() override;
    // The local copy folder: the applications root ("Modules/" in it for type "M") and NAME's
    // parts as folders, each made safe for the file system. A NAME with an empty, "." or ".."
    // part, or one whose folder leaves the applications root, is refused with EClientError.
    String CacheDir() override;
    String FilesCacheDir() { return CacheDir(); }
    // An identifier of 26 zeros not followed by "8": the system's own applications.
    bool IsSystemApplication();

    // The main file: the record's file named "index.mjs", else "index.js", else "package.json";
    // none without one (or without files).
    TRecord* Main();
    // ISessionApplication: the local path of the main file; every file retrieved, ".mjs" files
    // left in the encoded module form.
    String MainFilePath() override;
    String FilesFolder() override { return CacheDir(); }
    void RetrieveFiles() override;
    // The record's file named "index.html"; none without one.
    TRecord* MainHtml();

    // ---- instances ---------------------------------------------------------------------------
    bool IsAppInstance() const { return _isAppInstance; }
    // Hold the instance's script object strongly (counted), or release one hold.
    void MakeStrong() { JSMakeStrong(); }
    void MakeWeak() { JSMakeWeak(); }
    std::uint32_t InstanceCreationTime() const { return _instanceCreationTime; }
    // Makes this record its cache entry's application, then evaluates the launch text (class
    // and NAME filled in, after the name check) under "__launch.js" beside the main file, calls
    // the function it gives with the arguments and waits, without a deadline, for the instance
    // it settles with. Without a main file: Exception "App %s either does not have index.mjs
    // file, or user has insufficient rights to access it.". None when no function or no
    // instance came back. Script errors raise.
    Ref<TApplication> NewAppInstance(const Ref<TApplicationArguments>& AArguments,
                                     bool APauseForDebugger);
    // The same launch, returning the promise of the instance at once (empty without a launch
    // function); without a main file the assertion "App %s does not have index.(m)js file".
    Variant NewAppInstanceAsync(const Ref<TApplicationArguments>& AArguments,
                                bool APauseForDebugger);
    // Starts the instance's script method "run" (the record must grant "x"); its settled value
    // reaches on_success, a script error on_error. A generic App object refuses. With
    // `forJsonText` the caller makes only text of the value, so anything but null or undefined
    // (a string too) comes as the script's own value, unread (Tv8Eval::ForTextOnly).
    void Run(Ref<TSuccessCallback<Variant>> on_success, Ref<TErrorCallback> on_error,
             bool forJsonText = false);
    // The instance's script property "ide" as an application; a generic App object refuses.
    Ref<TApplication> IDE();
    // Retrieves every file and has the engine import the main module, without waiting.
    void Compile();
    // The instance's script method called synchronously; the script property's value.
    Variant Call(const String& AMethod, const std::vector<Variant>& AParams);
    Variant Get(const String& AProperty);

    // Installs (a function) or removes (none) the event's handler; answers the previous one.
    Variant SetEventHandler(TApplicationEvent AEvent, const Ref<Tv8Callable>& AHandler);
    // Fires the event: without a handler on_success gets false and the answer is false; with
    // one, it is called with the instance as `this` (keyDown: key, shift, alt, ctrl), its
    // answer reaches on_success as a boolean and the answer is true.
    bool FireBuiltIn(TApplicationEvent AEvent, Ref<TSuccessCallback<bool>> on_success,
                     Ref<TErrorCallback> on_error);
    bool KeyDown(std::uint16_t AKey, bool AShift, bool AAlt, bool ACtrl,
                 Ref<TSuccessCallback<bool>> on_success, Ref<TErrorCallback> on_error);
    // Fires the event for a script that asked for it (`click()`), as an emitter calls its
    // listener: with a handler, it is called at once with the instance as `this`, its value left
    // to the script (an async handler's rejection is an unhandled rejection unless the script
    // handles it). False when the handler threw: its exception is on its way to the script,
    // which the member must return to at once; true otherwise.
    bool Emit(TApplicationEvent AEvent);
    // With a close handler: fires it; an answer that is false (a boolean, or its text) calls
    // ADontClose and keeps the instance open, any other closes it; answers true. Without a
    // handler closes at once and answers false. An answer that is a promise is waited for; its
    // rejection is left to the script as an unhandled rejection and closes as no answer does.
    // The handler's throw goes as an exception escaping a function the program calls from its
    // loop (no script fired it), the instance stays open and ADontClose is called. So exactly one
    // of AClose and ADontClose comes once the handler is done, at once or when its promise
    // settled (views that keep themselves open aside).
    bool Close(TApplicationCloseCallback AClose, TApplicationDontCloseCallback ADontClose);
    // The same for a script's `close()`, whose promise is `ARejects`'s: the handler's throw
    // rejects it, the very value, and the instance stays open.
    bool Close(TApplicationCloseCallback AClose, TApplicationDontCloseCallback ADontClose,
               Tv8PromiseResolver* ARejects);
    // Closes the top-most views (forced: releases them) and then clears the handlers and calls
    // AClose; without views at once. A view's close handler that throws keeps it, and with it the
    // instance, open; its exception rejects `ARejects`'s promise (a script's `close()` waiting
    // below), or without one goes as an exception escaping a function the program calls from
    // its loop.
    void CloseInternal(bool AForced, TApplicationCloseCallback AClose,
                       Tv8PromiseResolver* ARejects = nullptr);
    void ForceClose() { CloseInternal(true, nullptr); }
    // True when the instance has no top-most views or one of them is visible; else reports
    // "All application's top-most views are invisible! ..." at error level and answers false.
    bool CheckVisibleTopMostViews();
    // The handler installed under the name, or none; whether there is one.
    Ref<Tv8Callable> Event(const String& AName) const;
    bool EventExists(const String& AName) const { return static_cast<bool>(Event(AName)); }
    // Installs or removes a handler under any name; answers the previous one.
    Variant Event(const String& AName, const Ref<Tv8Callable>& AHandler);
    bool BuiltInEventExists(TApplicationEvent AEvent) const {
        return _buildtinEventExists[static_cast<std::size_t>(AEvent)];
    }
    // Calls the handler installed under the name with the instance as `this`; empty without one.
    // With callbacks the call is asynchronous and its answer arrives through them.
    Variant FireEvent(const String& AName, const std::vector<Variant>& AParams,
                      Ref<TSuccessCallback<Variant>> on_success, Ref<TErrorCallback> on_error);
    // The commands the application class declares (its static "commands"): made this record
    // its cache entry's application, the commands text (class and NAME filled in after the name
    // check) evaluated beside the main file and waited for. Empty without a main file or for a
    // type other than "A" and "C". Commands without an owner.
    TCommands Commands();
    // The instance's "commands" property as commands owned by the instance; a generic App
    // object is an assertion.
    TCommands InstanceCommands();
    // Fires the context-menu event: the handler's answer as commands without an owner; empty
    // without a handler.
    TCommands ContextMenu();

    // How many top-most views the instance has (pages and dialogs; none until views exist).
    std::size_t TopmostViewCount() const { return _topmostViews.size(); }
    // The instance's pages and dialogs in the order they were made; each view adds itself when
    // made and removes itself when released, so the list never names a view that is gone.
    std::vector<TUIView*>& TopmostViews() { return _topmostViews; }

    // The session's error channel at level 0, 1 and 2 with that many script stack frames.
    void Info(const String& AText, std::int32_t AFrames);
    void Warning(const String& AText, std::int32_t AFrames);
    void Error(const String& AText, std::int32_t AFrames);

    static void DescribeScript(TClassTemplateT<TApplication>& c);

  private:
    String Text(const char16_t* AField) const;
    void SetText(const char16_t* AField, const String& AValue);
    // Fills in the class and the name, after the name check for AMethod.
    String FillTemplate(const char16_t* ATemplate, const char16_t* AMethod);
    void RefuseGeneric();
    String MainFolder();

    Ref<TApplications> _children;
    bool _isAppInstance = false;
    Ref<IIcon> _icon;
    std::uint32_t _instanceCreationTime = 0;
    Ref<TApplication> _baseApp;
    // Instances only: event name -> handler.
    std::unique_ptr<std::map<String, Ref<Tv8Callable>>> _events;
    bool _buildtinEventExists[kApplicationEventCount] = {};
    std::vector<TUIView*> _topmostViews;  // not counted
};

class TApplications : public TDataRecords {
    QZ_CLASSINFO(TApplications)
  public:
    // A list of ADataClass (none: the session's "SYS$APP"); every field is sent on update.
    TApplications(const TSessionHandle& ASession, TDataClass* ADataClass, bool ASearchArchive);

    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"APP"; }
    String ClassName() const override { return u"TApplications"; }
    // The applications root.
    String CacheDir() override;
    // The source must be a TApplications (else Exception "<class> cannot be assigned to
    // TApplications").
    void Assign(TRecords* ASource) override;
    // Loads as every list; then, when the class has localized texts, each record of type "A",
    // "C" or "W" gets its LABEL's text in place (no change event, not modified).
    void Load(IData* AData) override;

    TApplication* Get(std::int32_t AIndex) const { return TRecords::Get<TApplication>(AIndex); }
    TApplication* First() const { return Count() > 0 ? Get(0) : nullptr; }
    // The first record whose NAME (ID) equals the text exactly; none when there is none.
    TApplication* GetByName(const String& AName) const;
    TApplication* GetByID(const String& AID) const;
    // The application whose children the list holds, or none (not owned).
    TApplication* Parent() const { return fParent; }
    void SetParent(TApplication* AParent) { fParent = AParent; }

    static void DescribeScript(TClassTemplateT<TApplications>& c);

  private:
    TApplication* fParent = nullptr;
};

// The name check of every launch text: refuses, with EClientError "Application name '%s' cannot
// be launched" (class "TApplication", method AMethod), a NAME holding "`", "${", "\" or a line
// break, or whose class part (after the last ".") is no script identifier. A quote is harmless:
// the name stands inside a template literal.
void CheckLaunchableName(const String& AName, const char16_t* AMethod);

// The launch text of a NAME, filled in after the name check (for AMethod).
String ApplicationLaunchText(const String& AName, const char16_t* AMethod = u"NewAppInstance");

// The data class "SYS$APP" of the session's data classes; none when the session has none.
TDataClass* ApplicationDataClass(const TSessionHandle& ASession);

}  // namespace qz
