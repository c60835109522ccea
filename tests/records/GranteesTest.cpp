// Users and groups against the test server: the logged-in user built by the record layer, the
// role tests, and the grantee requests that replace the generic save road.
#include <gtest/gtest.h>

#include "Client/Records/Grantee.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz::test {
namespace {

// Sessions made while it lives log in with the record layer's user.
struct TRecordLayersScope {
    // The layers are installed for the whole program, not for one session, so each test declares
    // this scope before its host or session. It is then destroyed last, and the layers stay in
    // place until the session is gone.
    TRecordLayersScope() {
        TSessionLayers layers;
        InstallRecordLayers(layers);
        InstallSessionLayers(std::move(layers));
    }
    // Installs empty layers, so a later test does not inherit the record layer.
    ~TRecordLayersScope() { InstallSessionLayers({}); }
};

// A row for the test server's SYS$GRANTEE table. The type is 1 for a user and 2 for a group, the
// values that the user and group lists give their own new records. The label repeats the name, and
// LANG is left out, so a test that needs it adds it.
TStoredRow GranteeRow(const String& AID, const String& AName, int AType) {
    return {{u"ID", Variant(AID)},
            {u"NAME", Variant(AName)},
            {u"LABEL", Variant(AName)},
            {u"ENABLED", Variant(String(u"T"))},
            {u"TYP", Variant(std::int32_t(AType))}};
}

// Everything asked of the user here must be answered from the login reply. The third case has no
// groups at all, so the administrator role can only come from the name, and "Root" shows that case
// is ignored there.
TEST(LoggedUser, IsAUserRecordWithItsGroupsAndNeedsNoRequestBeyondTheLogin) {
    struct Case {
        const char* name;
        String userName;
        std::vector<std::pair<String, String>> groups;
        bool administrator;
    } cases[] = {
        {"member of the administrators",
         u"alice",
         {{u"0000000000000000000000000000000A", u"Administrators"}, {u"G1", u"Sales"}},
         true},
        {"member of another group", u"alice", {{u"G1", u"Sales"}}, false},
        {"root in any letter case", u"Root", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordLayersScope layers;
        // Declared before the server it is installed into, so it is destroyed after it.
        TRecordServer handlers;
        handlers.SetLoginUser(u"U1", c.userName, c.groups);
        TTestProtocolServer server{TTestServerMode::Plain};
        handlers.Install(server);
        TSession session([] { return Ref<ISession>(Make<TClientSession>(FastConnection())); },
                         Make<TErrorCallback>([](TErrorData*) {}));
        ASSERT_TRUE(session.Login(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), c.userName,
                                  u"pw", kApplicationCommand));
        // The cast gives null when the session built some other kind of user, which is what would
        // happen if the record layer were not in place.
        auto* user = dynamic_cast<TUser*>(session.GetLoggedUser().get());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->GetName(), c.userName);
        EXPECT_EQ(user->IsAdministrator(), c.administrator);
        EXPECT_EQ(user->GranteeMemberOf()->Count(), static_cast<std::int32_t>(c.groups.size()));
        if (!c.groups.empty()) {
            // In both cases with groups the last one is Sales, so this asks for an ordinary group
            // by its name.
            EXPECT_TRUE(user->IsMemberOf(c.groups.back().second));
        }
        EXPECT_FALSE(user->IsMemberOf(u"Nobody"));
        std::vector<String> paths;
        for (const TTestRequest& r : server.Requests()) paths.push_back(r.path);
        // Compared after all the questions above and before Logout: an extra path would mean that
        // the role or the groups had been fetched separately.
        EXPECT_EQ(paths, (std::vector<String>{u"/login", u"/license/server/info"}));
        session.Logout();
    }
}

