// Users and groups ("SYS$GRANTEE" records), their lists, and the membership lists that tie users
// to groups. Grantee records are read with the ordinary record machinery but never written
// through the generic save road: adds, edits, deletes, memberships, passwords and languages each
// go to the server as a grantee request of their own (GranteeFormat.md lists them). The role
// tests here (root, administrator, developer, member of a group) decide every right check.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Client/Records/CheckOutDocument.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/RecordSession.h"
#include "Client/Session/Session.h"

namespace qz {

class TDataClasses;
class TGranteeMembers;
class TSearch;
class TSearches;

// What a membership list holds.
enum TGranteeContext : std::int32_t {
    mctxDefault = 0,
    mctxObject = 1,
    mctxMemberOf = 2,  // the groups a grantee belongs to
    mctxMembers = 3,   // the members of a group
};

inline constexpr const char16_t* kAdministratorsGroupID = u"0000000000000000000000000000000A";
inline constexpr const char16_t* kDevelopersGroupID = u"0000000000000000000000000000000D";
inline constexpr const char16_t* kEveryoneGroupID = u"0000000000000000000000000000000E";

class TGrantee : public TDataRecord, public virtual IGrantee {
    QZ_CLASSINFO(TGrantee)
  public:
    // A grantee of ADataClass in ARecords (borrowed; none for a record in no list).
    TGrantee(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);
    ~TGrantee() override;

    // A user or group over the session's bootstrap grantee class, in no list.
    static Ref<TDataClass> BootstrapClass(const TSessionHandle& ASession);

    // ---- identity ----
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"GRANTEE"; }
    String KeyField() const override { return u"ID"; }
    String ClassName() const override { return u"TGrantee"; }

    // Needs a TGrantee source: the record, then copies of its members and member-of lists (this
    // grantee's read first when needed), then the cached role answers.
    void Assign(TRecord* ASource) override;

    // ---- writes: grantee requests instead of the generic road ----
    void Save() override;
    void BeforeSave(bool& AAllow) override;
    void BeforeDelete(bool& AAllow) override;
    void AfterDeleteFrom(bool& AKeepAsDeleted, TRecords* AList) override;

    // ---- IGrantee ----
    using TDataRecord::GetID;
    String GetID() override { return TDataRecord::GetID(); }
    String GetName() override;
    // Raises EAccessDenied for another name once the grantee is stored.
    void SetName(const String& Value) override;
    String GetLabel() override;
    void SetLabel(const String& Value) override;
    String GetDistinguishedName() override;
    void SetDistinguishedName(const String& Value) override;
    bool GetEnabled() override;
    void SetEnabled(bool Value) override;
    String GetDescription() override;
    void SetDescription(const String& Value) override;
    std::uint16_t GetGranteeType() override;
    void SetGranteeType(std::uint16_t Value) override;
    String GetEmail() override;
    void SetEmail(const String& Value) override;
    bool IsMemberOf(const String& AGroupName) override;
    bool IsAdministrator() override;
    bool IsDeveloper() override;

    String GetOccupation();
    void SetOccupation(const String& Value);
    std::int32_t GetLockingPeriod();
    void SetLockingPeriod(std::int32_t Value);
    String GetTitle();
    void SetTitle(const String& Value);

    bool IsUser() { return GetGranteeType() == 1; }
    bool IsGroup() { return GetGranteeType() == 2; }
    bool IsRoot();

    // The groups this grantee belongs to and the members of this group, each read from the
    // server on first use and kept; a read that fails keeps nothing (the next call reads again).
    Ref<TGranteeMembers> GranteeMemberOf();
    Ref<TGranteeMembers> GranteeMembers();
    bool GranteeMemberOfCreated() const { return static_cast<bool>(fGranteeMemberOf); }
    // The session's data classes (a list of the classes the user may see) and saved searches,
    // each made and opened on first use and kept; the same lists for every grantee.
    Ref<TDataClasses> DataClasses();
    // The class list only once DataClasses made it; never reads.
    const Ref<TDataClasses>& DataClassesIfCreated() const { return fDataClasses; }
    Ref<TSearches> Searches();
    // A new, unsaved search of "SYS$SEARCH" in no list; none when the session has no such class.
    Ref<TSearch> CreateSearch();
    // The check-outs of the session's "SYS$CHECKOUT" class (the same list for every grantee),
    // made on first use and not opened. Raises Exception "SYS$CHECKOUT class does not exist!"
    // without that class, and keeps nothing.
    Ref<TCheckOutDocuments> CheckOuts();

