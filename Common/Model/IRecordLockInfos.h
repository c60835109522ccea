// Record locks as the server reports them: which record of which class is locked, by whom,
// from where, since when and in which state ("locked", "modified", "checked-out",
// "finalized"). Record identifiers compare exactly, case included.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// One lock. Entries are counted: a reference taken from the list keeps the entry alive after
// the list lets it go.
class IRecordLockInfo : public virtual IBaseInterface {
  public:
    virtual std::int64_t GetSessionID() = 0;
    virtual String GetCls() = 0;
    virtual String GetID() = 0;
    virtual String GetComp() = 0;
    virtual String GetIPAddress() = 0;
    virtual TDateTime GetLockDate() = 0;
    virtual String GetUser() = 0;
    virtual String GetStatus() = 0;
    virtual void SetSessionID(std::int64_t AValue) = 0;
    virtual void SetCls(const String& AValue) = 0;
    virtual void SetID(const String& AValue) = 0;
    virtual void SetComp(const String& AValue) = 0;
    virtual void SetIPAddress(const String& AValue) = 0;
    virtual void SetLockDate(TDateTime AValue) = 0;
    virtual void SetUser(const String& AValue) = 0;
    virtual void SetStatus(const String& AValue) = 0;
    // Copies every field, the session number included; a null source zeroes and empties them.
    virtual void Assign(const Ref<IRecordLockInfo>& ASource) = 0;
};

class IRecordLockInfos : public virtual IBaseInterface {
  public:
    // Appends a new empty entry and answers it.
    virtual Ref<IRecordLockInfo> Add() = 0;
    // Raises EArgumentOutOfRange for a position outside 0 .. Count - 1.
    virtual Ref<IRecordLockInfo> Get(std::int32_t AIndex) = 0;
    // The first entry whose record identifier is exactly AID, or none.
    virtual Ref<IRecordLockInfo> Get(const String& AID) = 0;
    // Raises EArgumentOutOfRange for a position outside 0 .. Count - 1.
    virtual void Delete(std::int32_t AIndex) = 0;
    // Removes every entry whose record identifier is exactly AID.
    virtual void Delete(const String& AID) = 0;
    virtual std::int32_t Count() = 0;
    virtual void Clear() = 0;
    // Replaces the entries with copies of the source's (a null source only clears).
    virtual void Assign(const Ref<IRecordLockInfos>& ASource) = 0;
    virtual void FromString(const String& s) = 0;
    virtual String ToString() = 0;
};

}  // namespace qz
