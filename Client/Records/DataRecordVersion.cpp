/*
 * Presents a document's stored versions as read-only records and lets one of them become the
 * document's content again. The list asks the server for the versions, and the records it creates
 * share its document and take their folder from it. List and records hold the document as a plain
 * pointer, so DetachDocument has to run before the document goes away. Reverting goes through the
 * document's own steps in a fixed order: check-out, file replacement, save, check-in.
 */
#include "Client/Records/DataRecordVersion.h"

#include "Client/Records/DataClass.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/RecordFolders.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

String DocumentVersionsFolder(const String& ADocumentID, StringView AClassName,
                              StringView AMethod) {
    String temp = Environment().TemporaryDir();
    // An empty temporary folder stays empty instead of turning into "/", the root; otherwise
    // "/tmp" and "/tmp/" lead to the same result.
    if (!temp.empty() && temp.back() != u'/') temp += u'/';
    const String id = FolderOfName(ADocumentID, AClassName, AMethod);
    return FolderUnderRoot(temp, id + u"/", AClassName, AMethod);
}

// ---- a version ---------------------------------------------------------------------------------

TDataRecordVersion::TDataRecordVersion(const TSessionHandle& ASession, TDataClass* AVersionClass,
                                       TRecords* ARecords, TDataRecord* ADocument)
    : TDataRecord(ASession, AVersionClass, ARecords), fDocument(ADocument) {}

Ref<TRecord> TDataRecordVersion::CreateRecord() {
    return Ref<TRecord>(
        Make<TDataRecordVersion>(SessionHandle(), DataClass(), fRecords, fDocument));
}

void TDataRecordVersion::BeforeEdit() {
    throw EAbort();
}

// The exception alone refuses the deletion; the flag is left as the caller set it.
void TDataRecordVersion::BeforeDelete(bool&) {
    throw EAbort();
}

String TDataRecordVersion::CacheDir() {
    String folder;
    // The cast gives none for a null fRecords as well as for another kind of list, so a version
    // standing alone works its folder out from the document.
    if (auto* list = dynamic_cast<TDataRecordVersions*>(fRecords))
        folder = list->CacheDir();
    else
        folder = DocumentVersionsFolder(fDocument ? fDocument->GetID() : String(), ClassName(),
                                        u"CacheDir");
    const String name = Format(u"VER%d.%d", {VersionMajor(), V2Int(GetValueByName(u"MINOR"), 0)});
    return folder + name + u"/";
}

String TDataRecordVersion::GetVersionComment() const {
    // A record without the CMNT field answers with an empty text instead of reading at index -1.
    const std::int32_t at = IndexOfField(u"CMNT");
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

TDateTime TDataRecordVersion::GetVersionCompletitionDate() const {
    const std::int32_t at = IndexOfField(u"VERD");
    return at >= 0 ? V2Date(GetValueByIndex(at)) : NullDate;
}

void TDataRecordVersion::RevertToThisVersion() {
    // The pointer is copied first, so a DetachDocument during the steps below does not turn it
    // into null midway. A detached version does nothing, and the refusals all come before the
    // first change to the document.
    TDataRecord* document = fDocument;
    if (!document) return;
    auto refuse = [&](const char16_t* AText) {
        throw EClientError(ClassName(), u"RevertToVersion", -1, esWarning, AText);
    };
    if (document->VersionID() == VersionID()) refuse(u"Cannot revert to the last version!");
    if (document->IsFinalized()) refuse(u"Cannot revert to a version on a finalized document!");
    if (document->IsCheckedOutNOTByMe())
        refuse(u"Cannot revert version on a document checked out by another user.");
    // The check-out below refreshes the version list this record belongs to: the record and its
    // files are held until the revert is done.
    Ref<TDataRecordVersion> self(this);
    Ref<TDocumentFilesBase> versionFiles(Files());
    bool checkedOutHere = false;
    // A document that is checked out at this point is held by the current user, since the other
    // case was refused above. It then stays checked out at the end; only a check-out made here is
    // closed by a check-in.
    if (!document->IsCheckedOut()) {
        document->CheckOut();
        checkedOutHere = true;
    }
    // When either side has no files, the replacement is skipped, but the save and the check-in
    // still run.
    if (versionFiles)
        if (TDocumentFilesBase* current = document->Files())
            current->RevertToThisVersion(versionFiles.get());
    document->Save();
    if (checkedOutHere) document->CheckIn(-1, -1, String());
}

// ---- the list of versions ----------------------------------------------------------------------

TDataRecordVersions::TDataRecordVersions(const TSessionHandle& ASession, TDataClass* AVersionClass,
                                         TDataRecord* ADocument)
    : TDataRecords(ASession, AVersionClass, false), fDocument(ADocument) {
    AVersionClass->GetNormalizedFields();
}

Ref<TRecords> TDataRecordVersions::CreateRecords() {
    return Ref<TRecords>(Make<TDataRecordVersions>(SessionHandle(), DataClass(), fDocument));
}

Ref<TRecord> TDataRecordVersions::CreateRecord() {
    return Ref<TRecord>(Make<TDataRecordVersion>(SessionHandle(), DataClass(), this, fDocument));
}

void TDataRecordVersions::BeforeAdd(bool&) {
    throw EAbort();
}

void TDataRecordVersions::Open() {
    QZ_ASSERT(IsMainThread(), u"Record lists are opened on the main thread only");
    // Replaces the base class's way of opening: the list's condition, sorting and record limit
    // play no part, and the request names only the document with its transaction, class and
    // storage.
    if (IsOpened() || !fDocument || fDocument->IsNew()) return;
    const TDataArray sets =
        ClientSessionOf(SessionHandle())
            .DocumentVersionsRead(fDocument->GetTransaction(), fDocument->GetDataClass(),
                                  fDocument->GetStorage(), fDocument->GetID());
    for (const Ref<IData>& set : sets)
        if (set && set->GetRecordsCount() > 0) Load(set.get());
}

String TDataRecordVersions::CacheDir() {
    return DocumentVersionsFolder(fDocument ? fDocument->GetID() : String(), ClassName(),
                                  u"CacheDir");
}

void TDataRecordVersions::DetachDocument() {
    fDocument = nullptr;
    // Each version carries its own copy of the pointer, so clearing the list's is not enough.
    // Afterwards Open on the list and RevertToThisVersion on a version return without doing
    // anything.
    for (std::int32_t i = 0; i < Count(); ++i) Get(i)->DetachDocument();
}

}  // namespace qz
