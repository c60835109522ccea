// The client session against the protocol test server on loopback: login (enciphered password,
// version check, cache folder, user, language), logout and re-login, the server information,
// the error channel, server messages, cloning, and the server operations that do more than
// forward.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Engine/Library/v8Library.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IAttributes.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/Data.h"
#include "Common/Model/IClassMetadatas.h"
#include "Common/Model/IFileTransfer.h"
#include "Common/Model/ILoggedUsers.h"
#include "Common/Model/IRecordLockInfos.h"
#include "Common/Model/ServerMessage.h"
#include "Communication/ClientSession.h"
#include "tests/support/FastConnectionOptions.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/LoggedInSession.h"
#include "tests/transport/SessionFakes.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;

// CryptPassword("Quorvane") with the fixed password key, as the cipher's format documents it.
constexpr const char16_t* kPassword = u"Quorvane";
constexpr const char16_t* kPasswordCipher = u"SvrQauQN+Hoom9UejzUoem==";
// A user who belongs to the group with this identifier counts as an administrator, whatever the
// user's name.
constexpr const char16_t* kAdministrators = u"0000000000000000000000000000000A";

using test::FastOptions;

// A result set with the given fields and no rows.
Bytes EmptySet(const TStringArray& fields) {
    // The fields alone give a result set that can be read but holds no record.
    auto data = Make<TData>();
    data->SetFields(fields);
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

// The server information text with the given version and (when not empty) system name.
String InfoText(const String& version, const String& systemName) {
    // The JSON is put together without escaping, so neither value may contain quotes or
    // backslashes. Version 1.3.0 with an empty name gives
    // [{"name":"serverVersion","value":"1.3.0"},{"name":"serverHost","value":"srv1"}].
    String text = u"[{\"name\":\"serverVersion\",\"value\":\"" + version + u"\"}";
    // An empty name leaves the whole entry out instead of sending an empty value, which is how the
    // tests get the default system name.
    if (!systemName.empty())
        text += u",{\"name\":\"systemName\",\"value\":\"" + systemName + u"\"}";
    text += u",{\"name\":\"serverHost\",\"value\":\"srv1\"}]";
    return text;
}

// A protocol server that logs users in with a user row (ID, NAME, LANG) and their groups, and
// answers the server information with a version and system name the test may change.
struct TSessionServer {
    TTestProtocolServer server{TTestServerMode::Plain};
    // Taken by the login and information handlers and by Set, so that an answer never mixes an old
    // version with a new system name.
    std::mutex lock;
    String version = u"1.3.7";  // guarded by lock
    String systemName = u"QSys";
    // Sent as LANG in the user's row; empty means the user has no language. Tests write it
    // directly, before they log in.
    String language;
    String group;  // identifier of the one group the user belongs to
    // The login still reports success, but the user's result set has no rows.
    bool noUserRow = false;

    TSessionServer() {
        // The name sent by the client is echoed into the user's row, so any user can log in. The
        // identifier is U1 for all of them.
        server.On(u"/login", [this](const TTestRequest& r) {
            std::lock_guard<std::mutex> g(lock);
            TTestAnswer a =
                TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(5)}});
            const String name = r.Param(u"NAME").AsString();
            a.attachments = {
                noUserRow ? EmptySet({u"ID", u"NAME", u"LANG"})
                          : test::OneRecordSet({u"ID", u"NAME", u"LANG"}, {u"U1", name, language}),
                test::OneRecordSet({u"ID", u"NAME"}, {group, u"Some group"})};
            return a;
        });
        // The text is built anew for each request, so a change made through Set shows in the next
        // answer.
        server.On(u"/license/server/info", [this](const TTestRequest&) {
            std::lock_guard<std::mutex> g(lock);
            return TTestAnswer::Success({{u"systemInfo", Variant(InfoText(version, systemName))}});
        });
        server.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
    }
    // The system name falls back to QSys when only the version matters. Calling Set with a version
    // alone therefore also resets a name given earlier.
    void Set(String v, String name = u"QSys") {
        std::lock_guard<std::mutex> g(lock);
        version = std::move(v);
        systemName = std::move(name);
    }
    String System() const { return u"127.0.0.1:" + Ascii(std::to_string(server.Port())); }
    // The paths in the order of arrival. Tests compare the whole list to prove that nothing else
    // was sent.
    std::vector<String> Paths() const {
        std::vector<String> paths;
        for (const TTestRequest& r : server.Requests()) paths.push_back(r.path);
        return paths;
    }
    // Makes a new transport session on each call, so every session and clone gets a connection of
    // its own.
    TSessionCreator Creator() const {
        return [] { return Ref<ISession>(Make<TClientSession>(FastOptions())); };
    }
};

// Restores the process-wide settings a login changes.
class SessionTest : public ::testing::Test {
  protected:
    // The cache root and the language belong to the process, not to a session, so a login in one
    // test would otherwise reach the next.
    void SetUp() override {
        savedRoot_ = Environment().CacheRootDir();
        savedLanguage_ = Environment().ApplicationLanguage();
    }
    void TearDown() override {
        Environment().SetCacheRootDir(savedRoot_);
        Environment().SetApplicationLanguage(savedLanguage_);
    }
    String savedRoot_, savedLanguage_;
};

TEST_F(SessionTest, LoginSendsTheEncipheredPasswordAndSetsThePerUserCacheFolder) {
    TSessionServer s;
    TSession session(s.Creator(), nullptr);
    ASSERT_TRUE(session.Login(s.System(), u"alice", kPassword, kApplicationCommand));

    const auto requests = s.server.Requests();
    // The information is asked for only after the login was accepted; the version check and the
    // name of the cache folder both need it.
    ASSERT_EQ(s.Paths(), (std::vector<String>{u"/login", u"/license/server/info"}));
    EXPECT_EQ(requests[0].Param(u"NAME").AsString(), u"alice");
    // What travels is the cipher text, never the password as typed.
    EXPECT_EQ(requests[0].Param(u"PWD").AsString(), kPasswordCipher);
    EXPECT_EQ(requests[0].Param(u"COMPUTER_NAME").AsString(), Environment().Computer());
    EXPECT_EQ(requests[0].Param(u"APP_TYP").AsString(), u"quor.vane.cmd");

    // The session itself keeps the plain password, which ReLogin enciphers again.
    EXPECT_EQ(session.LoginPassword(), kPassword);
    EXPECT_EQ(session.LoginHost(), s.System());
    ASSERT_TRUE(session.GetLoggedUser());
    EXPECT_EQ(session.GetLoggedUser()->GetName(), u"alice");
    EXPECT_EQ(session.GetLoggedUser()->GetID(), u"U1");
    // Default folder, then system name, then user: QSys/alice/ for this login.
    const String root = Environment().CacheRootDirDefault() + u"QSys/alice/";
    EXPECT_EQ(Environment().CacheRootDir(), root);
    // The Apps folder below the new root is exempt from cache cleaning.
    EXPECT_TRUE(Cache().IsExcluded(root + u"Apps/"));
    EXPECT_EQ(session.GetServerHost(), u"srv1");
    // The information text carries only version, system name and host, so the identifier stays
    // empty.
    EXPECT_EQ(session.GetSystemId(), u"");
    EXPECT_EQ(session.GetApplicationType(), u"quor.vane.cmd");
}

