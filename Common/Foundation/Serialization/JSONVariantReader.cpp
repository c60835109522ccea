/*
 * Turns the parser's events for one object or array into a variant, without a tree when the value
 * allows it. Begin resets the state, a key event picks a slot, the value event after it fills that
 * slot through Put, and Close decides. An array, a nested container, a missing "value" or a "kind"
 * of "array" makes Close parse the text from start_ to end again; otherwise the captured scalar
 * goes to ReadTypedScalar.
 */
#include "Common/Foundation/Serialization/JSONVariantReader.h"

namespace qz {

String JSONScalarText(TJSONKind kind, bool boolean, std::string_view number) {
    switch (kind) {
        case TJSONKind::Null:
            return u"null";
        case TJSONKind::Boolean:
            return boolean ? u"true" : u"false";
        case TJSONKind::Number:
            return Ascii(number);
        default:
            return String();
    }
}

// at is the offset of the opening bracket, because Close cuts the text to parse again from there.
// Old texts may stay in members_, since present decides whether a member counts.
void TJSONVariantReader::Begin(bool isObject, std::size_t at) {
    start_ = at;
    depth_ = 1;
    // Arrays always take the tree road: their elements are read one by one there.
    complex_ = !isObject;
    slot_ = kNone;
    for (Member& m : members_) m.present = false;
}

// Strings inside nested containers or under other keys still have to be decoded somewhere, so they
// go to scratch_ and are dropped.
String& TJSONVariantReader::StringTarget() {
    if (depth_ == 1 && slot_ != kNone) {
        String& t = members_[slot_].text;
        t.clear();
        return t;
    }
    scratch_.clear();
    return scratch_;
}

namespace {
template <class Text, std::size_t N>
bool Is(const Text& key, const char (&word)[N]) {
    if (key.size() != N - 1) return false;
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (key[i] != static_cast<unsigned char>(word[i])) return false;
    return true;
}
}  // namespace

template <class Text>
void TJSONVariantReader::Key(const Text& key) {
    slot_ = kNone;
    if (depth_ != 1) return;
    // The first member of each name counts, as a look-up by name finds it.
    int slot = kNone;
    if (Is(key, "value"))
        slot = kValue;
    else if (Is(key, "kind"))
        slot = kKind;
    else if (Is(key, "type"))
        slot = kType;
    if (slot != kNone && !members_[slot].present) slot_ = slot;
}

void TJSONVariantReader::KeyDone() {
    Key(key_);
}

void TJSONVariantReader::PlainKey(std::string_view text) {
    Key(text);
}

void TJSONVariantReader::PlainString(std::string_view text) {
    if (depth_ == 1 && slot_ != kNone) {
        String& t = members_[slot_].text;
        t.clear();
        AppendJSONPlain(text, t);
    }
    Put(TJSONKind::String);
}

// Clearing slot_ ends the pair, so the next value needs a key of its own before it can be stored.
void TJSONVariantReader::Put(TJSONKind kind) {
    if (depth_ != 1 || slot_ == kNone) return;
    Member& m = members_[slot_];
    m.present = true;
    m.kind = kind;
    slot_ = kNone;
}

void TJSONVariantReader::Boolean(bool value) {
    if (depth_ == 1 && slot_ != kNone) members_[slot_].boolean = value;
    Put(TJSONKind::Boolean);
}

void TJSONVariantReader::Number(std::string_view text) {
    if (depth_ == 1 && slot_ != kNone) members_[slot_].number = text;
    Put(TJSONKind::Number);
}

// complex_ stays set, so a container under any key, even an unknown one, sends the whole value to
// the tree.
void TJSONVariantReader::Open() {
    complex_ = true;
    slot_ = kNone;
    ++depth_;
}

String TJSONVariantReader::MemberText(const Member& m) const {
    return m.kind == TJSONKind::String ? m.text : JSONScalarText(m.kind, m.boolean, m.number);
}

bool TJSONVariantReader::Close(std::size_t end, Variant& out) {
    // Only the step of depth_ from 1 to 0 ends the value: an object holding one empty object goes
    // 1, 2, 1, 0.
    if (--depth_ > 0) return false;
    const Member& value = members_[kValue];
    const Member& kind = members_[kKind];
    const Member& type = members_[kType];
    if (complex_ || !value.present || (kind.present && MemberText(kind) == u"array")) {
        std::unique_ptr<TJSONValue> tree = ParseJSON(input_.substr(start_, end - start_));
        out = TJSONSerializationContext::ReadVariant(*tree);
        return true;
    }
    TJSONSerializationContext::Scalar s;
    s.kind = value.kind;
    s.boolean = value.boolean;
    s.number = value.number;
    s.text = value.text;
    if (type.present) {
        const String word = MemberText(type);
        out = TJSONSerializationContext::ReadTypedScalar(s, &word);
    } else {
        out = TJSONSerializationContext::ReadTypedScalar(s, nullptr);
    }
    return true;
}

}  // namespace qz
