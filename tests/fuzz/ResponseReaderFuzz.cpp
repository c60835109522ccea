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

namespace {

// Bytes behind the plain stream interface: not a memory stream, so the serializer's road reads it.
class TPlainStream : public qz::TStream {
  public:
    explicit TPlainStream(std::string bytes) : bytes_(std::move(bytes)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t held = static_cast<std::int64_t>(bytes_.size());
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, held - pos_));
        if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, qz::TSeekOrigin origin) override {
        pos_ = (origin == qz::TSeekOrigin::soBeginning ? 0
                : origin == qz::TSeekOrigin::soCurrent ? pos_
                                                       : static_cast<std::int64_t>(bytes_.size())) +
               offset;
        return pos_;
    }
    void SetSize(std::int64_t) override {}
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

  private:
    std::string bytes_;
    std::int64_t pos_ = 0;
};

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