// What runs killed on the way left in the cache is settled at login, once the cache root is
// known, by the records of its making, never by a name: files named like the program's
// temporaries stay, whatever their age or the maker their digits name (the server and other
// users name copies as they please), and an old entry that a run killed between its two renames
// set aside comes back to its name.
TEST_F(SessionTest, LoginSettlesWhatRunsThatAreGoneRecordedAndLeavesNamesAlone) {
    // The record made in the child process below needs this folder.
    ASSERT_FALSE(MadeFilesFolder().empty()) << "the start-up keeps records";
    // The very folder the login of carol on QSys will use: its root is QSys/carol/, and Apps lies
    // below that. It is filled before the login so that the login finds the leftovers.
    const std::string root =
        StringToUtf8(Environment().CacheRootDirDefault()) + "QSys/carol/Apps/Demo.Greeting/";
    std::filesystem::create_directories(root);
    // 7FFFFFF0 is above any kernel's largest process id: the maker it names is gone.
    const char* names[] = {"7FFFFFF00123456789ABCDEF01234567.~tmp", ".draft.7FFFFFF000000000.part",
                           "report~7FFFFFF00123456789ABCDEF0123456", "index.mjs"};
    for (const char* name : names) {
        const std::string path = root + name;
        std::ofstream(path) << "left";
        // Two hours back, so the files are clearly not fresh and stay for another reason than
        // their age.
        const auto when = std::chrono::system_clock::now() - std::chrono::minutes(120);
        // The file time is wanted as whole seconds plus the nanoseconds left over: 1500000000 ns
        // become 1 s and 500000000 ns.
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
        // Sets the access and the modification time alike; a failure here would leave the files
        // looking new.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // A run that set the old module aside and was killed before the new one took its name.
    const std::string module = root + "module.mjs";
    // By its name this file is much like those above. Only the record made in the child sets it
    // apart, so its return to module.mjs proves that the record decides.
    const std::string aside = root + ".module.mjs.0000000100000001.part";
    std::ofstream(aside) << "old module";
    // A child process makes the record, so that its maker has ended by the time of the login. Made
    // by the test process itself, the record would belong to a run that is still alive.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The record lives only in the child. Leaving through _exit runs no destructors, so it is
        // not tidied away and stays as after a kill.
        TMadeRecord record;
        struct stat info {};
        // The entry's lstat data goes into the record together with its present path and the name
        // it should return to. Nothing is recorded when lstat fails, and the exit status carries
        // either outcome to the parent, which cannot see the child's checks.
        const bool kept = ::lstat(aside.c_str(), &info) == 0 && record.Record(aside, info, module);
        ::_exit(kept ? 0 : 1);  // killed as it were: the record stays
    }
    int status = 0;
    // Waits until the child is really gone; the login must not run while the record's maker still
    // exists.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the killed run's record";

    TSessionServer s;
    TSession session(s.Creator(), nullptr);
    ASSERT_TRUE(session.Login(s.System(), u"carol", kPassword, kApplicationCommand));
    // None of these has a record, so all four stay, including the ordinary index.mjs.
    for (const char* name : names) EXPECT_TRUE(std::filesystem::exists(root + name)) << name;
    // The entry was moved back, not copied.
    EXPECT_FALSE(std::filesystem::exists(aside));
    std::ifstream back(module);
    // The content shows that it is the old module that has returned under its own name, not a new
    // empty file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "old module");
    // The Apps folder is exempt from cache cleaning, so the test removes its files itself.
    std::filesystem::remove_all(root);
}

TEST_F(SessionTest, CacheFolderPerSystemForOtherHostsAndDefaultSystemName) {
    // The system name is the first folder, with Quorvane standing in for an empty one. Of these
    // three application types only the command application adds a folder for the user: it gives
    // Quorvane/bob/, the centre gives QSys/, and other.app gives Quorvane/.
    struct Case {
        String systemName, applicationType, expected;
    } cases[] = {
        {u"", kApplicationCommand, u"Quorvane/bob/"},
        {u"QSys", kApplicationCenter, u"QSys/"},
        {u"", u"other.app", u"Quorvane/"},
    };
    for (const Case& c : cases) {
        // A session keeps the server information once read, so each case takes a server and a
        // session of its own.
        TSessionServer s;
        s.Set(u"1.3.0", c.systemName);
        TSession session(s.Creator(), nullptr);
        ASSERT_TRUE(session.Login(s.System(), u"bob", kPassword, c.applicationType));
        EXPECT_EQ(Environment().CacheRootDir(), Environment().CacheRootDirDefault() + c.expected)
            << StringToUtf8(c.applicationType);
        // The default is not confined to the folder: the session also reports it as the system's
        // name.
        if (c.systemName.empty()) {
            EXPECT_EQ(session.GetSystemName(), u"Quorvane");
        }
    }
}

