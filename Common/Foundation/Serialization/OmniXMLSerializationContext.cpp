/*
 * Keeps a serialized object as a tree of XML elements, with pugixml doing the parsing and saving.
 * The writing methods append elements under a block handle, mostly through AppendText, and Write
 * saves the tree. Read replaces the tree, after which the reading methods pick children by
 * position or, for lists, by name, and convert their text. A handle is a bare node pointer and
 * null stands for the root, so handles die when Read reloads the document. Variants add kind and
 * type attributes, from which ReadVariantNode chooses the conversion.
 */
#include "Common/Foundation/Serialization/OmniXMLSerializationContext.h"

#include <charconv>
#include <cstring>
#include <pugixml.hpp>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"

namespace qz {

// doc owns the nodes and root only points into it, so a step that resets or reloads doc must set
// root anew.
struct TOmniXMLSerializationContext::Document {
    pugi::xml_document doc;
    pugi::xml_node root;
};

namespace {

// FillInfo cuts the names it reports to this many bytes, while look-ups by name compare the
// element's full name.
constexpr std::size_t kMaxNameBytes = 255;
// Elements below the document, at most; the JSON form's limit.
constexpr int kMaxXmlNesting = 512;

[[noreturn]] void UnsupportedVariant() {
    throw Exception("Serialization: Unsupported variant type");
}

std::unique_ptr<TSerializationContext> CreateXML(TSerializationOptions options) {
    return std::make_unique<TOmniXMLSerializationContext>(options);
}

const TSerializationContextClass kXMLClass = {"TOmniXMLSerializationContext", &CreateXML};

// The handle is pugixml's own node pointer and owns nothing; Node turns it back into a node. An
// empty node gives null.
TSerializationHandle ToHandle(pugi::xml_node node) {
    return node.internal_object();
}

// UTF-8 of a text or name the document will hold. An unpaired surrogate has no UTF-8 form (and
// XML no escape for one), so writing it would silently read back as U+FFFD: it is refused.
std::string Utf8(StringView text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        // A high half followed by a low half, such as D83D DE00, is a valid pair, and the extra
        // ++i steps over the low half so that it is not judged alone. A low half met first, or a
        // high half at the end of the text, falls through to the throw.
        if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        throw ESerializationError(
            String(u"A text holds an unpaired surrogate, which XML cannot hold"));
    }
    return StringToUtf8(text);
}

// The names of the variant codes in the "type" attribute, in the order the reader tries them.
struct TypeName {
    const char* name;
    TVarType code;
};
// TypeNameOf searches this table too, but the three text codes are answered before its loop.
// "oleString" and "ansiString" are therefore understood on reading and not written.
const TypeName kTypeNames[] = {
    {"empty", varEmpty},       {"null", varNull},         {"string", varUString},
    {"oleString", varOleStr},  {"ansiString", varString}, {"byte", varByte},
    {"short", varShortInt},    {"word", varWord},         {"small", varSmallint},
    {"int", varInteger},       {"single", varSingle},     {"double", varDouble},
    {"currency", varCurrency}, {"date", varDate},         {"bool", varBoolean},
    {"uint32", varLongWord},   {"int64", varInt64},       {"uint64", varUInt64},
    {"variant", varVariant},
};

// The name written for a code; null when the form has none.
const char* TypeNameOf(TVarType code) {
    // The text codes share one name, so the difference between them is not kept: a varString value
    // is read back as varUString, and an array of any of the three comes back with varOleStr
    // elements.
    switch (code) {
        case varOleStr:
        case varString:
        case varUString:
            return "string";
        case varError:
            return nullptr;
        default:
            break;
    }
    for (const TypeName& t : kTypeNames)
        if (t.code == code) return t.name;
    return nullptr;
}

// The code of a name, compared with case; -1 when unknown.
int TypeCodeOf(const char* name) {
    for (const TypeName& t : kTypeNames)
        if (std::strcmp(t.name, name) == 0) return t.code;
    return -1;
}

bool IsTextCode(TVarType code) {
    return code == varOleStr || code == varString || code == varUString;
}

// Attributes are found in any case of A to Z.
pugi::xml_attribute FindAttr(pugi::xml_node node, const char* name) {
    const String wanted = Ascii(name);
    for (pugi::xml_attribute a : node.attributes())
        if (SameText(Utf8ToString(a.name()), wanted)) return a;
    return pugi::xml_attribute();
}

// Declared ahead of its definition because SetAttr already needs it.
void CheckText(std::string_view name, const std::string& text);

// An attribute that exists is overwritten in place, so setting the signature twice does not leave
// two attributes of one name. The search here is by exact case, unlike FindAttr.
void SetAttr(pugi::xml_node node, const char* name, const std::string& value) {
    CheckText(name, value);
    pugi::xml_attribute a = node.attribute(name);
    if (!a) a = node.append_attribute(name);
    a.set_value(value.c_str());
}

// index counts element children only, and text nodes are passed over. With the children text, b, c
// and index 1, the text is skipped, b lowers index to 0 and c is the answer. A negative index or
// one past the end gives the empty node.
pugi::xml_node ElementChild(pugi::xml_node node, std::int32_t index) {
    if (index < 0) return pugi::xml_node();
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (index-- == 0) return c;
    }
    return pugi::xml_node();
}

