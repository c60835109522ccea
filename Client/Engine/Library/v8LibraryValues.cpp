// Engine library: value cells, objects, arrays, promises, calls into script, native
// function templates and their callbacks.
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "Client/Engine/Library/v8Internal.h"
#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

std::atomic<std::int64_t> g_liveHandles{0};

namespace lib {

namespace {
constexpr const char16_t* kGone =
    u"the script object is gone: it was collected or its context was freed";
}  // namespace

char16_t* GoneError() {
    return NewError(std::u16string(u"TypeError: ") + kGone);
}

namespace {

template <class T>
void Put(const Tv8Value* cell, T value) {
    std::memcpy(cell->_v8VPtr, &value, sizeof(T));
}

template <class T>
T Take(const Tv8Value* cell) {
    T value{};
    std::memcpy(&value, cell->_v8VPtr, sizeof(T));
    return value;
}

void PutPointer(Tv8Value* cell, const void* p) {
    Put<const void*>(cell, p);
}

void PutHandle(v8::Isolate* isolate, Tv8Value* cell, v8::Local<v8::Value> value,
               std::int32_t type) {
    auto* h = new Tv8HandleRec(isolate, value);
    cell->_v8VType = type;
    PutPointer(cell, h);
}

void PutText(v8::Isolate* isolate, Tv8Value* cell, v8::Local<v8::Value> value, std::int32_t type) {
    auto* t = new TLibText;
    t->text = FromV8(isolate, value);
    cell->_v8Data = t;
    cell->_v8VType = type;
    cell->_v8VSize = static_cast<std::int32_t>(t->text.size());
    PutPointer(cell, t->text.c_str());
}

void PutUtf8(v8::Isolate* isolate, Tv8Value* cell, v8::Local<v8::Value> value, std::int32_t type) {
    auto* b = new TLibBytes;
    v8::String::Utf8Value utf8(isolate, value);
    if (*utf8) b->bytes.assign(*utf8, static_cast<std::size_t>(utf8.length()));
    cell->_v8Data = b;
    cell->_v8VType = type;
    cell->_v8VSize = static_cast<std::int32_t>(b->bytes.size());
    PutPointer(cell, b->bytes.c_str());
}

void PutBytes(Tv8Value* cell, const void* data, std::size_t size, std::int32_t type) {
    auto* b = new TLibBytes;
    if (size) b->bytes.assign(static_cast<const char*>(data), size);
    cell->_v8Data = b;
    cell->_v8VType = type;
    cell->_v8VSize = static_cast<std::int32_t>(size);
    PutPointer(cell, b->bytes.data());
}

// The bytes of an ArrayBuffer or a view on one; a byte value larger than the limit is refused
// before any copy (the cell then holds nothing), since the cell counts them in 32 bits.
char16_t* PutBuffer(Tv8Value* cell, v8::Local<v8::Value> value, std::int32_t type) {
    const std::size_t length = value->IsArrayBuffer()
                                   ? value.As<v8::ArrayBuffer>()->ByteLength()
                                   : value.As<v8::ArrayBufferView>()->ByteLength();
    try {
        CheckByteValueSize(static_cast<std::int64_t>(length));
    } catch (const EByteValueTooLarge& e) {
        PutPointer(cell, nullptr);
        cell->_v8VSize = 0;
        return NewError(e.Message());
    }
    if (value->IsArrayBuffer()) {
        auto store = value.As<v8::ArrayBuffer>()->GetBackingStore();
        PutBytes(cell, store->Data(), store->ByteLength(), type);
    } else {
        // Copied once, straight into the cell's bytes (which the receiver may take over).
        auto view = value.As<v8::ArrayBufferView>();
        auto* b = new TLibBytes;
        b->bytes.resize(length);
        if (length) view->CopyContents(b->bytes.data(), length);
        cell->_v8Data = b;
        cell->_v8VType = type;
        cell->_v8VSize = static_cast<std::int32_t>(length);
        PutPointer(cell, b->bytes.data());
    }
    return nullptr;
}

// A BigInt that no 64-bit integer holds is refused rather than wrapped.
char16_t* OutOfRange() {
    return NewError(u"BigInt value is out of the 64-bit range");
}

// Integers that a script Number holds exactly: up to 2^53 - 1 either side of 0. A 64-bit value
// beyond reaches scripts as a BigInt, so that it comes back exactly.
constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

// Milliseconds of a script date; an invalid date (NaN, or a number beyond the 8.64e15 ms a
// Date can hold) is the no-date 0.
std::int64_t DateMs(double ms) {
    constexpr double kMaxTimeValue = 8.64e15;
    return std::isfinite(ms) && std::fabs(ms) <= kMaxTimeValue ? static_cast<std::int64_t>(ms) : 0;
}

char16_t* Mismatch(const char* what) {
    std::string text = std::string("TypeError: the value is not ") + what;
    return NewError(std::u16string(text.begin(), text.end()));
}

// The variant form: the cell's type becomes the value's own type.
char16_t* FillVariant(v8::Isolate* isolate, v8::Local<v8::Context> context,
                      v8::Local<v8::Value> value, Tv8Value* cell) {
    if (value->IsNullOrUndefined()) {
        cell->_v8VType = V8_TYPE_NONE;
    } else if (value->IsBoolean()) {
        cell->_v8VType = V8_TYPE_BOOL;
        Put<bool>(cell, value->BooleanValue(isolate));
    } else if (value->IsInt32()) {
        cell->_v8VType = V8_TYPE_INT32;
        Put<std::int32_t>(cell, value.As<v8::Int32>()->Value());
    } else if (value->IsNumber() || value->IsNumberObject()) {
        cell->_v8VType = V8_TYPE_DOUBLE;
        Put<double>(cell, value->NumberValue(context).FromMaybe(0));
    } else if (value->IsBigInt()) {
        bool lossless = true;
        const std::int64_t v = value.As<v8::BigInt>()->Int64Value(&lossless);
        if (lossless) {
            cell->_v8VType = V8_TYPE_INT64;
            Put<std::int64_t>(cell, v);
        } else {
            const std::uint64_t u = value.As<v8::BigInt>()->Uint64Value(&lossless);
            if (!lossless) {
                cell->_v8VType = V8_TYPE_NONE;
                return OutOfRange();
            }
            cell->_v8VType = V8_TYPE_UINT64;
            Put<std::uint64_t>(cell, u);
        }
    } else if (value->IsString() || value->IsStringObject()) {
        PutText(isolate, cell, value, V8_TYPE_STRING);
    } else if (value->IsDate()) {
        cell->_v8VType = V8_TYPE_DATETIME;
        Put<std::int64_t>(cell, DateMs(value.As<v8::Date>()->ValueOf()));
    } else if (value->IsPromise()) {
        value.As<v8::Promise>()->MarkAsHandled();
        PutHandle(isolate, cell, value, V8_TYPE_PROMISE);
    } else if (value->IsFunction()) {
        PutHandle(isolate, cell, value, V8_TYPE_FUNCTION);
    } else if (value->IsArray()) {
        PutHandle(isolate, cell, value, V8_TYPE_ARRAY);
        cell->_v8VSize = static_cast<std::int32_t>(value.As<v8::Array>()->Length());
        cell->_v8Data = Take<Tv8HandleRec*>(cell);
    } else if (value->IsArrayBuffer()) {
        return PutBuffer(cell, value, V8_TYPE_ARRAY_BUFFER);
    } else if (value->IsArrayBufferView()) {
        return PutBuffer(cell, value, V8_TYPE_ARRAY_BUFFER_VIEW);
    } else if (void* native = NativeObjectOf(value)) {
        cell->_v8VType = V8_TYPE_OBJECT_EXTERNAL;
        PutPointer(cell, native);
    } else if (value->IsModuleNamespaceObject()) {
        PutHandle(isolate, cell, value, V8_TYPE_MODULE_NAMESPACE);
    } else if (value->IsObject()) {
        PutHandle(isolate, cell, value, V8_TYPE_OBJECT_INTERNAL);
    } else {
        cell->_v8VType = V8_TYPE_NONE;  // symbols have no native form
    }
    return nullptr;
}

// A variant whose reader only makes text of the value (the launcher's result): null and undefined
// are none, as in any variant; anything else stays the script's own value, unread, so that no
// getter, toJSON or proxy trap runs before the one JSON.stringify that makes its text, a date
// keeps its instant, and a string is written from the engine's own string a piece at a time
// rather than copied whole first.
char16_t* FillJsonSource(v8::Isolate* isolate, v8::Local<v8::Context> context,
                         v8::Local<v8::Value> value, Tv8Value* cell) {
    if (value->IsNullOrUndefined()) return FillVariant(isolate, context, value, cell);
    PutHandle(isolate, cell, value, V8_TYPE_OBJECT_INTERNAL);
    return nullptr;
}

}  // namespace

char16_t* FillCell(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                   Tv8Value* cell) {
    if (!cell) return nullptr;
    const std::int32_t type = cell->_v8VType;
    if (type == V8_TYPE_NONE) return nullptr;
    if (!cell->_v8VPtr) return NewError(u"The value cell has no place for the value");
    // The common case of an index or count: a small integer for a 32-bit cell, read without
    // the conversions (which cannot throw for it) and their exception guard.
    if (type == V8_TYPE_INT32 && value->IsInt32()) {
        Put<std::int32_t>(cell, value.As<v8::Int32>()->Value());
        return nullptr;
    }
    v8::TryCatch tryCatch(isolate);
    auto number = [&]() { return value->NumberValue(context).FromMaybe(0); };
    // A BigInt beyond what the 64-bit integers hold (either of them) is refused.
    bool outOfRange = false;
    auto integer = [&]() -> std::int64_t {
        if (value->IsBigInt()) {
            bool lossless = true;
            const std::int64_t v = value.As<v8::BigInt>()->Int64Value(&lossless);
            if (lossless) return v;
            const std::uint64_t u = value.As<v8::BigInt>()->Uint64Value(&lossless);
            outOfRange = !lossless;
            return static_cast<std::int64_t>(u);
        }
        double d = number();
        if (!std::isfinite(d)) return 0;
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    };
    switch (type) {
        case V8_TYPE_BOOL:
            Put<bool>(cell, value->BooleanValue(isolate));
            break;
        case V8_TYPE_INT8:
            Put<std::int8_t>(cell, static_cast<std::int8_t>(integer()));
            break;
        case V8_TYPE_UINT8:
            Put<std::uint8_t>(cell, static_cast<std::uint8_t>(integer()));
            break;
        case V8_TYPE_INT16:
            Put<std::int16_t>(cell, static_cast<std::int16_t>(integer()));
            break;
        case V8_TYPE_UINT16:
            Put<std::uint16_t>(cell, static_cast<std::uint16_t>(integer()));
            break;
        case V8_TYPE_INT32:
            Put<std::int32_t>(cell, static_cast<std::int32_t>(integer()));
            break;
        case V8_TYPE_UINT32:
            Put<std::uint32_t>(cell, static_cast<std::uint32_t>(integer()));
            break;
        case V8_TYPE_INT64:
            if (value->IsBigInt()) {
                bool lossless = true;
                const std::int64_t v = value.As<v8::BigInt>()->Int64Value(&lossless);
                if (!lossless) return OutOfRange();
                Put<std::int64_t>(cell, v);
            } else {
                Put<std::int64_t>(cell, integer());
            }
            break;
        case V8_TYPE_UINT64:
            if (value->IsBigInt()) {
                bool lossless = true;
                const std::uint64_t v = value.As<v8::BigInt>()->Uint64Value(&lossless);
                if (!lossless) return OutOfRange();
                Put<std::uint64_t>(cell, v);
            } else {
                Put<std::uint64_t>(cell, static_cast<std::uint64_t>(integer()));
            }
            break;
        case V8_TYPE_FLOAT:
            Put<float>(cell, static_cast<float>(number()));
            break;
        case V8_TYPE_DOUBLE:
            Put<double>(cell, number());
            break;
        case V8_TYPE_DATETIME:
            Put<std::int64_t>(cell,
                              DateMs(value->IsDate() ? value.As<v8::Date>()->ValueOf() : number()));
            break;
        case V8_TYPE_PTR:
            PutPointer(cell, value->IsExternal() ? value.As<v8::External>()->Value() : nullptr);
            break;
        case V8_TYPE_STRING_PTR:
        case V8_TYPE_STRING:
            if (value->IsNullOrUndefined()) {
                cell->_v8VSize = 0;
                PutPointer(cell, nullptr);
            } else {
                PutText(isolate, cell, value, type);
            }
            break;
        case V8_TYPE_STRING_UTF8_PTR:
        case V8_TYPE_STRING_UTF8:
            if (value->IsNullOrUndefined()) {
                cell->_v8VSize = 0;
                PutPointer(cell, nullptr);
            } else {
                PutUtf8(isolate, cell, value, type);
            }
            break;
        case V8_TYPE_OBJECT_EXTERNAL:
        case V8_TYPE_INTERFACE:
            // The native object behind a script object of a class; a plain value has none.
            PutPointer(cell, NativeObjectOf(value));
            break;
        case V8_TYPE_VARIANT:
            return FillVariant(isolate, context, value, cell);
        case V8_TYPE_VARIANT_FOR_TEXT:
            return FillJsonSource(isolate, context, value, cell);
        case V8_TYPE_ARRAY_BUFFER:
        case V8_TYPE_ARRAY_BUFFER_VIEW:
            if (value->IsArrayBuffer() || value->IsArrayBufferView()) {
                if (char16_t* error = PutBuffer(cell, value, type)) return error;
            } else if (!value->IsNullOrUndefined())
                return Mismatch("an array buffer");
            else
                PutPointer(cell, nullptr);
            break;
        default: {
            bool fits = false;
            const char* what = "an object";
            switch (type) {
                case V8_TYPE_OBJECT_INTERNAL:
                    fits = value->IsObject();
                    break;
                case V8_TYPE_CLASS_CONSTRUCTOR:
                case V8_TYPE_FUNCTION:
                    fits = value->IsFunction();
                    what = "a function";
                    break;
                case V8_TYPE_PROMISE:
                    fits = value->IsPromise();
                    what = "a promise";
                    break;
                case V8_TYPE_PROMISE_RESOLVER:
                    fits = value->IsObject();
                    break;
                case V8_TYPE_MODULE_NAMESPACE:
                    fits = value->IsModuleNamespaceObject();
                    what = "a module namespace";
                    break;
                case V8_TYPE_ARRAY:
                    fits = value->IsArray();
                    what = "an array";
                    break;
                default:
                    return NewError(u"Unsupported value type of a value cell");
            }
            if (value->IsNullOrUndefined()) {
                PutPointer(cell, nullptr);
            } else if (!fits) {
                PutPointer(cell, nullptr);
                return Mismatch(what);
            } else {
                if (value->IsPromise()) value.As<v8::Promise>()->MarkAsHandled();
                PutHandle(isolate, cell, value, type);
                if (type == V8_TYPE_ARRAY)
                    cell->_v8VSize = static_cast<std::int32_t>(value.As<v8::Array>()->Length());
            }
        }
    }
    if (outOfRange) return OutOfRange();
    if (tryCatch.HasCaught()) {
        char16_t* error = NewError(isolate, tryCatch.Exception());
        tryCatch.Reset();
        return error;
    }
    return nullptr;
}

v8::MaybeLocal<v8::Value> ReadCell(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                   const Tv8Value* cell) {
    if (!cell || cell->_v8VType == V8_TYPE_NONE || !cell->_v8VPtr) return v8::Undefined(isolate);
    // A text the engine refuses (longer than its longest string) throws its RangeError: the
    // value never reaches the script as another one.
    auto text16 = [&](const char16_t* p, std::int32_t size) -> v8::MaybeLocal<v8::Value> {
        v8::Local<v8::String> text;
        if (!NewText(isolate, p, size).ToLocal(&text)) return {};
        return text;
    };
    auto text8 = [&](const char* p, std::int32_t size) -> v8::MaybeLocal<v8::Value> {
        v8::Local<v8::String> text;
        if (!NewTextUtf8(isolate, p, size).ToLocal(&text)) return {};
        return text;
    };
    switch (cell->_v8VType) {
        case V8_TYPE_BOOL:
            return v8::Boolean::New(isolate, Take<bool>(cell));
        case V8_TYPE_INT8:
            return v8::Integer::New(isolate, Take<std::int8_t>(cell));
        case V8_TYPE_UINT8:
            return v8::Integer::New(isolate, Take<std::uint8_t>(cell));
        case V8_TYPE_INT16:
            return v8::Integer::New(isolate, Take<std::int16_t>(cell));
        case V8_TYPE_UINT16:
            return v8::Integer::New(isolate, Take<std::uint16_t>(cell));
        case V8_TYPE_INT32:
            return v8::Integer::New(isolate, Take<std::int32_t>(cell));
        case V8_TYPE_UINT32:
            return v8::Integer::NewFromUnsigned(isolate, Take<std::uint32_t>(cell));
        case V8_TYPE_INT64: {
            const auto v = Take<std::int64_t>(cell);
            if (v > kMaxSafeInteger || v < -kMaxSafeInteger) return v8::BigInt::New(isolate, v);
            return v8::Number::New(isolate, static_cast<double>(v));
        }
        case V8_TYPE_UINT64: {
            const auto v = Take<std::uint64_t>(cell);
            if (v > static_cast<std::uint64_t>(kMaxSafeInteger))
                return v8::BigInt::NewFromUnsigned(isolate, v);
            return v8::Number::New(isolate, static_cast<double>(v));
        }
        case V8_TYPE_FLOAT:
            return v8::Number::New(isolate, Take<float>(cell));
        case V8_TYPE_DOUBLE:
            return v8::Number::New(isolate, Take<double>(cell));
        case V8_TYPE_DATETIME:
            return v8::Date::New(context, static_cast<double>(Take<std::int64_t>(cell)));
        case V8_TYPE_PTR:
            return v8::External::New(isolate, Take<void*>(cell));
        case V8_TYPE_STRING_PTR:
        case V8_TYPE_STRING:
            return text16(Take<const char16_t*>(cell), cell->_v8VSize);
        case V8_TYPE_STRING_UTF8_PTR:
        case V8_TYPE_STRING_UTF8:
            return text8(Take<const char*>(cell), cell->_v8VSize);
        case V8_TYPE_ARRAY_BUFFER:
        case V8_TYPE_ARRAY_BUFFER_VIEW: {
            const std::size_t size = cell->_v8VSize > 0 ? cell->_v8VSize : 0;
            v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, size);
            if (size) std::memcpy(buffer->GetBackingStore()->Data(), Take<const void*>(cell), size);
            if (cell->_v8VType == V8_TYPE_ARRAY_BUFFER) return buffer;
            return v8::Uint8Array::New(buffer, 0, size);
        }
        case V8_TYPE_OBJECT_EXTERNAL:
        case V8_TYPE_INTERFACE:
        case V8_TYPE_OBJECT_INTERNAL:
        case V8_TYPE_CLASS_CONSTRUCTOR:
        case V8_TYPE_PROMISE:
        case V8_TYPE_PROMISE_RESOLVER:
        case V8_TYPE_FUNCTION:
        case V8_TYPE_MODULE_NAMESPACE:
        case V8_TYPE_ARRAY: {
            Tv8HandleRec* h = Take<Tv8HandleRec*>(cell);
            if (Gone(h)) {
                ThrowText(isolate, V8_ERROR_TYPE, kGone);
                return {};
            }
            return Get(isolate, h);
        }
        default:
            isolate->ThrowException(
                v8::Exception::TypeError(ToV8(isolate, u"Unsupported value type of a value cell")));
            return {};
    }
}

}  // namespace lib

