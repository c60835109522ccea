#include "Client/Scripting/DataClassJS.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Scripting/TemporaryDataClass.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDataClassJS, Tv8Object);

TDataClassJS::~TDataClassJS() {
    // A data class whose script class instance this was forgets it.
    if (_data_class && !_parent_js_data_class && _data_class->ScriptClassInstance() == this)
        _data_class->SetScriptClassInstance(nullptr);
}

Ref<TDataClassJS> TDataClassJS::_new(Tv8Context* AContext, const String&, Tv8Handle,
                                     const String& ADBName, const String& AJSName,
                                     const String& AAlias, const Ref<TDataClassJS>& AParent) {
    TSession& session = TSession::From(AContext->Session());
    TDataClass* dataClass = nullptr;
    if (Ref<ISessionDataClasses> classes = session.GetDataClasses())
        dataClass = dynamic_cast<TDataClass*>(classes->GetByName(ADBName).get());
    if (!dataClass) dataClass = TTemporaryDataClass::Get(ADBName);
    QZ_ASSERT(dataClass, u"Cannot create " + ADBName +
                             u" record object because Data Class cannot be found. Data Class "
                             u"index is incorect. Please, check JavaScript generation.!");
    Ref<TDataClassJS> object = AContext->New<TDataClassJS>();
    object->_data_class = Ref<TDataClass>(dataClass);
    object->_parent_js_data_class = AParent.get();
    object->_name = ADBName;
    object->_jsName = AJSName;
    object->_alias = AAlias;
    if (!AParent) {
        dataClass->js_context(AContext);
        dataClass->SetScriptClassInstance(object.get());
    }
    return object;
}

void TDataClassJS::DescribeScript(TClassTemplateT<TDataClassJS>& c) {
    c.NewWith<String, String, String, Ref<TDataClassJS>>(
         &TDataClassJS::_new,
         u"constructor( dcDBName: string, dcJSname: string, dcAlias: string; parentClass?: "
         u"__class  )")
        .TypeDefine(u"readonly all: __field");
}

}  // namespace qz
