// Access monitoring of records: the read status a record shows (0 not read, 1 read, 2 changed
// since read) from its access and modification dates and the class's monitoring period, and what
// marking it read or unread sends, stores and tells its subscribers.
#include <gtest/gtest.h>

#include <optional>

#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/RecordEvents.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassDefinition.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using namespace test;

// Notes every change of a record's read status it is told of.
class TAccessListener : public TInterfacedObject, public IOnRecordUserAccessChanged {
  public:
    // Appends each pair in the order it is told, so comparing seen with a row's told checks the
    // order and number of calls as well as the values. The record passed in is not looked at.
    void OnRecordUserAccessChanged(TDataRecord*, std::uint16_t APrevious,
                                   std::uint16_t ANew) override {
        seen.emplace_back(APrevious, ANew);
    }
    std::vector<std::pair<int, int>> seen;
};

// None leaves the record untouched, so such a row checks the computed status alone.
enum class TMark { None, Read, UnRead };

// The dates are relative: MDAT counts back from the clock, the other two count forward from MDAT,
// and a negative number lies before the change. With the clock at 15 March 2024 10:30,
// modifiedDaysAgo 14 puts MDAT at 1 March 10:30, and accessedAt -1 puts ACSDAT at 29 February
// 10:30.
struct TAccessCase {
    const char* name;
    // 0 sets no age limit: a record changed 14 days ago and never opened still shows 0, while with
    // 30 one changed 31 days ago shows 1.
    std::int32_t period;               // the class's monitoring period in days
    double modifiedDaysAgo;            // MDAT, before the record clock
    std::optional<double> accessedAt;  // ACSDAT in days after MDAT; none: never opened
    bool isNew;
    std::int32_t statusBefore;
    TMark mark;
    // 14 equals modifiedDaysAgo in the rows that use it, so marking as read sends the clock's own
    // time; -1 is the day before MDAT, which makes the change look newer than the last reading.
    std::optional<double> sentDaysAfterModified;  // the ACSDAT sent; none: nothing sent
    std::int32_t statusAfter;
    // Empty when a mark changes nothing, but also when a read record is marked unread and its
    // status goes from 1 to 2.
    std::vector<std::pair<int, int>> told;  // (previous, new) told to the subscriber
};

