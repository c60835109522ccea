// The serializer's form back-end: TSerializationContext puts named values, nested blocks and
// lists into one document format (JSON, XML, binary) and gets them out again. The property walker
// (WriteObject, ReadObject and their helpers) is the non-virtual half of the same class: it walks
// an object's published properties and drives the virtual slots. TWriter and TReader (Writer.h,
// Reader.h) frame one object with the signature and run the walker on the document's root.
//
// Handles: a handle (TSerializationHandle) is an opaque pointer to an element of the document
// being built or read (a block, a list, a list element, a value); the empty handle (nullptr)
// given as a block means the document's root. Every handle a read operation hands out stays
// valid until the context is cleared.
//
// Names: the names passed to the slots are UTF-8 byte strings of at most 255 bytes (property
// names are ASCII identifiers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/TypeInfo.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Serialization/Persistent.h"

namespace qz {

class TStream;
class TStrings;
class TTextArena;
class TCollection;

// One option of the serializer (bit number = ordinal).
enum class TSerializationOption : std::uint8_t {
    soPreferText,         // 1: enumerations as names (never consulted, see the walker)
    soIgnoreDefaults,     // 2: leave out ordinal properties equal to their declared default
    soIgnoreEmptyValues,  // 4: leave out empty values, lists, nested objects and streams
    soBinary,             // 8: the binary form
    soXML,                // 16: the XML form; wins over soBinary
    soJSON,               // 32: the JSON form (also chosen when neither soXML nor soBinary)
    soPrettyJSON,         // 64: JSON indented by 4 spaces per level
    soSignature,          // 128: JSON writes the signature (XML and binary always do)
    soSimpleVariant,      // 256: JSON writes dates and arrays in variants as plain values
};

// The serializer's option set, a 16-bit value (bit number = ordinal of TSerializationOption).
class TSerializationOptions {
  public:
    constexpr TSerializationOptions() = default;
    constexpr TSerializationOptions(std::initializer_list<TSerializationOption> options) {
        for (TSerializationOption o : options) bits_ |= Bit(o);
    }
    static constexpr TSerializationOptions FromValue(std::uint16_t value) {
        TSerializationOptions s;
        s.bits_ = value;
        return s;
    }
    constexpr std::uint16_t Value() const { return bits_; }
    constexpr bool Contains(TSerializationOption o) const { return (bits_ & Bit(o)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr TSerializationOptions operator+(TSerializationOptions o) const {
        return FromValue(static_cast<std::uint16_t>(bits_ | o.bits_));
    }
    constexpr TSerializationOptions operator-(TSerializationOptions o) const {
        return FromValue(static_cast<std::uint16_t>(bits_ & ~o.bits_));
    }
    constexpr TSerializationOptions operator*(TSerializationOptions o) const {
        return FromValue(static_cast<std::uint16_t>(bits_ & o.bits_));
    }
    constexpr bool operator==(TSerializationOptions o) const { return bits_ == o.bits_; }
    constexpr bool operator!=(TSerializationOptions o) const { return bits_ != o.bits_; }

  private:
    static constexpr std::uint16_t Bit(TSerializationOption o) {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(o));
    }
    std::uint16_t bits_ = 0;
};

// The option sets used across the system, by their 16-bit values.
// 39: JSON, written without defaults and empty values: request frames and the text forms of the
// value objects.
constexpr TSerializationOptions soWriteText = TSerializationOptions::FromValue(39);
// 33: JSON keeping everything: response frames, reading text forms back, parameter bags.
constexpr TSerializationOptions soReadText = TSerializationOptions::FromValue(33);
// 295: 39 with simple variants: the diagnostic text of a request.
constexpr TSerializationOptions soDiagnosticText = TSerializationOptions::FromValue(295);
// 22: XML without defaults and empty values: class definitions and field lists written.
constexpr TSerializationOptions soWriteXML = TSerializationOptions::FromValue(22);
// 16: XML: class definitions and field lists read from files and streams.
constexpr TSerializationOptions soReadXML = TSerializationOptions::FromValue(16);
// 23: 22 with soPreferText: the data-class persistence record's text written.
constexpr TSerializationOptions soWriteXMLText = TSerializationOptions::FromValue(23);
// 17: 16 with soPreferText: the same read back.
constexpr TSerializationOptions soReadXMLText = TSerializationOptions::FromValue(17);
// 263: the tabular result set as JSON (context created directly).
constexpr TSerializationOptions soResultSetJSON = TSerializationOptions::FromValue(263);
// 7: the result set as XML or binary, and every result set and record list read.
constexpr TSerializationOptions soResultSet = TSerializationOptions::FromValue(7);
// 325: records and record lists as indented JSON.
constexpr TSerializationOptions soRecordsJSON = TSerializationOptions::FromValue(325);
// 5: records and record lists as XML or binary.
constexpr TSerializationOptions soRecords = TSerializationOptions::FromValue(5);

// What kind of item is being written (one byte). No form changes its output for it.
enum class TSerializationAtribute : std::uint8_t {
    saNull,
    saNil,
    saClass,  // a block: a nested object, a string list, a result set's meta block
    saList,   // a list held in an interface property (simple list)
    saArray,
    saCollection,      // a list written for a collection or a list object
    saCollectionItem,  // each element of any list
    saValue,           // each named value
};
using TSerializationAtributes = TSet<TSerializationAtribute>;

// Format version and class name of the object written; the system always writes "4.0".
struct TSerializationSignature {
    std::string Version;    // 8-bit
    std::string ClassName;  // 8-bit
};
using PSerializationSignature = TSerializationSignature*;

// What a context knows about one element of the input.
struct TSerializationChildElementInfo {
    std::string Name;              // the element's key, UTF-8, at most 255 bytes
    TSerializationAtributes Attr;  // as the form knows them (empty in JSON and binary)
    std::int32_t Count = 0;        // members of a block, elements of a list, 0 for a value
};
using PSerializationChildElementInfo = TSerializationChildElementInfo*;

// Opaque pointer to an element of a context's document; nullptr as a block is the root.
using TSerializationHandle = void*;

// Text of an enumeration ordinal, and the ordinal of a text, for one enumeration type.
using TEnumerationToStringFunc = std::function<String(std::int64_t ordinal)>;
using TEnumerationFromStringFunc = std::function<std::int64_t(const String& text)>;

class TSerializationContext;

// An object that puts its own published properties into a context: exactly the slot calls
// TSerializationContext::WriteProperties would make for it (same order, names, attributes and
// left-out values), without the walker's per-property look-ups and value copies. Objects written
// by the thousand (the parameter bag's entries) offer it.
class IPropertiesWriting {
  public:
    virtual ~IPropertiesWriting() = default;
    // Writes the properties into block and answers true, or answers false without writing
    // anything to leave them to the walker.
    virtual bool _WriteProperties(TSerializationContext& context, TSerializationHandle block) = 0;
};

// A context class: what GetClass answers, able to create a context for an option set.
struct TSerializationContextClass {
    const char* Name;  // "TJSONSerializationContext", ...
    std::unique_ptr<TSerializationContext> (*Create)(TSerializationOptions options);
};

// The three document forms GetClass chooses among.
enum class TSerializationForm { JSON, XML, Binary };

// Makes cls the context class of a form (a later registration replaces an earlier one). Forms
// register from RegisterSerializationForms (SerializationForms.cpp), the one table of forms.
void RegisterSerializationContextClass(TSerializationForm form,
                                       const TSerializationContextClass* cls);

// "The serialization form %s is not available": GetClass found no class for the form.
class ESerializationError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"ESerializationError"; }
};

