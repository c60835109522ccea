#include "Client/Engine/Binding/v8Context.h"

#include <cstring>
#include <map>
#include <mutex>

#include "Client/Engine/Binding/ModuleResolver.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Engine/Binding/v8Eval.h"
#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {
namespace {

std::mutex g_liveLock;
std::map<const Tv8Context*, std::uint64_t> g_live;  // guarded by g_liveLock
std::uint64_t g_nextSerial = 1;                     // guarded by g_liveLock

// Whether `context` is a context not yet destroyed; reads nothing of it, so a waiting loop's
// slip (touching a context that a step it ran has freed) is caught here rather than in freed
// memory.
bool Registered(const Tv8Context* context) {
    std::lock_guard<std::mutex> guard(g_liveLock);
    return g_live.count(context) != 0;
}

// Reads a variant cell the library filled and releases what it allocated.
Tv8ScriptValue TakeVariant(Tv8Value& cell, const unsigned char* area) {
    Tv8ScriptValue v;
    v.type = cell._v8VType;
    auto read = [&](auto sample) {
        decltype(sample) x;
        std::memcpy(&x, area, sizeof(x));
        return x;
    };
    switch (cell._v8VType) {
        case V8_TYPE_BOOL:
            v.boolean = read(bool{});
            break;
        case V8_TYPE_INT32:
            v.integer = read(std::int32_t{});
            v.number = static_cast<double>(v.integer);
            break;
        case V8_TYPE_INT64:
        case V8_TYPE_DATETIME:
            v.integer = read(std::int64_t{});
            v.number = static_cast<double>(v.integer);
            break;
        case V8_TYPE_UINT64:
            v.integer = static_cast<std::int64_t>(read(std::uint64_t{}));
            v.number = static_cast<double>(read(std::uint64_t{}));
            break;
        case V8_TYPE_DOUBLE:
            v.number = read(double{});
            break;
        case V8_TYPE_STRING: {
            const char16_t* p = read(static_cast<const char16_t*>(nullptr));
            if (p) v.text.assign(p, static_cast<std::size_t>(cell._v8VSize));
            break;
        }
        case V8_TYPE_NONE:
            break;
        default:
            // Object kinds: a handle was made for the receiver; this form does not keep it. A
            // native object (301) is no handle and stays with its owner.
            if (cell._v8VType != V8_TYPE_ARRAY && cell._v8VType != V8_TYPE_ARRAY_BUFFER &&
                cell._v8VType != V8_TYPE_ARRAY_BUFFER_VIEW &&
                cell._v8VType != V8_TYPE_OBJECT_EXTERNAL)
                cell._v8Data = read(static_cast<void*>(nullptr));
            break;
    }
    v8_value_clear(&cell);
    return v;
}

}  // namespace

struct Tv8Context::TPendingEval {
    Tv8Context* owner;
    TCallContext call;
    std::function<void(const Tv8ScriptValue&)> onSuccess;
    Tv8ErrorCallback onError;
    bool inCall = true;     // the evaluating call has not returned yet
    bool finished = false;  // an entry point ran while inCall

    void Done() {
        if (inCall) {
            finished = true;  // the caller still reads the error slot; it removes the record
            return;
        }
        Tv8Context* c = owner;
        c->_pending.remove_if([this](const std::unique_ptr<TPendingEval>& p) {
            return p.get() == this;
        });  // destroys this record
    }

    static void Success(Tv8Handle result, void* data) {
        auto* self = static_cast<TPendingEval*>(data);
        Tv8ScriptValue value;
        if (result) {
            unsigned char area[16] = {};
            Tv8Value cell;
            cell._v8VType = V8_TYPE_VARIANT;
            cell._v8VPtr = area;
            char16_t* error = v8_value_get(self->owner->_engine->Isolate(), self->owner->_context,
                                           nullptr, result, &cell);
            if (error) v8_error_clear(error);
            value = TakeVariant(cell, area);
        }
        auto onSuccess = std::move(self->onSuccess);
        self->Done();
        if (onSuccess) onSuccess(value);
    }

    static void Failure(Tv8ErrorData* error, void* data) {
        auto* self = static_cast<TPendingEval*>(data);
        Tv8Context* owner = self->owner;
        auto onError = std::move(self->onError);
        self->Done();
        if (!error) return;  // the context went first: there is nothing to report
        if (onError)
            onError(error);
        else
            owner->Error(error);
    }
};