TEST_F(SessionTest, SystemAndUserNamesBecomeOneCacheFolderEachOrRefuseTheLogin) {
    // Each slash or backslash becomes one underscore and dots stay, so a name is always a single
    // folder: QSys/../.. turns into QSys_.._.. and cannot climb out. A name that is just . or ..
    // has nothing to replace and refuses the login, for the user as for the system.
    struct Case {
        String systemName, user;
        String expected;  // below the default cache folder; empty when the login is refused
        String error;
    } cases[] = {
        {u"QSys", u"alice", u"QSys/alice/", u""},
        {u"../../../../tmp/x", u"alice", u".._.._.._.._tmp_x/alice/", u""},
        {u"QSys/../..", u"alice", u"QSys_.._../alice/", u""},
        {u"QSys", u"a\\..\\..\\b", u"QSys/a_.._.._b/", u""},
        {u"..", u"alice", u"", u"The system name '..' cannot name a cache folder"},
        {u"QSys", u"..", u"", u"The user name '..' cannot name a cache folder"},
        {u"QSys", u".", u"", u"The user name '.' cannot name a cache folder"},
    };
    // Stays the same through all cases, while the current cache root moves with each login.
    const String base = Environment().CacheRootDirDefault();
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.systemName + u" " + c.user));
        // Taken anew for each case, because earlier logins may have moved the root; a refused
        // login must leave it exactly here.
        const String before = Environment().CacheRootDir();
        TSessionServer s;
        s.Set(u"1.3.0", c.systemName);
        {
            // The inner block ends the session before the last check of the case looks at the root
            // it leaves.
            TSession session(s.Creator(), nullptr);
            if (c.error.empty()) {
                ASSERT_TRUE(session.Login(s.System(), c.user, kPassword, kApplicationCommand));
                EXPECT_EQ(Environment().CacheRootDir(), base + c.expected);
            } else {
                try {
                    session.Login(s.System(), c.user, kPassword, kApplicationCommand);
                    // This failure does not end the test, so the remaining checks and cases still
                    // run.
                    ADD_FAILURE() << "logged in";
                } catch (const EClientError& e) {
                    EXPECT_EQ(e.Message(), c.error);
                    EXPECT_EQ(e.Class_(), u"TSession");
                    EXPECT_EQ(e.Method(), u"Login");
                }
                EXPECT_EQ(Environment().CacheRootDir(), before);
                // The names are checked only after the server has accepted the login, yet the
                // session must not keep the user.
                EXPECT_FALSE(session.GetLoggedUser());
                // The server's half of the login is ended, not left behind.
                EXPECT_EQ(s.Paths().back(), u"/logout");
            }
        }
        // Whatever the session's end clears lies below the default cache folder.
        EXPECT_TRUE(IsPathUnderRoot(base, Environment().CacheRootDir()));
    }
}

TEST_F(SessionTest, VersionCheckOfLogin) {
    struct Case {
        String version;
        bool supported;
    } cases[] = {
        {u"1.3.7", true}, {u"1.3", true}, {u"1.3.0.12", true}, {u"1.4.0", false}, {u"2.3.0", false},
        {u"01.3", false}, {u"", false},   {u"1", false},       {u"1.30", false},
    };
    for (const Case& c : cases) {
        TSessionServer s;
        s.Set(c.version);
        TSession session(s.Creator(), nullptr);
        if (c.supported) {
            EXPECT_TRUE(session.Login(s.System(), u"alice", kPassword, kApplicationCommand))
                << StringToUtf8(c.version);
            continue;
        }
        try {
            session.Login(s.System(), u"alice", kPassword, kApplicationCommand);
            ADD_FAILURE() << "no error for " << StringToUtf8(c.version);
        } catch (const EClientError& e) {
            // The server's version stands at the end of the message just as it was sent, so for an
            // empty version the text ends after the blank.
            EXPECT_EQ(e.Message(),
                      u"Client application 1.3 reuires server version 1.3. Current "
                      u"server version " +
                          c.version);
            // The error names the check as its origin, not Login, although Login was the method
            // called.
            EXPECT_EQ(e.Class_(), u"TSession");
            EXPECT_EQ(e.Method(), u"CheckServerSupport");
            EXPECT_EQ(e.ErrorCode(), u"-1");
            EXPECT_EQ(e.Severity(), esError);
        }
        EXPECT_FALSE(session.GetLoggedUser()) << StringToUtf8(c.version);
        // The accepted server session is ended at once rather than left open.
        EXPECT_EQ(s.Paths(), (std::vector<String>{u"/login", u"/license/server/info", u"/logout"}))
            << StringToUtf8(c.version);
        // After a refused login there is no user, so this sends nothing and the count stays at
        // three.
        session.Logout();
        EXPECT_EQ(s.server.Requests().size(), 3u);
    }
}

TEST_F(SessionTest, CheckServerVersionComparesMajorMinorBuild) {
    // Parts are compared as numbers, the major first: 1.10.0 is greater than 1.9.0 because 10 > 9,
    // though as text it would sort before it. A server version without a numeric build answers
    // false for each comparison tried, so false from vctSmaller does not mean that the server is
    // new enough.
    struct Case {
        String server;
        std::int32_t major, minor, build;
        TDataRecordVersionCheckType type;
        bool expected;
    } cases[] = {
        {u"1.3.0", 1, 3, 0, vctExactAndGreater, true},
        {u"1.2.9", 1, 3, 0, vctExactAndGreater, false},
        {u"1.2.9", 1, 3, 0, vctSmaller, true},
        {u"1.3.0", 1, 3, 0, vctExact, true},
        {u"1.3.0", 1, 3, 0, vctSmaller, false},
        {u"1.3.0", 1, 3, 0, vctExactAndSmaller, true},
        {u"2.0.0", 1, 9, 9, vctGreater, true},
        {u"1.10.0", 1, 9, 0, vctGreater, true},
        {u"1.3", 1, 3, 0, vctExact, false},
        {u"1.3", 1, 3, 0, vctExactAndGreater, false},
        {u"1.3", 1, 3, 0, vctExactAndSmaller, false},
        {u"1.3", 0, 0, 0, vctGreater, false},
        {u"1.3", 9, 0, 0, vctSmaller, false},
        {u"1.3.x", 1, 3, 0, vctExactAndGreater, false},
        {u"", 0, 0, 0, vctExactAndGreater, false},
    };
    for (const Case& c : cases) {
        // The transport session is logged in already and TSession is merely put on top, so the
        // information request is the only one that the session adds.
        test::TLoggedInSession t;
        t.Answer(u"/license/server/info",
                 TTestAnswer::Success({{u"systemInfo", Variant(InfoText(c.server, u""))}}));
        TSession session(Ref<ISession>(t.session), nullptr);
        EXPECT_EQ(session.CheckServerVersion(c.major, c.minor, c.build, c.type), c.expected)
            << StringToUtf8(c.server) << " " << c.type;
        // The information is fetched once and kept.
        session.GetServerInfoVersion();
        EXPECT_EQ(t.Requests().size(), 1u);
    }
}

TEST_F(SessionTest, LoginWithoutAUserRowAnswersFalseAndChangesNothing) {
    TSessionServer s;
    // Must be set before the login, as the handler decides while answering.
    s.noUserRow = true;
    const String root = Environment().CacheRootDir();
    TSession session(s.Creator(), nullptr);
    // An accepted login without a user is answered with false, not with an exception.
    EXPECT_FALSE(session.Login(s.System(), u"alice", kPassword, kApplicationCommand));
    EXPECT_FALSE(session.GetLoggedUser());
    EXPECT_EQ(Environment().CacheRootDir(), root);
    // The login stops after the first answer: no information is read, and no log-out is sent.
    EXPECT_EQ(s.Paths(), std::vector<String>{u"/login"});
}

