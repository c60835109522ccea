/*
 * Serves each connection by reading one unframed JSON handshake, answering it or playing a
 * configured fault, and then looping over request frames: read, log, show to the observer, answer
 * through the handler for the path, write. Handlers and observers are copied under lock_ and
 * called after its release, so they may use the server's own accessors without a deadlock. The
 * request log grows only at its end, which keeps the indexes held per path valid.
 */
#include "tests/support/TestProtocolServer.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Communication/ConnectionInfo.h"
#include "Communication/JsonObjectSplitter.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketError.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketResponse.h"

namespace qz::test {

Variant TTestRequest::Param(const String& name) const {
    for (const auto& [n, v] : params) {
        if (n == name) return v;
    }
    // A caller cannot tell an absent parameter from one sent with an empty value.
    return Variant();
}

TTestAnswer TTestAnswer::Error(const String& exceptionClass, int errorCode,
                               const String& description) {
    // The error family's text form, written out line by line.
    const String text = u"ExceptionClass=" + exceptionClass + u"###\r\n" +
                        u"Module=/srv/quorvane/server###\r\n" + u"Class=TTestServer###\r\n" +
                        u"Method=Answer###\r\n" + Format("ErrorCode=%d###\r\n", {errorCode}) +
                        u"Severity=esError###\r\n" + u"Description=" + description + u"###\r\n";
    TTestAnswer answer;
    answer.results = {{u"success", Variant(false)}, {u"error", Variant(text)}};
    return answer;
}

TTestAnswer TTestAnswer::Success(std::vector<std::pair<String, Variant>> results) {
    TTestAnswer answer;
    answer.results.emplace_back(u"success", Variant(true));
    // A "success" among the given results is not merged with the first one; it follows as a second
    // entry.
    for (auto& r : results) answer.results.push_back(std::move(r));
    return answer;
}

TTestProtocolServer::TTestProtocolServer(TTestServerMode mode, TTestProtocolOptions options)
    : options_(std::move(options)) {
    // The callback works on this object's members, so the server is made last, when the others
    // exist. Its options come from options_ because the parameter has already been moved from.
    server_ = std::make_unique<TTestServer>(
        mode, [this](TSocketStream& stream) { Serve(stream); }, options_.server);
}

TTestProtocolServer::~TTestProtocolServer() {
    // The server is stopped before any member goes, since Serve uses the lock, the logs and the
    // handlers.
    server_->Stop();
}

// The table is searched anew for each request, so a replacement also holds for connections already
// open, from their next lookup on.
void TTestProtocolServer::On(const String& path, TTestRequestHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    handlers_[path] = std::move(handler);
}

void TTestProtocolServer::OnOther(TTestRequestHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    otherHandler_ = std::move(handler);
}

void TTestProtocolServer::OnReceived(std::function<void(const TTestRequest& request)> observer) {
    std::lock_guard<std::mutex> guard(lock_);
    observer_ = std::move(observer);
}

// Each connection picks up this observer once, after reading its handshake; one set later is not
// called for connections already past that point.
void TTestProtocolServer::OnRawBytes(
    std::function<void(int connection, const std::string& bytes)> observer) {
    std::lock_guard<std::mutex> guard(lock_);
    rawObserver_ = std::move(observer);
}

std::vector<TTestHandshake> TTestProtocolServer::Handshakes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return handshakes_;
}

std::vector<TTestRequest> TTestProtocolServer::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<TTestRequest> TTestProtocolServer::Requests(const String& path,
                                                        std::size_t from) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TTestRequest> out;
    const auto at = requestsByPath_.find(path);
    if (at == requestsByPath_.end()) return out;
    // `from` counts within the path, not in the whole log: with indexes 0, 3 and 7, a `from` of 1
    // gives requests 3 and 7, and a `from` of 3 or more gives none.
    for (std::size_t i = from; i < at->second.size(); ++i) out.push_back(requests_[at->second[i]]);
    return out;
}

std::size_t TTestProtocolServer::RequestCount(const String& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto at = requestsByPath_.find(path);
    return at == requestsByPath_.end() ? 0 : at->second.size();
}

