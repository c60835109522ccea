/*
 * Turns changes to user, group and membership records into dedicated grantee requests on the
 * session. Saving or deleting a record runs its BeforeSave or BeforeDelete hook, which checks a
 * right and then sends the request. Lists fill through Open, which asks the overridable
 * ReadGrantees for data and passes it to LoadGrantees. A membership list and its records carry the
 * grantee they belong to and a context telling which side of the relation that grantee is on. A
 * grantee opens its membership, search and class lists on first use and keeps them. The session's
 * shared user, group and grantee lists come from its catalogue slots.
 */
#include "Client/Records/Grantee.h"

#include "Client/Records/AccessDenied.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/Search.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Rights.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TGrantee, TDataRecord);
QZ_DEFINE_CLASSINFO(TGrantees, TDataRecords);

namespace {

// "SYS$GRANTEE" of the loaded class list (never loading it: the login makes grantee lists), else
// the bootstrap class made from "$grantee.def".
Ref<TDataClass> GranteeClassOf(const TSessionHandle& AHandle) {
    // No session, no loaded class list and no such class in it all fall through to the bootstrap
    // class.
    if (TSession* session = TSession::TryFrom(AHandle))
        if (Ref<TDataClasses> classes = PeekDataClasses(*session))
            if (TDataClass* found = classes->GetByName(u"SYS$GRANTEE"))
                return Ref<TDataClass>(found);
    return TDataClass::CreateChickenEggGrantee(AHandle);
}

// Compares without regard to case, so "Root" equals "ROOT".
bool SameText(const String& A, const String& B) {
    return UpperCase(A) == UpperCase(B);
}

}  // namespace

// ---- TGrantee ----------------------------------------------------------------------------------

TGrantee::TGrantee(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords)
    : TDataRecord(ASession, ADataClass, ARecords) {
    // Column positions are looked up once per record. The accessors test them with HasField, so
    // with a class that lacks a column the getter returns an empty value, 0 or false and the
    // setter does nothing.
    fidx_Name = IndexOfField(u"NAME");
    fidx_Label = IndexOfField(u"LABEL");
    fidx_DistinguishedName = IndexOfField(u"DSDN");
    fidx_Description = IndexOfField(u"DESCRIPTION");
    fidx_GranteeType = IndexOfField(u"TYP");
    fidx_Occupation = IndexOfField(u"OCCUPATION");
    fidx_LockingPeriod = IndexOfField(u"LOCKPER");
    fidx_Title = IndexOfField(u"TITLE");
    fidx_Enabled = IndexOfField(u"ENABLED");
    fidx_Language = IndexOfField(u"LANG");
    fidx_Email = IndexOfField(u"EMAIL");
}

// The list is made once and handed out without being opened here, unlike Searches and DataClasses.
// A missing class raises instead of returning null.
Ref<TCheckOutDocuments> TGrantee::CheckOuts() {
    if (!fCheckOuts) {
        TDataClass* cls = SessionDataClass(SessionHandle(), u"SYS$CHECKOUT");
        if (!cls) throw Exception(u"SYS$CHECKOUT class does not exist!");
        fCheckOuts = Make<TCheckOutDocuments>(SessionHandle(), cls);
    }
    return fCheckOuts;
}

TGrantee::~TGrantee() {
    // The lists go first, the membership lists last: they refer back to this grantee.
    fSearches = nullptr;
    fDataClasses = nullptr;
    fGranteeMemberOf = nullptr;
    fGranteeMembers = nullptr;
}

