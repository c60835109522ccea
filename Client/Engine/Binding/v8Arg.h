// The value cell in which every value crosses the engine library: the library's header
// (Tv8Value), the native value, the code the cell was prepared for, the ownership flag and a raw
// slot through which texts, dates and handles pass. A cell lives on its user's stack:
// prepared (init) or filled (set), handed to the library, read (get), released when it goes.
//
// Which native type goes with which code: numbers, booleans, enumerations and text pointers
// travel in place; TDateTime with V8_TYPE_DATETIME (a script Date); String with 201; std::string
// with 202 (UTF-8) or 601/602 (bytes); Variant with 501; Ref<X> or X* with the object codes
// (a Tv8Object for 301, an interface for 304, a wrapper for 302, 303, 305 to 308 and 600);
// std::vector<E> with the typed-array codes. Native objects cross the library as Tv8Object*.
#pragma once

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Engine/Binding/v8JsObject.h"
#include "Client/Engine/Binding/v8TypeHelper.h"
#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

template <class T>
struct TArg;

namespace detail {
// Raises a plain Exception with the library's text after freeing it.
[[noreturn]] void RaiseLibraryError(char16_t* error);
// Clears the handle of a native object whose script object was collected but not yet given back
// by the engine (its handle is then empty), so that the object counts as having no script object;
// the answer (null when nothing was done) keeps the object alive meanwhile.
Ref<Tv8Object> DropCollectedWrapper(Tv8Object* obj);
// Wraps a native object that has no script object yet (choosing its template, stored back).
void WrapObject(Tv8Context* context, Tv8Object* obj, TClassTemplate*& tmpl);
// Fills a variant cell from `value`, which must stay unchanged until the library has read the
// cell: its text is read where it is held, not copied.
void VariantSet(Tv8Context* context, TArg<Variant>& cell, const Variant& value,
                TClassTemplate*& tmpl);
void VariantGet(Tv8Context* context, TArg<Variant>& cell);
bool IsObjectCode(std::int32_t code);
inline bool IsTypedArray(std::int32_t code) {
    return code >= V8_TYPE_TYPED_ARRAY_FIRST && code <= V8_TYPE_TYPED_ARRAY_LAST;
}
inline Tv8Isolate IsolateOf(Tv8Context* context) {
    return context->Engine()->Isolate();
}

// What a variant cell's value is read from while the library looks at it, besides the value
// itself: its 8-bit text re-encoded as UTF-8 (texts and numeric arrays are read where the value
// holds them). Cells of other types carry nothing of it.
template <bool AVariant>
struct TCellStore {
    void ClearStore() {}
};
template <>
struct TCellStore<true> {
    std::string _bytes;
    void ClearStore() { _bytes.clear(); }
};
}  // namespace detail

template <class T>
struct TArg : Tv8Value, detail::TCellStore<std::is_same_v<T, Variant>> {
    using P = typename detail::Pointee<T>::Type;
    static constexpr bool kObject = !std::is_void_v<P>;
    static constexpr bool kRawPointer = std::is_pointer_v<T> && kObject;

    T _v{};
    std::int32_t _type = 0;
    std::int32_t _flags = 0;
    union {
        double _double;
        std::int64_t _int64;
        void* _pointer;
    };
    TArg() : _int64(0) {}
    // A cell names memory inside itself; a copy would hand the library dangling pointers.
    TArg(const TArg&) : _int64(0) {
        AssertFailed(u"Coppying TArg<T> is not allowed!", __FILE__, __LINE__);
    }
    TArg& operator=(const TArg& other) {
        _op_Assign(other);
        return *this;
    }
    ~TArg() { _op_Finalize(); }

    void _op_Assign(const TArg&) {
        AssertFailed(u"Coppying TArg<T> is not allowed!", __FILE__, __LINE__);
    }

    bool Owner() const { return (_flags & V8_ARG_OBJECT_OWNER) != 0; }

