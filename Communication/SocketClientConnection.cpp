#include "Communication/SocketClientConnection.h"

#include <random>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/ErrorRegistry.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/SystemInfo.h"
#include "Common/Foundation/Serialization/JSONParser.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/ServerMessage.h"
#include "Communication/SocketError.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketResponse.h"
#include "Communication/TransportWarning.h"

namespace qz {
namespace {

constexpr StringView kClassName = u"TSocketClientConnection";

std::atomic<std::int32_t> gSocketTransferTimeout{300000};

// Every connection object of the process takes the next value; the first one is random so that
// two client processes on one machine are unlikely to present the same identifiers.
std::int64_t NextClientConnectionID() {
    static std::atomic<std::uint32_t> counter{std::random_device{}()};
    return counter.fetch_add(1);
}

using Clock = std::chrono::steady_clock;

TTimeout Remaining(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<TTimeout>(end - Clock::now());
    return left.count() > 0 ? left : TTimeout(0);
}

// The JSON object's bytes read into `target` exactly as they came (UTF-8), not through a text.
void ReadJsonInto(const std::string& json, TObject* target) {
    TMemoryStream stream(json);
    StreamToObject(stream, target, soReadText);
}

// Takes every value of a JSON text and keeps none: the parse alone says whether the text is JSON.
class TJSONSyntaxCheck {
  public:
    String& StringTarget() { return Scratch(); }
    void StringDone() {}
    String& KeyTarget() { return Scratch(); }
    void KeyDone() {}
    void PlainString(std::string_view) {}
    void PlainKey(std::string_view) {}
    void Boolean(bool) {}
    void Null() {}
    void Number(std::string_view) {}
    void BeginObject(std::size_t) {}
    void EndObject(std::size_t) {}
    void BeginArray(std::size_t) {}
    void EndArray(std::size_t) {}

  private:
    String& Scratch() {
        scratch_.clear();
        return scratch_;
    }
    String scratch_;
};

// True when `json` is one JSON text, whatever its values mean.
bool IsJsonText(const std::string& json) {
    TJSONSyntaxCheck check;
    try {
        TJSONParser<TJSONSyntaxCheck>(json, check).ParseDocument();
        return true;
    } catch (const EJSONError&) {
        return false;
    }
}

}  // namespace

bool IsConnectionFailure(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ESocketError&) {
        return true;
    } catch (const EClientError& e) {
        // Raised by this class only when the connection could not be made again (Reconnect)
        // or was still not there after it (PostRequest); a refused handshake names
        // ExchangeConnectionInfo.
        return e.Class_() == kClassName &&
               (e.Method() == u"Reconnect" || e.Method() == u"PostRequest");
    } catch (...) {
        return false;
    }
}

std::int32_t GetSocketTransferTimeout() {
    return gSocketTransferTimeout.load(std::memory_order_relaxed);
}

void SetSocketTransferTimeout(std::int32_t milliseconds) {
    gSocketTransferTimeout.store(milliseconds, std::memory_order_relaxed);
}

TSocketClientConnection::TSocketClientConnection(TSocketClientConnectionOptions options)
    : fOptions(std::move(options)), fTCPConnection(fOptions.socket) {
    fClientConnectionID = NextClientConnectionID();
    fIncoming.SetLimit(fOptions.messageLimit);
}

TSocketClientConnection::~TSocketClientConnection() {
    try {
        Disconnect();
    } catch (...) {
        // A failing disconnect handler must not escape a destructor.
    }
}

TDateTime TSocketClientConnection::LocalNow() const {
    return fOptions.now ? fOptions.now() : Now();
}

TDateTime TSocketClientConnection::ClockReading() const {
    return fOptions.now ? fOptions.now() : NowUTC();
}

TDateTime TSocketClientConnection::ReadingToLocal(TDateTime reading) const {
    return fOptions.now ? reading : UTCToLocal(reading);
}

void TSocketClientConnection::SetOnReconnect(TNotifyEvent handler) {
    std::lock_guard<std::mutex> guard(fEventSync);
    fOnReconnect = std::move(handler);
}
void TSocketClientConnection::SetOnConnect(TNotifyEvent handler) {
    std::lock_guard<std::mutex> guard(fEventSync);
    fOnConnect = std::move(handler);
}
void TSocketClientConnection::SetOnDisconnect(TNotifyEvent handler) {
    std::lock_guard<std::mutex> guard(fEventSync);
    fOnDisConnect = std::move(handler);
}
void TSocketClientConnection::SetOnServerMessage(TServerMessageEvent handler) {
    std::lock_guard<std::mutex> guard(fEventSync);
    fOnServerMessage = std::move(handler);
}

TSocketClientConnection::TNotifyEvent TSocketClientConnection::EventHandler(
    const TNotifyEvent& event) const {
    std::lock_guard<std::mutex> guard(fEventSync);
    return event;
}

void TSocketClientConnection::OnDisconnected() {
    if (auto handler = EventHandler(fOnDisConnect)) handler(this);
}

