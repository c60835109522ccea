// Script errors as the script engine binding reports them, and the completion callbacks of
// asynchronous operations. The records keep the engine's field order and meaning; the texts
// are held as String, so the record always owns them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// One frame of a script call stack; a new frame is all zero / empty.
struct TStackFrameInfo {
    std::int32_t _frame = 0;
    std::int32_t _line = 0;
    std::int32_t _column = 0;
    String _source_line;  // the text of the source line
    String _source_url;   // the script's name
    String _source;
};

// Kind of a script message.
enum class TErrorKind : std::int32_t { Information = 0, Warning = 1, Error = 2 };

struct TErrorData {
    std::int32_t _kind = 2;     // 0 information, 1 warning, 2 error
    String _error;              // the message
    String _source_url;         // the script's name
    String _source_line;        // the text of the failing line
    std::int32_t _line = -1;    // -1 when unknown
    std::int32_t _column = -1;  // -1 when unknown
    std::vector<TStackFrameInfo> _call_stack;
    bool _handled = false;  // a handler has already dealt with the error
    // Kept for the engine's record shape: the texts above always belong to this record.
    bool _own_data = true;
    Variant _action_handler;

    std::int32_t _call_stack_size() const { return static_cast<std::int32_t>(_call_stack.size()); }
};

// Success continuation of an asynchronous operation; TSuccessCallback<> takes no value.
template <class T = void>
class TSuccessCallback : public TInterfacedObject {
  public:
    using Fn = std::function<void(T)>;
    explicit TSuccessCallback(Fn fn) : fn_(std::move(fn)) {}
    void Invoke(T value) const { fn_(std::move(value)); }

  private:
    Fn fn_;
};

template <>
class TSuccessCallback<void> : public TInterfacedObject {
  public:
    using Fn = std::function<void()>;
    explicit TSuccessCallback(Fn fn) : fn_(std::move(fn)) {}
    void Invoke() const { fn_(); }

  private:
    Fn fn_;
};

// Error continuation of an asynchronous operation; the record stays owned by the caller.
class TErrorCallback : public TInterfacedObject {
  public:
    using Fn = std::function<void(TErrorData* error)>;
    explicit TErrorCallback(Fn fn) : fn_(std::move(fn)) {}
    void Invoke(TErrorData* error) const { fn_(error); }

  private:
    Fn fn_;
};

}  // namespace qz
