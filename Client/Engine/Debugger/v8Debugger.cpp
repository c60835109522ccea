/*
 * Connects one script context's inspector to the process's single websocket endpoint and moves
 * messages both ways. Start makes its debugger the active one, sets the endpoint listening and
 * creates the inspector; Stop undoes this, and Start begins with it. A connection takes the active
 * debugger from OnConnect and hands it back with later events, so front-end messages go through
 * OnMessage to ProcessMessage, and replies return through DebuggerCallback. Connection threads and
 * the context's thread share the inspector handle and the start event, each under its own lock.
 */
#include "Client/Engine/Debugger/v8Debugger.h"

#include <chrono>
#include <thread>

#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Engine/Library/v8ErrorData.h"
#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

std::unique_ptr<Tv8DebuggerWebSocketServer<Tv8Debugger>> Tv8Debugger::_server;
std::atomic<Tv8Debugger*> Tv8Debugger::_debugger_active{nullptr};
std::atomic<std::chrono::milliseconds> Tv8Debugger::SettlePause{std::chrono::milliseconds(100)};

// The text runs from the opening brace to the closing brace, spaces as they are.
const char16_t Tv8Debugger::kSkipAllPausesMessage[] =
    u"{ \"id\": 1000000, \"method\" : \"Debugger.setSkipAllPauses\" }";
const char16_t Tv8Debugger::kClientDisconnected[] = u"Debugger client diconnected.";

namespace {

constexpr int kDefaultEndpointPort = 9222;

std::mutex g_bindingLock;
std::string g_bindingAddress;              // guarded by g_bindingLock; empty: the defaults
int g_bindingPort = kDefaultEndpointPort;  // guarded by g_bindingLock

}  // namespace

Tv8Debugger::Tv8Debugger(Tv8Context* ctx) : _context(ctx) {}

Tv8Debugger::~Tv8Debugger() {
    Stop();
    std::lock_guard<std::mutex> guard(_eventLock);
    _start_event.reset();
}

Tv8Inspector Tv8Debugger::Inspector() {
    std::lock_guard<std::mutex> guard(_inspectorLock);
    return _inspector_client;
}

void Tv8Debugger::Start(std::int32_t wait_timeout) {
    Stop();
    // Set before the endpoint listens, so that a connection accepted at once gets this debugger
    // from OnConnect.
    _debugger_active = this;
    if (!_server) {
        _server = std::make_unique<Tv8DebuggerWebSocketServer<Tv8Debugger>>();
        _server->DefaultPort = kDefaultEndpointPort;
        _server->_v8Version = Tv8Engine::Version();
    }
    _server->SetOnConnect([](std::int32_t id) { return OnConnect(id); });
    _server->SetOnConnectionUpgraded(
        [](Tv8Debugger* d, std::int32_t id) { OnConnectionUpgraded(d, id); });
    _server->SetOnMessage(
        [](Tv8Debugger* d, std::int32_t id, const String& m) { OnMessage(d, id, m); });
    _server->SetOnDisconnect([](Tv8Debugger* d, std::int32_t id) { OnDisconnect(d, id); });
    {
        std::lock_guard<std::mutex> guard(g_bindingLock);
        _server->Bindings.clear();
        const int port = g_bindingPort == 0 ? kAnyFreePort : g_bindingPort;
        // With the defaults this gives two bindings, IPv4 and IPv6 loopback, both on 9222; a set
        // address gives one.
        if (g_bindingAddress.empty())
            _server->Bindings = {{"127.0.0.1", port}, {"::1", port}};
        else
            _server->Bindings.push_back({g_bindingAddress, port});
        _server->DefaultPort = kDefaultEndpointPort;
    }
    _server->SetActive(true);

    Tv8Isolate isolate = _context->Engine()->Isolate();
    {
        std::lock_guard<std::mutex> guard(_inspectorLock);
        // The Stop at the top of Start has freed any earlier handle, so the assignment loses none.
        // The `this` given here comes back as data_ in DebuggerCallback.
        _inspector_client =
            v8_debugger_new(isolate, _context->Handle(), &Tv8Debugger::DebuggerCallback, this);
    }
    if (wait_timeout <= 0) return;

    TStartEvent* event;
    {
        std::lock_guard<std::mutex> guard(_eventLock);
        _start_event = std::make_unique<TStartEvent>();
        event = _start_event.get();
    }
    // Frees the event however Start leaves from here on, exceptions included. It takes _eventLock
    // because OnConnectionUpgraded tests and signals the event under that lock and must not see it
    // destroyed in between.
    struct TFreeEvent {
        Tv8Debugger* self;
        ~TFreeEvent() {
            std::lock_guard<std::mutex> guard(self->_eventLock);
            self->_start_event.reset();
        }
    } freeEvent{this};
    {
        std::unique_lock<std::mutex> guard(_eventLock);
        // The wait releases _eventLock while it sleeps, so OnConnectionUpgraded can take it. The
        // flag covers an upgrade that signalled before the wait began, and wake-ups without a
        // signal.
        event->signalled.wait_for(guard, std::chrono::milliseconds(wait_timeout),
                                  [event] { return event->set; });
    }
    // Reached after a time-out as well as after an upgrade. The event is signalled before the new
    // connection's first frame is read, so the pause leaves time for frames to arrive before the
    // message pass.
    std::this_thread::sleep_for(SettlePause.load());
    if (!_waiting_for_debugger_client)
        v8_process_messages(isolate, _context->Handle(), _context->MessageBudget(false));
}

