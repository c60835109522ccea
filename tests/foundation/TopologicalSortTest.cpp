/*
 * Checks two sorters that order elements so that what an element depends on comes before it. One
 * finds its nodes through an equality function, the other through names, and both must give the
 * same order for the shared case table. The remaining tests pin down where they part: the kind of
 * error a cycle raises, and whether an unknown node is asserted or traced. In both, nodes have to
 * be added before the dependencies that mention them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Foundation/Core/NamedTopologicalSort.h"
#include "Common/Foundation/Core/TopologicalSort.h"
#include "Common/Foundation/Core/Trace.h"

namespace qz {
namespace {

using TCharSort = TTopologicalSort<char>;

// The sorter matches the arguments of AddDependency to stored nodes through this lambda, so it has
// to be a real equality.
TCharSort NewSort() {
    return TCharSort([](const char& a, const char& b) { return a == b; });
}

std::string Sorted(TCharSort& sort) {
    std::vector<char> out;
    sort.Sort(out);
    return std::string(out.begin(), out.end());
}

// Order matters beyond the dependencies themselves. In "unrelated node comes first", D is expected
// ahead of C although both depend on nothing. In "freed late but added early", W needs just Z, yet
// it follows Y and X; taking whole layers of free nodes would give ZYWX instead.
struct SortCase {
    const char* name;
    std::string nodes;                      // added in this order
    std::vector<std::string> dependencies;  // "AB": A depends on B
    std::string expected;
};

// Worked by hand through the layered elimination.
const SortCase kCases[] = {
    {"chain", "ABC", {"AB", "BC"}, "CBA"},
    {"unrelated node comes first", "ABCD", {"AB", "BC"}, "DCBA"},
    {"shared dependency", "ABC", {"AC", "BC"}, "CAB"},
    {"freed late but added early", "XYZW", {"XY", "YZ", "WZ"}, "ZYXW"},
    {"self dependency ignored", "AB", {"AA", "BA"}, "AB"},
    {"no dependencies keeps node order", "QPR", {}, "QPR"},
    {"duplicate dependency", "AB", {"AB", "AB"}, "BA"},
};

TEST(TopologicalSort, OrderTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TCharSort sort = NewSort();
        for (char n : c.nodes) sort.AddNode(n);
        for (const auto& d : c.dependencies) sort.AddDependency(d[0], d[1]);
        EXPECT_EQ(Sorted(sort), c.expected);
        // Asked after the sort, so sorting must not change the answer.
        EXPECT_TRUE(sort.CanBeSorted());
    }
}

TEST(NamedTopologicalSort, OrderTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TNamedTopologicalSort<char> sort;
        // The one-letter names within a case differ, so AddNode reports a new name each time.
        for (char n : c.nodes) EXPECT_TRUE(sort.AddNode(String(1, n), n));
        for (const auto& d : c.dependencies) sort.AddDependency(String(1, d[0]), String(1, d[1]));
        std::vector<char> out;
        sort.Sort(out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
    }
}

// C takes part in no dependency and could be output, but the vector must still hold just 'z': a
// failed sort delivers no partial result.
TEST(TopologicalSort, CycleFailsItsAssertionAndLeavesTheOutputAlone) {
    TCharSort sort = NewSort();
    for (char n : std::string("ABC")) sort.AddNode(n);
    sort.AddDependency('A', 'B');
    sort.AddDependency('B', 'A');
    std::vector<char> out = {'z'};
    try {
        sort.Sort(out);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        const String expected =
            u"Cycle (circular dependency) detected, cannot sort further. Dependencies left:\r\n";
        // Only the start is compared, because the message goes on with the dependencies that are
        // left.
        EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
    }
    EXPECT_FALSE(sort.CanBeSorted());
    EXPECT_EQ(out, std::vector<char>{'z'});
}

TEST(NamedTopologicalSort, CycleRaisesAPlainException) {
    TNamedTopologicalSort<char> sort;
    sort.AddNode(u"A", 'A');
    sort.AddNode(u"B", 'B');
    sort.AddDependency(u"A", u"B");
    sort.AddDependency(u"B", u"A");
    std::vector<char> out;
    try {
        sort.Sort(out);
        // The assertion handler stands before the general one so that an assertion cannot pass for
        // the plain exception expected here.
        FAIL() << "no exception";
    } catch (const EAssertionFailed&) {
        FAIL() << "an assertion instead of the plain exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cycle (circular dependency) detected, cannot sort further!");
    }
    EXPECT_FALSE(sort.CanBeSorted());
    EXPECT_TRUE(out.empty());
}

TEST(TopologicalSort, DependencyOnAMissingNodeFailsAnAssertion) {
    TCharSort sort = NewSort();
    sort.AddNode('A');
    // Covers an unknown target, an unknown dependent and both at once. The pair X, X shows that
    // the node check also applies to a self dependency, which for a known node is simply ignored.
    for (auto dep : {std::pair{'A', 'X'}, std::pair{'X', 'A'}, std::pair{'X', 'X'}}) {
        try {
            sort.AddDependency(dep.first, dep.second);
            FAIL() << "no assertion";
        } catch (const EAssertionFailed& e) {
            const String expected = u"First add node and than its dependencies";
            EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
        }
    }
    EXPECT_EQ(sort.DependencyCount(), 0);
}

// Equality looks at the key alone, so the version reveals which copy of an element the sorter
// kept.
TEST(TopologicalSort, AddNodeReplacesAnEqualElementAndDelDependencyRemovesOne) {
    struct Item {
        char key;
        int version;
    };
    TTopologicalSort<Item> sort([](const Item& a, const Item& b) { return a.key == b.key; });
    sort.ReserveNodes(8);
    sort.AddNode({'A', 1});
    sort.AddNode({'B', 1});
    sort.AddNode({'A', 2});
    EXPECT_EQ(sort.NodeCount(), 2);
    sort.AddDependency({'A', 0}, {'B', 0});
    sort.AddDependency({'A', 0}, {'B', 0});
    // The same dependency was added twice and is stored twice; one deletion therefore leaves a
    // count of 1, and A still has to follow B.
    sort.DelDependency({'A', 0}, {'B', 0});
    EXPECT_EQ(sort.DependencyCount(), 1);
    sort.DelDependency({'A', 0}, {'Q', 0});  // not a node: nothing happens
    EXPECT_EQ(sort.DependencyCount(), 1);
    std::vector<Item> out;
    sort.Sort(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].key, 'B');
    EXPECT_EQ(out[1].key, 'A');
    // Version 2 comes from the last AddNode; the version 0 items passed to AddDependency served
    // just for lookup.
    EXPECT_EQ(out[1].version, 2);
}

TEST(NamedTopologicalSort, AnElementUnderSeveralNamesIsOutputOnceAtItsFirstPlace) {
    TNamedTopologicalSort<char> sort;
    EXPECT_TRUE(sort.AddNode(u"first", 'x'));
    EXPECT_TRUE(sort.AddNode(u"other", 'y'));
    EXPECT_TRUE(sort.AddNode(u"alias", 'x'));
    EXPECT_FALSE(sort.AddNode(u"other", 'o'));  // replaces the element
    EXPECT_TRUE(sort.AddNode(u"Other", 'p'));   // names compare exactly
    // The names without dependencies come first, giving o and p, then alias before first, both x.
    // As p is already in the vector and the second x is a repeat, only o and x are appended.
    sort.AddDependency(u"first", u"alias");
    std::vector<char> out = {'p'};  // already there: not appended again
    sort.Sort(out);
    EXPECT_EQ(std::string(out.begin(), out.end()), "pox");
}

TEST(NamedTopologicalSort, UnknownNamesAreTracedOnlyWhenTracingIsOn) {
    std::vector<String> lines;
    TTraceSink previous = SetTraceSink([&](StringView line) { lines.emplace_back(line); });
    TNamedTopologicalSort<char> sort;
    sort.AddNode(u"A", 'A');
    SetTraceEnabled(false);
    sort.AddDependency(u"A", u"ghost");
    EXPECT_TRUE(lines.empty());
    SetTraceEnabled(true);
    sort.AddDependency(u"it's", u"A");
    // Both ends are unknown, and both are reported: the check does not stop at the first missing
    // name.
    sort.AddDependency(u"B", u"C");
    SetTraceEnabled(false);
    // The sink refers to the local vector, so it must be replaced before that vector is destroyed.
    SetTraceSink(previous);
    const std::vector<String> expected = {
        u"'NamedTopologicalSort error: it''s node noes not exist'",
        u"'NamedTopologicalSort error: B node noes not exist'",
        u"'NamedTopologicalSort error: C node noes not exist'",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(sort.DependencyCount(), 0);
}

}  // namespace
}  // namespace qz
