// The read conditions a client sends, evaluated over the stored rows of the test servers, so
// that a filtered read answers the rows it asks for and a test sees a wrong filter.
//
// What is evaluated: the comparisons (=, !=, <, >, <=, >=; numbers as numbers, other values as
// texts, exactly or, with the item's case flag, ignoring the case of A to Z), null and not null
// (absent, null and empty text count as null), in, between, containing and like (% and _), and
// brackets with their nested items; items are joined from left to right by their binds ("and",
// "or", each optionally followed by "not"). A field qualified by its class ("Customer.ID") is the
// row's own field of that name. The date-relative operators, the current user and items whose
// value names another record's field (references) are not evaluated: such an item matches every
// row.
#pragma once

#include <utility>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {
class ICondition;
}

namespace qz::test {

using TConditionRow = std::vector<std::pair<String, Variant>>;

// Whether the row satisfies the condition; an empty or missing condition matches every row.
bool RowMatches(const TConditionRow& ARow, ICondition* ACondition);

// The rows that satisfy the condition text (the request's "condition" parameter, the
// condition's JSON text); every row when the text is empty. Raises Exception for a text that
// is no condition.
std::vector<TConditionRow> FilterRows(const std::vector<TConditionRow>& ARows,
                                      const String& AConditionText);

}  // namespace qz::test
