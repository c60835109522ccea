/*
 * Keeps class lists in step by sending their loads, adds and refreshes through the one list the
 * session holds. fIsSessionList picks the road: the session's list uses the base record list's
 * code, while another list asks SessionList() first and fills itself with the class objects found
 * or made there. Both roads of Load end in the same sort. RetrieveClassMetas works on classes
 * already in the list, so it must follow a load: on an empty list it would match no item and still
 * move the mark forward.
 */
#include "Client/Records/DataClasses.h"

#include "Client/Records/ClassFiles.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/Localizations.h"
#include "Client/Records/RecordFolders.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/ClassMetadatas.h"

namespace qz {

TDataClasses::TDataClasses(const TSessionHandle& ASession, bool AAllClasses)
    : TDataClasses(ASession, GetChickenEggDataClass(ClientSessionOf(ASession)).get(), AAllClasses) {
}

TDataClasses::TDataClasses(const TSessionHandle& ASession, TDataClass* AClassOfClasses,
                           bool AAllClasses)
    : TDataRecords(ASession, AClassOfClasses, false), fAllClasses(AAllClasses) {
    // Class records belonging to such a list pass TDataRecord::CheckRightSilent at once, before
    // class or record rights are looked at.
    if (AAllClasses) SetDisableSecurity(true);
}

// The copy takes over the class and fAllClasses but not fIsSessionList, so it is an ordinary list
// that shares the session's objects.
Ref<TRecords> TDataClasses::CreateRecords() {
    return Ref<TRecords>(Make<TDataClasses>(SessionHandle(), fDataClass, fAllClasses));
}

Ref<TRecord> TDataClasses::CreateRecord() {
    return Ref<TRecord>(Make<TDataClass>(SessionHandle(), fDataClass, this));
}

String TDataClasses::CacheDir() {
    return ClassesRootFolder();
}

Ref<TDataClasses> TDataClasses::SessionList() {
    if (fIsSessionList) return Ref<TDataClasses>(this);
    return GetDataClasses(ClientSessionOf(SessionHandle()));
}

// ---- look-ups
// ----------------------------------------------------------------------------------------

TDataClass* TDataClasses::FindBy(std::int32_t APosition, const String& AText) const {
    // A negative position means the class of classes has no such field, so nothing can match.
    if (APosition < 0) return nullptr;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDataClass* cls = Get(i);
        if (V2Str(cls->GetValueByIndex(APosition)) == AText) return cls;
    }
    return nullptr;
}

TDataClass* TDataClasses::GetByID(const String& AID) const {
    return FindBy(fDataClass->Positions().ID, AID);
}

TDataClass* TDataClasses::GetByName(const String& AName) const {
    return FindBy(fDataClass->Positions().Name, AName);
}

TDataClass* TDataClasses::GetByJSName(const String& AJSName) const {
    return FindBy(fDataClass->Positions().JSName, AJSName);
}

// ---- loading
// ----------------------------------------------------------------------------------------

void TDataClasses::Load(IData* AData) {
    // Without a session's list to share class objects with, the rows become classes of this list.
    Ref<TDataClasses> session = fIsSessionList || !AData ? nullptr : SessionList();
    // A null AData also takes this road, which leaves the base load to deal with it.
    if (!session) {
        TDataRecords::Load(AData);
    } else {
        const TStringArray columns = AData->GetFields();
        // Stays -1 when the rows carry no "ACL" column; the shared classes then keep the ACL they
        // have.
        std::int32_t acl = -1;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (columns[c] == u"ACL") acl = static_cast<std::int32_t>(c);
        const std::int32_t label = fDataClass->Positions().Label;
        for (std::int32_t row = 0; row < AData->GetRecordsCount(); ++row) {
            // The class ID must be the first column of the data.
            const String id = V2Str(AData->GetValue(row, 0));
            Ref<TDataClass> cls(session->GetByID(id));
            if (!cls) {
                // The session's list creates the object and so is its owner, though it does not
                // append it.
                cls = Ref<TDataClass>(static_cast<TDataClass*>(session->CreateRecord().get()));
                // Only a new object reads the whole row. One the session already holds keeps its
                // values, apart from the ACL and label set below.
                cls->Load(AData, row);
            }
            // The object is shared, so this ACL shows in every list that holds the class.
            if (acl >= 0) cls->SetAcl(TVarUtils::VariantToAnsiString(AData->GetValue(row, acl)));
            if (TObjectLocalization* texts = cls->Localization())
                if (label >= 0)
                    cls->InternalSetValueByIndex(label, Variant(texts->Get(cls->GetLabel())), true);
            Append(Ref<TRecord>(cls.get()), false, false, false);
        }
    }
    SortBaseFirst();
}

