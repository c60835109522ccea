// The DevTools half of the debugger endpoint: discovery requests ("/json/version", "/json/list"
// ...) answered with fixed bodies, websocket upgrades, and four event handlers through which a
// client object of type T (the debugger) learns of connections, upgrades, messages and
// disconnections. The bytes are written down in DebuggerEndpoint.md.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Client/Engine/Debugger/WebSocketServer.h"

namespace qz {

// Connection numbers: unique across every endpoint of the process, starting at 1.
std::int32_t NextWebSocketSessionId();

template <class T>
class Tv8DebuggerWebSocketServer : public TWebSocketServer {
  public:
    // (connection number) -> the client of the new connection, may be null.
    using TConnectEvent = std::function<T*(std::int32_t)>;
    using TConnectionUpgradedEvent = std::function<void(T*, std::int32_t)>;
    using TDisconnectEvent = std::function<void(T*, std::int32_t)>;
    using TMessageEvent = std::function<void(T*, std::int32_t, const String&)>;

    Tv8DebuggerWebSocketServer() = default;
    ~Tv8DebuggerWebSocketServer() override { SetActive(false); }

    // Handlers are replaced (an empty function clears one) while connection threads may be
    // calling the old ones; a call under way keeps its handler alive.
    void SetOnConnect(TConnectEvent h) { Set(_onConnect, std::move(h)); }
    void SetOnConnectionUpgraded(TConnectionUpgradedEvent h) {
        Set(_onConnectionUpgraded, std::move(h));
    }
    void SetOnDisconnect(TDisconnectEvent h) { Set(_onDisconnect, std::move(h)); }
    void SetOnMessage(TMessageEvent h) { Set(_onMessage, std::move(h)); }

    // Writes `message_` as one text frame to the first connection whose client is `client` and
    // whose number is `session_id`; nothing when there is none. Any thread.
    void SendMessage(T* client, std::int32_t session_id, const String& message_) {
        const auto& list = LockList();
        try {
            for (const auto& c : list) {
                auto* data = dynamic_cast<TIdContextData*>(c->IOHandler->Tag.get());
                if (data && data->Client == client && data->Id == session_id) {
                    TWebSocketIOHandlerHelper::WriteString(*c->IOHandler, message_);
                    break;
                }
            }
        } catch (...) {
            UnlockList();
            throw;
        }
        UnlockList();
    }

  protected:
    void DoConnect(TTcpConnection& connection) override {
        auto data = std::make_unique<TIdContextData>();
        data->IO = connection.IOHandler.get();
        data->Id = NextWebSocketSessionId();
        data->Since = TTcpClock::now();
        data->Reader = TWebSocketFrameReader(MaxMessageBytes);
        TIdContextData* raw = data.get();
        {
            // The tag is read by SendMessage under the list lock.
            LockList();
            connection.IOHandler->Tag = std::move(data);
            UnlockList();
        }
        if (auto h = Get(_onConnect)) raw->Client = (*h)(raw->Id);
    }

