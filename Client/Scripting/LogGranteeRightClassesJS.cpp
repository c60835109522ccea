/*
 * Publishes access rights, change-log entries and grantees to scripts by registering constructors,
 * properties and functions on the builders handed to the DescribeScript methods. Reading a
 * record's rights goes through its security object and looks up the names of its access list among
 * the session's users and groups; the result is built anew as small objects with their own copies
 * of the codes. Grants and revocations go the other way, from script values to a rights set to the
 * security object. The three well-known grantees are the state kept between calls: contexts share
 * them, and a read binds them to the reading context.
 */
#include "Client/Scripting/LogGranteeRightClassesJS.h"

#include <array>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/Localizations.h"
#include "Client/Records/LogChanges.h"
#include "Client/Records/RecordSecurity.h"
#include "Client/Records/RecordSession.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IAttributes.h"
#include "Common/Foundation/Interfaces/IGrantee.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/RightInfos.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TRightJS, Tv8Object);
QZ_DEFINE_CLASSINFO(TDataRecordRightJS, Tv8Object);

// ---- Right and __recordRight
// ---------------------------------------------------------------------

TRightJS::TRightJS(String AName, String ACode, std::vector<String> AEffectiveCodes)
    : _name(std::move(AName)),
      _code(std::move(ACode)),
      _effective_codes(std::move(AEffectiveCodes)) {}

// Unlike the other classes here, Right can be made by a script with `new`, from a name, a code and
// a list of codes. The empty braces in the setter place leave the three properties without a
// setter, so a Right keeps the values it was made with.
void TRightJS::DescribeScript(TClassTemplateT<TRightJS>& c) {
    c.NewWith<String, String, std::vector<String>>(
         [](Tv8Context*, const String&, Tv8Handle, String AName, String ACode,
            std::vector<String> ACodes) {
             return Make<TRightJS>(std::move(AName), std::move(ACode), std::move(ACodes));
         },
         u"constructor( name: string, code: string, effectivecodes: string[] )")
        .AddProperty<String>(
            u"name", [](Tv8Context*, TRightJS* r) { return r->Name(); }, {},
            u"readonly name: string")
        .AddProperty<String>(
            u"code", [](Tv8Context*, TRightJS* r) { return r->Code(); }, {},
            u"readonly code: string")
        .AddProperty<std::vector<String>>(
            u"effectiveCodes", [](Tv8Context*, TRightJS* r) { return r->EffectiveCodes(); }, {},
            u"readonly effectiveCodes: string[]");
}

// The allowed and denied lists are moved in as plain strings, so the object is a snapshot: a later
// grant or revocation on the record does not change one that a script already holds.
TDataRecordRightJS::TDataRecordRightJS(Ref<IGrantee> AGrantee, std::vector<String> AAllowed,
                                       std::vector<String> ADenied)
    : _grantee(std::move(AGrantee)), _allowed(std::move(AAllowed)), _denied(std::move(ADenied)) {}

// The header only forward-declares IGrantee. The destructor releases the grantee reference, so it
// is defined here, where the full interface is included.
TDataRecordRightJS::~TDataRecordRightJS() = default;

void TDataRecordRightJS::DescribeScript(TClassTemplateT<TDataRecordRightJS>& c) {
    // The lambda does nothing but throw, so its return type is written out; otherwise it would be
    // deduced as void and would not fit a factory of this class.
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TDataRecordRightJS> {
         throw Exception(u"Cannot create RecordRight on its own. Use record.rights instead.");
     })
        .AddProperty<Ref<TGrantee>>(
            u"grantee",
            [](Tv8Context*, TDataRecordRightJS* r) {
                // The reference is held as an interface, while scripts are given the class
                // TGrantee. _obj() leads to the implementing object, and an object of another
                // class gives an empty reference instead of a wrong cast.
                return Ref<TGrantee>(dynamic_cast<TGrantee*>(r->_grantee->_obj()));
            },
            {}, u"readonly grantee: Grantee")
        .AddProperty<std::vector<String>>(
            u"allowed", [](Tv8Context*, TDataRecordRightJS* r) { return r->_allowed; }, {},
            u"readonly allowed: string[]")
        .AddProperty<std::vector<String>>(
            u"denied", [](Tv8Context*, TDataRecordRightJS* r) { return r->_denied; }, {},
            u"readonly denied: string[]");
}

