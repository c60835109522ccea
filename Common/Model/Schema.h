// The storage schema of one data class in one storage: the actual tables as the server reports
// them, and the tables to create, alter, drop and delete. The expected table of a class is built
// from its class definition; a verification's findings turn into the change lists through
// Difference. Reading, writing and the statements the server would run belong to the transport's
// transaction schema, which overrides Read, Write and DDL. The text form is in SchemaFormat.md.
#pragma once

#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/ISession.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Model/SchemaParts.h"

namespace qz {

class TClassField;

class TSchema : public Tv8Object, public ISchemaReader, public ISchema {
    QZ_CLASSINFO(TSchema)
  public:
    // Published, in order: __supported, __tables, __create, __alter, __drop, __delete.
    static void Describe(ClassBuilder<TSchema>& b);

    explicit TSchema(const Ref<IDataClass>& ADataClass);
    TSchema(const Ref<ISession>& ASession, const Ref<IStorage>& AStorage,
            const Ref<IDataClass>& ADataClass);

    // ---- ISchemaReader ----
    Ref<ISchemaTablesReader> Tables() override { return Ref<ISchemaTablesReader>(fTables.get()); }
    Ref<ISchemaTablesReader> TablesCreate() override {
        return Ref<ISchemaTablesReader>(fTablesCreate.get());
    }
    Ref<ISchemaTablesReader> TablesAlter() override {
        return Ref<ISchemaTablesReader>(fTablesAlter.get());
    }
    Ref<ISchemaTablesReader> TablesDrop() override {
        return Ref<ISchemaTablesReader>(fTablesDrop.get());
    }
    Ref<ISchemaTablesReader> TablesDelete() override {
        return Ref<ISchemaTablesReader>(fTablesDelete.get());
    }

    // ---- ISchema ----
    // The base raises "Schema.Read is not implemented use TransactionSchema.Read".
    void Read() override;
    // The base raises "Schema.Write is not implemented use TransactionSchema.Write".
    void Write() override;
    // Rebuilds the create list: one table filled from the whole definition with the kinds.
    void Create(TSchemaKinds ACreateKinds) override;
    void Schema_Create(TSchemaKinds ACreateKinds) { Create(ACreateKinds); }
    // Rebuilds the alter list: one table from the whole definition with the kinds.
    void Alter(TSchemaKinds AAlterKinds) override;
    // Rebuilds the alter list: one table from the named fields and indices.
    void Alter(const TStringArray& AFields, const TStringArray& AIndices) override;
    // Rebuilds the drop list: one table from the named fields and indices.
    void Drop(const TStringArray& AFields, const TStringArray& AIndices) override;
    // Adds the whole expected table (all kinds) to the delete list.
    void Delete() override;
    // Compares the actual data table with the expected one (SchemaVerifies.cpp). Reads the actual
    // schema first when none is there; an unsupported schema gives no list at all.
    Ref<ISchemaVerifies> Verify() override;
    // Adds what the findings call for to the create, alter and drop lists; answers the schema.
    Ref<ISchema> Difference(const Ref<ISchemaVerifies>& AVerifies, TSchemaKinds AKindsToVerify,
                            bool AIgnoreCompatibleMismatch) override;
    // The base raises "Schema.DDL is not implemented use TransactionSchema.CreateDDL".
    String DDL() override;
    // Find (ignoring case) or add a table by name in the actual, create, alter, delete or drop
    // list.
    Ref<ISchemaTable> AddTable(const String& AName) override;
    Ref<ISchemaTable> AddCreateTable(const String& AName) override;
    Ref<ISchemaTable> AddAlterTable(const String& AName) override;
    Ref<ISchemaTable> AddDeleteTable(const String& AName) override;
    Ref<ISchemaTable> AddDropTable(const String& AName) override;
    Ref<IDataClass> DataClass() override { return fDataClass; }
    Ref<IStorage> Storage() override { return fStorage; }
    bool IsSupported() override { return fSupported; }
    void SetSupported(bool supported) override { fSupported = supported; }
    void LoadFromString(const String& AValue) override;
    String SaveToString() override;

    // Fills the table from the class's whole definition with the kinds asked for.
    void SchemaFromDataClass(TSchemaTable& ATable, TSchemaKinds AKinds);
    // Fills the table with the named definition fields and indices (names of keys keep "SYS$").
    void SchemaFromDataClass(TSchemaTable& ATable, const TStringArray& AFields,
                             const TStringArray& AIndices);
    // The table a by-reference lookup's foreign key references.
    String CalcLookupKeyFieldSource(TClassField& AField);
    // Whether the lookup field stands for a master-detail dependency of the class.
    static bool IsDetailsMasterField(IDataClass& ADataClass, TClassField& AField);
    // The class up the base chain whose own fields hold that name (ignoring case), or none.
    static Ref<IDataClass> GetFieldDataClass(const Ref<IDataClass>& ADataClass,
                                             const String& AName);

    TSchemaTables* GetTables() const { return fTables.get(); }
    TSchemaTables* GetTablesCreate() const { return fTablesCreate.get(); }
    TSchemaTables* GetTablesAlter() const { return fTablesAlter.get(); }
    TSchemaTables* GetTablesDrop() const { return fTablesDrop.get(); }
    TSchemaTables* GetTablesDelete() const { return fTablesDelete.get(); }
    const Ref<ISession>& Session() const { return fSession; }

  private:
    void AddFieldKeys(TSchemaTable& ATable, TClassField& AField, const String& AKeyTableName,
                      bool AForeignKeys, bool AUniqueKeys);
    TClassField* FindDefinitionField(const String& AName) const;

    Ref<ISession> fSession;
    Ref<IStorage> fStorage;
    Ref<IDataClass> fDataClass;
    bool fSupported = true;
    Ref<TSchemaTables> fTables;
    Ref<TSchemaTables> fTablesCreate;
    Ref<TSchemaTables> fTablesAlter;
    Ref<TSchemaTables> fTablesDrop;
    Ref<TSchemaTables> fTablesDelete;
};

}  // namespace qz
