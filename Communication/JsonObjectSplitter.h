// Cuts a byte stream of unframed JSON objects ("{...}{...}", with blanks between them) into
// whole objects. The server pushes its messages, and answers the handshake, without any frame,
// so several objects can arrive in one read and one object can arrive in pieces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Communication/ByteChannel.h"

namespace qz {

class TJsonObjectSplitter {
  public:
    // Appends received bytes.
    void Feed(std::string_view bytes);

    // The next complete top-level object, its bytes exactly as received, or nothing while the
    // next object is not complete yet. Blanks (space, tab, CR, LF) before an object are
    // skipped. Raises EFrameError when a byte outside any object is neither a blank nor "{",
    // an object holds a control byte other than a blank (00 to 1F but tab, LF and CR: a message
    // cut short with a frame behind it), or nesting goes beyond 512 levels: the stream is then
    // out of step; and when the object under way has grown past the limit without ending.
    std::optional<std::string> Next();

    // The largest object taken, in bytes (no limit unless set).
    void SetLimit(std::size_t bytes) { limit_ = bytes; }
    std::size_t Limit() const { return limit_; }

    // True when bytes of an unfinished object (or anything but blanks) are waiting.
    bool HasPartial() const;
    // True when nothing at all is waiting (not even blanks).
    bool Empty() const { return buffer_.size() == start_; }
    // Drops everything waiting.
    void Clear();

  private:
    void Compact();

    std::string buffer_;
    std::size_t start_ = 0;  // first byte not yet handed out
    // Scanner state, so that a long object arriving in many pieces is scanned once.
    std::size_t scanned_ = 0;  // bytes of the current object scanned so far (from start_)
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    std::size_t limit_ = static_cast<std::size_t>(-1);
};

// Reads the rest of one unframed object whose opening "{" has been read already, and returns the
// whole object. It reads byte by byte, so that nothing after the closing brace is taken from the
// channel. Raises EFrameError when the object grows past `limit` bytes, holds a control byte or
// nests too deeply; channel failures pass through.
std::string ReadJsonObjectRest(IByteChannel& channel, std::size_t limit, TTimeout timeout);

}  // namespace qz
