// Storages: where the server keeps the records of data classes (a database) and their document
// files (a file store). A storage is a generic record over the fields of "SYS$STORAGE"
// (StorageFields.h). It appears as a plain storage (the session's list of all storages, with its
// connection settings) or as a class storage: the attachment of a storage to one data class, with
// its own active flag and the verified state of the class's structure in that storage. Every
// change needs the logged-in user's storage-management right ("s").
//
// StorageFormat.md beside this file lists the requests and the choices made.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Client/Records/Record.h"
#include "Client/Records/Records.h"
#include "Client/Session/SessionCatalogues.h"
#include "Common/Foundation/Interfaces/ISchema.h"
#include "Common/Foundation/Interfaces/IStorage.h"

namespace qz {

class TDataClass;
class TDataClassStorages;
class TDataStorage;
class TFileStorage;

// The identifier of the system storage.
inline constexpr const char16_t* kSystemStorageID = u"00000000000000000000000000000000";

class TDataClassStorage : public TRecord, public virtual IStorage {
    QZ_CLASSINFO(TDataClassStorage)
  public:
    // A storage of ARecords (borrowed; none for a record in no list) reached through ADataClass
    // (borrowed; none for a plain storage and for the session's list of all attachments). It is a
    // class-storage record when its list is a class-storage list.
    TDataClassStorage(TSessionHandle ASession, TClassFields* AFields, TRecords* ARecords,
                      TDataClass* ADataClass);
    // Detaches the views, which then raise when used.
    ~TDataClassStorage() override;

    String ClassName() const override { return u"TDataClassStorage"; }
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"STORAGE"; }
    String KeyField() const override { return u"ID"; }
    // Needs a TDataClassStorage source; neither the data class nor the class-storage flag is
    // copied.
    void Assign(TRecord* ASource) override;
    // The storage-management right first.
    void Edit() override;
    void Save() override;
    void Delete() override;
    void Cancel() override;
    void BeforeSave(bool& AAllow) override;
    void BeforeDelete(bool& AAllow) override;
    // The cache root, "Storages", the storage's name made safe, "/"; empty for a name that makes
    // no folder.
    String CacheDir() override;

    // ---- IStorage ----
    using TRecord::GetID;
    String GetID() override;
    String GetName() override;
    void SetName(const String& Value) override;
    String GetLabel() override;
    void SetLabel(const String& Value) override;
    // Empty for a class-storage record.
    String GetDescripiton() override;
    void SetDescripiton(const String& Value) override;
    TStorageType GetType() override;
    // Only while the record is new.
    void SetType(const TStorageType& Value) override;
    // "OPT" with a "," appended unless empty or ending with one.
    String GetOptions() override;
    void SetOptions(const String& Value) override;
    double GetArchivalPeriodStart() override;
    // Only for an archive storage ("A").
    void SetArchivalPeriodStart(double Value) override;
    double GetArchivalPeriodEnd() override;
    void SetArchivalPeriodEnd(double Value) override;
    // Always true (and never written) for a record that is not a class-storage record.
    bool GetActive() override;
    void SetActive(bool Value) override;
    bool GetIsValid() override;
    bool GetIsOperational() override;
    Ref<IDataStorage> GetDataStorage() override;
    Ref<IFileStorage> GetFileStorage() override;
    bool GetReplicateGrantees() override;
    void SetReplicateGrantees(bool Value) override;
    bool GetReadonly() override;
    void SetReadonly(bool Value) override;
    bool GetIsSystem() override;

    String GetStructureVerifyState();
    String GetStructureVerifyDescription();
    String GetDataClassID();

    // ---- structure operations of an attachment (a record reached through a class) ----
    Ref<ISchemaVerifies> StructureVerify();
    void StructureDocumentSupport();
    void StructureAccessSupport();
    String StructureCreateDDL();
    String StructureAlterDDL();
    Ref<ISchemaVerifies> StructureCreate(TSchemaKinds ACreateKinds, TStringArray* AMessages);
    Ref<ISchemaVerifies> StructureAlter(const TStringArray& AFields, const TStringArray& AIndices,
                                        TStringArray* AMessages);
    Ref<ISchemaVerifies> StructureDrop(const TStringArray& AFields, const TStringArray& AIndices,
                                       TStringArray* AMessages);
    Ref<ISchemaVerifies> StructureRebuild(const TStringArray& AFields, const TStringArray& AIndices,
                                          TStringArray* AMessages);

