// A data class: a record type the server defines, and at the same time a record of the class of
// classes "SYS$CLASS" whose values are the class's own metadata (name, script name, label, base,
// category, icon, flags, type). As class object it holds the definition, the normalized field
// list that every record and list of the class shares, the positions of the system fields in it,
// the rights catalogue, the security of the class record and the factories of the class's native
// record and list classes.
//
// This is the class core. Class files, related classes (base, log), dependencies and storages are
// reached through the virtual members below, which answer none here; the layers that load them
// (and tests) override those members.
//
// Main-thread object without locks, like every record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Client/Records/DataRecord.h"
#include "Client/Session/ScriptClassResolver.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/RightInfos.h"

namespace qz {

class TDataRecords;
class TClassTemplate;

// FLAGS bits of a data class (bits below 0x400 are not used by the client).
enum : std::int32_t {
    dcfSecurity = 0x400,
    dcfRecordIntegrity = 0x800,
    dcfMonitorUserAccess = 0x1000,
    dcfCustomClass = 0x2000,
    dcfMemoryClass = 0x4000,
    dcfDetails = 0x8000,
    dcfCompressFiles = 0x10000,
    dcfEncryptFiles = 0x20000,
    dcfFileIntegrity = 0x40000,
    dcfLogChanges = 0x80000,
    dcfForDeletion = 0x100000,
    dcfDontCheckSQL = 0x200000,
    dcfUseRecycleBin = 0x400000,
    dcfNotValid = 0x800000,
};

// The positions of named fields in a class's normalized field list, -1 where absent.
struct TDataClassFieldPositions {
    std::int32_t Caption = -1;                  // the list's caption field
    std::int32_t ID = -1;                       // ID
    std::int32_t ClassName = -1;                // CLS
    std::int32_t ClassType = -1;                // CLSTYP
    std::int32_t Flags = -1;                    // FLAGS
    std::int32_t Status = -1;                   // STATUS
    std::int32_t CreatorID = -1;                // CUSR
    std::int32_t OwnerID = -1;                  // OUSR
    std::int32_t ModifierID = -1;               // MUSR
    std::int32_t CreationDate = -1;             // CDAT
    std::int32_t ModificationDate = -1;         // MDAT
    std::int32_t Hash = -1;                     // RHASH, only with record integrity (0x800)
    std::int32_t AccessStatus = -1;             // ACSSTAT
    std::int32_t AccessDate = -1;               // ACSDAT
    std::int32_t VersionID = -1;                // VER
    std::int32_t VersionCreatorID = -1;         // VERC
    std::int32_t VersionDate = -1;              // VERD
    std::int32_t WorkingVersionID = -1;         // WVER
    std::int32_t WorkingVersionCreatorID = -1;  // WVERC
    std::int32_t WorkingVersionDate = -1;       // WVERD
    std::int32_t VersionMajor = -1;             // MAJOR
    std::int32_t VersionMinor = -1;             // MINOR
    std::int32_t Name = -1;                     // NAME
    std::int32_t JSName = -1;                   // JSNAME
    std::int32_t Base = -1;                     // BASE
    std::int32_t Label = -1;                    // LABEL
    std::int32_t Description = -1;              // DESCRIPTION
    std::int32_t Category = -1;                 // CAT
    std::int32_t Icon = -1;                     // ICON
};

// Makes a record of a class for a list (none: in no list).
using TDataRecordFactory =
    std::function<Ref<TDataRecord>(const TSessionHandle&, TDataClass*, TRecords*)>;
// Makes a record list of a class with the rights denied to its records and the archive switch.
using TDataRecordsFactory =
    std::function<Ref<TDataRecords>(const TSessionHandle&, TDataClass*, const TRights&, bool)>;

class TDataClass : public TDataRecord, public IDataClass, public IScriptDataClass {
    QZ_CLASSINFO(TDataClass)
  public:
    // The class record of a list: a record of AClassOfClasses (the "SYS$CLASS" object, which
    // must outlive it) in ARecords. FLAGS starts with 0x400, 0x800 and 0x80000 (written directly,
    // not marked changed) until values are loaded or set.
    TDataClass(const TSessionHandle& ASession, TDataClass* AClassOfClasses, TRecords* ARecords);
    // A bootstrap class, made without the server: loads the definition from ADefinitionFile
    // (absolute, or a name in the program folder), normalizes its fields under
    // AFieldsClassName and becomes a record of itself; ID, NAME, LABEL, JSNAME (the definition's
    // script name), CLSTYP 2 and FLAGS 0x80400 are written directly.
    TDataClass(const TSessionHandle& ASession, const String& ADefinitionFile,
               const String& AFieldsClassName, const String& AName, const String& ALabel,
               const String& AID);
    ~TDataClass() override;

