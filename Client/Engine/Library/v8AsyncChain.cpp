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
// loop, a map) look alike by those, so the start of a call is watched for as well: entering an
// async function makes its own promise before any of its body runs, and the engine reports that
// promise's maker at the function's head (the parameter list, or an arrow's start) rather than
// at a place in its body. A promise made with no parent by a frame that looks like the marked
// activation, at a place before the one seen in it that is a function's head, is a new call of
// that function: the marked one has handed control back. A plain function that makes a promise
// counts as one that may suspend.
#include <cstdint>
#include <string>
#include <tuple>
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

bool IdentifierPart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'$' || c > 0x7f;
}

bool LineEnd(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// Past white space and comments from AAt.
std::size_t SkipBlank(const std::u16string& AText, std::size_t AAt) {
    while (AAt < AText.size()) {
        const char16_t c = AText[AAt];
        if (c == u' ' || c == u'\t' || c == 0xa0 || c == 0xfeff || LineEnd(c)) {
            ++AAt;
        } else if (c == u'/' && AAt + 1 < AText.size() && AText[AAt + 1] == u'/') {
            while (AAt < AText.size() && !LineEnd(AText[AAt])) ++AAt;
        } else if (c == u'/' && AAt + 1 < AText.size() && AText[AAt + 1] == u'*') {
            const std::size_t end = AText.find(u"*/", AAt + 2);
            AAt = end == std::u16string::npos ? AText.size() : end + 2;
        } else {
            break;
        }
    }
    return AAt;
}

// Past the bracketed text opening at AAt (parentheses, brackets and braces nested, strings and
// comments skipped); npos when it does not close.
std::size_t SkipBracketed(const std::u16string& AText, std::size_t AAt) {
    int depth = 0;
    while (AAt < AText.size()) {
        const std::size_t blank = SkipBlank(AText, AAt);
        if (blank != AAt) {
            AAt = blank;
            continue;
        }
        const char16_t c = AText[AAt++];
        if (c == u'(' || c == u'[' || c == u'{') {
            ++depth;
        } else if (c == u')' || c == u']' || c == u'}') {
            if (--depth == 0) return AAt;
        } else if (c == u'"' || c == u'\'' || c == u'`') {
            while (AAt < AText.size() && AText[AAt] != c) AAt += AText[AAt] == u'\\' ? 2 : 1;
            ++AAt;
        }
    }
    return std::u16string::npos;
}

// Whether the text at AAt is a function's head: an optional "async", then a parameter list (or
// an arrow's one parameter), then the body's brace or an arrow. A place in a body where a
// promise is made (a call, an await, a "new") never reads so.
bool FunctionHeadAt(const std::u16string& AText, std::size_t AAt) {
    if (AText.compare(AAt, 5, u"async") == 0 &&
        (AAt + 5 >= AText.size() || !IdentifierPart(AText[AAt + 5])))
        AAt = SkipBlank(AText, AAt + 5);
    if (AAt >= AText.size()) return false;
    bool arrowOnly = false;
    if (AText[AAt] == u'(') {
        AAt = SkipBracketed(AText, AAt);
        if (AAt == std::u16string::npos) return false;
    } else if (IdentifierPart(AText[AAt]) && !(AText[AAt] >= u'0' && AText[AAt] <= u'9')) {
        while (AAt < AText.size() && IdentifierPart(AText[AAt])) ++AAt;
        arrowOnly = true;
    } else {
        return false;
    }
    AAt = SkipBlank(AText, AAt);
    if (AText.compare(AAt, 2, u"=>") == 0) return true;
    return !arrowOnly && AAt < AText.size() && AText[AAt] == u'{';
}

// Whether the script frame on top is at a function's head (see above).
bool ReadTopAtFunctionHead(v8::Isolate* isolate) {
    v8::Local<v8::StackTrace> trace = v8::StackTrace::CurrentStackTrace(
        isolate, 1,
        static_cast<v8::StackTrace::StackTraceOptions>(v8::StackTrace::kLineNumber |
                                                       v8::StackTrace::kColumnOffset));
    if (trace->GetFrameCount() < 1) return false;
    v8::Local<v8::StackFrame> frame = trace->GetFrame(isolate, 0);
    v8::Local<v8::String> source = frame->GetScriptSource();
    if (source.IsEmpty()) return false;
    std::u16string text(static_cast<std::size_t>(source->Length()), u'\0');
    source->Write(isolate, reinterpret_cast<std::uint16_t*>(text.data()));
    // Lines and columns count from 1; a line ends as the engine counts them.
    std::size_t at = 0;
    for (int line = 1; line < frame->GetLineNumber(); ++line) {
        while (at < text.size() && !LineEnd(text[at])) ++at;
        if (at >= text.size()) return false;
        at += text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
    }
    at += static_cast<std::size_t>(frame->GetColumn() - 1);
    return at < text.size() && FunctionHeadAt(text, at);
}

// The same, read once for each place (ATop: the frame on top).
bool TopAtFunctionHead(Tv8IsolateRec* AOwner, v8::Isolate* isolate, const TChainFrame& ATop) {
    auto& heads = AOwner->chainHeads;
    const auto key = std::make_tuple(ATop.script, ATop.line, ATop.column);
    const auto known = heads.find(key);
    if (known != heads.end()) return known->second;
    // Bounded: places are many only in scripts that make promises all over.
    if (heads.size() >= 4096) heads.clear();
    const bool head = ReadTopAtFunctionHead(isolate);
    heads.emplace(key, head);
    return head;
}

// Whether the promise made now, with no parent, is the own promise of a new call of the
// function of the entry's marked activation: a frame like it, at a place before the one seen of
// it (a body's places all follow its head), that is a function's head.
bool NewCallOf(Tv8IsolateRec* AOwner, const TChainEntry& AEntry,
               const std::vector<TChainFrame>& ANow, int& AAtHead, v8::Isolate* isolate) {
    if (AEntry.marked < 0 || ANow.empty() || static_cast<int>(ANow.size()) - 1 != AEntry.marked)
        return false;
    const std::size_t top = ANow.size() - 1;
    const TChainFrame& seen = AEntry.frames[top];
    const TChainFrame& now = ANow[top];
    if (!(now.line < seen.line || (now.line == seen.line && now.column < seen.column)))
        return false;
    if (!SameActivation(AEntry, ANow, top)) return false;
    if (AAtHead < 0) AAtHead = TopAtFunctionHead(AOwner, isolate, now) ? 1 : 0;
    return AAtHead == 1;
}

void SetChain(v8::Isolate* isolate, v8::Local<v8::Context> context, std::uint64_t chain) {
    if (chain == 0)
        context->SetContinuationPreservedEmbedderData(v8::Undefined(isolate));
    else
        context->SetContinuationPreservedEmbedderData(
            v8::Number::New(isolate, static_cast<double>(chain)));
}

// Hands back the chains of entries whose code has handed control back; with AMaking, a promise
// is being made by the frame on top, which marks its activation in the entries it belongs to
// (AParentless: a promise of no other, as an async function's own is).
void Settle(Tv8IsolateRec* AOwner, v8::Isolate* isolate, v8::Local<v8::Context> context,
            bool AMaking, bool AParentless = false) {
    auto& entries = AOwner->chainEntries;
    if (entries.empty()) return;
    const std::vector<TChainFrame> now = ScriptFrames(isolate);
    int atHead = -1;  // not looked at yet
    while (!entries.empty() &&
           (!StillRunning(entries.back(), now) ||
            (AParentless && NewCallOf(AOwner, entries.back(), now, atHead, isolate)))) {
        SetChain(isolate, context, entries.back().prior);
        entries.pop_back();
    }
    if (!AMaking || now.empty()) return;
    const std::size_t top = now.size() - 1;
    for (TChainEntry& entry : entries)
        if (static_cast<int>(top) > entry.marked && SameActivation(entry, now, top))
            entry.marked = static_cast<int>(top);
}

void OnPromise(v8::PromiseHookType type, v8::Local<v8::Promise> promise,
               v8::Local<v8::Value> parent) {
    v8::Isolate* isolate = promise->GetIsolate();
    Tv8IsolateRec* owner = IsolateRecOf(isolate);
    if (!owner) return;
    switch (type) {
        case v8::PromiseHookType::kInit: {
            if (owner->chainEntries.empty()) return;
            // Made now: the reaction about to be made takes the chain current after this.
            v8::Local<v8::Context> context = isolate->GetCurrentContext();
            if (!context.IsEmpty())
                Settle(owner, isolate, context, true, parent.IsEmpty() || !parent->IsPromise());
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
