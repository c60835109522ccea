// The record paths of the protocol test server: login (with a configurable user and groups), the
// server information, transactions, record and document reads and writes, locks, finalization
// and read marks, answered from an in-memory store of rows per class. Faults make the n-th
// request of a path fail and make lock requests be refused with a given status, so that the
// error roads of the client can be driven from the outside (RecordServer.md lists them).
//
// Install the handlers before a client connects. The handlers run on the server's thread; the
// store takes its own lock.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"
#include "tests/support/CatalogueStore.h"
#include "tests/support/TestProtocolServer.h"

namespace qz::test {

// The faults of the record paths, each given as NAME or NAME=VALUE (the value of a
// "--fault NAME[=VALUE]" switch of the test server program):
//   fail=PATH:N         the N-th request (from 1) of PATH answers EServerError; without ":N"
//                       every request of PATH does
//   lock-status=STATUS  /record/lock and /record/unlock refuse (locked/unlocked false) and give
//                       every entry they were sent that status
//   lock-user=NAME      the user of the refused entries ("anna" by default)
//   bad-metadata=ID     the class metadata of the class ID goes with a definition text that
//                       does not load
struct TRecordFaults {
    std::map<String, int> failAt;  // path -> request number (0: every request)
    String lockStatus;             // empty: locks are granted
    String lockUser = u"anna";
    String badMetadata;  // empty: every class's metadata loads
    String hide;         // the record of this ID is read by its ID as an empty result set
    String hideBare;     // the record of this ID is answered by its ID without attachment

    // Takes one fault; false (nothing changed) for a name it does not know or a bad value.
    bool Add(const String& AFault);
    bool Add(const String& AName, const String& AValue) { return Add(AName + u"=" + AValue); }
    // The names Add knows.
    static const std::vector<std::string>& Names();
};

// One stored row: field name and value, in the order written.
using TStoredRow = std::vector<std::pair<String, Variant>>;

// The metadata texts of one class, with the time they last changed (a local date-time).
struct TStoredClassMeta {
    String id, definition, layout, script;
    double modified = 0;
};

class TRecordServer {
  public:
    explicit TRecordServer(TRecordFaults AFaults = {});

    // Sets the handlers of every path it serves on the server: the session paths (login, server
    // information, logout) and the record paths.
    void Install(TTestProtocolServer& AServer);
    // The paths of transactions, records, documents and locks (no session paths).
    static const std::vector<String>& RecordPaths();
    // The paths of data classes: metadata, dependencies, add, edit, delete and script
    // (RecordServerClasses.cpp). Class records themselves are rows of "SYS$CLASS".
    static const std::vector<String>& ClassPaths();
    // The paths of storages and of their attachments to classes (RecordServerStorages.cpp).
    static const std::vector<String>& StoragePaths();
    // The answer to one request of any path it serves (faults applied).
    TTestAnswer Answer(const TTestRequest& ARequest);
    // The injected failure ("fail=PATH[:N]") of a request of a path served beside the store
    // (a document's file list): true with AAnswer filled when this request fails. Counts the
    // request as Answer does.
    bool InjectedFailure(const TTestRequest& ARequest, TTestAnswer& AAnswer);

    // The user the login answers with, and the names of the groups it is a member of (the
    // group "0000000000000000000000000000000A" makes it an administrator).
    void SetLoginUser(const String& AID, const String& AName,
                      std::vector<std::pair<String, String>> AGroups = {});

    // Rows of a class, as /record/read answers them (all rows, condition not evaluated).
    void PutRow(const String& AClass, const TStoredRow& ARow);
    std::vector<TStoredRow> Rows(const String& AClass) const;
    // Writes one value into the stored row of that identifier (added to the row when it has no
    // such field); false when there is no such row.
    bool Update(const String& AClass, const String& AID, const String& AName,
                const Variant& AValue);
    // The answer of /record/read for a class instead of its rows: several result sets.
    void SetReadAnswer(const String& AClass, std::vector<Bytes> ASets);

