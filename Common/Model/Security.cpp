/*
 * Turns an access list text into entries and works out from them which rights a grantee has. Load
 * must run before any question is asked, since it fills the entries; each code is kept both as
 * written and expanded through the catalogue. Allowed and denied rights are gathered separately,
 * from the parent, the grantee's groups and the grantee's own entries, and the denied ones are
 * subtracted last, so a denial at one level outweighs a grant at another. The result for the
 * default grantee is cached until the next Load.
 */
#include "Common/Model/Security.h"

#include <string_view>

#include "Common/Foundation/Interfaces/IGrantee.h"

namespace qz {

namespace {

// Every piece between separators, empty pieces included.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    // The pieces are views into the text, so the caller's string must outlive them; Load keeps its
    // own copy for that reason. "a;;b" gives "a", "" and "b", and an empty text gives one empty
    // piece.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string_view TrimChar(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

}  // namespace

// Acl is pure virtual and cannot be called during construction, so the entries stay empty until
// Load runs.
TSecurity::TSecurity(TSecurity* AParent, TRightInfos* AAvailableRights, IGrantee* AGrantee)
    : fAvailableRights(AAvailableRights), fGrantee(AGrantee), fParent(AParent) {}

std::string TSecurity::NameOf(IGrantee* AGrantee) {
    return AGrantee ? StringToAnsi(AGrantee->GetName()) : std::string();
}

bool TSecurity::OwnGranteeIsAdministrator() const {
    IGrantee* grantee = Grantee();
    return grantee && grantee->IsAdministrator();
}

void TSecurity::Load() {
    // The effective rights follow the list: a right revoked by the new text must not stay in
    // force. The maximum rights come from the catalogue alone and stay.
    fEffectiveRights = TRights();
    const std::string acl = Acl();
    // An empty text is an empty list, not one empty entry.
    const std::vector<std::string_view> pieces =
        acl.empty() ? std::vector<std::string_view>() : Split(acl, ';');
    fAcl.resize(pieces.size());
    // For u1:c,w,-d;Admins:Full the first entry gets Allow c and w and Deny d; the second gets
    // Allow Full, and in AllowEffective whatever the catalogue expands Full to.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        TAce& ace = fAcl[i];
        const std::vector<std::string_view> parts = Split(pieces[i], ':');
        if (parts.size() < 2) {
            // A piece without a grantee gives an empty entry; keeping what the position held
            // before would leave a stale grant in force after a reload.
            ace = TAce();
            continue;
        }
        ace = TAce();
        ace.Grantee = std::string(parts[0]);
        const std::string_view rights = TrimChar(parts[1], ',');
        if (rights.empty()) continue;
        for (std::string_view code : Split(rights, ',')) {
            const bool denied = !code.empty() && code.front() == '-';
            const TRights one = TRights::FromAnsi(TrimChar(code, denied ? '-' : '+'));
            if (one.IsClear()) continue;  // an empty code between two commas
            const TRights expanded =
                fAvailableRights ? fAvailableRights->GetEffectiveRight(one) : one;
            if (denied) {
                ace.Deny = ace.Deny + StringView(one.ToString());
                ace.DenyEffective = ace.DenyEffective + expanded;
            } else {
                ace.Allow = ace.Allow + StringView(one.ToString());
                ace.AllowEffective = ace.AllowEffective + expanded;
            }
        }
    }
}

// The first match wins: for u1:c;u1:w it returns the c entry, while the effective rights add up
// both.
TAce TSecurity::ACE(const std::string& AGrantee) const {
    for (const TAce& ace : fAcl)
        if (ace.Grantee == AGrantee) return ace;
    return TAce();
}

std::vector<std::string> TSecurity::GranteesInACL() const {
    std::vector<std::string> out;
    out.reserve(fAcl.size());
    for (const TAce& ace : fAcl) out.push_back(ace.Grantee);
    return out;
}

TRights TSecurity::AllowedRights(IGrantee* AGrantee) const {
    return AGrantee ? ACE(NameOf(AGrantee)).Allow : TRights();
}

