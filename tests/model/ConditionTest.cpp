/*
 * Checks how a tree of query conditions is built, searched, written to text, read back and tracked
 * for changes, using GoogleTest. The early tests pin the mapping between operators and words and
 * the date ranges of relative operators, because later tests rely on both when they look at
 * parameters and serialized text. Most of the others build a TCondition through chained calls and
 * read the resulting items back by position, so the order of insertion matters. Relative dates
 * depend on a shared clock, which must be pinned before an operator that computes bounds is set.
 * Text, D and ParamsOf turn library values into plain ones that the assertions can compare and
 * print.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/Condition.h"
#include "Common/Model/ConditionOperatorText.h"
#include "tests/model/ModelTestSupport.h"

namespace qz {
namespace {

// Converts to UTF-8 so that results compare with narrow literals and print readably when an
// assertion fails.
std::string Text(const String& s) {
    return StringToUtf8(s);
}

// Pins "now" for the relative-date bounds while it lives.
class ClockScope {
  public:
    // The time is captured by value, so the clock returns the same instant on each call, however
    // long the test runs.
    explicit ClockScope(TDateTime now) {
        SetConditionClock([now] { return now; });
    }
    // Passes null instead of putting an earlier clock back, so when an inner scope ends, the outer
    // scope's time is gone too. Code that needs the outer time must run before the inner scope
    // closes.
    ~ClockScope() { SetConditionClock(nullptr); }
};

// Gives midnight at the start of the day. Dates count in days, so a time of day is added as a
// fraction: D(2026, 11, 4) + 0.5 is noon.
TDateTime D(int y, int m, int d) {
    return EncodeDate(y, m, d);
}

TEST(ConditionOperatorWords, EveryOperatorIsWrittenAsItsWord) {
    // The position in this list is the operator's numeric value, since the loop casts the index.
    // "equal" is 0, "(" is 24 and "from now" is 32. A new operator in the middle of the enum needs
    // its word at the same place here, or each later pair fails.
    const std::vector<std::string> words = {"equal",
                                            "not equal",
                                            "greater than",
                                            "less than",
                                            "greater than or equal",
                                            "less than or equal",
                                            "null",
                                            "not null",
                                            "in",
                                            "between",
                                            "containing",
                                            "like",
                                            "yesterday",
                                            "today",
                                            "tomorrow",
                                            "last week",
                                            "last month",
                                            "last year",
                                            "this week",
                                            "this month",
                                            "this year",
                                            "next week",
                                            "next month",
                                            "next year",
                                            "(",
                                            ")",
                                            "last n days",
                                            "next n days",
                                            "until today",
                                            "from today",
                                            "user",
                                            "until now",
                                            "from now"};
    // Stops the test before the loop if a word was added or dropped, which would otherwise show up
    // as a run of shifted mismatches.
    ASSERT_EQ(words.size(), 33u);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto op = static_cast<TConditionOperator>(i);
        // Both directions are checked for each word, so the writer cannot produce a word that the
        // reader maps to another operator.
        EXPECT_EQ(Text(ConditionOperatorToSerializationString(op)), words[i]) << i;
        EXPECT_EQ(SerializationStringToConditionOperator(Utf8ToString(words[i])), op) << i;
    }
}

// Reading is wider than writing: empty text means equality, symbols and the "is null" forms are
// accepted, and letter case is ignored. None of these spellings needs to come back out when the
// operator is written.
TEST(ConditionOperatorWords, ReaderAcceptsSymbolsAndCapitals) {
    struct Case {
        const char16_t* text;
        TConditionOperator op;
    } cases[] = {
        {u"", coEqual},
        {u"=", coEqual},
        {u"EQUAL", coEqual},
        {u"!=", coNotEqual},
        {u">", coGreaterThan},
        {u"GREATER THAN", coGreaterThan},
        {u"<", coLessThan},
        {u">=", coGreaterThanOrEqual},
        {u"<=", coLessThanOrEqual},
        {u"Less Than Or Equal", coLessThanOrEqual},
        {u"is null", coIsNull},
        {u"IS NOT NULL", coIsNotNull},
        {u"current user", coLoggedUser},
        {u"User", coLoggedUser},
        {u"Last N Days", coLastNDays},
        {u"From Now", coFromNow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerializationStringToConditionOperator(c.text), c.op) << Text(c.text);
}

TEST(ConditionOperatorWords, UnknownWordsAreFixEnumAssertions) {
    // Near misses that must stay rejected. Surrounding blanks are not trimmed, an underscore does
    // not stand for a space, and "<>" is no synonym for "!=".
    for (const char16_t* text : {u" equal", u"equal ", u"==", u"<>", u"not", u"current_user"}) {
        try {
            SerializationStringToConditionOperator(text);
            // Reached when the call returned normally. Without it, a word that was wrongly
            // accepted would skip the catch block and the test would pass.
            ADD_FAILURE() << Text(text);
        } catch (const EAssertionFailed& e) {
            EXPECT_NE(Text(e.Message()).find("fix enum"), std::string::npos) << Text(text);
            // The number carried by the exception is compared along with its text, so both are
            // part of what callers can observe.
            EXPECT_EQ(e.Line(), 1170);
        }
    }
    // The words cover 0 to 32, so 33 is the first value past the end.
    EXPECT_THROW(ConditionOperatorToSerializationString(static_cast<TConditionOperator>(33)),
                 EAssertionFailed);
}

TEST(ConditionDates, BoundsFollowTheCalendar) {
    // Wednesday 2026-11-04 15:30.
    const TDateTime now = D(2026, 11, 4) + EncodeTime(15, 30, 0, 0);
    ClockScope clock(now);
    // Each row holds the operator, its day count and the expected bounds. Day-based ranges drop
    // the 15:30 and end at the midnight after their last day, so today runs from 4 to 5 November.
    // Weeks begin on Monday. The day count is added to today itself: 7 last days start on 4 - 7 =
    // 28 October and still end on 5 November, and 3 next days run from 4 to 8 November. Only the
    // "now" operators keep the time of day.
    struct Case {
        TConditionOperator op;
        std::int32_t n;
        TDateTime lo, hi;
    } cases[] = {
        {coYesterday, 0, D(2026, 11, 3), D(2026, 11, 4)},
        {coToday, 0, D(2026, 11, 4), D(2026, 11, 5)},
        {coTomorrow, 0, D(2026, 11, 5), D(2026, 11, 6)},
        {coLastWeek, 0, D(2026, 10, 26), D(2026, 11, 2)},
        {coThisWeek, 0, D(2026, 11, 2), D(2026, 11, 9)},
        {coNextWeek, 0, D(2026, 11, 9), D(2026, 11, 16)},
        {coLastMonth, 0, D(2026, 10, 1), D(2026, 11, 1)},
        {coThisMonth, 0, D(2026, 11, 1), D(2026, 12, 1)},
        {coNextMonth, 0, D(2026, 12, 1), D(2027, 1, 1)},
        {coLastYear, 0, D(2025, 1, 1), D(2026, 1, 1)},
        {coThisYear, 0, D(2026, 1, 1), D(2027, 1, 1)},
        {coNextYear, 0, D(2027, 1, 1), D(2028, 1, 1)},
        {coLastNDays, 7, D(2026, 10, 28), D(2026, 11, 5)},
        {coNextNDays, 3, D(2026, 11, 4), D(2026, 11, 8)},
        {coUntilToday, 0, -328351.0, D(2026, 11, 5)},
        {coFromToday, 0, D(2026, 11, 4), D(9999, 12, 31)},
        {coUntilNow, 0, -328351.0, now},
        {coFromNow, 0, now, D(9999, 12, 31) + EncodeTime(23, 59, 59, 999)},
    };
    for (const Case& c : cases) {
        // The comparison allows a few units of rounding, which sums of a date and a time fraction
        // can need.
        EXPECT_DOUBLE_EQ(GetDateTimeLow(c.op, c.n), c.lo) << int(c.op);
        EXPECT_DOUBLE_EQ(GetDateTimeHi(c.op, c.n), c.hi) << int(c.op);
    }
    // Ties the bare number in the table to a calendar date: the open lower bound is 1 January
    // 1001, counted in days before the zero date.
    EXPECT_DOUBLE_EQ(D(1001, 1, 1), -328351.0);
}

TEST(ConditionDates, MonthStepsCrossTheYearEnd) {
    {
        // Each block has its own clock scope, so one pinned date is released before the next is
        // set. From December, the next month is month 1 of the following year, and its upper bound
        // is February of that year.
        ClockScope clock(D(2026, 12, 10));
        EXPECT_DOUBLE_EQ(GetDateTimeLow(coNextMonth, 0), D(2027, 1, 1));
        EXPECT_DOUBLE_EQ(GetDateTimeHi(coNextMonth, 0), D(2027, 2, 1));
    }
    {
        // The opposite direction: one month back from January must give December of the year
        // before.
        ClockScope clock(D(2026, 1, 15));
        EXPECT_DOUBLE_EQ(GetDateTimeLow(coLastMonth, 0), D(2025, 12, 1));
        EXPECT_DOUBLE_EQ(GetDateTimeHi(coLastMonth, 0), D(2026, 1, 1));
    }
    {
        ClockScope clock(D(2026, 11, 8));  // a Sunday belongs to the week that began Monday
        EXPECT_DOUBLE_EQ(GetDateTimeLow(coThisWeek, 0), D(2026, 11, 2));
    }
}

TEST(ConditionDates, OtherOperatorsRaise) {
    // A sample of operators that have no date range: a comparison, a list, a null test, a bracket
    // and the current user. Each must raise for both bounds instead of returning some default
    // date.
    for (TConditionOperator op : {coEqual, coIn, coIsNull, coOpenBracket, coLoggedUser}) {
        try {
            GetDateTimeLow(op, 0);
            ADD_FAILURE();
        } catch (const Exception& e) {
            // The message says "GetDateTimeLo", without the final "w" of the function's name. It
            // is compared exactly, so correcting the spelling on one side breaks the test.
            EXPECT_EQ(Text(e.Message()), "GetDateTimeLo failed on where condition");
        }
        try {
            GetDateTimeHi(op, 0);
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(Text(e.Message()), "GetDateTimeHi failed on where condition");
        }
    }
}

// Flattens an item's parameters to name and value pairs in stored order, so tests can index them.
// The result is a snapshot: changing the item afterwards requires another call.
std::vector<std::pair<std::string, Variant>> ParamsOf(IConditionItem& item) {
    std::vector<std::pair<std::string, Variant>> out;
    Ref<IParameters> p = item.GetParams();
    for (std::int32_t i = 0; i < p->Count(); ++i)
        out.emplace_back(Text(p->Get(i)->GetName()), p->Get(i)->GetValue());
    return out;
}

TEST(ConditionWhere, ValuesAreNamedAfterFieldAndPosition) {
    Ref<TCondition> c = Make<TCondition>();
    // An array value becomes one parameter per element, numbered from 0, while a single value
    // given to coIn makes one parameter. coIsNull takes no value, so the text passed with it is
    // dropped.
    c->Where(u"AGE", coBetween, VarArrayOf({Variant(18), Variant(65)}), false)
        ->And()
        ->Where(u"KIND", coIn, Variant(3), true)
        ->Where(u"NOTE", coIsNull, Variant(u"ignored"), false);
    ASSERT_EQ(c->Count(), 3);
    auto p0 = ParamsOf(*c->Get(0));
    ASSERT_EQ(p0.size(), 2u);
    EXPECT_EQ(p0[0].first, "AGE_0");
    EXPECT_EQ(p0[0].second.AsInt64(), 18);
    EXPECT_EQ(p0[1].first, "AGE_1");
    EXPECT_EQ(p0[1].second.AsInt64(), 65);
    auto p1 = ParamsOf(*c->Get(1));
    ASSERT_EQ(p1.size(), 1u);
    EXPECT_EQ(p1[0].first, "KIND_0");
    EXPECT_TRUE(ParamsOf(*c->Get(2)).empty());
    // The next bind stays until another bind replaces it.
    EXPECT_EQ(Text(c->Get(0)->GetBind()), "");
    EXPECT_EQ(Text(c->Get(1)->GetBind()), "and");
    EXPECT_EQ(Text(c->Get(2)->GetBind()), "and");
    EXPECT_TRUE(c->Get(1)->GetCaseIns());
    EXPECT_FALSE(c->Get(0)->GetCaseIns());
    // AddParam counts one more than the values held.
    c->Get(1)->AddParam(Variant(4));
    EXPECT_EQ(ParamsOf(*c->Get(1)).back().first, "KIND_2");
    EXPECT_TRUE(c->IsModified());
}

TEST(ConditionWhere, RelativeDatesAddTheirBounds) {
    ClockScope clock(D(2026, 11, 4) + 0.5);
    Ref<TCondition> c = Make<TCondition>();
    // coToday ignores the 99 and stores just its two bounds. coLastNDays needs its count, so the 7
    // is kept as a third parameter after the bounds, at position 2, hence CDAT_2. The bounds made
    // by Where have no field name in front, unlike those made below by setting the field first.
    c->Where(u"CDAT", coToday, Variant(99), false)->Where(u"CDAT", coLastNDays, Variant(7), false);
    auto today = ParamsOf(*c->Get(0));
    ASSERT_EQ(today.size(), 2u);
    EXPECT_EQ(today[0].first, "_L");
    EXPECT_DOUBLE_EQ(today[0].second.AsDouble(), D(2026, 11, 4));
    EXPECT_EQ(today[1].first, "_H");
    EXPECT_DOUBLE_EQ(today[1].second.AsDouble(), D(2026, 11, 5));
    auto lastN = ParamsOf(*c->Get(1));
    ASSERT_EQ(lastN.size(), 3u);
    EXPECT_EQ(lastN[2].first, "CDAT_2");
    EXPECT_EQ(lastN[2].second.AsInt64(), 7);

    // Field first, then the operator: the bounds carry the field's name.
    Ref<IConditionItem> item = c->Add();
    item->SetFieldName(u"CDAT");
    item->SetOperator(coThisMonth);
    auto month = ParamsOf(*item);
    ASSERT_EQ(month.size(), 2u);
    EXPECT_EQ(month[0].first, "CDAT_L");
    EXPECT_DOUBLE_EQ(month[0].second.AsDouble(), D(2026, 11, 1));
    EXPECT_EQ(month[1].first, "CDAT_H");
    EXPECT_DOUBLE_EQ(month[1].second.AsDouble(), D(2026, 12, 1));
    // The same operator again changes nothing, even on another day.
    ClockScope later(D(2027, 3, 3));
    item->SetOperator(coThisMonth);
    // Bounds are computed when the operator changes, not when they are read, so the item still
    // holds November 2026 although the clock now says March 2027.
    EXPECT_DOUBLE_EQ(ParamsOf(*item)[0].second.AsDouble(), D(2026, 11, 1));
    // A real change of operator replaces the old bounds. An open-ended range stores a single value
    // under the plain field name, without a suffix.
    item->SetOperator(coFromNow);
    auto from = ParamsOf(*item);
    ASSERT_EQ(from.size(), 1u);
    EXPECT_EQ(from[0].first, "CDAT");
}

TEST(ConditionWhere, StreamAndBagForms) {
    Ref<TCondition> c = Make<TCondition>();
    TMemoryStream stream;
    stream.WriteBytes(std::string("ab"));
    // The stream's two bytes arrive as one parameter holding an array of two elements, not as two
    // parameters as an array passed with coBetween would.
    c->Where(u"DATA", coEqual, &stream, false);
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"x", Variant(1));
    bag->Add(u"y", Variant(2));
    // The bag's own names x and y are discarded and its values renamed after the field and their
    // position. With coIsNotNull the same bag contributes nothing.
    c->Where(u"N", coIn, Ref<IParameters>(bag), false);
    c->Where(u"Z", coIsNotNull, Ref<IParameters>(bag), false);
    auto data = ParamsOf(*c->Get(0));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_TRUE(data[0].second.IsArray());
    EXPECT_EQ(data[0].second.ArrayCount(), 2);
    auto n = ParamsOf(*c->Get(1));
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].first, "N_0");
    EXPECT_EQ(n[1].first, "N_1");
    EXPECT_EQ(n[1].second.AsInt64(), 2);
    EXPECT_TRUE(ParamsOf(*c->Get(2)).empty());
}

TEST(ConditionBrackets, ChainsReturnTheRightLevels) {
    Ref<TCondition> top = Make<TCondition>();
    // The chain leaves the top level: OpenBracket returns the new inner condition, so what follows
    // lands inside the bracket until CloseBracket returns the enclosing one.
    Ref<ICondition> inner = top->Where(u"A", coEqual, Variant(1), false)->And()->OpenBracket();
    EXPECT_NE(inner.get(), static_cast<ICondition*>(top.get()));
    inner->Where(u"B", coEqual, Variant(2), false)->Or()->Where(u"C", coEqual, Variant(3), false);
    Ref<ICondition> back = inner->CloseBracket();
    EXPECT_EQ(back.get(), static_cast<ICondition*>(top.get()));
    ASSERT_EQ(top->Count(), 2);
    Ref<IConditionItem> bracket = top->Get(1);
    EXPECT_EQ(bracket->GetOperator(), coOpenBracket);
    // The pending "and" goes to the bracket item that joins the outer list. The first condition
    // inside therefore starts with an empty bind, since nothing precedes it there.
    EXPECT_EQ(Text(bracket->GetBind()), "and");
    EXPECT_EQ(bracket->GetSubCondition()->Count(), 2);
    EXPECT_EQ(Text(bracket->GetSubCondition()->Get(0)->GetBind()), "");
    EXPECT_EQ(bracket->GetSubCondition()->Get(1)->Level(), 1);
    try {
        // The outermost condition has no enclosing level to return to, so closing it raises.
        top->CloseBracket();
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(Text(e.Message()),
                  "To CloseBracket in QueryWhere, you must call OpenBracket first");
    }
}

TEST(ConditionBrackets, NestedValueNamesStayUniqueAcrossTheTree) {
    Ref<TCondition> top = Make<TCondition>();
    top->Where(u"A", coEqual, Variant(1), false);
    // Both brackets are opened on top, so they are siblings and not nested in each other. All
    // three conditions use field A, which makes their values compete for the same name once
    // collected into one list.
    top->OpenBracket()->Where(u"A", coEqual, Variant(2), false);
    top->OpenBracket()->Where(u"A", coEqual, Variant(3), false);
    Ref<IParameters> all = Make<TParameters>();
    top->ToParams(all);
    // Three entries show that no value replaced another, and the values 1, 2, 3 follow the order
    // of the tree.
    ASSERT_EQ(all->Count(), 3);
    EXPECT_EQ(Text(all->Get(0)->GetName()), "A_0");
    EXPECT_EQ(all->Get(1)->GetValue().AsInt64(), 2);
    EXPECT_EQ(all->Get(2)->GetValue().AsInt64(), 3);
}

TEST(ConditionValues, NeedsAndHasValueTests) {
    Ref<TCondition> c = Make<TCondition>();
    c->Where(u"A", coEqual, Variant(), false);   // needs a value
    c->Where(u"B", coIsNull, Variant(), false);  // takes none
    c->Add()->SetFieldName(u"C");                // coEqual without parameters
    Ref<ICondition> in = c->OpenBracket();
    // Opening the bracket puts an item at index 3 of the outer list, and asking that item whether
    // it needs a value looks at the conditions inside it.
    in->Where(u"D", coLike, Variant(u""), false);  // empty text: needs a value
    EXPECT_TRUE(c->ConditionNeedsValue());
    EXPECT_TRUE(c->Get(0)->ConditionNeedsValue());
    EXPECT_FALSE(c->Get(1)->ConditionNeedsValue());
    EXPECT_FALSE(c->Get(1)->ConditionHasValue());
    EXPECT_FALSE(c->Get(2)->ConditionNeedsValue());
    EXPECT_TRUE(c->Get(3)->ConditionNeedsValue());
    // A and D lack values, but no item is marked as required yet. Marking A turns the answer to
    // true, and hiding A turns it back, because hidden items do not count for this test.
    EXPECT_FALSE(c->MustConditionNeedsValue());
    c->Get(0)->SetMust(true);
    EXPECT_TRUE(c->MustConditionNeedsValue());
    c->Get(0)->SetVisible(false);
    EXPECT_FALSE(c->MustConditionNeedsValue());
    // The bracket item itself is not counted, but the visible condition inside it is.
    EXPECT_EQ(c->VisibleCount(), 3);  // B, C and D
    EXPECT_TRUE(c->VisibleConditionNeedsValue());

    // Removes conditions that still need a value, whatever their flags: A goes although it is
    // required and hidden. D goes too, and the bracket left empty goes with it. B takes no value
    // and C has no parameters, so both stay.
    c->ClearUpEmptyFields();
    ASSERT_EQ(c->Count(), 2);
    EXPECT_EQ(Text(c->Get(0)->GetFieldName()), "B");
    EXPECT_EQ(Text(c->Get(1)->GetFieldName()), "C");
}

TEST(ConditionFind, FindFieldAppliesTheStartToEveryLevel) {
    Ref<TCondition> c = Make<TCondition>();
    c->Where(u"X", coEqual, Variant(1), false)->Where(u"Y", coEqual, Variant(1), false);
    Ref<ICondition> in = c->OpenBracket();
    in->Where(u"X", coEqual, Variant(2), false)
        ->Where(u"Y", coEqual, Variant(2), false)
        ->Where(u"x", coEqual, Variant(3), false);
    // The start index 2 skips X and Y on the outer level and reaches the bracket. Inside, the
    // search again begins at index 2, passing over X with value 2 and finding "x" with value 3,
    // since case is ignored.
    Ref<IConditionItem> found = c->FindField(u"X", 2, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Value().AsInt64(), 3);
    EXPECT_EQ(c->FindField(u"X", 0, true)->Value().AsInt64(), 1);
    EXPECT_FALSE(c->FindField(u"X", 2, false));
    // Starting at 3 is past the last outer item, so the bracket at index 2 is not entered either.
    EXPECT_FALSE(c->FindField(u"X", 3, true));
    c->Get(0)->SetLabel(u"First");
    EXPECT_EQ(c->GetFieldByDisplayName(u"FIRST", 0).get(), c->Get(0).get());
    EXPECT_FALSE(c->GetFieldByDisplayName(u"First", 1));
    const String id = in->Get(1)->UID();
    EXPECT_EQ(id.size(), 32u);
    // Lookup by identifier starts at the top and descends into brackets without a start index.
    EXPECT_EQ(c->GetFieldByID(id).get(), in->Get(1).get());
}

TEST(ConditionText, WritesOnlyWhatDiffersFromANewItem) {
    Ref<TCondition> c = Make<TCondition>();
    c->Add()->SetFieldName(u"AGE");
    // An equality operator, an empty bind and visibility are the defaults, so just the field is
    // written.
    EXPECT_EQ(Text(c->ToString()), R"([{"field":"AGE"}])");

    Ref<TCondition> d = Make<TCondition>();
    d->Where(u"AGE", coGreaterThan, Variant(18), false)->Or();
    d->Get(0)->SetVisible(false);
    d->Get(0)->SetLabel(u"Age");
    Ref<ICondition> in = d->OpenBracket();
    in->Where(u"NAME", coLoggedUser, Variant(), true);
    // Compared as exact text, so the order of the keys matters as well as their values. The "or"
    // was pending when the bracket was opened and is written on the bracket item. The empty value
    // given to coLoggedUser leaves no "params" key.
    EXPECT_EQ(Text(d->ToString()),
              R"([{"operator":"greater than","field":"AGE","label":"Age",)"
              R"("params":[{"name":"AGE_0","value":18}],"visible":false},)"
              R"({"bind":"or","operator":"(","subCondition":[{"operator":"user","field":"NAME",)"
              R"("caseIns":true}]}])");
}

TEST(ConditionText, ReadsHandWrittenText) {
    Ref<TCondition> c = Make<TCondition>();
    // Keys may come in another order than the writer uses, and operators may be symbols or
    // capitals. Keys left out keep the defaults of a new item, such as visible on the first entry.
    c->FromString(
        uR"([{"field":"AGE","operator":"<=","params":[{"name":"AGE_0","value":65}],"must":true},)"
        uR"({"bind":"and not","operator":"(","subCondition":[{"field":"N","operator":"Is Null"}]},)"
        uR"({"field":"V","visible":false,"isRef":true,"readOnly":true,"dataClass":"P","label":"L"}])");
    ASSERT_EQ(c->Count(), 3);
    EXPECT_EQ(c->Get(0)->GetOperator(), coLessThanOrEqual);
    EXPECT_TRUE(c->Get(0)->GetMust());
    EXPECT_TRUE(c->Get(0)->GetVisible());
    EXPECT_EQ(c->Get(0)->Value().AsInt64(), 65);
    EXPECT_EQ(Text(c->Get(1)->GetBind()), "and not");
    ASSERT_EQ(c->Get(1)->GetSubCondition()->Count(), 1);
    EXPECT_EQ(c->Get(1)->GetSubCondition()->Get(0)->GetOperator(), coIsNull);
    // Reading rebuilds the nesting, so an item inside a bracket reports level 1 just as one added
    // through OpenBracket does.
    EXPECT_EQ(c->Get(1)->GetSubCondition()->Get(0)->Level(), 1);
    EXPECT_FALSE(c->Get(2)->GetVisible());
    EXPECT_TRUE(c->Get(2)->GetReference());
    EXPECT_TRUE(c->Get(2)->GetReadOnly());
    EXPECT_EQ(Text(c->Get(2)->GetClassName()), "P");
    EXPECT_EQ(Text(c->Get(2)->GetLabel()), "L");

    // An unknown operator word stops the reading with the assertion.
    Ref<TCondition> bad = Make<TCondition>();
    EXPECT_THROW(bad->FromString(uR"([{"field":"A"},{"operator":" equal"}])"), EAssertionFailed);
}

TEST(ConditionText, RoundTripGivesNewIdentifiersAssignKeepsThem) {
    ClockScope clock(D(2026, 5, 5));
    Ref<TCondition> c = Make<TCondition>();
    c->Where(u"A", coIn, VarArrayOf({Variant(1), Variant(2)}), false);
    c->Where(u"CDAT", coToday, Variant(), false);
    // Drops the bounds that Where computed for coToday. Reading sets that operator again, so this
    // checks that it does not bring bounds back that the text lacks.
    c->Get(1)->ClearParams();
    Ref<TCondition> read = Make<TCondition>();
    read->FromString(c->ToString());
    EXPECT_EQ(Text(read->ToString()), Text(c->ToString()));
    // The texts match although the identifiers differ, because identifiers are not written out.
    // Code that keeps a UID cannot use it on a condition read back from text.
    EXPECT_FALSE(read->GetFieldByID(c->Get(0)->UID()));
    // The relative-date item was written without values and reads back without them.
    EXPECT_EQ(read->Get(1)->GetParams()->Count(), 0);

    Ref<TCondition> copy = Make<TCondition>();
    // Assign copies the identifiers, so an id taken from the source finds the matching item in the
    // copy. Value() gives the first of the two list values.
    copy->Assign(Ref<ICondition>(c));
    EXPECT_EQ(copy->GetFieldByID(c->Get(0)->UID())->Value().AsInt64(), 1);
    EXPECT_EQ(Text(copy->ToString()), Text(c->ToString()));
}

TEST(ConditionModified, ChangesTravelUpAndNotify) {
    Ref<TCondition> top = Make<TCondition>();
    int calls = 0;
    TCondition* sender = nullptr;
    top->SetOnChange([&](TCondition* s) {
        ++calls;
        sender = s;
    });
    Ref<ICondition> in = top->OpenBracket();
    EXPECT_TRUE(top->IsModified());
    // With an argument, IsModified sets the flag instead of reading it. Opening the bracket
    // already counted as a change, so flag and counter are reset to observe the next step alone.
    top->IsModified(false);
    calls = 0;
    in->Where(u"A", coEqual, Variant(1), false);
    EXPECT_TRUE(top->IsModified());
    // Just a lower bound, so the number of notifications a single Where causes is left open.
    EXPECT_GT(calls, 0);
    // The change was made inside the bracket, yet the handler receives the outer condition it was
    // registered on.
    EXPECT_EQ(sender, top.get());
    // Setting isRef and the same value again are no changes.
    top->IsModified(false);
    in->IsModified(false);
    calls = 0;
    in->Get(0)->SetReference(true);
    in->Get(0)->SetFieldName(u"A");
    EXPECT_FALSE(top->IsModified());
    EXPECT_EQ(calls, 0);
    // Clearing an inner level clears the levels above it, not the other way round.
    in->Get(0)->SetLabel(u"x");
    top->IsModified(false);
    EXPECT_TRUE(in->IsModified());
    in->IsModified(false);
    EXPECT_FALSE(top->IsModified());
}

}  // namespace
}  // namespace qz
