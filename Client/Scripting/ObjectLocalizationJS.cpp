/*
 * Binds one named object's text dictionary to a script object: the constructor looks it up once in
 * the current session, and later text requests read that stored reference without going back to
 * the session.
 */
#include "Client/Scripting/ObjectLocalizationJS.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Session/Session.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TObjectLocalizationJS, Tv8Object);

Ref<TObjectLocalizationJS> TObjectLocalizationJS::_new(Tv8Context* AContext, const String&,
                                                       Tv8Handle, const String& AObjectName) {
    Ref<TObjectLocalizationJS> object = AContext->New<TObjectLocalizationJS>();
    TSession& session = TSession::From(AContext->Session());
    // The cast gives null both for a session without localizations and for one of another type;
    // fDictionary then stays null, which Text checks.
    if (auto* localizations =
            dynamic_cast<ISessionLocalizations*>(session.GetLocalizations().get()))
        object->fDictionary = localizations->ForObject(AObjectName);
    return object;
}

String TObjectLocalizationJS::Text(const String& ATextID) {
    return fDictionary ? fDictionary->Get(ATextID) : ATextID;
}

void TObjectLocalizationJS::DescribeScript(TClassTemplateT<TObjectLocalizationJS>& c) {
    c.NewWith<String>(&TObjectLocalizationJS::_new, u"constructor( obj: string ) ")
        .Function(u"__", &TObjectLocalizationJS::Text, u"__( textId: string ): string");
}

}  // namespace qz
