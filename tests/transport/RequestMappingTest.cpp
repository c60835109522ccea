/*
 * Checks the two-way translation between request numbers and their paths, and the rebuilding of a
 * transfer error from its text. The mapping is shared static state: the tests here expect the
 * production table to be loaded, and the one that replaces it must put it back for those that run
 * later. Some checks compare against pairs written out by hand, others walk the production table
 * itself, so both a wrong pair and a lost or doubled one are noticed.
 */
#include <gtest/gtest.h>

#include <set>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/ErrorRegistry.h"
#include "Communication/RequestMapping.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketRequestTable.h"
#include "Communication/TransferError.h"

namespace qz {
namespace {

// Pairs copied by hand from the protocol's request table, spread over every family of paths.
TEST(RequestMapping, IdentifiersAndPathsTranslateBothWays) {
    // The numbers are written out instead of using the rq constants, so a changed constant cannot
    // alter the expectation along with the code.
    struct Case {
        std::int32_t request;
        const char16_t* path;
    };
    const Case cases[] = {
        {12001, u"/*"},
        {12005, u"/module/*"},
        {302, u"/dataclass/add"},
        {330, u"/dataclass/dependency/edit"},
        {362, u"/dataclass/schema/ddl"},
        {109, u"/record/read"},
        {121, u"/record/get"},
        {138, u"/record/query/sqls"},
        {137, u"/record/query/runproc"},
        {154, u"/document/file"},
        {155, u"/document/files"},
        {156, u"/document/versions"},
        {10051, u"/app/run"},
        {1006, u"/storage/backup/db"},
        {1014, u"/classstorage/alterddl"},
        {1025, u"/classstorage/accessschema"},
        {1705, u"/generator/next"},
        {2003, u"/transaction/rollback"},
        {2203, u"/stats/logs"},
        {10000, u"/message"},
        {216, u"/grantee/password/change"},
        {221, u"/grantee/language/change"},
        {219, u"/sessions/read"},
        {220, u"/keepalive"},
        {203, u"/logoutother"},
        {1303, u"/license/server/info"},
        {11000, u"/restart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(TRequestMapping::RequestToPath(c.request), c.path);
        EXPECT_EQ(TRequestMapping::PathToRequest(c.path), c.request);
    }
    // Ties two of the named constants to the table: they must stand for 121 and 109 above.
    EXPECT_EQ(TRequestMapping::RequestToPath(rqRecordGet), u"/record/get");
    EXPECT_EQ(TRequestMapping::RequestToPath(rqRecordRead), u"/record/read");
}

TEST(RequestMapping, TheTableHasOneHundredAndThreeDistinctPairsAllReachable) {
    const auto& table = SocketRequestTable();
    // Stops here on a wrong size, because row 14 is read further down.
    ASSERT_EQ(table.size(), 103u);
    EXPECT_EQ(TRequestMapping::Map().size(), 103u);
    // A set swallows repeats, so two sets of 103 items each prove that no identifier and no path
    // occurs twice.
    std::set<std::int32_t> ids;
    std::set<String> paths;
    for (const TRequestPair& pair : table) {
        ids.insert(pair.Request);
        paths.insert(pair.Path);
        EXPECT_EQ(pair.Path.substr(0, 1), u"/");
        EXPECT_EQ(TRequestMapping::RequestToPath(pair.Request), pair.Path);
        EXPECT_EQ(TRequestMapping::PathToRequest(pair.Path), pair.Request);
    }
    EXPECT_EQ(ids.size(), 103u);
    EXPECT_EQ(paths.size(), 103u);
    // First and last rows, in the table's order.
    EXPECT_EQ(table.front().Request, 12001);
    EXPECT_EQ(table.back().Request, 11000);
    // Counted from zero, so this is the fifteenth row. Adding or moving a row ahead of it breaks
    // this check.
    EXPECT_EQ(table[14].Path, u"/record/read");
}

TEST(RequestMapping, UnknownPathsGiveMinusOne) {
    // Paths are matched exactly: other letter case, a slash at the end, a missing first slash and
    // an empty text are all unknown. The last one is well formed but not in the table.
    for (const char16_t* path : {u"/Record/Read", u"/RECORD/READ", u"/record/read/", u"",
                                 u"record/read", u"/search/add"}) {
        SCOPED_TRACE(StringToUtf8(path));
        EXPECT_EQ(TRequestMapping::PathToRequest(path), -1);
    }
}

TEST(RequestMapping, IdentifiersWithoutPathRaiseThePlainMessage) {
    // Besides 0 and -1 these are numbers for which the table has no row.
    for (std::int32_t request : {0, -1, 1101, 1102, 1103, 1104, 1105, 1106, 108, 99999}) {
        SCOPED_TRACE(request);
        try {
            // The narrower handler comes first, since the first one that fits wins and the general
            // one would otherwise take an EBaseError too. The class name then pins the plain
            // Exception.
            TRequestMapping::RequestToPath(request);
            FAIL() << "no error";
        } catch (const EBaseError&) {
            FAIL() << "must not be of the EBaseError family";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Unrecoginzed TSocketRequest.Request");
            EXPECT_EQ(e.ClassName(), u"Exception");
        }
        // The Try form reports the same numbers by an empty optional instead of raising.
        EXPECT_FALSE(TRequestMapping::TryRequestToPath(request).has_value());
    }
}

// Restores the production table after a test that replaced it.
struct RestoreTable {
    // Being a destructor, this also runs when a failed assertion leaves the test early.
    ~RestoreTable() { TRequestMapping::InitMappings(SocketRequestTable()); }
};

TEST(RequestMapping, DuplicatesAndReservedIdentifiersFailAtStartUp) {
    // Declared before the first change to the table, so that every way out restores it.
    RestoreTable restore;
    // In turn: one identifier with two paths, one path with two identifiers, and the reserved 0
    // and -1. The latter is also what PathToRequest answers for an unknown path.
    const std::vector<std::vector<TRequestPair>> bad = {
        {{1, u"/a"}, {1, u"/b"}},
        {{1, u"/a"}, {2, u"/a"}},
        {{0, u"/a"}},
        {{-1, u"/a"}},
    };
    for (const auto& map : bad) EXPECT_THROW(TRequestMapping::InitMappings(map), EAssertionFailed);

    // A new table replaces the old one and is not added to it, so /record/read is unknown
    // afterwards.
    TRequestMapping::InitMappings({{5, u"/five"}, {6, u"/six"}});
    EXPECT_EQ(TRequestMapping::RequestToPath(6), u"/six");
    EXPECT_EQ(TRequestMapping::PathToRequest(u"/record/read"), -1);
    TRequestMapping::ClearMappings();
    EXPECT_TRUE(TRequestMapping::Map().empty());
    EXPECT_THROW(TRequestMapping::RequestToPath(5), Exception);
}

TEST(RequestMapping, TransferErrorTextsAreRebuiltAsTheirClass) {
    // Each field is a name, an equals sign and a value, closed by ### and a line break.
    const String text =
        u"ExceptionClass=ETransferError###\r\nModule=server###\r\nClass=TTransfer###\r\n"
        u"Method=Read###\r\nErrorCode=17###\r\nSeverity=esError###\r\nDescription=bad block###\r\n";
    try {
        RaiseException(text);
    } catch (const ETransferError& e) {
        // Only the description becomes the message, and the code stays a text. The return below
        // skips the failure at the end, which is reached when nothing or another type is thrown.
        EXPECT_EQ(e.Message(), u"bad block");
        EXPECT_EQ(e.ErrorCode(), u"17");
        return;
    } catch (...) {
    }
    FAIL() << "not rebuilt as ETransferError";
}

}  // namespace
}  // namespace qz
