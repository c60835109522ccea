// The bag's JSON form. Expected texts are written by hand from the documented wire form (see
// Common/Model/ParametersFormat.md), never taken from our own writer.
#include <gtest/gtest.h>

#include <string>

#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/FileTransfer.h"
#include "Common/Model/Parameters.h"
#include "tests/model/ModelTestSupport.h"

namespace qz {
namespace {

// Comparing in UTF-8 lets the expected texts be narrow literals and keeps failure output readable.
std::string Text(const String& s) {
    return StringToUtf8(s);
}

// The frame options: text preferred, defaults and empty values left out, JSON.
String FrameText(const Ref<TParameters>& bag) {
    // The frame lives on the stack and holds a reference to the bag until the text is made.
    test::TFrameLike frame;
    frame.cmd = u"insert";
    frame.params = Ref<IParameters>(bag);
    return ObjectToString(&frame, soWriteText);
}

// Each row pins two texts for one bag. ToString writes every key, so the unassigned entry reads
// {"name":"none","value":null,"kind":""}, while inside the frame it shrinks to {"name":"none"}.
// For the empty bag ToString gives [], but the frame drops the params key altogether.
TEST(ParametersText, Goldens) {
    struct Case {
        const char* what;
        // This is a plain function pointer, so the lambdas in the table cannot capture anything
        // and must work on the bag they are given.
        void (*fill)(TParameters& bag);
        const char* bag;    // ToString
        const char* frame;  // the bag inside a request frame
    };
    const Case cases[] = {
        {"empty bag", [](TParameters&) {}, "[]", R"({"cmd":"insert"})"},
        {"stream abcde",
         [](TParameters& bag) {
             // The stream is gone when the lambda returns, before any text is made, so Add must
             // have taken the bytes by then.
             TMemoryStream s;
             s.WriteBytes("abcde");
             bag.Add(u"content", &s);
         },
         R"([{"name":"content","value":{"kind":"array","type":"byte","value":"6162636465"},"kind":""}])",
         R"({"cmd":"insert","params":[{"name":"content","value":{"kind":"array","type":"byte","value":"6162636465"}}]})"},
        {"high bytes in upper-case hex",
         [](TParameters& bag) { bag.Add(u"b", VarArrayFromBytes(std::string("\x00\x0a\xff", 3))); },
         R"([{"name":"b","value":{"kind":"array","type":"byte","value":"000AFF"},"kind":""}])",
         R"({"cmd":"insert","params":[{"name":"b","value":{"kind":"array","type":"byte","value":"000AFF"}}]})"},
        {"kinds and unassigned values",
         [](TParameters& bag) {
             bag.Add(u"CLS", Variant(u"Invoice"), u"class");
             bag.Add(u"none", static_cast<TStream*>(nullptr));
             bag.Add(u"n", Variant(5));
             bag.Add(u"yes", Variant(true));
         },
         R"([{"name":"CLS","value":"Invoice","kind":"class"},{"name":"none","value":null,"kind":""},)"
         R"({"name":"n","value":5,"kind":""},{"name":"yes","value":true,"kind":""}])",
         R"({"cmd":"insert","params":[{"name":"CLS","value":"Invoice","kind":"class"},{"name":"none"},)"
         R"({"name":"n","value":5},{"name":"yes","value":true}]})"},
        {"characters above 127 escaped",
         [](TParameters& bag) { bag.Add(u"caf\u00e9", Variant(u"\u20ac")); },
         R"([{"name":"caf\u00E9","value":"\u20AC","kind":""}])",
         R"({"cmd":"insert","params":[{"name":"caf\u00E9","value":"\u20AC"}]})"},
        {"overwrite ignoring case keeps the first name",
         [](TParameters& bag) {
             bag.Add(u"ID", Variant(1));
             bag.Add(u"id", Variant(2));
         },
         R"([{"name":"ID","value":2,"kind":""}])",
         R"({"cmd":"insert","params":[{"name":"ID","value":2}]})"},
    };
    for (const Case& c : cases) {
        Ref<TParameters> bag = Make<TParameters>();
        c.fill(*bag);
        // Both texts are made from the same bag one after the other, so writing must not change
        // it.
        EXPECT_EQ(Text(bag->ToString()), c.bag) << c.what;
        EXPECT_EQ(Text(FrameText(bag)), c.frame) << c.what;
    }
}

// Reading replaces the old content, hence "stale" disappears, but it does not fold names the way
// Add does: Mode and MODE both stay. A lookup of "mode" then answers with the first one, a later
// Add changes just that one, and Delete removes both and leaves the unnamed entry.
TEST(ParametersText, ReadingKeepsDuplicatesAndLooksUpIgnoringCase) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"stale", Variant(0));
    bag->FromString(
        uR"([{"name":"Mode","value":"a","kind":"k"},{"name":"MODE","value":"b"},{"value":3}])");
    ASSERT_EQ(bag->Count(), 3);
    EXPECT_FALSE(bag->Exists(u"stale"));
    EXPECT_EQ(bag->Value(u"mode"), Variant(u"a"));
    EXPECT_EQ(bag->Get(1)->GetName(), u"MODE");
    EXPECT_EQ(bag->Get(1)->GetKind(), u"");  // missing key: reset value
    EXPECT_EQ(bag->Get(2)->GetName(), u"");
    EXPECT_EQ(bag->Value(2).AsInt32(), 3);
    // Entries made by reading must point back to their bag just like those made by Add.
    EXPECT_EQ(static_cast<TParameter*>(bag->Get(0).get())->Parent(), bag.get());

