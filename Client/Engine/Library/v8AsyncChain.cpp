// Async call chains: which piece of script code the code running now works for.
//
// The engine carries a value on every continuation: a promise reaction takes the context's
// continuation-preserved data when it is made (an await, a then) and the engine sets it again
// while the reaction runs. So a number entered once reaches everything the code that entered it
// goes on to start, as Node's AsyncLocalStorage carries a store. The engine leaves the value of
// a reaction that took none as it finds it, so the end of every reaction sets none again, and
// every host callback (a timer's, a tick's, a function native code holds) runs as a turn of its
// own (TChainTurn): in the chain current when it was registered, its entries ending with it.
// The hook is set with the first chain entered, so that code that never enters one pays
// nothing; the job running then (if any) ends unseen, so every job queued before it runs in no
// chain up to a microtask the first entry queues, which runs after them all. The job that calls a
// thenable's `then` for a promise resolved with it carries no value: a promise resolved while a
// chain is current keeps that chain, and a promise the hook sees start a job while it is resolved
// but still pending (locked in to a thenable) runs that job in it.
//
// The value is the context's, though, not the function's: entered by an async function before
// its first await, it would stay set when the function hands control back to its caller, and
// the caller's next calls (a second async function it starts beside the first) would run in it
// too. Async locals flow the other way in .NET and here: a value entered in an async function
// stays with that function's continuations, and its caller goes on with the value it had. What
// the engine reports: an await makes a promise of its own as its function suspends, which the
// engine gives a handler at once (a `then`'s promise, made the same way, gets none: the test
// waits for the next event, before which no reaction or callback can take the value); and an
// async function makes its own promise, with no parent, on entry, which no code sees before the
// function first hands control back (so it has no handler) and which settles only when the
// function ends. So while entries are open, every promise made with no parent (not the
// library's own) is kept with the generation of the innermost entry; at an await, the newest
// of them still pending without a handler may be the suspending function's own: the entries
// made after it end (whichever function suspended, they were made while it ran); with none
// left, the function is older than every entry and they all end, the caller going back to the
// value before them.
//
// When such a promise is left but some entries were made before it, the engine cannot tell
// whether it is the suspending function's (the entries stay) or some other pending promise
// (`new Promise`) and an older function suspended (they end). The code after runs in an
// undecided mark naming both; the promise decides it later: resolved as its function's
// continuation ends (kResolve, then nothing but kAfter), it was an async function's, and the
// mark is the kept chain; resolved any other way, it was not. An async function that ends
// without an await resolves its promise, which the engine cannot tell from other code resolving
// a pending promise: that mark stays undecided. A question for the chain answers every chain an
// undecided mark may name (Tv8AsyncChain::others); the session refuses the work when they hold
// different scopes. A plain function that enters a chain leaves it to its caller, as a
// synchronous method's async local does; a generator's step does not: the engine's steps are
// wrapped (in every context, from its start) to run in the generator's own chain, which an entry
// made in a step becomes, and to hand the caller back the mark it had. An async generator's steps
// are wrapped alike; its body also runs in continuations of its own awaits, which the hook tells
// by their promises (made while its body ran: in a step, or in such a continuation): a chain its
// own body entered becomes the generator's when the body answers a request still in it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Client/Engine/Library/v8Internal.h"
#include "Client/Engine/Library/v8Library.h"

