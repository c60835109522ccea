// Overlapping saves of one document, as "saveAsync" makes them (lined up behind the record's
// earlier saves, the requests sent from the task pool, the completion on the main thread) and
// plain saves made meanwhile: the file's last edit reaches the server, whichever of them the
// server refuses, or the document stays changed so that its next save sends it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Client/Records/DataRecordSave.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/TaskPool.h"
#include "tests/documents/DocumentsFixtures.h"
#include "tests/documents/LifeCycleFixtures.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

using namespace test;

const String kRefusal = u"The document is locked by another user";

// The saves of a record made as "saveAsync" makes them; each notes its outcome ("saved" or its
// failure's message) when it settles, in the order they settle.
class TAsyncSaves {
  public:
    struct TState {
        std::vector<std::size_t> settled;
        std::vector<String> outcomes;
    };

    // Starts the next save of ARecord; its index.
    std::size_t Start(TDataRecord* ARecord) {
        const std::size_t index = fState->outcomes.size();
        fState->outcomes.emplace_back();
        std::shared_ptr<TLinedSave> save = ARecord->LineUpSave();
        std::shared_ptr<TState> state = fState;
        save->WhenTurn([save, state, index] {
            TaskPool().Run([save, state, index] {
                save->Exchange();
                Queue([save, state, index] {
                    String outcome = u"saved";
                    try {
                        save->Complete();
                    } catch (const Exception& e) {
                        outcome = e.Message();
                    }
                    state->outcomes[index] = outcome;
                    state->settled.push_back(index);
                });
            });
        });
        return index;
    }

    // Serves the main thread's queue until every save started has settled; whether they have.
    bool WaitAll(std::size_t AStarted) {
        const auto deadline = std::chrono::steady_clock::now() + Patience(std::chrono::seconds(60));
        while (fState->settled.size() < AStarted && std::chrono::steady_clock::now() < deadline)
            CheckSynchronize(50);
        return fState->settled.size() == AStarted;
    }

    const TState& State() const { return *fState; }

  private:
    std::shared_ptr<TState> fState = std::make_shared<TState>();
};

// What the server gives a fresh cache for the document's only file.
std::string FetchedContent(TDocumentHost& AHost, TDataClass* AClass, const String& AID,
                           const std::string& ACache) {
    AHost.UseCache(ACache);
    Ref<TDataRecord> again = AHost.ReadDocument(AClass, AID);
    if (!again) return "<no document>";
    auto* list = static_cast<TDocumentFiles*>(again->Files());
    if (list->Count() != 1) return "<" + std::to_string(list->Count()) + " files>";
    list->Get(0)->Retrieve();
    return testing::ReadBytes(StringToUtf8(list->Get(0)->Path()));
}

// Each row: the steps in order ('e' edits the copy, 'a' saves as saveAsync does, 's' saves
// plainly) and the server's turns for the saves' writes in the order it reads them ('1'
// refuses). Every save sends one write (a document's save is an edit even when nothing changed),
// except a saveAsync lined up right behind a save that was not refused, with no edit between:
// the save before it carried its content, so it sends nothing and is saved as that one was. So
// the n-th save that sends is refused exactly when the n-th turn is '1'.
struct TOrderRow {
    const char* name;
    const char* steps;
    const char* turns;
    bool changedAfter;  // the last edit did not reach the server: the next save sends it
};

