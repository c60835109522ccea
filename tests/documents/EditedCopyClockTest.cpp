// A copy edited after its last save or check-out is changed for the record read anew (which
// has no file list) at any gap between this machine's clock and the server's: the test server
// keeps a clock of its own (the fault "clock") that dates its rows and answers its time.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "tests/documents/LocalCopyFixtures.h"

namespace qz {
namespace {

using namespace test;

struct TGap {
    const char* name;
    const char* seconds;  // the server's clock minus this machine's
};

const TGap kGaps[] = {
    {"server 2 s ahead", "2"},
    {"server 2 s behind", "-2"},
    {"server 3 h ahead", "10800"},
    {"server 3 h behind", "-10800"},
};

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the last event before the edit was: the copy given its time by a check-out, or sent
// and stamped by a save while checked out.
enum class TEvent { CheckOut, Save };

// What happens to the copy after that event.
enum class TCopy {
    EditedInPlace,   // an editor writes into the file
    WrittenAnew,     // an editor writes a new file and renames it over the copy
    Unedited,        // nothing
    UneditedNoNote,  // nothing, but the copy carries no note of its stamp (an older program's)
    MovedInOlder,    // a file prepared beside it with an older time is moved over it (mv)
    KeepsItsTime,    // written in place, then its exact old time put back (touch -r)
};

const char* Name(TEvent AEvent) {
    return AEvent == TEvent::CheckOut ? "after a check-out" : "after a save";
}

const char* Name(TCopy ACopy) {
    static const char* names[] = {"edited in place", "written anew",
                                  "unedited",        "unedited without a note",
                                  "moved in older",  "edited keeping its time"};
    return names[static_cast<int>(ACopy)];
}

// A stored memo, checked out, whose copy was last given its time by AEvent. Its copy's stored
// time lies well before every date of the record (a minute, or half a minute, ago), as an
// edit some time before a save leaves it.
Ref<TDataRecord> MemoAfter(TDocumentHost& AHost, TDataClass* AClass, TEvent AEvent) {
    Ref<TDataRecord> doc = AHost.NewDocument(AClass, u"Memo");
    TDocumentFile* file = static_cast<TDocumentFiles*>(doc->Files())
                              ->Add(u"memo.txt", AHost.Source("memo.txt", "first"));
    SetLocalLastWriteTime(file->Path(), FileTimeToLastWriteTime(NowMs() - 60000));
    doc->Save();
    doc->CheckOut();
    if (AEvent == TEvent::Save) {
        const std::string path = StringToUtf8(file->Path());
        testing::WriteBytes(path, "second");
        SetLocalLastWriteTime(file->Path(), FileTimeToLastWriteTime(NowMs() - 30000));
        doc->Save();
    }
    return doc;
}

void Touch(const std::string& APath, TCopy ACopy, const std::string& ABytes) {
    switch (ACopy) {
        case TCopy::EditedInPlace:
            test::EditCopy(APath, test::TEditKind::InPlace, ABytes);
            break;
        case TCopy::WrittenAnew:
            test::EditCopy(APath, test::TEditKind::ByRename, ABytes);
            break;
        case TCopy::Unedited:
            break;
        case TCopy::UneditedNoNote:
            ASSERT_EQ(::removexattr(APath.c_str(), "user.quorvane.stamp"), 0);
            break;
        case TCopy::MovedInOlder:
            test::EditCopy(APath, test::TEditKind::MovedInOlder, ABytes);
            break;
        case TCopy::KeepsItsTime:
            test::EditCopy(APath, test::TEditKind::KeepsItsTime, ABytes);
            break;
    }
}

// The change questions of a record without a file list.
const struct {
    const char* name;
    std::function<bool(TDataRecord*)> test;
} kQuestions[] = {
    {"IsChanged", [](TDataRecord* r) { return r->IsChanged(); }},
    {"IsModified", [](TDataRecord* r) { return r->IsModified(); }},
    {"IsChangedLocally", [](TDataRecord* r) { return r->IsChangedLocally(); }},
    {"IsModifiedLocally", [](TDataRecord* r) { return r->IsModifiedLocally(); }},
    {"IsFilesChangedLocally", [](TDataRecord* r) { return r->IsFilesChangedLocally(); }},
};

// The test server's own clock: the dates it stamps on its rows and the time it answers lie
// that far from this machine's clock, read before and after; a value that is no number of
// seconds (or more than a year) stops it at start.
TEST(EditedCopyClock, TheTestServersClockDatesItsRowsAndAnswersItsTime) {
    const double shift = 10800.0 / 86400.0;
    TDocumentHost host(TFaults{{"clock", "10800"}});
    Ref<TDataClass> cls = MemoClass(host);
    const TDateTime before = Now();
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    doc->CheckOut();
    const TDateTime after = Now();
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
    const TDateTime answered = host.session->GetServerTime() - shift;
    for (const char16_t* name : {u"CDAT", u"MDAT", u"VERD", u"WVERD"}) {
        SCOPED_TRACE(StringToUtf8(name));
        const TDateTime stamped = V2DateTime(again->GetValueByName(name)) - shift;
        EXPECT_GE(stamped, before - 1.0 / 86400000);
        EXPECT_LE(stamped, after + 1.0 / 86400000);
    }
    // The transport's estimate runs ahead of the server's clock by at most a round trip.
    const TDateTime end = Now();
    EXPECT_GE(answered, before);
    EXPECT_LE(answered, end + (end - before));
    for (const char* value : {"", "ahead", "2s", "31536001", "-31536001", "nan"}) {
        SCOPED_TRACE(value);
        TQuorvaneTestServerOptions options = TDocumentHost::Options({{"clock", value}});
        EXPECT_THROW(TQuorvaneTestServer{options}, std::runtime_error);
    }
}

// Copy state against stored time against the server's dates: for every gap, every last event
// and every copy, the record read anew answers without a list, asks nothing, and agrees with
// the list. The content decides, so a copy without a note is told from an edit as well.
TEST(EditedCopyClock, TheRecordWithoutAListAgreesWithItsListAtAnyGapBetweenTheClocks) {
    for (const TGap& gap : kGaps) {
        SCOPED_TRACE(gap.name);
        TDocumentHost host(TFaults{{"clock", gap.seconds}});
        Ref<TDataClass> cls = MemoClass(host);
        for (TEvent event : {TEvent::CheckOut, TEvent::Save}) {
            for (TCopy copy : {TCopy::EditedInPlace, TCopy::WrittenAnew, TCopy::Unedited,
                               TCopy::UneditedNoNote, TCopy::MovedInOlder, TCopy::KeepsItsTime}) {
                SCOPED_TRACE(std::string(Name(event)) + ", " + Name(copy));
                Ref<TDataRecord> doc = MemoAfter(host, cls.get(), event);
                TDocumentFile* file = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
                const std::string path = StringToUtf8(file->Path());
                Touch(path, copy, "edited just now");
                const bool edited = copy != TCopy::Unedited && copy != TCopy::UneditedNoNote;
                const bool withoutList = edited;
                for (const auto& question : kQuestions) {
                    SCOPED_TRACE(question.name);
                    Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
                    ASSERT_TRUE(again);
                    const std::size_t reads = host.Sent(u"/document/files").size();
                    EXPECT_EQ(question.test(again.get()), withoutList);
                    EXPECT_FALSE(again->FilesCreated()) << "no list is made for a question";
                    EXPECT_EQ(host.Sent(u"/document/files").size(), reads) << "nothing asked";
                }
                Ref<TDataRecord> listed = host.ReadDocument(cls.get(), doc->GetID());
                ASSERT_TRUE(listed && listed->Files());
                EXPECT_EQ(listed->Files()->IsChanged(), edited) << "the list's answer";
            }
        }
    }
}

// The content of a one-file document as the server keeps it, read by a fresh cache.
std::string StoredContent(TDocumentHost& AHost, TDataClass* AClass, const String& AID,
                          const std::string& ACache) {
    AHost.UseCache(ACache);
    Ref<TDataRecord> stored = AHost.ReadDocument(AClass, AID);
    auto* read = static_cast<TDocumentFiles*>(stored->Files());
    std::string bytes;
    if (read->Count() == 1) {
        read->Get(0)->Retrieve();
        bytes = testing::ReadBytes(StringToUtf8(read->Get(0)->Path()));
    }
    AHost.UseCache("cache");
    return bytes;
}

// The edit right after a check-out or a save reaches the server by a save and by a check-in of
// the record read anew, at every gap, whether the copy keeps its note or was written anew.
TEST(EditedCopyClock, ASaveAndACheckInOfTheRecordReadAnewSendTheEditAtAnyGap) {
    int caches = 0;
    for (const TGap& gap : kGaps) {
        SCOPED_TRACE(gap.name);
        TDocumentHost host(TFaults{{"clock", gap.seconds}});
        Ref<TDataClass> cls = MemoClass(host);
        for (TEvent event : {TEvent::CheckOut, TEvent::Save}) {
            for (TCopy copy : {TCopy::EditedInPlace, TCopy::WrittenAnew, TCopy::MovedInOlder,
                               TCopy::KeepsItsTime}) {
                for (bool checkIn : {false, true}) {
                    SCOPED_TRACE(std::string(Name(event)) + ", " + Name(copy) +
                                 (checkIn ? ", check-in" : ", save"));
                    Ref<TDataRecord> doc = MemoAfter(host, cls.get(), event);
                    const std::string path =
                        StringToUtf8(static_cast<TDocumentFiles*>(doc->Files())->Get(0)->Path());
                    Touch(path, copy, "edited just now");
                    Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
                    ASSERT_FALSE(again->FilesCreated());
                    const std::size_t edits = host.Sent(u"/document/edit").size();
                    if (checkIn)
                        again->CheckIn(-1, -1, u"");
                    else
                        again->Save();
                    ASSERT_EQ(host.Sent(u"/document/edit").size(), edits + 1);
                    EXPECT_EQ(host.Sent(u"/document/edit").back().attachments.size(), 1u)
                        << "the content went";
                    EXPECT_EQ(again->IsCheckedOut(), !checkIn);
                    EXPECT_EQ(StoredContent(host, cls.get(), doc->GetID(),
                                            "fresh-" + std::to_string(++caches)),
                              "edited just now");
                }
            }
        }
    }
}

// A stored time taken on another machine whose clock runs hours ahead of this one's: the copy
// is stamped with a time in this machine's future, so an edit made here is earlier than the
// stored time. The list still counts it, a fetch keeps it, and a save sends it; an unedited
// copy stays unchanged and sends nothing.
TEST(EditedCopyClock, AStoredTimeAheadOfThisMachinesClockHidesNoEditFromTheList) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    int caches = 0;
    for (bool edit : {true, false}) {
        SCOPED_TRACE(edit ? "edited" : "unedited");
        Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Memo");
        TDocumentFile* file = static_cast<TDocumentFiles*>(doc->Files())
                                  ->Add(u"memo.txt", host.Source("memo.txt", "first"));
        SetLocalLastWriteTime(file->Path(), FileTimeToLastWriteTime(NowMs() + 3 * 3600 * 1000));
        doc->Save();
        doc->CheckOut();
        const std::string path = StringToUtf8(file->Path());
        if (edit) testing::WriteBytes(path, "edited here");
        const std::string expected = edit ? "edited here" : "first";

        Ref<TDataRecord> listed = host.ReadDocument(cls.get(), doc->GetID());
        ASSERT_TRUE(listed && listed->Files());
        EXPECT_EQ(listed->Files()->IsChanged(), edit) << "the list's answer";
        EXPECT_EQ(listed->IsModified(), edit);
        auto* files = static_cast<TDocumentFiles*>(listed->Files());
        ASSERT_EQ(files->Count(), 1);
        files->Get(0)->Retrieve();
        EXPECT_EQ(testing::ReadBytes(path), expected) << "a fetch keeps the copy";

        const std::size_t edits = host.Sent(u"/document/edit").size();
        listed->Save();
        if (edit) {
            ASSERT_EQ(host.Sent(u"/document/edit").size(), edits + 1);
            EXPECT_EQ(host.Sent(u"/document/edit").back().attachments.size(), 1u)
                << "the content went";
        } else {
            for (std::size_t i = edits; i < host.Sent(u"/document/edit").size(); ++i)
                EXPECT_TRUE(host.Sent(u"/document/edit")[i].attachments.empty());
        }
        EXPECT_FALSE(listed->IsModified()) << "the sent copy is stamped anew";
        EXPECT_EQ(StoredContent(host, cls.get(), doc->GetID(), "ahead-" + std::to_string(++caches)),
                  expected);
    }
}

}  // namespace
}  // namespace qz
