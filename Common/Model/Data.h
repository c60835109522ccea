// TData, the tabular result set: a field list and a rectangular table of variant values, one
// row per record. The server answers every request that returns rows with one, in the binary
// form, as an attachment of the response; the record lists reuse its stream skeleton.
//
// Stream skeleton (every form; see ResultSetFormat.md next to this file):
//   signature "4.0" / "TData"
//   block "meta": value "source" (text), value "fields" (variant array of the field names)
//   list "records": elements "r0", "r1", ... holding the values of one record each
// The binary form writes every value of a record, in field order, named "V" and the field
// index; XML and JSON write only the values that are set, named after their field.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/StringList.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Interfaces/IData.h"

namespace qz {

class TStream;

// A result set. Made with Make<TData>(); counted through IData. Used by one thread at a time.
//
// Index rules: reading a value outside the table (a negative or too large record or field
// index) answers unassigned; writing one past the last record grows the table, and any other
// index outside it raises EArgumentOutOfRange, so nothing is read or written outside the table.
class TData : public Tv8Object, public IData {
    QZ_CLASSINFO(TData)
  public:
    TData() = default;

    String ClassName() const override { return u"TData"; }

    // A result set from a response attachment in the binary form, read from the attachment's
    // start. A zero-byte attachment carries no result set: the answer is then an empty
    // reference, not an error. Other faults of the stream raise as LoadFromStream does.
    static Ref<TData> FromAttachment(TStream& attachment);

    // Brings a value read from a stream to the variant type of a field's data type (text
    // forms give dates as text, numbers as 64-bit integers or doubles, byte arrays as
    // hexadecimal text). Null, unassigned and no-date values, and data types without a
    // variant type, are left alone. Raises EVariantError / EConvertError for a value that has
    // no form of the target type (text that is no number, hexadecimal text with other
    // characters or an odd count of digits).
    static void EnsureValueType(Variant& value, TFieldDataType dataType, bool preferString);

    // The field list itself (owned by the result set). Names compare ignoring the case of A-Z.
    // Changing it later does not move the values already stored: they keep their places in the
    // flat table, record × field count + field.
    TStringList& Fields() { return fFields; }
    const TStringList& Fields() const { return fFields; }
    // Replaces the field names.
    void SetFields(const TStringArray& names);

    // ---- IData ----

    // An array of variants (code 12, bounds 0 .. records × fields - 1) holding the values
    // record after record; unassigned when there is no record or no field.
    Variant GetValues() override;
    Variant GetValue(std::int32_t ARecordIndex, std::int32_t AFieldIndex) override;
    // A record index at or past the record count first grows the table to index + 1 records
    // (raising "Cannot set Data.RecordsCount while Data.Fields are not initialized." without
    // fields). A negative record index or a field index outside the field list raises
    // EArgumentOutOfRange.
    void SetValue(std::int32_t ARecordIndex, std::int32_t AFieldIndex,
                  const Variant& Value) override;
    // The value of the first field of that name; unassigned when there is none.
    Variant GetValueByName(std::int32_t ARecordIndex, const String& AFiledName) override;
    // Stores the value in every field of that name; nothing when there is none.
    void SetValueByName(std::int32_t ARecordIndex, const String& AFiledName,
                        const Variant& Value) override;
    // Nothing when unchanged. Raises "Cannot set Data.RecordsCount while Data.Fields are not
    // initialized." without fields, EArgumentOutOfRange for a negative count. Values already
    // there keep their places in the flat table; new places are unassigned.
    void SetRecordsCount(std::int32_t Value) override;
    std::int32_t GetFieldsCount() override { return fFields.Count(); }
    // A copy of the field names.
    TStringArray GetFields() override { return fFields.ToStringArray(); }
    std::int32_t GetRecordsCount() override { return fRecordCount; }
    String GetSource() override { return fSource; }
    void SetSource(const String& Value) override { fSource = Value; }
    // Writes the stream skeleton at the stream's position. dsfJS raises "TData.Save(dsfJS) is
    // not supported.".
    void SaveToStream(TStream& AStream, TDataSerializationFormat AFormat) override;
    // Reads a stream written in the skeleton from the stream's position. The children of the
    // meta block are found by name, so a text stream without "source" reads as well. A stream
    // without a meta block keeps the fields already held; loading that leaves no field raises
    // "Data.Fields can not be empty. Initialize Fields or send Metadata.". A stream with a
    // "records" list replaces every value (values it leaves out are unassigned); one without
    // keeps the records. dsfJS raises "TData.Load(dsfJS) is not supported.". Errors of the
    // form pass to the caller; the result set then holds what was read before the error.
    void LoadFromStream(TStream& AStream, TDataSerializationFormat AFormat) override;
    // The first record whose value in the field matches, else -1 (also for a field index
    // outside the field list). Arrays match when they have the same element count and the
    // same elements; other values when their variant types and values are the same.
    std::int32_t Find(std::int32_t AFieldIndex, const Variant& AValue) override;
    // Find in the first field of that name; -1 when there is none.
    std::int32_t Find(const String& AFiledName, const Variant& AValue) override;
    // Appends the other's records, matching fields by position (the caller appends result sets
    // with the same field list; a result set without fields takes the other's field names).
    // Appending a result set to itself doubles it. Answers this result set.
    Ref<IData> Append(const Ref<IData>& AData) override;
    // Reads a JSON result set held in a memory stream in one pass over its text, straight into
    // the table (DataJSONReader.cpp); LoadFromStream tries it first. False, with the result set
    // untouched, for any input it does not read exactly as the serializer's road would (other
    // streams, unusual documents, errors of any kind): that road then reads it.
    bool LoadJSONInOnePass(TStream& stream);

  private:
    // The flat index of a cell inside the table, or -1 when it lies outside.
    std::int64_t CellIndex(std::int32_t record, std::int32_t field) const;
    // Makes the flat array hold records × fields values again after the field list changed.
    void FitValues();
    void SaveTo(TStream& stream, TDataSerializationFormat format);
    void LoadFrom(TStream& stream, TDataSerializationFormat format);
    // The field list a stream carries ("fields": an array of names or comma-separated text).
    static void FieldNamesFromVariant(const Variant& v, TStrings& names);

    std::vector<Variant> fValues;  // record r, field f at r × field count + f
    std::int32_t fRecordCount = 0;
    TStringList fFields;
    String fSource;
};

}  // namespace qz
