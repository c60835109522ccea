// The event interfaces of records, record lists, data records and the client. A subscriber
// implements any of them; the dispatchers call only the ones it has. The identifiers in the
// comments are the interfaces' identities in the system.
#pragma once

#include <cstdint>

#include "Client/Records/RecordStatus.h"
#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Pointers to these classes are enough for the signatures below, so this header does not include
// their definitions. A handler that reads from the object it is handed has to include that class's
// header itself.
class TRecord;
class TRecords;
class TDataRecord;
class TDocumentFiles;
class TDocumentFile;
class TQzClient;
class IParameters;

// {73B5922E-8C91-C1B2-AADD-000043FF7519}
class IOnRecordsOpen : public virtual IBaseInterface {
  public:
    // The virtual base lets one subscriber class implement several event interfaces and still hold
    // a single IBaseInterface part; with plain inheritance, converting it to IBaseInterface* would
    // be ambiguous. In return, static_cast cannot go from IBaseInterface* down to an event
    // interface.
    virtual void OnRecordsOpen(TRecords* ARecords) = 0;
};
// {1231232E-8C91-C1B2-AADD-000043FF7519}
class IOnRecordsClose : public virtual IBaseInterface {
  public:
    virtual void OnRecordsClose(TRecords* ARecords) = 0;
};
// {5D43EAC0-2C05-41BC-AC4E-8669575ECF4E}
class IOnRecordBeforeSave : public virtual IBaseInterface {
  public:
    // The before and after sides of a save are two interfaces, so a subscriber interested in one
    // side need not write an empty method for the other. Sorting, further down, joins both sides
    // in one interface.
    virtual void OnRecordBeforeSave(TRecord* ARecord) = 0;
};
// {73B5922E-8C91-41B2-A9AD-648643FF7509}
class IOnRecordAfterSave : public virtual IBaseInterface {
  public:
    virtual void OnRecordAfterSave(TRecord* ARecord) = 0;
};
// {73B5922E-8C91-C1B2-AADD-000043FF7509}
class IOnRecordBeforeDelete : public virtual IBaseInterface {
  public:
    // The result is void and there is no flag among the parameters, so the signature gives a
    // handler no way to answer that the delete should not go on.
    virtual void OnRecordBeforeDelete(TRecord* ARecord) = 0;
};
// {73B59223-8C91-C1B2-AADD-000043FF7509}
class IOnRecordAfterDelete : public virtual IBaseInterface {
  public:
    virtual void OnRecordAfterDelete(TRecord* ARecord) = 0;
};
// {73B5922E-8C91-1234-AD0D-120043FF7509}
class IOnRecordsBeforeInsert : public virtual IBaseInterface {
  public:
    // Only the list comes with this call. Work that needs the inserted record belongs in
    // OnRecordsAfterInsert, which brings both.
    virtual void OnRecordsBeforeInsert(TRecords* ARecords) = 0;
};
// {73B5922E-8C91-C1B2-AD0D-120043FF7509}
class IOnRecordsAfterInsert : public virtual IBaseInterface {
  public:
    virtual void OnRecordsAfterInsert(TRecords* ARecords, TRecord* ARecord) = 0;
};
// {FFA29516-A8A6-464F-BCD3-3B18382AD4AF}
class IOnRecordBeforeEdit : public virtual IBaseInterface {
  public:
    virtual void OnRecordBeforeEdit(TRecord* ARecord) = 0;
};
// {FFA29516-A8A6-464F-BCD3-3B18382AD4AE}
class IOnRecordAfterEdit : public virtual IBaseInterface {
  public:
    virtual void OnRecordAfterEdit(TRecord* ARecord) = 0;
};
// {1235922E-8C91-C1B2-AD0D-120043FF7509}
class IOnRecordBeforeCancel : public virtual IBaseInterface {
  public:
    virtual void OnRecordBeforeCancel(TRecord* ARecord) = 0;
};
// {1235922E-8C91-C1B2-AD0D-121143FF7509}
class IOnRecordAfterCancel : public virtual IBaseInterface {
  public:
    virtual void OnRecordAfterCancel(TRecord* ARecord) = 0;
};
// {A74F8032-B3E8-4480-B211-023C1E90E29C}
class IOnRecordsSort : public virtual IBaseInterface {
  public:
    // Both methods are pure virtual: a subscriber that cares about one side of the sort must still
    // define the other, or its class stays abstract and cannot be created.
    virtual void OnRecordsBeforeSort(TRecords* ARecords) = 0;
    virtual void OnRecordsAfterSort(TRecords* ARecords) = 0;
};
// {1231232E-8C91-C1B2-AADD-000043FF7520}
class IOnRecordsClear : public virtual IBaseInterface {
  public:
    virtual void OnRecordsClear(TRecords* ARecords) = 0;
};
// {9EBBEA70-6941-48C9-8170-3DC7EB365D39}
class IOnRecordCalcFields : public virtual IBaseInterface {
  public:
    // The record is not const, so a handler can put its results straight into it; nothing is
    // returned.
    virtual void OnRecordCalcFields(TRecord* ARecord) = 0;
};
// {DACC88EF-772A-4177-A78B-8F8121D811D4}
class IOnRecordBeforeChange : public virtual IBaseInterface {
  public:
    // The field is named by index and by name, but its value is not passed, so a handler reads
    // that from the record. AFieldName is a reference: copy it to keep it after the call.
    virtual void OnRecordBeforeChange(TRecord* ARecord, std::int32_t AFieldIndex,
                                      const String& AFieldName) = 0;
};
// {73B5922E-8C91-C1B2-AD0D-000043FF7509}
class IOnRecordAfterChange : public virtual IBaseInterface {
  public:
    virtual void OnRecordAfterChange(TRecord* ARecord, std::int32_t AFieldIndex,
                                     const String& AFieldName) = 0;
};
// {73B5922E-8C91-C1B2-AD0D-008543FF7509}
class IOnRecordUpdateStatusChanged : public virtual IBaseInterface {
  public:
    // Both statuses come with the call, so a handler can react to one particular transition
    // without remembering the status it saw before.
    virtual void OnRecordUpdateStatusChanged(TRecord* ARecord, TRecordStatus APrevious,
                                             TRecordStatus ANew) = 0;
};
// {73B5922E-8C91-C1B2-ADDD-000043FF4859}
class IOnRecordDestroy : public virtual IBaseInterface {
  public:
    // A subscriber that stored this pointer during an earlier event must drop it here, since a raw
    // pointer does not keep the record alive and would dangle.
    virtual void OnRecordDestroy(TRecord* ARecord) = 0;
};
// {73B5922E-8C91-C1B2-ADDD-000043FF7509}
class IOnRecordsDestroy : public virtual IBaseInterface {
  public:
    // The same holds for a stored list pointer.
    virtual void OnRecordsDestroy(TRecords* ARecords) = 0;
};