using namespace lib;

namespace {

// Reads an array of argument cells; false (and the error text in the call) when one fails.
bool ReadArgs(v8::Isolate* isolate, v8::Local<v8::Context> context, TCallContext* call,
              std::int32_t argc, Tv8Value* const* args, std::vector<v8::Local<v8::Value>>& out) {
    v8::TryCatch tryCatch(isolate);
    for (std::int32_t i = 0; i < argc; ++i) {
        v8::Local<v8::Value> v;
        if (!ReadCell(isolate, context, args ? args[i] : nullptr).ToLocal(&v)) {
            call->_error = NewError(isolate, tryCatch.Exception());
            return false;
        }
        out.push_back(v);
    }
    return true;
}

// The common tail of every call into script: runs it, then hands the outcome to the result cell
// (synchronous) or the entry points (asynchronous).
bool Finish(TCallContext* call, v8::Isolate* isolate, v8::Local<v8::Context> context,
            Tv8Value* result, bool async, const std::function<v8::MaybeLocal<v8::Value>()>& body) {
    v8::Local<v8::Value> value;
    if (!CallIntoScript(call->_context, call, body, &value, nullptr, async)) return false;
    if (async) {
        DeliverAsync(call->_context, call, value);
        return true;
    }
    if (char16_t* error = FillCell(isolate, context, value, result)) {
        call->_error = error;
        return false;
    }
    return true;
}

}  // namespace

