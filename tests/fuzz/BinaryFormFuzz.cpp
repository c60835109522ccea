// The binary form: see FormFuzz.h.
#include "tests/fuzz/FormFuzz.h"

// Starts the foundation once, before any input, then runs each input through FuzzForm in binary
// form.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz::FoundationStartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qz::fuzz::FuzzForm(data, size, qz::TSerializationOption::soBinary);
}