    // The "SYS$CLASS" bootstrap from "$class.def" in the program folder.
    static Ref<TDataClass> CreateChickenEggDataClass(const TSessionHandle& ASession);

    // ---- record side ----
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"CLASS"; }
    TRecordSecurity* Security() override;
    bool IsModified() const override;
    void BeforeDelete(bool& AAllow) override;
    bool IsChickenEggClass() const { return fChickenEggClass; }

    // ---- metadata (values of the class record, read through the positions of its class) ----
    String GetID() override { return TDataRecord::GetID(); }
    String GetName() override;
    // Refuses to rename a stored system class (ID beginning with 26 zeros). With a definition
    // object it also renames the definition and, while JSNAME is empty, sets JSNAME to the name
    // with its first character lower-cased.
    void SetName(const String& AValue);
    String GetJSName() override;
    void SetJSName(const String& AValue);
    String GetLabel() override;
    void SetLabel(const String& AValue);
    String GetDescription() override;
    void SetDescription(const String& AValue);
    String GetBase();
    void SetBase(const String& AName);
    String GetBaseClassName() override { return GetBase(); }
    String GetCategory();
    void SetCategory(const String& AValue);
    String GetIconName();
    void SetIconName(const String& AValue);
    // Null reads as 0.
    std::int32_t GetFlags() override;
    void SetFlags(std::int32_t AValue);
    std::int32_t GetType() override;
    void SetType(std::int32_t AValue);
    std::int32_t GetIndex() override { return GetRecordIndex(); }

    bool HasSecurity() override { return (GetFlags() & dcfSecurity) != 0; }
    bool HasRecordIntegrity() override { return (GetFlags() & dcfRecordIntegrity) != 0; }
    bool HasFileIntegrity() override { return (GetFlags() & dcfFileIntegrity) != 0; }
    bool IsMonitoredUserAccess() override { return (GetFlags() & dcfMonitorUserAccess) != 0; }
    bool IsCustomClass() override { return (GetFlags() & dcfCustomClass) != 0; }
    bool IsMemoryClass() override { return (GetFlags() & dcfMemoryClass) != 0; }
    bool HasDetails() override { return (GetFlags() & dcfDetails) != 0; }
    bool IsFilesCompressed() override { return (GetFlags() & dcfCompressFiles) != 0; }
    bool IsFilesEncrypted() override { return (GetFlags() & dcfEncryptFiles) != 0; }
    bool IsLoggingChanges() override { return (GetFlags() & dcfLogChanges) != 0; }
    bool DontCheckSQL() override { return (GetFlags() & dcfDontCheckSQL) != 0; }
    bool IsDataClass() { return GetType() == 1; }
    bool IsDocumentClass() override { return GetType() == 2; }
    // NAME begins with "SYS$" or "LOG$" (with case).
    bool IsSystemClass() override;

    // ---- definition and fields ----
    // The definition in memory, created empty on first use. Class files load it elsewhere.
    TClassDefinition* GetDefinition() override;
    bool GetIsDefinitionCreated() const { return fDefinition != nullptr; }
    // Drops the normalized field list, copies ADefinition in and takes CAT, NAME and JSNAME from
    // it where those texts are not empty.
    void SetDefinition(const TClassDefinition* ADefinition);
    TClassFields* GetFields() override;
    // Built on first use from this class (base fields first) with the field positions.
    TClassFields* GetNormalizedFields() override;
    void ReloadNormalizedFields();
    const TDataClassFieldPositions& Positions();
    String EditorApp() override;
    String SearchApp() override;
    String GetAttributesLayoutCode() override { return fAttributesLayoutCode; }
    String GetScript() override { return fScript; }

    // ---- rights ----
    // The definition's catalogue when it has rows, otherwise a default one made once.
    TRightInfos* AvailableRights() override;
    TRightInfos* RightInfos() { return AvailableRights(); }