void Tv8Debugger::Stop() {
    Tv8Debugger* active = _debugger_active;
    if (active == this)
        _debugger_active = nullptr;
    else if (active)
        active->Stop();
    {
        // Taking the lock waits for a ProcessMessage under way; later ones find null and drop
        // their message.
        std::lock_guard<std::mutex> guard(_inspectorLock);
        if (_inspector_client) {
            v8_debugger_free(_context->Engine()->Isolate(), _context->Handle(), _inspector_client);
            _inspector_client = nullptr;
        }
    }
    if (_server) {
        // Cleared before the endpoint stops, so a connection ended by SetActive(false) finds no
        // disconnect handler and the context gets no notice.
        _server->SetOnConnect({});
        _server->SetOnConnectionUpgraded({});
        _server->SetOnMessage({});
        _server->SetOnDisconnect({});
        _server->SetActive(false);
    }
}

// Makes the blocking library call without _inspectorLock: ProcessMessage needs that lock to
// deliver the front end's request to run, and WaitForDebuggerClientStop needs it to cancel.
// Holding it here would block both.
bool Tv8Debugger::WaitForDebuggerClient() {
    // Only the context's thread frees the handle, and this is that thread.
    Tv8Inspector inspector = Inspector();
    if (!inspector) return false;
    _waiting_for_debugger_client = true;
    bool attached = v8_debugger_wait_for_debugger_client(inspector, true);
    _waiting_for_debugger_client = false;
    return attached;
}

void Tv8Debugger::WaitForDebuggerClientStop() {
    std::lock_guard<std::mutex> guard(_inspectorLock);
    if (_inspector_client && _waiting_for_debugger_client)
        v8_debugger_wait_for_debugger_client(_inspector_client, false);
}

void Tv8Debugger::ProcessMessage(std::int32_t session_id, const String& message) {
    std::lock_guard<std::mutex> guard(_inspectorLock);
    if (_inspector_client)
        v8_debugger_on_front_message(_inspector_client, session_id, message.c_str(),
                                     static_cast<std::int32_t>(message.size()));
}

void Tv8Debugger::SessionStart(std::int32_t session_id) {
    {
        std::lock_guard<std::mutex> guard(_inspectorLock);
        if (_inspector_client) v8_debugger_session_new(_inspector_client, session_id);
    }
    ++_sessionCount;
}

void Tv8Debugger::SessionStop(std::int32_t session_id) {
    SessionStopCount(session_id);
}

// Returns the count its own decrement left. From 2, two threads stopping at once get 1 and 0,
// whichever is first; rereading _sessionCount could show 0 to both.
std::int32_t Tv8Debugger::SessionStopCount(std::int32_t session_id) {
    const std::int32_t left = --_sessionCount;
    std::lock_guard<std::mutex> guard(_inspectorLock);
    if (_inspector_client) v8_debugger_session_free(_inspector_client, session_id);
    return left;
}

Tv8Debugger* Tv8Debugger::OnConnect(std::int32_t) {
    return _debugger_active;
}

void Tv8Debugger::OnConnectionUpgraded(Tv8Debugger* debugger, std::int32_t session_id) {
    if (!debugger) return;  // no debugger was active when the connection came
    debugger->SessionStart(session_id);
    std::lock_guard<std::mutex> guard(debugger->_eventLock);
    if (debugger->_start_event) {
        debugger->_start_event->set = true;
        debugger->_start_event->signalled.notify_all();
    }
}

void Tv8Debugger::OnMessage(Tv8Debugger* debugger, std::int32_t session_id, const String& message) {
    if (debugger) debugger->ProcessMessage(session_id, message);
}

void Tv8Debugger::OnDisconnect(Tv8Debugger* debugger, std::int32_t session_id) {
    if (!debugger) return;
    // Sent while the session still exists; SessionStopCount frees it below.
    debugger->ProcessMessage(session_id, kSkipAllPausesMessage);
    // The count this stop left decides, so that of two front ends leaving at once exactly one
    // gives the notice.
    if (debugger->SessionStopCount(session_id) != 0) return;
    Tv8ErrorData record;
    record._kind = 0;
    String text = kClientDisconnected;
    record._error = text.data();
    debugger->_context->Error(&record);  // nothing when the context has no error callback
    // The record only borrowed the buffer of `text`, which is destroyed before the record, so the
    // pointer is dropped here.
    record._error = nullptr;
}

void Tv8Debugger::DebuggerCallback(std::int32_t session_id, const char16_t* message_,
                                   std::int32_t length_, void* data_) {
    // A length of 0 or less gives an empty text; cast directly, -1 would become a huge size.
    String text(message_, static_cast<std::size_t>(length_ > 0 ? length_ : 0));
    if (_server) _server->SendMessage(static_cast<Tv8Debugger*>(data_), session_id, text);
}

void Tv8Debugger::SetEndpointBinding(const std::string& address, int port) {
    // Anyone who reaches the endpoint can run code in the process: it never listens beyond
    // this machine.
    if (!address.empty() && !IsLoopbackAddress(address))
        throw ETcpBindError(Format(u"The debugger cannot listen on %s: only 127.0.0.1 and ::1",
                                   {Utf8ToString(address)}));
    // Reached only with an accepted address, so a refused one leaves the earlier binding in force.
    std::lock_guard<std::mutex> guard(g_bindingLock);
    g_bindingAddress = address;
    g_bindingPort = port;
}

std::vector<int> Tv8Debugger::EndpointPorts() {
    return _server ? _server->BoundPorts() : std::vector<int>{};
}

void Tv8Debugger::ShutDown() {
    _server.reset();
}

}  // namespace qz