// ---- Objects --------------------------------------------------------------------------------

void v8_object_make_weak(Tv8Isolate owner, Tv8ContextHandle, Tv8Handle object, bool weak) {
    if (!object) return;
    v8::Locker locker(owner->isolate);
    object->MakeWeak(weak);
}

void v8_object_seal(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle object) {
    if (!object) return;
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    v8::Local<v8::Value> v = Get(isolate, object);
    if (v->IsObject())
        v.As<v8::Object>()->SetIntegrityLevel(s.context, v8::IntegrityLevel::kSealed).IsJust();
}

char16_t* v8_object_get(TCallContext* call, Tv8Handle object, const char16_t* name,
                        Tv8Value* result) {
    v8::Isolate* isolate = call->_isolate->isolate;
    TScope s(isolate, call->_context);
    if (Gone(object)) return GoneError();
    v8::Local<v8::Value> target = Get(isolate, object);
    if (!target->IsObject()) return NewError(u"TypeError: the value is not an object");
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::String> key;
    v8::Local<v8::Value> value;
    if (!NewText(isolate, name).ToLocal(&key) ||
        !target.As<v8::Object>()->Get(s.context, key).ToLocal(&value))
        return NewError(isolate, tryCatch.Exception());
    return FillCell(isolate, s.context, value, result);
}

