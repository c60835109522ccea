// The access-control list of one record (a data record or a class record), read from the record's
// ACL text: the data model's TSecurity bound to the record, with group membership taken from the
// grantee's member-of groups, and all rights for a record that is not stored yet. (It is the
// record layer's TSecurity; the data model's class of that name is its base.)
#pragma once

#include <cstdint>
#include <string>

#include "Common/Foundation/Core/SessionHandle.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IGrantee.h"
#include "Common/Model/Security.h"

namespace qz {

class TRecord;

class TRecordSecurity : public TSecurity {
  public:
    // AParent (the class record's security, or none), AAvailableRights and ARecord must outlive
    // the security; the data class is held weakly (not counted). The security evaluates for the
    // session's logged-in user. It is not loaded: the maker calls Load.
    TRecordSecurity(const TSessionHandle& ASession, IDataClass* ADataClass, TSecurity* AParent,
                    TRightInfos* AAvailableRights, std::int32_t AIdxID, TRecord* ARecord);

    // The session's logged-in user, looked up at each use rather than held: the user record's
    // own data class (and any record the user reaches) keeps a security, so a counted link back
    // to the user would make a cycle that is never freed. The session holds the user; none
    // once the session is gone.
    IGrantee* Grantee() const override;

    // The record's ACL text.
    std::string Acl() override;
    // Whether the grantee is a member of the group of that name (its member-of groups).
    bool IsMemberOf(IGrantee* AGrantee, const std::string& AGroupName) override;
    // Every available right for a record that is not stored yet; otherwise the evaluated rights.
    TRights EffectiveRights(IGrantee* AGrantee) override;
    using TSecurity::EffectiveRights;

    // The entries as text, written to the record (nothing sent); nothing at all without the
    // manage right.
    void Save();
    // Sets the grantee's entry (created first as a user or group when the session does not know
    // it), writes the text and, for a stored record, sends it to the server. Without the manage
    // right nothing happens. A refused request leaves the text, the entries and the effective
    // rights as they were.
    void GrantRights(IGrantee* AGrantee, const TRights& AAllowed, const TRights& ADenied);
    // Clears the grantee's entry, writes the text and, for a stored record, sends it and reloads
    // the entries. Without the manage right nothing happens; a refusal restores as above.
    void RevokeRights(IGrantee* AGrantee);

    // The text of the entries: "name:allowed,-denied" separated by ";", nameless entries left
    // out.
    static std::string AclText(const TAcl& AEntries);

    TRecord* Record() const { return fObject; }

  private:
    // The record's "ID" value as text.
    String ObjectID() const;
    // Sends the text with ASend; on failure the previous text and entries come back.
    template <typename Send>
    void SendOrRestore(const std::string& AOldAcl, Send ASend);

    TSessionHandle fSession;
    TRecord* fObject;  // not owned
    std::int32_t fIdx_ID;
    IDataClass* fDataClass;  // weak
};

}  // namespace qz