  protected:
    // The bootstrap-class constructor used by TUser for the logged-in user.
    String Text(std::int32_t AIndex) const;
    void SetText(std::int32_t AIndex, const String& AValue);
    // Sends the grantee add or edit of the eleven values.
    void SendGrantee(bool AAdd);
    // Whether the member-of list holds the group AID; the answer is kept once the list was read.
    bool InGroupCached(const char16_t* AID, bool& AValue, bool& AInitialized);

    Ref<TGranteeMembers> fGranteeMemberOf;
    Ref<TGranteeMembers> fGranteeMembers;
    Ref<TDataClasses> fDataClasses;
    Ref<TSearches> fSearches;
    Ref<TCheckOutDocuments> fCheckOuts;
    bool fIsAdministratorGroup = false;
    bool fIsAdministratorGroupInitialized = false;
    bool fIsDeveloperGroup = false;
    bool fIsDeveloperGroupInitialized = false;
    std::int32_t fidx_Name, fidx_Label, fidx_DistinguishedName, fidx_Enabled, fidx_Description,
        fidx_GranteeType, fidx_Occupation, fidx_LockingPeriod, fidx_Title, fidx_Language,
        fidx_Email;
};

// A user: the logged-in user of every session is one, loaded from the login answer.
class TUser : public TGrantee, public ISessionUser {
  public:
    using TGrantee::TGrantee;
    Ref<TRecord> CreateRecord() override;
    String ClassName() const override { return u"TUser"; }

    // ---- ISessionUser ----
    // Row AIndex of AData (its ACL copied onto the grantee class record, so that the class-level
    // rights are the user's own); the member-of list loaded from AMemberOfData without a
    // request, or dropped without it (read on next use).
    void Load(const Ref<IData>& AData, std::int32_t AIndex,
              const Ref<IData>& AMemberOfData) override;
    using TGrantee::Load;
    String GetLanguage() override;
    // The identifiers of the groups the user is a member of, in list order.
    std::vector<String> GetMemberOfIDs() override;
    void MakeStrong() override { JSMakeStrong(); }
    void MakeWeak() override { JSMakeWeak(); }
    // The user's own class list (DataClasses: read with record security unless the user is an
    // administrator), which the session's layers use as the logged-in user's classes.
    Ref<ISessionDataClasses> GetDataClasses() override;
    Ref<ISessionDataClasses> PeekDataClasses() override;

    // Right "p", then the request; the session enciphers the passwords.
    void ChangePassword(const String& APassword, const String& AOldPassword);
    void ResetPassword(const String& ANewPassword);
    // The local LANG stays until the record is read again.
    void ChangeLanguage(const String& ALanguage);
};

class TGroup : public TGrantee {
  public:
    using TGrantee::TGrantee;
    Ref<TRecord> CreateRecord() override;
    String ClassName() const override { return u"TGroup"; }
};

// A membership: the relation between a member and a group, saved and deleted as that relation.
class TGranteeMember : public TGrantee {
  public:
    TGranteeMember(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords,
                   TGrantee* AGrantee, TGranteeContext AContext);
    Ref<TRecord> CreateRecord() override;
    String ClassName() const override { return u"TGranteeMember"; }
    void BeforeSave(bool& AAllow) override;
    void BeforeDelete(bool& AAllow) override;

  private:
    TGrantee* fGrantee;  // not owned: the grantee whose membership list holds this record
    TGranteeContext fGranteeContext;
};

