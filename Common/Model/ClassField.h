// One field (one column) of a data class: name and script name, data type and size, kind (plain
// data, lookup into another class, fixed value list, generated or calculated), flags, default
// value, display and format hints, and its place in the flattened field list of a class. The
// same objects describe the display fields inside a lookup. Persisted through its published
// properties; the definition files, the cached class files and the server's definitions carry
// fields in that shape.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Serialization/QzPersistent.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TClassFields;
class TClassFieldLookupDefinition;
class TClassFieldStaticLookupDefinition;

// What a column is to a data record: a system column, a value column, an access column.
enum class TClassFieldAttribute : std::uint8_t { faSystem, faValue, faAccess };
using TClassFieldAttributes = TSet<TClassFieldAttribute>;

// The operators a field of that data type offers in a condition (none offers brackets or the
// logged-in user).
TConditionOperators GetSupportConditionOperatorsByType(TFieldDataType ADataType);

// The type text of a data type ("Int" for dtInteger, empty for dtSpec); a code outside the table
// is a failed assertion.
String FieldDataTypeToText(TFieldDataType ADataType);
// The data type of a type text (compared ignoring case; the long forms "Boolean" and "Integer"
// are read too, the empty text is dtSpec); false when the text names no type.
bool FieldDataTypeFromText(StringView AText, TFieldDataType& ADataType);

// An item of a TClassFields, or a standalone field under a parent object (WithParent). Owns its
// lookup and fixed value list, both made on first request while the kind asks for them.
class TClassField : public TQzCollectionItem {
    QZ_CLASSINFO(TClassField)
  public:
    TClassField() : TClassField(nullptr) {}
    explicit TClassField(TCollection* ACollection);
    // A field in no collection, under AParent (not owned; must outlive the field).
    static std::unique_ptr<TClassField> WithParent(TObject* AParent);
    ~TClassField() override;

    // Published, in serialized order: source, name, jsName, label, kind, type, scale, size,
    // must, unique, readOnly, defaultValue, captionField, displayWidth, displayHeight,
    // formatEdit, formatDisplay, generator, visibility, attributes, description, hint,
    // staticLookUp, lookUp. Display fields inside a lookup leave out the top-level ones.
    static void Describe(ClassBuilder<TClassField>& b);

    // ---- virtual operations ----
    void Assign(const TPersistent* ASource) override;
    bool GetIsModified() const override;
    void SetIsModified(bool AValue) override;
    virtual TConditionOperators GetSupportConditionOperators() const;
    virtual void SetKind(TFieldKind AValue);
    // Adds the flags the name calls for (system, value, access columns); never removes one.
    virtual void CalcDefaultFieldAttributes();
    // Back to an unnamed Data field of no type; attribute flags, read-only flag, hint, source,
    // display sizes, formats and the fixed list stay.
    virtual void Empty();
    // Raises a plain Exception naming the first rule the field breaks.
    virtual void Verify();

    // ---- queries ----
    // The data-class name of the owning TClassFields; empty outside a collection.
    String GetDataClass() const;
    // The table the field comes from: its own source, else the owning class.
    String GetSource() const;
    // Source (without the fallback) + "." + name.
    String FullName() const { return fSource + u"." + fName; }
    const String& GetName() const { return fName; }
    const String& GetLabel() const { return fLabel; }
    const String& GetJavaScriptName() const { return fJavaScriptName; }
    // The dotted script path, or the script name when the path is empty.
    String GetJavaScriptPath() const;
    // The field whose lookup lists this one as a display field; null otherwise.
    TClassField* GetParentField() const;
    bool IsLookupChild() const { return GetParentField() != nullptr; }
    // The level set, else the parent field's + 1 for a display field, else 0.
    std::int32_t GetLevel() const;
    // The stored size; 0 for the types whose size is not reported.
    std::int32_t GetSize() const;
    std::int32_t GetScale() const { return fScale; }
    TFieldDataType GetDataType() const { return fDataType; }
    TFieldKind GetKind() const { return fKind; }
    String GetTypeName() const;
    const Variant& GetDefaultValue() const { return fDefaultValue; }
    const String& GetDescription() const { return fDescription; }
    bool GetCaptionField() const { return fCaptionField; }
    const String& GetFormatDisplay() const { return fFormatDisplay; }
    const String& GetFormatEdit() const { return fFormatEdit; }
    const String& GetDisplayWidth() const { return fDisplayWidth; }
    const String& GetDisplayHeight() const { return fDisplayHeight; }
    const String& GetGeneratorName() const { return fGeneratorName; }
    bool GetMust() const { return fMust; }
    bool GetUnique() const { return fUnique; }
    bool GetReadOnly() const { return fReadOnly; }
    const String& GetHint() const { return fHint; }
    bool GetIsReference() const { return fIsReference; }
    TFieldVisibility GetVisibilityFlags() const { return fVisibility; }
    TClassFieldAttributes GetAttributesFlags() const { return fAttributes; }
    // "[search,result,attribute]" for the set flags; "[]" for none.
    String GetVisibility() const;
    // Empty for exactly {faValue}; otherwise "[system,value,access]" for the set flags.
    String GetAttributes() const;