    // Class metadata: one entry per class ID (a later one replaces it), answered in the order
    // first put.
    void PutClassMeta(const TStoredClassMeta& AMeta);
    std::vector<TStoredClassMeta> ClassMetas() const;
    // A dependency row of the direction ARelation (0: the class depends on others, 1: others
    // depend on it); "/dataclass/dependency/read" answers the rows of that direction whose
    // CLASS_NAME is the class asked for.
    void PutDependency(int ARelation, const TStoredRow& ARow);
    std::vector<TStoredRow> Dependencies(int ARelation) const;

    // Who the secured reads of class records on a connection are answered for: the
    // identifiers and names of the connection's user and of its groups. A read of "SYS$CLASS"
    // with "security" true then leaves out every class whose "ACL" allows none of them a right
    // (names compared ignoring case); a class without an "ACL" is always answered. Without a
    // viewer (the default) every class is answered.
    using TClassViewer = std::function<std::vector<String>(int AConnection)>;
    void SetClassViewer(TClassViewer AViewer);

    TRecordFaults& Faults() { return faults_; }
    // The number generators and remarks (CatalogueStore.h), whose paths Install sets too.
    TCatalogueStore& Catalogues() { return catalogues_; }

    // How the record writes (/record/add, /record/edit, /record/delete) are answered from now
    // on: after waiting AMilliseconds (0: at once), and, with a text, as the server error
    // (EServerError) with that text instead of being written.
    void SetWriteDelay(int AMilliseconds);
    void SetWriteRefusal(const String& AText);
    // The next writes of records and documents (/record/add, /record/edit, /record/delete,
    // /document/add, /document/edit, /document/delete), one each in turn as they are read: true
    // answers the server error (EServerError) with AText without writing, false serves it; once
    // the turns are used up every write is served again.
    void SetWriteTurns(const String& AText, std::vector<bool> ARefused);

  private:
    TTestAnswer ClassMetadata(const TTestRequest& ARequest);
    TTestAnswer ClassWrite(const TTestRequest& ARequest);
    TTestAnswer ClassScript(const TTestRequest& ARequest);
    TTestAnswer DependencyRead(const TTestRequest& ARequest);
    TTestAnswer DependencyEdit(const TTestRequest& ARequest);
    TTestAnswer GranteeRead(const TTestRequest& ARequest);
    TTestAnswer StorageAnswer(const TTestRequest& ARequest);
    TTestAnswer Read(const TTestRequest& ARequest);
    TTestAnswer Get(const TTestRequest& ARequest);
    TTestAnswer Write(const TTestRequest& ARequest);
    TTestAnswer Lock(const TTestRequest& ARequest, bool ALock);
    Bytes SetOf(const std::vector<TStoredRow>& ARows) const;

    TCatalogueStore catalogues_;  // takes its own lock
    mutable std::mutex lock_;
    TRecordFaults faults_;                                  // guarded by lock_
    std::map<String, int> counts_;                          // guarded by lock_
    std::map<String, std::vector<TStoredRow>> rows_;        // guarded by lock_
    std::map<String, std::vector<Bytes>> readAnswers_;      // guarded by lock_
    std::int64_t nextTransaction_ = 100;                    // guarded by lock_
    String userID_ = u"U1", userName_ = u"alice";           // guarded by lock_
    std::vector<std::pair<String, String>> groups_;         // guarded by lock_
    std::vector<TStoredClassMeta> metas_;                   // guarded by lock_
    String turnRefusal_;                                    // guarded by lock_
    std::deque<bool> writeTurns_;                           // guarded by lock_
    std::vector<std::pair<int, TStoredRow>> dependencies_;  // guarded by lock_
    TClassViewer classViewer_;                              // guarded by lock_
    int writeDelay_ = 0;                                    // guarded by lock_
    String writeRefusal_;                                   // guarded by lock_
};

// Reads a data folder's "storages.json" (demo/README.md) into the store: the storages as rows of
// "SYS$STORAGE", their attachments to classes (named by storage and class name; the classes must
// be stored already) as rows of "SYS$CLASSSTORAGE". Raises std::runtime_error naming the file.
void LoadTestServerStorages(const std::string& AFile, TRecordServer& AServer);

}  // namespace qz::test
