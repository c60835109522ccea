/*
 * Checks the helpers that judge a single path segment, normalise a path, decide whether it stays
 * below a root, and join or map names into segments. Tables of plain strings drive the text rules,
 * while the link test builds real folders because a link cannot be seen in a path's text. Refusal
 * takes two forms: the predicates answer false, but joining and mapping answer an empty string,
 * which a caller has to test for.
 */
#include "Common/Foundation/Core/PathGuard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

using testing::ScratchFolder;
namespace fs = std::filesystem;

String U16(const std::string& s) {
    return Utf8ToString(s);
}

TEST(PathGuard, SegmentsThatCannotStandAlone) {
    struct Row {
        String name;
        bool safe;
    };
    // The last row passes its length, 3, because a String made from the bare literal would end at
    // the null character and test only "a".
    const Row rows[] = {
        {u"ID5", true},
        {u"a.b", true},
        {u"...", true},
        {u" ", true},
        {u"Ä name", true},
        {u"", false},
        {u".", false},
        {u"..", false},
        {u"/abs", false},
        {u"a/b", false},
        {u"a\\..\\x", false},
        {u"\\", false},
        {String(u"a\0b", 3), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsSafePathSegment(row.name), row.safe) << StringToUtf8(row.name);
    }
}

TEST(PathGuard, LexicalNormalisation) {
    struct Row {
        String in, out;
    };
    // An absolute path drops a ".." that has nothing left to cancel, a relative one keeps it: in
    // "a/../../x" the first ".." cancels "a" and the second stays, giving "../x".
    const Row rows[] = {
        {u"/a/b/../c", u"/a/c"},
        {u"/a/./b//c/", u"/a/b/c"},
        {u"/../../x", u"/x"},
        {u"a/../../x", u"../x"},
        {u"", u"."},
        {u"/", u"/"},
        {u"a/b/..", u"a"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NormalizePathLexically(row.in), row.out) << StringToUtf8(row.in);
    }
}

TEST(PathGuard, PathsClimbingOutOfTheRootAreRefused) {
    struct Row {
        String path;
        bool under;
    };
    // Relative paths are taken from the root. "/cache/uu/x" begins with the root's text yet lies
    // outside it, so whole segments must be compared.
    const Row rows[] = {
        {u"/cache/u/ID1", true}, {u"ID1/x", true},          {u"a/../b", true},
        {u"/cache/u", false},    {u"/cache/u/../v", false}, {u"../x", false},
        {u"/etc/passwd", false}, {u"a/../../x", false},     {u"/cache/uu/x", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsPathUnderRoot(u"/cache/u", row.path), row.under) << StringToUtf8(row.path);
    }
    EXPECT_TRUE(IsPathUnderRoot(u"/cache/u/", u"/cache/u", /*allowRoot=*/true));
    EXPECT_FALSE(IsPathUnderRoot(u"relative/root", u"relative/root/x"));
}

TEST(PathGuard, ALinkOnTheWayIsNeverFollowed) {
    ScratchFolder root;
    ScratchFolder outside;
    fs::create_directory(root / "real");
    fs::create_directory_symlink(outside.Path(), root / "link");
    const String base = U16(root.Path());

    EXPECT_TRUE(IsPathUnderRoot(base, u"real/x"));
    EXPECT_FALSE(IsPathUnderRoot(base, u"link"));
    EXPECT_FALSE(IsPathUnderRoot(base, u"link/x"));
    // Normalising first leaves "link/x", so passing through a real folder does not hide the link.
    EXPECT_FALSE(IsPathUnderRoot(base, u"real/../link/x"));
    // A link to a file inside the root is refused as well: writing through it could still land
    // anywhere the link is later pointed.
    fs::create_symlink(root / "real", root / "inner");
    EXPECT_FALSE(IsPathUnderRoot(base, u"inner/y"));
}

TEST(PathGuard, JoinRefusesAnyUnsafeSegment) {
    EXPECT_EQ(JoinUnderRoot(u"/cache/", {u"QSys", u"demo"}), u"/cache/QSys/demo");
    EXPECT_EQ(JoinUnderRoot(u"/", {u"x"}), u"/x");
    // The good segment before each bad one shows that no partial path comes back.
    for (StringView bad : {u"..", u"../x", u"/abs", u"a\\..\\..\\x", u"", u"."}) {
        EXPECT_EQ(JoinUnderRoot(u"/cache", {u"ok", bad}), u"") << StringToUtf8(bad);
    }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Separators become "_" one for one, so dots survive inside a longer name; a result that is still
// "." or ".." maps to nothing.
TEST(PathGuard, MappingTurnsSeparatorsIntoOneSegmentOrNothing) {
    struct {
        String name, mapped;
    } const rows[] = {
        {u"QSys", u"QSys"},
        {u"../../../../tmp/x", u".._.._.._.._tmp_x"},
        {u"QSys/../..", u"QSys_.._.."},
        {u"a\\..\\b", u"a_.._b"},
        {u"..", u""},
        {u".", u""},
        {u"", u""},
        {String(u"a\0b", 3), u""},
    };
    for (const auto& row : rows) EXPECT_EQ(MapToPathSegment(row.name), row.mapped);
}

}  // namespace
}  // namespace qz
