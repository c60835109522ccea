/*
 * Parses view sizes given by scripts and turns them into pixels. Set validates a value first, then
 * sorts it into percent, characters or pixels, with the unset constants marking units that do not
 * apply. Get and GetF resolve in one order, percent before characters before pixels, so pixels
 * computed from a relative size can sit beside it without replacing it. The helpers at the top
 * strip the units and read the numbers.
 */
#include "Client/Applications/UISize.h"

#include <cmath>
#include <limits>
#include <memory>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {
namespace {

// Sizes are written in scripts and layout texts, so they are read with "." and "," whatever
// the process's locale says.
const TFormatSettings& SizeFormat() {
    // Built once on first use; everything but the two separators comes from the default settings.
    static const TFormatSettings fs = [] {
        TFormatSettings s = *DefaultFormatSettings();
        s.DecimalSeparator = u'.';
        s.ThousandSeparator = u',';
        return s;
    }();
    return fs;
}

String RemoveAll(String text, StringView what) {
    // The search resumes where the text was cut, so characters that join up across the cut are not
    // looked at again: removing "px" from "ppxx" leaves "px".
    for (std::size_t at = text.find(what.data(), 0, what.size()); at != String::npos;
         at = text.find(what.data(), at, what.size()))
        text.erase(at, what.size());
    return text;
}

String StripUnits(const String& text) {
    return RemoveAll(RemoveAll(RemoveAll(text, u"%"), u"ch"), u"px");
}

bool EndsWith(const String& text, StringView suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(),
                                                        suffix.data(), suffix.size()) == 0;
}

bool TryInt32(const String& text, std::int32_t& out) {
    std::int64_t v = 0;
    // Reading into 64 bits first lets "3000000000" be refused instead of wrapping; `out` is left
    // alone on failure.
    if (!TryStrToInt64(text, v) || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

bool TUISize::IsValidValue(const Variant& value) {
    if (!value.IsArray() && VarTypeIsNumeric(value.VarType())) return true;
    if (!value.IsArray() && value.IsText()) {
        double d = 0;
        return TryStrToFloat(StripUnits(value.AsString()), d, SizeFormat());
    }
    return false;
}

std::int32_t TUISize::AsProcentualValue(const Variant& value, std::int32_t def) {
    if (value.IsArray() || !value.IsText()) return kUnset;
    const String text = value.AsString();
    if (!EndsWith(text, u"%")) return kUnset;
    std::int32_t v = 0;
    return TryInt32(StripUnits(text), v) ? v : def;
}

double TUISize::AsCharacterValue(const Variant& value, double def) {
    if (value.IsArray() || !value.IsText()) return kUnsetCharacters;
    const String text = value.AsString();
    if (!EndsWith(text, u"ch")) return kUnsetCharacters;
    double v = 0;
    return TryStrToFloat(StripUnits(text), v, SizeFormat()) ? v : def;
}

std::int32_t TUISize::AsPixelValue(const Variant& value, std::int32_t def) {
    if (!value.IsArray() && value.IsText()) {
        const String text = value.AsString();
        // A text without a unit counts as pixels. A "ch" or "%" text falls through to V2Int with
        // its unit still on it, and kUnset is the fallback there.
        if (EndsWith(text, u"px") || (!EndsWith(text, u"ch") && !EndsWith(text, u"%"))) {
            std::int32_t v = 0;
            return TryInt32(StripUnits(text), v) ? v : def;
        }
    }
    return V2Int(value, kUnset);
}

void TUISize::Set(const Variant& value) {
    if (!IsValidValue(value))
        throw Exception(
            u"Warning: ViewSize value is invalid! Value must be like: 10 or 10px ot 10ch or 10%.");
    // Each field's old value goes in as the fallback for a text that has the right unit but does
    // not parse.
    Procentage = AsProcentualValue(value, Procentage);
    Characters = AsCharacterValue(value, Characters);
    Pixels = AsPixelValue(value, Pixels);
    PixelsAsString =
        HasPixels() && !value.IsArray() && value.IsText() && EndsWith(value.AsString(), u"px");
}

std::int32_t TUISize::Get(std::int32_t parentSize, std::int32_t characterSize) {
    // A parent of 640 at 25 percent gives 16000 / 100 = 160. The division drops the fraction, so
    // 333 at 10 percent gives 33.
    if (HasProcentage()) {
        // 32-bit arithmetic: the product wraps as the original integer type does.
        const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(parentSize) *
                                                       static_cast<std::uint32_t>(Procentage));
        Pixels = product / 100;
    } else if (HasCharacters()) {
        // nearbyint rounds halves to even in the default rounding mode.
        const double px = std::nearbyint(Characters * characterSize);
        // Casting a double that is not finite or does not fit is undefined, so such a result
        // becomes kUnset.
        Pixels = std::isfinite(px) && px >= std::numeric_limits<std::int32_t>::min() &&
                         px <= std::numeric_limits<std::int32_t>::max()
                     ? static_cast<std::int32_t>(px)
                     : kUnset;
    }
    return Pixels;
}

double TUISize::GetF(double parentSize, double characterSize) const {
    // The product is already a double, so 333 at 10 percent stays 33.3 here.
    if (HasProcentage()) return parentSize * Procentage / 100;
    if (HasCharacters()) return Characters * characterSize;
    return Pixels;
}

Variant TUISize::Get() const {
    if (HasProcentage()) return Variant(IntToStr(Procentage) + u"%");
    if (HasCharacters()) {
        // std::round takes halves away from zero: 2.5 characters are written as "3ch" while
        // Characters keeps 2.5.
        return Variant(FloatToStr(std::round(Characters), SizeFormat()) + u"ch");
    }
    if (!HasPixels()) return Variant::Null();
    if (PixelsAsString) return Variant(IntToStr(Pixels) + u"px");
    return Variant(Pixels);
}

std::int32_t TUISize::Get(const Variant& value, std::int32_t parentSize,
                          std::int32_t characterSize) {
    // Starting from an unset size leaves no earlier value for a text that fails to parse to fall
    // back on.
    TUISize size;
    size.Set(value);
    return size.Get(parentSize, characterSize);
}

double TUISize::GetF(const Variant& value, double parentSize, double characterSize) {
    TUISize size;
    size.Set(value);
    return size.GetF(parentSize, characterSize);
}

}  // namespace qz
