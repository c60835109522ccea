// Streams over zlib's deflate and inflate, for data that is compressed or expanded while it
// passes (ZIP archive entries, where the deflate data is raw: window bits -15, no header and no
// Adler-32 trailer), and the CRC-32 that ZIP entries carry. zlib stays behind this header.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Foundation/Archive/Compression.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {

// The CRC-32 of the ZIP application note and of zlib (reflected polynomial 0xEDB88320),
// continued from crc over size bytes; start from 0.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

// A stream that still has work to do when its writer is done with it (pending compressed bytes,
// collected data to transform). Finish() does that work and may raise; a stream destroyed
// without Finish() finishes in its destructor and swallows any error there, so writers that
// must know call Finish() before releasing the stream.
class IFinishingStream {
  public:
    virtual void Finish() = 0;

  protected:
    ~IFinishingStream() = default;
};

// Finishes the stream when it is a finishing one, then destroys it.
void ReleaseStream(std::unique_ptr<TStream>& stream);

// Deflates everything written to it into the target, at the target's position. The target is
// not owned and must stay alive until the stream is finished. Only writing and asking for the
// position (the count of bytes taken) are allowed; anything else raises EZCompressionError.
class TZCompressionStream : public TStream, public IFinishingStream {
  public:
    static constexpr int kDefaultLevel = -1;  // zlib's default compression level (6)
    static constexpr int kRawWindowBits = -15;

    TZCompressionStream(TStream& target, int level = kDefaultLevel,
                        int windowBits = kRawWindowBits);
    ~TZCompressionStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;
    // Writes what deflate still holds and its end; further writes raise.
    void Finish() override;

  private:
    struct State;
    void Pump(int flush);

    TStream& target_;
    std::unique_ptr<State> z_;
    std::int64_t taken_ = 0;
    bool finished_ = false;
};

// Inflates the data that starts at the source's position when the stream is made. The source is
// either borrowed (it must outlive the stream) or owned. Read answers fewer bytes only at the end
// of the compressed data; data that is damaged, or a source that ends before the compressed data
// does, raises EZDecompressionError. The source may be read past the end of the compressed data
// (zlib reads ahead), so callers that need the bytes after it reposition the source.
//
// Positions are counts of expanded bytes: Seek(0, soCurrent) reports the position, a forward
// seek expands and drops bytes, a backward seek starts again from the source's start position
// (moving the source back to it) and expands up to the target. Seeking from the end raises
// EZDecompressionError, since the expanded size is not known in advance.
class TZDecompressionStream : public TStream {
  public:
    explicit TZDecompressionStream(TStream& source,
                                   int windowBits = TZCompressionStream::kRawWindowBits);
    explicit TZDecompressionStream(std::unique_ptr<TStream> source,
                                   int windowBits = TZCompressionStream::kRawWindowBits);
    ~TZDecompressionStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;
    std::int64_t Size() override;

  private:
    struct State;
    void Restart();
    void SkipForward(std::int64_t count);

    std::unique_ptr<TStream> owned_;
    TStream& source_;
    std::int64_t sourceStart_;
    std::unique_ptr<State> z_;
    std::int64_t position_ = 0;
    bool ended_ = false;
};

}  // namespace qz
