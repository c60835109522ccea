#include "Client/Engine/Binding/v8Arg.h"

#include <cstring>

#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {
namespace detail {

namespace {

template <class N>
void PutRaw(TArg<Variant>& cell, std::int32_t type, N value) {
    std::memcpy(&cell._int64, &value, sizeof(N));
    cell._v8VType = type;
    cell._v8VPtr = &cell._int64;
}

template <class N>
N TakeRaw(const TArg<Variant>& cell) {
    N value{};
    std::memcpy(&value, &cell._int64, sizeof(N));
    return value;
}

bool IsRawElement(TVarType elem) {
    return (elem >= varSmallint && elem <= varDate) || elem == varBoolean ||
           (elem >= varShortInt && elem <= varUInt64);
}

std::int32_t WrapperCode(TVarType base) {
    switch (base) {
        case varJsObject:
            return V8_TYPE_OBJECT_INTERNAL;
        case varConstructor:
            return V8_TYPE_CLASS_CONSTRUCTOR;
        case varPromise:
            return V8_TYPE_PROMISE;
        case varPromiseResolver:
            return V8_TYPE_PROMISE_RESOLVER;
        case varFunction:
            return V8_TYPE_FUNCTION;
        case varModuleNamespace:
            return V8_TYPE_MODULE_NAMESPACE;
        default:
            return V8_TYPE_ARRAY;
    }
}

// A script array read element by element into an array of variants.
Variant ReadArray(Tv8Context* context, Tv8Handle array, std::int32_t count) {
    Variant out = VarArrayCreate(0, count - 1, varVariant);
    for (std::int32_t i = 0; i < count; ++i) {
        TArg<Variant> element;
        element.init(context, V8_TYPE_VARIANT, false);
        if (char16_t* e = v8_array_get(IsolateOf(context), context->Handle(), array, i, &element))
            RaiseLibraryError(e);
        element.get(context);
        out.SetElement(i, element._v);
    }
    return out;
}

}  // namespace

void VariantSet(Tv8Context* context, TArg<Variant>& cell, const Variant& v, TClassTemplate*& tmpl) {
    const TVarType base = v.BaseType();
    if (v.IsArray()) {
        const TVarType elem = v.ArrayElemType();
        const std::int32_t count = v.ArrayCount();
        if (IsRawElement(elem)) {
            // The cell counts the bytes in 32 bits: wider elements can make more bytes than it
            // holds, refused here before the library makes the script's buffer.
            CheckByteValueSize(static_cast<std::int64_t>(count) *
                               static_cast<std::int64_t>(v.ArrayElemSize()));
            // The library copies the bytes from where the value holds them, which stays
            // unchanged until it has (as its text does): no copy of a value that may be 2 GiB.
            cell._pointer = const_cast<void*>(v.ArrayData());
            // Every element's bytes: a count alone would cut wider elements short.
            cell._v8VSize = static_cast<std::int32_t>(count * v.ArrayElemSize());
            // Bytes reach scripts as a Uint8Array of them (its buffer is the array buffer the
            // other numeric arrays arrive as); wider elements as the array buffer of their bytes.
            cell._v8VType = elem == varByte ? V8_TYPE_ARRAY_BUFFER_VIEW : V8_TYPE_ARRAY_BUFFER;
            cell._v8VPtr = &cell._pointer;
            return;
        }
        const Tv8Isolate isolate = IsolateOf(context);
        Tv8Handle array = v8_array_new(isolate, context->Handle(), count);
        cell._pointer = array;
        cell._v8Data = array;
        cell._v8VSize = count;
        cell._v8VType = V8_TYPE_ARRAY;
        cell._v8VPtr = &cell._pointer;
        for (std::int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i) {
            TArg<Variant> element;
            element.set(context, V8_TYPE_VARIANT, tmpl, v.GetElement(i));
            if (char16_t* e = v8_array_set(isolate, context->Handle(), array, i, &element))
                RaiseLibraryError(e);
        }
        return;
    }
    switch (base) {
        case varEmpty:
        case varNull:
            return;
        case varSmallint:
            return PutRaw<std::int16_t>(cell, V8_TYPE_INT16,
                                        static_cast<std::int16_t>(v.AsInt32()));
        case varInteger:
            return PutRaw<std::int32_t>(cell, V8_TYPE_INT32, v.AsInt32());
        case varSingle:
            return PutRaw<float>(cell, V8_TYPE_FLOAT, static_cast<float>(v.AsDouble()));
        case varDouble:
            return PutRaw<double>(cell, V8_TYPE_DOUBLE, v.AsDouble());
        case varCurrency:
            return PutRaw<double>(cell, V8_TYPE_DOUBLE, v.AsCurrency().ToDouble());
        case varDate:
            return PutRaw<std::int64_t>(cell, V8_TYPE_DATETIME, DateTimeToV8(v.AsDateTime()));
        case varBoolean:
            return PutRaw<bool>(cell, V8_TYPE_BOOL, v.AsBool());
        case varShortInt:
            return PutRaw<std::int8_t>(cell, V8_TYPE_INT8, static_cast<std::int8_t>(v.AsInt32()));
        case varByte:
            return PutRaw<std::uint8_t>(cell, V8_TYPE_UINT8,
                                        static_cast<std::uint8_t>(v.AsInt32()));
        case varWord:
            return PutRaw<std::uint16_t>(cell, V8_TYPE_UINT16,
                                         static_cast<std::uint16_t>(v.AsInt32()));
        case varLongWord:
            return PutRaw<std::uint32_t>(cell, V8_TYPE_UINT32,
                                         static_cast<std::uint32_t>(v.AsInt64()));
        case varInt64:
            return PutRaw<std::int64_t>(cell, V8_TYPE_INT64, v.AsInt64());
        case varUInt64:
            return PutRaw<std::uint64_t>(cell, V8_TYPE_UINT64, v.AsUInt64());
        case varOleStr:
        case varUString:
            // The library copies the text into the script's string straight from where the
            // value holds it; text held by reference goes over as UTF-8, like 8-bit text.
            // The view neither copies nor changes the value, so a value shared between
            // threads (a table cell kept in its arena) is only read here.
            if (v.VarType() == base) {
                const StringView text = v.HeldTextView();
                cell._v8VSize = static_cast<std::int32_t>(text.size());
                return PutRaw<const char16_t*>(cell, V8_TYPE_STRING,
                                               text.empty() ? u"" : text.data());
            }
            [[fallthrough]];
        case varString:
            // 8-bit text is Windows-1252; the library reads UTF-8, so it goes over re-encoded.
            cell._bytes = StringToUtf8(v.AsString());
            cell._v8VSize = static_cast<std::int32_t>(cell._bytes.size());
            return PutRaw<const char*>(cell, V8_TYPE_STRING_UTF8, cell._bytes.c_str());
        case varDispatch:
        case varUnknown:
        case varObject: {
            Tv8Object* obj = TTypeHelper::VariantAsObject<Tv8Object>(v);
            if (!obj) return;
            WrapObject(context, obj, tmpl);
            cell._v8VType = V8_TYPE_OBJECT_EXTERNAL;
            cell._v8VPtr = obj->js_instance_ptr();
            return;
        }
        default:
            if (base >= varJsObject && base <= varArrayObject && v.IsCustom()) {
                Tv8JsObject* w = TTypeHelper::VariantAsObject<Tv8JsObject>(v);
                if (!w || !w->js_instance()) return;
                cell._v8VType = WrapperCode(base);
                cell._v8VPtr = w->js_instance_ptr();
                return;
            }
            AssertFailed(u"Not supported variant type", __FILE__, __LINE__);
    }
}

void VariantGet(Tv8Context* context, TArg<Variant>& cell) {
    Variant& v = cell._v;
    switch (cell._v8VType) {
        case V8_TYPE_BOOL:
            v = Variant(TakeRaw<bool>(cell));
            break;
        case V8_TYPE_INT8:
            v = Variant(TakeRaw<signed char>(cell));
            break;
        case V8_TYPE_UINT8:
            v = Variant(TakeRaw<unsigned char>(cell));
            break;
        case V8_TYPE_INT16:
            v = Variant(TakeRaw<short>(cell));
            break;
        case V8_TYPE_UINT16:
            v = Variant(TakeRaw<unsigned short>(cell));
            break;
        case V8_TYPE_INT32:
            v = Variant(TakeRaw<int>(cell));
            break;
        case V8_TYPE_UINT32:
            v = Variant(TakeRaw<unsigned>(cell));
            break;
        case V8_TYPE_INT64:
            v = Variant(TakeRaw<long long>(cell));
            break;
        case V8_TYPE_UINT64:
            v = Variant(TakeRaw<unsigned long long>(cell));
            break;
        case V8_TYPE_FLOAT:
            v = Variant(TakeRaw<float>(cell));
            break;
        case V8_TYPE_DOUBLE:
            v = Variant(TakeRaw<double>(cell));
            break;
        case V8_TYPE_DATETIME:
            v = Variant::FromDate(V8ToDateTime(TakeRaw<std::int64_t>(cell)));
            break;
        case V8_TYPE_STRING: {
            // Taken over from the library's copy: a text may be hundreds of megabytes.
            String text;
            if (v8_value_take_text(&cell, &text)) {
                v = Variant(std::move(text));
                break;
            }
            const auto* p = TakeRaw<const char16_t*>(cell);
            v = Variant(p && cell._v8VSize > 0 ? String(p, static_cast<std::size_t>(cell._v8VSize))
                                               : String());
            break;
        }
        case V8_TYPE_OBJECT_EXTERNAL:
        case V8_TYPE_INTERFACE: {
            auto* obj = static_cast<Tv8Object*>(TakeRaw<void*>(cell));
            v = Variant(Ref<IInterface>(obj ? static_cast<IBaseInterface*>(obj) : nullptr));
            break;
        }
        case V8_TYPE_OBJECT_INTERNAL:
        case V8_TYPE_CLASS_CONSTRUCTOR:
        case V8_TYPE_PROMISE:
        case V8_TYPE_PROMISE_RESOLVER:
        case V8_TYPE_FUNCTION:
        case V8_TYPE_MODULE_NAMESPACE: {
            auto h = static_cast<Tv8Handle>(TakeRaw<void*>(cell));
            cell._int64 = 0;  // the wrapper owns the handle from here on
            if (h) v = Tv8JsObject::Create(context, h, cell._v8VType)->AsVariant();
            break;
        }
        case V8_TYPE_ARRAY: {
            const auto h = static_cast<Tv8Handle>(TakeRaw<void*>(cell));
            v = ReadArray(context, h, cell._v8VSize);
            break;
        }
        case V8_TYPE_ARRAY_BUFFER:
        case V8_TYPE_ARRAY_BUFFER_VIEW: {
            // The bytes the library copied out of the script's buffer are taken over as they
            // are: a byte value at its limit is 2 GiB.
            std::string bytes;
            if (v8_value_take_bytes(&cell, &bytes)) {
                v = VarArrayTakeBytes(std::move(bytes));
                break;
            }
            const auto* p = TakeRaw<const char*>(cell);
            v = VarArrayFromBytes(
                std::string_view(p ? p : "", p ? static_cast<std::size_t>(cell._v8VSize) : 0));
            break;
        }
        default:
            v = Variant();
            break;
    }
}

}  // namespace detail
}  // namespace qz
