// Walking a record list with its enumerator: every active record once, in list order, and a walk
// that ends cleanly when the list is empty or shrinks under it.
#include <gtest/gtest.h>

#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using test::TRecordHost;

// The IDs the enumerator hands out; ARemoveAfter: the index of the record after which the
// first record of the list is deleted (-1: none).
std::vector<String> Walk(TDataRecords& AList, std::int32_t ARemoveAfter = -1) {
    std::vector<String> seen;
    TDataRecordsEnumerator walk = AList.GetEnumerator();
    EXPECT_EQ(walk.GetCurrent(), nullptr) << "nothing before the first step";
    std::int32_t step = 0;
    while (walk.MoveNext()) {
        TDataRecord* current = walk.GetCurrent();
        seen.push_back(current ? current->GetID() : String(u"(none)"));
        if (step++ == ARemoveAfter) AList.Remove(AList.Get(0));
    }
    EXPECT_FALSE(walk.MoveNext()) << "a finished walk stays finished";
    return seen;
}

TEST(DataRecordsEnumerator, WalksTheActiveRecordsInOrder) {
    TRecordHost host{false};
    auto cls = host.AddClass(u"Memo", u"memo", u"Memos", 0, 1, {});
    const String ids[] = {u"A0000000000000000000000000000001", u"A0000000000000000000000000000002",
                          u"A0000000000000000000000000000003"};
    const struct {
        const char* name;
        std::int32_t records;
        std::int32_t removeAfter;
        std::vector<String> expected;
    } cases[] = {
        {"empty", 0, -1, {}},
        {"one", 1, -1, {ids[0]}},
        {"three", 3, -1, {ids[0], ids[1], ids[2]}},
        // The count is asked at every step: the walk ends early, and never past the end.
        {"shrinking under the walk", 3, 0, {ids[0], ids[2]}},
    };
    for (const auto& c : cases) {
        auto list = Make<TDataRecords>(host.Handle(), cls.get(), false);
        for (std::int32_t i = 0; i < c.records; ++i)
            host.Stored(cls.get(), list.get(), {{u"ID", Variant(ids[i])}});
        EXPECT_EQ(Walk(*list, c.removeAfter), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qz
