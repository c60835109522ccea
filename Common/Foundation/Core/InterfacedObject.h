// Counted and uncounted implementations of the root interfaces, and the one factory that makes
// objects (`Make<T>`).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/SessionHandle.h"

namespace qz {

class Tv8Context;
class Variant;

// A variant of code 13 holding a counted IBaseInterface reference to the object; the empty
// variant for null.
Variant AsVariant(IBaseInterface* obj);

// Reference-counted base. The count is 1 while constructors run, so a constructor may hand the
// object out and take the reference back without destroying it; the factory then lowers it to
// the references actually held. The release that reaches 0 sets bit 31 before destroying, so
// references taken and dropped by the destructor never destroy the object a second time.
class TInterfacedObject : public TObject, public virtual IBaseInterface {
  public:
    static constexpr std::uint32_t kDestroyingMark = 0x80000000u;

    std::int32_t _AddRef() noexcept override;
    std::int32_t _Release() noexcept override;
    TObject* _obj() override { return this; }

    // The count without the destroying mark.
    std::int32_t RefCount() const noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(refCount_.load()) &
                                         ~kDestroyingMark);
    }

    // Lowers the count by one without destroying: for a creator that keeps no reference to the
    // object it made (the factory hands its first reference over instead).
    void AfterConstruction() noexcept { refCount_.fetch_sub(1); }

    // Raises EInvalidPointer when references remain (the destroying mark aside): the object must
    // not be freed then. The one place that frees counted objects asks first.
    void BeforeDestruction() const;

    static void AddRef(TInterfacedObject* obj) noexcept {
        if (obj) obj->_AddRef();
    }

    // A variant of code 13 holding one more counted reference to this object.
    Variant AsVariant();

  protected:
    TInterfacedObject() = default;
    ~TInterfacedObject() override;

  private:
    std::atomic<std::int32_t> refCount_{1};
};

// Drops the caller's reference held in a plain pointer: the variable is cleared first, then the
// object is released (and destroyed when that was the last reference).
template <class T>
void ReleaseAndNil(T*& obj) noexcept {
    if (T* p = obj) {
        obj = nullptr;
        p->_Release();
    }
}

// Implements the root interfaces without counting: _AddRef/_Release answer -1 and the owner frees
// the object. Interface references to it never keep it alive.
class TObjectImplements : public TObject, public virtual IBaseInterface {
  public:
    std::int32_t _AddRef() noexcept override { return -1; }
    std::int32_t _Release() noexcept override { return -1; }
    TObject* _obj() override { return this; }

    // A variant of code 13 referring to this object (the reference does not keep it alive).
    Variant AsVariant();
};

// Base of the client session: adds the session's script context (not owned) and the link that
// the session's handles share.
class TSessionBase : public TObjectImplements {
  public:
    TSessionBase();
    ~TSessionBase() override;
    TSessionBase(const TSessionBase&) = delete;
    TSessionBase& operator=(const TSessionBase&) = delete;

    // A handle to this session, cleared when the session closes its handles or is destroyed.
    TSessionHandle Handle() const;
    // Clears every handle: from now on they raise "The session has already been closed.". A
    // derived session calls it first thing in its destructor, before any of its parts go.
    void CloseHandles() noexcept;

    Tv8Context* _js_context = nullptr;

  private:
    std::shared_ptr<TSessionHandle::TLink> fHandleLink;
};

namespace detail {
void DestroyCounted(TInterfacedObject* obj) noexcept;
}

// The factory. Counted objects come back as Ref<T> holding the only reference; every other
// object comes back as std::unique_ptr<T>.
template <class T, class... Args>
auto Make(Args&&... args) {
    if constexpr (std::is_base_of_v<TInterfacedObject, T>) {
        // A new object counts one reference: the one handed back (no count traffic for it).
        return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
    } else {
        return std::unique_ptr<T>(new T(std::forward<Args>(args)...));
    }
}

}  // namespace qz
