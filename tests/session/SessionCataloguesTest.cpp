// The session's catalogues over fake lists: guards, set-up, opening and cache exclusion per slot,
// a failed open retried, the check-outs refusal, and the release order after Logout.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Client/Session/Session.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/ClientSession.h"
#include "tests/support/FakeCatalogues.h"
#include "tests/support/FastConnectionOptions.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/LoggedInSession.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TCatalogueDataClass;
using test::TFakeCatalogue;
using test::TFakeDataClasses;
using test::TTestAnswer;
using test::TTestRequest;
using TLog = std::vector<std::string>;

// Indexed by the numeric value of TCatalogueSlot: InstallFakes takes kSlotNames[i] for slot i, so
// the order must follow the enum with one name per slot. The names also serve as keys of made_ and
// failOpens_ and as prefixes of the log lines.
const char* const kSlotNames[] = {
    "icons",      "certificates", "signers",  "converters",     "viewers",          "checkouts",
    "generators", "templates",    "links",    "localizations",  "classes",          "users",
    "grantees",   "groups",       "storages", "class storages", "class of classes",
};

// The groups of the login answer: two rows of ID and NAME.
Bytes TwoGroups() {
    // SetValue takes row, then column. The identifiers G1 and G2 come back in the certificates'
    // filter "OUSR=U1 or OUSR=G1 or OUSR=G2".
    auto data = Make<TData>();
    data->SetFields({u"ID", u"NAME"});
    data->SetValue(0, 0, Variant(String(u"G1")));
    data->SetValue(0, 1, Variant(String(u"First")));
    data->SetValue(1, 0, Variant(String(u"G2")));
    data->SetValue(1, 1, Variant(String(u"Second")));
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

using test::FastOptions;

// Fixture with a scripted server, a log shared by all fakes, and a maker installed for each slot.
// Tests log in themselves, so they can change the language or the makers beforehand.
class SessionCataloguesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A login moves the process-wide cache root and may change the language, so both are kept
        // for TearDown to put back.
        savedRoot_ = Environment().CacheRootDir();
        savedLanguage_ = Environment().ApplicationLanguage();
        // The handler reads language_ when the request arrives, so a test may still change it up
        // to its login.
        server_.On(u"/login", [this](const TTestRequest&) {
            TTestAnswer a =
                TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(3)}});
            // The order counts: the user's row comes first, the groups second.
            a.attachments = {
                test::OneRecordSet({u"ID", u"NAME", u"LANG"}, {u"U1", u"anna", language_}),
                TwoGroups()};
            return a;
        });
        // The login checks the server's version; 1.3.0 passes.
        server_.On(u"/license/server/info", [](const TTestRequest&) {
            return TTestAnswer::Success(
                {{u"systemInfo", Variant(u"[{\"name\":\"serverVersion\",\"value\":\"1.3.0\"}]")}});
        });
        server_.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
        // The tests and the maker share this one list, so a class added later is seen by a session
        // that has already loaded its data classes.
        classes_ = Make<TFakeDataClasses>("classes", &log_);
        InstallFakes();
    }
    void TearDown() override {
        // The session goes first, while the server and the fakes' log still exist. The makers are
        // then taken out because they capture this fixture and would otherwise point to a
        // destroyed object.
        session_.reset();
        InstallSessionLayers({});
        Environment().SetCacheRootDir(savedRoot_);
        Environment().SetApplicationLanguage(savedLanguage_);
    }

    // Every slot gets a fake named after it; the data classes slot the shared list.
    void InstallFakes() {
        TSessionLayers layers;
        for (std::int32_t i = 0; i < kCatalogueSlotCount; ++i) {
            const auto slot = static_cast<TCatalogueSlot>(i);
            // The slot and index are captured by value, since the maker runs long after the loop
            // has ended. Each run is counted in made_, which tells a stored list from one made
            // again.
            layers.Catalogues[static_cast<std::size_t>(i)] = [this, slot, i](TSession&) {
                ++made_[kSlotNames[i]];
                if (slot == TCatalogueSlot::DataClasses) return Ref<ICatalogueList>(classes_);
                Ref<TFakeCatalogue> list = Make<TFakeCatalogue>(kSlotNames[i], &log_);
                // A planned failure passes to this one fake and the count is zeroed: with
                // failOpens_["users"] = 1 the first list gets 1 and the list made by the next
                // access gets 0.
                list->failOpens = failOpens_[kSlotNames[i]];
                failOpens_[kSlotNames[i]] = 0;
                // Read when the maker runs, thus after the login has moved the cache root; the
                // exclusion check builds the same path.
                list->cacheDir = Environment().CacheRootDir() + Ascii(kSlotNames[i]) + u"/";
                return Ref<ICatalogueList>(list);
            };
        }
        InstallSessionLayers(std::move(layers));
    }

    // A failed ASSERT_TRUE in here leaves only this helper, not the calling test. The log is
    // emptied at the end so that tests see only what happens after the login.
    void LogIn() {
        session_ = std::make_unique<TSession>(
            [] { return Ref<ISession>(Make<TClientSession>(FastOptions())); }, nullptr);
        ASSERT_TRUE(session_->Login(u"127.0.0.1:" + Ascii(std::to_string(server_.Port())), u"anna",
                                    u"pw", kApplicationCommand));
        log_.clear();
    }

    // The one name is passed for both arguments of the fake class.
    void AddClass(const String& name) {
        classes_->classes.push_back(Make<TCatalogueDataClass>(name, name));
    }

    // The log lines of one fake.
    TLog Of(const std::string& name) const {
        // rfind with position 0 matches only at the start of a line, so "storages" does not pick
        // up "class storages open". The prefix is cut off: "icons open" gives "open".
        TLog lines;
        for (const std::string& line : log_)
            if (line.rfind(name + " ", 0) == 0) lines.push_back(line.substr(name.size() + 1));
        return lines;
    }

    test::TTestProtocolServer server_{test::TTestServerMode::Plain};
    // Declared before the lists and the session, and so destroyed after them: the fakes hold its
    // address and write to it as they are released.
    TLog log_;
    Ref<TFakeDataClasses> classes_;
    std::map<std::string, int> made_;
    // Failures planned for the next list of that name; the maker takes them over and resets the
    // entry.
    std::map<std::string, int> failOpens_;
    String language_ = u"de-AT";
    std::unique_ptr<TSession> session_;
    String savedRoot_, savedLanguage_;
};

