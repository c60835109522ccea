/*
 * Holds the tables of a schema with their fields, indices and constraints, and words a constraint
 * as SQL. A list of tables makes the tables, and a table passes its AddField, AddIndex and
 * AddConstraint calls on to three lists of its own, which make the items and keep a reference to
 * them. Fields, and tables asked for by name, are first looked up ignoring case; indices and
 * constraints are appended without a look. The _Add methods put in a blank item and hand it out to
 * be filled.
 */
#include "Common/Model/SchemaParts.h"

#include "Common/Foundation/Core/Format.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TSchemaField, TInterfacedObject);
QZ_DEFINE_CLASSINFO(TSchemaIndex, TInterfacedObject);
QZ_DEFINE_CLASSINFO(TSchemaConstraint, TInterfacedObject);
QZ_DEFINE_CLASSINFO(TSchemaFields, TInterfacedObject);
QZ_DEFINE_CLASSINFO(TSchemaIndices, TInterfacedObject);
QZ_DEFINE_CLASSINFO(TSchemaConstraints, TInterfacedObject);
QZ_DEFINE_CLASSINFO(TSchemaTable, TInterfacedObject);
QZ_DEFINE_CLASSINFO(TSchemaTables, TInterfacedObject);

namespace {

// ConstraintSql uses this on the constraint's name alone, so table names keep "SYS$" in the text.
String WithoutSys(String text) {
    for (std::size_t at; (at = text.find(u"SYS$")) != String::npos;) text.erase(at, 4);
    return text;
}

}  // namespace

// ---- items ----

void TSchemaField::Describe(ClassBuilder<TSchemaField>& b) {
    b.Prop("__dataType", &TSchemaField::fDataType);
    b.Prop("__name", &TSchemaField::fName);
    b.Prop("__scale", &TSchemaField::fScale);
    b.Prop("__size", &TSchemaField::fSize);
    b.Prop("__isMust", &TSchemaField::fIsMust);
    b.Prop("__default", &TSchemaField::fDefault);
}

// Starts with no link to a list, unlike the field that _Add makes with the list passed in.
TSchemaField::TSchemaField(TFieldDataType ADataType, const String& AName, std::int32_t ASize,
                           std::int32_t AScale, bool AIsMust, const Variant& ADefault,
                           const String& ADescription)
    : fSchemaFields(nullptr),
      fDataType(ADataType),
      fName(AName),
      fDescription(ADescription),
      fScale(AScale),
      fSize(ASize),
      fIsMust(AIsMust),
      fDefault(ADefault) {}

void TSchemaIndex::Describe(ClassBuilder<TSchemaIndex>& b) {
    b.Prop("__name", &TSchemaIndex::fName);
    b.Prop("__fields", &TSchemaIndex::fFields);
    b.Prop("__isUnique", &TSchemaIndex::fIsUnique);
}

void TSchemaConstraint::Describe(ClassBuilder<TSchemaConstraint>& b) {
    b.Prop("__name", &TSchemaConstraint::fName);
    b.Prop("__tableName", &TSchemaConstraint::fTableName);
    b.Prop("__fieldName", &TSchemaConstraint::fFieldName);
    b.Prop("__refTableName", &TSchemaConstraint::fRefTableName);
    b.Prop("__refFieldName", &TSchemaConstraint::fRefFieldName);
    b.Prop("__updateRule", &TSchemaConstraint::fUpdateRule);
    b.Prop("__deleteRule", &TSchemaConstraint::fDeleteRule);
    b.Prop("__isPrimaryKey", &TSchemaConstraint::fIsPrimaryKey);
    b.Prop("__isForeignKey", &TSchemaConstraint::fIsForeignKey);
    b.Prop("__isUniqueKey", &TSchemaConstraint::fIsUniqueKey);
}

