// The access-control list of a secured object evaluated for a grantee: what the list allows and
// denies, what the grantee's groups and the parent security add, and the effective rights.
//
// Abstract: the records layer derives the security of its records and classes, which knows
// where the list text is kept (Acl) and which groups a grantee belongs to (IsMemberOf).
#pragma once

#include <string>
#include <vector>

#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Model/RightInfos.h"
#include "Common/Model/Rights.h"

namespace qz {

class IGrantee;

// Used on the main thread with the object it secures.
class TSecurity : public TObject {
  public:
    // None of the three is owned; the catalogue, the grantee and the parent must outlive the
    // security object. grantee is the one the object evaluates for by default (the logged-in
    // user); parent is the security whose rights this one inherits (a record's parent is its
    // class's), or null.
    TSecurity(TSecurity* AParent, TRightInfos* AAvailableRights, IGrantee* AGrantee);

    // Whether the grantee belongs to the group of that name.
    virtual bool IsMemberOf(IGrantee* AGrantee, const std::string& AGranteeName) = 0;
    // The list's text, 8-bit: entries "grantee:codes" separated by ";", denied codes written
    // with a leading "-" (u1:c,w,-d;Admins:Full).
    virtual std::string Acl() = 0;
    // The effective allowed rights minus the effective denied ones.
    virtual TRights EffectiveRights(IGrantee* AGrantee);
    // The grantee evaluated by default: the one given at construction.
    virtual IGrantee* Grantee() const { return fGrantee; }

    // Parses Acl into the entries and drops the cached effective rights, so a reload after a
    // grant or revoke takes effect; the maximum rights (from the catalogue) stay cached.
    void Load();
    // A copy of the entry of exactly that grantee, or an empty entry.
    TAce ACE(const std::string& AGrantee) const;
    std::vector<std::string> GranteesInACL() const;
    const TAcl& Entries() const { return fAcl; }

    // The allowed (denied) codes of the entry named like the grantee, as written.
    TRights AllowedRights(IGrantee* AGrantee) const;
    TRights DeniedRights(IGrantee* AGrantee) const;
    // The union of the allowed (denied) codes of the entries of the grantee's groups.
    TRights InheritedAllowedRights(IGrantee* AGrantee);
    TRights InheritedDeniedRights(IGrantee* AGrantee);
    // The parent's, then the groups', then the grantee's own expanded codes; the maximum
    // rights (nothing denied) when the object's own grantee is an administrator.
    TRights EffectiveAllowedRights(IGrantee* AGrantee);
    TRights EffectiveDeniedRights(IGrantee* AGrantee);

    // The effective rights of the own grantee, computed on first use and kept (an empty result
    // is computed again next time).
    TRights EffectiveRights();
    // The catalogue's maximum rights, kept from the first use.
    TRights MaximumRights();
    TRightInfos* AvailableRights() const { return fAvailableRights; }
    // An administrator holds every right; anyone else what EffectiveRights holds.
    bool CheckRight(StringView ARight);
    bool CheckAnyRight(const TStringArray& ARights);
    // The set without the codes that its groups already stand for.
    TRights CondenseRights(const TRights& ARights) const;

  protected:
    bool OwnGranteeIsAdministrator() const;
    // The entries for a derived security that writes them back to its text.
    TAcl& MutableEntries() { return fAcl; }

  private:
    // The name of the grantee as the list writes it.
    static std::string NameOf(IGrantee* AGrantee);

    TAcl fAcl;
    TRights fEffectiveRights;
    TRights fMaximumRights;
    TRightInfos* fAvailableRights;  // not owned
    IGrantee* fGrantee;             // not counted
    TSecurity* fParent;             // not owned
};

}  // namespace qz
