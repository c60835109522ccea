/*
 * Converts a data class's metadata to and from XML text through a single table of published
 * properties. Describe binds the text names to members, and FromString and ToString pass the
 * object to the generic serializer, so a member missing from Describe takes no part in either
 * direction.
 */
#include "Common/Model/DataClassPersistence.h"

#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDataClassPersistence, TObject);

// The definition exists from the start, so Definition() is not null even before a text is read.
TDataClassPersistence::TDataClassPersistence() : fDefinition(Make<TClassDefinition>()) {}

TDataClassPersistence::~TDataClassPersistence() = default;

void TDataClassPersistence::Describe(ClassBuilder<TDataClassPersistence>& b) {
    using T = TDataClassPersistence;
    b.Prop("category", &T::fCategory);
    b.Prop("name", &T::fName);
    b.Prop("jsName", &T::fJSName);
    b.Prop("base", &T::fBase);
    b.Prop("label", &T::fLabel);
    b.Prop("description", &T::fDescription);
    b.Prop("type", &T::fType);
    // Bound through the getter, which lends the owned object; there is no setter to replace it.
    b.Prop("definition", &T::Definition);
    b.Prop("icon", &T::fIcon);
    b.Prop("hasSecurity", &T::fHasSecurity).Default(0);
    b.Prop("hasRecordIntegrity", &T::fHasRecordIntegrity).Default(0);
    b.Prop("hasFileIntegrity", &T::fHasFileIntegrity).Default(0);
    b.Prop("hasDetails", &T::fHasDetails).Default(0);
    b.Prop("isMonitorUserAccess", &T::fIsMonitorUserAccess).Default(0);
    b.Prop("isCustomClass", &T::fIsCustomClass).Default(0);
    b.Prop("isMemoryClass", &T::fIsMemoryClass).Default(0);
    b.Prop("isCompressFiles", &T::fIsCompressFiles).Default(0);
    b.Prop("isEncryptFiles", &T::fIsEncryptFiles).Default(0);
    b.Prop("isLogChanges", &T::fIsLogChanges).Default(0);
    b.Prop("isForDeletition", &T::fIsForDeletition).Default(0);
    b.Prop("isDontCheckSQL", &T::fIsDontCheckSQL).Default(0);
    b.Prop("isUseRecycleBin", &T::fIsUseRecycleBin).Default(0);
    // Differs from the member's initial value: a newly constructed object holds false here.
    b.Prop("isValid", &T::fIsValid).Default(1);
}

void TDataClassPersistence::FromString(const String& AText) {
    // Fills this object in place; nothing is reset here first, and errors pass to the caller.
    StringToObject(AText, this, soReadXMLText);
}

String TDataClassPersistence::ToString() {
    return ObjectToString(this, soWriteXMLText);
}

}  // namespace qz
