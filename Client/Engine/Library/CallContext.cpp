/*
 * Prepares a call record for the engine library and turns the error text left in it into an
 * exception.
 */
#include "Client/Engine/Library/CallContext.h"

#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

void TCallContext::Init(Tv8Isolate isolate, Tv8ContextHandle context, bool async,
                        Tv8SuccessFunc onSuccess, Tv8ErrorFunc onError, void* callData) {
    _isolate = isolate;
    _context = context;
    _async = async;
    _on_success = onSuccess;
    _on_error = onError;
    _call_data = callData;
    ClearError();
}

void TCallContext::CheckError() const {
    if (_error) throw Exception(String(_error));
}

void TCallContext::ClearError() {
    if (_error) v8_error_clear(_error);
    // Emptying the slot keeps a later Init or the destructor from freeing the same text twice.
    _error = nullptr;
}

}  // namespace qz