// ---- the rights members of records and classes
// ---------------------------------------------------

namespace {

// A rights set from a script value: a text as a whole, an array element by element.
TRights RightsOf(const Variant& AValue) {
    // Anything that is neither a text nor an array falls through to the end and leaves this empty
    // set, so a grant can carry an allow part with no deny part, or the reverse.
    TRights rights = TRights::None;
    if (AValue.IsText()) return TRights(AValue.AsString());
    // The bounds come from the array itself and the upper one is inclusive: bounds 0 and 1 give
    // two passes, and an upper bound below the lower one gives none.
    if (AValue.IsArray())
        for (std::int32_t i = AValue.ArrayLowBound(); i <= AValue.ArrayHighBound(); ++i) {
            // The code is kept in a named string because the view in the next line only points at
            // its characters. With the elements "A" and "B" the set grows from None to None + "A",
            // then to that + "B".
            const String code = V2Str(AValue.GetElement(i));
            rights = rights + StringView(code);
        }
    return rights;
}

}  // namespace

// Walks the access list and pairs each name that can be resolved with the codes allowed and denied
// to it. The arrays are made at each call, so a script that reads the property in a loop pays for
// the lookups each time and should keep the result.
std::vector<Ref<TDataRecordRightJS>> TRecordRightsJS::_get_rights(TDataRecord* ARecord) {
    std::vector<Ref<TDataRecordRightJS>> rights;
    TRecordSecurity* security = ARecord->Security();
    if (!security) return rights;
    TSession& session = ARecord->ClientSession();
    // Either catalogue may be empty, which is why the lookups below test it first. The two
    // references are held for the whole loop, while the grantees found are handled as plain
    // pointers.
    Ref<TUsers> users = GetUsers(session);
    Ref<TGroups> groups = GetGroups(session);
    for (const std::string& name : security->GranteesInACL()) {
        // The access list holds narrow strings, while the catalogues are searched by String.
        const String text = AnsiToString(name);
        // Users are searched first, so a name carried by both a user and a group gives the user.
        // Swapping the two lookups would change whose rights are reported.
        TGrantee* grantee = users ? static_cast<TGrantee*>(users->GetByName(text)) : nullptr;
        if (!grantee && groups) grantee = groups->GetByName(text);
        // A name that is neither a user nor a group of the session is left out.
        if (!grantee) continue;
        // The security object is asked by grantee, not by name, so the lookup has to succeed
        // before the two rights sets can be read. Both sets are turned into arrays of codes here.
        rights.push_back(Make<TDataRecordRightJS>(Ref<IGrantee>(static_cast<IGrantee*>(grantee)),
                                                  security->AllowedRights(grantee).ToArray(),
                                                  security->DeniedRights(grantee).ToArray()));
    }
    return rights;
}

std::vector<Ref<TRightJS>> TRecordRightsJS::_get_available_rights(TDataRecord* ARecord) {
    std::vector<Ref<TRightJS>> rights;
    TRecordSecurity* security = ARecord->Security();
    // Both a missing security object and a missing list of right infos end in the empty array
    // below.
    TRightInfos* infos = security ? security->AvailableRights() : nullptr;
    if (!infos) return rights;
    for (std::int32_t i = 0; i < infos->Count(); ++i) {
        TRightInfo* info = infos->Get(i);
        // The order of the arguments matters: the label becomes the script's `name` and the right
        // itself its `code`. Both are strings, so the compiler would not notice a swap.
        rights.push_back(
            Make<TRightJS>(info->Label(), info->Right(), info->EffectiveRights().ToArray()));
    }
    return rights;
}

// Returns the codes of the security object's maximum rights, with no grantee involved; a record
// without security gives an empty array.
std::vector<String> TRecordRightsJS::_get_maximum_rights(TDataRecord* ARecord) {
    TRecordSecurity* security = ARecord->Security();
    if (!security) return {};
    return security->MaximumRights().ToArray();
}