TEST_F(SessionTest, RefusedLoginAnswersFalse) {
    TSessionServer s;
    // Takes the place of the handler that the server's constructor set for this path. The answer
    // has no attachments, so the refusal must be noticed before any user row is read.
    s.server.On(u"/login", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"loginSuccess", Variant(false)}});
    });
    TSession session(s.Creator(), nullptr);
    EXPECT_FALSE(session.Login(s.System(), u"alice", kPassword, kApplicationCommand));
    EXPECT_FALSE(session.GetLoggedUser());
}

TEST_F(SessionTest, ServerErrorsOfTheLoginPassThrough) {
    TSessionServer s;
    // Unlike loginSuccess = false, which makes Login answer false, an error answer is raised with
    // the server's own text.
    s.server.On(u"/login", [](const TTestRequest&) {
        return TTestAnswer::Error(u"EServerError", 12, u"Wrong password");
    });
    TSession session(s.Creator(), nullptr);
    EXPECT_EQ(test::RaisedMessage(
                  [&] { session.Login(s.System(), u"alice", kPassword, kApplicationCommand); }),
              u"Wrong password");
}

TEST_F(SessionTest, LogoutTellsTheServerOnlyWhenAUserIsLoggedIn) {
    TSessionServer s;
    TSession session(s.Creator(), nullptr);
    // No user yet, so the log-out has nothing to tell the server.
    session.Logout();
    EXPECT_TRUE(s.server.Requests().empty());

    ASSERT_TRUE(session.Login(s.System(), u"alice", kPassword, kApplicationCommand));
    // This reference keeps the record alive beyond the log-out, so that its count can still be
    // read through the raw pointer.
    Ref<ISessionUser> user = session.GetLoggedUser();
    auto* plain = dynamic_cast<TLoginUser*>(user.get());
    ASSERT_NE(plain, nullptr);
    // The count is 1 although both the session and this test refer to the record: the reference
    // held here is not part of it. The log-out takes it to 0 while the object lives on.
    EXPECT_EQ(plain->StrongCount(), 1);
    session.Logout();
    EXPECT_EQ(plain->StrongCount(), 0);
    EXPECT_FALSE(session.GetLoggedUser());
    // The log-out is the last request and went out while the user was still known.
    EXPECT_EQ(s.Paths().back(), u"/logout");
    // The server information was dropped: the next reader fetches it again.
    const std::size_t before = s.server.Requests().size();
    // The user is gone, so a repeated log-out sends nothing more.
    session.Logout();
    EXPECT_EQ(s.server.Requests().size(), before);
    // The login arguments stay.
    EXPECT_EQ(session.LoginPassword(), kPassword);
}

TEST_F(SessionTest, ReLoginUsesThePasswordAsFirstGiven) {
    TSessionServer s;
    TSession session(s.Creator(), nullptr);
    // The centre's type is used so that the second login can be seen to repeat it.
    ASSERT_TRUE(session.Login(s.System(), u"alice", kPassword, kApplicationCenter));
    // Takes no arguments: system, user, password and type are those kept from Login.
    ASSERT_TRUE(session.ReLogin());
    const auto requests = s.server.Requests();
    std::vector<TTestRequest> logins;
    for (const auto& r : requests)
        if (r.path == u"/login") logins.push_back(r);
    ASSERT_EQ(logins.size(), 2u);
    // The same cipher text as the first time. Had the session kept the enciphered password, it
    // would have been enciphered twice and would differ here.
    EXPECT_EQ(logins[1].Param(u"PWD").AsString(), kPasswordCipher);
    EXPECT_EQ(logins[1].Param(u"APP_TYP").AsString(), u"quor.vane.ac");
    EXPECT_EQ(logins[1].Param(u"NAME").AsString(), u"alice");
    // The old server session is ended before the new login, and the information is read again
    // because the log-out dropped it.
    EXPECT_EQ(s.Paths(), (std::vector<String>{u"/login", u"/license/server/info", u"/logout",
                                              u"/login", u"/license/server/info"}));
}

TEST_F(SessionTest, LanguageComesFromTheUserOrTheEnvironment) {
    {
        TSessionServer s;
        // The server's LANG is empty in this block, so the session takes over the environment's
        // language and leaves it as it was.
        const String before = Environment().ApplicationLanguage();
        TSession session(s.Creator(), nullptr);
        ASSERT_TRUE(session.Login(s.System(), u"alice", kPassword, kApplicationCommand));
        EXPECT_EQ(session.GetLanguage(), before);
        EXPECT_EQ(Environment().ApplicationLanguage(), before);
    }
    {
        TSessionServer s;
        // A language in the user's row wins, and it is written to the environment too, where the
        // whole process sees it.
        s.language = u"de-DE";
        TSession session(s.Creator(), nullptr);
        ASSERT_TRUE(session.Login(s.System(), u"alice", kPassword, kApplicationCommand));
        EXPECT_EQ(session.GetLanguage(), u"de-DE");
        EXPECT_EQ(Environment().ApplicationLanguage(), u"de-DE");
    }
}

TEST_F(SessionTest, LocalizationLoggingStaysOffWhileLoggedIn) {
    TSessionServer s;
    TSession session(s.Creator(), nullptr);
    // Before the login the switch can be set freely.
    session.SetEnableLocalizationLogging(true);
    EXPECT_TRUE(session.GetEnableLocalizationLogging());
    ASSERT_TRUE(session.Login(s.System(), u"alice", kPassword, kApplicationCommand));
    EXPECT_FALSE(session.GetEnableLocalizationLogging());  // the login clears it
    // While a user is logged in, the request is ignored without an error.
    session.SetEnableLocalizationLogging(true);
    EXPECT_FALSE(session.GetEnableLocalizationLogging());
}

