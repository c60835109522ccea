/*
 * Checks lists of field definitions and the lookups inside them: flattening nested lookups into
 * one list, finding and placing fields, the list a lookup caches, the text and file forms, and the
 * full list built for a data class. The helpers at the top build fields and lookups in the order
 * their setters need. The last group hands TFakeDataClass objects to CreateNormalizedFields, where
 * the definition, the base class and the two switches decide which fields come out. Field pointers
 * used along the way belong to their lists and last no longer than these.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/ISession.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFieldStaticLookupDefinition.h"
#include "Common/Model/ClassFields.h"
#include "tests/support/DataClassStub.h"

namespace qz {
namespace {

// Appends through the ordinary setters, so the attribute flags follow from the name, unlike the
// Add overload that takes all members at once. The list owns the field, and the returned pointer
// must not be used after the field has left the list.
TClassField* AddField(TClassFields& list, const String& name, const String& jsName,
                      const String& label, TFieldDataType type = dtVarString) {
    TClassField* f = list.Add();
    f->SetName(name);
    f->SetJavaScriptName(jsName);
    f->SetLabel(label);
    f->SetDataType(type);
    return f;
}

// SetKind has to come first, as it creates the lookup. The data class goes before the key field
// because changing the class clears the key field.
TClassFieldLookupDefinition* MakeLookup(TClassField* f, const String& dataClass) {
    f->SetKind(TFieldKind::LookUp);
    TClassFieldLookupDefinition* lookup = f->GetLookUp();
    lookup->SetDataClass(dataClass);
    lookup->SetKeyField(u"ID");
    return lookup;
}

// A data class as the records would give it: a definition, a base, document and monitoring
// switches; its normalised list is built on request and kept.
class TFakeDataClass : public test::TDataClassStub {
  public:
    TFakeDataClass(String name, Ref<TFakeDataClass> base, bool document, bool monitored)
        : name_(std::move(name)), base_(base), document_(document), monitored_(monitored) {
        // Uses the member, since the parameter has already been moved from in the initialiser
        // list.
        definition_.SetName(name_);
    }

    TClassDefinition& Definition() { return definition_; }

    String GetBaseClassName() override { return base_ ? base_->GetName() : String(); }
    Ref<IDataClass> GetBaseClass() override { return Ref<IDataClass>(base_.get()); }
    Ref<IDataClass> GetRootClass() override {
        // Climbs the base chain by calling itself until a class has no base and answers with
        // itself. For CONTRACT based on DOC the answer is DOC.
        return base_ ? base_->GetRootClass() : Ref<IDataClass>(this);
    }
    String GetName() override { return name_; }
    String GetJSName() override { return name_; }
    String GetLabel() override { return name_; }
    std::int32_t GetType() override { return document_ ? 2 : 1; }
    TClassDefinition* GetDefinition() override { return &definition_; }
    TClassFields* GetFields() override { return definition_.GetFields(); }
    TClassFields* GetNormalizedFields() override {
        // Built on the first request and not dropped later, so a field added to the definition
        // afterwards would not appear. A test has to fill the definition before its list is asked
        // for. The object keeps ownership and hands out a plain pointer.
        if (!normalized_) normalized_ = CreateNormalizedFields(this);
        return normalized_.get();
    }
    bool IsDocumentClass() override { return document_; }
    bool IsMonitoredUserAccess() override { return monitored_; }

  private:
    String name_;
    Ref<TFakeDataClass> base_;
    bool document_;
    bool monitored_;
    TClassDefinition definition_;
    std::unique_ptr<TClassFields> normalized_;
};

// OWNER shows NAME and DEPT, DEPT is itself a lookup showing TITLE.
void FillOwnerExample(TClassFields& list) {
    AddField(list, u"SUBJECT", u"subject", u"Subject");
    TClassField* owner = AddField(list, u"OWNER", u"owner", u"Owner", dtFixString);
    TClassFieldLookupDefinition* lookup = MakeLookup(owner, u"PERSON");
    AddField(*lookup->GetFields(), u"NAME", u"name", u"Name");
    TClassField* dept = AddField(*lookup->GetFields(), u"DEPT", u"dept", u"Department");
    TClassFieldLookupDefinition* deptLookup = MakeLookup(dept, u"DEPARTMENT");
    // OWNER stays by reference, as a new lookup is, and DEPT is switched off it, so the example
    // holds both sorts.
    deptLookup->SetByReference(false);
    AddField(*deptLookup->GetFields(), u"TITLE", u"title", u"Title");
}

// Two source fields become five. A lookup is copied first and its display fields follow directly
// behind it, one level deeper, so DEPT brings TITLE at level 2. Names are joined with underscores,
// labels with slashes and script paths with dots; script names run together in camel case, as in
// ownerDeptTitle.
TEST(ClassFields, FlatteningExpandsLookupDisplayFields) {
    TClassFields source(u"TASK");
    FillOwnerExample(source);
    TClassFields target(u"TASK");
    TClassFields::NormalizeFields(u"TASK", &source, &target);

    struct Row {
        const char16_t* name;
        int level;
        const char16_t* label;
        const char16_t* jsName;
        const char16_t* jsPath;
        const char16_t* source;
        bool isReference;
    };
    const Row rows[] = {
        {u"SUBJECT", 0, u"Subject", u"subject", u"subject", u"TASK", false},
        {u"OWNER", 0, u"Owner", u"owner", u"owner", u"TASK", true},
        {u"OWNER_NAME", 1, u"Owner/Name", u"ownerName", u"owner.name", u"TASK", false},
        {u"OWNER_DEPT", 1, u"Owner/Department", u"ownerDept", u"owner.dept", u"TASK", false},
        {u"OWNER_DEPT_TITLE", 2, u"Owner/Department/Title", u"ownerDeptTitle", u"owner.dept.title",
         u"TASK", false},
    };
    // Asserted before the loop, because a shorter list would make the Get calls below run past its
    // end.
    ASSERT_EQ(target.Count(), 5);
    for (int i = 0; i < 5; ++i) {
        const Row& r = rows[i];
        TClassField* f = target.Get(i);
        EXPECT_EQ(f->GetName(), r.name) << i;
        EXPECT_EQ(f->GetLevel(), r.level) << i;
        EXPECT_EQ(f->GetLabel(), r.label) << i;
        EXPECT_EQ(f->GetJavaScriptName(), r.jsName) << i;
        EXPECT_EQ(f->GetJavaScriptPath(), r.jsPath) << i;
        EXPECT_EQ(f->GetSource(), r.source) << i;
        EXPECT_EQ(f->GetIsReference(), r.isReference) << i;
    }
    // Each copy keeps the whole lookup of the field it copies.
    ASSERT_NE(target.Get(3)->GetLookUp(), nullptr);
    EXPECT_EQ(target.Get(3)->GetLookUp()->GetDataClass(), u"DEPARTMENT");
    EXPECT_EQ(target.Get(3)->GetLookUp()->GetFields()->Count(), 1);
}

// OWNER names TASKBASE as its source, and the field made from its display field takes that over
// instead of the TASK passed in. The full name is the source, a dot and the flattened name;
// searching for it ignores case.
TEST(ClassFields, FlatteningTakesTheSourceOfTheParent) {
    TClassFields source(u"TASK");
    TClassField* owner = AddField(source, u"OWNER", u"owner", u"Owner", dtFixString);
    owner->SetSource(u"TASKBASE");
    AddField(*MakeLookup(owner, u"PERSON")->GetFields(), u"NAME", u"name", u"Name");
    TClassFields target(u"TASK");
    TClassFields::NormalizeFields(u"TASK", &source, &target);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Get(1)->GetSource(), u"TASKBASE");
    EXPECT_EQ(target.Get(1)->FullName(), u"TASKBASE.OWNER_NAME");
    EXPECT_EQ(target.IndexOfFullName(u"taskbase.owner_name"), 1);
}

// With its display field NAME expanded, CUSR would give two entries; a system lookup gives one.
// The system flag comes from the name, through SetName in AddField, and is asserted first so that
// a change in that rule shows up here.
TEST(ClassFields, SystemLookupIsCopiedAlone) {
    TClassFields source(u"TASK");
    TClassField* cusr = AddField(source, u"CUSR", u"creator", u"Creator", dtFixString);
    AddField(*MakeLookup(cusr, u"SYS$GRANTEE")->GetFields(), u"NAME", u"name", u"Name");
    ASSERT_TRUE(cusr->IsSystem());
    TClassFields target(u"TASK");
    TClassFields::NormalizeFields(u"TASK", &source, &target);
    ASSERT_EQ(target.Count(), 1);
    EXPECT_EQ(target.Get(0)->GetName(), u"CUSR");
}

TEST(ClassFields, FlatteningWithoutAClassNameIsAnAssertion) {
    TClassFields source, target;
    try {
        TClassFields::NormalizeFields(u"", &source, &target);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message().rfind(u"TClassDefinition.NormalizeFields() must be called with "
                                    u"specified Data Class Name!",
                                    0),
                  0u);
    }
}

// Field names are matched ignoring case, script names exactly. Two fields carry the caption flag,
// and the first in list order is the one found until it is removed.
TEST(ClassFields, LookupsByNameScriptNameAndCaption) {
    TClassFields list(u"C");
    AddField(list, u"Alpha", u"alpha", u"A");
    AddField(list, u"BETA", u"Beta", u"B")->SetCaptionField(true);
    AddField(list, u"GAMMA", u"gamma", u"G")->SetCaptionField(true);
    EXPECT_EQ(list.IndexOfName(u"ALPHA"), 0);
    EXPECT_EQ(list.IndexOfName(u"delta"), -1);
    EXPECT_EQ(list.ByName(u"beta"), list.Get(1));
    EXPECT_EQ(list.IndexOfJsName(u"beta"), -1);  // script names compare exactly
    EXPECT_EQ(list.IndexOfJsName(u"Beta"), 1);
    EXPECT_EQ(list.IndexOfCaptionField(), 1);
    EXPECT_EQ(list.CaptionFieldName(), u"BETA");
    // Deletes by name, ignoring case; the unknown name in the next call is passed over without an
    // error. Three fields less BETA leave two, and GAMMA takes over as caption field.
    list.Delete(u"beta");
    list.Delete(u"nothing");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.CaptionFieldName(), u"GAMMA");
    EXPECT_EQ(list.Get(0)->GetDataClass(), u"C");
    EXPECT_EQ(list.Get(0)->GetSource(), u"C");
}

// This overload sets the members past the setters. ID therefore has faValue alone, though SetName
// would add faSystem as well, and the new field starts without a modified mark.
TEST(ClassFields, AddWithMembersSetsThemDirectly) {
    TClassFields list(u"C");
    AddField(list, u"A", u"a", u"A");
    AddField(list, u"B", u"b", u"B");
    list.SetIsModified(false);
    TClassField* f =
        list.Add(u"ID", u"id", u"Identifier", TFieldKind::Data, dtFixString, Variant(u"x"), 32, 0,
                 true, true, 1, {TFieldVisibilityFlag::inResult}, u"desc", true, u"SRC");
    EXPECT_EQ(list.IndexOfName(u"ID"), 1);  // moved to the position given
    EXPECT_EQ(f->GetAttributesFlags(), TClassFieldAttributes{TClassFieldAttribute::faValue});
    EXPECT_FALSE(f->GetIsModified());
    EXPECT_EQ(f->GetSize(), 32);
    EXPECT_TRUE(f->GetUnique());
    EXPECT_EQ(f->GetSource(), u"SRC");
    EXPECT_EQ(f->GetVisibility(), u"[result]");
    // The list holds A, ID and B at this point, so position 3 equals the count before the call and
    // the new field ends up last, at index 3.
    TClassField* last = list.Add(u"Z", u"", u"", TFieldKind::Data, dtInteger, Variant(), 0, 0,
                                 false, false, 3, {}, u"", false, u"");
    EXPECT_EQ(last->Index(), 3);  // position == Count: stays at the end
}

// DisplayField answers in three ways. With no display fields, or when the key field is named, it
// gives the owner itself. With display fields but no name it gives null, so callers must check.
// With a name it gives the matching entry of the flattened list, not the one in GetFields.
TEST(ClassFields, LookupDisplayField) {
    TClassFields list(u"TASK");
    TClassField* owner = AddField(list, u"OWNER", u"owner", u"Owner", dtFixString);
    TClassFieldLookupDefinition* lookup = MakeLookup(owner, u"PERSON");
    EXPECT_EQ(lookup->OwnerField(), owner);
    EXPECT_EQ(lookup->DisplayField(), owner);  // no display fields listed
    AddField(*lookup->GetFields(), u"NAME", u"name", u"Name");
    lookup->SetDispField(u"id");  // the key field, ignoring case
    EXPECT_EQ(lookup->DisplayField(), owner);
    lookup->SetDispField(u"");
    EXPECT_EQ(lookup->DisplayField(), nullptr);
    lookup->SetDispField(u"name");
    TClassField* shown = lookup->DisplayField();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetName(), u"NAME");
    // The field belongs to the cached list and ends with it, so it has to be fetched again after
    // the definition changes.
    EXPECT_EQ(shown, lookup->NormalizedFields()->Get(0));
    // The cached list lives until the definition is marked modified; the next request then
    // builds a new one.
    TClassFields* cached = lookup->NormalizedFields();
    EXPECT_EQ(lookup->NormalizedFields(), cached);
    lookup->SetSortField(u"NAME");
    // The old pointer may be dangling by now, and a new list could even land at the same address.
    // The test therefore asks just for a list and does not compare it with the earlier one.
    EXPECT_NE(lookup->NormalizedFields(), nullptr);
    // Changes of the display fields drop it too, also after the list was already marked
    // modified by an earlier change.
    ASSERT_TRUE(lookup->GetFields()->GetIsModified());
    AddField(*lookup->GetFields(), u"MAIL", u"mail", u"Mail");
    EXPECT_EQ(lookup->NormalizedFields()->Count(), 2);
    // Renaming a display field counts as a change of the list, just as adding or deleting one
    // does, so the next request shows the new name.
    lookup->GetFields()->Get(1)->SetName(u"EMAIL");
    EXPECT_EQ(lookup->NormalizedFields()->Get(1)->GetName(), u"EMAIL");
    lookup->GetFields()->Delete(u"EMAIL");
    EXPECT_EQ(lookup->NormalizedFields()->Count(), 1);
    EXPECT_EQ(lookup->NormalizedFields()->GetDataClass(), u"PERSON");
}

// Key field, sort field, display fields, condition and extra properties belong to the class looked
// up. A different class name therefore empties them and puts the sort order back to asc, while the
// same name leaves them alone.
TEST(ClassFields, DataClassOfALookup) {
    TClassFields list(u"TASK");
    TClassField* owner = AddField(list, u"OWNER", u"owner", u"Owner", dtFixString);
    TClassFieldLookupDefinition* lookup = MakeLookup(owner, u"PERSON");
    AddField(*lookup->GetFields(), u"NAME", u"name", u"Name");
    lookup->SetSortField(u"NAME");
    lookup->SetSortOrder(u"desc");
    lookup->GetCondition()->Where(u"ACTIVE", coEqual, Variant(true), false);
    lookup->GetAdditionalProps()->Add(u"p", Variant(1), u"");

    lookup->SetDataClass(u"PERSON");  // the same name: nothing changes
    EXPECT_EQ(lookup->GetKeyField(), u"ID");
    EXPECT_EQ(lookup->GetFields()->Count(), 1);

    lookup->SetDataClass(u"EMPLOYEE");
    EXPECT_EQ(lookup->GetDataClass(), u"EMPLOYEE");
    EXPECT_EQ(lookup->GetKeyField(), u"");
    EXPECT_EQ(lookup->GetSortField(), u"");
    EXPECT_EQ(lookup->GetSortOrder(), u"asc");
    EXPECT_EQ(lookup->GetFields()->Count(), 0);
    EXPECT_EQ(lookup->GetCondition()->Count(), 0);
    EXPECT_EQ(lookup->GetAdditionalProps()->Count(), 0);

    // While the definition is read, the other members stay.
    lookup->SetKeyField(u"ID");
    AddField(*lookup->GetFields(), u"NAME", u"name", u"Name");
    lookup->SetLoading(true);
    lookup->SetDataClass(u"PERSON");
    // Loading has to be switched off again, or a later change of class would go on keeping the
    // members that belonged to the old one.
    lookup->SetLoading(false);
    EXPECT_EQ(lookup->GetDataClass(), u"PERSON");
    EXPECT_EQ(lookup->GetKeyField(), u"ID");
    EXPECT_EQ(lookup->GetFields()->Count(), 1);
}

// Clear keeps the filter, which a change to another data class would empty. By-reference goes back
// to true, but the type becomes list, not the search that a new lookup starts with.
TEST(ClassFields, LookupClearKeepsTheCondition) {
    auto f = TClassField::WithParent(nullptr);
    TClassFieldLookupDefinition* lookup = MakeLookup(f.get(), u"PERSON");
    lookup->GetCondition()->Where(u"ACTIVE", coEqual, Variant(true), false);
    lookup->SetByReference(false);
    lookup->Clear();
    EXPECT_EQ(lookup->GetDataClass(), u"");
    EXPECT_EQ(lookup->GetType(), u"list");
    EXPECT_TRUE(lookup->GetByReference());
    EXPECT_EQ(lookup->GetSortOrder(), u"asc");
    EXPECT_EQ(lookup->GetCondition()->Count(), 1);
}

TEST(ClassFields, LookupAssignCopiesEverything) {
    auto a = TClassField::WithParent(nullptr);
    TClassFieldLookupDefinition* src = MakeLookup(a.get(), u"PERSON");
    src->SetType(u"master");
    src->SetDispField(u"NAME");
    AddField(*src->GetFields(), u"NAME", u"name", u"Name");
    src->GetCondition()->Where(u"ACTIVE", coEqual, Variant(true), false);
    src->GetAdditionalProps()->Add(u"p", Variant(1), u"P");
    auto b = TClassField::WithParent(nullptr);
    b->SetKind(TFieldKind::LookUp);
    b->GetLookUp()->Assign(src);
    TClassFieldLookupDefinition* dst = b->GetLookUp();
    EXPECT_EQ(dst->GetDataClass(), u"PERSON");
    EXPECT_EQ(dst->GetType(), u"master");
    EXPECT_EQ(dst->GetKeyField(), u"ID");
    EXPECT_EQ(dst->GetDispField(), u"NAME");
    EXPECT_EQ(dst->GetFields()->Count(), 1);
    EXPECT_EQ(dst->GetCondition()->Count(), 1);
    // Each lookup has a condition object of its own holding the same single item, so editing the
    // filter of one does not change the other.
    EXPECT_NE(dst->GetCondition().get(), src->GetCondition().get());
    EXPECT_EQ(dst->GetAdditionalProps()->Count(), 1);
    // The display field of the copy is found in the copy's own list.
    EXPECT_EQ(dst->DisplayField()->GetName(), u"NAME");
    EXPECT_EQ(dst->DisplayField()->GetParentField(), nullptr);  // in the flattened list
}

// The hand-written text form of a lookup field (options of the wire).
TEST(ClassFields, LookupTextForm) {
    auto f = TClassField::WithParent(nullptr);
    f->SetName(u"OWNER");
    f->SetDataType(dtFixString);
    f->SetSize(32);
    TClassFieldLookupDefinition* lookup = MakeLookup(f.get(), u"PERSON");
    lookup->SetType(u"list");
    // A new lookup is by reference, and the text names the flag when it is off: byRef appears here
    // and is missing from the text of the next test.
    lookup->SetByReference(false);
    lookup->SetDispField(u"NAME");
    TClassField* name = lookup->GetFields()->Add();
    name->SetName(u"NAME");
    name->SetDataType(dtVarString);
    name->SetSize(40);
    // The inner field is in the short form used inside a lookup, without the visibility entry that
    // OWNER has. The sort order is written although it was not set here, as asc is its starting
    // value.
    const String expected =
        u"{\"name\":\"OWNER\",\"kind\":\"LookUp\",\"type\":\"FixString\",\"size\":32,"
        u"\"visibility\":\"[]\",\"lookUp\":{\"dataClass\":\"PERSON\",\"type\":\"list\","
        u"\"byRef\":false,\"keyField\":\"ID\",\"fields\":[{\"name\":\"NAME\","
        u"\"type\":\"VarString\",\"size\":40}],\"dispField\":\"NAME\",\"sortOrder\":\"asc\"}}";
    EXPECT_EQ(ObjectToString(f.get(), soWriteText), expected);

    auto back = TClassField::WithParent(nullptr);
    StringToObject(expected, back.get(), soReadText);
    ASSERT_TRUE(back->IsLookup());
    EXPECT_EQ(back->GetLookUp()->GetDataClass(), u"PERSON");
    EXPECT_FALSE(back->GetLookUp()->GetByReference());
    EXPECT_EQ(back->GetLookUp()->GetKeyField(), u"ID");
    ASSERT_EQ(back->GetLookUp()->GetFields()->Count(), 1);
    EXPECT_EQ(back->GetLookUp()->GetFields()->Get(0)->GetSize(), 40);
    // Reading ties the display field to the field that owns the lookup, which is what makes it a
    // lookup child when it is written again.
    EXPECT_EQ(back->GetLookUp()->GetFields()->Get(0)->GetParentField(), back.get());
}

// A lookup's filter travels inside the lookup as the condition's own array.
TEST(ClassFields, LookupConditionInTheTextForm) {
    // The same string is input and expected output, so reading and writing must agree on the
    // members and on their order. The filter item has no value, as a test for null needs none.
    const String text =
        u"{\"name\":\"OWNER\",\"kind\":\"LookUp\",\"type\":\"FixString\",\"size\":32,"
        u"\"visibility\":\"[]\",\"lookUp\":{\"dataClass\":\"PERSON\",\"type\":\"search\","
        u"\"keyField\":\"ID\",\"fields\":[{\"name\":\"NAME\",\"type\":\"VarString\","
        u"\"size\":40}],\"sortOrder\":\"asc\",\"condition\":[{\"operator\":\"null\","
        u"\"field\":\"RETIRED\"}],\"props\":[{\"name\":\"mode\",\"value\":\"x\"}]}}";
    auto f = TClassField::WithParent(nullptr);
    StringToObject(text, f.get(), soReadText);
    ASSERT_TRUE(f->IsLookup());
    Ref<ICondition> condition = f->GetLookUp()->GetCondition();
    ASSERT_EQ(condition->Count(), 1);
    EXPECT_EQ(condition->Get(0)->GetFieldName(), u"RETIRED");
    EXPECT_EQ(condition->Get(0)->GetOperator(), coIsNull);
    ASSERT_EQ(f->GetLookUp()->GetAdditionalProps()->Count(), 1);
    EXPECT_EQ(ObjectToString(f.get(), soWriteText), text);

    // Setting none empties the filter; setting another copies its items.
    auto g = TClassField::WithParent(nullptr);
    g->SetKind(TFieldKind::LookUp);
    g->GetLookUp()->SetCondition(condition);
    EXPECT_EQ(g->GetLookUp()->GetCondition()->Count(), 1);
    // An empty reference stands for no filter: the lookup's own condition loses its items but
    // remains an object that can be asked for its count. The first lookup keeps its item, because
    // the second one worked on a copy.
    g->GetLookUp()->SetCondition(Ref<ICondition>());
    EXPECT_EQ(g->GetLookUp()->GetCondition()->Count(), 0);
    EXPECT_EQ(condition->Count(), 1);
}

// Binary mode keeps the line ends as they are in the file, so the comparison sees exactly what was
// written. If the file cannot be opened, the result is an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A field list saved on its own, as the definition files beside the program hold it: the item
// list is named "fields" and its elements "field0", "field1".
TEST(ClassFields, FileFormNamesTheListFields) {
    const std::string path = ::testing::TempDir() + "qz_storages.fields";
    {
        // The inner block closes the stream, so the whole text has reached the file before the
        // list is loaded from it.
        std::ofstream out(path, std::ios::binary);
        out << R"(<object version="4.0" className="TClassFields">
  <fields>
    <field0>
      <name>NAME</name>
      <label>Name</label>
      <type>VarString</type>
      <size>64</size>
      <must>True</must>
      <visibility>[search,result]</visibility>
    </field0>
    <field1>
      <name>KIND</name>
      <kind>StaticLookUp</kind>
      <type>FixString</type>
      <size>1</size>
      <visibility>[]</visibility>
      <staticLookUp>
        <values>
          <value0>
            <value>W</value>
            <label>Working</label>
          </value0>
        </values>
      </staticLookUp>
    </field1>
  </fields>
</object>)";
    }
    // The text names no source, so the class given here supplies it. SYS$STORAGE then turns up as
    // the source of both fields in the saved file.
    TClassFields list(u"SYS$STORAGE");
    list.LoadFromFile(Utf8ToString(path));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0)->GetName(), u"NAME");
    EXPECT_TRUE(list.Get(0)->GetMust());
    EXPECT_EQ(list.Get(0)->GetSize(), 64);
    EXPECT_EQ(list.Get(1)->GetKind(), TFieldKind::StaticLookUp);
    ASSERT_NE(list.Get(1)->GetStaticLookUp(), nullptr);
    ASSERT_EQ(list.Get(1)->GetStaticLookUp()->GetValues()->Count(), 1);
    EXPECT_EQ(list.Get(1)->GetStaticLookUp()->GetValues()->Get(0)->GetValue(), Variant(u"W"));
    EXPECT_FALSE(list.GetIsModified());

    list.SaveToFile(Utf8ToString(path));
    // Apart from the source lines, the saved text differs from the loaded one by the line end
    // after the closing tag. The nested list follows the same numbering as the outer one, with
    // value0 inside values.
    EXPECT_EQ(ReadFile(path), R"(<object version="4.0" className="TClassFields">
  <fields>
    <field0>
      <source>SYS$STORAGE</source>
      <name>NAME</name>
      <label>Name</label>
      <type>VarString</type>
      <size>64</size>
      <must>True</must>
      <visibility>[search,result]</visibility>
    </field0>
    <field1>
      <source>SYS$STORAGE</source>
      <name>KIND</name>
      <kind>StaticLookUp</kind>
      <type>FixString</type>
      <size>1</size>
      <visibility>[]</visibility>
      <staticLookUp>
        <values>
          <value0>
            <value>W</value>
            <label>Working</label>
          </value0>
        </values>
      </staticLookUp>
    </field1>
  </fields>
</object>
)");
    std::remove(path.c_str());
}

// ---- the normalised list of a data class ----

TEST(ClassFields, NormalisedListOfAPlainClass) {
    // With both switches off nothing is added: the result is the flattened example, with the
    // deepest field last at index 4.
    Ref<TFakeDataClass> cls = Make<TFakeDataClass>(u"TASK", nullptr, false, false);
    FillOwnerExample(*cls->Definition().GetFields());
    std::unique_ptr<TClassFields> list = CreateNormalizedFields(cls.get());
    EXPECT_EQ(list->GetDataClass(), u"TASK");
    ASSERT_EQ(list->Count(), 5);
    EXPECT_EQ(list->Get(4)->GetName(), u"OWNER_DEPT_TITLE");
}

// One declared field, then eight version fields for a document class, then three access fields for
// monitored access, 12 in all. Version fields have the class as their source. Access fields have
// the name of the root class followed by $A, and INVOICE, without a base, is its own root.
TEST(ClassFields, NormalisedListOfADocumentClassWithMonitoredAccess) {
    Ref<TFakeDataClass> cls = Make<TFakeDataClass>(u"INVOICE", nullptr, true, true);
    AddField(*cls->Definition().GetFields(), u"NUMBER", u"number", u"Number");
    std::unique_ptr<TClassFields> list = CreateNormalizedFields(cls.get());

    struct Row {
        const char16_t* name;
        const char16_t* jsName;
        const char16_t* label;
        TFieldKind kind;
        TFieldDataType type;
        int size;
        bool must;
        const char16_t* visibility;
        const char16_t* description;
        const char16_t* source;
    };
    const TFieldKind D = TFieldKind::Data;
    const Row rows[] = {
        {u"VER", u"", u"Version id", D, dtFixString, 32, true, u"[]", u"", u"INVOICE"},
        {u"VERC", u"versionCreator", u"Version Creator id", D, dtFixString, 32, false, u"[search]",
         u"", u"INVOICE"},
        {u"VERD", u"versionDate", u"Version created", D, dtDateTime, 0, true, u"[]", u"",
         u"INVOICE"},
        {u"WVER", u"", u"Working Version id", D, dtFixString, 32, true, u"[]", u"", u"INVOICE"},
        {u"WVERC", u"", u"Working Version Creator id", D, dtFixString, 32, false, u"[search]", u"",
         u"INVOICE"},
        {u"WVERD", u"", u"Working Version created", D, dtDateTime, 0, true, u"[]", u"", u"INVOICE"},
        {u"MAJOR", u"versionMajor", u"Version major", D, dtInteger, 0, true, u"[search]", u"",
         u"INVOICE"},
        {u"MINOR", u"versionMinor", u"Version minor", D, dtInteger, 0, true, u"[search]", u"",
         u"INVOICE"},
        {u"ACSUSR", u"", u"Access User", D, dtFixString, 32, false, u"[]", u"Access User",
         u"INVOICE$A"},
        {u"ACSDAT", u"", u"Access Time", D, dtDateTime, 0, false, u"[]", u"Access Time",
         u"INVOICE$A"},
        {u"ACSSTAT", u"", u"Access Status", TFieldKind::Calculated, dtInteger, 0, false, u"[]",
         u"Access Status", u"INVOICE$A"},
    };
    ASSERT_EQ(list->Count(), 12);
    EXPECT_EQ(list->Get(0)->GetName(), u"NUMBER");
    for (int i = 0; i < 11; ++i) {
        const Row& r = rows[i];
        // NUMBER is checked on its own, so row i of the table describes entry i + 1.
        TClassField* f = list->Get(i + 1);
        EXPECT_EQ(f->GetName(), r.name);
        EXPECT_EQ(f->GetJavaScriptName(), r.jsName) << i;
        EXPECT_EQ(f->GetLabel(), r.label) << i;
        EXPECT_EQ(f->GetKind(), r.kind) << i;
        EXPECT_EQ(f->GetDataType(), r.type) << i;
        EXPECT_EQ(f->GetSize(), r.size) << i;
        EXPECT_EQ(f->GetScale(), 0) << i;
        EXPECT_EQ(f->GetMust(), r.must) << i;
        EXPECT_FALSE(f->GetUnique()) << i;
        EXPECT_FALSE(f->GetCaptionField()) << i;
        EXPECT_EQ(f->GetVisibility(), r.visibility) << i;
        EXPECT_EQ(f->GetDescription(), r.description) << i;
        EXPECT_EQ(f->GetSource(), r.source) << i;
        // The added fields carry faValue alone, even where a name such as VERD or ACSUSR would
        // bring faSystem when set through SetName.
        EXPECT_EQ(f->GetAttributesFlags(), TClassFieldAttributes{TClassFieldAttribute::faValue})
            << i;
    }
    // Entries 1 to 10 have no default value. The last one, ACSSTAT, is calculated and has the
    // integer 0.
    for (int i = 1; i < 11; ++i) EXPECT_TRUE(list->Get(i)->GetDefaultValue().IsEmpty()) << i;
    EXPECT_EQ(list->Get(11)->GetDefaultValue(), Variant(0));
}

TEST(ClassFields, NormalisedListStartsWithTheBaseClass) {
    Ref<TFakeDataClass> base = Make<TFakeDataClass>(u"DOC", nullptr, true, true);
    // The base gets its field before any list is built, since a list that TFakeDataClass has built
    // and kept would miss it.
    AddField(*base->Definition().GetFields(), u"TITLE", u"title", u"Title");
    Ref<TFakeDataClass> cls = Make<TFakeDataClass>(u"CONTRACT", base, true, true);
    AddField(*cls->Definition().GetFields(), u"PARTY", u"party", u"Party");
    std::unique_ptr<TClassFields> list = CreateNormalizedFields(cls.get());
    EXPECT_EQ(list->GetDataClass(), u"CONTRACT");
    // The base's 1 + 8 + 3 fields, then PARTY; version and access fields are not added twice.
    ASSERT_EQ(list->Count(), 13);
    EXPECT_EQ(list->Get(0)->GetName(), u"TITLE");
    EXPECT_EQ(list->Get(1)->GetSource(), u"DOC");       // VER of the base
    EXPECT_EQ(list->Get(9)->GetSource(), u"DOC$A");     // ACSUSR of the base's root
    EXPECT_EQ(list->Get(0)->GetSource(), u"CONTRACT");  // no source of its own: this class
    EXPECT_EQ(list->Get(12)->GetName(), u"PARTY");
}

// The search for existing fields ignores case, and one match holds back its whole group: ver stops
// the eight version fields and AcsUsr the three access fields. Just the two declared fields
// remain.
TEST(ClassFields, DeclaredVersionOrAccessFieldsStopTheAdditions) {
    Ref<TFakeDataClass> cls = Make<TFakeDataClass>(u"NOTE", nullptr, true, true);
    AddField(*cls->Definition().GetFields(), u"ver", u"", u"Own version", dtFixString);
    AddField(*cls->Definition().GetFields(), u"AcsUsr", u"", u"Own access", dtFixString);
    std::unique_ptr<TClassFields> list = CreateNormalizedFields(cls.get());
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->IndexOfName(u"MAJOR"), -1);
    EXPECT_EQ(list->IndexOfName(u"ACSDAT"), -1);
}

TEST(ClassFields, AccessFieldsTakeTheRootClassName) {
    // Only CHILD is monitored, and neither class is a document class or declares a field, so the
    // three access fields are the whole list. Their source still follows the root, BASE, not the
    // class that is monitored.
    Ref<TFakeDataClass> root = Make<TFakeDataClass>(u"BASE", nullptr, false, false);
    Ref<TFakeDataClass> cls = Make<TFakeDataClass>(u"CHILD", root, false, true);
    std::unique_ptr<TClassFields> list = CreateNormalizedFields(cls.get());
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->Get(0)->GetName(), u"ACSUSR");
    EXPECT_EQ(list->Get(0)->GetSource(), u"BASE$A");
}

}  // namespace
}  // namespace qz