void TGrantee::Assign(TRecord* ASource) {
    // A null source fails the cast as well and is reported as "nil".
    auto* source = dynamic_cast<TGrantee*>(ASource);
    if (!source)
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TGrantee");
    TDataRecord::Assign(ASource);
    // The copies stay this grantee's lists: a membership saved through them names this grantee,
    // never the source.
    if (source->fGranteeMembers) GranteeMembers()->TGrantees::Assign(source->fGranteeMembers.get());
    // The qualified call runs the base Assign and skips TGranteeMembers::Assign, which would take
    // over the source's grantee and context. Calling GranteeMemberOf first opens this grantee's
    // own list if it isn't there yet, so assigning can cause a read.
    if (source->fGranteeMemberOf)
        GranteeMemberOf()->TGrantees::Assign(source->fGranteeMemberOf.get());
    // The cached group answers travel with their filled flags; copying a value without its flag
    // would make the next question read again.
    fIsAdministratorGroup = source->fIsAdministratorGroup;
    fIsAdministratorGroupInitialized = source->fIsAdministratorGroupInitialized;
    fIsDeveloperGroup = source->fIsDeveloperGroup;
    fIsDeveloperGroupInitialized = source->fIsDeveloperGroupInitialized;
}

Ref<TDataClasses> TGrantee::DataClasses() {
    if (!fDataClasses) {
        auto list = Make<TDataClasses>(SessionHandle(), false);
        list->Open();  // kept only once read
        fDataClasses = list;
    }
    return fDataClasses;
}

// The field is set only after Open returns, so a read that throws leaves it null and the next call
// tries again.
Ref<TSearches> TGrantee::Searches() {
    if (!fSearches) {
        auto list = Make<TSearches>(SessionHandle());
        list->Open();
        fSearches = list;
    }
    return fSearches;
}

// Gives null when the session has no class list or the list has no SYS$SEARCH class; callers must
// test for it. The search gets its default values but is not saved here.
Ref<TSearch> TGrantee::CreateSearch() {
    Ref<TDataClasses> classes = GetDataClasses(ClientSession());
    TDataClass* cls = classes ? classes->GetByName(u"SYS$SEARCH") : nullptr;
    if (!cls) return nullptr;
    auto search = Make<TSearch>(SessionHandle(), cls, nullptr);
    search->InitDefaultValues();
    return search;
}

Ref<TDataClass> TGrantee::BootstrapClass(const TSessionHandle& ASession) {
    return TDataClass::CreateChickenEggGrantee(ASession);
}

// Overridden by each record type below so that generic record code makes the matching class. The
// temporary from Make lives until the end of the full expression, which keeps the object alive
// while the returned reference is taken.
Ref<TRecord> TGrantee::CreateRecord() {
    return Ref<TRecord>(Make<TGrantee>(SessionHandle(), DataClass(), Records()).get());
}

String TGrantee::Text(std::int32_t AIndex) const {
    return HasField(AIndex) ? V2Str(GetValueByIndex(AIndex)) : String();
}

void TGrantee::SetText(std::int32_t AIndex, const String& AValue) {
    if (HasField(AIndex)) SetValueByIndex(AIndex, Variant(AValue));
}

String TGrantee::GetName() {
    return Text(fidx_Name);
}

// Setting the same name again is accepted even on a stored grantee, so code that writes back every
// property does not fail. The comparison is a plain ==, not SameText.
void TGrantee::SetName(const String& Value) {
    if (Value == GetName()) return;
    if (!IsNew() && !IsNewDeleted())
        throw EAccessDenied(
            u"You cannot change the name of a grantee that alreay exists in the system.");
    SetText(fidx_Name, Value);
}

