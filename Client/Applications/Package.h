// A package: data classes and applications carried between systems as a plain folder (format in
// Package.md). This part reads and writes the folder's manifest and name lists and the class
// definition files, and keeps every name that becomes a folder behind the path guard: a class,
// application or package name that could leave the package folder or the staging root is
// refused before anything is written or deleted. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Client/Applications/Application.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecords.h"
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

// The two modes of a package: a new one made from the folder, or one installed into a system
// that may already have some of its classes and applications.
enum TPackageMode : std::int32_t { pmNone = -1, pmCreate = 0, pmInstall = 1 };

// One data class of a package: the class itself, or only its name while it is not loaded, and
// the records the package carries for it (none when it carries none).
struct TPackageClass {
    String Name;
    Ref<TDataClass> DataClass;
    Ref<TDataRecords> Data;
};

// One application of a package, by its NAME, with its record (none while it is not loaded).
struct TPackageApp {
    String Name;
    Ref<TApplication> App;
};

class TPackage : public Tv8Object {
  public:
    // The session's system identifier and name are written as the manifest's origin; the
    // session (may be empty) gives the classes a load finds or makes.
    TPackage(TSessionHandle ASession, String ASystemId, String ASystemName);
    ~TPackage() override;

    const TPackageInfo& Info() const { return fInfo; }
    String GetName() const { return fInfo.Name; }
    // Moves the staging folder of the current name (under AStagingRoot, when one exists) to the
    // new name's; both names go through the path guard first.
    void SetName(const String& AName, const String& AStagingRoot = String());
    void SetDescription(const String& AValue) { fInfo.Description = AValue; }
    void SetUrl(const String& AValue) { fInfo.Url = AValue; }
    void SetVersion(const String& AValue) { fInfo.Version = AValue; }
    std::int32_t GetMode() const { return fMode; }
    void SetMode(std::int32_t AValue) { fMode = AValue; }

    std::int32_t ClassCount() const { return static_cast<std::int32_t>(fClasses.size()); }
    TPackageClass& Class(std::int32_t AIndex) { return fClasses.at(AIndex); }
    TPackageClass& AddClass(const String& AName, const Ref<TDataClass>& AClass = nullptr);
    // Removes the entry and, when the package was loaded from a folder, its class folder.
    void DeleteClass(const String& AName);
    // Drops the class's records and, when loaded from a folder, its "data" folder.
    void DeleteClassData(const String& AName);
    // Imports AClassFolder's "data" folder into a new record list of the class, each record
    // saved to the server in its own transaction; a record the server refuses is left out and
    // the others still go in. Without the folder (or a class) the class carries no records.
    void LoadClassData(TPackageClass& AClass, const String& AClassFolder);
    std::int32_t AppCount() const { return static_cast<std::int32_t>(fApps.size()); }
    TPackageApp& App(std::int32_t AIndex) { return fApps.at(AIndex); }
    TPackageApp& AddApp(const String& AName, const Ref<TApplication>& AApp = nullptr);
    // Removes the entry and, when loaded from a folder, its record file and file folder.
    void DeleteApp(const String& AName);

    // Writes the application's record to APath + ".json" (script names, value fields only) and
    // its file tree into the emptied folder APath; each file is retrieved before it is copied.
    // Nothing without a record. A file name that cannot stand as one folder entry is refused.
    void SaveApp(TPackageApp& AApp, const String& APath);
    // Reads an application from APath + ".json" and the folder APath (nothing unless both are
    // there) into a new record whose local copy is the package's staging folder, emptied first:
    // a module (TYP "M") as one compressed file with an empty NAME holding the whole folder,
    // any other as one file per file and one folder entry per folder.
    void LoadApp(TPackageApp& AApp, const String& APath);
    // "Modules/$installing" under the applications root: where loaded applications wait.
    static String StagingRoot();

    // Reads the manifest, the name lists and the classes. Mode -1 raises "Cannot load package
    // before setting the mode to Install or Create."; a listed name the path guard refuses raises
    // EClientError "Invalid name in package: %s" before any entry is made.
    void Load(const String& AFolder, std::int32_t AMode);
    // Writes the manifest, the name lists and each loaded class's definition files. Any mode but
    // Install raises "Cannot save a package in `create` mode.".
    void Save(const String& AFolder);

    // ---- the folder's texts (Package.md) ----
    String ManifestText() const;
    static TPackageInfo ReadManifest(const String& AText);
    static String NameListText(const std::vector<String>& ANames);
    static std::vector<String> ReadNameList(const String& AText);
    // Refuses (EClientError "Invalid name in package: %s") a name that cannot stand as one
    // folder; an application NAME is checked part by part (its "." parts are its folders).
    static void CheckName(const String& AName, bool AApplication = false);

  private:
    // The class of a listed name: in Install mode the session's class of that name; else, or
    // when the session has none, the one classes/<NAME>/class.xml defines (none without it).
    Ref<TDataClass> LoadClass(const String& AName, std::int32_t AMode);
    // The application of exactly that NAME that the loaded navigation tree shows; else the
    // system's one, read with record security disabled; none when there is none.
    Ref<TApplication> InstalledApp(const String& AName);

    TSessionHandle fSession;
    String fSystemId;
    String fSystemName;
    std::int32_t fMode = pmNone;
    std::vector<TPackageClass> fClasses;
    std::vector<TPackageApp> fApps;
    TPackageInfo fInfo;
    String fPath;
};

}  // namespace qz
