// Scoped ownership shared by value: every copy of a TSmartPointer<T> holds one reference to a
// guard, and the object lives while any copy holds it. For a counted object (derived from
// TInterfacedObject) the guard is the object itself; any other object is owned by a
// TSmartPointerDestroyer<T> that frees it with the last copy.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "Common/Foundation/Core/InterfacedObject.h"

namespace qz {

// The guard of a smart pointer over an uncounted object: frees the object when the last smart
// pointer drops it, unless the object was detached first.
template <class T>
class TSmartPointerDestroyer : public TInterfacedObject {
  public:
    explicit TSmartPointerDestroyer(std::unique_ptr<T> sp) : _sp(std::move(sp)) {}

    // Hands the object to the caller; the guard then frees nothing.
    std::unique_ptr<T> Detach() { return std::move(_sp); }

  private:
    std::unique_ptr<T> _sp;
};

template <class T>
class TSmartPointer {
  public:
    static constexpr bool kCounted = std::is_base_of_v<TInterfacedObject, T>;

    TSmartPointer() noexcept = default;
    TSmartPointer(std::nullptr_t) noexcept {}

    // Counted object: takes one new reference to it. Null gives an empty pointer.
    template <class U = T, class = std::enable_if_t<std::is_base_of_v<TInterfacedObject, U>>>
    TSmartPointer(T* counted) {
        Set(counted, /*adopt=*/false);
    }
    template <class U = T, class = std::enable_if_t<std::is_base_of_v<TInterfacedObject, U>>>
    TSmartPointer(const Ref<T>& counted) {
        Set(counted.get(), /*adopt=*/false);
    }
    // Uncounted object: the smart pointer takes it over.
    template <class U = T, class = std::enable_if_t<!std::is_base_of_v<TInterfacedObject, U>>>
    TSmartPointer(std::unique_ptr<T> owned) {
        Own(std::move(owned));
    }

    template <class Arg>
    static TSmartPointer From(Arg&& obj) {
        return TSmartPointer(std::forward<Arg>(obj));
    }

    // A new T made with the factory, wrapped.
    template <class... Args>
    static TSmartPointer Make(Args&&... args) {
        return TSmartPointer(qz::Make<T>(std::forward<Args>(args)...));
    }

    // Releases the current guard (which frees the previous object if this was its last holder),
    // then holds the new object. For a counted object the pointer adopts a reference the caller
    // already holds instead of taking a new one.
    template <class U = T, class = std::enable_if_t<std::is_base_of_v<TInterfacedObject, U>>>
    void Attach(T* counted) {
        Release();
        Set(counted, /*adopt=*/true);
    }
    template <class U = T, class = std::enable_if_t<std::is_base_of_v<TInterfacedObject, U>>>
    void Attach(Ref<T>&& counted) {
        Release();
        Set(counted.Detach(), /*adopt=*/true);
    }
    template <class U = T, class = std::enable_if_t<!std::is_base_of_v<TInterfacedObject, U>>>
    void Attach(std::unique_ptr<T> owned) {
        Release();
        Own(std::move(owned));
    }

    // Drops this copy's hold; the object goes when no other copy holds it.
    void Release() noexcept {
        _obj = nullptr;
        _intf.reset();
    }

    // Hands this copy's hold to the caller and empties the pointer. A counted object comes back
    // as a Ref holding the reference this pointer had; any other object comes back owned by the
    // caller, and the guard (shared with other copies) no longer frees it.
    auto Detach() {
        T* obj = std::exchange(_obj, nullptr);
        if constexpr (kCounted) {
            if (_intf) _intf.Detach();  // the reference now belongs to the returned Ref
            return Ref<T>::Adopt(obj);
        } else {
            std::unique_ptr<T> out;
            if (_intf) out = dynamic_cast<TSmartPointerDestroyer<T>&>(*_intf).Detach();
            _intf.reset();
            return out;
        }
    }

    T* get() const noexcept { return _obj; }
    operator T*() const noexcept { return _obj; }
    T* operator->() const noexcept { return _obj; }
    T& operator*() const noexcept { return *_obj; }
    bool Assigned() const noexcept { return _obj != nullptr; }

  private:
    void Set(T* counted, bool adopt) {
        _obj = counted;
        if (!counted) return;
        if (adopt) {
            _intf = Ref<IInterface>::Adopt(static_cast<IInterface*>(counted));
        } else {
            _intf = Ref<IInterface>(static_cast<IInterface*>(counted));
        }
    }
    void Own(std::unique_ptr<T> owned) {
        _obj = owned.get();
        if (_obj) _intf = qz::Make<TSmartPointerDestroyer<T>>(std::move(owned));
    }

    T* _obj = nullptr;
    Ref<IInterface> _intf;  // the guard; null for an empty pointer
};

// The object itself wrapped as TSmartPointer<T>::From does.
template <class T>
TSmartPointer<T> AsSmartPointer(T* counted) {
    return TSmartPointer<T>(counted);
}
template <class T>
TSmartPointer<T> AsSmartPointer(const Ref<T>& counted) {
    return TSmartPointer<T>(counted);
}
template <class T>
TSmartPointer<T> AsSmartPointer(std::unique_ptr<T> owned) {
    return TSmartPointer<T>(std::move(owned));
}

}  // namespace qz
