// The layering of the source tree: the tree itself against cmake/Layers.txt, and small fixture
// trees against a small table, each fault named with file, line and edge.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "tests/layering/LayerCheck.h"

namespace qz::layering {
namespace {
namespace fs = std::filesystem;

// A missing file reads as an empty text, which the caller has to test for.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// No findings give an empty text, so a test can compare the result with its expected text
// directly.
std::string Lines(const std::vector<TLayerViolation>& found) {
    std::string text;
    for (const TLayerViolation& v : found) text += v.Text() + "\n";
    return text;
}

TEST(Layering, TheSourceTreeKeepsItsLayers) {
    const fs::path root = QZ_SOURCE_DIR;
    const std::string text = ReadAll(root / "cmake/Layers.txt");
    // A missing table would parse without problems and then leave each folder of the tree unknown;
    // stopping here shows the real cause.
    ASSERT_FALSE(text.empty());
    const TLayerTable table = TLayerTable::Parse(text, "cmake/Layers.txt");
    // The rooms of the two large subsystems are in the table (and so are checked).
    for (const char* room :
         {"Common/Foundation/Core", "Common/Foundation/Serialization", "Common/Foundation/Archive",
          "Common/Foundation/Crypto", "Common/Foundation/Runtime", "Common/Foundation/Interfaces",
          "Client/Engine/Library", "Client/Engine/Binding", "Client/Engine/Debugger"})
        EXPECT_NE(table.Find(room), nullptr) << room;
    // Check puts the table's own problems first, so a faulty table fails here too, without a
    // separate look at Problems().
    const std::vector<TLayerViolation> found = table.Check(root);
    EXPECT_TRUE(found.empty()) << Lines(found);
}

// A scratch tree of (path, text) files, removed with the object.
class TFixtureTree {
  public:
    // Files are written in order, and a path given twice keeps its last text. The case with its
    // own Client/Engine/CMakeLists.txt relies on this: the text replaces that of the sound tree,
    // so qz_engine is declared once.
    explicit TFixtureTree(const std::vector<std::pair<std::string, std::string>>& files) {
        fRoot =
            fs::temp_directory_path() /
            ("qz-layering-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
             std::to_string(sCount++));
        // Clears what an aborted run may have left under the same name; stray files could add
        // findings.
        fs::remove_all(fRoot);
        for (const auto& [path, text] : files) {
            fs::create_directories((fRoot / path).parent_path());
            // The temporary stream closes at the end of the statement, so the text is written out
            // before Check reads it.
            std::ofstream(fRoot / path) << text;
        }
    }
    ~TFixtureTree() {
        // With an error_code, a failed removal is reported without a filesystem exception, which
        // must not leave a destructor.
        std::error_code ignored;
        fs::remove_all(fRoot, ignored);
    }
    const fs::path& Root() const { return fRoot; }

