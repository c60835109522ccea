// An ordered JSON document: objects keep their members in the order they were added (duplicates
// included), numbers keep their text exactly as written or read, strings are UTF-16. The
// parser is strict (RFC 8259, UTF-8 input, nesting limited); the writer produces the exact bytes
// of the serializer's compact and indented forms (see JSONFormat.md).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Malformed JSON text: "Invalid JSON text at byte %d: %s".
class EJSONError : public EConvertError {
  public:
    using EConvertError::EConvertError;
    String ClassName() const override { return u"EJSONError"; }
};

enum class TJSONKind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

class TJSONValue {
  public:
    static std::unique_ptr<TJSONValue> MakeNull();
    static std::unique_ptr<TJSONValue> MakeBoolean(bool value);
    // text must be a JSON number ("-12", "2.0", "1E20"); it is kept as given.
    static std::unique_ptr<TJSONValue> MakeNumber(std::string text);
    static std::unique_ptr<TJSONValue> MakeString(String value);
    static std::unique_ptr<TJSONValue> MakeArray();
    static std::unique_ptr<TJSONValue> MakeObject();

    TJSONKind Kind() const { return kind_; }
    bool IsObject() const { return kind_ == TJSONKind::Object; }
    bool IsArray() const { return kind_ == TJSONKind::Array; }

    bool BooleanValue() const { return boolean_; }
    // The number's characters as written or read.
    const std::string& NumberText() const { return number_; }
    const String& StringValue() const { return string_; }

    // The value's text: a string's characters, a number's characters as they stand, "true" or
    // "false", "null" for null, and the empty text for an object or an array.
    String Text() const;

    // Members of an object or elements of an array (0 for other values).
    std::int32_t Count() const;

    // Arrays: element i (null when out of range); Append takes ownership and answers the value.
    TJSONValue* Element(std::int32_t index) const;
    TJSONValue* Append(std::unique_ptr<TJSONValue> value);

    // Objects: key and value of member i (null value when out of range).
    const String& Key(std::int32_t index) const;
    TJSONValue* MemberValue(std::int32_t index) const;
    // The first member with exactly this key, or null.
    TJSONValue* Find(StringView key) const;
    // Appends a member (keys may repeat) and answers its value.
    TJSONValue* Add(String key, std::unique_ptr<TJSONValue> value);
    // Removes the last member with exactly this key; false when there is none.
    bool Remove(StringView key);

  private:
    explicit TJSONValue(TJSONKind kind) : kind_(kind) {}

    TJSONKind kind_;
    bool boolean_ = false;
    std::string number_;
    String string_;
    std::vector<std::unique_ptr<TJSONValue>> elements_;
    std::vector<std::pair<String, std::unique_ptr<TJSONValue>>> members_;
};

// Nesting deeper than this raises EJSONError, so hostile input cannot exhaust the stack.
constexpr int kJSONMaxDepth = 512;

// Parses one JSON value (surrounded by optional white space; a leading UTF-8 byte-order mark is
// skipped). Raises EJSONError for anything that is not exactly one well-formed value.
std::unique_ptr<TJSONValue> ParseJSON(std::string_view utf8);

// A parsed JSON text held flat: one array of nodes, the strings decoded into one shared buffer
// and the numbers left in the input text, so reading a document costs a few allocations
// instead of one per value. Nodes are answered by pointer and stay valid until the next Parse.
// Parse accepts and refuses exactly what ParseJSON does, with the same messages.
class TJSONDocument {
  public:
    struct Node {
        TJSONKind kind = TJSONKind::Null;
        bool boolean = false;
        bool keyAscii = true;                          // the key holds only ASCII characters
        std::uint32_t keyOffset = 0, keyLength = 0;    // in the string buffer
        std::uint32_t textOffset = 0, textLength = 0;  // strings: string buffer; numbers: input
        std::uint32_t first = 0, count = 0;            // members or elements, in the child list
    };

    // Parses utf8, which must stay alive and unchanged while the document is used.
    void Parse(std::string_view utf8);
    // Makes the document one empty object.
    void Reset();

    const Node* Root() const { return nodes_.empty() ? nullptr : &nodes_[0]; }
    static std::int32_t Count(const Node& n) {
        return n.kind == TJSONKind::Array || n.kind == TJSONKind::Object
                   ? static_cast<std::int32_t>(n.count)
                   : 0;
    }
    // Member index of an object (null when out of range or not an object).
    const Node* Member(const Node& n, std::int32_t index) const {
        return n.kind == TJSONKind::Object ? Child(n, index) : nullptr;
    }
    // Element index of an array (null when out of range or not an array).
    const Node* Element(const Node& n, std::int32_t index) const {
        return n.kind == TJSONKind::Array ? Child(n, index) : nullptr;
    }
    // The first member with exactly this key, or null.
    const Node* Find(const Node& n, StringView key) const;
    StringView Key(const Node& n) const {
        return StringView(chars_).substr(n.keyOffset, n.keyLength);
    }
    std::string KeyUtf8(const Node& n) const;
    StringView StringValue(const Node& n) const {
        return StringView(chars_).substr(n.textOffset, n.textLength);
    }
    std::string_view NumberText(const Node& n) const {
        return input_.substr(n.textOffset, n.textLength);
    }
    // As TJSONValue::Text.
    String Text(const Node& n) const;
    // The node as a tree of its own.
    std::unique_ptr<TJSONValue> ToValue(const Node& n) const;

