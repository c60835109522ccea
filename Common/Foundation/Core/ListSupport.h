// What the list and dictionary templates share: the change notification, the comparison type,
// the range check and the one sort they all use.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Exception.h"

namespace qz {

// How an item left or entered a container: added, removed (the container lets go of it and,
// when it owns it, frees it) or extracted (handed to the caller, never freed).
enum class TCollectionNotification { cnAdded, cnRemoved, cnExtracted };

// The change event of a container: the item and what happened to it. Called while the
// container is consistent and the item still alive.
template <class Item>
using TCollectionNotifyEvent = std::function<void(const Item& item, TCollectionNotification)>;

// Negative, 0 or positive as left sorts before, with or after right.
template <class Item>
using TComparison = std::function<int(const Item& left, const Item& right)>;

// The error of a key that is missing (Items) or already present (Add).
class EDictionaryError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EListError"; }
};

namespace detail {

// The range error of the containers: an index outside 0 .. count-1.
[[noreturn]] void RaiseIndexOutOfRange(std::int64_t index, std::int64_t count);

inline void CheckIndex(std::int64_t index, std::size_t count) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= count)
        RaiseIndexOutOfRange(index, static_cast<std::int64_t>(count));
}

// In-place quicksort, not stable: the pivot is the item at (L + R) / 2, kept by value for the
// whole pass; the two scans stop at items not less / not greater than it and swap (also when
// they meet); the left part is sorted recursively and the right part iteratively.
// A comparison that contradicts itself may give any order but never makes the scans leave the
// range or the sort loop without end.
template <class Item, class Compare>
void QuickSortRange(std::vector<Item>& items, std::int64_t l, std::int64_t r, Compare& cmp) {
    while (l < r) {
        const Item pivot = items[static_cast<std::size_t>((l + r) / 2)];
        std::int64_t i = l;
        std::int64_t j = r;
        bool swapped = false;
        do {
            while (i <= r && cmp(items[static_cast<std::size_t>(i)], pivot) < 0) ++i;
            while (j >= l && cmp(items[static_cast<std::size_t>(j)], pivot) > 0) --j;
            if (i <= j) {
                std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
                swapped = true;
                ++i;
                --j;
            }
        } while (i <= j);
        // With a consistent comparison the pivot stops both scans, so every pass swaps at least
        // once and both parts are smaller than the range; otherwise give up on this range.
        if (!swapped || j >= r || i <= l) return;
        if (l < j) QuickSortRange(items, l, j, cmp);
        l = i;
    }
}

template <class Item, class Compare>
void QuickSort(std::vector<Item>& items, Compare&& cmp) {
    if (items.empty()) return;
    QuickSortRange(items, 0, static_cast<std::int64_t>(items.size()) - 1, cmp);
}

}  // namespace detail
}  // namespace qz
