// The document paths of the bundled test server: an in-memory store of document files (rows per
// document version, content by archive identifier, the rows every save left per file) behind
// "/document/files", "/document/file/versions" and "/document/file", and the files of
// "/document/add" and "/document/edit", whose answer gives each file its archive identifier and
// build. Faults damage what is served or stored, by the NAME of the file they hit
// (QuorvaneTestServer.md lists them). The store takes its own lock; handlers run on connection
// threads.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "tests/support/RecordServer.h"
#include "tests/support/TestProtocolServer.h"

namespace qz::test {

// The faults of the document paths, each given as NAME=VALUE:
//   wrong-hash=FILE     the content served for FILE has its first byte changed
//   truncate=FILE       the content served for FILE lacks its last 7 bytes; its row gives the
//                       hash and size of the shortened bytes
//   no-attachment=FILE  "/document/file" answers FILE without an attachment
//   zip-entry=FILE:ENTRY  FILE is served as an archive (enciphered when the row says so) that
//                       holds an entry named ENTRY, or a symbolic link "link" to "/" for ENTRY
//                       "@link"; its row gives that archive's hash and size
//   bad-row=TEXT        "/document/files" answers a further row whose NAME is TEXT
//   no-archive-id=FILE  the saves answer FILE without an archive identifier and keep no content
struct TDocumentFaults {
    std::set<String> wrongHash, truncate, noAttachment, noArchiveID;
    std::map<String, String> zipEntry;
    std::vector<String> badRows;

    // Takes one fault; false for a name it does not know or an empty value.
    bool Add(const String& AName, const String& AValue);
    static const std::vector<std::string>& Names();
};

class TDocumentStore {
  public:
    // "/document/files", "/document/file/versions", "/document/file".
    static const std::vector<String>& Paths();
    // The answer to a request of one of those paths.
    TTestAnswer Answer(const TTestRequest& ARequest);
    // After a successful "/document/add" or "/document/edit": stores the files of its "files"
    // parameter (content from the request's attachments) under the saved version and puts the
    // server's "files" into the answer.
    void SaveFiles(const TTestRequest& ARequest, TTestAnswer& AAnswer);

    // ---- the life cycle of documents (DocumentLifeCycle.cpp) ----
    // "/document/checkout" (copies the version's files to the working version, sets STATUS bit 1
    // and WVER, stores a "SYS$CHECKOUT" row of AUserID, answers the row with WVER),
    // "/document/checkin" (VER := WVER, MAJOR, MINOR, a version row with CMNT),
    // "/document/undocheckout", "/document/pack" (drops the version rows) and
    // "/document/versions" (the version rows of a document).
    static const std::vector<String>& LifeCyclePaths();
    TTestAnswer LifeCycle(TRecordServer& ARecords, const String& AUserID,
                          const TTestRequest& ARequest);
    // After a successful "/document/add", or a "/document/edit" that checks in: a version row.
    void NoteVersion(TRecordServer& ARecords, const TTestRequest& ARequest);
    std::vector<TStoredRow> VersionRows(const String& ADocumentID) const;

    // Stores one file of a version directly, with its content (none for a folder).
    void PutFile(const String& AVersion, const TStoredRow& ARow, const Bytes& AContent);
    std::vector<TStoredRow> FileRows(const String& AVersion) const;
    // The stored content of an archive identifier; empty when there is none.
    Bytes Content(const String& AArchiveID) const;
    bool HasContent(const String& AArchiveID) const;

    TDocumentFaults& Faults() { return faults_; }

  private:
    TTestAnswer Files(const TTestRequest& ARequest);
    TTestAnswer FileVersions(const TTestRequest& ARequest);
    TTestAnswer File(const TTestRequest& ARequest);
    // The row and content a fault makes of a stored file (unchanged without a fault).
    void Damage(TStoredRow& ARow, Bytes* AContent) const;

    mutable std::mutex lock_;
    TDocumentFaults faults_;
    std::map<String, std::vector<TStoredRow>> versions_;  // guarded by lock_: VER -> rows
    std::map<String, Bytes> contents_;                    // guarded by lock_: ARCHID -> bytes
    std::map<String, std::vector<TStoredRow>> history_;   // guarded by lock_: file ID -> rows
    std::map<String, std::vector<TStoredRow>> documentVersions_;  // guarded by lock_: ID -> rows
    // guarded by lock_: ARCHID -> the row last stored with that content (a fetch names the
    // content alone; a search of every row made each fetch cost what the whole store holds)
    std::map<String, TStoredRow> contentRows_;
};

// Stores the demo applications of a data folder (DIR/apps/<ID>/app.json and files/) through the
// client's upload pipeline: each a "SYS$APP" record in the record store and its files, zipped,
// enciphered and hashed, in the document store. Raises std::runtime_error for a folder it
// cannot read.
void StoreDemoApplications(const std::string& AFolder, TRecordServer& ARecords,
                           TDocumentStore& ADocuments);

}  // namespace qz::test
