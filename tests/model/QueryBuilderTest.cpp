/*
 * Drives TQuery through its chained calls and compares the trees they build: joins, conditions,
 * sorting, selected fields and tables to write. The first half names tables by string, the second
 * builds them from TFakeClass chains and lookups. No database takes part, since TScriptedQuery
 * answers the read and write slots itself with a counter and a text snapshot. Refusals are
 * compared by their message through MessageOf, so the wording is pinned as well. A query can be
 * executed once, so the order of calls inside a test matters and a new run needs a new query.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFields.h"
#include "Common/Model/Condition.h"
#include "Common/Model/Query.h"
#include "Common/Model/Sorting.h"
#include "tests/support/DataClassStub.h"

namespace qz {
namespace {

std::string Text(const String& s) {
    return StringToUtf8(s);
}

// Runs the call and hands back the message of the Exception it raises. The marker returned when
// nothing is thrown can itself be the expected result, as in the VerifyJoins check below.
// Exceptions of unrelated types pass through and fail the test.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return Text(e.Message());
    }
    return "(no exception)";
}

// A const object may be declared without an initializer only if its type takes care of its own
// default state.
const TConditionValueFlags kNoFlags;

// A query whose read answers from a script of results: each call takes the next one, an empty
// entry fails the read.
class TScriptedQuery : public TQuery {
  public:
    using TQuery::TQuery;
    // Counts the call before it can fail, so failed reads are included in the number. The failNext
    // switch clears itself, which makes exactly one read fail and lets the next succeed with an
    // empty result.
    TDataArray ReadDataMany() override {
        ++reads;
        if (failNext) {
            failNext = false;
            throw Exception(u"read failed");
        }
        return TDataArray{};
    }
    // The three write slots keep the query's own text as it stands at the moment of writing, so a
    // test can see the tables that a write would have used.
    void InsertData() override { written = ToString(); }
    void UpdateData() override { written = ToString(); }
    void DeleteData() override { written = ToString(); }
    int reads = 0;
    bool failNext = false;
    String written;
};

// Lists just the direct children of the node. Conditions inside a bracket are not visited; the
// bracket counts as one item with its own bind.
std::vector<std::string> Binds(TQueryWhere& node) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < node.Count(); ++i) out.push_back(Text(node.Item(i)->Bind()));
    return out;
}

// The first condition needs no bind, but a second one or a bracket after it does. And() stays in
// force once given, which is why B and C are both accepted after a single call and both carry
// "and".
TEST(QueryBuilder, MissingBindsAreRefused) {
    Ref<TQuery> q = Make<TQuery>();
    q->Where(u"A", coEqual, Variant(1), kNoFlags);
    EXPECT_EQ(MessageOf([&] { q->Where(u"B", coEqual, Variant(1), kNoFlags); }),
              "Query.where() is missing a bind and/or/andNot/orNot");
    EXPECT_EQ(MessageOf([&] { q->OpenBracket(); }),
              "Query.openBracket is missing a bind and/or/andNot/orNot");
    q->And()
        ->Where(u"B", coEqual, Variant(1), kNoFlags)
        ->Where(u"C", coEqual, Variant(1), kNoFlags);
    // Three items prove that the refused calls before this left no node behind.
    EXPECT_EQ(Binds(q->WhereRoot()), (std::vector<std::string>{"", "and", "and"}));
    EXPECT_EQ(MessageOf([&] { q->Not(u"D", coEqual, Variant(1), kNoFlags); }),
              "Query.not can be only used for the first condition");

    // Not() directly after OpenBracket binds the first condition inside the bracket. CloseBracket
    // then returns to the root, where a second CloseBracket has nothing left to close and is
    // refused.
    Ref<TQuery> n = Make<TQuery>();
    n->OpenBracket()->Not()->Where(u"X", coEqual, Variant(1), kNoFlags)->CloseBracket();
    EXPECT_EQ(Text(n->WhereRoot().Item(0)->Item(0)->Bind()), "not");
    EXPECT_EQ(n->CurrentWhere(), &n->WhereRoot());
    EXPECT_EQ(MessageOf([&] { n->CloseBracket(); }),
              "To Query.closeBracket in QueryWhere, you must call openBracket first");
}

// On needs a join before it, so the query's first table alone is not enough. Refused calls must
// leave no predicate, which the later count of 1 for B confirms.
TEST(QueryBuilder, JoinsAndOn) {
    Ref<TQuery> q = Make<TQuery>(nullptr, TStorageArray{}, u"A", u"a", true);
    EXPECT_EQ(MessageOf([&] { q->On(u"a.F", u"b.G"); }),
              "Query.on() can be called only after join(...)");
    q->Join(u"B", u"b", u"inner join")->On(u"b.ID", u"a.B");
    // At this point A and B are in the query, and c is not known until the next Join, so the field
    // is refused at once.
    EXPECT_EQ(MessageOf([&] { q->AndOn(u"a.F", u"c.G"); }),
              "Query.on() field c.G not found in any of joined classes");
    // C is joined without an alias, so its table name stands in for one in "C.ID". The right side
    // "1" has no prefix and is taken as it is, not looked up among the joined classes.
    q->Join(u"C", String(), u"left outer join")->On(u"C.ID", u"b.C")->AndOn(u"C.K", u"1");
    TQueryFroms& froms = q->Froms();
    ASSERT_EQ(froms.Count(), 3);
    EXPECT_EQ(froms.Get(1)->Predicates()->Count(), 1);
    ASSERT_EQ(froms.Get(2)->Predicates()->Count(), 2);
    EXPECT_EQ(Text(froms.Get(2)->Predicates()->Item(1)->Bind()), "and");
    EXPECT_EQ(Text(froms.Get(2)->Predicates()->Item(1)->Right()), "1");
    EXPECT_TRUE(q->HasJoins());
}

// A condition tree is built on its own and then copied into the query's where tree, level by
// level. The top level gives three nodes: A in (1, 2), Z = 5 bound with "or", and a bracket
// holding B and C. Flags travel along: the case switch on A and the reference mark on C must both
// be found on the copied nodes.
TEST(QueryBuilder, ConditionsBecomeWhereNodes) {
    Ref<TCondition> c = Make<TCondition>();
    c->Where(u"A", coIn, VarArrayOf({Variant(1), Variant(2)}), true)
        ->Or()
        ->Where(u"Z", coEqual, Variant(5), false)
        ->And();
    // OpenBracket returns the inner level, so what is added through this variable goes into the
    // bracket while c still stands for the outer level.
    Ref<ICondition> in = c->OpenBracket();
    in->Where(u"B", coIsNull, Variant(), false)->And()->Where(u"C", coEqual, Variant(u"x"), false);
    in->Get(1)->SetReference(true);
    Ref<TQuery> q = Make<TQuery>();
    q->Where(Ref<ICondition>(c.get()));
    TQueryWhere& root = q->WhereRoot();
    ASSERT_EQ(root.Count(), 3);
    Variant a = root.Item(0)->Value();
    ASSERT_TRUE(a.IsArray());
    EXPECT_EQ(a.ArrayCount(), 2);
    EXPECT_TRUE(root.Item(0)->IsValueCaseInsensitive());
    EXPECT_EQ(Text(root.Item(1)->Bind()), "or");
    EXPECT_EQ(root.Item(1)->Value().AsInt64(), 5);
    // Deliberately inverted: the group takes its own bind ("and"), not the level's pending one
    // ("or"), so "A or Z and (B and C)" keeps its meaning.
    EXPECT_EQ(Text(root.Item(2)->Bind()), "and");
    TQueryWhere* group = root.Item(2);
    ASSERT_EQ(group->Count(), 2);
    // The condition was given an Empty value for coIsNull, yet the node is expected to hold Null.
    EXPECT_TRUE(group->Item(0)->Value().IsNull());
    EXPECT_EQ(Text(group->Item(1)->Bind()), "and");
    EXPECT_TRUE(group->Item(1)->IsValueFieldName());
    // After copying a bracket the query must be back at the root, or the next condition would land
    // inside the group.
    EXPECT_EQ(q->CurrentWhere(), &root);
    q->Where(Ref<ICondition>());
    EXPECT_EQ(root.Count(), 3);
}

// A group item is bound by its own bind; only a leading group takes the level's pending one.
TEST(QueryBuilder, GroupItemsKeepTheirOwnBind) {
    struct Case {
        const char* what;
        std::function<void(TCondition&)> build;
        // Expected binds of the top level only; the condition C inside the bracket does not appear
        // here.
        std::vector<std::string> binds;
    };
    // The first two rows swap "and" with "or" so that a group taking the bind of the item before
    // it would be noticed. For "A or B and (C)" that mistake would give "or" in the last place
    // instead of "and".
    const Case cases[] = {
        {"A or B and (C)",
         [](TCondition& c) {
             c.Where(u"A", coEqual, Variant(1), false)
                 ->Or()
                 ->Where(u"B", coEqual, Variant(2), false);
             c.And()->OpenBracket()->Where(u"C", coEqual, Variant(3), false);
         },
         {"", "or", "and"}},
        {"A and B or (C)",
         [](TCondition& c) {
             c.Where(u"A", coEqual, Variant(1), false)
                 ->And()
                 ->Where(u"B", coEqual, Variant(2), false);
             c.Or()->OpenBracket()->Where(u"C", coEqual, Variant(3), false);
         },
         {"", "and", "or"}},
        {"(C) or A",
         [](TCondition& c) {
             // The group comes first, so nothing is pending and its bind stays empty. The next
             // call goes to c again, not to the returned inner level, and so lands beside the
             // bracket.
             c.OpenBracket()->Where(u"C", coEqual, Variant(3), false);
             c.Or()->Where(u"A", coEqual, Variant(1), false);
         },
         {"", "or"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<TCondition> cond = Make<TCondition>();
        c.build(*cond);
        Ref<TQuery> q = Make<TQuery>();
        q->Where(Ref<ICondition>(cond.get()));
        EXPECT_EQ(Binds(q->WhereRoot()), c.binds);
    }
}

// The bracket opened here is never closed, yet both having items must land directly under the
// having root, while A stays inside the where bracket. Having also accepts a second item without a
// bind, which a where condition would refuse.
TEST(QueryBuilder, HavingIgnoresOpenBrackets) {
    Ref<TQuery> q = Make<TQuery>();
    q->OpenBracket(u"A", coEqual, Variant(1), kNoFlags);
    q->Having(u"N", coGreaterThan, Variant(2), kNoFlags)
        ->Having(u"M", coGreaterThan, Variant(3), kNoFlags);
    EXPECT_EQ(q->HavingRoot().Count(), 2);
    EXPECT_EQ(Binds(q->HavingRoot()), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(q->WhereRoot().Item(0)->Count(), 1);
}

// A null sorting adds nothing. The Add with three arguments takes the table first, so NAME is the
// field and PERSON is not, while the Add with two arguments starts with the field.
TEST(QueryBuilder, OrderByASorting) {
    Ref<TQuery> q = Make<TQuery>();
    q->OrderBy(Ref<ISorting>());
    EXPECT_EQ(q->OrderBy()->Count(), 0);
    Ref<TSorting> sorting = Make<TSorting>();
    sorting->Add(u"PERSON", u"NAME", u"desc");
    sorting->Add(u"AGE", u"asc");
    q->OrderBy(Ref<ISorting>(sorting.get()));
    ASSERT_EQ(q->OrderBy()->Count(), 2);
    EXPECT_EQ(Text(q->OrderBy()->ByIndex(0)->Field()), "NAME");
    EXPECT_EQ(Text(q->OrderBy()->ByIndex(0)->Sort()), "desc");
    EXPECT_EQ(Text(q->OrderBy()->ByIndex(1)->Field()), "AGE");
    EXPECT_EQ(Text(q->OrderBy()->ByIndex(1)->Sort()), "asc");
}

// The query counts as executed only after a read has succeeded. The first Select fails and may be
// repeated, the second succeeds, and from then on both SelectDistinct and Delete are refused
// before they reach a read or write slot.
TEST(QueryBuilder, ExecutesOnce) {
    Ref<TScriptedQuery> q = Make<TScriptedQuery>();
    q->failNext = true;
    EXPECT_EQ(MessageOf([&] { q->Select(TStringArray{u"A"}); }), "read failed");
    EXPECT_FALSE(q->IsExecuted());
    q->Select(TStringArray{u"A"});
    EXPECT_TRUE(q->IsExecuted());
    EXPECT_EQ(q->SelectFields().Count(), 2);  // the failed read's field stays
    const std::string executed =
        "A Query object can be executed only once. To execute it again you need to create a new "
        "Query";
    EXPECT_EQ(MessageOf([&] { q->SelectDistinct(TStringArray{u"B"}); }), executed);
    // The refused SelectDistinct has already switched this flag by the time it raises, so a failed
    // call can leave traces in the query.
    EXPECT_TRUE(q->Distinct());
    EXPECT_EQ(MessageOf([&] { q->Delete(); }), executed);
    // Two reads are the failed one and the good one; the refused calls add none.
    EXPECT_EQ(q->reads, 2);
}

// The joins stand in the order A, B, C, A. Walking them from the last to the first gives A, C, B
// and A again, and a table already listed is not listed twice, so the tables to write are A, C, B.
TEST(QueryBuilder, DeleteWritesTablesLastFromFirst) {
    Ref<TScriptedQuery> q = Make<TScriptedQuery>(nullptr, TStorageArray{}, u"A", String(), false);
    q->Join(u"B", u"b", u"inner join")
        ->Join(u"C", String(), u"inner join")
        ->Join(u"A", String(), u"inner join");
    q->Delete();
    EXPECT_EQ(Text(q->written),
              R"({"from":[{"table":"A"},{"table":"B","alias":"b","joinType":"inner join"},)"
              R"({"table":"C","joinType":"inner join"},{"table":"A","joinType":"inner join"}],)"
              R"("tables":[{"table":"A"},{"table":"C"},{"table":"B","alias":"b"}]})");
}

// The plain query builds but cannot run: each execution slot raises with its own name in the
// message. Insert gets as far as InsertData before it fails, and since the write did not succeed
// the query is not marked as executed.
TEST(QueryBuilder, SlotsOfThePlainQueryRaise) {
    Ref<TQuery> q = Make<TQuery>();
    EXPECT_EQ(MessageOf([&] { q->ReadData(); }), "TQuery.ReadData is not implemented in TQuery");
    EXPECT_EQ(MessageOf([&] { q->Exists(); }), "TQuery.Exists is not implemented in TQuery");
    EXPECT_EQ(MessageOf([&] { q->ReadSQLs(); }), "TQuery.ReadSQLs is not implemented in TQuery");
    EXPECT_EQ(MessageOf([&] { q->Insert(std::vector<TParameterRec>{}); }),
              "TQuery.InsertData is not implemented in TQuery");
    EXPECT_FALSE(q->IsExecuted());
    EXPECT_EQ(MessageOf([&] { q->SQLs(); }), "Query.SQLs can be called only on data class Query");
    EXPECT_EQ(Text(q->KeyField()), "ID");
    // Two calls must return the same object, otherwise parameters added through one call would be
    // lost to the next.
    EXPECT_EQ(q->Parameters().get(), q->Parameters().get());
}

// Verification gathers all unknown where fields into one message, in the order they were added:
// z.F, then y.G. As the where check comes first, the unknown select field w.H is not mentioned in
// that message.
TEST(QueryBuilder, VerificationReportsInOrder) {
    Ref<TScriptedQuery> q = Make<TScriptedQuery>(nullptr, TStorageArray{}, u"A", u"a", true);
    q->SetVerifyQuery(true);
    q->Where(u"z.F", coEqual, Variant(1), kNoFlags)->And(u"y.G", coEqual, Variant(1), kNoFlags);
    // Both the where tree and the select list name unknown tables: the where check fails first.
    EXPECT_EQ(MessageOf([&] {
                  q->PrepareSelect(std::vector<TQuerySelect>{
                      Select(nullptr, u"w", u"H", u"H", String(), String())});
              }),
              "Query.where(...) field(s) z.F, y.G are not found in any of joined classes.");
    Ref<TScriptedQuery> s = Make<TScriptedQuery>(nullptr, TStorageArray{}, u"A", u"a", true);
    s->SetVerifyQuery(true);
    s->Join(u"B", u"b", u"inner join")->On(u"b.ID", u"a.ID");
    EXPECT_EQ(MessageOf([&] { s->VerifyJoins(); }), "(no exception)");
    // Adds the predicate straight to the joined table. The query's own AndOn refuses an unknown
    // field at once, which would leave VerifyJoins nothing to find.
    s->Froms().Get(1)->Predicates()->On(u"b.ID", u"x.ID", String());
    EXPECT_EQ(MessageOf([&] { s->VerifyJoins(); }),
              "JoinOn(...) join field x.ID is not found in any of joined class. If this is a "
              "lookup field, please add it to Select() statement.\r\n");
    Ref<TScriptedQuery> t = Make<TScriptedQuery>(nullptr, TStorageArray{}, u"A", u"a", true);
    t->SetVerifyQuery(true);
    EXPECT_EQ(MessageOf([&] {
                  // One known and one unknown field are given, and the message must name just the
                  // unknown one.
                  t->PrepareSelect(std::vector<TQuerySelect>{
                      Select(nullptr, u"a", u"OK", u"OK", String(), String()),
                      Select(nullptr, u"w", u"H", u"H", String(), String())});
              }),
              "Query.select(...) field w.H is not found in any of joined classes.\r\n");
}

// ---- data classes --------------------------------------------------------------------------

// A data class as the records give it: its definition's fields, a base, switches.
class TFakeClass : public test::TDataClassStub {
  public:
    TFakeClass(String name, Ref<TFakeClass> base) : name_(std::move(name)), base_(base) {
        definition_.SetName(name_);
    }
    // The field belongs to the definition, so the returned pointer is good only while this class
    // object lives. Its source is set to the class name, which ties the field to the table it
    // comes from.
    TClassField* AddField(const String& name, const String& js = String(), bool must = false) {
        TClassField* f = definition_.GetFields()->Add();
        f->SetName(name);
        f->SetJavaScriptName(js);
        f->SetSource(name_);
        f->SetMust(must);
        return f;
    }
    // The overrides below read these switches at the time of the call, so a test has to set them
    // before it builds the query that should notice them.
    bool security = false, monitored = false, memory = false, custom = false;

    String GetBaseClassName() override { return base_ ? base_->GetName() : String(); }
    Ref<IDataClass> GetBaseClass() override { return Ref<IDataClass>(base_.get()); }
    // Climbs the bases until a class without one is reached, so C goes to B and then to A, and A
    // returns itself.
    Ref<IDataClass> GetRootClass() override {
        return base_ ? base_->GetRootClass() : Ref<IDataClass>(this);
    }
    String GetName() override { return name_; }
    String GetJSName() override { return name_; }
    String GetLabel() override { return name_ + u" label"; }
    std::int32_t GetType() override { return 1; }
    TClassDefinition* GetDefinition() override { return &definition_; }
    TClassFields* GetFields() override { return definition_.GetFields(); }
    // Returns the same list as GetFields, so inherited fields are not included and must be found
    // by going up through GetBaseClass.
    TClassFields* GetNormalizedFields() override { return definition_.GetFields(); }
    bool HasSecurity() override { return security; }
    bool IsMemoryClass() override { return memory; }
    bool IsCustomClass() override { return custom; }
    bool IsMonitoredUserAccess() override { return monitored; }

  private:
    String name_;
    // Holding the base by reference keeps the whole chain above a class alive.
    Ref<TFakeClass> base_;
    TClassDefinition definition_;
};

// C derives from B and B from A. Members are initialised in the order they are declared, so a base
// has to stand above the class that uses it.
struct Chain {
    Ref<TFakeClass> a = Make<TFakeClass>(u"A", nullptr);
    Ref<TFakeClass> b = Make<TFakeClass>(u"B", a);
    Ref<TFakeClass> c = Make<TFakeClass>(u"C", b);
};

// Writes one line per table as table, alias and join type, followed by each predicate as its bind
// in brackets and left=right. A table joined to its base reads "B||inner join [] A.ID=B.ID", where
// the empty brackets mark a first predicate without a bind.
std::string FromText(TQuery& q) {
    std::string out;
    for (std::int32_t i = 0; i < q.Froms().Count(); ++i) {
        TQueryFrom* f = q.Froms().Get(i);
        out += Text(f->Table()) + "|" + Text(f->Alias()) + "|" + Text(f->JoinType());
        TQueryFromJoinOn* on = f->Predicates();
        for (std::int32_t k = 0; k < on->Count(); ++k)
            out += " [" + Text(on->Item(k)->Bind()) + "] " + Text(on->Item(k)->Left()) + "=" +
                   Text(on->Item(k)->Right());
        out += "\n";
    }
    return out;
}

// The query is given the lowest class C, but the root A comes first and each class below it is
// joined to the one above on ID. With the alias x, every table gets an alias of x, an underscore
// and its name, and the predicates use those aliases.
TEST(QueryDataClass, ClassChainJoinsOnTheKey) {
    Chain ch;
    Ref<TQuery> plain =
        Make<TQuery>(nullptr, TStorageArray{}, Ref<IDataClass>(ch.c.get()), String(), false);
    EXPECT_EQ(FromText(*plain),
              "A||\n"
              "B||inner join [] A.ID=B.ID\n"
              "C||inner join [] B.ID=C.ID\n");
    // The current table is the class passed in and not the root, so it is the last of the three.
    EXPECT_EQ(plain->CurrentFrom(), plain->Froms().Get(2));
    Ref<TQuery> aliased =
        Make<TQuery>(nullptr, TStorageArray{}, Ref<IDataClass>(ch.c.get()), u"x", false);
    EXPECT_EQ(FromText(*aliased),
              "A|x_A|\n"
              "B|x_B|inner join [] x_A.ID=x_B.ID\n"
              "C|x_C|inner join [] x_B.ID=x_C.ID\n");
    // Set only after the two queries above were built. The refusal comes from the constructor,
    // before any further call.
    ch.a->memory = true;
    EXPECT_EQ(MessageOf([&] {
                  Make<TQuery>(nullptr, TStorageArray{}, Ref<IDataClass>(ch.a.get()), String(),
                               false);
              }),
              "A label (A) is a memory data class. Query methods do not support memory data "
              "classes.");
}

// The last constructor argument selects the rights join: true gives an inner join with V_RIGHTS,
// false a left outer join with SYS$ACL. The monitored switch adds A$A as another left outer join.
// All of them use the key of the root class A, although both switches are set on B.
TEST(QueryDataClass, RightsAndAccessJoins) {
    Chain ch;
    ch.b->security = true;
    ch.b->monitored = true;
    Ref<TQuery> on =
        Make<TQuery>(nullptr, TStorageArray{}, Ref<IDataClass>(ch.b.get()), u"q", true);
    EXPECT_EQ(FromText(*on),
              "A|q_A|\n"
              "B|q_B|inner join [] q_A.ID=q_B.ID\n"
              "V_RIGHTS||inner join [] V_RIGHTS.ID=q_A.ID [and] V_RIGHTS.GRANTEE=''\n"
              "A$A||left outer join [] A$A.ID=q_A.ID [and] A$A.ACSUSR=''\n");
    ch.b->monitored = false;
    Ref<TQuery> off =
        Make<TQuery>(nullptr, TStorageArray{}, Ref<IDataClass>(ch.b.get()), String(), false);
    EXPECT_EQ(FromText(*off),
              "A||\n"
              "B||inner join [] A.ID=B.ID\n"
              "SYS$ACL||left outer join [] SYS$ACL.ID=A.ID\n");
    // A joined class adds no rights joins.
    off->Join(Ref<IDataClass>(ch.b.get()), u"j", u"left outer join");
    // Three tables were there already, and joining B brings in A and B. A sixth would mean that
    // the joined class had added a rights join of its own.
    EXPECT_EQ(off->Froms().Count(), 5);
    EXPECT_TRUE(off->HasDataClasssJoins());
}

// A custom class supplies its own statement, so no table is joined and the select text is copied
// from the definition. The query's text accordingly has no "from" part.
TEST(QueryDataClass, CustomClassCopiesItsStatements) {
    Chain ch;
    ch.a->custom = true;
    ch.a->GetDefinition()->GetSQL()->SetSelect(u"select 1");
    Ref<TQuery> q =
        Make<TQuery>(nullptr, TStorageArray{}, Ref<IDataClass>(ch.a.get()), String(), true);
    EXPECT_EQ(q->Froms().Count(), 0);
    EXPECT_EQ(Text(q->Sql()->GetSelect()), "select 1");
    EXPECT_EQ(Text(q->ToString()), R"({"sql":{"Select":"select 1"},"security":true})");
}

TEST(QueryDataClass, WriteTablesFollowTheChain) {
    Chain ch;
    ch.a->AddField(u"ID");
    ch.a->AddField(u"NAME");
    ch.b->AddField(u"EXTRA");
    Ref<TScriptedQuery> ins =
        Make<TScriptedQuery>(nullptr, TStorageArray{}, Ref<IDataClass>(ch.b.get()), u"x", false);
    // The key is given last and the other name in lower case. The insert must still put ID first
    // into both tables and find NAME in the base class A, so A receives ID and NAME while B
    // receives only ID.
    ins->Insert(std::vector<TParameterRec>{{u"name", Variant(u"n")}, {u"ID", Variant(7)}});
    TQueryTables& t = ins->WriteTables();
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(Text(t.Item(0)->Alias()), "x_A_A");
    EXPECT_EQ(Text(t.Item(1)->Alias()), "x_A_B");
    // The key goes first into every table; the value is written under the field's own name.
    ASSERT_EQ(t.Item(0)->ValueList().Count(), 2);
    EXPECT_EQ(Text(t.Item(0)->ValueList().Item(0)->Name()), "ID");
    EXPECT_EQ(Text(t.Item(0)->ValueList().Item(1)->Name()), "NAME");
    ASSERT_EQ(t.Item(1)->ValueList().Count(), 1);
    EXPECT_EQ(t.Item(1)->ValueList().Item(0)->Value().AsInt64(), 7);

    Ref<TScriptedQuery> upd = Make<TScriptedQuery>(nullptr, TStorageArray{},
                                                   Ref<IDataClass>(ch.b.get()), String(), false);
    EXPECT_EQ(
        MessageOf([&] {
            // EXTRA is a field of B and is accepted, then NOPE is found nowhere in the chain and
            // raises. The write slot is never reached, so the query stays unexecuted.
            upd->Update(std::vector<TParameterRec>{{u"EXTRA", Variant(1)}, {u"NOPE", Variant(2)}});
        }),
        "Invalid parameter! Paramemter NOPE in Query.values(...) does not exists in data "
        "class B passed to Query.update(...)");
    // Values before the failing one stay; without class tables only B was touched.
    ASSERT_EQ(upd->WriteTables().Count(), 1);
    EXPECT_EQ(Text(upd->WriteTables().Item(0)->Table()), "B");
    EXPECT_FALSE(upd->IsExecuted());
    // The search starts at the given class and goes up to its bases, ignoring case. It never goes
    // down, so A does not find EXTRA. Comparing pointers makes sure that the very field object of
    // A is returned.
    EXPECT_EQ(FindClassField(Ref<IDataClass>(ch.b.get()), u"name"),
              ch.a->GetFields()->ByName(u"NAME"));
    EXPECT_EQ(FindClassField(Ref<IDataClass>(ch.a.get()), u"EXTRA"), nullptr);
}

// Two unrelated classes in which the field OWNER of TASK points to PERSON by ID and brings its
// NAME along. The owner pointer refers to a field inside task and is valid as long as this struct
// keeps task alive.
struct LookupSetup {
    Ref<TFakeClass> person = Make<TFakeClass>(u"PERSON", nullptr);
    Ref<TFakeClass> task = Make<TFakeClass>(u"TASK", nullptr);
    TClassField* owner = nullptr;
    explicit LookupSetup(bool must, bool byRef = true) {
        person->AddField(u"ID");
        person->AddField(u"NAME");
        task->AddField(u"ID");
        task->AddField(u"SUBJECT", u"subject");
        owner = task->AddField(u"OWNER", u"owner", must);
        owner->SetKind(TFieldKind::LookUp);
        TClassFieldLookupDefinition* lookup = owner->GetLookUp();
        lookup->SetDataClass(u"PERSON");
        lookup->SetKeyField(u"ID");
        // When this is false the looked-up field is read from the owning table itself, and no
        // select source for PERSON is made.
        lookup->SetByReference(byRef);
        TClassField* name = lookup->GetFields()->Add();
        name->SetName(u"NAME");
        name->SetSource(u"PERSON");
        // The class name set above is not enough to build selects; the object must be attached as
        // well, which the assertion test undoes on purpose.
        lookup->SetDataClassObject(person.get());
    }
};

// A lookup field that must be filled gives an inner join, otherwise a left outer join is used so
// that tasks without an owner are kept. Three own fields and the looked-up NAME make four selects.
TEST(QueryDataClass, LookupJoinsOnceWithTheFieldsJoinKind) {
    for (bool must : {false, true}) {
        LookupSetup s(must);
        Ref<TQuery> q =
            Make<TQuery>(nullptr, TStorageArray{}, Ref<IDataClass>(s.task.get()), String(), false);
        std::vector<TQuerySelect> selects;
        SelectAll(selects, Ref<IDataClass>(s.task.get()), String(), String());
        ASSERT_EQ(selects.size(), 4u);
        EXPECT_EQ(Text(selects[2].FieldAlias), "OWNER");
        EXPECT_EQ(Text(selects[1].FieldAliasJS), "subject");
        // The alias of the joined class is made up of table, field and class name: TASK, OWNER and
        // PERSON. The selected column is named after the field and the looked-up field, as
        // OWNER_NAME.
        EXPECT_EQ(Text(selects[3].FieldSource), "TASK_OWNER_PERSON");
        EXPECT_EQ(Text(selects[3].FieldAlias), "OWNER_NAME");
        q->PrepareSelect(selects);
        // Preparing the same selects again must find the join already there; a second PERSON line
        // in the text below would show that it did not.
        q->PrepareSelect(selects);
        const std::string join = must ? "inner join" : "left outer join";
        EXPECT_EQ(FromText(*q),
                  "TASK||\n"
                  "PERSON|TASK_OWNER_PERSON|" +
                      join + " [] TASK.OWNER=TASK_OWNER_PERSON.ID\n");
    }
}

TEST(QueryDataClass, LookupWithoutItsClassIsAnAssertion) {
    LookupSetup s(false);
    // Takes away just the class object. The class name remains set, so the message can still say
    // that PERSON was expected.
    s.owner->GetLookUp()->SetDataClassObject(nullptr);
    try {
        SelectLookup(s.owner, u"TASK", u"OWNER", u"OWNER");
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(Text(e.Message())
                      .find("LookUp.DataClass object not initialized. Expecting class PERSON"),
                  std::string::npos);
    }
    // With the by-reference switch off no class object is needed for a join: the one select reads
    // from TASK, and as the last argument is empty the alias is plain NAME.
    LookupSetup flat(false, false);
    std::vector<TQuerySelect> sel = SelectLookup(flat.owner, u"TASK", u"OWNER", u"");
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(Text(sel[0].FieldSource), "TASK");
    EXPECT_EQ(Text(sel[0].FieldAlias), "NAME");
}

// SQLs fills the select list and the write tables before it calls the slot that raises on a plain
// query, so both can be inspected after the failure. The three selects are ID and NAME from A and
// EXTRA from B. The values to write carry no content, since only the shape of the statements
// matters.
TEST(QueryDataClass, StatementPreviewFields) {
    Chain ch;
    ch.a->AddField(u"ID");
    ch.a->AddField(u"NAME");
    ch.b->AddField(u"EXTRA");
    Ref<TQuery> q =
        Make<TQuery>(nullptr, TStorageArray{}, Ref<IDataClass>(ch.b.get()), String(), false);
    EXPECT_EQ(MessageOf([&] { q->SQLs(); }), "TQuery.ReadSQLs is not implemented in TQuery");
    ASSERT_EQ(q->SelectFields().Count(), 3);
    EXPECT_EQ(Text(q->SelectFields().Item(2)->Table()), "B");
    ASSERT_EQ(q->WriteTables().Count(), 2);
    EXPECT_EQ(q->WriteTables().Item(0)->ValueList().Count(), 1);  // NAME; ID is left out
    EXPECT_TRUE(q->WriteTables().Item(0)->ValueList().Item(0)->Value().IsEmpty());
}

}  // namespace
}  // namespace qz
