// The operations of the server session that this client does not offer yet. Each raises
// EClientError naming the operation, so a caller learns at once what is missing.
#include "Communication/ClientSession.h"

#include "Common/Foundation/Variant.h"

namespace qz {

Ref<IData> TClientSession::GeneratorsRead() {
    NotYetImplemented(u"GeneratorsRead");
}

void TClientSession::GeneratorAdd(const String&, const String&, const String&, std::int32_t,
                                  std::int32_t) {
    NotYetImplemented(u"GeneratorAdd");
}

void TClientSession::GeneratorEdit(const String&, const String&, const String&, std::int32_t,
                                   std::int32_t) {
    NotYetImplemented(u"GeneratorEdit");
}

void TClientSession::GeneratorDelete(const String&, const String&) {
    NotYetImplemented(u"GeneratorDelete");
}

Variant TClientSession::GeneratorNextValue(const String&) {
    NotYetImplemented(u"GeneratorNextValue");
}

Ref<IData> TClientSession::SearchesRead(const String&) {
    NotYetImplemented(u"SearchesRead");
}

void TClientSession::SearchAdd(const String&, const Ref<IParameters>&, TStream*) {
    NotYetImplemented(u"SearchAdd");
}

void TClientSession::SearchEdit(const String&, const Ref<IParameters>&, TStream*) {
    NotYetImplemented(u"SearchEdit");
}

void TClientSession::SearchDelete(const String&) {
    NotYetImplemented(u"SearchDelete");
}

void TClientSession::SearchGetDefinition(const String&, TStream*) {
    NotYetImplemented(u"SearchGetDefinition");
}

void TClientSession::SearchSetDefinition(const String&, TStream*) {
    NotYetImplemented(u"SearchSetDefinition");
}

Ref<IData> TClientSession::GranteesRead() {
    NotYetImplemented(u"GranteesRead");
}

Ref<IData> TClientSession::GranteesRead(std::uint16_t) {
    NotYetImplemented(u"GranteesRead");
}

void TClientSession::GranteeAdd(const String&, const String&, const String&, const String&, bool,
                                std::uint16_t, const String&, const String&, const String&,
                                const String&, std::int32_t) {
    NotYetImplemented(u"GranteeAdd");
}

void TClientSession::GranteeEdit(const String&, const String&, const String&, const String&, bool,
                                 std::uint16_t, const String&, const String&, const String&,
                                 const String&, std::int32_t) {
    NotYetImplemented(u"GranteeEdit");
}

void TClientSession::GranteeDelete(const String&) {
    NotYetImplemented(u"GranteeDelete");
}

Ref<IData> TClientSession::GranteeMembersRead(const String&, const String&) {
    NotYetImplemented(u"GranteeMembersRead");
}

Ref<IData> TClientSession::GranteeMemberOfRead(const String&, const String&) {
    NotYetImplemented(u"GranteeMemberOfRead");
}

void TClientSession::GranteeRelationAdd(const String&, const String&) {
    NotYetImplemented(u"GranteeRelationAdd");
}

void TClientSession::GranteeRelationDelete(const String&, const String&) {
    NotYetImplemented(u"GranteeRelationDelete");
}

void TClientSession::GranteeChangePassword(const String&, const String&, const String&) {
    NotYetImplemented(u"GranteeChangePassword");
}

void TClientSession::GranteeResetPassword(const String&, const String&) {
    NotYetImplemented(u"GranteeResetPassword");
}

void TClientSession::GranteeChangeLanguage(const String&, const String&) {
    NotYetImplemented(u"GranteeChangeLanguage");
}

String TClientSession::RightsOnObjectRead(const Ref<IDataClass>&, const String&) {
    NotYetImplemented(u"RightsOnObjectRead");
}

void TClientSession::RightsOnObjectGrant(const Ref<IDataClass>&, const String&, const String&,
                                         const TAnsiText&) {
    NotYetImplemented(u"RightsOnObjectGrant");
}

void TClientSession::RightsOnObjectRevoke(const Ref<IDataClass>&, const String&, const String&,
                                          const TAnsiText&) {
    NotYetImplemented(u"RightsOnObjectRevoke");
}

void TClientSession::DataClassAdd(const Ref<ITransaction>&, const String&, const Ref<IParameters>&,
                                  TStream*, TStream*, TStream*, const Ref<IFileTransfer>&,
                                  const Ref<ILogAttributes>&) {
    NotYetImplemented(u"DataClassAdd");
}

void TClientSession::DataClassEdit(const Ref<ITransaction>&, const String&, const String&,
                                   const Ref<IParameters>&, TStream*, TStream*, TStream*,
                                   const Ref<IFileTransfer>&, bool, const Ref<ILogAttributes>&) {
    NotYetImplemented(u"DataClassEdit");
}

void TClientSession::DataClassDelete(const Ref<ITransaction>&, const String&, const String&,
                                     const Ref<ILogAttributes>&) {
    NotYetImplemented(u"DataClassDelete");
}

Ref<IClassMetadatas> TClientSession::DataClassGetMetadata(const Ref<ITransaction>&,
                                                          const Ref<IDataClass>&, double) {
    NotYetImplemented(u"DataClassGetMetadata");
}

void TClientSession::DataClassSetMetadata(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                          const String&, const String&, const String&) {
    NotYetImplemented(u"DataClassSetMetadata");
}

void TClientSession::DataClassSaveScript(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                         TStream*) {
    NotYetImplemented(u"DataClassSaveScript");
}

Ref<IData> TClientSession::DataClassDependencysRead(const Ref<ITransaction>&,
                                                    const Ref<IDataClass>&, TDependencyRelation) {
    NotYetImplemented(u"DataClassDependencysRead");
}

void TClientSession::DataClassDependencyEdit(const Ref<ITransaction>&, const String&, const String&,
                                             const Ref<IDataClass>&, const String&,
                                             const Ref<IDataClass>&, const String&, TDependencyType,
                                             TDependencyRelation, std::int32_t) {
    NotYetImplemented(u"DataClassDependencyEdit");
}

Ref<IData> TClientSession::RecordRead(const Ref<ITransaction>&, const Ref<IStorage>&,
                                      const String&) {
    NotYetImplemented(u"RecordRead");
}

Ref<IData> TClientSession::RecordRead(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                      const Ref<IStorage>&, const String&) {
    NotYetImplemented(u"RecordRead");
}

Ref<IData> TClientSession::RecordRead(const Ref<ITransaction>&, const Ref<IDataClass>&, bool,
                                      const String&) {
    NotYetImplemented(u"RecordRead");
}

TDataArray TClientSession::RecordsRead(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                       const Ref<IStorage>&, bool, const Ref<ICondition>&,
                                       const Ref<ISorting>&, std::int32_t, bool) {
    NotYetImplemented(u"RecordsRead");
}

void TClientSession::RecordAdd(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                               const Ref<IParameters>&, const Ref<ILogAttributes>&) {
    NotYetImplemented(u"RecordAdd");
}

void TClientSession::RecordEdit(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                                const Ref<IParameters>&, bool, const Ref<ILogAttributes>&) {
    NotYetImplemented(u"RecordEdit");
}

void TClientSession::RecordDelete(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                                  bool, const Ref<ILogAttributes>&) {
    NotYetImplemented(u"RecordDelete");
}

void TClientSession::RecordReplace(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                                   const String&, bool) {
    NotYetImplemented(u"RecordReplace");
}

void TClientSession::RecordMarkAsRead(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                      const String&, double) {
    NotYetImplemented(u"RecordMarkAsRead");
}

void TClientSession::RecordFinalize(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                    const String&) {
    NotYetImplemented(u"RecordFinalize");
}

bool TClientSession::RecordsLock(const Ref<IRecordLockInfos>&) {
    NotYetImplemented(u"RecordsLock");
}

bool TClientSession::RecordsUnlock(bool, const Ref<IRecordLockInfos>&) {
    NotYetImplemented(u"RecordsUnlock");
}

void TClientSession::DocumentAdd(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                                 const Ref<IParameters>&, const Ref<IFileTransfer>&, bool,
                                 const Ref<ILogAttributes>&) {
    NotYetImplemented(u"DocumentAdd");
}

void TClientSession::DocumentEdit(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                                  const String&, const Ref<IParameters>&, const Ref<IFileTransfer>&,
                                  bool, bool, const Ref<ILogAttributes>&) {
    NotYetImplemented(u"DocumentEdit");
}

void TClientSession::DocumentDelete(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                                    bool, const Ref<ILogAttributes>&) {
    NotYetImplemented(u"DocumentDelete");
}

void TClientSession::DocumentCheckIn(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                     const String&, const String&, std::int32_t, std::int32_t,
                                     const String&) {
    NotYetImplemented(u"DocumentCheckIn");
}

Ref<IData> TClientSession::DocumentCheckOut(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                            const String&, const String&, const String&,
                                            const String&) {
    NotYetImplemented(u"DocumentCheckOut");
}

void TClientSession::DocumentUndoCheckOut(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                          const String&, const String&) {
    NotYetImplemented(u"DocumentUndoCheckOut");
}

void TClientSession::DocumentFinalize(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                      const String&, const TStringArray&) {
    NotYetImplemented(u"DocumentFinalize");
}

void TClientSession::DocumentPack(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                                  const TStringArray&) {
    NotYetImplemented(u"DocumentPack");
}

TDataArray TClientSession::DocumentVersionsRead(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                                const Ref<IStorage>&, const String&) {
    NotYetImplemented(u"DocumentVersionsRead");
}

Ref<IData> TClientSession::FilesRead(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                     const Ref<IStorage>&, const String&) {
    NotYetImplemented(u"FilesRead");
}

Ref<IData> TClientSession::FileVersionsRead(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                            const Ref<IStorage>&, const String&) {
    NotYetImplemented(u"FileVersionsRead");
}

void TClientSession::FileRetrieve(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                  const Ref<IStorage>&, const String&, const String&, bool, String&,
                                  bool, TDocumentFileFlags&) {
    NotYetImplemented(u"FileRetrieve");
}

String TClientSession::AppRun(const String&, const String&, bool) {
    NotYetImplemented(u"AppRun");
}

void TClientSession::RemarkAdd(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                               double, const String&) {
    NotYetImplemented(u"RemarkAdd");
}

void TClientSession::RemarkDelete(const Ref<ITransaction>&, const Ref<IDataClass>&, const String&,
                                  double) {
    NotYetImplemented(u"RemarkDelete");
}

Ref<IData> TClientSession::RemarksRead(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                       const Ref<IStorage>&, const String&) {
    NotYetImplemented(u"RemarksRead");
}

Ref<IRecordLockInfos> TClientSession::GetLockedRecords() {
    NotYetImplemented(u"GetLockedRecords");
}

Ref<ILoggedUsers> TClientSession::GetLoggedUsers() {
    NotYetImplemented(u"GetLoggedUsers");
}

void TClientSession::PostServerMessage(const String&, const String&, const Ref<IServerMessage>&) {
    NotYetImplemented(u"PostServerMessage");
}

}  // namespace qz
