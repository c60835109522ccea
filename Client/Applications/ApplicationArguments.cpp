/*
 * Holds launch arguments as an ordered list of pairs searched from the front. Both constructors
 * store through the two-argument Value, so of "Debug"=1 followed by "debug"=2 only the first pair
 * is kept, and later lookups in either spelling give 1.
 */
#include "Client/Applications/ApplicationArguments.h"

#include "Common/Foundation/Core/Text.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TApplicationArguments, Tv8Object);

TApplicationArguments::TApplicationArguments(const std::vector<std::pair<String, String>>& APairs) {
    for (const auto& pair : APairs)
        Value(pair.first, pair.second.empty() ? Variant(true) : Variant(pair.second));
}

TApplicationArguments::TApplicationArguments(
    const std::vector<std::pair<String, Variant>>& APairs) {
    for (const auto& pair : APairs)
        Value(pair.first, pair.second.IsEmpty() ? Variant(true) : pair.second);
}

Variant TApplicationArguments::Names() const {
    // With no pairs the upper bound is -1, which makes an array without elements; three pairs give
    // the bounds 0 to 2.
    Variant names = VarArrayCreate(0, static_cast<std::int32_t>(fValues.size()) - 1, varOleStr);
    for (std::size_t i = 0; i < fValues.size(); ++i)
        names.SetElement(static_cast<std::int32_t>(i), Variant(fValues[i].first));
    return names;
}

Variant TApplicationArguments::Value(const String& AName) const {
    for (const auto& pair : fValues)
        if (SameText(pair.first, AName)) return pair.second;
    return Variant();
}

void TApplicationArguments::Value(const String& AName, const Variant& AValue) {
    for (const auto& pair : fValues)
        if (SameText(pair.first, AName)) return;
    fValues.emplace_back(AName, AValue);
}

}  // namespace qz
