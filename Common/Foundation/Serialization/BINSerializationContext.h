// The binary form of the serializer (BinaryForm.md): compact and positional. Every write goes
// straight to the stream bound by Prepare, and reads consume the items strictly in the order
// they were written; names are written but not compared, and block handles carry no meaning
// beyond "found" (non-empty) and "not found" (empty).
//
// Reading is checked: a stream that ends inside a block or an item, a count that is negative or
// larger than what remains, or an element that the reader of an object passes over (payloads
// carry no length, so it cannot be skipped) raises EBinaryFormError naming the item.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

class TBinaryFormReader;
class TBinaryFormWriter;

class TBINSerializationContext : public TSerializationContext {
  public:
    explicit TBINSerializationContext(TSerializationOptions options);
    ~TBINSerializationContext() override;

    // The class GetClass answers for soBinary.
    static const TSerializationContextClass& Class();

    void SetSignature(const TSerializationSignature& signature) override;
    // The empty set: defaults and empty values are always written, enumerations as numbers.
    TSerializationOptions SupportedOptions() override { return TSerializationOptions(); }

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
    void WriteElementVariants(TSerializationHandle block, const std::string* names,
                              const Variant* values, std::int32_t count,
                              TSerializationAtributes attr) override;
    void WriteListElementVariants(TSerializationHandle list, std::string_view name,
                                  std::int32_t index, const std::string* names,
                                  const Variant* values, std::int32_t count,
                                  TSerializationAtributes elementAttr,
                                  TSerializationAtributes valueAttr) override;
    TSerializationHandle WriteElementBytes(TSerializationHandle block, std::string_view name,
                                           const void* data, std::int32_t size,
                                           TSerializationAtributes attr) override;

    TSerializationHandle WriteBlockBegin(TSerializationHandle element, std::string_view name,
                                         std::int32_t elementCount,
                                         TSerializationAtributes attr) override;
    void WriteBlockEnd(TSerializationHandle block, std::string_view name) override;
    void DeleteBlock(TSerializationHandle, std::string_view) override {}
    TSerializationHandle WriteListBegin(TSerializationHandle parent, std::string_view name,
                                        std::int32_t elementCount,
                                        TSerializationAtributes attr) override;
    TSerializationHandle WriteListElementBegin(TSerializationHandle list, std::string_view name,
                                               std::int32_t index,
                                               TSerializationAtributes attr) override;
    TSerializationHandle WriteListElementEnd(TSerializationHandle element) override;
    void WriteListEnd(TSerializationHandle list) override;

    // Reads the two byte strings at the position (raises when the stream is shorter).
    void GetSignature(TSerializationSignature& signature) override;
    // Look at the next item without consuming it.
    TSerializationHandle GetElementInfo(TSerializationHandle block,
                                        TSerializationChildElementInfo& info) override;
    // Also raises for the element looked at before when it was not consumed in between.
    TSerializationHandle GetChildElementInfo(TSerializationHandle block, std::int32_t index,
                                             TSerializationChildElementInfo& info) override;
    bool IsElementEmpty(TSerializationHandle block) override;
    TSerializationHandle ReadBlockBegin(TSerializationHandle block) override;
    // Consume the end marker of the innermost open block; raise when another item stands there.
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
    // Texts read from a memory stream go to `texts` when given.
    std::int32_t ReadElementVariants(TSerializationHandle block, std::int32_t index,
                                     Variant* values, std::int32_t count,
                                     TTextArena* texts) override;
    // On a memory stream, a record of scalars and texts (see
    // TBinaryFormReader::TryReadListElementVariants).
    bool ReadListElementVariants(TSerializationHandle list, std::int32_t index, Variant* values,
                                 std::int32_t count, TTextArena* texts) override;
    TSerializationHandle ReadElementBytes(TSerializationHandle block, std::int32_t index,
                                          std::string& value) override;

    // Binds the context to the stream (not owned; it must stay alive while the context is in
    // use); writing and reading start at the stream's position.
    void Prepare(TStream& stream, TObject* instance) override;
    void Read(TStream&, TObject*) override {}
    void Write(TStream&, TObject*) override {}
    void Clear() override;

  private:
    TBinaryFormWriter& Writer();
    TBinaryFormReader& Reader();
    // Raises when the stream ends while a block is open; answers whether an item follows.
    bool CheckMore();
    // The element header of a read, or false when the next item is no element.
    bool ReadHeader();

    TStream* fData = nullptr;
    std::unique_ptr<TBinaryFormWriter> writer_;
    std::unique_ptr<TBinaryFormReader> reader_;
    // Names of the blocks, lists and list elements entered and not yet left while reading.
    std::vector<std::string> open_;
    // The element the last look-ahead found, to catch one that nobody consumed.
    bool lookFound_ = false;
    std::int64_t lookPos_ = -1;
    std::int32_t lookIndex_ = 0;
    std::string lookName_;
};

// Makes the binary context the class GetClass answers for soBinary.
void RegisterBINSerializationContext();

}  // namespace qz
