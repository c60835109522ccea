// Storages: where a data class keeps its records (a data storage) and its files (a file
// storage), as working, archive or backup storage. Implemented by the storage objects of the
// records subsystem.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

// Decides whether a storage is kept by IStorages::Filter.
class TStorageFilterCallback : public virtual IInterface {
  public:
    virtual bool Invoke(const Ref<IStorage>& AStorage) = 0;
};

// Its name, driver, host, user and password accessors have the same signatures as those of
// IDataStorage, so a class that derives from both serves both with one override of each. The
// virtual base leaves a single IBaseInterface in such an object.
class IFileStorage : public virtual IBaseInterface {
  public:
    virtual String GetName() = 0;
    virtual void SetName(const String& Value) = 0;
    virtual String GetDriver() = 0;
    virtual void SetDriver(const String& Value) = 0;
    virtual String GetHostName() = 0;
    virtual void SetHostName(const String& Value) = 0;
    virtual String GetUserName() = 0;
    virtual void SetUserName(const String& Value) = 0;
    virtual String GetPassword() = 0;
    virtual void SetPassword(const String& Value) = 0;
    // Both arguments are plain texts, so the compiler accepts them in either order; a caller has
    // to take their order from the implementation.
    virtual void FileArchive(const String& AText1, const String& AText2) = 0;
    virtual void FileRetrieve(const String& AText1, const String& AText2) = 0;
    virtual void FileDelete(const String& AText) = 0;
    virtual bool TestConnection() = 0;
    virtual bool Backup(const String& APath) = 0;
};

// Adds a character set and a UTC switch to the connection settings it has in common with
// IFileStorage, and has no calls that move single files.
class IDataStorage : public virtual IBaseInterface {
  public:
    virtual String GetDriver() = 0;
    virtual void SetDriver(const String& Value) = 0;
    virtual void SetName(const String& Value) = 0;
    virtual String GetName() = 0;
    virtual void SetPassword(const String& Value) = 0;
    virtual String GetPassword() = 0;
    virtual void SetUserName(const String& Value) = 0;
    virtual String GetUserName() = 0;
    virtual void SetHostName(const String& Value) = 0;
    virtual String GetHostName() = 0;
    virtual void SetCharset(const String& Value) = 0;
    virtual String GetCharset() = 0;
    virtual bool GetUTC() = 0;
    virtual void SetUTC(bool Value) = 0;
    virtual bool TestConnection() = 0;
    virtual bool Backup(const String& APath) = 0;
};

// Holds what describes the storage as a whole; driver, host and login are set on the objects that
// GetDataStorage and GetFileStorage return. The ID and the valid, operational and system states
// have getters only, so users of this interface can read them but not set them.
class IStorage : public virtual IBaseInterface {
  public:
    virtual String GetID() = 0;
    virtual String GetName() = 0;
    virtual void SetName(const String& Value) = 0;
    virtual String GetLabel() = 0;
    virtual void SetLabel(const String& Value) = 0;
    virtual String GetDescripiton() = 0;
    virtual void SetDescripiton(const String& Value) = 0;
    virtual TStorageType GetType() = 0;
    // TStorageType is an alias of String, so any text compiles here; the defined types are the
    // single characters "W", "A" and "B".
    virtual void SetType(const TStorageType& Value) = 0;
    virtual String GetOptions() = 0;
    virtual void SetOptions(const String& Value) = 0;
    // Date-times (days since 30 December 1899).
    virtual double GetArchivalPeriodStart() = 0;
    // The fraction is the time of day: 2.5 is noon on 1 January 1900, two and a half days after
    // day 0. A plain 0 therefore reads as midnight of 30 December 1899.
    virtual void SetArchivalPeriodStart(double Value) = 0;
    virtual double GetArchivalPeriodEnd() = 0;
    virtual void SetArchivalPeriodEnd(double Value) = 0;
    virtual bool GetActive() = 0;
    virtual void SetActive(bool Value) = 0;
    virtual bool GetIsValid() = 0;
    virtual bool GetIsOperational() = 0;
    virtual Ref<IDataStorage> GetDataStorage() = 0;
    virtual Ref<IFileStorage> GetFileStorage() = 0;
    virtual bool GetReplicateGrantees() = 0;
    virtual void SetReplicateGrantees(bool Value) = 0;
    virtual bool GetReadonly() = 0;
    virtual void SetReadonly(bool Value) = 0;
    virtual bool GetIsSystem() = 0;
    virtual void Save() = 0;
    virtual void Delete() = 0;
};

class IStorages : public virtual IBaseInterface {
  public:
    virtual std::int32_t Count() = 0;
    virtual Ref<IStorage> Get(std::int32_t index) = 0;
    virtual Ref<IStorage> GetByID(const String& AID) = 0;
    virtual Ref<IStorage> GetByName(const String& AName) = 0;
    // Gives another IStorages, which can be searched further by ID or name. ToArray and Filter
    // give a plain array of references instead, the form in which ITransaction takes its
    // AStorages.
    virtual Ref<IStorages> GetByType(const TStorageType& AType) = 0;
    virtual Ref<IStorage> Add() = 0;
    virtual Ref<IStorage> Append(const Ref<IStorage>& AStorage) = 0;
    virtual void Delete(const Ref<IStorage>& AStorage) = 0;
    virtual TStorageArray ToArray() = 0;
    virtual TStorageArray Filter(const Ref<TStorageFilterCallback>& AFilterCallback) = 0;
};

}  // namespace qz
