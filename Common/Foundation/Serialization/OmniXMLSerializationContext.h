// The XML form of the serializer (XmlForm.md). The whole document lives in memory: writes append
// elements, Write puts the finished document on the stream (UTF-8, no byte-order mark, no
// declaration, indented); Read parses the whole stream first and reads then walk the document.
// Values are elements whose text is the value; children are found by their position among the
// element children of their parent (text and comments between them do not count), lists by
// name, so a reader passes over elements it does not ask for.
//
// Handles are elements of the document; the empty handle stands for the root element "object".
// A handle stays valid until the context is cleared or reads another stream.
#pragma once

#include <memory>
#include <string>

#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

class TOmniXMLSerializationContext : public TSerializationContext {
  public:
    explicit TOmniXMLSerializationContext(TSerializationOptions options);
    ~TOmniXMLSerializationContext() override;

    // The class GetClass answers for soXML.
    static const TSerializationContextClass& Class();

    // Root attributes "version" and "className" (replacing ones of the same name).
    void SetSignature(const TSerializationSignature& signature) override;
    // soPreferText, soIgnoreDefaults and soIgnoreEmptyValues.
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
    // The decimal of the 64 bits taken as a signed number (what stored files hold); the
    // reader takes such a negative text back as the same 64 bits.
    TSerializationHandle WriteElementUInt64(TSerializationHandle block, std::string_view name,
                                            std::uint64_t value,
                                            TSerializationAtributes attr) override;
    // The local time shifted to UTC, as ISO 8601 with milliseconds and "Z".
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
    // Scalars with a "type" attribute (none for text); arrays with "kind" "array" and "type";
    // a no-date date writes nothing and answers the empty handle. Raises Exception
    // "Serialization: Unsupported variant type", appending nothing, for other values.
    TSerializationHandle WriteElementVariant(TSerializationHandle block, std::string_view name,
                                             const Variant& value,
                                             TSerializationAtributes attr) override;
    // Two upper-case hexadecimal digits per byte.
    TSerializationHandle WriteElementBytes(TSerializationHandle block, std::string_view name,
                                           const void* data, std::int32_t size,
                                           TSerializationAtributes attr) override;

    TSerializationHandle WriteBlockBegin(TSerializationHandle element, std::string_view name,
                                         std::int32_t elementCount,
                                         TSerializationAtributes attr) override;
    void WriteBlockEnd(TSerializationHandle, std::string_view) override {}
    // Removes the block's first child element of that name (ignoring the case of A to Z).
    void DeleteBlock(TSerializationHandle parent, std::string_view name) override;
    TSerializationHandle WriteListBegin(TSerializationHandle parent, std::string_view name,
                                        std::int32_t elementCount,
                                        TSerializationAtributes attr) override;
    // An element named by the name followed by the index in decimal.
    TSerializationHandle WriteListElementBegin(TSerializationHandle list, std::string_view name,
                                               std::int32_t index,
                                               TSerializationAtributes attr) override;
    TSerializationHandle WriteListElementEnd(TSerializationHandle element) override {
        return element;
    }
    void WriteListEnd(TSerializationHandle) override {}

    // The root's "version" and "className" (attribute names in any case); absent ones leave
    // their fields as they were.
    void GetSignature(TSerializationSignature& signature) override;
    TSerializationHandle GetElementInfo(TSerializationHandle block,
                                        TSerializationChildElementInfo& info) override;
    TSerializationHandle GetChildElementInfo(TSerializationHandle block, std::int32_t index,
                                             TSerializationChildElementInfo& info) override;
    // True when the element has no child nodes of any kind.
    bool IsElementEmpty(TSerializationHandle block) override;
    TSerializationHandle ReadBlockBegin(TSerializationHandle block) override;
    TSerializationHandle ReadBlockEnd(TSerializationHandle block) override;
    // The block's first child element of that name (ignoring the case of A to Z) and its
    // number of child elements.
    TSerializationHandle ReadListBegin(TSerializationHandle block, std::string_view name,
                                       std::int32_t& count) override;
    TSerializationHandle ReadListElementBegin(TSerializationHandle list,
                                              std::int32_t index) override;
    TSerializationHandle ReadListElementEnd(TSerializationHandle element) override;
    TSerializationHandle ReadListEnd(TSerializationHandle block) override;

    // Texts that do not convert raise EConvertError naming the element.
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

    void Prepare(TStream&, TObject*) override {}
    // Parses the stream from its position to its end. The root is the top-level element named
    // "object" in any case; without one an empty "object" is used. Text that is not
    // well-formed XML raises ESerializationError with the parser's reason and offset.
    void Read(TStream& stream, TObject* instance) override;
    // Writes the document to the stream at its position.
    void Write(TStream& stream, TObject* instance) override;
    // Removes every child of the root (its attributes stay).
    void Clear() override;

  private:
    struct Document;
    std::unique_ptr<Document> fXML;
};

// Makes the XML context the class GetClass answers for soXML.
void RegisterOmniXMLSerializationContext();

}  // namespace qz