    // Prepares the cell for the library to fill with a value of `code`.
    void init(Tv8Context* /*context*/, std::int32_t code, bool owner) {
        _op_Finalize();
        _type = code;
        _flags = owner ? V8_ARG_OBJECT_OWNER : V8_ARG_OBJECT_REF;
        _int64 = 0;
        _v8VType = code;
        _v8VPtr = nullptr;
        _v8VSize = -1;
        _v8Data = nullptr;
        if constexpr (std::is_same_v<T, Variant>) {
            _v = Variant();
            _v8VPtr = &_int64;  // the library writes the value and its code here
        } else if constexpr (detail::IsVector<T>::value) {
            // The library hands arrays over as a handle; the elements are read one by one.
            _v.clear();
            _v8VType = V8_TYPE_ARRAY;
            _v8VPtr = &_int64;
        } else if constexpr (kObject || std::is_same_v<T, String> ||
                             std::is_same_v<T, std::string>) {
            _v = T{};
            _v8VPtr = &_int64;
        } else {
            if (code == V8_TYPE_DATETIME) {
                _v = T{};
                _v8VPtr = &_int64;
            } else {
                _v8VPtr = &_v;
            }
        }
    }

    // Fills the cell from `value`; `tmpl` receives the template chosen to wrap an object.
    void set(Tv8Context* context, std::int32_t code, TClassTemplate*& tmpl, const T& value) {
        _op_Finalize();
        _v = value;
        fill(context, code, tmpl);
    }
    // The same, taking the value over (a result need not be copied on its way to the script).
    void set(Tv8Context* context, std::int32_t code, TClassTemplate*& tmpl, T&& value) {
        _op_Finalize();
        _v = std::move(value);
        fill(context, code, tmpl);
    }
    // Fills a variant cell from a value it does not hold: `value` must outlive the library's
    // reading of the cell (a member's result held by its receiver during the call).
    void borrow(Tv8Context* context, std::int32_t code, TClassTemplate*& tmpl,
                const Variant& value) {
        static_assert(std::is_same_v<T, Variant>, "only variant cells borrow their value");
        _op_Finalize();
        _type = code;
        Clean();
        detail::VariantSet(context, *this, value, tmpl);
    }

  private:
    void Clean() {
        _flags = 0;
        _int64 = 0;
        _v8VType = V8_TYPE_NONE;
        _v8VPtr = nullptr;
        _v8VSize = -1;
        _v8Data = nullptr;
    }

    void fill(Tv8Context* context, std::int32_t code, TClassTemplate*& tmpl) {
        _type = code;
        Clean();
        if constexpr (std::is_same_v<T, Variant>) {
            detail::VariantSet(context, *this, _v, tmpl);
        } else if constexpr (detail::IsVector<T>::value) {
            SetArray(context, code, tmpl);
        } else if constexpr (std::is_same_v<T, String>) {
            _pointer = const_cast<char16_t*>(_v.c_str());
            _v8VType = code;
            _v8VSize = static_cast<std::int32_t>(_v.size());
            _v8VPtr = &_pointer;
        } else if constexpr (std::is_same_v<T, std::string>) {
            _pointer = _v.data();
            _v8VType = code;
            _v8VSize = static_cast<std::int32_t>(_v.size());
            _v8VPtr = &_pointer;
        } else if constexpr (kObject) {
            if (!_v) return;
            Tv8Object* obj = nullptr;
            if (code == V8_TYPE_INTERFACE) {
                if (auto* b = dynamic_cast<IBaseInterface*>(&*_v))
                    obj = dynamic_cast<Tv8Object*>(b->_obj());
                if (obj) detail::WrapObject(context, obj, tmpl);
            } else if (code == V8_TYPE_OBJECT_EXTERNAL) {
                obj = dynamic_cast<Tv8Object*>(&*_v);
                if (obj) detail::WrapObject(context, obj, tmpl);
            } else {
                obj = dynamic_cast<Tv8JsObject*>(&*_v);
            }
            if (!obj || !obj->js_instance()) return;
            _v8VType = code;
            _v8VPtr = obj->js_instance_ptr();
        } else {
            _v8VType = code;
            if (code == V8_TYPE_DATETIME) {
                _int64 = DateTimeToV8(static_cast<double>(_v));
                _v8VPtr = &_int64;
            } else {
                _v8VPtr = &_v;
            }
        }
    }

