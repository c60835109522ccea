/*
 * Checks exact text search, index-based filtering and a two-way choice on small in-memory values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Common/Foundation/Core/ArrayUtils.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {
namespace {

TEST(ArrayUtils, IndexOfAndContainsCompareTextsExactly) {
    const std::vector<String> aba = {u"a", u"b", u"a"};
    const std::vector<String> empty;
    struct Case {
        const std::vector<String>* values;
        String x;
        std::int32_t index;
    } cases[] = {
        {&aba, u"a", 0}, {&aba, u"b", 1}, {&aba, u"A", -1}, {&aba, u"", -1}, {&empty, u"a", -1},
    };
    // One expected index serves both lookups: -1 means not found, so Contains has to agree with
    // IndexOf on each row, including the empty list.
    for (const auto& c : cases) {
        EXPECT_EQ(TArrayUtils::IndexOf(*c.values, c.x), c.index) << StringToUtf8(c.x);
        EXPECT_EQ(TArrayUtils::Contains(*c.values, c.x), c.index != -1) << StringToUtf8(c.x);
    }
}

TEST(ArrayUtils, FilterKeepsTheAcceptedElementsInOrder) {
    const std::vector<String> values = {u"e0", u"e1", u"e2", u"e3", u"e4", u"e5", u"e6"};
    // The predicate receives the position as well as the element; of positions 0 to 6 the odd ones
    // 1, 3 and 5 stay.
    EXPECT_EQ(TArrayUtils::Filter(values, [](std::int32_t i, const String&) { return i % 2 == 1; }),
              (std::vector<String>{u"e1", u"e3", u"e5"}));
    EXPECT_TRUE(
        TArrayUtils::Filter(values, [](std::int32_t, const String&) { return false; }).empty());
    EXPECT_EQ(TArrayUtils::Filter(values, [](std::int32_t, const String& v) { return v == u"e4"; }),
              std::vector<String>{u"e4"});
}

TEST(Utils, IffChoosesByTheCondition) {
    // String is named because bare literals would deduce a character type instead.
    EXPECT_EQ(TUtils::iff<String>(true, u"yes", u"no"), u"yes");
    EXPECT_EQ(TUtils::iff<String>(false, u"yes", u"no"), u"no");
    EXPECT_EQ(TUtils::iff(false, 1, 2), 2);
}

}  // namespace
}  // namespace qz
