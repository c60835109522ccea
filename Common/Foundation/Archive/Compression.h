// zlib streams (RFC 1950: two-byte header, deflate data, Adler-32 trailer; window bits 15),
// written at the fastest level, so every compressed form starts with 78 01. Used by the script
// functions File.deflate and File.inflate and by saved search definitions.
#pragma once

#include <string_view>

#include "Common/Foundation/Core/ByteChannel.h"
#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/SmartPointer.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// zlib refused to compress (out of memory); carries the runtime's class name.
class EZCompressionError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EZCompressionError"; }
};

// The input is not a complete zlib stream; carries the runtime's class name.
class EZDecompressionError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EZDecompressionError"; }
};

// Compresses everything the source gives into the target, through a 1 MiB buffer. A source
// that gives nothing writes nothing, not even a header. Callers that compress a whole stream
// rewind it first.
void CompressStream(const TByteReader& source, const TByteWriter& target);

// Decompresses the zlib stream the source gives (read in 16 KiB pieces) into the target. A
// source that gives nothing writes nothing. Raises EZDecompressionError for data that is not a
// zlib stream, is damaged, or ends before the stream does; what was written before the fault
// stays in the target. Bytes after the end of the zlib stream are not read on purpose but
// may be consumed from the source.
void DecompressStream(const TByteReader& source, const TByteWriter& target);

// The whole source, from its beginning whatever its position, compressed into the target at
// the target's position. No source, or one of size 0, writes nothing (not even a header).
void CompressStream(TStream* source, TStream& target);
// The same into a new memory stream, left positioned at its end.
TSmartPointer<TMemoryStream> CompressStream(TStream* source);
// The zlib stream that starts at the source's position, decompressed into the target at its
// position; the target is then rewound to 0. No source, or one of size 0, does nothing (the
// target is not rewound either). Raises as the reader form; what was written stays. A memory
// source into a memory target is inflated in place, without copies, and is left just after the
// zlib stream; a caller that knows the inflated size reserves the target's room first.
void DecompressStream(TStream* source, TStream& target);
// The same into a new memory stream, positioned at 0.
TSmartPointer<TMemoryStream> DecompressStream(TStream* source);

// The same over whole byte arrays. The result is a byte value (ByteValueLimit.h): an output
// that would pass ByteValueLimit() raises EByteValueTooLarge as soon as it would, so a small
// zlib stream that inflates to gigabytes holds no more than the limit in memory on the way.
Bytes CompressBytes(std::string_view data);
Bytes DecompressBytes(std::string_view data);

}  // namespace qz
