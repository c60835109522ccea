// The check-outs of documents: records of the system class "SYS$CHECKOUT", one per checked-out
// document (who holds it, since when, on which computer). A document makes its own check-out
// record when it is checked out (DataRecordDocument.cpp); the session's catalogue of all
// check-outs and a user's own list read them from the server. Reads and right checks of
// check-out records run without record security.
//
// Main-thread objects without locks, like every record.
#pragma once

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Session/SessionCatalogues.h"

namespace qz {

class IUser;

class TCheckOutDocument : public TDataRecord {
  public:
    // A check-out read into a list (ARecords, borrowed) of ADataClass (counted); it reads and
    // keeps its document when asked for it.
    TCheckOutDocument(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);
    // The check-out of ADocument (not counted: the document keeps its check-out record and lets
    // it go before it goes), in no list, of the class "SYS$CHECKOUT" (ADataClass, counted).
    TCheckOutDocument(const TSessionHandle& ASession, TDataClass* ADataClass,
                      TDataRecord* ADocument);
    ~TCheckOutDocument() override;

    Ref<TRecord> CreateRecord() override;
    String ClassName() const override { return u"TCheckOutDocument"; }
    // Only another check-out: "<class> cannot be assigned to TCheckOutDocument" otherwise. The
    // document reference is not copied.
    void Assign(TRecord* ASource) override;
    // The record-level checks of data records do not run for check-outs.
    void BeforeDelete(bool& AAllow) override;

    String UserID() const;
    TDateTime CheckedOutAt() const;
    String DocumentID() const;
    String DataClassName() const;
    // The class named DCLS among the session's data classes; none when there is none.
    Ref<IDataClass> CheckoutDataClass() const;
    String Location() const;
    void SetLocation(const String& AValue);
    // The holder is the logged-in user.
    bool CanUndoCheckOut() const;
    // The checked-out document: the one that made this record, or read once through the session
    // (class DCLS, identifier DID) and kept; none when the class or the document is not found.
    TDataRecord* Document();
    // The document is going away: forget it.
    void DetachDocument();

  private:
    TDataRecord* fDocument = nullptr;  // counted only when fDocumentOwner
    bool fDocumentOwner = true;
};

class TCheckOutDocuments : public TDataRecords, public ISessionCatalogue {
  public:
    // The check-outs of the class "SYS$CHECKOUT" (ADataClass, counted), archive off, security
    // disabled on the list.
    TCheckOutDocuments(const TSessionHandle& ASession, TDataClass* ADataClass);
    // The list over the session's class "SYS$CHECKOUT"; raises EClientError (method
    // "GetCheckOuts") "SYS$CHECKOUT data class does not exist in the system!" without it.
    static Ref<TCheckOutDocuments> ForSession(const TSessionHandle& ASession);

    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    String ClassName() const override { return u"TCheckOutDocuments"; }
    TCheckOutDocument* Get(std::int32_t AIndex) const {
        return TRecords::Get<TCheckOutDocument>(AIndex);
    }

    // ---- ISessionCatalogue ----
    void MakeWrappersWeak() override { JSMakeWeak(true); }
};

// The session's data class of that NAME as the record layer's class; none when there is none.
TDataClass* SessionDataClass(const TSessionHandle& ASession, const String& AName);

}  // namespace qz
