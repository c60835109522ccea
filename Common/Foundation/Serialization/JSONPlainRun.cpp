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

}  // namespace qz