TEST_F(SessionTest, ErrorChannelHandsOnAFreshRecord) {
    TSessionServer s;
    std::vector<TErrorData> received;
    // Copies each record, so the fields can be checked after Error has returned.
    auto callback = Make<TErrorCallback>([&](TErrorData* e) { received.push_back(*e); });
    TSession session(s.Creator(), callback);
    // Kinds 0 and 1 ask for up to five frames, kind 2 for none. With no script running, all three
    // give the same empty position.
    struct Case {
        std::int32_t kind;
        std::int32_t depth;
    } cases[] = {{0, 5}, {1, 5}, {2, 0}};
    for (const Case& c : cases) {
        // Each case must deliver exactly one record, so those of the case before are removed.
        received.clear();
        session.Error(c.kind, u"Something happened", Variant(u"h"), c.depth);
        ASSERT_EQ(received.size(), 1u);
        const TErrorData& e = received[0];
        EXPECT_EQ(e._kind, c.kind);
        EXPECT_EQ(e._error, u"Something happened");
        EXPECT_EQ(e._action_handler.AsString(), u"h");
        // Without a running script there are no frames and no position.
        EXPECT_EQ(e._line, -1);
        EXPECT_EQ(e._column, -1);
        EXPECT_EQ(e._call_stack_size(), 0);
        EXPECT_EQ(e._source_url, u"");
    }
    TSession silent(s.Creator(), nullptr);
    silent.Error(2, u"nobody listens", Variant(), 3);  // no callback: nothing happens
}

TEST_F(SessionTest, ServerMessagesReachTheFacadeHandler) {
    TSessionServer s;
    TSession session(s.Creator(), nullptr);
    std::vector<String> texts;
    auto message = Make<TServerMessage>(100001u, u"session ended");
    // Without a handler the message is dropped.
    session.GetOp()->GetEventDispatcher()->DoServerMessage(Ref<IServerMessage>(message));
    // Takes effect for messages from now on: the single text at the end shows that the one sent
    // earlier was not kept for a later handler.
    session.SetOnServerMessage(
        [&](const Ref<IServerMessage>& m) { texts.push_back(m->Message()); });
    // The same message goes through the same dispatcher again; only the handler makes the
    // difference.
    session.GetOp()->GetEventDispatcher()->DoServerMessage(Ref<IServerMessage>(message));
    EXPECT_EQ(texts, std::vector<String>{u"session ended"});
}

TEST_F(SessionTest, CloneRunsOnAFreshTransportSession) {
    TSessionServer s;
    int made = 0;
    // Counts its calls, so that the number of transport sessions made can be checked. It refers to
    // the local counter, which must outlive every session holding the creator.
    TSessionCreator creator = [&] {
        ++made;
        return Ref<ISession>(Make<TClientSession>(FastOptions()));
    };
    TSession session(creator, nullptr);
    TObject client;
    session.SetClient(&client);
    ASSERT_TRUE(session.Login(s.System(), u"alice", kPassword, kApplicationCommand));
    std::unique_ptr<TSession> clone = session.Clone();
    // One for the session itself and one for its clone.
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(clone->IsClone());
    EXPECT_NE(clone->GetOp().get(), session.GetOp().get());
    // The client pointer is carried over to the clone, whereas the logged-in user is not: the
    // clone has to log in for itself.
    EXPECT_EQ(clone->GetClient(), &client);
    EXPECT_FALSE(clone->GetLoggedUser());
    ASSERT_TRUE(clone->Login(s.System(), u"alice", kPassword, kApplicationCenter));
    // A script-made session moves the process-wide cache root to the system's folder.
    EXPECT_EQ(Environment().CacheRootDir(), Environment().CacheRootDirDefault() + u"QSys/");
    // Two handshakes for two logins show that the clone does not share its parent's connection.
    EXPECT_EQ(s.server.Handshakes().size(), 2u);
    // A clone keeps its parent's creator: it can be cloned in turn, on a transport of its own,
    // sharing the same engine.
    std::unique_ptr<TSession> second = clone->Clone();
    // The creator was called again by the clone, so it had been handed on with it.
    EXPECT_EQ(made, 3);
    EXPECT_TRUE(second->IsClone());
    // The engine is the same one through both generations, while the transport session is new each
    // time.
    EXPECT_EQ(second->GetJSEngine(), session.GetJSEngine());
    EXPECT_NE(second->GetOp().get(), clone->GetOp().get());
    // A session built on a transport session alone has no creator and cannot be cloned.
    TSession bare(Ref<ISession>(Make<TClientSession>(FastOptions())), nullptr);
    // The call raises instead of handing back a null pointer.
    EXPECT_THROW(bare.Clone(), EClientError);
}

// ---- server operations ---------------------------------------------------------------------

// A session logged in as `user` whose groups contain `group`.
struct TOperations {
    // Declared before the session and so destroyed after it, which leaves the server there for
    // whatever the session still sends at its end.
    TSessionServer s;
    std::unique_ptr<TSession> session;
    TOperations(const String& user, const String& group) {
        // The login handler reads the group, so it must be set before the session logs in.
        s.group = group;
        session = std::make_unique<TSession>(s.Creator(), nullptr);
        // A fatal ASSERT cannot be used in a constructor. When this fails the object still exists,
        // but After then lacks the requests it counts on.
        EXPECT_TRUE(session->Login(s.System(), user, kPassword, kApplicationCommand));
    }
    // What the session sent beyond its login. It cuts off the first two requests without looking
    // at them, so the login in the constructor must have succeeded.
    std::vector<TTestRequest> After() const {
        auto all = s.server.Requests();
        all.erase(all.begin(), all.begin() + 2);  // login and server information
        return all;
    }
};

TEST_F(SessionTest, AdministratorOperationsForOtherUsersSendNothing) {
    TOperations op(u"alice", u"G7");
    // The group G7 gives no special rights, so the readers answer none quietly, while the password
    // reset below raises.
    EXPECT_FALSE(op.session->GetAdministrationUser());
    EXPECT_FALSE(op.session->GetLoggedUsers());
    EXPECT_FALSE(op.session->GetLockedRecords());
    try {
        op.session->GranteeResetPassword(u"U2", u"new");
        ADD_FAILURE() << "reset allowed";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Message(), u"Only administrators can resset user passwords!");
        // The error names ResetPassword, not the method called here, and it is a warning where the
        // failed version check is an error.
        EXPECT_EQ(e.Method(), u"ResetPassword");
        EXPECT_EQ(e.Severity(), esWarning);
    }
    // The refusals happen in the client: the server is never asked.
    EXPECT_TRUE(op.After().empty());
}

TEST_F(SessionTest, NobodyLoggedInIsNoAdministrator) {
    TSessionServer s;
    TSession session(s.Creator(), nullptr);
    // A missing user is treated like one without rights: an empty answer from the reader and an
    // exception from the reset, with no request for either.
    EXPECT_FALSE(session.GetLoggedUsers());
    EXPECT_THROW(session.GranteeResetPassword(u"U2", u"x"), EClientError);
    EXPECT_TRUE(s.server.Requests().empty());
}

