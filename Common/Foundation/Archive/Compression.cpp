#include "Common/Foundation/Archive/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qz {

namespace {

constexpr std::size_t kCompressChunk = 1 << 20;  // copy buffer of the compressing side
constexpr std::size_t kDecompressChunk = 16384;  // reads of the decompressing side
constexpr std::size_t kOutChunk = 65536;

String ZMessage(const z_stream& z, int code) {
    return Ascii(z.msg ? z.msg : zError(code));
}

// Reads from a string_view as a TByteReader.
TByteReader ReaderOf(std::string_view& rest) {
    return [&rest](char* buffer, std::size_t size) {
        const std::size_t n = std::min(size, rest.size());
        std::copy_n(rest.data(), n, buffer);
        rest.remove_prefix(n);
        return n;
    };
}

TByteReader ReaderOf(TStream& source) {
    return [&source](char* buffer, std::size_t size) {
        return static_cast<std::size_t>(source.Read(buffer, static_cast<std::int64_t>(size)));
    };
}

TByteWriter WriterOf(TStream& target) {
    return [&target](const char* data, std::size_t size) {
        target.WriteBuffer(data, static_cast<std::int64_t>(size));
    };
}

}  // namespace

void CompressStream(const TByteReader& source, const TByteWriter& target) {
    std::vector<char> in(kCompressChunk);
    std::size_t n = source(in.data(), in.size());
    if (n == 0) return;

    z_stream z{};
    int rc = deflateInit(&z, Z_BEST_SPEED);
    if (rc != Z_OK) throw EZCompressionError(ZMessage(z, rc));
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, deflateEnd);

    std::vector<char> out(kOutChunk);
    auto pump = [&](int flush) {
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) throw EZCompressionError(ZMessage(z, rc));
            const std::size_t produced = out.size() - z.avail_out;
            if (produced) target(out.data(), produced);
        } while (z.avail_out == 0 || z.avail_in > 0);
    };
    for (; n != 0; n = source(in.data(), in.size())) {
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
}

void DecompressStream(const TByteReader& source, const TByteWriter& target) {
    std::vector<char> in(kDecompressChunk);
    std::size_t n = source(in.data(), in.size());
    if (n == 0) return;

    z_stream z{};
    int rc = inflateInit(&z);
    if (rc != Z_OK) throw EZDecompressionError(ZMessage(z, rc));
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);

    std::vector<char> out(kOutChunk);
    for (;;) {
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR ||
                rc == Z_STREAM_ERROR)
                throw EZDecompressionError(ZMessage(z, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
            const std::size_t produced = out.size() - z.avail_out;
            if (produced) target(out.data(), produced);
            if (rc == Z_STREAM_END) return;
            // Z_BUF_ERROR only says no progress was possible: more input is needed.
        } while (z.avail_out == 0 || (z.avail_in > 0 && rc != Z_BUF_ERROR));
        n = source(in.data(), in.size());
        if (n == 0) throw EZDecompressionError("Compressed data ends before the zlib stream does");
    }
}

namespace {

// Source and target both plain memory streams (and not the same one): zlib reads the source's
// bytes where they lie and inflates straight into the target's room, so no byte is copied on
// the way. The source is left after the last byte zlib read.
void DecompressInMemory(TMemoryStream& source, TMemoryStream& target) {
    // Output slices: each inflate call also keeps its last 32 KiB as the window, so the slices
    // are large beside that, yet small enough to stay in the cache while they are written.
    constexpr std::size_t kSlice = 1 << 20;
    const std::string_view bytes = MemoryBytesFromPosition(source);
    // Nothing after the position: the reader form sees no bytes and writes nothing.
    if (bytes.empty()) return;
    const char* in = bytes.data();
    std::size_t left = bytes.size();

    z_stream z{};
    int rc = inflateInit(&z);
    if (rc != Z_OK) throw EZDecompressionError(ZMessage(z, rc));
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    for (;;) {
        if (z.avail_in == 0 && left != 0) {
            const std::size_t n = std::min<std::size_t>(left, 1u << 30);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            z.avail_in = static_cast<uInt>(n);
            in += n;
            left -= n;
        }
        // Room set aside by the caller is used up before the target grows.
        const std::int64_t spare = target.Capacity() - target.Offset();
        const std::size_t room =
            spare > 0 ? std::min(kSlice, static_cast<std::size_t>(spare)) : kSlice;
        z.next_out = reinterpret_cast<Bytef*>(target.Room(room));
        z.avail_out = static_cast<uInt>(room);
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = room - z.avail_out;
        const bool failed =
            rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR;
        // As in the reader form, the output of a call that failed is not kept.
        target.Filled(failed ? 0 : produced);
        source.SetOffset(source.Length() - static_cast<std::int64_t>(left + z.avail_in));
        if (failed) throw EZDecompressionError(ZMessage(z, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
        if (rc == Z_STREAM_END) return;
        // zlib stopped with room for output left: it wants input (Z_BUF_ERROR only says no
        // progress was possible), and there is none.
        if (z.avail_out != 0 && z.avail_in == 0 && left == 0)
            throw EZDecompressionError("Compressed data ends before the zlib stream does");
        if (rc == Z_BUF_ERROR && z.avail_in != 0 && z.avail_out != 0)
            throw EZDecompressionError(ZMessage(z, Z_DATA_ERROR));
    }
}

}  // namespace

void CompressStream(TStream* source, TStream& target) {
    if (!source || source->Size() <= 0) return;
    source->Position(0);
    CompressStream(ReaderOf(*source), WriterOf(target));
}

TSmartPointer<TMemoryStream> CompressStream(TStream* source) {
    auto out = Make<TMemoryStream>();
    CompressStream(source, *out);
    return TSmartPointer<TMemoryStream>(std::move(out));
}

void DecompressStream(TStream* source, TStream& target) {
    if (!source || source->Size() <= 0) return;
    TMemoryStream* const memorySource = PlainMemoryStream(*source);
    TMemoryStream* const memoryTarget = PlainMemoryStream(target);
    if (memorySource && memoryTarget && memorySource != memoryTarget)
        DecompressInMemory(*memorySource, *memoryTarget);
    else
        DecompressStream(ReaderOf(*source), WriterOf(target));
    target.Position(0);
}

TSmartPointer<TMemoryStream> DecompressStream(TStream* source) {
    auto out = Make<TMemoryStream>();
    DecompressStream(source, *out);
    out->Position(0);
    return TSmartPointer<TMemoryStream>(std::move(out));
}

namespace {

// Appends to a byte value, refusing a piece that would take it past the limit before the piece
// is kept: the output never holds more than the limit, however far the input would expand.
TByteWriter ByteValueWriter(Bytes& out) {
    const std::int64_t limit = ByteValueLimit();
    return [&out, limit](const char* p, std::size_t n) {
        const std::int64_t size = static_cast<std::int64_t>(out.size() + n);
        if (size > limit) CheckByteValueSize(size, true);
        out.append(p, n);
    };
}

}  // namespace

Bytes CompressBytes(std::string_view data) {
    Bytes out;
    CompressStream(ReaderOf(data), ByteValueWriter(out));
    return out;
}

Bytes DecompressBytes(std::string_view data) {
    Bytes out;
    DecompressStream(ReaderOf(data), ByteValueWriter(out));
    return out;
}

}  // namespace qz
