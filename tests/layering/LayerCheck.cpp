/*
 * Turns the text of a layering table into layers, confinements and problems, then holds a source
 * tree against them. Parsing does not stop at a faulty line: it records a problem, and the tree
 * check later copies these to the head of its result. That check gathers the source files, judges
 * the links of the build scripts, then judges the includes of files whose folder has a line in the
 * table. The stages append to one shared vector, so the order of the findings follows the order of
 * the stages.
 */
#include "tests/layering/LayerCheck.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace qz::layering {
namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Runs of whitespace, line breaks included, count as one separator, so no word is empty and a
// library call spread over lines splits like one on a single line.
std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// `path` is `folder` or lies below it.
bool Within(const std::string& path, const std::string& folder) {
    // The slash test keeps siblings apart: "Client/Engine/Library" lies within "Client/Engine",
    // but "Client/EngineTools" does not, although it shares the prefix.
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

bool Matches(const std::string& header, const std::string& pattern) {
    // The star is special at the end alone: "v8-*" compares three characters, so it takes
    // "v8-inspector.h" and leaves "v8.h".
    if (!pattern.empty() && pattern.back() == '*')
        return header.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return header == pattern;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // A file directly under the root gets an empty folder name, which Check prints as ".".
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsHeader(const std::string& path) {
    return path.size() > 2 && path.compare(path.size() - 2, 2, ".h") == 0;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".hpp" || ext == ".cc";
}

}  // namespace

// Works in two passes, lines first and edges second, because an edge can be judged only once the
// lines after it are known too.
TLayerTable TLayerTable::Parse(const std::string& text, const std::string& name) {
    TLayerTable table;
    table.fName = name;
    std::istringstream in(text);
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        // Counted before blank and comment lines are skipped, so messages carry the line number of
        // the file itself.
        ++number;
        const std::string line = Trim(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        const auto colon = line.find(':');
        const std::string where = name + ":" + std::to_string(number);
        if (colon == std::string::npos) {
            table.fProblems.push_back({where, "a line needs \"<folder>: <folder> ...\""});
            continue;
        }
        const std::vector<std::string> left = Words(line.substr(0, colon));
        const std::vector<std::string> right = Words(line.substr(colon + 1));
        if (!left.empty() && left[0] == "confine") {
            TConfinement c;
            c.line = number;
            std::size_t first = 1;
            if (left.size() > 3 && left[1] == "in" && left[2] == "headers") {
                c.headersOnly = true;
                first = 3;
            }
            c.headers.assign(left.begin() + static_cast<long>(first), left.end());
            c.places = right;
            if (c.headers.empty() || c.places.empty())
                table.fProblems.push_back({where, "a confinement needs headers and places"});
            else
                table.fConfinements.push_back(std::move(c));
            continue;
        }
        if (left.size() != 1) {
            table.fProblems.push_back({where, "one folder before the colon"});
            continue;
        }
        // The first line of a folder stands. A second is dropped before its edges are stored, so
        // they are not judged and add no further problems.
        if (table.Find(left[0])) {
            table.fProblems.push_back({where, "folder " + left[0] + " has a line already"});
            continue;
        }
        table.fLayers.push_back({left[0], right, number});
    }
    // Edges point down: every line an edge covers comes before the line of the edge.
    for (std::size_t i = 0; i < table.fLayers.size(); ++i) {
        const TLayer& layer = table.fLayers[i];
        for (const std::string& target : layer.mayInclude) {
            bool covers = false;
            for (std::size_t j = 0; j < table.fLayers.size(); ++j) {
                // A target stands for its own folder and those below it, so "Common/Foundation"
                // covers the lines of both Core and Runtime. The edge's own line is left out, so
                // an edge that names just its own folder covers nothing.
                if (j == i || !Within(table.fLayers[j].folder, target)) continue;
                covers = true;
                // Layers are appended as they are read, so comparing indices compares lines: with
                // B at index 1 and C at index 2, the edge B -> C points up.
                if (j > i)
                    table.fProblems.push_back({name + ":" + std::to_string(layer.line),
                                               "edge " + layer.folder + " -> " + target +
                                                   " points up (to " + table.fLayers[j].folder +
                                                   ", line " +
                                                   std::to_string(table.fLayers[j].line) + ")"});
            }
            if (!covers)
                table.fProblems.push_back(
                    {name + ":" + std::to_string(layer.line),
                     "edge " + layer.folder + " -> " + target + " names no folder of the table"});
        }
    }
    return table;
}

// An exact match, not Within: a file in a subfolder needs a line for that subfolder. The pointer
// leads into fLayers, so it must not outlive the table.
const TLayer* TLayerTable::Find(const std::string& folder) const {
    for (const TLayer& layer : fLayers)
        if (layer.folder == folder) return &layer;
    return nullptr;
}

std::vector<TLayerViolation> TLayerTable::Check(const fs::path& root) const {
    std::vector<TLayerViolation> out = fProblems;
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string leaf = it->path().filename().string();
        if (it->is_directory()) {
            // Has to be called while the iterator still stands on the directory, before ++it would
            // enter it. The prefix match passes over "build-debug" as well as "build".
            if (leaf.rfind('.', 0) == 0 || leaf.rfind("build", 0) == 0)
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && IsSource(it->path()))
            files.push_back(fs::relative(it->path(), root).generic_string());
    }
    // Directory iteration has no fixed order; sorting makes the result repeatable and decides
    // which file stands for an unknown folder.
    std::sort(files.begin(), files.end());
    CheckLinks(root, out);
    std::set<std::string> unknown;
    for (const std::string& file : files) {
        const std::string folder = FolderOf(file);
        if (!Find(folder)) {
            // insert gives true for a new entry alone, so an unknown folder is named once, with
            // its first file in path order. Skipping its files also keeps the dereference of Find
            // in CheckFile valid.
            if (unknown.insert(folder).second)
                out.push_back({file, "folder " + (folder.empty() ? std::string(".") : folder) +
                                         " has no line in " + fName});
            continue;
        }
        CheckFile(root, file, out);
    }
    return out;
}

