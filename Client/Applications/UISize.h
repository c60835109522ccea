// A size of a view or layout element, given in pixels, in characters or in percent of the
// parent. Texts carry their unit as a suffix ("10px", "10ch", "10%"); numbers are pixels.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

struct TUISize {
    static constexpr std::int32_t kUnset = -2147483647 - 1;
    static constexpr double kUnsetCharacters = -2147483648.0;

    std::int32_t Pixels = kUnset;
    // The pixels were given as a text ending in "px" and are written back that way.
    bool PixelsAsString = false;
    double Characters = kUnsetCharacters;
    std::int32_t Procentage = kUnset;

    // A number, or a text that reads as a number once every "%", "ch" and "px" is removed
    // (lower case only).
    static bool IsValidValue(const Variant& value);
    // The value's percentage, character count or pixels; `def` when a text of that unit does
    // not parse; unset when the value is of another unit.
    static std::int32_t AsProcentualValue(const Variant& value, std::int32_t def);
    static double AsCharacterValue(const Variant& value, double def);
    static std::int32_t AsPixelValue(const Variant& value, std::int32_t def);

    // Recomputes all three values from `value`. An invalid value raises Exception "Warning:
    // ViewSize value is invalid! ..." and leaves the size unchanged.
    void Set(const Variant& value);
    // The pixels, computed from the percentage or the characters when one is set; the computed
    // pixels are kept.
    std::int32_t Get(std::int32_t parentSize, std::int32_t characterSize);
    // As Get without rounding and without keeping anything.
    double GetF(double parentSize, double characterSize) const;
    // The size as scripts see it: "25%", "3ch", "10px", the number of pixels, or null.
    Variant Get() const;
    // A fresh size set from `value`, asked as above.
    static std::int32_t Get(const Variant& value, std::int32_t parentSize,
                            std::int32_t characterSize);
    static double GetF(const Variant& value, double parentSize, double characterSize);

    bool HasPixels() const { return Pixels != kUnset; }
    bool HasCharacters() const { return Characters != kUnsetCharacters; }
    bool HasProcentage() const { return Procentage != kUnset; }
};

}  // namespace qz