    bag->Add(u"mode", Variant(u"c"));  // overwrites the first only
    EXPECT_EQ(Text(bag->ToString()),
              R"([{"name":"Mode","value":"c","kind":"k"},{"name":"MODE","value":"b","kind":""},)"
              R"({"name":"","value":3,"kind":""}])");
    bag->Delete(u"MoDe");
    EXPECT_EQ(Text(bag->ToString()), R"([{"name":"","value":3,"kind":""}])");
}

// Sends all 256 byte values along the whole path: stream, byte array, hex text, byte array and
// stream again. Zero bytes and bytes above 127 are included, so a cut at zero or a sign error
// would show.
TEST(ParametersText, StreamRoundTrip) {
    Ref<TParameters> bag = Make<TParameters>();
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    TMemoryStream s(bytes);
    bag->Add(u"content", &s);
    Ref<TParameters> back = Make<TParameters>();
    back->FromString(bag->ToString());
    EXPECT_EQ(back->Value(u"content").VarType(), varArray | varByte);
    TSmartPointer<TMemoryStream> out = back->Object<TMemoryStream>(u"content");
    ASSERT_TRUE(out.Assigned());
    EXPECT_EQ(out->Bytes(), bytes);
}

// Covers the two directions separately because they are not symmetric. On writing, the list held
// as an interface becomes nested JSON in which empty and zero members are left out. On reading,
// the nested JSON stays text until Object is asked for a concrete type.
TEST(ParametersText, ObjectsAreWrittenInPlaceAndReadBackAsText) {
    Ref<TFileTransfer> files = Make<TFileTransfer>();
    files->AddFile(u"F1", u"", u"", u"", 0, 0, u"A1", 0, 3, u"delete", u"", TDocumentFileFlags{},
                   u"", u"");
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"CLS", Variant(u"Invoice"));
    bag->Add(u"files", Variant(Ref<IFileTransfer>(files)));
    const char* frame =
        R"({"cmd":"insert","params":[{"name":"CLS","value":"Invoice"},)"
        R"({"name":"files","value":[{"fileID":"F1","archiveID":"A1","build":3,"action":"delete"}]}]})";
    EXPECT_EQ(Text(FrameText(bag)), frame);

    // An answer carries the list in place; the bag keeps its JSON text, and the receiver
    // rebuilds the list from it.
    Ref<TParameters> answer = Make<TParameters>();
    answer->FromString(
        uR"([{"name":"files","value":[{"fileID":"F1","archiveID":"A2","build":4,"action":"insert"}]}])");
    const Variant v = answer->Value(u"files");
    // Nothing in the JSON says which class the array belongs to, so the value must arrive as text
    // and the caller names the type in the next step.
    ASSERT_TRUE(v.IsText());
    EXPECT_EQ(Text(v.AsString()),
              R"([{"fileID":"F1","archiveID":"A2","build":4,"action":"insert"}])");
    TSmartPointer<TFileTransfer> rebuilt = answer->Object<TFileTransfer>(u"files");
    ASSERT_TRUE(rebuilt.Assigned());
    ASSERT_EQ(rebuilt->Count(), 1);
    EXPECT_EQ(rebuilt->Get(0)->ArchiveID(), u"A2");
    EXPECT_EQ(rebuilt->Get(0)->Build(), 4);
    // None of the four keys in the text sets this member, so it must come back as -1 and not as 0.
    EXPECT_EQ(rebuilt->Get(0)->LargeDataIndex(), -1);
}

// Object tells an absent entry from one that holds nothing readable. A missing name gives an
// unassigned pointer, while a Null or interface value gives a new, empty list, so a caller has to
// check Assigned before using the result.
TEST(ParametersText, ObjectFromValuesWithoutText) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"null", Variant::Null());
    bag->Add(u"intf", Variant(Ref<IFileTransfer>(Make<TFileTransfer>())));
    EXPECT_FALSE(bag->Object<TFileTransfer>(u"missing").Assigned());
    for (const char16_t* name : {u"null", u"intf"}) {
        TSmartPointer<TFileTransfer> made = bag->Object<TFileTransfer>(name);
        ASSERT_TRUE(made.Assigned());
        EXPECT_EQ(made->Count(), 0);
    }
}

// With name, value and kind all filled there is nothing to leave out, so both ways of writing give
// the same text.
TEST(ParametersText, SingleEntry) {
    Ref<TParameters> bag = Make<TParameters>();
    bag->Add(u"ID", Variant(u"7"), u"key");
    TParameter* entry = bag->Parameter(0);
    EXPECT_EQ(Text(entry->ToString()), R"({"name":"ID","value":"7","kind":"key"})");
    EXPECT_EQ(Text(entry->ToString(soWriteText)), R"({"name":"ID","value":"7","kind":"key"})");
    // Reading into an existing entry replaces all of it. The kind was "key" and is missing from
    // the new text, so it must fall back to empty instead of keeping the old content.
    entry->FromString(uR"({"name":"Other","value":1.5})");
    EXPECT_EQ(entry->Name(), u"Other");
    EXPECT_EQ(entry->Value(), Variant(1.5));
    EXPECT_EQ(entry->Kind(), u"");
}

}  // namespace
}  // namespace qz
