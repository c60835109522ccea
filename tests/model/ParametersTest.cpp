/*
 * Exercises the in-memory behaviour of TParameters, an ordered bag of entries that carry a name, a
 * value and a kind. A test builds its own bag, changes it through calls such as Add, Append,
 * Assign, Delete or Sort, then reads it back by position or by name. Lookups by name are expected
 * to ignore case and to answer with the first match, so where duplicates or order matter the whole
 * name list is compared through Names. Nothing is shared between tests, so their order is free.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/Parameters.h"
#include "tests/support/JSONRoadStates.h"

namespace qz {
namespace {

// Goes by position rather than by name, so duplicates and the spelling as stored both show up in
// the result.
std::vector<String> Names(TParameters& bag) {
    std::vector<String> names;
    for (std::int32_t i = 0; i < bag.Count(); ++i) names.push_back(bag.Get(i)->GetName());
    return names;
}

// Each row starts from CLS = "Document" with kind "class". Adding "cls" must leave one entry,
// still spelled CLS and still of kind "class", but with the value 7. Adding "CLS2" must give a
// second entry and leave the first at "Document".
TEST(Parameters, AddOverwritesIgnoringCaseAndKeepsFirstNameAndKind) {
    struct Case {
        const char16_t* second;  // name given to the second Add
        std::int32_t count;      // entries afterwards
        const char16_t* name0;   // name of the first entry
    };
    const Case cases[] = {
        {u"cls", 1, u"CLS"},  {u"Cls", 1, u"CLS"},      {u"CLS", 1, u"CLS"},
        {u"CLS2", 2, u"CLS"}, {u"\u00e7ls", 2, u"CLS"},  // only A to Z ignore case
    };
    for (const Case& c : cases) {
        Ref<TParameters> bag = Make<TParameters>();
        bag->Add(u"CLS", Variant(u"Document"), u"class");
        bag->Add(c.second, Variant(7));
        EXPECT_EQ(bag->Count(), c.count) << StringToUtf8(c.second);
        EXPECT_EQ(bag->Get(0)->GetName(), c.name0);
        EXPECT_EQ(bag->Get(0)->GetKind(), u"class");
        // One entry means the second Add landed on the first one, so the old name must answer with
        // 7. With two entries the old value has to survive beside the new one.
        if (c.count == 1) {
            EXPECT_EQ(bag->Value(u"cls"), Variant(7));
        } else {
            EXPECT_EQ(bag->Value(u"cls"), Variant(u"Document"));
            EXPECT_EQ(bag->Value(c.second), Variant(7));
        }
    }
}

TEST(Parameters, KindIsGivenOnlyToANewEntry) {
    Ref<TParameters> bag = Make<TParameters>();
    // A literal is a pointer, and C++ ranks the built-in pointer to bool conversion above a
    // conversion to a class such as String. The next call passes a ready String, so both ways of
    // giving a kind are covered.
    bag->Add(u"a", Variant(1), u"first");  // a literal kind must not pick the Boolean overload
    bag->Add(u"A", Variant(2), String(u"second"));
    ASSERT_EQ(bag->Count(), 1);
    EXPECT_EQ(bag->Get(0)->GetKind(), u"first");
    EXPECT_EQ(bag->Value(0), Variant(2));
}

// Append by reference adds entries without looking for their names, unlike Add. The list grows
// from ID to ID, id and then to ID, id, id, x. Delete has to take out all three spellings of the
// name at once, which leaves x.
TEST(Parameters, AppendOfEntriesKeepsDuplicatesAndDeleteRemovesAll) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"ID", Variant(1), u"k1");
    Ref<TParameters> other = Make<TParameters>();
    other->Add(u"id", Variant(2), u"k2");
    other->Add(u"x", Variant(3));
    bag->Append(*other->Parameter(0));
    EXPECT_EQ(Names(*bag), (std::vector<String>{u"ID", u"id"}));
    EXPECT_EQ(bag->Get(1)->GetKind(), u"k2");
    EXPECT_EQ(bag->Value(u"iD"), Variant(1));  // the first one answers
    EXPECT_EQ(bag->Get(u"Id")->GetValue(), Variant(1));
    bag->Append(*other);  // whole bag: duplicates again
    EXPECT_EQ(Names(*bag), (std::vector<String>{u"ID", u"id", u"id", u"x"}));
    bag->Delete(u"ID");
    EXPECT_EQ(Names(*bag), (std::vector<String>{u"x"}));
    EXPECT_FALSE(bag->Exists(u"id"));
}

// Handing over a Ref<IParameters> instead of a bag by reference picks an overload with other
// rules. Here "id" overwrites ID in place, giving it the value 2 while its kind stays k1, and
// "New" arrives without the kind k3 it had in the source.
TEST(Parameters, AppendOfAnInterfaceOverwritesAndDropsKinds) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"ID", Variant(1), u"k1");
    Ref<TParameters> other = Make<TParameters>();
    other->Add(u"id", Variant(2), u"k2");
    other->Add(u"New", Variant(3), u"k3");
    bag->Append(Ref<IParameters>(other));
    EXPECT_EQ(Names(*bag), (std::vector<String>{u"ID", u"New"}));
    EXPECT_EQ(bag->Value(u"id"), Variant(2));
    EXPECT_EQ(bag->Get(0)->GetKind(), u"k1");
    EXPECT_EQ(bag->Get(1)->GetKind(), u"");
    bag->Append(Ref<IParameters>());  // nothing
    EXPECT_EQ(bag->Count(), 2);
}

// The source ends as A=1, B=2, a=3, because Append by reference lets the third entry in beside the
// first. Assign folds "a" onto A, so the copy holds A=3 and B=2 in the order of first appearance,
// and the earlier entry "old" is gone.
TEST(Parameters, AssignCollapsesDuplicateNames) {
    Ref<TParameters> source = Make<TParameters>();
    source->Add(u"A", Variant(1), u"kind");
    source->Add(u"B", Variant(2));
    source->Append(*Make<TParameters>());  // no-op
    Ref<TParameters> extra = Make<TParameters>();
    extra->Add(u"a", Variant(3));
    source->Append(*extra);
    ASSERT_EQ(source->Count(), 3);

    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"old", Variant(0));
    bag->Assign(Ref<IParameters>(source));
    EXPECT_EQ(Names(*bag), (std::vector<String>{u"A", u"B"}));
    EXPECT_EQ(bag->Value(u"A"), Variant(3));
    EXPECT_EQ(bag->Value(u"B"), Variant(2));
    EXPECT_EQ(bag->Get(0)->GetKind(), u"");  // kinds are not copied

    // Clearing the target before reading the source would lose everything here, as both are the
    // same bag. The duplicate is still folded, so three entries become two.
    source->Assign(Ref<IParameters>(source));  // onto itself: nothing lost
    EXPECT_EQ(Names(*source), (std::vector<String>{u"A", u"B"}));
    EXPECT_EQ(source->Value(u"a"), Variant(3));

    // A null source empties the bag on Assign, whereas a null Append leaves it as it was.
    bag->Assign(Ref<IParameters>());
    EXPECT_EQ(bag->Count(), 0);
}

// The write leaves the stream at its end, so reading from the current position would yield
// nothing. Five bytes must come back as a byte array with bounds 0 to 4.
TEST(Parameters, StreamIsReadWholeFromItsStart) {
    Ref<TParameters> bag = Make<TParameters>();
    TMemoryStream stream;
    stream.WriteBytes("abcde");  // positioned at its end
    bag->Add(u"content", &stream);
    const Variant v = bag->Value(u"content");
    EXPECT_EQ(v.VarType(), varArray | varByte);
    EXPECT_EQ(v.ArrayLowBound(), 0);
    EXPECT_EQ(v.ArrayHighBound(), 4);
    EXPECT_EQ(VarArrayToBytes(v), "abcde");

    TMemoryStream empty;
    bag->Add(u"empty", &empty);
    // An empty stream gives an array of zero elements, while the null stream below gives an Empty
    // value. The entry itself exists in the null case too.
    EXPECT_EQ(bag->Value(u"empty").ArrayCount(), 0);

    // The cast gives the null a type, so that the stream overload is chosen.
    bag->Add(u"none", static_cast<TStream*>(nullptr));
    ASSERT_TRUE(bag->Exists(u"none"));
    EXPECT_TRUE(bag->Value(u"none").IsEmpty());
    EXPECT_FALSE(bag->Get(u"none")->HasValue());
}

// The stream has to be read completely before the bag is touched. Otherwise a failing read could
// wipe "previous" or leave a half-made entry named "other". Both the overwriting and the adding
// path are tried.
TEST(Parameters, UnreadableStreamRaisesAndLeavesTheBagAsItWas) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"content", Variant(u"previous"));
    testing_roads::TPlainStream broken("abc", 10);  // reads stop early
    EXPECT_THROW(bag->Add(u"content", &broken), EReadError);
    EXPECT_THROW(bag->Add(u"other", &broken), EReadError);
    EXPECT_EQ(bag->Value(u"content"), Variant(u"previous"));
    EXPECT_FALSE(bag->Exists(u"other"));
}

// With the third argument set, the value is stored as its raw bytes. UTF-16 text "ab" becomes the
// four bytes a, 0, b, 0, ANSI text becomes two bytes, and a byte array stays as it is. Without the
// argument text remains text.
TEST(Parameters, AddAsBinary) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"text", Variant(u"ab"), true);
    // The length is passed because a std::string built from a bare literal would stop at the first
    // zero byte.
    EXPECT_EQ(VarArrayToBytes(bag->Value(u"text")), std::string("a\0b\0", 4));
    bag->Add(u"ansi", Variant::FromAnsi("ab"), true);
    EXPECT_EQ(VarArrayToBytes(bag->Value(u"ansi")), "ab");
    const Variant bytes = VarArrayFromBytes("xyz");
    bag->Add(u"bytes", bytes, true);
    EXPECT_EQ(bag->Value(u"bytes"), bytes);
    bag->Add(u"plain", Variant(u"ab"));
    EXPECT_EQ(bag->Value(u"plain"), Variant(u"ab"));
}

// Null, Empty, empty text and the dates 0 and -700000 count as having no value. The number 0,
// false and a single blank do count, so the rule is not a plain test for zero.
TEST(Parameters, HasValue) {
    struct Case {
        Variant value;
        bool has;
    };
    const Case cases[] = {
        {Variant::Null(), false},
        {Variant(), false},
        {Variant(u""), false},
        {Variant::FromDate(0.0), false},
        {Variant::FromDate(-700000.0), false},
        {Variant(0), true},
        {Variant(false), true},
        {Variant(u" "), true},
        {Variant::FromDate(45000.5), true},
    };
    Ref<TParameters> bag = Make<TParameters>();
    for (const Case& c : cases) {
        // The same name is used for every row, so each value overwrites the one before it in a
        // single entry.
        bag->Add(u"v", c.value);
        EXPECT_EQ(bag->Get(u"v")->HasValue(), c.has) << c.value.VarType();
    }
}

// A missing entry shows itself differently by call. Value with a default returns the default,
// Value without one raises with a message, Get by name returns null and Get by position raises
// EArgumentOutOfRange. The default must not win over an entry that exists under another case.
TEST(Parameters, MissingValues) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"a", Variant(1));
    EXPECT_EQ(bag->Value(u"x", Variant(5)), Variant(5));
    EXPECT_EQ(bag->Value(u"A", Variant(5)), Variant(1));
    try {
        bag->Value(u"x");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Mandatory parameter x is missing");
    }
    EXPECT_THROW(bag->PValue(u"x"), Exception);
    // The bag holds one entry, so 0 is the one valid position; the three values try below the
    // range, just past it and far past it.
    for (std::int32_t index : {-1, 1, 7}) {
        try {
            bag->Value(index);
            ADD_FAILURE() << "no error for " << index;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      u"Parameter at position " + Ascii(std::to_string(index)) + u" is missing");
        }
    }
    EXPECT_THROW(bag->Get(1), EArgumentOutOfRange);
    EXPECT_EQ(bag->Get(u"x"), nullptr);
    *bag->PValue(0) = Variant(9);  // the stored value itself
    EXPECT_EQ(bag->Value(u"a"), Variant(9));
}

// The second argument is the position after the last entry to copy, not a number of entries: (2,
// 3) copies just p2 and (0, 5) copies all five. An end past the count, as in (0, 6), copies
// nothing instead of being cut down to 5. A negative start or an empty range copies nothing
// either.
TEST(Parameters, SubParamsTakesTheEndPosition) {
    struct Case {
        std::int32_t index, cnt;
        std::vector<String> copied;
    };
    const Case cases[] = {
        {2, 3, {u"p2"}}, {0, 3, {u"p0", u"p1", u"p2"}},
        {0, 6, {}},      {0, 5, {u"p0", u"p1", u"p2", u"p3", u"p4"}},
        {3, 2, {}},      {-1, 3, {}},
        {5, 5, {}},      {1, 0, {}},
    };
    Ref<TParameters> bag = Make<TParameters>();
    for (int i = 0; i < 5; ++i) bag->Add(u"p" + Ascii(std::to_string(i)), Variant(i));
    for (const Case& c : cases) {
        Ref<TParameters> target = Make<TParameters>();
        bag->SubParams(c.index, c.cnt, Ref<IParameters>(target));
        EXPECT_EQ(Names(*target), c.copied) << c.index << "," << c.cnt;
    }
    bag->SubParams(0, 3, Ref<IParameters>());  // no target: nothing happens
}

TEST(Parameters, SortIgnoresCase) {
    Ref<TParameters> bag = Make<TParameters>();
    for (const char16_t* n : {u"delta", u"Alpha", u"charlie", u"BRAVO"}) bag->Add(n, Variant(1));
    bag->Sort();
    EXPECT_EQ(Names(*bag), (std::vector<String>{u"Alpha", u"BRAVO", u"charlie", u"delta"}));
}

// The array is resized to fit the bag, so seven prepared records shrink to two. A null bag empties
// it.
TEST(Parameters, ToArray) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"a", Variant(1));
    bag->Add(u"b", Variant(u"two"));
    std::vector<TParameterRec> recs(7);
    ParametersToArray(Ref<IParameters>(bag), recs);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].Name, u"b");
    EXPECT_EQ(recs[1].Value, Variant(u"two"));
    ParametersToArray(Ref<IParameters>(), recs);
    EXPECT_TRUE(recs.empty());
}

// The bytes depend on the value's type. Byte arrays and ANSI text go over unchanged, while UTF-16
// text is turned into UTF-8, so the three characters of the "text" entry give five bytes. A number
// yields an empty stream, but a missing name yields no stream at all.
TEST(Parameters, ObjectAsStream) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"bytes", VarArrayFromBytes(std::string("\x00\xff\x10", 3)));
    bag->Add(u"text", Variant(u"\u00e9t\u00e9"));
    bag->Add(u"ansi", Variant::FromAnsi("\xe9t\xe9"));
    bag->Add(u"number", Variant(5));
    EXPECT_FALSE(bag->Object<TMemoryStream>(u"missing").Assigned());
    struct Case {
        const char16_t* name;
        std::string bytes;
    };
    const Case cases[] = {
        {u"bytes", std::string("\x00\xff\x10", 3)},
        {u"text", "\xc3\xa9t\xc3\xa9"},
        {u"ansi", "\xe9t\xe9"},
        {u"number", ""},
    };
    for (const Case& c : cases) {
        TSmartPointer<TMemoryStream> s = bag->Object<TMemoryStream>(c.name);
        ASSERT_TRUE(s.Assigned());
        EXPECT_EQ(s->Bytes(), c.bytes) << StringToUtf8(c.name);
        // The stream comes back at its start, so a caller can read it without seeking first.
        EXPECT_EQ(s->Position(), 0);
    }
}

// Entries are reference counted and can be held longer than their bag. The pointer back to the bag
// must therefore be cleared both when an entry is deleted and when the bag goes away at the end of
// the block, or Parent would point at freed memory.
TEST(Parameters, EntryOutlivesItsBag) {
    Ref<IParameter> entry;
    Ref<TParameter> object;
    {
        Ref<TParameters> bag = Make<TParameters>();
        bag->Add(u"a", Variant(u"kept"));
        entry = bag->Get(u"a");
        object = bag->Parameter(u"a");
        EXPECT_EQ(object->Parent(), bag.get());
        bag->Add(u"b", Variant(1));
        Ref<IParameter> b = bag->Get(u"b");
        bag->Delete(u"b");
        EXPECT_EQ(static_cast<TParameter*>(b.get())->Parent(), nullptr);
    }
    EXPECT_EQ(entry->GetValue(), Variant(u"kept"));
    EXPECT_EQ(object->Parent(), nullptr);
}

// Assign on an entry copies name, value and kind together, so b ends up with the same name as its
// neighbour. A null source resets all three to empty.
TEST(Parameters, EntryAssign) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"a", Variant(1), u"k");
    bag->Add(u"b", Variant(2));
    Ref<IParameter> b = bag->Get(u"b");
    b->Assign(bag->Get(u"a"));
    EXPECT_EQ(b->GetName(), u"a");
    EXPECT_EQ(b->GetValue(), Variant(1));
    EXPECT_EQ(b->GetKind(), u"k");
    b->Assign(Ref<IParameter>());
    EXPECT_EQ(b->GetName(), u"");
    EXPECT_TRUE(b->GetValue().IsEmpty());
    EXPECT_EQ(b->GetKind(), u"");
}

}  // namespace
}  // namespace qz