void TRecordRightsJS::_grant_rights(TDataRecord* ARecord, const Ref<TGrantee>& AGrantee,
                                    const Variant& AAllow, const Variant& ADeny) {
    TRecordSecurity* security = ARecord->Security();
    if (!security) return;
    // Allow and deny are converted first and handed over in one call, so the security object sees
    // both halves of the grant together. An empty grantee reference goes on as a null pointer.
    security->GrantRights(AGrantee ? static_cast<IGrantee*>(AGrantee.get()) : nullptr,
                          RightsOf(AAllow), RightsOf(ADeny));
}

// Takes no list of rights: what is revoked is decided by the security object from the grantee
// alone.
void TRecordRightsJS::_revoke_rights(TDataRecord* ARecord, const Ref<TGrantee>& AGrantee) {
    TRecordSecurity* security = ARecord->Security();
    if (!security) return;
    security->RevokeRights(AGrantee ? static_cast<IGrantee*>(AGrantee.get()) : nullptr);
}

// ---- __log and __logs
// ----------------------------------------------------------------------------

void TLogChangeJS::DescribeScript(TClassTemplateT<TLogChange>& c) {
    // Log entries come from a record's change log, so `new` is refused with a hint at the property
    // to use.
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TLogChange> {
         throw Exception(u"Cannot create LogChange in javascript! Use record.changes property.");
     })
        .AddProperty<std::vector<Variant>>(
            u"attributes",
            [](Tv8Context* AContext, TLogChange* l) {
                // Turns the changed attributes into plain script objects. An attribute changed
                // from 1 to 2 gives an entry with its name, value 2 and oldValue 1; the entries
                // are copies, so writing to them leaves the log as it is.
                std::vector<Variant> attributes;
                Ref<ILogAttributes> changed = l->ChangedAttributes();
                // The test of `changed` is part of the loop condition, so an entry without
                // attribute changes makes no pass and yields an empty array.
                for (std::int32_t i = 0; changed && i < changed->Count(); ++i) {
                    Ref<IAttribute> attribute = changed->Get(i);
                    // A script object belongs to a context, so it is created in the one that reads
                    // the property. This is why this getter uses its context argument and the one
                    // for `details` does not.
                    Ref<Tv8JsObject> entry = Tv8JsObject::New(AContext);
                    entry->Set<Variant>(u"name", Variant(attribute->GetName()));
                    entry->Set<Variant>(u"value", attribute->GetValue());
                    entry->Set<Variant>(u"oldValue", attribute->GetOldValue());
                    attributes.push_back(entry->AsVariant());
                }
                return attributes;
            },
            {}, u"readonly attributes: any[]")
        .AddProperty<std::vector<Ref<TLogChange>>>(
            u"details",
            [](Tv8Context*, TLogChange* l) {
                // Collects the entries of the detail changes in their order. They are log entries
                // themselves, so a script can go down level by level; without detail changes the
                // array is empty.
                std::vector<Ref<TLogChange>> details;
                if (Ref<TLogChanges> entries = l->DetailChanges())
                    for (std::int32_t i = 0; i < entries->Count(); ++i)
                        details.emplace_back(entries->Get(i));
                return details;
            },
            {}, u"readonly details: __log[]");
}

void TLogChangesJS::DescribeScript(TClassTemplateT<TLogChanges>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TLogChanges> {
        throw Exception(u"Cannot create LogChanges in javascript! Use record.changes property.");
    });
    // Gives scripts read access by index and a length. No setter and no deleter are registered, so
    // the list cannot be altered through its indexes.
    c.IndexedProperty<Ref<TLogChange>>(
        [](Tv8Context*, TLogChanges* l, std::int32_t AIndex) {
            // With two entries, 0 and 1 give an entry, while -1 and 2 give an empty reference
            // instead of reaching outside the list.
            return AIndex >= 0 && AIndex < l->Count() ? Ref<TLogChange>(l->Get(AIndex))
                                                      : Ref<TLogChange>();
        },
        {}, [](Tv8Context*, TLogChanges* l) { return l->Count(); });
}

