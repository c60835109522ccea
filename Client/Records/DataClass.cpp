/*
 * Implements the record that describes a data class and also serves as that class for its own
 * records: it holds the definition, field positions, rights, related classes and record factories.
 * One record, the class of classes, is its own class; the bootstrap classes for grantees and
 * localized texts are created from it and filled from definition files. Getters read the record
 * through the positions of the class of classes, and several setters write the definition too, so
 * that both agree. Normalized fields, positions, default rights, icon, base class and log class
 * are worked out on first use and kept until something drops them.
 */
#include "Client/Records/DataClass.h"

#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClassDependencies.h"
#include "Client/Records/DataClassStorage.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/Localizations.h"
#include "Client/Records/RecordSecurity.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDataClass, TDataRecord);

namespace {

constexpr StringView kSystemClassPrefix = u"00000000000000000000000000";  // 26 zeros

// The FLAGS a class record made for a list starts with.
constexpr std::int32_t kListClassFlags = dcfSecurity | dcfRecordIntegrity | dcfLogChanges;
// The FLAGS of a bootstrap class.
constexpr std::int32_t kBootstrapFlags = dcfSecurity | dcfLogChanges;

// The identifier both bootstrap classes of grantees and localized texts carry.
constexpr const char16_t* kBootstrapRecordID = u"00000000000000000000000000000004";

// An absolute path is used as given. A relative one is appended to the application folder without
// adding a separator.
String DefinitionPath(const String& AFile) {
    if (!AFile.empty() && AFile.front() == u'/') return AFile;
    return Environment().ApplicationDir() + AFile;
}

// A static inside a function is made at the first call, so a reader can be installed even while
// other static objects are still being initialized.
TAttributesLayoutReader& LayoutReader() {
    static TAttributesLayoutReader reader;  // main thread only
    return reader;
}

}  // namespace

void SetAttributesLayoutReader(TAttributesLayoutReader AReader) {
    LayoutReader() = std::move(AReader);
}

const TAttributesLayoutReader& AttributesLayoutReader() {
    return LayoutReader();
}

TDataClass::TDataClass(const TSessionHandle& ASession, TDataClass* AClassOfClasses,
                       TRecords* ARecords)
    : TDataRecord(ASession, AClassOfClasses, ARecords) {
    const std::int32_t flags = IndexOfField(u"FLAGS");
    if (flags >= 0) {
        // The list flags are added with OR, so bits already present in FLAGS stay set.
        const std::int32_t value = V2Int(GetValueByIndex(flags)) | kListClassFlags;
        InternalSetValueByIndex(flags, Variant(value), false);
    }
}

// The base constructor receives `this` as the record's class before the members of TDataClass
// exist, so the fields are bound later, in the body. The order there matters: the definition gives
// the normalized fields, those give the record its fields and positions, and values can be written
// once the positions are known.
TDataClass::TDataClass(const TSessionHandle& ASession, const String& ADefinitionFile,
                       const String& AFieldsClassName, const String& AName, const String& ALabel,
                       const String& AID)
    : TDataRecord(ASession, this, nullptr, true) {
    fChickenEggClass = true;
    fBootstrap = true;
    // Records of the class of classes are themselves data classes, so its lists are TDataClasses.
    // The denied rights and the archive flag are ignored.
    fDataRecordsClass = [](const TSessionHandle& ASession, TDataClass* AClass, const TRights&,
                           bool) {
        return Ref<TDataRecords>(Make<TDataClasses>(ASession, AClass, false));
    };
    fDefinition = std::make_unique<TClassDefinition>();
    fDefinition->LoadFromFile(DefinitionPath(ADefinitionFile));
    fNormalizedFields = std::make_unique<TClassFields>(AFieldsClassName);
    TClassFields::NormalizeFields(AFieldsClassName, fDefinition->GetFields(),
                                  fNormalizedFields.get());
    BindFields(fNormalizedFields.get());
    // Positions first (to write the values), then again: the hash position follows FLAGS.
    InitFieldsAccessors(fNormalizedFields.get());
    WriteDirect(fPositions.ID, Variant(AID));
    WriteDirect(fPositions.Name, Variant(AName));
    WriteDirect(fPositions.Label, Variant(ALabel));
    WriteDirect(fPositions.JSName, Variant(fDefinition->GetJavaScriptName()));
    WriteDirect(fPositions.ClassType, Variant(std::int32_t(2)));
    WriteDirect(fPositions.Flags, Variant(kBootstrapFlags));
    InitFieldsAccessors(fNormalizedFields.get());
    // IsModified looks at the record and at the definition, so both marks are cleared; otherwise a
    // freshly built class would count as changed.
    SetModified(false);
    fDefinition->SetIsModified(false);
}