bool v8_object_set(TCallContext* call, Tv8Handle object, const char16_t* name,
                   const Tv8Value* value) {
    v8::Isolate* isolate = call->_isolate->isolate;
    TScope s(isolate, call->_context);
    call->ClearError();
    if (Gone(object)) {
        call->_error = GoneError();
        return false;
    }
    v8::Local<v8::Value> target = Get(isolate, object);
    if (!target->IsObject()) {
        call->_error = NewError(u"TypeError: the value is not an object");
        return false;
    }
    std::vector<v8::Local<v8::Value>> v;
    Tv8Value* const cells[] = {const_cast<Tv8Value*>(value)};
    if (!ReadArgs(isolate, s.context, call, 1, cells, v)) return false;
    v8::Local<v8::Value> ignored;
    return CallIntoScript(
        call->_context, call,
        [&]() -> v8::MaybeLocal<v8::Value> {
            v8::Local<v8::String> key;
            if (!NewText(isolate, name).ToLocal(&key)) return {};
            v8::Maybe<bool> done = target.As<v8::Object>()->Set(s.context, key, v[0]);
            if (done.IsNothing()) return {};
            return v8::True(isolate);
        },
        &ignored);
}

bool v8_function_call(TCallContext* call, Tv8Handle receiver, Tv8Handle function, Tv8Value* result,
                      std::int32_t argc, Tv8Value* const* args) {
    v8::Isolate* isolate = call->_isolate->isolate;
    TScope s(isolate, call->_context);
    call->ClearError();
    if (Gone(function) || Gone(receiver)) {
        call->_error = GoneError();
        return false;
    }
    v8::Local<v8::Value> f = Get(isolate, function);
    if (!f->IsFunction()) {
        call->_error = NewError(u"TypeError: the value is not a function");
        return false;
    }
    std::vector<v8::Local<v8::Value>> argv;
    if (!ReadArgs(isolate, s.context, call, argc, args, argv)) return false;
    v8::Local<v8::Value> recv = Get(isolate, receiver);
    return Finish(call, isolate, s.context, result, result == nullptr, [&]() {
        return f.As<v8::Function>()->Call(s.context, recv, static_cast<int>(argv.size()),
                                          argv.data());
    });
}

// What became of an exception handed to the process's handler.
enum class THandedOn { Handled, Uncaught, NotRun };

// Hands an exception that escaped a function the host called to the process's handler, the
// host's own road for its callbacks: a listener of the script's own may take it. NotRun: the
// handler could not run (none, a termination, its own exception); the call's error says why.
static THandedOn HandToProcessHandler(TCallContext* call, v8::Local<v8::Context> context,
                                      v8::Local<v8::Value> exception) {
    v8::Isolate* isolate = call->_isolate->isolate;
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> handled;
    v8::Local<v8::Value> handlerArgs[] = {exception};
    if (!call->_context->uncaught.IsEmpty() &&
        call->_context->uncaught.Get(isolate)
            ->Call(context, context->Global(), 1, handlerArgs)
            .ToLocal(&handled))
        return handled->IsTrue() ? THandedOn::Handled : THandedOn::Uncaught;
    if (tryCatch.HasTerminated() || isolate->IsExecutionTerminating()) {
        isolate->CancelTerminateExecution();
        call->_error = NewError(u"Script execution was terminated");
    } else if (tryCatch.HasCaught()) {
        call->_error = NewError(isolate, tryCatch.Exception());
    } else {
        call->_error =
            NewError(u"The script engine ended the call without a value or an exception");
    }
    return THandedOn::NotRun;
}

