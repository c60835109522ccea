// The script classes "Timer", "LocalStorage" and "SessionStorage".
//
// A Timer calls a script function at an interval: a thread timer counts on a worker thread of
// idle priority and has each tick run on the main thread, where the function is called with the
// timer's script object as `this`. A running timer keeps its script object alive. Ticks call
// nothing while the class-wide switch is off (between a context's destruction and the next
// creation), once the timer is cleared, or once the timer's context is gone.
// An exception escaping the function is an uncaught exception of the process, as one escaping a
// setInterval's function is: when a script's own 'uncaughtException' listener takes it the timer
// goes on; otherwise it stops the timer and counts as a failure no script code handled
// (TPendingCalls::Unhandled).
//
// LocalStorage and SessionStorage are key-value stores over the UI manager's local and session
// settings stores, bound on first use; without a graphical host there is no store, and every
// member fails with the class's assertion.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Interfaces/ISettingsStorage.h"

namespace qz {

class TThreadTimer;

class TTimerJS : public Tv8BoundObject {
    QZ_CLASSINFO(TTimerJS)
  public:
    // A stopped timer of AInterval milliseconds (0: never ticks) calling ACallback.
    TTimerJS(Tv8Context* AContext, std::uint32_t AInterval, Ref<Tv8Callable> ACallback);
    // Clears.
    ~TTimerJS() override;

    static Ref<TTimerJS> _new(Tv8Context* AContext, const String& AClassName, Tv8Handle AObject,
                              std::uint32_t AInterval, const Ref<Tv8Callable>& ACallback);
    // Enables the thread timer and makes the script object strong. Raises "Timer is already
    // cleared, therefeore cannot be started." after Clear.
    void Start();
    // Disables the thread timer and makes the script object weak again.
    void Stop();
    // Stops, then lets go of the function and frees the thread timer; later calls do nothing.
    void Clear();
    bool Cleared() const { return fCleared; }

    // The class-wide switch: on when a context is made, off when one goes.
    static void EnableAll();
    static void DisableAll();
    static bool AllEnabled() { return _enabled; }
    // Stored only: nothing this host runs depends on it.
    static void ShowPendingTimersWarning(bool AValue) { _pendingTimersWarning = AValue; }
    // How many timers are started and not stopped or cleared: the ones a host that ends now
    // drops.
    static std::int32_t Running() { return _running; }

    static void DescribeScript(TClassTemplateT<TTimerJS>& c);

  private:
    void Tick();

    std::unique_ptr<TThreadTimer> fTimer;
    Ref<Tv8Callable> fCallback;
    std::uint64_t fContextSerial = 0;
    bool fStrong = false;
    bool fCleared = false;
    bool fRunning = false;  // counted in _running
    static bool _enabled;
    static std::int32_t _running;
    static bool _pendingTimersWarning;
};

// The store members shared by LocalStorage and SessionStorage.
class TSettingsStorageJS : public Tv8BoundObject {
  public:
    void SetItem(const String& AKey, const Variant& AValue);
    Variant GetItem(const String& AKey, const Variant& ADefault);
    void RemoveItem(const String& AKey);
    void ClearItems();
    Variant NamedGet(const String& AKey);
    void NamedSet(const String& AKey, const Variant& AValue);
    std::vector<String> NamedKeys();

  protected:
    // The UI manager's store this class works on, or none.
    virtual Ref<ISettingsStorage> FindStore() = 0;
    // The assertion raised without a store, and the line its source gives it.
    virtual String MissingStore() const = 0;
    virtual int MissingStoreLine() const = 0;

  private:
    ISettingsStorage& Store();
    Ref<ISettingsStorage> fStore;
};

class TLocalStorageJS : public TSettingsStorageJS {
    QZ_CLASSINFO(TLocalStorageJS)
  public:
    static void DescribeScript(TClassTemplateT<TLocalStorageJS>& c);

  protected:
    Ref<ISettingsStorage> FindStore() override;
    String MissingStore() const override {
        return u"Cannot create new LocalStorage()! Session's ui manager is not initialized.";
    }
    int MissingStoreLine() const override { return 849; }
};

class TSessionStorageJS : public TSettingsStorageJS {
    QZ_CLASSINFO(TSessionStorageJS)
  public:
    static void DescribeScript(TClassTemplateT<TSessionStorageJS>& c);

  protected:
    Ref<ISettingsStorage> FindStore() override;
    String MissingStore() const override {
        return u"Cannot create new SessionStorage()! Session's ui manager is not initialized.";
    }
    int MissingStoreLine() const override { return 868; }
};

}  // namespace qz
