/*
 * Keeps the remarks of a data record as a list of rows built over one field set shared by the
 * whole process. Opening the list reads the rows through the session, and adding a remark fills in
 * its date, user and empty text locally. The text can then be set until the remark is saved, and
 * the save sends it through the list's record. Saving and deleting both reach that record through
 * the list, so a remark whose list has no record changes nothing on the server.
 */
#include "Client/Documents/Remarks.h"

#include <memory>

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/Grantee.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TRemark, Tv8Object);
QZ_DEFINE_CLASSINFO(TRemarks, Tv8Object);

namespace {

const char16_t* const kRequired[] = {u"ID", u"CUSR", u"DAT", u"NOTE"};

// The static lives inside the function, so it is built at the first call and does not depend on
// the order in which other files' globals are set up.
std::unique_ptr<TClassFields>& Shared() {
    static std::unique_ptr<TClassFields> fields;
    return fields;
}

}  // namespace

TClassFields* RemarkFields() {
    std::unique_ptr<TClassFields>& shared = Shared();
    if (shared) return shared.get();
    auto fields = std::make_unique<TClassFields>(String(u"$REMARK"));
    const String file = Environment().ApplicationDir() + kRemarkFieldsFile;
    fields->LoadFromFile(file);
    for (const char16_t* name : kRequired)
        if (fields->IndexOfName(name) < 0)
            throw EClientError(u"TRemarks", u"Create", -1, esError,
                               u"The definition file %s has no field %s", {file, String(name)});
    // Shared only after the file was read and every required field found. An error before this
    // leaves nothing behind, and the next call reads the file again.
    shared = std::move(fields);
    return shared.get();
}

void FreeRemarkFields() {
    Shared().reset();
}

// ---- a remark ----------------------------------------------------------------------------------

TRemark::TRemark(const TSessionHandle& ASession, TRecords* ARecords)
    : TRecord(ASession, RemarkFields(), ARecords) {}

Ref<TRecord> TRemark::CreateRecord() {
    return Ref<TRecord>(Make<TRemark>(Session(), Records()).get());
}

// The cast gives null both for a remark without a list and for one in a list of another type, so
// callers have to test the result.
TDataRecord* TRemark::DataRecord() const {
    auto* list = dynamic_cast<TRemarks*>(Records());
    return list ? list->DataRecord() : nullptr;
}

String TRemark::GetRemarkAsText() const {
    const std::int32_t at = IndexOfField(u"NOTE");
    if (at < 0) return String();
    const Variant value = GetValueByIndex(at);
    if (VarIsNullOrClearOrEmpty(value)) return String();
    return Utf8ToString(VarArrayToBytes(value));
}

void TRemark::SetRemarkAsText(const String& AText) {
    if (!IsNew())
        throw EClientError(u"TRemark", u"SetRemarkAsText", -1, esError,
                           u"A saved remark cannot be changed!");
    // NOTE holds bytes, not a text value: "é" goes in as the two bytes C3 A9, and GetRemarkAsText
    // decodes them the same way.
    SetValueByName(u"NOTE", VarArrayFromBytes(StringToUtf8(AText)));
}

double TRemark::GetRemarkDate() const {
    const Variant value = GetValueByName(u"DAT");
    return VarIsNullOrClearOrEmpty(value) ? 0.0 : value.AsDouble();
}

Ref<IGrantee> TRemark::GetCreator() {
    if (fCreator || fCreatorResolved) return fCreator;
    // Set before the lookup, so a missing session or an unknown user is not tried again on later
    // calls. A creator given through SetCreator is answered without any lookup.
    fCreatorResolved = true;
    TSession* session = TSession::TryFrom(Session());
    if (!session) return nullptr;
    Ref<TUsers> users = GetUsers(*session);
    if (users) fCreator = Ref<IGrantee>(users->GetByID(V2Str(GetValueByName(u"CUSR"))));
    return fCreator;
}

void TRemark::BeforeSave(bool& AAllow) {
    TRecord::BeforeSave(AAllow);
    if (!AAllow) return;
    TDataRecord* record = DataRecord();
    // The test uses the flag Save took beforehand, not IsChanged at this point. An unchanged
    // stored remark passes without a request.
    if (!IsNew()) {
        // Nothing on the server can change a stored remark: saving it would report a change
        // that never happened.
        if (fChangedBeforeSave)
            throw EClientError(u"TRemark", u"Save", -1, esError,
                               u"A saved remark cannot be changed!");
        return;
    }
    if (!record) return;
    record->CheckScopeWork();
    // The request carries the date and the text but not CUSR.
    TSession::From(Session()).RemarkAdd(record->GetTransaction(), record->GetDataClass(),
                                        V2Str(record->GetID()), GetRemarkDate(), GetRemarkAsText());
}

