// The definition file "files.fields" beside the program: its fields, their kinds and the
// attribute bits written in it, and the field set of a file's stored versions.
#include <gtest/gtest.h>

#include "Client/Documents/DocumentFileFields.h"
#include "Common/Model/ClassField.h"

namespace qz {
namespace {

TEST(FileFields, TheDefinitionFileHoldsTheThirteenFieldsOfAFile) {
    const TClassFields* fields = FileFields();
    ASSERT_NE(fields, nullptr);
    ASSERT_EQ(fields->Count(), 13);
    // Attribute bits as the field model computes them from a name: system (1) for the system
    // columns, value (2) for every other field and for ID, access (4) for none of these.
    const TClassFieldAttributes system{TClassFieldAttribute::faSystem};
    const TClassFieldAttributes value{TClassFieldAttribute::faValue};
    struct Case {
        const char16_t* name;
        TFieldDataType type;
        std::int32_t size;
        TClassFieldAttributes attributes;
    } cases[] = {
        {u"ID", dtFixString, 32, system + value}, {u"VER", dtFixString, 32, system},
        {u"LINKD", dtFixString, 32, value},       {u"NAME", dtVarString, 2000, value},
        {u"ARCHID", dtVarString, 128, value},     {u"LINKC", dtVarString, 128, value},
        {u"FLAG", dtInteger, 0, value},           {u"BUILD", dtInteger, 0, value},
        {u"FSIZE", dtLargeint, 0, value},         {u"FHASH", dtVarString, 64, value},
        {u"SHASH", dtVarString, 64, value},       {u"SDAT", dtDateTime, 0, value},
        {u"LWT", dtDateTime, 0, value},
    };
    for (const Case& c : cases) {
        const TClassField* field = fields->ByName(c.name);
        ASSERT_NE(field, nullptr) << StringToUtf8(c.name);
        EXPECT_EQ(field->GetDataType(), c.type) << StringToUtf8(c.name);
        EXPECT_EQ(field->GetSize(), c.size) << StringToUtf8(c.name);
        EXPECT_EQ(field->GetAttributesFlags().Mask(), c.attributes.Mask()) << StringToUtf8(c.name);
    }
    // Read once per process: the same set every time.
    EXPECT_EQ(FileFields(), fields);
}

TEST(FileFields, TheVersionSetAppendsMajorMinorAndBuild) {
    const TClassFields* versions = FileVersionFields();
    ASSERT_EQ(versions->Count(), 16);
    struct Case {
        std::int32_t at;
        const char16_t* name;
        const char16_t* label;
        std::int32_t defaultValue;
    } cases[] = {{13, u"MAJOR", u"Version major", 1},
                 {14, u"MINOR", u"Version minor", 0},
                 {15, u"BUILD", u"Version build", 0}};
    for (const Case& c : cases) {
        const TClassField* field = versions->Get(c.at);
        EXPECT_EQ(field->GetName(), c.name);
        EXPECT_EQ(field->GetLabel(), c.label);
        EXPECT_EQ(field->GetDataType(), dtInteger);
        EXPECT_EQ(field->GetDefaultValue().AsInt32(), c.defaultValue);
    }
    // BUILD is there twice; a lookup by name finds the file's own.
    EXPECT_EQ(versions->IndexOfName(u"BUILD"), FileFields()->IndexOfName(u"BUILD"));
    const TFileFieldPositions p = FileFieldPositionsOf(versions);
    EXPECT_EQ(p.MAJOR, 13);
    EXPECT_EQ(p.MINOR, 14);
    EXPECT_EQ(FileFieldPositionsOf(FileFields()).MAJOR, -1);
}

}  // namespace
}  // namespace qz