// The injected fault makes the first memberof request fail and lets later ones through.
TEST(GranteeRoles, AFailedMemberOfReadIsAskedAgainAndAGroupIsNeverAnAdministrator) {
    TRecordLayersScope layers;
    TRecordFaults faults;
    ASSERT_TRUE(faults.Add(u"fail=/grantee/memberof:1"));
    TRecordHost host(true, faults);
    host.handlers.PutRow(u"SYS$GRANTEE", GranteeRow(u"U1", u"alice", 1));
    host.handlers.PutRow(u"SYS$GRANTEE",
                         GranteeRow(u"0000000000000000000000000000000A", u"Administrators", 2));
    TUser* alice = GetUsers(*host.session)->GetByName(u"alice");
    ASSERT_NE(alice, nullptr);
    // The failure must reach the caller. Were it swallowed and remembered as "no groups", the next
    // line would get false instead of asking the server again.
    EXPECT_NE(Raised([&] { alice->IsAdministrator(); }), u"(nothing raised)");
    EXPECT_TRUE(alice->IsAdministrator());
    EXPECT_FALSE(alice->IsDeveloper());
    TGroup* admins = GetGroups(*host.session)->GetByName(u"Administrators");
    ASSERT_NE(admins, nullptr);
    // The name and ID that make their members administrators do not make the group itself one.
    EXPECT_FALSE(admins->IsAdministrator());
    // The user list holds users only, so the name of a group finds nothing in it.
    EXPECT_EQ(GetUsers(*host.session)->GetByName(u"Administrators"), nullptr);
}

