// What a data class does beyond its values: its server roads (add, change, delete, script),
// its dependency lists, its script side (layout, unloading), metadata transfer and copying.
#include <sys/stat.h>

#include <algorithm>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/ClassFiles.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClassDependencies.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DataRecordSave.h"
#include "Client/Records/DataRecordVersion.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/RecordSession.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/DataClassPersistence.h"
#include "Common/Model/IFileTransfer.h"

namespace qz {

namespace {

// FLAGS bits and the persistence's flag properties, in the order packages list them.
struct TFlagProperty {
    std::int32_t bit;
    bool TDataClassPersistence::*property;
};

const TFlagProperty kFlagProperties[] = {
    {dcfSecurity, &TDataClassPersistence::fHasSecurity},
    {dcfRecordIntegrity, &TDataClassPersistence::fHasRecordIntegrity},
    {dcfFileIntegrity, &TDataClassPersistence::fHasFileIntegrity},
    {dcfDetails, &TDataClassPersistence::fHasDetails},
    {dcfMonitorUserAccess, &TDataClassPersistence::fIsMonitorUserAccess},
    {dcfCustomClass, &TDataClassPersistence::fIsCustomClass},
    {dcfMemoryClass, &TDataClassPersistence::fIsMemoryClass},
    {dcfCompressFiles, &TDataClassPersistence::fIsCompressFiles},
    {dcfEncryptFiles, &TDataClassPersistence::fIsEncryptFiles},
    {dcfLogChanges, &TDataClassPersistence::fIsLogChanges},
    {dcfForDeletion, &TDataClassPersistence::fIsForDeletition},
    {dcfDontCheckSQL, &TDataClassPersistence::fIsDontCheckSQL},
    {dcfUseRecycleBin, &TDataClassPersistence::fIsUseRecycleBin},
};

// A script error of unloading goes nowhere: unloading never fails.
void Unrequire(TSession& ASession, const String& AFile, const String& AJSName) {
    Tv8Context* context = ASession.GetJSContext();
    if (!context) return;
    context->Eval(AFile, ReplaceAllText(u"unrequire(\"class:{CLASS}\")", u"{CLASS}", AJSName),
                  [](Tv8ErrorData*) {});
}

// The class object a dependency refers to once it has looked it up.
TDataClass* ResolvedClass(const Ref<IDataClassDependency>& ADependency) {
    if (!ADependency) return nullptr;
    if (auto* own = dynamic_cast<TDataClassDependency*>(ADependency.get()))
        if (!own->IsRefDataClassResolved()) return nullptr;
    Ref<IDataClass> cls = ADependency->GetRefDataClassObject();
    return cls ? dynamic_cast<TDataClass*>(cls->_obj()) : nullptr;
}

// The logged-in user's class list when it has been made. It is never read here: a list read
// later holds the server's answer, which knows the change already.
Ref<TDataClasses> UserClassesOf(const TSessionHandle& AHandle) {
    Ref<ISessionUser> user = LoggedUserOf(AHandle);
    auto* grantee = dynamic_cast<TGrantee*>(user.get());
    return grantee ? grantee->DataClassesIfCreated() : nullptr;
}

}  // namespace

// ---- dependencies
// ------------------------------------------------------------------------------------

Ref<TDataClassDependencys> TDataClass::Dependencies(Ref<TDataClassDependencys>& AList,
                                                    TDependencyRelation ARelation) {
    if (!AList) {
        auto list = Make<TDataClassDependencys>(SessionHandle(), this, ARelation);
        // Kept once it opened: a failed read is tried again on the next call.
        list->Open();
        AList = list;
    }
    return AList;
}

Ref<TDataClassDependencys> TDataClass::ClassesDependOnMeList() {
    return Dependencies(fClassesDependOnMe, ClassesDependOnMe);
}

Ref<TDataClassDependencys> TDataClass::IDependOnClassesList() {
    return Dependencies(fIDependOnClasses, IDependOnClasses);
}

Ref<IDataClassDependencies> TDataClass::GetClassesDependOnMe() {
    return Ref<IDataClassDependencies>(ClassesDependOnMeList().get());
}

Ref<IDataClassDependencies> TDataClass::GetIDependOnClasses() {
    return Ref<IDataClassDependencies>(IDependOnClassesList().get());
}

// ---- the server roads
// --------------------------------------------------------------------------------

void TDataClass::Save() {
    if (!IsEditing()) Edit();
    TDataRecord::Save();
}

// Adding and changing, before the request (main thread, prepare stage).
void TDataClass::ServerWritePrepared(TSaveStepKind, TPreparedWrite& AWrite) {
    QZ_ASSERT(IsMainThread(), u"Class records are prepared on the main thread only");
    if (IsCustomClass()) {
        // A custom class never keeps record security or access monitoring; the bag the save
        // road built already goes as it is.
        const std::int32_t flags = IndexOfField(u"FLAGS");
        if (flags >= 0)
            InternalSetValueByIndex(
                flags, Variant(GetFlags() & ~(dcfSecurity | dcfMonitorUserAccess)), true);
    }
    if (fAttributesLayoutCode.empty())
        if (Ref<IClassAttributesLayout> layout = AttributesLayout())
            fAttributesLayoutCode = layout->JavascriptCode();
    SaveClassMeta();
    // What the request sends, read here into the save's own step, so that the exchange
    // (perhaps on a pool thread) reads no class file, asks the server nothing and reads nothing
    // that a later save of this class, prepared while this one is on its way, writes again.
    if (TClassDefinition* definition = GetDefinition()) {
        TMemoryStream stream;
        definition->SaveToStream(stream);
        AWrite.Definition = stream.ReleaseBytes();
    }
    AWrite.LayoutCode = GetAttributesLayoutCode();
    AWrite.Script = GetScript();
}

void TDataClass::ServerRecordAdd(const Ref<IParameters>& AAttributes, const TPreparedWrite& AWrite,
                                 const Ref<ILogAttributes>& AChangeLog) {
    ClientSession().DataClassAdd(AWrite.Transaction, GetID(), AAttributes, AWrite.Definition,
                                 AWrite.LayoutCode, AWrite.Script, AWrite.FileTransfer, AChangeLog);
}

void TDataClass::ServerRecordEdit(const Ref<IParameters>& AAttributes, const TPreparedWrite& AWrite,
                                  bool AUnlockRecord, bool ACheckIn,
                                  const Ref<ILogAttributes>& AChangeLog) {
    ClientSession().DataClassEdit(AWrite.Transaction, GetID(), VersionID(), AAttributes,
                                  AWrite.Definition, AWrite.LayoutCode, AWrite.Script,
                                  AWrite.FileTransfer, AUnlockRecord, AChangeLog);
}

void TDataClass::ServerRecordDelete(const TPreparedWrite& AWrite,
                                    const Ref<ILogAttributes>& AChangeLog) {
    ClientSession().DataClassDelete(AWrite.Transaction, GetID(), GetName(), AChangeLog);
}

// After the request (main thread, complete stage): the class lists, the dependency and version
// lists and the script context are the main thread's.
void TDataClass::ServerWriteDone(TSaveStepKind AKind) {
    QZ_ASSERT(IsMainThread(), u"Class records are completed on the main thread only");
    TSession& session = ClientSession();
    if (AKind == TSaveStepKind::Add) {
        if (fDefinition) fDefinition->SetIsModified(false);
        // Appended as it is, to the session's list and then to the user's, which becomes its
        // owning list; a list that holds it already (the one that made it) keeps it where it is.
        if (Ref<TDataClasses> classes = GetDataClasses(session))
            if (classes->IndexOf(this) < 0) classes->Append(Ref<TRecord>(this), false, false, true);
        if (Ref<TDataClasses> mine = UserClassesOf(SessionHandle()))
            if (mine->IndexOf(this) < 0) mine->Append(Ref<TRecord>(this), false, false, true);
    } else if (AKind == TSaveStepKind::Edit) {
        if (fDefinition) fDefinition->SetIsModified(false);
        if (fIDependOnClasses) {
            fIDependOnClasses->Close();
            fIDependOnClasses->Open();
        }
        // The edit may have made a new version of the class record.
        if (VersionsCreated())
            if (TDataRecordVersions* versions = Versions(); versions && versions->IsOpened())
                versions->Refresh(true);
        UnloadClass(true);
    } else if (AKind == TSaveStepKind::Delete) {
        Ref<TDataClass> self(this);
        if (Ref<TDataClasses> classes = PeekDataClasses(session)) classes->Remove(this);
        if (Ref<TDataClasses> mine = UserClassesOf(SessionHandle())) mine->Remove(this);
        UnloadClass(false);
        const String folder = CacheDir();
        struct stat st {};
        if (::lstat(StringToUtf8(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ForceRemDirectories(folder);
    }
}

void TDataClass::SaveScript() {
    if (IsNew() || IsNewDeleted()) return;
    ClientSession().DataClassSaveScript(GetTransaction(), Ref<IDataClass>(this), fScript);
}

// ---- script side
// -------------------------------------------------------------------------------------

Ref<IClassAttributesLayout> TDataClass::AttributesLayout() {
    if (!fJsClassInstance) return nullptr;
    const TAttributesLayoutReader& reader = AttributesLayoutReader();
    if (!reader) return nullptr;
    return reader(SessionHandle(),
                  Tv8ObjectHelper::Get<Variant>(fJsClassInstance, u"attributesLayout"));
}

void TDataClass::ShowSearchMask(const Variant& AQuery,
                                std::function<void(const Ref<TDataRecord>&)> AOnSuccess,
                                std::function<void(TErrorData*)> AOnError) {
    Tv8Context* context = ClientSession().GetJSContext();
    if (!context)
        throw EClientError(ClassName(), u"ShowSearchMask", -1, esError,
                           u"The search mask of %s needs a script context", {GetName()});
    const String code = ReplaceAllText(
        u"async (qry) => { \n  const {${JSCLASS}} = await import(\"class:${JSCLASS}\");\n  "
        u"return await ${JSCLASS}.search(qry);\n}",
        u"${JSCLASS}", GetJSName());
    const Variant search =
        Make<Tv8Eval<Variant>>(context)->Run(CacheDir() + u"_showSearchMask.js", code);
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(search);
    if (!function)
        throw EClientError(ClassName(), u"ShowSearchMask", -1, esError,
                           u"The search mask of %s is no function", {GetName()});
    auto onSuccess = Make<TSuccessCallback<Variant>>([AOnSuccess](Variant AValue) {
        if (AOnSuccess) AOnSuccess(Ref<TDataRecord>(TDataRecord::FromVariant(AValue)));
    });
    auto onError = Make<TErrorCallback>([AOnError](TErrorData* AError) {
        if (AOnError) AOnError(AError);
    });
    Make<Tv8Eval<Variant>>(context)->FunctionCall(nullptr, function, AQuery, onSuccess, onError);
}

void TDataClass::UnloadClass(bool AUnloadDependantClasses) {
    std::vector<TDataClass*> visited;
    UnloadClassOnce(visited, AUnloadDependantClasses);
}

void TDataClass::UnloadClassOnce(std::vector<TDataClass*>& AVisited, bool AUnloadDependantClasses) {
    // Each class once per call, so that a cycle of dependants ends.
    if (std::find(AVisited.begin(), AVisited.end(), this) != AVisited.end()) return;
    AVisited.push_back(this);
    Ref<TDataClass> self(this);
    try {
        if (AUnloadDependantClasses) {
            Ref<IDataClassDependencies> dependants = GetClassesDependOnMe();
            for (std::int32_t i = 0; dependants && i < dependants->Count(); ++i)
                if (TDataClass* dependant = ResolvedClass(dependants->Get(i)))
                    dependant->UnloadClassOnce(AVisited, true);
        }
    } catch (...) {
        // Unloading goes on without the dependants it could not reach.
    }
    try {
        const String jsName = GetJSName();
        if (!jsName.empty())
            Unrequire(ClientSession(), CacheDir() + u"_unloadDataClass.js", jsName);
    } catch (...) {
        // Unloading never fails.
    }
    // The next import makes the script class anew.
    fJsClassInstance = nullptr;
}

// ---- metadata transfer
// -------------------------------------------------------------------------------

std::unique_ptr<TDataClassPersistence> TDataClass::ExportMetadata() {
    auto out = std::make_unique<TDataClassPersistence>();
    out->Definition()->Assign(GetDefinition());
    // The import takes the category from the definition, "System" when it has none: the export
    // names that very category in both places, so an exported class reads back unchanged and
    // its next export is the same text.
    const String category = GetCategory().empty() ? String(u"System") : GetCategory();
    out->Definition()->SetCategory(category);
    out->fCategory = category;
    out->fBase = GetBase();
    out->fName = GetName();
    out->fJSName = GetJSName();
    out->fType = GetType();
    out->fLabel = GetLabel();
    out->fDescription = GetDescription();
    out->fIcon = GetIconName();
    const std::int32_t flags = GetFlags();
    for (const TFlagProperty& p : kFlagProperties) out.get()->*p.property = (flags & p.bit) != 0;
    out->fIsValid = (flags & dcfNotValid) == 0;
    return out;
}

void TDataClass::ImportMetadata(TDataClassPersistence* APersistence) {
    if (!fDefinition) MakeEmptyDefinition();
    fDefinition->SetLoading(true);
    try {
        fBaseClass = nullptr;
        fLogClass = nullptr;
        const TDataClassFieldPositions& own = OwnClassPositions();
        WriteValue(own.Base, Variant(APersistence->fBase));
        WriteValue(own.Name, Variant(APersistence->fName));
        WriteValue(own.JSName, Variant(APersistence->fJSName));
        WriteValue(own.Label, Variant(APersistence->fLabel));
        WriteValue(own.Description, Variant(APersistence->fDescription));
        WriteValue(own.ClassType, Variant(APersistence->fType));
        const String category = APersistence->Definition()->GetCategory();
        WriteValue(own.Category, Variant(category.empty() ? String(u"System") : category));
        WriteValue(own.Icon, Variant(APersistence->fIcon));
        std::int32_t flags = APersistence->fIsValid ? 0 : dcfNotValid;
        for (const TFlagProperty& p : kFlagProperties)
            if (APersistence->*p.property) flags |= p.bit;
        WriteValue(own.Flags, Variant(flags));
        fDefinition->Assign(APersistence->Definition());
    } catch (...) {
        fDefinition->SetLoading(false);
        throw;
    }
    fDefinition->SetLoading(false);
}

// ---- copying
// ------------------------------------------------------------------------------------------

void TDataClass::Assign(TRecord* ASource) {
    auto* source = dynamic_cast<TDataClass*>(ASource);
    if (!source)
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TDataClass");
    TDataRecord::Assign(ASource);
    if (source == this) return;
    fBaseClass =
        source->fBaseClass.get() == static_cast<IDataClass*>(this) ? nullptr : source->fBaseClass;
    fLogClass =
        source->fLogClass.get() == static_cast<IDataClass*>(this) ? nullptr : source->fLogClass;
    if (!fChickenEggClass) {
        fDefinition.reset();
        if (source->fNormalizedFields) {
            MakeEmptyDefinition();
            fDefinition->Assign(source->GetDefinition());
        }
        ReloadNormalizedFields();
        if (source->fNormalizedFields) {
            fNormalizedFields = std::make_unique<TClassFields>(GetName());
            fNormalizedFields->Assign(source->fNormalizedFields.get());
            InitFieldsAccessors(fNormalizedFields.get());
        }
    }
    fAttributesLayoutCode = source->fAttributesLayoutCode;
    fScript = source->fScript;
    auto copyList = [&](Ref<TDataClassDependencys>& AMine,
                        const Ref<TDataClassDependencys>& ATheirs, TDependencyRelation ARelation) {
        if (!ATheirs) {
            if (AMine) AMine->DetachDataClass();
            AMine = nullptr;
            return;
        }
        if (!AMine) AMine = Make<TDataClassDependencys>(SessionHandle(), this, ARelation);
        AMine->Assign(ATheirs.get());
    };
    copyList(fIDependOnClasses, source->fIDependOnClasses, IDependOnClasses);
    copyList(fClassesDependOnMe, source->fClassesDependOnMe, ClassesDependOnMe);
}

void TDataClass::Copy(TRecord* ASource) {
    TDataRecord::Copy(ASource);
    auto* source = dynamic_cast<TDataClass*>(ASource);
    if (!source)
        throw Exception(u"Cannot copy " + (ASource ? ASource->ClassName() : String(u"nil")) +
                        u" to TDataClass");
    if (source == this) return;
    if (GetDefinition() != source->GetDefinition())
        GetDefinition()->Assign(source->GetDefinition());
    if (!fChickenEggClass && GetNormalizedFields() != source->GetNormalizedFields()) {
        GetNormalizedFields()->Assign(source->GetNormalizedFields());
        InitFieldsAccessors(fNormalizedFields.get());
    }
    fAttributesLayoutCode = source->GetAttributesLayoutCode();
    fScript = source->GetScript();
    Ref<TDataClassDependencys> mine = IDependOnClassesList();
    Ref<TDataClassDependencys> theirs = source->IDependOnClassesList();
    if (mine != theirs) mine->Copy(theirs.get());
    mine = ClassesDependOnMeList();
    theirs = source->ClassesDependOnMeList();
    if (mine != theirs) mine->Copy(theirs.get());
}

}  // namespace qz