TDataClass::~TDataClass() {
    fJsClassInstance = nullptr;
    fJsClassTemplates.Clear();
    // The storage lists may outlive the class too: they and their records forget it.
    if (fArchiveStorages) fArchiveStorages->DetachDataClass();
    if (fWorkingStorages) fWorkingStorages->DetachDataClass();
    fArchiveStorages = nullptr;
    fWorkingStorages = nullptr;
    // The dependency lists may outlive the class (a script can hold them): they keep no link.
    if (fIDependOnClasses) fIDependOnClasses->DetachDataClass();
    if (fClassesDependOnMe) fClassesDependOnMe->DetachDataClass();
    fIDependOnClasses = nullptr;
    fClassesDependOnMe = nullptr;
    // The security object was given the rights list, which may be fRightInfos, so it goes before
    // that list is released.
    fSecurity.reset();
    fRightInfos = nullptr;
    fLocalization = nullptr;
    fBaseClass = nullptr;
    fLogClass = nullptr;
}

Ref<TDataClass> TDataClass::CreateChickenEggDataClass(const TSessionHandle& ASession) {
    return Make<TDataClass>(ASession, String(u"$class.def"), String(u"SYS$CLASS"),
                            String(u"SYS$CLASS"), String(u"Data Class"), String(kEmptyID));
}

// Makes a class record out of a definition file, without reading it from the server. It needs the
// class of classes first, because that creates the record and supplies the field positions.
Ref<TDataClass> TDataClass::CreateBootstrapRecord(const TSessionHandle& ASession,
                                                  const String& ADefinitionFile) {
    Ref<TDataClass> classOfClasses = GetChickenEggDataClass(ClientSessionOf(ASession));
    // The new reference takes its count before the temporary one from CreateRecord ends, so the
    // record survives the cast.
    Ref<TDataClass> cls(static_cast<TDataClass*>(classOfClasses->CreateRecord().get()));
    auto definition = std::make_unique<TClassDefinition>();
    definition->LoadFromFile(DefinitionPath(ADefinitionFile));
    cls->fDefinition = std::move(definition);
    // fChickenEggClass stays unset, so unlike the class of classes this one can have its
    // normalized fields dropped and built again.
    cls->fBootstrap = true;
    const TDataClassFieldPositions& own = cls->OwnClassPositions();
    cls->WriteDirect(own.ID, Variant(String(kBootstrapRecordID)));
    cls->WriteDirect(own.Name, Variant(cls->fDefinition->GetName()));
    cls->WriteDirect(own.JSName, Variant(cls->fDefinition->GetJavaScriptName()));
    // The constructor has just switched on the security, integrity and change-log bits; writing
    // zero clears them for a bootstrap class.
    cls->WriteDirect(own.Flags, Variant(std::int32_t(0)));
    cls->SetModified(false);
    cls->fDefinition->SetIsModified(false);
    return cls;
}

Ref<TDataClass> TDataClass::CreateChickenEggGrantee(const TSessionHandle& ASession) {
    return CreateBootstrapRecord(ASession, u"$grantee.def");
}

Ref<TDataClass> TDataClass::CreateChickenEggLocalization(const TSessionHandle& ASession) {
    return CreateBootstrapRecord(ASession, u"$local.def");
}

bool TDataClass::IsDataClassObject(const Variant& AValue, Ref<IDataClass>& AClass) {
    AClass = TTypeHelper::VariantAsInterface<IDataClass>(AValue);
    return static_cast<bool>(AClass);
}

// The interface may be implemented by something other than TDataClass. The cast then gives null
// and the answer is false, with AClass emptied.
bool TDataClass::IsDataClassObject(const Variant& AValue, Ref<TDataClass>& AClass) {
    Ref<IDataClass> found;
    AClass = nullptr;
    if (IsDataClassObject(AValue, found))
        AClass = Ref<TDataClass>(dynamic_cast<TDataClass*>(found->_obj()));
    return static_cast<bool>(AClass);
}

