// The script class "TransactionScope": scripts group server work into one server transaction by
// making a scope and ending it with "commit" or "rollback". Making one enters it as
// AsyncLocalStorage.enterWith enters a store, in the program's store of the engine host: it holds
// the rest of the synchronous run that made it and everything started from there (awaits,
// timers, ticks, the host's I/O callbacks), wherever the host carries a store. Scopes opened in
// a scope's flow nest as the levels of its transaction (only the outermost start and end reach
// the server); work started elsewhere, and its scopes, go in transactions of their own
// (TSession::OpenScriptScope). The first decisive end of the levels holds: a rollback at any
// level rolls the transaction back at once and ends every level, so that no end returns for an
// outcome a later end reverses (TSession::TScopeLevels).
//
// Used on the thread of the script context; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Interfaces/ITransaction.h"

namespace qz {

class TTransactionScopeJS : public Tv8BoundObject {
    QZ_CLASSINFO(TTransactionScopeJS)
  public:
    // A scope destroyed while it still holds the transaction commits it and ends its level (the
    // outermost level with another still open rolls back instead; a level another rolled back
    // sends nothing). A failure of that end is dropped: a destructor run by the script collector
    // has nobody to report to.
    ~TTransactionScopeJS() override;

    // Script `new TransactionScope()`: takes the session of the context and starts the
    // transaction of the scope current where it is called again (a level more), or a new one
    // where none is current, and enters the new scope for the rest of the calling code's run. A
    // failed start raises (the script sees an Error with the same message) and leaves no scope
    // behind. Raises EClientError when the context's engine has no client session.
    static Ref<TTransactionScopeJS> _new(Tv8Context* AContext, const String& AClassName,
                                         Tv8Handle AObject);
    // "commit" and "rollback": end the scope's level once; later calls do nothing. "rollback"
    // rolls the whole transaction back at once and ends every level of it; a level's commit
    // decides nothing unless it is the outermost, whose commit while another level is still
    // open rolls back and raises an Error naming that level. After another level rolled back,
    // "commit" raises an Error naming the scope that did and "rollback" does nothing; either
    // ends the level. A failure of the transport raises and the scope keeps its transaction. Saves
    // of records in the transaction still on their way ("saveAsync") are run to their end first
    // (SessionLayers' FinishSavesIn), so that they reach the server inside it. A scope ended by its
    // destructor (the collector) does not wait: the collector may not run saves and their events.
    void _commit();
    void _rollback();

    // The session's scope transaction while the scope is open; none once ended.
    Ref<ITransaction> Transaction() const { return fTransaction; }

    // What scripts see ("TransactionScope", a row of the export table): a constructor without
    // declaration, "commit" and "rollback".
    static void DescribeScript(TClassTemplateT<TTransactionScopeJS>& c);

  private:
    void End(bool ARollback);
    // Ends the scope's level in the session and lets go of the transaction and the opening.
    void LetGo();

    TSessionHandle fSession;
    TSession::TOpenedScope fScope;  // its number in the session
    Ref<ITransaction> fTransaction;
    // The opening of the scope transaction this scope is open in (SessionLayers.h), held until
    // the scope ends: records that joined the transaction in it count as outside any
    // transaction once every scope of the opening has ended.
    std::shared_ptr<const TScopeOpening> fOpening;
    // The words naming the scope in messages: where the script made it.
    String fPlace;
};

}  // namespace qz
