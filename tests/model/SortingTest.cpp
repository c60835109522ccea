/*
 * Checks the lists that describe how data is sorted, grouped and summed up, and a single filter
 * condition. An item that changes tells its list, which sets its modified flag and calls the
 * change handler; the tests clear the flag before the step they measure. The lists look alike but
 * follow different rules: sorting matches fields ignoring case and copies data classes on Assign,
 * while grouping and summary match with case and drop them. In the text forms a missing key reads
 * back as its default.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/Filtering.h"
#include "Common/Model/Grouping.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/Sorting.h"
#include "Common/Model/Summary.h"
#include "tests/model/ModelTestSupport.h"

namespace qz {
namespace {

// Counts the calls of a list's change handler and checks the sender.
struct ChangeCounter {
    int calls = 0;
    // Kept only to compare identity with the list under test; the tests never dereference it.
    TObject* lastSender = nullptr;
    // The returned handler holds this counter's address, so the counter must not be moved or
    // destroyed while the list may still call it.
    TNotifyEvent Handler() {
        return [this](TObject* sender) {
            ++calls;
            lastSender = sender;
        };
    }
};

TEST(Sorting, AddFoldsFieldsIgnoringCase) {
    Ref<TSorting> s = Make<TSorting>();
    s->Add(u"CLS", u"NAME", u"asc");
    Ref<ISortingItem> item = s->Add(u"name", u"desc");
    ASSERT_EQ(s->Count(), 1);
    // Add returns the list's own item, not a copy, so a change made through the result is a change
    // in the list.
    EXPECT_EQ(item, s->Get(0));
    EXPECT_EQ(item->GetField(), u"name");  // the field as the last call wrote it
    EXPECT_EQ(item->GetDataClass(), u"");  // emptied by the form without a data class
    EXPECT_EQ(item->GetSort(), u"desc");
    EXPECT_TRUE(s->Exists(u"NAME"));
    EXPECT_EQ(s->Get(u"Name"), item);
    EXPECT_FALSE(s->Exists(u"other"));
    // An unknown name answers null, whereas a position out of range throws. With one item, index 1
    // is already past the end.
    EXPECT_EQ(s->Get(u"other"), nullptr);
    EXPECT_THROW(s->Get(1), EArgumentOutOfRange);
    EXPECT_THROW(s->Get(-1), EArgumentOutOfRange);
}

TEST(Sorting, SettersMarkTheListOnRealChangesOnly) {
    Ref<TSorting> s = Make<TSorting>();
    ChangeCounter counter;
    s->SetOnChange(counter.Handler());
    Ref<ISortingItem> item = s->Add(u"a", u"asc");  // field and sort change: two calls
    EXPECT_EQ(counter.calls, 2);
    // The handler receives the list as sender, not the item whose setter was called.
    EXPECT_EQ(counter.lastSender, static_cast<TObject*>(s.get()));
    EXPECT_TRUE(s->IsModified());

    s->IsModified(false);
    EXPECT_EQ(counter.calls, 2);  // clearing the flag calls nobody
    // Setting a value that is already there neither marks the list nor calls the handler.
    item->SetSort(u"asc");
    item->SetField(u"a");
    EXPECT_FALSE(s->IsModified());
    item->SetSort(u"ASC");  // case counts
    EXPECT_TRUE(s->IsModified());
    EXPECT_EQ(counter.calls, 3);

    s->IsModified(false);
    s->Clear();  // clearing does not mark the list
    EXPECT_FALSE(s->IsModified());
    EXPECT_EQ(counter.calls, 3);

    // Items made alone tell nobody; Assign stores silently.
    Ref<TSortingItem> alone = Make<TSortingItem>();
    alone->SetField(u"x");
    Ref<ISortingItem> kept = s->Add(u"k", u"asc");
    s->IsModified(false);
    // The field changes from "k" to "x", yet the flag stays clear: unlike the setters, Assign
    // bypasses the notification.
    kept->Assign(Ref<ISortingItem>(alone));
    EXPECT_EQ(kept->GetField(), u"x");
    EXPECT_FALSE(s->IsModified());
    // Assigning null empties the item; it is not ignored.
    kept->Assign(Ref<ISortingItem>());
    EXPECT_EQ(kept->GetField(), u"");
    EXPECT_EQ(kept->GetSort(), u"");
}

TEST(Sorting, TextForm) {
    Ref<TSorting> s = Make<TSorting>();
    EXPECT_EQ(s->ToString(), u"[]");
    s->Add(u"CLS", u"NAME", u"asc");
    // An empty sort direction leaves its key out, and reading such an entry gives an empty string
    // again, not "asc".
    s->Add(u"DATE", u"");
    EXPECT_EQ(
        s->ToString(),
        u"[{\"dataClass\":\"CLS\",\"field\":\"NAME\",\"sort\":\"asc\"},{\"field\":\"DATE\"}]");

    Ref<TSorting> read = Make<TSorting>();
    read->Add(u"old", u"asc");
    // The second entry spells its key "DATACLASS" and still fills the data class, so key names are
    // matched ignoring case. The "old" item must be gone afterwards.
    read->FromString(
        u"[{\"field\":\"F1\",\"sort\":\"desc\"},{\"DATACLASS\":\"C\",\"field\":\"F2\"}]");
    ASSERT_EQ(read->Count(), 2);
    EXPECT_EQ(read->Get(0)->GetField(), u"F1");
    EXPECT_EQ(read->Get(0)->GetDataClass(), u"");
    EXPECT_EQ(read->Get(0)->GetSort(), u"desc");
    EXPECT_EQ(read->Get(1)->GetDataClass(), u"C");
    EXPECT_EQ(read->Get(1)->GetSort(), u"");
    EXPECT_FALSE(read->Exists(u"old"));
    // Items read belong to the list.
    read->IsModified(false);
    read->Get(0)->SetSort(u"asc");
    EXPECT_TRUE(read->IsModified());
}

// A read request carries the list as "sort", written in place; with no keys there is no key.
TEST(Sorting, InsideARequest) {
    Ref<TSorting> sorting = Make<TSorting>();
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"CLS", Variant(u"INV"));
    // The bag refers to the list itself and takes no snapshot: the key added further down appears
    // in the second text without touching the bag again.
    bag->Add(u"sort", Variant(Ref<ISorting>(sorting)));
    test::TFrameLike frame;
    frame.cmd = u"read";
    frame.params = Ref<IParameters>(bag);
    // An empty list drops its "value" key here but the named entry stays, although the same list
    // writes "[]" when asked for its own text.
    EXPECT_EQ(ObjectToString(&frame, soWriteText),
              u"{\"cmd\":\"read\",\"params\":[{\"name\":\"CLS\",\"value\":\"INV\"},"
              u"{\"name\":\"sort\"}]}");
    sorting->Add(u"NAME", u"desc");
    EXPECT_EQ(ObjectToString(&frame, soWriteText),
              u"{\"cmd\":\"read\",\"params\":[{\"name\":\"CLS\",\"value\":\"INV\"},"
              u"{\"name\":\"sort\",\"value\":[{\"field\":\"NAME\",\"sort\":\"desc\"}]}]}");
}

TEST(Sorting, AssignAndAppend) {
    Ref<TSorting> source = Make<TSorting>();
    source->Add(u"C1", u"A", u"asc");
    source->Add(u"C2", u"B", u"desc");
    Ref<TSortingItem> foreign = Make<TSortingItem>();
    foreign->SetField(u"a");  // folds into A when copied
    foreign->SetSort(u"desc");
    // Append stores the very object it is given and does not look for a matching field, so "a"
    // stands beside "A" and the count becomes 3.
    EXPECT_EQ(source->Append(foreign.get()), Ref<ISortingItem>(foreign));
    EXPECT_EQ(source->Count(), 3);
    EXPECT_EQ(foreign->Parent(), nullptr);  // Append leaves the parent alone
    // Null is passed back and adds nothing.
    EXPECT_EQ(source->Append(nullptr), nullptr);
    EXPECT_EQ(source->Count(), 3);

    Ref<TSorting> copy = Make<TSorting>();
    copy->Add(u"gone", u"asc");
    // Copying folds fields as Add does. The source holds A/asc/C1, B/desc/C2 and a/desc: the third
    // overwrites the first in place, leaving "a" at position 0 and B at position 1, two items from
    // three.
    copy->Assign(Ref<ISorting>(source));
    ASSERT_EQ(copy->Count(), 2);
    EXPECT_EQ(copy->Get(0)->GetDataClass(), u"");  // from the foreign a: folded, data class ""
    EXPECT_EQ(copy->Get(0)->GetField(), u"a");
    EXPECT_EQ(copy->Get(0)->GetSort(), u"desc");
    EXPECT_EQ(copy->Get(1)->GetDataClass(), u"C2");
    EXPECT_EQ(copy->Get(1)->GetSort(), u"desc");
    EXPECT_NE(copy->Get(1), source->Get(1));  // copies

    // Source and target are the same object here, so emptying the target before copying would lose
    // everything.
    copy->Assign(Ref<ISorting>(copy));  // onto itself: kept
    EXPECT_EQ(copy->Count(), 2);
    copy->Assign(Ref<ISorting>());
    EXPECT_EQ(copy->Count(), 0);
}

TEST(Sorting, ItemsOutlivingTheirListTellNobody) {
    Ref<ISortingItem> survivor;
    {
        Ref<TSorting> s = Make<TSorting>();
        survivor = s->Add(u"a", u"asc");
        Ref<ISortingItem> cleared = s->Add(u"b", u"asc");
        s->Clear();
        // Clear cuts the link from item to list even though a caller still holds the item.
        EXPECT_EQ(static_cast<TSortingItem*>(cleared.get())->Parent(), nullptr);
        // This reference outlives the block while the list does not. The list has to detach its
        // items when it goes, or the SetSort below would notify a destroyed object.
        survivor = s->Add(u"c", u"asc");
    }
    survivor->SetSort(u"desc");  // the list is gone: nothing to tell
    EXPECT_EQ(survivor->GetSort(), u"desc");
}

// Case decides here, so "NAME" and "name" are two groups and "Name" matches neither; the sorting
// list would have folded them into one.
TEST(Grouping, AddComparesWithCaseAndAlwaysMarks) {
    Ref<TGrouping> g = Make<TGrouping>();
    ChangeCounter counter;
    g->SetOnChange(counter.Handler());
    g->Add(u"NAME");
    g->Add(u"name");
    EXPECT_EQ(g->Count(), 2);
    EXPECT_FALSE(g->Exists(u"Name"));
    EXPECT_TRUE(g->Exists(u"NAME"));
    EXPECT_EQ(g->Get(u"name"), g->Get(1));

    g->IsModified(false);
    const int before = counter.calls;
    Ref<IGroupingItem> same = g->Add(u"NAME");  // nothing changes in the item
    EXPECT_EQ(g->Count(), 2);
    EXPECT_EQ(same, g->Get(0));
    EXPECT_TRUE(g->IsModified());
    // Exactly one call, although the existing item kept its values: here Add itself marks the
    // list, so adding the same field again still counts as a change.
    EXPECT_EQ(counter.calls, before + 1);
    EXPECT_EQ(counter.lastSender, static_cast<TObject*>(g.get()));
}

TEST(Grouping, AssignKeepsFieldsAndTheSourceFlag) {
    Ref<TGrouping> source = Make<TGrouping>();
    source->Add(u"A")->SetDataClass(u"C1");
    source->Add(u"B");
    source->IsModified(false);
    Ref<TGrouping> copy = Make<TGrouping>();
    ChangeCounter counter;
    copy->SetOnChange(counter.Handler());
    // The copy is filled by adds, which mark it and call the handler. The source's flag has to be
    // taken over after them, or the copy would end up marked.
    copy->Assign(Ref<IGrouping>(source));
    ASSERT_EQ(copy->Count(), 2);
    EXPECT_EQ(copy->Get(0)->GetFieldName(), u"A");
    EXPECT_EQ(copy->Get(0)->GetDataClass(), u"");  // data classes are not copied
    EXPECT_FALSE(copy->IsModified());              // the source's flag, taken over
    EXPECT_GT(counter.calls, 0);                   // the adds did call the handler

    source->IsModified(true);
    copy->Assign(Ref<IGrouping>(source));
    EXPECT_TRUE(copy->IsModified());

    Ref<IGroupingItem> item = copy->Get(0);
    // Null empties a single item, and further down a whole list.
    item->Assign(Ref<IGroupingItem>());
    EXPECT_EQ(item->GetFieldName(), u"");
    copy->Assign(Ref<IGrouping>());
    EXPECT_EQ(copy->Count(), 0);
}

TEST(Grouping, StreamForm) {
    Ref<TGrouping> g = Make<TGrouping>();
    g->Add(u"F1")->SetDataClass(u"CLS");
    g->Add(u"F2");
    TMemoryStream stream;
    g->SaveToStream(stream);
    // Bytes gives the raw UTF-8 content, hence the narrow literal. "dataClass" comes before
    // "field" although it was set later: key order does not follow the order of the calls.
    EXPECT_EQ(stream.Bytes(), "[{\"dataClass\":\"CLS\",\"field\":\"F1\"},{\"field\":\"F2\"}]");

    TMemoryStream input;
    input.WriteBytes(
        "[{\"field\":\"Gr\\u00fc\\u00dfe\"},{\"field\":\"\xC3\xA9t\xC3\xA9\",\"dataClass\":\"X\"}"
        "]");
    Ref<TGrouping> read = Make<TGrouping>();
    read->Add(u"old");
    read->LoadFromStream(input);  // the whole content, wherever the position stands
    ASSERT_EQ(read->Count(), 2);
    EXPECT_EQ(read->Get(0)->GetFieldName(), u"Gr\u00fc\u00dfe");
    EXPECT_EQ(read->Get(1)->GetFieldName(), u"\u00e9t\u00e9");
    EXPECT_EQ(read->Get(1)->GetDataClass(), u"X");
}

TEST(Summary, AddComparesWithCase) {
    Ref<TSummary> s = Make<TSummary>();
    Ref<ISummaryItem> first = s->Add(u"NAME", skCount, spGroup, u"0");
    s->Add(u"name", skMax, spFooter, u"");
    EXPECT_EQ(s->Count(), 2);
    EXPECT_FALSE(s->Exists(u"Name"));
    // The field alone identifies an item: data class "C" differs from the empty one, yet the first
    // item is reused, with its class, kind, position and format overwritten.
    Ref<ISummaryItem> again = s->Add(u"C", u"NAME", skMin, spGroupFooter, u"#");
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->GetDataClass(), u"C");
    EXPECT_EQ(first->GetKind(), skMin);
    EXPECT_EQ(first->GetPosition(), spGroupFooter);
    EXPECT_EQ(first->GetFormat(), u"#");

    Ref<TSummaryItem> fresh = Make<TSummaryItem>();
    // A new item starts as a sum in the footer. These defaults also explain the text form, where
    // skSum is the kind left out.
    EXPECT_EQ(fresh->GetKind(), skSum);
    EXPECT_EQ(fresh->GetPosition(), spFooter);

    ChangeCounter counter;
    s->SetOnChange(counter.Handler());
    s->IsModified(false);
    // Both setters repeat the values from the second Add, so nothing is marked; only the move to
    // spGroup below counts, as one call.
    first->SetPosition(spGroupFooter);
    first->SetKind(skMin);
    EXPECT_FALSE(s->IsModified());
    first->SetPosition(spGroup);
    EXPECT_TRUE(s->IsModified());
    EXPECT_EQ(counter.calls, 1);
}

TEST(Summary, TextForm) {
    Ref<TSummary> s = Make<TSummary>();
    EXPECT_EQ(s->ToString(), u"[]");
    s->Add(u"AMOUNT", skSum, spGroup, u"");
    // skNone has to be written out: the default is skSum, so a missing "kind" would turn this item
    // into a sum when read.
    s->Add(u"CLS", u"QTY", skNone, spFooter, u"0.00");
    s->Add(u"N", skAverage, spFooter, u"");
    // The first item is in spGroup but its text shows only the field, because neither the default
    // kind nor any position is written.
    EXPECT_EQ(s->ToString(),
              u"[{\"field\":\"AMOUNT\"},"
              u"{\"dataClass\":\"CLS\",\"field\":\"QTY\",\"kind\":\"skNone\",\"format\":\"0.00\"},"
              u"{\"field\":\"N\",\"kind\":\"skAverage\"}]");

    Ref<TSummary> read = Make<TSummary>();
    read->FromString(
        u"[{\"field\":\"AMOUNT\"},{\"field\":\"Q\",\"kind\":\"skMax\"},"
        u"{\"field\":\"R\",\"kind\":\"skCount\",\"format\":\"x\"}]");
    ASSERT_EQ(read->Count(), 3);
    EXPECT_EQ(read->Get(0)->GetKind(), skSum);  // absent: the declared default
    EXPECT_EQ(read->Get(0)->GetPosition(), spFooter);
    EXPECT_EQ(read->Get(1)->GetKind(), skMax);
    EXPECT_EQ(read->Get(2)->GetKind(), skCount);
    EXPECT_EQ(read->Get(2)->GetFormat(), u"x");

    // The position does not travel: spGroup comes back as spFooter.
    Ref<TSummary> back = Make<TSummary>();
    back->FromString(s->ToString());
    EXPECT_EQ(back->Get(0)->GetPosition(), spFooter);
    EXPECT_EQ(back->Get(1)->GetKind(), skNone);
}

TEST(Summary, AssignDropsDataClasses) {
    Ref<TSummary> source = Make<TSummary>();
    source->Add(u"C", u"F", skMax, spGroup, u"#");
    Ref<TSummary> copy = Make<TSummary>();
    // Kind, position and format arrive in the copy and only the data class is lost. Assign thus
    // keeps spGroup, which the text form would drop.
    copy->Assign(Ref<ISummary>(source));
    ASSERT_EQ(copy->Count(), 1);
    Ref<ISummaryItem> item = copy->Get(0);
    EXPECT_EQ(item->GetDataClass(), u"");
    EXPECT_EQ(item->GetField(), u"F");
    EXPECT_EQ(item->GetKind(), skMax);
    EXPECT_EQ(item->GetPosition(), spGroup);
    EXPECT_EQ(item->GetFormat(), u"#");

    item->Assign(Ref<ISummaryItem>());
    EXPECT_EQ(item->GetField(), u"");
    // An item emptied by a null Assign has the kind skNone, not the skSum of a newly made one.
    EXPECT_EQ(item->GetKind(), skNone);
    EXPECT_EQ(item->GetPosition(), spFooter);
    // Assigning the list to itself must keep its item, so the source may not be cleared as the
    // target.
    copy->Assign(Ref<ISummary>(copy));
    EXPECT_EQ(copy->Count(), 1);
}

TEST(Filtering, OperatorWordAndDefaults) {
    Ref<TFiltering> f = Make<TFiltering>();
    EXPECT_EQ(f->GetOperator(), coEqual);
    EXPECT_EQ(f->GetField(), u"");
    EXPECT_TRUE(f->GetValue().IsEmpty());

    f->SetField(u"NAME");
    f->SetValue(Variant(u"x"));
    EXPECT_EQ(ObjectToString(f.get(), soWriteText), u"{\"field\":\"NAME\",\"value\":\"x\"}");
    // The two option sets differ when writing: soWriteText leaves out the default operator, while
    // soReadText spells it out as "equal".
    EXPECT_EQ(ObjectToString(f.get(), soReadText),
              u"{\"field\":\"NAME\",\"operator\":\"equal\",\"value\":\"x\"}");
    // Operators are written as words, "not equal" with a space, unlike the summary's kinds, which
    // appear under their constant names.
    f->SetOperator(coNotEqual);
    EXPECT_EQ(ObjectToString(f.get(), soWriteText),
              u"{\"field\":\"NAME\",\"operator\":\"not equal\",\"value\":\"x\"}");

    Ref<TFiltering> read = Make<TFiltering>();
    // Starting from coLike shows that a missing operator resets the filter to coEqual and does not
    // just leave the old one standing.
    read->SetOperator(coLike);
    StringToObject(u"{\"field\":\"F\",\"value\":5}", read.get(), soReadText);
    EXPECT_EQ(read->GetOperator(), coEqual);  // absent: read back as coEqual
    EXPECT_EQ(read->GetField(), u"F");
    EXPECT_EQ(read->GetValue().AsInt64(), 5);
    StringToObject(u"{\"operator\":\"not equal\"}", read.get(), soReadText);
    EXPECT_EQ(read->GetOperator(), coNotEqual);
}

}  // namespace
}  // namespace qz
