// Stand-ins for the objects of higher layers that the session's requests read: a storage (name
// and type), a data class (name and a rights check), a query (storages, text form, root data
// class, and one published property so that it travels as an object) and a schema (storage,
// data class and text form). Every other operation raises: the transport must not call it.
#pragma once

#include <stdexcept>
#include <utility>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IQuery.h"
#include "Common/Foundation/Interfaces/ISchema.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Serialization/SQLs.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz::test {

// Since it never returns, an override with a return value can consist of this call alone. It
// throws std::logic_error, which a handler for Exception does not catch, so an unexpected call is
// not mistaken for an ordinary refusal such as the one CheckRight raises.
[[noreturn]] inline void Unused() {
    throw std::logic_error("the transport called an operation it has no business calling");
}

// Name and type are fixed at construction because the setters raise. A test that needs a different
// storage makes another one instead of changing this one.
class TFakeStorage : public TInterfacedObject, public IStorage {
  public:
    TFakeStorage(String name, String type) : name_(std::move(name)), type_(std::move(type)) {}
    String GetName() override { return name_; }
    TStorageType GetType() override { return type_; }
    String GetID() override { Unused(); }
    void SetName(const String&) override { Unused(); }
    String GetLabel() override { Unused(); }
    void SetLabel(const String&) override { Unused(); }
    String GetDescripiton() override { Unused(); }
    void SetDescripiton(const String&) override { Unused(); }
    void SetType(const TStorageType&) override { Unused(); }
    String GetOptions() override { Unused(); }
    void SetOptions(const String&) override { Unused(); }
    double GetArchivalPeriodStart() override { Unused(); }
    void SetArchivalPeriodStart(double) override { Unused(); }
    double GetArchivalPeriodEnd() override { Unused(); }
    void SetArchivalPeriodEnd(double) override { Unused(); }
    // Questions about state raise as well, instead of answering with a default. A made-up false
    // could lead the caller down another branch without the test noticing, whereas the exception
    // shows that a new dependency on the storage has appeared.
    bool GetActive() override { Unused(); }
    void SetActive(bool) override { Unused(); }
    bool GetIsValid() override { Unused(); }
    bool GetIsOperational() override { Unused(); }
    // The storage is described by name and type but cannot be opened: both ways to its contents
    // raise, as do Save and Delete below.
    Ref<IDataStorage> GetDataStorage() override { Unused(); }
    Ref<IFileStorage> GetFileStorage() override { Unused(); }
    bool GetReplicateGrantees() override { Unused(); }
    void SetReplicateGrantees(bool) override { Unused(); }
    bool GetReadonly() override { Unused(); }
    void SetReadonly(bool) override { Unused(); }
    bool GetIsSystem() override { Unused(); }
    void Save() override { Unused(); }
    void Delete() override { Unused(); }

  private:
    String name_, type_;
};

