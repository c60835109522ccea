// The script classes around a data record: its change log ("__log", "__logs"), the users and
// groups that rights are granted to ("__grantee", "__grantees"), the rights themselves ("Right",
// "__recordRight"), and the five rights members that "__record" and "__class" share
// (DescribeRecordRights). Change-log entries and grantees are records: their classes inherit
// "__record" and "__records".
//
// The three well-known grantees (admin, everyone, dev) are program-wide: made at their first
// read and kept until the program ends, whatever session reads them later.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class IGrantee;
class TDataRecord;
class TGrantee;
class TGrantees;
class TLogChange;
class TLogChanges;

// "Right": a right's label, code and the codes it stands for.
class TRightJS : public Tv8BoundObject {
    QZ_CLASSINFO(TRightJS)
  public:
    TRightJS(String AName, String ACode, std::vector<String> AEffectiveCodes);

    const String& Name() const { return _name; }
    const String& Code() const { return _code; }
    const std::vector<String>& EffectiveCodes() const { return _effective_codes; }

    static void DescribeScript(TClassTemplateT<TRightJS>& c);

  private:
    String _name;
    String _code;
    std::vector<String> _effective_codes;
};

// "__recordRight": what a record's access-control list allows and denies one grantee.
class TDataRecordRightJS : public Tv8BoundObject {
    QZ_CLASSINFO(TDataRecordRightJS)
  public:
    TDataRecordRightJS(Ref<IGrantee> AGrantee, std::vector<String> AAllowed,
                       std::vector<String> ADenied);
    ~TDataRecordRightJS() override;

    static void DescribeScript(TClassTemplateT<TDataRecordRightJS>& c);

  private:
    Ref<IGrantee> _grantee;
    std::vector<String> _allowed;
    std::vector<String> _denied;
};

// The rights members of records and data classes, on the record's security object; a record
// without one answers empty arrays and changes nothing.
struct TRecordRightsJS {
    // One "__recordRight" per grantee name of the access-control list that names a user (else a
    // group) of the session, in list order; other names are left out.
    static std::vector<Ref<TDataRecordRightJS>> _get_rights(TDataRecord* ARecord);
    // One new "Right" per right the security offers, in order.
    static std::vector<Ref<TRightJS>> _get_available_rights(TDataRecord* ARecord);
    static std::vector<String> _get_maximum_rights(TDataRecord* ARecord);
    // A text is one rights set as a whole; an array adds its elements, as texts, one by one;
    // anything else is the empty set.
    static void _grant_rights(TDataRecord* ARecord, const Ref<TGrantee>& AGrantee,
                              const Variant& AAllow, const Variant& ADeny);
    static void _revoke_rights(TDataRecord* ARecord, const Ref<TGrantee>& AGrantee);
};

// Registers "rights" (with ARightsDeclaration), "availableRights", "maximumRight",
// "grantRights" and "revokeRights" on class T, whose objects stand for the record RecordOf
// gives. The builder (v8ClassTemplateT.h) must be included where this is used.
template <class T, TDataRecord* (*RecordOf)(T*)>
void DescribeRecordRights(TClassTemplateT<T>& c, const String& ARightsDeclaration) {
    c.template AddProperty<std::vector<Ref<TDataRecordRightJS>>>(
        u"rights", [](Tv8Context*, T* o) { return TRecordRightsJS::_get_rights(RecordOf(o)); }, {},
        ARightsDeclaration);
    c.template AddProperty<std::vector<Ref<TRightJS>>>(
        u"availableRights",
        [](Tv8Context*, T* o) { return TRecordRightsJS::_get_available_rights(RecordOf(o)); }, {},
        u"readonly availableRights: Right[]");
    c.template AddProperty<std::vector<String>>(
        u"maximumRight",
        [](Tv8Context*, T* o) { return TRecordRightsJS::_get_maximum_rights(RecordOf(o)); }, {},
        u"readonly maximumRight: string[]");
    c.Function(
        u"grantRights",
        +[](Tv8Context*, T* o, Ref<TGrantee> AGrantee, Variant AAllow, Variant ADeny) {
            TRecordRightsJS::_grant_rights(RecordOf(o), AGrantee, AAllow, ADeny);
        },
        u"grantRights( grantee: Grantee, allow: string[], deny: string[] ): void");
    c.Function(
        u"revokeRights",
        +[](Tv8Context*, T* o, Ref<TGrantee> AGrantee) {
            TRecordRightsJS::_revoke_rights(RecordOf(o), AGrantee);
        },
        u"revokeRights( grantee: Grantee ): void");
}

// "__log".
struct TLogChangeJS {
    static void DescribeScript(TClassTemplateT<TLogChange>& c);
};

// "__logs".
struct TLogChangesJS {
    static void DescribeScript(TClassTemplateT<TLogChanges>& c);
};

// "__grantee".
class TGranteeJS {
  public:
    // "isMemberOf": a text is the group's name, a grantee stands for its name; anything else
    // raises "When calling method isMemberOf(group), group parameter can be only a group name or
    // Grantee object.".
    static bool _is_member_of(Tv8Context*, TGrantee* AGrantee, const Variant& AGroup);
    // Administrators only ("User password reset is reserved for administrators only!"); nothing
    // for a group; a domain user raises "Cannot reset pasword of a domain user!".
    static void _reset_password(Tv8Context*, TGrantee* AGrantee, const String& ANewPassword);
    // The well-known grantees.
    static Ref<TGrantee> _get_admin(Tv8Context* AContext);
    static Ref<TGrantee> _get_everyone(Tv8Context* AContext);
    static Ref<TGrantee> _get_dev(Tv8Context* AContext);

    static void DescribeScript(TClassTemplateT<TGrantee>& c);
};

// "__grantees".
class TGranteesJS {
  public:
    static Ref<TGrantees> _clone(Tv8Context*, TGrantees* AList);
    static Ref<TGrantee> _add(Tv8Context*, TGrantees* AList, const Variant& ANameOrGrantee,
                              const String& ALabel);

    static void DescribeScript(TClassTemplateT<TGrantees>& c);
};

}  // namespace qz