Tv8Context::Tv8Context(Tv8Engine* engine, bool developerMode, Tv8ErrorCallback errorCallback)
    : _engine(engine),
      _error_callback(std::move(errorCallback)),
      _thread(std::this_thread::get_id()),
      _developer_mode(developerMode) {
    QZ_ASSERT(engine != nullptr, u"Tv8Context needs an engine");
    char16_t* error = nullptr;
    _context = v8_context_new(engine->Isolate(), Tv8Engine::_next_context_id,
                              engine->GlobalTemplate(), &Tv8Context::ErrorCallback, this, &error);
    ++Tv8Engine::_next_context_id;
    if (!_context) {
        String text = error ? String(error) : String(u"The script context could not be created");
        v8_error_clear(error);
        throw Exception(text);
    }
    {
        std::lock_guard<std::mutex> guard(g_liveLock);
        _serial = g_nextSerial++;
        g_live[this] = _serial;
    }
    try {
        RunModuleResolver(this);
    } catch (...) {
        // The half-built context goes: no destructor runs for it.
        {
            std::lock_guard<std::mutex> guard(g_liveLock);
            g_live.erase(this);
        }
        v8_context_free(_engine->Isolate(), _context);
        throw;
    }
    ++_engine->_context_count;
}

Tv8Context::~Tv8Context() {
    {
        std::lock_guard<std::mutex> guard(g_liveLock);
        g_live.erase(this);
    }
    // No task of the pool may reach the engine once the context is freed: those still queued
    // or running finish first (their continuations, queued for a context that is no longer
    // alive, are dropped). Whoever frees the context in order (the session) did this already,
    // while the context could still settle their promises.
    _calls->Refuse();
    _calls->FinishTasks();
    _debugger.reset();  // the inspector goes before its context
    v8_context_free(_engine->Isolate(), _context);
    _pending.clear();
    --_engine->_context_count;
}

bool Tv8Context::IsAlive(const Tv8Context* context, std::uint64_t serial) {
    std::lock_guard<std::mutex> guard(g_liveLock);
    auto it = g_live.find(context);
    return it != g_live.end() && it->second == serial;
}

void Tv8Context::Enter() {
    v8_context_enter(_engine->Isolate(), _context);
}

void Tv8Context::Leave() {
    v8_context_leave(_engine->Isolate(), _context);
}

std::int32_t Tv8Context::MessageBudget(bool highPriority) const {
    return (highPriority || _high_priority > 0) ? 1000 : 10;
}

bool Tv8Context::ProcessMessages(bool highPriority) {
    QZ_ASSERT(Registered(this), u"messages of a destroyed script context");
    return v8_process_messages(_engine->Isolate(), _context, MessageBudget(highPriority));
}

bool Tv8Context::EmitBeforeExit() {
    QZ_ASSERT(Registered(this), u"an event of a destroyed script context");
    return v8_emit_before_exit(_engine->Isolate(), _context);
}

bool Tv8Context::EmitExit(std::int32_t code) {
    QZ_ASSERT(Registered(this), u"an event of a destroyed script context");
    return v8_emit_exit(_engine->Isolate(), _context, code);
}

bool Tv8Context::Exiting() {
    QZ_ASSERT(Registered(this), u"an event of a destroyed script context");
    return v8_context_exiting(_engine->Isolate(), _context);
}

void Tv8Context::WaitForEvents(std::int32_t maxWaitMs) {
    QZ_ASSERT(Registered(this), u"a wait on a destroyed script context");
    int fd = -1;
    std::int32_t wait = v8_loop_wait_hint(_engine->Isolate(), &fd);
    if (wait < 0 || wait > maxWaitMs) wait = maxWaitMs;
    WaitForSynchronize(fd, wait);
}

bool Tv8Context::LoopAlive() {
    QZ_ASSERT(Registered(this), u"the loop of a destroyed script context");
    return v8_loop_alive(_engine->Isolate());
}

bool Tv8Context::LetGo(std::int32_t& timers, std::vector<String>& servers) {
    QZ_ASSERT(Registered(this), u"the loop of a destroyed script context");
    timers = 0;
    servers.clear();
    return v8_let_go(_engine->Isolate(), _context, &timers, &servers);
}

