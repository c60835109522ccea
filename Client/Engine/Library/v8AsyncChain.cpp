// Async call chains: which piece of script code the code running now works for.
//
// The engine carries a value on every continuation: a promise reaction takes the context's
// continuation-preserved data when it is made (an await, a then) and the engine sets it again
// while the reaction runs. So a number entered once reaches everything the code that entered it
// goes on to start, as Node's AsyncLocalStorage carries a store. The engine leaves the value of
// the last reaction set after it, so the end of every reaction sets none again: code that is no
// continuation (a timer's callback, a native callback) runs in no chain.
//
// The value is the isolate's, though, not the function's: entered by an async function before
// its first await, it would stay set when the function hands control back to its caller, and
// the caller's next calls (a second async function it starts beside the first) would run in it
// too. Async locals flow the other way in .NET and here: a value entered in an async function
// stays with that function's continuations, and its caller goes on with the value it had. So an
// entry is remembered with the script frames that entered it, and every activation among them
// that makes a promise while on top of the stack is marked: it may be an async function
// suspending at an await (the await's promise is made while the function still runs, so its
// continuation takes the entered chain). Once the deepest marked activation is no longer running,
// the chain before the entry comes back: the next time a promise is made or the chain is asked
// for. A plain function that enters a chain and returns leaves it to its caller, as a
// synchronous method's async local does. A continuation's start or end forgets the entries,
// since from there on the engine carries each chain itself.
//
// Activations are told apart by their frames: the callers' positions (which stay put while a
// callee runs) and the function's script and name. Two calls of one function from one place (a
// loop) look alike; a plain function that makes a promise counts as one that may suspend.
#include <cstdint>
#include <vector>

#include "Client/Engine/Library/v8Internal.h"
#include "Client/Engine/Library/v8Library.h"

