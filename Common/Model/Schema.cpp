/*
 * Builds the table a data class is expected to have, and sorts verification findings into lists of
 * what to create, alter and drop. Create, Alter, Drop and Delete each add a table to their list
 * and let a SchemaFromDataClass overload fill it, from the whole definition or from named fields
 * and indices. Both overloads leave a field's lookup and unique keys to AddFieldKeys, so these
 * follow the same rules on either path. Difference takes the objects the findings carry instead,
 * and builds a whole table just for a missing one. These paths need a data class.
 */
#include "Common/Model/Schema.h"

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/SchemaVerifies.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TSchema, TInterfacedObject);

namespace {

// Where the server's code reports the same assertions; kept so both sides read alike.
constexpr const char* kAssertSource = "Common\\Common.Query.Schema";

// Removes each "SYS$" wherever it stands, so "SYS$User" becomes "User". The search starts again
// from the front after an erase, so a marker that forms when its neighbours close up goes too.
String WithoutSys(String text) {
    for (std::size_t at; (at = text.find(u"SYS$")) != String::npos;) text.erase(at, 4);
    return text;
}

TStringArray IndexFields(const TClassIndex& AIndex) {
    TStringArray names;
    const TStringList* list = AIndex.GetFields();
    for (int i = 0; list && i < list->Count(); ++i) names.push_back(list->Get(i));
    return names;
}

// Gets the concrete object behind an interface. A null interface or an object of another class
// gives an empty Ref, which the caller must test before use.
template <class T>
Ref<T> ObjectOf(IBaseInterface* AInterface) {
    return AInterface ? Ref<T>(dynamic_cast<T*>(AInterface->_obj())) : Ref<T>();
}

}  // namespace

void TSchema::Describe(ClassBuilder<TSchema>& b) {
    b.Prop("__supported", &TSchema::fSupported);
    b.Prop("__tables", &TSchema::GetTables);
    b.Prop("__create", &TSchema::GetTablesCreate);
    b.Prop("__alter", &TSchema::GetTablesAlter);
    b.Prop("__drop", &TSchema::GetTablesDrop);
    b.Prop("__delete", &TSchema::GetTablesDelete);
}

TSchema::TSchema(const Ref<IDataClass>& ADataClass) : TSchema(nullptr, nullptr, ADataClass) {}

TSchema::TSchema(const Ref<ISession>& ASession, const Ref<IStorage>& AStorage,
                 const Ref<IDataClass>& ADataClass)
    : fSession(ASession),
      fStorage(AStorage),
      fDataClass(ADataClass),
      fTables(Make<TSchemaTables>(this)),
      fTablesCreate(Make<TSchemaTables>(this)),
      fTablesAlter(Make<TSchemaTables>(this)),
      fTablesDrop(Make<TSchemaTables>(this)),
      fTablesDelete(Make<TSchemaTables>(this)) {}

void TSchema::Read() {
    throw Exception("Schema.Read is not implemented use TransactionSchema.Read");
}

void TSchema::Write() {
    throw Exception("Schema.Write is not implemented use TransactionSchema.Write");
}

String TSchema::DDL() {
    throw Exception("Schema.DDL is not implemented use TransactionSchema.CreateDDL");
}

void TSchema::Create(TSchemaKinds ACreateKinds) {
    // Clearing first makes the call repeatable: the list ends with one table however often it
    // runs.
    fTablesCreate->Clear();
    SchemaFromDataClass(*fTablesCreate->Add(), ACreateKinds);
}

void TSchema::Alter(TSchemaKinds AAlterKinds) {
    fTablesAlter->Clear();
    SchemaFromDataClass(*fTablesAlter->Add(), AAlterKinds);
}

void TSchema::Alter(const TStringArray& AFields, const TStringArray& AIndices) {
    fTablesAlter->Clear();
    SchemaFromDataClass(*fTablesAlter->Add(), AFields, AIndices);
}

void TSchema::Drop(const TStringArray& AFields, const TStringArray& AIndices) {
    fTablesDrop->Clear();
    SchemaFromDataClass(*fTablesDrop->Add(), AFields, AIndices);
}

void TSchema::Delete() {
    // The list is not cleared here, so a second call adds a second table.
    SchemaFromDataClass(*fTablesDelete->Add(), TSchemaKinds{sdkTable, sdkConstraints, sdkIndices});
}

