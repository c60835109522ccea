// The JSON form of the serializer: the wire form of every server request and answer and the
// text form of the value objects. Writing goes straight into the output text as the walker
// drives the slots (no document tree); reading parses the input into a flat TJSONDocument.
// JSONFormat.md describes the bytes.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "Common/Foundation/Serialization/JSONValue.h"
#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

class TJSONSerializationContext : public TSerializationContext {
  public:
    explicit TJSONSerializationContext(TSerializationOptions options);
    ~TJSONSerializationContext() override;

    static const TSerializationContextClass& Class();

    // The JSON value of a variant (typed objects for dates and arrays unless soSimpleVariant).
    // Raises Exception "Serialization: Unsupported variant type" for a value without a JSON
    // form, "Serialization: Unsupported nested variant IUnknown type" for an interface.
    std::unique_ptr<TJSONValue> WriteVariant(const Variant& value);
    // The variant a JSON value stands for (the reverse of WriteVariant).
    static Variant ReadVariant(const TJSONValue& value);

    // Pieces of ReadVariant for readers that see the text one value at a time (TJSONParser):
    // the variant of a number's text, and of an object {"type": typeWord, "value": value}
    // whose "kind" is not "array" and whose value is not an object or array (typeWord null
    // when the object has no "type"; its text as TJSONValue::Text gives it).
    struct Scalar {
        TJSONKind kind = TJSONKind::Null;
        bool boolean = false;
        std::string_view number;  // a number's text
        StringView text;          // a string's characters
    };
    static Variant ReadNumber(std::string_view text);
    static Variant ReadTypedScalar(const Scalar& value, const String* typeWord);

    void SetSignature(const TSerializationSignature& signature) override;
    TSerializationOptions SupportedOptions() override;

    TSerializationHandle WriteElementBoolean(TSerializationHandle block, std::string_view name,
                                             bool value, TSerializationAtributes attr) override;
    TSerializationHandle WriteElementInt32(TSerializationHandle block, std::string_view name,
                                           std::int32_t value,
                                           TSerializationAtributes attr) override;
    TSerializationHandle WriteElementUInt32(TSerializationHandle block, std::string_view name,
                                            std::uint32_t value,
                                            TSerializationAtributes attr) override;
    TSerializationHandle WriteElementInt64(TSerializationHandle block, std::string_view name,
                                           std::int64_t value,
                                           TSerializationAtributes attr) override;
    TSerializationHandle WriteElementUInt64(TSerializationHandle block, std::string_view name,
                                            std::uint64_t value,
                                            TSerializationAtributes attr) override;
    TSerializationHandle WriteElementDateTime(TSerializationHandle block, std::string_view name,
                                              TDateTime value,
                                              TSerializationAtributes attr) override;
    TSerializationHandle WriteElementDouble(TSerializationHandle block, std::string_view name,
                                            double value, TSerializationAtributes attr) override;
    TSerializationHandle WriteElementSingle(TSerializationHandle block, std::string_view name,
                                            float value, TSerializationAtributes attr) override;
    TSerializationHandle WriteElementAnsiChar(TSerializationHandle block, std::string_view name,
                                              char value, TSerializationAtributes attr) override;
    TSerializationHandle WriteElementWideChar(TSerializationHandle block, std::string_view name,
                                              char16_t value,
                                              TSerializationAtributes attr) override;
    TSerializationHandle WriteElementAnsiString(TSerializationHandle block, std::string_view name,
                                                const std::string& value,
                                                TSerializationAtributes attr) override;
    TSerializationHandle WriteElementString(TSerializationHandle block, std::string_view name,
                                            const String& value,
                                            TSerializationAtributes attr) override;
    TSerializationHandle WriteElementWideString(TSerializationHandle block, std::string_view name,
                                                const String& value,
                                                TSerializationAtributes attr) override;
    TSerializationHandle WriteElementVariant(TSerializationHandle block, std::string_view name,
                                             const Variant& value,
                                             TSerializationAtributes attr) override;
    TSerializationHandle WriteElementBytes(TSerializationHandle block, std::string_view name,
                                           const void* data, std::int32_t size,
                                           TSerializationAtributes attr) override;

    TSerializationHandle WriteBlockBegin(TSerializationHandle element, std::string_view name,
                                         std::int32_t elementCount,
                                         TSerializationAtributes attr) override;
    void WriteBlockEnd(TSerializationHandle block, std::string_view name) override;
    void DeleteBlock(TSerializationHandle parent, std::string_view name) override;
    TSerializationHandle WriteListBegin(TSerializationHandle parent, std::string_view name,
                                        std::int32_t elementCount,
                                        TSerializationAtributes attr) override;
    TSerializationHandle WriteListElementBegin(TSerializationHandle list, std::string_view name,
                                               std::int32_t index,
                                               TSerializationAtributes attr) override;
    TSerializationHandle WriteListElementEnd(TSerializationHandle element) override;
    void WriteListEnd(TSerializationHandle list) override;

    void GetSignature(TSerializationSignature& signature) override;
    TSerializationHandle GetElementInfo(TSerializationHandle block,
                                        TSerializationChildElementInfo& info) override;
    TSerializationHandle GetChildElementInfo(TSerializationHandle block, std::int32_t index,
                                             TSerializationChildElementInfo& info) override;
    bool IsElementEmpty(TSerializationHandle block) override;
    TSerializationHandle ReadBlockBegin(TSerializationHandle block) override;
    TSerializationHandle ReadBlockEnd(TSerializationHandle block) override;
    TSerializationHandle ReadListBegin(TSerializationHandle block, std::string_view name,
                                       std::int32_t& count) override;
    TSerializationHandle ReadListElementBegin(TSerializationHandle list,
                                              std::int32_t index) override;
    TSerializationHandle ReadListElementEnd(TSerializationHandle element) override;
    TSerializationHandle ReadListEnd(TSerializationHandle block) override;

