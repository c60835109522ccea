// How long a test waits for something it expects to happen: a message, a counter, a child's
// exit, a condition. Such a wait ends as soon as the event comes, so its ceiling only decides how
// long a broken build takes to fail; it is set for a machine that runs other work beside the
// tests (three or four busy threads per core make a thread's turns come four times as seldom),
// and the sanitizer builds stretch it by the slowdown they bring.
#pragma once

#include <chrono>
#include <thread>

namespace qz::test {

// Which sanitizer the tests run under (GCC defines the macros, Clang answers __has_feature).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// How much slower work runs in this build: the address sanitizer makes it several times slower;
// the thread sanitizer, whose allocator maps and clears shadow memory for every large block, up
// to sixty times for allocation-heavy work (a table of three hostile readers that takes 0.4 s
// takes 24 s alone and over 80 s beside a full test run); fifteen covers a whole program run.
inline constexpr int kSanitizerSlowdown = kThreadSanitizer ? 15 : kAddressSanitizer ? 4 : 1;

// The ceiling of a wait whose event a quiet machine sees within a small part of `base`.
template <class Rep, class Period>
constexpr std::chrono::milliseconds Patience(std::chrono::duration<Rep, Period> base) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(base) * kSanitizerSlowdown;
}

// Polls `condition` until it holds, within Patience(base); whether it held.
template <class Condition>
bool Eventually(Condition condition,
                std::chrono::milliseconds base = std::chrono::milliseconds(30000)) {
    const auto end = std::chrono::steady_clock::now() + Patience(base);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qz::test
