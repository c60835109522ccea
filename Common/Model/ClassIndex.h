// The indices of a data class: a name, the field names in index order and whether the values
// must be unique. The table name is given by the owning list and is not persisted.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Serialization/QzPersistent.h"
#include "Common/Foundation/Core/StringList.h"

namespace qz {

class TClassIndex : public TQzCollectionItem {
    QZ_CLASSINFO(TClassIndex)
  public:
    TClassIndex() : TClassIndex(nullptr) {}
    explicit TClassIndex(TCollection* ACollection);
    ~TClassIndex() override;

    // Published, in order: name, fieldsText (the names as comma text), unique.
    static void Describe(ClassBuilder<TClassIndex>& b);

    // From another index: name, unique flag and field names; not the table name.
    void Assign(const TPersistent* ASource) override;
    // Raises "Index must have name!", then "Index must be created on at least one field!".
    virtual void Verify();

    const String& GetName() const { return fName; }
    bool GetUnique() const { return fUnique; }
    const String& GetTableName() const { return fTableName; }
    // The owned list of names, in index order.
    TStringList* GetFields() const { return fFields.get(); }
    // Copies the names without marking modified.
    void SetFields(const TStrings& AValue);
    // Names joined by ","; a name holding a blank, comma, quote or control character is quoted.
    String GetFieldsText() const;
    // Replaces the names (split at commas and at blanks outside quotes); always marks modified.
    void SetFieldsText(const String& AValue);
    void SetName(const String& AValue);
    void SetUnique(bool AValue);
    void SetTableName(const String& AValue) { fTableName = AValue; }

  private:
    std::unique_ptr<TStringList> fFields;
    String fName;
    String fTableName;
    bool fUnique = false;
};

class TClassIndices : public TQzCollection<TClassIndex> {
    QZ_CLASSINFO(TClassIndices)
  public:
    explicit TClassIndices(TObject* AParent = nullptr) : TQzCollection<TClassIndex>(AParent) {}

    // Appends a new index carrying the list's table name.
    TClassIndex* Add();
    // Deletes the first index of that name (ignoring case); nothing when there is none.
    void Delete(const String& AName);
    using TCollection::Delete;
    // The first index of that name (ignoring case), or null.
    TClassIndex* GetByName(StringView AName) const;
    const String& GetTableName() const { return fTableName; }
    // Stores the name and gives it to every index.
    void SetTableName(const String& AValue);
    // Verifies every index in order.
    virtual void Verify();

  private:
    String fTableName;
};

}  // namespace qz