std::int32_t v8_function_call_as_listener(TCallContext* call, Tv8Handle receiver,
                                          Tv8Handle function, Tv8Value* result, std::int32_t argc,
                                          Tv8Value* const* args, std::int32_t road,
                                          Tv8Handle resolver) {
    v8::Isolate* isolate = call->_isolate->isolate;
    TScope s(isolate, call->_context);
    call->ClearError();
    if (Gone(function) || Gone(receiver) || (road == V8_LISTENER_THROW_REJECTS && Gone(resolver))) {
        call->_error = GoneError();
        return V8_LISTENER_CALL_REFUSED;
    }
    v8::Local<v8::Value> f = Get(isolate, function);
    if (!f->IsFunction()) {
        call->_error = NewError(u"TypeError: the value is not a function");
        return V8_LISTENER_CALL_REFUSED;
    }
    v8::Local<v8::Value> held = road == V8_LISTENER_THROW_REJECTS
                                    ? Get(isolate, resolver)
                                    : v8::Local<v8::Value>(v8::Undefined(isolate));
    if (road == V8_LISTENER_THROW_REJECTS && !held->IsPromise()) {
        call->_error = NewError(u"TypeError: the value is not a promise resolver");
        return V8_LISTENER_CALL_REFUSED;
    }
    std::vector<v8::Local<v8::Value>> argv;
    if (!ReadArgs(isolate, s.context, call, argc, args, argv)) return V8_LISTENER_CALL_REFUSED;
    v8::Local<v8::Value> recv = Get(isolate, receiver);
    // The call, and for an answer that is a promise, the promise of the answer: its rejection
    // stays the script's, going on as a new rejection nothing handles, the same reason, while the
    // answer fulfils with undefined. Chained at once, before any tick could find the rejection,
    // and before the promise becomes the cell's, which counts it handled.
    auto body = [&]() -> v8::MaybeLocal<v8::Value> {
        v8::Local<v8::Value> value;
        if (!f.As<v8::Function>()
                 ->Call(s.context, recv, static_cast<int>(argv.size()), argv.data())
                 .ToLocal(&value))
            return {};
        if (!result || !value->IsPromise()) return value;
        v8::Local<v8::Function> onRejected;
        if (!v8::Function::New(s.context, [](const v8::FunctionCallbackInfo<v8::Value>& i) {
                 v8::Local<v8::Context> c = i.GetIsolate()->GetCurrentContext();
                 v8::Local<v8::Promise::Resolver> again;
                 if (v8::Promise::Resolver::New(c).ToLocal(&again))
                     again->Reject(c, i[0]).FromMaybe(false);
             }).ToLocal(&onRejected))
            return {};
        v8::Local<v8::Promise> chained;
        if (!value.As<v8::Promise>()->Catch(s.context, onRejected).ToLocal(&chained)) return {};
        return chained;
    };
    auto answer = [&](v8::Local<v8::Value> value) {
        if (!result) return V8_LISTENER_CALL_RETURNED;
        if (char16_t* error = FillCell(isolate, s.context, value, result)) {
            call->_error = error;
            return V8_LISTENER_CALL_REFUSED;
        }
        return V8_LISTENER_CALL_RETURNED;
    };
    if (road == V8_LISTENER_THROW_FROM_LOOP) {
        // No script below: the host's road for an exception escaping its own callbacks.
        std::int32_t outcome = V8_LISTENER_CALL_REFUSED;
        auto onUncaught = [&](v8::Local<v8::Value> exception) {
            const THandedOn handed = HandToProcessHandler(call, s.context, exception);
            if (handed != THandedOn::NotRun)
                outcome = handed == THandedOn::Handled ? V8_LISTENER_CALL_HANDLED
                                                       : V8_LISTENER_CALL_UNCAUGHT;
        };
        v8::Local<v8::Value> value;
        if (CallIntoScript(call->_context, call, body, &value, nullptr, false, onUncaught))
            outcome = answer(value);
        return outcome;
    }
    // The script that fires the event is on the stack below, as it is below an emitter's
    // listener, and its own ticks come when it returns. A listener handed over with a resource
    // runs in it, as an emitter with an async resource runs its listeners: a callback scope
    // nested in the script's run (which runs no ticks of its own), so what the listener enters
    // stays with the listener's run and what it starts. The exception is taken inside it and
    // goes on outside.
    v8::Local<v8::Value> value;
    v8::Local<v8::Value> exception;
    bool returned = false, stopped = false;
    {
        std::optional<TCallResource> resource;
        std::optional<node::CallbackScope> scope;
        if (call->_resource) {
            resource.emplace(call->_context, call);
            scope.emplace(isolate, resource->resource, resource->ids);
        }
        v8::TryCatch tryCatch(isolate);
        returned = body().ToLocal(&value);
        if (!returned) {
            stopped = tryCatch.HasTerminated() || !tryCatch.HasCaught() || !tryCatch.CanContinue();
            if (!stopped) exception = tryCatch.Exception();
        }
    }
    if (returned) return answer(value);
    if (stopped) {
        call->_error = NewError(u"Script execution was terminated");
        return V8_LISTENER_CALL_REFUSED;
    }
    if (road == V8_LISTENER_THROW_REJECTS) {
        // As a throw inside a promise's executor: the very value rejects the promise.
        v8::TryCatch tryCatch(isolate);
        if (held.As<v8::Promise::Resolver>()->Reject(s.context, exception).IsNothing()) {
            call->_error = tryCatch.HasCaught() ? NewError(isolate, tryCatch.Exception())
                                                : NewError(u"The promise could not be rejected");
            return V8_LISTENER_CALL_REFUSED;
        }
        return V8_LISTENER_CALL_THREW;
    }
    // The very value the function threw goes on to the script that fired the event.
    isolate->ThrowException(exception);
    return V8_LISTENER_CALL_THREW;
}

std::int32_t v8_function_call_from_loop(TCallContext* call, Tv8Handle receiver, Tv8Handle function,
                                        std::int32_t argc, Tv8Value* const* args) {
    v8::Isolate* isolate = call->_isolate->isolate;
    Tv8ContextRec* rec = call->_context;
    TScope s(isolate, rec);
    call->ClearError();
    if (Gone(function) || Gone(receiver)) {
        call->_error = GoneError();
        return V8_LOOP_CALL_REFUSED;
    }
    v8::Local<v8::Value> f = Get(isolate, function);
    if (!f->IsFunction()) {
        call->_error = NewError(u"TypeError: the value is not a function");
        return V8_LOOP_CALL_REFUSED;
    }
    std::vector<v8::Local<v8::Value>> argv;
    if (!ReadArgs(isolate, s.context, call, argc, args, argv)) return V8_LOOP_CALL_REFUSED;
    v8::Local<v8::Value> recv = Get(isolate, receiver);
    std::int32_t outcome = V8_LOOP_CALL_REFUSED;
    // Inside the callback scope, as the host's own road runs the process's handler before the
    // scope closes and runs the ticks.
    auto onUncaught = [&](v8::Local<v8::Value> exception) {
        const THandedOn handed = HandToProcessHandler(call, s.context, exception);
        if (handed != THandedOn::NotRun)
            outcome = handed == THandedOn::Handled ? V8_LOOP_CALL_HANDLED : V8_LOOP_CALL_UNCAUGHT;
    };
    v8::Local<v8::Value> ignored;
    if (CallIntoScript(
            rec, call,
            [&]() {
                return f.As<v8::Function>()->Call(s.context, recv, static_cast<int>(argv.size()),
                                                  argv.data());
            },
            &ignored, nullptr, false, onUncaught))
        outcome = V8_LOOP_CALL_RETURNED;
    return outcome;
}