// The first flag that is set decides, in the order primary, foreign, unique; with none set it
// throws, naming the constraint as stored. A foreign key "FK_SYS$User_BASE" on ID to "SYS$Item"
// with a cascading delete gives "CONSTRAINT FK_User_BASE FOREIGN KEY (ID) REFERENCES SYS$Item (ID)
// ON DELETE CASCADE".
String ConstraintSql(ISchemaConstraintReader& c) {
    const String name = WithoutSys(c.Name());
    String text;
    if (c.IsPrimaryKey())
        text = Format("CONSTRAINT %s PRIMARY KEY (%s)", {name, c.FieldName()});
    else if (c.IsForeignKey())
        text = Format("CONSTRAINT %s FOREIGN KEY (%s) REFERENCES %s (%s)",
                      {name, c.FieldName(), c.RefTableName(), c.RefFieldName()});
    else if (c.IsUniqueKey())
        text = Format("CONSTRAINT %s UNIQUE KEY (%s)", {name, c.FieldName()});
    else
        throw Exception(Format("Constraint %s is of unsupported type", {c.Name()}));
    // scrUpdateNoAction falls to the default and adds no text, because SQL takes a missing clause
    // as no action; the delete rule below works the same way. The primary and unique keys that
    // Schema.cpp builds carry no action for both, so their text ends at the field.
    switch (c.UpdateRule()) {
        case scrUpdateCascade:
            text += u" ON UPDATE CASCADE";
            break;
        case scrUpdateSetNull:
            text += u" ON UPDATE SET NULL";
            break;
        case scrUpdateSetDefault:
            text += u" ON UPDATE SET DEFAULT";
            break;
        case scrUpdateRestrict:
            text += u" ON UPDATE RESTRICT";
            break;
        default:
            break;
    }
    switch (c.DeleteRule()) {
        case scrDeleteCascade:
            text += u" ON DELETE CASCADE";
            break;
        case scrDeleteSetNull:
            text += u" ON DELETE SET NULL";
            break;
        case scrDeleteSetDefault:
            text += u" ON DELETE SET DEFAULT";
            break;
        case scrDeleteRestrict:
            text += u" ON DELETE RESTRICT";
            break;
        default:
            break;
    }
    return text;
}

// ---- lists ----

Ref<TSchemaField> TSchemaFields::Add(const String& AName, TFieldDataType ADataType,
                                     std::int32_t ASize, std::int32_t AScale, bool AIsMust,
                                     const Variant& ADefault) {
    // A name already present wins: the field there is answered as it is, and the new type, size
    // and default are dropped. Adding "Name" with size 50 after "NAME" with size 20 leaves size
    // 20.
    if (TSchemaField* found =
            fList.Find([&AName](TSchemaField* f) { return SameText(f->Name(), AName); }))
        return Ref<TSchemaField>(found);
    Ref<TSchemaField> field =
        Make<TSchemaField>(ADataType, AName, ASize, AScale, AIsMust, ADefault, String());
    fList.Add(field);
    return field;
}

Ref<ISchemaFieldReader> TSchemaFields::ByIndex(std::int32_t AIndex) {
    return Ref<ISchemaFieldReader>(fList.GetObject(AIndex));
}

TObject* TSchemaFields::_Add() {
    Ref<TSchemaField> field = Make<TSchemaField>(this);
    fList.Add(field);
    // The plain pointer outlives the local Ref because the list holds its own reference. No name
    // is compared on this way in.
    return field.get();
}

// There is no search by name, so a repeated name gives a second index.
Ref<TSchemaIndex> TSchemaIndices::Add(const String& AName, bool AIsUnique,
                                      const TStringArray& AFields) {
    Ref<TSchemaIndex> index = Make<TSchemaIndex>(this, AName, AIsUnique, AFields);
    fList.Add(index);
    return index;
}

Ref<ISchemaIndexReader> TSchemaIndices::ByIndex(std::int32_t AIndex) {
    return Ref<ISchemaIndexReader>(fList.GetObject(AIndex));
}

TObject* TSchemaIndices::_Add() {
    Ref<TSchemaIndex> index = Make<TSchemaIndex>(this);
    fList.Add(index);
    return index.get();
}

// Three flags of the same type stand side by side, in the order primary, foreign, unique. A swap
// would still compile and would change the kind of key that ConstraintSql writes.
Ref<TSchemaConstraint> TSchemaConstraints::Add(
    const String& AName, const String& ATableName, const String& AFieldName, bool AIsPrimaryKey,
    bool AIsForeignKey, bool AIsUniqueKey, const String& ARefTableName, const String& ARefFieldName,
    TSchemaConstraintUpdateRule AUpdateRule, TSchemaConstraintDeleteRule ADeleteRule) {
    Ref<TSchemaConstraint> c = Make<TSchemaConstraint>(this);
    c->fName = AName;
    c->fTableName = ATableName;
    c->fFieldName = AFieldName;
    c->fIsPrimaryKey = AIsPrimaryKey;
    c->fIsForeignKey = AIsForeignKey;
    c->fIsUniqueKey = AIsUniqueKey;
    c->fRefTableName = ARefTableName;
    c->fRefFieldName = ARefFieldName;
    c->fUpdateRule = AUpdateRule;
    c->fDeleteRule = ADeleteRule;
    // Goes into the list once its values are set, so the list never shows this constraint half
    // filled.
    fList.Add(c);
    return c;
}

