// The execute right on application records ("x" of "SYS$APP"), through every way it is granted
// or refused, with the messages a refusal carries.
#include <gtest/gtest.h>

#include "Client/Records/AccessDenied.h"
#include "Client/Records/RecordSecurity.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/ErrorRegistry.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using namespace test;

// Drives the rights checks of records against a host built anew for each case, with grants written
// as access list text such as "alice:x". The first test runs RightCase rows through both forms of
// the check: the silent one, which answers with a bool, and the raising one, whose message is
// compared. A row left at its defaults grants nothing yet expects the right to be given, so a
// refused row must set its refusal. The later tests cover a class without the right, the reference
// count of the session's user, a denial rebuilt from text, the creator's rights and Replace, which
// depends on the same checks.
struct RightCase {
    const char* what;
    bool administrator = false;
    const char* recordAcl = "";
    const char* classAcl = "";
    const char* listDenies = "";
    bool newRecord = false;
    bool recordSecurityOff = false;
    bool listSecurityOff = false;
    const char16_t* caption = u"My App";
    // Empty: granted; otherwise the EAccessDenied message.
    const char16_t* refusal = u"";
};

TEST(ExecuteRight, IsGrantedOrRefusedAsTheAccessListsSay) {
    // Declared before the rows because they keep its c_str() pointer: it must outlive them and
    // stay unchanged.
    const String denied = u"You do not have 'Execute' right granted on app: My App";
    // The rows are filled in by index below, so a row inserted in the middle shifts the settings
    // of those after it. Append new ones at the end.
    RightCase cases[] = {
        {"administrator"},
        {"record grant"},
        {"class-record grant"},
        {"group grant"},
        {"nothing granted"},
        {"list-denied"},
        {"Full"},
        {"new record"},
        {"record security disabled"},
        {"list security disabled"},
        {"without caption"},
        {"denied to the user"},
    };
    cases[0].administrator = true;
    cases[1].recordAcl = "alice:x";
    cases[2].classAcl = "alice:x";
    // No entry names alice here, so the right can only come through her group Sales.
    cases[3].recordAcl = "Sales:x";
    // The list has an entry, but for another user, which gives alice nothing.
    cases[4].recordAcl = "bob:x";
    cases[4].refusal = denied.c_str();
    cases[5].recordAcl = "alice:x";
    // The record grants x to alice and the list denies it: the denial wins.
    cases[5].listDenies = "x";
    cases[5].refusal = denied.c_str();
    cases[6].recordAcl = "alice:Full";
    // This row and the two after it have empty access lists. The row without caption shows that
    // empty lists alone refuse, so the grant here comes from the one switch each row sets.
    cases[7].newRecord = true;
    cases[8].recordSecurityOff = true;
    cases[9].listSecurityOff = true;
    // With an empty NAME the message ends after the class's caption "app", without the colon and
    // the record's name.
    cases[10].caption = u"";
    cases[10].refusal = u"You do not have 'Execute' right granted on app";
    // The record's list adds to the class's rights and takes none of them away: only the
    // list's denied rights do (row "list-denied").
    cases[11].classAcl = "alice:x";
    cases[11].recordAcl = "alice:-x";
    for (const RightCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A host for each row keeps access lists and security switches from carrying over into the
        // next.
        TRecordHost host(c.administrator);
        auto app = host.AddClass(u"SYS$APP", u"app", u"Applications", dcfSecurity, 1,
                                 {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
        app->SetAcl(c.classAcl);
        auto list = Make<TDataRecords>(host.Handle(), app.get(), TRights(Ascii(c.listDenies)));
        if (c.listSecurityOff) list->SetDisableSecurity(true);
        Ref<TDataRecord> record;
        // A new record gets neither the row's record list nor its caption, so setting those in
        // such a row has no effect.
        if (c.newRecord) {
            record = app->NewRecord(list.get());
        } else {
            record = host.Stored(app.get(), list.get(),
                                 {{u"ID", Variant(u"P0000000000000000000000000000001")},
                                  {u"NAME", Variant(String(c.caption))}});
            record->SetAcl(c.recordAcl);
        }
        if (c.recordSecurityOff) record->SetDisableSecurity(true);
        const bool expectGranted = String(c.refusal).empty();
        EXPECT_EQ(record->CheckRightSilent(TRights::Execute), expectGranted);
        // Stays empty when nothing is raised, so the one comparison after the try covers both
        // outcomes: a grant that raises and a refusal that does not each fail it.
        String message;
        try {
            EXPECT_TRUE(record->CheckRight(TRights::Execute));
        } catch (const EAccessDenied& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, String(c.refusal));
    }
}

TEST(ExecuteRight, AClassWithoutTheRightRefusesItUnlessUnknownRightsAreIgnored) {
    TRecordHost host;
    auto invoice = host.AddClass(u"Invoice", u"invoice", u"Invoices", dcfSecurity, 1,
                                 {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    Ref<TDataRecord> record =
        host.Stored(invoice.get(), nullptr, {{u"NAME", Variant(u"Invoice 7")}});
    EXPECT_FALSE(record->CheckRightSilent(TRights::Execute));
    // The second argument makes a right the class does not define count as granted, in the silent
    // and in the raising check.
    EXPECT_TRUE(record->CheckRightSilent(TRights::Execute, true));
    EXPECT_EQ(Raised([&] { record->CheckRight(TRights::Execute); }),
              u"Right 'x' is not defined for invoice");
    EXPECT_TRUE(record->CheckRight(TRights::Execute, true));
    // Several rights: their labels, or codes, joined.
    EXPECT_EQ(Raised([&] {
                  // Change has a label, built with the class's plural caption, while Execute has
                  // none for this class and appears as its code: "Change Invoices, x".
                  record->CheckAnyRight({TRights::Change, TRights::Execute});
              }),
              u"You do not have 'Change Invoices, x' right granted on invoice: Invoice 7");
}

TEST(ExecuteRight, IsCheckedForTheSessionsUserWithoutACountedLinkToIt) {
    // The user's own data class keeps a security as every class does: a counted link from the
    // security back to the user would make a cycle that outlives the session.
    TRecordHost host;
    auto app = host.AddClass(u"SYS$APP", u"app", u"Applications", dcfSecurity, 1,
                             {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    app->SetAcl("alice:x");
    Ref<TDataRecord> record = host.Stored(app.get(), nullptr, {{u"NAME", Variant(u"My App")}});
    record->SetAcl("alice:x");
    // This reference is itself counted, but it is taken before the first reading and so is part of
    // both numbers.
    Ref<ISessionUser> user = LoggedUserOf(host.Handle());
    auto* counted = dynamic_cast<TInterfacedObject*>(user.get());
    ASSERT_NE(counted, nullptr);
    const std::int32_t before = counted->RefCount();
    EXPECT_TRUE(record->CheckRightSilent(TRights::Execute));
    // Without a security object on the record the unchanged count would prove nothing.
    ASSERT_NE(record->Security(), nullptr);
    EXPECT_EQ(counted->RefCount(), before);
}

TEST(ExecuteRight, AnAccessDeniedTextFromTheServerIsRaisedAgainAsItsClass) {
    const String text =
        u"ExceptionClass=EAccessDenied###\r\nModule=m###\r\nClass=C###\r\nMethod=M###\r\n"
        u"ErrorCode=-1###\r\nSeverity=esError###\r\nDescription=No way###\r\n";
    try {
        RaiseException(text);
        // Reached only if the call returns. An exception of another class passes the handler below
        // and fails the test as well.
        ADD_FAILURE() << "nothing raised";
    } catch (const EAccessDenied& e) {
        EXPECT_EQ(e.Message(), u"No way");
        EXPECT_EQ(e.ClassName(), u"EAccessDenied");
    }
}

TEST(ExecuteRight, ARecordOfAClassWithSecurityStartsWithFullRightsForItsCreator) {
    TRecordHost host;
    auto app = host.AddClass(u"SYS$APP", u"app", u"Applications", dcfSecurity, 1,
                             {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    auto list = Make<TDataRecords>(host.Handle(), app.get());
    list->SetDisableSecurity(true);  // adding needs "c", which only security off gives here
    Ref<TDataRecord> added = list->AddRecord();
    // Security must be back on before the checks, since a list with it off grants the right by
    // itself.
    list->SetDisableSecurity(false);
    EXPECT_EQ(added->Acl(), "alice:Full");
    // Stored, the same text still gives every right of the class.
    added->SetStatusSilently(TRecordStatus::usUnmodified);
    // A record still new would pass without any grant, so the status set above is what makes these
    // checks depend on the "alice:Full" entry.
    EXPECT_TRUE(added->CheckRightSilent(TRights::Execute));
    EXPECT_TRUE(added->CheckRightSilent(TRights::Manage));
}

// Replace asks for the change right first: refused, nothing goes to the server; granted, one
// "/record/replace" names the class, both records and the switch, and neither record changes
// here (the server does the replacing).
TEST(Replace, NeedsTheChangeRightAndSendsOneRequestChangingNothingLocally) {
    const struct {
        const char* what;
        const char* classAcl;
        bool takeOverDetails;
        const char16_t* refusal;
    } rows[] = {
        {"without w", "alice:x", true,
         u"You do not have 'Change Invoices' right granted on invoice: Invoice 7"},
        {"with w, details taken over", "alice:w", true, u""},
        {"with w, details left", "alice:w", false, u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TRecordHost host;
        auto invoice = host.AddClass(u"Invoice", u"invoice", u"Invoices", dcfSecurity, 1,
                                     {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
        invoice->SetAcl(row.classAcl);
        auto list = Make<TDataRecords>(host.Handle(), invoice.get());
        Ref<TDataRecord> old = host.Stored(invoice.get(), list.get(),
                                           {{u"ID", Variant(u"R0000000000000000000000000000001")},
                                            {u"NAME", Variant(u"Invoice 7")}});
        // The two identifiers differ only in the last digit, 1 for the record replaced and 2 for
        // the one taking its place, so a request that swaps ID and NEW_ID fails.
        Ref<TDataRecord> by = host.Stored(invoice.get(), list.get(),
                                          {{u"ID", Variant(u"R0000000000000000000000000000002")},
                                           {u"NAME", Variant(u"Invoice 8")}});
        String message;
        try {
            old->Replace(by.get(), row.takeOverDetails);
        } catch (const EAccessDenied& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, String(row.refusal));
        // Holds what the host received since it was built, so the counts below also require that
        // adding the class and the stored records sends nothing.
        const auto sent = host.Sent();
        if (!String(row.refusal).empty()) {
            EXPECT_TRUE(sent.empty()) << "nothing sent";
        } else {
            // Must stop the test on a mismatch, because the next lines index the first request.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].path, u"/record/replace");
            EXPECT_EQ(sent[0].Param(u"CLS").AsString(), u"Invoice");
            EXPECT_EQ(sent[0].Param(u"ID").AsString(), u"R0000000000000000000000000000001");
            EXPECT_EQ(sent[0].Param(u"NEW_ID").AsString(), u"R0000000000000000000000000000002");
            EXPECT_EQ(sent[0].Param(u"takeoverDetails").AsBool(), row.takeOverDetails);
        }
        // Checked for refused and granted rows alike.
        for (TDataRecord* r : {old.get(), by.get()}) {
            EXPECT_EQ(r->Status(), TRecordStatus::usUnmodified);
            EXPECT_FALSE(r->IsModified());
        }
        EXPECT_EQ(old->GetID(), u"R0000000000000000000000000000001");
        EXPECT_EQ(V2Str(old->GetValueByIndex(old->IndexOfField(u"NAME"))), u"Invoice 7");
        // The replaced record stays in the list too.
        EXPECT_EQ(list->Count(), 2);
    }
}

}  // namespace
}  // namespace qz
