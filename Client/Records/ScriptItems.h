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

// The script library's field objects: true for a value that holds one, with the NAME of the
// field's root data class and the field's name as queries name it (its alias; else, through a
// lookup field, the parent's alias-or-name, "_" and its name; else its name); false otherwise.
using TScriptFieldReader = bool (*)(const Variant& AValue, String& ADataClass, String& AField);
// Installed by the script library; none: no "field" that is not a text names a field.
void SetScriptFieldReader(TScriptFieldReader AReader);

// Each answers true with the item, or false with none. A script object gives a new item of no
// list and no data class when its "field" is text, and an item of the field's root data class
// when "field" is a script field object; an object whose "field" is neither (none, null, empty or
// another value) is no item. Sorting: "sorting" when it is text, else "asc". Summary: "kind" and
// "position" when numeric, else 1 (sum) and 3 (footer); "format" only when it is text.
bool IsSortingItem(const Variant& AValue, Ref<ISortingItem>& AItem);
bool IsGroupingItem(const Variant& AValue, Ref<IGroupingItem>& AItem);
bool IsSummaryItem(const Variant& AValue, Ref<ISummaryItem>& AItem);

}  // namespace qz
