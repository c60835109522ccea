// The DevTools debugger of one script context: attaches the engine library's inspector to the
// context and serves it through the process's one debugger endpoint (Tv8DebuggerWebSocketServer),
// so that a browser's DevTools front end can debug the context's scripts.
//
// There is one endpoint for the process and at most one active debugger: the one started last.
// Front-end messages reach the inspector on the endpoint's connection threads; the inspector's
// messages come back through DebuggerCallback and are written to the connection they belong to.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/Engine/Debugger/v8DebuggerWebSocketServer.h"
#include "Client/Engine/Library/v8Handles.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class Tv8Context;

class Tv8Debugger {
  public:
    // Not started. The context owns the debugger and must outlive it.
    explicit Tv8Debugger(Tv8Context* ctx);
    // Stops (see Stop).
    ~Tv8Debugger();
    Tv8Debugger(const Tv8Debugger&) = delete;
    Tv8Debugger& operator=(const Tv8Debugger&) = delete;

    // Stops whatever debugger runs, makes this one the active one, sets the endpoint listening
    // and attaches a new inspector. With `wait_timeout` > 0 it then waits up to that many
    // milliseconds for a front end to attach, sleeps 100 ms and runs one message pass. Raises
    // when the endpoint cannot listen. On the context's thread.
    void Start(std::int32_t wait_timeout);
    // Detaches the inspector, clears the endpoint's handlers and stops it listening (which ends
    // its connections). Stops the active debugger first when that is another one.
    void Stop();

    // Blocks the context's thread until a front end asks the program to run (true), or until
    // WaitForDebuggerClientStop (false); false at once without an inspector.
    bool WaitForDebuggerClient();
    // Any thread: cancels a WaitForDebuggerClient under way.
    void WaitForDebuggerClientStop();
    bool WaitingForDebuggerClient() const { return _waiting_for_debugger_client; }

    // Connection threads: one front-end message, and the start and end of a front-end session
    // (session id = the endpoint's connection number). Without an inspector messages are
    // dropped; the session count changes in any case.
    void ProcessMessage(std::int32_t session_id, const String& message);
    void SessionStart(std::int32_t session_id);
    void SessionStop(std::int32_t session_id);
    std::int32_t SessionCount() const { return _sessionCount; }

    // The endpoint's four handlers.
    static Tv8Debugger* OnConnect(std::int32_t session_id);
    static void OnConnectionUpgraded(Tv8Debugger* debugger, std::int32_t session_id);
    static void OnMessage(Tv8Debugger* debugger, std::int32_t session_id, const String& message);
    static void OnDisconnect(Tv8Debugger* debugger, std::int32_t session_id);

    // The engine library's entry point for the inspector's messages to a front end.
    static void DebuggerCallback(std::int32_t session_id, const char16_t* message_,
                                 std::int32_t length_, void* data_);

    // Where the endpoint listens from the next Start on: "127.0.0.1" or "::1", or an empty address
    // for both (the default, with port 9222); port 0 lets the system choose one (the same for
    // both). Any other address raises ETcpBindError.
    static void SetEndpointBinding(const std::string& address, int port);
    // The ports the endpoint listens on (empty while it does not).
    static std::vector<int> EndpointPorts();
    // The pause Start makes after its wait for a front end, before the first message pass
    // (100 ms unless changed; tests lengthen it to tell a start that pauses from one that does
    // not on a loaded machine).
    static std::atomic<std::chrono::milliseconds> SettlePause;
    // The active debugger (null when none).
    static Tv8Debugger* Active() { return _debugger_active; }
    // Frees the endpoint (program shut-down); a later Start makes a new one.
    static void ShutDown();

    // The text handed to the inspector for a session whose front end has gone.
    static const char16_t kSkipAllPausesMessage[];
    // The notice given to the context's error callback when the last front end has gone.
    static const char16_t kClientDisconnected[];

  private:
    std::int32_t SessionStopCount(std::int32_t session_id);
    Tv8Inspector Inspector();

    Tv8Context* _context;
    mutable std::mutex
        _inspectorLock;  // held around every use of the handle off the context's thread
    Tv8Inspector _inspector_client = nullptr;  // guarded by _inspectorLock
    std::atomic<std::int32_t> _sessionCount{0};
    struct TStartEvent {
        std::condition_variable signalled;
        bool set = false;
    };
    std::mutex _eventLock;
    std::unique_ptr<TStartEvent> _start_event;  // guarded by _eventLock; only while Start waits
    std::atomic<bool> _waiting_for_debugger_client{false};

    static std::unique_ptr<Tv8DebuggerWebSocketServer<Tv8Debugger>> _server;
    static std::atomic<Tv8Debugger*> _debugger_active;
};

}  // namespace qz