// CheckRight raises a plain Exception naming the right when the right is not among `granted`,
// and counts its calls.
class TFakeDataClass : public TInterfacedObject, public IDataClass {
  public:
    // The granted rights come as a single string, not as a list; CheckRight searches it as text,
    // so the separator between the names is up to the test.
    TFakeDataClass(String name, String granted) : name_(std::move(name)), granted_(granted) {}
    String GetName() override { return name_; }
    bool CheckRight(const String& ARight, bool AIgnoreUnknownRights) override {
        // Counted before the decision, so a refused check counts too. A test can therefore tell a
        // right that was asked for and denied from one that was never asked for.
        ++rightChecks;
        // Recorded for the test to look at; it has no influence on the outcome here. An unknown
        // right is refused even when the caller asks to ignore unknown ones.
        lastIgnoreUnknown = AIgnoreUnknownRights;
        // A substring search. With "EDIT,VIEW" granted, both EDIT and VIEW pass and DELETE raises.
        // A part of a granted name passes as well, and so does an empty right, so a test that
        // expects a refusal must ask for a name that appears nowhere in the string.
        if (granted_.find(ARight) == String::npos)
            throw Exception(u"no right " + ARight + u" on " + name_);
        // False is never returned: the answer is either true or an exception, so a caller has to
        // be ready for the exception rather than rely on the result.
        return true;
    }
    // Public so that a test can read it directly. It adds up over the life of the object and is
    // not reset between requests, so a test sharing one data class compares differences or makes a
    // fresh one.
    int rightChecks = 0;
    bool lastIgnoreUnknown = false;
    std::int32_t GetIndex() override { Unused(); }
    String GetBaseClassName() override { Unused(); }
    Ref<IDataClass> GetBaseClass() override { Unused(); }
    Ref<IDataClass> GetRootClass() override { Unused(); }
    Ref<IDataClass> GetLogClass() override { Unused(); }
    String GetID() override { Unused(); }
    String GetJSName() override { Unused(); }
    String GetLabel() override { Unused(); }
    String GetDescription() override { Unused(); }
    std::int32_t GetFlags() override { Unused(); }
    std::int32_t GetType() override { Unused(); }
    Ref<IIcon> GetIcon() override { Unused(); }
    TClassDefinition* GetDefinition() override { Unused(); }
    String GetAttributesLayoutCode() override { Unused(); }
    String GetScript() override { Unused(); }
    TClassFields* GetFields() override { Unused(); }
    TClassFields* GetNormalizedFields() override { Unused(); }
    Ref<IDataClassDependencies> GetClassesDependOnMe() override { Unused(); }
    Ref<IDataClassDependencies> GetIDependOnClasses() override { Unused(); }
    Ref<IStorage> GetPrimaryStorage() override { Unused(); }
    Ref<IStorages> GetWorkingStorages() override { Unused(); }
    Ref<IStorages> GetArchiveStorages() override { Unused(); }
    Ref<IStorages> GetStoragesByNames(const TStringArray&) override { Unused(); }
    Ref<IStorage> GetStorageByName(const String&) override { Unused(); }
    bool HasSecurity() override { Unused(); }
    bool HasRecordIntegrity() override { Unused(); }
    bool HasFileIntegrity() override { Unused(); }
    bool IsMemoryClass() override { Unused(); }
    bool IsCustomClass() override { Unused(); }
    bool IsDocumentClass() override { Unused(); }
    bool IsLoggingChanges() override { Unused(); }
    bool IsMonitoredUserAccess() override { Unused(); }
    bool DontCheckSQL() override { Unused(); }
    bool HasDetails() override { Unused(); }
    bool IsFilesCompressed() override { Unused(); }
    bool IsFilesEncrypted() override { Unused(); }
    bool IsSystemClass() override { Unused(); }
    void Save() override { Unused(); }
    // The other forms of the rights check raise, so rightChecks misses none that was answered: a
    // caller switching to one of these fails instead of passing uncounted.
    bool CheckRightSilent(const String&, bool) override { Unused(); }
    bool CheckAnyRight(const TStringArray&, bool) override { Unused(); }
    TObject* AvailableRights() override { Unused(); }
    String EditorApp() override { Unused(); }
    String SearchApp() override { Unused(); }

  private:
    String name_, granted_;
};

// Storages, text and root data class are three independent answers handed in by the test. Nothing
// derives one from another, so a test may combine them freely, for example a text that names no
// storage from the array.
class TFakeQuery : public TInterfacedObject, public IQuery {
    QZ_CLASSINFO(TFakeQuery)
  public:
    TFakeQuery(TStorageArray storages, String text, Ref<IDataClass> root)
        : storages_(std::move(storages)), text_(std::move(text)), root_(std::move(root)) {}
    // Static because it describes the class, not one query. The builder is typed on this class, so
    // a property added for a test is a public member like table plus its entry in this function.
    static void Describe(ClassBuilder<TFakeQuery>& b);
    // Unrelated to the constructor's arguments: changing it alters the published property but not
    // what ToString() returns. A test can thus tell whether a query travelled as an object or as
    // text.
    String table = u"INVOICE";  // published as "table"

