/*
 * Finds where each JSON object in a byte stream ends by tracking nesting depth and string state,
 * without parsing the values. Feed only appends; Next does the scanning and keeps its place
 * between calls, so it should be called repeatedly until it returns nothing. Errors raised by Next
 * drop everything buffered and reset the scan.
 */
#include "Communication/JsonObjectSplitter.h"

#include "Common/Foundation/Core/Format.h"
#include "Communication/SocketError.h"

namespace qz {
namespace {

// Braces and brackets count together; level 512 still passes and the next one raises.
constexpr int kMaxDepth = 512;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

void TJsonObjectSplitter::Feed(std::string_view bytes) {
    buffer_.append(bytes.data(), bytes.size());
}

void TJsonObjectSplitter::Clear() {
    buffer_.clear();
    start_ = scanned_ = 0;
    depth_ = 0;
    inString_ = escaped_ = false;
}

void TJsonObjectSplitter::Compact() {
    if (start_ == buffer_.size()) {
        buffer_.clear();
        // Erasing moves the bytes that remain, so it waits until the used part is both over 65536
        // bytes and more than half the buffer. With 70000 used, a buffer of 100000 is cut but one
        // of 200000 is left.
        start_ = 0;
    } else if (start_ > 65536 && start_ > buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

std::optional<std::string> TJsonObjectSplitter::Next() {
    // Zero means the scan stands between objects; only then may blanks be skipped and a "{" be
    // demanded.
    if (scanned_ == 0) {
        while (start_ < buffer_.size() && IsBlank(buffer_[start_])) ++start_;
        Compact();
        if (start_ == buffer_.size()) return std::nullopt;
        if (buffer_[start_] != '{') {
            const unsigned char c = static_cast<unsigned char>(buffer_[start_]);
            Clear();
            throw EFrameError(
                Format("Unexpected byte %.2x where a server message should begin", {int(c)}));
        }
    }
    for (std::size_t i = start_ + scanned_; i < buffer_.size(); ++i) {
        const char c = buffer_[i];
        // The byte is counted before the test, so an object of exactly the limit passes and one
        // byte more raises.
        if (++scanned_ > limit_) {
            Clear();
            throw EFrameError(
                Format("An unframed message from the server exceeds the limit of %d bytes",
                       {static_cast<long long>(limit_)}));
        }
        // JSON has no raw control byte but the blanks, in strings or out of them. One here is
        // most likely the first byte of a frame's length behind a message cut short (a JSON
        // block's length begins with 00 to 10): the scan must stop at once rather than run on
        // into the frame, taking its bytes for the message's and waiting for more.
        if (static_cast<unsigned char>(c) < 0x20 && !IsBlank(c)) {
            Clear();
            throw EFrameError(Format(
                "A message from the server holds the control byte %.2x: it was cut short, or is "
                "no JSON",
                {int(static_cast<unsigned char>(c))}));
        }
        // Inside a string, braces and brackets do not count, and a quote after a backslash does
        // not end it.
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
            }
            continue;
        }
        if (c == '"') {
            inString_ = true;
        } else if (c == '{' || c == '[') {
            if (++depth_ > kMaxDepth) {
                Clear();
                throw EFrameError(String(u"A server message nests too deeply"));
            }
        } else if (c == '}' || c == ']') {
            // For {"a":[1]} the depth runs 1, 2, 1, 0, and the nine scanned bytes are cut out.
            // String and escape flags are already false here, so the next object needs no further
            // reset.
            if (--depth_ == 0) {
                std::string object = buffer_.substr(start_, scanned_);
                start_ += scanned_;
                scanned_ = 0;
                Compact();
                return object;
            }
        }
    }
    return std::nullopt;
}

bool TJsonObjectSplitter::HasPartial() const {
    for (std::size_t i = start_; i < buffer_.size(); ++i) {
        if (!IsBlank(buffer_[i])) return true;
    }
    return false;
}

std::string ReadJsonObjectRest(IByteChannel& channel, std::size_t limit, TTimeout timeout) {
    TJsonObjectSplitter splitter;
    splitter.SetLimit(limit);
    splitter.Feed("{");
    for (;;) {
        // Next resumes where it stopped, so each round scans just the one new byte. The "{" fed
        // above counts towards the limit.
        if (std::optional<std::string> object = splitter.Next()) return *object;
        char c;
        channel.ReadExact(&c, 1, timeout);
        splitter.Feed(std::string_view(&c, 1));
    }
}

}  // namespace qz
