// A data class: a record type the server defines, and at the same time a record of the class of
// classes "SYS$CLASS" whose values are the class's own metadata (name, script name, label, base,
// category, icon, flags, type). As class object it holds the definition, the normalized field
// list that every record and list of the class shares, the positions of the system fields in it,
// the rights catalogue, the security of the class record and the factories of the class's native
// record and list classes.
//
// The definition, the attribute-layout code and the script come from the class files of the
// local cache or, on a miss, from the server (ClassFiles.h, DataClassFiles.cpp); related classes
// (base, log) from the session's class list; dependencies from the server
// (DataClassDependencies.h); localized texts from the session's localizations (Localizations.h).
// Storages come from the session's class-storage catalogue (DataClassStorage.h); the icon is none
// until its catalogue exists. DataClassFormat.md gives the choices made.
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
class TDataClassStorages;
class TClassTemplate;
class TClassMetadata;
class TDataClassDependencys;
class TDataClassPersistence;
class TObjectLocalization;
class Tv8Object;
struct TErrorData;

// What the script side offers as a class's attribute layout: its script text. The applications
// layer reads layout objects (SetAttributesLayoutReader).
class IClassAttributesLayout : public virtual IInterface {
  public:
    virtual String JavascriptCode() = 0;
};

// Reads the value of the script property "attributesLayout" of a class's script class as a layout;
// none for a value that is no layout.
using TAttributesLayoutReader =
    std::function<Ref<IClassAttributesLayout>(const TSessionHandle&, const Variant&)>;