Ref<ISchemaTable> TSchema::AddTable(const String& AName) {
    return fTables->Add(AName);
}
Ref<ISchemaTable> TSchema::AddCreateTable(const String& AName) {
    return fTablesCreate->Add(AName);
}
Ref<ISchemaTable> TSchema::AddAlterTable(const String& AName) {
    return fTablesAlter->Add(AName);
}
Ref<ISchemaTable> TSchema::AddDeleteTable(const String& AName) {
    return fTablesDelete->Add(AName);
}
Ref<ISchemaTable> TSchema::AddDropTable(const String& AName) {
    return fTablesDrop->Add(AName);
}

void TSchema::LoadFromString(const String& AValue) {
    // Empty lists are left out of the text, so every list starts empty, not only those named.
    for (TSchemaTables* list :
         {fTables.get(), fTablesCreate.get(), fTablesAlter.get(), fTablesDrop.get(),
          fTablesDelete.get()})
        list->Clear();
    StringToObject(AValue, this, soReadText);
}

String TSchema::SaveToString() {
    return ObjectToString(this, soWriteText);
}

// ---- the expected table ----

void TSchema::AddFieldKeys(TSchemaTable& ATable, TClassField& AField, const String& AKeyTableName,
                           bool AForeignKeys, bool AUniqueKeys) {
    // One field gives up to two constraints. With the key table name "Order" and a field
    // "Customer" they are "FK_Order_Customer" and "UK_Order_Customer". AKeyTableName goes into
    // these names alone; the table the constraint belongs to is the class name as it is.
    const String N = fDataClass->GetName();
    const String& name = AField.GetName();
    if (AForeignKeys && AField.IsLookupByReference()) {
        TClassFieldLookupDefinition* lookup = AField.GetLookUp();
        // Resolved before the constraint is added, because it can throw. The delete rule below
        // cascades for a master-detail lookup, so that deleting the master row takes its details
        // along; for another lookup, no action means that a row still referred to cannot be
        // deleted.
        const String refTable = CalcLookupKeyFieldSource(AField);
        ATable.AddConstraint(
            u"FK_" + AKeyTableName + u"_" + name, N, name, false, true, false, refTable,
            lookup->GetKeyField(), scrUpdateNoAction,
            IsDetailsMasterField(*fDataClass, AField) ? scrDeleteCascade : scrDeleteNoAction);
    }
    // ID is skipped because the whole-definition path already makes it the primary key, which is
    // unique by itself.
    if (AUniqueKeys && AField.GetUnique() && name != u"ID")
        ATable.AddConstraint(u"UK_" + AKeyTableName + u"_" + name, N, name, false, false, true,
                             String(), String(), scrUpdateNoAction, scrDeleteNoAction);
}

// For a class "SYS$User" over a base "SYS$Item", with all kinds asked for, the table is named
// "SYS$User" and gets "PK_User", then "FK_User_BASE" referring to "SYS$Item", the ID field, the
// definition's fields with their keys, and last the indices. The marker is taken out of the class
// part of key names; table names keep it.
void TSchema::SchemaFromDataClass(TSchemaTable& ATable, TSchemaKinds AKinds) {
    if (!fDataClass)
        AssertFailed(u"Cannot initialize Schema form Data Class without data class!", kAssertSource,
                     582);
    const String N = fDataClass->GetName();
    const String S = WithoutSys(N);
    const bool table = AKinds.Contains(sdkTable);
    const bool constraints = AKinds.Contains(sdkConstraints);
    if (table) ATable.SetTableName(N);
    if (constraints) {
        ATable.AddConstraint(u"PK_" + S, N, u"ID", true, false, false, String(), String(),
                             scrUpdateNoAction, scrDeleteNoAction);
        // A row shares its ID with its row in the base class's table, so ID is both primary and
        // foreign key. The cascade lets deleting the base row remove this one as well.
        if (Ref<IDataClass> base = fDataClass->GetBaseClass())
            ATable.AddConstraint(u"FK_" + S + u"_BASE", N, u"ID", false, true, false,
                                 base->GetName(), u"ID", scrUpdateNoAction, scrDeleteCascade);
    }
    // ID goes in before the definition's fields. AddField answers the existing field when the name
    // matches, so a definition field named "id" would not replace this one.
    if (table) ATable.AddField(u"ID", dtFixString, 32, 0, true, Variant());
    TClassDefinition* definition = fDataClass->GetDefinition();
    if (TClassFields* fields = definition ? definition->GetFields() : nullptr) {
        for (TClassField* field : *fields) {
            if (table)
                ATable.AddField(field->GetName(), field->GetDataType(), field->GetSize(),
                                field->GetScale(), field->GetMust(), field->GetDefaultValue());
            AddFieldKeys(ATable, *field, S, constraints, constraints);
        }
    }
    if (AKinds.Contains(sdkIndices) && definition && definition->GetIndices())
        for (TClassIndex* index : *definition->GetIndices())
            ATable.AddIndex(index->GetName(), index->GetUnique(), IndexFields(*index));
}

