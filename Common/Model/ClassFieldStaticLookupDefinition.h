// The fixed value list of a StaticLookUp field: the values offered, each with a label and an
// image name, and whether only the listed values are allowed.
#pragma once

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Serialization/QzPersistent.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TClassField;

// One value of the list.
class TClassFieldStaticLookupItem : public TQzCollectionItem {
    QZ_CLASSINFO(TClassFieldStaticLookupItem)
  public:
    TClassFieldStaticLookupItem() = default;
    explicit TClassFieldStaticLookupItem(TCollection* ACollection)
        : TQzCollectionItem(ACollection) {}

    // Published, in order: value, label, image.
    static void Describe(ClassBuilder<TClassFieldStaticLookupItem>& b);

    void Assign(const TPersistent* ASource) override;

    const Variant& GetValue() const { return fValue; }
    const String& GetLabel() const { return fLabel; }
    const String& GetImage() const { return fImage; }
    // Always stores; marks modified when the type or the value differs.
    void SetValue(const Variant& AValue);
    void SetLabel(const String& AValue);
    void SetImage(const String& AValue);

    // The field that owns the list holding this item; null outside one.
    TClassField* GetParent() const;

  private:
    Variant fValue;
    String fLabel;
    String fImage;
};

class TClassFieldStaticLookupValues : public TQzCollection<TClassFieldStaticLookupItem> {
    QZ_CLASSINFO(TClassFieldStaticLookupValues)
  public:
    explicit TClassFieldStaticLookupValues(TObject* AParent = nullptr)
        : TQzCollection<TClassFieldStaticLookupItem>(AParent) {}
};

// Owned by its field (the parent).
class TClassFieldStaticLookupDefinition : public TQzPersistent {
    QZ_CLASSINFO(TClassFieldStaticLookupDefinition)
  public:
    TClassFieldStaticLookupDefinition() : TClassFieldStaticLookupDefinition(nullptr) {}
    explicit TClassFieldStaticLookupDefinition(TObject* AParent);

    // Published, in order: values (the list), fixed (default true).
    static void Describe(ClassBuilder<TClassFieldStaticLookupDefinition>& b);

    void Assign(const TPersistent* ASource) override;

    TClassFieldStaticLookupValues* GetValues() const { return fValues.get(); }
    bool GetFixed() const { return fFixed; }
    void SetFixed(bool AValue);
    // The first item whose value equals AValue (compared by value, across variant types where
    // both sides convert); null when none does.
    TClassFieldStaticLookupItem* ByValue(const Variant& AValue) const;

  private:
    bool fFixed = true;
    std::unique_ptr<TClassFieldStaticLookupValues> fValues;
};

}  // namespace qz
