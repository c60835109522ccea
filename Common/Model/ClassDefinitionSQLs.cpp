/*
 * Holds the SQL texts of a data class and notices when they are replaced. The statement lists are
 * constant shared arrays, so a change is found by comparing pointers, and a copy can share its
 * source's arrays. All three list setters end in SetArray, which keeps the pointers from ever
 * being null.
 */
#include "Common/Model/ClassDefinitionSQLs.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TClassDefinitionSQLs, TQzPersistent);

void TClassDefinitionSQLs::Describe(ClassBuilder<TClassDefinitionSQLs>& b) {
    using T = TClassDefinitionSQLs;
    b.Prop("Select", &T::GetSelect, &T::SetSelect);
    // The arrays travel as variant arrays of texts; reading one makes a new array.
    b.Prop("Insert", &T::GetInsert, static_cast<void (T::*)(const TStatements&)>(&T::SetInsert));
    b.Prop("Update", &T::GetUpdate, static_cast<void (T::*)(const TStatements&)>(&T::SetUpdate));
    b.Prop("Delete", &T::GetDelete, static_cast<void (T::*)(const TStatements&)>(&T::SetDelete));
}

// The base part is copied first, whatever the source is. The arrays are shared and not duplicated,
// which works because their statements are constant: a later setter on either object swaps its own
// pointer only.
void TClassDefinitionSQLs::Assign(const TPersistent* ASource) {
    TQzPersistent::Assign(ASource);
    if (auto* src = dynamic_cast<const TClassDefinitionSQLs*>(ASource)) {
        fSelect = src->fSelect;
        fInsert = src->fInsert;
        fUpdate = src->fUpdate;
        fDelete = src->fDelete;
    }
}

void TClassDefinitionSQLs::Clear() {
    SetSelect(String());
    SetInsert(None());
    SetUpdate(None());
    SetDelete(None());
}

void TClassDefinitionSQLs::SetSelect(const String& AValue) {
    if (fSelect == AValue) return;
    fSelect = AValue;
    SetIsModified(true);
}

void TClassDefinitionSQLs::SetArray(std::shared_ptr<const TStatements>& ATarget,
                                    std::shared_ptr<const TStatements> AValue) {
    // The getters dereference the array without a test, so null is turned into the common empty
    // array.
    if (!AValue) AValue = None();
    // Clearing a list that already holds the common empty array therefore changes nothing.
    if (ATarget == AValue) return;
    ATarget = std::move(AValue);
    SetIsModified(true);
}

void TClassDefinitionSQLs::SetInsert(std::shared_ptr<const TStatements> AValue) {
    SetArray(fInsert, std::move(AValue));
}

void TClassDefinitionSQLs::SetUpdate(std::shared_ptr<const TStatements> AValue) {
    SetArray(fUpdate, std::move(AValue));
}

void TClassDefinitionSQLs::SetDelete(std::shared_ptr<const TStatements> AValue) {
    SetArray(fDelete, std::move(AValue));
}

}  // namespace qz