bool v8_object_function_call(TCallContext* call, Tv8Handle object, const char16_t* name,
                             Tv8Value* result, std::int32_t argc, Tv8Value* const* args) {
    v8::Isolate* isolate = call->_isolate->isolate;
    TScope s(isolate, call->_context);
    call->ClearError();
    if (Gone(object)) {
        call->_error = GoneError();
        return false;
    }
    v8::Local<v8::Value> target = Get(isolate, object);
    if (!target->IsObject()) {
        call->_error = NewError(u"TypeError: the value is not an object");
        return false;
    }
    std::vector<v8::Local<v8::Value>> argv;
    if (!ReadArgs(isolate, s.context, call, argc, args, argv)) return false;
    return Finish(
        call, isolate, s.context, result, result == nullptr, [&]() -> v8::MaybeLocal<v8::Value> {
            v8::Local<v8::String> key;
            v8::Local<v8::Value> member;
            if (!NewText(isolate, name).ToLocal(&key) ||
                !target.As<v8::Object>()->Get(s.context, key).ToLocal(&member))
                return {};
            if (!member->IsFunction()) {
                std::u16string text = std::u16string(name ? name : u"") + u" is not a function";
                ThrowText(isolate, V8_ERROR_TYPE, text.c_str(),
                          static_cast<std::ptrdiff_t>(text.size()));
                return {};
            }
            return member.As<v8::Function>()->Call(s.context, target, static_cast<int>(argv.size()),
                                                   argv.data());
        });
}

bool v8_constructor_call(TCallContext* call, Tv8Handle constructor, Tv8Value* result,
                         std::int32_t argc, Tv8Value* const* args) {
    v8::Isolate* isolate = call->_isolate->isolate;
    TScope s(isolate, call->_context);
    call->ClearError();
    if (Gone(constructor)) {
        call->_error = GoneError();
        return false;
    }
    v8::Local<v8::Value> f = Get(isolate, constructor);
    if (!f->IsFunction()) {
        call->_error = NewError(u"TypeError: the value is not a constructor");
        return false;
    }
    std::vector<v8::Local<v8::Value>> argv;
    if (!ReadArgs(isolate, s.context, call, argc, args, argv)) return false;
    return Finish(call, isolate, s.context, result, false, [&]() -> v8::MaybeLocal<v8::Value> {
        v8::Local<v8::Object> made;
        if (!f.As<v8::Function>()
                 ->NewInstance(s.context, static_cast<int>(argv.size()), argv.data())
                 .ToLocal(&made))
            return {};
        return made;
    });
}

// ---- Values ---------------------------------------------------------------------------------

char16_t* v8_value_get(Tv8Isolate owner, Tv8ContextHandle context, void*, Tv8Handle value,
                       Tv8Value* cell) {
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    if (Gone(value)) return GoneError();
    return FillCell(isolate, s.context, Get(isolate, value), cell);
}

void v8_value_clear(Tv8Value* cell) {
    if (!cell) return;
    delete static_cast<TLibAllocation*>(cell->_v8Data);
    cell->_v8Data = nullptr;
}

namespace {

// Moves what the library's allocation of kind A behind the cell holds (its `member`) into
// `into` and frees the allocation: the cell names nothing afterwards.
template <class A, class T>
bool TakeAllocation(Tv8Value* cell, T A::*member, T* into) {
    auto* allocation = dynamic_cast<A*>(static_cast<TLibAllocation*>(cell->_v8Data));
    if (!allocation) return false;
    *into = std::move(allocation->*member);
    delete allocation;
    cell->_v8Data = nullptr;
    cell->_v8VSize = 0;
    PutPointer(cell, nullptr);
    return true;
}

}  // namespace

bool v8_value_take_bytes(Tv8Value* cell, std::string* bytes) {
    if (!cell || !bytes) return false;
    if (cell->_v8VType != V8_TYPE_ARRAY_BUFFER && cell->_v8VType != V8_TYPE_ARRAY_BUFFER_VIEW)
        return false;
    return TakeAllocation(cell, &TLibBytes::bytes, bytes);
}

bool v8_value_take_text(Tv8Value* cell, std::u16string* text) {
    if (!cell || !text || cell->_v8VType != V8_TYPE_STRING) return false;
    return TakeAllocation(cell, &TLibText::text, text);
}

void v8_value_forget(Tv8Value* cell) {
    if (!cell) return;
    if (auto* allocation = static_cast<TLibAllocation*>(cell->_v8Data)) allocation->Forget();
    cell->_v8Data = nullptr;
}

std::int64_t v8_value_handle_count() {
    return g_liveHandles.load(std::memory_order_relaxed);
}

Tv8Handle v8_array_new(Tv8Isolate owner, Tv8ContextHandle context, std::int32_t count) {
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    return new Tv8HandleRec(isolate, v8::Array::New(isolate, count > 0 ? count : 0));
}

std::int32_t v8_array_length(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle array) {
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    v8::Local<v8::Value> v = Get(isolate, array);
    return v->IsArray() ? static_cast<std::int32_t>(v.As<v8::Array>()->Length()) : 0;
}

char16_t* v8_array_get(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle array,
                       std::int32_t index, Tv8Value* cell) {
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    if (Gone(array)) return GoneError();
    v8::Local<v8::Value> v = Get(isolate, array);
    if (!v->IsObject()) return NewError(u"TypeError: the value is not an array");
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> element;
    if (!v.As<v8::Object>()->Get(s.context, static_cast<std::uint32_t>(index)).ToLocal(&element))
        return NewError(isolate, tryCatch.Exception());
    return FillCell(isolate, s.context, element, cell);
}

char16_t* v8_array_set(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle array,
                       std::int32_t index, const Tv8Value* cell) {
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    if (Gone(array)) return GoneError();
    v8::Local<v8::Value> v = Get(isolate, array);
    if (!v->IsObject()) return NewError(u"TypeError: the value is not an array");
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> element;
    if (!ReadCell(isolate, s.context, cell).ToLocal(&element) ||
        v.As<v8::Object>()->Set(s.context, static_cast<std::uint32_t>(index), element).IsNothing())
        return NewError(isolate, tryCatch.Exception());
    return nullptr;
}