    // ---- related classes, dependencies, storages, icon: none in the core ----
    Ref<IDataClass> GetBaseClass() override { return nullptr; }
    // Follows GetBaseClass to the class that has no base; this class when it has none.
    Ref<IDataClass> GetRootClass() override;
    Ref<IDataClass> GetLogClass() override { return nullptr; }
    Ref<IIcon> GetIcon() override { return nullptr; }
    Ref<IDataClassDependencies> GetClassesDependOnMe() override { return nullptr; }
    Ref<IDataClassDependencies> GetIDependOnClasses() override { return nullptr; }
    Ref<IStorage> GetPrimaryStorage() override { return nullptr; }
    Ref<IStorages> GetWorkingStorages() override { return nullptr; }
    Ref<IStorages> GetArchiveStorages() override { return nullptr; }
    Ref<IStorages> GetStoragesByNames(const TStringArray&) override { return nullptr; }
    Ref<IStorage> GetStorageByName(const String&) override { return nullptr; }

    // ---- IDataClass operations answered by the record ----
    void Save() override { TDataRecord::Save(); }
    bool CheckRightSilent(const String& ARight, bool AIgnoreUnknownRights) override {
        return TDataRecord::CheckRightSilent(ARight, AIgnoreUnknownRights);
    }
    bool CheckRight(const String& ARight, bool AIgnoreUnknownRights) override {
        return TDataRecord::CheckRight(ARight, AIgnoreUnknownRights);
    }
    bool CheckAnyRight(const TStringArray& ARights, bool AIgnoreUnknownRights) override {
        return TDataRecord::CheckAnyRight(ARights, AIgnoreUnknownRights);
    }

    // ---- native classes of the class's records and lists ----
    // Default: TDataRecord and TDataRecords; the script host assigns others for system classes.
    const TDataRecordFactory& DataRecordClass() const { return fDataRecordClass; }
    void SetDataRecordClass(TDataRecordFactory AFactory) { fDataRecordClass = std::move(AFactory); }
    const TDataRecordsFactory& DataRecordsClass() const { return fDataRecordsClass; }
    void SetDataRecordsClass(TDataRecordsFactory AFactory) {
        fDataRecordsClass = std::move(AFactory);
    }
    // The script class templates of the class's records and lists, found on first use once a
    // script imported the class, each holding one reference; cleared when the context goes.
    TJsClassTemplates& JsClassTemplates() override { return fJsClassTemplates; }
    TClassTemplate* RecordClassTemplate() const { return fJsClassTemplates.record.get(); }
    void SetRecordClassTemplate(TClassTemplate* AValue) {
        fJsClassTemplates.record = Ref<TClassTemplate>(AValue);
    }
    // The script object of the class's own `__class` object (its generated module's data
    // class), not owned; null before the module made one.
    Tv8Object* ScriptClassInstance() const { return fJsClassInstance; }
    void SetScriptClassInstance(Tv8Object* AValue) { fJsClassInstance = AValue; }

    // A record of this class made by its record factory (in ARecords, or in no list).
    Ref<TDataRecord> NewRecord(TRecords* ARecords);
    // A list of this class made by its list factory.
    Ref<TDataRecords> NewRecords(const TRights& ADenied, bool ASearchArchive);

  protected:
    // Computes the positions over the given (normalized) field list.
    void InitFieldsAccessors(TClassFields* AFields);
    // A direct write of a value of this class record by its class's position (not marked
    // changed, no events); nothing for a position of -1.
    void WriteDirect(std::int32_t APosition, const Variant& AValue);
    // A tracked write of a metadata value (marked changed).
    void WriteValue(std::int32_t APosition, const Variant& AValue);
    String ReadText(std::int32_t APosition) const;
    // The positions of this record's own class (the class of classes).
    const TDataClassFieldPositions& OwnClassPositions() const;

  private:
    std::unique_ptr<TClassDefinition> fDefinition;
    std::unique_ptr<TClassFields> fNormalizedFields;
    TDataClassFieldPositions fPositions;
    bool fPositionsReady = false;
    bool fChickenEggClass = false;
    String fAttributesLayoutCode;
    String fScript;
    Ref<TRightInfos> fRightInfos;
    String fRightInfosKey;  // name, label and type the default catalogue was made for
    TDataRecordFactory fDataRecordClass;
    TDataRecordsFactory fDataRecordsClass;
    TJsClassTemplates fJsClassTemplates;
    Tv8Object* fJsClassInstance = nullptr;  // not owned
};

}  // namespace qz