// ---- __grantee
// -----------------------------------------------------------------------------------

namespace {

// The three program-wide grantees, made at their first read. Held by a holder that is never
// freed, so that nothing of them is torn down while the program ends (they keep their session's
// class and their first session's handle, which fails cleanly once that session is gone).
struct TWellKnownGrantee {
    // These are plain pointers without ownership, so they must point at text that lives as long as
    // the program, such as literals or constants.
    const char16_t* id;
    const char16_t* name;
    const char16_t* label;
};

// The position is the key: _get_admin, _get_everyone and _get_dev ask for 0, 1 and 2, and the
// holder below keeps its grantees under the same indexes. A change of order or size must be made
// in all of these places.
const std::array<TWellKnownGrantee, 3> kWellKnown{{
    {kAdministratorsGroupID, u"admin", u"Adiministrators"},
    {kEveryoneGroupID, u"all", u"Everyone"},
    {kDevelopersGroupID, u"dev", u"Developers"},
}};

struct THeldGrantee {
    Ref<TGrantee> grantee;
    std::uint64_t contextSerial = 0;  // the context whose script object the grantee has
};

// The holder is created at the first call with three empty references. It is returned by
// reference, so what WellKnown stores in a slot is found again by the next read.
std::array<THeldGrantee, 3>& WellKnownGrantees() {
    static auto* held = new std::array<THeldGrantee, 3>();
    return *held;
}

// Makes the grantee in its slot if there is none yet, then binds it to the reading context. The
// building part runs for the first successful read only; the binding part runs at every read,
// because the next reader may be another context.
Ref<TGrantee> WellKnown(Tv8Context* AContext, std::size_t AWhich) {
    // The slots are filled and changed without a lock, so reads must stay on one thread.
    QZ_SCRIPT_ASSERT(IsMainThread(), u"The well-known grantees are read on the main thread only");
    THeldGrantee& held = WellKnownGrantees()[AWhich];
    if (!held.grantee) {
        TSession& session = TSession::From(AContext->Session());
        Ref<TDataClasses> classes = GetDataClasses(session);
        TDataClass* granteeClass = classes ? classes->GetByName(u"SYS$GRANTEE") : nullptr;
        QZ_SCRIPT_ASSERT(granteeClass, u"The data class SYS$GRANTEE is not loaded");
        // The grantee is built on the fields of its data class and takes the class's session
        // handle. It is not added to the users or groups of the session here.
        Ref<TGrantee> grantee =
            Make<TGrantee>(granteeClass->SessionHandle(), granteeClass, nullptr);
        const TWellKnownGrantee& w = kWellKnown[AWhich];
        // The built-in label doubles as the key for its translation and stays in place when the
        // session has no localizations. The lookup happens once, so later sessions see the label
        // in the language of the first.
        String label = w.label;
        if (Ref<TLocalizations> texts = GetLocalizations(session))
            label = texts->ForObject(u"SYS$GRANTEE")->Get(label);
        const std::pair<const char16_t*, String> values[] = {
            {u"ID", w.id}, {u"LABEL", label}, {u"NAME", w.name}};
        for (const auto& [field, value] : values) {
            // A data class may lack one of the three fields; its index is then negative and the
            // value is skipped while the others are still set.
            const std::int32_t index = grantee->IndexOfField(field);
            if (index >= 0) grantee->InternalSetValueByIndex(index, Variant(value), false);
        }
        // The slot is filled last. If something above throws, it stays empty and the next read
        // starts over, instead of finding a half-filled grantee.
        held.grantee = grantee;
    }
    // A script object made in a context that has gone since is dropped: the grantee gets a new
    // one in the context that reads it now.
    if (held.grantee->js_instance() && held.contextSerial != AContext->Serial()) {
        // The instance and its class template are cleared together, as both were made for the
        // earlier context. With serial 7 stored, a read from context 9 clears them, while another
        // read from context 7 keeps the same script object.
        held.grantee->js_instance(Tv8Object::Handle());
        held.grantee->js_class_template(Tv8Object::Handle());
    }
    // Must follow the comparison above: storing the new serial first would make an object of an
    // earlier context look current.
    held.grantee->js_context(AContext);
    held.contextSerial = AContext->Serial();
    return held.grantee;
}

}  // namespace