String TGrantee::GetLabel() {
    return Text(fidx_Label);
}
void TGrantee::SetLabel(const String& Value) {
    SetText(fidx_Label, Value);
}
String TGrantee::GetDistinguishedName() {
    return Text(fidx_DistinguishedName);
}
void TGrantee::SetDistinguishedName(const String& Value) {
    SetText(fidx_DistinguishedName, Value);
}
bool TGrantee::GetEnabled() {
    return HasField(fidx_Enabled) && V2Bool(GetValueByIndex(fidx_Enabled));
}
// The flag is written as the text T or F, and GetEnabled turns the column back into a bool through
// V2Bool.
void TGrantee::SetEnabled(bool Value) {
    SetText(fidx_Enabled, Value ? u"T" : u"F");
}
String TGrantee::GetDescription() {
    return Text(fidx_Description);
}
void TGrantee::SetDescription(const String& Value) {
    SetText(fidx_Description, Value);
}
std::uint16_t TGrantee::GetGranteeType() {
    return HasField(fidx_GranteeType)
               ? static_cast<std::uint16_t>(V2Int(GetValueByIndex(fidx_GranteeType)))
               : 0;
}
// The value is widened to 32 bits for the variant and narrowed again by GetGranteeType, so 0 to
// 65535 survive the round trip.
void TGrantee::SetGranteeType(std::uint16_t Value) {
    if (HasField(fidx_GranteeType))
        SetValueByIndex(fidx_GranteeType, Variant(static_cast<std::int32_t>(Value)));
}
String TGrantee::GetEmail() {
    return Text(fidx_Email);
}
void TGrantee::SetEmail(const String& Value) {
    SetText(fidx_Email, Value);
}
String TGrantee::GetOccupation() {
    return Text(fidx_Occupation);
}
void TGrantee::SetOccupation(const String& Value) {
    SetText(fidx_Occupation, Value);
}
std::int32_t TGrantee::GetLockingPeriod() {
    return HasField(fidx_LockingPeriod) ? V2Int(GetValueByIndex(fidx_LockingPeriod)) : 0;
}
void TGrantee::SetLockingPeriod(std::int32_t Value) {
    if (HasField(fidx_LockingPeriod)) SetValueByIndex(fidx_LockingPeriod, Variant(Value));
}
String TGrantee::GetTitle() {
    return Text(fidx_Title);
}
void TGrantee::SetTitle(const String& Value) {
    SetText(fidx_Title, Value);
}

// The user test comes first: a group that happens to be named ROOT does not count.
bool TGrantee::IsRoot() {
    return IsUser() && SameText(GetName(), u"ROOT");
}

// Lists the groups this grantee belongs to, while GranteeMembers lists those inside it. Both hand
// the list a pointer to this grantee, so the list relies on the grantee for its reads.
Ref<TGranteeMembers> TGrantee::GranteeMemberOf() {
    if (!fGranteeMemberOf) {
        auto list = Make<TGranteeMembers>(SessionHandle(), this, mctxMemberOf);
        list->Open();  // kept only once read
        fGranteeMemberOf = list;
    }
    return fGranteeMemberOf;
}

Ref<TGranteeMembers> TGrantee::GranteeMembers() {
    if (!fGranteeMembers) {
        auto list = Make<TGranteeMembers>(SessionHandle(), this, mctxMembers);
        list->Open();
        fGranteeMembers = list;
    }
    return fGranteeMembers;
}

// The first call may read the membership list, and an error from that read reaches the caller
// rather than counting as "not a member".
bool TGrantee::IsMemberOf(const String& AGroupName) {
    return GranteeMemberOf()->GetByName(AGroupName) != nullptr;
}

// Answers from AValue once AInitialized is set, so a later change of membership does not alter the
// result here. A grantee that is not a user never triggers the read and gets AValue as it stands.
// The root name is tested on each call and not cached: for ROOT outside the group AValue stays
// false, yet the result is true.
bool TGrantee::InGroupCached(const char16_t* AID, bool& AValue, bool& AInitialized) {
    if (!AInitialized && IsUser()) {
        // Marked filled only after a successful read: a failed read is asked again next time.
        const bool found = GranteeMemberOf()->GetByID(AID) != nullptr;
        AValue = found;
        AInitialized = true;
    }
    return IsRoot() || AValue;
}

bool TGrantee::IsAdministrator() {
    return InGroupCached(kAdministratorsGroupID, fIsAdministratorGroup,
                         fIsAdministratorGroupInitialized);
}

bool TGrantee::IsDeveloper() {
    return InGroupCached(kDevelopersGroupID, fIsDeveloperGroup, fIsDeveloperGroupInitialized);
}

