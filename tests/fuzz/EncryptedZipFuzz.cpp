// Password archives read from memory with the password "secret", every entry read whole: the
// only errors are those of the ZIP family (damaged archive, wrong password, damaged or oversized
// entry), and nothing is allocated from a size the archive merely declares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/EncryptedZipFile.h"
#include "Common/Model/ModelStartUp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz::FoundationStartUp();
    qz::ModelStartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qz::TMemoryStream in(std::string(reinterpret_cast<const char*>(data), size));
    qz::TEncryptedZipFile zip(u"secret");
    // Far below the default: the fuzzer's allocation limit is 128 MiB.
    zip.SetReadLimit(16 * 1024 * 1024);
    try {
        zip.Open(in, qz::TZipMode::zmRead);
    } catch (const qz::EZipException&) {
        return 0;
    }
    for (int i = 0; i < zip.FileCount(); ++i) {
        try {
            const std::string bytes = zip.ReadBytes(i);
            if (static_cast<std::int64_t>(bytes.size()) != zip.FileInfo(i).UncompressedSize)
                std::abort();
        } catch (const qz::EZipException&) {
        }
    }
    return 0;
}