namespace qz {
namespace lib {

namespace {

using TTurn = Tv8IsolateRec::TChainTurnState;
using TChainEntry = Tv8IsolateRec::TChainEntry;
using TChainPromise = Tv8IsolateRec::TChainPromise;
using TChainUndecided = Tv8IsolateRec::TChainUndecided;

std::int64_t MarkOf(v8::Local<v8::Context> context) {
    v8::Local<v8::Value> value = context->GetContinuationPreservedEmbedderData();
    if (value.IsEmpty() || !value->IsNumber()) return 0;
    return static_cast<std::int64_t>(value.As<v8::Number>()->Value());
}

void SetMark(v8::Isolate* isolate, v8::Local<v8::Context> context, std::int64_t mark) {
    if (mark == 0)
        context->SetContinuationPreservedEmbedderData(v8::Undefined(isolate));
    else
        context->SetContinuationPreservedEmbedderData(
            v8::Number::New(isolate, static_cast<double>(mark)));
}

// The chains a mark may name, each once: one, or those an undecided mark leaves open.
void AddChains(const Tv8IsolateRec* owner, std::int64_t mark, std::vector<std::uint64_t>& out) {
    if (mark >= 0) {
        const auto chain = static_cast<std::uint64_t>(mark);
        if (std::find(out.begin(), out.end(), chain) == out.end()) out.push_back(chain);
        return;
    }
    const auto index = static_cast<std::size_t>(-(mark + 1));
    if (index >= owner->chainUndecided.size()) return AddChains(owner, 0, out);
    const TChainUndecided& u = owner->chainUndecided[index];
    if (u.decided != 2)
        for (std::int64_t keep : u.keep) AddChains(owner, keep, out);
    if (u.decided != 1)
        for (std::int64_t other : u.others) AddChains(owner, other, out);
}

// The marks a mark stands for, each a chain or an undecided mark that may still be decided:
// what a new undecided mark keeps, so that marks never nest deeper than the open ones.
void Flatten(const Tv8IsolateRec* owner, std::int64_t mark, std::vector<std::int64_t>& out) {
    const auto index = static_cast<std::size_t>(-(mark + 1));
    if (mark < 0 && index < owner->chainUndecided.size()) {
        const TChainUndecided& u = owner->chainUndecided[index];
        if (u.own.IsEmpty() || u.decided != 0) {
            if (u.decided != 2)
                for (std::int64_t keep : u.keep) Flatten(owner, keep, out);
            if (u.decided != 1)
                for (std::int64_t other : u.others) Flatten(owner, other, out);
            return;
        }
    }
    if (std::find(out.begin(), out.end(), mark) == out.end()) out.push_back(mark);
}

v8::Local<v8::Private> KeyGeneration(Tv8IsolateRec* owner, v8::Isolate* isolate) {
    if (owner->chainKeyGeneration.IsEmpty())
        owner->chainKeyGeneration.Reset(isolate, v8::Private::New(isolate));
    return owner->chainKeyGeneration.Get(isolate);
}

// The generation a promise was made in (0: before every entry open now, or in another turn).
std::uint64_t GenerationOf(Tv8IsolateRec* owner, v8::Isolate* isolate,
                           v8::Local<v8::Context> context, v8::Local<v8::Promise> promise) {
    v8::Local<v8::Value> value;
    if (!promise->GetPrivate(context, KeyGeneration(owner, isolate)).ToLocal(&value) ||
        !value->IsNumber())
        return 0;
    return static_cast<std::uint64_t>(value.As<v8::Number>()->Value());
}

void SetGeneration(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Context> context,
                   v8::Local<v8::Promise> promise, std::uint64_t generation) {
    promise
        ->SetPrivate(context, KeyGeneration(owner, isolate),
                     v8::Number::New(isolate, static_cast<double>(generation)))
        .Check();
}

v8::Local<v8::Private> KeyResolved(Tv8IsolateRec* owner, v8::Isolate* isolate) {
    if (owner->chainKeyResolved.IsEmpty())
        owner->chainKeyResolved.Reset(isolate, v8::Private::New(isolate));
    return owner->chainKeyResolved.Get(isolate);
}

// Notes that the continuation of an await whose promise is APromise proves AUndecided (index +
// 1) as it runs. Kept beside the promises, found by their identity hash: a property written on
// every promise awaited while a function's end is not known yet would cost more than the rest of
// the await.
void TagAwait(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Promise> promise,
              std::size_t undecided) {
    Tv8IsolateRec::TChainAwaitTag tag;
    tag.promise.Reset(isolate, promise);
    tag.undecided = undecided;
    owner->chainAwaitTags.emplace(promise->GetIdentityHash(), std::move(tag));
}

// The undecided mark the continuation of APromise proves (0: none); each is read once.
std::size_t AwaitTagOf(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Promise> promise) {
    if (owner->chainAwaitTags.empty()) return 0;
    auto range = owner->chainAwaitTags.equal_range(promise->GetIdentityHash());
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.promise.Get(isolate) == promise) {
            const std::size_t undecided = it->second.undecided;
            owner->chainAwaitTags.erase(it);
            return undecided;
        }
    return 0;
}

// The open undecided mark whose function's promise APromise is (0: none).
std::size_t OwnOf(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Promise> promise) {
    for (std::size_t undecided : owner->chainOpenList)
        if (owner->chainUndecided[undecided - 1].own.Get(isolate) == promise) return undecided;
    return 0;
}

void Decide(Tv8IsolateRec* owner, std::size_t undecided, int how) {
    TChainUndecided& u = owner->chainUndecided[undecided - 1];
    if (u.decided != 0) return;
    u.decided = how;
    u.own.Reset();
    --owner->chainOpenUndecided;
    auto& open = owner->chainOpenList;
    open.erase(std::remove(open.begin(), open.end(), undecided), open.end());
    auto& tags = owner->chainAwaitTags;
    for (auto it = tags.begin(); it != tags.end();)
        it = it->second.undecided == undecided ? tags.erase(it) : std::next(it);
}

// The first open entry made after a promise marked AGeneration: the code that made the promise
// was running when it was made. The count of entries when none was.
std::size_t FirstEntryAfter(const TTurn& turn, std::uint64_t generation) {
    const auto& entries = turn.entries;
    return static_cast<std::size_t>(
        std::upper_bound(entries.begin(), entries.end(), generation,
                         [](std::uint64_t g, const TChainEntry& e) { return g < e.generation; }) -
        entries.begin());
}

// Forgets, from the top, the promises made with no parent that cannot be a running async
// function's own: settled ones, and ones with a handler (no code sees a running async
// function's promise before it first hands control back).
void CleanOpen(v8::Isolate* isolate, TTurn& turn) {
    while (!turn.open.empty()) {
        v8::Local<v8::Promise> top = turn.open.back().promise.Get(isolate);
        if (top->State() == v8::Promise::kPending && !top->HasHandler()) break;
        turn.open.pop_back();
    }
}

// Marks the code from here on as running in AKeep or in one of the priors of the entries from
// AFrom on, which the engine cannot tell apart; AOwn (when given) decides it later.
void MakeUndecided(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Context> context,
                   std::size_t from, v8::Local<v8::Promise> own, v8::Local<v8::Promise> await) {
    TTurn& turn = owner->chainTurn;
    TChainUndecided u;
    Flatten(owner, MarkOf(context), u.keep);
    for (std::size_t i = from; i < turn.entries.size(); ++i)
        Flatten(owner, turn.entries[i].prior, u.others);
    u.others.erase(std::remove_if(u.others.begin(), u.others.end(),
                                  [&](std::int64_t m) {
                                      return std::find(u.keep.begin(), u.keep.end(), m) !=
                                             u.keep.end();
                                  }),
                   u.others.end());
    if (u.others.empty()) return;
    if (!own.IsEmpty()) u.own.Reset(isolate, own);
    owner->chainUndecided.push_back(std::move(u));
    const std::size_t undecided = owner->chainUndecided.size();
    if (!own.IsEmpty()) {
        ++owner->chainOpenUndecided;
        owner->chainOpenList.push_back(undecided);
        TagAwait(owner, isolate, await, undecided);
    }
    SetMark(isolate, context, -static_cast<std::int64_t>(undecided));
}

// An async function suspended at an await whose own promise is AAwait: its caller goes on with
// the mark it had. The function is the innermost running one: the newest promise made with no
// parent that may still be a running async function's own, or, with none, one older than every
// entry of the turn.
void Suspended(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Context> context,
               v8::Local<v8::Promise> await) {
    TTurn& turn = owner->chainTurn;
    // The function's next continuation still proves what this reaction proves.
    if (turn.reaction) TagAwait(owner, isolate, await, turn.reaction);
    if (turn.entries.empty()) return;
    CleanOpen(isolate, turn);
    if (turn.open.empty()) {
        SetMark(isolate, context, turn.entries.front().prior);
        turn.entries.clear();
        return;
    }
    v8::Local<v8::Promise> own = turn.open.back().promise.Get(isolate);
    const std::size_t from = FirstEntryAfter(turn, turn.open.back().generation);
    turn.open.pop_back();
    // Made after that promise: over whichever function suspended.
    if (from < turn.entries.size()) {
        SetMark(isolate, context, turn.entries[from].prior);
        turn.entries.resize(from);
    }
    // Made before it: still open when it is the function's own; over when it is some other
    // promise still pending (`new Promise`) and an older function suspended.
    if (!turn.entries.empty()) MakeUndecided(owner, isolate, context, 0, own, await);
}

// Decides what waits for the next event: an await's promise (the engine has given it a handler
// by now) and a resolution of an undecided function's promise that was not its function's end.
void Settle(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Context> context) {
    TTurn& turn = owner->chainTurn;
    if (turn.proof) {
        Decide(owner, turn.proof, 2);
        turn.proof = 0;
    }
    if (turn.candidate.IsEmpty()) return;
    v8::Local<v8::Promise> made = turn.candidate.Get(isolate);
    turn.candidate.Reset();
    if (made->HasHandler()) Suspended(owner, isolate, context, made);
}

// Forgets what a turn knew, keeping its lists' room: every continuation starts and ends one.
void ClearTurn(TTurn& turn) {
    turn.entries.clear();
    turn.open.clear();
    if (!turn.candidate.IsEmpty()) turn.candidate.Reset();
    turn.reaction = 0;
    if (!turn.reactionPromise.IsEmpty()) turn.reactionPromise.Reset();
    turn.proof = 0;
    if (!turn.body.IsEmpty()) turn.body.Reset();
    turn.bodySteps = 0;
}

bool Quiet(const Tv8IsolateRec* owner) {
    const TTurn& turn = owner->chainTurn;
    return turn.entries.empty() && turn.candidate.IsEmpty() && !turn.proof && !turn.reaction &&
           owner->chainOpenUndecided == 0;
}

// The async generator whose body runs now, innermost (a step of another generator inside it runs
// no code of its body): the one whose step is the innermost running, or the one whose body this
// continuation runs. Empty when none.
v8::Local<v8::Object> RunningBody(Tv8IsolateRec* owner, v8::Isolate* isolate) {
    const TTurn& turn = owner->chainTurn;
    const std::size_t steps = owner->chainSteps.size();
    if (steps > turn.bodySteps) {
        const Tv8IsolateRec::TChainStep& top = owner->chainSteps.back();
        if (top.asyncGenerator.IsEmpty()) return v8::Local<v8::Object>();
        return top.asyncGenerator.Get(isolate);
    }
    if (!turn.body.IsEmpty() && steps == turn.bodySteps) return turn.body.Get(isolate);
    return v8::Local<v8::Object>();
}

// Drops the entries of a table kept beside objects whose object was collected (its weak handle
// is empty), whenever the table has doubled since the last drop: bounded work per entry.
template <class Table, class Entry, class Handle>
void DropCollected(Table& table, std::size_t& kept, Handle Entry::*handle) {
    if (table.size() < 2 * kept + 16) return;
    for (auto it = table.begin(); it != table.end();)
        it = (it->second.*handle).IsEmpty() ? table.erase(it) : std::next(it);
    kept = table.size();
}

// The promises an async generator's body made (its awaits' among them) and its requests'
// promises, kept beside them by identity hash until they are done with: a property written on
// each would cost every await of the body a change of the promise's shape.
void TagBodyPromise(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Promise> promise,
                    v8::Local<v8::Object> generator, bool request) {
    auto& table = owner->chainBodyPromises;
    // A promise collected before its reaction ran or it was resolved leaves an empty entry.
    DropCollected(table, owner->chainBodyPromisesKept, &Tv8IsolateRec::TChainBodyPromise::promise);
    Tv8IsolateRec::TChainBodyPromise tag;
    tag.promise.Reset(isolate, promise);
    tag.promise.SetWeak();
    tag.generator.Reset(isolate, generator);
    tag.request = request;
    table.emplace(promise->GetIdentityHash(), std::move(tag));
}

// The generator a promise of that table works for (empty: none), forgotten when AForget.
v8::Local<v8::Object> BodyOf(Tv8IsolateRec* owner, v8::Isolate* isolate,
                             v8::Local<v8::Promise> promise, bool forget, bool* request) {
    auto& table = owner->chainBodyPromises;
    if (table.empty()) return v8::Local<v8::Object>();
    auto range = table.equal_range(promise->GetIdentityHash());
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.promise.IsEmpty() || it->second.promise.Get(isolate) != promise) continue;
        v8::Local<v8::Object> generator = it->second.generator.Get(isolate);
        if (request) *request = it->second.request;
        if (forget) table.erase(it);
        return generator;
    }
    return v8::Local<v8::Object>();
}