    TSerializationHandle ReadElementBoolean(TSerializationHandle block, std::int32_t index,
                                            bool& value) override;
    TSerializationHandle ReadElementInt32(TSerializationHandle block, std::int32_t index,
                                          std::int32_t& value) override;
    TSerializationHandle ReadElementUInt32(TSerializationHandle block, std::int32_t index,
                                           std::uint32_t& value) override;
    TSerializationHandle ReadElementInt64(TSerializationHandle block, std::int32_t index,
                                          std::int64_t& value) override;
    TSerializationHandle ReadElementUInt64(TSerializationHandle block, std::int32_t index,
                                           std::uint64_t& value) override;
    TSerializationHandle ReadElementDateTime(TSerializationHandle block, std::int32_t index,
                                             TDateTime& value) override;
    TSerializationHandle ReadElementDouble(TSerializationHandle block, std::int32_t index,
                                           double& value) override;
    TSerializationHandle ReadElementAnsiChar(TSerializationHandle block, std::int32_t index,
                                             char& value) override;
    TSerializationHandle ReadElementWideChar(TSerializationHandle block, std::int32_t index,
                                             char16_t& value) override;
    TSerializationHandle ReadElementAnsiString(TSerializationHandle block, std::int32_t index,
                                               std::string& value) override;
    TSerializationHandle ReadElementString(TSerializationHandle block, std::int32_t index,
                                           String& value) override;
    TSerializationHandle ReadElementWideString(TSerializationHandle block, std::int32_t index,
                                               String& value) override;
    TSerializationHandle ReadElementVariant(TSerializationHandle block, std::int32_t index,
                                            Variant& value) override;
    TSerializationHandle ReadElementBytes(TSerializationHandle block, std::int32_t index,
                                          std::string& value) override;

    void Prepare(TStream& stream, TObject* instance) override;
    // Parses the stream; raises EJSONError when the text is not one JSON object (empty input
    // reads as an empty object).
    void Read(TStream& stream, TObject* instance) override;
    void Write(TStream& stream, TObject* instance) override;
    void Clear() override;

  private:
    // An object or array of the text being written. Handles of containers are even numbers
    // (index << 1), a value's handle is 1, the root is the empty handle.
    struct Container {
        std::size_t lastStart;  // where the last member's text begins (its separator), or npos
        std::int32_t count;     // members written
        std::int32_t parent;
        int level;
        bool isArray;
        bool open;
    };
    void StartWriting();
    std::int32_t ContainerOf(TSerializationHandle h);
    // Closes every container opened inside index, so that index is the innermost open one.
    void CloseInside(std::int32_t index);
    void CloseContainer(std::int32_t index);
    // Begins a member (a key in an object, an element in an array) of the block; answers the
    // level of the member's value.
    int BeginMember(TSerializationHandle block, std::string_view name);
    int BeginMemberIn(std::int32_t index, std::string_view name);
    // BeginMemberIn's way for indented text and keys that need escaping.
    int BeginMemberSlow(Container& c, std::string_view name);
    // A member whose value is a string: BeginMember and the string, in one append where the
    // text is compact and the key plain.
    void StringMember(TSerializationHandle block, std::string_view name, StringView value);
    TSerializationHandle OpenContainer(TSerializationHandle parent, std::string_view name,
                                       bool isArray);
    void EmitVariant(const Variant& value, int level);
    void EmitInt(std::int64_t value);
    void EmitUInt(std::uint64_t value);

    using DocNode = TJSONDocument::Node;
    const DocNode* Node(TSerializationHandle h) const;
    const DocNode* Member(TSerializationHandle block, std::int32_t index) const;
    static TSerializationHandle Handle(const DocNode* n) { return const_cast<DocNode*>(n); }
    Variant ReadNodeVariant(const DocNode& n) const;
    TSerializationHandle Add(TSerializationHandle block, std::string_view name,
                             std::unique_ptr<TJSONValue> value);

    std::string fInput;  // the text read, which the document refers to
    TJSONDocument fDoc;
    bool fWriting = false;
    TJSONTextWriter fText;
    std::vector<Container> fContainers;
    std::vector<std::int32_t> fOpen;  // the open containers, outermost first
};

// Appends the text the JSON form writes for a variant as a member's value at `level` (the
// level of the member, for the indented form), for the values it writes without a value tree:
// empty and null, integers, Booleans, held texts, finite floats and dates (a date raises, before
// anything is written, what the form raises for a local time that does not exist). False, with
// nothing written, for every other value (arrays, interfaces, NaN and the infinities, the rare
// kinds), which only the form writes. `simpleVariant` is soSimpleVariant of the form's options.
// For writers of a known shape that put out the form's bytes without the walker.
bool WriteJSONScalarVariant(TJSONTextWriter& text, const Variant& value, bool simpleVariant,
                            int level);

// Adds the JSON form to the table of forms.
void RegisterJSONSerializationContext();

// The general decimal text of a double with the full stop (up to 15 significant digits).
String JSONFloatText(double value);
// The text of a single, which reads back as the same single (SingleToStrG, Format.h).
String JSONSingleText(float value);

}  // namespace qz