// The abstract form back-end plus the property walker. A context holds the document of one
// object at a time; it belongs to the thread that uses it.
class TSerializationContext : public TObject {
  public:
    explicit TSerializationContext(TSerializationOptions options) : fOptions(options) {}
    ~TSerializationContext() override = default;

    // The context class for an option set: XML when it holds soXML, else binary when it holds
    // soBinary, else JSON. Raises ESerializationError when that form is not registered.
    static const TSerializationContextClass& GetClass(TSerializationOptions options);

    // Makes the to-text and from-text converters of an enumeration type win in every form.
    // A second registration for the same type is ignored (the first stays). Registrations are
    // made during start-up, before threads use the serializer.
    static void RegisterCustomEnumerationConverter(const TTypeInfo* typeInfo,
                                                   TEnumerationToStringFunc toString,
                                                   TEnumerationFromStringFunc fromString);

    // ---- Virtual slots (the form back-end), in slot order --------------------------------

    // Records the signature; called before any content is written.
    virtual void SetSignature(const TSerializationSignature& signature) = 0;
    // Which of soPreferText, soIgnoreDefaults, soIgnoreEmptyValues the form honours.
    virtual TSerializationOptions SupportedOptions() = 0;
    // The construction options.
    TSerializationOptions Options() const { return fOptions; }