// The mark of a generator's own (set once a scope opened in its body), kept beside it (weakly).
bool OwnMarkOf(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Object> generator,
               std::int64_t* mark) {
    auto& table = owner->chainGeneratorMarks;
    if (table.empty()) return false;
    auto range = table.equal_range(generator->GetIdentityHash());
    for (auto it = range.first; it != range.second; ++it)
        if (!it->second.generator.IsEmpty() && it->second.generator.Get(isolate) == generator) {
            *mark = it->second.mark;
            return true;
        }
    return false;
}

void SetOwnMark(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Object> generator,
                std::int64_t mark) {
    auto& table = owner->chainGeneratorMarks;
    const int hash = generator->GetIdentityHash();
    auto range = table.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (!it->second.generator.IsEmpty() && it->second.generator.Get(isolate) == generator) {
            it->second.mark = mark;
            return;
        }
    // A collected generator leaves an empty entry.
    DropCollected(table, owner->chainGeneratorMarksKept,
                  &Tv8IsolateRec::TChainGeneratorMark::generator);
    Tv8IsolateRec::TChainGeneratorMark entry;
    entry.generator.Reset(isolate, generator);
    entry.generator.SetWeak();
    entry.mark = mark;
    table.emplace(hash, std::move(entry));
}

// A request of an async generator answered (a yield, its end): a chain its own body entered and
// is still in is the generator's from now on, so that its later steps run in it whoever asks, as
// a synchronous generator's.
void RequestAnswered(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Context> context,
                     v8::Local<v8::Object> generator) {
    auto& entered = owner->chainEnteredBodies;
    for (auto it = entered.begin(); it != entered.end(); ++it) {
        if (it->generator.IsEmpty() || it->generator.Get(isolate) != generator) continue;
        const std::int64_t chain = it->chain;
        entered.erase(it);
        if (MarkOf(context) == chain) SetOwnMark(owner, isolate, generator, chain);
        return;
    }
}