TEST_F(SessionCataloguesTest, EachSlotIsSetUpOpenedAndExcludedFromCleaningAsItsRowSays) {
    // Guarded slots answer a list only when their class is visible, so the classes must be there
    // before the table is run.
    for (const char16_t* name : {u"SYS$ICON", u"SYS$CERT", u"SYS$VIEWER", u"SYS$NEWFILE",
                                 u"SYS$LINKDEST", u"SYS$CHECKOUT"})
        AddClass(name);
    LogIn();
    // One row per slot: the exact log lines of the first access, in order, and whether the list's
    // folder is excluded from cache cleaning. Empty calls mean that the list is handed out without
    // being set up or opened by the session.
    struct TCase {
        TCatalogueSlot slot;
        const char* name;
        TLog calls;
        bool excluded;
    } cases[] = {
        {TCatalogueSlot::Icons, "icons", {"sort NAME asc", "open", "after open"}, true},
        {TCatalogueSlot::Certificates,
         "certificates",
         {"where OUSR=U1 or OUSR=G1 or OUSR=G2", "open", "after open"},
         true},
        {TCatalogueSlot::Signers,
         "signers",
         {"where PARENT=00000000000000000000000000100035", "open", "after open"},
         true},
        {TCatalogueSlot::Converters,
         "converters",
         {"where PARENT=00000000000000000000000000100036", "security off", "read-only", "open",
          "after open"},
         true},
        {TCatalogueSlot::FileViewers, "viewers", {"security off", "open", "after open"}, true},
        {TCatalogueSlot::CheckOuts, "checkouts", {}, false},
        {TCatalogueSlot::SystemGenerators, "generators", {"open", "after open"}, true},
        {TCatalogueSlot::NewFileTemplates, "templates", {"open", "after open"}, true},
        {TCatalogueSlot::LinkDestinations, "links", {"open", "after open"}, false},
        {TCatalogueSlot::Localizations,
         "localizations",
         {"where LANG=de-AT", "sort TEXTOBJ asc", "open", "after open"},
         false},
        {TCatalogueSlot::Users, "users", {"open", "after open", "strong"}, false},
        {TCatalogueSlot::Grantees, "grantees", {"open", "after open", "strong"}, false},
        {TCatalogueSlot::Groups, "groups", {"open", "after open", "strong"}, false},
        {TCatalogueSlot::Storages, "storages", {"open", "after open"}, false},
        {TCatalogueSlot::DataClassStorages, "class storages", {"open", "after open"}, false},
        {TCatalogueSlot::ChickenEggDataClass, "class of classes", {}, false},
    };
    for (const TCase& c : cases) {
        Ref<ICatalogueList> list = session_->GetCatalogue(c.slot);
        ASSERT_TRUE(list) << c.name;
        // Compared before the slot is asked again, so the lines stem from the first access alone.
        EXPECT_EQ(Of(c.name), c.calls) << c.name;
        const String dir = Environment().CacheRootDir() + Ascii(c.name) + u"/";
        EXPECT_EQ(Cache().IsExcluded(dir), c.excluded) << c.name;
        // Made once, and answered as stored afterwards.
        EXPECT_EQ(session_->GetCatalogue(c.slot).get(), list.get()) << c.name;
        EXPECT_EQ(made_[c.name], 1) << c.name;
    }
    // The data classes were opened once, first, for the guards.
    EXPECT_EQ(made_["classes"], 1);
}

