// Certificates: records of the system class "SYS$CERT" whose document files "cert" and "key" hold
// a certificate and its private key, with NAME, PWD (the key's password as the server keeps it)
// and EDAT. The session's catalogue holds the certificates owned by the user or by one of the
// user's groups.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"

namespace qz {

class TDocumentFile;

class TCertificate : public TDataRecord {
  public:
    TCertificate(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);

    String ClassName() const override { return u"TCertificate"; }
    Ref<TRecord> CreateRecord() override;

    String GetName() const;
    void SetName(const String& AValue);
    String GetPassword() const;
    void SetPassword(const String& AValue);
    // EDAT; 0 (no date) when empty.
    double GetExpiresOn() const;
    void SetExpiresOn(double AValue);

    // Fetches the file "cert" ("key") and answers its local path. Without that file, and also
    // when the user may not see the record's files, raises EClientError "Certificate %s does not
    // exist in the system!" ("Certificate file %s does not exist in the system!").
    String GetCert();
    String GetCertKey();
    // Replaces the content of "cert" ("key") from the local file, or adds the file. Without the
    // file-access right raises the record's right error; the record must be new or checked out.
    void SetCert(const String& AFilePath);
    void SetCertKey(const String& AFilePath);

  private:
    TDocumentFile* TopLevelFile(const String& AName);
    String FetchFile(const char16_t* AName, const char16_t* AMethod, const char16_t* AText);
    void StoreFile(const char16_t* AName, const String& AFilePath);
};

class TCertificates : public TDataRecords {
  public:
    // ACertClass: the class "SYS$CERT" (borrowed). Every update sends all fields.
    TCertificates(const TSessionHandle& ASession, TDataClass* ACertClass);

    String ClassName() const override { return u"TCertificates"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;

    TCertificate* Get(std::int32_t AIndex) const { return TRecords::Get<TCertificate>(AIndex); }
    // The first certificate whose NAME equals the text; none otherwise.
    TCertificate* GetByName(const String& AName) const;
};

}  // namespace qz
