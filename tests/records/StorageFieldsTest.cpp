// The definition file "storages.fields" beside the program, and the shared fields of class
// storages that append the four attachment fields to it.
#include <gtest/gtest.h>

#include "Client/Records/StorageFields.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldStaticLookupDefinition.h"

namespace qz {
namespace {

// Reads the field definitions and checks them by name, so their order in the file is free. The
// table has 22 distinct names and the count must be 22, so an added, dropped or renamed field
// fails the test until the table follows.
TEST(StorageFields, TheDefinitionFileHoldsTheStorageFieldsWithTheirStoredForms) {
    std::unique_ptr<TClassFields> fields = ReadStorageFields();
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->GetDataClass(), u"SYS$STORAGE");
    EXPECT_EQ(fields->Count(), 22);
    struct Case {
        const char16_t* name;
        TFieldDataType type;
    } cases[] = {
        {u"ID", dtFixString},          {u"NAME", dtVarString},     {u"LABEL", dtVarString},
        {u"DESCRIPTION", dtVarString}, {u"TYP", dtFixString},      {u"OPT", dtVarString},
        {u"READONLY", dtFixString},    {u"REPLG", dtFixString},    {u"APS", dtDateTime},
        {u"APE", dtDateTime},          {u"DSDRIVER", dtVarString}, {u"DSNAME", dtVarString},
        {u"DSHOST", dtVarString},      {u"DSUSER", dtVarString},   {u"DSPWD", dtVarString},
        {u"DSCHARSET", dtVarString},   {u"DSUTC", dtBoolean},      {u"FSDRIVER", dtVarString},
        {u"FSNAME", dtVarString},      {u"FSHOST", dtVarString},   {u"FSUSER", dtVarString},
        {u"FSPWD", dtVarString},
    };
    for (const Case& c : cases) {
        const TClassField* field = fields->ByName(c.name);
        // Stops the test on a missing name, since the next line dereferences the pointer.
        ASSERT_NE(field, nullptr) << StringToUtf8(c.name);
        EXPECT_EQ(field->GetDataType(), c.type) << StringToUtf8(c.name);
    }
    EXPECT_EQ(fields->ByName(u"ID")->GetSize(), 32);
    EXPECT_EQ(fields->ByName(u"TYP")->GetSize(), 1);
    // Each plain list reads its own copy.
    EXPECT_NE(ReadStorageFields().get(), fields.get());
}

TEST(StorageFields, ClassStoragesAppendTheFourAttachmentFields) {
    // Starts from a freshly built list, whatever an earlier test in the same process left behind.
    FreeClassStorageFields();
    const TClassFields* fields = ClassStorageFields();
    // 22 fields from the file plus 4 appended make 26, which puts the new ones at positions 22 to
    // 25. It has to be an assertion that stops, because the loop below reads by those positions.
    ASSERT_EQ(fields->Count(), 26);
    const TFieldVisibility none{};
    const TFieldVisibility attributes{TFieldVisibilityFlag::inAttribute};
    // Here the position counts, not just the name. An empty defaultValue means the field has no
    // default; VERIFY is the one appended field that may stay unset.
    struct Case {
        std::int32_t at;
        const char16_t* name;
        const char16_t* label;
        TFieldKind kind;
        Variant defaultValue;
        std::int32_t size;
        bool must;
        TFieldVisibility visibility;
    } cases[] = {
        {22, u"CLS", u"", TFieldKind::Data, Variant(), 32, true, none},
        {23, u"STATE", u"Status", TFieldKind::StaticLookUp, Variant(String(u"-")), 1, true,
         attributes},
        {24, u"VERIFY", u"Verify", TFieldKind::Data, Variant(), 512, false, attributes},
        {25, u"ACTV", u"", TFieldKind::Data, Variant(String(u"T")), 1, true, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.name));
        const TClassField* field = fields->Get(c.at);
        EXPECT_EQ(field->GetName(), c.name);
        EXPECT_EQ(field->GetLabel(), c.label);
        EXPECT_EQ(field->GetKind(), c.kind);
        EXPECT_EQ(field->GetDataType(), dtFixString);
        EXPECT_EQ(field->GetDefaultValue(), c.defaultValue);
        EXPECT_EQ(field->GetSize(), c.size);
        EXPECT_EQ(field->GetMust(), c.must);
        EXPECT_FALSE(field->GetUnique());
        EXPECT_EQ(field->GetVisibilityFlags().Mask(), c.visibility.Mask());
    }
    // Position 23 is STATE. Its lookup values are compared in order, and the first of them, the
    // unverified state, is also the field's default.
    const TClassFieldStaticLookupValues* items = fields->Get(23)->GetStaticLookUp()->GetValues();
    ASSERT_EQ(items->Count(), 4);
    const std::pair<const char16_t*, const char16_t*> expected[] = {
        {u"-", u"Structure is unverified"},
        {u"V", u"Structure is valid"},
        {u"O", u"Structure is mismatched, but operational"},
        {u"I", u"Structure is invalid"}};
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(items->Get(i)->GetValue(), Variant(String(expected[i].first)));
        EXPECT_EQ(items->Get(i)->GetLabel(), expected[i].second);
    }
    // Shared: the same list every time until freed.
    EXPECT_EQ(ClassStorageFields(), fields);
    // Releases the shared list, so the pointer in fields must not be used after this line.
    FreeClassStorageFields();
}

}  // namespace
}  // namespace qz