// Both accepted forms end in the same lookup by name, so a grantee object matches a group through
// its name, not through its identity.
bool TGranteeJS::_is_member_of(Tv8Context*, TGrantee* AGrantee, const Variant& AGroup) {
    if (AGroup.IsText()) return AGrantee->IsMemberOf(AGroup.AsString());
    Ref<IInterface> object = AGroup.IsInterface() ? AGroup.AsInterface() : nullptr;
    // A cast of a null pointer gives null, so values without an object and objects of another
    // class both reach the exception at the end.
    auto* base = dynamic_cast<IBaseInterface*>(object.get());
    if (auto* group = base ? dynamic_cast<TGrantee*>(base->_obj()) : nullptr)
        return AGrantee->IsMemberOf(group->GetName());
    throw Exception(
        u"When calling method isMemberOf(group), group parameter can be only a group name or "
        u"Grantee object.");
}

void TGranteeJS::_reset_password(Tv8Context*, TGrantee* AGrantee, const String& ANewPassword) {
    // The check uses the session the grantee belongs to. It stands first, so a caller who is no
    // administrator gets the exception even for a group, where the call would otherwise do
    // nothing.
    if (!IsAdministratorOf(AGrantee->SessionHandle()))
        throw Exception(u"User password reset is reserved for administrators only!");
    if (!AGrantee->IsUser()) return;
    // A distinguished name is what marks a domain user here; one without it goes on to the reset.
    if (!AGrantee->GetDistinguishedName().empty())
        throw Exception(u"Cannot reset pasword of a domain user!");
    if (auto* user = dynamic_cast<TUser*>(AGrantee)) {
        user->ResetPassword(ANewPassword);
        return;
    }
    // A user record of a plain grantee list: the same right check and request as a user's.
    AGrantee->CheckRight(TRights::Password, true);
    AGrantee->ClientSession().GranteeResetPassword(AGrantee->GetID(), ANewPassword);
}

Ref<TGrantee> TGranteeJS::_get_admin(Tv8Context* AContext) {
    return WellKnown(AContext, 0);
}

Ref<TGrantee> TGranteeJS::_get_everyone(Tv8Context* AContext) {
    return WellKnown(AContext, 1);
}

Ref<TGrantee> TGranteeJS::_get_dev(Tv8Context* AContext) {
    return WellKnown(AContext, 2);
}

void TGranteeJS::DescribeScript(TClassTemplateT<TGrantee>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TGrantee> {
        throw Exception(u"Cannot create Grantee. Use Grantee Management App.");
    });
    // Registers one read-only boolean. The function pointer is captured by value because the
    // getter runs long after this helper is gone, and the declaration is put together from the
    // name: isGroup gives "readonly isGroup: boolean".
    auto flag = [&c](const String& AName, bool (*AGet)(TGrantee*)) {
        c.AddProperty<bool>(
            AName, [AGet](Tv8Context*, TGrantee* g) { return AGet(g); }, {},
            u"readonly " + AName + u": boolean");
    };
    flag(u"isGroup", [](TGrantee* g) { return g->IsGroup(); });
    flag(u"isRoot", [](TGrantee* g) { return g->IsRoot(); });
    flag(u"isAdministrator", [](TGrantee* g) { return g->IsAdministrator(); });
    flag(u"isDeveloper", [](TGrantee* g) { return g->IsDeveloper(); });
    c.AddProperty<Ref<TGrantees>>(
         u"members",
         [](Tv8Context*, TGrantee* g) { return Ref<TGrantees>(g->GranteeMembers().get()); }, {},
         u"readonly members: Grantees")
        .AddProperty<Ref<TGrantees>>(
            u"memberOf",
            [](Tv8Context*, TGrantee* g) { return Ref<TGrantees>(g->GranteeMemberOf().get()); }, {},
            u"readonly memberOf: Grantees")
        .Function(u"isMemberOf", &TGranteeJS::_is_member_of,
                  u"isMemberOf( group: string | Grantee ): boolean")
        .Function(u"resetPassword", &TGranteeJS::_reset_password,
                  u"resetPassword(newPassword: string): void")
        .AddStaticProperty<Ref<TGrantee>>(u"everyone", &TGranteeJS::_get_everyone, {},
                                          u"static readonly everyone: Grantee")
        .AddStaticProperty<Ref<TGrantee>>(u"dev", &TGranteeJS::_get_dev, {},
                                          u"static readonly dev: Grantee")
        .AddStaticProperty<Ref<TGrantee>>(u"admin", &TGranteeJS::_get_admin, {},
                                          u"static readonly admin: Grantee");
}