// The promise resolved last in a chain, once its resolution is over: still pending, it is locked
// in to a thenable, and the job that calls the thenable's `then` runs in that chain. Only those
// carry the mark: writing one on every promise resolved in a chain would cost more than the
// rest of the hook together.
void ResolutionOver(Tv8IsolateRec* owner, v8::Isolate* isolate) {
    v8::Local<v8::Promise> promise = owner->chainResolved.Get(isolate);
    owner->chainResolved.Reset();
    if (promise->State() != v8::Promise::kPending) return;
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if (context.IsEmpty()) return;
    if (promise
            ->SetPrivate(context, KeyResolved(owner, isolate),
                         v8::Number::New(isolate, static_cast<double>(owner->chainResolvedMark)))
            .FromMaybe(false))
        owner->chainThenables = true;
}

void OnPromise(v8::PromiseHookType type, v8::Local<v8::Promise> promise,
               v8::Local<v8::Value> parent) {
    v8::Isolate* isolate = promise->GetIsolate();
    Tv8IsolateRec* owner = IsolateRecOf(isolate);
    if (!owner) return;
    if (!owner->chainResolved.IsEmpty()) ResolutionOver(owner, isolate);
    TTurn& turn = owner->chainTurn;
    switch (type) {
        case v8::PromiseHookType::kInit: {
            if (owner->chainAsyncSteps) {
                // An async generator's step makes its request's promise first, before its body
                // runs; a promise its body makes (an await's among them) continues the body.
                if (!owner->chainRequestFor.IsEmpty()) {
                    TagBodyPromise(owner, isolate, promise, owner->chainRequestFor.Get(isolate),
                                   true);
                    owner->chainRequestFor.Reset();
                } else {
                    v8::Local<v8::Object> body = RunningBody(owner, isolate);
                    if (!body.IsEmpty()) TagBodyPromise(owner, isolate, promise, body, false);
                }
            }
            if (Quiet(owner)) return;
            v8::Local<v8::Context> context = isolate->GetCurrentContext();
            if (context.IsEmpty()) return;
            Settle(owner, isolate, context);
            if (!turn.entries.empty() && !owner->chainNative)
                SetGeneration(owner, isolate, context, promise, turn.entries.back().generation);
            if (!parent.IsEmpty() && parent->IsPromise()) {
                if (!turn.entries.empty() || turn.reaction) turn.candidate.Reset(isolate, promise);
                return;
            }
            if (turn.entries.empty() || owner->chainNative) return;
            TChainPromise made;
            made.promise.Reset(isolate, promise);
            made.generation = turn.entries.back().generation;
            turn.open.push_back(std::move(made));
            break;
        }
        case v8::PromiseHookType::kResolve: {
            v8::Local<v8::Context> context = isolate->GetCurrentContext();
            if (context.IsEmpty()) return;
            // Resolved with a thenable, the promise stays pending and a job of the engine's
            // calls the thenable's `then` for it later: that call is this code's work. Which of
            // the two it was shows once the resolution is over, at the next event.
            if (const std::int64_t mark = MarkOf(context)) {
                owner->chainResolved.Reset(isolate, promise);
                owner->chainResolvedMark = mark;
            }
            if (owner->chainAsyncSteps) {
                bool request = false;
                v8::Local<v8::Object> generator = BodyOf(owner, isolate, promise, true, &request);
                if (!generator.IsEmpty() && request)
                    RequestAnswered(owner, isolate, context, generator);
            }
            if (Quiet(owner)) return;
            // The reaction's own promise is resolved with what it answered as it ends, after
            // its function's promise.
            if (turn.proof && !turn.reactionPromise.IsEmpty() &&
                turn.reactionPromise.Get(isolate) == promise)
                return;
            Settle(owner, isolate, context);
            if (owner->chainOpenUndecided) {
                if (const std::size_t undecided = OwnOf(owner, isolate, promise)) {
                    // Its function's end when nothing follows in the continuation.
                    if (turn.reaction == undecided)
                        turn.proof = undecided;
                    else
                        Decide(owner, undecided, 2);
                }
            }
            if (turn.entries.empty() || promise->HasHandler()) return;
            // An async function that ends without an await resolves its promise (made before
            // the entries its code made, and seen by no code yet); so does other code resolving
            // an older promise that has no handler yet.
            const std::uint64_t generation = GenerationOf(owner, isolate, context, promise);
            if (generation == Tv8IsolateRec::kChainNative) return;
            const std::size_t from = FirstEntryAfter(turn, generation);
            if (from >= turn.entries.size()) return;  // made in the innermost entry: not older
            if (generation >= turn.entries.front().generation) {
                // Made in this turn: a running function's own is the newest pending promise
                // made with no parent.
                CleanOpen(isolate, turn);
                if (turn.open.empty() || turn.open.back().promise.Get(isolate) != promise) return;
            }
            MakeUndecided(owner, isolate, context, from, v8::Local<v8::Promise>(),
                          v8::Local<v8::Promise>());
            break;
        }
        case v8::PromiseHookType::kBefore:
            // A continuation starts: the code of the turn before has handed control back, and
            // the engine set the continuation's own chain. A request a step was to make was
            // made by now (a termination may have cut the step short).
            ClearTurn(turn);
            owner->chainRequestFor.Reset();
            {
                v8::Local<v8::Context> context = isolate->GetCurrentContext();
                if (context.IsEmpty()) break;
                // A job queued before the first chain took none: what the job before it (that
                // entered the first chain) left set is not its chain.
                if (owner->chainBeforeFirst) SetMark(isolate, context, 0);
                // A promise resolved already and still pending is locked in to a thenable: this
                // is the job that calls its `then`, which runs in the chain that resolved it.
                v8::Local<v8::Value> resolved;
                if (owner->chainThenables && promise->State() == v8::Promise::kPending &&
                    promise->GetPrivate(context, KeyResolved(owner, isolate)).ToLocal(&resolved) &&
                    resolved->IsNumber()) {
                    SetMark(isolate, context,
                            static_cast<std::int64_t>(resolved.As<v8::Number>()->Value()));
                    break;
                }
                // A continuation of an async generator's body: a chain it enters is the
                // generator's (steps it takes itself are not its body).
                if (owner->chainAsyncSteps) {
                    v8::Local<v8::Object> generator =
                        BodyOf(owner, isolate, promise, true, nullptr);
                    if (!generator.IsEmpty()) {
                        turn.body.Reset(isolate, generator);
                        turn.bodySteps = owner->chainSteps.size();
                    }
                }
                if (owner->chainOpenUndecided) {
                    turn.reaction = AwaitTagOf(owner, isolate, promise);
                    if (turn.reaction) turn.reactionPromise.Reset(isolate, promise);
                }
            }
            break;
        case v8::PromiseHookType::kAfter: {
            // The continuation of an undecided function ended right after resolving its
            // promise: it was that function's own.
            if (turn.proof) Decide(owner, turn.proof, 1);
            // What runs next is no continuation of it. The engine leaves a chain its code
            // entered set, which the next reaction that took none would run in: no chain is
            // current between continuations.
            ClearTurn(turn);
            v8::Local<v8::Context> context = isolate->GetCurrentContext();
            if (!context.IsEmpty()) SetMark(isolate, context, 0);
            break;
        }
    }
}

