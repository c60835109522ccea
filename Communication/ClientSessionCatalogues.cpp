// The socket session's requests on the server's small catalogues: number generators, saved
// searches, grantees (users and groups), rights on single objects, the statistics of locked
// records and logged-in users, and messages to a user. None runs under a transaction.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "Common/Foundation/Archive/Compression.h"
#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Model/LoggedUsers.h"
#include "Common/Model/RecordLockInfos.h"
#include "Communication/ClientSession.h"
#include "Communication/SessionArguments.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketRequestIds.h"

namespace qz {

namespace {

// The catalogue requests never belong to a transaction.
constexpr std::int64_t kNoTransaction = 0;

// A grantee type travels as an unsigned 16-bit integer (1 a user, 2 a group).
Variant GranteeTypeParam(std::uint16_t type) {
    return Variant(static_cast<unsigned short>(type));
}

// The saved definition as bytes: a byte array as it is, a text as its UTF-8 bytes, anything
// else none.
Bytes DefinitionBytes(const Variant& value) {
    if (value.IsArray()) return TVarUtils::VariantArrayToBytes(value);
    if (value.IsText()) return StringToUtf8(value.AsString());
    return Bytes();
}

// The definition inflated as one zlib stream, bounded as every inflation into memory is: a small
// stream may expand to gigabytes, so inflating stops as soon as the output would pass the limit
// of a byte value (ByteValueLimit.h), which is also the most that can be saved back. The bytes
// reach `target` (at its position, which is then rewound) only once the whole definition has
// been inflated: a refused or damaged one leaves the caller's stream as it was.
void InflateDefinition(const String& searchID, const Bytes& compressed, TStream& target) {
    const std::int64_t limit = ByteValueLimit();
    TMemoryStream expanded;
    std::string_view rest(compressed);
    DecompressStream(
        [&rest](char* buffer, std::size_t size) {
            const std::size_t n = std::min(size, rest.size());
            std::memcpy(buffer, rest.data(), n);
            rest.remove_prefix(n);
            return n;
        },
        [&](const char* data, std::size_t size) {
            if (expanded.Size() + static_cast<std::int64_t>(size) > limit)
                throw EByteValueTooLarge(
                    Format(u"The definition of the search '%s' expands to more than %d bytes",
                           {searchID, static_cast<long long>(limit)}));
            expanded.WriteBuffer(data, static_cast<std::int64_t>(size));
        });
    target.WriteBuffer(expanded.Bytes().data(), expanded.Size());
    target.Position(0);
}

}  // namespace

// ---- number generators -------------------------------------------------------------------

Ref<IData> TClientSession::GeneratorsRead() {
    TSessionRequest run(*fSocketConnection, rqGeneratorRead, kNoTransaction);
    run.Post();
    return run.ResultSetOrEmpty(0);
}

void TClientSession::GeneratorAdd(const String& AID, const String& AName, const String& ACode,
                                  std::int32_t AStart, std::int32_t AIncrement) {
    TSessionRequest run(*fSocketConnection, rqGeneratorAdd, kNoTransaction);
    run.Param(u"ID", AID)
        .Param(u"NAME", AName)
        .Param(u"CODE", ACode)
        .Param(u"STARTWITH", AStart)
        .Param(u"INCREMENTBY", AIncrement);
    run.Post();
}

void TClientSession::GeneratorEdit(const String& AID, const String& AName, const String& ACode,
                                   std::int32_t AStart, std::int32_t AIncrement) {
    TSessionRequest run(*fSocketConnection, rqGeneratorEdit, kNoTransaction);
    run.Param(u"ID", AID)
        .Param(u"NAME", AName)
        .Param(u"CODE", ACode)
        .Param(u"STARTWITH", AStart)
        .Param(u"INCREMENTBY", AIncrement);
    run.Post();
}

void TClientSession::GeneratorDelete(const String& AID, const String& AName) {
    TSessionRequest run(*fSocketConnection, rqGeneratorDelete, kNoTransaction);
    run.Param(u"ID", AID).Param(u"NAME", AName);
    run.Post();
}

// The value keeps the type it arrived in: generators may count in numbers or in texts.
Variant TClientSession::GeneratorNextValue(const String& AName) {
    TSessionRequest run(*fSocketConnection, rqGeneratorNext, kNoTransaction);
    run.Param(u"NAME", AName);
    run.Post();
    return run.Result(u"VALUE");
}

// ---- saved searches ------------------------------------------------------------------------
// The request table has no paths for these requests, so each ends when its frame is written,
// before a byte is sent, with "Unrecoginzed TSocketRequest.Request".

Ref<IData> TClientSession::SearchesRead(const String& AGranteeID) {
    TSessionRequest run(*fSocketConnection, rqSearchesRead, kNoTransaction);
    run.Param(u"GRANTEE", AGranteeID);
    run.Post();
    return run.ResultSetOrEmpty(0);
}

// The definition goes out as the caller wrote it, uncompressed.
void TClientSession::SearchAdd(const String& ASearchID, const Ref<IParameters>& AAttributes,
                               TStream* AQueries) {
    TSessionRequest run(*fSocketConnection, rqSearchAdd, kNoTransaction);
    run.Param(u"ID", ASearchID).Param(u"fields", Variant(AAttributes));
    run.Request().AddParam(u"DEFINITION", AQueries);
    run.Post();
}

void TClientSession::SearchEdit(const String& ASearchID, const Ref<IParameters>& AAttributes,
                                TStream* AQueries) {
    TSessionRequest run(*fSocketConnection, rqSearchEdit, kNoTransaction);
    run.Param(u"ID", ASearchID).Param(u"fields", Variant(AAttributes));
    run.Request().AddParam(u"DEFINITION", AQueries);
    run.Post();
}

void TClientSession::SearchDelete(const String& ASearchID) {
    TSessionRequest run(*fSocketConnection, rqSearchDelete, kNoTransaction);
    run.Param(u"ID", ASearchID);
    run.Post();
}

// The server keeps definitions as zlib streams; the caller gets them expanded and rewound. An
// empty definition leaves the caller's stream as it was.
void TClientSession::SearchGetDefinition(const String& ASeacrhID, TStream* AQueries) {
    TSessionRequest run(*fSocketConnection, rqSearchGetDefinition, kNoTransaction);
    run.Param(u"ID", ASeacrhID);
    run.Post();
    const Bytes bytes = DefinitionBytes(run.Result(u"DEFINITION"));
    if (bytes.empty() || !AQueries) return;
    InflateDefinition(ASeacrhID, bytes, *AQueries);
}

void TClientSession::SearchSetDefinition(const String& ASeacrhID, TStream* AQueries) {
    TSessionRequest run(*fSocketConnection, rqSearchSetDefinition, kNoTransaction);
    run.Param(u"ID", ASeacrhID);
    run.Request().AddParam(u"DEFINITION", AQueries);
    run.Post();
}

// ---- grantees ------------------------------------------------------------------------------

Ref<IData> TClientSession::GranteesRead() {
    TSessionRequest run(*fSocketConnection, rqGranteeRead, kNoTransaction);
    run.Post();
    return run.ResultSetOrEmpty(0);
}

Ref<IData> TClientSession::GranteesRead(std::uint16_t AType) {
    TSessionRequest run(*fSocketConnection, rqGranteeRead, kNoTransaction);
    run.Param(u"TYP", GranteeTypeParam(AType));
    run.Post();
    return run.ResultSetOrEmpty(0);
}

namespace {

void AddGranteeParams(TSessionRequest& run, const String& AID, const String& AName,
                      const String& ALabel, const String& ADistinguishedName, bool AEnabled,
                      std::uint16_t AGranteeType, const String& ADescription,
                      const String& AOccupation, const String& ATitle, const String& AEmail,
                      std::int32_t ALockingPeriod) {
    run.Param(u"ID", AID)
        .Param(u"NAME", AName)
        .Param(u"LABEL", ALabel)
        .Param(u"DSDN", ADistinguishedName)
        .Param(u"ENABLED", AEnabled)
        .Param(u"TYP", GranteeTypeParam(AGranteeType))
        .Param(u"DESCRIPTION", ADescription)
        .Param(u"OCCUPATION", AOccupation)
        .Param(u"TITLE", ATitle)
        .Param(u"EMAIL", AEmail)
        .Param(u"LOCKPER", ALockingPeriod);
}

}  // namespace

void TClientSession::GranteeAdd(const String& AID, const String& AName, const String& ALabel,
                                const String& ADistinguishedName, bool AEnabled,
                                std::uint16_t AGranteeType, const String& ADescription,
                                const String& AOccupation, const String& ATitle,
                                const String& AEmail, std::int32_t ALockingPeriod) {
    TSessionRequest run(*fSocketConnection, rqGranteeAdd, kNoTransaction);
    AddGranteeParams(run, AID, AName, ALabel, ADistinguishedName, AEnabled, AGranteeType,
                     ADescription, AOccupation, ATitle, AEmail, ALockingPeriod);
    run.Post();
}

void TClientSession::GranteeEdit(const String& AID, const String& AName, const String& ALabel,
                                 const String& ADistinguishedName, bool AEnabled,
                                 std::uint16_t AGranteeType, const String& ADescription,
                                 const String& AOccupation, const String& ATitle,
                                 const String& AEmail, std::int32_t ALockingPeriod) {
    TSessionRequest run(*fSocketConnection, rqGranteeEdit, kNoTransaction);
    AddGranteeParams(run, AID, AName, ALabel, ADistinguishedName, AEnabled, AGranteeType,
                     ADescription, AOccupation, ATitle, AEmail, ALockingPeriod);
    run.Post();
}

void TClientSession::GranteeDelete(const String& AID) {
    TSessionRequest run(*fSocketConnection, rqGranteeDelete, kNoTransaction);
    run.Param(u"ID", AID);
    run.Post();
}

Ref<IData> TClientSession::GranteeMembersRead(const String& AGranteeID, const String& ADSDN) {
    TSessionRequest run(*fSocketConnection, rqGranteeMembers, kNoTransaction);
    run.Param(u"ID", AGranteeID).Param(u"DSDN", ADSDN);
    run.Post();
    return run.ResultSetOrEmpty(0);
}

Ref<IData> TClientSession::GranteeMemberOfRead(const String& AGranteeID, const String& ADSDN) {
    TSessionRequest run(*fSocketConnection, rqGranteeMemberof, kNoTransaction);
    run.Param(u"ID", AGranteeID).Param(u"DSDN", ADSDN);
    run.Post();
    return run.ResultSetOrEmpty(0);
}

void TClientSession::GranteeRelationAdd(const String& AGranteeID, const String& AGranteeParentID) {
    TSessionRequest run(*fSocketConnection, rqGranteeRelationAdd, kNoTransaction);
    run.Param(u"GRANTEE", AGranteeID).Param(u"GRANTEE_PARENT", AGranteeParentID);
    run.Post();
}

void TClientSession::GranteeRelationDelete(const String& AGranteeID,
                                           const String& AGranteeParentID) {
    TSessionRequest run(*fSocketConnection, rqGranteeRelationDelete, kNoTransaction);
    run.Param(u"GRANTEE", AGranteeID).Param(u"GRANTEE_PARENT", AGranteeParentID);
    run.Post();
}

// The passwords arrive enciphered by the calling session and go out exactly as received.
void TClientSession::GranteeChangePassword(const String& AID, const String& APassword,
                                           const String& AOldPassword) {
    TSessionRequest run(*fSocketConnection, rqGranteePasswordChange, kNoTransaction);
    run.Param(u"ID", AID).Param(u"PWD", APassword).Param(u"OLD_PWD", AOldPassword);
    run.Post();
}

void TClientSession::GranteeResetPassword(const String& AID, const String& APassword) {
    TSessionRequest run(*fSocketConnection, rqGranteePasswordReset, kNoTransaction);
    run.Param(u"ID", AID).Param(u"PWD", APassword);
    run.Post();
}

void TClientSession::GranteeChangeLanguage(const String& AID, const String& ALanguage) {
    TSessionRequest run(*fSocketConnection, rqGranteeLanguageChange, kNoTransaction);
    run.Param(u"ID", AID).Param(u"LANG", ALanguage);
    run.Post();
}

// ---- rights on single objects --------------------------------------------------------------

String TClientSession::RightsOnObjectRead(const Ref<IDataClass>& ADataClass,
                                          const String& AObjectID) {
    TSessionRequest run(*fSocketConnection, rqRightRead, kNoTransaction);
    run.Param(u"CLASS", DataClassName(ADataClass, u"RightsOnObjectRead")).Param(u"ID", AObjectID);
    run.Post();
    return V2Str(run.Result(u"RIGHS"));
}

void TClientSession::RightsOnObjectGrant(const Ref<IDataClass>& ADataClass, const String& AObjectID,
                                         const String& AGranteeID, const TAnsiText& AACL) {
    TSessionRequest run(*fSocketConnection, rqRightGrant, kNoTransaction);
    run.Param(u"CLASS", DataClassName(ADataClass, u"RightsOnObjectGrant"))
        .Param(u"ID", AObjectID)
        .Param(u"GRANTEE", AGranteeID)
        .Param(u"ACL", Variant::FromAnsi(AACL));
    run.Post();
}

void TClientSession::RightsOnObjectRevoke(const Ref<IDataClass>& ADataClass,
                                          const String& AObjectID, const String& AGranteeID,
                                          const TAnsiText& AACL) {
    TSessionRequest run(*fSocketConnection, rqRightRevoke, kNoTransaction);
    run.Param(u"CLASS", DataClassName(ADataClass, u"RightsOnObjectRevoke"))
        .Param(u"ID", AObjectID)
        .Param(u"GRANTEE", AGranteeID)
        .Param(u"ACL", Variant::FromAnsi(AACL));
    run.Post();
}

// ---- statistics and messages ---------------------------------------------------------------

Ref<IRecordLockInfos> TClientSession::GetLockedRecords() {
    TSessionRequest run(*fSocketConnection, rqStatsLockedrecords, kNoTransaction);
    run.Post();
    auto locks = Make<TRecordLockInfos>();
    locks->FromString(V2Str(run.Result(u"lockedRecords")));
    return Ref<IRecordLockInfos>(locks);
}

Ref<ILoggedUsers> TClientSession::GetLoggedUsers() {
    TSessionRequest run(*fSocketConnection, rqStatsLoggedusers, kNoTransaction);
    run.Post();
    auto users = Make<TLoggedUsers>();
    users->FromString(V2Str(run.Result(u"loggedUsers")));
    return Ref<ILoggedUsers>(users);
}

// The message travels as its own JSON text in a string, not as a nested object.
void TClientSession::PostServerMessage(const String& AGranteeName, const String& AComputer,
                                       const Ref<IServerMessage>& AMessage) {
    if (!AMessage) {
        throw EArgumentException(u"TClientSession.PostServerMessage needs a message");
    }
    TSessionRequest run(*fSocketConnection, rqMessage, kNoTransaction);
    run.Param(u"user", AGranteeName)
        .Param(u"host", AComputer)
        .Param(u"message", AMessage->ToString());
    run.Post();
}

}  // namespace qz