// Data records and their document files.

// {ED000000-D0C1-0000-0000-000000000002}
class IOnRecordBeforePermanentAdd : public virtual IBaseInterface {
  public:
    // From here on the record events pass TDataRecord*, not TRecord*, so a handler uses the data
    // record's own members without a cast.
    virtual void OnRecordBeforePermanentAdd(TDataRecord* ARecord) = 0;
};
// {FD919FA0-7E94-4C14-AF9E-CE29BCD700C4}
class IOnRecordAfterPermanentAdd : public virtual IBaseInterface {
  public:
    virtual void OnRecordAfterPermanentAdd(TDataRecord* ARecord) = 0;
};
// {ED000000-D0C1-0000-0000-000000000001}
class IOnRecordBeforePermanentChange : public virtual IBaseInterface {
  public:
    virtual void OnRecordBeforePermanentChange(TDataRecord* ARecord) = 0;
};
// {ABA4D479-B9E3-4565-BA94-0123FFABE0DF}
class IOnRecordAfterPermanentChange : public virtual IBaseInterface {
  public:
    virtual void OnRecordAfterPermanentChange(TDataRecord* ARecord) = 0;
};
// {ED000000-D0C1-0000-0000-000000000003}
class IOnRecordBeforePermanentDelete : public virtual IBaseInterface {
  public:
    virtual void OnRecordBeforePermanentDelete(TDataRecord* ARecord) = 0;
};
// {D9FA7C68-11A1-4A41-AE68-DFE8BF62B495}
class IOnRecordAfterPermanentDelete : public virtual IBaseInterface {
  public:
    virtual void OnRecordAfterPermanentDelete(TDataRecord* ARecord) = 0;
};
// {ED000000-D0C1-0000-0000-000000000020}
class IOnDocumentBeforeCheckOut : public virtual IBaseInterface {
  public:
    // AOperation is a plain 16-bit number, not an enumeration, so the compiler does not check what
    // it is compared with. A negative constant never matches: the parameter widens to an int from
    // 0 to 65535.
    virtual void OnDocumentBeforeCheckOut(TDataRecord* ARecord, std::uint16_t AOperation) = 0;
};
// {043EC3F8-34BB-4364-B81E-058A2277EBCB}
class IOnDocumentAfterCheckOut : public virtual IBaseInterface {
  public:
    virtual void OnDocumentAfterCheckOut(TDataRecord* ARecord, std::uint16_t AOperation) = 0;
};
// {ED000000-D0C1-0000-F11E-000000000014}
class IOnFilesOpen : public virtual IBaseInterface {
  public:
    virtual void OnFilesOpen(TDataRecord* ARecord, TDocumentFiles* AFiles) = 0;
};
// {ED000000-D0C1-0000-F11E-000000000010}
class IOnFilesAdd : public virtual IBaseInterface {
  public:
    virtual void OnFilesAdd(TDataRecord* ARecord, TDocumentFiles* AFiles, TDocumentFile* AFile) = 0;
};
// {ED000000-D0C1-0000-F11E-000000000012}
class IOnFilesDelete : public virtual IBaseInterface {
  public:
    // Take what is needed from AFile during the call; the raw pointer gives the subscriber no
    // share in its lifetime.
    virtual void OnFilesDelete(TDataRecord* ARecord, TDocumentFiles* AFiles,
                               TDocumentFile* AFile) = 0;
};
// {ED000000-D0C1-0000-F11E-000000000013}
class IOnFilesClear : public virtual IBaseInterface {
  public:
    // No single file is passed, so a subscriber that keeps its own entry per file has to treat
    // this as applying to the whole list.
    virtual void OnFilesClear(TDataRecord* ARecord, TDocumentFiles* AFiles) = 0;
};
// {ED000000-D0C1-0000-0000-000000000014}
class IOnRecordUserAccessChanged : public virtual IBaseInterface {
  public:
    // Having both values lets a handler compare them directly. They widen to int in arithmetic, so
    // 1 - 3 gives -2 and does not wrap.
    virtual void OnRecordUserAccessChanged(TDataRecord* ARecord, std::uint16_t APrevious,
                                           std::uint16_t ANew) = 0;
};

// The client.

// {ED000000-D0C1-0000-0000-000000000021}
class IOnClientConnectionTerminated : public virtual IBaseInterface {
  public:
    virtual void OnClientConnectionTerminated(TQzClient* AClient, const String& AMessage) = 0;
};
// {273AEB4A-5736-42FB-9614-8A951DA98086}
class IOnServerMessageNotification : public virtual IBaseInterface {
  public:
    // AMessage is a reference and AParams a raw pointer. A handler that passes the work to another
    // thread should copy the text first and not count on either outliving the call.
    virtual void OnServerMessageNotification(TQzClient* AClient, const String& AMessage,
                                             IParameters* AParams) = 0;
};

}  // namespace qz