TRights TSecurity::DeniedRights(IGrantee* AGrantee) const {
    return AGrantee ? ACE(NameOf(AGrantee)).Deny : TRights();
}

TRights TSecurity::InheritedAllowedRights(IGrantee* AGrantee) {
    TRights out;
    if (!AGrantee) return out;
    for (const TAce& ace : fAcl)
        if (IsMemberOf(AGrantee, ace.Grantee)) out = out + ace.Allow;
    return out;
}

TRights TSecurity::InheritedDeniedRights(IGrantee* AGrantee) {
    TRights out;
    if (!AGrantee) return out;
    for (const TAce& ace : fAcl)
        if (IsMemberOf(AGrantee, ace.Grantee)) out = out + ace.Deny;
    return out;
}

// The administrator test is on the object's own grantee, not on AGrantee. The parent repeats these
// steps with its own list and its own grantee.
TRights TSecurity::EffectiveAllowedRights(IGrantee* AGrantee) {
    if (OwnGranteeIsAdministrator()) return MaximumRights();
    TRights out = fParent ? fParent->EffectiveAllowedRights(AGrantee) : TRights();
    if (!AGrantee) return out;
    for (const TAce& ace : fAcl)
        if (IsMemberOf(AGrantee, ace.Grantee)) out = out + ace.AllowEffective;
    const std::string name = NameOf(AGrantee);
    for (const TAce& ace : fAcl)
        if (ace.Grantee == name) out = out + ace.AllowEffective;
    return out;
}

TRights TSecurity::EffectiveDeniedRights(IGrantee* AGrantee) {
    // Nothing may be denied here, or the subtraction in EffectiveRights would cut into the maximum
    // rights.
    if (OwnGranteeIsAdministrator()) return TRights();
    TRights out = fParent ? fParent->EffectiveDeniedRights(AGrantee) : TRights();
    if (!AGrantee) return out;
    for (const TAce& ace : fAcl)
        if (IsMemberOf(AGrantee, ace.Grantee)) out = out + ace.DenyEffective;
    const std::string name = NameOf(AGrantee);
    for (const TAce& ace : fAcl)
        if (ace.Grantee == name) out = out + ace.DenyEffective;
    return out;
}

TRights TSecurity::EffectiveRights(IGrantee* AGrantee) {
    return EffectiveAllowedRights(AGrantee) - EffectiveDeniedRights(AGrantee);
}

// Load on this object is what drops the cache, so a changed parent list or group membership shows
// only after it runs again.
TRights TSecurity::EffectiveRights() {
    if (fEffectiveRights.IsClear()) fEffectiveRights = EffectiveRights(Grantee());
    return fEffectiveRights;
}

TRights TSecurity::MaximumRights() {
    if (fMaximumRights.IsClear() && fAvailableRights)
        fMaximumRights = fAvailableRights->MaximumRights();
    return fMaximumRights;
}

bool TSecurity::CheckRight(StringView ARight) {
    // Tested first because the maximum rights are empty without a catalogue, which would refuse an
    // administrator everything.
    if (OwnGranteeIsAdministrator()) return true;
    return EffectiveRights().Have(ARight);
}

bool TSecurity::CheckAnyRight(const TStringArray& ARights) {
    if (OwnGranteeIsAdministrator()) return true;
    return EffectiveRights().CheckAny(ARights);
}

TRights TSecurity::CondenseRights(const TRights& ARights) const {
    TRights out = ARights;
    if (!fAvailableRights) return out;
    // Walks the original set while removing from the copy, so a group still counts after another
    // group has removed it. With Full covering c and w, the set Full, c, w becomes Full.
    for (const String& code : ARights.ToArray()) {
        if (!TRights::IsRightsGroup(code)) continue;
        const TRightInfo* row = fAvailableRights->GetByRight(code);
        if (!row) continue;
        for (const String& covered : row->EffectiveRights().ToArray())
            out = out - StringView(covered);
    }
    return out;
}

}  // namespace qz
