/*
 * Keeps the list of record locks, finds and deletes entries by exact ID, and converts the list to
 * and from text. Callers get counted interfaces, while the serializer works on the same entries
 * through the raw pointers of the underscore methods.
 */
#include "Common/Model/RecordLockInfos.h"

#include <vector>
#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TRecordLockInfos, TInterfacedObject);

Ref<IRecordLockInfo> TRecordLockInfos::Add() {
    Ref<TRecordLockInfo> entry = Make<TRecordLockInfo>();
    fList.Add(entry);
    return Ref<IRecordLockInfo>(entry);
}

Ref<IRecordLockInfo> TRecordLockInfos::Get(std::int32_t AIndex) {
    return Ref<IRecordLockInfo>(fList.GetObject(AIndex));
}

Ref<IRecordLockInfo> TRecordLockInfos::Get(const String& AID) {
    return Ref<IRecordLockInfo>(
        fList.Find([&AID](TRecordLockInfo* entry) { return entry->ID() == AID; }));
}

void TRecordLockInfos::Delete(const String& AID) {
    fList.Delete([&AID](TRecordLockInfo* entry) { return entry->ID() == AID; });
}

void TRecordLockInfos::Assign(const Ref<IRecordLockInfos>& ASource) {
    if (ASource.get() == static_cast<IRecordLockInfos*>(this)) return;
    // Copies first, so that a failure leaves the list as it was.
    std::vector<Ref<TRecordLockInfo>> copies;
    // A null source counts as zero entries, so assigning it empties the list.
    const std::int32_t n = ASource ? ASource->Count() : 0;
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<TRecordLockInfo> copy = Make<TRecordLockInfo>();
        copy->Assign(ASource->Get(i));
        copies.push_back(std::move(copy));
    }
    fList.Clear();
    for (const Ref<TRecordLockInfo>& copy : copies) fList.Add(copy);
}

// The local reference ends on return, so the pointer stays valid only while the list or another
// holder keeps the entry.
TObject* TRecordLockInfos::_Add() {
    Ref<TRecordLockInfo> entry = Make<TRecordLockInfo>();
    fList.Add(entry);
    return entry.get();
}

String TRecordLockInfos::ToString() {
    return ObjectToString(this, soWriteText);
}

// The old entries go before parsing starts, so a text that fails to read does not bring them back.
void TRecordLockInfos::FromString(const String& s) {
    _Clear();
    StringToObject(s, this, soReadText);
}

}  // namespace qz
