#include "Common/Foundation/Serialization/JSONPlainRun.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz {

namespace {

bool IsPlain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

}  // namespace

std::size_t JSONPlainRunLength(const char* p, const char* end) {
    const char* at = p;
#if defined(__SSE2__)
    // Sixteen bytes per step. A signed compare with 0x20 flags both the control characters and
    // every byte from 0x80 up (negative as signed bytes).
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - at >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i stop =
            _mm_or_si128(_mm_cmplt_epi8(v, space),
                         _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0) return static_cast<std::size_t>(at - p) + __builtin_ctz(mask);
        at += 16;
    }
#endif
    while (at < end && IsPlain(static_cast<unsigned char>(*at))) ++at;
    return static_cast<std::size_t>(at - p);
}

void AppendWidenedAscii(String& out, const char* p, std::size_t count) {
    // Widened through a block on the stack and appended from there: growing the string by
    // resize() would first fill it unit by unit.
    constexpr std::size_t kBlock = 256;
    char16_t block[kBlock];
    out.reserve(out.size() + count);
    while (count > 0) {
        const std::size_t n = count < kBlock ? count : kBlock;
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i + 8), _mm_unpackhi_epi8(v, zero));
        }
#endif
        for (; i < n; ++i) block[i] = static_cast<char16_t>(static_cast<unsigned char>(p[i]));
        out.append(block, n);
        p += n;
        count -= n;
    }
}

}  // namespace qz
