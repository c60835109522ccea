// The type of no value: generic code that expects a result of some type uses Void where the
// caller expects nothing (evaluations whose completion value is dropped, members without a
// result). Every value of it is the same empty value.
#pragma once

namespace qz {

struct Void {
    friend constexpr bool operator==(Void, Void) { return true; }
    friend constexpr bool operator!=(Void, Void) { return false; }
};

}  // namespace qz
