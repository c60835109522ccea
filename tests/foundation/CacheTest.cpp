#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"
#include "tests/foundation/MadeFilesAt.h"
#include "tests/foundation/MainLoop.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qz-cache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/temp");
        fs::create_directories(root_ + "/cache");
    }
    void TearDown() override {
        for (auto& e : fs::recursive_directory_iterator(root_))
            if (!e.is_symlink())
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }

    // A cache on the scratch folder with passes every 20 ms.
    TCacheSettings Settings() const {
        TCacheSettings s;
        s.cacheRoot = Utf8ToString(root_ + "/cache/");
        s.temporaryDir = Utf8ToString(root_ + "/temp");
        s.marksFile = Utf8ToString(root_ + "/config/Quorvane/1.3/cache.ini");
        s.cleanInterval = 20ms;
        s.cleanFrequency = 5ms;
        s.modificationTimeOnly = true;  // Age() sets modification times
        return s;
    }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    void Write(const std::string& relative, bool readOnly = false) const {
        const fs::path p = Path(relative);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << relative;
        if (readOnly)
            fs::permissions(
                p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
    }

    // Sets the last write time of a path (not following links) to minutes ago.
    void Age(const std::string& relative, int minutes) const {
        const auto when = std::chrono::system_clock::now() - std::chrono::minutes(minutes);
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns.count() / 1000000000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns.count() % 1000000000);
        ASSERT_EQ(utimensat(AT_FDCWD, Path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    bool Has(const std::string& relative) const {
        std::error_code ec;
        return fs::exists(fs::symlink_status(Path(relative), ec));
    }

    String U(const std::string& relative) const { return Utf8ToString(Path(relative)); }

    std::string MarksText() const {
        std::ifstream in(Path("config/Quorvane/1.3/cache.ini"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Lets the cleaner complete two passes after the ones done so far.
    static void RunPasses(TCache& cache) {
        TWatchedCleaner* cleaner = cache.Cleaner();
        ASSERT_NE(cleaner, nullptr);
        ASSERT_TRUE(cleaner->WaitForPasses(cleaner->Passes() + 2, testing::kPatience));
    }

    // Waits for the pass a cleaner makes when it starts; with a long interval no other follows.
    static void FirstPass(TCache& cache) {
        ASSERT_NE(cache.Cleaner(), nullptr);
        ASSERT_TRUE(cache.Cleaner()->WaitForPasses(1, testing::kPatience));
    }

    std::string root_;
};

TEST_F(CacheTest, DeleteDataRemovesOnlyReadOnlyFilesUnlessForced) {
    struct Case {
        const char* name;
        bool enabled, force;
        bool readOnlyGone, writableGone, nestedGone, folderGone;
    };
    for (const Case& c : {Case{"not forced", true, false, true, false, true, false},
                          Case{"forced", true, true, true, true, true, true},
                          Case{"disabled", false, true, false, false, false, false}}) {
        SCOPED_TRACE(c.name);
        Write("cache/records/a.ro", true);
        Write("cache/records/b.rw");
        Write("cache/records/c.ro", true);
        Write("cache/records/a-sub/d.ro", true);  // sorted before b.rw
        TCache cache(Settings());
        cache.SetEnabled(c.enabled);
        cache.DeleteData(U("cache/records"), c.force);
        EXPECT_EQ(!Has("cache/records/a.ro"), c.readOnlyGone);
        EXPECT_EQ(!Has("cache/records/c.ro"), c.readOnlyGone);
        EXPECT_EQ(!Has("cache/records/a-sub"), c.nestedGone);
        EXPECT_EQ(!Has("cache/records/b.rw"), c.writableGone);
        EXPECT_EQ(!Has("cache/records"), c.folderGone);
        cache.SetEnabled(false);
        fs::remove_all(Path("cache/records"));
    }
}

// A read-only mode proves nothing of a file a user may have edited: a clean-up that is not
// forced asks the judge a higher layer installed (the record of document copies), which keeps
// what may hold an edit and may answer for a folder as one copy; forced removals ask nothing.
// Every removal, forced or not, is told, so that records go with what they describe.
TEST_F(CacheTest, AJudgeKeepsWhatMayHoldAnEditAndIsToldOfEveryRemoval) {
    struct TJudged {
        std::vector<std::string> asked, removed;
        int prunes = 0;
    };
    const std::string records = Path("cache/records");
    // Below the folder, as "/name" ("" for itself).
    auto below = [records](const std::string& APath) {
        return APath.compare(0, records.size(), records) == 0 ? APath.substr(records.size())
                                                              : "outside: " + APath;
    };
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        // In name order: what is kept comes last, since a kept file leaves later sub-folders for
        // another pass.
        Write("cache/records/bundle/x.ro", true);    // in a folder that is the program's own copy
        Write("cache/records/own.ro", true);         // the program's own
        Write("cache/records/plain.ro", true);       // not the judge's
        Write("cache/records/y-edited/z.ro", true);  // in a folder copy that may hold an edit
        Write("cache/records/zz-kept.ro", true);     // may hold an edit
        auto judged = std::make_shared<TJudged>();
        TCacheFileJudge judge;
        judge.judge = [judged, records, below](const std::string& APath, bool AFolder) {
            judged->asked.push_back(below(APath) + (AFolder ? "/" : ""));
            if (APath == records + "/zz-kept.ro" || APath == records + "/y-edited")
                return TCacheVerdict::cvKeep;
            if (APath == records + "/own.ro" || APath == records + "/bundle")
                return TCacheVerdict::cvDisposable;
            return TCacheVerdict::cvNotKnown;
        };
        judge.removed = [judged, below](const std::string& APath) {
            judged->removed.push_back(below(APath));
        };
        judge.prune = [judged] { ++judged->prunes; };
        SetCacheFileJudge(judge);
        TCache cache(Settings());
        cache.SetEnabled(true);
        cache.DeleteData(U("cache/records"), force);
        std::sort(judged->asked.begin(), judged->asked.end());
        std::sort(judged->removed.begin(), judged->removed.end());
        if (force) {
            EXPECT_TRUE(judged->asked.empty());
            EXPECT_FALSE(Has("cache/records"));
            EXPECT_EQ(judged->removed, (std::vector<std::string>{
                                           "", "/bundle", "/bundle/x.ro", "/own.ro", "/plain.ro",
                                           "/y-edited", "/y-edited/z.ro", "/zz-kept.ro"}));
        } else {
            // The folder judged the program's own is entered without asking for its files.
            EXPECT_EQ(judged->asked,
                      (std::vector<std::string>{"/", "/bundle/", "/own.ro", "/plain.ro",
                                                "/y-edited/", "/zz-kept.ro"}));
            EXPECT_FALSE(Has("cache/records/bundle"));
            EXPECT_FALSE(Has("cache/records/own.ro"));
            EXPECT_FALSE(Has("cache/records/plain.ro"));
            EXPECT_TRUE(Has("cache/records/y-edited/z.ro"));
            EXPECT_TRUE(Has("cache/records/zz-kept.ro"));
            EXPECT_EQ(judged->removed, (std::vector<std::string>{"/bundle", "/bundle/x.ro",
                                                                 "/own.ro", "/plain.ro"}));
        }
        // A clearing of the cache ends with the judge's prune; the prune alone runs it too.
        cache.Clear();
        EXPECT_EQ(judged->prunes, 1);
        PruneJudgedRecords();
        EXPECT_EQ(judged->prunes, 2);
        cache.SetEnabled(false);
        SetCacheFileJudge(TCacheFileJudge());
        for (auto& e : fs::recursive_directory_iterator(root_))
            if (!e.is_symlink())
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(records);
    }
}

TEST_F(CacheTest, AnExcludedSubFolderStopsLaterSubFoldersAndKeepsItsParent) {
    Write("cache/1-first/x", true);
    Write("cache/2-kept/x", true);
    Write("cache/3-later/x", true);
    Write("cache/top", true);
    TCache cache(Settings());
    cache.Exclude(U("cache/2-kept/"));  // the delimiter does not matter
    EXPECT_TRUE(cache.IsExcluded(U("cache/2-kept")));
    EXPECT_FALSE(cache.ClearCacheDirectories(U("cache"), false));
    EXPECT_FALSE(Has("cache/1-first"));
    EXPECT_TRUE(Has("cache/2-kept/x"));
    EXPECT_TRUE(Has("cache/3-later/x"));
    EXPECT_FALSE(Has("cache/top"));
    EXPECT_TRUE(Has("cache"));
}

TEST_F(CacheTest, LinksAreRemovedAndNeverFollowed) {
    Write("outside/precious", true);
    fs::create_directories(Path("cache/data"));
    fs::create_directory_symlink(Path("outside"), Path("cache/data/dir-link"));
    fs::create_symlink(Path("outside/precious"), Path("cache/data/file-link"));
    TCache cache(Settings());
    EXPECT_TRUE(cache.ClearCacheDirectories(U("cache/data"), true));
    EXPECT_FALSE(Has("cache/data"));
    EXPECT_TRUE(Has("outside/precious"));
}

TEST_F(CacheTest, AnEmptyFolderPathIsRefused) {
    TCache cache(Settings());
    EXPECT_THROW(cache.ClearCacheDirectories(u"", false), EAssertionFailed);
}

TEST_F(CacheTest, APassDeletesWhatIsOlderThanTheLifetime) {
    Write("temp/old.txt");
    Write("temp/young.txt");
    Write("temp/old-folder/inner.txt");
    Write("temp/mixed/old.txt");
    Write("temp/mixed/young.txt");
    Age("temp/old.txt", 31);
    Age("temp/young.txt", 29);
    Age("temp/old-folder/inner.txt", 45);
    Age("temp/old-folder", 45);
    Age("temp/mixed/old.txt", 31);
    Age("temp/mixed/young.txt", 29);
    Age("temp/mixed", 31);
    TCache cache(Settings());
    cache.SetEnabled(true);
    RunPasses(cache);
    EXPECT_FALSE(Has("temp/old.txt"));
    EXPECT_TRUE(Has("temp/young.txt"));
    EXPECT_FALSE(Has("temp/old-folder"));
    EXPECT_FALSE(Has("temp/mixed/old.txt"));
    EXPECT_TRUE(Has("temp/mixed/young.txt"));  // and its folder with it
    EXPECT_TRUE(Has("temp"));
}

// The temporary folder is shared by every run of the user: a pass keeps what a live run may still
// use, whatever its modification time says.
TEST_F(CacheTest, APassKeepsWhatLiveRunsStillUseInTheSharedTemporaryFolder) {
    constexpr pid_t kLiveRun = 4242, kDeadRun = 4343;
    auto tmpName = [](pid_t maker) {
        char pid[9];
        std::snprintf(pid, sizeof pid, "%08X", static_cast<unsigned>(maker));
        return std::string(pid) + "0123456789ABCDEF01234567.~tmp";
    };
    struct Case {
        const char* name;
        std::string file;
        bool modificationTimeOnly;
        bool kept;         // by the passes of the cleaner
        bool keptByClear;  // by the forced pass of a cache's Clear, which comes next
    };
    const Case cases[] = {
        // A document's copy keeps its stored time, two hours back; it was written just now, by
        // this run or another: the forced pass of the end of a run leaves it to the others.
        {"copy written now with a stored time", "temp/DOC1/report.txt", false, true, true},
        {"the same aged by modification time", "temp/DOC1/report.txt", true, false, false},
        {"a live run's temporary file", "temp/" + tmpName(kLiveRun), true, true, true},
        {"this run's temporary file", "temp/" + tmpName(getpid()), true, true, true},
        {"a live run's file inside a folder", "temp/DOC2/" + tmpName(kLiveRun), true, true, true},
        {"a dead run's temporary file", "temp/" + tmpName(kDeadRun), true, false, false},
        {"not a temporary file's name", "temp/" + tmpName(kLiveRun) + ".bak", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.file);
        Age(c.file, 120);
        const std::string folder = fs::path(c.file).parent_path();
        if (folder != "temp") Age(folder, 120);
        TCacheSettings settings = Settings();
        settings.modificationTimeOnly = c.modificationTimeOnly;
        settings.processAlive = [](pid_t pid) { return pid == kLiveRun; };
        TCache cache(settings);
        cache.SetEnabled(true);
        RunPasses(cache);
        EXPECT_EQ(Has(c.file), c.kept);
        cache.Clear();
        EXPECT_EQ(Has(c.file), c.keptByClear);
        cache.SetEnabled(false);
        fs::remove_all(Path("temp"));
        fs::create_directories(Path("temp"));
    }
}

// What a run leaves in the shared temporary folder, against the clean-up at start-up and the
// forced pass at the end of a session (Clear): neither removes what a live run may still use.
// A maker's id is no proof that the maker is gone (a run in another process namespace has an id
// this process cannot see), so only what has also been left untouched for an hour goes; copies
// that name no maker (a stored version's) are due only after the hour too. The start-up clean-up
// judges by name only the temporary folder's own entries: its sub-folders hold stored versions'
// copies, which may be named like anything the program makes.
TEST_F(CacheTest, TheStartUpCleanAndTheForcedPassKeepWhatLiveRunsMayUse) {
    constexpr pid_t kLiveRun = 4242, kDeadRun = 4343;
    auto pid = [](pid_t maker) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(maker));
        return std::string(text);
    };
    auto tmp = [&](pid_t maker) { return pid(maker) + "0123456789ABCDEF01234567.~tmp"; };
    auto part = [&](const std::string& target, pid_t maker) {
        return "." + target + "." + pid(maker) + "89abcdef.part";
    };
    const std::string module = "index.mjs~{0A1B2C3D-0000-4000-8000-000000000000}";
    struct Case {
        const char* name;
        std::string file;  // under temp/
        int minutes;       // untouched for
        bool keptAtStart;
        bool keptByClear;
    };
    const Case cases[] = {
        {"a live run's temporary file, 2 h", tmp(kLiveRun), 120, true, true},
        {"this run's temporary file, 2 h", tmp(getpid()), 120, true, true},
        {"a dead maker's temporary file, 2 h", tmp(kDeadRun), 120, false, false},
        {"a dead maker's temporary file, 30 min", tmp(kDeadRun), 30, true, true},
        // No record names it: by its name alone it may be a stored version's copy.
        {"a dead maker's download, 2 h", "DOC1/VER1.0/" + part(module, kDeadRun), 120, true, false},
        {"a dead maker's download, 30 min", "DOC2/VER1.0/" + part(module, kDeadRun), 30, true,
         true},
        {"a live run's download, 2 h", "DOC3/VER1.0/" + part(module, kLiveRun), 120, true, true},
        {"this run's download, 2 h", "DOC4/VER1.0/" + part(module, getpid()), 120, true, true},
        {"a stored version's copy, 10 min", "DOC5/VER1.0/memo.txt", 10, true, true},
        {"a stored version's copy, 2 h", "DOC6/VER1.0/memo.txt", 120, true, false},
        {"another file, 10 min", "notes.txt", 10, true, true},
        {"another file, 61 min", "notes.txt", 61, true, false},
        // The records of made files and the runs' own files, held by a live run for hours.
        {"a live run's record, 2 h", "made/" + pid(kLiveRun) + "0123456789ABCDEF.made", 120, true,
         true},
        {"a live run's run file, 2 h", "runs/" + pid(kLiveRun) + "0123456789ABCDEF.run", 120, true,
         true},
    };
    qz::testing::MadeFilesAt records(Path("temp/made"));
    const String runsBefore = RunsFolder();
    SetRunsFolder(U("temp/runs"));
    // Both clean-ups run three hours ahead of the system clock, so the status-change times the
    // files get as they are written (which a download's file is also aged by) lie three hours
    // back; their modification times decide.
    const auto now = std::chrono::system_clock::now() + 3h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "temp/" + c.file;
        auto make = [&] {
            Write(file);
            Age(file, c.minutes - 180);
            for (fs::path folder = fs::path(file).parent_path(); folder != "temp";
                 folder = folder.parent_path())
                Age(folder.string(), c.minutes - 180);
        };
        const TProcessAlive alive = [](pid_t p) { return p == kLiveRun; };
        // Its maker holds its lock, as a live run holds its records and its run file.
        int held = -1;
        const auto hold = [&] {
            if (held >= 0) ::close(held);
            held = ::open(Path(file).c_str(), O_RDWR | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
        };
        make();
        hold();
        RemoveOrphanedTemporaryFiles(U("temp"), alive, [now] { return now; });
        EXPECT_EQ(Has(file), c.keptAtStart) << "at start-up";
        make();
        hold();
        TCacheSettings settings = Settings();
        settings.processAlive = alive;
        settings.cleanInterval = 1h;
        settings.lifetimeMinutes = 600;  // the passes of the cleaner leave all of them
        settings.now = [now] { return now; };
        TCache cache(settings);
        cache.SetEnabled(true);
        FirstPass(cache);
        ASSERT_TRUE(Has(file));
        cache.Clear();
        EXPECT_EQ(Has(file), c.keptByClear) << "by the forced pass";
        cache.SetEnabled(false);
        ::close(held);
        fs::remove_all(Path("temp"));
        fs::create_directories(Path("temp"));
    }
    SetRunsFolder(runsBefore);
}

TEST_F(CacheTest, TheClockOfAPassCanBeInjected) {
    Write("temp/a.txt");
    Write("temp/b.txt");
    Age("temp/b.txt", 2);
    TCacheSettings settings = Settings();
    // "Now" is 31 minutes from now: a.txt is 31 minutes old for the pass, b.txt 33.
    settings.now = [] { return std::chrono::system_clock::now() + 31min; };
    settings.lifetimeMinutes = 32;
    TCache cache(settings);
    cache.SetEnabled(true);
    RunPasses(cache);
    EXPECT_TRUE(Has("temp/a.txt"));
    EXPECT_FALSE(Has("temp/b.txt"));
}

TEST_F(CacheTest, WatchesWithTheirOwnLifetimes) {
    Write("docs/now/fresh.txt");
    Write("docs/later/fresh.txt");
    Write("gone/ro.txt", true);
    Age("gone", 40);
    Write("young/ro.txt", true);
    TCacheSettings settings = Settings();
    settings.temporaryDir.clear();
    TCache cache(settings);
    cache.SetEnabled(true);
    TWatchedCleaner& cleaner = *cache.Cleaner();
    cache.AddWatch(U("docs/now"), false, true, 0);      // content due at once
    cache.AddWatch(U("docs/later"), false, true, 600);  // content due in ten hours
    cache.AddWatch(U("gone"), false, false, 30);        // folder aged
    cache.AddWatch(U("young"), false, false, 30);       // folder young
    cache.AddWatch(U("vanished"), false, false, 30);    // folder already gone
    RunPasses(cache);
    EXPECT_FALSE(Has("docs/now/fresh.txt"));
    EXPECT_TRUE(Has("docs/now"));
    EXPECT_TRUE(Has("docs/later/fresh.txt"));
    EXPECT_FALSE(Has("gone"));
    EXPECT_TRUE(Has("young/ro.txt"));
    std::vector<String> left;
    for (const TCacheWatch& w : cleaner.Watches()) left.push_back(w.path);
    // Folder watches end with their folder; the paths carry a trailing delimiter.
    EXPECT_EQ(left, (std::vector<String>{U("docs/now/"), U("docs/later/"), U("young/")}));
    cache.RemoveWatch(U("DOCS/later"), false);  // ignoring case and the missing delimiter
    left.clear();
    for (const TCacheWatch& w : cleaner.Watches()) left.push_back(w.path);
    EXPECT_EQ(left, (std::vector<String>{U("docs/now/"), U("young/")}));
}

TEST_F(CacheTest, AMarkedFileIsDeletedByAPassAndItsMarkDropped) {
    Write("locked.doc");
    TCacheSettings settings = Settings();
    settings.cleanInterval = 1h;  // passes only when asked
    TCache cache(settings);
    cache.SetEnabled(true);
    FirstPass(cache);
    cache.AddWatch(U("locked.doc"), true);
    // Hand-written form: section "ForRemoval", the path as key, "dd/mm/yyyy hh:nn:ss" as value.
    const std::regex expected("\\[ForRemoval\\]\n" + Path("locked.doc") +
                              "=\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\n");
    EXPECT_TRUE(std::regex_match(MarksText(), expected)) << MarksText();
    EXPECT_EQ(cache.Cleaner()->MarkedForRemoval(), (std::vector<String>{U("locked.doc")}));
    cache.Cleaner()->CleanUp(false);
    EXPECT_FALSE(Has("locked.doc"));
    EXPECT_TRUE(cache.Cleaner()->MarkedForRemoval().empty());
    EXPECT_EQ(MarksText(), "[ForRemoval]\n");
}

TEST_F(CacheTest, AMarkedFolderGoesWithItsContentAndKeepsItsMarkUntilGone) {
    Write("old-docs/a.txt");
    Write("old-docs/sub/b.txt", true);
    Write("old-docs/held/c.txt");
    TCacheSettings settings = Settings();
    settings.cleanInterval = 1h;
    TCache cache(settings);
    cache.SetEnabled(true);
    FirstPass(cache);
    cache.Exclude(U("old-docs/held"));  // stands for content that cannot go yet
    cache.AddWatch(U("old-docs/"), true);
    cache.Cleaner()->CleanUp(false);
    EXPECT_FALSE(Has("old-docs/a.txt"));
    EXPECT_FALSE(Has("old-docs/sub"));
    EXPECT_TRUE(Has("old-docs/held/c.txt"));
    EXPECT_EQ(cache.Cleaner()->MarkedForRemoval(), (std::vector<String>{U("old-docs/")}));
    fs::remove_all(Path("old-docs/held"));  // released
    cache.Cleaner()->CleanUp(false);
    EXPECT_FALSE(Has("old-docs"));
    EXPECT_TRUE(cache.Cleaner()->MarkedForRemoval().empty());
}

TEST_F(CacheTest, UnmarkingDropsTheMarkAndTheFileStays) {
    Write("kept.doc");
    TCacheSettings settings = Settings();
    settings.cleanInterval = 1h;
    TCache cache(settings);
    cache.SetEnabled(true);
    FirstPass(cache);
    cache.AddWatch(U("kept.doc"), true);
    cache.RemoveWatch(U("kept.doc"), true);
    cache.Cleaner()->CleanUp(false);
    EXPECT_TRUE(Has("kept.doc"));
    EXPECT_TRUE(cache.Cleaner()->MarkedForRemoval().empty());
}

TEST_F(CacheTest, MarkKeysEscapeWhatTheIniFormCannotHold) {
    struct Case {
        String path, key;
    };
    for (const Case& c :
         {Case{u"/tmp/plain/file.txt", u"/tmp/plain/file.txt"}, Case{u"/tmp/a=b", u"/tmp/a%3Db"},
          Case{u"/tmp/100%", u"/tmp/100%25"}, Case{u"/tmp/line\nbreak", u"/tmp/line%0Abreak"},
          Case{u"[odd]/x", u"%5Bodd]/x"}, Case{u"/tmp/trailing ", u"/tmp/trailing%20"}}) {
        EXPECT_EQ(EncodeMarkKey(c.path), c.key);
        EXPECT_EQ(DecodeMarkKey(c.key), c.path);
    }
}

TEST_F(CacheTest, TheMarksFileFollowsXdgConfigHome) {
    const char* oldXdg = getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        String expected;
    };
    for (const Case& c : {Case{"/x/conf", "/home/u", u"/x/conf/Quorvane/1.3/cache.ini"},
                          Case{"/x/conf/", "/home/u", u"/x/conf/Quorvane/1.3/cache.ini"},
                          Case{"relative", "/home/u", u"/home/u/.config/Quorvane/1.3/cache.ini"},
                          Case{nullptr, "/home/u", u"/home/u/.config/Quorvane/1.3/cache.ini"}}) {
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(DefaultCacheMarksFile(), c.expected);
    }
    if (oldXdg)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(CacheTest, ADisabledCacheOnlyRecordsExclusions) {
    Write("cache/a.ro", true);
    Write("temp/old.txt");
    Age("temp/old.txt", 90);
    TCache cache(Settings());
    EXPECT_FALSE(cache.Enabled());
    cache.AddWatch(U("cache"), false, true, 0);
    cache.AddWatch(U("cache/a.ro"), true);
    cache.Clear();
    cache.Exclude(U("cache/apps"));
    EXPECT_TRUE(Has("cache/a.ro"));
    EXPECT_TRUE(Has("temp/old.txt"));
    EXPECT_EQ(MarksText(), "");
    EXPECT_TRUE(cache.IsExcluded(U("CACHE/APPS/")));
}

TEST_F(CacheTest, EnablingTwiceStartsOneCleaner) {
    TCache cache(Settings());
    cache.SetEnabled(true);
    TWatchedCleaner* first = cache.Cleaner();
    cache.SetEnabled(true);
    EXPECT_EQ(cache.Cleaner(), first);
    EXPECT_EQ(first->Lifetime(), 30);
    EXPECT_EQ(first->CleanInterval(), 20ms);
    cache.SetEnabled(false);
    EXPECT_EQ(cache.Cleaner(), nullptr);
}

TEST_F(CacheTest, ClearEmptiesTheWatchesAndTheCacheRoot) {
    Write("temp/fresh.txt");
    Write("temp/fresh-folder/x.txt");
    Write("docs/fresh.txt");
    Write("docs/fresh-folder/x.txt");
    Write("cache/Apps/app.js", true);
    Write("cache/Classes/class.xml");
    TCacheSettings settings = Settings();
    settings.cleanInterval = 1h;
    TCache cache(settings);
    cache.SetEnabled(true);
    cache.AddWatch(U("docs"), false);
    FirstPass(cache);
    EXPECT_TRUE(Has("temp/fresh.txt"));
    Write("temp/old.txt");
    Age("temp/old.txt", 61);
    Write("temp/old-folder/x.txt");
    Age("temp/old-folder/x.txt", 61);
    Age("temp/old-folder", 61);
    cache.Clear();
    // A watch of this run's own is emptied; the shared temporary folder keeps what another live
    // run may use, and loses what has been left untouched for an hour.
    EXPECT_FALSE(Has("docs/fresh.txt"));
    EXPECT_FALSE(Has("docs/fresh-folder"));
    EXPECT_TRUE(Has("temp/fresh.txt"));
    EXPECT_TRUE(Has("temp/fresh-folder/x.txt"));
    EXPECT_FALSE(Has("temp/old.txt"));
    EXPECT_FALSE(Has("temp/old-folder"));
    EXPECT_FALSE(Has("cache/Apps"));
    EXPECT_TRUE(Has("cache/Classes/class.xml"));  // writable: not without force
    // The session changes the root at login.
    cache.SetCacheRoot(U("cache/Classes"));
    EXPECT_EQ(cache.CacheRoot(), U("cache/Classes"));
}

TEST_F(CacheTest, DisablingWaitsForARunningPass) {
    Write("temp/file.txt");
    testing::TSignal inPass;
    std::atomic<bool> passGoesOn{false};
    std::atomic<bool> clockReturned{false};
    TCacheSettings settings = Settings();
    settings.now = [&] {
        if (!inPass.IsRaised()) {
            inPass.Raise();
            // Keeps the pass busy while the main thread disables the cache.
            std::this_thread::sleep_for(50ms);
            passGoesOn = true;
        }
        clockReturned = true;
        return std::chrono::system_clock::now();
    };
    auto cache = std::make_unique<TCache>(settings);
    cache->SetEnabled(true);
    ASSERT_TRUE(inPass.Wait());
    cache->SetEnabled(false);
    // The pass had ended before SetEnabled returned; the cache can go at once (the sanitizer
    // builds would see a pass reaching a destroyed cache).
    EXPECT_TRUE(passGoesOn.load());
    EXPECT_TRUE(clockReturned.load());
    cache.reset();
}

TEST_F(CacheTest, TheProcessWideCacheStartsDisabledAndWatchesTheTemporaryFolder) {
    TCache& cache = Cache();
    EXPECT_EQ(&cache, &Cache());
    EXPECT_FALSE(cache.Enabled());
    EXPECT_EQ(cache.Cleaner(), nullptr);

    // Its cleaner would watch the environment's temporary folder, the one the program's own
    // temporary files go to.
    const TCacheSettings defaults = DefaultCacheSettings();
    ASSERT_FALSE(Environment().TemporaryDir().empty());
    EXPECT_EQ(defaults.temporaryDir, Environment().TemporaryDir());
    EXPECT_EQ(defaults.cleanInterval, 30000ms);
    EXPECT_EQ(defaults.cleanFrequency, 500ms);
    EXPECT_EQ(defaults.lifetimeMinutes, 30);
    TCacheSettings settings = defaults;
    settings.marksFile = Settings().marksFile;  // never the user's own marks
    settings.lifetimeMinutes = 1000000;         // and nothing of the real folder is due
    TCache probe(settings);
    probe.SetEnabled(true);
    const std::vector<TCacheWatch> watches = probe.Cleaner()->Watches();
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0].path, Environment().TemporaryDir());
    EXPECT_TRUE(watches[0].content);
    EXPECT_EQ(watches[0].lifetimeMinutes, TCacheWatch::kDefaultLifetime);
}

// The session moves the environment's cache root at login; a cache without a root of its own
// clears that one.
TEST_F(CacheTest, WithoutARootOfItsOwnTheCacheFollowsTheEnvironment) {
    const String savedRoot = Environment().CacheRootDir();
    Write("cache/Apps/app.js", true);
    Write("cache/Classes/class.xml");
    TCacheSettings settings = Settings();
    settings.cacheRoot.clear();
    settings.cleanInterval = 1h;
    TCache cache(settings);
    EXPECT_EQ(cache.CacheRoot(), savedRoot);
    Environment().SetCacheRootDir(U("cache/"));
    EXPECT_EQ(cache.CacheRoot(), U("cache/"));
    cache.SetEnabled(true);
    FirstPass(cache);
    cache.Clear();
    Environment().SetCacheRootDir(savedRoot);
    EXPECT_FALSE(Has("cache/Apps"));
    EXPECT_TRUE(Has("cache/Classes/class.xml"));
    // A root set on the cache itself wins.
    cache.SetCacheRoot(U("cache/Classes"));
    EXPECT_EQ(cache.CacheRoot(), U("cache/Classes"));
}

}  // namespace
}  // namespace qz