TEST(DocumentSaveOrder, TheFilesLastEditReachesTheServerWhicheverSaveIsRefused) {
    const TOrderRow rows[] = {
        {"saveAsync, then save()", "eaes", "", false},
        {"2 x saveAsync", "eaea", "", false},
        {"8 x saveAsync", "eaeaeaeaeaeaeaea", "", false},
        {"edited once, the first refused", "eaa", "1", false},
        {"edited once, the second has nothing left to send", "eaa", "01", false},
        {"the first refused", "eaea", "1", false},
        {"the second refused", "eaea", "01", true},
        {"both refused", "eaea", "11", true},
        {"saveAsync refused, then save()", "eaes", "1", false},
    };
    for (const TOrderRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Every edit of a document waits at the server, so that each save is still on its way
        // when the next one is made.
        TDocumentHost host(TFaults{{"delay", "/document/edit:150"}});
        // Compressed: each save prepares a temporary copy of its own.
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress | kIntegrity);
        Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Order");
        TDocumentFile* memo = static_cast<TDocumentFiles*>(doc->Files())
                                  ->Add(u"memo.txt", host.Source("m.txt", "zero"));
        doc->Save();
        CheckOutLocally(doc.get());
        const String path = memo->Path();
        const std::int64_t base = LastWriteTimeToFileTime(memo->LastWriteTime());

        std::vector<bool> turns;
        for (const char* t = row.turns; *t; ++t) turns.push_back(*t == '1');
        host.server.Records().SetWriteTurns(kRefusal, turns);

        TAsyncSaves saves;
        std::vector<String> plain;  // outcomes of the plain saves
        std::vector<String> expected;
        std::vector<std::size_t> asyncExpected;
        std::size_t started = 0;
        std::size_t saveIndex = 0;
        bool editedSince = false, lastRefused = false, lastAsync = false;
        int edits = 0;
        std::string last = "zero";
        for (const char* step = row.steps; *step; ++step) {
            if (*step == 'e') {
                // Each edit two seconds past the one before, as an editor writes it.
                ++edits;
                last = "edit " + std::to_string(edits);
                testing::WriteBytes(StringToUtf8(path), last);
                SetLocalLastWriteTime(path, FileTimeToLastWriteTime(base + 2000 * edits));
                editedSince = true;
                continue;
            }
            const bool sends = *step == 's' || !lastAsync || editedSince || lastRefused;
            const bool refused = sends && saveIndex < turns.size() && turns[saveIndex];
            if (sends) ++saveIndex;
            editedSince = false;
            lastRefused = refused;
            lastAsync = *step == 'a';
            if (*step == 'a') {
                saves.Start(doc.get());
                asyncExpected.push_back(started++);
                expected.push_back(refused ? kRefusal : String(u"saved"));
            } else {
                String outcome = u"saved";
                try {
                    doc->Save();
                } catch (const Exception& e) {
                    outcome = e.Message();
                }
                plain.push_back(outcome);
                EXPECT_EQ(outcome, refused ? kRefusal : String(u"saved"));
            }
        }
        ASSERT_TRUE(saves.WaitAll(started));
        EXPECT_EQ(saves.State().settled, asyncExpected) << "the saves settle in their order";
        EXPECT_EQ(saves.State().outcomes, expected);

        if (row.changedAfter) {
            // The last edit did not reach the server: the document stays changed, and its next
            // save sends it.
            EXPECT_TRUE(doc->IsModified());
            doc->Save();
        }
        EXPECT_FALSE(doc->IsModified());
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(path)), last);
        EXPECT_EQ(FetchedContent(host, cls.get(), V2Str(doc->GetID()), "fresh"), last);
    }
}

// A check-out and its undo act on what the server holds of the document then: saves lined up
// before them reach the server first, never after them.
TEST(DocumentSaveOrder, CheckOutAndItsUndoWaitForTheSavesLinedUpBeforeThem) {
    const struct {
        const char* name;
        bool undo;
        const char16_t* path;
    } rows[] = {{"undo", true, u"/document/undocheckout"},
                {"check-out", false, u"/document/checkout"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TDocumentHost host(TFaults{{"delay", "/document/edit:100"}});
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get());
        if (row.undo) doc->CheckOut();
        const std::size_t before = host.server.Requests().size();
        TAsyncSaves saves;
        doc->Edit();
        doc->SetValueByName(u"TITLE", Variant(u"first"));
        saves.Start(doc.get());
        doc->SetValueByName(u"TITLE", Variant(u"second"));
        saves.Start(doc.get());
        if (row.undo)
            doc->UndoCheckOut();
        else
            doc->CheckOut();
        ASSERT_TRUE(saves.WaitAll(2));
        EXPECT_EQ(saves.State().outcomes, (std::vector<String>{u"saved", u"saved"}));
        // The order the server read them in.
        std::vector<String> order;
        const std::vector<TTestRequest> all = host.server.Requests();
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].path == u"/document/edit" || all[i].path == row.path)
                order.push_back(all[i].path);
        EXPECT_EQ(order, (std::vector<String>{u"/document/edit", u"/document/edit", row.path}));
    }
}

}  // namespace
}  // namespace qz
