/*
 * Manages who frees the texts of script error records and stack frames. `_own_data` decides: while
 * it is false the texts are borrowed and Clear only drops the pointers; Takeover sets it after
 * duplicating them. Frame texts go back through the library instead.
 */
#include "Client/Engine/Library/v8ErrorData.h"

#include <cstring>

#include "Client/Engine/Library/v8Library.h"

namespace qz {
namespace {

// Null stays null, and the terminator is copied too: "abc" takes four units.
char16_t* CopyText(const char16_t* text) {
    if (!text) return nullptr;
    std::size_t n = std::char_traits<char16_t>::length(text);
    char16_t* copy = new char16_t[n + 1];
    std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    return copy;
}

}  // namespace

// `_own_data` stays false, so destroying this record leaves the frame's texts alone; they must
// outlive its use.
Tv8ErrorData::Tv8ErrorData(const Tv8StackFrameInfo& frame)
    : _source_url(frame._source_url),
      _source_line(frame._source_line),
      _line(frame._line),
      _column(frame._column) {}

void Tv8ErrorData::Clear() {
    // The array delete matches the array new in CopyText.
    if (_own_data) {
        delete[] _error;
        delete[] _source_url;
        delete[] _source_line;
    }
    _kind = 0;
    _error = _source_url = _source_line = nullptr;
    _line = _column = -1;
    _call_stack = nullptr;
    _call_stack_size = 0;
    _handled = false;
    _own_data = false;
    _action_handler = Variant();
    _unhandled = false;
    _call = 0;
}

void Tv8ErrorData::Takeover(const Tv8ErrorData* from) {
    if (!from) {
        Clear();
        return;
    }
    // Copy before clearing: `from` may be this record.
    const std::int32_t kind = from->_kind, line = from->_line, column = from->_column;
    const bool handled = from->_handled, unhandled = from->_unhandled;
    const std::uint64_t call = from->_call;
    Variant handler = from->_action_handler;
    char16_t* error = CopyText(from->_error);
    char16_t* url = CopyText(from->_source_url);
    char16_t* sourceLine = CopyText(from->_source_line);
    Clear();
    _kind = kind;
    _line = line;
    _column = column;
    _handled = handled;
    _unhandled = unhandled;
    _call = call;
    _action_handler = std::move(handler);
    _error = error;
    _source_url = url;
    _source_line = sourceLine;
    _own_data = true;
}

Tv8StackFrames::~Tv8StackFrames() {
    // A moved-from list is empty, so each frame's texts are released once, by the last holder.
    if (!frames_.empty())
        v8_stack_info_clear(static_cast<std::int32_t>(frames_.size()), frames_.data());
}

}  // namespace qz
