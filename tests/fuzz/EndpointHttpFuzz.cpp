// The debugger endpoint's request side fed arbitrary bytes: the collector hands out heads that
// end in their blank line, within the limit, and keeps the rest; a head the Host/Origin guard
// serves names this machine in every Host line and a DevTools front end in every Origin line
// (checked here independently of the guard); header parsing and the target list's host never
// fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "Client/Engine/Debugger/EndpointProtocol.h"
#include "Client/Engine/Debugger/WebSocketServer.h"
#include "Common/Foundation/Runtime/StartUp.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Blanks and control characters off both ends, as the header parser trims them.
std::string Trim(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.erase(0, 1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
    return s;
}

bool LoopbackHostValue(const std::string& value) {
    const std::string v = Lower(value);
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
        const std::string n = name;
        if (v == n) return true;
        if (v.rfind(n + ":", 0) == 0) {
            const std::string port = v.substr(n.size() + 1);
            if (port.empty() || port.size() > 5 ||
                port.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const long p = std::stol(port);
            return p >= 1 && p <= 65535;
        }
    }
    return false;
}

void CheckServed(const std::string& head) {
    // The head as the guard saw it: UTF-8 decoded and encoded again.
    const std::string text = qz::StringToUtf8(qz::Utf8ToString(head));
    std::size_t start = 0;
    while (start != std::string::npos && start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? end : end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "host" && !LoopbackHostValue(value)) std::abort();
        if (name == "origin" && value.rfind("devtools://", 0) != 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz::FoundationStartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qz::Bytes buffer(reinterpret_cast<const char*>(data), size);
    const qz::Bytes original = buffer;
    qz::Bytes taken;
    qz::TWebSocketServer server;
    server.DefaultPort = 9222;
    for (;;) {
        qz::Bytes request;
        const qz::TRequestCollect outcome = qz::CollectRequest(buffer, request, 1024);
        if (outcome != qz::TRequestCollect::kRequest) {
            if (outcome == qz::TRequestCollect::kNeedMore && buffer.size() >= 1024) std::abort();
            break;
        }
        if (request.size() > 1024 || request.size() < 4 ||
            request.compare(request.size() - 4, 4, "\r\n\r\n") != 0 ||
            request.find("\r\n\r\n") != request.size() - 4)
            std::abort();
        taken += request;
        const qz::String text = qz::Utf8ToString(request);
        if (qz::IsRequestFromLocalFrontEnd(text)) {
            CheckServed(request);
            std::map<qz::String, qz::String> headers;
            qz::TWebSocketServer::HeadersParse(text, headers);
            for (const auto& [name, value] : headers)
                if (qz::SameText(name, u"host") && !LoopbackHostValue(qz::StringToUtf8(value)))
                    std::abort();
            qz::TWebSocketServer::IfWebSocketRequest(headers);
            server.CheckForHostAndPosrt(headers);
            if (!qz::IsLoopbackHostName(server.Host())) std::abort();
            server.TargetList();
        }
    }
    if (taken + buffer != original) std::abort();
    return 0;
}
