/*
 * Builds queries through chained calls or from JSON text and compares the resulting nodes, error
 * messages and written text with fixed expectations. Where calls append nodes at the level the
 * query's cursor points to, And and Or set the bind of the next node, OpenBracket and CloseBracket
 * move between levels, and ToString and FromString turn the whole tree into text and back. Parts
 * normally point to their query without keeping it alive, so several tests release objects in a
 * chosen order. Tests that depend on the current day replace the condition clock, which lives
 * outside the query objects, and end by resetting it with nullptr.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/ListSupport.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/Condition.h"
#include "Common/Model/Query.h"

namespace qz {
namespace {

// Narrow UTF-8 lets the expectations compare with plain literals and lets gtest print readable
// text when they fail.
std::string Text(const String& s) {
    return StringToUtf8(s);
}

// Runs f and hands back the text of the Exception it raises, so a test can check the exact
// wording. When f raises nothing, the placeholder makes the comparison fail with a clear reason.
// An exception of an unrelated type is not caught here and goes on to gtest.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return Text(e.Message());
    }
    return "(no exception)";
}

// An empty flag set; a node built with it writes no "flags" key.
const TConditionValueFlags kNoFlags;

// The first dot ends the table name, so A.B.C splits into A and B.C. The word "as" is found in any
// letter case, and the spaces around it and after the alias are dropped. Parts that are missing
// come back empty.
TEST(QuerySelectFieldSplit, TableFieldAndAlias) {
    struct Case {
        const char16_t* text;
        const char* table;
        const char* field;
        const char* alias;
    } cases[] = {
        {u"P.NAME as Label", "P", "NAME", "Label"},
        {u"NAME AS Label", "", "NAME", "Label"},
        {u"P.NAME", "P", "NAME", ""},
        {u"NAME", "", "NAME", ""},
        {u"P.NAME   As   Label  ", "P", "NAME", "Label"},
        {u"count(*) as N", "", "count(*)", "N"},
        {u"A.B.C", "A", "B.C", ""},
    };
    for (const Case& c : cases) {
        // Fresh strings for each case, so that an expected empty part cannot be confused with a
        // value left by the case before.
        String t, f, a;
        TQuerySelectField::SplitField(c.text, t, f, a);
        EXPECT_EQ(Text(t), c.table) << Text(c.text);
        EXPECT_EQ(Text(f), c.field) << Text(c.text);
        EXPECT_EQ(Text(a), c.alias) << Text(c.text);
    }
    String t, f;
    TQueryWhere::SplitField(u"A.B.C", t, f);
    EXPECT_EQ(Text(t), "A");
    EXPECT_EQ(Text(f), "B.C");
    // t still holds "A" from the call above, so this also shows that a missing table clears the
    // output instead of leaving it untouched.
    TQueryWhere::SplitField(u"F", t, f);
    EXPECT_EQ(Text(t), "");
    EXPECT_EQ(Text(f), "F");
}

// The last argument decides whether an entry of the same name is updated or a second one is added;
// names match in any letter case. The list goes from A=1, B=2 to A=3, B=2, then to B=4, A=3, and
// ends as B=5, B=4, A=3.
TEST(QueryValues, AddAndInsertWithAndWithoutUpdate) {
    Ref<TQueryValues> v = Make<TQueryValues>();
    v->Add(u"A", Variant(1), false);
    v->Add(u"B", Variant(2), false);
    v->Add(u"a", Variant(3), true);  // updates A in place
    ASSERT_EQ(v->Count(), 2);
    EXPECT_EQ(v->Item(0)->Value().AsInt64(), 3);
    v->Insert(0, u"b", Variant(4), true);  // moves B to the front
    ASSERT_EQ(v->Count(), 2);
    // The entry keeps the spelling it was first added with, although the insert named it "b".
    EXPECT_EQ(Text(v->Item(0)->Name()), "B");
    EXPECT_EQ(v->Item(0)->Value().AsInt64(), 4);
    v->Insert(0, u"B", Variant(5), false);  // a second value of that name
    ASSERT_EQ(v->Count(), 3);
    EXPECT_EQ(v->Item(0)->Value().AsInt64(), 5);
    // With two entries named B, the lookup returns the first one, so 5 at index 0 hides 4 at index
    // 1.
    EXPECT_EQ(v->ByName(u"b")->Value().AsInt64(), 5);
    EXPECT_FALSE(v->ByName(u"Z"));
}

// An alias takes the place of the table name in ByAliasOrTable: T is found there only as X, while
// U, which has no alias, is found by its own name. ByTable looks at the table name even when there
// is an alias. Both ignore letter case.
TEST(QueryFroms, LookupsByAliasAndTable) {
    Ref<TQueryFroms> froms = Make<TQueryFroms>();
    froms->Add(u"T", u"X", String());
    froms->Add(u"U", String(), u"inner join");
    EXPECT_TRUE(froms->ByAliasOrTable(u"x"));
    EXPECT_FALSE(froms->ByAliasOrTable(u"T"));
    EXPECT_TRUE(froms->ByAliasOrTable(u"u"));
    EXPECT_TRUE(froms->ByTable(u"t"));
    EXPECT_EQ(MessageOf([&] { froms->Get(0)->JoinOn(u"a", u"b", String()); }),
              "Query.on() can be called only after join(...)");
    // The refused call must not leave a join list behind on an entry that was added without a join
    // type.
    EXPECT_FALSE(froms->Get(0)->Join());
    // JoinOn creates the join list on this entry, and the chained And adds a second condition,
    // which carries the bind "and".
    froms->Get(1)->JoinOn(u"U.ID", u"X.ID", String())->And(u"U.K", u"1");
    ASSERT_TRUE(froms->Get(1)->Join());
    EXPECT_EQ(froms->Get(1)->Join()->Count(), 2);
    EXPECT_EQ(Text(froms->Get(1)->Join()->Get(1)->Bind()), "and");
}

TEST(QueryWhereTree, BindsBracketsAndRelativeDates) {
    // Six in the morning on 10 March 2026. The quarter day shows that the ranges below start at
    // midnight and not at the present time.
    SetConditionClock([] { return EncodeDate(2026, 3, 10) + 0.25; });
    Ref<TQuery> q = Make<TQuery>();
    TQueryWhere& root = q->WhereRoot();
    root.Where(u"a", coEqual, Variant(1), kNoFlags);
    root.And();
    root.Where(u"b", coEqual, Variant(2), kNoFlags);
    // No And() comes before this call, yet the node gets the bind "and"; only the first node of a
    // level has an empty bind.
    root.Where(u"c", coToday, Variant(u"x"), kNoFlags);
    EXPECT_EQ(Text(root.Item(0)->Bind()), "");
    EXPECT_EQ(Text(root.Item(1)->Bind()), "and");
    EXPECT_EQ(Text(root.Item(2)->Bind()), "and");
    // For coToday the given "x" is replaced by an array of two dates, midnight today and midnight
    // tomorrow.
    Variant range = root.Item(2)->Value();
    ASSERT_TRUE(range.IsArray());
    EXPECT_DOUBLE_EQ(range.GetElement(0).AsDouble(), EncodeDate(2026, 3, 10));
    EXPECT_DOUBLE_EQ(range.GetElement(1).AsDouble(), EncodeDate(2026, 3, 11));
    // Having does not make that replacement: the same operator and value keep the "x" as it was
    // passed.
    q->HavingRoot().Having(u"c", coToday, Variant(u"x"), kNoFlags);
    EXPECT_EQ(Text(q->HavingRoot().Item(0)->Value().AsString()), "x");
    SetConditionClock(nullptr);

    // The bind set by Or() goes to the bracket node itself, which becomes item 3 of the root.
    // CloseBracket then returns the level that contains the bracket. The root has no such level,
    // so closing it raises.
    Ref<IQueryWhere> inner = root.Or()->OpenBracket();
    EXPECT_EQ(Text(root.Item(3)->Bind()), "or");
    EXPECT_EQ(inner->CloseBracket().get(), static_cast<IQueryWhere*>(&root));
    EXPECT_EQ(MessageOf([&] { root.CloseBracket(); }),
              "To Query.closeBracket in QueryWhere, you must call openBracket first");
    EXPECT_EQ(MessageOf([&] { root.WhereExists(nullptr); }),
              "Incorect subQuery parameter! Where.exists( subQuery ) cannot be called with "
              "unassigned parameter.");
    // A query cannot be its own sub-query: writing it would never end.
    EXPECT_THROW(root.WhereExists(Ref<IQuery>(q.get())), Exception);
}

// "Last n days" and "next n days" take n from the value, or from the [low, high, n] array a
// condition item holds; the other relative operators ignore the value.
TEST(QueryWhereTree, DayCountsOfRelativeDates) {
    SetConditionClock([] { return EncodeDate(2026, 3, 10) + 0.25; });
    // The first two elements are the bounds of today. If they were used as the range, "last" would
    // give 10 to 11 March instead of 3 to 11, so these cases show that only the third element
    // counts.
    const Variant itemArray = VarArrayOf({Variant::FromDate(EncodeDate(2026, 3, 10)),
                                          Variant::FromDate(EncodeDate(2026, 3, 11)), Variant(7)});
    struct Case {
        const char* what;
        TConditionOperator op;
        Variant value;
        TDateTime low;
        TDateTime high;
    };
    // The high end is the midnight after the last day covered. Last 7 days runs from 10 - 7 = 3
    // March to 11 March, and next 7 days from 10 March to 10 + 7 + 1 = 18 March. Without a usable
    // count, as with text or a two-element array, n is 0 and only today remains.
    const Case cases[] = {
        {"last 7 days", coLastNDays, Variant(7), EncodeDate(2026, 3, 3), EncodeDate(2026, 3, 11)},
        {"next 7 days", coNextNDays, Variant(7), EncodeDate(2026, 3, 10), EncodeDate(2026, 3, 18)},
        {"last, item array", coLastNDays, itemArray, EncodeDate(2026, 3, 3),
         EncodeDate(2026, 3, 11)},
        {"next, item array", coNextNDays, itemArray, EncodeDate(2026, 3, 10),
         EncodeDate(2026, 3, 18)},
        {"last, 64-bit count", coLastNDays, Variant(std::int64_t{2}), EncodeDate(2026, 3, 8),
         EncodeDate(2026, 3, 11)},
        {"last, no count", coLastNDays, Variant(u"x"), EncodeDate(2026, 3, 10),
         EncodeDate(2026, 3, 11)},
        {"last, two-element array", coLastNDays, VarArrayOf({Variant(1), Variant(7)}),
         EncodeDate(2026, 3, 10), EncodeDate(2026, 3, 11)},
        {"today ignores a number", coToday, Variant(7), EncodeDate(2026, 3, 10),
         EncodeDate(2026, 3, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new query for each case keeps the node under test at index 0.
        Ref<TQuery> q = Make<TQuery>();
        q->Where(u"CDAT", c.op, c.value, kNoFlags);
        const Variant range = q->WhereRoot().Item(0)->Value();
        ASSERT_TRUE(range.IsArray());
        ASSERT_EQ(range.ArrayCount(), 2);
        // The type is checked on its own because AsDouble would give the same number for a plain
        // double as for a date.
        EXPECT_EQ(range.GetElement(0).VarType(), varDate);
        EXPECT_DOUBLE_EQ(range.GetElement(0).AsDouble(), c.low);
        EXPECT_DOUBLE_EQ(range.GetElement(1).AsDouble(), c.high);
    }
    SetConditionClock(nullptr);
}

// Parts kept after their query was released raise the orphan error instead of reaching freed
// memory (clean under AddressSanitizer).
TEST(QueryWhereTree, PartsKeptAfterTheirQueryRaise) {
    const std::string orphan = "The query of this part has been released";
    // Declared outside the inner block so that these references outlive q. The sub-query is also
    // held out here, since the exists node is still asked for it at the end.
    Ref<TQueryWhere> root, bracket, condition, exists;
    Ref<TQueryOrderBy> order;
    Ref<TQueryGroupBy> group;
    Ref<TQuery> sub = Make<TQuery>(nullptr, TStorageArray{}, u"T", String(), false);
    {
        Ref<TQuery> q = Make<TQuery>();
        q->Where(u"A", coEqual, Variant(1), kNoFlags)
            ->Or()
            ->OpenBracket(u"B", coEqual, Variant(2), kNoFlags);
        // The bracket is still open, so the exists node becomes its second item and not a third
        // item of the root. The root holds A and the bracket; the bracket holds B and the exists
        // node.
        q->And()->WhereExists(Ref<IQuery>(sub.get()));
        root = Ref<TQueryWhere>(&q->WhereRoot());
        bracket = Ref<TQueryWhere>(q->CurrentWhere());
        condition = Ref<TQueryWhere>(root->Item(0));
        exists = Ref<TQueryWhere>(bracket->Item(1));
        order = Ref<TQueryOrderBy>(dynamic_cast<TQueryOrderBy*>(q->OrderBy().get()));
        group = Ref<TQueryGroupBy>(dynamic_cast<TQueryGroupBy*>(q->GroupBy().get()));
        // While the query lives, its parts work.
        EXPECT_EQ(bracket->CloseBracket().get(), static_cast<IQueryWhere*>(root.get()));
        EXPECT_EQ(order->OrderBy(u"A", u"asc").get(), static_cast<IQuery*>(q.get()));
    }
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    // Each call needs the query, whether to add nodes, move between levels, write text or return
    // it. The lambdas capture by reference and run only in the loop below, when q is already gone.
    const Case cases[] = {
        {"WhereExists", [&] { root->WhereExists(Ref<IQuery>(sub.get())); }},
        {"Where", [&] { condition->Where(u"C", coEqual, Variant(3), kNoFlags); }},
        {"Having", [&] { root->Having(u"C", coEqual, Variant(3), kNoFlags); }},
        {"OpenBracket", [&] { bracket->OpenBracket(); }},
        {"CloseBracket", [&] { bracket->CloseBracket(); }},
        {"ToString", [&] { ObjectToString(root.get(), soWriteText); }},
        {"ToString of a node", [&] { ObjectToString(exists.get(), soWriteText); }},
        {"Query", [&] { root->Query(); }},
        {"OrderBy", [&] { order->OrderBy(u"A", u"asc"); }},
        {"GroupBy", [&] { group->GroupBy(u"A"); }},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageOf(c.call), orphan) << c.what;
    // Reading what a node holds needs no query.
    EXPECT_EQ(Text(condition->Field()), "A");
    // These getters answer from the node's own data, and the exists node still holds its
    // sub-query. The count of 2 also confirms that the exists node went into the bracket.
    EXPECT_TRUE(bracket->IsSubWhere());
    EXPECT_EQ(exists->Exists().get(), static_cast<IQueryReader*>(sub.get()));
    EXPECT_EQ(root->Count(), 2);
}

// A sub-query kept after the query that read it no longer reaches it.
TEST(QueryWhereTree, SubQueryOutlivesItsEnclosingQuery) {
    Ref<IQuery> inner;
    {
        Ref<TQuery> q = Make<TQuery>();
        q->FromString(uR"({"where":[{"hasExists":true,"exists":{"from":[{"table":"T"}]}}]})",
                      TStorageArray{});
        // Reading builds the nested query itself and sets its parent to q. The reference taken
        // from it below is what keeps it alive when q is released.
        TQuery* sub = q->WhereRoot().Item(0)->ExistsQuery();
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->ParentQuery(), q.get());
        inner = Ref<IQuery>(sub);
    }
    auto* sub = static_cast<TQuery*>(inner.get());
    // Being a sub-query is remembered apart from the parent pointer: the pointer is cleared when
    // the parent goes, but the answer stays true.
    EXPECT_TRUE(sub->IsSubQuery());
    EXPECT_EQ(sub->ParentQuery(), nullptr);
    Ref<TQuery> other = Make<TQuery>();
    other->WhereExists(inner);  // no enclosing query left to walk into
    EXPECT_EQ(other->WhereRoot().Count(), 1);
}

// Reading a text rebuilds the trees; building goes on from the new where root.
TEST(QueryWhereTree, ReadingResetsTheBuildingCursors) {
    Ref<TQuery> q = Make<TQuery>();
    // Moves both cursors away from their starting points, to a joined table and into an open
    // bracket, before the text replaces the trees they point into.
    q->Join(u"T", u"t", u"inner join")->OpenBracket(u"A", coEqual, Variant(1), kNoFlags);
    q->FromString(uR"({"from":[{"table":"U"}],"where":[{"field":"B","value":2}]})",
                  TStorageArray{});
    // A cursor left on the old bracket would send the next Where to a node that is no longer part
    // of the query.
    EXPECT_EQ(q->CurrentWhere(), &q->WhereRoot());
    EXPECT_EQ(q->CurrentFrom(), q->Froms().Get(0));
    q->And()->Where(u"C", coEqual, Variant(3), kNoFlags);
    // A new query has security on, but reading a text without that key turns it off, so none is
    // written here.
    EXPECT_EQ(Text(q->ToString()), R"({"from":[{"table":"U"}],"where":[{"field":"B","value":2},)"
                                   R"({"bind":"and","field":"C","value":3}]})");
}

// Records the change calls in two parallel vectors: the same index in both belongs to the same
// call. The value is read from the parameter during the call, not passed in with it.
class TRecordingHandler : public TInterfacedObject, public TQueryParameterChange {
  public:
    void Invoke(const Ref<IQueryParameter>& AParameter, std::int32_t AChange) override {
        kinds.push_back(AChange);
        values.push_back(AParameter->Value());
    }
    std::vector<std::int32_t> kinds;
    std::vector<Variant> values;
};

TEST(QueryParameters, BoundValuesFollowTheParameter) {
    Ref<TQuery> q = Make<TQuery>();
    Ref<TQueryParameter> p =
        Make<TQueryParameter>(u"age", coEqual, Variant(1), nullptr, nullptr, Variant(u"extra"));
    Ref<TRecordingHandler> h = Make<TRecordingHandler>();
    int key = 0;
    p->OnChange(&key, Ref<TQueryParameterChange>(h.get()));
    // The address of key identifies the registration, so a second handler under the same address
    // is refused instead of replacing the first.
    EXPECT_THROW(p->OnChange(&key, Ref<TQueryParameterChange>(h.get())), EDictionaryError);
    // Passing the parameter itself as the value binds it to the node, which then shows the
    // parameter's current value, first 1 and then 7.
    q->Where(u"AGE", coEqual, Variant(Ref<IInterface>(static_cast<IQueryParameter*>(p.get()))),
             kNoFlags);
    TQueryWhere* node = q->WhereRoot().Item(0);
    EXPECT_EQ(node->Value().AsInt64(), 1);
    p->SetValue(Variant(7));
    EXPECT_EQ(node->Value().AsInt64(), 7);
    p->SetOperator(coEqual);  // unchanged: no call
    p->SetOperator(coLessThan);
    // Setting the value to 7 gave kind 2 and changing the operator to coLessThan gave kind 3.
    // Setting the operator it already had added nothing.
    ASSERT_EQ(h->kinds.size(), 2u);
    EXPECT_EQ(h->kinds[0], 2);
    EXPECT_EQ(h->kinds[1], 3);
    EXPECT_EQ(Text(p->Values().AsString()), "extra");

    // Bound to a second node, the parameter feeds that one; the first keeps its value, and
    // letting the first go does not cut the second off.
    q->And()->Where(u"AGE2", coEqual,
                    Variant(Ref<IInterface>(static_cast<IQueryParameter*>(p.get()))), kNoFlags);
    TQueryWhere* second = q->WhereRoot().Item(1);
    // The binding moved to the second node, so the first stays at 7 while the second becomes 9.
    p->SetValue(Variant(9));
    EXPECT_EQ(node->Value().AsInt64(), 7);
    EXPECT_EQ(second->Value().AsInt64(), 9);
    // Releases the nodes while p lives on. The parameter has to forget its node then, or a later
    // SetValue would write through a dangling pointer.
    q.reset();
    EXPECT_EQ(p->BoundWhere(), nullptr);

    Ref<TQueryParameters> list = Make<TQueryParameters>();
    list->Add(Ref<IQueryParameter>(p.get()));
    // The parameter was created as "age", so this lookup ignores letter case as well. An unknown
    // name gives an empty reference, not an error.
    EXPECT_EQ(list->ByName(u"AGE").get(), static_cast<IQueryParameter*>(p.get()));
    EXPECT_FALSE(list->ByName(u"none"));
    ASSERT_EQ(h->kinds.size(), 3u);  // 9 was a value change as well
    // A null handler under a known key removes the registration, so the change to 3 is no longer
    // recorded.
    p->OnChange(&key, nullptr);
    p->SetValue(Variant(3));
    EXPECT_EQ(h->kinds.size(), 3u);
}

// Goldens written by hand from the wire form: keys in writing order, defaults and empty values
// left out.
TEST(QueryWireForm, WritesTheDocumentedKeys) {
    Ref<TQuery> q = Make<TQuery>(nullptr, TStorageArray{}, u"PERSON", u"P", true);
    q->Join(u"DEPT", u"D", u"left outer join")->On(u"D.ID", u"P.DEPT");
    q->Where(u"P.NAME", coEqual, Variant(u"Smith"), kNoFlags)
        ->And(u"AGE", coGreaterThan, Variant(18),
              TConditionValueFlags{TConditionValueFlag::CaseInsensitive})
        ->OrderBy(u"NAME", u"asc")
        ->GroupBy(u"AGE")
        ->Limit(10);
    // Each select text is split into table, name and alias. The alias TITLE equals its field name
    // and is therefore left out of the text, while Name differs from NAME and stays.
    q->PrepareSelect(TStringArray{u"P.NAME as Name", u"AGE", u"D.TITLE as TITLE"});
    // Other parts missing from the text are defaults: coEqual writes no condition, the first node
    // of a list writes no bind, and PERSON, which was not joined, writes no joinType.
    EXPECT_EQ(Text(q->ToString()),
              R"({"fields":[{"table":"P","name":"NAME","alias":"Name"},{"name":"AGE"},)"
              R"({"table":"D","name":"TITLE"}],"limit":10,)"
              R"("from":[{"table":"PERSON","alias":"P"},{"table":"DEPT","alias":"D",)"
              R"("joinType":"left outer join","joinOn":[{"left":"D.ID","right":"P.DEPT"}]}],)"
              R"("where":[{"table":"P","field":"NAME","value":"Smith"},)"
              R"({"bind":"and","field":"AGE","condition":"greater than","value":18,)"
              R"("flags":"[CaseInsensitive]"}],)"
              R"("order":[{"field":"NAME","sort":"asc"}],"group":[{"field":"AGE"}],)"
              R"("security":true})");

    Ref<TQuery> empty = Make<TQuery>();
    // Security is on in a new query and would be written as the only key, so it must be off to get
    // an empty object.
    empty->SetSecurity(false);
    EXPECT_EQ(Text(empty->ToString()), "{}");
    empty->Having(u"COUNT(*)", coGreaterThan, Variant(1), kNoFlags);
    // The having tree is written as an object with "items", unlike where, which is a bare array.
    // The raw string needs its x delimiter because COUNT(*) followed by a quote contains the
    // sequence that ends a plain raw string.
    EXPECT_EQ(
        Text(empty->ToString()),
        R"x({"having":{"items":[{"field":"COUNT(*)","condition":"greater than","value":1}]}})x");
}

TEST(QueryWireForm, GroupsAndExistsNest) {
    Ref<TQuery> sub = Make<TQuery>(nullptr, TStorageArray{}, u"T", String(), false);
    Ref<TQuery> q = Make<TQuery>();
    q->SetSecurity(false);
    // Closing the bracket first puts the exists node beside it at the root. The coIsNull node has
    // an empty value, so only its condition is written.
    q->OpenBracket(u"A", coIsNull, Variant(), kNoFlags)
        ->CloseBracket()
        ->And()
        ->WhereExists(Ref<IQuery>(sub.get()));
    EXPECT_EQ(Text(q->ToString()),
              R"({"where":[{"items":[{"field":"A","condition":"null"}]},)"
              R"({"bind":"and","hasExists":true,"exists":{"from":[{"table":"T"}]}}]})");
}

// Writing a query also writes its sub-queries, so a circle would never end. Building refuses it at
// the call that would close the circle; in each row that is the last one.
TEST(QueryWireForm, SubQueriesThatLeadBackToTheirQueryAreRefused) {
    const std::string refused = "Where.exists( subQuery ) cannot take a query that encloses it";
    auto query = [] { return Make<TQuery>(nullptr, TStorageArray{}, u"T", String(), false); };
    struct {
        const char* name;
        std::function<void()> build;
    } const rows[] = {
        {"itself",
         [&] {
             Ref<TQuery> a = query();
             a->WhereExists(Ref<IQuery>(a.get()));
         }},
        {"its enclosing query",
         [&] {
             Ref<TQuery> a = query();
             // Reading gives the nested query a as its parent, so the circle can be found by
             // walking outwards from it.
             a->FromString(uR"({"where":[{"hasExists":true,"exists":{}}]})", TStorageArray{});
             TQuery* inner = a->WhereRoot().Item(0)->ExistsQuery();
             inner->WhereExists(Ref<IQuery>(a.get()));
         }},
        {"each other",
         [&] {
             Ref<TQuery> a = query(), b = query();
             a->WhereExists(Ref<IQuery>(b.get()));
             b->WhereExists(Ref<IQuery>(a.get()));
         }},
        {"a circle of three, inside a bracket",
         [&] {
             // The path back to c runs a, b, c with one link inside a bracket, so the search has
             // to go through nested levels as well as through several queries.
             Ref<TQuery> a = query(), b = query(), c = query();
             a->WhereExists(Ref<IQuery>(b.get()));
             b->OpenBracket(u"X", coIsNull, Variant(), kNoFlags)
                 ->And()
                 ->WhereExists(Ref<IQuery>(c.get()));
             c->WhereExists(Ref<IQuery>(a.get()));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MessageOf(row.build), refused);
    }
    // The same sub-query twice, side by side, leads nowhere back.
    Ref<TQuery> a = query(), b = query();
    a->WhereExists(Ref<IQuery>(b.get()))->And()->WhereExists(Ref<IQuery>(b.get()));
    EXPECT_NE(Text(a->ToString()), "");
}

// Building a chain of this depth is allowed; the limit applies when it is written.
TEST(QueryWireForm, WriterStopsPast64NestedSubQueries) {
    for (int levels : {64, 65}) {
        SCOPED_TRACE(levels);
        std::vector<Ref<TQuery>> chain;
        // One query more than there are links: 64 levels need 65 queries, the last of which has no
        // sub-query.
        for (int i = 0; i <= levels; ++i) chain.push_back(Make<TQuery>());
        for (int i = 0; i < levels; ++i) chain[i]->WhereExists(Ref<IQuery>(chain[i + 1].get()));
        if (levels == 64) {
            EXPECT_NE(Text(chain[0]->ToString()).find("hasExists"), std::string::npos);
        } else {
            // This chain has no circle. The depth limit raises the same message as a refused one.
            EXPECT_EQ(MessageOf([&] { chain[0]->ToString(); }),
                      "Where.exists( subQuery ) cannot take a query that encloses it");
        }
    }
}

TEST(QueryWireForm, ReadsHandWrittenText) {
    Ref<TQuery> q = Make<TQuery>();
    // Set beforehand so that the reset to 0 by a text without "limit" can be seen.
    q->Limit(5);
    q->FromString(
        uR"({"fields":[{"table":"P","name":"NAME","alias":"Name","aggr":"max"}],)"
        uR"("from":[{"table":"PERSON","alias":"P"},{"table":"D","joinType":"inner join",)"
        uR"("joinOn":[{"left":"D.ID","right":"P.D","bind":""}]}],)"
        uR"("tables":[{"table":"PERSON","values":[{"name":"ID","value":3}]}],)"
        uR"("where":[{"field":"N"},{"bind":"or","items":[{"field":"M","condition":"!="}]},)"
        uR"({"bind":"and","hasExists":true,"exists":{"from":[{"table":"X"}],"security":true}}],)"
        uR"("having":{"items":[{"field":"C","condition":">"}]},"distinct":true})",
        TStorageArray{});
    EXPECT_EQ(q->Limit(), 0);  // absent keys are reset
    EXPECT_TRUE(q->Distinct());
    // The security key in the text belongs to the nested query and must not reach the outer one.
    EXPECT_FALSE(q->GetSecurity());
    ASSERT_EQ(q->Fields()->Count(), 1);
    EXPECT_EQ(Text(q->Fields()->ByIndex(0)->Aggregate()), "max");
    ASSERT_EQ(q->From()->Count(), 2);
    EXPECT_EQ(Text(q->From()->ByIndex(1)->Join()->Get(0)->Right()), "P.D");
    EXPECT_EQ(q->Tables()->ByIndex(0)->Values()->ByName(u"id")->Value().AsInt64(), 3);
    Ref<IWhereReader> where = q->Where();
    ASSERT_EQ(where->Count(), 3);
    // A missing condition reads as coEqual. The signs != and > are accepted on reading, although
    // the writer uses words such as "greater than".
    EXPECT_EQ(where->ByIndex(0)->Condition(), coEqual);
    EXPECT_EQ(where->ByIndex(1)->ByIndex(0)->Condition(), coNotEqual);
    // True for a plain condition inside a bracket too, not just for the bracket node.
    EXPECT_TRUE(where->ByIndex(1)->ByIndex(0)->IsSubWhere());
    Ref<IQueryReader> exists = where->ByIndex(2)->Exists();
    ASSERT_TRUE(exists);
    EXPECT_EQ(Text(exists->From()->ByIndex(0)->Table()), "X");
    auto* sub = dynamic_cast<TQuery*>(exists.get());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->ParentQuery(), q.get());
    EXPECT_EQ(q->Having()->ByIndex(0)->Condition(), coGreaterThan);
    // Written again, the text is the same document in writing order.
    Ref<TQuery> again = Make<TQuery>();
    // Two written texts are compared, not the input, because the input contains spellings the
    // writer would not produce, such as ">" and an empty bind.
    again->FromString(q->ToString(), TStorageArray{});
    EXPECT_EQ(Text(again->ToString()), Text(q->ToString()));
}

TEST(QueryWhereTree, RootTakesOwnershipOfItsQuery) {
    Ref<TQuery> q = Make<TQuery>();
    q->Where(u"A", coEqual, Variant(1), kNoFlags);
    Ref<TQueryWhere> root(&q->WhereRoot());
    const std::int32_t before = root->RefCount();
    // Turns the ownership round. Before, the query holds a reference to its root; afterwards the
    // root holds the query and the query's reference is given up, hence one less. If both held
    // each other, neither would ever be freed.
    root->TakeQueryOwnership();
    EXPECT_TRUE(root->OwnsQuery());
    EXPECT_EQ(root->RefCount(), before - 1);
    // A plain pointer adds no reference, so after the reset only the root can be keeping the query
    // alive.
    TQuery* raw = q.get();
    q.reset();
    // The root keeps the query alive now.
    EXPECT_EQ(root->Query(), raw);
    EXPECT_EQ(Text(raw->ToString()), R"({"where":[{"field":"A","value":1}],"security":true})");
    root.reset();
}

}  // namespace
}  // namespace qz