std::vector<std::pair<std::size_t, TTestRequest>> TTestProtocolServer::RequestsAfter(
    const String& path, std::size_t after) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::pair<std::size_t, TTestRequest>> out;
    const auto at = requestsByPath_.find(path);
    if (at == requestsByPath_.end()) return out;
    // The path's indexes grow with the log: the first past `after` is found by halving.
    const std::vector<std::size_t>& indexes = at->second;
    // Places count from 1 and indexes from 0, so an index equal to `after` is already the next
    // place. With indexes 0, 3 and 7 and `after` 4, the search skips index 3 (place 4) and returns
    // index 7 as place 8, which the caller can pass as its next `after`.
    for (auto i = std::lower_bound(indexes.begin(), indexes.end(), after); i != indexes.end(); ++i)
        out.emplace_back(*i + 1, requests_[*i]);
    return out;
}

std::size_t TTestProtocolServer::RequestCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_.size();
}

// The path's own handler comes first, then the one for other paths, then a 404 error. The handler
// is copied so that it runs without the lock: it may be slow, or call the server itself.
TTestAnswer TTestProtocolServer::Answer(const TTestRequest& request) {
    TTestRequestHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = handlers_.find(request.path);
        handler = it != handlers_.end() ? it->second : otherHandler_;
    }
    if (!handler) {
        return TTestAnswer::Error(u"EServerError", 404, u"Unknown request " + request.path);
    }
    return handler(request);
}

namespace {

// The bytes of a response frame, made by the project's own frame writer over a memory pipe.
std::string ResponseBytes(const TTestAnswer& answer, const TTestRequest& request) {
    // What the response writes into the near end is read back from the far end, so no socket is
    // involved.
    auto [near, far] = TMemoryChannel::MakePair();
    TSocketResponse response(near.get(), nullptr);
    response.SetTransactionID(request.tid);
    response.SetClientConnectionID(request.cid);
    response.SetServerConnectionID(request.sid);
    response.SetServerTime(answer.serverTime);
    for (const auto& [name, value] : answer.results) response.AddResult(name, value);
    // The response is given raw pointers, so this list must keep the streams alive until Send is
    // done.
    std::vector<std::unique_ptr<TMemoryStream>> blocks;
    for (const Bytes& b : answer.attachments) {
        blocks.push_back(std::make_unique<TMemoryStream>(b));
        response.GetData()->Add(blocks.back().get(), false);
    }
    response.Send();
    // Send has already written the frame, so there is nothing to wait for.
    return far->ReadAvailable(TTimeout(0));
}

// Passes everything to the stream and keeps a copy of the bytes read, so that a frame's raw
// bytes are known once the frame reader is done with it (the reader asks for exact counts, so
// the copy ends where the frame does).
class TCopyingChannel : public TObjectImplements, public IByteChannel {
  public:
    explicit TCopyingChannel(IByteChannel& stream) : stream_(stream) {}

    void ReadExact(void* dst, std::size_t count, TTimeout timeout) override {
        stream_.ReadExact(dst, count, timeout);
        // The copy is made after the read returns, so a read that throws adds nothing.
        read_.append(static_cast<const char*>(dst), count);
    }
    Bytes ReadAvailable(TTimeout timeout) override {
        Bytes b = stream_.ReadAvailable(timeout);
        read_ += b;
        return b;
    }
    bool HasBufferedInput() override { return stream_.HasBufferedInput(); }
    void WriteAll(std::string_view bytes) override { stream_.WriteAll(bytes); }
    bool Connected() override { return stream_.Connected(); }

    // The bytes read since the last call.
    std::string Take() { return std::exchange(read_, std::string()); }

  private:
    IByteChannel& stream_;
    std::string read_;
};

void Sleep(TTimeout t) {
    if (t.count() > 0) std::this_thread::sleep_for(t);
}

// An object that never ends, until `bytes` are out or the client has gone.
void Flood(TSocketStream& stream, std::size_t bytes, std::atomic<std::size_t>& flooded) {
    // The flood goes out in whole chunks, so the total is rounded up: 100000 bytes become two
    // chunks, 131072 bytes, besides the opening text.
    const std::string chunk(64 * 1024, 'a');
    try {
        stream.WriteAll("{\"flood\":\"");
        for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) {
            stream.WriteAll(chunk);
            // Counted only once the write has returned, so a total above zero means that a chunk
            // has really been handed over.
            flooded.fetch_add(chunk.size());
        }
    } catch (const ESocketError&) {
        // The client refused it and closed: what the flood is for.
    }
}

}  // namespace