Ref<ISchemaConstraintReader> TSchemaConstraints::ByIndex(std::int32_t AIndex) {
    return Ref<ISchemaConstraintReader>(fList.GetObject(AIndex));
}

TObject* TSchemaConstraints::_Add() {
    Ref<TSchemaConstraint> c = Make<TSchemaConstraint>(this);
    fList.Add(c);
    return c.get();
}

// ---- tables ----

void TSchemaTable::Describe(ClassBuilder<TSchemaTable>& b) {
    b.Prop("__table", &TSchemaTable::fTableName);
    b.Prop("__fields", &TSchemaTable::GetFields);
    b.Prop("__indices", &TSchemaTable::GetIndices);
    b.Prop("__constraints", &TSchemaTable::GetConstraints);
}

// The table and its three lists get the same schema pointer, which may be null. The lists are made
// here, and the Add methods rely on them being there.
TSchemaTable::TSchemaTable(TSchema* ASchema)
    : fSchema(ASchema),
      fFields(Make<TSchemaFields>(ASchema)),
      fIndices(Make<TSchemaIndices>(ASchema)),
      fConstraints(Make<TSchemaConstraints>(ASchema)) {}

// A table outside any schema; the cast picks the constructor above.
TSchemaTable::TSchemaTable(const String& ATable) : TSchemaTable(static_cast<TSchema*>(nullptr)) {
    fTableName = ATable;
}

Ref<ISchemaField> TSchemaTable::AddField(const String& AName, TFieldDataType ADataType,
                                         std::int32_t ASize, std::int32_t AScale, bool AIsMust,
                                         const Variant& ADefaultValue) {
    return Ref<ISchemaField>(fFields->Add(AName, ADataType, ASize, AScale, AIsMust, ADefaultValue));
}

Ref<ISchemaIndex> TSchemaTable::AddIndex(const String& AName, bool AIsUnique,
                                         const TStringArray& AFields) {
    return Ref<ISchemaIndex>(fIndices->Add(AName, AIsUnique, AFields));
}

Ref<ISchemaConstraint> TSchemaTable::AddConstraint(
    const String& AName, const String& ATableName, const String& AFieldName, bool AIsPrimaryKey,
    bool AIsForeignKey, bool AIsUniqueKey, const String& ARefTableName, const String& ARefFieldName,
    TSchemaConstraintUpdateRule AUpdateRule, TSchemaConstraintDeleteRule ADeleteRule) {
    return Ref<ISchemaConstraint>(fConstraints->Add(AName, ATableName, AFieldName, AIsPrimaryKey,
                                                    AIsForeignKey, AIsUniqueKey, ARefTableName,
                                                    ARefFieldName, AUpdateRule, ADeleteRule));
}

// The table comes without a name, and the caller has to set one before it can be found by name. A
// repeated call adds another table.
Ref<TSchemaTable> TSchemaTables::Add() {
    Ref<TSchemaTable> table = Make<TSchemaTable>(fSchema);
    fList.Add(table);
    return table;
}

// Case is ignored, so "Order" and "ORDER" share one table. The pointer is borrowed: the list's
// reference keeps the table alive, so a caller who needs it past a Clear must take a Ref.
TSchemaTable* TSchemaTables::FindOrAdd(const String& AName) {
    if (TSchemaTable* found =
            fList.Find([&AName](TSchemaTable* t) { return SameText(t->GetTableName(), AName); }))
        return found;
    Ref<TSchemaTable> table = Add();
    table->SetTableName(AName);
    return table.get();
}

Ref<ISchemaTable> TSchemaTables::Add(const String& AName) {
    // The same lookup as FindOrAdd, but the caller gets a reference of its own.
    return Ref<ISchemaTable>(FindOrAdd(AName));
}

Ref<ISchemaTableReader> TSchemaTables::ByIndex(std::int32_t AIndex) {
    return Ref<ISchemaTableReader>(fList.GetObject(AIndex));
}

}  // namespace qz
