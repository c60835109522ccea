// Remarks: short notes users attach to a data record (who, when, the text). They are rows the
// server keeps per record, over the field set "$REMARK" (the definition file "remarks.fields" in
// the program folder, read once per process). A list reads every remark of its record at once;
// a new remark is sent when saved; a delete names the record and the remark's DAT. A saved
// remark cannot be changed: the server has no request for it.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>

#include "Client/Records/DataRecord.h"
#include "Client/Records/Record.h"
#include "Client/Records/Records.h"
#include "Client/Records/RemarksBase.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Interfaces/IGrantee.h"
#include "Common/Model/ClassFields.h"

namespace qz {

class TDataRecord;

// The definition file's name in the program folder.
inline constexpr const char16_t* kRemarkFieldsFile = u"remarks.fields";

// The shared remark fields, read on first use. Raises the reader's error when the file cannot
// be read, and EClientError when it lacks ID, CUSR, DAT or NOTE.
TClassFields* RemarkFields();
// Frees them; the next use reads the file again. Main thread, no remark left.
void FreeRemarkFields();

class TRemarks;

class TRemark : public TRecord {
    QZ_CLASSINFO(TRemark)
  public:
    TRemark(const TSessionHandle& ASession, TRecords* ARecords);

    String ClassName() const override { return u"TRemark"; }
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"REMARK"; }
    String KeyField() const override { return u"ID"; }
    // A new remark of a list with a record is sent; a stored remark that was changed raises
    // "A saved remark cannot be changed!" and stays modified.
    void BeforeSave(bool& AAllow) override;
    // Notes whether a stored remark was changed before the record's save marks it modified.
    void Save() override;
    // Sends the delete (record and DAT) when the remark belongs to a record.
    void BeforeDelete(bool& AAllow) override;
    // The record's cache folder + "Remarks/ID" + the remark's ID + "/"; empty without a record
    // or for an ID that makes no path segment.
    String CacheDir() override;

    // NOTE as text (its UTF-8 bytes); empty for none.
    String GetRemarkAsText() const;
    // Only while the remark is new; otherwise EClientError "A saved remark cannot be changed!".
    void SetRemarkAsText(const String& AText);
    double GetRemarkDate() const;
    // The user CUSR names, looked up once among the session's users; none when unknown.
    Ref<IGrantee> GetCreator();
    void SetCreator(const Ref<IGrantee>& AGrantee) { fCreator = AGrantee; }

    // The record of the remark's list; none for a remark without one.
    TDataRecord* DataRecord() const;

  private:
    Ref<IGrantee> fCreator;
    bool fCreatorResolved = false;
    bool fChangedBeforeSave = false;
};

class TRemarks : public TRemarksBase {
    QZ_CLASSINFO(TRemarks)
  public:
    // ADataRecord: none for a list that never asks the server. A list of its own keeps its
    // record alive (a script may hold the list longer than anything else holds the record);
    // the list a record keeps (AHeldByRecord) does not, since the record holds it, and is
    // detached when the record goes.
    TRemarks(const TSessionHandle& ASession, TDataRecord* ADataRecord, bool AHeldByRecord = false);

    String ClassName() const override { return u"TRemarks"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"REMARK"; }
    String KeyField() const override { return u"ID"; }
    // Needs a TRemarks source; otherwise "<class> cannot be assigned to TRemarks".
    void Assign(TRecords* ASource) override;
    // Reads the record's remarks once; a list without a record stays empty.
    void Open() override;
    // DAT := now, CUSR := the logged-in user, NOTE := empty, author := the logged-in user.
    void AfterAdd(TRecord* ARecord) override;
    // The record's cache folder + "Remarks/"; empty without a record.
    String CacheDir() override;

    Ref<TRemark> AddRemark();
    TRemark* Remark(std::int32_t AIndex) const { return TRecords::Get<TRemark>(AIndex); }
    TDataRecord* DataRecord() const { return fDataRecord; }
    void DetachRecord() override;

  private:
    TDataRecord* fDataRecord;  // kept alive by fHold, or by being its record's list
    Ref<TDataRecord> fHold;
};

}  // namespace qz