// ---- __grantees
// ----------------------------------------------------------------------------------

Ref<TGrantees> TGranteesJS::_clone(Tv8Context*, TGrantees* AList) {
    // The qualified call skips any override in a derived list, so the new list is the kind
    // TGrantees itself makes. No entries are copied in this step.
    return Ref<TGrantees>(dynamic_cast<TGrantees*>(AList->TGrantees::CreateRecords().get()));
}

Ref<TGrantee> TGranteesJS::_add(Tv8Context*, TGrantees* AList, const Variant& ANameOrGrantee,
                                const String& ALabel) {
    // A text is taken as the name of a grantee to add, together with the label. For a grantee
    // object the label is ignored, since the object brings its own.
    if (ANameOrGrantee.IsText()) return AList->AddGrantee(ANameOrGrantee.AsString(), ALabel);
    Ref<IInterface> object = ANameOrGrantee.IsInterface() ? ANameOrGrantee.AsInterface() : nullptr;
    auto* base = dynamic_cast<IBaseInterface*>(object.get());
    if (auto* grantee = base ? dynamic_cast<TGrantee*>(base->_obj()) : nullptr)
        return AList->AddGrantee(grantee);
    throw Exception(
        u"Cannot call Grantees.add() with these arguments. Can be called as add( name, label ) or "
        u"add( grantee )");
}

namespace {

// Shared by the `delete` function and the indexed deleter below, so both ways of removing an entry
// fail with the same message.
[[noreturn]] void RefuseDelete() {
    throw Exception(u"Cannot delete Grantee. Use Grantee Management App.");
}

}  // namespace

// The unary plus before the lambdas turns them into plain function pointers, the same form in
// which _clone and _add are passed.
void TGranteesJS::DescribeScript(TClassTemplateT<TGrantees>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TGrantees> {
         throw Exception(u"Cannot create Grantees. Use Grantee Management App.");
     })
        .Function(u"__clone", &TGranteesJS::_clone)
        .Function(
            u"append",
            +[](Tv8Context*, TGrantees* l, Ref<TGrantee> AGrantee) {
                // The list's own Append refuses: scripts append without copying, as any list.
                l->TRecords::Append(Ref<TRecord>(AGrantee.get()), false, false, true);
                // The grantee passed in is handed back, so a script can append and go on using it
                // in one expression.
                return AGrantee;
            })
        .Function(u"add", &TGranteesJS::_add,
                  u"add( nameOrGrantee: string | Grantee, label?: string ): Grantee")
        .Function(
            u"delete", +[](Tv8Context*, TGrantees*, std::int32_t) { RefuseDelete(); });
    c.IndexedProperty<Ref<TGrantee>>(
        [](Tv8Context*, TGrantees* l, std::int32_t AIndex) {
            // With three grantees, index 2 is the last one found; 3 or a negative index gives an
            // empty reference and no exception.
            return AIndex >= 0 && AIndex < l->Count() ? Ref<TGrantee>(l->Get(AIndex))
                                                      : Ref<TGrantee>();
        },
        {}, [](Tv8Context*, TGrantees* l) { return l->Count(); },
        [](Tv8Context*, TGrantees*, std::int32_t) { RefuseDelete(); });
    c.TypeDefines(JSGenerate_ClassArrayManipulationMethodsTypeDefines(
        u"__grantee", {u"add", u"findRecursive", u"forEachRecursive"}));
}

}  // namespace qz