    // Add a named value to the block; answer its handle.
    virtual TSerializationHandle WriteElementBoolean(TSerializationHandle block,
                                                     std::string_view name, bool value,
                                                     TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteElementInt32(TSerializationHandle block,
                                                   std::string_view name, std::int32_t value,
                                                   TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteElementUInt32(TSerializationHandle block,
                                                    std::string_view name, std::uint32_t value,
                                                    TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteElementInt64(TSerializationHandle block,
                                                   std::string_view name, std::int64_t value,
                                                   TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteElementUInt64(TSerializationHandle block,
                                                    std::string_view name, std::uint64_t value,
                                                    TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteElementDateTime(TSerializationHandle block,
                                                      std::string_view name, TDateTime value,
                                                      TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteElementDouble(TSerializationHandle block,
                                                    std::string_view name, double value,
                                                    TSerializationAtributes attr) = 0;
    // A single-precision value. A text form overrides it to write a text that reads back as the
    // same single (within its range); the others write the double it widens to.
    virtual TSerializationHandle WriteElementSingle(TSerializationHandle block,
                                                    std::string_view name, float value,
                                                    TSerializationAtributes attr) {
        return WriteElementDouble(block, name, value, attr);
    }
    // 8-bit character (a Windows-1252 byte).
    virtual TSerializationHandle WriteElementAnsiChar(TSerializationHandle block,
                                                      std::string_view name, char value,
                                                      TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteElementWideChar(TSerializationHandle block,
                                                      std::string_view name, char16_t value,
                                                      TSerializationAtributes attr) = 0;
    // 8-bit string (Windows-1252 bytes).
    virtual TSerializationHandle WriteElementAnsiString(TSerializationHandle block,
                                                        std::string_view name,
                                                        const std::string& value,
                                                        TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteElementString(TSerializationHandle block,
                                                    std::string_view name, const String& value,
                                                    TSerializationAtributes attr) = 0;
    // Wide (OLE) string.
    virtual TSerializationHandle WriteElementWideString(TSerializationHandle block,
                                                        std::string_view name, const String& value,
                                                        TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteElementVariant(TSerializationHandle block,
                                                     std::string_view name, const Variant& value,
                                                     TSerializationAtributes attr) = 0;
    // values[0..count) as variant children named names[0..count), in order: one call per
    // record instead of one per value.
    virtual void WriteElementVariants(TSerializationHandle block, const std::string* names,
                                      const Variant* values, std::int32_t count,
                                      TSerializationAtributes attr) {
        for (std::int32_t i = 0; i < count; ++i)
            WriteElementVariant(block, names[i], values[i], attr);
    }
    // A list element holding values[0..count) as variant children named names[0..count):
    // WriteListElementBegin (with elementAttr), WriteElementVariants (with valueAttr) and
    // WriteListElementEnd in one call per record.
    virtual void WriteListElementVariants(TSerializationHandle list, std::string_view name,
                                          std::int32_t index, const std::string* names,
                                          const Variant* values, std::int32_t count,
                                          TSerializationAtributes elementAttr,
                                          TSerializationAtributes valueAttr) {
        TSerializationHandle element = WriteListElementBegin(list, name, index, elementAttr);
        WriteElementVariants(element, names, values, count, valueAttr);
        WriteListElementEnd(element);
    }
    // size bytes from data.
    virtual TSerializationHandle WriteElementBytes(TSerializationHandle block,
                                                   std::string_view name, const void* data,
                                                   std::int32_t size,
                                                   TSerializationAtributes attr) = 0;

    // Opens a named block inside element (the parent); elementCount is the number of children
    // the caller will put in it as far as it knows. Answers the new block.
    virtual TSerializationHandle WriteBlockBegin(TSerializationHandle element,
                                                 std::string_view name, std::int32_t elementCount,
                                                 TSerializationAtributes attr) = 0;
    virtual void WriteBlockEnd(TSerializationHandle block, std::string_view name) = 0;
    // Removes the named member from the parent again; sequential forms do nothing.
    virtual void DeleteBlock(TSerializationHandle parent, std::string_view name) = 0;
    // Opens a named list of elementCount elements in the parent block.
    virtual TSerializationHandle WriteListBegin(TSerializationHandle parent, std::string_view name,
                                                std::int32_t elementCount,
                                                TSerializationAtributes attr) = 0;
    // Appends an element (an object) to the list; index counts from 0.
    virtual TSerializationHandle WriteListElementBegin(TSerializationHandle list,
                                                       std::string_view name, std::int32_t index,
                                                       TSerializationAtributes attr) = 0;
    virtual TSerializationHandle WriteListElementEnd(TSerializationHandle element) = 0;
    virtual void WriteListEnd(TSerializationHandle list) = 0;

    // Fills the signature from the input; an absent part leaves its field as it was.
    virtual void GetSignature(TSerializationSignature& signature) = 0;
    // Describes the element itself.
    virtual TSerializationHandle GetElementInfo(TSerializationHandle block,
                                                TSerializationChildElementInfo& info) = 0;
    // Describes the block's child number index (from 0); answers its handle, empty when none.
    virtual TSerializationHandle GetChildElementInfo(TSerializationHandle block, std::int32_t index,
                                                     TSerializationChildElementInfo& info) = 0;
    // True when the element has no children (a value counts as empty in JSON).
    virtual bool IsElementEmpty(TSerializationHandle block) = 0;
    // Enters / leaves a block that GetChildElementInfo handed out.
    virtual TSerializationHandle ReadBlockBegin(TSerializationHandle block) = 0;
    virtual TSerializationHandle ReadBlockEnd(TSerializationHandle block) = 0;
    // Finds the named list in the block: its handle (empty when there is no member of that
    // name) and its number of elements (0 when the member is not a list).
    virtual TSerializationHandle ReadListBegin(TSerializationHandle block, std::string_view name,
                                               std::int32_t& count) = 0;
    virtual TSerializationHandle ReadListElementBegin(TSerializationHandle list,
                                                      std::int32_t index) = 0;
    virtual TSerializationHandle ReadListElementEnd(TSerializationHandle element) = 0;
    virtual TSerializationHandle ReadListEnd(TSerializationHandle block) = 0;

    // Read the block's child number index into value; value is left as it was and the result
    // is empty when the block has no such child.
    virtual TSerializationHandle ReadElementBoolean(TSerializationHandle block, std::int32_t index,
                                                    bool& value) = 0;
    virtual TSerializationHandle ReadElementInt32(TSerializationHandle block, std::int32_t index,
                                                  std::int32_t& value) = 0;
    virtual TSerializationHandle ReadElementUInt32(TSerializationHandle block, std::int32_t index,
                                                   std::uint32_t& value) = 0;
    virtual TSerializationHandle ReadElementInt64(TSerializationHandle block, std::int32_t index,
                                                  std::int64_t& value) = 0;
    virtual TSerializationHandle ReadElementUInt64(TSerializationHandle block, std::int32_t index,
                                                   std::uint64_t& value) = 0;
    virtual TSerializationHandle ReadElementDateTime(TSerializationHandle block, std::int32_t index,
                                                     TDateTime& value) = 0;
    virtual TSerializationHandle ReadElementDouble(TSerializationHandle block, std::int32_t index,
                                                   double& value) = 0;
    virtual TSerializationHandle ReadElementAnsiChar(TSerializationHandle block, std::int32_t index,
                                                     char& value) = 0;
    virtual TSerializationHandle ReadElementWideChar(TSerializationHandle block, std::int32_t index,
                                                     char16_t& value) = 0;
    virtual TSerializationHandle ReadElementAnsiString(TSerializationHandle block,
                                                       std::int32_t index, std::string& value) = 0;
    virtual TSerializationHandle ReadElementString(TSerializationHandle block, std::int32_t index,
                                                   String& value) = 0;
    virtual TSerializationHandle ReadElementWideString(TSerializationHandle block,
                                                       std::int32_t index, String& value) = 0;
    virtual TSerializationHandle ReadElementVariant(TSerializationHandle block, std::int32_t index,
                                                    Variant& value) = 0;
    // The children index, index + 1, ... read as variants into values[0..count) until one is
    // missing; answers how many were read. One call per record instead of one per value. A form
    // may keep the texts it reads in `texts` (null: in their variants); the values must then
    // be gone before the arena is cleared (see TTextArena::Assign).
    virtual std::int32_t ReadElementVariants(TSerializationHandle block, std::int32_t index,
                                             Variant* values, std::int32_t count,
                                             TTextArena* /*texts*/) {
        std::int32_t read = 0;
        while (read < count && ReadElementVariant(block, index + read, values[read])) ++read;
        return read;
    }
    // A whole list element of exactly count variant children (a record of a result set) in
    // one call: true when it was read as ReadListElementBegin, ReadElementVariants (all count
    // read) and ReadListElementEnd read it. False, with nothing consumed, when the form leaves
    // the element to those calls; values may have been written to then, and are read again.
    virtual bool ReadListElementVariants(TSerializationHandle /*list*/, std::int32_t /*index*/,
                                         Variant* /*values*/, std::int32_t /*count*/,
                                         TTextArena* /*texts*/) {
        return false;
    }
    // The child's bytes (empty when it holds none).
    virtual TSerializationHandle ReadElementBytes(TSerializationHandle block, std::int32_t index,
                                                  std::string& value) = 0;

    // Before a read or a write: the binary form binds itself to the stream here.
    virtual void Prepare(TStream& stream, TObject* instance) = 0;
    // Takes in the input (text forms parse the whole stream from its position here).
    virtual void Read(TStream& stream, TObject* instance) = 0;
    // Puts out the output (text forms serialize their document to the stream here).
    virtual void Write(TStream& stream, TObject* instance) = 0;
    // Drops the document; afterwards the context is as after construction.
    virtual void Clear() = 0;

    // ---- The property walker (non-virtual) ----------------------------------------------

    // Writes the instance (list, collection and/or published properties) into element.
    void WriteObject(TSerializationHandle element, TObject* instance);
    void WriteProperties(TSerializationHandle block, TObject* instance);
    // Writes one property when it takes part in writing; serialization may be null.
    void WriteProperty(TSerializationHandle block, TObject* instance, ISerialization* serialization,
                       const PropInfo& prop);
    // Writes an object held by a property under name; instance may be null.
    TSerializationHandle WritePropertyObject(TSerializationHandle block, std::string_view name,
                                             TObject* instance);
    // Writes the elements of a list object (may be null); empty when nothing was written.
    TSerializationHandle WriteList(TSerializationHandle block, IListSerialization* instance,
                                   std::string_view itemsName);
    TSerializationHandle WriteCollection(TSerializationHandle block, TCollection* instance,
                                         std::string_view itemsName);

    // Reads element into the existing instance; properties the input does not mention are reset.
    void ReadObject(TSerializationHandle element, TObject* instance);
    void ReadProperties(TSerializationHandle block, TObject* instance);
    void ReadList(TSerializationHandle block, IListSerialization* value,
                  std::string_view itemsName);
    void ReadCollection(TSerializationHandle block, TCollection* value, std::string_view itemsName);

    // True when the form honours the option and the options hold it.
    bool InForce(TSerializationOption option) {
        if (!fSupportedKnown) {
            fSupported = SupportedOptions();
            fSupportedKnown = true;
        }
        return fSupported.Contains(option) && fOptions.Contains(option);
    }

  protected:
    TSerializationOptions fOptions;

  private:
    // SupportedOptions, asked once: the walker asks for every property.
    TSerializationOptions fSupported;
    bool fSupportedKnown = false;
};

// Name with every trailing occurrence of c removed ("items" -> "item", "ss" -> "").
std::string TrimShortRight(std::string_view name, char c);

// The name mapping of the query parts (an ISerialization hook they call from _MapProperty):
// writing drops every leading underscore ("__joinType" -> "joinType"), reading puts "__" before
// the key ("joinType" -> "__joinType").
String MapUnderscoredPropertyName(const String& name, bool writing);

// The one place where a date crosses between local time and UTC in the serializer: the walker
// and every form call it, so a date property is shifted twice on writing and a date in a
// variant once in JSON (the counts the server and stored files depend on). Null dates (0,
// -700000) pass unchanged. A local time in the repeated hour counts as daylight time, except
// where a form says otherwise (the binary form's variants take standard time).
TDateTime SerializerLocalToUTC(TDateTime local,
                               TAmbiguousTime ambiguous = TAmbiguousTime::Daylight);
TDateTime SerializerUTCToLocal(TDateTime utc);

// Registers every form this build knows with RegisterSerializationContextClass; called once
// by GetClass. Lives in SerializationForms.cpp, the one table of forms, so that each form's
// object file is linked in.
void RegisterSerializationForms();

}  // namespace qz
