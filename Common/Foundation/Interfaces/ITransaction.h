// Transactions of a session: a server-side transaction and the queries, statements and schema
// work run inside it. Implemented by TTransaction and TTransactions of the transport.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

// Start, Commit and Rollback return nothing, so a caller learns the state from InTransaction.
// Queries, procedures and SQL run through the same object that is later committed or rolled back.
class ITransaction : public virtual IBaseInterface {
  public:
    virtual std::int64_t ID() = 0;
    virtual String Name() = 0;
    virtual bool InTransaction() = 0;
    virtual void Start() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual Ref<IQuery> Query() = 0;
    // The table is given by its name here and by its data class in the next overload; storages,
    // alias and security check are passed alike in both.
    virtual Ref<IQuery> Query(const TStorageArray& AStorages, const String& ATable,
                              const String& AAlias, bool ACheckSecurity) = 0;
    virtual Ref<IQuery> Query(const TStorageArray& AStorages, const Ref<IDataClass>& ADataClass,
                              const String& AAlias, bool ACheckSecurity) = 0;
    virtual Ref<IData> ExecuteProcedure(const TStorageArray& AStorages, const String& AProcedure,
                                        const Ref<IParameters>& AParams) = 0;
    // Takes the parameters as records in a vector, for callers that hold no IParameters object.
    virtual Ref<IData> ExecuteProcedure(const TStorageArray& AStorages, const String& AProcedure,
                                        const std::vector<TParameterRec>& AParams) = 0;
    virtual Ref<IData> ExecuteSQL(const TStorageArray& AStorages, const String& ASQL,
                                  const Ref<IParameters>& AParams) = 0;
    virtual Ref<IData> ExecuteSQL(const TStorageArray& AStorages, const String& ASQL,
                                  const std::vector<TParameterRec>& AParams) = 0;
    // Works on one storage, where the query and execute calls take an array of them.
    virtual Ref<ISchema> Schema(const Ref<IStorage>& AStorage,
                                const Ref<IDataClass>& ADataClass) = 0;
};

class ITransactions : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<ITransaction> Get(std::int32_t index) = 0;
    // Looks up by the 64-bit number that ITransaction::ID returns, not by the 32-bit position that
    // Get takes; the two must not be mixed.
    virtual Ref<ITransaction> GetByID(std::int64_t AID) = 0;
    virtual void Append(const Ref<ITransaction>& ATransaction) = 0;
    virtual void Remove(const Ref<ITransaction>& ATransaction) = 0;
};

}  // namespace qz
