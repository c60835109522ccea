// A handle to the client session for the objects tied to it (records, lists, UI objects, script
// objects, engines and contexts). It does not own the session: the session owns, directly or
// not, most of the objects that hold handles to it. The session clears every handle when it goes,
// so an object kept longer fails cleanly instead of reaching freed memory.
#pragma once

#include <atomic>
#include <memory>

namespace qz {

class TSessionBase;

class TSessionHandle {
  public:
    // An empty handle: Get raises, TryGet answers null.
    TSessionHandle() = default;
    // The handle of the session; a null session gives an empty handle.
    TSessionHandle(TSessionBase* session);  // NOLINT(google-explicit-constructor): a pointer reads
                                            // as its handle

    // The session; raises EClientError "The session has already been closed." once the session
    // was destroyed (or for an empty handle).
    TSessionBase& Get() const;
    // The session, or null once it was destroyed.
    TSessionBase* TryGet() const noexcept;

    explicit operator bool() const noexcept { return TryGet() != nullptr; }
    // Handles are equal when they name the same session, or both are empty or closed.
    friend bool operator==(const TSessionHandle& a, const TSessionHandle& b) noexcept {
        return a.TryGet() == b.TryGet();
    }
    friend bool operator!=(const TSessionHandle& a, const TSessionHandle& b) noexcept {
        return !(a == b);
    }

  private:
    friend class TSessionBase;
    using TLink = std::atomic<TSessionBase*>;
    explicit TSessionHandle(std::shared_ptr<const TLink> link) : fLink(std::move(link)) {}

    // Shared by the session and all its handles; the session stores null into it when it goes.
    std::shared_ptr<const TLink> fLink;
};

}  // namespace qz
