// The three object forms fed arbitrary bytes: reading into an object with a published property of
// every kind either fails with the project's own error, or what it accepted, written and read
// again, writes the same bytes (the writer's output is a fixed point of reading and writing).
//
// One change is the JSON form's own: a variant double is written with 15 significant digits (and
// ".0" when that text is whole), and a whole number reads back into a variant as an integer. So
// 111111.00000000018 is written "111111.0" and, read again, "111111"; 1110111111942871.125 is
// written "1.11011111194287E15" and then "1110111111942870". There the second writing may only
// write such numbers as their integers, and must then be a fixed point itself.
#pragma once

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "tests/support/KitchenSink.h"

namespace qz::fuzz {

inline std::string Write(test::TKitchenSink& sink, TSerializationOptions options) {
    TMemoryStream out;
    TWriter(options).WriteObject(&sink, out);
    return out.Bytes();
}

inline void Read(test::TKitchenSink& sink, const std::string& bytes,
                 TSerializationOptions options) {
    TMemoryStream in(bytes);
    TReader(options).ReadObject(&sink, in);
}

// Whether `twice` is `once` but for numbers that hold a whole value and are written again as that
// integer (strings and everything else byte for byte the same).
inline bool WholeNumbersSettled(const std::string& once, const std::string& twice) {
    auto numberEnd = [](const std::string& s, std::size_t k) {
        while (k < s.size() && (std::isdigit(static_cast<unsigned char>(s[k])) || s[k] == '-' ||
                                s[k] == '+' || s[k] == '.' || s[k] == 'e' || s[k] == 'E'))
            ++k;
        return k;
    };
    std::size_t i = 0;
    std::size_t j = 0;
    bool inString = false;
    while (i < once.size() && j < twice.size()) {
        const char c = once[i];
        if (!inString && (c == '-' || std::isdigit(static_cast<unsigned char>(c)))) {
            const std::size_t iEnd = numberEnd(once, i);
            const std::size_t jEnd = numberEnd(twice, j);
            const std::string first = once.substr(i, iEnd - i);
            const std::string second = twice.substr(j, jEnd - j);
            if (first != second) {
                const double d = std::strtod(first.c_str(), nullptr);
                if (d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
                    return false;
                if (second != std::to_string(static_cast<long long>(d))) return false;
            }
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (c != twice[j]) return false;
        if (inString && c == '\\') {
            ++i;
            ++j;
            if (i == once.size() || j == twice.size() || once[i] != twice[j]) return false;
        } else if (c == '"') {
            inString = !inString;
        }
        ++i;
        ++j;
    }
    return i == once.size() && j == twice.size();
}

inline int FuzzForm(const std::uint8_t* data, std::size_t size, TSerializationOption form) {
    const TSerializationOptions options{form};
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string once;
    {
        test::TKitchenSink sink;
        try {
            Read(sink, input, options);
            once = Write(sink, options);
        } catch (const Exception&) {
            return 0;  // refused (or not writable) with the project's own error
        }
    }
    test::TKitchenSink again;
    Read(again, once, options);  // what the writer wrote must read without error
    const std::string twice = Write(again, options);
    if (twice == once) return 0;
    if (form != TSerializationOption::soJSON || !WholeNumbersSettled(once, twice)) std::abort();
    test::TKitchenSink settled;
    Read(settled, twice, options);
    if (Write(settled, options) != twice) std::abort();
    return 0;
}

}  // namespace qz::fuzz
