// Engine library: the inspector sessions behind the DevTools debugger.
//
// The isolate is locked to its own thread for as long as its engine lives, so a front end's
// messages, which arrive on connection threads, cannot be dispatched where they arrive. They are
// queued here and dispatched on the isolate's thread by whichever of these comes first: the
// engine's message pass, the main-thread queue, an interrupt of a running script, the loop that
// runs while the script is paused at a breakpoint, and the wait for a front end.
#include <v8-inspector.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Client/Engine/Library/v8Internal.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {
namespace {

constexpr int kContextGroupId = 1;

struct TFrontOp {
    enum Kind { SessionNew, SessionFree, Message } kind;
    std::int32_t session;
    std::u16string text;
};

// The part of an inspector that other threads touch. It outlives the inspector while queued
// work still names it.
struct TInspectorShared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<TFrontOp> ops;  // guarded by lock
    bool cancelWait = false;   // guarded by lock
    Tv8InspectorRec* rec;      // null once freed; read on the isolate's thread only
    std::thread::id thread;    // the isolate's thread
    std::uint64_t id;          // key in g_shared
};

std::mutex g_sharedLock;
std::map<std::uint64_t, std::weak_ptr<TInspectorShared>> g_shared;  // guarded by g_sharedLock
std::uint64_t g_nextSharedId = 1;                                   // guarded by g_sharedLock

std::u16string ToU16(const v8_inspector::StringView& view) {
    if (view.is8Bit())  // Latin-1
        return std::u16string(view.characters8(), view.characters8() + view.length());
    return std::u16string(reinterpret_cast<const char16_t*>(view.characters16()), view.length());
}

v8_inspector::StringView ToView(const std::u16string& text) {
    return v8_inspector::StringView(reinterpret_cast<const std::uint16_t*>(text.data()),
                                    text.size());
}

v8_inspector::StringView ToView(const char* ascii) {
    return v8_inspector::StringView(reinterpret_cast<const std::uint8_t*>(ascii),
                                    std::char_traits<char>::length(ascii));
}

}  // namespace

class TInspectorClient;

// One front-end session: the inspector writes its answers and notifications through it.
class TInspectorSession : public v8_inspector::V8Inspector::Channel {
  public:
    TInspectorSession(Tv8InspectorRec* rec, std::int32_t id) : _rec(rec), _id(id) {}
    void sendResponse(int, std::unique_ptr<v8_inspector::StringBuffer> message) override {
        Send(message->string());
    }
    void sendNotification(std::unique_ptr<v8_inspector::StringBuffer> message) override {
        Send(message->string());
    }
    void flushProtocolNotifications() override {}

    std::unique_ptr<v8_inspector::V8InspectorSession> session;

  private:
    void Send(const v8_inspector::StringView& view);
    Tv8InspectorRec* _rec;
    std::int32_t _id;
};

struct Tv8InspectorRec {
    Tv8IsolateRec* owner = nullptr;
    Tv8ContextRec* context = nullptr;
    Tv8DebuggerCallback callback = nullptr;
    void* data = nullptr;
    std::shared_ptr<TInspectorShared> shared;
    std::unique_ptr<TInspectorClient> client;
    std::unique_ptr<v8_inspector::V8Inspector> inspector;
    // Shared so that a session closed while one of its own messages is being dispatched (from
    // the pause loop inside that dispatch) lives until the dispatch returns.
    std::map<std::int32_t, std::shared_ptr<TInspectorSession>> sessions;
    bool runRequested = false;  // a session asked the program to run; cleared with the last session
    bool quitPause = false;
    bool paused = false;
    int dispatching = 0;  // messages being dispatched (nested ones come from the pause loop)
};

void TInspectorSession::Send(const v8_inspector::StringView& view) {
    if (!_rec->callback) return;
    std::u16string text = ToU16(view);
    _rec->callback(_id, text.data(), static_cast<std::int32_t>(text.size()), _rec->data);
}