    // The builder the parser reports to.
    class Builder;

  private:
    const Node* Child(const Node& n, std::int32_t index) const {
        if (index < 0 || static_cast<std::uint32_t>(index) >= n.count) return nullptr;
        return &nodes_[kids_[n.first + static_cast<std::uint32_t>(index)]];
    }

    std::string_view input_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> kids_;
    String chars_;
};

// Appends JSON text to a buffer: the one writer behind WriteJSON and the serializer's JSON form,
// so a document written straight from the serializer and one written from a tree are the same
// bytes. The caller puts the punctuation; the writer knows escaping, indentation and values.
// Callers that put out many small pieces write them in place: Reserve room, write up to that
// many bytes at the answered address, Commit the end.
class TJSONTextWriter {
  public:
    explicit TJSONTextWriter(bool indented) : indented_(indented) {}
    ~TJSONTextWriter();
    TJSONTextWriter(const TJSONTextWriter&) = delete;
    TJSONTextWriter& operator=(const TJSONTextWriter&) = delete;

    // Buffers of ended writers kept for the next writer on their thread, over all threads; a
    // thread that ends gives its one back.
    static std::int64_t KeptBuffers();

    bool Indented() const { return indented_; }
    // The text written so far; valid until the next write.
    std::string_view Text() const { return std::string_view(data_, size_); }
    std::size_t Size() const { return size_; }
    // Cuts the text back to its first size bytes (size at most Size()).
    void Truncate(std::size_t size) { size_ = size; }
    void Clear() { size_ = 0; }
    // Room for n more bytes: answers where they go, valid until the next call on the writer.
    char* Reserve(std::size_t n) {
        if (capacity_ - size_ < n) Grow(n);
        return data_ + size_;
    }
    // Takes the bytes written from the address Reserve answered up to end.
    void Commit(const char* end) { size_ = static_cast<std::size_t>(end - data_); }

    // A string value or key, escaped (see WriteJSON).
    void Str(StringView s);
    // ASCII text that needs no escaping inside quotes.
    void QuotedAscii(std::string_view s) { Commit(PutQuoted(Reserve(s.size() + 2), s)); }
    // A key of ASCII text that needs no escaping, quoted, with its colon.
    void Key(std::string_view s) {
        char* to = PutQuoted(Reserve(s.size() + 4), s);
        *to++ = ':';
        if (indented_) *to++ = ' ';
        Commit(to);
    }
    void Raw(std::string_view s) {
        char* to = Reserve(s.size());
        if (!s.empty()) std::memcpy(to, s.data(), s.size());
        Commit(to + s.size());
    }
    void Raw(char c) {
        char* to = Reserve(1);
        *to = c;
        Commit(to + 1);
    }
    // Before member or element number index of a container at level - 1.
    void Separator(std::int32_t index, int level) {
        if (index > 0) Raw(',');
        if (indented_) NewLine(level);
    }
    // After a key.
    void Colon() { Raw(indented_ ? std::string_view(": ") : std::string_view(":")); }
    // Closes a container at level holding count members.
    void Close(char c, std::int32_t count, int level) {
        if (indented_ && count > 0) NewLine(level);
        Raw(c);
    }
    void NewLine(int level) {
        const std::size_t spaces = static_cast<std::size_t>(level) * 4;
        char* to = Reserve(spaces + 2);
        to[0] = '\r';
        to[1] = '\n';
        std::memset(to + 2, ' ', spaces);
        Commit(to + 2 + spaces);
    }
    // A whole value (a tree) at level.
    void Value(const TJSONValue& v, int level);

  private:
    void Grow(std::size_t n);
    // s in quotes at to; answers the end.
    static char* PutQuoted(char* to, std::string_view s) {
        *to++ = '"';
        if (!s.empty()) std::memcpy(to, s.data(), s.size());
        to += s.size();
        *to++ = '"';
        return to;
    }

    bool indented_;
    char* data_ = nullptr;  // owned (malloc), so that growing can move it without a copy
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The UTF-8 text of a value. Compact: no white space; \" \\ \/ \b \t \n \f \r, every other
// code unit below 32 or above 127 as \uXXXX (upper-case hex). Indented: 4 spaces per level,
// CR LF line ends, a space after each colon, characters above 127 as UTF-8.
std::string WriteJSON(const TJSONValue& value, bool indented);

}  // namespace qz