    TDataClass* DataClass() const { return fDataClass; }
    void SetDataClass(TDataClass* AValue) { fDataClass = AValue; }
    bool IsClassStorage() const { return fIsClassStorage; }
    // A plain list's own fields stay alive while a record of it does.
    void KeepFields(std::shared_ptr<TClassFields> AFields) { fKeptFields = std::move(AFields); }

    // The views read and write these.
    String FieldText(const char16_t* AName) const;
    void SetFieldText(const char16_t* AName, const String& AValue);

  private:
    bool FieldBool(const char16_t* AName) const;
    void SetFieldBool(const char16_t* AName, bool AValue);
    // The storage-management right of the logged-in user; raises EAccessDenied without it.
    void CheckStorageRight();
    // The class an attachment belongs to: the record's class, else (a record of the session's
    // list of all attachments) the class its "CLS" names; EClientError when there is none.
    Ref<IDataClass> AttachmentClass(const char16_t* AMethod);
    TDataClass* RequireClass(const char16_t* AOperation);

    TDataClass* fDataClass;  // not owned
    std::shared_ptr<TClassFields> fKeptFields;
    Ref<TDataStorage> fDataStorage;
    Ref<TFileStorage> fFileStorage;
    bool fIsClassStorage;
};

// Gives IStorages the names the record list already uses for its own operations.
class IStoragesList : public virtual IStorages {
  public:
    Ref<IStorage> Add() final { return AddStorage(); }
    virtual Ref<IStorage> AddStorage() = 0;
};

// Holds a plain list's own fields; a base before the list, so that they go after its records.
struct TOwnStorageFields {
    std::shared_ptr<TClassFields> fOwnFields;
};

class TDataClassStorages : private TOwnStorageFields, public TRecords, public IStoragesList {
    QZ_CLASSINFO(TDataClassStorages)
  public:
    // A closed list of plain storages (its own copy of "storages.fields") or of class storages
    // (the shared class-storage fields), of ADataClass (borrowed, must outlive the list; none for
    // the session's lists); new storages get the type AType.
    TDataClassStorages(TSessionHandle ASession, bool AIsClassStorages, TDataClass* ADataClass,
                       const TStorageType& AType);
    ~TDataClassStorages() override;

    String ClassName() const override { return u"TDataClassStorages"; }
    // Reads the list once: the storages, or the attachments of the list's class (all of them
    // for the session's list of attachments).
    void Open() override;
    void AfterAdd(TRecord* ARecord) override;
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"STORAGE"; }
    String KeyField() const override { return u"ID"; }
    // Needs a TDataClassStorages source.
    void Assign(TRecords* ASource) override;
    // The cache root, "Storages", "/".
    String CacheDir() override;
    using TRecords::Append;
    using TRecords::Delete;

    // ---- IStorages ----
    std::int32_t Count() override { return TRecords::Count(); }
    Ref<IStorage> Get(std::int32_t AIndex) override;
    Ref<IStorage> GetByID(const String& AID) override;
    Ref<IStorage> GetByName(const String& AName) override;
    Ref<IStorages> GetByType(const TStorageType& AType) override;
    // A new plain storage; refused on a class's list.
    Ref<IStorage> AddStorage() override;
    // Attaches a storage to the list's class: a class-storage record itself, a plain one as a
    // new copy.
    Ref<IStorage> Append(const Ref<IStorage>& AStorage) override;
    void Delete(const Ref<IStorage>& AStorage) override;
    TStorageArray ToArray() override;
    TStorageArray Filter(const Ref<TStorageFilterCallback>& AFilterCallback) override;

    TDataClassStorage* Storage(std::int32_t AIndex) const {
        return TRecords::Get<TDataClassStorage>(AIndex);
    }
    TDataClassStorage* FindByName(const String& AName) const;
    TDataClass* DataClass() const { return fDataClass; }
    // The class goes: the list and the records that point to it forget it.
    void DetachDataClass();
    bool IsClassStorages() const { return fIsClassStorages; }
    const TStorageType& StoragesType() const { return fDataClassStoragesType; }

  private:
    TDataClassStorages(TSessionHandle ASession, bool AIsClassStorages, TDataClass* ADataClass,
                       const TStorageType& AType, std::shared_ptr<TClassFields> AOwnFields);

    bool fIsClassStorages;
    TDataClass* fDataClass;  // not owned
    TStorageType fDataClassStoragesType;
};

