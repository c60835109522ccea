// Records that carry script errors and stack frames across the engine library. The library fills
// them; native code reads them in its error callbacks and copies what it keeps (Takeover).
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// Severity of an error record.
enum : std::int32_t { kErrorKindInfo = 0, kErrorKindWarning = 1, kErrorKindError = 2 };

// One frame of a script stack. The texts belong to the engine library and are released with
// v8_stack_info_clear; a fresh record is all zeros. `_line` and `_column` count from 1;
// `_source` is the function's name (empty for top-level code), `_source_line` the text of the
// line where known.
struct Tv8StackFrameInfo {
    std::int32_t _frame = 0;
    std::int32_t _line = 0;
    std::int32_t _column = 0;
    char16_t* _source_line = nullptr;
    char16_t* _source_url = nullptr;
    char16_t* _source = nullptr;
};

// A script error (or a report of lower severity). Records handed to error callbacks point into
// memory of their producer and are valid only during the call; Takeover makes a record that owns
// copies of its texts (`_own_data`). `_line` and `_column` count from 1 and are -1 when unknown.
// `_action_handler` is carried along for the receiver.
struct Tv8ErrorData {
    std::int32_t _kind = 0;
    char16_t* _error = nullptr;
    char16_t* _source_url = nullptr;
    char16_t* _source_line = nullptr;
    std::int32_t _line = -1;
    std::int32_t _column = -1;
    Tv8StackFrameInfo* _call_stack = nullptr;
    std::int32_t _call_stack_size = 0;
    bool _handled = false;
    bool _own_data = false;
    Variant _action_handler;
    // A failure that no script code handled: an unhandled rejection or an uncaught exception,
    // counted once per reason. `_call` names the asynchronous call whose rejection it was (the
    // call's number among its context's calls, PendingCalls.h), 0 when it was none.
    bool _unhandled = false;
    std::uint64_t _call = 0;

    Tv8ErrorData() = default;
    // A record positioned at a frame: the texts are shared with the frame, not copied.
    Tv8ErrorData(const Tv8StackFrameInfo& frame);
    Tv8ErrorData(const Tv8ErrorData&) = delete;
    Tv8ErrorData& operator=(const Tv8ErrorData&) = delete;
    ~Tv8ErrorData() { Clear(); }

    // Frees owned texts and resets every field (line and column -1).
    void Clear();
    // True when there is no error text.
    bool IsEmpty() const { return _error == nullptr || _error[0] == 0; }
    // Becomes an owning copy of `from` (kind, texts, position, handled, action handler, the
    // unhandled mark and its call; no call stack). A null record leaves this one cleared.
    void Takeover(const Tv8ErrorData* from);

    // Helpers for readers: the texts as String (empty for null).
    String Error() const { return Text(_error); }
    String SourceUrl() const { return Text(_source_url); }
    static String Text(const char16_t* text) { return text ? String(text) : String(); }
};

// The top frames of the running script, as the library filled them; releases their texts.
class Tv8StackFrames {
  public:
    Tv8StackFrames() = default;
    explicit Tv8StackFrames(std::vector<Tv8StackFrameInfo> frames) : frames_(std::move(frames)) {}
    Tv8StackFrames(Tv8StackFrames&& other) noexcept : frames_(std::move(other.frames_)) {
        other.frames_.clear();
    }
    Tv8StackFrames(const Tv8StackFrames&) = delete;
    Tv8StackFrames& operator=(const Tv8StackFrames&) = delete;
    ~Tv8StackFrames();

    std::size_t size() const { return frames_.size(); }
    bool empty() const { return frames_.empty(); }
    const Tv8StackFrameInfo& operator[](std::size_t i) const { return frames_[i]; }
    Tv8StackFrameInfo* data() { return frames_.data(); }

  private:
    std::vector<Tv8StackFrameInfo> frames_;
};

}  // namespace qz
