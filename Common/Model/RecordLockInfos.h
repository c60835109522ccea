// The record locks the server reports ("lockedRecords"). The text form is described in
// ServerRecordsFormat.md.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/IRecordLockInfos.h"
#include "Common/Model/RecordLockInfo.h"

namespace qz {

// Holds one reference per entry; an entry interface held elsewhere keeps its entry alive after
// Delete, Clear or the list's end. Used on one thread at a time.
class TRecordLockInfos : public TInterfacedObject,
                         public IListSerialization,
                         public IRecordLockInfos {
    QZ_CLASSINFO(TRecordLockInfos)
  public:
    TRecordLockInfos() = default;

    // ---- IRecordLockInfos ----
    Ref<IRecordLockInfo> Add() override;
    Ref<IRecordLockInfo> Get(std::int32_t AIndex) override;
    Ref<IRecordLockInfo> Get(const String& AID) override;
    void Delete(std::int32_t AIndex) override { fList.Delete(AIndex); }
    void Delete(const String& AID) override;
    std::int32_t Count() override { return fList.Count(); }
    void Clear() override { fList.Clear(); }
    void Assign(const Ref<IRecordLockInfos>& ASource) override;
    // Empties the list, then reads the JSON array.
    void FromString(const String& s) override;
    // JSON array of entries, empty texts and missing dates left out.
    String ToString() override;

    // ---- IListSerialization ----
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TInterfacedObjectList<TRecordLockInfo> fList;
};

}  // namespace qz
