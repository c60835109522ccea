// A client session logged in to the protocol test server that serves the demo folder's data
// classes (demo/classes.json) through the record server, with the cache root in a scratch
// folder, the record clock injected and the session language chosen by the test. The bootstrap
// classes come from the definition files beside the test program, as they do beside the
// program.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "Client/Records/ClassFiles.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/RecordSession.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/ClientSession.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/RecordServer.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/support/TestServerClasses.h"
#include "tests/support/TzScope.h"

namespace qz::test {

// Identifiers of the demo folder's classes.
inline constexpr const char16_t* kDemoDocument = u"D0000000000000000000000000000010";
inline constexpr const char16_t* kDemoInvoice = u"D0000000000000000000000000000011";
inline constexpr const char16_t* kDemoOrder = u"D0000000000000000000000000000012";
inline constexpr const char16_t* kDemoOrderLine = u"D0000000000000000000000000000013";
inline constexpr const char16_t* kDemoContact = u"D0000000000000000000000000000014";
inline constexpr const char16_t* kDemoPerson = u"D0000000000000000000000000000015";

// The time the record clock gives: 15 March 2024, 10:30 local time.
inline TDateTime FetchClock() {
    return EncodeDateTime({2024, 3, 15, 10, 30, 0, 0});
}

class TClassHost {
  public:
    // ALanguage becomes the session's language (empty: none). The demo classes are served
    // unless ADemo is false.
    explicit TClassHost(const String& ALanguage = String(), bool ADemo = true,
                        TRecordFaults AFaults = {})
        : handlers(std::move(AFaults)) {
        handlers.SetLoginUser(u"0000000000000000000000000000D001", u"demo",
                              {{u"0000000000000000000000000000000A", u"Administrators"}});
        if (ADemo) LoadTestServerClasses(std::string(QZ_DEMO_DIR) + "/classes.json", handlers);
        handlers.Install(server);
        SetRecordClock([] { return FetchClock(); });
        SetClassFileRetry({std::chrono::milliseconds(1), std::chrono::milliseconds(40)});
        root = Utf8ToString(scratch.Path()) + u"/cache/";
        LogIn(ALanguage);
    }

    ~TClassHost() {
        session.reset();
        SetRecordClock(nullptr);
        SetClassFileRetry(TFileRetry());
        Environment().SetCacheRootDir(savedRoot);
        Environment().SetApplicationLanguage(savedLanguage);
    }

    // A new session (the previous one logged out), over the same server and cache.
    void LogIn(const String& ALanguage = String()) {
        session.reset();
        Environment().SetApplicationLanguage(ALanguage);
        session = std::make_unique<TSession>(
            [] { return Ref<ISession>(Make<TClientSession>(FastConnection())); },
            Make<TErrorCallback>([this](TErrorData* e) {
                errors.push_back(std::to_string(e->_kind) + ":" + StringToUtf8(e->_error));
            }));
        const bool in = session->Login(u"127.0.0.1:" + Ascii(std::to_string(server.Port())),
                                       u"demo", u"demo", kApplicationCommand);
        EXPECT_TRUE(in);
        Environment().SetCacheRootDir(root);
        ForgetSent();
    }

    TSessionHandle Handle() const { return TSessionHandle(session.get()); }
    Ref<TDataClasses> Classes() { return GetDataClasses(*session); }
    TDataClass* Class(const String& AID) { return Classes()->GetByID(AID); }

    std::vector<TTestRequest> Sent() const {
        std::vector<TTestRequest> all = server.Requests();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(sentBefore));
        return all;
    }
    std::vector<String> SentPaths() const {
        std::vector<String> paths;
        for (const TTestRequest& r : Sent()) paths.push_back(r.path);
        return paths;
    }
    void ForgetSent() { sentBefore = server.Requests().size(); }

    std::string Native(const String& APath) const { return StringToUtf8(APath); }
    String ClassesRoot() const { return root + u"Classes/"; }

    testing::ScratchFolder scratch;
    TzScope utc{"UTC"};
    String savedRoot = Environment().CacheRootDir();
    String savedLanguage = Environment().ApplicationLanguage();
    String root;
    TRecordServer handlers;
    TTestProtocolServer server{TTestServerMode::Plain};
    std::unique_ptr<TSession> session;
    std::size_t sentBefore = 0;
    std::vector<std::string> errors;
};

inline bool PathExists(const std::string& APath) {
    struct stat st {};
    return ::lstat(APath.c_str(), &st) == 0;
}

// Writes a small file, creating its folder.
inline void PutFile(const std::string& APath, const std::string& AContent) {
    std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
    std::ofstream(APath, std::ios::binary) << AContent;
}

}  // namespace qz::test
