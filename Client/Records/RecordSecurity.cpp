/*
 * Binds the rights evaluation of TSecurity to one record and edits that record's access list. A
 * change passes through three forms in a fixed order: the parsed entries are altered, Save writes
 * them to the record as text, and for a stored record that text goes to the server. Load then
 * rebuilds the entries from the text, so the record's text is what the entries must agree with
 * after a success as after a refusal.
 */
#include "Client/Records/RecordSecurity.h"

#include "Client/Records/Grantee.h"
#include "Client/Records/Record.h"
#include "Client/Records/RecordSession.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

TRecordSecurity::TRecordSecurity(const TSessionHandle& ASession, IDataClass* ADataClass,
                                 TSecurity* AParent, TRightInfos* AAvailableRights,
                                 std::int32_t AIdxID, TRecord* ARecord)
    : TSecurity(AParent, AAvailableRights, nullptr),
      fSession(ASession),
      fObject(ARecord),
      fIdx_ID(AIdxID),
      fDataClass(ADataClass) {}

IGrantee* TRecordSecurity::Grantee() const {
    // The session keeps its user alive while it is logged in; the pointer is used at once.
    return LoggedUserOf(fSession).get();
}

std::string TRecordSecurity::Acl() {
    return fObject ? fObject->Acl() : std::string();
}

bool TRecordSecurity::IsMemberOf(IGrantee* AGrantee, const std::string& AGroupName) {
    return AGrantee && !AGroupName.empty() && AGrantee->IsMemberOf(AnsiToString(AGroupName));
}

TRights TRecordSecurity::EffectiveRights(IGrantee* AGrantee) {
    // Both states that have not reached the server count here, so a record created and then
    // deleted still answers with full rights, whatever its text says.
    if (fObject && (fObject->IsNew() || fObject->IsNewDeleted())) return MaximumRights();
    return TSecurity::EffectiveRights(AGrantee);
}

namespace {

std::string Trimmed(const std::string& AText, char AChar) {
    const std::size_t first = AText.find_first_not_of(AChar);
    if (first == std::string::npos) return std::string();
    return AText.substr(first, AText.find_last_not_of(AChar) - first + 1);
}

}  // namespace

// With an empty allowed text and the denied code D, rights starts as ",-D" and is trimmed to "-D";
// the entry becomes "Staff:-D;" and the last trim drops the closing ";".
std::string TRecordSecurity::AclText(const TAcl& AEntries) {
    std::string text;
    for (const TAce& ace : AEntries) {
        // RevokeRights blanks an entry instead of erasing it; this test is what takes it out of
        // the text.
        if (ace.Grantee.empty()) continue;
        std::string rights = StringToAnsi(ace.Allow.ToString());
        for (const String& code : ace.Deny.ToArray())
            if (!code.empty()) rights += ",-" + StringToAnsi(code);
        text += ace.Grantee + ":" + Trimmed(rights, ',') + ";";
    }
    return Trimmed(text, ';');
}

void TRecordSecurity::Save() {
    if (!CheckRight(TRights::Manage) || !fObject) return;
    fObject->SetAcl(AclText(Entries()));
}

String TRecordSecurity::ObjectID() const {
    return fObject ? V2Str(fObject->GetValueByIndex(fIdx_ID)) : String();
}

template <typename Send>
void TRecordSecurity::SendOrRestore(const std::string& AOldAcl, Send ASend) {
    try {
        ASend();
    } catch (...) {
        // The server kept the old list: so does the record.
        fObject->SetAcl(AOldAcl);
        // Has to follow SetAcl, because the entries are read from the record's text; the rethrow
        // skips the caller's own Load.
        Load();
        throw;
    }
}

void TRecordSecurity::GrantRights(IGrantee* AGrantee, const TRights& AAllowed,
                                  const TRights& ADenied) {
    if (!AGrantee) throw Exception(u"Cannot grantRights() to undefined grantee!");
    if (!CheckRight(TRights::Manage) || !fObject) return;
    // A grantee the server does not know yet is created first.
    if (auto* grantee = dynamic_cast<TGrantee*>(AGrantee)) {
        // Stays empty for a grantee that is neither a user nor a group, and then nothing is
        // created.
        Ref<TGrantees> known;
        if (grantee->IsUser())
            known = GetUsers(ClientSessionOf(fSession));
        else if (grantee->IsGroup())
            known = GetGroups(ClientSessionOf(fSession));
        if (known && !known->GetByName(grantee->GetName())) {
            Ref<TGrantee> copy = known->AddGrantee(grantee);
            copy->Save();
        }
    }
    // Taken before Save replaces the text, as this is what SendOrRestore puts back.
    const std::string oldAcl = fObject->Acl();
    const std::string name = StringToAnsi(AGrantee->GetName());
    TAcl& entries = MutableEntries();
    TAce* ace = TAclUtils::AceFind(entries, name);
    if (!ace) ace = &TAclUtils::AceAdd(entries, name);
    // An entry already there is overwritten, not merged: the two arguments become the grantee's
    // whole entry.
    ace->Allow = CondenseRights(AAllowed);
    ace->Deny = CondenseRights(ADenied);
    Save();
    if (!fObject->IsNew()) {
        SendOrRestore(oldAcl, [&] {
            ClientSessionOf(fSession).RightsOnObjectGrant(Ref<IDataClass>(fDataClass), ObjectID(),
                                                          AGrantee->GetID(), fObject->Acl());
        });
    }
    Load();
}

void TRecordSecurity::RevokeRights(IGrantee* AGrantee) {
    if (!AGrantee) throw Exception(u"Cannot revokeRights() to undefined grantee!");
    if (!CheckRight(TRights::Manage) || !fObject) return;
    const std::string oldAcl = fObject->Acl();
    // A grantee without an entry leaves the list as it is, but for a stored record the request is
    // still sent.
    if (TAce* ace = TAclUtils::AceFind(MutableEntries(), StringToAnsi(AGrantee->GetName()))) {
        ace->Grantee.clear();
        ace->Allow = TRights::None;
        ace->Deny = TRights::None;
    }
    Save();
    // A record the server does not hold yet has no list there to change.
    if (!fObject->IsNew()) {
        SendOrRestore(oldAcl, [&] {
            ClientSessionOf(fSession).RightsOnObjectRevoke(Ref<IDataClass>(fDataClass), ObjectID(),
                                                           AGrantee->GetID(), fObject->Acl());
        });
    }
    Load();
}

}  // namespace qz
