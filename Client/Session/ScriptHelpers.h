// Generic helpers through which the session evaluates script text and makes script objects for
// other subsystems. Include this header where TSession::JSEval is used.
#pragma once

#include "Client/Engine/Binding/Binding.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

// A new native object of class T bound to AContext (no script object yet). Without a context
// there is nothing to bind it to: a failed assertion rather than an object that scripts never
// see.
template <class T>
Ref<T> NewV8Object(Tv8Context* AContext) {
    QZ_ASSERT(AContext, u"Cannot create V8Object without JSContext!");
    return AContext->New<T>();
}

template <class T>
T TSession::JSEval(const String& AFileName, const String& AText,
                   Ref<TSuccessCallback<T>> on_success, Ref<TErrorCallback> on_error) {
    if (!_js_context)
        throw EClientError(u"TSession", u"JSEval", -1, esError,
                           u"Cannot evaluate script without JSContext!");
    return _js_context->Eval<T>(AFileName, AText, std::move(on_success), std::move(on_error));
}

template <class T>
TSmartPointer<T> TSession::ExecuteSQL(const TStorageArray& AStorages, const String& ASQL,
                                      const Ref<IParameters>& AParameters,
                                      const Ref<ITransaction>& ATransaction) {
    Ref<TInterfacedObject> list = ExecuteSQLList(false, AStorages, ASQL, AParameters, ATransaction);
    return TSmartPointer<T>(dynamic_cast<T*>(list.get()));
}

template <class T>
TSmartPointer<T> TSession::ExecuteSQLProcedure(const TStorageArray& AStorages,
                                               const String& AProcedure,
                                               const Ref<IParameters>& AParameters,
                                               const Ref<ITransaction>& ATransaction) {
    Ref<TInterfacedObject> list =
        ExecuteSQLList(true, AStorages, AProcedure, AParameters, ATransaction);
    return TSmartPointer<T>(dynamic_cast<T*>(list.get()));
}

}  // namespace qz