// Follows one new user, one edited user and one group that is never saved, then compares all
// requests at once, so calls that should send nothing are checked too.
TEST(GranteeRequests, WritesGoAsGranteeRequestsWithElevenValuesAndNoLanguage) {
    TRecordLayersScope layers;
    TRecordHost host(true);
    host.handlers.PutRow(u"SYS$GRANTEE", GranteeRow(u"U1", u"alice", 1));
    host.handlers.PutRow(u"SYS$GRANTEE",
                         GranteeRow(u"0000000000000000000000000000000E", u"Everyone", 2));
    Ref<TUsers> users = GetUsers(*host.session);
    Ref<TGroups> groups = GetGroups(*host.session);
    // The lists are read before this point, so their requests are forgotten and only the writes
    // are compared below.
    host.ForgetSent();
    const std::vector<String> eleven = {u"ID",      u"NAME",  u"LABEL",       u"DSDN",
                                        u"ENABLED", u"TYP",   u"DESCRIPTION", u"OCCUPATION",
                                        u"TITLE",   u"EMAIL", u"LOCKPER"};

    // The list sets the type of its new record: 1 from the users, 2 from the groups further down.
    Ref<TGrantee> carl = users->AddGrantee(u"carl", u"Carl");
    EXPECT_TRUE(carl->GetEnabled());
    EXPECT_EQ(carl->GetGranteeType(), 1);
    carl->Save();
    TUser* alice = users->GetByName(u"alice");
    alice->Save();  // unchanged: nothing
    alice->SetLabel(u"Alice A.");
    alice->Save();
    Ref<TGrantee> never = groups->AddGrantee(u"temp", u"Temp");
    EXPECT_EQ(never->GetGranteeType(), 2);
    never->Delete();  // never saved: nothing
    carl->Delete();

    const std::vector<TTestRequest> sent = host.Sent();
    // Three requests for six calls of Save and Delete: saving the unchanged alice and deleting the
    // unsaved group leave no trace, and neither does saving need a generic request.
    ASSERT_EQ(host.SentPaths(),
              (std::vector<String>{u"/grantee/add", u"/grantee/edit", u"/grantee/delete"}));
    // Only the add and the edit carry the full set of values. Both sides are sorted because the
    // order of the parameters does not matter, and equality then rules out a missing, an extra or
    // a doubled name, a language included.
    for (int i = 0; i < 2; ++i) {
        std::vector<String> names = Names(sent[i]);
        std::sort(names.begin(), names.end());
        std::vector<String> expected = eleven;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
    EXPECT_EQ(V2Str(sent[0].Param(u"NAME")), u"carl");
    // Accepts the flag either as the text "True" or as any value that converts to true.
    EXPECT_EQ(V2Str(sent[0].Param(u"ENABLED")) == u"True" || V2Bool(sent[0].Param(u"ENABLED")),
              true);
    EXPECT_EQ(V2Str(sent[1].Param(u"LABEL")), u"Alice A.");
    EXPECT_EQ(V2Str(sent[1].Param(u"ID")), u"U1");
    // The counted reference keeps carl alive after Delete, so the ID can still be read for the
    // comparison.
    EXPECT_EQ(V2Str(sent[2].Param(u"ID")), carl->GetID());

    // For a saved grantee even a change of letter case counts as a new name and is refused, while
    // setting the identical name is accepted.
    EXPECT_EQ(Raised([&] { alice->SetName(u"ALICE"); }),
              u"You cannot change the name of a grantee that alreay exists in the system.");
    EXPECT_EQ(Raised([&] { alice->SetName(u"alice"); }), u"(nothing raised)");
}

// The same relation can be edited from either side. In a group's member list the record's ID is
// the member, in a user's memberOf list it is the group, and the request must name both in the
// right roles.
TEST(GranteeRequests, MembershipsSendThePairOfTheirContextAndGuardEveryone) {
    TRecordLayersScope layers;
    TRecordHost host(true);
    host.handlers.PutRow(u"SYS$GRANTEE", GranteeRow(u"U1", u"alice", 1));
    host.handlers.PutRow(u"SYS$GRANTEE", GranteeRow(u"G1", u"Sales", 2));
    host.handlers.PutRow(u"SYS$GRANTEE",
                         GranteeRow(u"0000000000000000000000000000000E", u"Everyone", 2));
    TUser* alice = GetUsers(*host.session)->GetByName(u"alice");
    TGroup* sales = GetGroups(*host.session)->GetByName(u"Sales");
    TGroup* everyone = GetGroups(*host.session)->GetByName(u"Everyone");
    ASSERT_TRUE(alice && sales && everyone);
    Ref<TGranteeMembers> members = sales->GranteeMembers();
    Ref<TGranteeMembers> memberOf = alice->GranteeMemberOf();
    Ref<TGranteeMembers> everyoneMembers = everyone->GranteeMembers();
    host.ForgetSent();

    Ref<TRecord> m1 = members->Add();
    m1->SetValueByName(u"ID", Variant(String(u"U7")));
    m1->Save();
    Ref<TRecord> m2 = memberOf->Add();
    m2->SetValueByName(u"ID", Variant(String(u"G9")));
    m2->Save();
    Ref<TRecord> unsaved = members->Add();
    unsaved->SetValueByName(u"ID", Variant(String(u"U8")));
    // Compare the records of Everyone below, which are unsaved as well but raise.
    unsaved->Delete();  // no relation exists: nothing
    m1->Delete();

    // Everyone is guarded from both sides, each with its own message. The records were never
    // saved, so the guard has to come before the rule that deleting an unsaved membership does
    // nothing.
    Ref<TRecord> inEveryone = everyoneMembers->Add();
    inEveryone->SetValueByName(u"ID", Variant(String(u"U1")));
    EXPECT_EQ(Raised([&] { inEveryone->Delete(); }),
              u"You cannot delete members from 'Everyone' group.");
    Ref<TRecord> ofEveryone = memberOf->Add();
    ofEveryone->SetValueByName(u"ID", Variant(String(u"0000000000000000000000000000000E")));
    EXPECT_EQ(Raised([&] { ofEveryone->Delete(); }), u"You cannot delete 'Everyone' group ");

    const std::vector<TTestRequest> sent = host.Sent();
    // Neither the unsaved record nor the two refused deletions appear here.
    ASSERT_EQ(host.SentPaths(),
              (std::vector<String>{u"/grantee/relation/add", u"/grantee/relation/add",
                                   u"/grantee/relation/delete"}));
    // Member first, then group. U7 was added to the list of Sales, which is G1; G9 was added to
    // the list of alice, which is U1; the deletion repeats the first pair.
    const std::pair<const char16_t*, const char16_t*> pairs[] = {
        {u"U7", u"G1"}, {u"U1", u"G9"}, {u"U7", u"G1"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(V2Str(sent[i].Param(u"GRANTEE")), pairs[i].first) << i;
        EXPECT_EQ(V2Str(sent[i].Param(u"GRANTEE_PARENT")), pairs[i].second) << i;
    }
}

// The copy must answer like its source without sharing the source's membership list.
TEST(GranteeAssign, CopiesTheRecordTheMembershipsAndTheRolesButKeepsItsOwnLists) {
    TRecordLayersScope layers;
    TRecordHost host(true);
    host.handlers.PutRow(u"SYS$GRANTEE", GranteeRow(u"U1", u"alice", 1));
    Ref<TUsers> users = GetUsers(*host.session);
    TUser* alice = users->GetByName(u"alice");
    ASSERT_NE(alice, nullptr);
    // The login user's groups: alice is an administrator.
    EXPECT_TRUE(alice->IsAdministrator());
    // A second list apart from the session's own, so the copy is not mixed with the users read
    // from the server.
    Ref<TUsers> copies = Make<TUsers>(host.Handle());
    Ref<TRecord> copy = copies->CreateRecord();
    // The cast is unchecked and relies on a user list creating TUser records.
    auto* carol = static_cast<TUser*>(copy.get());
    carol->Assign(alice);
    EXPECT_EQ(carol->GetName(), u"alice");
    EXPECT_TRUE(carol->IsAdministrator());
    ASSERT_TRUE(carol->GranteeMemberOfCreated());
    EXPECT_EQ(carol->GranteeMemberOf()->Count(), alice->GranteeMemberOf()->Count());
    // The copied list belongs to carol; if it still named alice, the two users would share one
    // list.
    EXPECT_EQ(carol->GranteeMemberOf()->Grantee(), carol);
    EXPECT_EQ(Raised([&] { carol->Assign(nullptr); }), u"nil cannot be assigned to TGrantee");
    auto groups = Make<TGroups>(host.Handle());
    // Built over the same class definition as the users, so it is the type of the list and not its
    // data class that gets it refused.
    auto plain = Make<TDataRecords>(host.Handle(), alice->DataClass());
    EXPECT_EQ(Raised([&] { groups->Assign(plain.get()); }),
              u"TDataRecords cannot be assigned to TGrantees");
}

// Both cases run the same three calls; only the rights of the logged-in user differ.
TEST(GranteeRequests, PasswordsTravelEncipheredAndTheLanguageStaysLocal) {
    const String denied = u"You do not have 'Manage paswords' right granted on sysGrantee: alice";
    struct Case {
        const char* name;
        bool administrator;
        // For the user without the right only the language request is left, so the password calls
        // must be refused before anything is sent.
        std::vector<String> paths;
        String raised;  // by the two password operations
    } cases[] = {
        {"administrator",
         true,
         {u"/grantee/password/change", u"/grantee/password/reset", u"/grantee/language/change"},
         u"(nothing raised)"},
        {"user without the password right", false, {u"/grantee/language/change"}, denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordLayersScope layers;
        TRecordHost host(c.administrator);
        TStoredRow alice = GranteeRow(u"U1", u"alice", 1);
        // Gives the record a known language, so that the check after ChangeLanguage can tell the
        // old value from the new one.
        alice.emplace_back(u"LANG", Variant(String(u"en-US")));
        host.handlers.PutRow(u"SYS$GRANTEE", alice);
        TUser* user = GetUsers(*host.session)->GetByName(u"alice");
        ASSERT_NE(user, nullptr);
        host.ForgetSent();
        EXPECT_EQ(Raised([&] { user->ChangePassword(u"new secret", u"old secret"); }), c.raised);
        EXPECT_EQ(Raised([&] { user->ResetPassword(u"reset secret"); }), c.raised);
        user->ChangeLanguage(u"de-DE");
        // The change goes to the server only; the record in memory keeps the value it was read
        // with.
        EXPECT_EQ(user->GetLanguage(), u"en-US");
        EXPECT_EQ(host.SentPaths(), c.paths);
        const std::vector<TTestRequest> sent = host.Sent();
        // Stops the test before the indexing below could run past the end.
        ASSERT_EQ(sent.size(), c.paths.size());
        // Without the right, the first request is already the language change, so positions 0 and
        // 1 mean passwords only in this branch.
        if (c.administrator) {
            EXPECT_EQ(V2Str(sent[0].Param(u"ID")), u"U1");
            // Two checks belong together: the value sent differs from the plain text, and
            // deciphering it gives the plain text back.
            EXPECT_NE(V2Str(sent[0].Param(u"PWD")), u"new secret");
            EXPECT_EQ(DecryptPassword(V2Str(sent[0].Param(u"PWD"))), u"new secret");
            EXPECT_EQ(DecryptPassword(V2Str(sent[0].Param(u"OLD_PWD"))), u"old secret");
            EXPECT_EQ(DecryptPassword(V2Str(sent[1].Param(u"PWD"))), u"reset secret");
        }
        // The language change is the last call, so its request is at the end in both cases.
        EXPECT_EQ(V2Str(sent.back().Param(u"ID")), u"U1");
        EXPECT_EQ(V2Str(sent.back().Param(u"LANG")), u"de-DE");
    }
}

}  // namespace
}  // namespace qz::test