    TStorageArray Storages() override { return storages_; }
    // The stored text as given, not built from the conditions or the table, so a test can compare
    // what was sent with a string it chose itself.
    String ToString() override { return text_; }
    Ref<IDataClass> RootDataClass() override { return root_; }
    // The building calls raise instead of returning the query, so a chain ends at its first link.
    // A caller that tried to add a join or a condition to the query it was given would be noticed
    // at once.
    Ref<IQuery> Join(const String&, const String&, const String&) override { Unused(); }
    Ref<IQuery> Join(const Ref<IDataClass>&, const String&, const String&) override { Unused(); }
    Ref<IQuery> On(const String&, const String&, const String&) override { Unused(); }
    Ref<IQuery> On(const String&, const String&) override { Unused(); }
    Ref<IQuery> NotOn(const String&, const String&) override { Unused(); }
    Ref<IQuery> AndOn(const String&, const String&) override { Unused(); }
    Ref<IQuery> AndNotOn(const String&, const String&) override { Unused(); }
    Ref<IQuery> OrOn(const String&, const String&) override { Unused(); }
    Ref<IQuery> OrNotOn(const String&, const String&) override { Unused(); }
    Ref<IQuery> Where(const String&, TConditionOperator, const Variant&,
                      TConditionValueFlags) override {
        Unused();
    }
    Ref<IQuery> Where(const Ref<ICondition>&) override { Unused(); }
    Ref<IQuery> WhereExists(const Ref<IQuery>&) override { Unused(); }
    Ref<IQuery> OpenBracket() override { Unused(); }
    Ref<IQuery> OpenBracket(const String&, TConditionOperator, const Variant&,
                            TConditionValueFlags) override {
        Unused();
    }
    Ref<IQuery> CloseBracket() override { Unused(); }
    Ref<IQuery> Not() override { Unused(); }
    Ref<IQuery> Not(const String&, TConditionOperator, const Variant&,
                    TConditionValueFlags) override {
        Unused();
    }
    Ref<IQuery> And() override { Unused(); }
    Ref<IQuery> And(const String&, TConditionOperator, const Variant&,
                    TConditionValueFlags) override {
        Unused();
    }
    Ref<IQuery> AndNot() override { Unused(); }
    Ref<IQuery> AndNot(const String&, TConditionOperator, const Variant&,
                       TConditionValueFlags) override {
        Unused();
    }
    Ref<IQuery> Or() override { Unused(); }
    Ref<IQuery> Or(const String&, TConditionOperator, const Variant&,
                   TConditionValueFlags) override {
        Unused();
    }
    Ref<IQuery> OrNot() override { Unused(); }
    Ref<IQuery> OrNot(const String&, TConditionOperator, const Variant&,
                      TConditionValueFlags) override {
        Unused();
    }
    Ref<IQuery> GroupBy(const String&) override { Unused(); }
    Ref<IQuery> OrderBy(const String&, const String&) override { Unused(); }
    Ref<IQuery> OrderBy(const Ref<ISorting>&) override { Unused(); }
    Ref<IQuery> Limit(std::int32_t) override { Unused(); }
    Ref<IQuery> Offset(std::int32_t) override { Unused(); }
    Ref<IQuery> Having(const String&, TConditionOperator, const Variant&,
                       TConditionValueFlags) override {
        Unused();
    }
    // From here on come the calls that would prepare or run the query. They raise, so the fake can
    // be passed along and described but yields no data.
    void PrepareSelect(const TStringArray&) override { Unused(); }
    void PrepareSelect(const std::vector<TQuerySelect>&) override { Unused(); }
    TDataArray Select(const TStringArray&) override { Unused(); }
    TDataArray Select(const std::vector<TQuerySelect>&) override { Unused(); }
    TDataArray SelectDistinct(const TStringArray&) override { Unused(); }
    TDataArray SelectDistinct(const std::vector<TQuerySelect>&) override { Unused(); }
    void Insert(const Ref<IParameters>&) override { Unused(); }
    void Insert(const std::vector<TParameterRec>&) override { Unused(); }
    void Update(const Ref<IParameters>&) override { Unused(); }
    void Update(const std::vector<TParameterRec>&) override { Unused(); }
    void Delete() override { Unused(); }
    TSQLs SQLs() override { Unused(); }
    TSQLs ReadSQLs() override { Unused(); }
    Ref<IData> ReadData() override { Unused(); }
    TDataArray ReadDataMany() override { Unused(); }
    void UpdateData() override { Unused(); }
    void InsertData() override { Unused(); }
    void DeleteData() override { Unused(); }
    bool Exists() override { Unused(); }
    // Unlike the schema below, the query cannot be filled from text. Its text is set once, in the
    // constructor.
    void FromString(const String&, const TStorageArray&) override { Unused(); }
    TDataClassArray DataClasses() override { Unused(); }
    Ref<IQueryParameters> Parameters() override { Unused(); }