Tv8ScriptValue Tv8Context::Eval(const String& name, const String& code, Tv8ErrorCallback onError) {
    struct TState {
        Tv8Context* self;
        Tv8ErrorCallback* onError;
    } state{this, &onError};
    TCallContext call;
    call.Init(
        _engine->Isolate(), _context, false, nullptr,
        [](Tv8ErrorData* error, void* data) {
            auto* s = static_cast<TState*>(data);
            if (*s->onError)
                (*s->onError)(error);
            else
                s->self->Error(error);
        },
        &state);
    unsigned char area[16] = {};
    Tv8Value cell;
    cell._v8VType = V8_TYPE_VARIANT;
    cell._v8VPtr = area;
    v8_eval_script(&call, name.c_str(), code.c_str(), &cell);
    if (call._error) {
        v8_value_clear(&cell);
        call.CheckError();
    }
    return TakeVariant(cell, area);
}

void Tv8Context::EvalAsync(const String& name, const String& code,
                           std::function<void(const Tv8ScriptValue&)> onSuccess,
                           Tv8ErrorCallback onError) {
    auto pending = std::make_unique<TPendingEval>();
    TPendingEval* p = pending.get();
    p->owner = this;
    p->onSuccess = std::move(onSuccess);
    p->onError = std::move(onError);
    p->call.Init(_engine->Isolate(), _context, true, &TPendingEval::Success, &TPendingEval::Failure,
                 p);
    _pending.push_back(std::move(pending));
    v8_eval_script(&p->call, name.c_str(), code.c_str(), nullptr);
    p->inCall = false;
    String error = p->call._error ? String(p->call._error) : String();
    const bool failed = p->call._error != nullptr;
    if (p->finished || failed) p->Done();
    // A failure known at once has also gone to onError; the caller learns of it here as well.
    if (failed) throw Exception(error);
}

bool Tv8Context::Compile(const String& name, const String& code) {
    TSmartPointer<Tv8Eval<Void>> eval(Make<Tv8Eval<Void>>(this));
    return eval->Compile(name, code);
}

void Tv8Context::ErrorCallback(Tv8ErrorData* error, void* data) {
    static_cast<Tv8Context*>(data)->Error(error);
}

void Tv8Context::Error(Tv8ErrorData* error) {
    // A failure no script code handled counts for the host's run whenever it came, whoever
    // hears of it.
    if (error && error->_unhandled) _calls->Unhandled(error->_call, error->Error());
    if (_error_callback) _error_callback(error);
}

void Tv8Context::Error(std::int32_t kind, const String& text) {
    if (!_error_callback) return;
    Tv8ErrorData record;
    Tv8StackFrames frames = GetStackFrames(5);
    if (!frames.empty()) {
        record._source_url = frames[0]._source_url;
        record._source_line = frames[0]._source_line;
        record._line = frames[0]._line;
        record._column = frames[0]._column;
        record._call_stack = frames.data();
        record._call_stack_size = static_cast<std::int32_t>(frames.size());
    }
    record._kind = kErrorKindError;  // reports from native code are errors whatever the kind
    String copy = text;
    record._error = copy.data();
    _error_callback(&record);
}

void Tv8Context::ThrowException(std::int32_t kind, const String& text, bool report) {
    v8_throw_exception(_engine->Isolate(), kind, text.c_str());
    if (report) Error(kind, text);
}

Tv8StackFrames Tv8Context::GetStackFrames(std::int32_t count) {
    std::vector<Tv8StackFrameInfo> frames(static_cast<std::size_t>(std::max(count, 0)));
    std::int32_t filled = v8_stack_info_get(_engine->Isolate(), count, frames.data());
    frames.resize(static_cast<std::size_t>(filled));
    return Tv8StackFrames(std::move(frames));
}

String Tv8Context::CurrentScriptURL() {
    char16_t buffer[V8_MAX_URL] = {};
    v8_function_script_name_or_source_url(_engine->Isolate(), _context, buffer);
    return String(buffer);
}

String Tv8Context::CurrentScriptPath() {
    char16_t buffer[V8_MAX_URL] = {};
    v8_function_script_name_or_source_path(_engine->Isolate(), _context, buffer);
    return String(buffer);
}

TSessionHandle Tv8Context::Session() const {
    return _engine->Session();
}

void Tv8Context::SessionStackPush(TSessionHandle session) {
    _engine->SessionStackPush(std::move(session));
}

void Tv8Context::SessionStackPop(const TSessionHandle& session) {
    _engine->SessionStackPop(session);
}

}  // namespace qz
