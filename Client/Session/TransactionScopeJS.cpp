#include "Client/Session/TransactionScopeJS.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/ScriptError.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TTransactionScopeJS, Tv8Object);

namespace {

// Saves of records made inside the scope and queries run in it, still on their way, reach the
// server in the scope's transaction, before its end: afterwards they would carry a finished
// transaction.
void FinishSavesIn(const Ref<ITransaction>& ATransaction) {
    if (const auto& finish = SessionLayers().FinishQueriesIn) finish(ATransaction.get());
    if (const auto& finish = SessionLayers().FinishSavesIn) finish(ATransaction.get());
}

// The records whose saves a rollback undid are told while the opening is still held, so that
// the record layer still knows them as saved in it.
void Ended(const Ref<ITransaction>& ATransaction, bool ARolledBack) {
    if (const auto& ended = SessionLayers().TransactionEnded)
        ended(ATransaction.get(), ARolledBack);
}

// Every level ends at once: only the end that brings the transaction to level 0 reaches the
// server.
void RollBackEveryLevel(ITransaction& ATransaction) {
    while (ATransaction.InTransaction()) ATransaction.Rollback();
}

// The words that name a scope in messages: where the script made it.
String PlaceOf(TSession& ASession) {
    const std::vector<TStackFrameInfo> frames = ASession.JSGetStackFrames(1);
    if (frames.empty()) return u"the scope opened by the program";
    const TStackFrameInfo& f = frames.front();
    return Format(u"the scope opened at %s:%d:%d", {f._source_url, f._line, f._column});
}

String RolledBackBy(const String& APlace) {
    return u"The transaction was rolled back by " + APlace;
}

}  // namespace

TTransactionScopeJS::~TTransactionScopeJS() {
    if (!fTransaction) return;
    TSession* session = TSession::TryFrom(fSession);
    try {
        // Rolled back by another level already: nothing is left to end. The outermost level
        // with another one still open rolls back, as its commit would: nobody decided for the
        // open level's work.
        if (fScope.Levels && fScope.Levels->RolledBack.empty()) {
            const bool othersOpen = fScope.Levels->Open.size() > 1;
            if (fScope.Levels->Outermost == fScope.Level && othersOpen) {
                TSession::ScriptScopeRolledBack(
                    fScope, RolledBackBy(fPlace) + u", let go while another level was open");
                RollBackEveryLevel(*fTransaction);
            } else {
                fTransaction->Commit();
            }
        } else if (!fScope.Levels) {
            fTransaction->Commit();
        }
    } catch (...) {
        // Runs from the collector or from the context's release: an exception may not leave.
    }
    if (session) session->ScriptScopeEnded(fScope, fTransaction.get());
}

Ref<TTransactionScopeJS> TTransactionScopeJS::_new(Tv8Context* AContext, const String&, Tv8Handle) {
    TSession* session = AContext ? TSession::TryFrom(AContext->Session()) : nullptr;
    if (!session)
        throw EClientError(u"TTransactionScopeJS", u"_new", -1, esError,
                           u"A transaction scope needs a client session");
    Ref<TTransactionScopeJS> scope = AContext->New<TTransactionScopeJS>();
    scope->fPlace = PlaceOf(*session);
    // Held only once started: a scope whose start failed must not end the level of another.
    // A scope opened where one is open is a level more of it and shares its opening; one opened
    // where none is opens a transaction of its own.
    TSession::TScriptScope opened;
    scope->fScope = session->OpenScriptScope(opened, scope->fPlace);
    scope->fSession = AContext->Session();
    scope->fTransaction = opened.Transaction;
    scope->fOpening = std::move(opened.Opening);
    return scope;
}

void TTransactionScopeJS::_commit() {
    End(false);
}

void TTransactionScopeJS::_rollback() {
    End(true);
}

void TTransactionScopeJS::LetGo() {
    Ref<ITransaction> ended = std::move(fTransaction);
    if (TSession* session = TSession::TryFrom(fSession))
        session->ScriptScopeEnded(fScope, ended.get());
    fOpening.reset();
}

void TTransactionScopeJS::End(bool ARollback) {
    if (!fTransaction) return;
    const std::shared_ptr<TSession::TScopeLevels>& levels = fScope.Levels;
    // Another level rolled the transaction back: this level is over. A rollback agrees and
    // does nothing; a commit contradicts it and raises.
    if (levels && !levels->RolledBack.empty()) {
        const String error = levels->RolledBack;
        LetGo();
        if (!ARollback) throw Exception(error);
        return;
    }
    // The outermost level's commit while a level opened in it is still open (in another flow,
    // or not ended yet in this one): the open level's work was never decided, so nothing is
    // committed; the transaction rolls back and the commit raises, naming the open level.
    String openLevel;
    if (!ARollback && levels && levels->Outermost == fScope.Level)
        for (const auto& level : levels->Open)
            if (level.first != fScope.Level) {
                openLevel = level.second;
                break;
            }
    if (ARollback || !openLevel.empty()) {
        FinishSavesIn(fTransaction);
        // Marked before the requests: saves lined up in a level still open raise from now on.
        TSession::ScriptScopeRolledBack(
            fScope, openLevel.empty() ? RolledBackBy(fPlace)
                                      : RolledBackBy(fPlace) + u", whose commit came while " +
                                            openLevel + u" was still open");
        RollBackEveryLevel(*fTransaction);
        Ended(fTransaction, true);
        LetGo();
        if (!openLevel.empty())
            throw Exception(u"The transaction was rolled back, not committed: " + openLevel +
                            u", a level of it, is still open");
        return;
    }
    FinishSavesIn(fTransaction);
    fTransaction->Commit();
    Ended(fTransaction, false);
    LetGo();
}

void TTransactionScopeJS::DescribeScript(TClassTemplateT<TTransactionScopeJS>& c) {
    c.NewWith<>(&TTransactionScopeJS::_new)
        .Function(u"commit", &TTransactionScopeJS::_commit, u"commit(): void")
        .Function(u"rollback", &TTransactionScopeJS::_rollback, u"rollback(): void");
}

}  // namespace qz
