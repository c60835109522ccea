#include "Client/Session/TransactionScopeJS.h"

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/BaseError.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TTransactionScopeJS, Tv8Object);

TTransactionScopeJS::~TTransactionScopeJS() {
    if (!fTransaction) return;
    try {
        fTransaction->Commit();
    } catch (...) {
        // Runs from the collector or from the context's release: an exception may not leave.
    }
    if (TSession* session = TSession::TryFrom(fSession))
        session->ScriptScopeEnded(fScope, fTransaction.get());
}

Ref<TTransactionScopeJS> TTransactionScopeJS::_new(Tv8Context* AContext, const String&, Tv8Handle) {
    TSession* session = AContext ? TSession::TryFrom(AContext->Session()) : nullptr;
    if (!session)
        throw EClientError(u"TTransactionScopeJS", u"_new", -1, esError,
                           u"A transaction scope needs a client session");
    Ref<TTransactionScopeJS> scope = AContext->New<TTransactionScopeJS>();
    // Held only once started: a scope whose start failed must not end the level of another.
    // A scope opened where one is open is a level more of it and shares its opening; one opened
    // where none is opens a transaction of its own.
    TSession::TScriptScope opened;
    scope->fScope = session->OpenScriptScope(opened);
    scope->fSession = AContext->Session();
    scope->fTransaction = opened.Transaction;
    scope->fOpening = std::move(opened.Opening);
    return scope;
}

namespace {

// Saves of records made inside the scope and still on their way reach the server in the
// scope's transaction, before its end: afterwards they would carry a finished transaction.
void FinishSavesIn(const Ref<ITransaction>& ATransaction) {
    if (const auto& finish = SessionLayers().FinishSavesIn) finish(ATransaction.get());
}

// The records whose saves a rollback undid are told while the opening is still held, so that
// the record layer still knows them as saved in it.
void Ended(const Ref<ITransaction>& ATransaction, bool ARolledBack) {
    if (const auto& ended = SessionLayers().TransactionEnded)
        ended(ATransaction.get(), ARolledBack);
}

}  // namespace

void TTransactionScopeJS::_commit() {
    End(false);
}

void TTransactionScopeJS::_rollback() {
    End(true);
}

void TTransactionScopeJS::End(bool ARollback) {
    if (!fTransaction) return;
    FinishSavesIn(fTransaction);
    if (ARollback)
        fTransaction->Rollback();
    else
        fTransaction->Commit();
    Ref<ITransaction> ended = std::move(fTransaction);
    Ended(ended, ARollback);
    if (TSession* session = TSession::TryFrom(fSession))
        session->ScriptScopeEnded(fScope, ended.get());
    fOpening.reset();
}

void TTransactionScopeJS::DescribeScript(TClassTemplateT<TTransactionScopeJS>& c) {
    c.NewWith<>(&TTransactionScopeJS::_new)
        .Function(u"commit", &TTransactionScopeJS::_commit, u"commit(): void")
        .Function(u"rollback", &TTransactionScopeJS::_rollback, u"rollback(): void");
}

}  // namespace qz
