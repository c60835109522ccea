// The common base of the event dispatchers of records, record lists and the client: an ordered
// list of subscribers, an enabled switch and a lock counter that the owner's lock adds to.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Ref.h"

namespace qz {

// The object whose events a dispatcher carries; its lock silences the dispatcher.
class IEventDispatcherOwner : public virtual IBaseInterface {
  public:
    virtual bool GetLocked() = 0;
};

// Subscribers are any counted objects; for each event the dispatcher asks every subscriber for
// the event's interface and calls only those that have it. Used on the main thread only.
class TEventDispatcher : public TObject {
  public:
    // The owner is not counted: it owns the dispatcher and must outlive it, or call ClearOwner
    // first (after which the dispatcher behaves as one without owner). Null for no owner.
    explicit TEventDispatcher(IEventDispatcherOwner* AOwner);
    ~TEventDispatcher() override;

    // A subscriber already in the list keeps its place; otherwise a normal subscriber goes to
    // the front and a high-priority one to the end. The list holds a counted reference.
    void Subscribe(const Ref<IBaseInterface>& ASubscriber, bool AHighPriority = false);
    // Removes the subscriber when present.
    void Unsubscribe(const Ref<IBaseInterface>& ASubscriber);

    // True while the own counter is above 0 or the owner reports locked.
    bool GetLocked() const;
    // +1 for true, -1 for false; a counter below 0 raises "LockEvents is negative".
    void SetLocked(bool AValue);
    // The number of subscribers an ordinary event visits: 0 while disabled or locked.
    std::int32_t GetCount() const;
    // The number of subscribers whatever the lock.
    std::int32_t GetRegisteredCount() const;
    // The subscriber at a position; empty for a position outside the list.
    Ref<IBaseInterface> GetSyncs(std::int32_t AIndex) const;
    const std::vector<Ref<IBaseInterface>>& EventList() const { return fEventList; }
    bool Enabled() const { return fEnabled; }
    // Drops the owner link, for an owner that goes before its dispatcher.
    void ClearOwner() { fOwner = nullptr; }

  protected:
    // Visits positions 0..ACount-1, fetching the subscriber afresh at each, and calls ACall with
    // those that implement I. A subscriber's exception ends the dispatch and reaches the caller.
    template <class I, class F>
    void Dispatch(std::int32_t ACount, F&& ACall) {
        for (std::int32_t i = 0; i < ACount; ++i) Visit<I>(i, ACall);
    }
    // The same from ACount-1 down to 0 (destroy events).
    template <class I, class F>
    void DispatchBackward(std::int32_t ACount, F&& ACall) {
        for (std::int32_t i = ACount - 1; i >= 0; --i) Visit<I>(i, ACall);
    }

  private:
    template <class I, class F>
    void Visit(std::int32_t AIndex, F& ACall) {
        Ref<IBaseInterface> sync = GetSyncs(AIndex);
        if (!sync) return;
        if (Ref<I> intf = Supports<I>(sync)) ACall(*intf);
    }

    IEventDispatcherOwner* fOwner;  // not counted, see the constructor
    std::vector<Ref<IBaseInterface>> fEventList;
    bool fEnabled = true;
    std::int32_t fLockCount = 0;
};

}  // namespace qz
