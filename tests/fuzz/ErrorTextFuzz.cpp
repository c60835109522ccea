// Error texts as a server might send them: whatever the text, raising it gives an error whose
// lines are the text's lines (a registered class keeps them as its data; any other gives a plain
// error whose message is each line followed by CR LF).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/ErrorRegistry.h"
#include "Common/Foundation/Runtime/StartUp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz::FoundationStartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qz::String text =
        qz::Utf8ToString(std::string_view(reinterpret_cast<const char*>(data), size));
    const qz::TErrorLines lines = qz::SplitErrorText(text);
    try {
        qz::RaiseException(text);
    } catch (const qz::EBaseError& e) {
        if (e.Data() != lines) std::abort();
        return 0;
    } catch (const qz::Exception& e) {
        qz::String joined;
        for (const qz::String& line : lines) joined += line + u"\r\n";
        if (e.Message() != joined) std::abort();
        return 0;
    }
    std::abort();  // RaiseException always raises
}
