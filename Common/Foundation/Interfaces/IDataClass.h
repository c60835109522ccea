// Data classes (the record types defined on the server), their icons and their dependencies.
// Implemented by TDataClass and its dependency objects; the data model reaches class metadata
// only through IDataClass.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

class IIcon : public virtual IInterface {
  public:
    virtual String Name() = 0;
    virtual String Format() = 0;
    virtual Variant IconData() = 0;
    virtual std::int32_t IconIndex() = 0;
};

class IDataClass : public virtual IBaseInterface {
  public:
    virtual std::int32_t GetIndex() = 0;
    virtual String GetBaseClassName() = 0;
    virtual Ref<IDataClass> GetBaseClass() = 0;
    virtual Ref<IDataClass> GetRootClass() = 0;
    virtual Ref<IDataClass> GetLogClass() = 0;
    virtual String GetID() = 0;
    virtual String GetName() = 0;
    virtual String GetJSName() = 0;
    virtual String GetLabel() = 0;
    virtual String GetDescription() = 0;
    virtual std::int32_t GetFlags() = 0;
    virtual std::int32_t GetType() = 0;
    virtual Ref<IIcon> GetIcon() = 0;
    // Owned by the data class; valid while it lives.
    virtual TClassDefinition* GetDefinition() = 0;
    virtual String GetAttributesLayoutCode() = 0;
    virtual String GetScript() = 0;
    // Owned by the data class (or its definition); valid while it lives.
    virtual TClassFields* GetFields() = 0;
    virtual TClassFields* GetNormalizedFields() = 0;
    virtual Ref<IDataClassDependencies> GetClassesDependOnMe() = 0;
    virtual Ref<IDataClassDependencies> GetIDependOnClasses() = 0;
    virtual Ref<IStorage> GetPrimaryStorage() = 0;
    virtual Ref<IStorages> GetWorkingStorages() = 0;
    virtual Ref<IStorages> GetArchiveStorages() = 0;
    virtual Ref<IStorages> GetStoragesByNames(const TStringArray& ANames) = 0;
    virtual Ref<IStorage> GetStorageByName(const String& AName) = 0;
    virtual bool HasSecurity() = 0;
    virtual bool HasRecordIntegrity() = 0;
    virtual bool HasFileIntegrity() = 0;
    virtual bool IsMemoryClass() = 0;
    virtual bool IsCustomClass() = 0;
    virtual bool IsDocumentClass() = 0;
    virtual bool IsLoggingChanges() = 0;
    virtual bool IsMonitoredUserAccess() = 0;
    virtual bool DontCheckSQL() = 0;
    virtual bool HasDetails() = 0;
    virtual bool IsFilesCompressed() = 0;
    virtual bool IsFilesEncrypted() = 0;
    virtual bool IsSystemClass() = 0;
    virtual void Save() = 0;
    // Whether the logged-in user holds the right (or any of the rights) on this class.
    virtual bool CheckRightSilent(const String& ARight, bool AIgnoreUnknownRights) = 0;
    virtual bool CheckRight(const String& ARight, bool AIgnoreUnknownRights) = 0;
    virtual bool CheckAnyRight(const TStringArray& ARights, bool AIgnoreUnknownRights) = 0;
    // The class's rights catalogue; owned by the data class.
    virtual TObject* AvailableRights() = 0;
    virtual String EditorApp() = 0;
    virtual String SearchApp() = 0;
};

class IDataClassDependency : public virtual IBaseInterface {
  public:
    virtual String GetJSName() = 0;
    virtual void SetJSName(const String& Value) = 0;
    virtual String GetName() = 0;
    virtual String GetLabel() = 0;
    virtual void SetLabel(const String& Value) = 0;
    virtual void SetPosition(std::int32_t Value) = 0;
    virtual std::int32_t GetPosition() = 0;
    virtual String GetSrcDataClass() = 0;
    virtual String GetSrcField() = 0;
    virtual void SetSrcField(const String& Value) = 0;
    virtual Ref<IDataClass> GetRefDataClassObject() = 0;
    virtual String GetRefDataClass() = 0;
    virtual void SetRefDataClass(const String& Value) = 0;
    virtual String GetRefField() = 0;
    virtual void SetRefField(const String& Value) = 0;
    virtual TDependencyType GetType() = 0;
    virtual void SetType(TDependencyType Value) = 0;
    virtual void Save() = 0;
};

class IDataClassDependencies : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<IDataClassDependency> Get(std::int32_t index) = 0;
    virtual Ref<IDataClassDependency> GetByName(const String& AName) = 0;
};

}  // namespace qz