// ---- record side -------------------------------------------------------------------------------

Ref<TRecord> TDataClass::CreateRecord() {
    // DataClass() is the class of classes here, so this makes another class record. Records that
    // belong to this class come from NewRecord.
    return Ref<TRecord>(Make<TDataClass>(SessionHandle(), DataClass(), fRecords));
}

// Rights on the class record itself: they are governed by the class of classes, but the list of
// possible rights is this class's own. While the class of classes has no security the answer is
// null and nothing is kept, so a later call checks again.
TRecordSecurity* TDataClass::Security() {
    if (!fSecurity) {
        TDataClass* classOfClasses = DataClass();
        if (!classOfClasses || !classOfClasses->HasSecurity()) return nullptr;
        fSecurity = std::make_unique<TRecordSecurity>(
            SessionHandle(), static_cast<IDataClass*>(classOfClasses), nullptr, AvailableRights(),
            classOfClasses->Positions().ID, this);
        fSecurity->Load();
    }
    return fSecurity.get();
}

bool TDataClass::IsModified() const {
    // An edit inside the definition changes no field of the record, so it has to be asked
    // separately.
    return TDataRecord::IsModified() || (fDefinition && fDefinition->GetIsModified());
}

void TDataClass::BeforeDelete(bool& AAllow) {
    // The identifier decides, not the name: one that starts with 26 zeros, such as
    // kBootstrapRecordID, belongs to the system. A shorter or empty identifier does not match, and
    // a new record may be discarded whatever its identifier.
    if (!IsNew() && GetID().compare(0, kSystemClassPrefix.size(), kSystemClassPrefix) == 0)
        throw EClientError(ClassName(), u"BeforeDelete", -1, esWarning,
                           u"You cannot delete system data class %s because it is necessary for "
                           u"the proper functioning of the system.",
                           {GetName()});
    TDataRecord::BeforeDelete(AAllow);
}

// ---- values of the class record
// ------------------------------------------------------------------

const TDataClassFieldPositions& TDataClass::OwnClassPositions() const {
    // These positions locate the values that describe this class, such as NAME or FLAGS, in its
    // own record. fPositions, in contrast, locates fields in the records of this class. The two
    // coincide for the class of classes, which uses fPositions directly because its constructor
    // needs them while it is still filling them.
    TDataClass* own = DataClass();
    return own == this ? fPositions : own->Positions();
}

String TDataClass::ReadText(std::int32_t APosition) const {
    if (!HasField(APosition)) return String();
    return V2Str(GetValueByIndex(APosition));
}

// Used while a class is being built; it bypasses SetValueByIndex, through which WriteValue sends
// ordinary edits. Both do nothing when the class record lacks the field.
void TDataClass::WriteDirect(std::int32_t APosition, const Variant& AValue) {
    if (HasField(APosition)) InternalSetValueByIndex(APosition, AValue, false);
}

void TDataClass::WriteValue(std::int32_t APosition, const Variant& AValue) {
    if (HasField(APosition)) SetValueByIndex(APosition, AValue);
}

String TDataClass::GetName() {
    return ReadText(OwnClassPositions().Name);
}

void TDataClass::SetName(const String& AValue) {
    // The old name is needed for the guard below: writing the same name back to a system class is
    // allowed, and the error message quotes the current one.
    const String current = GetName();
    if (!IsNew() && !IsNewDeleted() &&
        GetID().compare(0, kSystemClassPrefix.size(), kSystemClassPrefix) == 0 && AValue != current)
        throw EClientError(ClassName(), u"SetName", -1, esWarning,
                           u"You cannot rename system data class %s because it is necessary for "
                           u"the proper functioning of the system.",
                           {current});
    WriteValue(OwnClassPositions().Name, Variant(AValue));
    if (fDefinition) {
        fDefinition->SetName(AValue);
        // A script name is derived just when none is set, so "Invoice" gives "invoice", and a
        // later rename leaves the script name as it is.
        if (GetJSName().empty()) SetJSName(LowerCaseFirstChar(AValue));
    }
}

String TDataClass::GetJSName() {
    return ReadText(OwnClassPositions().JSName);
}