// A settings view of a storage record (its database or its file store). Reached through a
// class's list (hidden), a view reads every setting but the name empty and writes nothing.
class TStorageSettingsView : public Tv8Object {
  public:
    // ARecord owns the view and detaches it when it goes; AView names the view in the error a
    // detached view raises.
    TStorageSettingsView(TDataClassStorage* ARecord, const char16_t* AView)
        : fDataClassStorage(ARecord), fView(AView) {}
    void Detach() { fDataClassStorage = nullptr; }
    void Save();

  protected:
    TDataClassStorage& Record() const;
    bool Hidden() const;
    String Read(const char16_t* AField) const;
    void Write(const char16_t* AField, const String& AValue);
    // The stored password deciphered; empty when hidden or not set.
    String ReadPassword(const char16_t* AField) const;

  private:
    TDataClassStorage* fDataClassStorage;  // not owned
    const char16_t* fView;
};

// The database settings of a storage. Through a class's list every setting but the name reads
// empty (UTC true) and nothing is written; the password is stored enciphered.
class TDataStorage : public TStorageSettingsView, public virtual IDataStorage {
    QZ_CLASSINFO(TDataStorage)
  public:
    explicit TDataStorage(TDataClassStorage* ARecord)
        : TStorageSettingsView(ARecord, u"DataStorage") {}
    String ClassName() const override { return u"TDataStorage"; }

    String GetDriver() override;
    void SetDriver(const String& Value) override;
    void SetName(const String& Value) override;
    String GetName() override;
    void SetPassword(const String& Value) override;
    String GetPassword() override;
    void SetUserName(const String& Value) override;
    String GetUserName() override;
    void SetHostName(const String& Value) override;
    String GetHostName() override;
    void SetCharset(const String& Value) override;
    String GetCharset() override;
    bool GetUTC() override;
    void SetUTC(bool Value) override;
    bool TestConnection() override;
    bool Backup(const String& APath) override;
};

// The file-store settings of a storage; the same rules as TDataStorage. File operations belong
// to the server and are refused here.
class TFileStorage : public TStorageSettingsView, public virtual IFileStorage {
    QZ_CLASSINFO(TFileStorage)
  public:
    explicit TFileStorage(TDataClassStorage* ARecord)
        : TStorageSettingsView(ARecord, u"FileStorage") {}
    String ClassName() const override { return u"TFileStorage"; }

    String GetName() override;
    void SetName(const String& Value) override;
    String GetDriver() override;
    void SetDriver(const String& Value) override;
    String GetHostName() override;
    void SetHostName(const String& Value) override;
    String GetUserName() override;
    void SetUserName(const String& Value) override;
    String GetPassword() override;
    void SetPassword(const String& Value) override;
    void FileArchive(const String& AFilePath, const String& AArchiveID) override;
    void FileRetrieve(const String& AArchiveID, const String& AFilePath) override;
    void FileDelete(const String& AArchiveID) override;
    bool TestConnection() override;
    bool Backup(const String& APath) override;
};

// The session's catalogues of storages: every plain storage, and every attachment of a storage to
// a class. Made, opened and kept on first use until Logout (SessionCatalogues.h).
Ref<ICatalogueList> MakeStoragesCatalogue(TSession& ASession);
Ref<ICatalogueList> MakeDataClassStoragesCatalogue(TSession& ASession);
Ref<TDataClassStorages> GetStorages(TSession& ASession);
Ref<TDataClassStorages> GetDataClassStorages(TSession& ASession);

}  // namespace qz
