// The session's generic record factories (declared in Session.h) for the record types of this
// layer: records and lists of a data class made for the session, records read by identifier, and
// one list made of records of any lists. Include this header where the factories are used.
#pragma once

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IStorage.h"

namespace qz {

// The cast gives null both for a missing class and for one that is not a TDataClass, so the
// assertion covers both. The transaction is set before the defaults are filled in. The result is
// built while the local Ref still holds the record.
template <class T>
TSmartPointer<T> TSession::New(const Ref<IDataClass>& ADataClass, const Ref<ITransaction>& ATrans) {
    auto* cls = dynamic_cast<TDataClass*>(ADataClass.get());
    QZ_ASSERT(cls, u"Cannot create TDataRecord with no Data Class specitied!");
    Ref<T> record = Make<T>(TSessionHandle(this), cls, nullptr);
    record->SetTransaction(ATrans);
    record->InitDefaultValues();
    return TSmartPointer<T>(record.get());
}

template <class T>
TSmartPointer<T> TSession::New(const String& AClassName, const Ref<ITransaction>& ATrans) {
    // A session without data classes passes an empty reference on, which ends in the assertion of
    // the overload taking a class.
    Ref<ISessionDataClasses> classes = GetDataClasses();
    return New<T>(classes ? classes->GetByName(AClassName) : Ref<IDataClass>(), ATrans);
}

template <class T>
TSmartPointer<T> TSession::New(const Ref<IDataClass>& AClass, bool ASearchArchive,
                               const Ref<ITransaction>& ATrans) {
    // A class that is missing or not a TDataClass raises EClientError here, not an assertion.
    auto* cls = dynamic_cast<TDataClass*>(AClass.get());
    if (!cls)
        throw EClientError(ClassName(), u"CreateRecords", -1, esError,
                           u"Cannot create TDataRecords with unknown Data Class!");
    Ref<T> list = Make<T>(TSessionHandle(this), cls, ASearchArchive);
    list->SetTransaction(ATrans);
    return TSmartPointer<T>(list.get());
}

template <class T>
TSmartPointer<T> TSession::Get(const Ref<IDataClass>& ADataClass, bool ASearchArchive,
                               const String& ADataID, const Ref<ITransaction>& ATrans) {
    QZ_ASSERT(ADataClass, u"Cannot call GetDataRecord with no Data Class specitied!");
    // The row is read before a record is made, so an identifier that finds nothing gives an empty
    // pointer. Otherwise New fills in the defaults first and Load then applies row 0.
    Ref<IData> data = fOp->RecordRead(ATrans, ADataClass, ASearchArchive, ADataID);
    if (!data || data->GetRecordsCount() < 1) return TSmartPointer<T>();
    TSmartPointer<T> record = New<T>(ADataClass, ATrans);
    record->Load(data.get(), 0);
    return record;
}

template <class T>
TSmartPointer<T> TSession::Get(const Ref<IStorage>& AStorage, const String& ADataID,
                               const Ref<ITransaction>& ATrans) {
    Ref<IData> data = fOp->RecordRead(ATrans, AStorage, ADataID);
    if (!data || data->GetRecordsCount() < 1) return TSmartPointer<T>();
    // The caller gives no class here: the CLS value of the row read names it.
    TSmartPointer<T> record = New<T>(V2Str(data->GetValueByName(0, u"CLS")), ATrans);
    record->Load(data.get(), 0);
    return record;
}

template <class TList, class TItem>
TSmartPointer<TList> TSession::FromArray(const std::vector<Ref<TItem>>& ARecords) {
    TSmartPointer<TList> list;
    for (const Ref<TItem>& record : ARecords) {
        // Empty references are skipped and the list is made at the first real record, with that
        // record's class. From {none, A, B} the list gets A's class and holds A and B; an array
        // with no real record gives an empty pointer.
        if (!record) continue;
        if (!list) {
            Ref<TList> made = Make<TList>(TSessionHandle(this), record->DataClass(), false);
            list = TSmartPointer<TList>(made.get());
            list->ClearCache(false);
        }
        list->Append(Ref<TRecord>(record.get()), false, false, true);
    }
    return list;
}

}  // namespace qz