// A list of grantees of any type. Also the session's searchable catalogue of them.
class TGrantees : public TDataRecords, public IGranteeCatalogue, public ICatalogueList {
    QZ_CLASSINFO(TGrantees)
  public:
    // Over "SYS$GRANTEE" of the session's loaded class list, else the bootstrap grantee class.
    explicit TGrantees(const TSessionHandle& ASession);
    String ObjectType() const override { return u"GRANTEE"; }
    String KeyField() const override { return u"ID"; }
    String ClassName() const override { return u"TGrantees"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    // Needs a TGrantees source.
    void Assign(TRecords* ASource) override;
    void Open() override;
    void AfterAdd(TRecord* ARecord) override;
    // Always refused: a grantee joins a list through Add(grantee).
    Ref<TRecord> Append(const Ref<TRecord>& ARecord, bool AMakeCopy, bool ALockEvents,
                        bool AAttach) override;
    using TRecords::Append;

    TGrantee* Get(std::int32_t AIndex) const { return TRecords::Get<TGrantee>(AIndex); }
    TGrantee* GetByID(const String& AID) const;
    TGrantee* GetByName(const String& AName) const;
    // A new enabled grantee; with a name and label.
    Ref<TGrantee> AddGrantee();
    Ref<TGrantee> AddGrantee(const String& AName, const String& ALabel);
    // Copies AGrantee's values by field name into a new record and saves it (a grantee add).
    Ref<TGrantee> AddGrantee(TGrantee* AGrantee);

    // ---- IGranteeCatalogue ----
    Ref<IGrantee> GranteeByID(const String& AID) override;
    Ref<IGrantee> GranteeByName(const String& AName) override;
    void MakeWrappersWeak() override { JSMakeWeak(true); }

    // ---- ICatalogueList: the session's slots of users, groups and grantees ----
    // The slots of grantees set no condition or sorting (their reads take none).
    void SetConditions(const std::vector<TCatalogueCondition>&) override {}
    void SetSorting(const String&, const String&) override {}
    void SetDisableSecurity(bool AValue) override { TDataRecords::SetDisableSecurity(AValue); }
    void SetReadOnly(bool AValue) override { TRecords::SetReadOnly(AValue); }
    String CacheDir() override { return TDataRecords::CacheDir(); }
    void MakeWrappersStrong() override { JSMakeStrong(true); }

  protected:
    // The read of Open; none for a list that reads nothing.
    virtual Ref<IData> ReadGrantees();
    // The grantee type new records get (0: the class default).
    virtual std::uint16_t NewType() const { return 0; }
    void LoadGrantees(const Ref<IData>& AData);
};

class TUsers : public TGrantees {
  public:
    using TGrantees::TGrantees;
    String ClassName() const override { return u"TUsers"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    TUser* GetByID(const String& AID) const;
    TUser* GetByName(const String& AName) const;

  protected:
    Ref<IData> ReadGrantees() override;
    std::uint16_t NewType() const override { return 1; }
};

class TGroups : public TGrantees {
  public:
    using TGrantees::TGrantees;
    String ClassName() const override { return u"TGroups"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    TGroup* GetByID(const String& AID) const;
    TGroup* GetByName(const String& AName) const;

  protected:
    Ref<IData> ReadGrantees() override;
    std::uint16_t NewType() const override { return 2; }
};

// The members of a group, or the groups of a grantee.
class TGranteeMembers : public TGrantees {
  public:
    // AGrantee (not owned) must outlive the list.
    TGranteeMembers(const TSessionHandle& ASession, TGrantee* AGrantee, TGranteeContext AContext);
    String ClassName() const override { return u"TGranteeMembers"; }
    // A membership list source also gives its grantee and context.
    void Assign(TRecords* ASource) override;
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    TGrantee* Grantee() const { return fGrantee; }
    TGranteeContext GranteeContext() const { return fGranteeContext; }
    // Loads the answer of a member-of read given elsewhere (the login's second set).
    void LoadFrom(const Ref<IData>& AData) { LoadGrantees(AData); }

  protected:
    Ref<IData> ReadGrantees() override;

  private:
    TGrantee* fGrantee;  // not owned
    TGranteeContext fGranteeContext;
};

// The session's catalogues of grantees: made on first use, opened, their wrappers (list and
// records) made strong, and held in the session's slots until Logout. A list whose read fails
// is not kept. The makers are the ones InstallRecordLayers puts into the session's slots.
Ref<ICatalogueList> MakeUsersCatalogue(TSession& ASession);
Ref<ICatalogueList> MakeGroupsCatalogue(TSession& ASession);
Ref<ICatalogueList> MakeGranteesCatalogue(TSession& ASession);
Ref<TUsers> GetUsers(TSession& ASession);
Ref<TGroups> GetGroups(TSession& ASession);
Ref<TGrantees> GetGrantees(TSession& ASession);

// The maker of the logged-in user every session logs in with: a TUser over the bootstrap
// grantee class.
Ref<ISessionUser> NewRecordUser(TSession& ASession);

}  // namespace qz
