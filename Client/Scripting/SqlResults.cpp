/*
 * Decides whether the logged-in user may run SQL and turns a result set into a record list that
 * scripts can read. SqlResultList makes a temporary class first, because the class's number gives
 * its name, then derives the fields from the columns, evaluates the script class and loads the
 * rows. It does not check the right itself; CheckSqlRight is a separate call.
 */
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
    // The cast also gives null for a null user, who then reaches the throw below with an empty
    // name in the message.
    if (auto* record = dynamic_cast<TDataRecord*>(user.get())) {
        record->CheckRight(u"sql", true);
        return;
    }
    if (user && user->IsAdministrator()) return;
    throw EAccessDenied(Format(u"You do not have '%s' right granted on %s",
                               {String(u"sql"), user ? user->GetName() : String()}));
}

Ref<TInterfacedObject> SqlResultList(TSession& ASession, const Ref<IData>& AData) {
    Tv8Context* context = ASession.GetJSContext();
    TTemporaryDataClass::CollectionPass(context);
    const TSessionHandle handle(&ASession);
    Ref<TTemporaryDataClass> cls = Make<TTemporaryDataClass>(
        context, handle, TTemporaryDataClass::ClassOfClasses(ASession), nullptr);
    const String name = Format(u"__anonymous_%d", {cls->Index()});

    // The result set's columns are the class's fields.
    TClassDefinition definition;
    definition.SetName(name);
    definition.SetJavaScriptName(name);
    // Column "Total" becomes field "Total" with script name "total", declared as a string whatever
    // the column holds.
    for (const String& column : AData->GetFields())
        definition.GetFields()->Add(column, LowerCaseFirstChar(column), column, TFieldKind::Data,
                                    dtVarString, Variant(), 0, 0, false, false, -1, {}, String(),
                                    false, name);
    cls->SetDefinition(&definition);
    cls->SetName(name);
    cls->SetJSName(name);
    // Comes after the definition and both names, since the evaluation files the script under the
    // class's script name.
    cls->EvaluateScriptClass(ASession);
    Ref<TTemporaryDataClassDataRecords> list =
        Make<TTemporaryDataClassDataRecords>(handle, cls.get());
    list->Load(AData.get());
    list->SetReadOnly(true);
    list->SetOpened(true);
    return Ref<TInterfacedObject>(list.get());
}

}  // namespace qz