// Both requests carry the whole set of attributes, not just the changed ones, so an edit also
// resends unchanged values. The language is not among them; it goes through TUser::ChangeLanguage.
void TGrantee::SendGrantee(bool AAdd) {
    TSession& session = ClientSession();
    const String id = GetID();
    if (AAdd)
        session.GranteeAdd(id, GetName(), GetLabel(), GetDistinguishedName(), GetEnabled(),
                           GetGranteeType(), GetDescription(), GetOccupation(), GetTitle(),
                           GetEmail(), GetLockingPeriod());
    else
        session.GranteeEdit(id, GetName(), GetLabel(), GetDistinguishedName(), GetEnabled(),
                            GetGranteeType(), GetDescription(), GetOccupation(), GetTitle(),
                            GetEmail(), GetLockingPeriod());
}

void TGrantee::Save() {
    // The generic record save around BeforeSave: no generated values, no generic requests.
    TRecord::Save();
}

void TGrantee::BeforeSave(bool& AAllow) {
    // An earlier refusal stands: no right is checked and no request goes out.
    if (!AAllow) return;
    if (IsNew()) {
        // The result of CheckRight is not used, so only an exception from it keeps the request
        // from being sent. The check must therefore stay ahead of the send, here and in the other
        // hooks.
        CheckRight(TRights::Create, true);
        SendGrantee(true);
    } else if (TRecord::IsModified() && fStatus == TRecordStatus::usModified && [this] {
                   // The modified status alone is not enough. At least one column must really have
                   // changed, otherwise the save passes without a right check or a request.
                   for (std::int32_t i = 0; i < FieldCount(); ++i)
                       if (GetValueIsChangedByIndex(i)) return true;
                   return false;
               }()) {
        CheckRight(TRights::Change, true);
        SendGrantee(false);
    }
}

void TGrantee::BeforeDelete(bool& AAllow) {
    if (!AAllow) return;
    // A grantee that was never stored is unknown to the server, so removing it needs neither the
    // right nor a request.
    if (IsNew() || IsNewDeleted()) return;
    CheckRight(TRights::Delete, true);
    ClientSession().GranteeDelete(GetID());
}

void TGrantee::AfterDeleteFrom(bool& AKeepAsDeleted, TRecords* AList) {
    // The grantee request has gone already: nothing is kept for a later server delete.
    TRecord::AfterDeleteFrom(AKeepAsDeleted, AList);
    // Set after the base call, so whatever the base decided about keeping the record is
    // overridden.
    AKeepAsDeleted = false;
}

// ---- TUser, TGroup -----------------------------------------------------------------------------

Ref<TRecord> TUser::CreateRecord() {
    return Ref<TRecord>(Make<TUser>(SessionHandle(), DataClass(), Records()).get());
}

void TUser::Load(const Ref<IData>& AData, std::int32_t AIndex, const Ref<IData>& AMemberOfData) {
    TDataRecord::Load(AData.get(), AIndex);
    // Freshly loaded values are not edits; with this status BeforeSave sends nothing for them.
    SetStatusSilently(TRecordStatus::usUnmodified);
    // The class-level rights of the grantee class are those carried by the user's own record.
    if (TDataClass* cls = DataClass()) cls->SetAcl(Acl());
    if (AMemberOfData) {
        // The list is made without Open, because its content arrives with the user's own data and
        // a separate read would be wasted.
        if (!fGranteeMemberOf)
            fGranteeMemberOf = Make<TGranteeMembers>(SessionHandle(), this, mctxMemberOf);
        fGranteeMemberOf->LoadFrom(AMemberOfData);
    } else {
        // Without membership data an older list would be stale. Dropping it makes the next
        // GranteeMemberOf call read a new one.
        fGranteeMemberOf = nullptr;
    }
}

String TUser::GetLanguage() {
    return Text(fidx_Language);
}