namespace {

// Takes the next queued operation and carries it out; false when the queue is empty.
bool DispatchOne(Tv8InspectorRec* rec) {
    TFrontOp op;
    {
        std::lock_guard<std::mutex> guard(rec->shared->lock);
        if (rec->shared->ops.empty()) return false;
        op = std::move(rec->shared->ops.front());
        rec->shared->ops.pop_front();
    }
    v8::Isolate* isolate = rec->owner->isolate;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope scope(isolate);
    v8::Context::Scope contextScope(rec->context->context.Get(isolate));
    switch (op.kind) {
        case TFrontOp::SessionNew:
            if (rec->sessions.count(op.session) == 0) {
                auto session = std::make_shared<TInspectorSession>(rec, op.session);
                session->session = rec->inspector->connect(kContextGroupId, session.get(), {});
                rec->sessions[op.session] = std::move(session);
            }
            break;
        case TFrontOp::SessionFree:
            rec->sessions.erase(op.session);
            if (rec->sessions.empty()) rec->runRequested = false;
            break;
        case TFrontOp::Message: {
            auto it = rec->sessions.find(op.session);
            if (it == rec->sessions.end()) break;
            std::shared_ptr<TInspectorSession> keep = it->second;
            ++rec->dispatching;
            keep->session->dispatchProtocolMessage(ToView(op.text));
            --rec->dispatching;
            break;
        }
    }
    return true;
}

void DispatchAll(Tv8InspectorRec* rec) {
    while (rec->shared->rec && DispatchOne(rec)) {
    }
}

// The inspector takes no message while it is inside one, except from the pause loop.
bool Busy(const Tv8InspectorRec* rec) {
    return rec->paused || rec->dispatching > 0;
}

// Outside any script: dispatches, then runs the ticks and microtasks the messages left (an
// evaluation's promise continuations).
void DispatchTopLevel(Tv8InspectorRec* rec) {
    if (Busy(rec)) return;
    {
        std::lock_guard<std::mutex> guard(rec->shared->lock);
        if (rec->shared->ops.empty()) return;
    }
    v8::Isolate* isolate = rec->owner->isolate;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = rec->context->context.Get(isolate);
    v8::Context::Scope contextScope(context);
    {
        // A resource of its own: what runs here enters no store another call would find.
        node::CallbackScope tick(isolate, v8::Object::New(isolate), {0, 0});
        DispatchAll(rec);
    }
    lib::RestoreStdio();
}

std::shared_ptr<TInspectorShared> FindShared(std::uint64_t id) {
    std::lock_guard<std::mutex> guard(g_sharedLock);
    auto it = g_shared.find(id);
    return it == g_shared.end() ? nullptr : it->second.lock();
}

// A script is running: the messages are dispatched inside it (so a front end can pause a
// script that never returns).
void OnInterrupt(v8::Isolate*, void* data) {
    auto shared = FindShared(reinterpret_cast<std::uintptr_t>(data));
    if (shared && shared->rec && !Busy(shared->rec)) DispatchAll(shared->rec);
}

void Post(Tv8InspectorRec* rec, TFrontOp op) {
    std::shared_ptr<TInspectorShared> shared = rec->shared;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->ops.push_back(std::move(op));
    }
    shared->wake.notify_all();
    rec->owner->isolate->RequestInterrupt(&OnInterrupt,
                                          reinterpret_cast<void*>(std::uintptr_t(shared->id)));
    std::weak_ptr<TInspectorShared> weak = shared;
    Queue([weak] {
        auto s = weak.lock();
        if (s && s->rec && s->thread == std::this_thread::get_id()) DispatchTopLevel(s->rec);
    });
}

// Runs until `done` (checked under the shared lock) holds, dispatching queued operations and
// waiting for more in between.
template <class Done>
void RunLoop(Tv8InspectorRec* rec, Done done) {
    TInspectorShared& shared = *rec->shared;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(shared.lock);
            if (done()) return;
            if (shared.ops.empty()) {
                shared.wake.wait_for(guard, std::chrono::milliseconds(50));
                continue;
            }
        }
        DispatchOne(rec);
    }
}

}  // namespace

class TInspectorClient : public v8_inspector::V8InspectorClient {
  public:
    explicit TInspectorClient(Tv8InspectorRec* rec) : _rec(rec) {}

