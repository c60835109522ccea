/*
 * Checks how an access list written as text becomes entries, and how these become the rights a
 * grantee really has. Load takes the text from Acl and splits it into entries of allowed and
 * denied rights. The effective rights gather what is allowed to the grantee itself, to its groups
 * and by a parent security, then take away what is denied; an administrator gets the maximum
 * instead. A change of the text needs another Load. The catalogue of rights says what a collective
 * right such as Full stands for.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Common/Foundation/Interfaces/IGrantee.h"
#include "Common/Model/Security.h"

namespace qz {
namespace {

// A grantee with a name, an administrator flag and the groups it belongs to.
class TFakeGrantee : public TInterfacedObject, public IGrantee {
  public:
    TFakeGrantee(String name, bool admin, std::set<std::string> groups)
        : name_(std::move(name)), admin_(admin), groups_(std::move(groups)) {}
    // The same for every fake, so no result in these tests can depend on telling grantees apart by
    // identifier.
    String GetID() override { return u"0123456789ABCDEF0123456789ABCDEF"; }
    String GetName() override { return name_; }
    void SetName(const String& v) override { name_ = v; }
    String GetLabel() override { return {}; }
    void SetLabel(const String&) override {}
    String GetDistinguishedName() override { return {}; }
    void SetDistinguishedName(const String&) override {}
    bool GetEnabled() override { return true; }
    void SetEnabled(bool) override {}
    String GetDescription() override { return {}; }
    void SetDescription(const String&) override {}
    std::uint16_t GetGranteeType() override { return 0; }
    void SetGranteeType(std::uint16_t) override {}
    String GetEmail() override { return {}; }
    void SetEmail(const String&) override {}
    // Compares exactly, so a group G1 is not found as g1.
    bool IsMemberOf(const String& g) override { return groups_.count(StringToAnsi(g)) != 0; }
    bool IsAdministrator() override { return admin_; }
    bool IsDeveloper() override { return false; }

    const std::set<std::string>& Groups() const { return groups_; }

  private:
    String name_;
    bool admin_;
    std::set<std::string> groups_;
};

// The list text is given by the test; membership comes from the fake grantee.
class TTestSecurity : public TSecurity {
  public:
    using TSecurity::EffectiveRights;
    TTestSecurity(TSecurity* parent, TRightInfos* infos, IGrantee* grantee, std::string acl)
        : TSecurity(parent, infos, grantee), acl_(std::move(acl)) {}
    // The cast is valid only because each grantee handed to this class in the tests is a
    // TFakeGrantee; another IGrantee here would be undefined behaviour.
    bool IsMemberOf(IGrantee* g, const std::string& name) override {
        ++memberCalls;
        return static_cast<TFakeGrantee*>(g)->Groups().count(name) != 0;
    }
    std::string Acl() override { return acl_; }
    // Replaces the text alone. The entries are built from it by Load, so a change has to be
    // followed by that call.
    void SetAcl(std::string acl) { acl_ = std::move(acl); }
    int memberCalls = 0;

  private:
    std::string acl_;
};

// The security objects receive this as a raw pointer, so each test keeps the returned Ref until it
// has finished with them.
Ref<TRightInfos> Catalogue() {
    Ref<TRightInfos> infos = Make<TRightInfos>();
    infos->Init(u"DOC", u"Doc", false, nullptr);  // Full = w,d,f,m,o
    return infos;
}

// Entries are separated by ";", the grantee ends at the first ":", and rights are separated by
// commas. A leading "-" denies a right, while "+" or no sign allows it. Malformed text never
// fails: blank items are skipped, repeated signs count once, anything after a second ":" is
// dropped, and text without ":" gives an entry with neither grantee nor rights.
TEST(Security, LoadParsesEntries) {
    Ref<TRightInfos> infos = Catalogue();
    Ref<TFakeGrantee> me = Make<TFakeGrantee>(u"u1", false, std::set<std::string>{});
    struct Case {
        std::string acl;
        std::size_t entries;
        std::string grantee0;
        const char16_t* allow0;
        // Allow keeps the rights as written, while this one has collective rights expanded: Full
        // stays Full in the former and becomes w,d,f,m,o here.
        const char16_t* allowEffective0;
        const char16_t* deny0;
    };
    const Case cases[] = {
        {"", 0, "", u"", u"", u""},
        {"u1:c,-d;G1:w,+x", 2, "u1", u"c", u"c", u"d"},
        {"u1:", 1, "u1", u"", u"", u""},
        {"u1:c;", 2, "u1", u"c", u"c", u""},
        {",u1:,Full,-w,;", 2, ",u1", u"Full", u"w,d,f,m,o", u"w"},
        {"u1:c,,w:ignored", 1, "u1", u"c,w", u"c,w", u""},
        {"nocolon", 1, "", u"", u"", u""},
        {"u1:+c+,--d", 1, "u1", u"c", u"c", u"d"},
    };
    for (const Case& c : cases) {
        TTestSecurity sec(nullptr, infos.get(), me.get(), c.acl);
        sec.Load();
        ASSERT_EQ(sec.Entries().size(), c.entries) << c.acl;
        // An empty text gives no entries at all, so there is no first one to look at.
        if (c.entries == 0) continue;
        const TAce& a = sec.Entries()[0];
        EXPECT_EQ(a.Grantee, c.grantee0) << c.acl;
        EXPECT_EQ(a.Allow.ToString(), c.allow0) << c.acl;
        EXPECT_EQ(a.AllowEffective.ToString(), c.allowEffective0) << c.acl;
        EXPECT_EQ(a.Deny.ToString(), c.deny0) << c.acl;
    }

    TTestSecurity sec(nullptr, infos.get(), me.get(), "u1:c,-d;G1:w,+x");
    sec.Load();
    EXPECT_EQ(sec.Entries()[1].Grantee, "G1");
    EXPECT_EQ(sec.Entries()[1].Allow.ToString(), u"w,x");
    EXPECT_EQ(sec.GranteesInACL(), (std::vector<std::string>{"u1", "G1"}));
    EXPECT_EQ(sec.ACE("G1").Allow.ToString(), u"w,x");
    EXPECT_EQ(sec.ACE("g1").Grantee, "");  // exact names
    // A name that is not in the list yields an empty entry, so callers need no separate test for
    // absence.
    EXPECT_TRUE(sec.ACE("g1").Allow.IsClear());

    // A trailing ";" leaves an entry without a grantee.
    TTestSecurity trailing(nullptr, infos.get(), me.get(), "u1:c;G1:w;");
    trailing.Load();
    ASSERT_EQ(trailing.Entries().size(), 3u);
    EXPECT_EQ(trailing.Entries()[2].Grantee, "");
}

TEST(Security, ReloadDropsGrantsNoLongerWritten) {
    Ref<TRightInfos> infos = Catalogue();
    Ref<TFakeGrantee> me = Make<TFakeGrantee>(u"u2", false, std::set<std::string>{});
    TTestSecurity sec(nullptr, infos.get(), me.get(), "u1:c;u2:Full");
    sec.Load();
    EXPECT_EQ(sec.EffectiveRights(me.get()).ToString(), u"w,d,f,m,o");
    // Both texts have two entries, so the new second entry takes the place of u2:Full. Having no
    // colon, it must come out without a grantee and without rights instead of keeping the old
    // Full.
    sec.SetAcl("u1:c;broken");
    sec.Load();
    ASSERT_EQ(sec.Entries().size(), 2u);
    EXPECT_EQ(sec.Entries()[1].Grantee, "");
    EXPECT_TRUE(sec.EffectiveRights(me.get()).IsClear());
}

// Allowed and Denied look at the grantee's own entry, while the Inherited pair looks at its
// groups. The Effective pair joins both, and a denial wins wherever it comes from: w,x from G1
// less the w denied to u1 leaves x.
TEST(Security, EffectiveRightsThroughGroupsAndParent) {
    Ref<TRightInfos> infos = Catalogue();
    Ref<TFakeGrantee> member = Make<TFakeGrantee>(u"u1", false, std::set<std::string>{"G1"});
    TTestSecurity sec(nullptr, infos.get(), member.get(), "u1:-w;G1:w,x");
    sec.Load();
    EXPECT_EQ(sec.AllowedRights(member.get()).ToString(), u"");
    EXPECT_EQ(sec.DeniedRights(member.get()).ToString(), u"w");
    EXPECT_EQ(sec.InheritedAllowedRights(member.get()).ToString(), u"w,x");
    EXPECT_EQ(sec.InheritedDeniedRights(member.get()).ToString(), u"");
    EXPECT_EQ(sec.EffectiveAllowedRights(member.get()).ToString(), u"w,x");
    EXPECT_EQ(sec.EffectiveDeniedRights(member.get()).ToString(), u"w");
    EXPECT_EQ(sec.EffectiveRights().ToString(), u"x");
    EXPECT_TRUE(sec.CheckRight(u"x"));
    EXPECT_FALSE(sec.CheckRight(u"w"));
    EXPECT_TRUE(sec.CheckAnyRight({u"d", u"x"}));
    // Neither right helps: d is granted nowhere, and w is granted through the group but denied to
    // the user.
    EXPECT_FALSE(sec.CheckAnyRight({u"d", u"w"}));

    // A record's security inherits from its class's: the parent's rights come first.
    TTestSecurity record(&sec, infos.get(), member.get(), "u1:d");
    record.Load();
    EXPECT_EQ(record.EffectiveAllowedRights(member.get()).ToString(), u"w,x,d");
    // The parent allows w,x and the record adds d. The parent's denial of w is inherited as well,
    // so w,x,d less w leaves x,d.
    EXPECT_EQ(record.EffectiveRights().ToString(), u"x,d");

    // Names compare with case: an entry for U1 gives nothing to u1.
    TTestSecurity upper(nullptr, infos.get(), member.get(), "U1:c");
    upper.Load();
    EXPECT_TRUE(upper.AllowedRights(member.get()).IsClear());
    EXPECT_TRUE(upper.EffectiveRights(member.get()).IsClear());
}

TEST(Security, AdministratorHoldsMaximumRights) {
    Ref<TRightInfos> infos = Catalogue();
    Ref<TFakeGrantee> admin = Make<TFakeGrantee>(u"root", true, std::set<std::string>{});
    Ref<TFakeGrantee> other = Make<TFakeGrantee>(u"u1", false, std::set<std::string>{});
    // The explicit denial of w for root has no effect, because an administrator's rights are not
    // worked out from the entries.
    TTestSecurity sec(nullptr, infos.get(), admin.get(), "root:-w;u1:c");
    sec.Load();
    EXPECT_EQ(sec.EffectiveRights().ToString(), u"w,d,f,m,o");
    // True even for a name that the catalogue does not contain.
    EXPECT_TRUE(sec.CheckRight(u"anything"));
    // An empty list has nothing to match, yet an administrator passes this check too.
    EXPECT_TRUE(sec.CheckAnyRight({}));
    // The test looks at the object's own grantee, whoever is asked about.
    EXPECT_EQ(sec.EffectiveRights(other.get()).ToString(), u"w,d,f,m,o");
    EXPECT_EQ(sec.MaximumRights().ToString(), u"w,d,f,m,o");
}

// The rights of the object's own grantee are kept once they are not empty, and Load discards them.
// Each SetAcl is therefore paired with a Load before the rights are asked for again.
TEST(Security, EffectiveRightsAreCachedUntilNonEmpty) {
    Ref<TRightInfos> infos = Catalogue();
    Ref<TFakeGrantee> me = Make<TFakeGrantee>(u"u1", false, std::set<std::string>{});
    TTestSecurity sec(nullptr, infos.get(), me.get(), "");
    sec.Load();
    EXPECT_TRUE(sec.EffectiveRights().IsClear());
    sec.SetAcl("u1:w");
    sec.Load();
    EXPECT_EQ(sec.EffectiveRights().ToString(), u"w");  // empty was not kept
    EXPECT_EQ(sec.EffectiveRights().ToString(), u"w");  // a result is kept between loads
    sec.SetAcl("u1:d");
    sec.Load();
    EXPECT_EQ(sec.EffectiveRights().ToString(), u"d");  // a reload computes it again
    EXPECT_EQ(sec.EffectiveRights(me.get()).ToString(), u"d");
}

// A grant or revoke writes a new text; loading it takes effect at once, for the own grantee's
// cached rights and for the checks made on them. The maximum rights stay.
TEST(Security, ReloadAfterAGrantAnswersTheNewRights) {
    Ref<TRightInfos> infos = Catalogue();
    Ref<TFakeGrantee> me = Make<TFakeGrantee>(u"u1", false, std::set<std::string>{"G1"});
    struct Case {
        const char* before;
        const char* after;
        const char16_t* rights;
        bool mayDelete;
    };
    const Case cases[] = {
        {"u1:w,d", "u1:w", u"w", false},          // revoked
        {"u1:w", "u1:w,d", u"w,d", true},         // granted
        {"G1:w,d", "G1:w,d;u1:-d", u"w", false},  // denied to the user alone
        {"u1:d", "", u"", false},                 // every entry removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        TTestSecurity sec(nullptr, infos.get(), me.get(), c.before);
        sec.Load();
        // Copied before the reload, so that the comparison at the end is between two separate
        // answers.
        const TRights maximum = sec.MaximumRights();
        // Asking here also makes the object keep a result; without it the reload would have
        // nothing old to discard and the case would prove little.
        EXPECT_FALSE(sec.EffectiveRights().IsClear());
        sec.SetAcl(c.after);
        sec.Load();
        EXPECT_EQ(sec.EffectiveRights().ToString(), c.rights);
        EXPECT_EQ(sec.CheckRight(u"d"), c.mayDelete);
        EXPECT_EQ(sec.MaximumRights().ToString(), maximum.ToString());
    }
}

// Condensing drops rights already covered by a collective right in the same set. Editors covers w
// and d, so "Editors,d,c" becomes "Editors,c", wherever the collective right stands in the list.
// Names that the catalogue lacks are kept.
TEST(Security, CondenseRights) {
    Ref<TRightInfos> infos = Make<TRightInfos>();
    infos->Add(u"Create", u"c", TRights());
    infos->Add(u"Change", u"w", TRights());
    // FullRights is evaluated at this point, so Create and Change have to be added before it.
    // Editors comes later and is not part of Full.
    infos->Insert(0, u"Full rights", u"Full", infos->FullRights());
    infos->Add(u"Editors", u"Editors", TRights(u"w,d"));
    Ref<TFakeGrantee> me = Make<TFakeGrantee>(u"u1", false, std::set<std::string>{});
    // No Load is needed, since condensing works from the catalogue and its argument and not from
    // the entries.
    TTestSecurity sec(nullptr, infos.get(), me.get(), "");
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    const Case cases[] = {
        {u"Full,c,w", u"Full"},         {u"c,Full", u"Full"},         {u"c,x", u"c,x"},
        {u"Editors,d,c", u"Editors,c"}, {u"Unknown,c", u"Unknown,c"}, {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sec.CondenseRights(TRights(c.in)).ToString(), c.out) << c.in;
}

}  // namespace
}  // namespace qz
