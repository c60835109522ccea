#include "Common/Model/Data.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TData, Tv8Object);

namespace {

constexpr char kVersion[] = "4.0";
constexpr char kClassName[] = "TData";
constexpr char kMeta[] = "meta";
constexpr char kSource[] = "source";
constexpr char kFields[] = "fields";
constexpr char kRecords[] = "records";
constexpr char kRecord[] = "r";
constexpr char kValuePrefix = 'V';

// The smallest binary record: type byte, an empty name's int32 length, end marker. Any count
// that the remaining bytes cannot hold is a damaged stream, refused before the table is sized.
constexpr std::int64_t kMinBinaryRecordBytes = 1 + 4 + 1;
// Every field of a binary record is a value element of at least 6 bytes (type byte, the name's
// length and a type word, less the name's own bytes), so records x fields x 6 must fit in the
// bytes that follow before the table is sized.
constexpr std::int64_t kMinBinaryCellBytes = 6;
// The text forms hold the records they count, but an empty record object ("{}", "<r0/>") stands
// for a whole row: a table of more than 64 cells per input byte, plus 1 Mi cells for small
// inputs, is refused before it is sized.
constexpr std::int64_t kMaxTextCellsPerByte = 64;
constexpr std::int64_t kTextCellAllowance = 1024 * 1024;
// Records written to a memory stream before the room for the rest is estimated from them.
constexpr std::int32_t kSizeSampleRecords = 64;

const TSerializationAtributes kClassAttr{TSerializationAtribute::saClass};
const TSerializationAtributes kValueAttr{TSerializationAtribute::saValue};
const TSerializationAtributes kCollectionAttr{TSerializationAtribute::saCollection};
const TSerializationAtributes kItemAttr{TSerializationAtribute::saCollectionItem};

[[noreturn]] void FieldsNotInitialized() {
    throw Exception(u"Cannot set Data.RecordsCount while Data.Fields are not initialized.");
}

[[noreturn]] void FieldsEmpty() {
    throw Exception(u"Data.Fields can not be empty. Initialize Fields or send Metadata.");
}

// Value texts as the field list and the byte arrays read them: null-like values, interfaces,
// objects, script values and values that cannot be converted count as the empty text.
String ValueText(const Variant& v) {
    if (VarIsNullOrClear(v) || v.IsInterface() || v.IsCustom() || v.BaseType() == varObject)
        return String();
    try {
        return v.AsString();
    } catch (const Exception&) {
        return String();
    }
}

Variant NamesToVariantArray(const TStrings& names) {
    Variant out = VarArrayCreate(0, names.Count() - 1, varVariant);
    for (int i = 0; i < names.Count(); ++i) out.SetElement(i, Variant(names.Get(i)));
    return out;
}

// The field list a stream carries: an array gives one name per element, anything else is
// comma-separated text.
void VariantToNames(const Variant& v, TStrings& names) {
    names.Clear();
    if (v.IsArray()) {
        for (std::int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
            names.Add(ValueText(v.GetElement(i)));
        return;
    }
    names.CommaText(ValueText(v));
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// A byte array (bounds 0 .. count - 1) from hexadecimal text, two digits per byte.
Variant HexToByteArray(const String& text) {
    if (text.size() % 2 != 0)
        throw EConvertError(Format(u"'%s' is not a valid hexadecimal byte text", {text}));
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            throw EConvertError(Format(u"'%s' is not a valid hexadecimal byte text", {text}));
        bytes[i] = static_cast<char>(hi * 16 + lo);
    }
    return VarArrayFromBytes(bytes);
}

// Text to boolean for a Boolean field: the boolean words, "T"/"F" or a number; false otherwise.
bool TextToBool(const String& text) {
    if (SameText(text, u"True") || SameText(text, u"T")) return true;
    if (SameText(text, u"False") || SameText(text, u"F")) return false;
    double number = 0;
    if (TryStrToFloat(text, number)) return number != 0.0;
    return false;
}

bool IsNumeric(TVarType base) {
    switch (base) {
        case varSmallint:
        case varInteger:
        case varSingle:
        case varDouble:
        case varCurrency:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
        case varUInt64:
        case varDecimal:
            return true;
        default:
            return false;
    }
}

// Values that the text forms leave out of a record.
bool IsUnsetValue(const Variant& v) {
    return v.IsEmpty() || v.IsNull() || VarIsNullOrZeroDate(v);
}

bool SameValue(const Variant& a, const Variant& b) {
    if (a.IsArray() || b.IsArray()) {
        if (!a.IsArray() || !b.IsArray()) return false;
        const std::int32_t count = a.ArrayCount();
        if (count != b.ArrayCount()) return false;
        const void* da = a.ArrayData();
        const void* db = b.ArrayData();
        if (da && db && a.ArrayElemSize() == b.ArrayElemSize())
            return std::memcmp(da, db, static_cast<std::size_t>(count) * a.ArrayElemSize()) == 0;
        const std::int32_t la = a.ArrayLowBound();
        const std::int32_t lb = b.ArrayLowBound();
        for (std::int32_t i = 0; i < count; ++i)
            if (!SameValue(a.GetElement(la + i), b.GetElement(lb + i))) return false;
        return true;
    }
    return a == b;
}

std::unique_ptr<TSerializationContext> CreateContext(TDataSerializationFormat format,
                                                     TSerializationOptions options) {
    TSerializationOptions form;
    switch (format) {
        case dsfBinary:
            form = TSerializationOptions{TSerializationOption::soBinary};
            break;
        case dsfXML:
            form = TSerializationOptions{TSerializationOption::soXML};
            break;
        case dsfJson:
            form = TSerializationOptions{TSerializationOption::soJSON};
            break;
        default:
            throw EArgumentOutOfRange(
                Format(u"Unknown result-set stream format %d", {static_cast<int>(format)}));
    }
    return TSerializationContext::GetClass(form).Create(options);
}

String NameText(const std::string& utf8) {
    return Utf8ToString(utf8);
}

}  // namespace

void TData::FieldNamesFromVariant(const Variant& v, TStrings& names) {
    VariantToNames(v, names);
}

// ---------------------------------------------------------------------------------------------
// Table

void TData::SetFields(const TStringArray& names) {
    fFields.Clear();
    fFields.AddStrings(names);
    FitValues();
}

std::int64_t TData::CellIndex(std::int32_t record, std::int32_t field) const {
    const std::int32_t fieldCount = fFields.Count();
    if (record < 0 || record >= fRecordCount || field < 0 || field >= fieldCount) return -1;
    const std::int64_t index = static_cast<std::int64_t>(record) * fieldCount + field;
    return index < static_cast<std::int64_t>(fValues.size()) ? index : -1;
}

void TData::FitValues() {
    const std::size_t needed =
        static_cast<std::size_t>(fRecordCount) * static_cast<std::size_t>(fFields.Count());
    if (fValues.size() < needed) fValues.resize(needed);
}

Variant TData::GetValues() {
    const std::int64_t count = static_cast<std::int64_t>(fRecordCount) * fFields.Count();
    if (count <= 0) return Variant();
    if (count > std::numeric_limits<std::int32_t>::max())
        throw EArgumentOutOfRange(u"The result set is too large for one value array");
    FitValues();
    Variant out = VarArrayCreate(0, static_cast<std::int32_t>(count - 1), varVariant);
    for (std::int32_t i = 0; i < count; ++i) out.SetElement(i, fValues[i]);
    return out;
}

Variant TData::GetValue(std::int32_t ARecordIndex, std::int32_t AFieldIndex) {
    const std::int64_t index = CellIndex(ARecordIndex, AFieldIndex);
    return index < 0 ? Variant() : fValues[static_cast<std::size_t>(index)];
}

void TData::SetValue(std::int32_t ARecordIndex, std::int32_t AFieldIndex, const Variant& Value) {
    if (ARecordIndex < 0)
        throw EArgumentOutOfRange(Format(u"Data record index %d out of range", {ARecordIndex}));
    const std::int32_t fieldCount = fFields.Count();
    // A bad field index must not grow the table first.
    if (fieldCount > 0 && (AFieldIndex < 0 || AFieldIndex >= fieldCount))
        throw EArgumentOutOfRange(
            Format(u"Data field index %d out of range (0..%d)", {AFieldIndex, fieldCount - 1}));
    if (ARecordIndex >= fRecordCount) SetRecordsCount(ARecordIndex + 1);
    if (AFieldIndex < 0 || AFieldIndex >= fieldCount)
        throw EArgumentOutOfRange(
            Format(u"Data field index %d out of range (0..%d)", {AFieldIndex, fieldCount - 1}));
    FitValues();
    fValues[static_cast<std::size_t>(ARecordIndex) * fieldCount + AFieldIndex] = Value;
}

Variant TData::GetValueByName(std::int32_t ARecordIndex, const String& AFiledName) {
    const int field = fFields.IndexOf(AFiledName);
    return field < 0 ? Variant() : GetValue(ARecordIndex, field);
}

void TData::SetValueByName(std::int32_t ARecordIndex, const String& AFiledName,
                           const Variant& Value) {
    for (int field = 0; field < fFields.Count(); ++field)
        if (SameText(fFields.Get(field), AFiledName)) SetValue(ARecordIndex, field, Value);
}

void TData::SetRecordsCount(std::int32_t Value) {
    if (Value == fRecordCount) return;
    if (fFields.Count() == 0) FieldsNotInitialized();
    if (Value < 0) throw EArgumentOutOfRange(Format(u"Data record count %d out of range", {Value}));
    const std::size_t size =
        static_cast<std::size_t>(Value) * static_cast<std::size_t>(fFields.Count());
    fValues.resize(size);
    fRecordCount = Value;
}

std::int32_t TData::Find(std::int32_t AFieldIndex, const Variant& AValue) {
    if (AFieldIndex < 0 || AFieldIndex >= fFields.Count()) return -1;
    for (std::int32_t record = 0; record < fRecordCount; ++record) {
        const std::int64_t index = CellIndex(record, AFieldIndex);
        if (index >= 0 && SameValue(fValues[static_cast<std::size_t>(index)], AValue))
            return record;
    }
    return -1;
}

std::int32_t TData::Find(const String& AFiledName, const Variant& AValue) {
    const int field = fFields.IndexOf(AFiledName);
    return field < 0 ? -1 : Find(field, AValue);
}

Ref<IData> TData::Append(const Ref<IData>& AData) {
    if (AData) {
        const std::int32_t added = AData->GetRecordsCount();
        if (added > 0) {
            if (fFields.Count() == 0 && fRecordCount == 0) SetFields(AData->GetFields());
            const std::int32_t start = fRecordCount;
            if (added > std::numeric_limits<std::int32_t>::max() - start)
                throw EArgumentOutOfRange(u"Appending would exceed the record count range");
            SetRecordsCount(start + added);
            const std::int32_t fieldCount = fFields.Count();
            // The source's records are read by index below their count, so appending a result
            // set to itself reads only the records that were there before.
            for (std::int32_t record = 0; record < added; ++record)
                for (std::int32_t field = 0; field < fieldCount; ++field)
                    fValues[static_cast<std::size_t>(start + record) * fieldCount + field] =
                        AData->GetValue(record, field);
        }
    }
    return Ref<IData>(this);
}

// ---------------------------------------------------------------------------------------------
// Value types

void TData::EnsureValueType(Variant& value, TFieldDataType dataType, bool preferString) {
    const TVarType target = DataTypeToVarType(dataType, preferString);
    if (target == varEmpty || value.IsEmpty() || value.IsNull() || VarIsNullOrZeroDate(value))
        return;
    // Stream values cannot become objects: an object field keeps what was read.
    if (target == varObject) return;

    if (target == varDate) {
        if (value.BaseType() == varDate && !value.IsArray()) return;
        if (value.IsArray()) return;
        if (IsNumeric(value.BaseType())) {
            const std::int64_t ms = value.AsInt64();
            value = Variant::FromDate(ms == 0 ? TDateTime(0.0) : UTCToLocal(UnixMsToDateTime(ms)));
        } else if (value.IsText()) {
            TDateTime utc = 0;
            if (TryISO8601ToDateTime(value.AsString(), utc))
                value = Variant::FromDate(UTCToLocal(utc));
            else
                value.Clear();
        }
        return;
    }

    if (target == (varArray | varByte) && value.IsText()) {
        value = HexToByteArray(ValueText(value));
        return;
    }

    if (value.VarType() == target) return;
    if (target == varBoolean && value.IsText()) {
        value = Variant(TextToBool(value.AsString()));
        return;
    }
    value = value.ChangeType(target);
}

// ---------------------------------------------------------------------------------------------
// Streams

Ref<TData> TData::FromAttachment(TStream& attachment) {
    if (attachment.Size() == 0) return Ref<TData>();
    attachment.Position(0);
    Ref<TData> data = Make<TData>();
    data->LoadFromStream(attachment, dsfBinary);
    return data;
}

void TData::SaveToStream(TStream& AStream, TDataSerializationFormat AFormat) {
    if (AFormat == dsfJS) throw Exception(u"TData.Save(dsfJS) is not supported.");
    SaveTo(AStream, AFormat);
}

void TData::LoadFromStream(TStream& AStream, TDataSerializationFormat AFormat) {
    if (AFormat == dsfJS) throw Exception(u"TData.Load(dsfJS) is not supported.");
    try {
        LoadFrom(AStream, AFormat);
    } catch (const std::bad_alloc&) {
        // Refused like any other broken stream; the table is left empty.
        fValues.clear();
        fValues.shrink_to_fit();
        fTexts.Clear();
        fRecordCount = 0;
        throw Exception(u"The result set does not fit in memory");
    }
}

void TData::SaveTo(TStream& stream, TDataSerializationFormat format) {
    const TLocalZoneScope zone;
    const bool binary = format == dsfBinary;
    const TSerializationOptions options = format == dsfJson ? soResultSetJSON : soResultSet;
    std::unique_ptr<TSerializationContext> ctx = CreateContext(format, options);
    ctx->Prepare(stream, this);
    ctx->SetSignature(TSerializationSignature{kVersion, kClassName});

    TSerializationHandle meta = ctx->WriteBlockBegin(nullptr, kMeta, 0, kClassAttr);
    // The binary form is read in sequence, so its meta block always has both children; the
    // text forms leave an empty source out.
    if (binary || !fSource.empty()) ctx->WriteElementString(meta, kSource, fSource, kValueAttr);
    ctx->WriteElementVariant(meta, kFields, NamesToVariantArray(fFields), kValueAttr);
    ctx->WriteBlockEnd(meta, kMeta);

    const std::int32_t fieldCount = fFields.Count();
    std::vector<std::string> names(static_cast<std::size_t>(fieldCount));
    for (std::int32_t f = 0; f < fieldCount; ++f)
        names[f] = binary ? kValuePrefix + std::to_string(f) : StringToUtf8(fFields.Get(f));

    FitValues();
    TSerializationHandle list =
        ctx->WriteListBegin(nullptr, kRecords, fRecordCount, kCollectionAttr);
    // A memory stream grown by doubling touches about twice the final size in fresh pages and
    // copies what it holds at every step; once a sample of the records is out, room for the
    // rest at their average size (and an eighth more) is taken at once. Room not written is
    // never touched, so a generous guess costs address space only.
    TMemoryStream* memory = binary ? PlainMemoryStream(stream) : nullptr;
    const std::int64_t sampleStart = memory ? memory->Position() : 0;
    const std::int32_t sample = std::min<std::int32_t>(fRecordCount, kSizeSampleRecords);
    for (std::int32_t record = 0; record < fRecordCount; ++record) {
        const Variant* row = fValues.data() + static_cast<std::size_t>(record) * fieldCount;
        if (binary) {
            if (memory && record == sample && sample > 0) {
                const std::int64_t average = (memory->Position() - sampleStart) / sample;
                const std::int64_t rest = fRecordCount - record;
                memory->Reserve(memory->Position() + rest * average + rest * average / 8 + 64);
            }
            ctx->WriteListElementVariants(list, kRecord, record, names.data(), row, fieldCount,
                                          kItemAttr, kValueAttr);
            continue;
        }
        TSerializationHandle element = ctx->WriteListElementBegin(list, kRecord, record, kItemAttr);
        for (std::int32_t f = 0; f < fieldCount; ++f) {
            if (!IsUnsetValue(row[f]))
                ctx->WriteElementVariant(element, names[f], row[f], kValueAttr);
        }
        ctx->WriteListElementEnd(element);
    }
    ctx->WriteListEnd(list);
    ctx->Write(stream, this);
}

void TData::LoadFrom(TStream& stream, TDataSerializationFormat format) {
    const TLocalZoneScope zone;
    const bool binary = format == dsfBinary;
    if (binary && stream.Position() >= stream.Size()) {
        // Nothing to read (a missing attachment): no meta, no records; only the field check.
        if (fFields.Count() == 0) FieldsEmpty();
        return;
    }
    if (format == dsfJson && LoadJSONInOnePass(stream)) return;
    std::unique_ptr<TSerializationContext> ctx = CreateContext(format, soResultSet);
    ctx->Prepare(stream, this);
    ctx->Read(stream, this);
    TSerializationSignature signature;
    ctx->GetSignature(signature);

    // Meta block. The binary form looks at the next item only; the text forms may hold other
    // members in front of it (a signature member), so they look among all root members.
    TSerializationChildElementInfo info;
    TSerializationHandle metaHandle = nullptr;
    if (binary) {
        if (ctx->GetChildElementInfo(nullptr, 0, info) && info.Name == kMeta)
            metaHandle = ctx->ReadBlockBegin(nullptr);
    } else {
        for (std::int32_t i = 0;; ++i) {
            TSerializationHandle child = ctx->GetChildElementInfo(nullptr, i, info);
            if (!child) break;
            if (info.Name == kMeta) {
                metaHandle = ctx->ReadBlockBegin(child);
                break;
            }
        }
    }

    if (metaHandle) {
        String source;
        Variant fields;
        bool hasFields = false;
        // Children by name: streams without "source" (empty source in the text forms, and
        // the record lists' streams) read as well as those with it.
        for (std::int32_t i = 0;; ++i) {
            if (!ctx->GetChildElementInfo(metaHandle, i, info)) break;
            if (SameText(NameText(info.Name), u"source")) {
                ctx->ReadElementString(metaHandle, i, source);
            } else if (SameText(NameText(info.Name), u"fields")) {
                ctx->ReadElementVariant(metaHandle, i, fields);
                hasFields = true;
            } else if (binary) {
                // Fixed-width payloads carry no length: an unknown item cannot be skipped.
                throw Exception(Format(u"Unexpected item \"%s\" in the result set's meta block",
                                       {NameText(info.Name)}));
            }
        }
        ctx->ReadBlockEnd(metaHandle);
        fSource = source;
        if (hasFields) VariantToNames(fields, fFields);
    }

    const std::int32_t fieldCount = fFields.Count();
    if (fieldCount == 0) FieldsEmpty();

    std::int32_t count = 0;
    TSerializationHandle list = ctx->ReadListBegin(nullptr, kRecords, count);
    if (!list) return;
    if (count < 0)
        throw Exception(Format(u"The result set's record count %d is not valid", {count}));
    const std::int64_t cells = static_cast<std::int64_t>(count) * fieldCount;
    if (binary) {
        const std::int64_t remaining = stream.Size() - stream.Position();
        if (count > remaining / kMinBinaryRecordBytes || cells > remaining / kMinBinaryCellBytes)
            throw Exception(Format(u"The result set announces %d records, but only %d bytes follow",
                                   {count, static_cast<std::int64_t>(remaining)}));
    } else if (cells > kMaxTextCellsPerByte * stream.Size() + kTextCellAllowance) {
        throw Exception(Format(u"The result set announces %d records, but only %d bytes follow",
                               {count, stream.Size()}));
    }

    // The stream replaces the table: values it does not mention are unassigned.
    fValues.clear();
    fTexts.Clear();
    fRecordCount = 0;
    if (binary) {
        // Grown record by record inside the room reserved here, so that each row is cleared
        // just before it is read rather than the whole table in a pass of its own; the rows a
        // damaged stream leaves unread are filled in below.
        fValues.reserve(static_cast<std::size_t>(cells));
        fRecordCount = count;
    } else {
        SetRecordsCount(count);
        FitValues();
    }
    struct FillRest {
        TData& data;
        ~FillRest() { data.FitValues(); }  // within the reserved room: cannot fail
    } fillRest{*this};

    // The field of a member name, as the field list's case-blind search answers it, remembered
    // by the name's exact bytes: records repeat the same names in the same order, so the next
    // name is looked for first where the last one was found.
    std::vector<std::pair<std::string, int>> known;
    std::size_t hint = 0;
    constexpr std::size_t kMaxKnownNames = 256;
    auto fieldOf = [&](const std::string& name) {
        if (hint < known.size() && known[hint].first == name) return known[hint++].second;
        for (std::size_t k = 0; k < known.size(); ++k) {
            if (known[k].first == name) {
                hint = k + 1;
                return known[k].second;
            }
        }
        const int field = fFields.IndexOf(NameText(name));
        if (known.size() < kMaxKnownNames) {
            known.emplace_back(name, field);
            hint = known.size();
        }
        return field;
    };

    Variant extra;
    for (std::int32_t record = 0; record < count; ++record) {
        if (binary) {
            fValues.resize(fValues.size() + static_cast<std::size_t>(fieldCount));
            // A record of exactly the fields is read in one call; anything else goes item by
            // item below, which reads the same values again.
            if (ctx->ReadListElementVariants(
                    list, record, fValues.data() + static_cast<std::size_t>(record) * fieldCount,
                    fieldCount, &fTexts))
                continue;
        }
        TSerializationHandle element = ctx->ReadListElementBegin(list, record);
        if (!element)
            throw Exception(
                Format(u"Record %d of %d is missing from the result set", {record, count}));
        Variant* row = fValues.data() + static_cast<std::size_t>(record) * fieldCount;
        if (binary) {
            std::int32_t f = ctx->ReadElementVariants(element, 0, row, fieldCount, &fTexts);
            // Values beyond the field list are read and dropped so that the next record starts
            // in step; anything else inside a record is damage.
            if (f == fieldCount) {
                while (ctx->GetChildElementInfo(element, f, info)) {
                    if (!ctx->ReadElementVariant(element, f, extra))
                        throw Exception(
                            Format(u"Unexpected item \"%s\" in record %d of the result set",
                                   {NameText(info.Name), record}));
                    ++f;
                }
            } else if (ctx->GetChildElementInfo(element, f, info)) {
                throw Exception(Format(u"Unexpected item \"%s\" in record %d of the result set",
                                       {NameText(info.Name), record}));
            }
        } else {
            TSerializationChildElementInfo elementInfo;
            ctx->GetElementInfo(element, elementInfo);
            for (std::int32_t i = 0; i < elementInfo.Count; ++i) {
                if (!ctx->GetChildElementInfo(element, i, info)) break;
                const int field = fieldOf(info.Name);
                if (field >= 0) ctx->ReadElementVariant(element, i, row[field]);
            }
        }
        ctx->ReadListElementEnd(element);
    }
    ctx->ReadListEnd(list);
}

}  // namespace qz