void TDataClass::SetJSName(const String& AValue) {
    WriteValue(OwnClassPositions().JSName, Variant(AValue));
    if (fDefinition) fDefinition->SetJavaScriptName(AValue);
}

String TDataClass::GetLabel() {
    return ReadText(OwnClassPositions().Label);
}

String TDataClass::GetDescription() {
    return ReadText(OwnClassPositions().Description);
}

void TDataClass::SetDescription(const String& AValue) {
    WriteValue(OwnClassPositions().Description, Variant(AValue));
}

String TDataClass::GetBase() {
    return ReadText(OwnClassPositions().Base);
}

void TDataClass::SetBase(const String& AName) {
    if (AName == GetBase()) return;
    // Forgets the cached class so that the next GetBaseClass looks up the new name.
    fBaseClass = nullptr;
    WriteValue(OwnClassPositions().Base, Variant(AName));
}

void TDataClass::SetBaseClass(const Ref<IDataClass>& AClass) {
    if (AClass.get() == fBaseClass.get()) return;
    // A class is never its own cached base: that would hold it for ever.
    fBaseClass = AClass.get() == static_cast<IDataClass*>(this) ? nullptr : AClass;
    if (AClass)
        WriteValue(OwnClassPositions().Base, Variant(AClass->GetName()));
    else
        SetValueByName(u"BASE", Variant::Null());
}

String TDataClass::GetCategory() {
    return ReadText(OwnClassPositions().Category);
}

void TDataClass::SetCategory(const String& AValue) {
    WriteValue(OwnClassPositions().Category, Variant(AValue));
    if (fDefinition) fDefinition->SetCategory(AValue);
}

String TDataClass::GetIconName() {
    return ReadText(OwnClassPositions().Icon);
}

void TDataClass::SetIconName(const String& AValue) {
    if (AValue == GetIconName()) return;
    WriteValue(OwnClassPositions().Icon, Variant(AValue));
    // Drops the cached icon; GetIcon finds the one for the new name.
    fIcon = nullptr;
}

// Tries the class's own icon name, then the general icon "class". When neither is found nothing is
// cached, so the search runs again at the next call. The local catalogue reference keeps the raw
// list pointer valid during the search.
Ref<IIcon> TDataClass::GetIcon() {
    if (fIcon) return fIcon;
    TSession* session = TSession::TryFrom(Session());
    if (!session) return nullptr;
    Ref<ICatalogueList> catalogue = session->GetIcons();
    auto* icons = dynamic_cast<ISessionIcons*>(catalogue.get());
    if (!icons) return nullptr;
    // Names compare ignoring case, as the icon catalogue finds them.
    auto find = [icons](const String& AName) -> Ref<IIcon> {
        const String name = UpperCase(AName);
        const std::int32_t count = icons->Count();
        for (std::int32_t i = 0; i < count; ++i)
            if (UpperCase(icons->Name(i)) == name) return icons->Icon(i);
        return nullptr;
    };
    const String own = GetIconName();
    if (!own.empty()) fIcon = find(own);
    if (!fIcon) fIcon = find(u"class");
    return fIcon;
}

std::int32_t TDataClass::GetFlags() {
    const std::int32_t pos = OwnClassPositions().Flags;
    return HasField(pos) ? V2Int(GetValueByIndex(pos)) : 0;
}

void TDataClass::SetFlags(std::int32_t AValue) {
    WriteValue(OwnClassPositions().Flags, Variant(AValue));
}

std::int32_t TDataClass::GetType() {
    const std::int32_t pos = OwnClassPositions().ClassType;
    return HasField(pos) ? V2Int(GetValueByIndex(pos)) : 0;
}

void TDataClass::SetType(std::int32_t AValue) {
    WriteValue(OwnClassPositions().ClassType, Variant(AValue));
}

// This test goes by the name prefix, while the guards against deleting and renaming go by the
// identifier, so the two can disagree about a class.
bool TDataClass::IsSystemClass() {
    const String name = GetName();
    return name.compare(0, 4, u"SYS$") == 0 || name.compare(0, 4, u"LOG$") == 0;
}

// ---- definition and fields
// -----------------------------------------------------------------------

