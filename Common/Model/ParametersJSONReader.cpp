// The bag's bare array read in one pass (see ParametersTextReader.h).
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/ParametersTextReader.h"

namespace qz {

namespace {

// Room for the entries of a text of that many bytes up front: every entry takes at least two
// bytes ("1," or "{}"), but a long text is mostly long values, so the room stops at a few
// entries and grows from there.
std::size_t ExpectedEntries(std::size_t bytes) {
    return std::min<std::size_t>(bytes / 2, 16);
}

}  // namespace

bool TParameters::_ReadJSONText(TStream& stream) {
    // A class derived with published properties of its own has them read (and reset) as well.
    if (ClassType() && ClassType()->HasPublishedProperties()) return false;
    const std::string_view text = MemoryBytesFromPosition(stream);
    if (text.empty() || text[0] != '[' || !_ReadJSONArrayText(text)) return false;
    // The serializer reads a bare array to the end of the stream.
    stream.Position(stream.Size());
    return true;
}

bool TParameters::_ReadJSONArrayText(std::string_view text) {
    if (ClassType() && ClassType()->HasPublishedProperties()) return false;
    if (text.empty() || text[0] != '[') return false;
    TParametersTextReader reader(text, this);
    reader.entries.reserve(ExpectedEntries(text.size()));
    try {
        TJSONParser<TParametersTextReader>(text, reader).ParseDocument();
    } catch (...) {
        // Errors, other shapes and memory exhaustion alike: the reader's own road reads the
        // text again and answers as it always has.
        return false;
    }
    reader.Commit();
    return true;
}

}  // namespace qz