// Runs after every job queued before the first chain was entered.
void FirstChainQueued(void* data) {
    static_cast<Tv8IsolateRec*>(data)->chainBeforeFirst = false;
}

// The function BindToChain makes: its data holds the callback and the mark to run it in.
void BoundCallback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> data = info.Data().As<v8::Array>();
    v8::Local<v8::Value> function, mark;
    if (!data->Get(context, 0).ToLocal(&function) || !data->Get(context, 1).ToLocal(&mark)) return;
    std::vector<v8::Local<v8::Value>> args(static_cast<std::size_t>(info.Length()));
    for (int i = 0; i < info.Length(); ++i) args[static_cast<std::size_t>(i)] = info[i];
    v8::Local<v8::Value> result;
    {
        TChainTurn turn(IsolateRecOf(isolate), context,
                        static_cast<std::int64_t>(mark.As<v8::Number>()->Value()), true);
        if (!function.As<v8::Function>()
                 ->Call(context, info.This(), info.Length(), args.data())
                 .ToLocal(&result))
            return;
    }
    info.GetReturnValue().Set(result);
}

// The steps of a context's generators (`next`, `throw`, `return` of its %GeneratorPrototype%),
// wrapped by an extension the engine runs in every context it makes, before any other code: a
// step runs in the generator's chain, and the caller goes on in its own. A scope opened in a step
// stays with the generator, its later steps included, whoever drives them (a coroutine runner
// steps it from its continuations, after the first step handed control back to the runner's
// caller). Until the isolate's first chain the wrapper only checks a flag and calls the engine's
// step, so that code that never opens a scope pays next to nothing; a step that was running when
// the first chain was entered settles as it ends, as if it had been wrapped from its start (no
// chain was current before it). Written as script, not as a native function: a native wrapper
// calls back into script for every step, which costs several times the step itself; the
// extension's functions print as native code and show in no stack trace, as the engine's own.
constexpr const char kStepsExtension[] = "quorvane/generator-steps";
constexpr const char kStepsSource[] = R"JS((function () {
  native function quorvaneStepBegin();
  native function quorvaneStepEnd();
  native function quorvaneStepLate();
  native function quorvaneStepsReady();
  const state = { on: false };
  const call = Function.prototype.call.bind(Function.prototype.call);
  const wrapSync = (steps, name) => {
    const step = steps[name];
    const wrapped = {
      [name](value) {
        if (state.on) {
          const token = quorvaneStepBegin(this);
          try {
            return call(step, this, value);
          } finally {
            quorvaneStepEnd(this, token);
          }
        }
        try {
          return call(step, this, value);
        } finally {
          if (state.on) quorvaneStepLate(this);
        }
      },
    }[name];
    Object.defineProperty(steps, name, { value: wrapped, writable: true, enumerable: false,
                                         configurable: true });
  };
  // An async generator's step answers its request's promise, which the end of the step marks.
  const wrapAsync = (steps, name) => {
    const step = steps[name];
    const wrapped = {
      [name](value) {
        let request;
        if (state.on) {
          const token = quorvaneStepBegin(this, true);
          try {
            return (request = call(step, this, value));
          } finally {
            quorvaneStepEnd(this, token, request);
          }
        }
        try {
          return (request = call(step, this, value));
        } finally {
          if (state.on) quorvaneStepLate(this, request);
        }
      },
    }[name];
    Object.defineProperty(steps, name, { value: wrapped, writable: true, enumerable: false,
                                         configurable: true });
  };
  const steps = Object.getPrototypeOf(function* () {}).prototype;
  const asyncSteps = Object.getPrototypeOf(async function* () {}).prototype;
  for (const name of ['next', 'throw', 'return']) {
    wrapSync(steps, name);
    wrapAsync(asyncSteps, name);
  }
  quorvaneStepsReady(state);
})();)JS";