TEST(AccessMonitoring, StatusMarksAndNotificationsTable) {
    const TAccessCase cases[] = {
        {"never opened, read", 0, 14, std::nullopt, false, 0, TMark::Read, 14, 1, {{0, 1}}},
        {"read, read again", 0, 14, 1, false, 1, TMark::Read, std::nullopt, 1, {}},
        {"changed since read, read", 0, 14, -1, false, 2, TMark::Read, 14, 1, {{2, 1}}},
        {"read at the change itself", 0, 14, 0, false, 1, TMark::None, std::nullopt, 1, {}},
        {"read, marked unread", 0, 14, 1, false, 1, TMark::UnRead, -1, 2, {}},
        {"never opened, marked unread",
         0,
         14,
         std::nullopt,
         false,
         0,
         TMark::UnRead,
         std::nullopt,
         0,
         {}},
        {"changed since read, marked unread",
         0,
         14,
         -1,
         false,
         2,
         TMark::UnRead,
         std::nullopt,
         2,
         {}},
        {"older than the period counts as read",
         30,
         31,
         std::nullopt,
         false,
         1,
         TMark::Read,
         std::nullopt,
         1,
         {}},
        {"within the period", 30, 29, std::nullopt, false, 0, TMark::None, std::nullopt, 0, {}},
        {"older than the period, marked unread", 30, 31, 1, false, 1, TMark::UnRead, -1, 1, {}},
        {"a new record is read", 0, 14, std::nullopt, true, 1, TMark::Read, std::nullopt, 1, {}},
        {"a new record is not marked unread",
         0,
         14,
         std::nullopt,
         true,
         1,
         TMark::UnRead,
         std::nullopt,
         1,
         {}},
    };
    // Each row gets its own host, class and record, so no date or request carries over into the
    // next one.
    for (const TAccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordHost host{false};
        auto cls = host.AddClass(u"Memo", u"memo", u"Memos", dcfMonitorUserAccess, 1,
                                 {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
        cls->GetDefinition()->SetAccessMonitoringPeriod(c.period);
        const TDateTime now = EncodeDateTime({2024, 3, 15, 10, 30, 0, 0});  // the record clock
        const TDateTime modified = now - c.modifiedDaysAgo;
        std::vector<std::pair<String, Variant>> values = {
            {u"ID", Variant(String(u"A0000000000000000000000000000001"))},
            {u"MDAT", Variant::FromDate(modified)}};
        if (c.accessedAt)
            values.emplace_back(u"ACSDAT", Variant::FromDate(modified + *c.accessedAt));
        Ref<TDataRecord> record = host.Stored(cls.get(), nullptr, values);
        // The status has to be set before the fields are computed: as a new record it shows 1
        // without any ACSDAT, where a stored one with the same dates shows 0.
        if (c.isNew) record->SetStatusSilently(TRecordStatus::usNew);
        record->CalcFieldsSafe();
        EXPECT_EQ(record->AccessStatus(), c.statusBefore);

        auto listener = Make<TAccessListener>();
        // The listener has two bases; the cast settles through which of them the IBaseInterface
        // reference is taken.
        record->Subscribe(
            Ref<IBaseInterface>(static_cast<IOnRecordUserAccessChanged*>(listener.get())));
        // Drops what was sent while the record was set up, so that Sent() below holds the mark's
        // requests alone.
        host.ForgetSent();
        if (c.mark == TMark::Read) record->MarkAsRead();
        if (c.mark == TMark::UnRead) record->MarkAsUnRead();

        const auto sent = host.Sent();
        if (c.sentDaysAfterModified) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].path, u"/record/markread");
            EXPECT_EQ(sent[0].Param(u"ID").AsString(), u"A0000000000000000000000000000001");
            const double expected = modified + *c.sentDaysAfterModified;
            // The dates count in days, so the tolerance of 1e-6 is about 0.09 seconds.
            EXPECT_NEAR(sent[0].Param(u"ACSDAT").AsDateTime(), expected, 1e-6);
            EXPECT_NEAR(V2DateTime(record->GetValueByName(u"ACSDAT")), expected, 1e-6)
                << "the date sent is the one kept";
        } else {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(record->AccessStatus(), c.statusAfter);
        // The field and the method have to agree after the mark too, including the row where an
        // unread mark sends a date but the record's age keeps the status at 1.
        EXPECT_EQ(V2Int(record->GetValueByName(u"ACSSTAT")), c.statusAfter);
        EXPECT_EQ(listener->seen, c.told);
        EXPECT_FALSE(record->GetValueIsChangedByIndex(record->IndexOfField(u"ACSDAT")))
            << "a mark is no change of the record";
    }
}

TEST(AccessMonitoring, TheOptionsCanSwitchTheStatusOff) {
    TRecordHost host{false};
    auto cls = host.AddClass(u"Memo", u"memo", u"Memos", dcfMonitorUserAccess, 1, {});
    const TDateTime now = EncodeDateTime({2024, 3, 15, 10, 30, 0, 0});
    auto list = Make<TDataRecords>(host.Handle(), cls.get(), false);
    // Set before the record is made in this list. The class itself still monitors access, so the
    // option is what keeps the status from being computed.
    list->Options()->SetDisableMonitoredUserAccess(true);
    Ref<TDataRecord> record =
        host.Stored(cls.get(), list.get(),
                    {{u"ID", Variant(String(u"A0000000000000000000000000000001"))},
                     {u"MDAT", Variant::FromDate(now - 3)}});
    record->CalcFieldsSafe();
    // Empty is not the same as 0, which would claim that the record was not read.
    EXPECT_TRUE(VarIsNullOrClearOrEmpty(record->GetValueByName(u"ACSSTAT")))
        << "no status is computed";
}

}  // namespace
}  // namespace qz
