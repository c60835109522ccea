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
        TIdContextData* raw = data.get();
        {
            // The tag is read by SendMessage under the list lock.
            LockList();
            connection.IOHandler->Tag = std::move(data);
            UnlockList();
        }
        if (auto h = Get(_onConnect)) raw->Client = (*h)(raw->Id);
    }

    bool DoExecute(TTcpConnection& connection) override {
        TTcpIOHandler& io = *connection.IOHandler;
        auto* data = dynamic_cast<TIdContextData*>(io.Tag.get());
        if (data) {
            if (data->Flag == -1) {
                io.CheckForDataOnSource(10);
                if (!io.InputBufferIsEmpty()) {
                    const String request = Utf8ToString(io.TakeInputBuffer());
                    std::map<String, String> headers;
                    HeadersParse(request, headers);
                    if (IfWebSocketRequest(headers)) {
                        io.Write(StringToUtf8(
                            u"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                            u"Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                            AcceptKey(headers[u"Sec-WebSocket-Key"]) + u"\r\n\r\n"));
                        data->Flag = 1;
                        if (auto h = Get(_onConnectionUpgraded))
                            (*h)(static_cast<T*>(data->Client), data->Id);
                    } else {
                        CheckForHostAndPosrt(headers);
                        Answer(io, request);
                    }
                }
            }
            if (data->Flag == 1) {
                io.CheckForDataOnSource(30);
                String message = TWebSocketIOHandlerHelper::ReadString(io);
                if (auto h = Get(_onMessage))
                    (*h)(static_cast<T*>(data->Client), data->Id, message);
            }
        }
        return TTcpServer::DoExecute(connection);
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
    // The discovery routes, matched at the start of the request text in this order.
    void Answer(TTcpIOHandler& io, const String& request) {
        auto starts = [&](StringView prefix) {
            return request.compare(0, prefix.size(), prefix) == 0;
        };
        const String json = u"application/json; charset=UTF-8";
        const String text = u"text/plain; charset=UTF-8";
        if (starts(u"GET /json/version"))
            WriteWebResponse(io, 200, json, VersionBody());
        else if (starts(u"GET /json/activate/"))
            WriteWebResponse(io, 200, text, u"Target activated");
        else if (starts(u"GET /json/close/"))
            WriteWebResponse(io, 200, text, u"Target is closing");
        else if (starts(u"GET /json/new?") || starts(u"GET /json/protocol"))
            WriteWebResponse(io, 501, String(), String());
        else if (starts(u"GET /json/list") || starts(u"GET /json"))
            WriteWebResponse(io, 200, json, TargetList());
        else
            WriteWebResponse(io, 404, String(), String());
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