// Password changes go straight to the session and take effect without a Save of the record. They
// need the Password right, not the Change right that an edit needs.
void TUser::ChangePassword(const String& APassword, const String& AOldPassword) {
    CheckRight(TRights::Password, true);
    ClientSession().GranteeChangePassword(GetID(), APassword, AOldPassword);
}

void TUser::ResetPassword(const String& ANewPassword) {
    CheckRight(TRights::Password, true);
    ClientSession().GranteeResetPassword(GetID(), ANewPassword);
}

// Only sends the request; the LANG column that GetLanguage reads is not touched here.
void TUser::ChangeLanguage(const String& ALanguage) {
    ClientSession().GranteeChangeLanguage(GetID(), ALanguage);
}

Ref<TRecord> TGroup::CreateRecord() {
    return Ref<TRecord>(Make<TGroup>(SessionHandle(), DataClass(), Records()).get());
}

// ---- TGranteeMember ----------------------------------------------------------------------------

TGranteeMember::TGranteeMember(const TSessionHandle& ASession, TDataClass* ADataClass,
                               TRecords* ARecords, TGrantee* AGrantee, TGranteeContext AContext)
    : TGrantee(ASession, ADataClass, ARecords), fGrantee(AGrantee), fGranteeContext(AContext) {}

// Passes the grantee and context on, since a membership record without them could not tell which
// relation to add or delete.
Ref<TRecord> TGranteeMember::CreateRecord() {
    return Ref<TRecord>(
        Make<TGranteeMember>(SessionHandle(), DataClass(), Records(), fGrantee, fGranteeContext)
            .get());
}

void TGranteeMember::BeforeSave(bool& AAllow) {
    // Without a grantee there is no second side to the relation, so nothing is sent.
    if (!AAllow || !fGrantee) return;
    if (IsNew()) {
        // The session takes the member first and the group second, whichever side is being edited.
        // Adding user U to the members of group G, this record is U and fGrantee is G; adding G to
        // the groups of U, the roles are swapped. Both send U, G.
        CheckRight(TRights::Create, true);
        if (fGranteeContext == mctxMembers)
            ClientSession().GranteeRelationAdd(GetID(), fGrantee->GetID());
        else if (fGranteeContext == mctxMemberOf)
            ClientSession().GranteeRelationAdd(fGrantee->GetID(), GetID());
        return;
    }
    // A relation has no attributes of its own to edit. Saving an existing one is accepted while no
    // column has changed and fails once one has.
    bool changed = false;
    for (std::int32_t i = 0; i < FieldCount(); ++i)
        changed = changed || GetValueIsChangedByIndex(i);
    QZ_ASSERT(!changed, u"Cannot edit existing grantee relation. Just delete and add new.");
}

void TGranteeMember::BeforeDelete(bool& AAllow) {
    if (!AAllow || !fGrantee) return;
    // Everyone is guarded from both sides: here it is the group whose members are listed, below it
    // is the listed group itself. Both tests precede the exit for unsaved records, so even a
    // membership never stored raises the error.
    if (fGranteeContext == mctxMembers && fGrantee->GetID() == kEveryoneGroupID)
        throw EClientError(ClassName(), u"BeforeDelete", -1, esWarning,
                           u"You cannot delete members from 'Everyone' group.");
    if (fGranteeContext == mctxMemberOf && GetID() == kEveryoneGroupID)
        throw EClientError(ClassName(), u"BeforeDelete", -1, esWarning,
                           u"You cannot delete 'Everyone' group ");
    // A membership that was never saved has no relation on the server to remove.
    if (IsNew() || IsNewDeleted()) return;
    // The arguments keep the order used for adding, member first and group second.
    CheckRight(TRights::Delete, true);
    if (fGranteeContext == mctxMembers)
        ClientSession().GranteeRelationDelete(GetID(), fGrantee->GetID());
    else if (fGranteeContext == mctxMemberOf)
        ClientSession().GranteeRelationDelete(fGrantee->GetID(), GetID());
}

// ---- lists -------------------------------------------------------------------------------------