  public:
    // Reads what the library put into the cell into `_v`.
    void get(Tv8Context* context) {
        if constexpr (std::is_same_v<T, Variant>) {
            detail::VariantGet(context, *this);
        } else if constexpr (detail::IsVector<T>::value) {
            GetArray(context);
        } else if constexpr (std::is_same_v<T, String>) {
            // Text is taken over from the library's copy rather than copied again.
            if (v8_value_take_text(this, &_v)) return;
            const auto* p = static_cast<const char16_t*>(_pointer);
            if (p && _v8VSize > 0)
                _v.assign(p, static_cast<std::size_t>(_v8VSize));
            else
                _v.clear();
        } else if constexpr (std::is_same_v<T, std::string>) {
            // Bytes are taken over from the library's copy rather than copied again.
            if (v8_value_take_bytes(this, &_v)) return;
            const auto* p = static_cast<const char*>(_pointer);
            if (p && _v8VSize > 0)
                _v.assign(p, static_cast<std::size_t>(_v8VSize));
            else
                _v.clear();
        } else if constexpr (kObject) {
            void* p = _pointer;
            if (!p) return;
            if (_type == V8_TYPE_OBJECT_EXTERNAL || _type == V8_TYPE_INTERFACE) {
                auto* obj = static_cast<Tv8Object*>(p);
                Assign(dynamic_cast<P*>(obj));
            } else if (detail::IsObjectCode(_type)) {
                _pointer = nullptr;  // the wrapper owns the handle from here on
                Ref<Tv8JsObject> w = Tv8JsObject::Create(context, static_cast<Tv8Handle>(p), _type);
                // A new wrapper has no holder but this cell: a plain pointer to it is held (and
                // released with the cell) whatever the ownership flag says, or it would dangle.
                if constexpr (kRawPointer) _flags |= V8_ARG_OBJECT_OWNER;
                Assign(dynamic_cast<P*>(w.get()));
            }
        } else {
            if (_type == V8_TYPE_DATETIME) _v = static_cast<T>(V8ToDateTime(_int64));
        }
    }

    // Releases what the cell holds.
    void _op_Finalize() {
        const std::int32_t t = _type;
        bool clear = false;
        if (t == V8_TYPE_STRING_PTR || t == V8_TYPE_STRING_UTF8_PTR || t == V8_TYPE_STRING ||
            t == V8_TYPE_STRING_UTF8 || t == V8_TYPE_ARRAY_BUFFER ||
            t == V8_TYPE_ARRAY_BUFFER_VIEW || detail::IsTypedArray(t) || t == V8_TYPE_VARIANT)
            clear = true;
        if (clear && _v8Data) v8_value_clear(this);
        if constexpr (kRawPointer) {
            if (Owner() && _v && detail::IsObjectCode(t) && t != V8_TYPE_INTERFACE) {
                T p = _v;
                _v = nullptr;
                p->_Release();
            }
        }
        _v8VPtr = nullptr;
        _v8Data = nullptr;
        this->ClearStore();
        if constexpr (std::is_same_v<T, Variant>)
            _v.Clear();
        else
            _v = T{};
        _type = 0;
    }

    // ---- The sequences around the library's callback functions ------------------------------