// Counts the same nodes that ElementChild steps through, so the indexes 0 to count - 1 each find a
// child. If one of the two changes what it skips, the other must follow.
std::int32_t ElementCount(pugi::xml_node node) {
    std::int32_t n = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) ++n;
    return n;
}

// Names are compared without regard to case, and when a name repeats the first child wins.
pugi::xml_node NamedChild(pugi::xml_node node, std::string_view name) {
    const String wanted = Utf8ToString(name);
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && SameText(Utf8ToString(c.name()), wanted)) return c;
    return pugi::xml_node();
}

// child_value answers an empty string when the element has no text, so an element written for an
// empty string reads back as one.
String TextOf(pugi::xml_node node) {
    return Utf8ToString(node.child_value());
}

[[noreturn]] void BadText(pugi::xml_node node, const char* kind) {
    throw EConvertError(Format(u"'%s' is not a valid %s value (element \"%s\")",
                               {TextOf(node), Ascii(kind), Utf8ToString(node.name())}));
}

// ---- value texts ----

// Fifteen significant digits, as the system writes doubles in every text form: a value of more
// digits (1/3, a single widened to a double) comes back rounded to fifteen.
std::string FloatText(double value) {
    return Utf8(FloatToStrG(value, 15));
}

bool ParseFloat(const std::string& raw, double& out) {
    // from_chars takes neither leading blanks nor a plus sign, so both are removed first.
    std::size_t b = raw.find_first_not_of(" \t\r\n");
    std::size_t e = raw.find_last_not_of(" \t\r\n");
    // For an empty or blank text both positions are npos, so this test has to come before raw[b]
    // and e + 1 are used.
    if (b == std::string::npos) return false;
    if (raw[b] == '+') ++b;
    const char* first = raw.data() + b;
    const char* last = raw.data() + e + 1;
    auto r = std::from_chars(first, last, out);
    // The parse must reach the end of the trimmed text: "1.5x" stops at the x and is refused, and
    // "1e999" is refused because it is out of range.
    return r.ec == std::errc() && r.ptr == last;
}

// Two upper-case digits per byte, the high half first: byte 31 has the halves 1 and 15 and becomes
// "1F".
std::string HexText(const void* data, std::size_t size) {
    static const char* digits = "0123456789ABCDEF";
    std::string s(size * 2, '0');
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string BytesOf(pugi::xml_node node) {
    const std::string text = node.child_value();
    // Digits come in pairs, so an odd number of them is refused before the loop splits the text.
    if (text.size() % 2 != 0) BadText(node, "hexadecimal");
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) BadText(node, "hexadecimal");
        // The reverse of HexText: "1F" gives 1 * 16 + 15 = 31. Digits of either case are taken,
        // but blanks between them are refused.
        bytes[i] = static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

std::int64_t Int64Of(pugi::xml_node node) {
    std::int64_t v = 0;
    if (!TryStrToInt64(TextOf(node), v)) BadText(node, "integer");
    return v;
}

std::int32_t Int32Of(pugi::xml_node node) {
    const std::int64_t v = Int64Of(node);
    // Parsing at 64 bits first lets a text such as "3000000000" be refused here instead of
    // wrapping round to a negative number.
    if (v < INT32_MIN || v > INT32_MAX) BadText(node, "integer");
    return static_cast<std::int32_t>(v);
}

// Unsigned 64 bits; a negative text is taken as the two's complement that the writer made of
// a value of 2^63 or more.
std::uint64_t UInt64Of(pugi::xml_node node) {
    const String text = TextOf(node);
    std::uint64_t u = 0;
    // The unsigned parse goes first because values of 2^63 and more written without a sign do not
    // fit the signed one. A text it refuses gets a second try as a signed number: "-1" cast to 64
    // unsigned bits is 2^64 - 1.
    if (TryStrToUInt64(text, u)) return u;
    std::int64_t s = 0;
    if (TryStrToInt64(text, s)) return static_cast<std::uint64_t>(s);
    // BadText does not return, so no value is needed after it.
    BadText(node, "integer");
}

double DoubleOf(pugi::xml_node node) {
    double v = 0;
    if (!ParseFloat(node.child_value(), v)) BadText(node, "floating point");
    return v;
}

bool BoolOf(pugi::xml_node node) {
    bool v = false;
    if (!TryStrToBool(TextOf(node), v)) BadText(node, "boolean");
    return v;
}

TDateTime DateTimeOf(pugi::xml_node node) {
    TDateTime utc = 0;
    if (!TryISO8601ToDateTime(TextOf(node), utc)) BadText(node, "ISO 8601 date and time");
    // The text holds UTC and callers work in local time, so this undoes the shift that
    // WriteElementDateTime makes.
    return SerializerUTCToLocal(utc);
}

}  // namespace

void RegisterOmniXMLSerializationContext() {
    // The registry gets the address of a namespace-level constant, which stays valid until the
    // program ends.
    RegisterSerializationContextClass(TSerializationForm::XML, &kXMLClass);
}

const TSerializationContextClass& TOmniXMLSerializationContext::Class() {
    return kXMLClass;
}

TOmniXMLSerializationContext::TOmniXMLSerializationContext(TSerializationOptions options)
    : TSerializationContext(options), fXML(std::make_unique<Document>()) {
    // The document has a root from the start, so the null handle already works in a context that
    // has read nothing.
    fXML->root = fXML->doc.append_child("object");
}

