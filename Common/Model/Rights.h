// Right codes and sets of them, and the entries of an access-control list.
//
// A right set is a text of codes separated by "," with no blanks, in the order they were added.
// Codes compare exactly, case included; a code that begins with an upper-case letter is a group
// ("Full", or a group a class definition adds) that stands for the codes of its catalogue row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

using TStringArray = std::vector<String>;

// A set of right codes as text. A value type: every operation answers a new set.
struct TRights {
    // The codes of the system.
    static const String Full;           // "Full": the group of all rights of a class
    static const String Create;         // "c"
    static const String Change;         // "w"
    static const String Delete;         // "d"
    static const String Finalize;       // "f"
    static const String Execute;        // "x"
    static const String Sql;            // "sql"
    static const String Manage;         // "m"
    static const String Ownership;      // "o"
    static const String FileAccess;     // "fa"
    static const String FileCreate;     // "fc"
    static const String FileChange;     // "fw"
    static const String FileDelete;     // "fd"
    static const String FileExport;     // "fe"
    static const String FileImport;     // "fi"
    static const String FilePrint;      // "fp"
    static const String Password;       // "p"
    static const String StorageManage;  // "s"

    // The empty set, and the set holding "Full".
    static const TRights None;
    static const TRights All;

    String _Rights;

    TRights() = default;
    TRights(String text) : _Rights(std::move(text)) {}  // NOLINT: sets are written as texts
    TRights(const char16_t* text) : _Rights(text) {}    // NOLINT
    // From an 8-bit text (the access-control texts).
    static TRights FromAnsi(std::string_view text);

    const String& ToString() const { return _Rights; }
    bool IsClear() const { return _Rights.empty(); }

    // Whether the code is one of the comma-separated entries (exactly); an empty code counts
    // as held.
    bool Have(StringView code) const;
    bool Check(StringView code) const { return Have(code); }
    bool CheckAny(const TStringArray& codes) const;

    // The codes: the text with the commas at both ends removed, split at every ",".
    TStringArray ToArray() const;
    // The first code as the text, every further one added as by operator+.
    static TRights FromArray(const TStringArray& codes);

    // The set with the code appended, unless the code is empty or already held.
    TRights operator+(StringView code) const;
    // This set, then the non-empty codes of other that it does not hold yet, in order.
    TRights operator+(const TRights& other) const;
    // The non-empty codes of this set that other does not hold.
    TRights operator-(const TRights& other) const;
    // The non-empty codes of this set other than the given one.
    TRights operator-(StringView code) const;
    // The non-empty codes of this set that other holds.
    TRights Intersect(const TRights& other) const;
    // The texts have the same length and this set holds every code of other (so "c,w" equals
    // "w,c").
    bool operator==(const TRights& other) const;
    bool operator!=(const TRights& other) const { return !(*this == other); }

    static bool IsRightsGroup(StringView code);
};

// One entry of an access-control list: a user or group name and the rights it is given.
struct TAce {
    std::string Grantee;     // 8-bit (Windows-1252) user or group name
    TRights Allow;           // as written
    TRights AllowEffective;  // with every group expanded
    TRights Deny;
    TRights DenyEffective;
};

using TAcl = std::vector<TAce>;

struct TAclUtils {
    // The first entry of exactly that grantee, or null. The pointer is valid until the list
    // changes size.
    static TAce* AceFind(TAcl& acl, std::string_view grantee);
    // Appends an entry with that grantee and four empty sets; valid until the list changes size.
    static TAce& AceAdd(TAcl& acl, std::string_view grantee);
};

}  // namespace qz
