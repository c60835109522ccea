// A data class that answers every question with a neutral value (no base, no definition, no
// storages, every flag false, every right granted). Test fakes derive from it and override only
// what their test is about.
#pragma once

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IStorage.h"

namespace qz::test {

// No method here calls another, so overriding one leaves the other answers as they are. A fake
// that returns a base class from GetBaseClass, for example, must override GetBaseClassName too if
// its test reads both.
class TDataClassStub : public TInterfacedObject, public IDataClass {
  public:
    std::int32_t GetIndex() override { return 0; }
    String GetBaseClassName() override { return String(); }
    // A loop that climbs from class to class until it meets null ends here after one step.
    Ref<IDataClass> GetBaseClass() override { return nullptr; }
    Ref<IDataClass> GetRootClass() override { return nullptr; }
    Ref<IDataClass> GetLogClass() override { return nullptr; }
    String GetID() override { return String(); }
    String GetName() override { return String(); }
    String GetJSName() override { return String(); }
    String GetLabel() override { return String(); }
    String GetDescription() override { return String(); }
    // Not tied to the bool methods below: a fake that sets bits here must override those as well.
    std::int32_t GetFlags() override { return 0; }
    std::int32_t GetType() override { return 0; }
    Ref<IIcon> GetIcon() override { return nullptr; }
    // Code that dereferences the definition or the field lists needs a fake that supplies them.
    TClassDefinition* GetDefinition() override { return nullptr; }
    String GetAttributesLayoutCode() override { return String(); }
    String GetScript() override { return String(); }
    TClassFields* GetFields() override { return nullptr; }
    TClassFields* GetNormalizedFields() override { return nullptr; }
    Ref<IDataClassDependencies> GetClassesDependOnMe() override { return nullptr; }
    Ref<IDataClassDependencies> GetIDependOnClasses() override { return nullptr; }
    Ref<IStorage> GetPrimaryStorage() override { return nullptr; }
    // Null, not an empty list, so code that goes through the storages needs an override.
    Ref<IStorages> GetWorkingStorages() override { return nullptr; }
    Ref<IStorages> GetArchiveStorages() override { return nullptr; }
    Ref<IStorages> GetStoragesByNames(const TStringArray&) override { return nullptr; }
    Ref<IStorage> GetStorageByName(const String&) override { return nullptr; }
    bool HasSecurity() override { return false; }
    bool HasRecordIntegrity() override { return false; }
    bool HasFileIntegrity() override { return false; }
    bool IsMemoryClass() override { return false; }
    bool IsCustomClass() override { return false; }
    bool IsDocumentClass() override { return false; }
    bool IsLoggingChanges() override { return false; }
    bool IsMonitoredUserAccess() override { return false; }
    bool DontCheckSQL() override { return false; }
    bool HasDetails() override { return false; }
    bool IsFilesCompressed() override { return false; }
    bool IsFilesEncrypted() override { return false; }
    bool IsSystemClass() override { return false; }
    // Leaves no trace, so a test that expects a save has to override this and record the call.
    void Save() override {}
    // The right's name and the flag are ignored in all three checks, and even an empty list passes
    // CheckAnyRight. To test a refusal, override the very check the code under test calls.
    bool CheckRightSilent(const String&, bool) override { return true; }
    bool CheckRight(const String&, bool) override { return true; }
    bool CheckAnyRight(const TStringArray&, bool) override { return true; }
    // Null although the checks grant everything; the two are not derived from each other.
    TObject* AvailableRights() override { return nullptr; }
    String EditorApp() override { return String(); }
    String SearchApp() override { return String(); }
};

}  // namespace qz::test
