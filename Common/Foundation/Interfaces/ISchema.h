// Storage schemas: the tables, fields, indices and constraints a data class needs in a storage,
// the changes to make, and the findings of comparing them with what the server reports.
// Implemented by TSchema, its part classes and TSchemaVerifies.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

// One finding of a schema comparison.
class ISchemaVerify : public virtual IBaseInterface {
  public:
    // A class that implements both this interface and another one declaring the same Name()
    // satisfies the two with a single override.
    virtual String Name() = 0;
    virtual TSchemaVerifyError Kind() = 0;
    virtual String Description() = 0;
    // ISchemaVerifies::Add takes one AObject per finding, or none, so test the results of Field,
    // Index and Constraint before using them.
    virtual Ref<ISchemaField> Field() = 0;
    virtual Ref<ISchemaIndex> Index() = 0;
    virtual Ref<ISchemaConstraint> Constraint() = 0;
};

// The findings for one data class in one storage.
class ISchemaVerifies : public virtual IBaseInterface {
  public:
    // AObject is the schema field, index or constraint the finding is about, or none.
    virtual Ref<ISchemaVerify> Add(const String& AName, TSchemaVerifyError AKind,
                                   const String& ADescription,
                                   const Ref<IBaseInterface>& AObject) = 0;
    // Bounds the walk with ByIndex, the one accessor here that returns a single finding.
    virtual std::int32_t Count() = 0;
    virtual Ref<ISchemaVerify> ByIndex(std::int32_t index) = 0;
    virtual Ref<IStorage> Storage() = 0;
    virtual Ref<IDataClass> DataClass() = 0;
    virtual bool IsValid() = 0;
    virtual bool IsOperational() = 0;
    virtual String Description() = 0;
    // Output goes into ADifference: the const applies to the reference, not to the schema behind
    // it, so the caller supplies a schema to be filled. ISchema::Difference returns one instead.
    virtual void Difference(const Ref<ISchema>& ADifference, TSchemaKinds AKindsToVerify,
                            bool AIgnoreCompatibleMismatch) = 0;
    // Has to accept the text that SaveToString produces, so change the two together.
    virtual void LoadFromString(const String& AValue) = 0;
    virtual String SaveToString() = 0;
};

// The comparing path runs from Verify, which yields findings, to Difference, which turns them into
// another ISchema that holds the changes. TSchema also implements ISchemaReader; virtual
// inheritance gives it one shared IBaseInterface.
class ISchema : public virtual IBaseInterface {
  public:
    virtual void Read() = 0;
    virtual void Write() = 0;
    virtual void Create(TSchemaKinds AKinds) = 0;
    virtual void Alter(TSchemaKinds AAlterKinds) = 0;
    // Selects by field and index names where the other overload selects by kinds. Both arguments
    // have the same type, so swapping the lists still compiles.
    virtual void Alter(const TStringArray& AFields, const TStringArray& AIndices) = 0;
    virtual void Drop(const TStringArray& AFields, const TStringArray& AIndices) = 0;
    // Takes no lists, unlike Drop, which removes just the named fields and indices.
    virtual void Delete() = 0;
    virtual Ref<ISchemaVerifies> Verify() = 0;
    // AVerifies is normally what Verify returned for the same class and storage; AKindsToVerify
    // narrows the changes without a new comparison.
    virtual Ref<ISchema> Difference(const Ref<ISchemaVerifies>& AVerifies,
                                    TSchemaKinds AKindsToVerify,
                                    bool AIgnoreCompatibleMismatch) = 0;
    virtual String DDL() = 0;
    virtual Ref<ISchemaTable> AddTable(const String& AName) = 0;
    // Tables are kept apart by the change they need, matching the separate lists that
    // ISchemaReader offers.
    virtual Ref<ISchemaTable> AddCreateTable(const String& AName) = 0;
    virtual Ref<ISchemaTable> AddAlterTable(const String& AName) = 0;
    virtual Ref<ISchemaTable> AddDeleteTable(const String& AName) = 0;
    virtual Ref<ISchemaTable> AddDropTable(const String& AName) = 0;
    virtual Ref<IDataClass> DataClass() = 0;
    virtual Ref<IStorage> Storage() = 0;
    virtual bool IsSupported() = 0;
    virtual void SetSupported(bool supported) = 0;
    virtual void LoadFromString(const String& AValue) = 0;
    virtual String SaveToString() = 0;
};

// Carries the name alone; type, size and default value are read through ISchemaFieldReader.
class ISchemaField : public virtual IBaseInterface {
  public:
    virtual String Name() = 0;
};

class ISchemaFields : public virtual IBaseInterface {};

class ISchemaIndex : public virtual IBaseInterface {
  public:
    virtual String Name() = 0;
};

class ISchemaIndices : public virtual IBaseInterface {};

class ISchemaConstraint : public virtual IBaseInterface {
  public:
    virtual String Name() = 0;
};

class ISchemaConstraints : public virtual IBaseInterface {};

class ISchemaTable : public virtual IBaseInterface {
  public:
    // ASize and AScale are neighbours of one type, so a swap compiles: size 10 and scale 2 would
    // become size 2 and scale 10.
    virtual Ref<ISchemaField> AddField(const String& AName, TFieldDataType ADataType,
                                       std::int32_t ASize, std::int32_t AScale, bool AIsMust,
                                       const Variant& ADefaultValue) = 0;
    virtual Ref<ISchemaIndex> AddIndex(const String& AName, bool AIsUnique,
                                       const TStringArray& AFields) = 0;
    // For a foreign key from ORDERS.CUSTOMER_ID to CUSTOMERS.ID, the three flags are false, true,
    // false and the reference names are CUSTOMERS and ID. The flags are positional, so check their
    // order.
    virtual Ref<ISchemaConstraint> AddConstraint(const String& AName, const String& ATableName,
                                                 const String& AFieldName, bool AIsPrimaryKey,
                                                 bool AIsForeignKey, bool AIsUniqueKey,
                                                 const String& ARefTableName,
                                                 const String& ARefFieldName,
                                                 TSchemaConstraintUpdateRule AUpdateRule,
                                                 TSchemaConstraintDeleteRule ADeleteRule) = 0;
};

class ISchemaTables : public virtual IBaseInterface {
  public:
    virtual Ref<ISchemaTable> Add(const String& AName) = 0;
};

}  // namespace qz
