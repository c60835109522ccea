// The read conditions the test servers evaluate over their stored rows: a table of condition
// texts (written by hand in the condition's text form, ConditionFormat.md) and the rows each
// selects, so that a client whose filter reads too much or too little is seen end to end.
#include <gtest/gtest.h>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/support/RowCondition.h"

namespace qz {
namespace {

using test::FilterRows;
using test::TConditionRow;

TConditionRow Row(const char16_t* AID, const Variant& AParent, std::int32_t AAge,
                  const char16_t* AName) {
    TConditionRow row = {
        {u"ID", Variant(String(AID))}, {u"AGE", Variant(AAge)}, {u"NAME", Variant(String(AName))}};
    if (!AParent.IsEmpty()) row.emplace_back(u"PARENT", AParent);
    return row;
}

String IDs(const std::vector<TConditionRow>& ARows) {
    String ids;
    for (const TConditionRow& row : ARows) ids += V2Str(row.front().second);
    return ids;
}

TEST(RowCondition, AConditionSelectsTheRowsItDescribes) {
    const std::vector<TConditionRow> rows = {
        Row(u"a", Variant(), 17, u"Anna"),             // no PARENT at all
        Row(u"b", Variant(String(u"a")), 18, u"bob"),  //
        Row(u"c", Variant::Null(), 40, u"Carla"),      // PARENT null
        Row(u"d", Variant(String(u"")), 65, u"dora"),  // PARENT empty text
        Row(u"e", Variant(String(u"a")), 30, u"Eve%"),
    };
    const struct {
        const char16_t* condition;
        const char16_t* ids;
    } cases[] = {
        {u"", u"abcde"},
        {u"[]", u"abcde"},
        {u"[{\"field\":\"PARENT\",\"params\":[{\"name\":\"PARENT_0\",\"value\":\"a\"}]}]", u"be"},
        {u"[{\"operator\":\"null\",\"field\":\"PARENT\"}]", u"acd"},
        {u"[{\"operator\":\"not null\",\"field\":\"PARENT\"}]", u"be"},
        {u"[{\"operator\":\"not equal\",\"field\":\"PARENT\",\"params\":[{\"name\":\"P\",\"value\":"
         u"\"a\"}]}]",
         u""},
        {u"[{\"operator\":\">\",\"field\":\"AGE\",\"params\":[{\"name\":\"A\",\"value\":18}]}]",
         u"cde"},
        {u"[{\"operator\":\"<=\",\"field\":\"AGE\",\"params\":[{\"name\":\"A\",\"value\":18}]}]",
         u"ab"},
        {u"[{\"operator\":\"between\",\"field\":\"AGE\",\"params\":[{\"name\":\"L\",\"value\":18},"
         u"{\"name\":\"H\",\"value\":40}]}]",
         u"bce"},
        {u"[{\"operator\":\"in\",\"field\":\"NAME\",\"params\":[{\"name\":\"N\",\"value\":\"bob\"},"
         u"{\"name\":\"M\",\"value\":\"dora\"}]}]",
         u"bd"},
        // Texts compare exactly unless the item ignores case.
        {u"[{\"field\":\"NAME\",\"params\":[{\"name\":\"N\",\"value\":\"ANNA\"}]}]", u""},
        {u"[{\"field\":\"NAME\",\"params\":[{\"name\":\"N\",\"value\":\"ANNA\"}],\"caseIns\":true}"
         u"]",
         u"a"},
        {u"[{\"operator\":\"like\",\"field\":\"NAME\",\"params\":[{\"name\":\"N\",\"value\":\"_o%"
         u"\"}]}"
         u"]",
         u"bd"},
        {u"[{\"operator\":\"containing\",\"field\":\"NAME\",\"params\":[{\"name\":\"N\",\"value\":"
         u"\"ar\"}]}]",
         u"c"},
        // Binds join from left to right; "not" turns the item it stands on.
        {u"[{\"operator\":\"null\",\"field\":\"PARENT\"},{\"bind\":\"and\",\"operator\":\">\","
         u"\"field\":\"AGE\",\"params\":[{\"name\":\"A\",\"value\":20}]}]",
         u"cd"},
        {u"[{\"operator\":\"null\",\"field\":\"PARENT\"},{\"bind\":\"and not\",\"operator\":\">\","
         u"\"field\":\"AGE\",\"params\":[{\"name\":\"A\",\"value\":20}]}]",
         u"a"},
        {u"[{\"field\":\"ID\",\"params\":[{\"name\":\"I\",\"value\":\"a\"}]},{\"bind\":\"or\","
         u"\"field\":\"ID\",\"params\":[{\"name\":\"I\",\"value\":\"e\"}]}]",
         u"ae"},
        // A bracket holds its items.
        {u"[{\"operator\":\">\",\"field\":\"AGE\",\"params\":[{\"name\":\"A\",\"value\":20}]},"
         u"{\"bind\":\"and\",\"operator\":\"(\",\"subCondition\":[{\"field\":\"ID\",\"params\":[{"
         u"\"name\":\"I\",\"value\":\"c\"}]},{\"bind\":\"or\",\"field\":\"ID\",\"params\":[{"
         u"\"name\""
         u":\"I\",\"value\":\"a\"}]}]}]",
         u"c"},
        // The date-relative operators are not evaluated: every row.
        {u"[{\"operator\":\"today\",\"field\":\"AGE\"}]", u"abcde"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IDs(FilterRows(rows, c.condition)), c.ids) << StringToUtf8(c.condition);
}

}  // namespace
}  // namespace qz
