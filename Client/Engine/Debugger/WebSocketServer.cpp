/*
 * Supplies the HTTP and handshake side of the debugger endpoint: it parses request headers,
 * recognises an upgrade, computes the accept key, and writes replies and the JSON that tells a
 * front end where to connect. HeadersParse fills the map that the upgrade test and the host check
 * read. The host check stores the name and port a client used to reach the server, and TargetList
 * puts them into its URLs. That pair is shared between connection threads and guarded by
 * _hostLock.
 */
#include "Client/Engine/Debugger/WebSocketServer.h"

#include "Client/Engine/Debugger/v8DebuggerWebSocketServer.h"

#include <openssl/evp.h>

#include <atomic>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Crypto/Base64.h"

namespace qz {
namespace {

// RFC 6455 section 1.3: appended to the client's key before hashing.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The parts between occurrences of `separator`, empty parts kept.
std::vector<String> Split(StringView text, StringView separator) {
    // A text without the separator comes back as one part, and an empty text as one empty part.
    // The separator must not be empty: it would match at `start` each time and the loop would not
    // advance.
    std::vector<String> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == StringView::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// Blanks and control characters off both ends.
String Trim(StringView text) {
    // For a text of blanks alone the first loop runs to the end, the second has nothing left to
    // do, and the result is empty.
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] <= u' ') ++b;
    while (e > b && text[e - 1] <= u' ') --e;
    return String(text.substr(b, e - b));
}

String ReplaceAll(String text, StringView from, StringView to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != String::npos) {
        text.replace(at, from.size(), to);
        // The search goes on behind the inserted text, so a replacement that contains `from` is
        // not replaced again.
        at += to.size();
    }
    return text;
}

