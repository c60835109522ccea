// The SQL texts a custom data class defines: one select statement and lists of insert, update
// and delete statements. The query object carries the same texts under "sql".
#pragma once

#include <memory>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Serialization/QzPersistent.h"

namespace qz {

class TClassDefinitionSQLs : public TQzPersistent {
    QZ_CLASSINFO(TClassDefinitionSQLs)
  public:
    using TStatements = std::vector<String>;

    TClassDefinitionSQLs() = default;
    explicit TClassDefinitionSQLs(TObject* AParent) : TQzPersistent(AParent) {}

    // Published, in order: Select, Insert, Update, Delete.
    static void Describe(ClassBuilder<TClassDefinitionSQLs>& b);

    void Assign(const TPersistent* ASource) override;
    // Empties all four through their setters.
    void Clear();

    const String& GetSelect() const { return fSelect; }
    const TStatements& GetInsert() const { return *fInsert; }
    const TStatements& GetUpdate() const { return *fUpdate; }
    const TStatements& GetDelete() const { return *fDelete; }
    // Stores and marks modified on an exact change.
    void SetSelect(const String& AValue);
    // The lists are shared arrays: setting one marks modified unless it is the very array held
    // (a new array with the same statements still counts as a change).
    void SetInsert(std::shared_ptr<const TStatements> AValue);
    void SetUpdate(std::shared_ptr<const TStatements> AValue);
    void SetDelete(std::shared_ptr<const TStatements> AValue);
    void SetInsert(const TStatements& AValue) { SetInsert(Share(AValue)); }
    void SetUpdate(const TStatements& AValue) { SetUpdate(Share(AValue)); }
    void SetDelete(const TStatements& AValue) { SetDelete(Share(AValue)); }
    const std::shared_ptr<const TStatements>& InsertArray() const { return fInsert; }
    const std::shared_ptr<const TStatements>& UpdateArray() const { return fUpdate; }
    const std::shared_ptr<const TStatements>& DeleteArray() const { return fDelete; }

  private:
    static std::shared_ptr<const TStatements> Share(const TStatements& AValue) {
        return std::make_shared<const TStatements>(AValue);
    }
    static std::shared_ptr<const TStatements> None() {
        static const auto empty = std::make_shared<const TStatements>();
        return empty;
    }
    void SetArray(std::shared_ptr<const TStatements>& ATarget,
                  std::shared_ptr<const TStatements> AValue);

    String fSelect;
    std::shared_ptr<const TStatements> fInsert = None();
    std::shared_ptr<const TStatements> fUpdate = None();
    std::shared_ptr<const TStatements> fDelete = None();
};

}  // namespace qz