// Opens the TCP (or TLS) connection and introduces the client, then raises `event`. A socket
// error comes back as the given error; the connection is closed then.
template <class Raise>
void TSocketClientConnection::Open(TTlsFallback fallback, TConnectionReason reason,
                                   const TNotifyEvent& event, Raise raise) {
    fTCPConnection.SetHost(fHost);
    fTCPConnection.SetPort(fPort);
    fIncoming.Clear();
    try {
        fTCPConnection.Connect(fallback);
        if (fTCPConnection.Connected()) {
            OnConnected();
            ExchangeConnectionInfo(reason);
        }
        if (auto handler = EventHandler(event)) handler(this);
    } catch (const ESocketError& e) {
        fTCPConnection.Disconnect();
        fIncoming.Clear();
        raise(e.Message());
    }
}

void TSocketClientConnection::Connect() {
    fServerConnectionID = 0;
    Open(TTlsFallback::Allowed, TConnectionReason::crConnect, fOnConnect,
         [this](const String& cause) {
             // The first line stays what it has always been; the cause tells what to do.
             throw Exception(Format("Server '%s' is not accessable!", {fHost}) + u"\r\n" + cause);
         });
}

void TSocketClientConnection::Disconnect() {
    const bool wasOpen = fTCPConnection.Stream() != nullptr;
    fTCPConnection.Disconnect();
    fServerConnectionID = 0;
    fIncoming.Clear();
    if (wasOpen) OnDisconnected();
}

bool TSocketClientConnection::GetConnected() {
    try {
        return fTCPConnection.Connected();
    } catch (...) {
        return false;
    }
}

void TSocketClientConnection::ExchangeConnectionInfo(TConnectionReason reason) {
    auto info = Make<TConnectionInfo>();
    info->reason = reason;
    info->lastConnected = fLastConnected;
    info->clientConnectionID = fClientConnectionID;
    info->serverConnectionID = fServerConnectionID;
    info->computer = GetLocalComputerName();
    // One listing of the interfaces gives both addresses.
    const TLocalAddresses local = ReadLocalAddresses();
    info->IPAddress = local.lastIPv4Address;
    if (!local.macAddresses.empty()) info->MACAddress = local.macAddresses.back();
    info->os = OperatingSystemText();
    info->app = fApplicationType;

    TMemoryStream out;
    ObjectToStream(info.get(), out, soWriteText);
    fTCPConnection.WriteAll(out.Bytes());

    // The answer is one unframed JSON object; it may arrive in pieces, and a pushed message may
    // follow it in the same read, which stays for the next drain.
    const auto end = Clock::now() + fOptions.handshakeAnswerTimeout;
    std::optional<std::string> answer;
    fIncoming.SetLimit(fOptions.handshakeAnswerLimit);
    while (!(answer = fIncoming.Next())) {
        const TTimeout left = Remaining(end);
        if (left.count() == 0) {
            throw ESocketTimeout(
                Format("The server '%s' did not answer the connection handshake within %d ms",
                       {fHost, static_cast<long long>(fOptions.handshakeAnswerTimeout.count())}));
        }
        fIncoming.Feed(fTCPConnection.ReadAvailable(left));
    }
    fIncoming.SetLimit(fOptions.messageLimit);
    ReadJsonInto(*answer, info.get());
    if (info->refused) {
        throw EClientError(String(kClassName), u"ExchangeConnectionInfo", -1, esError,
                           info->refusedReason);
    }
    fClientConnectionID = info->clientConnectionID;
    fServerConnectionID = info->serverConnectionID;
    fLastConnected = info->lastConnected;
}

void TSocketClientConnection::Reconnect() {
    try {
        fTCPConnection.Disconnect();
    } catch (...) {
    }
    // The server identifier of the dropped connection stays, so the handshake can name it. A
    // connection that fell back to plain TCP stays plain; one that had TLS must get it again.
    Open(TTlsFallback::Forbidden, TConnectionReason::crReconnect, fOnReconnect,
         [this](const String& cause) {
             throw EClientError(String(kClassName), u"Reconnect", -1, esError,
                                Format("Server '%s' is not available!", {fHost}) + u"\r\n" + cause);
         });
}

void TSocketClientConnection::DispatchServerMessage(const Ref<IServerMessage>& message) {
    bool handled = false;
    ProcessServerMessage(message, handled);
    if (handled) return;
    TServerMessageEvent handler;
    {
        std::lock_guard<std::mutex> guard(fEventSync);
        handler = fOnServerMessage;
    }
    if (handler) handler(this, message);
}

void TSocketClientConnection::HandOnServerMessage(const std::string& json) {
    auto message = Make<TServerMessage>();
    try {
        ReadJsonInto(json, message.get());
    } catch (const Exception& e) {
        // Bytes that are no JSON mean the stream is out of step (a message cut short has taken
        // bytes of what followed it): going on would read the rest as the next answer, or wait
        // for an answer already taken. The caller drops the connection.
        if (!IsJsonText(json)) {
            throw EFrameError(
                Format("The connection to '%s' is dropped: a message from the server could not be "
                       "read (%s)",
                       {fHost, e.Message()}));
        }
        // A whole JSON object whose members are not what a message holds (a "_type" that is a
        // text or a fraction): the object was delimited whole, so the stream is in step. Only
        // this message is lost.
        TransportWarning(Format("A message from the server could not be read: %s", {e.Message()}));
        return;
    }
    DispatchServerMessage(Ref<IServerMessage>(message));
}

