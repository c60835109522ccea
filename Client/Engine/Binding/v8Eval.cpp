/*
 * Translates failures between the engine and native callbacks: one function lends an engine error
 * to a callback as a copy and brings its verdict back, the other turns the exception in flight
 * into text that Tv8Eval can report.
 */
#include "Client/Engine/Binding/v8Eval.h"

namespace qz::detail {

void InvokeErrorCallback(TErrorCallback* callback, Tv8ErrorData* error) {
    TErrorData data;
    data._kind = error->_kind;
    data._error = Tv8ErrorData::Text(error->_error);
    data._source_url = Tv8ErrorData::Text(error->_source_url);
    data._source_line = Tv8ErrorData::Text(error->_source_line);
    data._line = error->_line;
    data._column = error->_column;
    // A null frame array gives an empty stack, whatever size is recorded.
    for (std::int32_t i = 0; i < error->_call_stack_size && error->_call_stack; ++i) {
        const Tv8StackFrameInfo& f = error->_call_stack[i];
        data._call_stack.push_back(
            {f._frame, f._line, f._column, Tv8ErrorData::Text(f._source_line),
             Tv8ErrorData::Text(f._source_url), Tv8ErrorData::Text(f._source)});
    }
    data._handled = error->_handled;
    data._action_handler = error->_action_handler;
    callback->Invoke(&data);
    // Not reached when the callback throws, so the engine's record then keeps its earlier flag.
    error->_handled = data._handled;
}

String CurrentExceptionMessage() {
    try {
        // Rethrows the current exception so that its type picks the handler; with none in flight,
        // this ends the process through std::terminate.
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return Utf8ToString(e.what());
    } catch (...) {
        return u"Unknown error";
    }
}

}  // namespace qz::detail
