// The parts of a storage schema: tables with their fields (columns), indices and constraints,
// and the lists that hold them. Items are counted and a list holds one reference per item, so
// one item may sit in several lists at once (the alter and drop lists of a schema difference
// share the findings' objects). Owner back-references are plain pointers, never counted. Keys of
// the text form keep their two leading underscores (SchemaFormat.md).
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Interfaces/ISchema.h"
#include "Common/Foundation/Interfaces/ISchemaReader.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

class TSchema;
class TSchemaFields;
class TSchemaIndices;
class TSchemaConstraints;

class TSchemaField : public TInterfacedObject, public ISchemaFieldReader, public ISchemaField {
    QZ_CLASSINFO(TSchemaField)
  public:
    // Published, in order: __dataType, __name, __scale, __size, __isMust, __default.
    static void Describe(ClassBuilder<TSchemaField>& b);

    // An empty field of a list (the list is not counted).
    explicit TSchemaField(TSchemaFields* ASchemaFields = nullptr) : fSchemaFields(ASchemaFields) {}
    // A free-standing field with all its values.
    TSchemaField(TFieldDataType ADataType, const String& AName, std::int32_t ASize,
                 std::int32_t AScale, bool AIsMust, const Variant& ADefault,
                 const String& ADescription);

    String Name() override { return fName; }
    TFieldDataType DataType() override { return fDataType; }
    std::int32_t Size() override { return fSize; }
    std::int32_t Scale() override { return fScale; }
    bool IsMust() override { return fIsMust; }
    Variant Default() override { return fDefault; }
    String Description() override { return fDescription; }

  private:
    [[maybe_unused]] TSchemaFields* fSchemaFields;  // back link to the owner, unread
    TFieldDataType fDataType = dtSpec;
    String fName;
    String fDescription;
    std::int32_t fScale = 0;
    std::int32_t fSize = 0;
    bool fIsMust = false;
    Variant fDefault;
};

class TSchemaIndex : public TInterfacedObject, public ISchemaIndexReader, public ISchemaIndex {
    QZ_CLASSINFO(TSchemaIndex)
  public:
    // Published, in order: __name, __fields, __isUnique.
    static void Describe(ClassBuilder<TSchemaIndex>& b);

    explicit TSchemaIndex(TSchemaIndices* ASchemaIndices = nullptr)
        : fSchemaIndices(ASchemaIndices) {}
    TSchemaIndex(TSchemaIndices* ASchemaIndices, const String& AName, bool AIsUnique,
                 const TStringArray& AFields)
        : fSchemaIndices(ASchemaIndices), fName(AName), fIsUnique(AIsUnique), fFields(AFields) {}

    String Name() override { return fName; }
    TStringArray Fields() override { return fFields; }
    bool IsUnique() override { return fIsUnique; }

  private:
    [[maybe_unused]] TSchemaIndices* fSchemaIndices;  // back link to the owner, unread
    String fName;
    bool fIsUnique = false;
    TStringArray fFields;
};

// A constraint names one field only.
class TSchemaConstraint : public TInterfacedObject,
                          public ISchemaConstraintReader,
                          public ISchemaConstraint {
    QZ_CLASSINFO(TSchemaConstraint)
  public:
    // Published, in order: __name, __tableName, __fieldName, __refTableName, __refFieldName,
    // __updateRule, __deleteRule, __isPrimaryKey, __isForeignKey, __isUniqueKey.
    static void Describe(ClassBuilder<TSchemaConstraint>& b);

    explicit TSchemaConstraint(TSchemaConstraints* ASchemaConstrains = nullptr)
        : fSchemaConstrains(ASchemaConstrains) {}

    String Name() override { return fName; }
    String TableName() override { return fTableName; }
    String FieldName() override { return fFieldName; }
    String RefTableName() override { return fRefTableName; }
    String RefFieldName() override { return fRefFieldName; }
    bool IsPrimaryKey() override { return fIsPrimaryKey; }
    bool IsForeignKey() override { return fIsForeignKey; }
    bool IsUniqueKey() override { return fIsUniqueKey; }
    TSchemaConstraintUpdateRule UpdateRule() override { return fUpdateRule; }
    TSchemaConstraintDeleteRule DeleteRule() override { return fDeleteRule; }

  private:
    friend class TSchemaConstraints;

    [[maybe_unused]] TSchemaConstraints* fSchemaConstrains;  // back link to the owner, unread
    String fName;
    String fTableName;
    String fFieldName;
    String fRefTableName;
    String fRefFieldName;
    TSchemaConstraintUpdateRule fUpdateRule = scrUpdateNoAction;
    TSchemaConstraintDeleteRule fDeleteRule = scrDeleteNoAction;
    bool fIsPrimaryKey = false;
    bool fIsForeignKey = false;
    bool fIsUniqueKey = false;
};