  private:
    // Shared by the trees of the program, so two trees made in one test get different folders.
    static inline int sCount = 0;
    fs::path fRoot;
};

// Order matters: each edge points to lines above its own. The first line is cut away as a comment.
// tests/engine reaches both engine rooms through the single edge Client/Engine, and the two
// confinements show the plain and the headers-only form.
const char* const kTable = R"(# a small tree
Common/Foundation/Core:
Common/Foundation/Runtime: Common/Foundation/Core
Communication: Common/Foundation
Client/Engine/Library: Common/Foundation
Client/Engine/Binding: Client/Engine/Library Common/Foundation
Client/Session: Client/Engine/Binding Common/Foundation
tests/engine: Client/Engine Common/Foundation
confine v8.h v8-* node.h uv.h: Client/Engine/Library
confine in headers openssl/*: Communication/SocketInternals.h
)";

// Files that keep their layers; each case adds one file to them.
const std::vector<std::pair<std::string, std::string>> kSoundTree = {
    {"Common/Foundation/Core/Text.h", "#pragma once\n#include <string>\n"},
    {"Common/Foundation/Runtime/Log.h",
     "#pragma once\n#include \"Common/Foundation/Core/Text.h\"\n"},
    {"Client/Engine/Library/v8Internal.h", "#include <node.h>\n#include <v8-inspector.h>\n"},
    {"Client/Engine/Binding/Binding.h",
     "#include \"Client/Engine/Library/v8Internal.h\"\n#include \"Local.h\"\n"},
    {"Client/Engine/Binding/Local.h", "\n"},
    {"Communication/SocketInternals.h", "#include <openssl/ssl.h>\n"},
    {"Communication/Socket.cpp",
     "#include \"Communication/SocketInternals.h\"\n#include <openssl/err.h>\n"},
    {"Client/Session/Session.cpp",
     "#include \"Client/Session/Session.h\"\n\n#include \"Client/Engine/Binding/Binding.h\"\n"
     "#include \"Common/Foundation/Runtime/Log.h\"\n"},
    {"tests/engine/EngineTest.cpp",
     "#include \"Client/Engine/Library/v8Internal.h\"\n#include \"EngineSupport.h\"\n"},
    {"Common/Foundation/CMakeLists.txt", "qz_subsystem_library(qz_foundation DEPENDS Threads)\n"},
    {"Communication/CMakeLists.txt",
     "qz_subsystem_library(qz_communication DEPENDS qz_foundation)\n"},
    {"Client/Engine/CMakeLists.txt",
     "# the engine\nqz_subsystem_library(qz_engine DEPENDS qz_foundation\n"
     "                     PRIVATE_DEPENDS ${NODE})\n"},
    {"Client/Session/CMakeLists.txt",
     "qz_subsystem_library(qz_session DEPENDS qz_engine qz_foundation)\n"},
};

TEST(Layering, AFixtureTreeFailsOnEachIncludeTheTableDoesNotAllow) {
    struct Case {
        const char* file;
        const char* text;
        const char* expected;  // the one violation, whole
    } cases[] = {
        // Upward: the foundation including the session.
        {"Common/Foundation/Core/Object.cpp",
         "#include \"Common/Foundation/Core/Object.h\"\n\n#include \"Client/Session/Session.h\"\n",
         "Common/Foundation/Core/Object.cpp:3: includes \"Client/Session/Session.h\": edge "
         "Common/Foundation/Core -> Client/Session is not in Layers.txt"},
        // Sideways: the engine including the transport.
        {"Client/Engine/Binding/v8Engine.cpp", "  #  include \"Communication/Socket.h\"\n",
         "Client/Engine/Binding/v8Engine.cpp:1: includes \"Communication/Socket.h\": edge "
         "Client/Engine/Binding -> Communication is not in Layers.txt"},
        // Inside a subsystem the rooms keep their order too.
        {"Client/Engine/Library/v8Library.h", "#include \"Client/Engine/Binding/Binding.h\"\n",
         "Client/Engine/Library/v8Library.h:1: includes \"Client/Engine/Binding/Binding.h\": edge "
         "Client/Engine/Library -> Client/Engine/Binding is not in Layers.txt"},
        // A V8 header outside the engine's flat library.
        {"Client/Engine/Binding/v8Context.h", "#pragma once\n#include <v8.h>\n",
         "Client/Engine/Binding/v8Context.h:2: includes <v8.h>, which only Client/Engine/Library "
         "may include"},
        {"Client/Session/Debug.cpp", "#include <v8-inspector.h>\n",
         "Client/Session/Debug.cpp:1: includes <v8-inspector.h>, which only Client/Engine/Library "
         "may include"},
        // OpenSSL in a header other than the transport's private one.
        {"Communication/Socket.h", "#pragma once\n\n#include <openssl/ssl.h>\n",
         "Communication/Socket.h:3: includes <openssl/ssl.h>, which only "
         "Communication/SocketInternals.h among headers may include"},
        // A library linked against the table.
        {"Client/Engine/CMakeLists.txt",
         "find_package(X)\nqz_subsystem_library(qz_engine\n  DEPENDS qz_communication "
         "qz_foundation)\n",
         "Client/Engine/CMakeLists.txt:2: qz_engine links qz_communication: edge Client/Engine -> "
         "Communication is not in Layers.txt"},
        // A folder the table does not know.
        {"Common/Foundation/Loose.h", "#pragma once\n",
         "Common/Foundation/Loose.h: folder Common/Foundation has no line in Layers.txt"},
    };
    const TLayerTable table = TLayerTable::Parse(kTable, "Layers.txt");
    // A problem in the table would head each later result and blur what failed, so the test stops
    // here.
    ASSERT_TRUE(table.Problems().empty()) << Lines(table.Problems());
    {
        // The sound tree has to pass by itself first; otherwise a single finding in the cases
        // below would prove nothing about the added file.
        TFixtureTree tree(kSoundTree);
        const auto found = table.Check(tree.Root());
        EXPECT_TRUE(found.empty()) << Lines(found);
    }
    for (const Case& c : cases) {
        // A fresh copy, so the file of one case does not reach the next.
        auto files = kSoundTree;
        files.emplace_back(c.file, c.text);
        TFixtureTree tree(files);
        const auto found = table.Check(tree.Root());
        // ASSERT rather than EXPECT, because found[0] below needs an entry.
        ASSERT_EQ(found.size(), 1u) << c.file << "\n" << Lines(found);
        EXPECT_EQ(found[0].Text(), c.expected);
    }
}

// Each text holds at most one problem, so the whole output can be compared. The repeated folder is
// dropped before its edge to itself is judged, and the edge to A passes in the second case because
// A/X lies below A. Line numbers start at 1, so the edge of B on the second line is reported as
// t:2.
TEST(Layering, ATableWhoseEdgesPointUpOrNowhereFails) {
    struct Case {
        const char* table;
        const char* expected;
    } cases[] = {
        {"A:\nB: A C\nC: A\n", "t:2: edge B -> C points up (to C, line 3)"},
        {"A/X:\nB: A\n", ""},
        {"A:\nB: Z\n", "t:2: edge B -> Z names no folder of the table"},
        {"A:\nA: A\n", "t:2: folder A has a line already"},
        {"A B\n", "t:1: a line needs \"<folder>: <folder> ...\""},
        {"A B: C\n", "t:1: one folder before the colon"},
        {"confine: A\n", "t:1: a confinement needs headers and places"},
    };
    for (const Case& c : cases) {
        const TLayerTable table = TLayerTable::Parse(c.table, "t");
        const std::string problems = Lines(table.Problems());
        // An empty expectation means no problem at all; otherwise the newline that Lines puts
        // after a finding is added here too.
        EXPECT_EQ(problems, *c.expected ? std::string(c.expected) + "\n" : std::string())
            << c.table;
    }
}

}  // namespace
}  // namespace qz::layering
