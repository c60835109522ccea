// A data class for the schema tests: a name, a base class, flags and a class definition of its
// own, with master-detail dependencies given as a table; every other operation fails the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFieldLookupDefinition.h"

namespace qz::test {

// Stands for one entry of a class's dependency list. Type, referenced class and referenced field
// come from the constructor; the other overrides go through Unused, so code that starts to rely on
// a further property shows up as a failed test and not as a quietly accepted default.
class TSchemaTestDependency : public TInterfacedObject, public IDataClassDependency {
  public:
    TSchemaTestDependency(TDependencyType type, String refClass, String refField)
        : type_(type), refClass_(std::move(refClass)), refField_(std::move(refField)) {}
    TDependencyType GetType() override { return type_; }
    String GetRefDataClass() override { return refClass_; }
    String GetRefField() override { return refField_; }
    String GetJSName() override { return Unused(); }
    void SetJSName(const String&) override { Unused(); }
    String GetName() override { return Unused(); }
    String GetLabel() override { return Unused(); }
    void SetLabel(const String&) override { Unused(); }
    void SetPosition(std::int32_t) override { Unused(); }
    // The comma operator runs Unused for its failure report, drops the String it returns and
    // yields 0, because the return type here is a number. GetRefDataClassObject does the same with
    // nullptr.
    std::int32_t GetPosition() override { return Unused(), 0; }
    String GetSrcDataClass() override { return Unused(); }
    String GetSrcField() override { return Unused(); }
    void SetSrcField(const String&) override { Unused(); }
    Ref<IDataClass> GetRefDataClassObject() override { return Unused(), nullptr; }
    void SetRefDataClass(const String&) override { Unused(); }
    void SetRefField(const String&) override { Unused(); }
    void SetType(TDependencyType) override { Unused(); }
    void Save() override { Unused(); }

  private:
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller still needs a value
    // to carry on with; an empty String serves for that.
    static String Unused() {
        ADD_FAILURE() << "unexpected dependency operation";
        return String();
    }
    TDependencyType type_;
    String refClass_, refField_;
};

// A dependency list that tests fill by pushing straight into items. The order of pushing is the
// order Get hands out.
class TSchemaTestDependencies : public TInterfacedObject, public IDataClassDependencies {
  public:
    std::vector<Ref<IDataClassDependency>> items;
    std::int32_t Count() override { return static_cast<std::int32_t>(items.size()); }
    // The bounds-checked at() throws std::out_of_range for a bad index. A negative index becomes a
    // huge unsigned number in the conversion and throws as well.
    Ref<IDataClassDependency> Get(std::int32_t index) override { return items.at(index); }
    // Finds nothing whatever the name is, even if items holds a match, and reports no failure.
    // Tests that need a dependency found have to rely on Count and Get.
    Ref<IDataClassDependency> GetByName(const String&) override { return nullptr; }
};

// Wraps a real TClassDefinition, so fields, lookups and indices behave as in the model, while the
// surroundings of the class are plain public members that a test sets directly. The overrides that
// schema building needs read those members; the others report a failure through Unused.
class TSchemaTestClass : public TInterfacedObject, public IDataClass {
  public:
    // The definition has to exist before SetName can be called on it, hence its place in the
    // initializer list. The dependency list is created empty, so a test can push to it at once and
    // GetIDependOnClasses has a list to return; base stays null, which means a class without a
    // base.
    explicit TSchemaTestClass(const String& name)
        : definition(std::make_unique<TClassDefinition>()) {
        definition->SetName(name);
        dependencies = Make<TSchemaTestDependencies>();
    }

    // A plain data field of the definition.
    TClassField* AddField(const String& name, TFieldDataType type, std::int32_t size = 0,
                          std::int32_t scale = 0, bool must = false, bool unique = false) {
        // One name fills the first three arguments, so tests cannot tell those apart. The empty
        // Variant means no default value, and size and scale stay 0 for types such as dtInteger
        // that are declared without them.
        return definition->GetFields()->Add(name, name, name, TFieldKind::Data, type, Variant(),
                                            size, scale, must, unique, -1, TFieldVisibility(),
                                            String(), false, String());
    }
    // A lookup field into refClass on keyField.
    TClassField* AddLookup(const String& name, const String& refClass, const String& keyField,
                           bool byRef = true, IDataClass* refObject = nullptr) {
        // Lookup columns have a fixed shape here: dtFixString of 32, neither mandatory nor unique.
        // A field table printed by the tests therefore shows such a column as "12 32 0 null",
        // whatever the size of the key it refers to.
        TClassField* f = definition->GetFields()->Add(
            name, name, name, TFieldKind::LookUp, dtFixString, Variant(), 32, 0, false, false, -1,
            TFieldVisibility(), String(), false, String());
        f->GetLookUp()->SetDataClass(refClass);
        f->GetLookUp()->SetKeyField(keyField);
        f->GetLookUp()->SetByReference(byRef);
        // May be null, and then the lookup knows its target by name alone. That is enough for the
        // key field ID; a test with another key field, such as CODE, has to pass the class object
        // or expect the schema to refuse.
        f->GetLookUp()->SetDataClassObject(refObject);
        return f;
    }
    void AddIndex(const String& name, const String& fields, bool unique) {
        TClassIndex* index = definition->GetIndices()->Add();
        index->SetName(name);
        // The field list goes in as text, unlike the schema side, where the tests read the fields
        // of an index back as an array of names.
        index->SetFieldsText(fields);
        index->SetUnique(unique);
    }

