/*
 * Saves record lists and single records as JSON, script-style JSON, XML and binary, and loads them
 * back or from documents written by hand. The fixture supplies four fields, ID, NAME, CALC and
 * NOTE, and a list; Put fills the list and Save turns it into bytes for comparison. The text forms
 * obey the attribute filter, while the binary form writes every value and needs its metadata to be
 * read. Small subclasses override the saving and loading hooks to refuse single records.
 */
#include <gtest/gtest.h>

#include <string>

#include "Client/Records/RecordStream.h"
#include "Common/Foundation/Core/Stream.h"
#include "tests/records/RecordFakes.h"

using namespace qz;
using namespace qz::test;

namespace {

// The text without the blanks and line breaks outside string literals, so that pretty JSON
// compares with a compact hand-written golden.
std::string Compact(const std::string& s) {
    std::string out;
    bool inString = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inString) {
            out += c;
            // An escaped character is copied together with its backslash, so the quote in \" does
            // not end the literal. The bound keeps a backslash at the very end from reading past
            // the text.
            if (c == '\\' && i + 1 < s.size())
                out += s[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        // The opening quote only switches the state here; it is no blank, so it falls through and
        // is copied below.
        if (c == '"') inString = true;
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        out += c;
    }
    return out;
}

// The sets serve both as attributes of a field and as filters for saving; kNone is the empty set.
const TClassFieldAttributes kNone{};
const TClassFieldAttributes kValue{TClassFieldAttribute::faValue};
const TClassFieldAttributes kSystem{TClassFieldAttribute::faSystem};

class RecordStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // NAME and CALC are value fields; NOTE has no attribute and no script name.
        fields->Get(3)->SetAttributesFlags(kNone);
        fields->Get(3)->SetJavaScriptName(u"");
    }
    // Declared before the list, which is built from the raw pointer; members are destroyed in
    // reverse order, so the fields outlive the list's own reference to them.
    std::unique_ptr<TClassFields> fields = MakeFields();
    Ref<TTestRecords> list = Make<TTestRecords>(fields.get());

    // An empty name or note is not written at all, so the field stays null instead of holding an
    // empty text. CALC, at index 2, is not set here. The status is set before the record joins the
    // list, so it enters as unmodified.
    Ref<TRecord> Put(std::int32_t id, const char16_t* name, const char16_t* note = u"") {
        Ref<TRecord> r = list->CreateRecord();
        r->InternalSetValueByIndex(0, Variant(id), false);
        if (*name) r->InternalSetValueByIndex(1, Variant(name), false);
        if (*note) r->InternalSetValueByIndex(3, Variant(note), false);
        r->SetStatusSilently(TRecordStatus::usUnmodified);
        return list->Append(r, false, true, true);
    }

    std::string Save(TDataSerializationFormat f, bool meta, TClassFieldAttributes filter) {
        TMemoryStream s;
        list->SaveToStream(s, f, meta, filter);
        return s.Bytes();
    }
};

}  // namespace

// The filter limits the values but not the metadata, which still names all four fields. ID is
// written even though the filter is empty.
TEST_F(RecordStreamTest, JsonListWithMetaAndEmptyFilterKeepsOnlyId) {
    Put(7, u"");
    EXPECT_EQ(Compact(Save(dsfJson, true, kNone)),
              R"({"meta":{"fields":["ID","NAME","CALC","NOTE"]},"records":[{"ID":7}]})");
}