namespace {

// Writes the UTF-8 of `text` into `sink` a piece at a time, read straight from the engine's
// string through a buffer of a fixed size: the text is never held a second time. A piece never
// ends between the two halves of a surrogate pair; a lone surrogate (which no JSON text holds)
// becomes U+FFFD. False once the sink answered false.
bool WriteUtf8Pieces(v8::Isolate* isolate, v8::Local<v8::String> text, Tv8Utf8Sink sink,
                     void* data) {
    const int length = text->Length();
    // A short text takes a buffer of its own size: most results are a few bytes.
    const int kUnits = std::min(64 * 1024, length);
    std::vector<char16_t> units(static_cast<std::size_t>(kUnits) + 1);
    auto* buffer = reinterpret_cast<std::uint16_t*>(units.data());
    for (int at = 0; at < length;) {
        int count = std::min(kUnits, length - at);
        text->Write(isolate, buffer, at, count, v8::String::NO_NULL_TERMINATION);
        // A high surrogate that ends a piece goes with the next one, where the unit after it
        // tells whether it is half of a pair or alone: taking that unit into this piece instead
        // would split a pair that follows a lone high surrogate. A piece holds more than one
        // unit whenever another follows it.
        if (at + count < length && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF)
            --count;
        const std::string bytes =
            StringToUtf8(StringView(units.data(), static_cast<std::size_t>(count)));
        if (!sink(data, bytes.data(), bytes.size())) return false;
        at += count;
    }
    return true;
}

// Hands the allocator's free memory back to the system once it holds at least this much: below
// that, the trim costs more than it could give back.
constexpr std::size_t kTrimFromBytes = 16u << 20;

// Around the making of a large text: what the script freed while it made its value (the
// collector's work lists), and then the engine handles one JSON.stringify of a large array or
// object holds until it returns (two per element, about twice the text for short elements). The
// allocator keeps such blocks once freed, so the handles would come on top of the first, and the
// flat copy the engine makes of the text when it is first read on top of the handles, instead of
// each taking the place of what went before.
void ReturnFreedMemory() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    if (::mallinfo2().fordblks >= kTrimFromBytes) ::malloc_trim(0);
#endif
}

// The error entry point of a call that hands its error back as text alone: nothing reaches the
// context's error function (its log).
void KeepErrorAsText(Tv8ErrorData*, void*) {}

}  // namespace

namespace {

// v8_function_call_write_text, and with `textAsItIs` v8_result_write_text.
char16_t* CallWritingText(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle function,
                          Tv8Handle argument, Tv8Utf8Sink sink, void* data, bool* answered,
                          bool textAsItIs) {
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    if (answered) *answered = false;
    if (Gone(function) || Gone(argument)) return GoneError();
    v8::Local<v8::Value> f = Get(isolate, function);
    if (!f->IsFunction()) return NewError(u"TypeError: the value is not a function");
    v8::Local<v8::Value> arg = v8::Undefined(isolate);
    if (argument) arg = Get(isolate, argument);
    if (textAsItIs && (arg->IsString() || arg->IsStringObject())) {
        // The string itself (a String object's from its internal slot): no script code runs,
        // and no copy of the text is made but the piece on its way.
        const v8::Local<v8::String> text =
            arg->IsString() ? arg.As<v8::String>() : arg.As<v8::StringObject>()->ValueOf();
        if (answered) *answered = true;
        WriteUtf8Pieces(isolate, text, sink, data);
        return nullptr;
    }
    ReturnFreedMemory();
    TCallContext call;
    call.Init(owner, context, false, nullptr, KeepErrorAsText, nullptr);
    v8::Local<v8::Value> value;
    // The text: what the function answers, made text by the engine's own conversion when it is
    // no string (a script's own JSON.stringify may answer anything); no text when it answers
    // null or undefined.
    const bool ok = CallIntoScript(
        context, &call,
        [&]() -> v8::MaybeLocal<v8::Value> {
            v8::Local<v8::Value> made;
            if (!f.As<v8::Function>()
                     ->Call(s.context, v8::Undefined(isolate), 1, &arg)
                     .ToLocal(&made))
                return {};
            if (made->IsString() || made->IsNullOrUndefined()) return made;
            v8::Local<v8::String> text;
            if (!made->ToString(s.context).ToLocal(&text)) return {};
            return text;
        },
        &value, nullptr, false);
    if (!ok) {
        char16_t* error = call._error;
        call._error = nullptr;
        return error ? error : NewError(u"Script execution was terminated");
    }
    if (!value->IsString()) return nullptr;
    if (answered) *answered = true;
    ReturnFreedMemory();
    WriteUtf8Pieces(isolate, value.As<v8::String>(), sink, data);
    return nullptr;
}

}  // namespace

char16_t* v8_function_call_write_text(Tv8Isolate owner, Tv8ContextHandle context,
                                      Tv8Handle function, Tv8Handle argument, Tv8Utf8Sink sink,
                                      void* data, bool* answered) {
    return CallWritingText(owner, context, function, argument, sink, data, answered, false);
}

char16_t* v8_result_write_text(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle function,
                               Tv8Handle argument, Tv8Utf8Sink sink, void* data, bool* answered) {
    return CallWritingText(owner, context, function, argument, sink, data, answered, true);
}

Tv8Handle v8_promise_resolver_new(Tv8Isolate owner, Tv8ContextHandle context) {
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    v8::Local<v8::Promise::Resolver> resolver;
    if (!v8::Promise::Resolver::New(s.context).ToLocal(&resolver)) return nullptr;
    return new Tv8HandleRec(isolate, resolver);
}

Tv8Handle v8_promise_resolver_get(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle resolver) {
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    v8::Local<v8::Value> v = Get(isolate, resolver);
    if (!v->IsObject()) return nullptr;
    return new Tv8HandleRec(isolate, v.As<v8::Promise::Resolver>()->GetPromise());
}

