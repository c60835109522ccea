/*
 * Moves length-prefixed blocks between memory, streams and a byte channel, in both directions.
 * Outgoing lengths are checked before their four bytes are stored, and incoming ones as soon as
 * their four bytes are put together. No state is kept between calls, so a caller that reads the
 * length separately must then read exactly that many body bytes, or the next length is taken from
 * the middle of a block. Failures of a source or target stream come out as EFrameError, while
 * socket errors keep their own type.
 */
#include "Communication/FrameBlock.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "Common/Foundation/Core/Format.h"
#include "Communication/SocketError.h"

namespace qz {

namespace {

void CheckLength(std::int64_t length, std::int64_t maxLength) {
    if (length < 0)
        throw EFrameError(
            Format(u"Invalid frame block length %d", {static_cast<long long>(length)}));
    if (length > maxLength)
        throw EFrameError(
            Format(u"Frame block of %d bytes exceeds the limit of %d bytes",
                   {static_cast<long long>(length), static_cast<long long>(maxLength)}));
}

// A checked block length as its four bytes, most significant first.
void StoreLength(char* out, std::int64_t length) {
    // CheckLength has already held the value to 0 through 2^31 - 1, so the cast loses nothing.
    // Shifting gives the same bytes on any host: 1000 (0x3E8) is stored as 00 00 03 E8.
    const auto n = static_cast<std::uint32_t>(length);
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
}

}  // namespace

void WriteBlockLength(IByteChannel& channel, std::int64_t length) {
    CheckLength(length, kMaxBlockLength);
    char prefix[4];
    StoreLength(prefix, length);
    channel.WriteAll(std::string_view(prefix, 4));
}

namespace {

void AppendLength(Bytes& frame, std::int64_t length) {
    char prefix[4];
    StoreLength(prefix, length);
    frame.append(prefix, 4);
}

[[noreturn]] void RaiseShortAttachment(std::int64_t left) {
    throw EFrameError(Format(u"Attachment ended %d bytes before its announced length",
                             {static_cast<long long>(left)}));
}

}  // namespace

void CloseBlock(Bytes& frame, std::size_t at) {
    // Everything from at + 4 to the end of the frame counts as the block, so this must run before
    // anything else is appended. With at = 10 and a frame of 30 bytes the length is 16.
    const auto length = static_cast<std::int64_t>(frame.size() - at - 4);
    CheckLength(length, kMaxBlockLength);
    StoreLength(frame.data() + at, length);
}

void AppendBlock(Bytes& frame, std::string_view bytes) {
    CheckLength(static_cast<std::int64_t>(bytes.size()), kMaxBlockLength);
    frame.reserve(frame.size() + 4 + bytes.size());
    AppendLength(frame, static_cast<std::int64_t>(bytes.size()));
    frame.append(bytes.data(), bytes.size());
}

void AppendStreamBlock(Bytes& frame, TStream& source, std::int64_t length) {
    CheckLength(length, kMaxBlockLength);
    // The size before the prefix is the point every failure below cuts the frame back to, so that
    // neither the length nor a half-filled body stays behind.
    const std::size_t start = frame.size();
    AppendLength(frame, length);
    // Read straight into the frame's own memory: no chunk buffer between.
    frame.resize(start + 4 + static_cast<std::size_t>(length));
    char* at = frame.data() + start + 4;
    std::int64_t left = length;
    // A stream may give fewer bytes than asked for, so reading goes on until the count is used up.
    // The pointer stays valid because the frame is resized only on the way out. If 100 bytes are
    // announced and the source ends after 60, the error reports 40 missing.
    while (left > 0) {
        std::int64_t got = 0;
        try {
            got = source.Read(at, left);
        } catch (const ESocketError&) {
            frame.resize(start);
            throw;
        } catch (const Exception& e) {
            frame.resize(start);
            throw EFrameError(e.Message());
        }
        if (got <= 0) {
            frame.resize(start);
            RaiseShortAttachment(left);
        }
        at += got;
        left -= got;
    }
}

void WriteBlock(IByteChannel& channel, std::string_view bytes) {
    // The length and the bytes in one write: one system call and, where it fits, one TLS
    // record, instead of a record of four bytes in front of every block.
    Bytes block;
    AppendBlock(block, bytes);
    channel.WriteAll(block);
}

void WriteStreamBlock(IByteChannel& channel, TStream& source, std::int64_t length) {
    WriteBlockLength(channel, length);
    // A block of 70000 bytes goes out in pieces of at most 32768, 32768 and 4464 bytes. For length
    // zero the buffer is empty and the loop never runs, leaving just the prefix on the channel.
    std::vector<char> chunk(std::min<std::int64_t>(length, kBlockChunkSize));
    std::int64_t left = length;
    while (left > 0) {
        const auto want = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
        std::int64_t got = 0;
        try {
            got = source.Read(chunk.data(), want);
        } catch (const ESocketError&) {
            throw;
        } catch (const Exception& e) {
            throw EFrameError(e.Message());
        }
        // The full length has gone out by now, so a receiver would take whatever is sent next for
        // the missing bytes. The channel cannot carry another block after this error.
        if (got <= 0) RaiseShortAttachment(left);
        channel.WriteAll(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        left -= got;
    }
}

namespace {

std::int32_t CheckedLength(const unsigned char* prefix, std::int32_t maxLength) {
    const std::uint32_t n = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                            (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
    // A first byte of 80 or above sets the sign bit, so FF FF FF FF becomes -1 and CheckLength
    // refuses it as negative. The shifts are done unsigned to keep that top bit out of signed
    // arithmetic.
    const auto length = static_cast<std::int32_t>(n);
    CheckLength(length, maxLength);
    return length;
}

}  // namespace

std::int32_t ReadBlockLength(IByteChannel& channel, TTimeout timeout, std::int32_t maxLength) {
    unsigned char prefix[4];
    channel.ReadExact(prefix, 4, timeout);
    return CheckedLength(prefix, maxLength);
}

std::int32_t ReadBlockLengthAfter(IByteChannel& channel, unsigned char first, TTimeout timeout,
                                  std::int32_t maxLength) {
    // The byte already taken is the most significant one, so it fills the first place and only
    // three more are read.
    unsigned char prefix[4] = {first, 0, 0, 0};
    channel.ReadExact(prefix + 1, 3, timeout);
    return CheckedLength(prefix, maxLength);
}

Bytes ReadBlock(IByteChannel& channel, TTimeout timeout, std::int32_t maxLength) {
    return ReadBlockBody(channel, ReadBlockLength(channel, timeout, maxLength), timeout);
}

Bytes ReadBlockBody(IByteChannel& channel, std::int32_t length, TTimeout timeout) {
    // Grows with the bytes that actually arrive, so a large announced length alone reserves
    // no memory.
    Bytes block;
    // The length is not checked here and must come from one of the length readers: a negative one
    // would turn into a huge count in this cast.
    std::size_t left = static_cast<std::size_t>(length);
    while (left > 0) {
        const std::size_t n = std::min(left, kBlockChunkSize);
        const std::size_t at = block.size();
        block.resize(at + n);
        channel.ReadExact(block.data() + at, n, timeout);
        left -= n;
    }
    return block;
}

void ReadBlockInto(IByteChannel& channel, TStream& target, std::int32_t length, TTimeout timeout) {
    CheckLength(length, kMaxBlockLength);
    // The exact type is compared, so a class derived from TMemoryStream takes the general path
    // below, where its own way of writing is respected.
    if (typeid(target) == typeid(TMemoryStream)) {
        // Read straight into the stream's own memory, a chunk at a time (so that memory grows
        // with the bytes that arrive): no buffer between, no second copy.
        auto& memory = static_cast<TMemoryStream&>(target);
        std::size_t left = static_cast<std::size_t>(length);
        while (left > 0) {
            const std::size_t n = std::min(left, kBlockChunkSize);
            char* room = memory.Room(n);
            try {
                channel.ReadExact(room, n, timeout);
            } catch (...) {
                // Each Room is answered by one Filled. Zero here says that none of this chunk
                // counts, while chunks completed earlier stay in the stream.
                memory.Filled(0);
                throw;
            }
            memory.Filled(n);
            left -= n;
        }
        return;
    }
    std::vector<char> chunk(
        std::min<std::size_t>(static_cast<std::size_t>(length), kBlockChunkSize));
    std::size_t left = static_cast<std::size_t>(length);
    while (left > 0) {
        const std::size_t n = std::min(left, chunk.size());
        // This read stands outside the try so that a time-out or disconnection keeps its type;
        // only a failure of the target becomes EFrameError. After such a failure the rest of the
        // block is still unread on the channel.
        channel.ReadExact(chunk.data(), n, timeout);
        try {
            target.WriteBuffer(chunk.data(), static_cast<std::int64_t>(n));
        } catch (const Exception& e) {
            throw EFrameError(e.Message());
        }
        left -= n;
    }
}

}  // namespace qz
