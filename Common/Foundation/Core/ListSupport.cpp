/*
 * Turns an index that CheckIndex rejected into a thrown exception.
 */
#include "Common/Foundation/Core/ListSupport.h"

#include "Common/Foundation/Core/Format.h"

namespace qz::detail {

void RaiseIndexOutOfRange(std::int64_t index, std::int64_t count) {
    // Last() on an empty list, for example, reports index -1, count 0.
    throw EArgumentOutOfRange(
        Format("Argument out of range (index %d, count %d)",
               {static_cast<long long>(index), static_cast<long long>(count)}));
}

}  // namespace qz::detail
