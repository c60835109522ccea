// The field list of a class definition and of every lookup, and the flattening of fields into
// the normalised list of a data class (lookup display fields expanded into fields of their own,
// base-class fields first, version fields of document classes and access fields of monitored
// classes appended). The definition files beside the program ("storages.fields", ...) are field
// lists saved on their own.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Serialization/QzPersistent.h"
#include "Common/Model/ClassField.h"

namespace qz {

class IDataClass;

// Owns its fields. Its item list is always named "fields" in the serialized forms, so a list
// saved on its own reads <fields><field0>... and a list held by a property the same.
class TClassFields : public TQzCollection<TClassField>, public ISerialization {
    QZ_CLASSINFO(TClassFields)
  public:
    TClassFields() : TClassFields(static_cast<TObject*>(nullptr)) {}
    explicit TClassFields(const String& ADataClass);
    explicit TClassFields(TObject* AParent);

    using TQzCollection<TClassField>::Add;
    // Appends a field with these members set directly: no setter runs, so the field is not
    // marked modified and keeps the attribute flags {faValue}. A position from 0 to Count - 1
    // moves the new field there.
    TClassField* Add(const String& AName, const String& AJsName, const String& ALabel,
                     TFieldKind AKind, TFieldDataType ADataType, const Variant& ADefaultValue,
                     std::int32_t ASize, std::int32_t AScale, bool AMust, bool AUnique,
                     std::int32_t APosition, TFieldVisibility AVisibility,
                     const String& ADescription, bool ACaptionField, const String& ASource);
    // Appends a copy of AField.
    TClassField* Add(const TClassField* AField);

    void Assign(const TPersistent* ASource) override;
    // Marking the display fields of a lookup modified also drops the lookup's flattened copy.
    void SetIsModified(bool AValue) override;

    // The name of the data class the fields belong to, the fallback source of every field.
    const String& GetDataClass() const { return fDataClass; }
    void SetDataClass(const String& AValue) { fDataClass = AValue; }

    // Deletes the first field of that name (ignoring case); nothing when there is none.
    void Delete(const String& AName);
    using TCollection::Delete;

    // Names compare ignoring case, script names exactly, full names (source.name) ignoring case.
    std::int32_t IndexOfName(StringView AName) const;
    TClassField* ByName(StringView AName) const;
    std::int32_t IndexOfJsName(StringView AJsName) const;
    TClassField* ByJsName(StringView AJsName) const;
    std::int32_t IndexOfFullName(StringView AFullName) const;
    TClassField* ByFullName(StringView AFullName) const;
    // The first field with the caption flag.
    std::int32_t IndexOfCaptionField() const;
    TClassField* CaptionField() const;
    String CaptionFieldName() const;

    void CalcDefaultFieldAttributes();
    // Verifies every field in order; the first failure propagates.
    void Verify();

    // The XML form: read with {soXML}, written without defaults and empty values.
    void LoadFromFile(const String& AFileName);
    void SaveToFile(const String& AFileName);

    // Appends the flattened fields of ASource to ATarget: every field copied, and the display
    // fields of lookups that are not system columns expanded after it, one level deeper. An
    // empty class name is a failed assertion.
    static void NormalizeFields(const String& AClassName, const TClassFields* ASource,
                                TClassFields* ATarget);

    // ---- ISerialization ----
    String _MapProperty(const String& AName, bool AWriting) override;

  private:
    String fDataClass;
};

// The complete flat field list of a data class, owned by the caller: the base class's
// normalised list, the class's own fields flattened, then the version fields of a document
// class and the access fields of a class whose record access is monitored, unless declared.
std::unique_ptr<TClassFields> CreateNormalizedFields(IDataClass* ADataClass);

}  // namespace qz
