// Where a document file belongs: its document record, the folder or record that holds it, and
// whether it shows the latest version. Operations of the record layer's helper of
// TDocumentFile, kept here with the file; the script library calls them from script members.
#pragma once

#include "Client/Applications/Command.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class TDocumentFile;
class TDataRecord;
class TRecord;

class TDocumentFileHelper {
  public:
    TDocumentFileHelper() = delete;

    // The record the file belongs to: its owner when that is a record version or a data record;
    // when the owner is itself a file, that file's document; else none.
    static TDataRecord* Document(const TDocumentFile* AFile);
    // The file's folder when it has one, otherwise its document (none without either).
    static TRecord* Container(const TDocumentFile* AFile);
    // False exactly when the file's document is a record version.
    static bool IsLatestVersion(const TDocumentFile* AFile);
    // The commands of the script property "fileCommands" of the file's document, each acting on
    // the file; none without a document or when the property is absent or empty. Raises the
    // commands' refusal when the property is not an array.
    static TCommands Commands(TDocumentFile* AFile);
};

// Whether a NAME can be a document file's path below its folder: empty as a whole (the folder
// itself), or, after the file-system adjustment, "/"-separated parts that are each one safe
// path segment (no empty part, no "." or "..", nothing rooted).
bool IsValidDocumentFileName(const String& AName);

}  // namespace qz