TGrantees::TGrantees(const TSessionHandle& ASession)
    : TDataRecords(ASession, GranteeClassOf(ASession).get(), false) {}

// Makes an empty, unopened list of the same kind; derived lists override it so that generic list
// code does not fall back to plain grantees.
Ref<TRecords> TGrantees::CreateRecords() {
    return Ref<TRecords>(Make<TGrantees>(SessionHandle()).get());
}

Ref<TRecord> TGrantees::CreateRecord() {
    return Ref<TRecord>(Make<TGrantee>(SessionHandle(), DataClass(), this).get());
}

void TGrantees::Assign(TRecords* ASource) {
    if (!dynamic_cast<TGrantees*>(ASource))
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TGrantees");
    TDataRecords::Assign(ASource);
}

// The one step that differs between the kinds of list when opening. Overrides choose the request,
// while Open and LoadGrantees stay shared.
Ref<IData> TGrantees::ReadGrantees() {
    return ClientSessionOf(SessionHandle()).GranteesRead();
}

// Null data is accepted and leaves the list opened without loading anything.
void TGrantees::LoadGrantees(const Ref<IData>& AData) {
    // Holds back events while the records come in. The lock is counted, so it has to be released
    // on the failure path too, or the list would stay silent.
    LockEvents_();
    try {
        if (AData) Load(AData.get());
        // Loading must not leave records marked as changed, or a later save could send them back.
        for (const Ref<TRecord>& r : fList) r->SetStatusSilently(TRecordStatus::usUnmodified);
    } catch (...) {
        UnlockEvents();
        throw;
    }
    UnlockEvents();
    // Reached only when loading succeeded; after an exception the list stays unopened and the next
    // Open reads again.
    SetOpened(true);
}

void TGrantees::Open() {
    // Makes repeated calls cheap and keeps a second call from loading the same records over the
    // first.
    if (IsOpened()) return;
    LoadGrantees(ReadGrantees());
}

void TGrantees::AfterAdd(TRecord* ARecord) {
    TDataRecords::AfterAdd(ARecord);
    auto* g = dynamic_cast<TGrantee*>(ARecord);
    if (!g) return;
    g->SetEnabled(false);
    // Allowed by SetName because the record is still new; on a stored grantee this would raise.
    g->SetName(u"grantee");
    g->SetLabel(u"new grantee");
    g->SetDescription(String());
    g->SetOccupation(String());
    g->SetTitle(String());
    g->SetLockingPeriod(0);
    // A NewType of 0 means no preset, and the type column keeps the value it has.
    if (NewType() != 0) g->SetGranteeType(NewType());
}

// Blocks the generic way of putting a ready-made record into the list; new grantees have to come
// from Add or AddGrantee.
Ref<TRecord> TGrantees::Append(const Ref<TRecord>&, bool, bool, bool) {
    throw Exception(
        Format(u"Instead of %s.Append(grantee) use %s.Add(grantee).", {ClassName(), ClassName()}));
}

// Returns a plain pointer, null when nothing matches. A caller that keeps the grantee should take
// a counted reference, as GranteeByID does.
TGrantee* TGrantees::GetByID(const String& AID) const {
    return Find<TGrantee>(u"ID", Variant(AID), false);
}

TGrantee* TGrantees::GetByName(const String& AName) const {
    return Find<TGrantee>(u"NAME", Variant(AName), false);
}

Ref<TGrantee> TGrantees::AddGrantee() {
    Ref<TRecord> r = Add();
    // The unchecked cast relies on CreateRecord making a TGrantee or a class derived from it,
    // which holds for the lists here. A new override must keep to that.
    auto* g = static_cast<TGrantee*>(r.get());
    // The defaults in AfterAdd leave a grantee disabled; one made through this call starts
    // enabled.
    g->SetEnabled(true);
    return Ref<TGrantee>(g);
}

// The grantee is only filled in; no add request goes out until the caller saves it.
Ref<TGrantee> TGrantees::AddGrantee(const String& AName, const String& ALabel) {
    Ref<TGrantee> g = AddGrantee();
    g->SetName(AName);
    g->SetLabel(ALabel);
    return g;
}