void TSocketClientConnection::DrainServerMessages() {
    // Messages that arrived together are split apart; one that arrived in part is waited for,
    // for a bounded time, so that its tail is not read as the answer to the next request.
    std::optional<Clock::time_point> tailDeadline;
    for (;;) {
        if (fTCPConnection.HasBufferedInput()) {
            fIncoming.Feed(fTCPConnection.ReadAvailable(TTimeout(0)));
        }
        if (std::optional<std::string> json = fIncoming.Next()) {
            tailDeadline.reset();
            HandOnServerMessage(*json);
            continue;
        }
        if (!fIncoming.HasPartial()) return;
        if (!tailDeadline) tailDeadline = Clock::now() + fOptions.messageTailTimeout;
        const TTimeout left = Remaining(*tailDeadline);
        if (left.count() == 0) {
            throw EFrameError(
                Format("A message from the server did not arrive whole within %d ms",
                       {static_cast<long long>(fOptions.messageTailTimeout.count())}));
        }
        fIncoming.Feed(fTCPConnection.ReadAvailable(left));
    }
}

bool TSocketClientConnection::PostRequest(TSocketRequest* request, TSocketResponse* response,
                                          bool lock) {
    std::unique_lock<std::mutex> guard(fRequestSync, std::defer_lock);
    if (lock) guard.lock();
    try {
        bool connected = GetConnected();
        try {
            DrainServerMessages();
        } catch (const ESocketError& e) {
            // The stream is out of step: start again on a fresh connection.
            TransportWarning(Format("Dropping the connection to '%s': %s", {fHost, e.Message()}));
            fTCPConnection.Disconnect();
            fIncoming.Clear();
            connected = false;
        }
        // A connection found open above has seen no I/O since but the drain's reads, which note
        // an end they meet: asking the socket again would cost a read that finds nothing. After
        // a reconnection the new connection is asked.
        if (!connected) Reconnect();
        if (connected ? !fTCPConnection.IsOpen() : !GetConnected()) {
            throw EClientError(String(kClassName), u"PostRequest", -1, esError,
                               String(u"Server is not available!"));
        }
        if (!request || !response) return false;

        fServerTimeStart = ClockReading();
        request->SetClientConnectionID(fClientConnectionID);
        request->SetServerConnectionID(fServerConnectionID);
        if (!request->Connection()) request->SetConnection(&fTCPConnection);
        if (!response->Connection()) response->SetConnection(&fTCPConnection);
        // Messages the server pushes while the response is awaited are handed on as drained
        // ones are, in the order they came, before the response.
        TFrameReadLimits limits = response->ReadLimits();
        limits.maxPushedMessage = fOptions.messageLimit;
        response->SetReadLimits(limits);
        response->SetPushedMessageHandler(
            [this](const std::string& json) { HandOnServerMessage(json); });
        try {
            request->Send();
            response->Receive(GetSocketTransferTimeout());
        } catch (const ESocketError&) {
            // A late or partial answer would otherwise be read as the next request's response.
            fTCPConnection.Disconnect();
            fIncoming.Clear();
            throw;
        }
        fServerTime = response->GetServerTime();
        if (!response->Result(u"success", Variant(true)).AsBool()) {
            RaiseException(response->Result(u"error", Variant(String())).AsString());
        }
    } catch (const EBaseError& e) {
        if (guard.owns_lock()) guard.unlock();
        if (e.ErrorCode() == u"159") {
            DispatchServerMessage(Ref<IServerMessage>(
                Make<TServerMessage>(TServerMessage::kConnectionTerminated, e.Description())));
            throw EAbort();
        }
        throw;
    }
    return true;
}

bool TSocketClientConnection::PostRequest(std::int32_t requestId, TParameters* params,
                                          TParameters* results, TStream* stream, bool encoded,
                                          std::int64_t transactionId, bool lock) {
    TSocketRequest request(&fTCPConnection, fDiagnostics);
    TSocketResponse response(&fTCPConnection, fDiagnostics);
    request.SetRequestID(requestId);
    request.SetTransactionID(transactionId);
    if (params) {
        for (std::int32_t i = 0; i < params->Count(); ++i) {
            const TParameter* p = params->Parameter(i);
            request.AddParam(p->Name(), p->Value());
        }
    }
    if (stream) request.GetData()->Add(stream, encoded);
    const bool done = PostRequest(&request, &response, lock);
    if (results) {
        TParameters* got = response.Results();
        for (std::int32_t i = 0; i < got->Count(); ++i) {
            const TParameter* p = got->Parameter(i);
            results->Add(p->Name(), p->Value());
        }
    }
    return done;
}

TDateTime TSocketClientConnection::GetServerTime() const {
    return fServerTime + (LocalNow() - ReadingToLocal(fServerTimeStart));
}

}  // namespace qz
