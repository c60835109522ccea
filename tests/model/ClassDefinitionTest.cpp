/*
 * Checks how a class definition and the objects inside it are edited, copied, marked as modified,
 * written as text and read back. The Invoice() helper builds in memory the same definition that
 * kInvoiceXml spells out, so writing, reading, assigning, nesting in a package object and going
 * through a file are all judged against that one text. A change to either must therefore be
 * matched in the other. The remaining tests build small objects of their own, often from a table
 * of cases, and share no state with one another.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassMetadatas.h"
#include "Common/Model/DataClassPersistence.h"

namespace qz {
namespace {

// Hand-written from the XML form: defaults and empty values left out, the field list named
// "fields", the index list "indices" with elements "indice0", the SQL keys with capitals.
const char* const kInvoiceXml = R"(<object version="4.0" className="TClassDefinition">
  <category>Sales</category>
  <name>INVOICE</name>
  <jsName>Invoice</jsName>
  <fields>
    <field0>
      <source>INVOICE</source>
      <name>NUMBER</name>
      <label>Number</label>
      <type>VarString</type>
      <size>20</size>
      <must>True</must>
      <visibility>[search]</visibility>
    </field0>
  </fields>
  <indices>
    <indice0>
      <name>IX_INVOICE_NUMBER</name>
      <fieldsText>NUMBER</fieldsText>
      <unique>True</unique>
    </indice0>
  </indices>
  <sql>
    <Select>select 1</Select>
  </sql>
  <rightsAdditional>
    <rightsAdditional0>
      <Label>Approve</Label>
      <Right>ap</Right>
      <Effective>ap</Effective>
    </rightsAdditional0>
  </rightsAdditional>
  <editorApp>inv.editor</editorApp>
</object>
)";

// Builds the counterpart of kInvoiceXml through the setters. The field's source is not set here,
// yet the expected text holds INVOICE as its source: it comes from the definition's name, which
// the field list carries as its data class.
std::unique_ptr<TClassDefinition> Invoice() {
    auto d = Make<TClassDefinition>();
    d->SetCategory(u"Sales");
    d->SetName(u"INVOICE");
    d->SetJavaScriptName(u"Invoice");
    TClassField* f = d->GetFields()->Add();
    f->SetName(u"NUMBER");
    f->SetLabel(u"Number");
    f->SetDataType(dtVarString);
    f->SetSize(20);
    f->SetMust(true);
    f->SetVisibility(u"[search]");
    TClassIndex* ix = d->GetIndices()->Add();
    ix->SetName(u"IX_INVOICE_NUMBER");
    ix->SetFieldsText(u"NUMBER");
    ix->SetUnique(true);
    d->GetSQL()->SetSelect(u"select 1");
    d->GetRightsAdditional()->Add(u"Approve", u"ap", TRights(u"ap"));
    d->SetEditorApp(u"inv.editor");
    return d;
}

// Converts to UTF-8 bytes so that results can be compared with the narrow XML literal and printed
// in failure messages.
std::string Utf8Of(const String& s) {
    return StringToUtf8(s);
}

TEST(ClassDefinition, WritesTheXmlForm) {
    auto d = Invoice();
    EXPECT_EQ(Utf8Of(d->ToString()), kInvoiceXml);
    TMemoryStream stream;
    d->SaveToStream(stream);
    // Writing leaves the stream at its end, so it must be rewound or ReadToEnd would find nothing
    // to return.
    stream.Position(0);
    EXPECT_EQ(stream.ReadToEnd(), kInvoiceXml);
}

TEST(ClassDefinition, ReadsTheXmlForm) {
    auto d = Make<TClassDefinition>();
    // This field is there to be replaced: the count of 1 further down holds only if reading
    // empties the list before filling it.
    d->GetFields()->Add()->SetName(u"STALE");
    // Adding the field above counts as a change. Clearing the flag first makes the final check
    // speak for the reading alone.
    d->SetIsModified(false);
    TMemoryStream stream;
    stream.WriteBytes(kInvoiceXml);
    stream.Position(0);
    d->LoadFromStream(stream);
    EXPECT_EQ(d->GetCategory(), u"Sales");
    EXPECT_EQ(d->GetName(), u"INVOICE");
    ASSERT_EQ(d->GetFields()->Count(), 1);
    TClassField* f = d->GetFields()->Get(0);
    EXPECT_EQ(f->GetName(), u"NUMBER");
    EXPECT_EQ(f->GetSize(), 20);
    EXPECT_TRUE(f->GetMust());
    // The data class of a field is what the XML calls its source.
    EXPECT_EQ(f->GetDataClass(), u"INVOICE");
    ASSERT_EQ(d->GetIndices()->Count(), 1);
    EXPECT_TRUE(d->GetIndices()->Get(0)->GetUnique());
    // The index stores its fields as one text, and reading that text must also fill the list of
    // names.
    EXPECT_EQ(d->GetIndices()->Get(0)->GetFields()->Count(), 1);
    EXPECT_EQ(d->GetSQL()->GetSelect(), u"select 1");
    ASSERT_EQ(d->GetRightsAdditional()->Count(), 1);
    // The additional rights form a list of their own, so the Approve entry must not turn up among
    // the ordinary rights.
    EXPECT_EQ(d->GetRights()->Count(), 0);
    EXPECT_EQ(d->GetEditorApp(), u"inv.editor");
    EXPECT_FALSE(d->GetIsModified());  // reading records no modification
}

TEST(ClassDefinition, RenamingRenamesTheIndicesThatCarryTheName) {
    struct Case {
        const char16_t* oldName;
        const char16_t* newName;
        const char16_t* index;
        const char16_t* renamed;
    };
    // The search is for IX_ plus the old name, with a SYS$ prefix dropped from the old name but
    // kept in the new one: SYS$FOO matches IX_FOO_NAME, which becomes IX_SYS$BAR_NAME. The match
    // may start anywhere in the index name, as in X_IX_CARS_A. PK_CARS lacks the IX_ part and
    // stays. Only the matched part is rewritten, so ix_cars_plate keeps its lower-case ending.
    const Case cases[] = {
        {u"CARS", u"AUTOS", u"IX_CARS_PLATE", u"IX_AUTOS_PLATE"},
        {u"CARS", u"AUTOS", u"ix_cars_plate", u"IX_AUTOS_plate"},  // found ignoring case
        {u"SYS$FOO", u"SYS$BAR", u"IX_FOO_NAME", u"IX_SYS$BAR_NAME"},
        {u"CARS", u"AUTOS", u"PK_CARS", u"PK_CARS"},
        {u"CARS", u"AUTOS", u"IX_CARS_IX_CARS_A", u"IX_AUTOS_IX_CARS_A"},  // first only
        {u"CARS", u"AUTOS", u"X_IX_CARS_A", u"X_IX_AUTOS_A"},
    };
    for (const Case& c : cases) {
        TClassDefinition d;
        // The old name is set while the index list is still empty. The index then gets its name,
        // so the second SetName is the one call that can rename it.
        d.SetName(c.oldName);
        d.GetIndices()->Add()->SetName(c.index);
        d.SetName(c.newName);
        EXPECT_EQ(d.GetIndices()->Get(0)->GetName(), c.renamed) << Utf8Of(c.index);
        EXPECT_EQ(d.GetFields()->GetDataClass(), c.newName);
    }
}

TEST(ClassDefinition, ReadingDoesNotRenameIndices) {
    TClassDefinition d;
    d.SetName(u"OLD");
    // The definition is called OLD and the text brings in IX_OLD_X together with the new name
    // INVOICE. If reading went through the renaming setter after the indices were in place, the
    // index would end up as IX_INVOICE_X.
    d.FromString(
        u"<object><name>INVOICE</name><indices><indice0><name>IX_OLD_X</name>"
        u"<fieldsText>X</fieldsText></indice0></indices></object>");
    EXPECT_EQ(d.GetName(), u"INVOICE");
    EXPECT_EQ(d.GetIndices()->Get(0)->GetName(), u"IX_OLD_X");
    // The name being replaced is now INVOICE, which IX_OLD_X does not contain, so nothing is
    // renamed. This step only makes OLD the current name for the next one.
    d.SetName(u"OLD");  // set afterwards: renames what carries the old name
    EXPECT_EQ(d.GetIndices()->Get(0)->GetName(), u"IX_OLD_X");
    d.SetName(u"NEW");
    EXPECT_EQ(d.GetIndices()->Get(0)->GetName(), u"IX_NEW_X");
}

// Clearing is partial: name, category and SQL texts are emptied, while fields, indices, editor app
// and JavaScript name survive. Callers who need an empty definition cannot rely on Clear alone.
TEST(ClassDefinition, ClearKeepsFieldsAndIndices) {
    auto d = Invoice();
    d->Clear();
    EXPECT_EQ(d->GetName(), u"");
    EXPECT_EQ(d->GetCategory(), u"");
    EXPECT_EQ(d->GetSQL()->GetSelect(), u"");
    EXPECT_EQ(d->GetFields()->Count(), 1);
    EXPECT_EQ(d->GetIndices()->Count(), 1);
    EXPECT_EQ(d->GetEditorApp(), u"inv.editor");
    EXPECT_EQ(d->GetJavaScriptName(), u"Invoice");
}

TEST(ClassDefinition, ModifiedFlags) {
    auto d = Invoice();
    EXPECT_TRUE(d->GetIsModified());
    // Clearing the flag on the definition must also clear it on its fields and indices, as the
    // next checks show.
    d->SetIsModified(false);
    EXPECT_FALSE(d->GetIsModified());
    EXPECT_FALSE(d->GetFields()->Get(0)->GetIsModified());
    EXPECT_FALSE(d->GetIndices()->Get(0)->GetIsModified());
    d->SetCategory(u"Sales");  // no change
    EXPECT_FALSE(d->GetIsModified());
    d->GetFields()->Get(0)->SetLabel(u"No.");  // a field's change reaches the definition
    EXPECT_TRUE(d->GetIsModified());
    d->SetIsModified(false);
    // While loading is on, neither a real change nor an explicit SetIsModified(true) marks the
    // definition, and nothing is caught up once loading is switched off.
    d->SetLoading(true);
    d->SetLogClass(u"LOG$DEFAULT");
    d->SetIsModified(true);
    d->SetLoading(false);
    EXPECT_FALSE(d->GetIsModified());
}

TEST(ClassDefinition, DependencesFollowLookupTypes) {
    TClassDefinition d;
    d.SetName(u"ORDER");
    struct Case {
        const char16_t* field;
        const char16_t* type;
        TDependencyType expected;
    };
    // Only the exact text "master" gives a master-detail dependency. Any other type in the table,
    // including "Master" with a capital, falls back to a plain lookup.
    const Case cases[] = {
        {u"A", u"list", LookupDependency},
        {u"B", u"master", MasterDetailDependency},
        {u"C", u"search", LookupDependency},
        {u"D", u"Master", LookupDependency},  // exact comparison
    };
    for (const Case& c : cases) {
        TClassField* f = d.GetFields()->Add();
        f->SetName(c.field);
        f->SetKind(TFieldKind::LookUp);
        f->GetLookUp()->SetDataClass(u"REF_" + String(c.field));
        f->GetLookUp()->SetKeyField(u"KEY");
        f->GetLookUp()->SetType(c.type);
    }
    // A field without a lookup contributes nothing, so five fields yield four dependences, in
    // field order.
    d.GetFields()->Add()->SetName(u"PLAIN");
    const std::vector<TDataClassDependance> deps = d.Dependences();
    ASSERT_EQ(deps.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(deps[i].Type, cases[i].expected) << i;
        EXPECT_EQ(deps[i].SrcField, cases[i].field);
        EXPECT_EQ(deps[i].RefClass, u"REF_" + String(cases[i].field));
        EXPECT_EQ(deps[i].RefField, u"KEY");
    }
}

TEST(ClassDefinition, AssignCopiesWithoutRenaming) {
    auto src = Invoice();
    TClassDefinition d;
    d.SetName(u"OTHER");
    // Assign has to replace this index and change the name from OTHER to INVOICE without running
    // the renaming over the lists.
    d.GetIndices()->Add()->SetName(u"IX_OTHER_Y");
    d.Assign(src.get());
    EXPECT_EQ(d.GetName(), u"INVOICE");
    EXPECT_EQ(d.GetIndices()->Count(), 1);
    EXPECT_EQ(d.GetIndices()->Get(0)->GetName(), u"IX_INVOICE_NUMBER");
    EXPECT_EQ(d.GetFields()->Get(0)->GetName(), u"NUMBER");
    EXPECT_EQ(d.GetRightsAdditional()->Count(), 1);
    EXPECT_EQ(d.GetSQL()->GetSelect(), u"select 1");
    EXPECT_EQ(Utf8Of(d.ToString()), kInvoiceXml);
}

// ---- indices ----

TEST(ClassIndex, VerifyChecksTheNameFirst) {
    struct Case {
        const char16_t* name;
        const char16_t* fields;
        const char16_t* message;
    };
    const Case cases[] = {
        {u"", u"", u"Index must have name!"},
        {u"", u"A", u"Index must have name!"},
        {u"IX", u"", u"Index must be created on at least one field!"},
        {u"IX", u"A", u""},
    };
    for (const Case& c : cases) {
        TClassIndices list;
        TClassIndex* ix = list.Add();
        ix->SetName(c.name);
        ix->SetFieldsText(c.fields);
        // Stays empty when Verify does not throw, which is what the last case expects of an index
        // with both a name and a field.
        String message;
        try {
            list.Verify();
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, c.message) << Utf8Of(c.name) << "/" << Utf8Of(c.fields);
    }
}

TEST(ClassIndex, CommaText) {
    struct Case {
        const char16_t* text;
        std::vector<String> names;
        const char16_t* written;
    };
    // Reading splits at commas and also at spaces outside quotes, so "a b" gives two names and is
    // written back as a,b. Writing puts quotes only around names that need them, those with a
    // space, comma or quote, and doubles an inner quote: q"t becomes "q""t". Empty text gives no
    // names at all, not one empty name.
    const Case cases[] = {
        {u"a,\"b c\",d", {u"a", u"b c", u"d"}, u"a,\"b c\",d"},
        {u"a b", {u"a", u"b"}, u"a,b"},
        {u"NAME,CODE", {u"NAME", u"CODE"}, u"NAME,CODE"},
        {u"\"x,y\",\"q\"\"t\"", {u"x,y", u"q\"t"}, u"\"x,y\",\"q\"\"t\""},
        {u"", {}, u""},
    };
    for (const Case& c : cases) {
        TClassIndex ix;
        ix.SetFieldsText(c.text);
        EXPECT_EQ(ix.GetFields()->ToStringArray(), c.names) << Utf8Of(c.text);
        EXPECT_EQ(ix.GetFieldsText(), c.written) << Utf8Of(c.text);
    }
}

TEST(ClassIndex, ListOperationsAndTableName) {
    TClassIndices list;
    list.SetTableName(u"T1");
    // An index takes the list's table name when it is added, and a later change of the list's name
    // reaches the indices already in it.
    TClassIndex* a = list.Add();
    a->SetName(u"IX_A");
    EXPECT_EQ(a->GetTableName(), u"T1");
    list.Add()->SetName(u"IX_B");
    list.SetTableName(u"T2");
    EXPECT_EQ(list.Get(1)->GetTableName(), u"T2");
    EXPECT_EQ(list.GetByName(u"ix_b"), list.Get(1));
    EXPECT_EQ(list.GetByName(u"IX_C"), nullptr);
    // Deleting by name ignores case, just as the lookup does, and a name that is not found is
    // passed over without an error.
    list.Delete(u"ix_a");
    list.Delete(u"IX_C");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Get(0)->GetName(), u"IX_B");

    TClassIndex copy;
    list.Get(0)->SetFieldsText(u"X,Y");
    // The table name belongs to the place an index lives in, so Assign copies name and fields but
    // leaves MINE alone.
    copy.SetTableName(u"MINE");
    copy.Assign(list.Get(0));
    EXPECT_EQ(copy.GetName(), u"IX_B");
    EXPECT_EQ(copy.GetFieldsText(), u"X,Y");
    EXPECT_EQ(copy.GetTableName(), u"MINE");

    // Setting the names from a list does not mark; setting the text always does.
    TClassIndex fresh;
    fresh.SetFields(*copy.GetFields());
    EXPECT_FALSE(fresh.GetIsModified());
    fresh.SetFieldsText(u"X,Y");
    EXPECT_TRUE(fresh.GetIsModified());
}

// ---- SQL texts ----

TEST(ClassDefinitionSQLs, ArraysCountAsChangedUnlessTheSameArray) {
    TClassDefinitionSQLs sqls;
    // Held through a shared pointer so that the same array object can be passed twice. Arrays are
    // compared by identity, not by contents, whereas the Select text is compared by value.
    auto inserts = std::make_shared<const std::vector<String>>(std::vector<String>{u"insert"});
    sqls.SetInsert(inserts);
    EXPECT_TRUE(sqls.GetIsModified());
    sqls.SetIsModified(false);
    sqls.SetInsert(inserts);  // the very same array
    EXPECT_FALSE(sqls.GetIsModified());
    sqls.SetInsert(std::vector<String>{u"insert"});  // equal contents, a new array
    EXPECT_TRUE(sqls.GetIsModified());
    sqls.SetIsModified(false);
    sqls.SetSelect(u"");
    EXPECT_FALSE(sqls.GetIsModified());

    sqls.SetUpdate(std::vector<String>{u"u1", u"u2"});
    sqls.SetDelete(std::vector<String>{u"d"});
    sqls.SetSelect(u"s");
    TClassDefinitionSQLs copy;
    copy.Assign(&sqls);
    EXPECT_EQ(copy.GetUpdate(), (std::vector<String>{u"u1", u"u2"}));
    EXPECT_EQ(copy.GetSelect(), u"s");
    copy.Clear();
    EXPECT_TRUE(copy.GetInsert().empty());
    EXPECT_TRUE(copy.GetUpdate().empty());
    EXPECT_EQ(copy.GetSelect(), u"");
    // The copy was cleared just before, so this shows that clearing it does not reach into the
    // arrays of the source.
    EXPECT_EQ(sqls.GetUpdate().size(), 2u);
}

TEST(ClassDefinitionSQLs, TextForm) {
    TClassDefinitionSQLs sqls;
    sqls.SetSelect(u"select *");
    sqls.SetInsert(std::vector<String>{u"insert a", u"insert b"});
    // Empty texts and arrays are left out, so Update and Delete do not appear. An array is wrapped
    // in an object that names its kind and element type.
    const String json = ObjectToString(&sqls, soWriteText);
    EXPECT_EQ(json,
              u"{\"Select\":\"select *\",\"Insert\":{\"kind\":\"array\",\"type\":\"string\","
              u"\"value\":[\"insert a\",\"insert b\"]}}");
    TClassDefinitionSQLs back;
    StringToObject(json, &back, soReadText);
    EXPECT_EQ(back.GetInsert(), (std::vector<String>{u"insert a", u"insert b"}));
    EXPECT_TRUE(back.GetDelete().empty());
}

// ---- a data class as packages carry it ----

TEST(DataClassPersistence, IsValidDefaultsDifferBetweenNewAndRead) {
    // A new object starts as not valid, but text without the element reads as valid. The two
    // differ because the writer omits the declared default, true, and absence must mean true when
    // read.
    TDataClassPersistence fresh;
    EXPECT_FALSE(fresh.fIsValid);
    EXPECT_EQ(fresh.fType, 1);

    TDataClassPersistence read;
    read.FromString(u"<object><name>CAR</name><type>2</type></object>");
    EXPECT_TRUE(read.fIsValid);  // absent: the declared default
    EXPECT_EQ(read.fName, u"CAR");
    EXPECT_EQ(read.fType, 2);
    EXPECT_FALSE(read.fHasSecurity);
}

TEST(DataClassPersistence, WritesTheXmlForm) {
    TDataClassPersistence p;
    p.fName = u"CAR";
    p.fLabel = u"Car";
    p.fType = 1;
    p.fIsValid = true;
    p.fHasSecurity = true;
    p.Definition()->SetName(u"CAR");
    // The type is written although 1 is also its starting value, while isValid is left out because
    // true is its default. The nested definition carries no version or class name attributes;
    // those stand on the root alone.
    EXPECT_EQ(Utf8Of(p.ToString()), R"(<object version="4.0" className="TDataClassPersistence">
  <name>CAR</name>
  <label>Car</label>
  <type>1</type>
  <definition>
    <name>CAR</name>
  </definition>
  <hasSecurity>True</hasSecurity>
</object>
)");
    p.fIsValid = false;
    EXPECT_NE(Utf8Of(p.ToString()).find("<isValid>False</isValid>"), std::string::npos);
}

TEST(DataClassPersistence, CarriesTheDefinitionBothWays) {
    TDataClassPersistence p;
    p.fName = u"INVOICE";
    p.fType = 2;
    p.fIsValid = true;
    p.fIsEncryptFiles = true;
    // The temporary definition lives until the end of this statement, so Assign must copy all it
    // needs; the text is produced after the source is gone.
    p.Definition()->Assign(Invoice().get());
    const String text = p.ToString();

    TDataClassPersistence back;
    back.FromString(text);
    EXPECT_EQ(back.fName, u"INVOICE");
    EXPECT_EQ(back.fType, 2);
    EXPECT_TRUE(back.fIsValid);
    EXPECT_TRUE(back.fIsEncryptFiles);
    EXPECT_FALSE(back.fIsLogChanges);
    EXPECT_EQ(Utf8Of(back.Definition()->ToString()), kInvoiceXml);
}

TEST(ClassDefinition, FileRoundTrip) {
    // The file goes to the test framework's temporary directory and is removed at the end. The
    // comparison before that does not abort the test, so a mismatch still reaches the removal.
    const String path = Utf8ToString(::testing::TempDir() + "qz_class.xml");
    Invoice()->SaveToFile(path);
    TClassDefinition d;
    d.LoadFromFile(path);
    EXPECT_EQ(Utf8Of(d.ToString()), kInvoiceXml);
    std::remove(StringToUtf8(path).c_str());
}

// ---- metadata lists ----

TEST(ClassMetadatas, TextFormAndReplacingRead) {
    Ref<TClassMetadatas> list = Make<TClassMetadatas>();
    TClassMetadata* m = list->Add();
    m->_id = u"00000000000000000000000000000001";
    m->_definition = u"<object/>";
    m->_script = u"x";
    // The empty layout is left out, and the slash inside the definition is escaped as \/ in the
    // JSON text.
    EXPECT_EQ(list->ToString(),
              u"[{\"id\":\"00000000000000000000000000000001\",\"definition\":\"<object\\/>\","
              u"\"script\":\"x\"}]");

    list->FromString(
        u"[{\"id\":\"A\",\"layout\":\"l\"},{\"id\":\"B\",\"definition\":\"d\",\"script\":\"s\"}]");
    ASSERT_EQ(list->Count(), 2);  // the earlier entry is gone
    EXPECT_EQ(list->Get(0)->_id, u"A");
    EXPECT_EQ(list->Get(0)->_layout, u"l");
    EXPECT_EQ(list->Get(1)->_definition, u"d");
    EXPECT_EQ(list->Get(1)->_layout, u"");
    // Deleting moves the later entry down, so B is now at 0 and index 1, equal to the count, must
    // throw.
    list->Delete(0);
    EXPECT_EQ(list->Get(0)->_id, u"B");
    EXPECT_THROW(list->Get(1), EArgumentOutOfRange);
}

}  // namespace
}  // namespace qz