v8::Local<v8::String> OnKey(v8::Isolate* isolate) {
    return v8::String::NewFromUtf8Literal(isolate, "on", v8::NewStringType::kInternalized);
}

// Settles a step that began with AFrame: entries made in it are the generator's, which keeps
// the mark they left; its caller goes back to the mark it had. An async generator's step
// (ARequest: the promise it answered) marks that promise as its generator's request.
void StepEnded(Tv8IsolateRec* owner, v8::Isolate* isolate, v8::Local<v8::Context> context,
               v8::Local<v8::Value> receiver, const Tv8IsolateRec::TChainStep& frame,
               v8::Local<v8::Value> request) {
    TTurn& turn = owner->chainTurn;
    const std::size_t depth = frame.depth;
    auto own = [&](std::int64_t mark) {
        if (receiver->IsObject()) SetOwnMark(owner, isolate, receiver.As<v8::Object>(), mark);
    };
    owner->chainRequestFor.Reset();
    const bool isAsync = receiver->IsObject() && request->IsPromise();
    if (isAsync) {
        // A step that began before the first chain made its request untold.
        if (request.As<v8::Promise>()->State() == v8::Promise::kPending &&
            BodyOf(owner, isolate, request.As<v8::Promise>(), false, nullptr).IsEmpty())
            TagBodyPromise(owner, isolate, request.As<v8::Promise>(), receiver.As<v8::Object>(),
                           true);
        // A step that began before the first chain: the entry its body made was not seen as
        // the body's, and the body's first await, which suspends it, ends the entries (its
        // continuation keeps their chain). They are the generator's, as a synchronous step's.
        if (frame.asyncGenerator.IsEmpty() && turn.entries.size() > depth &&
            (!depth || turn.entries[depth - 1].generation == frame.below))
            own(MarkOf(context));
    }
    Settle(owner, isolate, context);
    // An await inside the step that ended entries made before it leaves the mark it decided.
    if (turn.entries.size() < depth || (depth && turn.entries[depth - 1].generation != frame.below))
        return;
    if (turn.entries.size() > depth) {
        own(MarkOf(context));
        turn.entries.resize(depth);
        // The step's promises are no running async function's own now.
        turn.open.erase(
            std::remove_if(turn.open.begin(), turn.open.end(),
                           [&](const TChainPromise& p) { return p.generation > frame.generation; }),
            turn.open.end());
    }
    SetMark(isolate, context, frame.prior);
}

