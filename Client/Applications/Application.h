// Server-stored applications: records of the data class "SYS$APP" (TApplication) and their
// lists (TApplications), with what the module machinery needs of them: name, label, type, class
// name, the local copy folder and the system-application test. Launching, instances, events and
// the rest of the application's members arrive with the launch road; the files of an application
// (its main file and their retrieval) with the document files.
//
// Main-thread objects without locks, like every record.
#pragma once

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Session/SessionLayers.h"

namespace qz {

class TApplications;

class TApplication : public TDataRecord, public ISessionApplication {
    QZ_CLASSINFO(TApplication)
  public:
    // A record of ADataClass (none: the session's "SYS$APP") in AList (may be none).
    TApplication(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* AList);

    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"APP"; }
    String ClassName() const override { return u"TApplication"; }

    // NAME: the full name, parts separated by ".".
    String GetName() override;
    String GetLabel() override;
    // TYP: the one-letter type code ("A" application, "M" module, "C" folder ...).
    String GetTypeCode() override;
    String GetID() override { return TDataRecord::GetID(); }
    // The part of NAME after its last "." (NAME itself without one).
    String GetAppClassName() override;
    // The local copy folder: the applications root ("Modules/" in it for type "M") and NAME's
    // parts as folders, each made safe for the file system. A NAME with an empty, "." or ".."
    // part, or one whose folder leaves the applications root, is refused with EClientError.
    String CacheDir() override;
    String FilesCacheDir() { return CacheDir(); }
    // An identifier of 26 zeros not followed by "8": the system's own applications.
    bool IsSystemApplication();

    // The main file: the record's file named "index.mjs", else "index.js", else "package.json";
    // none without one (or without files).
    TRecord* Main();
    // ISessionApplication: the local path of the main file; every file retrieved, ".mjs" files
    // left in the encoded module form.
    String MainFilePath() override;
    String FilesFolder() override { return CacheDir(); }
    void RetrieveFiles() override;

  private:
    String Text(const char16_t* AField) const;
};

class TApplications : public TDataRecords {
    QZ_CLASSINFO(TApplications)
  public:
    // A list of ADataClass (none: the session's "SYS$APP"); every field is sent on update.
    TApplications(const TSessionHandle& ASession, TDataClass* ADataClass, bool ASearchArchive);

    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"APP"; }
    String ClassName() const override { return u"TApplications"; }
    // The applications root.
    String CacheDir() override;

    TApplication* Get(std::int32_t AIndex) const { return TRecords::Get<TApplication>(AIndex); }
    // The first record whose NAME equals the text exactly; none when there is none.
    TApplication* GetByName(const String& AName) const;
};

// The data class "SYS$APP" of the session's data classes; none when the session has none.
TDataClass* ApplicationDataClass(const TSessionHandle& ASession);

}  // namespace qz