TEST_F(RecordStreamTest, JsonFilterTable) {
    Put(1, u"a", u"n");
    struct Case {
        TClassFieldAttributes filter;
        const char* expected;
    };
    // CALC is a value field too, but having no value it is missing from the second result.
    const Case cases[] = {
        {kNone, R"({"records":[{"ID":1}]})"},
        {kValue, R"({"records":[{"ID":1,"NAME":"a"}]})"},
        // A field without attributes passes a filter holding faSystem.
        {kSystem, R"({"records":[{"ID":1,"NOTE":"n"}]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(Compact(Save(dsfJson, false, c.filter)), c.expected);
}

// NOTE passes this filter, yet without a script name it has no key to be written under. In
// "jsfields" it keeps an empty place, so both name lists still match position by position.
TEST_F(RecordStreamTest, JsUsesScriptNamesAndSkipsFieldsWithout) {
    Put(1, u"a", u"n");
    EXPECT_EQ(
        Compact(Save(dsfJS, true, kValue + kSystem)),
        R"({"meta":{"fields":["ID","NAME","CALC","NOTE"],"jsfields":["id","name","calc",""]},)"
        R"("records":[{"id":1,"name":"a"}]})");
}

TEST_F(RecordStreamTest, RefusedRecordIsSkippedButCounted) {
    class TRefuse : public TTestRecords {
      public:
        using TTestRecords::TTestRecords;
        // The decision goes by the record's ID, not by the index handed in.
        void OnSavingRecord(std::int32_t, TRecord* r, bool& accept) override {
            accept = r->GetID().AsInt32() != 1;
        }
    };
    auto refusing = Make<TRefuse>(fields.get());
    for (int id : {1, 2}) {
        Ref<TRecord> r = refusing->CreateRecord();
        r->InternalSetValueByIndex(0, Variant(std::int32_t(id)), false);
        refusing->Append(r, false, true, true);
    }
    TMemoryStream s;
    refusing->SaveToStream(s, dsfXML, false, kNone);
    const std::string xml = s.Bytes();
    // The record with ID 2 stands second in the list but is the only one written, under <r0>: the
    // element names number what is written.
    EXPECT_NE(xml.find("<r0>"), std::string::npos);
    EXPECT_EQ(xml.find("<r1>"), std::string::npos);
    EXPECT_NE(xml.find("<ID type=\"int\">2</ID>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find(">1</ID>"), std::string::npos);
}

TEST_F(RecordStreamTest, ReadsHandWrittenJsonListByNames) {
    // The document bends the rules on purpose: the ID is a text, "name" is in lower case, UNKNOWN
    // matches no field, and NOTE is used though "fields" leaves it out.
    const std::string doc = R"({"meta":{"source":"TEST","fields":["ID","NAME"]},"records":[)"
                            R"({"ID":"5","name":"five","UNKNOWN":1},{"NOTE":"only note"}]})";
    TMemoryStream s(doc);
    // This record must be gone after loading: the count of 2 below leaves no room for it.
    Put(99, u"old");
    list->LoadFromStream(s, dsfJson);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_TRUE(list->IsOpened());
    TRecord* r = list->Get(0);
    EXPECT_EQ(r->GetID().VarType(), varInteger);  // converted to the field's type
    EXPECT_EQ(r->GetID().AsInt32(), 5);
    EXPECT_EQ(r->GetValueByName(u"NAME").AsString(), u"five");
    EXPECT_EQ(r->Status(), TRecordStatus::usNew);
    EXPECT_EQ(list->Get(1)->GetValueByName(u"NOTE").AsString(), u"only note");
    // The calculation ran exactly once for the loaded record, not once for each value set.
    EXPECT_EQ(list->Get<TTestRecord>(0)->calcRuns, 1);
}

TEST_F(RecordStreamTest, JsonListWithUnknownKeysGivesDefaultRecords) {
    TMemoryStream s(std::string(R"({"records":[{"x":1},{"y":2}]})"));
    list->LoadFromStream(s, dsfJS);
    ASSERT_EQ(list->Count(), 2);
    // An element without a single known key still makes a record, with its ID left null.
    EXPECT_TRUE(list->Get(0)->IsValueNull(0));
}

// An array at the top is not taken for a list of records: loading raises nothing and leaves the
// list open and empty.
TEST_F(RecordStreamTest, JsonArrayDocumentGivesEmptyList) {
    TMemoryStream s(std::string(R"([{"ID":1}])"));
    list->LoadFromStream(s, dsfJson);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_TRUE(list->IsOpened());
}

TEST_F(RecordStreamTest, ReadsHandWrittenXmlList) {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<object version=\"4.0\" className=\"TTestRecords\">"
        "<records><r0><ID>3</ID><NAME>three</NAME></r0><r1><ID>4</ID></r1></records>"
        "</object>";
    // With neither metadata nor type attributes in the document, the field alone decides that the
    // text 4 becomes an integer.
    TMemoryStream s(doc);
    list->LoadFromStream(s, dsfXML);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Get(0)->GetValueByName(u"NAME").AsString(), u"three");
    EXPECT_EQ(list->Get(1)->GetID().AsInt32(), 4);
}

TEST_F(RecordStreamTest, BinaryWritesEveryValueAndReadsBack) {
    Put(1, u"a");
    Put(2, u"", u"n");
    const std::string bytes = Save(dsfBinary, false, kNone);
    // Signature, then the meta block that binary always carries.
    const std::string head = std::string("\x03\x00\x00\x00", 4) + "4.0" +
                             std::string("\x0C\x00\x00\x00", 4) + "TTestRecords" +
                             std::string("\x00\x04\x00\x00\x00", 5) + "meta";
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    // The empty filter has no effect on binary: values named V0 to V3, one for each of the four
    // fields, must be there.
    for (const char* v : {"V0", "V1", "V2", "V3"})
        EXPECT_NE(bytes.find(std::string("\x02\x00\x00\x00", 4) + v), std::string::npos) << v;
    auto other = Make<TTestRecords>(fields.get());
    TMemoryStream s(bytes);
    other->LoadFromStream(s, dsfBinary);
    ASSERT_EQ(other->Count(), 2);
    EXPECT_EQ(other->Get(0)->GetValueByName(u"NAME").AsString(), u"a");
    EXPECT_EQ(other->Get(1)->GetValueByName(u"NOTE").AsString(), u"n");
    // The name left out by Put comes back as null, not as an empty text.
    EXPECT_TRUE(other->Get(1)->IsValueNull(u"NAME"));
}

TEST_F(RecordStreamTest, BinaryWithoutMetaRaises) {
    // A binary list document holding just its signature and an empty "records" list.
    const std::string bytes = std::string("\x03\x00\x00\x00", 4) + "4.0" +
                              std::string("\x0C\x00\x00\x00", 4) + "TTestRecords" +
                              std::string("\x00\x07\x00\x00\x00", 5) + "records" +
                              std::string("\x00\x00\x00\x00\x01", 5);
    TMemoryStream s(bytes);
    // The list already has its fields, and still a binary document without a meta block is
    // refused. FAIL returns from the test instead of throwing, so the handler sees just the error
    // of the loader.
    try {
        list->LoadFromStream(s, dsfBinary);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"Records.Load() metadata can not be empty. Initialize Fields or send Metadata.");
    }
}

TEST_F(RecordStreamTest, FlatJsRecordIsTheApplicationForm) {
    Ref<TRecord> r = Put(4, u"app");
    TMemoryStream s;
    r->SaveToStream(s, dsfJS, false, kValue);
    // Without metadata a script-style record is the bare object, with no "record" key around it.
    EXPECT_EQ(Compact(s.Bytes()), R"({"id":4,"name":"app"})");
    auto back = Make<TTestRecord>(fields.get(), nullptr);
    TMemoryStream in(s.Bytes());
    back->LoadFromStream(in, dsfJS);
    EXPECT_EQ(back->GetID().AsInt32(), 4);
    EXPECT_EQ(back->GetValueByName(u"NAME").AsString(), u"app");
    EXPECT_EQ(back->Status(), TRecordStatus::usNew);  // status untouched
}

TEST_F(RecordStreamTest, RecordDocumentsWithMetaReadBack) {
    Ref<TRecord> r = Put(6, u"six", u"nn");
    for (TDataSerializationFormat f : {dsfJson, dsfJS, dsfXML, dsfBinary}) {
        TMemoryStream s;
        r->SaveToStream(s, f, true, kValue + kSystem);
        auto back = Make<TTestRecord>(fields.get(), nullptr);
        // No saved document has a value for CALC, so this one disappears only if loading empties
        // the record before filling it.
        back->InternalSetValueByIndex(2, Variant(u"stale"), false);
        TMemoryStream in(s.Bytes());
        back->LoadFromStream(in, f);
        EXPECT_EQ(back->GetID().AsInt32(), 6) << int(f);
        EXPECT_EQ(back->GetValueByName(u"NAME").AsString(), u"six") << int(f);
        EXPECT_TRUE(back->IsValueNull(u"CALC")) << int(f);  // cleared first
    }
    TMemoryStream s;
    r->SaveToStream(s, dsfJson, true, kValue);
    // A single record names its fields in one comma-separated text, where a list writes an array.
    // NOTE has a value but no attribute, so the value filter drops it.
    EXPECT_EQ(Compact(s.Bytes()),
              R"({"meta":{"fields":"ID,NAME,CALC,NOTE"},"record":{"ID":6,"NAME":"six"}})");
}

TEST_F(RecordStreamTest, RefusedBinaryElementIsReadPastNotLoaded) {
    Put(1, u"a");
    Put(2, u"b");
    const std::string bytes = Save(dsfBinary, false, kNone);
    class TSkipFirst : public TTestRecords {
      public:
        using TTestRecords::TTestRecords;
        // The index is the element's place in the document, so the first is refused.
        void OnLoadingRecord(const String&, std::int32_t index, bool& accept) override {
            accept = index != 0;
        }
    };
    auto other = Make<TSkipFirst>(fields.get());
    TMemoryStream s(bytes);
    other->LoadFromStream(s, dsfBinary);
    ASSERT_EQ(other->Count(), 1);
    // Finding "b" intact shows that the bytes of the refused element were consumed: had the reader
    // stayed at its start, the next element would be read from the wrong place.
    EXPECT_EQ(other->Get(0)->GetValueByName(u"NAME").AsString(), u"b");
}