void StepBegin(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    Tv8IsolateRec* owner = IsolateRecOf(isolate);
    if (!owner || !owner->chainHook) return info.GetReturnValue().Set(-1);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    Settle(owner, isolate, context);
    Tv8IsolateRec::TChainStep frame;
    frame.prior = MarkOf(context);
    frame.depth = owner->chainTurn.entries.size();
    frame.below = frame.depth ? owner->chainTurn.entries[frame.depth - 1].generation : 0;
    frame.generation = owner->chainGeneration;
    if (info[0]->IsObject()) {
        v8::Local<v8::Object> generator = info[0].As<v8::Object>();
        std::int64_t own = 0;
        if (OwnMarkOf(owner, isolate, generator, &own)) SetMark(isolate, context, own);
        if (info[1]->IsTrue()) {
            owner->chainAsyncSteps = true;
            owner->chainRequestFor.Reset(isolate, generator);
            frame.asyncGenerator.Reset(isolate, generator);
        }
    }
    owner->chainSteps.push_back(std::move(frame));
    info.GetReturnValue().Set(static_cast<double>(owner->chainSteps.size() - 1));
}

void StepEnd(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    Tv8IsolateRec* owner = IsolateRecOf(isolate);
    if (!owner || !info[1]->IsNumber()) return;
    const double token = info[1].As<v8::Number>()->Value();
    // A step that a termination cut short never ended: an outer step's end drops its frame.
    if (token < 0 || token >= static_cast<double>(owner->chainSteps.size())) return;
    const auto index = static_cast<std::size_t>(token);
    const Tv8IsolateRec::TChainStep frame = std::move(owner->chainSteps[index]);
    owner->chainSteps.resize(index);
    StepEnded(owner, isolate, isolate->GetCurrentContext(), info[0], frame, info[2]);
}

// A step that began before the isolate's first chain and saw it entered.
void StepLate(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    Tv8IsolateRec* owner = IsolateRecOf(isolate);
    if (!owner || !owner->chainHook) return;
    if (info[1]->IsPromise()) owner->chainAsyncSteps = true;
    StepEnded(owner, isolate, isolate->GetCurrentContext(), info[0], Tv8IsolateRec::TChainStep(),
              info[1]);
}

// The context's flag: set now when the isolate has entered a chain already, else when it does.
void StepsReady(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    Tv8IsolateRec* owner = IsolateRecOf(isolate);
    if (!owner || !info[0]->IsObject()) return;
    v8::Local<v8::Object> state = info[0].As<v8::Object>();
    if (owner->chainHook) {
        state->Set(isolate->GetCurrentContext(), OnKey(isolate), v8::True(isolate))
            .FromMaybe(false);
        return;
    }
    auto& waiting = owner->chainStepStates;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [](const v8::Global<v8::Object>& g) { return g.IsEmpty(); }),
                  waiting.end());
    waiting.emplace_back(isolate, state);
    waiting.back().SetWeak();
}

// Sets the flag of every context that waits for the isolate's first chain.
void StepsOn(Tv8IsolateRec* owner, v8::Isolate* isolate) {
    for (v8::Global<v8::Object>& waiting : owner->chainStepStates) {
        if (waiting.IsEmpty()) continue;
        v8::Local<v8::Object> state = waiting.Get(isolate);
        state->Set(state->GetCreationContextChecked(), OnKey(isolate), v8::True(isolate))
            .FromMaybe(false);
    }
    owner->chainStepStates.clear();
}

class TStepsExtension : public v8::Extension {
  public:
    TStepsExtension() : v8::Extension(kStepsExtension, kStepsSource) { set_auto_enable(true); }

    v8::Local<v8::FunctionTemplate> GetNativeFunctionTemplate(v8::Isolate* isolate,
                                                              v8::Local<v8::String> name) override {
        v8::String::Utf8Value text(isolate, name);
        const std::string which(*text ? *text : "");
        v8::FunctionCallback callback = StepsReady;
        if (which == "quorvaneStepBegin")
            callback = StepBegin;
        else if (which == "quorvaneStepEnd")
            callback = StepEnd;
        else if (which == "quorvaneStepLate")
            callback = StepLate;
        return v8::FunctionTemplate::New(isolate, callback);
    }
};

}  // namespace

