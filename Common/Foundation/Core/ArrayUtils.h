// Small helpers over arrays (equality is the element type's ==; for texts exact, case
// matters) and a typed choice between two values.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qz {

namespace detail {
// Keeps a parameter out of template argument deduction, so that T comes from the array alone.
template <class T>
struct TNonDeduced {
    using type = T;
};
}  // namespace detail

// Accepts (index, element) for Filter.
template <class T>
using TArrayFilter = std::function<bool(std::int32_t index, const T& value)>;

class TArrayUtils {
  public:
    template <class T>
    static bool Contains(const std::vector<T>& values,
                         const typename detail::TNonDeduced<T>::type& x) {
        return IndexOf(values, x) != -1;
    }
    // The index of the first element equal to x; -1 when none.
    template <class T>
    static std::int32_t IndexOf(const std::vector<T>& values,
                                const typename detail::TNonDeduced<T>::type& x) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] == x) return static_cast<std::int32_t>(i);
        return -1;
    }
    // The elements the predicate accepts, in their order.
    template <class T>
    static std::vector<T> Filter(
        const std::vector<T>& values,
        const typename detail::TNonDeduced<TArrayFilter<T>>::type& predicate) {
        std::vector<T> out;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (predicate(static_cast<std::int32_t>(i), values[i])) out.push_back(values[i]);
        return out;
    }
};

class TUtils {
  public:
    // Both parts are evaluated by the caller; this only chooses.
    template <class T>
    static T iff(bool condition, const T& truePart,
                 const typename detail::TNonDeduced<T>::type& falsePart) {
        return condition ? truePart : falsePart;
    }
};

}  // namespace qz
