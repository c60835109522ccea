// A package: data classes and applications carried between systems as a plain folder (format in
// Package.md), behind the interfaces the session hands out (Client/Session/IPackage.h). The
// package reads and writes the manifest and the name lists, its class entries the class files
// and records, its application entries the application records and file trees. Every name that
// becomes a folder goes through the path guard: a class, application or package name that could
// leave the package folder or the staging root is refused before anything is written or
// deleted. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Client/Applications/Application.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecords.h"
#include "Client/Session/IPackage.h"
#include "Common/Foundation/Core/SessionHandle.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

// The manifest data.
struct TPackageInfo {
    String Name;
    String Version = u"0.0.1";
    String Description;
    String Url;
    String SystemId;
    String SystemName;
};

class TPackage;

// One data class of a package: the class (none while a listed class is neither on the server
// nor in the folder) and the records the package carries for it (none when it carries none).
class TPackageClass : public Tv8Object, public IPackageClass {
  public:
    // AListedName: the name a folder's list gave the entry, which it goes by without a class.
    TPackageClass(TPackage* APackage, String AListedName = String());

    Ref<IDataClass> GetDataClass() override { return fDataClass; }
    void SetDataClass(const Ref<IDataClass>& AValue) override { fDataClass = AValue; }
    Ref<TDataRecords> GetData() override { return fData; }
    void SetData(const Ref<TDataRecords>& AValue) override { fData = AValue; }
    // Reads "class.xml" (nothing without it) into a new class of the session, with the layout
    // and script beside it, then its records.
    void Load(const String& AFolder) override;
    // Writes "class.xml", "layout.js" and "script.js" (the last two removed when empty) and
    // replaces the "data" folder by the records the package carries.
    void Save(const String& AFolder) override;
    // Imports AFolder's "data" folder into a new record list of the class, each record saved to
    // the server in its own transaction; a record the server refuses is kept in the list and the
    // others still go in. Without the folder (or a class) the class carries no records.
    void LoadData(const String& AFolder);
    // The data class's NAME; the listed name without a class.
    String Name();
    // The class object behind the interface (none without a class, or for a foreign one).
    TDataClass* DataClass();

  private:
    friend class TPackage;
    TPackage* fPackage;  // the owning package, not counted; cleared when it goes
    Ref<IDataClass> fDataClass;
    Ref<TDataRecords> fData;
    String fListedName;
};

// One application of a package (none while a listed one is neither installed nor in the folder).
class TPackageApp : public Tv8Object, public IPackageApp {
  public:
    TPackageApp(TPackage* APackage, String AListedName = String());

    Ref<TApplication> GetApp() override { return fApp; }
    void SetApp(const Ref<TApplication>& AValue) override { fApp = AValue; }
    // Reads an application from APath + ".json" and the folder APath (nothing unless both are
    // there) into a new record whose local copy is the package's staging folder, emptied first:
    // a module (TYP "M") as one compressed file with an empty NAME holding the whole folder,
    // any other as one file per file and one folder entry per folder.
    void Load(const String& APath) override;
    // Writes the record to APath + ".json" (script names, value fields only) and its file tree
    // into the emptied folder APath; each file is retrieved before it is copied. Nothing without
    // a record. A file name that cannot stand as one folder entry is refused.
    void Save(const String& APath) override;
    // The application's NAME; the listed name without one.
    String Name();

  private:
    friend class TPackage;
    TPackage* fPackage;  // the owning package, not counted; cleared when it goes
    Ref<TApplication> fApp;
    String fListedName;
};

class TPackage : public Tv8Object, public IPackage {
  public:
    // The session's system identifier and name are written as the manifest's origin; the
    // session (may be empty) gives the classes a load finds or makes.
    TPackage(TSessionHandle ASession, String ASystemId, String ASystemName);
    ~TPackage() override;

    const TPackageInfo& Info() const { return fInfo; }
    const TSessionHandle& Session() const { return fSession; }
    String GetName() override { return fInfo.Name; }
    // Moves the staging folder of the current name to the new name's; both names go through the
    // path guard first.
    void SetName(const String& AValue) override { SetName(AValue, StagingRoot()); }
    // The same under another staging root.
    void SetName(const String& AName, const String& AStagingRoot);
    String GetDescription() override { return fInfo.Description; }
    void SetDescription(const String& AValue) override { fInfo.Description = AValue; }
    String GetUrl() override { return fInfo.Url; }
    void SetUrl(const String& AValue) override { fInfo.Url = AValue; }
    String GetVersion() override { return fInfo.Version; }
    void SetVersion(const String& AValue) override { fInfo.Version = AValue; }
    String GetSystemId() const { return fInfo.SystemId; }
    void SetSystemId(const String& AValue) { fInfo.SystemId = AValue; }
    std::int32_t GetMode() override { return fMode; }
    void SetMode(std::int32_t AValue) override { fMode = AValue; }

    Ref<IPackageClass> Class(std::int32_t AIndex) override;
    Ref<IPackageClass> Class(const String& AName) override;
    std::int32_t ClassCount() override { return static_cast<std::int32_t>(fClasses.size()); }
    Ref<IPackageClass> AddClass() override;
    // Removes the entry and, when the package was loaded from a folder, its class folder.
    void DeleteClass(std::int32_t AIndex) override;
    void DeleteClass(const String& AName) override;
    // Drops the class's records and, when loaded from a folder, its "data" folder.
    void DeleteClassData(const String& AName) override;
    Ref<IPackageApp> App(std::int32_t AIndex) override;
    Ref<IPackageApp> App(const String& AName) override;
    std::int32_t AppCount() override { return static_cast<std::int32_t>(fApps.size()); }
    Ref<IPackageApp> AddApp() override;
    // Removes the entry and, when loaded from a folder, its record file and file folder.
    void DeleteApp(std::int32_t AIndex) override;
    void DeleteApp(const String& AName) override;

    // Reads the manifest, the name lists, the classes and the applications. Mode -1 raises
    // "Cannot load package before setting the mode to Install or Create."; a listed name the
    // path guard refuses raises EClientError "Invalid name in package: %s" before any entry is
    // made.
    void Load(const String& AFolder, std::int32_t AMode) override;
    // Writes the manifest, the name lists, the classes and the applications. Any mode but
    // Install raises "Cannot save a package in `create` mode."; every name is checked first.
    void Save(const String& AFolder) override;

    // "Modules/$installing" under the applications root: where loaded applications wait.
    static String StagingRoot();

    // ---- the folder's texts (Package.md) ----
    String ManifestText() const;
    static TPackageInfo ReadManifest(const String& AText);
    static String NameListText(const std::vector<String>& ANames);
    static std::vector<String> ReadNameList(const String& AText);
    // Refuses (EClientError "Invalid name in package: %s") a name that cannot stand as one
    // folder; an application NAME is checked part by part (its "." parts are its folders).
    static void CheckName(const String& AName, bool AApplication = false);

  private:
    friend class TPackageClass;
    friend class TPackageApp;
    // The session's class of that name: among its loaded classes, else read from the classes
    // of the system with record security disabled; none when there is none.
    Ref<IDataClass> InstalledClass(const String& AName);
    // The application of exactly that NAME that the loaded navigation tree shows; else the
    // system's one, read with record security disabled; none when there is none.
    Ref<TApplication> InstalledApp(const String& AName);

    TSessionHandle fSession;
    String fSystemId;
    String fSystemName;
    std::int32_t fMode = pmNone;
    std::vector<Ref<TPackageClass>> fClasses;
    std::vector<Ref<TPackageApp>> fApps;
    TPackageInfo fInfo;
    String fPath;
};

}  // namespace qz