// Installs the reader (main thread, at start-up); none: classes have no layout objects.
void SetAttributesLayoutReader(TAttributesLayoutReader AReader);
const TAttributesLayoutReader& AttributesLayoutReader();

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
    // script name), CLSTYP 2 and FLAGS 0x80400 are written directly. Its lists are class lists.
    TDataClass(const TSessionHandle& ASession, const String& ADefinitionFile,
               const String& AFieldsClassName, const String& AName, const String& ALabel,
               const String& AID);
    ~TDataClass() override;

    // The "SYS$CLASS" bootstrap from "$class.def" in the program folder.
    static Ref<TDataClass> CreateChickenEggDataClass(const TSessionHandle& ASession);
    // The bootstrap classes of grantees ("$grantee.def") and of localized texts ("$local.def"):
    // class records of the session's "SYS$CLASS" object (GetChickenEggDataClass) with the
    // file's definition, ID "00000000000000000000000000000004", NAME and JSNAME from the
    // definition and FLAGS 0, not modified.
    static Ref<TDataClass> CreateChickenEggGrantee(const TSessionHandle& ASession);
    static Ref<TDataClass> CreateChickenEggLocalization(const TSessionHandle& ASession);

    // The data class a script value holds (a native class or an interface of one); false and
    // none for any other value.
    static bool IsDataClassObject(const Variant& AValue, Ref<IDataClass>& AClass);
    static bool IsDataClassObject(const Variant& AValue, Ref<TDataClass>& AClass);

    // ---- record side ----
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"CLASS"; }
    String ClassName() const override { return u"TDataClass"; }
    TRecordSecurity* Security() override;
    bool IsModified() const override;
    // Refuses to delete a stored system class (ID beginning with 26 zeros).
    void BeforeDelete(bool& AAllow) override;
    bool IsChickenEggClass() const { return fChickenEggClass; }
    // The class folder of the local cache: the folder of all class folders, the label made safe,
    // "_" and the ID (ClassFiles.h), ending with "/".
    String CacheDir() override;
    // Begins editing when not editing, then the data record's save.
    void Save() override;
    // A source that is no TDataClass raises "<class> cannot be assigned to TDataClass"; the
    // data record's copy, then base and log class, definition, field list, layout, script and
    // dependency lists as they are held.
    void Assign(TRecord* ASource) override;
    // The data record's copy, then "Cannot copy <class> to TDataClass" for a source that is no
    // TDataClass; definition, field list, layout, script (loaded when needed) and the dependency
    // lists (opened when needed).
    void Copy(TRecord* ASource) override;

    // ---- the server roads of a class record ----
    // Before adding or changing (prepare stage): a custom class loses 0x400 and 0x1000 in the
    // record only (the bag keeps them); an empty layout code is taken from the script side's
    // layout; the class files are written; what the request sends (definition, layout code,
    // script) is read into the save's step.
    void ServerWritePrepared(TSaveStepKind AKind, TPreparedWrite& AWrite) override;
    // The requests alone: they may run on a pool thread, and send what the step carries.
    void ServerRecordAdd(const Ref<IParameters>& AAttributes, const TPreparedWrite& AWrite,
                         const Ref<ILogAttributes>& AChangeLog) override;
    void ServerRecordEdit(const Ref<IParameters>& AAttributes, const TPreparedWrite& AWrite,
                          bool AUnlockRecord, bool ACheckIn,
                          const Ref<ILogAttributes>& AChangeLog) override;
    void ServerRecordDelete(const TPreparedWrite& AWrite,
                            const Ref<ILogAttributes>& AChangeLog) override;
    // After the request (complete stage, main thread). Added: the definition is unmodified and
    // the class is appended to the session's class list and to the logged-in user's (when
    // made), which becomes its owning list. Changed: the definition is unmodified, the
    // dependencies are read anew, an opened version list is refreshed, and the class is unloaded
    // from the script context with the classes that depend on it. Deleted: the class leaves the
    // session's and the logged-in user's lists, is unloaded and its folder deleted.
    void ServerWriteDone(TSaveStepKind AKind) override;
    // Sends the script code alone (not for a new class); the class files stay as they are.
    void SaveScript();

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
    // Only for another label: writes LABEL and moves the class folder to the new label's folder
    // (an existing folder of that name is deleted first).
    void SetLabel(const String& AValue);
    String GetDescription() override;
    void SetDescription(const String& AValue);
    String GetBase();
    // Only for another name: drops the cached base class and writes BASE.
    void SetBase(const String& AName);
    // Caches AClass as the base class and writes its name as BASE (null for none).
    void SetBaseClass(const Ref<IDataClass>& AClass);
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
    // Deleted records of the class go to a recycle bin.
    bool UseRecycleBin() { return (GetFlags() & dcfUseRecycleBin) != 0; }
    bool IsDataClass() { return GetType() == 1; }
    bool IsDocumentClass() override { return GetType() == 2; }
    // NAME begins with "SYS$" or "LOG$" (with case).
    bool IsSystemClass() override;

    // ---- definition, layout, script and their class files ----
    // The definition, loaded on first use: empty for a new class; otherwise from "class.xml",
    // or from the server when the file is missing or does not load. A fetch that fails raises
    // and keeps nothing, so the next call tries again.
    TClassDefinition* GetDefinition() override;
    bool GetIsDefinitionCreated() const { return fDefinition != nullptr; }
    // Drops the normalized field list, copies ADefinition in and takes CAT, NAME and JSNAME from
    // it where those texts are not empty.
    void SetDefinition(const TClassDefinition* ADefinition);
    // The layout code and the script as held; an empty one of a stored class is read from its
    // file, or fetched from the server when the file is missing or does not decipher.
    String GetAttributesLayoutCode() override;
    String GetScript() override;
    // Only for another text: store it and mark the record modified.
    void SetAttributesLayoutCode(const String& AValue);
    void SetScript(const String& AValue);
    // Fetches this class's metadata and applies the first item; an empty answer changes nothing.
    void RetrieveClassMeta();
    // Loads the definition from the item, takes its layout and script, localizes the labels and
    // writes the class files. A definition text that does not load raises and leaves the class
    // without definition, layout and script (the next use fetches them).
    void LoadClassMeta(TClassMetadata* AClassMeta);
    // Writes "class.xml" (only with a definition object), "layout.js" and "script.js" from what
    // the class holds, each only when its content differs; raises when a file cannot be written.
    void SaveClassMeta();
    // Deletes the three class files; false when one of them is still there.
    bool DeleteClassFiles();
    // With a definition object: drops definition, field list, layout and script and loads them
    // again by the reading rules.
    void ReloadDefinition();
    TClassFields* GetFields() override;
    // Built on first use from this class (base fields first) with the field positions.
    TClassFields* GetNormalizedFields() override;
    void ReloadNormalizedFields();
    const TDataClassFieldPositions& Positions();
    String EditorApp() override;
    String SearchApp() override;
    // Localizes the labels of AFields with ALocalization (none: as they are) and gives every
    // lookup the class it names from the session's class list; with the session's localizations
    // the lookups' display fields too, with the lookup class's texts and then this class's.
    void InitLookupClassAndLocalize(TClassFields* AFields, TObjectLocalization* ALocalization);

    // ---- rights ----
    // The definition's catalogue when it has rows, otherwise a default one made once.
    TRightInfos* AvailableRights() override;
    TRightInfos* RightInfos() { return AvailableRights(); }

    // ---- related classes and texts ----
    // The class named BASE in the session's class list, cached; none (looked for again on the
    // next call) when it is not there.
    Ref<IDataClass> GetBaseClass() override;
    // Follows GetBaseClass to the class that has no base; this class when it has none.
    Ref<IDataClass> GetRootClass() override;
    // With 0x80000: the definition's log class when the session's list has it, else
    // "LOG$DEFAULT"; cached. None without 0x80000, or while neither is in the list.
    Ref<IDataClass> GetLogClass() override;
    // The icon of the session's icon catalogue named by ICON (ignoring case), else the icon
    // "class"; kept once found. None when neither exists (or the session has no catalogue),
    // and then looked for again next time.
    Ref<IIcon> GetIcon() override;
    // The dependencies of the class in either direction, opened (read from the server) on
    // first use and kept.
    Ref<IDataClassDependencies> GetClassesDependOnMe() override;
    Ref<IDataClassDependencies> GetIDependOnClasses() override;
    Ref<TDataClassDependencys> ClassesDependOnMeList();
    Ref<TDataClassDependencys> IDependOnClassesList();
    // The texts of this class (its NAME) from the session's localizations, taken on first use;
    // none while the session has no language.
    TObjectLocalization* Localization();
    // The working ("W") and archive ("A") storages: on first use the active attachments of the
    // session's class-storage catalogue whose "CLS" is this class's ID (compared with case), in
    // catalogue order; kept and not refreshed (DataClassStorage.cpp).
    Ref<IStorage> GetPrimaryStorage() override;
    Ref<IStorages> GetWorkingStorages() override;
    Ref<IStorages> GetArchiveStorages() override;
    // A new list of this class holding, in the order of the names, each storage GetStorageByName
    // finds; names that find nothing are skipped.
    Ref<IStorages> GetStoragesByNames(const TStringArray& ANames) override;
    // The working storage of that name, else the archive storage of that name, else none.
    Ref<IStorage> GetStorageByName(const String& AName) override;
    Ref<TDataClassStorages> WorkingStoragesList();
    Ref<TDataClassStorages> ArchiveStoragesList();

    // ---- script side ----
    // The script class's "attributesLayout" read as a layout; none without a script class or a
    // reader.
    Ref<IClassAttributesLayout> AttributesLayout();
    // Imports the class's module in the session's script context and calls its search with
    // AQuery; the record the search resolves with goes to AOnSuccess (none when it resolves with
    // no record), a failure to AOnError. Both run later on the main thread, while the context's
    // messages are processed. Raises EClientError without a script context.
    void ShowSearchMask(const Variant& AQuery,
                        std::function<void(const Ref<TDataRecord>&)> AOnSuccess,
                        std::function<void(TErrorData*)> AOnError);
    // Drops the class's generated module from the script context ("unrequire"), and with
    // AUnloadDependantClasses first the modules of the resolved classes that depend on it, each
    // class once per call. Never raises.
    void UnloadClass(bool AUnloadDependantClasses);
    // Moves the metadata out as packages carry it, and back in.
    std::unique_ptr<TDataClassPersistence> ExportMetadata();
    void ImportMetadata(TDataClassPersistence* APersistence);

    // ---- IDataClass operations answered by the record ----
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
    // The script object of the class's own script class (its generated module's data class),
    // not owned; null before the module made one, and again once the class is unloaded.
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
    // The bootstrap classes of grantees and localized texts.
    static Ref<TDataClass> CreateBootstrapRecord(const TSessionHandle& ASession,
                                                 const String& ADefinitionFile);
    // The empty definition of a class that has none to load: named after the class.
    void MakeEmptyDefinition();
    // A class file's text; false when the file is missing or does not decipher.
    bool ReadClassText(const char16_t* AFile, String& AText);
    // Moves the class folder from AOldFolder to the current label's folder.
    void MoveClassFolder(const String& AOldFolder);
    void UnloadClassOnce(std::vector<TDataClass*>& AVisited, bool AUnloadDependantClasses);
    Ref<TDataClassDependencys> Dependencies(Ref<TDataClassDependencys>& AList,
                                            TDependencyRelation ARelation);

    std::unique_ptr<TClassDefinition> fDefinition;
    std::unique_ptr<TClassFields> fNormalizedFields;
    TDataClassFieldPositions fPositions;
    bool fPositionsReady = false;
    bool fChickenEggClass = false;
    // A bootstrap class (of classes, grantees or texts): made from its file, it has no class
    // files and never asks the server for metadata.
    bool fBootstrap = false;
    String fAttributesLayoutCode;
    String fScript;
    Ref<TRightInfos> fRightInfos;
    String fRightInfosKey;  // name, label and type the default catalogue was made for
    Ref<IDataClass> fBaseClass;
    Ref<IDataClass> fLogClass;
    Ref<IIcon> fIcon;
    Ref<TDataClassDependencys> fIDependOnClasses;
    Ref<TDataClassDependencys> fClassesDependOnMe;
    Ref<TDataClassStorages> fWorkingStorages;
    Ref<TDataClassStorages> fArchiveStorages;
    Ref<TObjectLocalization> fLocalization;
    bool fLocalizationTaken = false;
    TDataRecordFactory fDataRecordClass;
    TDataRecordsFactory fDataRecordsClass;
    TJsClassTemplates fJsClassTemplates;
    Tv8Object* fJsClassInstance = nullptr;  // not owned
};

}  // namespace qz