    // One step of the connection: a request answered, a frame handled, or one wait for bytes.
    // False ends the connection.
    bool DoExecute(TTcpConnection& connection) override {
        TTcpIOHandler& io = *connection.IOHandler;
        auto* data = dynamic_cast<TIdContextData*>(io.Tag.get());
        if (!data) return false;
        Bytes& in = io.Buffer();
        if (data->Flag == -1) {
            Bytes request;
            switch (CollectRequest(in, request)) {
                case TRequestCollect::kTooLarge:
                    return false;  // closed unanswered
                case TRequestCollect::kNeedMore:
                    // A connection not upgraded lives RequestTimeout past its start or its last
                    // answer.
                    return io.Fill(data->Since + RequestTimeout) == TTcpIOHandler::kData;
                case TRequestCollect::kRequest:
                    break;
            }
            const String text = Utf8ToString(request);
            if (!IsRequestFromLocalFrontEnd(text)) {
                WriteForbidden(io);
                return false;
            }
            std::map<String, String> headers;
            HeadersParse(text, headers);
            if (IfWebSocketRequest(headers)) {
                io.Write(
                    StringToUtf8(u"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 u"Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                 AcceptKey(headers[u"Sec-WebSocket-Key"]) + u"\r\n\r\n"));
                data->Flag = 1;
                data->FrameStart = TTcpClock::now();
                if (auto h = Get(_onConnectionUpgraded))
                    (*h)(static_cast<T*>(data->Client), data->Id);
                return true;
            }
            CheckForHostAndPosrt(headers);
            const bool keepOpen = Answer(io, text);
            data->Since = TTcpClock::now();
            return keepOpen;
        }

        TFrameEvent event = data->Reader.Next(in);
        switch (event.Kind) {
            case TFrameEvent::kNeedMore: {
                // Between frames a debugging session may idle for hours; a frame that has begun
                // must be complete within FrameTimeout.
                const bool inside = !in.empty();
                const auto deadline =
                    inside ? data->FrameStart + FrameTimeout : TTcpClock::time_point::max();
                const TTcpIOHandler::TFill fill = io.Fill(deadline);
                if (fill != TTcpIOHandler::kData) return false;
                if (!inside) data->FrameStart = TTcpClock::now();
                return true;
            }
            case TFrameEvent::kMessage:
                data->FrameStart = TTcpClock::now();
                if (auto h = Get(_onMessage))
                    (*h)(static_cast<T*>(data->Client), data->Id, Utf8ToString(event.Payload));
                return true;
            case TFrameEvent::kPing:
                data->FrameStart = TTcpClock::now();
                io.Write(ControlFrameBytes(0xA, event.Payload));
                return true;
            case TFrameEvent::kPong:
                return true;
            case TFrameEvent::kClose:
            case TFrameEvent::kRefuse:
                io.Write(CloseFrameBytes(event.Code));
                return false;
        }
        return false;
    }

    void DoDisconnect(TTcpConnection& connection) override {
        auto* data = dynamic_cast<TIdContextData*>(connection.IOHandler->Tag.get());
        if (!data) return;
        if (data->Flag == 1) {
            if (auto h = Get(_onDisconnect)) (*h)(static_cast<T*>(data->Client), data->Id);
        }
        LockList();
        std::unique_ptr<TConnectionTag> gone = std::move(connection.IOHandler->Tag);
        UnlockList();
    }

  private:
    // The discovery routes, matched at the start of the request text in this order. False when
    // the answer has no body to wait for (404, 501): the connection is closed after it, so a
    // client reading to the end of the answer is not left waiting.
    bool Answer(TTcpIOHandler& io, const String& request) {
        auto starts = [&](StringView prefix) {
            return request.compare(0, prefix.size(), prefix) == 0;
        };
        const String json = u"application/json; charset=UTF-8";
        const String text = u"text/plain; charset=UTF-8";
        if (starts(u"GET /json/version")) {
            WriteWebResponse(io, 200, json, VersionBody());
        } else if (starts(u"GET /json/activate/")) {
            WriteWebResponse(io, 200, text, u"Target activated");
        } else if (starts(u"GET /json/close/")) {
            WriteWebResponse(io, 200, text, u"Target is closing");
        } else if (starts(u"GET /json/new?") || starts(u"GET /json/protocol")) {
            WriteWebResponse(io, 501, String(), String());
            return false;
        } else if (starts(u"GET /json/list") || starts(u"GET /json")) {
            WriteWebResponse(io, 200, json, TargetList());
        } else {
            WriteWebResponse(io, 404, String(), String());
            return false;
        }
        return true;
    }

    template <class F>
    void Set(std::shared_ptr<const F>& field, F h) {
        std::shared_ptr<const F> value = h ? std::make_shared<const F>(std::move(h)) : nullptr;
        std::lock_guard<std::mutex> guard(_handlerLock);
        field.swap(value);
    }
    template <class F>
    std::shared_ptr<const F> Get(const std::shared_ptr<const F>& field) const {
        std::lock_guard<std::mutex> guard(_handlerLock);
        return field;
    }

    mutable std::mutex _handlerLock;
    std::shared_ptr<const TConnectEvent> _onConnect;  // guarded by _handlerLock
    std::shared_ptr<const TConnectionUpgradedEvent>
        _onConnectionUpgraded;                              // guarded by _handlerLock
    std::shared_ptr<const TDisconnectEvent> _onDisconnect;  // guarded by _handlerLock
    std::shared_ptr<const TMessageEvent> _onMessage;        // guarded by _handlerLock
};

}  // namespace qz
