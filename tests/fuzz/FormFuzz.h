// The three object forms fed arbitrary bytes: reading into an object with a published property of
// every kind either fails with the project's own error, or what it accepted, written and read
// again, writes the same bytes (the writer's output is a fixed point of reading and writing).
//
// One change is the JSON form's own: a variant double is written with 15 significant digits and
// ".0" when that text is whole, and a whole number reads back into a variant as an integer. So a
// double such as 111111.00000000018 is written "111111.0" and, read again, "111111". There the
// second writing may only drop such a ".0", and must then be a fixed point itself.
#pragma once

#include <cctype>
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

// The JSON text with every ".0" that ends a number removed (strings left as they are).
inline std::string WithoutWholeFractions(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < json.size()) {
                out += json[++i];
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') inString = true;
        const bool endsNumber =
            c == '.' && i + 1 < json.size() && json[i + 1] == '0' && i > 0 && json[i - 1] >= '0' &&
            json[i - 1] <= '9' &&
            (i + 2 == json.size() || !std::isdigit(static_cast<unsigned char>(json[i + 2])));
        if (endsNumber) {
            ++i;  // the '0' goes with the '.'
            continue;
        }
        out += c;
    }
    return out;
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
    if (form != TSerializationOption::soJSON || twice != WithoutWholeFractions(once)) std::abort();
    test::TKitchenSink settled;
    Read(settled, twice, options);
    if (Write(settled, options) != twice) std::abort();
    return 0;
}

}  // namespace qz::fuzz
