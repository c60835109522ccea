/*
 * Keeps a list of class metadata entries and turns it into text and back through the shared object
 * serializer.
 */
#include "Common/Model/ClassMetadatas.h"

#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TClassMetadata, TObject);
QZ_DEFINE_CLASSINFO(TClassMetadatas, TInterfacedObject);

void TClassMetadata::Describe(ClassBuilder<TClassMetadata>& b) {
    b.Prop("id", &TClassMetadata::_id);
    b.Prop("definition", &TClassMetadata::_definition);
    b.Prop("layout", &TClassMetadata::_layout);
    b.Prop("script", &TClassMetadata::_script);
}

TClassMetadata* TClassMetadatas::Add() {
    auto entry = Make<TClassMetadata>();
    // Taken before the move empties entry; the list owns the object, so the pointer is valid while
    // the entry stays listed.
    TClassMetadata* raw = entry.get();
    fList.Add(std::move(entry));
    return raw;
}

void TClassMetadatas::FromString(const String& AText) {
    // Emptied first, so no entries from an earlier text remain.
    Clear();
    StringToObject(AText, this, soReadText);
}

String TClassMetadatas::ToString() {
    return ObjectToString(this, soWriteText);
}

}  // namespace qz
