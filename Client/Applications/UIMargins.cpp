/*
 * Publishes and copies the four sides of a margin, and provides one shared default instance.
 */
#include "Client/Applications/UIMargins.h"

#include "Common/Foundation/Core/InterfacedObject.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIMargins, Tv8Object);

void TUIMargins::Describe(ClassBuilder<TUIMargins>& b) {
    b.Prop("Left", &TUIMargins::GetLeft, &TUIMargins::SetLeft);
    b.Prop("Top", &TUIMargins::GetTop, &TUIMargins::SetTop);
    b.Prop("Right", &TUIMargins::GetRight, &TUIMargins::SetRight);
    b.Prop("Bottom", &TUIMargins::GetBottom, &TUIMargins::SetBottom);
}

// A null side reads as 0; other values pass through unchanged.
Variant TUIMargins::SideValue(const TUISize& side) {
    Variant v = side.Get();
    return v.IsNull() ? Variant(0) : v;
}

void TUIMargins::Assign(const TUIMargins* source) {
    // Without a source the margins keep their values, whereas TUIFont::Assign resets to defaults.
    if (!source) return;
    __left = source->__left;
    __top = source->__top;
    __right = source->__right;
    __bottom = source->__bottom;
}

TUIMargins* TUIMargins::Empty() {
    // The static reference keeps the object alive for callers, who share it and must not modify
    // it.
    static const Ref<TUIMargins> empty = Make<TUIMargins>();
    return empty.get();
}

}  // namespace qz