Bytes Sha1(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1)
        throw Exception(u"SHA-1 is not available");
    // `size` is set by the digest call, 20 bytes for SHA-1; the result is raw binary, not hex
    // text.
    return Bytes(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

// ---- frames -----------------------------------------------------------------------------------

void TWebSocketIOHandlerHelper::WriteBytes(TTcpIOHandler& io, std::string_view rawData) {
    try {
        // The whole frame goes out in one Write, whose lock keeps frames sent from different
        // threads apart. A failed Write has already marked the handler closed before it throws,
        // which is how the owning thread learns of it.
        io.Write(FrameBytes(rawData));
    } catch (const std::exception&) {
        // The frame is lost; the connection's end is noticed by its own thread.
    }
}

void TWebSocketIOHandlerHelper::WriteString(TTcpIOHandler& io, StringView data) {
    WriteBytes(io, StringToUtf8(data));
}

// ---- HTTP -------------------------------------------------------------------------------------

TWebSocketServer::TWebSocketServer() = default;

// Sets nothing: it only returns the reason phrase for the status line, and a code not listed gets
// a placeholder instead of an error.
String TWebSocketServer::SetResponseNo(int statusCode) {
    switch (statusCode) {
        case 100:
            return u"Continue";
        case 101:
            return u"Switching Protocols";
        case 200:
            return u"OK";
        case 201:
            return u"Created";
        case 204:
            return u"No Content";
        case 301:
            return u"Moved Permanently";
        case 302:
            return u"Found";
        case 304:
            return u"Not Modified";
        case 400:
            return u"Bad Request";
        case 401:
            return u"Unauthorized";
        case 403:
            return u"Forbidden";
        case 404:
            return u"Not Found";
        case 405:
            return u"Method Not Allowed";
        case 500:
            return u"Internal Server Error";
        case 501:
            return u"Not Implemented";
        case 503:
            return u"Service Unavailable";
        default:
            return u"Unknown Response Code";
    }
}

void TWebSocketServer::WriteForbidden(TTcpIOHandler& io) {
    io.Write("HTTP/1.0 403 Forbidden\r\nCache-Control: no-cache\r\n\r\n");
}

void TWebSocketServer::WriteWebResponse(TTcpIOHandler& io, int statusCode,
                                        const String& ContentType, const String& Output) {
    // Encoded before the header is built because Content-Length counts UTF-8 bytes, not
    // characters: "é" is one character in Output but two bytes in the body.
    const Bytes body = StringToUtf8(Output);
    String header = Format(u"HTTP/1.0 %d %s\r\n", {statusCode, SetResponseNo(statusCode)});
    if (!ContentType.empty()) header += Format(u"Content-Type: %s\r\n", {ContentType});
    if (!Output.empty())
        header += Format(u"Content-Length: %d\r\n", {static_cast<std::int64_t>(body.size())});
    header += u"Cache-Control: no-cache\r\n\r\n";
    // Header and body share one Write, so nothing sent from another thread can fall between them.
    io.Write(StringToUtf8(header) + body);
}

String TWebSocketServer::AcceptKey(const String& key) {
    // The hash covers the key exactly as sent, so stray blanks would change it; HeadersParse has
    // trimmed them off. The 20 digest bytes become 28 Base64 characters.
    return Base64Encode(Sha1(StringToUtf8(key) + kWebSocketGuid));
}

void TWebSocketServer::HeadersParse(const String& msg, std::map<String, String>& headers_) {
    for (const String& line : Split(msg, u"\r\n")) {
        // Splitting on colon and blank keeps "Host: localhost:9229" right, as the port's colon has
        // no blank after it. A request line such as "GET /json HTTP/1.1" yields one piece and is
        // skipped. Names keep their case, and a repeated header overwrites the earlier value.
        std::vector<String> pieces = Split(line, u": ");
        if (pieces.size() >= 2) headers_[Trim(pieces[0])] = Trim(pieces[1]);
    }
}

bool TWebSocketServer::IfWebSocketRequest(const std::map<String, String>& headers_) {
    auto upgrade = headers_.find(u"Upgrade");
    // Only the presence of the key is tested here, not its content.
    return upgrade != headers_.end() && SameText(upgrade->second, u"websocket") &&
           headers_.count(u"Sec-WebSocket-Key") > 0;
}

void TWebSocketServer::CheckForHostAndPosrt(const std::map<String, String>& headers_) {
    auto it = headers_.find(u"host");
    if (it == headers_.end()) it = headers_.find(u"Host");
    if (it == headers_.end()) return;
    String host;
    // Preset because SplitHostPort leaves the port alone when the value has none: "localhost"
    // stores DefaultPort, "localhost:9300" stores 9300. A foreign name such as "example.com"
    // returns early and keeps the earlier pair.
    std::int32_t port = DefaultPort;
    // Only a name of this machine goes into the URLs a front end follows.
    if (!SplitHostPort(it->second, host, port) || !IsLoopbackHostName(host)) return;
    std::lock_guard<std::mutex> guard(_hostLock);
    _host = host;
    _port = port;
}

String TWebSocketServer::Host() const {
    std::lock_guard<std::mutex> guard(_hostLock);
    return _host;
}

std::int32_t TWebSocketServer::Port() const {
    std::lock_guard<std::mutex> guard(_hostLock);
    return _port;
}

String TWebSocketServer::VersionBody() const {
    return ReplaceAll(
        u"{\r\n"
        u"  \"Browser\": \"Quorvane/v$VERSION, V8 $VERSION\",\r\n"
        u"  \"Protocol-Version\": \"1.1\"\r\n"
        u"}\r\n",
        u"$VERSION", _v8Version);
}

String TWebSocketServer::TargetList() const {
    String text =
        u"[ {\r\n"
        u"    \"id\": \"$TARGET_ID\",\r\n"
        u"    \"type\": \"node\",\r\n"
        u"    \"description\": \"Quorvane runtime\",\r\n"
        u"    \"url\": \"file://$MODUL\",\r\n"
        u"    \"devtoolsFrontendUrl\": "
        u"\"devtools://devtools/bundled/js_app.html?experiments=true&v8only=true&ws=$HOST:$PORT/"
        u"$TARGET_ID\",\r\n"
        u"    \"devtoolsFrontendUrlCompat\": "
        u"\"devtools://devtools/bundled/inspector.html?experiments=true&v8only=true&ws=$HOST:$PORT/"
        u"$TARGET_ID\",\r\n"
        u"    \"webSocketDebuggerUrl\": \"ws://$HOST:$PORT/$TARGET_ID\"\r\n"
        u"} ]";
    std::int32_t port;
    String host;
    {
        // Both are copied under one lock. Calling Host() and then Port() would lock twice and
        // could pair the name from one request with the port from another.
        std::lock_guard<std::mutex> guard(_hostLock);
        host = _host;
        port = _port;
    }
    text = ReplaceAll(std::move(text), u"$TARGET_ID", _targetId);
    text = ReplaceAll(std::move(text), u"$HOST", host);
    text = ReplaceAll(std::move(text), u"$PORT", Format(u"%d", {port}));
    // The module path goes in last, so a path that happens to contain "$HOST" or "$PORT" is not
    // altered by the earlier replacements.
    return ReplaceAll(std::move(text), u"$MODUL", _js_module);
}

}  // namespace qz

namespace qz {

std::int32_t NextWebSocketSessionId() {
    static std::atomic<std::int32_t> _session_id{0};
    // One counter serves the whole process. The increment is atomic, so callers on different
    // threads get different numbers; the first is 1.
    return ++_session_id;
}

}  // namespace qz
