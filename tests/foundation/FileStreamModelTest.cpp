/*
 * Applies one random sequence of operations to a file stream and to a memory stream, and takes the
 * memory stream's answers as the right ones. Each of twelve seeds gets its own file and 200 steps
 * from one generator, so a failing seed repeats its steps under the same standard library.
 * Positions are compared after each step, sizes on every 25th, and the bytes on disk once the file
 * stream is closed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Stream.h"
#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

// The buffered file stream must behave exactly as the memory stream does, whatever the mix of
// reads, writes, seeks and resizes around its 32 KB buffer: every answer, every position and
// the bytes in the file at the end. Sizes cluster near the buffer size, where faults hide.
TEST(FileStreamModel, AgreesWithTheMemoryStreamUnderMixedOperations) {
    testing::ScratchFolder dir;
    constexpr std::int64_t kBuf = static_cast<std::int64_t>(TFileStream::kBufferSize);
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](std::int64_t lo, std::int64_t hi) {
            return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
        };
        // Four equally likely groups: 0 to 16 bytes, within 8 bytes of the buffer size, up to
        // three buffers, and 1 to 4000 bytes. Zero is among them, so empty reads and writes belong
        // to the mix.
        auto length = [&]() -> std::int64_t {
            switch (pick(0, 3)) {
                case 0:
                    return pick(0, 16);
                case 1:
                    return pick(kBuf - 8, kBuf + 8);
                case 2:
                    return pick(0, 3 * kBuf);
                default:
                    return pick(1, 4000);
            }
        };
        const std::string path = dir / ("model" + std::to_string(seed) + ".bin");
        TMemoryStream model;
        {
            TFileStream file(Utf8ToString(path), TFileMode::fmCreate);
            std::string trace;
            for (int step = 0; step < 200; ++step) {
                const int op = static_cast<int>(pick(0, 9));
                if (op <= 3) {
                    std::string bytes(static_cast<std::size_t>(length()), '\0');
                    for (auto& b : bytes) b = static_cast<char>(pick(0, 255));
                    trace += " w" + std::to_string(bytes.size());
                    ASSERT_EQ(file.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())),
                              model.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())))
                        << trace;
                } else if (op <= 6) {
                    const std::int64_t n = length();
                    trace += " r" + std::to_string(n);
                    // Both strings start with the same filler, so comparing them whole also shows
                    // a stream that touches bytes beyond the count it returned.
                    std::string a(static_cast<std::size_t>(n), '\x55');
                    std::string b(static_cast<std::size_t>(n), '\x55');
                    ASSERT_EQ(file.Read(a.data(), n), model.Read(b.data(), n)) << trace;
                    ASSERT_EQ(a, b) << trace;
                } else if (op <= 8) {
                    const auto origin = static_cast<TSeekOrigin>(pick(0, 2));
                    const std::int64_t size = model.Size();
                    // The target is an absolute position, turned into an offset from the chosen
                    // origin. With size 500, position 200 and target 150, the offset is 150 from
                    // the beginning, -50 from the current position and -350 from the end.
                    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                                              : origin == TSeekOrigin::soCurrent ? model.Position()
                                                                                 : size;
                    // Anywhere from the start to a little past the end.
                    const std::int64_t target = pick(0, size + 100);
                    trace += " s" + std::to_string(target);
                    ASSERT_EQ(file.Seek(target - base, origin), model.Seek(target - base, origin))
                        << trace;
                } else {
                    // From empty to one buffer beyond the present size, so a resize may cut the
                    // file as well as grow it.
                    const std::int64_t size = pick(0, model.Size() + kBuf);
                    trace += " z" + std::to_string(size);
                    file.SetSize(size);
                    model.SetSize(size);
                }
                ASSERT_EQ(file.Position(), model.Position()) << trace;
                if (step % 25 == 0) {
                    ASSERT_EQ(file.Size(), model.Size()) << trace;
                }
            }
            file.Flush();
        }
        EXPECT_EQ(testing::ReadBytes(path), model.Bytes());
    }
}

}  // namespace
}  // namespace qz
