// The length-prefixed blocks that frames are made of: a 4-byte signed big-endian length N, then
// N bytes. See FrameFormat.md for the whole frame.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Stream.h"
#include "Communication/ByteChannel.h"

namespace qz {

// The largest block the 4-byte signed length can announce: 2^31 - 1 bytes.
inline constexpr std::int64_t kMaxBlockLength = 0x7FFFFFFF;
// The largest JSON block a reader accepts: 256 MiB. The JSON part of a frame is read whole into
// memory, so a length above this is taken for a broken stream rather than allocated.
inline constexpr std::int32_t kMaxJsonBlockLength = 256 * 1024 * 1024;
// Bytes moved between a stream and the channel at a time.
inline constexpr std::size_t kBlockChunkSize = 32 * 1024;

// Writes the 4-byte big-endian length. Raises EFrameError for a negative length or one above
// kMaxBlockLength (before writing anything).
void WriteBlockLength(IByteChannel& channel, std::int64_t length);

// Blocks gathered in memory to go out together: up to this many bytes of a frame are handed to
// the channel in one write (one system call, and one TLS record where it fits); a larger
// attachment is streamed after what was gathered before it.
inline constexpr std::size_t kFrameGatherLimit = 1024 * 1024;

// Appends `bytes` as one block (length, then the bytes) to `frame`. Raises EFrameError, before
// appending anything, when the bytes are too many for the length field.
void AppendBlock(Bytes& frame, std::string_view bytes);
// Makes the block written in `frame` after four bytes left for its length at `at` whole: puts
// the length of the bytes after them in those four. Raises EFrameError, changing nothing, when
// they are too many for the length field.
void CloseBlock(Bytes& frame, std::size_t at);

// Appends the next `length` bytes of `source` (from its position) as one block to `frame`.
// Raises EFrameError when `length` does not fit the length field or the source gives fewer
// bytes than announced (nothing of the block stays appended then).
void AppendStreamBlock(Bytes& frame, TStream& source, std::int64_t length);

// Writes `bytes` as one block (length, then the bytes). Raises EFrameError, before writing
// anything, when the bytes are too many for the length field.
void WriteBlock(IByteChannel& channel, std::string_view bytes);

// Writes the next `length` bytes of `source` (from its position) as one block, streaming them
// in chunks. Raises EFrameError before writing anything when `length` does not fit the length
// field, and after the length has gone out when the source gives fewer bytes than announced.
void WriteStreamBlock(IByteChannel& channel, TStream& source, std::int64_t length);

// Reads a 4-byte big-endian length and checks it: a negative length or one above `maxLength`
// raises EFrameError. Channel failures (time-out, disconnection) pass through unchanged.
std::int32_t ReadBlockLength(IByteChannel& channel, TTimeout timeout, std::int32_t maxLength);

// As ReadBlockLength, for a length whose first byte has been read already (as `first`).
std::int32_t ReadBlockLengthAfter(IByteChannel& channel, unsigned char first, TTimeout timeout,
                                  std::int32_t maxLength);

// Reads one block of at most `maxLength` bytes into memory.
Bytes ReadBlock(IByteChannel& channel, TTimeout timeout, std::int32_t maxLength);
// Reads the `length` bytes of a block whose length has been read into memory.
Bytes ReadBlockBody(IByteChannel& channel, std::int32_t length, TTimeout timeout);

// Reads `length` bytes (a length already read with ReadBlockLength) into `target` at its
// position, in chunks, so that a large block never sits whole in memory. A target that does
// not take every byte (a full disk) raises EFrameError; channel failures pass through.
void ReadBlockInto(IByteChannel& channel, TStream& target, std::int32_t length, TTimeout timeout);

}  // namespace qz