void TDataClass::MakeEmptyDefinition() {
    fDefinition = std::make_unique<TClassDefinition>();
    // An empty definition still names its class, so that its fields normalize under it.
    fDefinition->SetName(GetName());
    fDefinition->SetJavaScriptName(GetJSName());
    fDefinition->SetIsModified(false);
}

void TDataClass::SetDefinition(const TClassDefinition* ADefinition) {
    // The cached fields were made from the former definition; dropping them makes the next use
    // build them from the new one.
    ReloadNormalizedFields();
    if (!fDefinition) MakeEmptyDefinition();
    // Copies into the existing object instead of replacing it, so pointers handed out earlier
    // remain valid. With a null argument the present definition stays and its names are still
    // written to the record.
    if (ADefinition) fDefinition->Assign(ADefinition);
    const TDataClassFieldPositions& own = OwnClassPositions();
    // Empty texts in the definition are skipped, so they do not wipe the values the record already
    // has.
    if (!fDefinition->GetCategory().empty())
        WriteValue(own.Category, Variant(fDefinition->GetCategory()));
    if (!fDefinition->GetName().empty()) WriteValue(own.Name, Variant(fDefinition->GetName()));
    if (!fDefinition->GetJavaScriptName().empty())
        WriteValue(own.JSName, Variant(fDefinition->GetJavaScriptName()));
}

TClassFields* TDataClass::GetFields() {
    return GetDefinition()->GetFields();
}

// The returned list belongs to the class and lives until ReloadNormalizedFields drops it, so it
// should not be kept across a change of definition.
TClassFields* TDataClass::GetNormalizedFields() {
    if (!fNormalizedFields) {
        fNormalizedFields = CreateNormalizedFields(this);
        InitFieldsAccessors(fNormalizedFields.get());
    }
    return fNormalizedFields.get();
}

void TDataClass::ReloadNormalizedFields() {
    // The bootstrap's list is its own record's field list: it stays.
    if (fChickenEggClass) return;
    fNormalizedFields.reset();
    fPositionsReady = false;
}

// Returns a reference to shared storage that is filled again after a reload, so a position copied
// out earlier can become stale.
const TDataClassFieldPositions& TDataClass::Positions() {
    if (!fPositionsReady) GetNormalizedFields();
    return fPositions;
}

// Turns field names into indexes once, so that reading a value needs no search by name. Fields the
// class lacks are caught later by the HasField tests of the readers and writers.
void TDataClass::InitFieldsAccessors(TClassFields* AFields) {
    TDataClassFieldPositions& p = fPositions;
    auto at = [&](const char16_t* name) { return AFields->IndexOfName(name); };
    p.Caption = AFields->IndexOfCaptionField();
    p.ID = at(u"ID");
    p.ClassName = at(u"CLS");
    p.ClassType = at(u"CLSTYP");
    p.Flags = at(u"FLAGS");
    p.Status = at(u"STATUS");
    p.CreatorID = at(u"CUSR");
    p.OwnerID = at(u"OUSR");
    p.ModifierID = at(u"MUSR");
    p.CreationDate = at(u"CDAT");
    p.ModificationDate = at(u"MDAT");
    // FLAGS must be found before this line: for the class of classes GetFlags reads through the
    // very positions being filled. Without the integrity flag the hash counts as absent even if
    // there is an RHASH field. The choice reflects FLAGS at this moment, and SetFlags does not
    // redo it.
    p.Hash = (GetFlags() & dcfRecordIntegrity) != 0 ? at(u"RHASH") : -1;
    p.AccessStatus = at(u"ACSSTAT");
    p.AccessDate = at(u"ACSDAT");
    p.VersionID = at(u"VER");
    p.VersionCreatorID = at(u"VERC");
    p.VersionDate = at(u"VERD");
    p.WorkingVersionID = at(u"WVER");
    p.WorkingVersionCreatorID = at(u"WVERC");
    p.WorkingVersionDate = at(u"WVERD");
    p.VersionMajor = at(u"MAJOR");
    p.VersionMinor = at(u"MINOR");
    p.Name = at(u"NAME");
    p.JSName = at(u"JSNAME");
    p.Base = at(u"BASE");
    p.Label = at(u"LABEL");
    p.Description = at(u"DESCRIPTION");
    p.Category = at(u"CAT");
    p.Icon = at(u"ICON");
    fPositionsReady = true;
}

