/*
 * Checks sets of right codes kept as comma-separated text, and catalogues whose rows give a code
 * or group a label and the codes it stands for. Set operations compare whole entries with letter
 * case, and their results are checked as exact strings, so order and stray commas matter. Init
 * fills a catalogue from a class name, a label, a document flag and additional rows, with Full in
 * front. MaximumRights depends on that row being first, while GetEffectiveRight expands groups by
 * looking up their rows.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/RightInfos.h"
#include "Common/Model/Rights.h"
#include "tests/model/SchemaFakes.h"

namespace qz {
namespace {

TEST(Rights, SetPlusCode) {
    struct Case {
        const char16_t* set;
        const char16_t* code;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"c,w", u"w", u"c,w"},            // held: unchanged
        {u"c,", u"w", u"c,w"},             // no second comma after a trailing one
        {u"", u"x", u"x"},                 // no comma in front of the first code
        {u"c,w", u"", u"c,w"},             // the empty code is always held
        {u"fc", u"c", u"fc,c"},            // whole entries only: fc does not hold c
        {u"Full", u"full", u"Full,full"},  // case counts
    };
    // The StringView argument adds one code; the next test adds whole sets.
    for (const Case& c : cases)
        EXPECT_EQ((TRights(c.set) + StringView(c.code)).ToString(), c.expected) << "set " << c.set;
}

TEST(Rights, SetOperations) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        const char16_t* plus;
        const char16_t* minus;
        const char16_t* intersect;
    };
    // Plus leaves the left text as it is and appends the missing codes in the order of the right
    // side: c,w plus w,x,c,y gives c,w,x,y. Minus and Intersect rebuild the text from the left
    // entries, so their results follow the left order and lose outer commas, as when ",c,w," minus
    // d gives "c,w".
    const Case cases[] = {
        {u"c,w,d", u"w", u"c,w,d", u"c,d", u"w"},
        {u"c,fc", u"c", u"c,fc", u"fc", u"c"},
        {u"c,w", u"w,x,c,y", u"c,w,x,y", u"", u"c,w"},
        {u"", u"a,b", u"a,b", u"", u""},
        {u",c,w,", u"d", u",c,w,d", u"c,w", u""},
        {u"c,,w", u"w", u"c,,w", u"c", u"w"},  // an empty code in between is dropped by minus
    };
    for (const Case& c : cases) {
        const TRights a(c.a);
        const TRights b(c.b);
        EXPECT_EQ((a + b).ToString(), c.plus) << c.a << " + " << c.b;
        EXPECT_EQ((a - b).ToString(), c.minus) << c.a << " - " << c.b;
        EXPECT_EQ(a.Intersect(b).ToString(), c.intersect) << c.a << " * " << c.b;
    }
    EXPECT_EQ((TRights(u"c,w,d") - StringView(u"w")).ToString(), u"c,d");
}

TEST(Rights, HaveAndEquality) {
    const TRights cw(u"c,w");
    EXPECT_TRUE(cw.Have(u"c"));
    EXPECT_TRUE(cw.Check(u"w"));
    EXPECT_TRUE(cw.Have(u""));
    EXPECT_FALSE(cw.Have(u"C"));
    EXPECT_FALSE(TRights(u"fc").Have(u"c"));
    EXPECT_FALSE(TRights(u"c,w").Have(u"c,w"));  // entries, never substrings
    EXPECT_TRUE(cw.CheckAny({u"x", u"w"}));
    EXPECT_FALSE(cw.CheckAny({u"x", u"d"}));
    // An empty list has no code that could match, so the answer is false, even though the empty
    // code on its own is always held.
    EXPECT_FALSE(cw.CheckAny({}));

    // Order does not count for equality.
    EXPECT_TRUE(TRights(u"c,w") == TRights(u"w,c"));
    // Both have two entries and c,w holds every entry of c,c, so comparing counts and looking in
    // one direction would wrongly call them equal.
    EXPECT_FALSE(TRights(u"c,c") == TRights(u"c,w"));
    EXPECT_FALSE(TRights(u"c,w") == TRights(u"c,w,d"));
    EXPECT_TRUE(TRights() == TRights::None);
    // All is the single group name Full, not a list of every code.
    EXPECT_EQ(TRights::All.ToString(), u"Full");
    EXPECT_TRUE(TRights().IsClear());
    EXPECT_FALSE(TRights::All.IsClear());
}

TEST(Rights, ArraysAndGroups) {
    // One comma at each end is dropped, but an empty entry in the middle is kept: "c,,w" gives
    // three entries and ",," gives none.
    EXPECT_EQ(TRights(u",c,w,").ToArray(), (TStringArray{u"c", u"w"}));
    EXPECT_EQ(TRights(u"").ToArray(), TStringArray{});
    EXPECT_EQ(TRights(u",,").ToArray(), TStringArray{});
    EXPECT_EQ(TRights(u"c,,w").ToArray(), (TStringArray{u"c", u"", u"w"}));
    // Building from an array skips empty codes and repeats, keeping the first place of each.
    EXPECT_EQ(TRights::FromArray({u"c", u"w", u"c", u"", u"d"}).ToString(), u"c,w,d");
    EXPECT_TRUE(TRights::FromArray({}).IsClear());
    EXPECT_EQ(TRights::FromAnsi("c,w").ToString(), u"c,w");

    // A group is told by its spelling alone, with no catalogue passed in: the accepted names start
    // with a capital letter.
    EXPECT_TRUE(TRights::IsRightsGroup(u"Full"));
    EXPECT_TRUE(TRights::IsRightsGroup(u"Readers"));
    EXPECT_FALSE(TRights::IsRightsGroup(u"fa"));
    EXPECT_FALSE(TRights::IsRightsGroup(u""));
    EXPECT_FALSE(TRights::IsRightsGroup(u"1x"));
}

TEST(Rights, AclUtils) {
    TAcl acl;
    EXPECT_EQ(TAclUtils::AceFind(acl, "u1"), nullptr);
    // The returned reference is read only before the next AceAdd, since growing the list may move
    // its entries.
    TAce& added = TAclUtils::AceAdd(acl, "u1");
    EXPECT_EQ(added.Grantee, "u1");
    EXPECT_TRUE(added.Allow.IsClear() && added.AllowEffective.IsClear() && added.Deny.IsClear() &&
                added.DenyEffective.IsClear());
    // Differs from u1 only in letter case and so becomes an entry of its own.
    TAclUtils::AceAdd(acl, "U1");
    ASSERT_EQ(acl.size(), 2u);
    EXPECT_EQ(TAclUtils::AceFind(acl, "U1"), &acl[1]);  // exact, case included
    EXPECT_EQ(TAclUtils::AceFind(acl, "u2"), nullptr);
}

struct CatalogueRow {
    const char16_t* label;
    const char16_t* right;
    const char16_t* effective;
};

// Compares the rows in order. A wrong count leaves this helper at once, so Get is not called past
// the end; the calling test still goes on.
void ExpectRows(const TRightInfos& infos, std::initializer_list<CatalogueRow> rows) {
    ASSERT_EQ(infos.Count(), static_cast<std::int32_t>(rows.size()));
    std::int32_t i = 0;
    for (const CatalogueRow& r : rows) {
        EXPECT_EQ(infos.Get(i)->Label(), r.label) << "row " << i;
        EXPECT_EQ(infos.Get(i)->Right(), r.right) << "row " << i;
        EXPECT_EQ(infos.Get(i)->Effective(), r.effective) << "row " << i;
        ++i;
    }
}

TEST(RightInfos, DocumentClassCatalogue) {
    Ref<TRightInfos> extra = Make<TRightInfos>();
    extra->Add(u"Approve", u"ap", TRights());
    // A group row, whose effective rights are the codes given here and not its own name.
    extra->Add(u"Reviewers", u"Reviewers", TRights(u"ap,w"));

    Ref<TRightInfos> infos = Make<TRightInfos>();
    infos->Init(u"MYDOC", u"Invoice", true, extra.get());
    // Additional rows come after the built-in ones. The Full row gathers the codes of the rows
    // below it, each once: ap comes from Approve, and Reviewers adds nothing because ap and w are
    // already there. Its group name is not included.
    ExpectRows(*infos, {
                           {u"Full rights", u"Full", u"w,d,f,m,o,fw,fa,fc,fd,fe,fi,fp,ap"},
                           {u"Change Invoice", u"w", u"w"},
                           {u"Delete Invoice", u"d", u"d"},
                           {u"Finalize Invoice", u"f", u"f"},
                           {u"Manage rights", u"m", u"m"},
                           {u"Manage ownership", u"o", u"o"},
                           {u"File Change (Check in/out)", u"fw", u"fw"},
                           {u"File Access", u"fa", u"fa"},
                           {u"File Create", u"fc", u"fc"},
                           {u"File Delete", u"fd", u"fd"},
                           {u"File Export", u"fe", u"fe"},
                           {u"File Import", u"fi", u"fi"},
                           {u"File Print", u"fp", u"fp"},
                           {u"Approve", u"ap", u"ap"},
                           {u"Reviewers", u"Reviewers", u"ap,w"},
                       });
    // Each row points back to the list that holds it.
    EXPECT_EQ(infos->Get(1)->RightInfos(), infos.get());
    EXPECT_EQ(infos->MaximumRights().ToString(), u"w,d,f,m,o,fw,fa,fc,fd,fe,fi,fp,ap");
}

TEST(RightInfos, SystemClassCatalogues) {
    Ref<TRightInfos> cls = Make<TRightInfos>();
    // Not a document class, so there are no file rights; this name gets a Create row, which the
    // other catalogues here lack.
    cls->Init(u"SYS$CLASS", u"Class", false, nullptr);
    ExpectRows(*cls, {{u"Full rights", u"Full", u"c,w,d,f,m,o"},
                      {u"Create Class", u"c", u"c"},
                      {u"Change Class", u"w", u"w"},
                      {u"Delete Class", u"d", u"d"},
                      {u"Finalize Class", u"f", u"f"},
                      {u"Manage rights", u"m", u"m"},
                      {u"Manage ownership", u"o", u"o"}});

    Ref<TRightInfos> app = Make<TRightInfos>();
    app->Init(u"SYS$APP", u"App", true, nullptr);  // a document class, but no file rights
    ExpectRows(*app, {{u"Full rights", u"Full", u"w,d,x,m,o"},
                      {u"Change App", u"w", u"w"},
                      {u"Delete App", u"d", u"d"},
                      {u"Execute", u"x", u"x"},
                      {u"Manage rights", u"m", u"m"},
                      {u"Manage ownership", u"o", u"o"}});

    Ref<TRightInfos> grantee = Make<TRightInfos>();
    // Has its own codes sql, s and p, the last two after the ownership row, and no Finalize row.
    grantee->Init(u"SYS$GRANTEE", u"User", false, nullptr);
    ExpectRows(*grantee, {{u"Full rights", u"Full", u"w,d,sql,m,o,s,p"},
                          {u"Change User", u"w", u"w"},
                          {u"Delete User", u"d", u"d"},
                          {u"Execute SQL/DDL", u"sql", u"sql"},
                          {u"Manage rights", u"m", u"m"},
                          {u"Manage ownership", u"o", u"o"},
                          {u"Manage storages", u"s", u"s"},
                          {u"Manage paswords", u"p", u"p"}});

    Ref<TRightInfos> lower = Make<TRightInfos>();  // names compare exactly
    lower->Init(u"sys$app", u"x", false, nullptr);
    // The lower-case name gets the ordinary rows, so index 3 is Finalize, where SYS$APP has
    // Execute.
    EXPECT_EQ(lower->Get(3)->Label(), u"Finalize x");
}

// The catalogue of a class object: its name, label and type, and its definition's additional
// rights.
class TLabelledClass : public test::TSchemaTestClass {
  public:
    TLabelledClass(const String& name, const String& label)
        : TSchemaTestClass(name), label_(label) {}
    // The label ends up in row texts such as "Change Invoice".
    String GetLabel() override { return label_; }

  private:
    String label_;
};

TEST(RightInfos, InitFromTheDataClass) {
    Ref<TLabelledClass> cls = Make<TLabelledClass>(u"MYDOC", u"Invoice");
    cls->document = true;
    cls->definition->GetRightsAdditional()->Add(u"Approve Invoice", u"ap", TRights());
    Ref<TRightInfos> infos = Make<TRightInfos>();
    infos->Init(cls.get());
    // Full, five general rights and seven file rights make 13 rows, and the additional one from
    // the definition makes 14.
    ASSERT_EQ(infos->Count(), 14);
    EXPECT_EQ(infos->Get(0)->Effective(), u"w,d,f,m,o,fw,fa,fc,fd,fe,fi,fp,ap");
    EXPECT_EQ(infos->Get(1)->Label(), u"Change Invoice");
    EXPECT_EQ(infos->Get(13)->Label(), u"Approve Invoice");

    // With document left unset the seven file rows are missing, which leaves Full and the five
    // general rights.
    Ref<TLabelledClass> plain = Make<TLabelledClass>(u"NOTE", u"Note");
    Ref<TRightInfos> few = Make<TRightInfos>();
    few->Init(plain.get());
    EXPECT_EQ(few->Count(), 6);
    EXPECT_EQ(few->MaximumRights().ToString(), u"w,d,f,m,o");
}

TEST(RightInfos, AddInsertAndExpansion) {
    Ref<TRightInfos> infos = Make<TRightInfos>();
    infos->Add(u"Create", u"c", TRights());
    // Names Readers before that row exists. This works because groups are expanded when asked for,
    // not when added.
    infos->Add(u"Writers", u"Writers", TRights(u"w,Readers,Nobody"));
    infos->Add(u"Readers", u"Readers", TRights(u"r,fa"));
    infos->Insert(0, u"Empty group", u"Empty", TRights());  // kept empty as given
    EXPECT_EQ(infos->Get(0)->Effective(), u"");
    EXPECT_EQ(infos->Get(1)->Effective(), u"c");  // Add: the code itself

    // Writers gives w, then Readers gives r and fa, then Nobody stays as a name, and c follows
    // from the set itself.
    EXPECT_EQ(infos->GetEffectiveRight(TRights(u"Writers,c")).ToString(),
              u"w,r,fa,Nobody,c");  // a group without a row stays as its name
    EXPECT_EQ(infos->GetEffectiveRight(TRights()).ToString(), u"");
    EXPECT_EQ(infos->GetByRight(u"Readers"), infos->Get(3));
    EXPECT_EQ(infos->GetByRight(u"readers"), nullptr);
    // FullRights joins the effective codes of the rows in order without expanding groups, so
    // Readers remains as a name and its codes r and fa come later from its own row.
    EXPECT_EQ(infos->FullRights().ToString(), u"c,w,Readers,Nobody,r,fa");

    // A group that leads back to itself ends.
    infos->Add(u"Loop", u"Loop", TRights(u"Loop2,x"));
    infos->Add(u"Loop2", u"Loop2", TRights(u"Loop,y"));
    // Loop leads to Loop2 and x, and Loop2 to Loop and y. The second Loop is already being
    // expanded and stays as a name, which gives Loop, y, x.
    EXPECT_EQ(infos->GetEffectiveRight(TRights(u"Loop")).ToString(), u"Loop,y,x");
}

TEST(RightInfos, MaximumRightsNeedsFullOnTop) {
    Ref<TRightInfos> infos = Make<TRightInfos>();
    EXPECT_THROW(infos->MaximumRights(), EAssertionFailed);  // empty
    infos->Add(u"Create", u"c", TRights());
    // Caught by hand, since the message and the line number of the assertion are checked as well
    // as its type.
    try {
        infos->MaximumRights();
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(
            String(e.Message()).find(u"Full right group must be first in AvailableRights list."),
            String::npos);
        // Compared as a fixed number, so the error has to keep reporting this line.
        EXPECT_EQ(e.Line(), 736);
    }
    // FullRights is worked out before the insert takes place, so it covers the Create row alone
    // and gives c.
    infos->Insert(0, u"Full rights", u"Full", infos->FullRights());
    EXPECT_EQ(infos->MaximumRights().ToString(), u"c");
}

TEST(RightInfos, AssignAndText) {
    Ref<TRightInfos> source = Make<TRightInfos>();
    source->Init(u"T", u"L", false, nullptr);
    Ref<TRightInfos> copy = Make<TRightInfos>();
    // A row that must be gone after Assign, which replaces the contents and does not append.
    copy->Add(u"old", u"z", TRights());
    copy->Assign(source.get());
    ASSERT_EQ(copy->Count(), source->Count());
    for (std::int32_t i = 0; i < copy->Count(); ++i) {
        EXPECT_EQ(copy->Get(i)->Label(), source->Get(i)->Label());
        EXPECT_EQ(copy->Get(i)->Effective(), source->Get(i)->Effective());
        // The copied rows belong to the new list, not to the source.
        EXPECT_EQ(copy->Get(i)->RightInfos(), copy.get());
    }
    // Clearing the target before copying would empty the list here, as both are the same object.
    copy->Assign(copy.get());  // onto itself: kept
    EXPECT_EQ(copy->Count(), source->Count());
    copy->Assign(nullptr);
    EXPECT_EQ(copy->Count(), 0);

    // The catalogue is a simple list of its rows: a bare JSON array.
    Ref<TRightInfos> small = Make<TRightInfos>();
    small->Add(u"Change X", u"w", TRights());
    small->Add(u"Group", u"G", TRights(u"w,d"));
    EXPECT_EQ(ObjectToString(small.get(), soWriteText),
              u"[{\"Label\":\"Change X\",\"Right\":\"w\",\"Effective\":\"w\"},"
              u"{\"Label\":\"Group\",\"Right\":\"G\",\"Effective\":\"w,d\"}]");
    Ref<TRightInfos> read = Make<TRightInfos>();
    // Keys are read in any order and letter case: the second row has a lower-case right before its
    // label.
    StringToObject(
        u"[{\"Label\":\"Full rights\",\"Right\":\"Full\",\"Effective\":\"c,w\"},"
        u"{\"right\":\"c\",\"label\":\"Create\"}]",
        read.get(), soReadText);
    ASSERT_EQ(read->Count(), 2);
    EXPECT_EQ(read->MaximumRights().ToString(), u"c,w");
    EXPECT_EQ(read->Get(1)->Right(), u"c");
    EXPECT_EQ(read->Get(1)->Effective(), u"");  // as read: not filled in
    // Unlike rows made by Init or Assign, rows that were read have no link back to their list.
    EXPECT_EQ(read->Get(1)->RightInfos(), nullptr);
}

}  // namespace
}  // namespace qz
