// Client frames fed arbitrary bytes, whole and in pieces: no empty message reaches the handler,
// every refusal carries a close code, whole frames are taken and partial ones kept, and the
// input given whole and in pieces ends the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Client/Engine/Debugger/EndpointProtocol.h"
#include "Common/Foundation/Runtime/StartUp.h"

namespace {

struct TOutcome {
    std::vector<std::string> events;  // kind and payload
    bool operator==(const TOutcome& o) const { return events == o.events; }
};

TOutcome Read(const std::string& input, std::size_t piece) {
    TOutcome out;
    qz::TWebSocketFrameReader reader(64 * 1024);
    qz::Bytes buffer;
    std::size_t from = 0;
    while (!reader.Done()) {
        if (from < input.size()) {
            buffer += input.substr(from, piece);
            from += piece;
        }
        const std::size_t before = buffer.size();
        const qz::TFrameEvent e = reader.Next(buffer);
        if (e.Kind == qz::TFrameEvent::kNeedMore) {
            // Pongs and empty messages are taken without an event; what stays is less than
            // one frame.
            if (from >= input.size()) break;
            continue;
        }
        switch (e.Kind) {
            case qz::TFrameEvent::kMessage:
                if (e.Payload.empty()) std::abort();
                break;
            case qz::TFrameEvent::kRefuse:
                if (e.Code != qz::kCloseProtocolError && e.Code != qz::kCloseUnsupportedData &&
                    e.Code != qz::kCloseMessageTooBig)
                    std::abort();
                break;
            case qz::TFrameEvent::kPing:
                if (e.Payload.size() > 125) std::abort();
                break;
            default:
                break;
        }
        out.events.push_back(std::to_string(e.Kind) + ":" + std::to_string(e.Code) + ":" +
                             e.Payload);
        // A message, a ping or a close takes its frame; a refusal may come from the header alone.
        if (e.Kind != qz::TFrameEvent::kRefuse && buffer.size() >= before) std::abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz::FoundationStartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t piece = size > 0 ? 1 + data[0] % 13 : 1;
    if (!(Read(input, size + 1) == Read(input, piece))) std::abort();
    return 0;
}