void TRemark::Save() {
    fChangedBeforeSave = IsChanged();
    TRecord::Save();
}

void TRemark::BeforeDelete(bool& AAllow) {
    TRecord::BeforeDelete(AAllow);
    if (!AAllow) return;
    TDataRecord* record = DataRecord();
    // A new remark was never sent, so there is nothing to delete on the server.
    if (!record || IsNew()) return;
    record->CheckScopeWork();
    TSession::From(Session()).RemarkDelete(record->GetTransaction(), record->GetDataClass(),
                                           V2Str(record->GetID()), GetRemarkDate());
}

// With the list's folder "c/Remarks/" and the ID 7 the result is "c/Remarks/ID7/". Callers must
// take an empty result as no folder.
String TRemark::CacheDir() {
    auto* list = dynamic_cast<TRemarks*>(Records());
    const String parent = list ? list->CacheDir() : String();
    const String segment = u"ID" + V2Str(GetID());
    if (parent.empty() || !IsSafePathSegment(segment)) return String();
    return parent + segment + u"/";
}

// ---- the list ----------------------------------------------------------------------------------

TRemarks::TRemarks(const TSessionHandle& ASession, TDataRecord* ADataRecord, bool AHeldByRecord)
    : TRemarksBase(ASession, RemarkFields()), fDataRecord(ADataRecord) {
    // A counted reference from a list that its own record holds would form a cycle, and neither
    // would ever be freed.
    if (!AHeldByRecord) fHold = Ref<TDataRecord>(ADataRecord);
}

void TRemarks::DetachRecord() {
    // Cleared before the hold is dropped, since that may release the record. Afterwards Open
    // returns at once, CacheDir is empty and saving a remark sends nothing.
    fDataRecord = nullptr;
    fHold = nullptr;
}

Ref<TRecords> TRemarks::CreateRecords() {
    // AHeldByRecord stays false, so the new list holds the record itself even when this one does
    // not.
    return Ref<TRecords>(Make<TRemarks>(Session(), fDataRecord).get());
}

Ref<TRecord> TRemarks::CreateRecord() {
    return Ref<TRecord>(Make<TRemark>(Session(), this).get());
}

void TRemarks::Assign(TRecords* ASource) {
    if (ASource && !dynamic_cast<TRemarks*>(ASource))
        throw Exception(ASource->ClassName() + u" cannot be assigned to TRemarks");
    TRecords::Assign(ASource);
}

void TRemarks::Open() {
    if (IsOpened() || !fDataRecord) return;
    Ref<IData> data = TSession::From(Session()).RemarksRead(
        fDataRecord->GetTransaction(), fDataRecord->GetDataClass(), fDataRecord->GetStorage(),
        V2Str(fDataRecord->GetID()));
    Load(data.get());
    // Marked only after loading: a read that raises leaves the list unopened, and the next Open
    // asks again.
    SetOpened(true);
}

void TRemarks::AfterAdd(TRecord* ARecord) {
    TRecords::AfterAdd(ARecord);
    auto* remark = dynamic_cast<TRemark*>(ARecord);
    if (!remark) return;
    TSession* session = TSession::TryFrom(Session());
    Ref<ISessionUser> user = session ? session->GetLoggedUser() : nullptr;
    auto put = [&](const char16_t* AName, const Variant& AValue) {
        const std::int32_t at = remark->IndexOfField(AName);
        if (at >= 0) remark->InternalSetValueByIndex(at, AValue, false);
    };
    put(u"DAT", Variant::FromDate(Now()));
    // Without a logged-in user CUSR becomes an empty text and the creator stays unset.
    put(u"CUSR", Variant(user ? user->GetID() : String()));
    put(u"NOTE", VarArrayFromBytes(std::string()));
    remark->SetCreator(Ref<IGrantee>(user.get()));
}

String TRemarks::CacheDir() {
    if (!fDataRecord) return String();
    const String parent = fDataRecord->CacheDir();
    return parent.empty() ? String() : parent + u"Remarks/";
}

Ref<TRemark> TRemarks::AddRemark() {
    return Ref<TRemark>(dynamic_cast<TRemark*>(Add().get()));
}

}  // namespace qz
