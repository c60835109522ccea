// The stored versions of a document: records of the system class "SYS$VERSION" with the version's
// identifier (VER), its numbers (MAJOR, MINOR), the check-in comment (CMNT) and the date the
// version was completed (VERD). A version belongs to its document; its files are kept below the
// temporary folder, never beside the document's current files, and can be neither edited nor
// deleted here. This is the core the document files need; opening, reverting and the rest of
// the document life cycle build on it.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"

namespace qz {

class TDataRecordVersions;

class TDataRecordVersion : public TDataRecord {
  public:
    // A version of ADocument (not counted: the document must outlive its versions) of the class
    // AVersionClass ("SYS$VERSION", counted), in ARecords (borrowed, may be none).
    TDataRecordVersion(const TSessionHandle& ASession, TDataClass* AVersionClass,
                       TRecords* ARecords, TDataRecord* ADocument);

    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"VERSION"; }
    String ClassName() const override { return u"TDataRecordVersion"; }
    // A version can be neither edited nor deleted: both abort silently (EAbort).
    void BeforeEdit() override;
    void BeforeDelete(bool& AAllow) override;
    // The version list's folder (or the document's version folder without a list), then "VER",
    // MAJOR, ".", MINOR and "/": VER2.1 for version 2.1. Raises EClientError when the document's
    // identifier cannot stand as a folder name.
    String CacheDir() override;

    // The document whose version this is; none once the document has let it go.
    TDataRecord* Document() const { return fDocument; }
    void DetachDocument() { fDocument = nullptr; }
    String GetVersionComment() const;
    TDateTime GetVersionCompletitionDate() const;
    // Makes this version the document's current content: its files replace the document's, the
    // document is saved, and, when it was not checked out, checked out before and checked in at
    // the next minor version after. Raises EClientError (method "RevertToVersion", esWarning) for
    // the current version, a finalized document, or one checked out by another user. A check-out
    // made here stays when a later step fails.
    void RevertToThisVersion();

  private:
    TDataRecord* fDocument;  // not counted
};

class TDataRecordVersions : public TDataRecords {
  public:
    // The versions of ADocument (not counted) as records of AVersionClass (counted). The class
    // computes its normalized fields at once.
    TDataRecordVersions(const TSessionHandle& ASession, TDataClass* AVersionClass,
                        TDataRecord* ADocument);

    Ref<TRecords> CreateRecords() override;
    // A version of the list's document in this list.
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"VERSION"; }
    String ClassName() const override { return u"TDataRecordVersions"; }
    // Versions cannot be added on the client: aborts silently (EAbort).
    void BeforeAdd(bool& AAllow) override;
    // Nothing for an open list or a new document; otherwise the document's versions from the
    // server (DocumentVersionsRead), every non-empty set of the answer loaded in order.
    void Open() override;
    // The temporary folder, the document's identifier and "/". Raises EClientError when the
    // identifier cannot stand as a folder name.
    String CacheDir() override;

    TDataRecord* Document() const { return fDocument; }
    void DetachDocument();
    TDataRecordVersion* Get(std::int32_t AIndex) const {
        return TRecords::Get<TDataRecordVersion>(AIndex);
    }

  private:
    TDataRecord* fDocument;  // not counted
};

// The version folder of a document below the temporary folder: the temporary folder, the
// identifier and "/". Raises EClientError (AClassName, AMethod) when the identifier is not one
// safe path segment.
String DocumentVersionsFolder(const String& ADocumentID, StringView AClassName, StringView AMethod);

}  // namespace qz
