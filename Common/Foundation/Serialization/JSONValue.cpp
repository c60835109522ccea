/*
 * Turns JSON text into values and values back into text. TJSONParser sends the same callbacks to
 * two builders: TreeBuilder makes a TJSONValue tree that owns its texts, while
 * TJSONDocument::Builder fills flat arrays of nodes, child indexes and string characters. The flat
 * form leaves number texts in the input and stores offsets into it, so the input must outlive the
 * use of the document. For output, TJSONTextWriter walks a tree recursively and writes into one
 * growing heap buffer, which a thread-local slot hands from one finished writer to the next on the
 * same thread.
 */
#include "Common/Foundation/Serialization/JSONValue.h"

#include <atomic>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Common/Foundation/Serialization/JSONParser.h"

#include "Common/Foundation/Core/Format.h"

#include <limits>

namespace qz {

namespace {
// Key answers a reference, so its out-of-range answer needs a string that outlives the call.
const String kEmptyKey;
}

std::unique_ptr<TJSONValue> TJSONValue::MakeNull() {
    return std::unique_ptr<TJSONValue>(new TJSONValue(TJSONKind::Null));
}
std::unique_ptr<TJSONValue> TJSONValue::MakeBoolean(bool value) {
    auto v = std::unique_ptr<TJSONValue>(new TJSONValue(TJSONKind::Boolean));
    v->boolean_ = value;
    return v;
}
// The text is kept as given, without a check, and the writer later puts it out unquoted, so it
// must already be a valid JSON number.
std::unique_ptr<TJSONValue> TJSONValue::MakeNumber(std::string text) {
    auto v = std::unique_ptr<TJSONValue>(new TJSONValue(TJSONKind::Number));
    v->number_ = std::move(text);
    return v;
}
std::unique_ptr<TJSONValue> TJSONValue::MakeString(String value) {
    auto v = std::unique_ptr<TJSONValue>(new TJSONValue(TJSONKind::String));
    v->string_ = std::move(value);
    return v;
}
std::unique_ptr<TJSONValue> TJSONValue::MakeArray() {
    return std::unique_ptr<TJSONValue>(new TJSONValue(TJSONKind::Array));
}
std::unique_ptr<TJSONValue> TJSONValue::MakeObject() {
    return std::unique_ptr<TJSONValue>(new TJSONValue(TJSONKind::Object));
}

// Arrays and objects answer an empty string, the same as an empty JSON string does; check the kind
// where the difference matters.
String TJSONValue::Text() const {
    switch (kind_) {
        case TJSONKind::Null:
            return u"null";
        case TJSONKind::Boolean:
            return boolean_ ? u"true" : u"false";
        case TJSONKind::Number:
            return Ascii(number_);
        case TJSONKind::String:
            return string_;
        case TJSONKind::Array:
        case TJSONKind::Object:
            break;
    }
    return String();
}

// Scalars answer 0, so a loop over the count simply does nothing for them.
std::int32_t TJSONValue::Count() const {
    if (kind_ == TJSONKind::Array) return static_cast<std::int32_t>(elements_.size());
    if (kind_ == TJSONKind::Object) return static_cast<std::int32_t>(members_.size());
    return 0;
}

// The tree keeps ownership of the answered element. A wrong kind or an index out of range gives
// null.
TJSONValue* TJSONValue::Element(std::int32_t index) const {
    if (kind_ != TJSONKind::Array || index < 0 ||
        static_cast<std::size_t>(index) >= elements_.size())
        return nullptr;
    return elements_[static_cast<std::size_t>(index)].get();
}

// The answered pointer stays valid when elements_ grows, because the vector moves the owning
// pointers and not the values; TreeBuilder's stack of open containers depends on that. The value
// must not be null: TJSONTextWriter::Value dereferences the elements without a check.
TJSONValue* TJSONValue::Append(std::unique_ptr<TJSONValue> value) {
    QZ_ASSERT(kind_ == TJSONKind::Array, u"JSON append to a value that is not an array");
    elements_.push_back(std::move(value));
    return elements_.back().get();
}

// An empty answer is ambiguous, since an empty string is also a legal JSON key; compare the index
// with Count to tell the two apart.
const String& TJSONValue::Key(std::int32_t index) const {
    if (kind_ != TJSONKind::Object || index < 0 ||
        static_cast<std::size_t>(index) >= members_.size())
        return kEmptyKey;
    return members_[static_cast<std::size_t>(index)].first;
}

TJSONValue* TJSONValue::MemberValue(std::int32_t index) const {
    if (kind_ != TJSONKind::Object || index < 0 ||
        static_cast<std::size_t>(index) >= members_.size())
        return nullptr;
    return members_[static_cast<std::size_t>(index)].second.get();
}

// A linear search from the front, so of duplicate keys the first one answers: for {"a":1,"a":2} it
// finds 1.
TJSONValue* TJSONValue::Find(StringView key) const {
    if (kind_ != TJSONKind::Object) return nullptr;
    for (const auto& m : members_)
        if (m.first == key) return m.second.get();
    return nullptr;
}

// Does not look for an existing member of the same key: duplicates are kept, in the order they
// were added. As with Append, the value must not be null.
TJSONValue* TJSONValue::Add(String key, std::unique_ptr<TJSONValue> value) {
    QZ_ASSERT(kind_ == TJSONKind::Object, u"JSON member added to a value that is not an object");
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second.get();
}

// Takes out at most one member, searching from the back: {"a":1,"a":2} becomes {"a":1}. Pointers
// to the removed value are dead afterwards.
bool TJSONValue::Remove(StringView key) {
    if (kind_ != TJSONKind::Object) return false;
    // The test compares before it decrements, so the body sees size - 1 down to 0 and an empty
    // object never wraps the unsigned index.
    for (std::size_t i = members_.size(); i-- > 0;) {
        if (members_[i].first == key) {
            members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// ---- parser ------------------------------------------------------------------------------

namespace {

// Builds the TJSONValue tree.
class TreeBuilder {
  public:
    // Cleared on each use because StringDone moves the characters out and leaves scratch_ in an
    // unspecified state.
    String& StringTarget() {
        scratch_.clear();
        return scratch_;
    }
    void StringDone() { Put(TJSONValue::MakeString(std::move(scratch_))); }
    void PlainString(std::string_view text) { Put(TJSONValue::MakeString(JSONPlainText(text))); }
    void PlainKey(std::string_view text) {
        key_.clear();
        AppendJSONPlain(text, key_);
    }
    String& KeyTarget() {
        key_.clear();
        return key_;
    }
    // Nothing to do: the key already lies in key_, where it waits for Put to attach the value that
    // follows.
    void KeyDone() {}
    void Boolean(bool v) { Put(TJSONValue::MakeBoolean(v)); }
    void Null() { Put(TJSONValue::MakeNull()); }
    void Number(std::string_view text) { Put(TJSONValue::MakeNumber(std::string(text))); }
    // The container is attached to its parent before its children arrive, so the parent's key has
    // left key_ by the time the first inner key overwrites it.
    void BeginObject(std::size_t) { open_.push_back(Put(TJSONValue::MakeObject())); }
    void EndObject(std::size_t) { open_.pop_back(); }
    void BeginArray(std::size_t) { open_.push_back(Put(TJSONValue::MakeArray())); }
    void EndArray(std::size_t) { open_.pop_back(); }

    // Hands over the finished tree and leaves the builder without a root.
    std::unique_ptr<TJSONValue> Take() { return std::move(root_); }

  private:
    // Attaches a value to the innermost open container, or makes it the root when none is open. In
    // an object it uses up key_, so a key callback has to come before each member value.
    TJSONValue* Put(std::unique_ptr<TJSONValue> v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return root_.get();
        }
        TJSONValue* top = open_.back();
        if (top->IsArray()) return top->Append(std::move(v));
        return top->Add(std::move(key_), std::move(v));
    }

    std::unique_ptr<TJSONValue> root_;
    // The open containers, innermost last. They are not owned here; the tree under root_ owns
    // them.
    std::vector<TJSONValue*> open_;
    String scratch_;
    String key_;
};

}  // namespace

// ---- writer ------------------------------------------------------------------------------

namespace {

// The buffer of the last writer that ended on this thread, kept for the next one, so that a
// document written again and again (a result set, a request) does not grow its buffer from
// nothing each time. Buffers above kKeptBuffer bytes are given back.
constexpr std::size_t kKeptBuffer = std::size_t{4} << 20;

// Set when the thread's kept buffer has been freed at the thread's end: a writer that ends
// after it (one owned by another of the thread's objects) frees its own buffer. A flag of its
// own, because the compiler may drop a destructor's stores into the object it destroys.
thread_local bool spareGone = false;

// Counts the filled slots of all threads together, hence atomic although each slot belongs to one
// thread.
std::atomic<std::int64_t> keptBuffers{0};

// Owns its block through malloc and free, as the writers do, so that a block can change hands
// without copying. The counter includes this slot exactly while data is not null.
struct TSpareBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
    ~TSpareBuffer() {
        if (data) --keptBuffers;
        std::free(data);
        spareGone = true;
    }
};

// Created at a thread's first call. It must not be called once spareGone is set, because the slot
// is then already destroyed; callers test the flag first.
TSpareBuffer& Spare() {
    thread_local TSpareBuffer spare;
    return spare;
}

}  // namespace

std::int64_t TJSONTextWriter::KeptBuffers() {
    return keptBuffers.load();
}

// Either leaves the buffer in the thread's slot or frees it. The slot keeps the larger one: with
// 1024 bytes kept, an ending writer of 4096 replaces it, and one of 512 is freed.
TJSONTextWriter::~TJSONTextWriter() {
    if (!data_) return;
    // The order of the tests matters: spareGone has to be read before Spare() is touched.
    if (!spareGone && capacity_ <= kKeptBuffer && capacity_ > Spare().capacity) {
        TSpareBuffer& spare = Spare();
        // Replacing a kept buffer leaves the count as it is; filling an empty slot adds one.
        if (spare.data)
            std::free(spare.data);
        else
            ++keptBuffers;
        spare.data = data_;
        spare.capacity = capacity_;
        return;
    }
    std::free(data_);
}

// Makes room for n more bytes behind the size_ bytes already written. The buffer may move, so
// pointers into it are invalid afterwards.
void TJSONTextWriter::Grow(std::size_t n) {
    // A writer without a buffer takes the kept one if it is big enough. The slot is emptied, so a
    // second writer alive on the same thread allocates its own and no block has two owners.
    if (!data_ && !spareGone && Spare().data && Spare().capacity >= n) {
        TSpareBuffer& spare = Spare();
        --keptBuffers;
        data_ = spare.data;
        capacity_ = spare.capacity;
        spare.data = nullptr;
        spare.capacity = 0;
        return;
    }
    // Doubles from at least 256: with a capacity of 256, 200 bytes written and n = 100, the free
    // 56 are too few and the capacity becomes 512. The limit test inside the loop stops the
    // doubling from overflowing.
    std::size_t capacity = capacity_ < 256 ? 256 : capacity_;
    while (capacity - size_ < n) {
        if (capacity > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
        capacity *= 2;
    }
    // realloc moves a large block by remapping its pages instead of copying them.
    char* data = static_cast<char*>(std::realloc(data_, capacity));
    // When realloc fails the old block is still valid and still in data_, so the destructor
    // disposes of it as usual.
    if (!data) throw std::bad_alloc();
    data_ = data;
    capacity_ = capacity;
}

// Level is the depth of the value itself: its children are written one level deeper and its
// closing bracket at its own level. The recursion goes as deep as the tree is nested.
void TJSONTextWriter::Value(const TJSONValue& v, int level) {
    switch (v.Kind()) {
        case TJSONKind::Null:
            Raw("null");
            break;
        case TJSONKind::Boolean:
            Raw(v.BooleanValue() ? "true" : "false");
            break;
        case TJSONKind::Number:
            Raw(v.NumberText());
            break;
        case TJSONKind::String:
            Str(v.StringValue());
            break;
        case TJSONKind::Array:
            Raw('[');
            for (std::int32_t i = 0; i < v.Count(); ++i) {
                Separator(i, level + 1);
                Value(*v.Element(i), level + 1);
            }
            Close(']', v.Count(), level);
            break;
        case TJSONKind::Object:
            Raw('{');
            for (std::int32_t i = 0; i < v.Count(); ++i) {
                Separator(i, level + 1);
                Str(v.Key(i));
                Colon();
                Value(*v.MemberValue(i), level + 1);
            }
            Close('}', v.Count(), level);
            break;
    }
}

namespace {

// The escape of each ASCII character: 0 none, 1 \uXXXX, else the letter after the backslash.
const char kEscape[128] = {
    1, 1, 1,   1, 1, 1, 1, 1, 'b', 't', 'n', 1, 'f',  'r', 1, 1,    //
    1, 1, 1,   1, 1, 1, 1, 1, 1,   1,   1,   1, 1,    1,   1, 1,    //
    0, 0, '"', 0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, '/',  //
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,    //
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,    //
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, '\\', 0,   0, 0,    //
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,    //
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,
};

// Copies the leading code units of [p, end) that go out as they are (ASCII from 32 up, but
// the quote, the backslash and the solidus), eight at a time; answers how far it got.
inline const char16_t* CopyPlainRun(const char16_t* p, const char16_t* end, char*& to) {
#if defined(__SSE2__)
    const __m128i lowest = _mm_set1_epi16(0x20);
    const __m128i highest = _mm_set1_epi16(0x7F);
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    const __m128i solidus = _mm_set1_epi16('/');
    const __m128i zero = _mm_setzero_si128();
    // Fewer than eight remaining units are left to the caller's one-at-a-time loop, as are all
    // units in builds without SSE2.
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Saturating differences are non-zero exactly for units above 127 or below 32.
        const __m128i outside =
            _mm_or_si128(_mm_subs_epu16(units, highest), _mm_subs_epu16(lowest, units));
        // These three lie inside the plain range but need a backslash, so the range test alone
        // would let them through.
        const __m128i special = _mm_or_si128(
            _mm_cmpeq_epi16(units, quote),
            _mm_or_si128(_mm_cmpeq_epi16(units, backslash), _mm_cmpeq_epi16(units, solidus)));
        const __m128i bad = _mm_or_si128(outside, special);
        // The mask has two bits per unit and is 0xFFFF when all eight are plain. One special unit
        // makes the whole block stop here; Str then handles a single unit and tries again from the
        // next.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(bad, zero)) != 0xFFFF) break;
        // All units are at most 127 here, so narrowing to bytes loses nothing. The store writes
        // exactly eight bytes, within the six per unit that Str has reserved.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
        to += 8;
        p += 8;
    }
#else
    (void)end;
    (void)to;
#endif
    return p;
}

}  // namespace

void TJSONTextWriter::Str(StringView s) {
    static const char kHex[] = "0123456789ABCDEF";
    // Written in place, a chunk at a time, with room for the worst case of a chunk (every code
    // unit a six-byte escape; UTF-8 needs at most three bytes per code unit).
    constexpr std::size_t kChunk = 4096;
    const char16_t* p = s.data();
    const char16_t* const end = p + s.size();
    // A full chunk reserves 4096 * 6 + 2 = 24578 bytes; the extra two leave room for the opening
    // and closing quotes.
    char* to = Reserve((s.size() < kChunk ? s.size() : kChunk) * 6 + 2);
    auto hex4 = [&to](char16_t u) {
        to[0] = '\\';
        to[1] = 'u';
        to[2] = kHex[(u >> 12) & 0xF];
        to[3] = kHex[(u >> 8) & 0xF];
        to[4] = kHex[(u >> 4) & 0xF];
        to[5] = kHex[u & 0xF];
        to += 6;
    };
    *to++ = '"';
    for (;;) {
        // A surrogate pair may reach one unit past the chunk; its four bytes still fit.
        const char16_t* const stop = static_cast<std::size_t>(end - p) > kChunk ? p + kChunk : end;
        while (p < stop) {
            p = CopyPlainRun(p, stop, to);
            if (p >= stop) break;
            const char16_t c = *p;
            if (c < 128) {
                // The test above keeps c inside the 128 entries of the table.
                const char e = kEscape[c];
                if (e == 0) {
                    *to++ = static_cast<char>(c);
                } else if (e == 1) {
                    // Control characters are escaped in both forms: a raw one is not JSON.
                    hex4(c);
                } else {
                    to[0] = '\\';
                    to[1] = e;
                    to += 2;
                }
                ++p;
            } else if (!indented_) {
                hex4(c);
                ++p;
            } else {
                const bool isHigh = c >= 0xD800 && c <= 0xDBFF;
                const bool isLow = c >= 0xDC00 && c <= 0xDFFF;
                // The second half is looked for up to the end of the whole string, not of the
                // chunk; otherwise a pair across a chunk border would be taken for two lone
                // halves.
                const bool paired = isHigh && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF;
                if (isLow || (isHigh && !paired)) {
                    // An unpaired surrogate has no UTF-8 form; the escape keeps it intact.
                    hex4(c);
                    ++p;
                } else if (paired) {
                    // Joins the ten low bits of both halves: D83D DE00 gives 0x10000 + 0xF400 +
                    // 0x200 = 0x1F600, written as F0 9F 98 80.
                    const std::uint32_t cp = 0x10000 +
                                             ((static_cast<std::uint32_t>(c) - 0xD800) << 10) +
                                             (static_cast<std::uint32_t>(p[1]) - 0xDC00);
                    to[0] = static_cast<char>(0xF0 | (cp >> 18));
                    to[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                    to[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    to[3] = static_cast<char>(0x80 | (cp & 0x3F));
                    to += 4;
                    p += 2;
                } else if (c < 0x800) {
                    // Two bytes: U+00E9 becomes C3 A9.
                    to[0] = static_cast<char>(0xC0 | (c >> 6));
                    to[1] = static_cast<char>(0x80 | (c & 0x3F));
                    to += 2;
                    ++p;
                } else {
                    // Three bytes: U+20AC becomes E2 82 AC.
                    to[0] = static_cast<char>(0xE0 | (c >> 12));
                    to[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    to[2] = static_cast<char>(0x80 | (c & 0x3F));
                    to += 3;
                    ++p;
                }
            }
        }
        if (p >= end) break;
        // The finished chunk is committed before more room is asked for, and to is taken afresh
        // from Reserve because growing may move the buffer.
        Commit(to);
        const auto left = static_cast<std::size_t>(end - p);
        to = Reserve((left < kChunk ? left : kChunk) * 6 + 2);
    }
    *to++ = '"';
    Commit(to);
}

// ---- the flat document ---------------------------------------------------------------

class TJSONDocument::Builder {
  public:
    explicit Builder(TJSONDocument& d) : d_(d) {}

    // The parser decodes straight into the shared character buffer, so the start has to be noted
    // before the first character is appended.
    String& StringTarget() {
        stringStart_ = d_.chars_.size();
        return d_.chars_;
    }
    void StringDone() {
        Node& n = Add(TJSONKind::String);
        n.textOffset = static_cast<std::uint32_t>(stringStart_);
        n.textLength = static_cast<std::uint32_t>(d_.chars_.size() - stringStart_);
    }
    // The key's start is held apart from stringStart_, since a string value sets its own start
    // before Add reads the key's.
    String& KeyTarget() {
        keyStart_ = d_.chars_.size();
        return d_.chars_;
    }
    void PlainString(std::string_view text) {
        AppendJSONPlain(text, StringTarget());
        StringDone();
    }
    void PlainKey(std::string_view text) {
        AppendJSONPlain(text, KeyTarget());
        KeyDone();
    }
    // Notes whether the key is pure ASCII, which lets KeyUtf8 copy it unit by unit without a
    // conversion.
    void KeyDone() {
        keyLength_ = d_.chars_.size() - keyStart_;
        keyAscii_ = true;
        for (std::size_t i = keyStart_; i < d_.chars_.size(); ++i)
            if (d_.chars_[i] >= 0x80) keyAscii_ = false;
    }
    void Boolean(bool v) { Add(TJSONKind::Boolean).boolean = v; }
    void Null() { Add(TJSONKind::Null); }
    // The text must be a view into the document's input, as its offset comes from subtracting
    // pointers: in {"a":12} the number has offset 5 and length 2.
    void Number(std::string_view text) {
        Node& n = Add(TJSONKind::Number);
        n.textOffset = static_cast<std::uint32_t>(text.data() - d_.input_.data());
        n.textLength = static_cast<std::uint32_t>(text.size());
    }
    void BeginObject(std::size_t) { Open(TJSONKind::Object); }
    void EndObject(std::size_t) { Close(); }
    void BeginArray(std::size_t) { Open(TJSONKind::Array); }
    void EndArray(std::size_t) { Close(); }

  private:
    // The answered reference is good until the next Add, which may reallocate nodes_. The
    // outermost value is added first and so is node 0; it has no key and is nobody's child.
    Node& Add(TJSONKind kind) {
        const auto index = static_cast<std::uint32_t>(d_.nodes_.size());
        // Nodes hold 32-bit indexes and offsets, so a larger document is refused before a cast
        // could cut one short. String characters are already in chars_ at this point and are
        // included in the test.
        if (d_.nodes_.size() >= std::numeric_limits<std::uint32_t>::max() ||
            d_.chars_.size() >= std::numeric_limits<std::uint32_t>::max())
            throw EJSONError(String(u"Invalid JSON text: too large"));
        d_.nodes_.emplace_back();
        Node& n = d_.nodes_.back();
        n.kind = kind;
        if (!open_.empty()) {
            if (d_.nodes_[open_.back().node].kind == TJSONKind::Object) {
                n.keyOffset = static_cast<std::uint32_t>(keyStart_);
                n.keyLength = static_cast<std::uint32_t>(keyLength_);
                n.keyAscii = keyAscii_;
            }
            pending_.push_back(index);
        }
        return n;
    }
    // The start is taken after Add has put the container itself on pending_, so that the entries
    // from there on are its children alone.
    void Open(TJSONKind kind) {
        Add(kind);
        open_.push_back({static_cast<std::uint32_t>(d_.nodes_.size() - 1), pending_.size()});
    }
    // Moves the container's children from pending_ into one unbroken run of kids_, needed because
    // descendants lie between siblings in nodes_. For [1,[2,3]] the inner array is node 2 and
    // closes with kids_ 3, 4 (first 0, count 2); the outer one then adds 1, 2 (first 2, count 2).
    void Close() {
        const OpenNode o = open_.back();
        open_.pop_back();
        Node& n = d_.nodes_[o.node];
        n.first = static_cast<std::uint32_t>(d_.kids_.size());
        n.count = static_cast<std::uint32_t>(pending_.size() - o.pendingStart);
        d_.kids_.insert(d_.kids_.end(),
                        pending_.begin() + static_cast<std::ptrdiff_t>(o.pendingStart),
                        pending_.end());
        pending_.resize(o.pendingStart);
    }

    struct OpenNode {
        std::uint32_t node;
        std::size_t pendingStart;
    };
    TJSONDocument& d_;
    std::vector<OpenNode> open_;
    std::vector<std::uint32_t> pending_;  // children of the open containers, innermost last
    std::size_t stringStart_ = 0, keyStart_ = 0, keyLength_ = 0;
    bool keyAscii_ = true;
};

// Keeps a view of the text and not a copy, so the caller has to hold the text while the document
// is in use. Clearing the vectors keeps their memory for repeated parses.
void TJSONDocument::Parse(std::string_view utf8) {
    input_ = utf8;
    nodes_.clear();
    kids_.clear();
    chars_.clear();
    // One node per eight input bytes is just an estimate; denser text makes the vectors grow.
    nodes_.reserve(utf8.size() / 8 + 1);
    kids_.reserve(utf8.size() / 8 + 1);
    // Texts take at most one UTF-16 unit per input byte: room for all of them at once instead
    // of copying (and faulting in) the text buffer again at every doubling.
    chars_.reserve(utf8.size());
    Builder builder(*this);
    try {
        TJSONParser<Builder>(utf8, builder).ParseDocument();
    } catch (...) {
        // A failed parse leaves an empty object instead of a half-built document, and the error
        // still reaches the caller.
        Reset();
        throw;
    }
}

// Leaves a single empty object as node 0, so there is a root to read even without input, and lets
// go of the view of the old text.
void TJSONDocument::Reset() {
    input_ = std::string_view();
    nodes_.assign(1, Node{});
    nodes_[0].kind = TJSONKind::Object;
    kids_.clear();
    chars_.clear();
}

// A linear search through the child run, in which the first of duplicate keys answers. The pointer
// is valid until the document is parsed again or reset.
const TJSONDocument::Node* TJSONDocument::Find(const Node& n, StringView key) const {
    if (n.kind != TJSONKind::Object) return nullptr;
    for (std::uint32_t i = 0; i < n.count; ++i) {
        const Node& c = nodes_[kids_[n.first + i]];
        if (Key(c) == key) return &c;
    }
    return nullptr;
}

std::string TJSONDocument::KeyUtf8(const Node& n) const {
    if (!n.keyAscii) return StringToUtf8(Key(n));
    std::string out(n.keyLength, '\0');
    for (std::uint32_t i = 0; i < n.keyLength; ++i)
        out[i] = static_cast<char>(chars_[n.keyOffset + i]);
    return out;
}

// Gives the same texts as TJSONValue::Text, including the empty string for containers; keep the
// two in step.
String TJSONDocument::Text(const Node& n) const {
    switch (n.kind) {
        case TJSONKind::Null:
            return u"null";
        case TJSONKind::Boolean:
            return n.boolean ? u"true" : u"false";
        case TJSONKind::Number:
            return Ascii(NumberText(n));
        case TJSONKind::String:
            return String(StringValue(n));
        case TJSONKind::Array:
        case TJSONKind::Object:
            break;
    }
    return String();
}

// Makes a deep copy that owns its texts, so the result no longer depends on the document or its
// input. Duplicate keys and the order of members are preserved.
std::unique_ptr<TJSONValue> TJSONDocument::ToValue(const Node& n) const {
    switch (n.kind) {
        case TJSONKind::Null:
            return TJSONValue::MakeNull();
        case TJSONKind::Boolean:
            return TJSONValue::MakeBoolean(n.boolean);
        case TJSONKind::Number:
            return TJSONValue::MakeNumber(std::string(NumberText(n)));
        case TJSONKind::String:
            return TJSONValue::MakeString(String(StringValue(n)));
        case TJSONKind::Array: {
            auto a = TJSONValue::MakeArray();
            for (std::uint32_t i = 0; i < n.count; ++i)
                a->Append(ToValue(nodes_[kids_[n.first + i]]));
            return a;
        }
        case TJSONKind::Object:
            break;
    }
    auto o = TJSONValue::MakeObject();
    for (std::uint32_t i = 0; i < n.count; ++i) {
        const Node& c = nodes_[kids_[n.first + i]];
        o->Add(String(Key(c)), ToValue(c));
    }
    return o;
}

// Errors raised by the parser pass through to the caller, and the builder frees whatever part of
// the tree it had made.
std::unique_ptr<TJSONValue> ParseJSON(std::string_view utf8) {
    TreeBuilder builder;
    TJSONParser<TreeBuilder>(utf8, builder).ParseDocument();
    return builder.Take();
}

std::string WriteJSON(const TJSONValue& value, bool indented) {
    TJSONTextWriter w(indented);
    w.Value(value, 0);
    // The text is copied out because the writer's buffer is freed or goes to the thread's slot
    // when w ends.
    return std::string(w.Text());
}

}  // namespace qz