    // Sole owner of the definition. GetDefinition and GetFields hand out raw pointers into it,
    // which must not be used after this object is gone.
    std::unique_ptr<TClassDefinition> definition;
    // Null ends the chain of base classes. A test must not link classes in a circle, or
    // GetRootClass would loop without end.
    Ref<IDataClass> base;
    Ref<TSchemaTestDependencies> dependencies;
    bool document = false;
    bool monitored = false;

    String GetName() override { return definition->GetName(); }
    Ref<IDataClass> GetBaseClass() override { return base; }
    Ref<IDataClass> GetRootClass() override {
        // Starts at the class itself, so a class without a base is its own root. With ORDERS based
        // on DOCS, one step leads to DOCS, whose base is null, and DOCS is returned.
        Ref<IDataClass> c(this);
        while (c->GetBaseClass()) c = c->GetBaseClass();
        return c;
    }
    TClassDefinition* GetDefinition() override { return definition.get(); }
    TClassFields* GetFields() override { return definition->GetFields(); }
    Ref<IDataClassDependencies> GetIDependOnClasses() override {
        // Hands out the shared list and not a copy, so entries pushed after the schema was built
        // around this class are still seen.
        return Ref<IDataClassDependencies>(dependencies);
    }
    bool IsDocumentClass() override { return document; }
    bool IsMonitoredUserAccess() override { return monitored; }

    std::int32_t GetIndex() override { return Unused<std::int32_t>(); }
    String GetBaseClassName() override { return Unused<String>(); }
    Ref<IDataClass> GetLogClass() override { return Unused<Ref<IDataClass>>(); }
    String GetID() override { return Unused<String>(); }
    String GetJSName() override { return Unused<String>(); }
    String GetLabel() override { return Unused<String>(); }
    String GetDescription() override { return Unused<String>(); }
    std::int32_t GetFlags() override { return Unused<std::int32_t>(); }
    std::int32_t GetType() override { return Unused<std::int32_t>(); }
    Ref<IIcon> GetIcon() override { return Unused<Ref<IIcon>>(); }
    String GetAttributesLayoutCode() override { return Unused<String>(); }
    String GetScript() override { return Unused<String>(); }
    // Reports a failure, so the code under test has to work from GetFields, which holds what was
    // added to this class and leaves out fields of its base.
    TClassFields* GetNormalizedFields() override { return Unused<TClassFields*>(); }
    Ref<IDataClassDependencies> GetClassesDependOnMe() override {
        return Unused<Ref<IDataClassDependencies>>();
    }
    Ref<IStorage> GetPrimaryStorage() override { return Unused<Ref<IStorage>>(); }
    Ref<IStorages> GetWorkingStorages() override { return Unused<Ref<IStorages>>(); }
    Ref<IStorages> GetArchiveStorages() override { return Unused<Ref<IStorages>>(); }
    Ref<IStorages> GetStoragesByNames(const TStringArray&) override {
        return Unused<Ref<IStorages>>();
    }
    Ref<IStorage> GetStorageByName(const String&) override { return Unused<Ref<IStorage>>(); }
    bool HasSecurity() override { return Unused<bool>(); }
    bool HasRecordIntegrity() override { return Unused<bool>(); }
    bool HasFileIntegrity() override { return Unused<bool>(); }
    bool IsMemoryClass() override { return Unused<bool>(); }
    bool IsCustomClass() override { return Unused<bool>(); }
    bool IsLoggingChanges() override { return Unused<bool>(); }
    bool DontCheckSQL() override { return Unused<bool>(); }
    bool HasDetails() override { return Unused<bool>(); }
    bool IsFilesCompressed() override { return Unused<bool>(); }
    bool IsFilesEncrypted() override { return Unused<bool>(); }
    bool IsSystemClass() override { return Unused<bool>(); }
    // The type argument cannot be deduced from a call without arguments, so one has to be named;
    // the bool it yields is thrown away.
    void Save() override { Unused<bool>(); }
    bool CheckRightSilent(const String&, bool) override { return Unused<bool>(); }
    bool CheckRight(const String&, bool) override { return Unused<bool>(); }
    bool CheckAnyRight(const TStringArray&, bool) override { return Unused<bool>(); }
    TObject* AvailableRights() override { return Unused<TObject*>(); }
    String EditorApp() override { return Unused<String>(); }
    String SearchApp() override { return Unused<String>(); }

  private:
    // Value-initializes the result: false, 0, a null pointer or an empty object, depending on R.
    // The failure is not fatal, so the test runs on with that value and may report follow-up
    // failures; the first one is the one to look at.
    template <class R>
    static R Unused() {
        ADD_FAILURE() << "unexpected data class operation";
        return R();
    }
};

}  // namespace qz::test