// Defaulted here because unique_ptr needs the complete Document type to delete it.
TOmniXMLSerializationContext::~TOmniXMLSerializationContext() = default;

TSerializationOptions TOmniXMLSerializationContext::SupportedOptions() {
    return {TSerializationOption::soPreferText, TSerializationOption::soIgnoreDefaults,
            TSerializationOption::soIgnoreEmptyValues};
}

namespace {

// Null means the root on the way in, while several readers answer null for a child that was not
// found. Test such an answer before passing it on as a block, or the next call will act on the
// root.
pugi::xml_node Node(TSerializationHandle handle, pugi::xml_node root) {
    return handle ? pugi::xml_node(static_cast<pugi::xml_node_struct*>(handle)) : root;
}

// An XML name as the parser reads it back: a letter, "_", ":" or any non-ASCII byte first, then
// also digits, "-" and ".". Anything else would write a document that reads back as another (or
// none), so it is refused on writing.
bool IsXmlName(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool start =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
        // Digits, "-" and "." may stand anywhere but first: "Item0" passes, while "0Item" is
        // refused at i = 0.
        if (!start && (i == 0 || !more)) return false;
    }
    return true;
}

// A text the form cannot hold unchanged: XML has no way to write U+0000.
// Refuses a text holding a character that XML 1.0 cannot carry, not even as a character
// reference: the controls below U+0020 other than TAB, LF and CR, and U+FFFE and U+FFFF. The
// library would write them (a control as "&#01;", the two non-characters raw), and a conforming
// parser then rejects the whole document, though ours would take it back. In UTF-8 a byte below
// 0x20 is always such a control, and the two non-characters are EF BF BE and EF BF BF.
void CheckText(std::string_view name, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        unsigned code;
        if (b < 0x20) {
            if (b == '\t' || b == '\n' || b == '\r') continue;
            code = b;
        } else if (b == 0xEF && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            // The mask FE in the test makes BE and BF look alike, and the lowest bit tells them
            // apart here: BE gives U+FFFE and BF gives U+FFFF. BD, the last byte of U+FFFD, masks
            // to BC and is let through.
            code = 0xFFFE | (static_cast<unsigned char>(text[i + 2]) & 1u);
        } else {
            continue;
        }
        throw ESerializationError(Format(u"The text of \"%s\" holds U+%.4x, which XML cannot hold",
                                         {Utf8ToString(name), code}));
    }
}

pugi::xml_node Append(TSerializationHandle block, pugi::xml_node root, std::string_view name) {
    // The check sees the finished name, with any index already added. An empty list name with
    // index 0 arrives as "0" and is refused.
    if (!IsXmlName(name))
        throw ESerializationError(
            Format(u"\"%s\" cannot name an XML element", {Utf8ToString(name)}));
    // A string_view need not end in a zero byte, so a std::string supplies the terminated text
    // that pugixml expects.
    return Node(block, root).append_child(std::string(name).c_str());
}

TSerializationHandle AppendText(TSerializationHandle block, pugi::xml_node root,
                                std::string_view name, const std::string& text) {
    // The text is checked here and the name inside Append, both before a node is added, so a
    // refusal leaves the tree as it was.
    CheckText(name, text);
    pugi::xml_node n = Append(block, root, name);
    // An empty text gets no text node at all, and IsElementEmpty relies on that to report the
    // element as empty.
    if (!text.empty()) n.append_child(pugi::node_pcdata).set_value(text.c_str());
    return ToHandle(n);
}

}  // namespace

// ---- writing ----

