/*
 * Keeps an ordered list of counted subscribers without duplicates and tells how many of them an
 * event should reach. That number falls to 0 while the dispatcher is disabled, locked itself or
 * owned by a locked owner, so a dispatch over it visits nobody. Locks nest, and each one needs its
 * own unlock.
 */
#include "Client/Records/EventDispatcher.h"

#include <algorithm>

#include "Common/Foundation/Core/Exception.h"

namespace qz {

TEventDispatcher::TEventDispatcher(IEventDispatcherOwner* AOwner) : fOwner(AOwner) {}

TEventDispatcher::~TEventDispatcher() {
    fOwner = nullptr;
    // Subscribers may unsubscribe while being released; take the list out first.
    std::vector<Ref<IBaseInterface>> list;
    list.swap(fEventList);
}

// Subscribing A, then B, then H with high priority gives B, A, H: a forward dispatch reaches H
// last, a backward one reaches it first.
void TEventDispatcher::Subscribe(const Ref<IBaseInterface>& ASubscriber, bool AHighPriority) {
    if (!ASubscriber) return;
    if (std::find(fEventList.begin(), fEventList.end(), ASubscriber) != fEventList.end()) return;
    if (AHighPriority)
        fEventList.push_back(ASubscriber);
    else
        fEventList.insert(fEventList.begin(), ASubscriber);
}

void TEventDispatcher::Unsubscribe(const Ref<IBaseInterface>& ASubscriber) {
    auto it = std::find(fEventList.begin(), fEventList.end(), ASubscriber);
    if (it == fEventList.end()) return;
    // The subscriber may be released here; erase before the reference goes.
    Ref<IBaseInterface> keep = *it;
    fEventList.erase(it);
}

bool TEventDispatcher::GetLocked() const {
    return fLockCount > 0 || (fOwner != nullptr && fOwner->GetLocked());
}

void TEventDispatcher::SetLocked(bool AValue) {
    if (AValue) {
        ++fLockCount;
        return;
    }
    if (fLockCount <= 0)
        AssertFailed(u"LockEvents is negative", "Client\\Client.EventDispatcher", __LINE__);
    --fLockCount;
}

std::int32_t TEventDispatcher::GetCount() const {
    if (!fEnabled || GetLocked()) return 0;
    return GetRegisteredCount();
}

std::int32_t TEventDispatcher::GetRegisteredCount() const {
    return static_cast<std::int32_t>(fEventList.size());
}

Ref<IBaseInterface> TEventDispatcher::GetSyncs(std::int32_t AIndex) const {
    // A subscriber leaving during a dispatch shortens the list; positions past the new end come
    // back empty and are skipped.
    if (AIndex < 0 || AIndex >= GetRegisteredCount()) return {};
    return fEventList[static_cast<std::size_t>(AIndex)];
}

}  // namespace qz
