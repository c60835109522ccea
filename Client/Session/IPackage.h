// Packages as the session hands them out (NewPackage): data classes with their records and
// server-stored applications carried between systems as a folder. The applications layer
// implements them (Client/Applications/Package.h, folder format in Package.md); the record lists
// and applications they hold are objects of the records and applications layers, named here only
// by declaration, so that the session's callers need not link those layers to pass a package on.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class IDataClass;
class TDataRecords;
class TApplication;

// The modes of a package: a new one made from the folder, or one installed into a system that
// may already have some of its classes and applications.
enum TPackageMode : std::int32_t { pmNone = -1, pmCreate = 0, pmInstall = 1 };

// One data class of a package and the records the package carries for it.
// {8B8DFA0F-6106-4B56-A449-6E24B82DBA01}
class IPackageClass : public virtual IBaseInterface {
  public:
    virtual Ref<IDataClass> GetDataClass() = 0;
    virtual void SetDataClass(const Ref<IDataClass>& AValue) = 0;
    // None when the package carries no records of the class.
    virtual Ref<TDataRecords> GetData() = 0;
    virtual void SetData(const Ref<TDataRecords>& AValue) = 0;
    // Reads the class from its folder ("class.xml", "layout.js", "script.js", "data").
    virtual void Load(const String& AFolder) = 0;
    // Writes the class's files into its folder.
    virtual void Save(const String& AFolder) = 0;
};

// One application of a package.
// {8B8DFA0F-6106-4B56-A449-6E24B82DBA02}
class IPackageApp : public virtual IBaseInterface {
  public:
    virtual Ref<TApplication> GetApp() = 0;
    virtual void SetApp(const Ref<TApplication>& AValue) = 0;
    // APath without extension: the record file APath + ".json" and the file folder APath.
    virtual void Load(const String& APath) = 0;
    virtual void Save(const String& APath) = 0;
};

// {8B8DFA0F-6106-4B56-A449-6E24B82DBA00}
class IPackage : public virtual IBaseInterface {
  public:
    virtual String GetName() = 0;
    virtual void SetName(const String& AValue) = 0;
    virtual String GetDescription() = 0;
    virtual void SetDescription(const String& AValue) = 0;
    virtual String GetUrl() = 0;
    virtual void SetUrl(const String& AValue) = 0;
    virtual std::int32_t GetMode() = 0;
    virtual void SetMode(std::int32_t AValue) = 0;
    virtual String GetVersion() = 0;
    virtual void SetVersion(const String& AValue) = 0;
    // By index (the index must be in range), or the first class whose data class NAME equals
    // the name exactly (none when absent).
    virtual Ref<IPackageClass> Class(std::int32_t AIndex) = 0;
    virtual Ref<IPackageClass> Class(const String& AName) = 0;
    virtual std::int32_t ClassCount() = 0;
    // Appends an empty entry.
    virtual Ref<IPackageClass> AddClass() = 0;
    virtual void DeleteClass(std::int32_t AIndex) = 0;
    // The first class of that name, without regard to case; nothing when there is none.
    virtual void DeleteClass(const String& AName) = 0;
    virtual void DeleteClassData(const String& AName) = 0;
    virtual Ref<IPackageApp> App(std::int32_t AIndex) = 0;
    // The first application whose NAME equals the name exactly.
    virtual Ref<IPackageApp> App(const String& AName) = 0;
    virtual std::int32_t AppCount() = 0;
    virtual Ref<IPackageApp> AddApp() = 0;
    virtual void DeleteApp(std::int32_t AIndex) = 0;
    virtual void DeleteApp(const String& AName) = 0;
    virtual void Load(const String& AFolder, std::int32_t AMode) = 0;
    virtual void Save(const String& AFolder) = 0;
};

}  // namespace qz
