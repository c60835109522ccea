// Read-only views of a schema, taken by the transaction that sends it to the server.
// Implemented by TSchema and its part classes.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

// The tables of a schema: as read, and those to create, alter, drop and delete.
class ISchemaReader : public virtual IBaseInterface {
  public:
    // Holds the tables as read; the four lists below hold pending changes, so a consumer that
    // applies changes has to visit those separately.
    virtual Ref<ISchemaTablesReader> Tables() = 0;
    virtual Ref<ISchemaTablesReader> TablesCreate() = 0;
    virtual Ref<ISchemaTablesReader> TablesAlter() = 0;
    virtual Ref<ISchemaTablesReader> TablesDrop() = 0;
    virtual Ref<ISchemaTablesReader> TablesDelete() = 0;
};

// Starting point for one table: its name and three separate lists, for fields, indices and
// constraints.
class ISchemaTableReader : public virtual IBaseInterface {
  public:
    virtual String TableName() = 0;
    virtual Ref<ISchemaFieldsReader> Fields() = 0;
    virtual Ref<ISchemaIndicesReader> Indices() = 0;
    virtual Ref<ISchemaConstraintsReader> Constraints() = 0;
};

class ISchemaTablesReader : public virtual IBaseInterface {
  public:
    // Read Count before calling ByIndex; this interface has no other way to learn how many tables
    // there are.
    virtual std::int32_t Count() = 0;
    virtual Ref<ISchemaTableReader> ByIndex(std::int32_t AIndex) = 0;
};

class ISchemaFieldReader : public virtual IBaseInterface {
  public:
    virtual String Name() = 0;
    virtual TFieldDataType DataType() = 0;
    // Size and Scale mean something only together with DataType, so read the three as one unit.
    virtual std::int32_t Size() = 0;
    virtual std::int32_t Scale() = 0;
    virtual bool IsMust() = 0;
    // A Variant, because the type of the default value differs from field to field.
    virtual Variant Default() = 0;
    // ISchemaTable::AddField has no argument for this text, so it is not set through that call.
    virtual String Description() = 0;
};

class ISchemaFieldsReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<ISchemaFieldReader> ByIndex(std::int32_t AIndex) = 0;
};

class ISchemaIndexReader : public virtual IBaseInterface {
  public:
    virtual String Name() = 0;
    // Returns an array because an index can span several fields; their order is part of the index
    // definition in SQL databases.
    virtual TStringArray Fields() = 0;
    virtual bool IsUnique() = 0;
};

class ISchemaIndicesReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<ISchemaIndexReader> ByIndex(std::int32_t AIndex) = 0;
};

class ISchemaConstraintReader : public virtual IBaseInterface {
  public:
    virtual String Name() = 0;
    // The constraint names its own table, so it can be understood without the ISchemaTableReader
    // it came from.
    virtual String TableName() = 0;
    virtual String FieldName() = 0;
    // RefTableName and RefFieldName describe the far end of a foreign key; check IsForeignKey
    // before relying on them.
    virtual String RefTableName() = 0;
    virtual String RefFieldName() = 0;
    virtual bool IsPrimaryKey() = 0;
    virtual bool IsForeignKey() = 0;
    virtual bool IsUniqueKey() = 0;
    // The rules say what happens to referencing rows when the referenced key changes or its row is
    // deleted, so they matter for foreign keys.
    virtual TSchemaConstraintUpdateRule UpdateRule() = 0;
    virtual TSchemaConstraintDeleteRule DeleteRule() = 0;
};

class ISchemaConstraintsReader : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<ISchemaConstraintReader> ByIndex(std::int32_t AIndex) = 0;
};

}  // namespace qz