namespace {

// A value that cannot become a script value (a text longer than the engine's longest) settles
// the promise as rejected with the conversion's error: the script waiting on it hears of the
// refusal instead of waiting for ever. Nothing when the script was terminated meanwhile.
v8::Maybe<bool> RejectWithRefusal(v8::Local<v8::Context> context,
                                  v8::Local<v8::Promise::Resolver> resolver,
                                  v8::TryCatch& refused) {
    if (!refused.HasCaught() || !refused.CanContinue()) return v8::Nothing<bool>();
    v8::Local<v8::Value> error = refused.Exception();
    refused.Reset();
    return resolver->Reject(context, error);
}

char16_t* Settle(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle resolver, bool runCallbacks,
                 const std::function<v8::Maybe<bool>(v8::Local<v8::Context>,
                                                     v8::Local<v8::Promise::Resolver>)>& how) {
    v8::Isolate* isolate = owner->isolate;
    TScope s(isolate, context);
    if (!resolver) return NewError(u"No promise to settle");
    if (Gone(resolver)) return GoneError();
    v8::Local<v8::Value> held = Get(isolate, resolver);
    if (!held->IsPromise()) return NewError(u"TypeError: the value is not a promise resolver");
    v8::Local<v8::Promise::Resolver> r = held.As<v8::Promise::Resolver>();
    if (!runCallbacks) {
        v8::TryCatch tryCatch(isolate);
        if (how(s.context, r).IsNothing()) return NewError(isolate, tryCatch.Exception());
        return nullptr;
    }
    TCallContext call;
    call._isolate = owner;
    call._context = context;
    v8::Local<v8::Value> ignored;
    CallIntoScript(
        context, &call,
        [&]() -> v8::MaybeLocal<v8::Value> {
            if (how(s.context, r).IsNothing()) return {};
            return v8::True(isolate);
        },
        &ignored);
    char16_t* error = call._error;
    call._error = nullptr;
    return error;
}

}  // namespace

char16_t* v8_promise_resolve(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle resolver,
                             const Tv8Value* value, bool runCallbacks) {
    return Settle(owner, context, resolver, runCallbacks,
                  [&](v8::Local<v8::Context> c, v8::Local<v8::Promise::Resolver> r) {
                      v8::TryCatch refused(owner->isolate);
                      v8::Local<v8::Value> v;
                      if (ReadCell(owner->isolate, c, value).ToLocal(&v)) return r->Resolve(c, v);
                      return RejectWithRefusal(c, r, refused);
                  });
}

char16_t* v8_promise_reject(Tv8Isolate owner, Tv8ContextHandle context, Tv8Handle resolver,
                            const char16_t* message, bool runCallbacks, std::uint64_t call) {
    return Settle(owner, context, resolver, runCallbacks,
                  [&](v8::Local<v8::Context> c, v8::Local<v8::Promise::Resolver> r) {
                      v8::Isolate* isolate = owner->isolate;
                      v8::TryCatch refused(isolate);
                      v8::Local<v8::String> text;
                      if (!NewText(isolate, message).ToLocal(&text))
                          return RejectWithRefusal(c, r, refused);
                      v8::Local<v8::Value> error = v8::Exception::Error(text);
                      if (call != 0 && error->IsObject())
                          error.As<v8::Object>()
                              ->SetPrivate(c, CallTag(isolate),
                                           v8::Number::New(isolate, static_cast<double>(call)))
                              .FromMaybe(false);
                      return r->Reject(c, error);
                  });
}

// ---- Function templates and their callbacks -----------------------------------------------

namespace {

using TInfo = v8::FunctionCallbackInfo<v8::Value>;

const TInfo& Info(Tv8CallbackInfo info) {
    return *static_cast<const TInfo*>(info);
}

void FunctionTrampoline(const TInfo& info) {
    auto* data = static_cast<Tv8FunctionData*>(info.Data().As<v8::External>()->Value());
    v8::Isolate* isolate = info.GetIsolate();
    Tv8ContextRec* rec = FindContext(isolate, isolate->GetCurrentContext());
    if (!data || !data->_func) return;
    data->_func(&info, rec ? rec->data : nullptr, data->_data);
}

}  // namespace

Tv8FunctionTemplate v8_function_template_new(Tv8Isolate owner, Tv8FunctionData* function) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    auto* t = new Tv8ClassTemplateRec;
    t->tmpl.Reset(isolate, v8::FunctionTemplate::New(isolate, FunctionTrampoline,
                                                     v8::External::New(isolate, function)));
    if (function && function->_name)
        t->tmpl.Get(isolate)->SetClassName(ToV8(isolate, function->_name));
    return t;
}

void v8_class_template_free(Tv8ClassTemplate classTemplate) {
    delete classTemplate;
}

void v8_global_add_function(Tv8Isolate owner, Tv8ObjectTemplate globalTemplate,
                            const char16_t* name, Tv8FunctionTemplate function) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    globalTemplate->tmpl.Get(isolate)->Set(ToV8(isolate, name), function->tmpl.Get(isolate));
}

std::int32_t v8_function_argument_count(Tv8CallbackInfo info) {
    return Info(info).Length();
}

char16_t* v8_function_argument_get(Tv8Isolate owner, Tv8ContextHandle context, Tv8CallbackInfo info,
                                   std::int32_t index, Tv8Value* cell) {
    v8::Isolate* isolate = owner->isolate;
    v8::Local<v8::Value> value = Info(info)[index];
    // An index or count passed as a small integer needs no context to be read.
    if (cell && cell->_v8VType == V8_TYPE_INT32 && cell->_v8VPtr && value->IsInt32()) {
        Put<std::int32_t>(cell, value.As<v8::Int32>()->Value());
        return nullptr;
    }
    v8::Local<v8::Context> c =
        context ? context->context.Get(isolate) : isolate->GetCurrentContext();
    return FillCell(isolate, c, value, cell);
}

char16_t* v8_function_this_get(Tv8Isolate owner, Tv8ContextHandle context, Tv8CallbackInfo info,
                               Tv8Value* cell) {
    v8::Isolate* isolate = owner->isolate;
    v8::Local<v8::Context> c =
        context ? context->context.Get(isolate) : isolate->GetCurrentContext();
    return FillCell(isolate, c, Info(info).This(), cell);
}

char16_t* v8_function_result_set(Tv8Isolate owner, Tv8ContextHandle context, Tv8CallbackInfo info,
                                 const Tv8Value* cell) {
    v8::Isolate* isolate = owner->isolate;
    v8::Local<v8::Context> c =
        context ? context->context.Get(isolate) : isolate->GetCurrentContext();
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> v;
    if (!ReadCell(isolate, c, cell).ToLocal(&v)) {
        // The script gets the refusal, not an undefined it would take for the value.
        char16_t* error = NewError(isolate, tryCatch.Exception());
        tryCatch.ReThrow();
        return error;
    }
    Info(info).GetReturnValue().Set(v);
    return nullptr;
}

Tv8Handle v8_function_result_promise_resolver(Tv8CallbackInfo info) {
    const TInfo& i = Info(info);
    v8::Isolate* isolate = i.GetIsolate();
    v8::Local<v8::Promise::Resolver> resolver;
    if (!v8::Promise::Resolver::New(isolate->GetCurrentContext()).ToLocal(&resolver))
        return nullptr;
    i.GetReturnValue().Set(resolver->GetPromise());
    return new Tv8HandleRec(isolate, resolver);
}

}  // namespace qz
