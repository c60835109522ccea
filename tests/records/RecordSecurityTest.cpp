// Writing a record's access-control list: the text the entries make, and granting and revoking
// the rights of one grantee against the test server.
#include <gtest/gtest.h>

#include "Client/Records/Grantee.h"
#include "Client/Records/RecordSecurity.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz::test {
namespace {

// The rights are comma-separated codes, as in "c,w"; an empty text gives no rights on that side.
TAce Entry(const char* AGrantee, const char16_t* AAllow, const char16_t* ADeny) {
    TAce ace;
    ace.Grantee = AGrantee;
    ace.Allow = TRights(AAllow);
    ace.Deny = TRights(ADeny);
    return ace;
}

TEST(AclText, EntriesAreWrittenWithTheirDeniedCodesAndNamelessOnesLeftOut) {
    // Entries are joined by ";", the allowed codes come before the denied ones, and each denied
    // code has its own "-": allowing c,w and denying d for Sales gives "Sales:c,w,-d". A nameless
    // entry must not leave a stray ";" behind, whether it stands first or last.
    struct Case {
        const char* what;
        TAcl entries;
        std::string text;
    } cases[] = {
        {"allowed and denied",
         {Entry("Sales", u"c,w", u"d"), Entry("Everyone", u"", u"x")},
         "Sales:c,w,-d;Everyone:-x"},
        {"only denied", {Entry("u1", u"", u"d,x")}, "u1:-d,-x"},
        {"only allowed", {Entry("u1", u"c", u"")}, "u1:c"},
        {"nameless entries",
         {Entry("", u"c", u""), Entry("u1", u"w", u""), Entry("", u"", u"d")},
         "u1:w"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TRecordSecurity::AclText(c.entries), c.text);
    }
}

// A row of the grantee table as the test server holds it, with the name serving as label too. Type
// 1 is used for alice, who is looked up among the users, and type 2 for Sales, looked up among the
// groups.
TStoredRow GranteeRow(const String& AID, const String& AName, int AType) {
    return {{u"ID", Variant(AID)},
            {u"NAME", Variant(AName)},
            {u"LABEL", Variant(AName)},
            {u"ENABLED", Variant(String(u"T"))},
            {u"TYP", Variant(std::int32_t(AType))}};
}

enum class TAct { Grant, Revoke };

// Each row builds its own host, makes one call and compares the requests sent, the record's text,
// its entries and what was raised. A call made without the manage right is expected to do nothing
// silently: no request, no error and the old text.
TEST(RecordRights, GrantAndRevokeWriteTheTextAndTellTheServerOnlyForAStoredRecord) {
    struct Case {
        const char* what;
        // Where this is false the outcome hangs on alice's entry in the text: with "alice:m" the
        // call goes through, with "alice:c" it does not.
        bool administrator;
        // Used for stored records only. A new record brings its own text, as
        // "alice:Full;Sales:c,w,-d" after a grant shows.
        const char* acl;
        bool newRecord;
        // An order for the server to fail one path, or empty for none.
        const char16_t* fault;
        TAct act;
        const char16_t* grantee;  // "Temp" is a group the session does not know
        // The requests expected from the call itself, in order; those of the setup are forgotten
        // before it.
        std::vector<String> paths;
        std::string aclAfter;
        // Either the exact text Raised gives, or "server refused", which is a mark for an error
        // with whatever message.
        const char16_t* raised;
    } cases[] = {
        {"grant on a stored record",
         false,
         "alice:m",
         false,
         u"",
         TAct::Grant,
         u"Sales",
         {u"/right/grant"},
         "alice:m;Sales:c,w,-d",
         u"(nothing raised)"},
        {"grant replaces the entry of the same name",
         true,
         "Sales:x",
         false,
         u"",
         TAct::Grant,
         u"Sales",
         {u"/right/grant"},
         "Sales:c,w,-d",
         u"(nothing raised)"},
        {"grant on a new record",
         true,
         "",
         true,
         u"",
         TAct::Grant,
         u"Sales",
         {},
         "alice:Full;Sales:c,w,-d",
         u"(nothing raised)"},
        {"grant refused by the server",
         false,
         "alice:m",
         false,
         u"fail=/right/grant:1",
         TAct::Grant,
         u"Sales",
         {u"/right/grant"},
         "alice:m",
         u"server refused"},
        {"grant without the manage right",
         false,
         "alice:c",
         false,
         u"",
         TAct::Grant,
         u"Sales",
         {},
         "alice:c",
         u"(nothing raised)"},
        {"grant to an unknown group creates it",
         true,
         "",
         false,
         u"",
         TAct::Grant,
         u"Temp",
         {u"/grantee/add", u"/right/grant"},
         "Temp:c,w,-d",
         u"(nothing raised)"},
        {"revoke on a stored record",
         false,
         "alice:m;Sales:c",
         false,
         u"",
         TAct::Revoke,
         u"Sales",
         {u"/right/revoke"},
         "alice:m",
         u"(nothing raised)"},
        {"revoke on a new record",
         true,
         "",
         true,
         u"",
         TAct::Revoke,
         u"alice",
         {},
         "",
         u"(nothing raised)"},
        {"revoke refused by the server",
         false,
         "alice:m;Sales:c",
         false,
         u"fail=/right/revoke:1",
         TAct::Revoke,
         u"Sales",
         {u"/right/revoke"},
         "alice:m;Sales:c",
         u"server refused"},
        {"revoke without the manage right",
         false,
         "alice:c;Sales:c",
         false,
         u"",
         TAct::Revoke,
         u"Sales",
         {},
         "alice:c;Sales:c",
         u"(nothing raised)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The faults have to be complete before the host is built, since they are handed to its
        // constructor.
        TRecordFaults faults;
        if (*c.fault) {
            ASSERT_TRUE(faults.Add(c.fault));
        }
        TRecordHost host(c.administrator, faults);
        // Both rows are in place before the session's users and groups are fetched below, so that
        // alice and Sales can be found by name.
        host.handlers.PutRow(u"SYS$GRANTEE", GranteeRow(u"U1", u"alice", 1));
        host.handlers.PutRow(u"SYS$GRANTEE", GranteeRow(u"G1", u"Sales", 2));
        auto app = host.AddClass(u"SYS$APP", u"app", u"Applications", dcfSecurity, 1,
                                 {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
        auto list = Make<TDataRecords>(host.Handle(), app.get());
        Ref<TDataRecord> record;
        if (c.newRecord) {
            // Security is switched off just for adding the record and is back on before the rights
            // are tested; left off, the rows could pass without the checks they are about.
            list->SetDisableSecurity(true);
            record = list->AddRecord();
            list->SetDisableSecurity(false);
        } else {
            record = host.Stored(app.get(), list.get(),
                                 {{u"ID", Variant(u"P0000000000000000000000000000001")},
                                  {u"NAME", Variant(String(u"My App"))}});
            record->SetAcl(c.acl);
        }
        Ref<TGroups> groups = GetGroups(*host.session);
        Ref<TUsers> users = GetUsers(*host.session);
        // Temp lives in a hand-made list and has no row on the server. That is why granting to it
        // must first send /grantee/add and only then /right/grant.
        Ref<TGroups> elsewhere = Make<TGroups>(host.Handle());
        elsewhere->SetDisableSecurity(true);  // a list the session does not hold
        Ref<TGrantee> temp = elsewhere->AddGrantee(u"Temp", u"Temp");
        elsewhere->SetDisableSecurity(false);
        // The casts give all branches the one type IGrantee*, which the conditional operator
        // needs. Names other than Temp and alice are looked up among the groups.
        IGrantee* grantee = String(c.grantee) == u"Temp" ? static_cast<IGrantee*>(temp.get())
                            : String(c.grantee) == u"alice"
                                ? static_cast<IGrantee*>(users->GetByName(u"alice"))
                                : static_cast<IGrantee*>(groups->GetByName(c.grantee));
        ASSERT_NE(grantee, nullptr);
        TRecordSecurity* security = record->Security();
        ASSERT_NE(security, nullptr);
        // The state is taken before the call, to show afterwards that a refused or unsent change
        // left it alone.
        const std::string aclBefore = record->Acl();
        const std::size_t entriesBefore = security->Entries().size();
        const bool manageBefore = security->CheckRight(TRights::Manage);
        // Setting up may have sent requests of its own; from here on the host records just those
        // of the grant or revoke.
        host.ForgetSent();

        String raised = Raised([&] {
            if (c.act == TAct::Grant)
                security->GrantRights(grantee, u"c,w", u"d");
            else
                security->RevokeRights(grantee);
        });
        // The wording of a refusal is left open: it is enough that something was raised.
        if (String(c.raised) == u"server refused") {
            EXPECT_NE(raised, u"(nothing raised)");
        } else {
            EXPECT_EQ(raised, String(c.raised));
        }
        EXPECT_EQ(host.SentPaths(), c.paths);
        EXPECT_EQ(record->Acl(), c.aclAfter);
        // The entries follow the text: after a revoke the cleared one is gone.
        EXPECT_EQ(TRecordSecurity::AclText(security->Entries()), c.aclAfter);
        // After a refusal, or when nothing was sent, a stored record must keep its number of
        // entries. A new record is exempt, because its entries change without a request: a grant
        // adds Sales to the entry of alice. The manage right must stay as it was in both cases.
        if (raised != u"(nothing raised)" || c.paths.empty()) {
            if (!c.newRecord) {
                EXPECT_EQ(security->Entries().size(), entriesBefore);
            }
            EXPECT_EQ(security->CheckRight(TRights::Manage), manageBefore);
        }
        // Guards the table itself: a row whose sent and accepted change expects the same text
        // before and after could not tell a working call from one that does nothing.
        if (c.aclAfter == aclBefore && !c.paths.empty() && raised == u"(nothing raised)")
            ADD_FAILURE() << "a sent change left the text as it was";
        const std::vector<TTestRequest> sent = host.Sent();
        // Only the last request is examined, as /grantee/add may come before it. rfind with
        // position 0 tests whether the path starts with "/right/".
        if (!sent.empty() && sent.back().path.rfind(u"/right/", 0) == 0) {
            const TTestRequest& r = sent.back();
            std::vector<String> names = Names(r);
            // Sorted because the order of the parameters is not part of what is checked, only that
            // these four and no others are sent.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<String>{u"ACL", u"CLASS", u"GRANTEE", u"ID"}));
            EXPECT_EQ(V2Str(r.Param(u"ID")), u"P0000000000000000000000000000001");
            EXPECT_EQ(V2Str(r.Param(u"GRANTEE")), grantee->GetID());
            // After a refusal aclAfter holds the old text, not the one asked for, so the sent text
            // is compared only when the call succeeded.
            if (raised == u"(nothing raised)") {
                EXPECT_EQ(StringToUtf8(V2Str(r.Param(u"ACL"))), c.aclAfter);
            }
        }
        // The grantee object came from the other list, so finding the name here shows that the
        // session's own groups learned of it.
        if (String(c.grantee) == u"Temp" && raised == u"(nothing raised)") {
            EXPECT_NE(groups->GetByName(u"Temp"), nullptr);
        }
    }
}

TEST(RecordRights, AGrantOrRevokeWithoutAGranteeIsRefused) {
    TRecordHost host(true);
    auto app = host.AddClass(u"SYS$APP", u"app", u"Applications", dcfSecurity, 1,
                             {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    auto list = Make<TDataRecords>(host.Handle(), app.get());
    Ref<TDataRecord> record =
        host.Stored(app.get(), list.get(), {{u"ID", Variant(u"P0000000000000000000000000000001")}});
    TRecordSecurity* security = record->Security();
    ASSERT_NE(security, nullptr);
    EXPECT_EQ(Raised([&] { security->GrantRights(nullptr, u"c", u""); }),
              u"Cannot grantRights() to undefined grantee!");
    EXPECT_EQ(Raised([&] { security->RevokeRights(nullptr); }),
              u"Cannot revokeRights() to undefined grantee!");
    // Nothing was forgotten before this check, so it also says that building the record sent no
    // request.
    EXPECT_TRUE(host.SentPaths().empty());
}

}  // namespace
}  // namespace qz::test
