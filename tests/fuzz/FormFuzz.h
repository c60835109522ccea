// The three object forms fed arbitrary bytes: reading into an object with a published property of
// every kind either fails with the project's own error, or what it accepted, written and read
// again, writes the same bytes (the writer's output is a fixed point of reading and writing).
#pragma once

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
    if (Write(again, options) != once) std::abort();
    return 0;
}

}  // namespace qz::fuzz
