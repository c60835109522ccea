#include "Common/Foundation/Serialization/JSONSerializationContext.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"

namespace qz {

namespace {

// Full stop as decimal separator and no thousand separator, whatever the machine's locale.
const TFormatSettings& DotSettings() {
    static const TFormatSettings fs = [] {
        TFormatSettings s;
        s.DecimalSeparator = u'.';
        s.ThousandSeparator = u'\uFFFF';
        return s;
    }();
    return fs;
}

[[noreturn]] void UnsupportedVariant() {
    throw Exception(String(u"Serialization: Unsupported variant type"));
}

[[noreturn]] void NotAnInteger(const String& text) {
    throw EConvertError(Format(u"'%s' is not a valid integer value", {text}));
}

// A decimal integer: optional minus sign and digits, nothing else.
bool ParseDecimal(const String& text, bool& negative, std::uint64_t& magnitude) {
    std::size_t i = 0;
    negative = false;
    if (i < text.size() && text[i] == u'-') {
        negative = true;
        ++i;
    }
    if (i >= text.size()) return false;
    magnitude = 0;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < u'0' || c > u'9') return false;
        std::uint64_t d = static_cast<std::uint64_t>(c - u'0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    return true;
}

bool TryDecimalInt64(const String& text, std::int64_t& out) {
    bool negative;
    std::uint64_t mag;
    if (!ParseDecimal(text, negative, mag)) return false;
    if (negative) {
        if (mag > std::uint64_t{1} << 63) return false;
        out = static_cast<std::int64_t>(0 - mag);
    } else {
        if (mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(mag);
    }
    return true;
}

std::int64_t DecimalInt64(const String& text) {
    std::int64_t v;
    if (!TryDecimalInt64(text, v)) NotAnInteger(text);
    return v;
}

std::uint64_t DecimalUInt64(const String& text) {
    bool negative;
    std::uint64_t mag;
    if (!ParseDecimal(text, negative, mag)) NotAnInteger(text);
    if (negative) {
        // A negative text wraps as the 64-bit conversion does.
        if (mag > std::uint64_t{1} << 63) NotAnInteger(text);
        return 0 - mag;
    }
    return mag;
}

// 8-bit text: its bytes as UTF-8 when they are UTF-8, else through Windows-1252 so that no
// character is lost.
String AnsiText(const std::string& bytes) {
    return Utf8OrAnsiToString(bytes);
}

String HexText(const void* data, std::size_t size) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    String out;
    out.reserve(size * 2);
    auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[p[i] >> 4]);
        out.push_back(kHex[p[i] & 0xF]);
    }
    return out;
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Two hexadecimal digits per byte; raises EConvertError for any other text.
std::string HexBytes(const String& text) {
    if (text.size() % 2 != 0)
        throw EConvertError(Format(u"'%s' is not a valid hexadecimal byte text", {text}));
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            throw EConvertError(Format(u"'%s' is not a valid hexadecimal byte text", {text}));
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

String DateText(TDateTime local) {
    return DateTimeToISO8601(SerializerLocalToUTC(local));
}

struct TypeWord {
    TVarType code;
    const char16_t* written;
    const char16_t* read;
};

// Written words by code, and the codes the words read back as.
const TypeWord kTypeWords[] = {
    {varEmpty, u"empty", u"empty"},
    {varNull, u"null", u"null"},
    {varSmallint, u"small", u"small"},
    {varInteger, u"int", u"int"},
    {varSingle, u"single", u"single"},
    {varDouble, u"double", u"double"},
    {varCurrency, u"currency", u"currency"},
    {varDate, u"date", u"date"},
    {varOleStr, u"string", u"oleString"},
    {varBoolean, u"bool", u"bool"},
    {varVariant, u"variant", u"variant"},
    {varShortInt, u"short", u"short"},
    {varByte, u"byte", u"byte"},
    {varWord, u"word", u"word"},
    {varLongWord, u"uint32", u"uint32"},
    {varInt64, u"int64", u"int64"},
    {varUInt64, u"uint64", u"uint64"},
    {varString, u"string", u"ansiString"},
    {varUString, u"string", u"string"},
};

const char16_t* WordOf(TVarType code) {
    for (const TypeWord& w : kTypeWords)
        if (w.code == code) return w.written;
    UnsupportedVariant();
}

TVarType CodeOf(const String& word) {
    for (const TypeWord& w : kTypeWords)
        if (word == w.read) return w.code;
    UnsupportedVariant();
}

// A JSON number read into a variant: whole numbers as 64-bit integers, others as doubles. An
// integer literal keeps every digit (no detour through a double).
Variant NumberVariant(const std::string& text) {
    String t = Ascii(text);
    std::int64_t i;
    if (TryDecimalInt64(t, i)) return Variant(static_cast<long long>(i));
    bool negative;
    std::uint64_t mag;
    if (ParseDecimal(t, negative, mag) && !negative)
        return Variant(static_cast<unsigned long long>(mag));
    double d;
    if (TryStrToFloat(t, d, DotSettings())) {
        if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return Variant(static_cast<long long>(d));
        return Variant(d);
    }
    return Variant(static_cast<long long>(DecimalInt64(t)));
}

std::unique_ptr<TJSONValue> IntNumber(std::int64_t v) {
    return TJSONValue::MakeNumber(StringToUtf8(IntToStr(v)));
}

}  // namespace

String JSONFloatText(double value) {
    return FloatToStr(value, DotSettings());
}

// ---- construction and the table of forms -------------------------------------------------

TJSONSerializationContext::TJSONSerializationContext(TSerializationOptions options)
    : TSerializationContext(options), fRoot(TJSONValue::MakeObject()) {}

TJSONSerializationContext::~TJSONSerializationContext() = default;

const TSerializationContextClass& TJSONSerializationContext::Class() {
    static const TSerializationContextClass cls{
        "TJSONSerializationContext",
        [](TSerializationOptions o) -> std::unique_ptr<TSerializationContext> {
            return std::make_unique<TJSONSerializationContext>(o);
        }};
    return cls;
}

void RegisterJSONSerializationContext() {
    RegisterSerializationContextClass(TSerializationForm::JSON,
                                      &TJSONSerializationContext::Class());
}

TJSONValue* TJSONSerializationContext::Node(TSerializationHandle h) const {
    return h ? static_cast<TJSONValue*>(h) : fRoot.get();
}

TJSONValue* TJSONSerializationContext::Member(TSerializationHandle block,
                                              std::int32_t index) const {
    return Node(block)->MemberValue(index);
}

TSerializationHandle TJSONSerializationContext::Add(TSerializationHandle block,
                                                    std::string_view name,
                                                    std::unique_ptr<TJSONValue> value) {
    return Node(block)->Add(Utf8ToString(name), std::move(value));
}

TSerializationOptions TJSONSerializationContext::SupportedOptions() {
    return {TSerializationOption::soPreferText, TSerializationOption::soIgnoreDefaults,
            TSerializationOption::soIgnoreEmptyValues};
}

void TJSONSerializationContext::SetSignature(const TSerializationSignature& signature) {
    if (!fOptions.Contains(TSerializationOption::soSignature)) return;
    auto sig = TJSONValue::MakeObject();
    sig->Add(u"version", TJSONValue::MakeString(AnsiText(signature.Version)));
    sig->Add(u"className", TJSONValue::MakeString(AnsiText(signature.ClassName)));
    fRoot->Add(u"signature", std::move(sig));
}

void TJSONSerializationContext::GetSignature(TSerializationSignature& signature) {
    TJSONValue* sig = fRoot->Find(u"signature");
    if (!sig) return;
    if (TJSONValue* v = sig->Find(u"version")) signature.Version = StringToUtf8(v->Text());
    if (TJSONValue* c = sig->Find(u"className")) signature.ClassName = StringToUtf8(c->Text());
}

// ---- writing values ----------------------------------------------------------------------

TSerializationHandle TJSONSerializationContext::WriteElementBoolean(TSerializationHandle block,
                                                                    std::string_view name,
                                                                    bool value,
                                                                    TSerializationAtributes) {
    return Add(block, name, TJSONValue::MakeBoolean(value));
}

TSerializationHandle TJSONSerializationContext::WriteElementInt32(TSerializationHandle block,
                                                                  std::string_view name,
                                                                  std::int32_t value,
                                                                  TSerializationAtributes) {
    return Add(block, name, IntNumber(value));
}

TSerializationHandle TJSONSerializationContext::WriteElementUInt32(TSerializationHandle block,
                                                                   std::string_view name,
                                                                   std::uint32_t value,
                                                                   TSerializationAtributes) {
    return Add(block, name, IntNumber(value));
}

TSerializationHandle TJSONSerializationContext::WriteElementInt64(TSerializationHandle block,
                                                                  std::string_view name,
                                                                  std::int64_t value,
                                                                  TSerializationAtributes) {
    return Add(block, name, IntNumber(value));
}

TSerializationHandle TJSONSerializationContext::WriteElementUInt64(TSerializationHandle block,
                                                                   std::string_view name,
                                                                   std::uint64_t value,
                                                                   TSerializationAtributes) {
    return Add(block, name, TJSONValue::MakeNumber(StringToUtf8(UIntToStr(value))));
}

TSerializationHandle TJSONSerializationContext::WriteElementDateTime(TSerializationHandle block,
                                                                     std::string_view name,
                                                                     TDateTime value,
                                                                     TSerializationAtributes) {
    return Add(block, name, TJSONValue::MakeString(DateText(value)));
}

TSerializationHandle TJSONSerializationContext::WriteElementDouble(TSerializationHandle block,
                                                                   std::string_view name,
                                                                   double value,
                                                                   TSerializationAtributes) {
    return Add(block, name, TJSONValue::MakeString(JSONFloatText(value)));
}

TSerializationHandle TJSONSerializationContext::WriteElementAnsiChar(TSerializationHandle block,
                                                                     std::string_view name,
                                                                     char value,
                                                                     TSerializationAtributes) {
    return Add(block, name, TJSONValue::MakeString(AnsiText(std::string(1, value))));
}

TSerializationHandle TJSONSerializationContext::WriteElementWideChar(TSerializationHandle block,
                                                                     std::string_view name,
                                                                     char16_t value,
                                                                     TSerializationAtributes) {
    return Add(block, name, TJSONValue::MakeString(String(1, value)));
}

TSerializationHandle TJSONSerializationContext::WriteElementAnsiString(TSerializationHandle block,
                                                                       std::string_view name,
                                                                       const std::string& value,
                                                                       TSerializationAtributes) {
    return Add(block, name, TJSONValue::MakeString(AnsiText(value)));
}

TSerializationHandle TJSONSerializationContext::WriteElementString(TSerializationHandle block,
                                                                   std::string_view name,
                                                                   const String& value,
                                                                   TSerializationAtributes) {
    return Add(block, name, TJSONValue::MakeString(value));
}

TSerializationHandle TJSONSerializationContext::WriteElementWideString(TSerializationHandle block,
                                                                       std::string_view name,
                                                                       const String& value,
                                                                       TSerializationAtributes) {
    return Add(block, name, TJSONValue::MakeString(value));
}

TSerializationHandle TJSONSerializationContext::WriteElementVariant(TSerializationHandle block,
                                                                    std::string_view name,
                                                                    const Variant& value,
                                                                    TSerializationAtributes) {
    if (!value.IsArray() && value.BaseType() == varUnknown)
        return WritePropertyObject(block, name, value.InterfaceObject());
    return Add(block, name, WriteVariant(value));
}

TSerializationHandle TJSONSerializationContext::WriteElementBytes(TSerializationHandle block,
                                                                  std::string_view name,
                                                                  const void* data,
                                                                  std::int32_t size,
                                                                  TSerializationAtributes) {
    return Add(
        block, name,
        TJSONValue::MakeString(HexText(data, size > 0 ? static_cast<std::size_t>(size) : 0)));
}

std::unique_ptr<TJSONValue> TJSONSerializationContext::WriteVariant(const Variant& value) {
    const bool simple = fOptions.Contains(TSerializationOption::soSimpleVariant);
    if (value.IsArray()) {
        if (value.IsByRef()) UnsupportedVariant();
        const TVarType elem = value.ArrayElemType();
        const char16_t* word = WordOf(elem);
        std::unique_ptr<TJSONValue> content;
        const std::int32_t count = value.ArrayCount();
        if (elem == varOleStr || elem == varString || elem == varUString) {
            content = TJSONValue::MakeArray();
            for (std::int32_t i = 0; i < count; ++i)
                content->Append(
                    TJSONValue::MakeString(value.GetElement(value.ArrayLowBound() + i).AsString()));
        } else if (elem == varVariant) {
            content = TJSONValue::MakeArray();
            for (std::int32_t i = 0; i < count; ++i) {
                Variant e = value.GetElement(value.ArrayLowBound() + i);
                if (!e.IsArray() && e.IsInterface())
                    throw Exception(
                        String(u"Serialization: Unsupported nested variant IUnknown type"));
                content->Append(WriteVariant(e));
            }
        } else {
            if (value.ArrayData() == nullptr && count > 0) UnsupportedVariant();
            content = TJSONValue::MakeString(HexText(
                value.ArrayData(), static_cast<std::size_t>(count) * value.ArrayElemSize()));
        }
        if (simple) return content;
        auto obj = TJSONValue::MakeObject();
        obj->Add(u"kind", TJSONValue::MakeString(u"array"));
        obj->Add(u"type", TJSONValue::MakeString(word));
        obj->Add(u"value", std::move(content));
        return obj;
    }
    switch (value.BaseType()) {
        case varEmpty:
        case varNull:
            return TJSONValue::MakeNull();
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            return IntNumber(value.AsInt32());
        case varSingle:
        case varDouble:
        case varCurrency: {
            double d = value.AsDouble();
            if (!std::isfinite(d))
                throw EConvertError(
                    Format(u"Serialization: the number %s has no JSON form", {JSONFloatText(d)}));
            String text = JSONFloatText(d);
            if (text.find(u'.') == String::npos && text.find(u'E') == String::npos) text += u".0";
            return TJSONValue::MakeNumber(StringToUtf8(text));
        }
        case varDate: {
            double d = value.AsDouble();
            if (IsNoDate(d)) return TJSONValue::MakeNull();
            if (simple) return TJSONValue::MakeString(DateText(d));
            auto obj = TJSONValue::MakeObject();
            obj->Add(u"type", TJSONValue::MakeString(u"date"));
            obj->Add(u"value", TJSONValue::MakeString(DateText(d)));
            return obj;
        }
        case varOleStr:
        case varUString:
            return TJSONValue::MakeString(value.AsString());
        case varString:
            return TJSONValue::MakeString(AnsiText(value.AsAnsi()));
        case varBoolean:
            return TJSONValue::MakeBoolean(value.AsBool());
        case varLongWord:
        case varInt64:
            return IntNumber(value.AsInt64());
        case varUInt64:
            return TJSONValue::MakeNumber(StringToUtf8(UIntToStr(value.AsUInt64())));
        case varUnknown:
            throw Exception(String(u"Serialization: Unsupported nested variant IUnknown type"));
        default:
            UnsupportedVariant();
    }
}

// ---- blocks and lists --------------------------------------------------------------------

TSerializationHandle TJSONSerializationContext::WriteBlockBegin(TSerializationHandle element,
                                                                std::string_view name, std::int32_t,
                                                                TSerializationAtributes) {
    return Add(element, name, TJSONValue::MakeObject());
}

void TJSONSerializationContext::WriteBlockEnd(TSerializationHandle, std::string_view) {}

void TJSONSerializationContext::DeleteBlock(TSerializationHandle parent, std::string_view name) {
    Node(parent)->Remove(Utf8ToString(name));
}

TSerializationHandle TJSONSerializationContext::WriteListBegin(TSerializationHandle parent,
                                                               std::string_view name, std::int32_t,
                                                               TSerializationAtributes) {
    return Add(parent, name, TJSONValue::MakeArray());
}

TSerializationHandle TJSONSerializationContext::WriteListElementBegin(TSerializationHandle list,
                                                                      std::string_view,
                                                                      std::int32_t,
                                                                      TSerializationAtributes) {
    TJSONValue* l = Node(list);
    QZ_ASSERT(l->IsArray(), u"JSON list element added to a value that is not a list");
    return l->Append(TJSONValue::MakeObject());
}

TSerializationHandle TJSONSerializationContext::WriteListElementEnd(TSerializationHandle element) {
    return element;
}

void TJSONSerializationContext::WriteListEnd(TSerializationHandle) {}

// ---- reading -----------------------------------------------------------------------------

TSerializationHandle TJSONSerializationContext::GetElementInfo(
    TSerializationHandle block, TSerializationChildElementInfo& info) {
    TJSONValue* v = Node(block);
    info.Count = v->Count();
    info.Attr = {};
    return v;
}

TSerializationHandle TJSONSerializationContext::GetChildElementInfo(
    TSerializationHandle block, std::int32_t index, TSerializationChildElementInfo& info) {
    TJSONValue* b = Node(block);
    TJSONValue* child = b->MemberValue(index);
    if (!child) return nullptr;
    std::string name = StringToUtf8(b->Key(index));
    if (name.size() > 255) name.resize(255);
    info.Name = std::move(name);
    info.Count = child->Count();
    info.Attr = {};
    return child;
}

bool TJSONSerializationContext::IsElementEmpty(TSerializationHandle block) {
    TJSONValue* v = Node(block);
    if (v->IsArray() || v->IsObject()) return v->Count() == 0;
    return true;
}

TSerializationHandle TJSONSerializationContext::ReadBlockBegin(TSerializationHandle block) {
    return Node(block);
}
TSerializationHandle TJSONSerializationContext::ReadBlockEnd(TSerializationHandle block) {
    return Node(block);
}

TSerializationHandle TJSONSerializationContext::ReadListBegin(TSerializationHandle block,
                                                              std::string_view name,
                                                              std::int32_t& count) {
    count = 0;
    TJSONValue* v = Node(block)->Find(Utf8ToString(name));
    if (v && v->IsArray()) count = v->Count();
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadListElementBegin(TSerializationHandle list,
                                                                     std::int32_t index) {
    TJSONValue* l = Node(list);
    return l->IsArray() ? l->Element(index) : nullptr;
}

TSerializationHandle TJSONSerializationContext::ReadListElementEnd(TSerializationHandle element) {
    return Node(element);
}
TSerializationHandle TJSONSerializationContext::ReadListEnd(TSerializationHandle block) {
    return Node(block);
}

TSerializationHandle TJSONSerializationContext::ReadElementBoolean(TSerializationHandle block,
                                                                   std::int32_t index,
                                                                   bool& value) {
    TJSONValue* v = Member(block, index);
    if (v && v->Kind() == TJSONKind::Boolean) value = v->BooleanValue();
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementInt32(TSerializationHandle block,
                                                                 std::int32_t index,
                                                                 std::int32_t& value) {
    TJSONValue* v = Member(block, index);
    if (v) value = static_cast<std::int32_t>(DecimalInt64(v->Text()));
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementUInt32(TSerializationHandle block,
                                                                  std::int32_t index,
                                                                  std::uint32_t& value) {
    TJSONValue* v = Member(block, index);
    if (v) value = static_cast<std::uint32_t>(DecimalInt64(v->Text()));
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementInt64(TSerializationHandle block,
                                                                 std::int32_t index,
                                                                 std::int64_t& value) {
    TJSONValue* v = Member(block, index);
    if (v) value = DecimalInt64(v->Text());
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementUInt64(TSerializationHandle block,
                                                                  std::int32_t index,
                                                                  std::uint64_t& value) {
    TJSONValue* v = Member(block, index);
    if (v) value = DecimalUInt64(v->Text());
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementDateTime(TSerializationHandle block,
                                                                    std::int32_t index,
                                                                    TDateTime& value) {
    TJSONValue* v = Member(block, index);
    if (v) {
        TDateTime utc;
        // A text that is no date reads as no date, never as what the target held.
        value = TryISO8601ToDateTime(v->Text(), utc) ? SerializerUTCToLocal(utc) : NullDate;
    }
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementDouble(TSerializationHandle block,
                                                                  std::int32_t index,
                                                                  double& value) {
    TJSONValue* v = Member(block, index);
    if (v) value = StrToFloat(v->Text(), DotSettings());
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementAnsiChar(TSerializationHandle block,
                                                                    std::int32_t index,
                                                                    char& value) {
    TJSONValue* v = Member(block, index);
    if (v) {
        String t = v->Text();
        if (!t.empty()) value = static_cast<char>(t[0] & 0xFF);
    }
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementWideChar(TSerializationHandle block,
                                                                    std::int32_t index,
                                                                    char16_t& value) {
    TJSONValue* v = Member(block, index);
    if (v) {
        String t = v->Text();
        if (!t.empty()) value = t[0];
    }
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementAnsiString(TSerializationHandle block,
                                                                      std::int32_t index,
                                                                      std::string& value) {
    TJSONValue* v = Member(block, index);
    if (v) value = StringToAnsi(v->Text());
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementString(TSerializationHandle block,
                                                                  std::int32_t index,
                                                                  String& value) {
    TJSONValue* v = Member(block, index);
    if (v) value = v->Text();
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementWideString(TSerializationHandle block,
                                                                      std::int32_t index,
                                                                      String& value) {
    return ReadElementString(block, index, value);
}

TSerializationHandle TJSONSerializationContext::ReadElementVariant(TSerializationHandle block,
                                                                   std::int32_t index,
                                                                   Variant& value) {
    TJSONValue* v = Member(block, index);
    if (v) value = ReadVariant(*v);
    return v;
}

TSerializationHandle TJSONSerializationContext::ReadElementBytes(TSerializationHandle block,
                                                                 std::int32_t index,
                                                                 std::string& value) {
    TJSONValue* v = Member(block, index);
    if (v) value = HexBytes(v->Text());
    return v;
}

Variant TJSONSerializationContext::ReadVariant(const TJSONValue& value) {
    switch (value.Kind()) {
        case TJSONKind::Number:
            return NumberVariant(value.NumberText());
        case TJSONKind::String:
            return Variant(value.StringValue());
        case TJSONKind::Null:
            return Variant::Null();
        case TJSONKind::Boolean:
            return Variant(value.BooleanValue());
        case TJSONKind::Array: {
            const std::int32_t count = value.Count();
            if (count > 0 && (value.Element(0)->IsObject() || value.Element(0)->IsArray()))
                return Variant(Utf8ToString(WriteJSON(value, false)));
            Variant a = VarArrayCreate(0, count - 1, varVariant);
            for (std::int32_t i = 0; i < count; ++i)
                a.SetElement(i, ReadVariant(*value.Element(i)));
            return a;
        }
        case TJSONKind::Object:
            break;
    }
    const TJSONValue* v = value.Find(u"value");
    if (!v) return Variant(Utf8ToString(WriteJSON(value, false)));
    const TJSONValue* kind = value.Find(u"kind");
    const TJSONValue* typeWord = value.Find(u"type");
    const TVarType code = typeWord ? CodeOf(typeWord->Text()) : varUString;
    const bool isArray = kind && kind->Text() == u"array";

    if (!isArray) {
        switch (v->Kind()) {
            case TJSONKind::Number:
                return NumberVariant(v->NumberText());
            case TJSONKind::Null:
                return Variant::Null();
            case TJSONKind::Boolean:
                return Variant(v->BooleanValue());
            case TJSONKind::String:
                break;
            default:
                return Variant();
        }
        const String& text = v->StringValue();
        switch (code) {
            case varEmpty:
                return Variant();
            case varNull:
                return Variant::Null();
            case varSmallint:
                return Variant(static_cast<short>(DecimalInt64(text)));
            case varInteger:
                return Variant(static_cast<int>(DecimalInt64(text)));
            case varShortInt:
                return Variant(static_cast<signed char>(DecimalInt64(text)));
            case varByte:
                return Variant(static_cast<unsigned char>(DecimalInt64(text)));
            case varWord:
                return Variant(static_cast<unsigned short>(DecimalInt64(text)));
            case varSingle:
            case varDouble:
            case varCurrency:
                return Variant(StrToFloat(text, DotSettings()));
            case varDate: {
                TDateTime utc;
                if (!TryISO8601ToDateTime(text, utc)) return Variant();
                return Variant::FromDate(SerializerUTCToLocal(utc));
            }
            case varOleStr:
            case varVariant:
                return Variant::FromOleStr(text);
            case varBoolean:
                return Variant(StrToBool(text));
            case varLongWord:
            case varInt64:
                return Variant(static_cast<long long>(DecimalInt64(text)));
            case varUInt64:
                return Variant(static_cast<unsigned long long>(DecimalUInt64(text)));
            case varString:
                return Variant::FromAnsi(StringToAnsi(text));
            case varUString:
                return Variant(text);
            default:
                return Variant();
        }
    }

    if (code == varOleStr || code == varString || code == varUString) {
        if (!v->IsArray()) return Variant();
        Variant a = VarArrayCreate(0, v->Count() - 1, code);
        for (std::int32_t i = 0; i < v->Count(); ++i)
            a.SetElement(i, Variant(v->Element(i)->Text()));
        return a;
    }
    if (code == varVariant) {
        if (!v->IsArray()) return Variant();
        Variant a = VarArrayCreate(0, v->Count() - 1, varVariant);
        for (std::int32_t i = 0; i < v->Count(); ++i) a.SetElement(i, ReadVariant(*v->Element(i)));
        return a;
    }
    const std::size_t size = VarArrayRawElemSize(code);
    if (size == 0) UnsupportedVariant();  // "empty" and "null" arrays have no elements to hold
    if (v->Kind() != TJSONKind::String) return VarArrayCreate(0, -1, code);
    std::string bytes = HexBytes(v->StringValue());
    const std::int32_t count = static_cast<std::int32_t>(bytes.size() / size);
    Variant a = VarArrayCreate(0, count - 1, code);
    if (count > 0) std::memcpy(a.ArrayData(), bytes.data(), static_cast<std::size_t>(count) * size);
    return a;
}

// ---- stream ------------------------------------------------------------------------------

namespace {

// An instance whose document is nothing but its list: written as a bare array.
bool IsListLike(TObject* instance) {
    if (!instance) return false;
    if (!instance->ClassType() || !instance->ClassType()->HasPublishedProperties()) return true;
    auto* list = dynamic_cast<IListSerialization*>(instance);
    return list && list->_IsSimpleList();
}

std::string ListName(TObject* instance) {
    String name = u"items";
    if (auto* s = dynamic_cast<ISerialization*>(instance)) name = s->_MapProperty(name, true);
    return StringToUtf8(name);
}

bool IsBlank(const std::string& text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

void TJSONSerializationContext::Prepare(TStream&, TObject*) {}

void TJSONSerializationContext::Read(TStream& stream, TObject* instance) {
    const std::int64_t start = stream.Position();
    char first = 0;
    const bool hasByte = stream.Read(&first, 1) == 1;
    stream.Position(start);
    const bool listShaped = hasByte && first == '[' && IsListLike(instance);

    std::string text;
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    if (memory && !listShaped) {
        // An in-memory stream is parsed whole, from its first byte, whatever its position.
        text = memory->Bytes();
    } else if (listShaped) {
        text = "{\"" + ListName(instance) + "\":" + stream.ReadToEnd() + "}";
    } else {
        text = stream.ReadToEnd();
    }
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (IsBlank(text)) {
        fRoot = TJSONValue::MakeObject();
        return;
    }
    auto root = ParseJSON(text);
    if (!root->IsObject()) throw EJSONError(String(u"Invalid JSON text: not an object"));
    fRoot = std::move(root);
}

void TJSONSerializationContext::Write(TStream& stream, TObject* instance) {
    const bool indented = fOptions.Contains(TSerializationOption::soPrettyJSON);
    std::string text = WriteJSON(*fRoot, indented);
    if (IsListLike(instance)) {
        const std::string name = ListName(instance);
        const std::string prefix =
            indented ? "{\r\n    \"" + name + "\": [" : "{\"" + name + "\":[";
        if (text.compare(0, prefix.size(), prefix) == 0) {
            const std::size_t from = prefix.size() - 1;  // the opening bracket
            stream.WriteBytes(std::string_view(text).substr(from, text.size() - 1 - from));
            return;
        }
    }
    stream.WriteBytes(text);
}

void TJSONSerializationContext::Clear() {
    fRoot = TJSONValue::MakeObject();
}

}  // namespace qz
