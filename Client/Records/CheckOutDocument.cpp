/*
 * Gives check-outs as data records of the class SYS$CHECKOUT, and the list that holds them. A
 * record made for a document points at it without a count, while one read into a list fetches its
 * document through the session at the first call of Document and then holds a count on it. The
 * flag fDocumentOwner tells the two cases apart, and the destructor and DetachDocument consult it
 * before they release anything. Field values are looked up by name at each call, and a missing
 * field gives an empty text.
 */
#include "Client/Records/CheckOutDocument.h"

#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/RecordSession.h"
#include "Client/Records/SessionRecords.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

// The result is borrowed: the local reference to the catalogue ends on return, so the pointer
// lasts as long as something else holds the class.
TDataClass* SessionDataClass(const TSessionHandle& ASession, const String& AName) {
    Ref<TDataClasses> classes = GetDataClasses(ClientSessionOf(ASession));
    return classes ? classes->GetByName(AName) : nullptr;
}

// ---- one check-out -----------------------------------------------------------------------------

TCheckOutDocument::TCheckOutDocument(const TSessionHandle& ASession, TDataClass* ADataClass,
                                     TRecords* ARecords)
    : TDataRecord(ASession, ADataClass, ARecords) {
    SetDisableSecurity(true);
}

// A count on the document would close a cycle, because the document holds this record; neither
// would then be destroyed.
TCheckOutDocument::TCheckOutDocument(const TSessionHandle& ASession, TDataClass* ADataClass,
                                     TDataRecord* ADocument)
    : TDataRecord(ASession, ADataClass, nullptr), fDocument(ADocument), fDocumentOwner(false) {
    SetDisableSecurity(true);
}

TCheckOutDocument::~TCheckOutDocument() {
    if (fDocumentOwner && fDocument) fDocument->_Release();
}

// Takes the list constructor, so the new record has no document yet and counts the one it reads
// later.
Ref<TRecord> TCheckOutDocument::CreateRecord() {
    return Ref<TRecord>(Make<TCheckOutDocument>(SessionHandle(), DataClass(), fRecords));
}

// The cast of a null source fails too, so it raises the same error with "nil" as the class name.
void TCheckOutDocument::Assign(TRecord* ASource) {
    if (!dynamic_cast<TCheckOutDocument*>(ASource))
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TCheckOutDocument");
    TDataRecord::Assign(ASource);
}

void TCheckOutDocument::BeforeDelete(bool& AAllow) {
    TRecord::BeforeDelete(AAllow);
}

// The holder is the record's creator and the check-out time its creation date, so neither has a
// field of its own here.
String TCheckOutDocument::UserID() const {
    return GetCreatorID();
}

TDateTime TCheckOutDocument::CheckedOutAt() const {
    return GetCreationDate();
}

String TCheckOutDocument::DocumentID() const {
    const std::int32_t at = IndexOfField(u"DID");
    return at >= 0 ? V2Guid(GetValueByIndex(at)) : String();
}

String TCheckOutDocument::DataClassName() const {
    const std::int32_t at = IndexOfField(u"DCLS");
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

Ref<IDataClass> TCheckOutDocument::CheckoutDataClass() const {
    TDataClass* cls = SessionDataClass(SessionHandle(), DataClassName());
    return cls ? Ref<IDataClass>(static_cast<IDataClass*>(cls)) : Ref<IDataClass>();
}

String TCheckOutDocument::Location() const {
    const std::int32_t at = IndexOfField(u"LOC");
    return at >= 0 ? V2Str(GetValueByIndex(at)) : String();
}

void TCheckOutDocument::SetLocation(const String& AValue) {
    SetValueByName(u"LOC", Variant(AValue));
}

bool TCheckOutDocument::CanUndoCheckOut() const {
    return UserID() == LoggedUserIDOf(SessionHandle());
}

// A failed lookup is not remembered: the next call tries again.
TDataRecord* TCheckOutDocument::Document() {
    if (fDocument) return fDocument;
    Ref<IDataClass> cls = CheckoutDataClass();
    if (!cls) return nullptr;
    TSmartPointer<TDataRecord> document =
        ClientSessionOf(SessionHandle()).Get<TDataRecord>(cls, false, DocumentID(), nullptr);
    if (!document) return nullptr;
    fDocument = document.get();
    // The smart pointer gives up its count when this method returns, so the kept pointer needs one
    // of its own.
    fDocument->_AddRef();
    fDocumentOwner = true;
    return fDocument;
}

// The owner flag stays as it is, since both places that release also test the pointer. A later
// Document call reads the document anew and sets the flag.
void TCheckOutDocument::DetachDocument() {
    if (fDocumentOwner && fDocument) fDocument->_Release();
    fDocument = nullptr;
}

// ---- the list ----------------------------------------------------------------------------------

TCheckOutDocuments::TCheckOutDocuments(const TSessionHandle& ASession, TDataClass* ADataClass)
    : TDataRecords(ASession, ADataClass, false) {
    SetDisableSecurity(true);
}

Ref<TCheckOutDocuments> TCheckOutDocuments::ForSession(const TSessionHandle& ASession) {
    TDataClass* cls = SessionDataClass(ASession, u"SYS$CHECKOUT");
    if (!cls)
        throw EClientError(u"TSession", u"GetCheckOuts", -1, esError,
                           u"SYS$CHECKOUT data class does not exist in the system!");
    return Make<TCheckOutDocuments>(ASession, cls);
}

Ref<TRecords> TCheckOutDocuments::CreateRecords() {
    return Ref<TRecords>(Make<TCheckOutDocuments>(SessionHandle(), DataClass()));
}

Ref<TRecord> TCheckOutDocuments::CreateRecord() {
    return Ref<TRecord>(Make<TCheckOutDocument>(SessionHandle(), DataClass(), this));
}

}  // namespace qz