    // Throws `error` into the running script as an Error and reports it; frees the text.
    static void check_report_exception(Tv8Context* context, char16_t* error) {
        if (!error) return;
        String text(error);
        v8_error_clear(error);
        context->ThrowException(V8_ERROR, text, true);
    }
    static void function_argument(Tv8Context* context, Tv8CallbackInfo info, std::int32_t index,
                                  TArg& cell, std::int32_t code) {
        cell.init(context, code, true);
        if (char16_t* e = v8_function_argument_get(detail::IsolateOf(context), context->Handle(),
                                                   info, index, &cell))
            detail::RaiseLibraryError(e);
        cell.get(context);
    }
    static void property_value(Tv8Context* context, Tv8CallbackInfo info, Tv8Handle value,
                               TArg& cell, std::int32_t code) {
        cell.init(context, code, true);
        if (char16_t* e = v8_property_value_get(detail::IsolateOf(context), context->Handle(), info,
                                                value, &cell))
            detail::RaiseLibraryError(e);
        cell.get(context);
    }
    static T function_this(Tv8Context* context, Tv8CallbackInfo info) {
        TArg cell;
        cell.init(context, TTypeHelper::GetV8Type<T>(), false);
        if (char16_t* e =
                v8_function_this_get(detail::IsolateOf(context), context->Handle(), info, &cell))
            detail::RaiseLibraryError(e);
        cell.get(context);
        return cell._v;
    }
    static T property_this(Tv8Context* context, Tv8CallbackInfo info) {
        TArg cell;
        cell.init(context, TTypeHelper::GetV8Type<T>(), false);
        if (char16_t* e =
                v8_property_this_get(detail::IsolateOf(context), context->Handle(), info, &cell))
            detail::RaiseLibraryError(e);
        cell.get(context);
        return cell._v;
    }
    static void function_return(Tv8Context* context, Tv8CallbackInfo info, std::int32_t code,
                                TClassTemplate*& tmpl, TArg& cell, const T& value) {
        cell.set(context, code, tmpl, value);
        if (char16_t* e =
                v8_function_result_set(detail::IsolateOf(context), context->Handle(), info, &cell))
            detail::RaiseLibraryError(e);
    }
    static void property_return(Tv8Context* context, Tv8CallbackInfo info, std::int32_t code,
                                TClassTemplate*& tmpl, TArg& cell, const T& value) {
        cell.set(context, code, tmpl, value);
        if (char16_t* e =
                v8_property_value_set(detail::IsolateOf(context), context->Handle(), info, &cell))
            detail::RaiseLibraryError(e);
    }
    static char16_t* function_promise_resolve(Tv8Context* context, Tv8Handle resolver,
                                              std::int32_t code, TClassTemplate*& tmpl, TArg& cell,
                                              const T& value, bool flag) {
        cell.set(context, code, tmpl, value);
        return v8_promise_resolve(detail::IsolateOf(context), context->Handle(), resolver, &cell,
                                  flag);
    }
    // Reads a script value held by native code; a failure is thrown into the running script.
    static void value(Tv8Context* context, Tv8Handle handle, std::int32_t code, TArg& cell,
                      bool owner) {
        cell.init(context, code, owner);
        check_report_exception(context, v8_value_get(detail::IsolateOf(context), context->Handle(),
                                                     nullptr, handle, &cell));
        cell.get(context);
    }

  private:
    template <class U>
    void Assign(U* p) {
        if constexpr (kRawPointer) {
            _v = p;
            if (p && Owner()) p->_AddRef();
        } else {
            _v = T(p);
        }
    }

    static bool AcceptedElement(std::int32_t element) {
        switch (element) {
            case V8_TYPE_STRING_PTR:
            case V8_TYPE_STRING_UTF8_PTR:
            case V8_TYPE_STRING:
            case V8_TYPE_STRING_UTF8:
            case V8_TYPE_OBJECT_EXTERNAL:
            case V8_TYPE_OBJECT_INTERNAL:
            case V8_TYPE_CLASS_CONSTRUCTOR:
            case V8_TYPE_INTERFACE:
            case V8_TYPE_PROMISE:
            case V8_TYPE_FUNCTION:
            case V8_TYPE_MODULE_NAMESPACE:
            case V8_TYPE_VARIANT:
                return true;
            default:
                // Plain elements go one by one as well: the library has no raw typed arrays.
                return element > V8_TYPE_NONE && element <= V8_TYPE_DATETIME;
        }
    }