TEST_F(SessionTest, AdministratorsResetPasswordsEnciphered) {
    // Two ways to be an administrator: alice by her group alone, and the user named Root although
    // G7 is an ordinary group.
    for (const auto& who : {std::make_pair(String(u"alice"), String(kAdministrators)),
                            std::make_pair(String(u"Root"), String(u"G7"))}) {
        TOperations op(who.first, who.second);
        // Added after the login, as the handler is needed only for the operation itself.
        op.s.server.On(u"/grantee/password/reset",
                       [](const TTestRequest&) { return TTestAnswer::Success(); });
        ASSERT_TRUE(op.session->GetAdministrationUser()) << StringToUtf8(who.first);
        op.session->GranteeResetPassword(u"U2", kPassword);
        const auto after = op.After();
        // The rights are decided from what the login brought; no request is spent on asking for
        // them.
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].path, u"/grantee/password/reset");
        EXPECT_EQ(after[0].Param(u"PWD").AsString(), kPasswordCipher);
    }
}

TEST_F(SessionTest, ChangePasswordEnciphersBothPasswords) {
    TOperations op(u"alice", u"G7");
    op.s.server.On(u"/grantee/password/change",
                   [](const TTestRequest&) { return TTestAnswer::Success(); });
    op.session->GranteeChangePassword(u"U1", kPassword, kPassword);
    const auto after = op.After();
    ASSERT_EQ(after.size(), 1u);
    // The same password is given as old and new, so both parameters must show the same cipher text
    // and neither may hold the plain one.
    EXPECT_EQ(after[0].Param(u"PWD").AsString(), kPasswordCipher);
    EXPECT_EQ(after[0].Param(u"OLD_PWD").AsString(), kPasswordCipher);
}

TEST_F(SessionTest, StoragesOfNoClassAskWithAnEmptyIdentifier) {
    TOperations op(u"alice", u"G7");
    op.s.server.On(u"/storage/read", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.attachments = {test::OneRecordSet({u"NAME"}, {u"main"})};
        return a;
    });
    // The overload without a class sends no parameter at all, while a null class still sends CLS
    // with an empty value. The server can thus tell the two requests apart.
    Ref<IData> all = op.session->StoragesRead();
    Ref<IData> none = op.session->StoragesRead(Ref<IDataClass>());
    ASSERT_TRUE(all && none);
    EXPECT_EQ(none->GetValueByName(0, u"NAME").AsString(), u"main");
    const auto after = op.After();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0].params.empty());
    // The parameter names are compared as a whole, so nothing but CLS may be sent.
    ASSERT_EQ(test::ParamNames(after[1]), std::vector<String>{u"CLS"});
    EXPECT_EQ(after[1].Param(u"CLS").AsString(), u"");
}

TEST_F(SessionTest, ServerErrorsOfOperationsPassThroughUnchanged) {
    TOperations op(u"alice", u"G7");
    op.s.server.On(u"/generator/read", [](const TTestRequest&) {
        return TTestAnswer::Error(u"EServerError", 7, u"No generators here");
    });
    // The text arrives exactly as the server gave it, with nothing added by the session.
    EXPECT_EQ(test::RaisedMessage([&] { op.session->GeneratorsRead(); }), u"No generators here");
}

// A data class known by its identifier.
class TIdClass : public test::TFakeDataClass {
  public:
    TIdClass() : TFakeDataClass(u"CLS1", u"") {}
    // The session sends this identifier as the ID parameter of the metadata request.
    String GetID() override { return u"C-1"; }
};

TEST_F(SessionTest, ClassDefinitionsTravelAsStreamOnAddAndEditButAsTextForMetadata) {
    TOperations op(u"alice", u"G7");
    // All four operations get a plain success, since only the parameters they send matter here.
    for (const char16_t* path :
         {u"/dataclass/add", u"/dataclass/edit", u"/dataclass/metadata/set", u"/dataclass/script"})
        op.s.server.On(path, [](const TTestRequest&) { return TTestAnswer::Success(); });
    TClassDefinition definition;
    definition.SetName(u"INVOICE");
    const String layout = u"layout(\u00e9);";  // "é" goes as the two UTF-8 bytes C3 A9
    const String script = u"go(\u20ac)";       // "€" as E2 82 AC
    // The four calls below arrive in this order, so after[0] is the add, after[1] the edit,
    // after[2] the metadata and after[3] the script.
    op.session->DataClassAdd(nullptr, u"C-1", nullptr, &definition, layout, script, nullptr,
                             nullptr);
    op.session->DataClassEdit(nullptr, u"C-1", u"V-1", nullptr, &definition, layout, script,
                              nullptr, true, nullptr);
    Ref<IDataClass> cls(Make<TIdClass>());
    op.session->DataClassSetMetadata(nullptr, cls, &definition, layout, script);
    op.session->DataClassSaveScript(nullptr, cls, script);

    const auto after = op.After();
    ASSERT_EQ(after.size(), 4u);
    // Add and edit send the definition, the layout and the script as byte arrays.
    for (int i : {0, 1}) {
        const Bytes sent = TVarUtils::VariantArrayToBytes(after[i].Param(u"definition"));
        TClassDefinition back;
        TMemoryStream in(sent);
        // Loading the bytes into a new definition checks the stream's content without tying the
        // test to its exact layout.
        back.LoadFromStream(in);
        EXPECT_EQ(back.GetName(), u"INVOICE") << i;
        // The accented letter must arrive as its two UTF-8 bytes, so the text was encoded and not
        // cut to one byte per character.
        EXPECT_EQ(TVarUtils::VariantArrayToBytes(after[i].Param(u"layout")), "layout(\xC3\xA9);");
        EXPECT_EQ(TVarUtils::VariantArrayToBytes(after[i].Param(u"SCRIPT")), "go(\xE2\x82\xAC)");
    }
    // The edit also names the version it applies to, taken from the third argument.
    EXPECT_EQ(after[1].Param(u"VER").AsString(), u"V-1");
    // Metadata: the definition's text form, read back into a definition.
    const Variant text = after[2].Param(u"definition");
    ASSERT_TRUE(text.IsText()) << "the definition went as a stream";
    TClassDefinition back;
    back.FromString(text.AsString());
    EXPECT_EQ(back.GetName(), u"INVOICE");
    // In the metadata request the layout is a text like the definition, not a byte array as in the
    // add and the edit.
    EXPECT_EQ(after[2].Param(u"layout").AsString(), layout);
    EXPECT_EQ(after[2].Param(u"ID").AsString(), u"C-1");
    // Saving the script alone uses bytes again, encoded as in the first two requests.
    EXPECT_EQ(TVarUtils::VariantArrayToBytes(after[3].Param(u"SCRIPT")), "go(\xE2\x82\xAC)");
}