namespace qz {
namespace lib {

namespace {

using TChainFrame = Tv8IsolateRec::TChainFrame;
using TChainEntry = Tv8IsolateRec::TChainEntry;

// Deeper stacks than this are not told apart below their innermost frames.
constexpr int kChainFrames = 512;

// Outermost first.
std::vector<TChainFrame> ScriptFrames(v8::Isolate* isolate) {
    std::vector<TChainFrame> frames;
    v8::Local<v8::StackTrace> trace = v8::StackTrace::CurrentStackTrace(
        isolate, kChainFrames,
        static_cast<v8::StackTrace::StackTraceOptions>(
            v8::StackTrace::kScriptId | v8::StackTrace::kLineNumber |
            v8::StackTrace::kColumnOffset | v8::StackTrace::kFunctionName));
    const int count = trace->GetFrameCount();
    frames.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        v8::Local<v8::StackFrame> frame = trace->GetFrame(isolate, static_cast<std::uint32_t>(i));
        TChainFrame& f = frames[static_cast<std::size_t>(count - 1 - i)];
        f.script = frame->GetScriptId();
        f.line = frame->GetLineNumber();
        f.column = frame->GetColumn();
        v8::Local<v8::String> name = frame->GetFunctionName();
        if (!name.IsEmpty()) f.function = FromV8(isolate, name);
    }
    return frames;
}

// Whether the activation at depth ADepth (0: the outermost) of the entry's frames still runs:
// its callers are where they were, and the frame there is still a call of the same function
// (at whatever place in it now).
bool SameActivation(const TChainEntry& AEntry, const std::vector<TChainFrame>& ANow,
                    std::size_t ADepth) {
    if (ADepth >= AEntry.frames.size() || ADepth >= ANow.size()) return false;
    for (std::size_t i = 0; i < ADepth; ++i)
        if (!(ANow[i] == AEntry.frames[i])) return false;
    return ANow[ADepth].script == AEntry.frames[ADepth].script &&
           ANow[ADepth].function == AEntry.frames[ADepth].function;
}

// Whether the code that made the entry still runs: the deepest marked activation does.
bool StillRunning(const TChainEntry& AEntry, const std::vector<TChainFrame>& ANow) {
    if (AEntry.marked < 0) return true;
    return SameActivation(AEntry, ANow, static_cast<std::size_t>(AEntry.marked));
}

void SetChain(v8::Isolate* isolate, v8::Local<v8::Context> context, std::uint64_t chain) {
    if (chain == 0)
        context->SetContinuationPreservedEmbedderData(v8::Undefined(isolate));
    else
        context->SetContinuationPreservedEmbedderData(
            v8::Number::New(isolate, static_cast<double>(chain)));
}

// Hands back the chains of entries whose code has handed control back; with AMaking, a promise
// is being made by the frame on top, which marks its activation in the entries it belongs to.
void Settle(Tv8IsolateRec* AOwner, v8::Isolate* isolate, v8::Local<v8::Context> context,
            bool AMaking) {
    auto& entries = AOwner->chainEntries;
    if (entries.empty()) return;
    const std::vector<TChainFrame> now = ScriptFrames(isolate);
    while (!entries.empty() && !StillRunning(entries.back(), now)) {
        SetChain(isolate, context, entries.back().prior);
        entries.pop_back();
    }
    if (!AMaking || now.empty()) return;
    const std::size_t top = now.size() - 1;
    for (TChainEntry& entry : entries)
        if (static_cast<int>(top) > entry.marked && SameActivation(entry, now, top))
            entry.marked = static_cast<int>(top);
}

void OnPromise(v8::PromiseHookType type, v8::Local<v8::Promise> promise, v8::Local<v8::Value>) {
    v8::Isolate* isolate = promise->GetIsolate();
    Tv8IsolateRec* owner = IsolateRecOf(isolate);
    if (!owner) return;
    switch (type) {
        case v8::PromiseHookType::kInit: {
            if (owner->chainEntries.empty()) return;
            // Made now: the reaction about to be made takes the chain current after this.
            v8::Local<v8::Context> context = isolate->GetCurrentContext();
            if (!context.IsEmpty()) Settle(owner, isolate, context, true);
            break;
        }
        case v8::PromiseHookType::kBefore:
            // A continuation starts: the code of the turn before has handed control back, and
            // the engine set the continuation's own chain.
            owner->chainEntries.clear();
            break;
        case v8::PromiseHookType::kAfter: {
            // A continuation has ended: what runs next is no continuation of it. The engine
            // leaves the chain it ran in set, which a timer's callback or a native callback
            // run after it would take for its own: no chain is current between continuations.
            owner->chainEntries.clear();
            v8::Local<v8::Context> context = isolate->GetCurrentContext();
            if (!context.IsEmpty()) SetChain(isolate, context, 0);
            break;
        }
        case v8::PromiseHookType::kResolve:
            break;
    }
}

std::uint64_t ChainOf(v8::Local<v8::Context> context) {
    v8::Local<v8::Value> value = context->GetContinuationPreservedEmbedderData();
    if (value.IsEmpty() || !value->IsNumber()) return 0;
    const double number = value.As<v8::Number>()->Value();
    return number > 0 ? static_cast<std::uint64_t>(number) : 0;
}

}  // namespace
}  // namespace lib

using lib::ChainOf;
using lib::OnPromise;
using lib::ScriptFrames;
using lib::SetChain;
using lib::Settle;
using lib::TChainEntry;

std::uint64_t v8_async_chain_current(Tv8Isolate owner) {
    if (!owner) return 0;
    v8::Isolate* isolate = owner->isolate;
    if (!isolate->InContext()) return 0;
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    Settle(owner, isolate, context, false);
    return ChainOf(context);
}

bool v8_async_chain_enter(Tv8Isolate owner, std::uint64_t chain) {
    if (!owner) return false;
    v8::Isolate* isolate = owner->isolate;
    if (!isolate->InContext()) return false;
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    Settle(owner, isolate, context, false);
    TChainEntry entry;
    entry.chain = chain;
    entry.prior = ChainOf(context);
    entry.frames = ScriptFrames(isolate);
    owner->chainEntries.push_back(std::move(entry));
    SetChain(isolate, context, chain);
    if (!owner->chainHook) {
        isolate->SetPromiseHook(&OnPromise);
        owner->chainHook = true;
    }
    return true;
}

}  // namespace qz