Ref<TGrantee> TGrantees::AddGrantee(TGrantee* AGrantee) {
    Ref<TGrantee> g = AddGrantee();
    // Columns are paired by name because the two records may come from classes with different
    // layouts. If NAME is column 2 in the source and column 5 here, value 2 goes to position 5. A
    // column without a partner keeps its default.
    for (std::int32_t i = 0; i < g->FieldCount(); ++i) {
        const String name = g->NameOfField(i);
        for (std::int32_t j = 0; j < AGrantee->FieldCount(); ++j)
            if (SameText(AGrantee->NameOfField(j), name)) {
                g->SetValueByIndex(i, AGrantee->GetValueByIndex(j));
                break;
            }
    }
    // Saving comes before the change notice, so a save that throws is not announced as a change.
    g->Save();
    g->AfterDataChange(-1, String());
    return g;
}

Ref<IGrantee> TGrantees::GranteeByID(const String& AID) {
    return Ref<IGrantee>(GetByID(AID));
}

Ref<IGrantee> TGrantees::GranteeByName(const String& AName) {
    return Ref<IGrantee>(GetByName(AName));
}

Ref<TRecords> TUsers::CreateRecords() {
    return Ref<TRecords>(Make<TUsers>(SessionHandle()).get());
}
Ref<TRecord> TUsers::CreateRecord() {
    return Ref<TRecord>(Make<TUser>(SessionHandle(), DataClass(), this).get());
}
Ref<IData> TUsers::ReadGrantees() {
    return ClientSessionOf(SessionHandle()).GranteesRead(1);
}
// The cast gives null both when the ID is not found and when the record found is not a TUser.
TUser* TUsers::GetByID(const String& AID) const {
    return dynamic_cast<TUser*>(TGrantees::GetByID(AID));
}
TUser* TUsers::GetByName(const String& AName) const {
    return dynamic_cast<TUser*>(TGrantees::GetByName(AName));
}

Ref<TRecords> TGroups::CreateRecords() {
    return Ref<TRecords>(Make<TGroups>(SessionHandle()).get());
}
Ref<TRecord> TGroups::CreateRecord() {
    return Ref<TRecord>(Make<TGroup>(SessionHandle(), DataClass(), this).get());
}
Ref<IData> TGroups::ReadGrantees() {
    return ClientSessionOf(SessionHandle()).GranteesRead(2);
}
TGroup* TGroups::GetByID(const String& AID) const {
    return dynamic_cast<TGroup*>(TGrantees::GetByID(AID));
}
TGroup* TGroups::GetByName(const String& AName) const {
    return dynamic_cast<TGroup*>(TGrantees::GetByName(AName));
}

TGranteeMembers::TGranteeMembers(const TSessionHandle& ASession, TGrantee* AGrantee,
                                 TGranteeContext AContext)
    : TGrantees(ASession), fGrantee(AGrantee), fGranteeContext(AContext) {}

// Takes over the source's grantee and context along with the records, so later saves through this
// list act on the source's grantee. TGrantee::Assign avoids this by calling the base version. A
// source that is a plain grantee list leaves both fields as they are.
void TGranteeMembers::Assign(TRecords* ASource) {
    TGrantees::Assign(ASource);
    if (auto* members = dynamic_cast<TGranteeMembers*>(ASource)) {
        fGrantee = members->fGrantee;
        fGranteeContext = members->fGranteeContext;
    }
}

Ref<TRecords> TGranteeMembers::CreateRecords() {
    return Ref<TRecords>(Make<TGranteeMembers>(SessionHandle(), fGrantee, fGranteeContext).get());
}

// Each record gets the list's grantee and context, which its save and delete hooks need to build
// the relation.
Ref<TRecord> TGranteeMembers::CreateRecord() {
    return Ref<TRecord>(
        Make<TGranteeMember>(SessionHandle(), DataClass(), this, fGrantee, fGranteeContext).get());
}

