// Feeds arbitrary bytes to the response reader as if a server had sent them, then drops the
// response. Whatever arrives, reading must end in a transport error or a complete response,
// never a crash, a leak, or a temporary file left behind. The bytes after the length prefix are
// also read as a JSON block both ways, through the one-pass reader (a memory stream) and the
// serializer's road (any other stream): both must end in the same state or the same error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketError.h"
#include "Communication/SocketResponse.h"
#include "Communication/TransportStartUp.h"
#include "tests/support/JSONRoadStates.h"

namespace {

using qz::testing_roads::TPlainStream;

// The error a read ended with, then the response as the diagnostics text shows it.
std::string ReadBothWays(qz::TStream& stream) {
    qz::TSocketResponse response(nullptr, nullptr);
    std::string s;
    try {
        qz::StreamToObject(stream, &response, qz::soReadText);
    } catch (const qz::Exception& e) {
        s = qz::StringToUtf8(e.ClassName()) + ": " + e.what() + "\n";
    }
    try {
        s += qz::StringToUtf8(qz::ObjectToString(&response, qz::soDiagnosticText));
    } catch (const qz::Exception& e) {
        s += "written: " + qz::StringToUtf8(e.ClassName()) + ": " + e.what();
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz::FoundationStartUp();
    qz::TransportStartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [server, client] = qz::TMemoryChannel::MakePair();
    server->WriteAll(std::string_view(reinterpret_cast<const char*>(data), size));
    server->Close();  // a short frame ends in a disconnection, not a wait
    std::vector<std::filesystem::path> files;
    {
        qz::TSocketResponse response(client.get(), nullptr);
        // Messages pushed ahead of the frame are read and handed here, as the connection's are.
        response.SetPushedMessageHandler([](const std::string&) {});
        try {
            response.Receive(1);
            // A complete frame: read what an operation would read.
            qz::TLargeDataList* list = response.GetData();
            for (std::int32_t i = 0; i < list->Count(); ++i) list->Get(i)->GetStream()->Size();
            response.Result(u"success", qz::Variant());
        } catch (const qz::ESocketError&) {
            // The expected outcome of a broken frame: the connection would be dropped.
        }
        qz::TLargeDataList* list = response.GetData();
        for (std::int32_t i = 0; i < list->Count(); ++i)
            if (list->Item(i)->DeletesFile())
                files.emplace_back(qz::StringToUtf8(list->Item(i)->GetFilePath()));
    }
    for (const auto& file : files)
        if (std::filesystem::exists(file)) std::abort();  // a temporary file outlived its response
    if (size >= 4) {
        const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
        qz::TMemoryStream memory(text);
        TPlainStream plain(text);
        if (ReadBothWays(memory) != ReadBothWays(plain)) std::abort();
    }
    return 0;
}
