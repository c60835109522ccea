/*
 * Names storage types from their codes and compares identifier texts, keeping no state.
 */
#include "Common/Foundation/Core/Consts.h"

namespace qz {

String StorageTypeToStr(StringView code) {
    // Slicing instead of indexing lets an empty code fall through to the last return.
    const StringView first = code.substr(0, 1);
    if (first == u"W") return u"Working";
    if (first == u"A") return u"Archive";
    if (first == u"B") return u"Backup";
    return u"W";
}

bool IsGuidEqual(StringView a, StringView b) {
    return SameText(a, b);
}

}  // namespace qz