    void SetArray(Tv8Context* context, std::int32_t code, TClassTemplate*& tmpl) {
        if constexpr (detail::IsVector<T>::value) {
            using E = typename detail::IsVector<T>::Element;
            const std::int32_t element = code & V8_TYPE_TYPED_ARRAY_MASK;
            if (!detail::IsTypedArray(code) || !AcceptedElement(element))
                throw Exception(u"Unsupported array element type");
            const Tv8Isolate isolate = detail::IsolateOf(context);
            const auto count = static_cast<std::int32_t>(_v.size());
            Tv8Handle array = v8_array_new(isolate, context->Handle(), count);
            _pointer = array;
            _v8Data = array;
            _v8VType = V8_TYPE_ARRAY;
            _v8VSize = count;
            _v8VPtr = &_pointer;
            for (std::int32_t i = 0; i < count; ++i) {
                TArg<E> cell;
                cell.set(context, element, tmpl, _v[static_cast<std::size_t>(i)]);
                if (char16_t* e = v8_array_set(isolate, context->Handle(), array, i, &cell))
                    detail::RaiseLibraryError(e);
            }
        }
    }

    void GetArray(Tv8Context* context) {
        if constexpr (detail::IsVector<T>::value) {
            using E = typename detail::IsVector<T>::Element;
            auto array = static_cast<Tv8Handle>(_pointer);
            _v.clear();
            if (!array) return;
            _v8Data = array;  // released with the cell
            const std::int32_t element = _type & V8_TYPE_TYPED_ARRAY_MASK;
            const Tv8Isolate isolate = detail::IsolateOf(context);
            for (std::int32_t i = 0; i < _v8VSize; ++i) {
                TArg<E> cell;
                cell.init(context, element, true);
                if (char16_t* e = v8_array_get(isolate, context->Handle(), array, i, &cell))
                    detail::RaiseLibraryError(e);
                cell.get(context);
                _v.push_back(cell._v);
            }
        }
    }
};

// ---- Members of the wrappers that go through cells -------------------------------------------

namespace detail {
// A synchronous call context of the object's context.
void InitCall(TCallContext& call, Tv8Context* context);
}  // namespace detail

template <class T>
T Tv8ObjectHelper::Get(Tv8Object* obj, const String& name, std::int32_t type) {
    EnsureV8Object(obj);
    Tv8Context* context = obj->js_context();
    TCallContext call;
    detail::InitCall(call, context);
    TArg<T> cell;
    cell.init(context, type, true);
    if (char16_t* e =
            v8_object_get(&call, static_cast<Tv8Handle>(obj->js_instance()), name.c_str(), &cell))
        detail::RaiseLibraryError(e);
    cell.get(context);
    return cell._v;
}

template <class T>
void Tv8ObjectHelper::Set(Tv8Object* obj, const String& name, const T& v, std::int32_t type) {
    EnsureV8Object(obj);
    Tv8Context* context = obj->js_context();
    TCallContext call;
    detail::InitCall(call, context);
    TArg<T> cell;
    TClassTemplate* tmpl = nullptr;
    cell.set(context, type, tmpl, v);
    if (!v8_object_set(&call, static_cast<Tv8Handle>(obj->js_instance()), name.c_str(), &cell))
        call.CheckError();
}

template <class T, class A>
T Tv8ObjectHelper::Call(Tv8Object* obj, const String& name_, const std::vector<A>& a_) {
    EnsureV8Object(obj);
    Tv8Context* context = obj->js_context();
    TCallContext call;
    detail::InitCall(call, context);
    std::vector<TArg<A>> cells(a_.size());
    std::vector<Tv8Value*> args;
    TClassTemplate* tmpl = nullptr;
    for (std::size_t i = 0; i < a_.size(); ++i) {
        cells[i].set(context, TTypeHelper::GetV8Type<A>(), tmpl, a_[i]);
        args.push_back(&cells[i]);
    }
    TArg<T> result;
    result.init(context, TTypeHelper::GetV8Type<T>(), true);
    if (!v8_object_function_call(&call, static_cast<Tv8Handle>(obj->js_instance()), name_.c_str(),
                                 &result, static_cast<std::int32_t>(args.size()),
                                 args.empty() ? nullptr : args.data()))
        call.CheckError();
    result.get(context);
    return result._v;
}