TEST_F(SessionCataloguesTest, AGuardedSlotAnswersNoneWhileItsClassIsNotVisibleAndLooksAgain) {
    LogIn();
    // Neither call finds SYS$ICON, so the maker of the icons is not run. The refusal is not
    // remembered either, as the access after AddClass shows.
    EXPECT_FALSE(session_->GetIcons());
    EXPECT_FALSE(session_->GetIcons());
    EXPECT_EQ(made_["icons"], 0);
    EXPECT_EQ(made_["classes"], 1) << "the first guarded call loads the data classes";
    EXPECT_EQ(Of("classes"), (TLog{"open", "after open"}));
    // Added to the list the session has already loaded; no new login is needed for the guard to
    // find it.
    AddClass(u"SYS$ICON");
    ASSERT_TRUE(session_->GetIcons());
    EXPECT_EQ(made_["icons"], 1);
}

TEST_F(SessionCataloguesTest, CheckOutsWithoutTheirClassRaiseAndKeepNothing) {
    LogIn();
    // Unlike the icons, which answer none without their class, the check-outs raise an error.
    try {
        session_->GetCheckOuts();
        FAIL() << "no exception";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Message(), u"SYS$CHECKOUT data class does not exist in the system!");
    }
    EXPECT_FALSE(session_->PeekCatalogue(TCatalogueSlot::CheckOuts));
}

TEST_F(SessionCataloguesTest, LocalizationsNeedALanguage) {
    // Both sources of a language are emptied before the login, because a user without one falls
    // back on the environment's.
    language_ = u"";
    Environment().SetApplicationLanguage(u"");
    LogIn();
    EXPECT_FALSE(session_->GetLocalizations());
    EXPECT_EQ(made_["localizations"], 0);
}

TEST_F(SessionCataloguesTest, AFailedOpenEmptiesTheSlotSoTheNextAccessTriesAgain) {
    LogIn();
    failOpens_["users"] = 1;
    // The server's error reaches the caller as it is; it is not turned into an empty answer.
    EXPECT_THROW(session_->GetUsers(), EServerError);
    // Peeking only looks at what is stored. If it made a list, the count of two below would be
    // three.
    EXPECT_FALSE(session_->PeekCatalogue(TCatalogueSlot::Users));
    ASSERT_TRUE(session_->GetUsers());
    EXPECT_EQ(made_["users"], 2);
    // The failed list is released straight after its "open", before the second one opens, and it
    // never reaches "after open" or "strong".
    EXPECT_EQ(Of("users"), (TLog{"open", "released", "open", "after open", "strong"}));
}

TEST_F(SessionCataloguesTest, ASlotWithoutAMakerAnswersNone) {
    // Replaces the makers that SetUp installed. With none, even the guarded icons answer none and
    // raise nothing.
    InstallSessionLayers({});
    LogIn();
    EXPECT_FALSE(session_->GetDataClasses());
    EXPECT_FALSE(session_->GetIcons());
    EXPECT_FALSE(session_->GetUsers());
}

TEST_F(SessionCataloguesTest, LogoutMakesGranteeWrappersWeakThenReleasesInSlotOrder) {
    // With these classes visible, every slot can be loaded and so has a list to release.
    for (const char16_t* name : {u"SYS$ICON", u"SYS$CERT", u"SYS$VIEWER", u"SYS$NEWFILE",
                                 u"SYS$LINKDEST", u"SYS$CHECKOUT"})
        AddClass(name);
    LogIn();
    // Loaded in an order of their own; released in the slot order all the same.
    for (std::int32_t i = kCatalogueSlotCount - 1; i >= 0; --i)
        session_->GetCatalogue(static_cast<TCatalogueSlot>(i));
    TFakeDataClasses* classes = classes_.get();
    classes_ = nullptr;  // the session holds the only reference now
    (void)classes;
    // Drops the lines of loading, so that the comparison covers the log-out alone.
    log_.clear();
    session_->Logout();
    // The generators keep script objects of the context: they go before it, the rest after it.
    TLog expected = {"users weak", "groups weak", "grantees weak", "generators released"};
    // The remaining names follow in the order of kSlotNames, which is the slot order; the
    // generators are skipped because they already stand in front.
    for (const char* name : kSlotNames)
        if (std::string(name) != "generators") expected.push_back(std::string(name) + " released");
    // Comparing the whole log also proves that no list is released twice and that the wrappers
    // turn weak before the first release.
    EXPECT_EQ(log_, expected);
    // Logged in again: new lists.
    classes_ = Make<TFakeDataClasses>("classes", &log_);
    InstallFakes();
    // The same session object logs in again, not a new one.
    ASSERT_TRUE(session_->Login(u"127.0.0.1:" + Ascii(std::to_string(server_.Port())), u"anna",
                                u"pw", kApplicationCommand));
    ASSERT_TRUE(session_->GetUsers());
    // The count runs over both logins: one list from before the log-out and one from now.
    EXPECT_EQ(made_["users"], 2);
}

}  // namespace
}  // namespace qz