// Looks in this class's own definition. Null stands for a missing definition, a missing field list
// and an unknown name alike, and the data class itself must be there.
TClassField* TSchema::FindDefinitionField(const String& AName) const {
    TClassDefinition* definition = fDataClass->GetDefinition();
    TClassFields* fields = definition ? definition->GetFields() : nullptr;
    return fields ? fields->ByName(AName) : nullptr;
}

// Puts in what is named and does not add the ID column, primary key and base key of the other
// overload by itself. Names are handled in order and the first unknown one throws, leaving the
// earlier ones in the table. A key name such as "FK_SYS$User_Group" keeps the marker, but
// ConstraintSql strips it, so its text says "FK_User_Group" on either path.
void TSchema::SchemaFromDataClass(TSchemaTable& ATable, const TStringArray& AFields,
                                  const TStringArray& AIndices) {
    if (!fDataClass)
        AssertFailed(u"Cannot initialize Schema form Data Class without data class!", kAssertSource,
                     653);
    const String N = fDataClass->GetName();
    ATable.SetTableName(N);
    for (const String& name : AFields) {
        TClassField* field = FindDefinitionField(name);
        if (!field) {
            if (Ref<IDataClass> holder = GetFieldDataClass(fDataClass, name))
                throw Exception(
                    Format("Schema alter is not possible. The field %s does not exist in data "
                           "class %s. It belongs to base data class. To change it, please edit %s",
                           {name, N, holder->GetName()}));
            throw Exception(
                Format("Schema alter is not possible. The field %s does not exist in data class %s",
                       {name, N}));
        }
        ATable.AddField(field->GetName(), field->GetDataType(), field->GetSize(), field->GetScale(),
                        field->GetMust(), field->GetDefaultValue());
        // Keys named from the class name as it is, "SYS$" included.
        AddFieldKeys(ATable, *field, N, true, true);
    }
    TClassDefinition* definition = fDataClass->GetDefinition();
    for (const String& name : AIndices) {
        TClassIndex* index = definition && definition->GetIndices()
                                 ? definition->GetIndices()->GetByName(name)
                                 : nullptr;
        // Leaving the index out would send a change without it and report success.
        if (!index)
            throw Exception(
                Format("Schema alter is not possible. The index %s does not exist in data class %s",
                       {name, N}));
        ATable.AddIndex(index->GetName(), index->GetUnique(), IndexFields(*index));
    }
}

String TSchema::CalcLookupKeyFieldSource(TClassField& AField) {
    TClassFieldLookupDefinition* lookup = AField.GetLookUp();
    // An expected table has its own ID column, so the class name is enough and the lookup class
    // object need not be loaded. Another key field has to be found in that object, and its source
    // is the answer, which need not be the lookup class's name.
    if (lookup->GetKeyField() == u"ID") return lookup->GetDataClass();
    IDataClass* lookupClass = lookup->GetDataClassObject();
    if (!lookupClass)
        AssertFailed(
            u"LookUp.DataClass object not initialized. Expecting class " + lookup->GetDataClass(),
            kAssertSource, 567);
    TClassFields* fields = lookupClass->GetFields();
    TClassField* key = fields ? fields->ByName(lookup->GetKeyField()) : nullptr;
    if (!key)
        throw Exception(Format("Key field %s for lookup %s does not exist in lookup class %s",
                               {lookup->GetKeyField(), AField.GetName(), lookup->GetDataClass()}));
    return key->GetSource();
}

// One dependency has to match in type, class and key field together. A lookup to Order by ID needs
// a master-detail dependency whose reference class is Order and whose reference field is ID.
// AddFieldKeys turns a true answer into a cascading delete, so a looser match would let deletes
// spread to rows that merely refer to the other table.
bool TSchema::IsDetailsMasterField(IDataClass& ADataClass, TClassField& AField) {
    if (!AField.IsLookupByReference()) return false;
    TClassFieldLookupDefinition* lookup = AField.GetLookUp();
    Ref<IDataClassDependencies> dependencies = ADataClass.GetIDependOnClasses();
    const std::int32_t n = dependencies ? dependencies->Count() : 0;
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<IDataClassDependency> d = dependencies->Get(i);
        if (d && d->GetType() == MasterDetailDependency &&
            d->GetRefDataClass() == lookup->GetDataClass() &&
            d->GetRefField() == lookup->GetKeyField())
            return true;
    }
    return false;
}