TEST_F(SessionTest, AdministratorsReadLoggedUsersAndLocks) {
    // Membership in the administrators' group opens the two readers that answer none for other
    // users.
    TOperations op(u"alice", kAdministrators);
    op.s.server.On(u"/stats/loggedusers", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"users", Variant(u"[]")}});
    });
    op.s.server.On(u"/stats/lockedrecords", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"locks", Variant(u"[]")}});
    });
    // How the answers read is the transport's business; here only the requests count.
    try {
        op.session->GetLoggedUsers();
    } catch (const Exception&) {
    }
    try {
        op.session->GetLockedRecords();
    } catch (const Exception&) {
    }
    std::vector<String> paths;
    for (const auto& r : op.After()) paths.push_back(r.path);
    // Each call reached the server with one request of its own, so neither was held back by the
    // check of rights.
    EXPECT_EQ(paths, (std::vector<String>{u"/stats/loggedusers", u"/stats/lockedrecords"}));
}

TEST_F(SessionTest, MembershipReadsNameTheGranteeByIdentifierAndDistinguishedName) {
    TOperations op(u"alice", u"G7");
    // Both paths share one answer, a single group identifier.
    for (const char16_t* path : {u"/grantee/members", u"/grantee/memberof"})
        op.s.server.On(path, [](const TTestRequest&) {
            TTestAnswer a = TTestAnswer::Success();
            a.attachments = {test::OneRecordSet({u"ID"}, {u"G1"})};
            return a;
        });
    // The record from the login serves as the grantee; its identifier is the U1 of the server's
    // user row.
    Ref<IGrantee> user(op.session->GetLoggedUser());
    // The login row brings no distinguished name, so it is set here to have something to look for.
    user->SetDistinguishedName(u"cn=alice");
    // An exception while the answer is read is let go, since the request has been recorded by then
    // and only its parameters are checked.
    try {
        op.session->GranteeMembersRead(user);
    } catch (const Exception&) {
    }
    try {
        op.session->GranteeMemberOfRead(user);
    } catch (const Exception&) {
    }
    const auto after = op.After();
    ASSERT_EQ(after.size(), 2u);
    for (const auto& r : after) {
        // Only the values are searched, so the check does not depend on what the parameters are
        // called.
        bool hasId = false;
        for (const auto& p : r.params)
            if (p.second.AsString() == u"U1") hasId = true;
        EXPECT_TRUE(hasId) << StringToUtf8(r.path);
        bool hasDn = false;
        for (const auto& p : r.params)
            if (p.second.AsString() == u"cn=alice") hasDn = true;
        EXPECT_TRUE(hasDn) << StringToUtf8(r.path);
    }
    // A null grantee is refused with an exception and not sent as an empty identifier.
    EXPECT_THROW(op.session->GranteeMembersRead(nullptr), EClientError);
}

// A socket session whose saved-search requests are answered here: the stored definition is
// written into the caller's stream on reads and recorded on writes.
class TSearchSession : public TClientSession {
  public:
    TSearchSession() : TClientSession(FastOptions()) {}
    std::string stored;  // what a read answers
    std::vector<std::string> written;
    int nullStreams = 0;
    // With nothing stored, the stream is left untouched, so the session gets back an empty one.
    void SearchGetDefinition(const String&, TStream* AQueries) override {
        if (!stored.empty()) AQueries->WriteBytes(stored);
    }
    void SearchSetDefinition(const String&, TStream* AQueries) override { Record(AQueries); }
    void SearchAdd(const String&, const Ref<IParameters>&, TStream* AQueries) override {
        Record(AQueries);
    }
    void SearchEdit(const String&, const Ref<IParameters>&, TStream* AQueries) override {
        Record(AQueries);
    }

  private:
    // Reads from the current position to the end, so the stream must arrive at its start: for the
    // five bytes of q1;q2, position 0 records them all, while position 5 would record an empty
    // text. A null stream is counted and not read.
    void Record(TStream* AQueries) {
        if (!AQueries) {
            ++nullStreams;
            return;
        }
        written.push_back(AQueries->ReadBytes(AQueries->Size() - AQueries->Position()));
    }
};

// Queries kept as "a;b" in their stream.
class TQueries : public ISearchQueriesStream {
  public:
    std::string entries;
    // Tells a call of Clear from loading an empty text, since both leave entries empty.
    bool cleared = false;
    void SaveToStream(TStream& AStream) override { AStream.WriteBytes(entries); }
    // Takes what lies behind the current position; a stream that was not set back to its start
    // would load as empty.
    void LoadFromStream(TStream& AStream) override {
        entries = AStream.ReadBytes(AStream.Size() - AStream.Position());
    }
    void Clear() override {
        entries.clear();
        cleared = true;
    }
};

TEST_F(SessionTest, SavedSearchDefinitionsGoThroughMemoryStreams) {
    // Kept under its own type, so that the recorded texts can be read while the session uses it as
    // a plain transport session.
    auto op = Make<TSearchSession>();
    TSession session(Ref<ISession>(op), nullptr);
    TQueries queries;
    queries.entries = "a;b";
    // An empty stored definition clears queries that held entries.
    session.SearchGetDefinition(u"S1", &queries);
    // The flag proves that Clear was called and that the empty stream was not loaded.
    EXPECT_TRUE(queries.cleared);
    EXPECT_EQ(queries.entries, "");
    // Any other is loaded from its start.
    op->stored = "x;y";
    session.SearchGetDefinition(u"S1", &queries);
    EXPECT_EQ(queries.entries, "x;y");

    // Set, add and edit each hand the same text on; writing it out leaves the queries unchanged
    // for the next call.
    queries.entries = "q1;q2";
    session.SearchSetDefinition(u"S1", &queries);
    session.SearchAdd(u"S2", nullptr, &queries);
    session.SearchEdit(u"S2", nullptr, &queries);
    EXPECT_EQ(op->written, (std::vector<std::string>{"q1;q2", "q1;q2", "q1;q2"}));
    // No queries: no stream at all.
    session.SearchSetDefinition(u"S1", nullptr);
    // The null reaches the transport session as it is, so no definition can be told from an empty
    // one.
    EXPECT_EQ(op->nullStreams, 1);
}