    // A breakpoint or a pause request: the script's thread stays here, serving the front end,
    // until the front end resumes it (or its session goes).
    void runMessageLoopOnPause(int) override {
        if (_rec->paused) return;
        _rec->paused = true;
        _rec->quitPause = false;
        RunLoop(_rec, [this] { return _rec->quitPause; });
        _rec->paused = false;
    }
    void quitMessageLoopOnPause() override { _rec->quitPause = true; }
    void runIfWaitingForDebugger(int) override {
        _rec->runRequested = true;
        _rec->shared->wake.notify_all();
    }
    v8::Local<v8::Context> ensureDefaultContextInGroup(int) override {
        return _rec->context->context.Get(_rec->owner->isolate);
    }
    double currentTimeMS() override {
        using namespace std::chrono;
        return static_cast<double>(
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    }

  private:
    Tv8InspectorRec* _rec;
};

namespace lib {

// Called by the message pass of the isolate's event loop.
void ServiceInspectors(Tv8IsolateRec* owner) {
    std::vector<std::shared_ptr<TInspectorShared>> mine;
    {
        std::lock_guard<std::mutex> guard(g_sharedLock);
        for (auto& entry : g_shared)
            if (auto s = entry.second.lock()) mine.push_back(std::move(s));
    }
    for (auto& s : mine)
        if (s->rec && s->rec->owner == owner) DispatchTopLevel(s->rec);
}

}  // namespace lib

using namespace lib;

Tv8Inspector v8_debugger_new(Tv8Isolate owner, Tv8ContextHandle context,
                             Tv8DebuggerCallback callback, void* data) {
    v8::Isolate* isolate = owner->isolate;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> ctx = context->context.Get(isolate);
    v8::Context::Scope contextScope(ctx);

    auto rec = std::make_unique<Tv8InspectorRec>();
    rec->owner = owner;
    rec->context = context;
    rec->callback = callback;
    rec->data = data;
    rec->shared = std::make_shared<TInspectorShared>();
    rec->shared->rec = rec.get();
    rec->shared->thread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> guard(g_sharedLock);
        rec->shared->id = g_nextSharedId++;
        g_shared[rec->shared->id] = rec->shared;
    }
    rec->client = std::make_unique<TInspectorClient>(rec.get());
    rec->inspector = v8_inspector::V8Inspector::create(isolate, rec->client.get());
    v8_inspector::V8ContextInfo info(ctx, kContextGroupId, ToView("Quorvane"));
    info.auxData = ToView(R"({"isDefault":true})");
    rec->inspector->contextCreated(info);
    return rec.release();
}

void v8_debugger_free(Tv8Isolate owner, Tv8ContextHandle context, Tv8Inspector rec) {
    if (!rec) return;
    v8::Isolate* isolate = owner->isolate;
    {
        v8::Locker locker(isolate);
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope scope(isolate);
        v8::Local<v8::Context> ctx = context->context.Get(isolate);
        v8::Context::Scope contextScope(ctx);
        rec->callback = nullptr;  // nothing reaches the front end from here on
        rec->sessions.clear();
        rec->inspector->contextDestroyed(ctx);
        rec->inspector.reset();
        rec->client.reset();
    }
    {
        std::lock_guard<std::mutex> guard(rec->shared->lock);
        rec->shared->ops.clear();
        rec->shared->rec = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(g_sharedLock);
        g_shared.erase(rec->shared->id);
    }
    delete rec;
}

void v8_debugger_session_new(Tv8Inspector rec, std::int32_t session_id) {
    if (rec) Post(rec, {TFrontOp::SessionNew, session_id, {}});
}

void v8_debugger_session_free(Tv8Inspector rec, std::int32_t session_id) {
    if (rec) Post(rec, {TFrontOp::SessionFree, session_id, {}});
}

void v8_debugger_on_front_message(Tv8Inspector rec, std::int32_t session_id,
                                  const char16_t* message, std::int32_t length) {
    if (!rec) return;
    std::u16string text;
    if (message && length > 0) text.assign(message, static_cast<std::size_t>(length));
    Post(rec, {TFrontOp::Message, session_id, std::move(text)});
}

bool v8_debugger_wait_for_debugger_client(Tv8Inspector rec, bool wait) {
    if (!rec) return false;
    TInspectorShared& shared = *rec->shared;
    if (!wait) {
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            shared.cancelWait = true;
        }
        shared.wake.notify_all();
        return false;
    }
    RunLoop(rec, [&] { return rec->runRequested || shared.cancelWait; });
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.cancelWait = false;  // a cancel is spent on the wait it ended (or was meant for)
    return rec->runRequested;
}

}  // namespace qz