Ref<IData> TGranteeMembers::ReadGrantees() {
    // The session's read calls take a counted interface, while the list holds a plain pointer.
    Ref<IGrantee> grantee(fGrantee);
    if (fGranteeContext == mctxMembers)
        return ClientSessionOf(SessionHandle()).GranteeMembersRead(grantee);
    if (fGranteeContext == mctxMemberOf)
        return ClientSessionOf(SessionHandle()).GranteeMemberOfRead(grantee);
    // Any other context has no request to send; LoadGrantees treats the null as nothing to load.
    return nullptr;
}

// ---- the session's catalogues ------------------------------------------------------------------

namespace {

// Only constructs the list. Its address is passed to GetCatalogue as the maker for a slot.
template <class T>
Ref<ICatalogueList> MakeCatalogue(TSession& ASession) {
    return Ref<ICatalogueList>(Make<T>(TSessionHandle(&ASession)).get());
}

// The slot's list: made, opened (a list whose read fails is not kept) and its wrappers made
// strong by the session's catalogue machinery.
template <class T>
Ref<T> Catalogue(TSession& ASession, TCatalogueSlot ASlot) {
    Ref<ICatalogueList> held = ASession.GetCatalogue(ASlot, &MakeCatalogue<T>);
    // A slot may be empty or hold a list of another type; both give null, so callers must test the
    // result.
    auto* found = dynamic_cast<T*>(held.get());
    return found ? Ref<T>(found) : nullptr;
}

}  // namespace

Ref<ICatalogueList> MakeUsersCatalogue(TSession& ASession) {
    return MakeCatalogue<TUsers>(ASession);
}

Ref<ICatalogueList> MakeGroupsCatalogue(TSession& ASession) {
    return MakeCatalogue<TGroups>(ASession);
}

Ref<ICatalogueList> MakeGranteesCatalogue(TSession& ASession) {
    return MakeCatalogue<TGrantees>(ASession);
}

Ref<TUsers> GetUsers(TSession& ASession) {
    return Catalogue<TUsers>(ASession, TCatalogueSlot::Users);
}

Ref<TGroups> GetGroups(TSession& ASession) {
    return Catalogue<TGroups>(ASession, TCatalogueSlot::Groups);
}

Ref<TGrantees> GetGrantees(TSession& ASession) {
    return Catalogue<TGrantees>(ASession, TCatalogueSlot::Grantees);
}

// Collects the IDs in list order, skipping positions without a grantee. The first call may read
// the membership list.
std::vector<String> TUser::GetMemberOfIDs() {
    std::vector<String> ids;
    if (Ref<TGranteeMembers> groups = GranteeMemberOf())
        for (std::int32_t i = 0; i < groups->Count(); ++i)
            if (TGrantee* group = groups->Get(i)) ids.push_back(group->GetID());
    return ids;
}

// Once the user's own list is filled, the session's class list is no longer consulted.
Ref<ISessionDataClasses> TUser::GetDataClasses() {
    // The user's list shares the class objects of the session's own list of this layer. A
    // session whose class list another layer provides has none to share: its list stands in.
    if (!fDataClasses && !qz::GetDataClasses(ClientSession())) return nullptr;
    return DataClassesView(DataClasses());
}

// Never reads: until DataClasses has filled the list, the view is made from a null one.
Ref<ISessionDataClasses> TUser::PeekDataClasses() {
    return DataClassesView(fDataClasses);
}

// Builds on the bootstrap class, so a user can exist before any class list is loaded. The record
// belongs to no list, and its values come later through Load.
Ref<ISessionUser> NewRecordUser(TSession& ASession) {
    const TSessionHandle handle(&ASession);
    Ref<TDataClass> cls = TGrantee::BootstrapClass(handle);
    return Ref<ISessionUser>(Make<TUser>(handle, cls.get(), nullptr).get());
}

}  // namespace qz
