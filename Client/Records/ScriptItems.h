// Script values recognised as sort keys, group keys and aggregates: the record-layer helpers of
// the data model's sorting, grouping and summary items, which the script library calls from
// script members. A value is a native item of the wanted class, or a script object whose
// "field" names the field (and whose further properties give the settings).
//
// Main thread: script objects are read in their context.
#pragma once

#include "Common/Foundation/Core/Variant.h"
#include "Common/Model/Grouping.h"
#include "Common/Model/Sorting.h"
#include "Common/Model/Summary.h"

namespace qz {

// Each answers true with the item, or false with none. A script object gives a new item of no
// list and no data class when its "field" is text; an object without "field" (none, null or
// empty) is no item. Sorting: "sorting" when it is text, else "asc". Summary: "kind" and
// "position" when numeric, else 1 (sum) and 3 (footer); "format" only when it is text.
bool IsSortingItem(const Variant& AValue, Ref<ISortingItem>& AItem);
bool IsGroupingItem(const Variant& AValue, Ref<IGroupingItem>& AItem);
bool IsSummaryItem(const Variant& AValue, Ref<ISummaryItem>& AItem);

}  // namespace qz