template <class T>
T Tv8Callable::Invoke(Tv8Object* this_, Tv8Value* const* args, std::int32_t count) {
    Tv8Context* context = js_context();
    TCallContext call;
    detail::InitCall(call, context);
    call._resource = _resource;
    TArg<T> result;
    result.init(context, TTypeHelper::GetV8Type<T>(), true);
    if (!v8_function_call(&call, this_ ? static_cast<Tv8Handle>(this_->js_instance()) : nullptr,
                          Handle(), &result, count, count ? args : nullptr))
        call.CheckError();
    result.get(context);
    return result._v;
}

// A call's arguments from native values, in the engine's cells, kept while the call runs.
template <class A>
struct TArgCells {
    std::vector<TArg<A>> cells;
    std::vector<Tv8Value*> ptrs;
    TArgCells(Tv8Context* context, const std::vector<A>& args) : cells(args.size()) {
        TClassTemplate* tmpl = nullptr;
        for (std::size_t i = 0; i < args.size(); ++i) {
            cells[i].set(context, TTypeHelper::GetV8Type<A>(), tmpl, args[i]);
            ptrs.push_back(&cells[i]);
        }
    }
    std::int32_t Count() const { return static_cast<std::int32_t>(ptrs.size()); }
    Tv8Value* const* Data() const { return ptrs.empty() ? nullptr : ptrs.data(); }
};

template <class T, class A>
T Tv8Callable::CallAsFunctionArray(Tv8Object* this_, const std::vector<A>& args) {
    Tv8Context* context = js_context();
    if (this_) Tv8ObjectHelper::EnsureV8Object(this_);
    TArgCells<A> cells(context, args);
    return Invoke<T>(this_, cells.Data(), cells.Count());
}

template <class T, class... A>
T Tv8Callable::CallAsFunction(Tv8Object* this_, const A&... args) {
    static_assert(sizeof...(A) <= 5, "at most five arguments");
    Tv8Context* context = js_context();
    if (this_) Tv8ObjectHelper::EnsureV8Object(this_);
    // One cell per argument, each of the argument's own type.
    std::tuple<TArg<A>...> cells;
    Tv8Value* cellPtrs[sizeof...(A) + 1] = {};
    TClassTemplate* tmpl = nullptr;
    std::size_t n = 0;
    std::apply(
        [&](auto&... cell) {
            ((cell.set(context, TTypeHelper::GetV8Type<A>(), tmpl, args), cellPtrs[n++] = &cell),
             ...);
        },
        cells);
    return Invoke<T>(this_, cellPtrs, static_cast<std::int32_t>(sizeof...(A)));
}

template <class T>
void Tv8PromiseResolver::Resolve(const T& value) {
    Tv8Context* context = js_context();
    TArg<T> cell;
    TClassTemplate* tmpl = nullptr;
    cell.set(context, TTypeHelper::GetV8Type<T>(), tmpl, value);
    if (char16_t* e = v8_promise_resolve(detail::IsolateOf(context), context->Handle(), Handle(),
                                         &cell, false))
        v8_error_clear(e);  // the outcome reaches script through the promise, not here
}

template <class T>
T TV8Array::Get(std::int32_t index) {
    Tv8Context* context = js_context();
    TArg<T> cell;
    cell.init(context, TTypeHelper::GetV8Type<T>(), true);
    if (char16_t* e =
            v8_array_get(detail::IsolateOf(context), context->Handle(), Handle(), index, &cell))
        detail::RaiseLibraryError(e);
    cell.get(context);
    return cell._v;
}

}  // namespace qz
