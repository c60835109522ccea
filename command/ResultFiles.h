// The program's result file and its error file: the -out path and the same path with the file
// name's extension replaced by ".error". Both hold UTF-8 after a byte-order mark and are written
// whole (a reader never sees a part of one).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// The error file's path: the extension of the file name (not of a folder) replaced by ".error",
// or ".error" added when the name has none: /a/r.json, /a/r and /a/b.c/r give /a/r.error,
// /a/r.error and /a/b.c/r.error.
String ErrorFileName(const String& resultFile);

class TResultSpool;

// The files of one run; an empty result path writes nothing.
class TResultFiles {
  public:
    explicit TResultFiles(String resultFile) : fResultFile(std::move(resultFile)) {}

    // Checks that the path names a file other than its own error file (a path ending in
    // ".error") and that neither the result's nor the error file's path holds anything but a
    // regular file (a folder, a device, a pipe), so that nothing of the kind is deleted or
    // written into. Raises Exception naming the path otherwise; a path where nothing is passes.
    void CheckTargets() const;
    // Checks that the result's folder exists and that a file can be made in it, by making and
    // removing a hidden file there as long as the result's name, and one as long as the error
    // file's when that is longer, so that a run whose result or error could not be kept never
    // starts. Raises Exception naming the file whose name the folder refuses as too long, or
    // the folder and the system's reason.
    void CheckFolder() const;
    // Deletes a result file and an error file of this path that an earlier run left, so that
    // no earlier result passes for this run's. Raises Exception naming a file that stays.
    void RemoveEarlier() const;
    // Writes the byte-order mark and the text's UTF-8 bytes to the result file, respectively
    // the error file. Raises EFCreateError when the file cannot be written.
    void WriteResult(const String& text) const;
    void WriteError(const String& text) const;
    // The result file written in parts (a spool that writes nothing when there is no path).
    std::unique_ptr<TResultSpool> SpoolResult() const;

    const String& ResultFile() const { return fResultFile; }

  private:
    String fResultFile;
};

// The name of a hidden file of this process beside the file `name`: "." + name + "." + tag,
// unless that is longer than `limit` (the folder's longest name), when the name is cut short
// and the hidden name made exactly as long as `name`, so that a folder that takes the one takes
// the other. `tag` holds what keeps writers apart (the process id, a counter).
std::string HiddenName(const std::string& name, const std::string& tag, std::size_t limit);

// A file's new content written in parts: the byte-order mark, then UTF-8 as it comes, into a new
// file under a hidden name beside `path`, which takes the name (replacing a file of that name)
// only when Keep is called; a spool not kept removes its file. An empty path writes nothing.
class TResultSpool {
  public:
    // Raises EFCreateError naming the path and the system's reason when no file can be made.
    explicit TResultSpool(const String& path);
    ~TResultSpool();
    TResultSpool(const TResultSpool&) = delete;
    TResultSpool& operator=(const TResultSpool&) = delete;

    // Adds the bytes; false once a write failed (nothing more is written; Keep raises).
    bool Append(std::string_view utf8);
    // Adds the text as UTF-8, converted a piece at a time.
    bool Append(const String& text);
    // Gives the file its name. Raises EFCreateError naming the path and the system's reason
    // (the first failed write's, or the rename's) and removes the file on failure.
    void Keep();

  private:
    void Drop();

    std::string fTarget, fScratch;
    int fFd = -1;
    int fError = 0;  // of the first write that failed
    bool fKept = false;
    // The file recorded as this run's while it lies beside the result: a run killed meanwhile
    // leaves the proof a later run's clean-up needs to remove it.
    TMadeRecord fRecord;
};

// Writes the byte-order mark and the text's UTF-8 bytes into a new file beside `path` and
// renames it to `path`, replacing a file of that name. Raises EFCreateError naming the path
// and the system's reason on failure; no partial file is left.
void WriteWholeUtf8File(const String& path, const String& text);

}  // namespace qz