String TDataClass::EditorApp() {
    return GetDefinition()->GetEditorApp();
}

String TDataClass::SearchApp() {
    return GetDefinition()->GetSearchApp();
}

// ---- rights
// ----------------------------------------------------------------------------------------

TRightInfos* TDataClass::AvailableRights() {
    TClassDefinition* definition = GetDefinition();
    if (TRightInfos* rights = definition->GetRights(); rights && rights->Count() > 0) return rights;
    // The default catalogue names the class: made again when the class is renamed or retyped.
    const String key = GetName() + u"\n" + GetLabel() + (IsDocumentClass() ? u"\n2" : u"\n1");
    if (!fRightInfos || key != fRightInfosKey) {
        if (!fRightInfos)
            fRightInfos = Make<TRightInfos>();
        else
            fRightInfos->Clear();
        fRightInfos->Init(static_cast<IDataClass*>(this));
        fRightInfosKey = key;
    }
    return fRightInfos.get();
}

// ---- related classes and factories
// -------------------------------------------------------------------

Ref<IDataClass> TDataClass::GetBaseClass() {
    // A base name that is not found is not remembered, so the class is picked up once it appears
    // in the catalogue. A class naming itself as its base is treated as having none.
    if (!fBaseClass) {
        const String base = GetBase();
        if (base.empty()) return nullptr;
        Ref<TDataClasses> classes = GetDataClasses(ClientSessionOf(SessionHandle()));
        TDataClass* found = classes ? classes->GetByName(base) : nullptr;
        if (found && found != this) fBaseClass = Ref<IDataClass>(static_cast<IDataClass*>(found));
    }
    return fBaseClass;
}

Ref<IDataClass> TDataClass::GetLogClass() {
    if (!IsLoggingChanges()) return nullptr;
    if (!fLogClass) {
        Ref<TDataClasses> classes = GetDataClasses(ClientSessionOf(SessionHandle()));
        if (!classes) return nullptr;
        const String named = GetDefinition()->GetLogClass();
        TDataClass* found = named.empty() ? nullptr : classes->GetByName(named);
        // The default serves both a definition that names no log class and one whose named class
        // is not found.
        if (!found) found = classes->GetByName(u"LOG$DEFAULT");
        // The default change-log class may log changes itself: it holds no count on itself.
        if (found == this) return Ref<IDataClass>(static_cast<IDataClass*>(this));
        if (found) fLogClass = Ref<IDataClass>(static_cast<IDataClass*>(found));
    }
    return fLogClass;
}

TObjectLocalization* TDataClass::Localization() {
    if (!fLocalizationTaken) {
        Ref<TLocalizations> texts = GetLocalizations(ClientSessionOf(SessionHandle()));
        if (texts) fLocalization = texts->ForObject(GetName());
        // Set even when no texts were found, so the lookup by name runs once; a rename afterwards
        // does not repeat it. Without a catalogue the flag is set as well.
        fLocalizationTaken = true;
    }
    return fLocalization.get();
}

Ref<IDataClass> TDataClass::GetRootClass() {
    Ref<IDataClass> current(static_cast<IDataClass*>(this));
    // A chain that returns to a class it passed is cut there.
    for (int guard = 0; guard < 1000; ++guard) {
        Ref<IDataClass> base = current->GetBaseClass();
        if (!base) break;
        current = base;
    }
    return current;
}

// An installed factory decides the record type; a class without one gets plain data records.
Ref<TDataRecord> TDataClass::NewRecord(TRecords* ARecords) {
    if (fDataRecordClass) return fDataRecordClass(SessionHandle(), this, ARecords);
    return Make<TDataRecord>(SessionHandle(), this, ARecords);
}

// An installed factory receives the denied rights and the archive flag and handles them itself.
// Without one, the flag is set on the plain list after construction, because the constructor used
// here takes the rights but not the flag.
Ref<TDataRecords> TDataClass::NewRecords(const TRights& ADenied, bool ASearchArchive) {
    if (fDataRecordsClass) return fDataRecordsClass(SessionHandle(), this, ADenied, ASearchArchive);
    auto list = Make<TDataRecords>(SessionHandle(), this, ADenied);
    list->SetSearchArchive(ASearchArchive);
    return list;
}

}  // namespace qz
