// The script class "TransactionScope": scripts group server work into one server transaction by
// making a scope and ending it with "commit" or "rollback". A scope holds the work of the code
// that opened it: its async call chain (what it runs, its awaits, the promises it chains, the
// callbacks it registers), as Node's AsyncLocalStorage carries a store. The scopes one chain opens
// nest as the levels of one transaction (only the outermost start and end reach the server);
// another chain's work, and its scopes, go in transactions of their own
// (TSession::OpenScriptScope).
//
// Used on the thread of the script context; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Interfaces/ITransaction.h"

namespace qz {

class TTransactionScopeJS : public Tv8BoundObject {
    QZ_CLASSINFO(TTransactionScopeJS)
  public:
    // A scope destroyed while it still holds the transaction commits it. A failure of that
    // commit is dropped: a destructor run by the script collector has nobody to report to.
    ~TTransactionScopeJS() override;

    // Script `new TransactionScope()`: takes the session of the context and starts the open
    // scope transaction of the calling chain again, or a new one for a chain with none open. A
    // failed start raises (the script sees an Error with the same message) and leaves no scope
    // behind. Raises EClientError when the context's engine has no client session.
    static Ref<TTransactionScopeJS> _new(Tv8Context* AContext, const String& AClassName,
                                         Tv8Handle AObject);
    // "commit" and "rollback": end the transaction once; later calls do nothing. A failure
    // raises and the scope keeps its transaction. Saves of records in the transaction still on
    // their way ("saveAsync") are run to their end first (SessionLayers' FinishSavesIn), so that
    // they reach the server inside it. A scope ended by its destructor (the collector) does not
    // wait: the collector may not run saves and their events.
    void _commit();
    void _rollback();

    // The session's scope transaction while the scope is open; none once ended.
    Ref<ITransaction> Transaction() const { return fTransaction; }

    // What scripts see ("TransactionScope", a row of the export table): a constructor without
    // declaration, "commit" and "rollback".
    static void DescribeScript(TClassTemplateT<TTransactionScopeJS>& c);

  private:
    void End(bool ARollback);

    TSessionHandle fSession;
    std::uint64_t fChain = 0;  // the chain whose scope this is a level of
    Ref<ITransaction> fTransaction;
    // The opening of the scope transaction this scope is open in (SessionLayers.h), held until
    // the scope ends: records that joined the transaction in it count as outside any
    // transaction once every scope of the opening has ended.
    std::shared_ptr<const TScopeOpening> fOpening;
};

}  // namespace qz
