/*
 * Turns the element, block and list calls of the serialization interface into items of a binary
 * stream, and reads them back. Prepare must come first: it makes one writer and one reader on the
 * same stream, and both halves go through them. There is no tree to navigate, so parent handles
 * and indexes do not steer anything here: the stream position is the cursor, and items must be
 * read in the order in which they were written. While reading, open_ holds the names of the
 * blocks, lists and list elements entered but not yet left, which lets a truncated or misnested
 * stream be reported by name. The look fields remember the last child peeked at, so that a child
 * nobody consumed is reported instead of being asked for forever.
 */
#include "Common/Foundation/Serialization/BINSerializationContext.h"

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/BinaryFormReader.h"
#include "Common/Foundation/Serialization/BinaryFormWriter.h"
#include "Common/Foundation/Serialization/Writer.h"

namespace qz {

namespace {

// Handles of this form only say "found".
char kFoundMark;
TSerializationHandle Found() {
    // The address is used as a non-null token and its content is never read. In the reading
    // methods null means that the item asked for was not next.
    return &kFoundMark;
}

// Limit on the name that GetElementInfo reports; a longer one is cut to its first 255 bytes. Names
// kept in open_ are not cut.
constexpr std::size_t kMaxNameBytes = 255;

// The smallest list element: type byte, empty name, end marker.
constexpr std::int64_t kMinListElementBytes = 1 + 4 + 1;

std::unique_ptr<TSerializationContext> CreateBIN(TSerializationOptions options) {
    return std::make_unique<TBINSerializationContext>(options);
}

// Must have static storage: the registration below hands out its address, and Class() a reference
// to it.
const TSerializationContextClass kBINClass = {"TBINSerializationContext", &CreateBIN};

}  // namespace

void RegisterBINSerializationContext() {
    RegisterSerializationContextClass(TSerializationForm::Binary, &kBINClass);
}

const TSerializationContextClass& TBINSerializationContext::Class() {
    return kBINClass;
}

// Makes neither reader nor writer; until Prepare has run, Reader() and Writer() fail their
// assertions.
TBINSerializationContext::TBINSerializationContext(TSerializationOptions options)
    : TSerializationContext(options) {}

// Defined here, where the reader and writer types are complete, because destroying the pointers
// that own them needs the full types.
TBINSerializationContext::~TBINSerializationContext() = default;

// Binds the context to a stream it does not own, so the stream must outlive its use here. Calling
// it again replaces reader and writer and forgets any blocks left open by the earlier stream. The
// object argument is not used by this form.
void TBINSerializationContext::Prepare(TStream& stream, TObject*) {
    fData = &stream;
    writer_ = std::make_unique<TBinaryFormWriter>(stream);
    // The object behind an interface variant travels as its own document, written with this
    // context's options into a text stream.
    const TSerializationOptions options = fOptions;
    // The options are captured as a local copy, so the callback does not hold a pointer to this
    // context.
    writer_->SetInterfaceWriter([options](const Variant& value) {
        TObject* object = value.InterfaceObject();
        // An interface variant without an object is stored as an empty string, with no document to
        // parse in it.
        if (!object) return std::string();
        TMemoryStream text;
        // The nested document goes to a memory stream of its own and is returned as bytes, so
        // nothing reaches the main stream until the form writer places it there.
        TWriter(options).WriteObject(object, text);
        return text.Bytes();
    });
    reader_ = std::make_unique<TBinaryFormReader>(stream);
    open_.clear();
    lookFound_ = false;
}

// Forgets the reading state only. Reader, writer and stream stay bound, and the stream position
// does not move. The other look fields may keep old values, as they are compared only while
// lookFound_ is set.
void TBINSerializationContext::Clear() {
    open_.clear();
    lookFound_ = false;
}

TBinaryFormWriter& TBINSerializationContext::Writer() {
    QZ_ASSERT(writer_ != nullptr, u"binary serialization context used before Prepare");
    return *writer_;
}

TBinaryFormReader& TBINSerializationContext::Reader() {
    QZ_ASSERT(reader_ != nullptr, u"binary serialization context used before Prepare");
    return *reader_;
}

// ---- writing ----

void TBINSerializationContext::SetSignature(const TSerializationSignature& signature) {
    // The signature bypasses WriteElementHeader, and GetSignature likewise reads it without
    // ReadHeader, so the two must meet at the same stream position.
    Writer().WriteSignature(signature.Version, signature.ClassName);
}

// Pattern of the typed writers: a header with the name, then the bare value. The header call is
// not told the value's type, so the reading side must use the method that matches. A value written
// as Int32 and read as Int64 would also swallow four bytes of what follows it.
TSerializationHandle TBINSerializationContext::WriteElementBoolean(TSerializationHandle,
                                                                   std::string_view name,
                                                                   bool value,
                                                                   TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteUInt8(value ? 1 : 0);
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementInt32(TSerializationHandle,
                                                                 std::string_view name,
                                                                 std::int32_t value,
                                                                 TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteInt32(value);
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementUInt32(TSerializationHandle,
                                                                  std::string_view name,
                                                                  std::uint32_t value,
                                                                  TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteUInt32(value);
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementInt64(TSerializationHandle,
                                                                 std::string_view name,
                                                                 std::int64_t value,
                                                                 TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteInt64(value);
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementUInt64(TSerializationHandle,
                                                                  std::string_view name,
                                                                  std::uint64_t value,
                                                                  TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteUInt64(value);
    return Found();
}

// Stored as a plain double, in the same form as WriteElementDouble.
TSerializationHandle TBINSerializationContext::WriteElementDateTime(TSerializationHandle,
                                                                    std::string_view name,
                                                                    TDateTime value,
                                                                    TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteDouble(value);
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementDouble(TSerializationHandle,
                                                                  std::string_view name,
                                                                  double value,
                                                                  TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteDouble(value);
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementAnsiChar(TSerializationHandle,
                                                                    std::string_view name,
                                                                    char value,
                                                                    TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    // The cast keeps the bit pattern whether char is signed or not: a char of -1 is written as
    // 255, and ReadElementAnsiChar casts it back.
    Writer().WriteUInt8(static_cast<std::uint8_t>(value));
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementWideChar(TSerializationHandle,
                                                                    std::string_view name,
                                                                    char16_t value,
                                                                    TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    // One UTF-16 code unit; a character outside the basic plane needs two and has to go as a
    // string.
    Writer().WriteUInt16(value);
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementAnsiString(TSerializationHandle,
                                                                      std::string_view name,
                                                                      const std::string& value,
                                                                      TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    // Uses the byte-string encoding, which differs from the UTF-16 one of the two String writers
    // below, so it must be read by ReadElementAnsiString.
    Writer().WriteByteString(value);
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementString(TSerializationHandle,
                                                                  std::string_view name,
                                                                  const String& value,
                                                                  TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteUtf16String(value);
    return Found();
}

// Writes the same form as WriteElementString, so either string reader can take either one.
TSerializationHandle TBINSerializationContext::WriteElementWideString(TSerializationHandle,
                                                                      std::string_view name,
                                                                      const String& value,
                                                                      TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteUtf16String(value);
    return Found();
}

TSerializationHandle TBINSerializationContext::WriteElementVariant(TSerializationHandle,
                                                                   std::string_view name,
                                                                   const Variant& value,
                                                                   TSerializationAtributes) {
    // The name goes along with the value and no header is written first; a separate
    // WriteElementHeader here would add a second item. ReadElementVariant skips ReadHeader for the
    // same reason.
    Writer().WriteVariant(name, value);
    return Found();
}

// Names and values are parallel arrays of at least `count` entries. The result is the same as
// `count` single WriteElementVariant calls, while the check for Prepare is made once. A count of
// zero writes nothing.
void TBINSerializationContext::WriteElementVariants(TSerializationHandle, const std::string* names,
                                                    const Variant* values, std::int32_t count,
                                                    TSerializationAtributes) {
    TBinaryFormWriter& writer = Writer();
    for (std::int32_t i = 0; i < count; ++i) writer.WriteVariant(names[i], values[i]);
}

// Hands a whole list element with its variants to the writer in one call; ReadListElementVariants
// is the matching bulk read.
void TBINSerializationContext::WriteListElementVariants(
    TSerializationHandle, std::string_view name, std::int32_t index, const std::string* names,
    const Variant* values, std::int32_t count, TSerializationAtributes, TSerializationAtributes) {
    Writer().WriteListElementVariants(name, index, names, values, count);
}

TSerializationHandle TBINSerializationContext::WriteElementBytes(TSerializationHandle,
                                                                 std::string_view name,
                                                                 const void* data,
                                                                 std::int32_t size,
                                                                 TSerializationAtributes) {
    Writer().WriteElementHeader(name);
    Writer().WriteByteBuffer(data, size);
    return Found();
}

// The count is written ahead of the children, so the caller must know it beforehand.
// IsElementEmpty later relies on it: a block announced with 0 counts as empty.
TSerializationHandle TBINSerializationContext::WriteBlockBegin(TSerializationHandle,
                                                               std::string_view name,
                                                               std::int32_t elementCount,
                                                               TSerializationAtributes) {
    Writer().WriteBlockStart(name, elementCount);
    // Null is no failure here: the child writers ignore the parent handle.
    return nullptr;
}

// The name is ignored, as the end marker closes the innermost open block. The writing side does
// not track nesting, so the caller must pair each begin with one end.
void TBINSerializationContext::WriteBlockEnd(TSerializationHandle, std::string_view) {
    Writer().WriteBlockEnd();
}

// A list starts exactly like a block. What sets it apart is that ReadListBegin gives the count
// back to its caller, so the count must match the number of elements written.
TSerializationHandle TBINSerializationContext::WriteListBegin(TSerializationHandle,
                                                              std::string_view name,
                                                              std::int32_t elementCount,
                                                              TSerializationAtributes) {
    Writer().WriteBlockStart(name, elementCount);
    return nullptr;
}

TSerializationHandle TBINSerializationContext::WriteListElementBegin(TSerializationHandle,
                                                                     std::string_view name,
                                                                     std::int32_t index,
                                                                     TSerializationAtributes) {
    // List elements have a start item of their own kind, read by TryReadListElementStart, but
    // share the end marker of blocks.
    Writer().WriteListElementStart(name, index);
    return nullptr;
}

TSerializationHandle TBINSerializationContext::WriteListElementEnd(TSerializationHandle) {
    Writer().WriteBlockEnd();
    return nullptr;
}

// Closes the list itself, after the last element has had its own end.
void TBINSerializationContext::WriteListEnd(TSerializationHandle) {
    Writer().WriteBlockEnd();
}

// ---- reading ----

void TBINSerializationContext::GetSignature(TSerializationSignature& signature) {
    Reader().ReadSignature(signature.Version, signature.ClassName);
}

// Tells a proper end from a truncated one. With data left it returns true; at the end with nothing
// open it returns false; at the end inside a block it throws. If open_ holds "Items" and then
// "Item", the error names "Item", the innermost one.
bool TBINSerializationContext::CheckMore() {
    if (!Reader().AtEnd()) return true;
    if (!open_.empty())
        throw EBinaryFormError(
            Format(u"Binary stream ends inside \"%s\"", {Utf8ToString(open_.back())}));
    return false;
}

// Describes the next item without consuming it. Null means that the stream has ended outside all
// blocks or that no item comes next, as at a block's end marker; `info` is then left as it was.
TSerializationHandle TBINSerializationContext::GetElementInfo(
    TSerializationHandle, TSerializationChildElementInfo& info) {
    if (!CheckMore()) return nullptr;
    const int type = Reader().PeekType();
    // Type codes above etElement are unknown. They are refused before Peek, since the length of
    // such an item cannot be known and there would be no way to continue after it.
    if (type > static_cast<int>(TBinaryElementType::etElement))
        throw EBinaryFormError(
            Format(u"Binary stream holds an unknown item type %d inside \"%s\"",
                   {type, Utf8ToString(open_.empty() ? std::string("the root") : open_.back())}));
    TBinaryItemInfo item;
    if (!Reader().Peek(&item)) return nullptr;
    info.Name = item.Name.substr(0, kMaxNameBytes);
    info.Attr = TSerializationAtributes();
    info.Count = item.Count;
    return Found();
}

// Looks at the next child and detects one that was passed over. Suppose index 0 finds "Color" at
// position 120. If the caller reads it, the position moves on and index 1 is a fresh look. If the
// caller skips it, index 1 is asked for at 120 again and the error names "Color". Asking for index
// 0 twice at the same position is allowed.
TSerializationHandle TBINSerializationContext::GetChildElementInfo(
    TSerializationHandle block, std::int32_t index, TSerializationChildElementInfo& info) {
    const std::int64_t pos = fData ? Reader().Position() : -1;
    TSerializationHandle found = GetElementInfo(block, info);
    // The reader of an object asks for child after child; asking again at the same position
    // for another child means the one found there was passed over, and nothing else can read
    // past it.
    if (found && lookFound_ && pos == lookPos_ && index != lookIndex_)
        Reader().RaiseUnmatched(lookName_);
    // Recorded after the check above, which needs the previous look. A look that found nothing
    // also overwrites it, so an older find cannot raise a false error later.
    lookFound_ = found != nullptr;
    lookPos_ = pos;
    lookIndex_ = index;
    lookName_ = info.Name;
    return found;
}

// Looks ahead without consuming. The end of the stream counts as empty and does not throw, even
// inside a block, unlike CheckMore.
bool TBINSerializationContext::IsElementEmpty(TSerializationHandle) {
    if (Reader().AtEnd()) return true;
    TBinaryItemInfo item;
    if (!Reader().Peek(&item)) return true;
    // A plain element holds a value but no children, so it counts as empty; for the other kinds
    // the stored count decides.
    return item.Type == TBinaryElementType::etElement || item.Count == 0;
}

// Enters a block if one starts here. Its count is not asked for, so the caller finds the end by
// meeting the end marker.
TSerializationHandle TBINSerializationContext::ReadBlockBegin(TSerializationHandle) {
    if (!CheckMore()) return nullptr;
    std::string name;
    if (!Reader().TryReadBlockStart(&name, nullptr)) return nullptr;
    // Pushed only after the start was really read, so that each entry has an end marker to come,
    // which ReadBlockEnd pops.
    open_.push_back(std::move(name));
    return Found();
}

// Leaves the innermost block, list or list element; ReadListElementEnd and ReadListEnd come here
// too, as all three share one end marker.
TSerializationHandle TBINSerializationContext::ReadBlockEnd(TSerializationHandle) {
    if (!CheckMore()) return nullptr;
    if (Reader().TryReadBlockEnd()) {
        // The marker is accepted even with nothing recorded as open, for instance after Clear;
        // popping an empty vector would be undefined.
        if (!open_.empty()) open_.pop_back();
        return Found();
    }
    // Something other than an end marker comes next, so part of the block was not read. With
    // "Options" open and an item "Width" next, the message says that "Width" stands where
    // "Options" should end. With nothing open the caller just gets null.
    if (!open_.empty()) {
        TBinaryItemInfo item;
        const bool known = Reader().Peek(&item);
        throw EBinaryFormError(Format(u"Binary stream holds \"%s\" where \"%s\" should end",
                                      {known ? Utf8ToString(item.Name) : String(u"an unknown item"),
                                       Utf8ToString(open_.back())}));
    }
    return nullptr;
}

// Enters a list and reports its stored element count. `count` is set only on success.
TSerializationHandle TBINSerializationContext::ReadListBegin(TSerializationHandle, std::string_view,
                                                             std::int32_t& count) {
    if (!CheckMore()) return nullptr;
    std::string name;
    std::int32_t n = 0;
    if (!Reader().TryReadBlockStart(&name, &n)) return nullptr;
    // The elements and the list's end marker must all fit in what remains.
    const std::int64_t left = Reader().Remaining();
    // Refuses a count too large for the data before the caller can size anything by it. At 6 bytes
    // per element plus the list's end marker, 1000 elements need at least 6001 bytes, so with 500
    // left this throws. The product is taken in 64 bits because a large 32-bit count times 6 would
    // overflow.
    if (static_cast<std::int64_t>(n) * kMinListElementBytes + 1 > left)
        throw EBinaryFormError(
            Format(u"Binary stream holds an impossible count %d in \"%s\" (%d bytes left)",
                   {n, Utf8ToString(name), left}));
    open_.push_back(std::move(name));
    count = n;
    return Found();
}

// The index is ignored: elements come in stream order, and the caller gets whichever is next.
TSerializationHandle TBINSerializationContext::ReadListElementBegin(TSerializationHandle,
                                                                    std::int32_t) {
    if (!CheckMore()) return nullptr;
    std::string name;
    if (!Reader().TryReadListElementStart(&name)) return nullptr;
    open_.push_back(std::move(name));
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadListElementEnd(TSerializationHandle element) {
    return ReadBlockEnd(element);
}

TSerializationHandle TBINSerializationContext::ReadListEnd(TSerializationHandle block) {
    return ReadBlockEnd(block);
}

// Common first step of the typed readers. It throws when the stream ends inside a block, and
// returns false at a proper end or when the next item is not a plain element; the readers then
// return null and leave `value` unchanged. After true the header is consumed, so the value must be
// read at once.
bool TBINSerializationContext::ReadHeader() {
    if (!CheckMore()) return false;
    return Reader().TryReadElementHeader();
}

TSerializationHandle TBINSerializationContext::ReadElementBoolean(TSerializationHandle,
                                                                  std::int32_t, bool& value) {
    if (!ReadHeader()) return nullptr;
    // Any non-zero byte counts as true, although the writer stores just 0 or 1.
    value = Reader().ReadUInt8() != 0;
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementInt32(TSerializationHandle, std::int32_t,
                                                                std::int32_t& value) {
    if (!ReadHeader()) return nullptr;
    value = Reader().ReadInt32();
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementUInt32(TSerializationHandle, std::int32_t,
                                                                 std::uint32_t& value) {
    if (!ReadHeader()) return nullptr;
    value = Reader().ReadUInt32();
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementInt64(TSerializationHandle, std::int32_t,
                                                                std::int64_t& value) {
    if (!ReadHeader()) return nullptr;
    value = Reader().ReadInt64();
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementUInt64(TSerializationHandle, std::int32_t,
                                                                 std::uint64_t& value) {
    if (!ReadHeader()) return nullptr;
    value = Reader().ReadUInt64();
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementDateTime(TSerializationHandle,
                                                                   std::int32_t, TDateTime& value) {
    if (!ReadHeader()) return nullptr;
    // Reads the double that WriteElementDateTime stored and assigns it without further conversion.
    value = Reader().ReadDouble();
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementDouble(TSerializationHandle, std::int32_t,
                                                                 double& value) {
    if (!ReadHeader()) return nullptr;
    value = Reader().ReadDouble();
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementAnsiChar(TSerializationHandle,
                                                                   std::int32_t, char& value) {
    if (!ReadHeader()) return nullptr;
    // Undoes the writer's cast: a stored 255 becomes -1 again where char is signed.
    value = static_cast<char>(Reader().ReadUInt8());
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementWideChar(TSerializationHandle,
                                                                   std::int32_t, char16_t& value) {
    if (!ReadHeader()) return nullptr;
    value = static_cast<char16_t>(Reader().ReadUInt16());
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementAnsiString(TSerializationHandle,
                                                                     std::int32_t,
                                                                     std::string& value) {
    if (!ReadHeader()) return nullptr;
    // Must pair with WriteElementAnsiString; the String readers below expect the UTF-16 form.
    value = Reader().ReadByteString();
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementString(TSerializationHandle, std::int32_t,
                                                                 String& value) {
    if (!ReadHeader()) return nullptr;
    value = Reader().ReadUtf16String();
    return Found();
}

TSerializationHandle TBINSerializationContext::ReadElementWideString(TSerializationHandle,
                                                                     std::int32_t, String& value) {
    if (!ReadHeader()) return nullptr;
    value = Reader().ReadUtf16String();
    return Found();
}

// CheckMore is called directly instead of through ReadHeader, because TryReadVariant takes the
// item as a whole, header included.
TSerializationHandle TBINSerializationContext::ReadElementVariant(TSerializationHandle,
                                                                  std::int32_t, Variant& value) {
    if (!CheckMore()) return nullptr;
    return Reader().TryReadVariant(value) ? Found() : nullptr;
}

// Reads up to `count` variants in one go and returns how many were there, which may be fewer.
std::int32_t TBINSerializationContext::ReadElementVariants(TSerializationHandle, std::int32_t,
                                                           Variant* values, std::int32_t count,
                                                           TTextArena* texts) {
    const std::int32_t read = Reader().ReadVariants(values, count, texts);
    // The end of the stream is looked at only once no element follows: reading one at the end
    // finds nothing and consumes nothing.
    if (read < count) CheckMore();
    return read;
}

// Takes a whole list element in one call, so nothing is pushed to open_ and no ReadListElementEnd
// may follow. When it returns false, the look fields keep their state.
bool TBINSerializationContext::ReadListElementVariants(TSerializationHandle, std::int32_t,
                                                       Variant* values, std::int32_t count,
                                                       TTextArena* texts) {
    if (!Reader().TryReadListElementVariants(values, count, texts)) return false;
    // As looking for one more child and finding the element's end leaves it.
    lookFound_ = false;
    return true;
}

TSerializationHandle TBINSerializationContext::ReadElementBytes(TSerializationHandle, std::int32_t,
                                                                std::string& value) {
    if (!ReadHeader()) return nullptr;
    // The string serves as a byte container: it carries its own length, so zero bytes within the
    // data are kept.
    value = Reader().ReadByteBuffer();
    return Found();
}

}  // namespace qz