// A socket session that records the transaction each class-definition operation receives.
class TTransactionSession : public TClientSession {
  public:
    TTransactionSession() : TClientSession(FastOptions()) {}
    // Used for comparing addresses only. A transaction supplied by the session may be gone after
    // the call, so these pointers must not be followed.
    std::vector<ITransaction*> seen;
    void DataClassDelete(const Ref<ITransaction>& ATransaction, const String&, const String&,
                         const Ref<ILogAttributes>&) override {
        seen.push_back(ATransaction.get());
    }
    // Answers none; the test looks only at the transaction that came in.
    Ref<IClassMetadatas> DataClassGetMetadata(const Ref<ITransaction>& ATransaction,
                                              const Ref<IDataClass>&, double) override {
        seen.push_back(ATransaction.get());
        return nullptr;
    }
    void DataClassSetMetadata(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>&,
                              const String&, const String&, const String&) override {
        seen.push_back(ATransaction.get());
    }
    Ref<IData> DataClassDependencysRead(const Ref<ITransaction>& ATransaction,
                                        const Ref<IDataClass>&, TDependencyRelation) override {
        seen.push_back(ATransaction.get());
        return nullptr;
    }
};

TEST_F(SessionTest, ClassOperationsSupplyATransactionWhereNoneIsGiven) {
    auto op = Make<TTransactionSession>();
    TSession session(Ref<ISession>(op), nullptr);
    // Held until the end of the test, so its address cannot be taken by a transaction that the
    // session supplies later.
    Ref<ITransaction> mine = session.AcquireTransaction();
    Ref<IDataClass> cls(Make<TIdClass>());
    // Each call adds one entry, so the index into seen is the position of the call: 0 and 1 are
    // the deletes, 2 and 3 the metadata reads, 4 the metadata write, 5 the dependencies.
    session.DataClassDelete(nullptr, u"C-1", u"CLS1", nullptr);
    session.DataClassDelete(mine, u"C-1", u"CLS1", nullptr);
    session.DataClassGetMetadata(nullptr, cls, 0);
    session.DataClassGetMetadata(mine, cls, 0);
    session.DataClassSetMetadata(nullptr, cls, nullptr, u"", u"");
    // This method has no transaction parameter, so the session has to supply one in every case.
    session.DataClassDependencysRead(cls, TDependencyRelation(0));
    ASSERT_EQ(op->seen.size(), 6u);
    EXPECT_NE(op->seen[0], nullptr);
    // The delete got a transaction made for it, not the one that happened to be open in the test.
    EXPECT_NE(op->seen[0], mine.get());
    EXPECT_EQ(op->seen[1], mine.get());
    EXPECT_NE(op->seen[2], nullptr);
    EXPECT_EQ(op->seen[3], mine.get());
    EXPECT_EQ(op->seen[4], nullptr);  // metadata is written in the transaction given, even none
    EXPECT_NE(op->seen[5], nullptr);
    // A supplied transaction is new and not started.
    EXPECT_EQ(session.AcquireTransaction()->ID(), 0);
}

// A global script function "report(kind)" that raises the session's error channel from inside
// the running script.
void ReportEntry(Tv8CallbackInfo info, void* contextData, void* data) {
    // The pointer is the one put into Tv8FunctionData._data when the function was registered.
    auto* session = static_cast<TSession*>(data);
    auto* context = static_cast<Tv8Context*>(contextData);
    std::int32_t kind = 0;
    // The value points at kind and is marked as a 32-bit integer, so fetching argument 0 writes
    // the number straight into that variable.
    Tv8Value arg;
    arg._v8VType = V8_TYPE_INT32;
    arg._v8VPtr = &kind;
    v8_function_argument_get(context->Engine()->Isolate(), context->Handle(), info, 0, &arg);
    // The script is still on the stack at this point, which is what gives the error its frames; at
    // most five are asked for.
    session->Error(kind, u"from script", Variant(), 5);
}

TEST_F(SessionTest, ErrorsRaisedInsideARunningScriptCarryItsFrames) {
    TSessionServer s;
    std::vector<TErrorData> received;
    auto callback = Make<TErrorCallback>([&](TErrorData* e) { received.push_back(*e); });
    TSession session(s.Creator(), callback);
    auto engine = Make<Tv8Engine>(&session);
    Tv8FunctionData data;
    data._name = u"report";
    data._func = &ReportEntry;
    data._data = &session;
    Tv8FunctionTemplate fn = v8_function_template_new(engine->Isolate(), &data);
    // The function has to be in the global template before NewContext runs, because a context
    // takes its globals from the template when it is made.
    v8_global_add_function(engine->Isolate(), engine->GlobalTemplate(), u"report", fn);
    // The reference is moved into the session on the next line and empty afterwards; the raw
    // pointer is valid as long as the session keeps the engine.
    Tv8Engine* raw = engine.get();
    session.SetJSEngine(std::move(engine));
    session.SetJSContext(raw->NewContext(false, {}));
    ASSERT_NE(session.GetJSContext(), nullptr);

    session.GetJSContext()->Eval(u"/x/caller.js",
                                 u"function f(k) {\n  report(k);\n}\nf(1);\nf(0);\n");
    // One record for f(1) and one for f(0), in the order of the calls.
    ASSERT_EQ(received.size(), 2u);
    const TErrorData& warning = received[0];
    EXPECT_EQ(warning._kind, 1);
    // Five frames were allowed but only two exist, so the depth is a limit and not a fixed size.
    EXPECT_EQ(warning._call_stack_size(), 2);  // f and the script body
    EXPECT_EQ(warning._source_url, u"/x/caller.js");
    EXPECT_EQ(warning._source_line, warning._call_stack[0]._source_line);
    EXPECT_EQ(warning._line, 2);
    EXPECT_EQ(warning._line, warning._call_stack[0]._line);
    EXPECT_EQ(warning._column, warning._call_stack[0]._column);
    EXPECT_GE(warning._line, 1);
    // Information never carries frames, even inside a script.
    const TErrorData& information = received[1];
    // The same depth of five was asked for, so it is the kind 0 alone that leaves out the frames.
    EXPECT_EQ(information._kind, 0);
    EXPECT_EQ(information._call_stack_size(), 0);
    EXPECT_EQ(information._line, -1);

    // The template has made its function already; it must go while the isolate lives.
    v8_class_template_free(fn);
    // Logging out destroys the context before the engine.
    session.Logout();
    // The log-out leaves neither pointer behind, so nothing can reach the destroyed context or
    // engine through the session.
    EXPECT_EQ(session.GetJSContext(), nullptr);
    EXPECT_EQ(session.GetJSEngine(), nullptr);
}

}  // namespace
}  // namespace qz