Ref<IDataClass> TSchema::GetFieldDataClass(const Ref<IDataClass>& ADataClass, const String& AName) {
    // Starts with the class itself, so the nearest class holding the name wins; a null class gives
    // none.
    for (Ref<IDataClass> c = ADataClass; c; c = c->GetBaseClass()) {
        TClassFields* fields = c->GetFields();
        if (fields && fields->IndexOfName(AName) >= 0) return c;
    }
    return Ref<IDataClass>();
}

// ---- findings into lists ----

Ref<ISchema> TSchema::Difference(const Ref<ISchemaVerifies>& AVerifies, TSchemaKinds AKindsToVerify,
                                 bool AIgnoreCompatibleMismatch) {
    // A null or empty list of findings leaves the change lists as they are. Nothing is cleared
    // first, so findings are added to whatever the lists already hold.
    const std::int32_t n = AVerifies ? AVerifies->Count() : 0;
    // The alter and drop tables are found or made only when a finding needs them.
    auto alter = [this] { return fTablesAlter->FindOrAdd(fDataClass->GetName()); };
    auto drop = [this] { return fTablesDrop->FindOrAdd(fDataClass->GetName()); };
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<ISchemaVerify> v = AVerifies->ByIndex(i);
        if (!v) continue;
        const TSchemaVerifyError kind = v->Kind();
        if (kind == mdvMissingTable) {
            // The whole expected table is built from the class, so this finding needs no objects
            // and leaves before they are fetched.
            SchemaFromDataClass(*fTablesCreate->Add(), AKindsToVerify);
            continue;
        }
        // Findings read from text carry no objects: there is nothing to put in a list for them.
        Ref<TSchemaField> field = ObjectOf<TSchemaField>(v->Field().get());
        Ref<TSchemaIndex> index = ObjectOf<TSchemaIndex>(v->Index().get());
        Ref<TSchemaConstraint> constraint = ObjectOf<TSchemaConstraint>(v->Constraint().get());
        switch (kind) {
            case mdvMissingField:
            case mdvMismatchedFieldMust:
                // Goes to the alter list alone: a missing field or a changed must flag drops
                // nothing.
                if (AKindsToVerify.Contains(sdkTable) && field) alter()->AppendField(field);
                break;
            case mdvRedundantField:
                if (AKindsToVerify.Contains(sdkTable) && field) drop()->AppendField(field);
                break;
            case mdvCompatibleFieldType:
                // Without the ignore flag a compatible type difference is handled just like a real
                // mismatch.
                if (AIgnoreCompatibleMismatch) break;
                [[fallthrough]];
            case mdvMismatchedFieldType:
                if (AKindsToVerify.Contains(sdkTable) && field) {
                    // A type change is listed as a drop and an alter of the same field, as an
                    // index or constraint mismatch is below.
                    drop()->AppendField(field);
                    alter()->AppendField(field);
                }
                break;
            case mdvMissingIndex:
                if (AKindsToVerify.Contains(sdkIndices) && index) alter()->AppendIndex(index);
                break;
            case mdvRedundantIndex:
                if (AKindsToVerify.Contains(sdkIndices) && index) drop()->AppendIndex(index);
                break;
            case mdvMismatchedIndex:
                if (AKindsToVerify.Contains(sdkIndices) && index) {
                    drop()->AppendIndex(index);
                    alter()->AppendIndex(index);
                }
                break;
            case mdvMissingConstraint:
                if (AKindsToVerify.Contains(sdkConstraints) && constraint)
                    alter()->AppendConstraint(constraint);
                break;
            case mdvRedundantConstraint:
                if (AKindsToVerify.Contains(sdkConstraints) && constraint)
                    drop()->AppendConstraint(constraint);
                break;
            case mdvMismatchedConstraint:
                if (AKindsToVerify.Contains(sdkConstraints) && constraint) {
                    drop()->AppendConstraint(constraint);
                    alter()->AppendConstraint(constraint);
                }
                break;
            default:
                break;
        }
    }
    return Ref<ISchema>(this);
}

}  // namespace qz