void TOmniXMLSerializationContext::SetSignature(const TSerializationSignature& signature) {
    // The 8-bit fields are decoded to UTF-16 and stored as UTF-8; GetSignature takes the same two
    // steps in reverse.
    SetAttr(fXML->root, "version", Utf8(AnsiToString(signature.Version)));
    SetAttr(fXML->root, "className", Utf8(AnsiToString(signature.ClassName)));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementBoolean(TSerializationHandle block,
                                                                       std::string_view name,
                                                                       bool value,
                                                                       TSerializationAtributes) {
    return AppendText(block, fXML->root, name, value ? "True" : "False");
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementInt32(TSerializationHandle block,
                                                                     std::string_view name,
                                                                     std::int32_t value,
                                                                     TSerializationAtributes) {
    return AppendText(block, fXML->root, name, std::to_string(value));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementUInt32(TSerializationHandle block,
                                                                      std::string_view name,
                                                                      std::uint32_t value,
                                                                      TSerializationAtributes) {
    return AppendText(block, fXML->root, name, std::to_string(value));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementInt64(TSerializationHandle block,
                                                                     std::string_view name,
                                                                     std::int64_t value,
                                                                     TSerializationAtributes) {
    return AppendText(block, fXML->root, name, std::to_string(value));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementUInt64(TSerializationHandle block,
                                                                      std::string_view name,
                                                                      std::uint64_t value,
                                                                      TSerializationAtributes) {
    // The 64 bits are written as a signed number: 2^64 - 1 becomes "-1" and 2^63 becomes
    // "-9223372036854775808". Values below 2^63 look the same either way, and UInt64Of reads both
    // forms.
    return AppendText(block, fXML->root, name, std::to_string(static_cast<std::int64_t>(value)));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementDateTime(TSerializationHandle block,
                                                                        std::string_view name,
                                                                        TDateTime value,
                                                                        TSerializationAtributes) {
    // value is taken as local time. A caller that hands in a time already in UTC gets it shifted a
    // second time, which is what WriteElementVariant does and its reader expects.
    const TDateTime utc = SerializerLocalToUTC(value);
    return AppendText(block, fXML->root, name, Utf8(DateTimeToISO8601(utc)));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementDouble(TSerializationHandle block,
                                                                      std::string_view name,
                                                                      double value,
                                                                      TSerializationAtributes) {
    return AppendText(block, fXML->root, name, FloatText(value));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementSingle(TSerializationHandle block,
                                                                      std::string_view name,
                                                                      float value,
                                                                      TSerializationAtributes) {
    // The float is formatted as a float and not through FloatText, which would widen it first:
    // 0.1f as a double with fifteen digits shows as 0.100000001490116.
    return AppendText(block, fXML->root, name, Utf8(SingleToStrG(value)));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementAnsiChar(TSerializationHandle block,
                                                                        std::string_view name,
                                                                        char value,
                                                                        TSerializationAtributes) {
    // Character 0 is the empty text, which reads back as character 0.
    if (value == '\0') return AppendText(block, fXML->root, name, std::string());
    return AppendText(block, fXML->root, name, Utf8(AnsiToString(std::string(1, value))));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementWideChar(TSerializationHandle block,
                                                                        std::string_view name,
                                                                        char16_t value,
                                                                        TSerializationAtributes) {
    if (value == u'\0') return AppendText(block, fXML->root, name, std::string());
    // One char16_t that is half of a surrogate pair has no partner here, so Utf8 refuses it.
    // Control characters other than TAB, LF and CR are refused by the text check in AppendText.
    return AppendText(block, fXML->root, name, Utf8(String(1, value)));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementAnsiString(
    TSerializationHandle block, std::string_view name, const std::string& value,
    TSerializationAtributes) {
    // The bytes decoded as UTF-8 when they are UTF-8 (what 8-bit texts hold here), else
    // through Windows-1252, so no byte is lost; reading gives Windows-1252 bytes back.
    return AppendText(block, fXML->root, name, Utf8(Utf8OrAnsiToString(value)));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementString(TSerializationHandle block,
                                                                      std::string_view name,
                                                                      const String& value,
                                                                      TSerializationAtributes) {
    return AppendText(block, fXML->root, name, Utf8(value));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementWideString(
    TSerializationHandle block, std::string_view name, const String& value,
    TSerializationAtributes) {
    return AppendText(block, fXML->root, name, Utf8(value));
}

TSerializationHandle TOmniXMLSerializationContext::WriteElementBytes(TSerializationHandle block,
                                                                     std::string_view name,
                                                                     const void* data,
                                                                     std::int32_t size,
                                                                     TSerializationAtributes) {
    // A size of zero or less writes an empty element without looking at data, so data may be null
    // then.
    return AppendText(block, fXML->root, name,
                      size > 0 ? HexText(data, static_cast<std::size_t>(size)) : std::string());
}

namespace {

// Everything a variant needs is checked before an element is appended, so a value the form
// cannot carry leaves the document as it was.
void CheckWritable(const Variant& value) {
    const TVarType code = value.BaseType();
    if (value.IsArray()) {
        // An array needs a name for its element type and, unless it holds texts or variants, a raw
        // element size so that its storage can be written as hexadecimal. An array of variants is
        // checked element by element, down through the arrays inside it.
        if (!TypeNameOf(code)) UnsupportedVariant();
        if (code == varVariant) {
            for (std::int32_t i = value.ArrayLowBound(); i <= value.ArrayHighBound(); ++i)
                CheckWritable(value.GetElement(i));
        } else if (!IsTextCode(code) && VarArrayRawElemSize(code) == 0) {
            UnsupportedVariant();
        }
        return;
    }
    // A single value with the code varVariant is refused although the table has a name for it,
    // because that name describes the elements of an array. Codes without a name in the table are
    // refused as well.
    if (code == varVariant || !TypeNameOf(code)) UnsupportedVariant();
}

}  // namespace

TSerializationHandle TOmniXMLSerializationContext::WriteElementVariant(TSerializationHandle block,
                                                                       std::string_view name,
                                                                       const Variant& value,
                                                                       TSerializationAtributes) {
    // This has to run first: it makes sure that TypeNameOf below does not answer null, which
    // neither strcmp nor set_value could take.
    CheckWritable(value);
    const TVarType code = value.BaseType();
    const TSerializationAtributes itemAttr{TSerializationAtribute::saValue};
    pugi::xml_node written;
    if (value.IsArray()) {
        if (IsTextCode(code) || code == varVariant) {
            written = Append(block, fXML->root, name);
            const std::string itemName = TrimShortRight(name, 's');
            // The child names carry the array's own indexes, starting at its low bound. Reading
            // ignores those names and numbers the elements from 0, so it is the order of the
            // children that carries the content.
            for (std::int32_t i = value.ArrayLowBound(); i <= value.ArrayHighBound(); ++i) {
                const std::string n = itemName + std::to_string(i);
                const Variant item = value.GetElement(i);
                // An element of a variant array goes through this method again and so gets its own
                // type attribute. Text elements need none, because the type on the array speaks
                // for them.
                if (code == varVariant)
                    WriteElementVariant(ToHandle(written), n, item, itemAttr);
                else if (code == varString)
                    WriteElementAnsiString(ToHandle(written), n, item.AsAnsi(), itemAttr);
                else
                    WriteElementString(ToHandle(written), n, item.AsString(), itemAttr);
            }
        } else {
            // Arrays of plain values are stored as their raw storage in memory order. Three
            // elements of 4 bytes make 12 bytes, written as 24 digits.
            const std::size_t bytes =
                static_cast<std::size_t>(value.ArrayCount()) * value.ArrayElemSize();
            written = Node(WriteElementBytes(block, name, value.ArrayData(),
                                             static_cast<std::int32_t>(bytes), itemAttr),
                           fXML->root);
        }
        // kind tells ReadVariantNode that type names the elements and not the value itself, so an
        // array always carries both.
        written.append_attribute("kind").set_value("array");
        written.append_attribute("type").set_value(TypeNameOf(code));
        return ToHandle(written);
    }
    switch (code) {
        case varEmpty:
        case varNull:
            // Both codes give an element without text, so the type attribute, "empty" or "null",
            // is all that tells them from each other and from an empty string.
            written = Node(AppendText(block, fXML->root, name, std::string()), fXML->root);
            break;
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            // These integer codes fit in 32 bits, so one writer serves them, and the type
            // attribute keeps the width that ReadVariantNode casts back to.
            written = Node(WriteElementInt32(block, name, value.AsInt32(), itemAttr), fXML->root);
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
            // The three codes share the text form of a double, and ReadVariantNode makes a double
            // variant of each of them.
            written = Node(WriteElementDouble(block, name, value.AsDouble(), itemAttr), fXML->root);
            break;
        case varDate: {
            const TDateTime local = value.AsDateTime();
            // No date: nothing at all, as for date properties.
            if (IsNoDate(local)) return nullptr;
            // The value is shifted to UTC here and once more inside WriteElementDateTime.
            // ReadVariantNode makes two shifts back, so a change to one side needs the matching
            // change on the other, or stored dates move by the zone offset.
            written = Node(WriteElementDateTime(block, name, SerializerLocalToUTC(local), itemAttr),
                           fXML->root);
            break;
        }
        case varOleStr:
            written =
                Node(WriteElementWideString(block, name, value.AsString(), itemAttr), fXML->root);
            break;
        case varBoolean:
            written = Node(AppendText(block, fXML->root, name, value.AsBool() ? "True" : "False"),
                           fXML->root);
            break;
        case varLongWord:
        case varInt64:
            // A varLongWord goes out through the 64-bit form and comes back as a 64-bit integer
            // variant, as a varInt64 does.
            written = Node(WriteElementInt64(block, name, value.AsInt64(), itemAttr), fXML->root);
            break;
        case varUInt64:
            written = Node(WriteElementUInt64(block, name, value.AsUInt64(), itemAttr), fXML->root);
            break;
        case varString:
            written =
                Node(WriteElementAnsiString(block, name, value.AsAnsi(), itemAttr), fXML->root);
            break;
        case varUString:
            written = Node(WriteElementString(block, name, value.AsString(), itemAttr), fXML->root);
            break;
        default:
            UnsupportedVariant();
    }
    const char* type = TypeNameOf(code);
    // Texts get no type attribute, and ReadVariantNode takes a missing one to mean varUString.
    // Arrays have returned above, with their type written even when it is "string".
    if (std::strcmp(type, "string") != 0) written.append_attribute("type").set_value(type);
    return ToHandle(written);
}

TSerializationHandle TOmniXMLSerializationContext::WriteBlockBegin(TSerializationHandle element,
                                                                   std::string_view name,
                                                                   std::int32_t,
                                                                   TSerializationAtributes) {
    // The expected count and the attributes are not used, since the tree grows as children are
    // added. The caller writes the block's content under the answered handle.
    return ToHandle(Append(element, fXML->root, name));
}

void TOmniXMLSerializationContext::DeleteBlock(TSerializationHandle parent, std::string_view name) {
    pugi::xml_node p = Node(parent, fXML->root);
    // Only the first child of that name is removed, and a missing one is no error. Handles to the
    // removed element or to anything below it are dead afterwards.
    if (pugi::xml_node c = NamedChild(p, name)) p.remove_child(c);
}

TSerializationHandle TOmniXMLSerializationContext::WriteListBegin(TSerializationHandle parent,
                                                                  std::string_view name,
                                                                  std::int32_t,
                                                                  TSerializationAtributes) {
    return ToHandle(Append(parent, fXML->root, name));
}

TSerializationHandle TOmniXMLSerializationContext::WriteListElementBegin(TSerializationHandle list,
                                                                         std::string_view name,
                                                                         std::int32_t index,
                                                                         TSerializationAtributes) {
    // The name "Item" with index 2 gives "Item2". ReadListElementBegin picks elements by position,
    // so the number is not needed to read the list back.
    return ToHandle(Append(list, fXML->root, std::string(name) + std::to_string(index)));
}

// ---- reading ----

void TOmniXMLSerializationContext::GetSignature(TSerializationSignature& signature) {
    // A missing attribute leaves the caller's field as it was, so fill signature with defaults
    // before the call.
    if (pugi::xml_attribute a = FindAttr(fXML->root, "version"))
        signature.Version = StringToAnsi(Utf8ToString(a.value()));
    if (pugi::xml_attribute a = FindAttr(fXML->root, "className"))
        signature.ClassName = StringToAnsi(Utf8ToString(a.value()));
}

namespace {

void FillInfo(pugi::xml_node node, TSerializationChildElementInfo& info) {
    std::string name = node.name();
    if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
    info.Name = std::move(name);
    // The writing methods store none of their serialization attributes, so there is nothing to
    // read back. The field is reset so that an info used again does not keep old ones.
    info.Attr = TSerializationAtributes();
    info.Count = ElementCount(node);
}

}  // namespace

TSerializationHandle TOmniXMLSerializationContext::GetElementInfo(
    TSerializationHandle block, TSerializationChildElementInfo& info) {
    pugi::xml_node n = Node(block, fXML->root);
    FillInfo(n, info);
    // A null block describes the root, and the answer is then the root's real handle instead of
    // null.
    return ToHandle(n);
}

TSerializationHandle TOmniXMLSerializationContext::GetChildElementInfo(
    TSerializationHandle block, std::int32_t index, TSerializationChildElementInfo& info) {
    pugi::xml_node c = ElementChild(Node(block, fXML->root), index);
    // info is left untouched when there is no child at index, so the null answer must be tested
    // before info is used.
    if (!c) return nullptr;
    FillInfo(c, info);
    return ToHandle(c);
}

bool TOmniXMLSerializationContext::IsElementEmpty(TSerializationHandle block) {
    // Any child node counts here, text as well as elements. ElementCount sees elements only, so an
    // element holding just a text has a count of 0 and yet is not empty.
    return !Node(block, fXML->root).first_child();
}

TSerializationHandle TOmniXMLSerializationContext::ReadBlockBegin(TSerializationHandle block) {
    // Reading keeps no current position in the tree, so this call and the matching end calls just
    // pass the handle on, with null replaced by the root.
    return ToHandle(Node(block, fXML->root));
}

TSerializationHandle TOmniXMLSerializationContext::ReadBlockEnd(TSerializationHandle block) {
    return ToHandle(Node(block, fXML->root));
}

TSerializationHandle TOmniXMLSerializationContext::ReadListBegin(TSerializationHandle block,
                                                                 std::string_view name,
                                                                 std::int32_t& count) {
    // Lists are looked up by name, unlike the elements below, which are read by index. A missing
    // list gives null and sets count to 0. Otherwise count covers all element children, whatever
    // their names, which is what ReadListElementBegin can reach.
    pugi::xml_node list = NamedChild(Node(block, fXML->root), name);
    count = list ? ElementCount(list) : 0;
    return list ? ToHandle(list) : nullptr;
}

TSerializationHandle TOmniXMLSerializationContext::ReadListElementBegin(TSerializationHandle list,
                                                                        std::int32_t index) {
    pugi::xml_node c = ElementChild(Node(list, fXML->root), index);
    return c ? ToHandle(c) : nullptr;
}

TSerializationHandle TOmniXMLSerializationContext::ReadListElementEnd(
    TSerializationHandle element) {
    return ToHandle(Node(element, fXML->root));
}

TSerializationHandle TOmniXMLSerializationContext::ReadListEnd(TSerializationHandle block) {
    return ToHandle(Node(block, fXML->root));
}

// Each read converts the child's text into a local first, so a text that does not convert
// leaves the caller's value as it was.
#define QZ_XML_READ(expr)                                            \
    pugi::xml_node c = ElementChild(Node(block, fXML->root), index); \
    if (!c) return nullptr;                                          \
    value = expr;                                                    \
    return ToHandle(c)

TSerializationHandle TOmniXMLSerializationContext::ReadElementBoolean(TSerializationHandle block,
                                                                      std::int32_t index,
                                                                      bool& value) {
    // The macro declares c, the child element at index, and the expression passed in refers to it
    // by that name. It also relies on the parameters being called block, index and value. A
    // missing child returns null before value is assigned, so a default the caller put there
    // stays.
    QZ_XML_READ(BoolOf(c));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementInt32(TSerializationHandle block,
                                                                    std::int32_t index,
                                                                    std::int32_t& value) {
    QZ_XML_READ(Int32Of(c));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementUInt32(TSerializationHandle block,
                                                                     std::int32_t index,
                                                                     std::uint32_t& value) {
    // Int64Of is used because the upper half of the unsigned range, from 2147483648 on, would not
    // pass the range check in Int32Of.
    QZ_XML_READ(static_cast<std::uint32_t>(Int64Of(c)));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementInt64(TSerializationHandle block,
                                                                    std::int32_t index,
                                                                    std::int64_t& value) {
    QZ_XML_READ(Int64Of(c));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementUInt64(TSerializationHandle block,
                                                                     std::int32_t index,
                                                                     std::uint64_t& value) {
    QZ_XML_READ(UInt64Of(c));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementDateTime(TSerializationHandle block,
                                                                       std::int32_t index,
                                                                       TDateTime& value) {
    QZ_XML_READ(DateTimeOf(c));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementDouble(TSerializationHandle block,
                                                                     std::int32_t index,
                                                                     double& value) {
    QZ_XML_READ(DoubleOf(c));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementAnsiChar(TSerializationHandle block,
                                                                       std::int32_t index,
                                                                       char& value) {
    // The first character back through the code page; an empty text gives character 0.
    QZ_XML_READ([&] {
        const String text = TextOf(c);
        // The test for an empty text comes first, because the conversion needs a character to work
        // on. WriteElementAnsiChar writes character 0 as the empty text, so the two agree.
        return text.empty() ? '\0' : StringToAnsi(text.substr(0, 1))[0];
    }());
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementWideChar(TSerializationHandle block,
                                                                       std::int32_t index,
                                                                       char16_t& value) {
    QZ_XML_READ([&] {
        const String text = TextOf(c);
        return text.empty() ? u'\0' : text[0];
    }());
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementAnsiString(TSerializationHandle block,
                                                                         std::int32_t index,
                                                                         std::string& value) {
    QZ_XML_READ(StringToAnsi(TextOf(c)));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementString(TSerializationHandle block,
                                                                     std::int32_t index,
                                                                     String& value) {
    QZ_XML_READ(TextOf(c));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementWideString(TSerializationHandle block,
                                                                         std::int32_t index,
                                                                         String& value) {
    QZ_XML_READ(TextOf(c));
}

TSerializationHandle TOmniXMLSerializationContext::ReadElementBytes(TSerializationHandle block,
                                                                    std::int32_t index,
                                                                    std::string& value) {
    QZ_XML_READ(BytesOf(c));
}

#undef QZ_XML_READ

namespace {

// Calls itself for the elements of a variant array. Each call goes one element deeper, so the
// nesting limit that Read enforces also bounds this recursion.
Variant ReadVariantNode(pugi::xml_node node) {
    pugi::xml_attribute kindAttr = FindAttr(node, "kind");
    pugi::xml_attribute typeAttr = FindAttr(node, "type");
    // A missing type attribute means a string, the one type name that WriteElementVariant leaves
    // out for single values. A name that is not in the table is refused on the next line.
    const int code = typeAttr ? TypeCodeOf(typeAttr.value()) : varUString;
    if (code < 0) UnsupportedVariant();
    // The attribute's name is found in any case, but its value must be "array" in lower case. Any
    // other kind is ignored and the node is read as a single value.
    if (kindAttr && std::strcmp(kindAttr.value(), "array") == 0) {
        if (IsTextCode(static_cast<TVarType>(code)) || code == varVariant) {
            const std::int32_t n = ElementCount(node);
            // An element without children gives the bounds 0 to -1, an array of no elements. Text
            // arrays are made with varOleStr elements, whichever of the text names was read.
            Variant a = VarArrayCreate(0, n - 1, code == varVariant ? varVariant : varOleStr);
            std::int32_t i = 0;
            for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
                // This must skip exactly what ElementCount skipped, or i would run past the upper
                // bound set above.
                if (c.type() != pugi::node_element) continue;
                a.SetElement(
                    i++, code == varVariant ? ReadVariantNode(c) : Variant::FromOleStr(TextOf(c)));
            }
            return a;
        }
        const std::size_t size = VarArrayRawElemSize(static_cast<TVarType>(code));
        if (size == 0) UnsupportedVariant();
        const std::string bytes = BytesOf(node);
        // The bytes must fill whole elements. With elements of 4 bytes, 8 bytes give 8 / 4 = 2
        // elements and the bounds 0 to 1, while 10 bytes leave a rest of 2 and are refused. The
        // second test keeps the cast to int32 below in range.
        if (bytes.size() % size != 0 || bytes.size() / size > INT32_MAX)
            BadText(node, "array storage");
        Variant a = VarArrayCreate(0, static_cast<std::int32_t>(bytes.size() / size) - 1,
                                   static_cast<TVarType>(code));
        // The size is a multiple of the element size and the array was made from it, so the copy
        // fills the storage exactly. An empty array needs no copy.
        if (!bytes.empty()) std::memcpy(a.ArrayData(), bytes.data(), bytes.size());
        return a;
    }
    switch (code) {
        case varEmpty:
            return Variant();
        case varNull:
            return Variant::Null();
        case varSmallint:
            return Variant(static_cast<short>(Int32Of(node)));
        case varInteger:
            return Variant(static_cast<int>(Int32Of(node)));
        case varSingle:
        case varDouble:
        case varCurrency:
            return Variant(DoubleOf(node));
        case varDate:
            // The text went through two shifts to UTC; undo both.
            return Variant::FromDate(SerializerUTCToLocal(DateTimeOf(node)));
        case varOleStr:
            return Variant::FromOleStr(TextOf(node));
        case varBoolean:
            return Variant(BoolOf(node));
        case varShortInt:
            return Variant(static_cast<signed char>(Int32Of(node)));
        case varByte:
            return Variant(static_cast<unsigned char>(Int32Of(node)));
        case varWord:
            return Variant(static_cast<unsigned short>(Int32Of(node)));
        case varLongWord:
        case varInt64:
            return Variant(static_cast<long long>(Int64Of(node)));
        case varUInt64:
            return Variant(static_cast<unsigned long long>(UInt64Of(node)));
        case varString:
            return Variant::FromAnsi(StringToAnsi(TextOf(node)));
        case varUString:
            return Variant(TextOf(node));
        default:
            // The type "variant" without a kind of "array" ends here, since the table knows the
            // name but a single value cannot have it.
            UnsupportedVariant();
    }
}

}  // namespace

TSerializationHandle TOmniXMLSerializationContext::ReadElementVariant(TSerializationHandle block,
                                                                      std::int32_t index,
                                                                      Variant& value) {
    pugi::xml_node c = ElementChild(Node(block, fXML->root), index);
    if (!c) return nullptr;
    // The whole variant is built before it is assigned, so a bad element deep inside an array
    // leaves the caller's value as it was.
    value = ReadVariantNode(c);
    return ToHandle(c);
}

// ---- document ----

namespace {

// Writes the document, each CR as "&#13;": XML's end-of-line rule reads a raw CR LF back as LF,
// and the form keeps a text unchanged. Markup never holds a CR of its own (the indentation ends
// its lines with LF alone), so every CR here belongs to a value.
struct StreamWriter : pugi::xml_writer {
    explicit StreamWriter(TStream& s) : stream(s) {}
    // Sends the stretches between CRs in one piece each. The text a, CR, LF, b goes out as "a",
    // then the reference, then LF and "b". The data may come in several calls, but a CR is a
    // single byte, so nothing has to be carried from one call to the next.
    void write(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        const char* end = p + size;
        while (p < end) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', end - p));
            const char* stop = cr ? cr : end;
            // There is nothing to send when a CR comes first or directly follows another.
            if (stop > p) stream.WriteBuffer(p, static_cast<std::int64_t>(stop - p));
            if (!cr) break;
            stream.WriteBuffer("&#13;", 5);
            p = cr + 1;
        }
    }
    TStream& stream;
};

// The deepest element below the document, counted without recursion (a hostile document may
// nest far deeper than a call stack reaches); stops counting past `limit`.
int NestingDepth(const pugi::xml_node& document, int limit) {
    // The document's own children count as 0, and text nodes count like elements: an element a
    // holding b, which holds a text, gives 2. The walk goes down to first children, then on to
    // siblings, and climbs through parents, lowering depth by one for each step up.
    int depth = 0, deepest = 0;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.first_child()) {
            node = node.first_child();
            if (++depth > deepest) deepest = depth;
            // The answer is limit + 1 at this point, which is enough for the caller's comparison,
            // and the rest of a deep tree need not be visited.
            if (deepest > limit) return deepest;
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            --depth;
            // The climb has come out above the last top-level node, so the whole tree has been
            // seen.
            if (node == document) return deepest;
        }
        if (node) node = node.next_sibling();
    }
    return deepest;
}

}  // namespace

void TOmniXMLSerializationContext::Write(TStream& stream, TObject*) {
    StreamWriter writer(stream);
    // StreamWriter looks for CR byte by byte, which works because the output is UTF-8, where that
    // byte is nothing but a CR. In a 16-bit encoding it could be half of another character.
    fXML->doc.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration,
                   pugi::encoding_utf8);
}

void TOmniXMLSerializationContext::Read(TStream& stream, TObject*) {
    const std::string text = stream.ReadToEnd();
    // A text made only of blanks between elements is not a value; one that is a value's whole
    // text (a string of blanks) is kept.
    const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata_single;
    // load_buffer destroys the old tree, so a root kept from before would point into freed memory.
    // The empty root also tells the end of this method whether an object element was found.
    fXML->root = pugi::xml_node();
    // load_buffer parses a copy of its own, so text need not live longer than this call. The
    // encoding is worked out from the bytes.
    const pugi::xml_parse_result r =
        fXML->doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_auto);
    // A stream without any element, such as an empty one, is not an error; it ends below as an
    // empty "object" root.
    if (!r && r.status != pugi::status_no_document_element) {
        // Puts the context back to the state the constructor leaves, so that root is valid for a
        // caller that catches the exception.
        fXML->doc.reset();
        fXML->root = fXML->doc.append_child("object");
        throw ESerializationError(
            Format(u"XML parse error: %s at offset %d",
                   {Ascii(r.description()), static_cast<long long>(r.offset)}));
    }
    // Nothing below walks or frees the tree recursively once it is known to be shallow; a deeper
    // one is dropped whole (the document frees its memory pages without walking the tree).
    if (NestingDepth(fXML->doc, kMaxXmlNesting) > kMaxXmlNesting) {
        fXML->doc.reset();
        fXML->root = fXML->doc.append_child("object");
        throw ESerializationError(Format(u"XML nesting exceeds %d levels", {kMaxXmlNesting}));
    }
    // The first top-level element called "object", in any case, becomes the root, and others
    // beside it are left alone. Where there is none, an empty one is appended, so reading finds no
    // children instead of failing.
    for (pugi::xml_node c = fXML->doc.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && SameText(Utf8ToString(c.name()), u"object")) {
            fXML->root = c;
            break;
        }
    if (!fXML->root) fXML->root = fXML->doc.append_child("object");
}

// The root element and its attributes stay, so fXML->root and the null handle go on working.
// Handles to the removed children, or to anything below them, must not be used again.
void TOmniXMLSerializationContext::Clear() {
    while (pugi::xml_node c = fXML->root.first_child()) fXML->root.remove_child(c);
}

}  // namespace qz
