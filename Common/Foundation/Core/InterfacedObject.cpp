#include "Common/Foundation/Core/InterfacedObject.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

TInterfacedObject::~TInterfacedObject() = default;

std::int32_t TInterfacedObject::_AddRef() noexcept {
    return refCount_.fetch_add(1) + 1;
}

std::int32_t TInterfacedObject::_Release() noexcept {
    const std::int32_t now = refCount_.fetch_sub(1) - 1;
    if (now != 0) return now;
    std::int32_t seen = refCount_.load();
    while (!refCount_.compare_exchange_weak(
        seen, static_cast<std::int32_t>(static_cast<std::uint32_t>(seen) | kDestroyingMark))) {
    }
    detail::DestroyCounted(this);
    return 0;
}

void TInterfacedObject::BeforeDestruction() const {
    if (RefCount() != 0) throw EInvalidPointer();
}

Variant AsVariant(IBaseInterface* obj) {
    if (!obj) return Variant();
    return Variant(Ref<IBaseInterface>(obj));
}

Variant TInterfacedObject::AsVariant() {
    return qz::AsVariant(this);
}

Variant TObjectImplements::AsVariant() {
    return qz::AsVariant(this);
}

namespace detail {
// The only place counted objects are freed; their memory came from Make<T>. Reached from the
// release that took the count to 0, so the check passes; freeing a referenced object would end
// the program here (noexcept) rather than leave dangling references behind.
void DestroyCounted(TInterfacedObject* obj) noexcept {
    obj->BeforeDestruction();
    delete static_cast<TObject*>(obj);
}
}  // namespace detail

}  // namespace qz
