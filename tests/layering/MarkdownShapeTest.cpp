// The Markdown notes of the tree keep their shape: a C++ formatter run over one glues headings
// to their marks ("##Switches"), breaks table rows over lines and spaces out paths. Outside code
// blocks, every heading has a blank after its marks, the first line is a title, and every table
// row begins and ends with "|". .clang-format-ignore keeps the notes out of newer formatters'
// reach; this check catches what an older one (or any other tool) does to them. A table ends
// with a blank line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qz::layering {
namespace {
namespace fs = std::filesystem;

// The faults of one note's text, each as "line N: text".
std::vector<std::string> MarkdownShapeFaults(const std::string& text) {
    std::vector<std::string> faults;
    std::istringstream in(text);
    std::string line;
    bool inCode = false;
    bool inTable = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto fault = [&](const char* what) {
            faults.push_back("line " + std::to_string(number) + ": " + what + ": " + line);
        };
        if (line.rfind("```", 0) == 0) {
            inCode = !inCode;
            continue;
        }
        if (inCode) continue;
        if (number == 1 && line.rfind("# ", 0) != 0) fault("no title");
        if (!line.empty() && line[0] == '#') {
            const std::size_t marks = line.find_first_not_of('#');
            if (marks != std::string::npos && line[marks] != ' ') fault("heading without a blank");
        }
        const bool row = !line.empty() && line[0] == '|';
        if (row && (line.size() < 2 || line.back() != '|')) fault("table row not closed");
        // A table ends with a blank line; text right below a row is a row broken in two.
        if (inTable && !row && !line.empty()) fault("table row broken over lines");
        inTable = row;
    }
    if (inCode) faults.push_back("a code block never ends");
    return faults;
}

TEST(MarkdownShape, FaultsOfAFormattedNote) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t faults;
    };
    const Case cases[] = {
        {"a sound note",
         "# Title\n\nText.\n\n## Part\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\n#x\n| y\n```\n",
         0},
        {"a title glued to its mark", "#quorvane - test - server\n\nText.\n", 2},
        {"a heading glued to its marks", "# Title\n\n          ##Switches\n##Switches\n", 1},
        {"a table row broken over lines", "# Title\n\n| a | b |\n|---|---|\n| 1 |\n 2 |\n", 1},
        {"a code block that never ends", "# Title\n\n```\ncode\n", 1},
        {"CR LF line ends", "# Title\r\n\r\n| a |\r\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(MarkdownShapeFaults(c.text).size(), c.faults) << c.name;
}

TEST(MarkdownShape, EveryNoteOfTheTreeKeepsItsShape) {
    const fs::path root = QZ_SOURCE_DIR;
    std::size_t notes = 0;
    std::string found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() &&
            (name == ".git" || name == "node_modules" || name.rfind("build", 0) == 0)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->path().extension() != ".md") continue;
        ++notes;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        for (const std::string& fault : MarkdownShapeFaults(text.str()))
            found += fs::relative(it->path(), root).string() + " " + fault + "\n";
    }
    EXPECT_GT(notes, 10u);
    EXPECT_TRUE(found.empty()) << found;
}

}  // namespace
}  // namespace qz::layering
