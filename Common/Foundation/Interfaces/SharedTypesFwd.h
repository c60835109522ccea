// Names the shared interfaces use in their declarations but that are defined elsewhere: the
// variant, the byte stream, the shared enumerations and sets, and the value objects of the data
// model. Declarations only need them declared; code that calls or implements an operation
// includes the defining header.
//
// Three enumerations live inside classes of their own (`TDataClassField::DataType`,
// `TDataClassTypes::DependencyType`, `TDataClassTypes::DependencyRelation`) and the condition
// value flags inside `TConditionValue`; nested types cannot be declared ahead, so the interfaces
// name them through the namespace-level names below. Once the defining header exists, each of
// these lines becomes an alias of the nested type (`using TFieldDataType =
// TDataClassField::DataType;`) or an include of its header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/TypeInfo.h"

namespace qz {

class TObject;
class Variant;
class TStream;

// Shared enumerations, each stored in one byte.
enum TConditionOperator : std::uint8_t;
enum TDataSerializationFormat : std::uint8_t;
enum TSchemaConstraintUpdateRule : std::uint8_t;
enum TSchemaConstraintDeleteRule : std::uint8_t;
enum TSchemaVerifyError : std::uint8_t;
enum TSchemaKind : std::uint8_t;
enum TDocumentFileFlag : std::uint8_t;
enum TFieldDataType : std::uint8_t;         // TDataClassField::DataType
enum TDependencyType : std::uint8_t;        // TDataClassTypes::DependencyType
enum TDependencyRelation : std::uint8_t;    // TDataClassTypes::DependencyRelation
enum class TFileDurability : std::uint8_t;  // FileUtils.h

// Sets of the enumerations above (bit n for value n).
enum class TConditionValueFlag : std::uint8_t;
using TSchemaKinds = TSet<TSchemaKind>;
using TDocumentFileFlags = TSet<TDocumentFileFlag>;
using TConditionValueFlags = TSet<TConditionValueFlag>;  // TConditionValue::Flags

// A storage's type: one character, "W" working, "A" archive, "B" backup.
using TStorageType = String;
// A dynamic array of texts.
using TStringArray = std::vector<String>;
// Single-byte text (the access-control texts), not UTF-16.
using TAnsiText = std::string;

// Value objects and records of the data model.
class TClassDefinition;
class TClassFields;
class TClassField;
class TClassDefinitionSQLs;
struct TQuerySelect;
struct TParameterRec;
struct TSQLs;

// Interfaces declared with the data model and the records.
class IParameters;
class INamedProperties;
class ICondition;
class ISorting;
class IFileTransfer;
class IClassMetadatas;
class IRecordLockInfos;
class ILoggedUsers;

// The shared interfaces themselves, so that each header can name the others.
class IEventDispatcher;
class IServerMessage;
class ISessionEventDispatcher;
class IOnServerMessage;
class ISessionDiagnostics;
class IData;
class IAttribute;
class IAttributes;
class ILogAttributes;
class IGrantee;
class ISessionGrantee;
class ISession;
class IIcon;
class IDataClass;
class IDataClassDependency;
class IDataClassDependencies;
class IFileStorage;
class IDataStorage;
class IStorage;
class IStorages;
class IGenerator;
class IGenerators;
class IQuery;
class IQueryTable;
class IQueryTables;
class IQueryValue;
class IQueryValues;
class IQuerySelectFields;
class IQuerySelectField;
class IQueryFrom;
class IQueryFroms;
class IQueryFromJoinOn;
class IQueryFromJoinOnPredicate;
class IQueryWhere;
class IQueryGroupByField;
class IQueryGroupBy;
class IQueryOrderByField;
class IQueryOrderBy;
class IQueryParameter;
class IQueryParameters;
class ISchemaVerify;
class ISchemaVerifies;
class ISchema;
class ISchemaField;
class ISchemaFields;
class ISchemaIndex;
class ISchemaIndices;
class ISchemaConstraint;
class ISchemaConstraints;
class ISchemaTable;
class ISchemaTables;
class IWhereReader;
class IQueryReader;
class IQueryTableReader;
class IQueryTablesReader;
class IQueryValueReader;
class IQueryValuesReader;
class IQuerySelectFieldsReader;
class IQuerySelectFieldReader;
class IQueryFromReader;
class IQueryFromsReader;
class IQueryFromJoinOnReader;
class IQueryFromJoinOnPredicateReader;
class IQueryGroupByReader;
class IQueryGroupByFieldReader;
class IQueryOrderByReader;
class IQueryOrderByFieldReader;
class ISchemaReader;
class ISchemaTableReader;
class ISchemaTablesReader;
class ISchemaFieldReader;
class ISchemaFieldsReader;
class ISchemaIndexReader;
class ISchemaIndicesReader;
class ISchemaConstraintReader;
class ISchemaConstraintsReader;
class ITransaction;
class ITransactions;

// Dynamic arrays of counted references.
using TDataArray = std::vector<Ref<IData>>;
using TStorageArray = std::vector<Ref<IStorage>>;
using TDataClassArray = std::vector<Ref<IDataClass>>;

}  // namespace qz
