#include "Client/Scripting/SqlResults.h"

#include "Client/Records/AccessDenied.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Scripting/TemporaryDataClass.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFields.h"

namespace qz {

void CheckSqlRight(TSession& ASession) {
    Ref<ISessionUser> user = ASession.GetLoggedUser();
    if (auto* record = dynamic_cast<TDataRecord*>(user.get())) {
        record->CheckRight(u"sql", true);
        return;
    }
    if (user && user->IsAdministrator()) return;
    throw EAccessDenied(Format(u"You do not have '%s' right granted on %s",
                               {String(u"sql"), user ? user->GetName() : String()}));
}

namespace {

// The class of data classes: as the session's list knows it, else the bootstrap one.
TDataClass* ClassOfClasses(TSession& ASession) {
    if (Ref<ISessionDataClasses> classes = ASession.GetDataClasses())
        if (auto* cls = dynamic_cast<TDataClass*>(classes->GetByName(u"SYS$CLASS").get()))
            return cls;
    if (Ref<TDataClass> cls = GetChickenEggDataClass(ASession)) return cls.get();
    throw EClientError(u"TSession", u"ExecuteSQL", -1, esError,
                       u"The data class of data classes is not available");
}

}  // namespace

Ref<TInterfacedObject> SqlResultList(TSession& ASession, const Ref<IData>& AData) {
    Tv8Context* context = ASession.GetJSContext();
    TTemporaryDataClass::CollectionPass(context);
    TDataClass* classOfClasses = ClassOfClasses(ASession);
    const TSessionHandle handle(&ASession);
    Ref<TTemporaryDataClass> cls =
        Make<TTemporaryDataClass>(context, handle, classOfClasses, nullptr);
    const String name = Format(u"__anonymous_%d", {cls->Index()});

    // The result set's columns are the class's fields.
    TClassDefinition definition;
    definition.SetName(name);
    definition.SetJavaScriptName(name);
    for (const String& column : AData->GetFields())
        definition.GetFields()->Add(column, LowerCaseFirstChar(column), column, TFieldKind::Data,
                                    dtVarString, Variant(), 0, 0, false, false, -1, {}, String(),
                                    false, name);
    cls->SetDefinition(&definition);
    cls->SetName(name);
    cls->SetJSName(name);

    const String text = JSGenerate_Class(
        cls.get(), false, true, String(),
        [&ASession](std::int32_t ALevel, const String& AText, const Variant&, std::int32_t ADepth) {
            ASession.Error(ALevel, AText, Variant(), ADepth);
        });
    if (context) {
        try {
            context->ThreadSafeEval<Void>(Environment().GetClassRootDir() + name,
                                          u"{" + text + u"}");
        } catch (const Exception& e) {
            // The list is made all the same; the failure goes to the error channel.
            ASession.Error(2, e.Message(), Variant(), 0);
        }
    }
    Ref<TTemporaryDataClassDataRecords> list =
        Make<TTemporaryDataClassDataRecords>(handle, cls.get());
    list->Load(AData.get());
    list->SetReadOnly(true);
    list->SetOpened(true);
    return Ref<TInterfacedObject>(list.get());
}

}  // namespace qz
