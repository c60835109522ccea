// A whole data class with its definition and flags: the form in which packages carry a class
// and in which a data class exports and imports its metadata (XML text).
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Model/ClassDefinition.h"

namespace qz {

// A plain object: no parent, loading state or modified flag; the setters only store.
class TDataClassPersistence : public TObject {
    QZ_CLASSINFO(TDataClassPersistence)
  public:
    TDataClassPersistence();
    ~TDataClassPersistence() override;

    // Published, in order, all always written: category, name, jsName, base, label,
    // description, type, definition, icon, then the flags hasSecurity ... isValid. Every flag
    // declares the default false except isValid (true), so a text without isValid reads true.
    static void Describe(ClassBuilder<TDataClassPersistence>& b);

    // Reads the XML text with {soPreferText, soXML}.
    void FromString(const String& AText);
    // Writes it with {soPreferText, soIgnoreDefaults, soIgnoreEmptyValues, soXML}.
    String ToString();

    TClassDefinition* Definition() const { return fDefinition.get(); }

    String fBase;
    String fName;
    String fJSName;
    String fLabel;
    String fDescription;
    String fCategory;
    String fIcon;
    std::int32_t fType = 1;  // 1 data class, 2 document class
    bool fIsDontCheckSQL = false;
    bool fIsUseRecycleBin = false;
    bool fIsMemoryClass = false;
    bool fIsCustomClass = false;
    bool fHasSecurity = false;
    bool fIsCompressFiles = false;
    bool fIsValid = false;
    bool fIsForDeletition = false;
    bool fIsMonitorUserAccess = false;
    bool fIsLogChanges = false;
    bool fHasDetails = false;
    bool fHasRecordIntegrity = false;
    bool fHasFileIntegrity = false;
    bool fIsEncryptFiles = false;

  private:
    std::unique_ptr<TClassDefinition> fDefinition;
};

}  // namespace qz
