// Intrusive reference to a counted object or an interface. Taking a Ref adds one reference
// (_AddRef) and dropping it releases one (_Release); uncounted objects answer -1 to both, so the
// same Ref works for them without keeping them alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace qz {

template <class T>
class Ref {
  public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* p) noexcept : p_(p) {
        if (p_) p_->_AddRef();
    }
    Ref(const Ref& o) noexcept : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}
    ~Ref() { reset(); }

    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    // Takes over a reference the caller already holds (no _AddRef).
    static Ref Adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void reset() noexcept {
        if (T* p = p_) {
            p_ = nullptr;  // cleared before the release so a destructor never sees itself here
            p->_Release();
        }
    }
    // Hands the reference to the caller without releasing it.
    T* Detach() noexcept {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

    template <class U>
    bool operator==(const Ref<U>& o) const noexcept {
        return p_ == o.get();
    }
    template <class U>
    bool operator!=(const Ref<U>& o) const noexcept {
        return p_ != o.get();
    }
    bool operator==(const T* o) const noexcept { return p_ == o; }
    bool operator!=(const T* o) const noexcept { return p_ != o; }
    bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }
    bool operator!=(std::nullptr_t) const noexcept { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// The interface I of an object, or an empty Ref when it does not implement it.
template <class I, class U>
Ref<I> Supports(const Ref<U>& from) {
    return Ref<I>(dynamic_cast<I*>(from.get()));
}
template <class I, class U>
Ref<I> Supports(U* from) {
    return Ref<I>(dynamic_cast<I*>(from));
}
template <class I, class U>
bool Supports(const Ref<U>& from, Ref<I>& out) {
    out = Supports<I>(from);
    return static_cast<bool>(out);
}

// The root interface's query in its original shape, for code that passes the result code on:
// 0 with a counted reference in out, or E_NOINTERFACE (0x80004002) with out cleared.
constexpr std::int32_t kQueryOk = 0;
constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);
template <class I, class U>
std::int32_t QueryInterface(U* from, Ref<I>& out) {
    out = Supports<I>(from);
    return out ? kQueryOk : kNoInterface;
}

}  // namespace qz

namespace std {
template <class T>
struct hash<qz::Ref<T>> {
    size_t operator()(const qz::Ref<T>& r) const noexcept { return hash<T*>()(r.get()); }
};
}  // namespace std
