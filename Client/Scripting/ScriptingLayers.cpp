#include "Client/Scripting/ScriptingLayers.h"

#include "Client/Applications/Application.h"
#include "Client/Applications/ClientLayers.h"
#include "Client/Applications/UIAttribute.h"
#include "Client/Documents/DocumentCatalogues.h"
#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentsStartUp.h"
#include "Client/Documents/Icons.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/ListCatalogue.h"
#include "Client/Records/LogChanges.h"
#include "Client/Records/ScriptItems.h"
#include "Client/Scripting/ClassFieldJS.h"
#include "Client/Scripting/DataClassJS.h"
#include "Client/Scripting/ExportTable.h"
#include "Client/Scripting/LibraryJS.h"
#include "Client/Scripting/QueryJS.h"
#include "Client/Scripting/SqlResults.h"
#include "Client/Scripting/TemporaryDataClass.h"
#include "Client/Scripting/TimerJS.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Interfaces/IAttributes.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Model/ISorting.h"

namespace qz {

namespace {

std::int32_t gApplicationClassIndex = -1;

// The icon catalogue in its slot of the session: the records of "SYS$ICON" sorted by NAME.
class TIconsCatalogue : public TListCatalogue<TIcons>, public ISessionIcons {
  public:
    using TListCatalogue::TListCatalogue;
    void SetConditions(const std::vector<TCatalogueCondition>&) override {}
    std::int32_t Count() override { return fList->Count(); }
    String Name(std::int32_t AIndex) override {
        TIcon* icon = fList->Get(AIndex);
        return icon ? icon->Name() : String();
    }
    Ref<IIcon> Icon(std::int32_t AIndex) override {
        return AIndex >= 0 && AIndex < fList->Count() ? Ref<IIcon>(fList->Get(AIndex)) : nullptr;
    }
    Tv8Object* ScriptList() override { return fList.get(); }
};

Ref<ICatalogueList> MakeIconsCatalogue(TSession& ASession) {
    Ref<ISessionDataClasses> classes = ASession.GetDataClasses();
    auto* iconClass =
        classes ? dynamic_cast<TDataClass*>(classes->GetByName(u"SYS$ICON").get()) : nullptr;
    if (!iconClass) return nullptr;
    return Ref<ICatalogueList>(
        Make<TIconsCatalogue>(Make<TIcons>(TSessionHandle(&ASession), iconClass)).get());
}

// The data class of a record or list, with the templates the resolver keeps on it.
TScriptDataClass ScriptDataClassOf(Tv8Object* AObject) {
    TDataClass* cls = nullptr;
    TSessionHandle session;
    if (auto* record = dynamic_cast<TDataRecord*>(AObject)) {
        cls = record->DataClass();
        session = record->SessionHandle();
    } else if (auto* list = dynamic_cast<TDataRecords*>(AObject)) {
        cls = list->DataClass();
    }
    if (!cls) return {};
    // The logged-in user is made at login over the grantee class of the definition file, before
    // the session has its classes; scripts know that class under the script name the server
    // gives it, so a record of such a stand-in takes the session's class of the same name.
    if (!cls->RecordClassTemplate())
        if (TSession* s = TSession::TryFrom(session))
            if (Ref<ISessionDataClasses> classes = s->GetDataClasses())
                if (auto* own = dynamic_cast<TDataClass*>(classes->GetByName(cls->GetName()).get()))
                    cls = own;
    return {cls->GetJSName(), &cls->JsClassTemplates()};
}

// The records of "SYS$APP" are applications, its lists application lists; the position is the
// one the application list class of scripts uses.
void ApplicationRecordClasses(IDataClass& AClass, std::int32_t APosition) {
    gApplicationClassIndex = APosition;
    auto* cls = dynamic_cast<TDataClass*>(&AClass);
    if (!cls) return;
    cls->SetDataRecordClass([](const TSessionHandle& s, TDataClass* c, TRecords* l) {
        return Ref<TDataRecord>(Make<TApplication>(s, c, l));
    });
    cls->SetDataRecordsClass(
        [](const TSessionHandle& s, TDataClass* c, const TRights&, bool archive) {
            return Ref<TDataRecords>(Make<TApplications>(s, c, archive));
        });
}

// The records of the grantee classes are grantees, their lists grantee lists.
void GranteeRecordClasses(IDataClass& AClass, std::int32_t) {
    auto* cls = dynamic_cast<TDataClass*>(&AClass);
    if (!cls) return;
    cls->SetDataRecordClass([](const TSessionHandle& s, TDataClass* c, TRecords* l) {
        return Ref<TDataRecord>(Make<TGrantee>(s, c, l));
    });
    cls->SetDataRecordsClass([](const TSessionHandle& s, TDataClass*, const TRights&, bool) {
        return Ref<TDataRecords>(Make<TGrantees>(s));
    });
}

// The records of "SYS$CLASS" are data classes, its lists class lists.
void DataClassRecordClasses(IDataClass& AClass, std::int32_t) {
    auto* cls = dynamic_cast<TDataClass*>(&AClass);
    if (!cls) return;
    cls->SetDataRecordClass([](const TSessionHandle& s, TDataClass* c, TRecords* l) {
        return Ref<TDataRecord>(Make<TDataClass>(s, c, l));
    });
    cls->SetDataRecordsClass([](const TSessionHandle& s, TDataClass* c, const TRights&, bool) {
        return Ref<TDataRecords>(Make<TDataClasses>(s, c, false));
    });
}

// The records of a log class are change-log entries, its lists change logs.
void LogChangeRecordClasses(IDataClass& AClass, std::int32_t) {
    auto* cls = dynamic_cast<TDataClass*>(&AClass);
    if (!cls) return;
    cls->SetDataRecordClass([](const TSessionHandle& s, TDataClass* c, TRecords* l) {
        return Ref<TDataRecord>(Make<TLogChange>(s, c, l));
    });
    cls->SetDataRecordsClass(
        [](const TSessionHandle& s, TDataClass* c, const TRights& denied, bool archive) {
            return Ref<TDataRecords>(Make<TLogChanges>(s, c, denied, archive));
        });
}

}  // namespace

std::int32_t ApplicationClassIndex() {
    return gApplicationClassIndex;
}

// A script field object's root class and name, for the sorting, grouping and summary items.
static bool ScriptFieldNames(const Variant& AValue, String& ADataClass, String& AField) {
    TClassFieldJS* field = TTypeHelper::VariantAsObject<TClassFieldJS>(AValue);
    if (!field) return false;
    TDataClassJS* root = field->RootDataClassJS();
    ADataClass = !root ? String() : root->DataClass() ? root->DataClass()->GetName() : root->Name();
    AField = field->sql_AliasOrName();
    return true;
}

// A script field object as layouts bind to it: its name and definition.
static bool LayoutField(const Variant& AValue, String& AName, TClassField*& ADefinition) {
    TClassFieldJS* field = TTypeHelper::VariantAsObject<TClassFieldJS>(AValue);
    if (!field) return false;
    AName = field->Name();
    ADefinition = field->Field();
    return true;
}

void InstallScriptingLayers() {
    InstallClientLayers();
    SetScriptFieldReader(&ScriptFieldNames);
    SetLayoutFieldReader(&LayoutField);
    TSessionLayers layers = SessionLayers();
    layers.ExportClasses = [](TSession&, Tv8Engine& AEngine) { ExportClasses(AEngine); };
    layers.ScriptDataClassOf = &ScriptDataClassOf;
    layers.ApplicationRecordClasses = &ApplicationRecordClasses;
    layers.DataClassRecordClasses = &DataClassRecordClasses;
    layers.GranteeRecordClasses = &GranteeRecordClasses;
    layers.LogChangeRecordClasses = &LogChangeRecordClasses;
    layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::Icons)] = &MakeIconsCatalogue;
    InstallDocumentCatalogues(layers);
    layers.FinishQueriesIn = &TQueryJS::FinishSelectsIn;
    layers.CheckSqlRight = &CheckSqlRight;
    layers.SqlResultList = &SqlResultList;
    layers.RemoveTemporaryClasses = [](TSession&) { TTemporaryDataClass::RemoveAllFromContext(); };
    layers.EnableScriptTimers = [] { TTimerJS::EnableAll(); };
    layers.DisableScriptTimers = [] {
        TTimerJS::ShowPendingTimersWarning(true);
        TTimerJS::DisableAll();
    };
    layers.UnloadScriptLibraries = [] { TLibraryJS::UnloadAll(); };
    // A document file of no list and no owner, over the shared file fields.
    layers.NewFile = [](TSession& ASession) {
        return Ref<IInterface>(
            Make<TDocumentFile>(TSessionHandle(&ASession), nullptr, nullptr, nullptr).get());
    };
    InstallSessionLayers(std::move(layers));
    // The documents layer reaches the icons through the session's catalogue.
    SetIconCatalogueSource([](const TSessionHandle& ASession) -> Ref<TIcons> {
        TSession* session = TSession::TryFrom(ASession);
        if (!session) return nullptr;
        auto* icons = dynamic_cast<TIconsCatalogue*>(session->GetIcons().get());
        return icons ? icons->List() : nullptr;
    });
}

}  // namespace qz