  private:
    // Declared in the order in which the constructor initialises them; keep the two in step when
    // adding a member.
    TStorageArray storages_;
    String text_;
    Ref<IDataClass> root_;
};

// Text flows through it in two separate directions: what is loaded is recorded, and what is saved
// was fixed by the constructor. Neither affects the other, so a test can check the text sent and
// the text received independently.
class TFakeSchema : public TInterfacedObject, public ISchema {
  public:
    TFakeSchema(Ref<IStorage> storage, Ref<IDataClass> dataClass, String text)
        : storage_(std::move(storage)), dataClass_(std::move(dataClass)), text_(std::move(text)) {}
    // Gives back what the test passed in, so a request that takes the storage name or the data
    // class name from the schema ends up at the fakes the test already holds.
    Ref<IStorage> Storage() override { return storage_; }
    Ref<IDataClass> DataClass() override { return dataClass_; }
    // Appends without parsing or replacing. After loading "a" and then "b", loaded holds both in
    // that order, while SaveToString() still returns the constructor's text. Tests can check the
    // number of loads as well as their content.
    void LoadFromString(const String& AValue) override { loaded.push_back(AValue); }
    String SaveToString() override { return text_; }
    std::vector<String> loaded;
    // Reading, writing and altering the schema raise, which leaves the two string calls above as
    // the way its content gets in or out.
    void Read() override { Unused(); }
    void Write() override { Unused(); }
    void Create(TSchemaKinds) override { Unused(); }
    void Alter(TSchemaKinds) override { Unused(); }
    void Alter(const TStringArray&, const TStringArray&) override { Unused(); }
    void Drop(const TStringArray&, const TStringArray&) override { Unused(); }
    void Delete() override { Unused(); }
    Ref<ISchemaVerifies> Verify() override { Unused(); }
    Ref<ISchema> Difference(const Ref<ISchemaVerifies>&, TSchemaKinds, bool) override { Unused(); }
    String DDL() override { Unused(); }
    Ref<ISchemaTable> AddTable(const String&) override { Unused(); }
    Ref<ISchemaTable> AddCreateTable(const String&) override { Unused(); }
    Ref<ISchemaTable> AddAlterTable(const String&) override { Unused(); }
    Ref<ISchemaTable> AddDeleteTable(const String&) override { Unused(); }
    Ref<ISchemaTable> AddDropTable(const String&) override { Unused(); }
    bool IsSupported() override { Unused(); }
    void SetSupported(bool) override { Unused(); }

  private:
    // Set in the constructor and not changed afterwards; a null reference passed there would come
    // back as null from the getters, with no check on the way.
    Ref<IStorage> storage_;
    Ref<IDataClass> dataClass_;
    String text_;
};

}  // namespace qz::test