// The text of a constraint as the messages of a verification show it:
// "CONSTRAINT <name without SYS$> PRIMARY KEY (<field>)", "... FOREIGN KEY (<field>) REFERENCES
// <table> (<field>)" or "... UNIQUE KEY (<field>)", then the rules other than NoAction
// (" ON UPDATE CASCADE", " ON DELETE SET NULL" ...). A constraint of no kind raises "Constraint
// %s is of unsupported type".
String ConstraintSql(ISchemaConstraintReader& AConstraint);

class TSchemaFields : public TInterfacedObject,
                      public IListSerialization,
                      public ISchemaFieldsReader,
                      public ISchemaFields {
    QZ_CLASSINFO(TSchemaFields)
  public:
    explicit TSchemaFields(TSchema* ASchema = nullptr) : fSchema(ASchema) {}

    // The first field of that name (ignoring case) unchanged; else a new field with these values.
    Ref<TSchemaField> Add(const String& AName, TFieldDataType ADataType, std::int32_t ASize,
                          std::int32_t AScale, bool AIsMust, const Variant& ADefault);
    void Append(const Ref<TSchemaField>& AField) { fList.Add(AField); }
    TSchemaField* Item(std::int32_t AIndex) const { return fList.GetObject(AIndex); }
    void Clear() { fList.Clear(); }

    std::int32_t Count() override { return fList.Count(); }
    Ref<ISchemaFieldReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    [[maybe_unused]] TSchema* fSchema;  // back link to the owner, unread
    TInterfacedObjectList<TSchemaField> fList;
};

class TSchemaIndices : public TInterfacedObject,
                       public IListSerialization,
                       public ISchemaIndicesReader,
                       public ISchemaIndices {
    QZ_CLASSINFO(TSchemaIndices)
  public:
    explicit TSchemaIndices(TSchema* ASchema = nullptr) : fSchema(ASchema) {}

    // Always appends.
    Ref<TSchemaIndex> Add(const String& AName, bool AIsUnique, const TStringArray& AFields);
    void Append(const Ref<TSchemaIndex>& AIndex) { fList.Add(AIndex); }
    TSchemaIndex* Item(std::int32_t AIndex) const { return fList.GetObject(AIndex); }
    void Clear() { fList.Clear(); }

    std::int32_t Count() override { return fList.Count(); }
    Ref<ISchemaIndexReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    [[maybe_unused]] TSchema* fSchema;  // back link to the owner, unread
    TInterfacedObjectList<TSchemaIndex> fList;
};

class TSchemaConstraints : public TInterfacedObject,
                           public IListSerialization,
                           public ISchemaConstraintsReader,
                           public ISchemaConstraints {
    QZ_CLASSINFO(TSchemaConstraints)
  public:
    explicit TSchemaConstraints(TSchema* ASchema = nullptr) : fSchema(ASchema) {}

    // Always appends.
    Ref<TSchemaConstraint> Add(const String& AName, const String& ATableName,
                               const String& AFieldName, bool AIsPrimaryKey, bool AIsForeignKey,
                               bool AIsUniqueKey, const String& ARefTableName,
                               const String& ARefFieldName, TSchemaConstraintUpdateRule AUpdateRule,
                               TSchemaConstraintDeleteRule ADeleteRule);
    void Append(const Ref<TSchemaConstraint>& AConstraint) { fList.Add(AConstraint); }
    TSchemaConstraint* Item(std::int32_t AIndex) const { return fList.GetObject(AIndex); }
    void Clear() { fList.Clear(); }

    std::int32_t Count() override { return fList.Count(); }
    Ref<ISchemaConstraintReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    [[maybe_unused]] TSchema* fSchema;  // back link to the owner, unread
    TInterfacedObjectList<TSchemaConstraint> fList;
};

