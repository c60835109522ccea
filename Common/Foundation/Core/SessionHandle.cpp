/*
 * Ties handles to a session through one shared atomic pointer: the session creates it pointing at
 * itself, handles share its ownership, and a single store of null makes them all read as closed.
 */
#include "Common/Foundation/Core/SessionHandle.h"

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/InterfacedObject.h"

namespace qz {

TSessionHandle::TSessionHandle(TSessionBase* session) {
    if (session) *this = session->Handle();
}

TSessionBase& TSessionHandle::Get() const {
    TSessionBase* session = TryGet();
    if (!session) {
        throw EClientError(String(u"TSession"), u"Session", -1, esError,
                           String(u"The session has already been closed."));
    }
    return *session;
}

TSessionBase* TSessionHandle::TryGet() const noexcept {
    return fLink ? fLink->load(std::memory_order_acquire) : nullptr;
}

TSessionBase::TSessionBase() : fHandleLink(std::make_shared<TSessionHandle::TLink>(this)) {}

TSessionBase::~TSessionBase() {
    // Runs after the destructor bodies of derived classes, so handles still reach the session
    // during those unless CloseHandles ran earlier.
    CloseHandles();
}

TSessionHandle TSessionBase::Handle() const {
    return TSessionHandle(std::shared_ptr<const TSessionHandle::TLink>(fHandleLink));
}

void TSessionBase::CloseHandles() noexcept {
    fHandleLink->store(nullptr, std::memory_order_release);
}

}  // namespace qz