void TDataClasses::SortBaseFirst() {
    NamedTopologicalSort([](TRecord* r) { return static_cast<TDataClass*>(r)->GetName(); },
                         [](TRecord* r) {
                             const String base = static_cast<TDataClass*>(r)->GetBase();
                             // A class without a base has no predecessor. With rows B (base A) and
                             // A (no base), A comes out first.
                             return base.empty() ? std::vector<String>()
                                                 : std::vector<String>{base};
                         });
}

// ---- adding
// -----------------------------------------------------------------------------------------

Ref<TRecord> TDataClasses::Add() {
    if (fIsSessionList) return TDataRecords::Add();
    Ref<TRecord> cls = SessionList()->Add();
    // The session's list has already stored the class here; a null result is handed back without
    // being appended.
    if (cls) Append(cls, false, false, true);
    return cls;
}

void TDataClasses::AfterAdd(TRecord* ARecord) {
    TDataRecords::AfterAdd(ARecord);
    const TDataClassFieldPositions& at = fDataClass->Positions();
    // The tick makes the provisional name: 1700000000000 gives "CLS1700000000000".
    const std::int64_t tick = DateTimeToUnixMs(RecordNow());
    if (at.Name >= 0)
        ARecord->InternalSetValueByIndex(at.Name, Variant(u"CLS" + Ascii(std::to_string(tick))),
                                         true);
    if (at.Label >= 0)
        ARecord->InternalSetValueByIndex(at.Label, Variant(String(u"New Class")), true);
    if (at.Flags >= 0) ARecord->InternalSetValueByIndex(at.Flags, Variant(std::int32_t(0)), true);
}

void TDataClasses::Refresh(bool AClearCache) {
    // The order matters: this list's reload looks its classes up in the session's list, and
    // against an outdated one it would make separate objects for classes added since.
    if (!fIsSessionList) SessionList()->Refresh(AClearCache);
    TDataRecords::Refresh(AClearCache);
}

void TDataClasses::Assign(TRecords* ASource) {
    // The cast also fails for a null source, which raises "nil cannot be assigned to
    // TDataClasses".
    if (!dynamic_cast<TDataClasses*>(ASource))
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TDataClasses");
    TDataRecords::Assign(ASource);
}

// ---- the incremental metadata fetch
// ----------------------------------------------------------------------

void TDataClasses::RetrieveClassMetas() {
    QZ_ASSERT(IsMainThread(), u"Class metadata is fetched on the main thread only");
    TSession& session = ClientSessionOf(SessionHandle());
    // The mark is the client's own time when the fetch begins: the server stamps MDAT with the
    // clients' times too.
    const TDateTime mark = RecordNow();
    const String folder = CacheDir();
    const TDateTime last = ReadClassMetasMark(folder);
    Ref<IClassMetadatas> metas = session.DataClassGetMetadata(GetTransaction(), nullptr, last);
    // The old mark stays, so the next fetch asks again from the same time.
    if (!metas || metas->Count() == 0) return;
    const String checked =
        FolderUnderRoot(CacheRootFolder(), folder, ClassName(), u"RetrieveClassMetas");
    ForceClassFolder(checked);
    bool markable = true;
    for (std::int32_t i = 0; i < metas->Count(); ++i) {
        TClassMetadata* item = metas->Get(i);
        Ref<TDataClass> cls(GetByID(item->_id));
        // A class this list does not hold is passed over and does not hold back the mark.
        if (!cls) continue;
        // Caught item by item, so one bad class does not keep the rest from being updated.
        try {
            cls->LoadClassMeta(item);
        } catch (const Exception& e) {
            session.Error(2,
                          Format(u"Class metadata of %s could not be applied: %s",
                                 {cls->GetName(), e.Message()}),
                          Variant(), 0);
            // The class fetches its metadata on use; stale files would hide the failure.
            if (!cls->DeleteClassFiles()) markable = false;
        }
    }
    // For a fetch that runs from 10:00 to 10:05 the mark is 10:00, so a change stamped 10:02 is
    // still asked for next time.
    if (markable) WriteClassMetasMark(folder, mark);
}

}  // namespace qz
