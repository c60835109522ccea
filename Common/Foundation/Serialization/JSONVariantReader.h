// Reading a variant from the events of TJSONParser, for readers that fill their target in one
// pass over the text instead of building a document first. The variant is exactly what the JSON
// form reads for a variant element (TJSONSerializationContext::ReadElementVariant).
#pragma once

#include <cstddef>
#include <string_view>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Serialization/JSONParser.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Foundation/Serialization/JSONValue.h"

namespace qz {

// A scalar value read whole: a string's characters, a number's text, a Boolean, null.
inline Variant JSONStringVariant(String&& text) {
    return Variant(std::move(text));
}
inline Variant JSONNumberVariant(std::string_view text) {
    return TJSONSerializationContext::ReadNumber(text);
}

// The text a scalar stands for where a string is read (TJSONValue::Text): a number's characters,
// "true", "false", "null". Strings are taken as they are.
String JSONScalarText(TJSONKind kind, bool boolean, std::string_view number);

// An object or array value, from its opening bracket to its closing one: Begin, then every event
// inside it, until Close answers true and gives the variant. A typed object whose "value" is a
// scalar ({"type":"date","value":"..."}, the form of dates and typed numbers) is read without a
// tree; anything else is parsed again from its own text into a tree and read as the JSON form
// reads it, so both ways give the same variant. The input must outlive the value's events.
class TJSONVariantReader {
  public:
    explicit TJSONVariantReader(std::string_view input) : input_(input) {}

    void Begin(bool isObject, std::size_t at);
    String& StringTarget();
    void StringDone() { Put(TJSONKind::String); }
    String& KeyTarget() {
        key_.clear();
        return key_;
    }
    void KeyDone();
    void PlainString(std::string_view text);
    void PlainKey(std::string_view text);
    void Boolean(bool value);
    void Null() { Put(TJSONKind::Null); }
    void Number(std::string_view text);
    // A container nested inside the value.
    void Open();
    // The end of a container at offset end (just after its bracket): true when it closed the
    // value, which is then in out.
    bool Close(std::size_t end, Variant& out);

  private:
    enum Slot { kNone = -1, kValue = 0, kKind = 1, kType = 2 };
    struct Member {
        bool present = false;
        TJSONKind kind = TJSONKind::Null;
        bool boolean = false;
        std::string_view number;
        String text;
    };
    void Put(TJSONKind kind);
    // The slot a member name at the top level stands for: the first "value", "kind", "type".
    template <class Text>
    void Key(const Text& key);
    String MemberText(const Member& m) const;

    std::string_view input_;
    std::size_t start_ = 0;
    int depth_ = 0;
    bool complex_ = false;
    int slot_ = kNone;
    Member members_[3];
    String key_;
    String scratch_;
};

}  // namespace qz
