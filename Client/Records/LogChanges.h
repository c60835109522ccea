// The change log of a record: the entries the server wrote into the class's log class for it,
// newest first (at most 15), each with its changed attributes and the entries of its details.
#pragma once

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"

namespace qz {

class TLogChanges;

// One entry of a log class ("LOG$DEFAULT" by default), read by field name.
class TLogChange : public TDataRecord {
    QZ_CLASSINFO(TLogChange)
  public:
    using TDataRecord::TDataRecord;
    Ref<TRecord> CreateRecord() override;
    String ClassName() const override { return u"TLogChange"; }

    // The session's user whose name is "USR", or none.
    Ref<IGrantee> ChangedBy();
    // "DAT"; the null date when empty.
    TDateTime ChangeTime() const;
    String Label() const;
    String ChangeAction() const;
    String DataDataClass() const;
    String DataID() const;
    // "RATTRS" read as a plain attribute list, once.
    Ref<ILogAttributes> ChangedAttributes();
    // The entries whose "MID" is this entry's ID, read once.
    Ref<TLogChanges> DetailChanges();

  private:
    String Text(const char16_t* AName) const;
    Ref<ILogAttributes> fAttributes;
    Ref<TLogChanges> fDetailChanges;
};

class TLogChanges : public TDataRecords {
    QZ_CLASSINFO(TLogChanges)
  public:
    // The log of ARecord (its class's log class), archives excluded, 15 entries at most.
    TLogChanges(const TSessionHandle& ASession, TDataClass* ALogClass, TDataRecord* ARecord);
    // The detail entries of AEntry.
    TLogChanges(const TSessionHandle& ASession, TDataClass* ALogClass, TLogChange* AEntry);
    // Entries of the log class itself, of no one record: the list a log class makes for its
    // records (its list factory), with the rights denied to them and the archive switch.
    TLogChanges(const TSessionHandle& ASession, TDataClass* ALogClass, const TRights& ADenied,
                bool ASearchArchive);
    String ClassName() const override { return u"TLogChanges"; }

    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    // The list's condition, then "RID" (or "MID") equal to the record's (entry's) ID, sorted by
    // "DAT" descending.
    void BeforeOpen(const Ref<ICondition>& ACondition, const Ref<ISorting>& ASorting) override;
    TLogChange* Get(std::int32_t AIndex) const { return TRecords::Get<TLogChange>(AIndex); }

  private:
    TDataRecord* fRecord = nullptr;    // the record whose log this is; it owns the list
    TLogChange* fLogChange = nullptr;  // the entry whose details these are; it owns the list
};

}  // namespace qz
