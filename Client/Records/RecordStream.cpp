/*
 * Writes records and record lists to a stream and reads them back through a serialization context
 * picked by format. A save puts out an optional meta block with the field names and then the
 * values; a load reads the meta block first and uses it to place the values that follow. The
 * binary form binds values to fields by position, so it cannot do without the names, while the
 * text forms carry a key with each value. Both loads empty their target before they touch the
 * stream, and both finish a record by running its calculated fields.
 */
#include "Client/Records/RecordStream.h"

#include <memory>
#include <string>
#include <vector>

#include "Client/Records/Records.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Serialization/SerializationContext.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

namespace {

// Goes into the signature of a saved document, beside the class name of the saved object.
constexpr std::string_view kVersion = "4.0";
constexpr std::string_view kMeta = "meta";
constexpr std::string_view kFields = "fields";
constexpr std::string_view kJsFields = "jsfields";
constexpr std::string_view kSource = "source";
constexpr std::string_view kRecords = "records";
constexpr std::string_view kRecord = "record";
constexpr std::string_view kElement = "r";

const TSerializationAtributes kClassAttr{TSerializationAtribute::saClass};
const TSerializationAtributes kCollectionAttr{TSerializationAtribute::saCollection};
const TSerializationAtributes kListAttr{TSerializationAtribute::saList};
const TSerializationAtributes kItemAttr{TSerializationAtribute::saCollectionItem};
const TSerializationAtributes kValueAttr{TSerializationAtribute::saValue};

std::unique_ptr<TSerializationContext> CreateContext(TDataSerializationFormat AFormat,
                                                     TSerializationOptions AOptions) {
    // Both script forms use the JSON context; they differ in their keys and their meta block,
    // which the functions below choose by format.
    TSerializationOption form = TSerializationOption::soJSON;
    if (AFormat == dsfBinary)
        form = TSerializationOption::soBinary;
    else if (AFormat == dsfXML)
        form = TSerializationOption::soXML;
    else if (AFormat != dsfJson && AFormat != dsfJS)
        throw EArgumentOutOfRange(
            Format(u"Unknown record stream format %d", {static_cast<int>(AFormat)}));
    return TSerializationContext::GetClass(TSerializationOptions{form}).Create(AOptions);
}

TSerializationOptions WriteOptions(TDataSerializationFormat AFormat) {
    return AFormat == dsfJson || AFormat == dsfJS ? soRecordsJSON : soRecords;
}

// The result keeps the field order, entry i for field i. The binary form depends on this, as its
// values are matched to the names by position. Without a field list the result is empty.
std::vector<String> FieldNames(const TClassFields* AFields, bool AScriptNames) {
    std::vector<String> out;
    if (!AFields) return out;
    for (std::int32_t i = 0; i < AFields->Count(); ++i)
        out.push_back(AScriptNames ? AFields->Get(i)->GetJavaScriptName()
                                   : AFields->Get(i)->GetName());
    return out;
}

Variant NamesArray(const std::vector<String>& ANames) {
    // The upper bound is the count less one: three names give 0 to 2, and no names give 0 to -1,
    // an empty array.
    Variant v = VarArrayCreate(0, static_cast<std::int32_t>(ANames.size()) - 1, varVariant);
    for (std::size_t i = 0; i < ANames.size(); ++i)
        v.SetElement(static_cast<std::int32_t>(i), Variant(ANames[i]));
    return v;
}

// NamesOf undoes this by splitting at commas, and nothing is quoted here, so a field name must not
// contain a comma.
String JoinNames(const std::vector<String>& ANames) {
    String out;
    for (std::size_t i = 0; i < ANames.size(); ++i) {
        if (i) out += u',';
        out += ANames[i];
    }
    return out;
}

void WriteMeta(TSerializationContext& ctx, const TClassFields* AFields,
               TDataSerializationFormat AFormat, bool AAsArray) {
    TSerializationHandle meta = ctx.WriteBlockBegin(nullptr, kMeta, 0, kClassAttr);
    auto write = [&](std::string_view name, const std::vector<String>& names) {
        // Lists write their names as an array and single records as one comma text; NamesOf takes
        // both.
        const Variant v = AAsArray ? NamesArray(names) : Variant(JoinNames(names));
        ctx.WriteElementVariant(meta, name, v, kValueAttr);
    };
    write(kFields, FieldNames(AFields, false));
    if (AFormat == dsfJS) write(kJsFields, FieldNames(AFields, true));
    ctx.WriteBlockEnd(meta, kMeta);
}

// One shared attribute is enough to pass. A field without attributes passes when the filter holds
// faSystem, and the ID passes under any filter, so a filtered document can still identify its
// records.
bool PassesFilter(const TClassField* AField, TClassFieldAttributes AFilter) {
    const TClassFieldAttributes attrs = AField->GetAttributesFlags();
    if (!(attrs * AFilter).Empty()) return true;
    if (attrs.Empty() && AFilter.Contains(TClassFieldAttribute::faSystem)) return true;
    return SameText(AField->GetName(), u"ID");
}

void WriteValues(TSerializationContext& ctx, TSerializationHandle AElement, TRecord& ARecord,
                 TDataSerializationFormat AFormat, TClassFieldAttributes AFilter) {
    const TClassFields* fields = ARecord.Fields();
    for (std::int32_t i = 0; i < ARecord.FieldCount(); ++i) {
        const Variant v = ARecord.GetValueByIndex(i);
        // The binary form writes every field, nulls included, and ignores the filter: the reader
        // counts positions, so leaving out field 2 would put the value of field 3 into it.
        if (AFormat == dsfBinary) {
            ctx.WriteElementVariant(AElement, "V" + std::to_string(i), v, kValueAttr);
            continue;
        }
        // A null is expressed by leaving the key out; on load such a field keeps what
        // InitDefaultValues gave it.
        if (VarIsNullOrClear(v)) continue;
        const TClassField* field = fields->Get(i);
        if (!PassesFilter(field, AFilter)) continue;
        const String& key = AFormat == dsfJS ? field->GetJavaScriptName() : field->GetName();
        // A field without a name in the chosen form has no key to be found by, so it is left out.
        if (key.empty()) continue;
        ctx.WriteElementVariant(AElement, StringToUtf8(key), v, kValueAttr);
    }
}

// What a document's meta block says about its fields.
struct TStreamMeta {
    // Handed to the list's loading events; empty when the document names no source.
    String Source;
    // Kept in document order, which in the binary form is the order of the values.
    std::vector<String> Names;
};

// Empty pieces of a comma text are kept: "ID,,Name" gives three names with an empty one in the
// middle, so Name stays at position 2 and still meets its value.
std::vector<String> NamesOf(const Variant& AValue, bool AAcceptArray) {
    std::vector<String> out;
    if (AValue.IsArray() && AAcceptArray) {
        for (std::int32_t i = AValue.ArrayLowBound(); i <= AValue.ArrayHighBound(); ++i)
            out.push_back(V2Str(AValue.GetElement(i)));
        return out;
    }
    const String text = V2Str(AValue);
    // Without this an empty text would give one empty name, and RequireBinaryMeta would take the
    // list as present.
    if (text.empty()) return out;
    String cur;
    for (char16_t c : text) {
        if (c == u',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Reads "meta" when the document has one: its children by name ("source", "fields"; the
// script names are not needed to read).
TStreamMeta ReadMeta(TSerializationContext& ctx, TDataSerializationFormat AFormat,
                     bool AAcceptArray) {
    TStreamMeta meta;
    TSerializationChildElementInfo info;
    TSerializationHandle block = nullptr;
    // In the binary form child 0 of the root is the element that comes next, so a meta block is
    // found only in front of the data. The text forms search all root children, and the block may
    // stand anywhere.
    if (AFormat == dsfBinary) {
        if (ctx.GetChildElementInfo(nullptr, 0, info) && info.Name == kMeta)
            block = ctx.ReadBlockBegin(nullptr);
    } else {
        for (std::int32_t i = 0;; ++i) {
            TSerializationHandle child = ctx.GetChildElementInfo(nullptr, i, info);
            if (!child) break;
            if (info.Name == kMeta) {
                block = ctx.ReadBlockBegin(child);
                break;
            }
        }
    }
    // A missing block is no error here; RequireBinaryMeta decides whether the format can do
    // without it.
    if (!block) return meta;
    for (std::int32_t i = 0;; ++i) {
        if (!ctx.GetChildElementInfo(block, i, info)) break;
        if (info.Name == kSource) {
            ctx.ReadElementString(block, i, meta.Source);
        } else {
            // The value is read even when its name is not wanted, so that a sequential read moves
            // on to the next child.
            Variant v;
            ctx.ReadElementVariant(block, i, v);
            if (info.Name == kFields) meta.Names = NamesOf(v, AAcceptArray);
        }
    }
    ctx.ReadBlockEnd(block);
    return meta;
}

// The text forms may come without names because their values carry keys; binary values would have
// no field to go to.
void RequireBinaryMeta(TDataSerializationFormat AFormat, const TStreamMeta& AMeta) {
    if (AFormat == dsfBinary && AMeta.Names.empty())
        throw Exception(
            u"Records.Load() metadata can not be empty. Initialize Fields or send Metadata.");
}

// Position of each listed name among the record's fields (-1: none), and of "ACL".
struct TFieldMap {
    // Indexed by position in the stream's name list; the value is the index of the record's field.
    std::vector<std::int32_t> Fields;
    // A position in the stream's name list too, not a field index; -1 when "ACL" is not listed.
    std::int32_t Acl = -1;
};

// For a record with the fields ID and Name, the stream names Name, ACL, ID give Fields 1, -1, 0
// and Acl 1.
TFieldMap MapFields(const TClassFields* AFields, const std::vector<String>& ANames) {
    TFieldMap map;
    for (std::size_t i = 0; i < ANames.size(); ++i) {
        map.Fields.push_back(AFields ? AFields->IndexOfName(ANames[i]) : -1);
        if (ANames[i] == u"ACL") map.Acl = static_cast<std::int32_t>(i);
    }
    return map;
}

void StoreValue(TRecord& ARecord, std::int32_t AField, Variant AValue) {
    // Drops the -1 that MapFields gives for a name the record does not have, so documents with
    // foreign fields still load.
    if (AField < 0 || AField >= ARecord.FieldCount()) return;
    TRecord::EnsureValueType(AValue, ARecord.Fields()->Get(AField)->GetDataType(), false);
    ARecord.InternalSetValueByIndex(AField, AValue, false);
}

// Reads the values of one record element or block into ARecord (null: read and drop).
void ReadValues(TSerializationContext& ctx, TSerializationHandle ABlock, TRecord* ARecord,
                TDataSerializationFormat AFormat, const TFieldMap& AMap, bool AHasFieldList) {
    TSerializationChildElementInfo info;
    if (AFormat == dsfBinary) {
        if (!AHasFieldList)
            throw Exception(u"TRecord.Load cannot load binary format without meta.");
        Variant v;
        // Runs until the block has no more values. With no record the values are still consumed,
        // as the next element starts right behind them.
        for (std::int32_t p = 0; ctx.ReadElementVariant(ABlock, p, v); ++p) {
            if (!ARecord) continue;
            // Values beyond the listed names are consumed but have no field to go to.
            if (p < static_cast<std::int32_t>(AMap.Fields.size()))
                StoreValue(*ARecord, AMap.Fields[static_cast<std::size_t>(p)], v);
            // The access list goes to the record through SetAcl, whether or not a field of that
            // name took the value as well.
            if (p == AMap.Acl) ARecord->SetAcl(TVarUtils::VariantToAnsiString(v));
        }
        return;
    }
    // Text elements are reached by index, so a refused one needs no reading.
    if (!ARecord) return;
    const TClassFields* fields = ARecord->Fields();
    for (std::int32_t i = 0;; ++i) {
        if (!ctx.GetChildElementInfo(ABlock, i, info)) break;
        // When a record's values sit directly in the root, these two blocks can be their
        // neighbours and are not fields.
        if (info.Name == kMeta || info.Name == kRecord) continue;
        const String name = Utf8ToString(info.Name);
        const std::int32_t field =
            AFormat == dsfJS ? fields->IndexOfJsName(name) : fields->IndexOfName(name);
        // Keys unknown to the record are passed over without an error.
        if (field < 0) continue;
        Variant v;
        ctx.ReadElementVariant(ABlock, i, v);
        StoreValue(*ARecord, field, v);
    }
}

TSerializationSignature Signature(const TObject& AObject) {
    return TSerializationSignature{std::string(kVersion), StringToUtf8(AObject.ClassName())};
}

}  // namespace

void SaveRecordsToStream(TRecords& ARecords, TStream& AStream, TDataSerializationFormat AFormat,
                         bool AMeta, TClassFieldAttributes AFilter) {
    std::unique_ptr<TSerializationContext> ctx = CreateContext(AFormat, WriteOptions(AFormat));
    // Stands in as the root object of the document; the records themselves are written by hand
    // below.
    Ref<TDummySerialization> root = Make<TDummySerialization>();
    ctx->Prepare(AStream, root.get());
    ctx->SetSignature(Signature(ARecords));
    // The binary form gets its names even when the caller wants no meta, because loading refuses
    // it without them.
    if (AMeta || AFormat == dsfBinary) WriteMeta(*ctx, ARecords.Fields(), AFormat, true);
    TSerializationHandle list = ctx->WriteListBegin(nullptr, kRecords, ARecords.Count(), kListAttr);
    std::int32_t written = 0;
    for (std::int32_t i = 0; i < ARecords.Count(); ++i) {
        TRecord* rec = ARecords.Get(i);
        bool accept = true;
        ARecords.OnSavingRecord(written, rec, accept);
        if (!accept) continue;
        // Numbered by records written, not by position in the list: when the second of three is
        // refused, the others get 0 and 1.
        TSerializationHandle element =
            ctx->WriteListElementBegin(list, kElement, written, kItemAttr);
        WriteValues(*ctx, element, *rec, AFormat, AFilter);
        ctx->WriteListElementEnd(element);
        ++written;
    }
    ctx->WriteListEnd(list);
    ctx->Write(AStream, root.get());
}

void LoadRecordsFromStream(TRecords& ARecords, TStream& AStream, TDataSerializationFormat AFormat) {
    // Comes before the stream is read, so a load that raises does not bring the old records back.
    ARecords.Clear();
    std::unique_ptr<TSerializationContext> ctx = CreateContext(AFormat, soResultSet);
    Ref<TDummySerialization> root = Make<TDummySerialization>();
    ctx->Prepare(AStream, root.get());
    ctx->Read(AStream, root.get());
    TSerializationSignature signature;
    ctx->GetSignature(signature);
    const TStreamMeta meta = ReadMeta(*ctx, AFormat, true);
    RequireBinaryMeta(AFormat, meta);
    std::int32_t count = 0;
    TSerializationHandle list = ctx->ReadListBegin(nullptr, kRecords, count);
    if (list) {
        const TFieldMap map = MapFields(ARecords.Fields(), meta.Names);
        for (std::int32_t index = 0; index < count; ++index) {
            TSerializationHandle element = ctx->ReadListElementBegin(list, index);
            // A missing element ends the loop early, even when the announced count is higher.
            if (!element) break;
            bool accept = true;
            ARecords.OnLoadingRecord(meta.Source, index, accept);
            Ref<TRecord> rec;
            if (accept) {
                rec = ARecords.CreateRecord();
                // Runs before the values are read, so a field the document leaves out keeps its
                // default.
                rec->InitDefaultValues();
            }
            // A refused element is still read in the binary form, which has no way to skip.
            ReadValues(*ctx, element, rec.get(), AFormat, map, !meta.Names.empty());
            ctx->ReadListElementEnd(element);
            if (!rec) continue;
            // The order is that of TRecords::Load: into the list, then the calculated fields, then
            // the loaded event.
            ARecords.AppendLoaded(rec);
            rec->CalcFieldsSafe();
            ARecords.OnLoadedRecord(meta.Source, index, rec.get());
        }
        ctx->ReadListEnd(list);
    }
    // Reached also when the document has no record list; the result is then an opened, empty list.
    ARecords.SetOpened(true);
}

void SaveRecordToStream(TRecord& ARecord, TStream& AStream, TDataSerializationFormat AFormat,
                        bool AMeta, TClassFieldAttributes AFilter) {
    std::unique_ptr<TSerializationContext> ctx = CreateContext(AFormat, WriteOptions(AFormat));
    ctx->Prepare(AStream, nullptr);
    ctx->SetSignature(Signature(ARecord));
    if (AMeta || AFormat == dsfBinary) WriteMeta(*ctx, ARecord.Fields(), AFormat, false);
    // Plain JSON without meta puts the fields straight into the root object. With meta they need a
    // block of their own, and the XML and binary forms use one in either case.
    const bool flat = !AMeta && (AFormat == dsfJson || AFormat == dsfJS);
    if (flat) {
        WriteValues(*ctx, nullptr, ARecord, AFormat, AFilter);
    } else {
        TSerializationHandle block =
            ctx->WriteBlockBegin(nullptr, kRecord, ARecord.FieldCount(), kCollectionAttr);
        WriteValues(*ctx, block, ARecord, AFormat, AFilter);
        ctx->WriteBlockEnd(block, kRecord);
    }
    ctx->Write(AStream, nullptr);
}

void LoadRecordFromStream(TRecord& ARecord, TStream& AStream, TDataSerializationFormat AFormat) {
    // The record is reset before the stream is read, so a failed load leaves it without its former
    // values.
    ARecord.Clear();
    ARecord.InitDefaultValues();
    std::unique_ptr<TSerializationContext> ctx = CreateContext(AFormat, soResultSet);
    ctx->Prepare(AStream, nullptr);
    ctx->Read(AStream, nullptr);
    TSerializationSignature signature;
    ctx->GetSignature(signature);
    const TStreamMeta meta = ReadMeta(*ctx, AFormat, true);
    RequireBinaryMeta(AFormat, meta);
    const TFieldMap map = MapFields(ARecord.Fields(), meta.Names);
    // The values sit in the block "record" when there is one, else in the root.
    TSerializationChildElementInfo info;
    TSerializationHandle block = nullptr;
    // The meta block has been consumed by now, so the record block is again child 0 in the binary
    // form.
    if (AFormat == dsfBinary) {
        if (ctx->GetChildElementInfo(nullptr, 0, info) && info.Name == kRecord)
            block = ctx->ReadBlockBegin(nullptr);
    } else {
        for (std::int32_t i = 0;; ++i) {
            TSerializationHandle child = ctx->GetChildElementInfo(nullptr, i, info);
            if (!child) break;
            if (info.Name == kRecord) {
                block = ctx->ReadBlockBegin(child);
                break;
            }
        }
    }
    if (block) {
        ReadValues(*ctx, block, &ARecord, AFormat, map, !meta.Names.empty());
        ctx->ReadBlockEnd(block);
    } else if (AFormat != dsfBinary) {
        // Covers the flat form of SaveRecordToStream. A binary document without a record block
        // stores nothing, and the record keeps its defaults.
        ReadValues(*ctx, nullptr, &ARecord, AFormat, map, !meta.Names.empty());
    }
    // Waits until the values are in, since calculated fields may draw on them.
    ARecord.CalcFieldsSafe();
}

}  // namespace qz
