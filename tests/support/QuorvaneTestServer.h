// The bundled test server behind the `quorvane-test-server` program: the loopback protocol test
// server with the data of a folder (demo/ in the repository), one handler per request path,
// faults switched on by name, and a record of every request. End-to-end tests, the demo and the
// benchmark run the real program against it. Switches, faults and the record's form are written
// down in QuorvaneTestServer.md beside this file; the data folder's files in demo/README.md.
//
// Grows with the client: a capability adds its request paths to the handler table (Handlers()),
// its data to TTestServerData and its error paths as faults.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/CatalogueStore.h"
#include "tests/support/DocumentStore.h"
#include "tests/support/QueryServer.h"
#include "tests/support/RecordServer.h"
#include "tests/support/TestProtocolServer.h"

namespace qz::test {

// One user of the data folder.
struct TTestServerUser {
    String ID, NAME, PASSWORD, LABEL, DSDN, DESCRIPTION, EMAIL, LANG;
    bool ENABLED = true;
    std::vector<String> memberOf;  // group identifiers
};

struct TTestServerGroup {
    String ID, NAME, LABEL;
};

// What the server serves, read from the data folder at start.
struct TTestServerData {
    // Server information ("/license/server/info"), in file order.
    std::vector<std::pair<String, String>> serverInfo;
    std::vector<TTestServerUser> users;
    std::vector<TTestServerGroup> groups;

    // Reads the folder's files; raises std::runtime_error naming the file and the fault.
    static TTestServerData Load(const std::string& folder);
    // The user of that name (compared ignoring case), or null.
    const TTestServerUser* FindUser(const String& name) const;
    const TTestServerGroup* FindGroup(const String& id) const;
};

struct TQuorvaneTestServerOptions {
    std::string dataFolder;  // empty: serve no data
    int port = 0;            // 0: a free port
    std::string recordFile;  // empty: no record
    // Where the raw bytes of every handshake and request frame go (QuorvaneTestServer.md,
    // "Capture"); empty: nowhere.
    std::string captureFile;
    // NAME or NAME=VALUE, in the order given; a name may repeat.
    std::vector<std::pair<std::string, std::string>> faults;
    TTimeout timeLimit{600000};
    TTestServerMode mode = TTestServerMode::Tls;
    // The TLS certificate and its key, in one PEM file: read when it exists, else made and
    // written there, so that every start presents the same key. Empty: the data folder's
    // "server.pem" when it has one, else a certificate made for this start only.
    std::string certificateFile;
    // Where the lines about unknown paths go (standard error by default).
    std::function<void(const std::string& line)> warn;
};

class TQuorvaneTestServer {
  public:
    // One handler of a request path. Handlers run on the connection's thread; several may run
    // at once (one per connection), so they read the data only and keep state under a lock.
    using THandler =
        std::function<TTestAnswer(TQuorvaneTestServer& server, const TTestRequest& request)>;
    // The table of request paths the server answers.
    static const std::map<String, THandler>& Handlers();
    // The fault names the server knows.
    static const std::vector<std::string>& FaultNames();

    // Loads the data and starts listening. Raises std::runtime_error for an unreadable data
    // folder, an unknown fault, a record or capture file that cannot be created, a certificate file
    // that cannot be read or written, or a port in use.
    explicit TQuorvaneTestServer(TQuorvaneTestServerOptions options);
    ~TQuorvaneTestServer();

    int Port() const { return server_->Port(); }
    // The records, transactions and locks the server keeps (RecordServer.h).
    TRecordServer& Records() { return records_; }
    // The document files the server keeps (DocumentStore.h).
    TDocumentStore& Documents() { return documents_; }
    // The generators and remarks the server keeps (CatalogueStore.h).
    TCatalogueStore& Catalogues() { return records_.Catalogues(); }
    // The user a connection logged in as (its ID; empty for a connection without a login).
    void NoteSessionUser(int AConnection, const String& AUserID);
    String SessionUser(int AConnection) const;
    // The query paths (QueryServer.h).
    TQueryServer& Queries() { return queries_; }
    void Stop() { server_->Server().Stop(); }
    const TTestServerData& Data() const { return data_; }
    std::vector<TTestRequest> Requests() const { return server_->Requests(); }
    std::vector<TTestRequest> Requests(const String& path, std::size_t from) const {
        return server_->Requests(path, from);
    }
    std::size_t RequestCount(const String& path) const { return server_->RequestCount(path); }
    std::vector<std::pair<std::size_t, TTestRequest>> RequestsAfter(const String& path,
                                                                    std::size_t after) const {
        return server_->RequestsAfter(path, after);
    }
    std::size_t RequestCount() const { return server_->RequestCount(); }

    // Whether the fault is switched on, and its value (the last one given).
    bool HasFault(const std::string& name) const;
    std::string FaultValue(const std::string& name) const;

  private:
    TTestAnswer Answer(const TTestRequest& request);
    void Record(const TTestRequest& request);
    void Capture(int connection, const std::string& bytes);
    // The certificate the options name (see certificateFile), or none.
    std::optional<TTestCertificate> KeptCertificate() const;

    TQuorvaneTestServerOptions options_;
    TTestServerData data_;
    TRecordServer records_;
    TDocumentStore documents_;
    mutable std::mutex sessionLock_;
    std::map<int, String> sessionUsers_;  // guarded by sessionLock_
    TQueryServer queries_;
    std::mutex recordLock_;
    std::FILE* record_ = nullptr;   // guarded by recordLock_
    std::FILE* capture_ = nullptr;  // guarded by recordLock_
    // The delay fault: the path answered late, and by how much.
    String delayPath_;
    std::chrono::milliseconds delay_{0};
    // The hold fault: the path whose answers wait until a line arrives on standard input (or
    // the server stops). Shared with the thread that reads the line, which may outlive the
    // server.
    struct THold {
        std::mutex lock;
        std::condition_variable released;
        bool open = false;
        void Open() {
            std::lock_guard<std::mutex> guard(lock);
            open = true;
            released.notify_all();
        }
    };
    String holdPath_;
    std::shared_ptr<THold> hold_;
    // The clock fault: the server keeps a clock of its own, this many days from the machine's,
    // stamps its dates with it and answers its time.
    bool ownClock_ = false;
    double clockShift_ = 0;
    // With the clock fault, what a successful write or check-out stamps on the stored row.
    void StampOwnDates(const TTestRequest& request, const TTestAnswer& answer, TDateTime now);
    std::unique_ptr<TTestProtocolServer> server_;
};

// Reads the program's switches (without the program name). Raises std::runtime_error with a
// usage hint for an unknown switch or a missing or malformed value.
TQuorvaneTestServerOptions ParseTestServerSwitches(const std::vector<std::string>& args);

}  // namespace qz::test