void TTestProtocolServer::Serve(TSocketStream& stream) {
    // The counter is atomic because connections may be served at the same time; counting up first
    // gives the first one number 1.
    const int connection = ++connections_;

    // The handshake: one unframed JSON object each way.
    TJsonObjectSplitter splitter;
    // The handshake may arrive in several reads, so bytes are fed until the splitter yields one
    // whole object.
    std::optional<std::string> json;
    while (!(json = splitter.Next())) splitter.Feed(stream.ReadAvailable(options_.requestTimeout));
    std::function<void(int, const std::string&)> rawObserver;
    {
        std::lock_guard<std::mutex> guard(lock_);
        rawObserver = rawObserver_;
    }
    if (rawObserver) rawObserver(connection, *json);
    auto info = Make<TConnectionInfo>();
    {
        TMemoryStream in(*json);
        StreamToObject(in, info.get(), soReadText);
    }
    TTestHandshake seen;
    seen.connection = connection;
    seen.json = *json;
    seen.clientConnectionID = info->clientConnectionID;
    seen.serverConnectionID = info->serverConnectionID;
    seen.app = info->app;
    seen.MACAddress = info->MACAddress;
    seen.computer = info->computer;
    seen.IPAddress = info->IPAddress;
    seen.os = info->os;
    // Any reason other than a reconnect is recorded as crConnect.
    seen.reason = info->reason == TConnectionReason::crReconnect ? u"crReconnect" : u"crConnect";
    seen.lastConnected = info->lastConnected;
    {
        // Recorded ahead of the branches below, so connections that are closed, flooded, left
        // silent or refused appear in Handshakes() too.
        std::lock_guard<std::mutex> guard(lock_);
        handshakes_.push_back(seen);
    }
    if (closeNew_) return;
    if (options_.floodHandshake > 0) {
        Flood(stream, options_.floodHandshake, flooded_);
        return;
    }
    // Whatever the client sends is read and dropped; only a socket error from the read ends the
    // wait.
    if (options_.silentHandshake) {
        // Keep the connection open and quiet until the client gives up.
        try {
            while (true) stream.ReadAvailable(options_.requestTimeout).size();
        } catch (const ESocketError&) {
        }
        return;
    }
    auto answer = Make<TConnectionInfo>();
    answer->clientConnectionID = info->clientConnectionID;
    answer->lastConnected = options_.lastConnected;
    // A refusal leaves the server's connection ID unset, and it is still written out in full
    // before the connection ends further down.
    if (options_.refuseReason) {
        answer->refused = true;
        answer->refusedReason = *options_.refuseReason;
    } else {
        answer->serverConnectionID = ServerConnectionID(connection);
    }
    TMemoryStream out;
    ObjectToStream(answer.get(), out, soWriteText);
    std::string bytes = out.Bytes() + options_.pushAfterHandshake;
    // The cut counts over the answer and the pushed bytes together. A cut at or past the end is
    // ignored, and all goes out in one write.
    if (options_.handshakeSplitAt > 0 && options_.handshakeSplitAt < bytes.size()) {
        stream.WriteAll(std::string_view(bytes).substr(0, options_.handshakeSplitAt));
        Sleep(options_.handshakeSplitDelay);
        stream.WriteAll(std::string_view(bytes).substr(options_.handshakeSplitAt));
    } else {
        stream.WriteAll(bytes);
    }
    if (options_.refuseReason) return;
    if (options_.floodMessage > 0 && connection == 1) {
        Flood(stream, options_.floodMessage, flooded_);
        return;
    }

    // The frame loop, until the client closes the connection.
    // Frames are copied only for an observer of raw bytes: a copy of every upload would double
    // what large transfers cost.
    TCopyingChannel copying(stream);
    // Only reads need the wrapper; the answers below are written straight to the stream.
    IByteChannel& source = rawObserver ? static_cast<IByteChannel&>(copying) : stream;
    for (;;) {
        TSocketRequest frame(&source, nullptr);
        try {
            frame.Receive(static_cast<std::int32_t>(options_.requestTimeout.count()));
        } catch (const ESocketDisconnected&) {
            return;
        }
        if (rawObserver) rawObserver(connection, copying.Take());
        // The frame lives for one round only, so the log and the handler work on this separate
        // record.
        TTestRequest request;
        request.connection = connection;
        request.path = frame.GetRequest();
        request.tid = frame.TTransferBase::GetTransactionID();
        request.cid = frame.GetClientConnectionID();
        request.sid = frame.GetServerConnectionID();
        for (std::int32_t i = 0; i < frame.Params()->Count(); ++i) {
            const TParameter* p = frame.Params()->Parameter(i);
            request.params.emplace_back(p->Name(), p->Value());
        }
        for (std::int32_t i = 0; i < frame.GetData()->Count(); ++i) {
            request.attachments.push_back(frame.GetData()->Get(i)->GetStream()->ReadToEnd());
        }
        std::function<void(const TTestRequest&)> observer;
        std::size_t logged = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The size before the append is the new entry's index: with 5 requests logged, this
            // one gets 5. Both steps and the path's list share one lock, so another connection
            // cannot slip in between.
            logged = requests_.size();
            requests_.push_back(request);
            requestsByPath_[request.path].push_back(logged);
            observer = observer_;
        }
        if (observer) observer(request);
        const TTestAnswer answer = Answer(request);
        {
            // The log holds its own copy of the request, so the mark goes there, found by index
            // because other connections may have grown the vector and moved its entries. Only a
            // boolean false counts; a missing "success" or one of another type leaves the request
            // unmarked.
            std::lock_guard<std::mutex> guard(lock_);
            for (const auto& [name, value] : answer.results)
                if (name == u"success" && value.BaseType() == varBoolean && !value.AsBool() &&
                    logged < requests_.size())
                    requests_[logged].failed = true;
        }
        // The wait comes after the mark, so a test can see the failure before the client gets its
        // answer.
        Sleep(answer.delay);
        // The delay still applies to a drop, but none of the pushes are sent.
        if (answer.closeInstead) return;
        for (const TTestPush& push : answer.pushBefore) {
            Sleep(push.delay);
            stream.WriteAll(push.bytes);
        }
        const std::string frameBytes = ResponseBytes(answer, request) + answer.pushWithAnswer;
        // The cut may fall in the pushed bytes: a frame of 200 with 50 behind it, split at 220,
        // goes out as 220 and 30.
        if (answer.splitAt > 0 && answer.splitAt < frameBytes.size()) {
            stream.WriteAll(std::string_view(frameBytes).substr(0, answer.splitAt));
            Sleep(answer.splitDelay);
            stream.WriteAll(std::string_view(frameBytes).substr(answer.splitAt));
        } else {
            stream.WriteAll(frameBytes);
        }
        // Each delay starts when the previous write is done, so delays of 100 and 50 put the
        // second push at least 150 after the answer. The next request is not read until all are
        // out.
        for (const TTestPush& push : answer.pushAfter) {
            Sleep(push.delay);
            stream.WriteAll(push.bytes);
        }
        if (answer.closeAfter) return;
    }
}

bool ApplyTestServerFault(TTestProtocolOptions& options, const std::string& name,
                          const std::string& value) {
    std::size_t bytes = 64u * 1024 * 1024;
    if (!value.empty()) {
        // The digit test keeps out signs, spaces and trailing text that stoull would accept, and
        // 12 digits at most, up to 999999999999, fit in 64 bits, so the conversion cannot throw.
        if (value.find_first_not_of("0123456789") != std::string::npos || value.size() > 12)
            return false;
        bytes = static_cast<std::size_t>(std::stoull(value));
    }
    // The options are touched only for a known name with a valid value. A value of 0 is accepted
    // and leaves that flood off, since Serve looks for sizes above zero.
    if (name == "flood-handshake") {
        options.floodHandshake = bytes;
    } else if (name == "flood-message") {
        options.floodMessage = bytes;
    } else {
        return false;
    }
    return true;
}

}  // namespace qz::test
