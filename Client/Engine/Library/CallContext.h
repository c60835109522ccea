// The state of one evaluating call handed to the engine library: where it runs, whether it is
// asynchronous, the entry points the library reports the outcome to, and the slot in which the
// library leaves an error text for the caller.
#pragma once

#include <cstdint>

#include "Client/Engine/Library/v8Handles.h"

namespace qz {

struct Tv8ErrorData;

// Entry point that receives the result of an evaluation (a value handle owned by the library,
// valid during the call; null when there is no value) and the call data.
using Tv8SuccessFunc = void (*)(Tv8Handle result, void* callData);
// Entry point that receives an error record (valid during the call) and the call data. An
// asynchronous call whose context is freed before it settled receives a null record: no outcome
// will come, and the caller releases what it keeps for the call.
using Tv8ErrorFunc = void (*)(Tv8ErrorData* error, void* callData);

// Not copyable: the error text belongs to one record. Finalizing clears the error.
struct TCallContext {
    Tv8Isolate _isolate = nullptr;
    Tv8ContextHandle _context = nullptr;
    bool _async = false;
    Tv8SuccessFunc _on_success = nullptr;
    Tv8ErrorFunc _on_error = nullptr;
    void* _call_data = nullptr;
    char16_t* _error = nullptr;
    // The async resource the call runs in (v8_async_resource_new), not owned; null: the
    // library's rule for a call without one (v8Library.h, "Async context").
    Tv8Handle _resource = nullptr;

    TCallContext() = default;
    TCallContext(const TCallContext&) = delete;
    TCallContext& operator=(const TCallContext&) = delete;
    ~TCallContext() { ClearError(); }

    // Fills the fields in order and empties the error slot.
    void Init(Tv8Isolate isolate, Tv8ContextHandle context, bool async, Tv8SuccessFunc onSuccess,
              Tv8ErrorFunc onError, void* callData);
    // Raises a plain Exception whose message is the error text, when one is set (it stays set).
    void CheckError() const;
    // Frees the error text (v8_error_clear) and empties the slot.
    void ClearError();
};

}  // namespace qz
