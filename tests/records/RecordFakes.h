// A concrete record and list over a small field set (ID, NAME required, CALC calculated and
// required, NOTE), with hooks that tests switch to refuse or keep, and a call log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Client/Records/Records.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz::test {

// The caller owns the set. Records and lists receive it as a bare pointer and pass it on to those
// they create, so it has to outlive them all.
inline std::unique_ptr<TClassFields> MakeFields() {
    auto f = std::make_unique<TClassFields>(String(u"TEST"));
    f->Add(u"ID", u"id", u"", TFieldKind::Data, dtInteger, Variant(), 0, 0, false, false, -1, {},
           u"", false, u"");
    f->Add(u"NAME", u"name", u"", TFieldKind::Data, dtVarString, Variant(), 0, 0, true, false, -1,
           {}, u"", false, u"");
    f->Add(u"CALC", u"calc", u"", TFieldKind::Calculated, dtVarString, Variant(), 0, 0, true, false,
           -1, {}, u"", false, u"");
    f->Add(u"NOTE", u"note", u"", TFieldKind::Data, dtVarString, Variant(), 0, 0, false, false, -1,
           {}, u"", false, u"");
    return f;
}

// The hooks answer from public flags that a test may switch at any time before the operation. By
// default saving and deleting are allowed, deleted records are not kept and calculating succeeds.
class TTestRecord : public TRecord {
  public:
    TTestRecord(TClassFields* AFields, TRecords* ARecords, std::vector<std::string>* ALog = nullptr)
        : TRecord(nullptr, AFields, ARecords), log(ALog) {}
    // The new record shares fields, list and log with this one, but its flags start at their
    // defaults and its run count at zero.
    Ref<TRecord> CreateRecord() override { return Make<TTestRecord>(fFields, fRecords, log); }
    String ObjectType() const override { return u"test"; }
    String KeyField() const override { return u"ID"; }
    void BeforeSave(bool& AAllow) override {
        // Noted before the answer is given, so a refused save shows up in the log too. The number
        // is the record's status at that moment.
        Note("BeforeSave" + std::to_string(int(Status())));
        AAllow = allowSave;
    }
    void AfterSave(TRecordStatus APrevious) override {
        // Logs the status passed in, the one before the save, and not the current one.
        Note("AfterSave" + std::to_string(int(APrevious)));
    }
    void BeforeDelete(bool& AAllow) override { AAllow = allowDelete; }
    void AfterDelete(bool& AKeep) override { AKeep = keepDeleted; }
    void CalcFields() override {
        // Counted before the possible throw, so a failed run counts as well.
        ++calcRuns;
        if (throwInCalc) throw Exception(u"calc failed");
    }
    void Note(const std::string& s) {
        if (log) log->push_back(s);
    }
    // Not owned and may be null, in which case Note does nothing; otherwise the vector must
    // outlive the record.
    std::vector<std::string>* log;
    bool allowSave = true;
    bool allowDelete = true;
    bool keepDeleted = false;
    bool throwInCalc = false;
    int calcRuns = 0;
};

class TTestRecords : public TRecords {
  public:
    explicit TTestRecords(TClassFields* AFields) : TRecords(nullptr, AFields) {}
    // Only the field set carries over; allowAdd and keepDeleted of the new list start at their
    // defaults.
    Ref<TRecords> CreateRecords() override { return Make<TTestRecords>(fFields); }
    Ref<TRecord> CreateRecord() override {
        // Records made by the list have no log unless a test assigns one.
        auto r = Make<TTestRecord>(fFields, this);
        // Copied when the record is created: switching the list's flag later does not reach
        // existing records, and the other flags have to be set on the record itself.
        r->keepDeleted = keepDeleted;
        return r;
    }
    String ObjectType() const override { return u"tests"; }
    String KeyField() const override { return u"ID"; }
    String CacheDir() override { return u"/cache/tests/"; }
    void BeforeAdd(bool& AAllow) override { AAllow = allowAdd; }
    bool allowAdd = true;
    bool keepDeleted = false;
};

// Records every event it sees as "<event>" (with arguments where they matter).
class TEventLog : public TInterfacedObject,
                  public IOnRecordBeforeChange,
                  public IOnRecordAfterChange,
                  public IOnRecordUpdateStatusChanged,
                  public IOnRecordBeforeDelete,
                  public IOnRecordAfterDelete,
                  public IOnRecordBeforeSave,
                  public IOnRecordAfterSave,
                  public IOnRecordBeforeEdit,
                  public IOnRecordsBeforeInsert,
                  public IOnRecordsAfterInsert,
                  public IOnRecordsClear,
                  public IOnRecordsOpen,
                  public IOnRecordsClose,
                  public IOnRecordsSort {
  public:
    // Only the field index is kept, so a change of field 1 gives "bchange1" and later "achange1";
    // the record and the text argument are dropped.
    void OnRecordBeforeChange(TRecord*, std::int32_t i, const String&) override {
        Add("bchange" + std::to_string(i));
    }
    void OnRecordAfterChange(TRecord*, std::int32_t i, const String&) override {
        Add("achange" + std::to_string(i));
    }
    void OnRecordUpdateStatusChanged(TRecord*, TRecordStatus a, TRecordStatus b) override {
        // Old and new status are written one after the other without a separator: from 0 to 2
        // gives "status02".
        Add("status" + std::to_string(int(a)) + std::to_string(int(b)));
    }
    void OnRecordBeforeDelete(TRecord*) override { Add("bdelete"); }
    void OnRecordAfterDelete(TRecord*) override { Add("adelete"); }
    void OnRecordBeforeSave(TRecord*) override { Add("bsave"); }
    void OnRecordAfterSave(TRecord*) override { Add("asave"); }
    void OnRecordBeforeEdit(TRecord*) override { Add("bedit"); }
    void OnRecordsBeforeInsert(TRecords*) override { Add("binsert"); }
    void OnRecordsAfterInsert(TRecords*, TRecord*) override { Add("ainsert"); }
    void OnRecordsClear(TRecords*) override { Add("clear"); }
    void OnRecordsOpen(TRecords*) override { Add("open"); }
    void OnRecordsClose(TRecords*) override { Add("close"); }
    void OnRecordsBeforeSort(TRecords*) override { Add("bsort"); }
    void OnRecordsAfterSort(TRecords*) override { Add("asort"); }
    // The prefix is joined at the moment of the event, so setting it later leaves earlier entries
    // as they are. Different prefixes tell several logs apart.
    void Add(const std::string& s) { events.push_back(prefix + s); }
    std::string prefix;
    // Events in the order they arrived, so a test can compare the whole sequence and clear it
    // between steps.
    std::vector<std::string> events;
};

}  // namespace qz::test
