// The definition files that lie beside the program: each loads, holds the fields the record
// layer reads with their types, and states the attributes the field model computes from the
// names (the reader computes none while loading).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFields.h"

namespace qz {
namespace {

// The tests compare whole attribute sets for equality, so an extra attribute fails as surely as a
// missing one.
const TClassFieldAttributes kSys{TClassFieldAttribute::faSystem};
const TClassFieldAttributes kSysValue{TClassFieldAttribute::faSystem,
                                      TClassFieldAttribute::faValue};
const TClassFieldAttributes kVal{TClassFieldAttribute::faValue};

// What one field must look like. Fields are looked up by name, so their order in the file does not
// matter, and a file may hold more fields than are listed here.
struct TRequiredField {
    const char16_t* name;
    TFieldDataType type;
    TClassFieldAttributes attributes;
};

struct TDefinitionFile {
    const char* file;
    // Being empty also steers the tests: Load then reads a bare field list, the name checks are
    // skipped, and no ID field is expected.
    const char16_t* className;  // empty: a field list saved on its own
    const char16_t* jsName;
    const char16_t* captionField;
    std::vector<TRequiredField> fields;
};

// The table is built at the first call and shared by reference afterwards, so its entries stay
// valid for the whole run and the loops may hold references into it.
const std::vector<TDefinitionFile>& Files() {
    static const std::vector<TDefinitionFile> files = {
        {"$class.def",
         u"SYS$CLASS",
         u"sysClass",
         u"LABEL",
         {{u"ID", dtFixString, kSysValue},     {u"CLS", dtVarString, kSys},
          {u"CLSTYP", dtInteger, kSys},        {u"STATUS", dtInteger, kSys},
          {u"CUSR", dtFixString, kSys},        {u"OUSR", dtFixString, kSys},
          {u"MUSR", dtFixString, kSys},        {u"CDAT", dtDateTime, kSys},
          {u"MDAT", dtDateTime, kSys},         {u"NAME", dtVarString, kVal},
          {u"JSNAME", dtVarString, kVal},      {u"LABEL", dtVarString, kVal},
          {u"DESCRIPTION", dtVarString, kVal}, {u"BASE", dtVarString, kVal},
          {u"CAT", dtVarString, kVal},         {u"ICON", dtVarString, kVal},
          {u"FLAGS", dtInteger, kVal},         {u"VER", dtFixString, kSys},
          {u"VERC", dtFixString, kSys},        {u"VERD", dtDateTime, kSys},
          {u"WVER", dtFixString, kSys},        {u"WVERC", dtFixString, kSys},
          {u"WVERD", dtDateTime, kSys},        {u"MAJOR", dtInteger, kSys},
          {u"MINOR", dtInteger, kSys}}},
        {"$grantee.def",
         u"SYS$GRANTEE",
         u"sysGrantee",
         u"LABEL",
         {{u"ID", dtFixString, kSysValue},
          {u"CLS", dtVarString, kSys},
          {u"MDAT", dtDateTime, kSys},
          {u"NAME", dtVarString, kVal},
          {u"LABEL", dtVarString, kVal},
          {u"DSDN", dtVarString, kVal},
          {u"ENABLED", dtFixString, kVal},
          {u"DESCRIPTION", dtVarString, kVal},
          {u"TYP", dtInteger, kVal},
          {u"OCCUPATION", dtVarString, kVal},
          {u"LOCKPER", dtInteger, kVal},
          {u"TITLE", dtVarString, kVal},
          {u"LANG", dtVarString, kVal},
          {u"EMAIL", dtVarString, kVal}}},
        {"$local.def",
         u"SYS$LOCALIZATION",
         u"sysLocalization",
         u"TEXT",
         {{u"TEXTOBJ", dtVarString, kVal},
          {u"TEXTID", dtVarString, kVal},
          {u"LANG", dtVarString, kVal},
          {u"TEXT", dtVarString, kVal},
          {u"VALID", dtFixString, kVal},
          {u"MUSR", dtFixString, kSys},
          {u"MDAT", dtDateTime, kSys},
          {u"ID", dtFixString, kSysValue},
          {u"CLS", dtVarString, kSys}}},
        {"dependencys.fields",
         u"",
         u"",
         u"LABEL",
         {{u"CLASS_NAME", dtVarString, kVal},
          {u"FIELD_NAME", dtVarString, kVal},
          {u"REF_CLASS_NAME", dtVarString, kVal},
          {u"REF_FIELD_NAME", dtVarString, kVal},
          {u"REF_TYPE", dtInteger, kVal},
          {u"POS", dtInteger, kVal},
          {u"JS", dtVarString, kVal},
          {u"LABEL", dtVarString, kVal}}},
    };
    return files;
}

// The file's fields, loaded as the client loads them, kept with what owns them.
struct TLoaded {
    std::unique_ptr<TClassDefinition> definition;
    std::unique_ptr<TClassFields> list;
    // Points to the list of whichever owner above is set, so it is usable only while this struct
    // lives. Returning the struct by value keeps it valid, because moving a unique_ptr moves the
    // ownership and not the object.
    TClassFields* fields = nullptr;
};

TLoaded Load(const TDefinitionFile& AFile) {
    // The file name is appended as it is, so the directory has to end with its separator.
    const String path = Environment().ApplicationDir() + Utf8ToString(AFile.file);
    TLoaded loaded;
    // Looks at the first character: a terminator there means an empty class name. The pointer
    // itself must not be null, which holds for every entry of the table.
    if (*AFile.className) {
        loaded.definition = std::make_unique<TClassDefinition>();
        loaded.definition->LoadFromFile(path);
        loaded.fields = loaded.definition->GetFields();
    } else {
        // There is no definition to carry a name here, so the list is given one when it is made.
        loaded.list = std::make_unique<TClassFields>(String(u"SYS$DEPENDENCY"));
        loaded.list->LoadFromFile(path);
        loaded.fields = loaded.list.get();
    }
    return loaded;
}

// Checks the table against the files in one direction only: what the table lists must be in the
// file. A field that the file has and the table lacks goes unnoticed here, but its attributes are
// still covered by the next test, which walks the file's own fields.
TEST(DefinitionFiles, EachLoadsWithItsRequiredFieldsTypesAndAttributes) {
    for (const TDefinitionFile& file : Files()) {
        SCOPED_TRACE(file.file);
        TLoaded loaded = Load(file);
        if (loaded.definition) {
            EXPECT_EQ(loaded.definition->GetName(), file.className);
            EXPECT_EQ(loaded.definition->GetJavaScriptName(), file.jsName);
        }
        // A failed ASSERT leaves the whole test and not just this round of the loop, so later
        // files are then not looked at. It is used where the next lines would dereference null;
        // the EXPECT checks let the loop go on.
        ASSERT_NE(loaded.fields, nullptr);
        EXPECT_EQ(loaded.fields->CaptionFieldName(), file.captionField);
        for (const TRequiredField& required : file.fields) {
            // Adds the field name to any failure message below, next to the file name traced by
            // the outer loop.
            SCOPED_TRACE(StringToUtf8(required.name));
            TClassField* field = loaded.fields->ByName(required.name);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->GetDataType(), required.type);
            EXPECT_TRUE(field->GetAttributesFlags() == required.attributes)
                << StringToUtf8(field->GetAttributes());
        }
    }
}

// Guards the agreement between two sources of the same fact: the attributes written in a file and
// those SetName derives. When the naming rules change, the files have to change with them, or this
// test fails.
TEST(DefinitionFiles, StateTheAttributesTheFieldModelComputesFromTheNames) {
    for (const TDefinitionFile& file : Files()) {
        SCOPED_TRACE(file.file);
        TLoaded loaded = Load(file);
        // Without this an empty list would pass, since the loop below would compare nothing.
        ASSERT_GT(loaded.fields->Count(), 0);
        for (std::int32_t i = 0; i < loaded.fields->Count(); ++i) {
            TClassField* stated = loaded.fields->Get(i);
            TClassField computed;
            // The flags are emptied before the name is set, so what remains afterwards comes from
            // the name alone. In the other order the computed attributes would be wiped and the
            // comparison would be against an empty set.
            computed.SetAttributesFlags({});
            computed.SetName(stated->GetName());
            EXPECT_TRUE(stated->GetAttributesFlags() == computed.GetAttributesFlags())
                << StringToUtf8(stated->GetName()) << ": " << StringToUtf8(stated->GetAttributes())
                << " against " << StringToUtf8(computed.GetAttributes());
        }
    }
}

// The two kinds of file differ here: a class definition must have an ID of size 32 that is
// mandatory, while a field list saved on its own must have none.
TEST(DefinitionFiles, IdentifiersAreMandatoryIdentifierColumns) {
    for (const TDefinitionFile& file : Files()) {
        SCOPED_TRACE(file.file);
        TLoaded loaded = Load(file);
        TClassField* id = loaded.fields->ByName(u"ID");
        // For the bare list the lookup has to come back null, and the remaining checks, which
        // would dereference it, are skipped.
        if (!*file.className) {
            EXPECT_EQ(id, nullptr);
            continue;
        }
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->GetSize(), 32);
        EXPECT_TRUE(id->GetMust());
        // The field model's own checks pass for every field of a class definition.
        EXPECT_NO_THROW(loaded.fields->Verify());
    }
}

}  // namespace
}  // namespace qz