    bool IsSystem() const { return fAttributes.Contains(TClassFieldAttribute::faSystem); }
    bool IsValue() const { return fAttributes.Contains(TClassFieldAttribute::faValue); }
    bool IsAccess() const { return fAttributes.Contains(TClassFieldAttribute::faAccess); }
    bool IsLookup() const { return fKind == TFieldKind::LookUp; }
    bool IsStaticLookup() const { return fKind == TFieldKind::StaticLookUp; }
    bool IsAutoGenerated() const { return fKind == TFieldKind::AutoGenerated; }
    bool IsCalculated() const { return fKind == TFieldKind::Calculated; }
    bool IsBlob() const;
    bool IsLookupByReference() const;
    bool IsLookupNotByReference() const;
    bool IsListLookup() const;
    bool IsSearchLookup() const;
    bool IsMasterLookup() const;
    // A lookup into "SYS$DATA".
    bool IsDataLink() const;
    // Data fields of the types 2 to 13 carry edit and display formats.
    bool GetSupportsFormatting() const;

    // The owned lookup when there is one; else, for a LookUp field, a new one kept from then on;
    // else null. Owned by the field.
    TClassFieldLookupDefinition* GetLookUp() const;
    // The same for the fixed value list of a StaticLookUp field.
    TClassFieldStaticLookupDefinition* GetStaticLookUp() const;

    // ---- setters: store and mark modified on a change ----
    // Stores without comparing and without marking modified.
    void SetSource(const String& AValue) { fSource = AValue; }
    // Outside loading also recomputes the attribute flags for the new name.
    void SetName(const String& AValue);
    void SetJavaScriptName(const String& AValue);
    void SetJavaScriptPath(const String& AValue);
    void SetLabel(const String& AValue);
    // Maps the type text and stores it without marking modified; an unknown text is a failed
    // assertion and leaves the type.
    void SetTypeName(const String& AValue);
    // Resets the default value; Numeric gets size 18 and scale 4.
    void SetDataType(TFieldDataType AValue);
    void SetScale(std::int32_t AValue);
    // Kept only for Numeric, FixString, VarString, Password and HyperLink; other types store 0.
    void SetSize(std::int32_t AValue);
    void SetMust(bool AValue);
    void SetUnique(bool AValue);
    void SetReadOnly(bool AValue);
    void SetDefaultValue(const Variant& AValue);
    void SetCaptionField(bool AValue);
    // Display sizes compare ignoring case.
    void SetDisplayWidth(const String& AValue);
    void SetDisplayHeight(const String& AValue);
    void SetFormatEdit(const String& AValue);
    void SetFormatDisplay(const String& AValue);
    void SetGeneratorName(const String& AValue);
    // Flags named in the text ("search", "result", "attribute", case-sensitive containment).
    void SetVisibility(const String& AValue);
    void SetVisibilityFlags(TFieldVisibility AValue);
    // Empty text gives {faValue}; else flags named in the text ("system", "value", "access").
    void SetAttributes(const String& AValue);
    void SetAttributesFlags(TClassFieldAttributes AValue);
    void SetDescription(const String& AValue);
    void SetHint(const String& AValue);
    void SetLevel(std::int32_t AValue);
    void SetIsReference(bool AValue);

  private:
    friend class TClassFields;

    bool IsTopLevel() const { return !IsLookupChild(); }
    bool IsKindLookUp() const { return IsLookup(); }
    bool IsKindStaticLookUp() const { return IsStaticLookup(); }
    bool IsJsNameStored() const { return !fJavaScriptName.empty(); }

    TFieldDataType fDataType = dtSpec;
    Variant fDefaultValue;
    String fDescription;
    bool fCaptionField = false;
    String fFormatDisplay;
    String fDisplayWidth;
    String fDisplayHeight;
    String fFormatEdit;
    TFieldKind fKind = TFieldKind::Data;
    String fGeneratorName;
    mutable std::unique_ptr<TClassFieldLookupDefinition> fLookUp;
    bool fMust = false;
    bool fUnique = false;
    String fName;
    std::int32_t fScale = 0;
    std::int32_t fSize = 0;
    TFieldVisibility fVisibility;
    mutable std::unique_ptr<TClassFieldStaticLookupDefinition> fStaticLookUp;
    TClassFieldAttributes fAttributes{TClassFieldAttribute::faValue};
    bool fReadOnly = false;
    std::int32_t fLevel = -1;
    String fHint;
    String fLabel;
    String fSource;
    bool fIsReference = false;
    String fJavaScriptPath;
    String fJavaScriptName;
};

}  // namespace qz
