/*
 * Gives certificate records typed access to their fields and to the two document files that hold
 * the certificate and its key. Name, password and expiry date are read from and written to the
 * record's values directly. The file getters and setters share two helpers, one that fetches a
 * file and answers its local path, and one that replaces or adds it; both find the file by its
 * exact name. The list class creates records and lists of its own types and looks certificates up
 * by name.
 */
#include "Client/Documents/Certificates.h"

#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Rights.h"

namespace qz {

TCertificate::TCertificate(const TSessionHandle& ASession, TDataClass* ADataClass,
                           TRecords* ARecords)
    : TDataRecord(ASession, ADataClass, ARecords) {}

Ref<TRecord> TCertificate::CreateRecord() {
    // The new record joins the same list as this one, with the same session and data class.
    return Ref<TRecord>(Make<TCertificate>(SessionHandle(), DataClass(), fRecords).get());
}

String TCertificate::GetName() const {
    return V2Str(GetValueByName(u"NAME"));
}
void TCertificate::SetName(const String& AValue) {
    SetValueByName(u"NAME", Variant(AValue));
}
String TCertificate::GetPassword() const {
    return V2Str(GetValueByName(u"PWD"));
}
void TCertificate::SetPassword(const String& AValue) {
    SetValueByName(u"PWD", Variant(AValue));
}
double TCertificate::GetExpiresOn() const {
    const Variant value = GetValueByName(u"EDAT");
    // An empty date and a stored 0 both read as 0.0, so callers cannot tell them apart.
    return VarIsNullOrClearOrEmpty(value) ? 0.0 : value.AsDouble();
}
void TCertificate::SetExpiresOn(double AValue) {
    SetValueByName(u"EDAT", Variant::FromDate(AValue));
}

// Compares whole names, so neither "cert.pem" nor "a/cert" matches "cert"; the first match wins.
// The pointer is borrowed from the record's file list.
TDocumentFile* TCertificate::TopLevelFile(const String& AName) {
    auto* files = dynamic_cast<TDocumentFiles*>(Files());
    if (!files) return nullptr;
    for (std::int32_t i = 0; i < files->Count(); ++i) {
        auto* file = files->TRecords::Get<TDocumentFile>(i);
        if (file && file->GetName() == AName) return file;
    }
    return nullptr;
}

String TCertificate::FetchFile(const char16_t* AName, const char16_t* AMethod,
                               const char16_t* AText) {
    // Without the file-access right the record has no file list: the file is as missing as one
    // that was never added.
    TDocumentFile* file = TopLevelFile(AName);
    if (!file) throw EClientError(ClassName(), AMethod, -1, esError, AText, {GetName()});
    // Path() only works out where the copy belongs, so the content has to be fetched first.
    file->Retrieve();
    return file->Path();
}

void TCertificate::StoreFile(const char16_t* AName, const String& AFilePath) {
    // Checked before the list is looked up, so that a missing right is reported as such and not as
    // a record without files.
    CheckRight(TRights::FileAccess);
    auto* files = dynamic_cast<TDocumentFiles*>(Files());
    if (!files)
        throw EClientError(ClassName(),
                           String(u"Set") + (String(AName) == u"cert" ? u"Cert" : u"CertKey"), -1,
                           esError, u"The record has no document files");
    // Replacing "cert" from "/tmp/a.pem" can leave it named "cert.pem". Without the rename back,
    // the next lookup of "cert" would miss it and StoreFile would add a second file.
    if (TDocumentFile* file = TopLevelFile(AName)) {
        file->ReplaceFile(AFilePath);
        // Replacing takes the new content's extension; the file is found by its exact name.
        if (file->GetName() != AName) file->SetName(AName);
    } else
        files->Add(AName, AFilePath);
}

String TCertificate::GetCert() {
    return FetchFile(u"cert", u"GetCert", u"Certificate %s does not exist in the system!");
}
String TCertificate::GetCertKey() {
    return FetchFile(u"key", u"GetCertKey", u"Certificate file %s does not exist in the system!");
}
void TCertificate::SetCert(const String& AFilePath) {
    StoreFile(u"cert", AFilePath);
}
void TCertificate::SetCertKey(const String& AFilePath) {
    StoreFile(u"key", AFilePath);
}

TCertificates::TCertificates(const TSessionHandle& ASession, TDataClass* ACertClass)
    : TDataRecords(ASession, ACertClass, false) {
    Options()->SetForceAllFieldsUpdate(true);
}

Ref<TRecords> TCertificates::CreateRecords() {
    return Ref<TRecords>(Make<TCertificates>(SessionHandle(), DataClass()).get());
}

Ref<TRecord> TCertificates::CreateRecord() {
    return Ref<TRecord>(Make<TCertificate>(SessionHandle(), DataClass(), this).get());
}

TCertificate* TCertificates::GetByName(const String& AName) const {
    // With duplicate names the lowest index wins, so the result depends on the list's order.
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetName() == AName) return Get(i);
    return nullptr;
}

}  // namespace qz
