// References that do not keep their object alive and answer null once it has gone: the back
// links of parts to their owners (an attribute to its list, a query part to its query), which
// may be kept by scripts after the owner was released.
//
// The object owns a TWeakTarget made with itself; every TWeakRef taken from it shares one link,
// which the target clears when the object goes (explicitly at the start of the object's
// destructor, or at the latest when the target member is destroyed). A TWeakRef never extends the
// object's life: a caller that needs the object beyond one call takes a counted reference from
// what TryGet answers, on the thread that owns the object.
#pragma once

#include <atomic>
#include <memory>

namespace qz {

template <class T>
class TWeakTarget;

template <class T>
class TWeakRef {
  public:
    // Empty: refers to nothing, and never did.
    TWeakRef() = default;

    // The object, or null once it has gone (and for an empty reference).
    T* TryGet() const noexcept { return fLink ? fLink->load(std::memory_order_acquire) : nullptr; }
    // True when the reference was taken from an object that has since gone.
    bool Expired() const noexcept { return fLink && !fLink->load(std::memory_order_acquire); }
    // True when the reference was never taken from an object.
    bool Empty() const noexcept { return !fLink; }

  private:
    friend class TWeakTarget<T>;
    explicit TWeakRef(std::shared_ptr<const std::atomic<T*>> link) : fLink(std::move(link)) {}

    std::shared_ptr<const std::atomic<T*>> fLink;
};

template <class T>
class TWeakTarget {
  public:
    explicit TWeakTarget(T* self) : fLink(std::make_shared<std::atomic<T*>>(self)) {}
    ~TWeakTarget() { Clear(); }
    TWeakTarget(const TWeakTarget&) = delete;
    TWeakTarget& operator=(const TWeakTarget&) = delete;

    // A weak reference to the object.
    TWeakRef<T> Weak() const { return TWeakRef<T>(fLink); }
    // From now on every weak reference answers null. The owner calls it first thing in its
    // destructor, so nothing reached during the destruction finds the object half gone.
    void Clear() noexcept { fLink->store(nullptr, std::memory_order_release); }

  private:
    std::shared_ptr<std::atomic<T*>> fLink;
};

// The weak reference of an object that owns a TWeakTarget reachable through its Weak(); an empty
// reference for null.
template <class T>
TWeakRef<T> WeakOf(const T* object) {
    return object ? object->Weak() : TWeakRef<T>();
}

}  // namespace qz
