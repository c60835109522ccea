/*
 * Deflates on write and inflates on read over another stream, with a running CRC-32 and a helper
 * that closes streams. Written bytes pass through Pump into the target at once, but zlib holds
 * some back until Finish, so the output is complete only after it. On the reading side, Read
 * refills a small input buffer from the source and inflates into the caller's memory. Seek there
 * is built on Read: forward by decoding and discarding, backward by Restart and decoding again
 * from the beginning.
 */
#include "Common/Foundation/Archive/ZLibStreams.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace qz {

namespace {

constexpr std::size_t kOutChunk = 65536;
constexpr std::size_t kInChunk = 16384;

String ZMessage(const z_stream& z, int code) {
    return Ascii(z.msg ? z.msg : zError(code));
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const Bytef*>(data);
    // zlib's crc32 takes a 32-bit length; long data goes in pieces.
    while (size > 0) {
        const uInt n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        // Feeding the result back in makes the pieces count as one run: 2.5 GiB goes as 1, 1 and
        // 0.5 GiB and gives the CRC of the whole.
        crc = static_cast<std::uint32_t>(::crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

// Finish is called here rather than left to the destructor, which would swallow its failure. If it
// throws, the reset is not reached and the caller still owns the stream. An empty pointer is
// allowed.
void ReleaseStream(std::unique_ptr<TStream>& stream) {
    if (auto* finishing = dynamic_cast<IFinishingStream*>(stream.get())) finishing->Finish();
    stream.reset();
}

// ---- TZCompressionStream ----

struct TZCompressionStream::State {
    // zlib's internal state points back to this struct, so it must not move once initialised.
    z_stream z{};
    std::vector<char> out = std::vector<char>(kOutChunk);
};

// The target must outlive this stream, since the destructor may still write the tail to it.
TZCompressionStream::TZCompressionStream(TStream& target, int level, int windowBits)
    : target_(target), z_(std::make_unique<State>()) {
    const int rc = deflateInit2(&z_->z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw EZCompressionError(ZMessage(z_->z, rc));
}

TZCompressionStream::~TZCompressionStream() {
    if (!finished_) {
        try {
            Finish();
        } catch (...) {
            // A destructor cannot report; writers that must know call Finish() themselves.
        }
    }
    deflateEnd(&z_->z);
}

// A full output buffer means zlib may hold more, so the loop goes round again even with no input
// left. With Z_FINISH it runs until Z_STREAM_END, when the trailer is out too.
void TZCompressionStream::Pump(int flush) {
    int rc;
    do {
        z_->z.next_out = reinterpret_cast<Bytef*>(z_->out.data());
        z_->z.avail_out = static_cast<uInt>(z_->out.size());
        rc = deflate(&z_->z, flush);
        if (rc == Z_STREAM_ERROR) throw EZCompressionError(ZMessage(z_->z, rc));
        const std::size_t produced = z_->out.size() - z_->z.avail_out;
        if (produced) target_.WriteBuffer(z_->out.data(), static_cast<std::int64_t>(produced));
    } while (z_->z.avail_out == 0 || z_->z.avail_in > 0 ||
             (flush == Z_FINISH && rc != Z_STREAM_END));
}

std::int64_t TZCompressionStream::Read(void*, std::int64_t) {
    throw EZCompressionError("Invalid stream operation");
}

std::int64_t TZCompressionStream::Write(const void* buffer, std::int64_t count) {
    if (finished_) throw EZCompressionError("Invalid stream operation");
    const auto* p = static_cast<const char*>(buffer);
    std::int64_t left = count;
    while (left > 0) {
        const uInt n = static_cast<uInt>(std::min<std::int64_t>(left, 1 << 30));
        z_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z_->z.avail_in = n;
        Pump(Z_NO_FLUSH);
        p += n;
        left -= n;
    }
    // Counts uncompressed bytes, which is the position Seek reports.
    taken_ += count;
    return count;
}

std::int64_t TZCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return taken_;
    throw EZCompressionError("Invalid stream operation");
}

void TZCompressionStream::SetSize(std::int64_t) {
    throw EZCompressionError("Invalid stream operation");
}

void TZCompressionStream::Finish() {
    if (finished_) return;
    // Set before pumping, so that a Finish that threw is not tried again by the destructor.
    finished_ = true;
    z_->z.next_in = nullptr;
    z_->z.avail_in = 0;
    Pump(Z_FINISH);
}

// ---- TZDecompressionStream ----

struct TZDecompressionStream::State {
    z_stream z{};
    int windowBits;
    std::vector<char> in = std::vector<char>(kInChunk);
};

TZDecompressionStream::TZDecompressionStream(TStream& source, int windowBits)
    : source_(source), sourceStart_(source.Position()), z_(std::make_unique<State>()) {
    z_->windowBits = windowBits;
    const int rc = inflateInit2(&z_->z, windowBits);
    if (rc != Z_OK) throw EZDecompressionError(ZMessage(z_->z, rc));
}

TZDecompressionStream::TZDecompressionStream(std::unique_ptr<TStream> source, int windowBits)
    : TZDecompressionStream(*source, windowBits) {
    // Moving the pointer leaves the stream object where it is, so the reference bound above stays
    // valid.
    owned_ = std::move(source);
}

TZDecompressionStream::~TZDecompressionStream() {
    inflateEnd(&z_->z);
}

// Returns fewer bytes than asked only at the end of the compressed data or beyond 1 GiB per call.
// Input not yet used stays buffered for the next call, so the source's own position runs ahead of
// what was decoded.
std::int64_t TZDecompressionStream::Read(void* buffer, std::int64_t count) {
    if (ended_ || count <= 0) return 0;
    z_stream& z = z_->z;
    z.next_out = static_cast<Bytef*>(buffer);
    z.avail_out = static_cast<uInt>(std::min<std::int64_t>(count, 1 << 30));
    const uInt asked = z.avail_out;
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            const std::int64_t n =
                source_.Read(z_->in.data(), static_cast<std::int64_t>(z_->in.size()));
            if (n <= 0)
                throw EZDecompressionError("Compressed data ends before the deflate stream does");
            z.next_in = reinterpret_cast<Bytef*>(z_->in.data());
            z.avail_in = static_cast<uInt>(n);
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        // Z_BUF_ERROR is not a failure here: the loop fetches more input and goes on.
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
            throw EZDecompressionError(ZMessage(z, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
    }
    const std::int64_t produced = asked - z.avail_out;
    position_ += produced;
    return produced;
}

std::int64_t TZDecompressionStream::Write(const void*, std::int64_t) {
    throw EZDecompressionError("Invalid stream operation");
}

void TZDecompressionStream::SetSize(std::int64_t) {
    throw EZDecompressionError("Invalid stream operation");
}

std::int64_t TZDecompressionStream::Size() {
    throw EZDecompressionError("Invalid stream operation");
}

void TZDecompressionStream::Restart() {
    source_.Seek(sourceStart_, TSeekOrigin::soBeginning);
    const int rc = inflateReset(&z_->z);
    if (rc != Z_OK) throw EZDecompressionError(ZMessage(z_->z, rc));
    // Buffered input belongs to the old place in the source and must be dropped.
    z_->z.next_in = nullptr;
    z_->z.avail_in = 0;
    position_ = 0;
    ended_ = false;
}

// Skipping 150000 bytes reads 65536, 65536 and 18928. The end of the data stops it early, so a
// seek past the end lands on the end.
void TZDecompressionStream::SkipForward(std::int64_t count) {
    std::vector<char> scratch(static_cast<std::size_t>(std::min<std::int64_t>(count, 65536)));
    while (count > 0) {
        const std::int64_t n = Read(scratch.data(), std::min<std::int64_t>(count, scratch.size()));
        if (n <= 0) break;
        count -= n;
    }
}

std::int64_t TZDecompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t target;
    switch (origin) {
        case TSeekOrigin::soBeginning:
            target = offset;
            break;
        case TSeekOrigin::soCurrent:
            target = position_ + offset;
            break;
        default:
            throw EZDecompressionError("Invalid stream operation");
    }
    if (target == position_) return position_;
    // Checked before Restart, so a refused seek leaves the position as it was.
    if (target < 0) throw EZDecompressionError("Invalid stream operation");
    // From position 1000, a seek to 400 restarts and decodes 400 bytes; a seek to 1500 decodes
    // just 500 more.
    if (target < position_) Restart();
    SkipForward(target - position_);
    return position_;
}

}  // namespace qz