class TSchemaTable : public Tv8Object, public ISchemaTableReader, public ISchemaTable {
    QZ_CLASSINFO(TSchemaTable)
  public:
    // Published, in order: __table, __fields, __indices, __constraints.
    static void Describe(ClassBuilder<TSchemaTable>& b);

    // A table of the schema (not counted) with three empty lists.
    explicit TSchemaTable(TSchema* ASchema = nullptr);
    // A table with no schema and that name.
    explicit TSchemaTable(const String& ATable);

    String TableName() override { return fTableName; }
    Ref<ISchemaFieldsReader> Fields() override { return Ref<ISchemaFieldsReader>(fFields.get()); }
    Ref<ISchemaIndicesReader> Indices() override {
        return Ref<ISchemaIndicesReader>(fIndices.get());
    }
    Ref<ISchemaConstraintsReader> Constraints() override {
        return Ref<ISchemaConstraintsReader>(fConstraints.get());
    }

    Ref<ISchemaField> AddField(const String& AName, TFieldDataType ADataType, std::int32_t ASize,
                               std::int32_t AScale, bool AIsMust,
                               const Variant& ADefaultValue) override;
    Ref<ISchemaIndex> AddIndex(const String& AName, bool AIsUnique,
                               const TStringArray& AFields) override;
    Ref<ISchemaConstraint> AddConstraint(const String& AName, const String& ATableName,
                                         const String& AFieldName, bool AIsPrimaryKey,
                                         bool AIsForeignKey, bool AIsUniqueKey,
                                         const String& ARefTableName, const String& ARefFieldName,
                                         TSchemaConstraintUpdateRule AUpdateRule,
                                         TSchemaConstraintDeleteRule ADeleteRule) override;
    // The object itself, unchanged and unchecked.
    void AppendField(const Ref<TSchemaField>& AField) { fFields->Append(AField); }
    void AppendIndex(const Ref<TSchemaIndex>& AIndex) { fIndices->Append(AIndex); }
    void AppendConstraint(const Ref<TSchemaConstraint>& AConstraint) {
        fConstraints->Append(AConstraint);
    }

    const String& GetTableName() const { return fTableName; }
    void SetTableName(const String& AValue) { fTableName = AValue; }
    TSchemaFields* GetFields() const { return fFields.get(); }
    TSchemaIndices* GetIndices() const { return fIndices.get(); }
    TSchemaConstraints* GetConstraints() const { return fConstraints.get(); }

  private:
    [[maybe_unused]] TSchema* fSchema;  // back link to the owner, unread
    String fTableName;
    Ref<TSchemaFields> fFields;
    Ref<TSchemaIndices> fIndices;
    Ref<TSchemaConstraints> fConstraints;
};

class TSchemaTables : public TInterfacedObject,
                      public IListSerialization,
                      public ISchemaTablesReader,
                      public ISchemaTables {
    QZ_CLASSINFO(TSchemaTables)
  public:
    explicit TSchemaTables(TSchema* ASchema = nullptr) : fSchema(ASchema) {}

    // A new unnamed table of the list's schema.
    Ref<TSchemaTable> Add();
    // The first table of that name (ignoring case); else a new table with that name.
    Ref<ISchemaTable> Add(const String& AName) override;
    TSchemaTable* FindOrAdd(const String& AName);
    TSchemaTable* Item(std::int32_t AIndex) const { return fList.GetObject(AIndex); }
    void Clear() { fList.Clear(); }

    std::int32_t Count() override { return fList.Count(); }
    Ref<ISchemaTableReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override { return Add().get(); }
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TSchema* fSchema;
    TInterfacedObjectList<TSchemaTable> fList;
};

}  // namespace qz