void RegisterChainExtension() {
    v8::RegisterExtension(std::make_unique<TStepsExtension>());
}

TChainTurn::TChainTurn(Tv8IsolateRec* owner, v8::Local<v8::Context> context, std::int64_t mark,
                       bool set) {
    if (!owner || context.IsEmpty()) return;
    owner_ = owner;
    context_ = context;
    // With no chain ever entered nothing is current (the turn may enter the first).
    if (!owner->chainHook) return;
    v8::Isolate* isolate = owner->isolate;
    Settle(owner, isolate, context);
    prior_ = MarkOf(context);
    std::swap(state_, owner->chainTurn);
    if (set && mark != prior_) SetMark(isolate, context, mark);
}

TChainTurn::~TChainTurn() {
    if (!owner_ || !owner_->chainHook) return;
    // What the turn's own code left to decide is decided with what is known now.
    if (owner_->chainTurn.proof) Decide(owner_, owner_->chainTurn.proof, 2);
    SetMark(owner_->isolate, context_, prior_);
    std::swap(state_, owner_->chainTurn);
}

void MarkNativePromise(Tv8IsolateRec* owner, v8::Local<v8::Context> context,
                       v8::Local<v8::Promise> promise) {
    if (owner) SetGeneration(owner, owner->isolate, context, promise, Tv8IsolateRec::kChainNative);
}

v8::MaybeLocal<v8::Function> BindToChain(v8::Local<v8::Context> context,
                                         v8::Local<v8::Function> function) {
    v8::Isolate* isolate = context->GetIsolate();
    Tv8IsolateRec* owner = IsolateRecOf(isolate);
    std::int64_t mark = 0;
    if (owner && owner->chainHook) {
        Settle(owner, isolate, context);
        mark = MarkOf(context);
    }
    v8::Local<v8::Value> parts[] = {function, v8::Number::New(isolate, static_cast<double>(mark))};
    v8::Local<v8::Array> data = v8::Array::New(isolate, parts, 2);
    return v8::Function::New(context, BoundCallback, data);
}

}  // namespace lib

using lib::IsolateRecOf;

Tv8AsyncChain v8_async_chain_current(Tv8Isolate owner) {
    Tv8AsyncChain result;
    if (!owner || !owner->chainHook) return result;
    v8::Isolate* isolate = owner->isolate;
    if (!isolate->InContext()) return result;
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    lib::Settle(owner, isolate, context);
    std::vector<std::uint64_t> chains;
    lib::AddChains(owner, lib::MarkOf(context), chains);
    if (chains.empty()) return result;
    result.chain = chains.front();
    result.others.assign(chains.begin() + 1, chains.end());
    return result;
}

std::int64_t v8_async_chain_capture(Tv8Isolate owner) {
    if (!owner || !owner->chainHook) return 0;
    v8::Isolate* isolate = owner->isolate;
    if (!isolate->InContext()) return 0;
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    lib::Settle(owner, isolate, context);
    return lib::MarkOf(context);
}

bool v8_async_chain_enter(Tv8Isolate owner, std::uint64_t chain) {
    if (!owner) return false;
    v8::Isolate* isolate = owner->isolate;
    if (!isolate->InContext()) return false;
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if (!owner->chainHook) {
        isolate->SetPromiseHook(&lib::OnPromise);
        owner->chainHook = true;
        lib::StepsOn(owner, isolate);
        // The jobs queued before now took no chain, and the end of the one running now (if
        // any) goes unseen: each runs in none, up to this mark in the queue.
        owner->chainBeforeFirst = true;
        v8::MicrotaskQueue* queue = context->GetMicrotaskQueue();
        if (queue)
            queue->EnqueueMicrotask(isolate, &lib::FirstChainQueued, owner);
        else
            isolate->EnqueueMicrotask(&lib::FirstChainQueued, owner);
    }
    lib::Settle(owner, isolate, context);
    // Entered by an async generator's own body: the generator's once its body answers a request
    // still in it.
    if (owner->chainAsyncSteps) {
        v8::Local<v8::Object> body = lib::RunningBody(owner, isolate);
        if (!body.IsEmpty()) {
            // Weakly: a generator dropped before it answers again is no one's concern.
            auto& entered = owner->chainEnteredBodies;
            entered.erase(std::remove_if(entered.begin(), entered.end(),
                                         [](const auto& e) { return e.generator.IsEmpty(); }),
                          entered.end());
            auto it = std::find_if(entered.begin(), entered.end(),
                                   [&](const auto& e) { return e.generator.Get(isolate) == body; });
            if (it == entered.end()) {
                entered.emplace_back();
                it = entered.end() - 1;
                it->generator.Reset(isolate, body);
                it->generator.SetWeak();
            }
            it->chain = static_cast<std::int64_t>(chain);
        }
    }
    Tv8IsolateRec::TChainEntry entry;
    entry.prior = lib::MarkOf(context);
    entry.generation = ++owner->chainGeneration;
    owner->chainTurn.entries.push_back(entry);
    lib::SetMark(isolate, context, static_cast<std::int64_t>(chain));
    return true;
}

}  // namespace qz
