// The request writes its own properties (no walker look-ups); a derived class with nothing of its
// own is still walked the generic way, so the two must give the same bytes (class names swapped)
// or the same error, for every form and option set.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "Common/Model/Condition.h"
#include "Common/Model/FileTransfer.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/Query.h"
#include "Communication/LargeDataList.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "tests/support/TzScope.h"
#include "tests/support/WrittenForm.h"

namespace qz {

// A request walked by the generic walker (its class name as long as the request's).
class TTwinOfRequest : public TSocketRequest {
    // Both class names have fourteen letters, so swapping one for the other in the written bytes
    // leaves every length and offset as it was.
    QZ_CLASSINFO(TTwinOfRequest)
  public:
    // Starts without a channel or an observer. A test that sends has to set the connection first.
    TTwinOfRequest() : TSocketRequest(nullptr, nullptr) {}
    // Adds no properties, so whatever the walker writes for this class comes from the base class.
    static void Describe(ClassBuilder<TTwinOfRequest>&) {}
};
QZ_DEFINE_CLASSINFO(TTwinOfRequest, TSocketRequest);

namespace {

using testing_forms::kWriteOptionSets;
using testing_forms::Replaced;
using testing_forms::Written;

// Bytes of an attachment that takes a frame past the 1 MiB its writer gathers in memory.
Bytes LargeAttachment() {
    // 1048576 + 4097 = 1052673 bytes, a little over the limit.
    Bytes bytes(1024 * 1024 + 4097, '\0');
    // The pattern repeats every 253 bytes, which does not divide a power of two. A lost or doubled
    // block of 4096 bytes would shift it by 48 and be seen. It is the same on each call, so the
    // expected bytes can simply be built again.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) % 253);
    return bytes;
}

struct RequestCase {
    const char* name;
    // Takes the base class, so the same function fills the request and its twin.
    void (*fill)(TSocketRequest& r);
};

const RequestCase kCases[] = {
    {"nothing set", [](TSocketRequest&) {}},
    {"usual",
     [](TSocketRequest& r) {
         r.SetRequestID(rqDocumentAdd);
         r.SetTransactionID(7);
         r.AddParam(u"CLS", Variant(u"DOCS"));
         r.AddParam(u"N", Variant(12.5));
     }},
    {"every member",
     [](TSocketRequest& r) {
         r.SetRequestID(rqDocumentAdd);
         r.SetServerTime(45000.25);
         r.SetTransactionID(-3);
         r.SetClientConnectionID(512);
         r.SetServerConnectionID(91);
         r.SetApp(u"App \u00e9/");
         // An entry with neither name nor value, to see that both writers keep its place in the
         // list.
         r.AddParam(u"", Variant());
         r.AddParam(u"B", Variant(String(u"bytes")), true);
         r.GetData()->Add(true, u"file");
     }},
    {"unknown request", [](TSocketRequest& r) { r.SetRequestID(-1); }},
    {"dates: the frame's time, a date, no dates",
     [](TSocketRequest& r) {
         r.SetRequestID(rqRecordRead);
         // This local time is skipped in Berlin, yet the row must still be sent: the frame's time
         // goes out as a number and is not shifted to UTC. A parameter with the same date would
         // raise.
         r.SetServerTime(EncodeDateTime({2024, 3, 31, 2, 30, 0, 0}));
         r.AddParam(u"AT", Variant::FromDate(EncodeDateTime({2024, 10, 27, 2, 30, 0, 250})));
         // Lies before 30 December 1899, day zero of OLE dates, so the day number is negative.
         r.AddParam(u"OLD", Variant::FromDate(EncodeDateTime({1899, 12, 29, 12, 0, 0, 0})));
         r.AddParam(u"ZERO", Variant::FromDate(0.0));
         r.AddParam(u"NONE", Variant::FromDate(NullDate));
     }},
    {"arrays, an empty one among them",
     [](TSocketRequest& r) {
         r.SetRequestID(rqRecordGet);
         r.AddParam(u"IDS", VarArrayOf({Variant(1), Variant(u"two"), Variant::Null(),
                                        VarArrayOf({Variant(2.5), Variant(true)})}));
         Variant texts = VarArrayCreate(0, 1, varUString);
         texts.SetElement(0, Variant(u"a"));
         texts.SetElement(1, Variant(u"\u00e9"));
         r.AddParam(u"NAMES", texts);
         Variant ints = VarArrayCreate(0, 1, varInteger);
         ints.SetElement(0, Variant(1));
         ints.SetElement(1, Variant(-2));
         r.AddParam(u"INTS", ints);
         // Two empty arrays of different element types, since the type is written even when there
         // are no elements.
         r.AddParam(u"EMPTY", VarArrayCreate(0, -1, varVariant));
         r.AddParam(u"NOTEXTS", VarArrayCreate(0, -1, varUString));
     }},
    {"a query",
     [](TSocketRequest& r) {
         r.SetRequestID(rqRecordGet);
         Ref<TQuery> q = Make<TQuery>();
         q->OpenBracket(u"A", coEqual, Variant(1), TConditionValueFlags{});
         q->Having(u"N", coGreaterThan, Variant(2), TConditionValueFlags{});
         // The query goes in through its interface, so the writer meets an object inside a variant
         // and has to write its content too.
         r.AddParam(u"QUERY", Variant(Ref<IQuery>(q.get())));
     }},
    {"a condition",
     [](TSocketRequest& r) {
         r.SetRequestID(rqRecordGet);
         Ref<TCondition> c = Make<TCondition>();
         // The between operator takes its two bounds as one array, so this condition also carries
         // an array as a value.
         c->Where(u"AGE", coBetween, VarArrayOf({Variant(18), Variant(65)}), false)
             ->And()
             ->Where(u"NOTE", coEqual, Variant(u"x\u00e9"), true);
         r.AddParam(u"condition", Variant(Ref<ICondition>(c.get())));
     }},
    {"a transfer manifest",
     [](TSocketRequest& r) {
         r.SetRequestID(rqDocumentAdd);
         Ref<TFileTransfer> files = Make<TFileTransfer>();
         // A deletion with most texts empty comes before a fuller insertion, so the list mixes
         // entries with few and with many members to write.
         files->AddFile(u"F1", u"", u"", u"", 0, 0, u"A1", 0, 3, u"delete", u"",
                        TDocumentFileFlags{}, u"", u"");
         files->AddFile(u"F2", u"a.txt", u"", u"", 12, 0, u"", 0, 0, u"insert", u"",
                        TDocumentFileFlags{}, u"", u"");
         r.AddParam(u"files", Variant(Ref<IFileTransfer>(files.get())));
     }},
    {"a NUL and a lone surrogate in texts",
     [](TSocketRequest& r) {
         r.SetRequestID(rqRecordRead);
         // Both texts need their length of 3, or they would end at the NUL.
         r.AddParam(String(u"N\0L", 3), Variant(String(u"a\0b", 3)));
         r.AddParam(u"S", Variant(String(u"x\xD800y")));
         // The lone surrogate is also tried in a member of the frame itself, not only in a
         // parameter.
         r.SetApp(String(u"\xDC00"));
     }},
    {"an attachment past the gather limit",
     [](TSocketRequest& r) {
         r.SetRequestID(rqDocumentAdd);
         // The stream is handed over to the list. The entry after it has no stream, so something
         // must still be written correctly once the large one is through.
         r.GetData()->Add(std::make_unique<TMemoryStream>(LargeAttachment()), true);
         r.GetData()->Add(true, u"file");
     }},
};

TEST(RequestWrite, RequestWritesWhatTheWalkerWrites) {
    test::TzScope tz("Europe/Berlin");
    for (const RequestCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // No channel is needed, since this test only writes the objects and does not send them.
        TSocketRequest request(nullptr, nullptr);
        TTwinOfRequest twin;
        c.fill(request);
        // The twin is filled by a call of its own, so the two requests do not share parameter
        // objects.
        c.fill(twin);
        // The same two objects are written once for each option set, so writing must not change
        // them.
        for (const TSerializationOptions options : kWriteOptionSets) {
            SCOPED_TRACE(options.Value());
            // The class name is the one difference allowed, and it is swapped before comparing.
            EXPECT_EQ(Written(&request, options),
                      Replaced(Written(&twin, options), "TTwinOfRequest", "TSocketRequest"));
        }
    }
}

// The whole frame each sends, attachments included, is the same too (in a zone with summer
// time, where the date of the row falls into the repeated hour).
TEST(RequestWrite, RequestSendsTheFrameTheWalkerSends) {
    test::TzScope tz("Europe/Berlin");
    for (const RequestCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto sent = [&](TSocketRequest& r) {
            auto pair = TMemoryChannel::MakePair();
            r.SetConnection(pair.first.get());
            c.fill(r);
            std::string outcome;
            try {
                r.Send();
            } catch (const Exception& e) {
                // The error becomes part of the result, followed by whatever had already been
                // written. Two sends that fail match only if message and bytes agree.
                outcome = "raised: " + StringToUtf8(e.Message()) + "\n";
            }
            return outcome + pair.second->ReadAvailable(std::chrono::milliseconds(0));
        };
        TSocketRequest request(nullptr, nullptr);
        TTwinOfRequest twin;
        const std::string mine = sent(request);
        // Compared without swapping names, unlike the test above, so the frame must not contain
        // the class name.
        EXPECT_EQ(mine, sent(twin));
        // What shows that the row's values reached the frame at all.
        const struct {
            const char* row;
            const char* shows;
        } marks[] = {
            {"dates: the frame's time, a date, no dates", "\"value\":\"2024-10-27T00:30:00.250Z\""},
            {"arrays, an empty one among them",
             "\"name\":\"EMPTY\",\"value\":{\"kind\":\"array\",\"type\":\"variant\",\"value\":[]}"},
            {"a query", "\"N\""},
            {"a condition", "\"AGE\""},
            {"a transfer manifest", "\"fileID\":\"F2\""},
            {"a NUL and a lone surrogate in texts", "a\\u0000b"},
        };
        for (const auto& m : marks) {
            // Rows are found by their name. Renaming one in the table without changing it here
            // would skip its check without a word, and so would the attachment check below. Rows
            // that have no mark are only compared with the twin.
            if (std::string(c.name) == m.row) {
                EXPECT_NE(mine.find(m.shows), std::string::npos) << mine;
            }
        }
        if (std::string(c.name) == "an attachment past the gather limit") {
            // The frame holds the whole attachment: its length, then its bytes, then the empty one.
            EXPECT_GT(mine.size(), LargeAttachment().size());
            // The search goes by length and does not stop at the zero bytes in the pattern. It
            // finds the attachment only if it lies in the frame in one unbroken piece.
            EXPECT_NE(mine.find(LargeAttachment()), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace qz