void TLayerTable::CheckLinks(const fs::path& root, std::vector<TLayerViolation>& out) const {
    // Every library call of the tree's build scripts: the library, its folder, its links.
    struct TLibrary {
        std::string name, folder, script;
        int line = 0;
        std::vector<std::string> links;
    };
    std::vector<TLibrary> libraries;
    std::vector<std::string> scripts;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string leaf = it->path().filename().string();
        if (it->is_directory()) {
            if (leaf.rfind('.', 0) == 0 || leaf.rfind("build", 0) == 0)
                it.disable_recursion_pending();
            continue;
        }
        if (leaf == "CMakeLists.txt")
            scripts.push_back(fs::relative(it->path(), root).generic_string());
    }
    std::sort(scripts.begin(), scripts.end());
    const std::string kCall = "qz_subsystem_library(";
    for (const std::string& script : scripts) {
        const std::string text = ReadText(root / script);
        for (auto at = text.find(kCall); at != std::string::npos; at = text.find(kCall, at + 1)) {
            const auto close = text.find(')', at);
            // The arguments run to the first ')', line breaks included. Without one, no later call
            // in this script can be closed either, so its search ends.
            if (close == std::string::npos) break;
            const std::vector<std::string> words =
                Words(text.substr(at + kCall.size(), close - at - kCall.size()));
            if (words.empty()) continue;
            TLibrary library{
                words[0],
                FolderOf(script),
                script,
                1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')),
                {}};
            // Words without the prefix, such as DEPENDS, Threads or ${NODE}, are passed over.
            for (std::size_t i = 1; i < words.size(); ++i)
                if (words[i].rfind("qz_", 0) == 0) library.links.push_back(words[i]);
            libraries.push_back(std::move(library));
        }
    }
    // A library links another only where one of its folders may include the other's folder.
    for (const TLibrary& library : libraries) {
        for (const std::string& link : library.links) {
            auto target = std::find_if(libraries.begin(), libraries.end(),
                                       [&](const TLibrary& l) { return l.name == link; });
            // A library that no script declares has no known folder to judge, and a link inside
            // one folder needs no edge.
            if (target == libraries.end() || target->folder == library.folder) continue;
            bool allowed = false;
            for (const TLayer& layer : fLayers) {
                if (!Within(layer.folder, library.folder)) continue;
                for (const std::string& f : layer.mayInclude)
                    if (Within(target->folder, f) || Within(f, target->folder)) allowed = true;
            }
            if (!allowed)
                out.push_back({library.script + ":" + std::to_string(library.line),
                               library.name + " links " + link + ": edge " + library.folder +
                                   " -> " + target->folder + " is not in " + fName});
        }
    }
}

// Judges each line by its text, without preprocessing, so an include in an inactive #if branch
// counts as well. The file's folder must have a line in the table, which Check makes sure of
// before it calls.
void TLayerTable::CheckFile(const fs::path& root, const std::string& file,
                            std::vector<TLayerViolation>& out) const {
    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    const std::string folder = FolderOf(file);
    const TLayer& layer = *Find(folder);
    std::ifstream in(root / file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, kInclude)) continue;
        const bool quoted = m[1] == "\"";
        const std::string target = m[2];
        const std::string where = file + ":" + std::to_string(number);
        // Confinements bind both forms of include and come before the test for quotes, so one line
        // can give a confinement finding and an edge finding.
        for (const TConfinement& c : fConfinements) {
            if (c.headersOnly && !IsHeader(file)) continue;
            const bool confined = std::any_of(c.headers.begin(), c.headers.end(),
                                              [&](const auto& h) { return Matches(target, h); });
            const bool placed = std::any_of(c.places.begin(), c.places.end(),
                                            [&](const auto& p) { return Within(file, p); });
            if (confined && !placed) {
                std::string places;
                for (const std::string& p : c.places) places += (places.empty() ? "" : " ") + p;
                out.push_back({where, "includes <" + target + ">, which only " + places +
                                          (c.headersOnly ? " among headers" : "") +
                                          " may include"});
            }
        }
        if (!quoted) continue;
        // An include without a folder, or one that names a file below the includer's folder,
        // is the includer's own; everything else is written from the project root.
        std::string to = FolderOf(target);
        if (to.empty() || fs::exists(root / folder / target)) continue;
        if (to == folder) continue;
        const bool allowed = std::any_of(layer.mayInclude.begin(), layer.mayInclude.end(),
                                         [&](const auto& f) { return Within(to, f); });
        if (!allowed)
            out.push_back({where, "includes \"" + target + "\": edge " + folder + " -> " + to +
                                      " is not in " + fName});
    }
}

}  // namespace qz::layering
