// The operations of the server session that this client does not offer yet. Each raises
// EClientError naming the operation, so a caller learns at once what is missing.
#include "Communication/ClientSession.h"

#include "Common/Foundation/Variant.h"

namespace qz {

// Answers calls for number generators, saved searches, grantees, rights, locks, logged-on users
// and server messages by failing at once, before any request exists. A method here builds no
// TSessionRequest and does not touch the socket connection; control goes straight to
// NotYetImplemented with a literal name and leaves as an exception. The bodies share no state and
// need no order of calls. Parameters stay unnamed because nothing reads them, so their values,
// null references included, cannot change the outcome.
Ref<IData> TClientSession::GeneratorsRead() {
    // There is no return statement because this call does not come back. If it ever did, the
    // methods with a result would run off their end, which is undefined behaviour in C++.
    NotYetImplemented(u"GeneratorsRead");
}

void TClientSession::GeneratorAdd(const String&, const String&, const String&, std::int32_t,
                                  std::int32_t) {
    // The name is a hand-written literal, not derived from the method, so renaming a method means
    // changing its text too.
    NotYetImplemented(u"GeneratorAdd");
}

void TClientSession::GeneratorEdit(const String&, const String&, const String&, std::int32_t,
                                   std::int32_t) {
    NotYetImplemented(u"GeneratorEdit");
}

void TClientSession::GeneratorDelete(const String&, const String&) {
    NotYetImplemented(u"GeneratorDelete");
}

// No number is drawn and no empty Variant is returned, so a caller cannot mistake the failure for
// a generated value.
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

// The stream is left as it came: nothing is written and its position does not move.
void TClientSession::SearchGetDefinition(const String&, TStream*) {
    NotYetImplemented(u"SearchGetDefinition");
}

void TClientSession::SearchSetDefinition(const String&, TStream*) {
    NotYetImplemented(u"SearchSetDefinition");
}

Ref<IData> TClientSession::GranteesRead() {
    NotYetImplemented(u"GranteesRead");
}

// Both overloads pass the same name, so the error alone does not tell whether the call came with
// the 16-bit argument or without it.
Ref<IData> TClientSession::GranteesRead(std::uint16_t) {
    NotYetImplemented(u"GranteesRead");
}

// Four strings stand before the flag and four after the 16-bit number. The compiler cannot notice
// two neighbours being swapped, so take their order from the declaration when naming them.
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

// Only the operation's name is handed on, so none of the three strings gets into the error from
// here.
void TClientSession::GranteeChangePassword(const String&, const String&, const String&) {
    NotYetImplemented(u"GranteeChangePassword");
}

void TClientSession::GranteeResetPassword(const String&, const String&) {
    NotYetImplemented(u"GranteeResetPassword");
}

void TClientSession::GranteeChangeLanguage(const String&, const String&) {
    NotYetImplemented(u"GranteeChangeLanguage");
}

// A missing class is not checked first, unlike in the document requests, so it ends in the same
// error as a valid one. Throwing also keeps the result from being read as an empty set of rights.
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

// Raising instead of returning a null reference keeps "cannot be asked" apart from "nothing is
// locked".
Ref<IRecordLockInfos> TClientSession::GetLockedRecords() {
    NotYetImplemented(u"GetLockedRecords");
}

Ref<ILoggedUsers> TClientSession::GetLoggedUsers() {
    NotYetImplemented(u"GetLoggedUsers");
}

// The failure reaches the caller during the call itself; the message is neither queued nor kept
// for later.
void TClientSession::PostServerMessage(const String&, const String&, const Ref<IServerMessage>&) {
    NotYetImplemented(u"PostServerMessage");
}

}  // namespace qz
