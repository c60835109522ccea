// The layering check: reads the layering table (cmake/Layers.txt, whose head describes its
// lines) and every #include of a source tree, and names each include the table does not allow.
// It uses the standard library only, so that it can judge every folder of the tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qz::layering {

// One line of the table: the folder and the folders its files may include.
struct TLayer {
    std::string folder;
    std::vector<std::string> mayInclude;
    int line = 0;  // in the table
};

// Headers that only files under `places` may include; `headersOnly`: only .h files are bound.
struct TConfinement {
    std::vector<std::string> headers;  // a trailing * matches any rest
    std::vector<std::string> places;   // folders or files
    bool headersOnly = false;
    int line = 0;
};

// What the check found wrong, as "<where>: <what>" (where: "file:line", or the table's line).
struct TLayerViolation {
    std::string where;
    std::string what;
    std::string Text() const { return where + ": " + what; }
};

class TLayerTable {
  public:
    // Reads the table's text; `name` names it in messages. Lines that do not read, and edges
    // that point to a folder whose line comes later (or to none), go to Problems().
    static TLayerTable Parse(const std::string& text, const std::string& name);

    const std::vector<TLayer>& Layers() const { return fLayers; }
    const std::vector<TConfinement>& Confinements() const { return fConfinements; }
    const std::vector<TLayerViolation>& Problems() const { return fProblems; }
    // The line of that exact folder, or null.
    const TLayer* Find(const std::string& folder) const;

    // The table's problems, the library links of the build scripts under `root` that the table
    // does not allow, then every include under `root` that the table does not allow, in the
    // order of the files' paths. Folders whose name starts with "." or "build" are skipped.
    std::vector<TLayerViolation> Check(const std::filesystem::path& root) const;

  private:
    // The links of the libraries that the build scripts (CMakeLists.txt) make with
    // qz_subsystem_library: a library may link another only along an edge of the table.
    void CheckLinks(const std::filesystem::path& root, std::vector<TLayerViolation>& out) const;
    void CheckFile(const std::filesystem::path& root, const std::string& file,
                   std::vector<TLayerViolation>& out) const;

    std::string fName;
    std::vector<TLayer> fLayers;
    std::vector<TConfinement> fConfinements;
    std::vector<TLayerViolation> fProblems;
};

}  // namespace qz::layering
