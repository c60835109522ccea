/*
 * Builds TQzEnvironment objects from made-up variables and paths rather than the real ones, then
 * checks the folders, language and file names they report. Sandbox supplies the inputs: a test
 * edits its variables or program path, calls Inputs() and constructs the environment from the
 * result. The MAC address tests work the same way, feeding adapter lists, a fake sysfs tree or a
 * hand-linked getifaddrs list to the selection code. Two tests, one for the process-wide object
 * and one for this machine's adapters, use real data and so check just general properties.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/SystemInfo.h"
#include "ScratchFolder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::WriteBytes;

std::string U8(const String& s) {
    return StringToUtf8(s);
}

bool IsFolder(const String& path) {
    return fs::is_directory(U8(path));
}

// A sandbox: HOME, TMPDIR, the all-users root and the program folder all lie in a scratch folder.
struct Sandbox {
    // Owns the folder that the other paths point into, so a Sandbox must outlive the environment
    // built from it.
    ScratchFolder root;
    std::map<std::string, std::string> vars;
    std::string program;

    Sandbox() {
        fs::create_directories(root / "home");
        fs::create_directories(root / "app");
        // The tmp folder is named here but not created, and neither is varlib below. The
        // environment has to create what it needs under them.
        vars = {{"HOME", root / "home"}, {"TMPDIR", root / "tmp"}};
        program = root / "app/qzcmd";
    }
    // Builds fresh inputs on each call from the current vars and program, so a test changes those
    // two before calling it. The all-users root is not a variable and is set directly.
    TEnvironmentInputs Inputs() const {
        TEnvironmentInputs in = TEnvironmentInputs::FromVariables(vars);
        in.programPath = program;
        in.allUsersRoot = root / "varlib";
        return in;
    }
};

TEST(Environment, FoldersUnderATemporaryHome) {
    Sandbox box;
    const std::string r = box.root.Path();
    TQzEnvironment env(box.Inputs());

    // Filling this table calls every listed getter before the first check runs. The checks for
    // folders that must not exist therefore also catch a getter that creates a folder belonging to
    // another row.
    struct Case {
        const char* what;
        String got;
        std::string want;
        bool created;
    } cases[] = {
        {"program file", env.ApplicationFileName(), r + "/app/qzcmd", false},
        {"program folder", env.ApplicationDir(), r + "/app/", true},
        {"temporary", env.TemporaryDir(), r + "/tmp/qzcmd/", true},
        {"user data", env.ApplicationDataDir(), r + "/home/.local/share/Quorvane/qzcmd/", true},
        {"all users", env.CommonApplicationDataDir(), r + "/varlib/Quorvane/qzcmd/", true},
        {"documents", env.MyDocuments(), r + "/home/Documents/", true},
        {"templates", env.NewFileTemplatePath(), r + "/home/Documents/New File Templates/", true},
        {"debugger", env.DebuggerDataDir(), r + "/home/.local/share/Quorvane/qzcmd/debugger/",
         false},
        {"help", env.ApplicationHelpPath(), r + "/app/help/", false},
        {"plugins", env.ApplicationPluginPath(), r + "/app/plugins/", false},
        {"drivers", env.StorageDriverDir(), r + "/app/drivers/", false},
        {"log", env.LogDir(), r + "/app/", true},
        {"cache default", env.CacheRootDirDefault(), r + "/home/Documents/", true},
        {"cache root", env.CacheRootDir(), r + "/home/Documents/Brisen Lumo/", false},
        {"apps", env.AppsRootDir(), r + "/home/Documents/Brisen Lumo/Apps/", false},
        {"apps bare", env.AppsRootDirNoTrailingDelimiter(), r + "/home/Documents/Brisen Lumo/Apps",
         false},
        {"classes", env.ClassRootDir(), r + "/home/Documents/Brisen Lumo/Classes", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(c.got), c.want) << c.what;
        if (c.created) {
            // True means the folder must exist by now, whoever made it: the app folder comes from
            // Sandbox, the others from the environment. The program file is left out of the
            // opposite check below, as it is a file path and not a folder.
            EXPECT_TRUE(IsFolder(c.got)) << c.what;
        } else if (c.got != env.ApplicationFileName()) {
            EXPECT_FALSE(fs::exists(U8(c.got))) << c.what << " must not be created";
        }
    }
    EXPECT_EQ(env.ApplicationName(), u"qzcmd");
    EXPECT_EQ(env.ApplicationLanguage(), u"en-US");
}

TEST(Environment, CacheFoldersFollowTheCacheRoot) {
    Sandbox box;
    TQzEnvironment env(box.Inputs());
    // The new root replaces the default one outright, without the "Brisen Lumo" level being added.
    // Apps comes with and without a trailing slash, while Classes has none.
    env.SetCacheRootDir(u"/srv/cache/Quorvane/jdoe/");
    EXPECT_EQ(env.GetAppsRootDir(), u"/srv/cache/Quorvane/jdoe/Apps/");
    EXPECT_EQ(env.GetAppsRootDirNoTrailingDelimiter(), u"/srv/cache/Quorvane/jdoe/Apps");
    EXPECT_EQ(env.GetClassRootDir(), u"/srv/cache/Quorvane/jdoe/Classes");
}

// Covers where user data and documents go. For documents the XDG_DOCUMENTS_DIR variable wins over
// the user-dirs file, and the file wins over ~/Documents. An entry equal to the home folder counts
// as no setting, so "$HOME/" gives /home/Documents, while "$HOME/Papers" gives /home/Papers.
TEST(Environment, XdgVariablesAndUserDirs) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> extraVars;  // "$ROOT" stands for the scratch folder
        const char* userDirsFile;  // written to $XDG_CONFIG_HOME or ~/.config when set
        const char* wantData;
        const char* wantDocs;
    } cases[] = {
        {"defaults", {}, nullptr, "/home/.local/share", "/home/Documents"},
        {"XDG_DATA_HOME", {{"XDG_DATA_HOME", "$ROOT/data"}}, nullptr, "/data", "/home/Documents"},
        {"relative XDG_DATA_HOME is ignored",
         {{"XDG_DATA_HOME", "data"}},
         nullptr,
         "/home/.local/share",
         "/home/Documents"},
        {"user-dirs file",
         {},
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
         "/home/.local/share",
         "/home/Papers"},
        {"user-dirs in XDG_CONFIG_HOME",
         {{"XDG_CONFIG_HOME", "$ROOT/conf"}},
         "XDG_DOCUMENTS_DIR=\"$ROOT/elsewhere/Docs\"\n",
         "/home/.local/share",
         "/elsewhere/Docs"},
        {"documents disabled (set to home)",
         {},
         "XDG_DOCUMENTS_DIR=\"$HOME/\"\n",
         "/home/.local/share",
         "/home/Documents"},
        {"XDG_DOCUMENTS_DIR variable",
         {{"XDG_DOCUMENTS_DIR", "$ROOT/direct"}},
         "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
         "/home/.local/share",
         "/direct"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const std::string r = box.root.Path();
        // Replaces the first $ROOT, five characters long, with the scratch path, which is not
        // known until the sandbox exists. $HOME is left in the text because expanding it is the
        // job of the code under test.
        const auto expand = [&](std::string s) {
            const auto at = s.find("$ROOT");
            return at == std::string::npos ? s : s.replace(at, 5, r);
        };
        for (const auto& [k, v] : c.extraVars) box.vars[k] = expand(v);
        if (c.userDirsFile) {
            // The file must lie where the environment will look for it: in XDG_CONFIG_HOME when
            // the case sets it, otherwise in .config under the home folder. It has to be written
            // before the environment is constructed below.
            const auto conf = box.vars.count("XDG_CONFIG_HOME") ? box.vars["XDG_CONFIG_HOME"]
                                                                : r + "/home/.config";
            fs::create_directories(conf);
            WriteBytes(conf + "/user-dirs.dirs", expand(c.userDirsFile));
        }
        TQzEnvironment env(box.Inputs());
        EXPECT_EQ(U8(env.ApplicationDataDir()), r + c.wantData + "/Quorvane/qzcmd/") << c.what;
        EXPECT_EQ(U8(env.MyDocuments()), r + c.wantDocs + "/") << c.what;
        EXPECT_TRUE(IsFolder(env.NewFileTemplatePath())) << c.what;
    }
}

TEST(Environment, AllUsersFolderFallsBackToTheUserFolder) {
    Sandbox box;
    WriteBytes(box.root / "plainfile", "x");
    TEnvironmentInputs in = box.Inputs();
    in.allUsersRoot = box.root / "plainfile";  // nothing can be created below a file
    TQzEnvironment env(in);
    // Without this check the comparison below would also pass if both folders were empty strings.
    EXPECT_FALSE(env.ApplicationDataDir().empty());
    EXPECT_EQ(env.CommonApplicationDataDir(), env.ApplicationDataDir());
}

// The log goes beside the program when that folder is writable and is not a system location,
// otherwise to the user data folder. The /usr and /opt rows expect user data even when the tests
// run as root, who could write there.
TEST(Environment, LogFolderRule) {
    struct Case {
        const char* program;  // "$ROOT" stands for the scratch folder
        bool inProgramFolder;
    } cases[] = {
        {"$ROOT/app/qzcmd", true},
        {"/usr/bin/qzcmd", false},
        {"/usr/local/lib/quorvane/qzcmd", false},
        {"/opt/quorvane/qzcmd", false},
        {"$ROOT/missing/qzcmd", false},  // a folder that is not there is not writable
    };
    for (const auto& c : cases) {
        Sandbox box;
        std::string program = c.program;
        // A search limited to position 0 tests for a prefix. "$ROOT/app/qzcmd" loses its first
        // five characters and becomes the scratch path plus "/app/qzcmd"; the absolute paths stay
        // as they are.
        if (program.rfind("$ROOT", 0) == 0) program = box.root.Path() + program.substr(5);
        box.program = program;
        TQzEnvironment env(box.Inputs());
        EXPECT_EQ(env.LogDir(), c.inProgramFolder ? env.ApplicationDir() : env.ApplicationDataDir())
            << c.program;
    }
}

TEST(Environment, ReadOnlyProgramFolderLogsToUserData) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    Sandbox box;
    ::chmod((box.root / "app").c_str(), 0555);
    // The folder is read-only just while the constructor runs and is writable again before LogDir
    // is called. The test therefore passes only if the log folder is chosen during construction.
    TQzEnvironment env(box.Inputs());
    ::chmod((box.root / "app").c_str(), 0755);
    EXPECT_EQ(env.LogDir(), env.ApplicationDataDir());
}

TEST(Environment, TemporaryFolderOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
    Sandbox box;
    fs::create_directories(box.root / "tmp/qzcmd");
    // Gives the folder to an id other than 0, the id this test runs under. The environment must
    // then avoid the planted folder and use one whose name ends in its own user id, qzcmd-0.
    ASSERT_EQ(::chown((box.root / "tmp/qzcmd").c_str(), 65534, 65534), 0);
    TQzEnvironment env(box.Inputs());
    EXPECT_EQ(U8(env.TemporaryDir()), box.root / "tmp/qzcmd-0/");
}

// LANGUAGE is asked first, then LC_ALL, then LANG, and an empty variable counts as unset. LANGUAGE
// is a colon-separated list whose first non-empty entry is used, so ":nl:en" gives nl. Encoding
// and modifier are cut off and the case is normalised: "sr_rs@latin:en" becomes sr-RS. C, POSIX or
// no variable at all gives en-US.
TEST(Environment, PreferredLanguage) {
    struct Case {
        std::map<std::string, std::string> vars;
        String want;
    } cases[] = {
        {{}, u"en-US"},
        {{{"LANG", "de_DE.UTF-8"}}, u"de-DE"},
        {{{"LANG", "C.UTF-8"}}, u"en-US"},
        {{{"LANG", "POSIX"}}, u"en-US"},
        {{{"LC_ALL", "fr_CA.ISO-8859-1"}, {"LANG", "de_DE.UTF-8"}}, u"fr-CA"},
        {{{"LANGUAGE", "sr_rs@latin:en"}, {"LANG", "de_DE.UTF-8"}}, u"sr-RS"},
        {{{"LANGUAGE", ":nl:en"}}, u"nl"},
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "pt_BR"}}, u"pt-BR"},
        {{{"LANG", "EN_gb"}}, u"en-GB"},
    };
    for (const auto& c : cases) {
        auto in = TEnvironmentInputs::FromVariables(c.vars);
        EXPECT_EQ(PreferredLanguage(in.variable), c.want) << U8(c.want);
    }
}

TEST(Environment, SettingTheSameLanguageChangesNothing) {
    Sandbox box;
    // Makes de-DE the starting language, so the first call below sets what is already in force and
    // must not reach the hook.
    box.vars["LANG"] = "de_DE.UTF-8";
    TQzEnvironment env(box.Inputs());
    std::vector<String> calls;
    TQzEnvironment::SetLanguageChangedHook([&](const String& l) { calls.push_back(l); });
    env.SetApplicationLanguage(u"de-DE");
    EXPECT_TRUE(calls.empty());
    env.SetApplicationLanguage(u"fr-FR");
    env.SetApplicationLanguage(u"fr-FR");
    // The hook is static and outlives env. It must be cleared before calls goes out of scope,
    // because the lambda holds a reference to that vector.
    TQzEnvironment::SetLanguageChangedHook(nullptr);
    EXPECT_EQ(calls, std::vector<String>{u"fr-FR"});
    EXPECT_EQ(env.ApplicationLanguage(), u"fr-FR");
}

// A name is the temporary folder, the prefix, 32 upper-case hex digits and the extension. A
// missing dot is added, so "txt" and ".txt" both end in .txt, and an empty extension becomes
// .~tmp.
TEST(Environment, TemporaryFileNames) {
    Sandbox box;
    TQzEnvironment env(box.Inputs());
    const std::string dir = U8(env.TemporaryDir());
    const std::regex guid("[0-9A-F]{32}");
    struct Case {
        String prefix, extension;
        std::string wantEnd;
    } cases[] = {
        {u"", u"txt", ".txt"},
        {u"", u".txt", ".txt"},
        {u"", u"", ".~tmp"},
        {u"doc_", u"pdf", ".pdf"},
    };
    for (const auto& c : cases) {
        const std::string name = U8(env.TemporaryFile(c.prefix, c.extension));
        ASSERT_EQ(name.rfind(dir + U8(c.prefix), 0), 0u) << name;
        // The prefix length counts String units while name is UTF-8. The two agree because the
        // prefixes in the table are plain ASCII.
        const std::string middle = name.substr(dir.size() + c.prefix.size(), 32);
        EXPECT_TRUE(std::regex_match(middle, guid)) << name;
        EXPECT_EQ(name.substr(dir.size() + c.prefix.size() + 32), c.wantEnd) << name;
        // The call just makes up a name; creating the file is left to the caller.
        EXPECT_FALSE(fs::exists(name));
    }
    std::set<String> names;
    for (int i = 0; i < 1000; ++i) names.insert(env.TemporaryFile(u"x"));
    EXPECT_EQ(names.size(), 1000u);
}

// Uses the real environment of the test process, whose folders differ between machines, so it
// checks for one shared object and non-empty values rather than fixed paths.
TEST(Environment, ProcessWideObjectIsMadeOnceAndNeverFails) {
    TQzEnvironment& a = Environment();
    EXPECT_EQ(&a, &Environment());
    EXPECT_FALSE(a.ApplicationName().empty());
    EXPECT_FALSE(a.ApplicationDir().empty());
}

// ---- MAC addresses ----

std::vector<std::uint8_t> Mac(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// FormatMACAddress gets a bare pointer without a length, so the caller must supply six bytes.
// Small values keep their leading zero, as in 0x0a giving 0A.
TEST(MACAddresses, Text) {
    const auto b = Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    EXPECT_EQ(FormatMACAddress(b.data()), u"00-1A-2B-3C-4D-5E");
    const auto f = Mac({0xff, 0xfe, 0x0a, 0x01, 0xb0, 0xc9});
    EXPECT_EQ(FormatMACAddress(f.data()), u"FF-FE-0A-01-B0-C9");
}

// Adapters of kind Other are dropped, as are addresses that are all zero or too short. The rest
// are ordered by kind, wireless first, then by index, and repeated addresses are merged. So
// wireless at index 9 comes before Ethernet at index 2, while two Ethernet adapters at 5 and 3
// come out as 3, 5.
TEST(MACAddresses, Selection) {
    using K = TAdapterKind;
    const auto wifi = Mac({0x10, 0, 0, 0, 0, 0x01});
    const auto eth1 = Mac({0x20, 0, 0, 0, 0, 0x02});
    const auto eth2 = Mac({0x30, 0, 0, 0, 0, 0x03});
    const auto zero = Mac({0, 0, 0, 0, 0, 0});
    struct Case {
        const char* what;
        std::vector<TNetworkAdapter> adapters;
        std::vector<String> want;
    } cases[] = {
        {"loopback and tunnel only", {{1, K::Other, zero}, {7, K::Other, Mac({10, 0, 0, 1})}}, {}},
        {"wireless before Ethernet despite a higher index",
         {{2, K::Ethernet, eth1}, {9, K::Wireless, wifi}},
         {u"10-00-00-00-00-01", u"20-00-00-00-00-02"}},
        {"index order within a kind",
         {{5, K::Ethernet, eth2}, {3, K::Ethernet, eth1}},
         {u"20-00-00-00-00-02", u"30-00-00-00-00-03"}},
        {"same address twice gives one entry",
         {{3, K::Ethernet, eth1}, {4, K::Ethernet, eth1}},
         {u"20-00-00-00-00-02"}},
        {"all-zero and short addresses are passed over",
         {{3, K::Ethernet, zero}, {4, K::Ethernet, Mac({1, 2, 3})}},
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SelectMACAddresses(c.adapters), c.want) << c.what;
}

TEST(MACAddresses, SysfsTree) {
    ScratchFolder root;
    // Writes one interface folder in the layout of /sys/class/net, where each value is a small
    // file ending in a line feed. A null index leaves the ifindex file out, and a wireless
    // subfolder marks a wireless adapter.
    const auto iface = [&](const std::string& name, const char* index, const char* type,
                           const char* address, bool wireless) {
        const std::string d = root / name;
        fs::create_directories(d);
        if (index) WriteBytes(d + "/ifindex", std::string(index) + "\n");
        WriteBytes(d + "/type", std::string(type) + "\n");
        WriteBytes(d + "/address", std::string(address) + "\n");
        if (wireless) fs::create_directories(d + "/wireless");
    };
    iface("lo", "1", "772", "00:00:00:00:00:00", false);
    iface("eth0", "2", "1", "52:54:00:ab:cd:ef", false);
    iface("wlan0", "3", "1", "a4:5e:60:01:02:03", true);
    iface("tun0", "4", "65534", "", false);
    iface("broken", nullptr, "1", "52:54:00:00:00:01", false);
    iface("garbled", "6", "1", "52:54:zz:00:00:01", false);
    // Two of the six interfaces remain, wlan0 first although its index is higher. lo and tun0 have
    // other hardware types, broken has no index and garbled has an address that is not hex; a bad
    // entry must not stop the others from being read.
    EXPECT_EQ(SelectMACAddresses(ReadAdaptersFromSysfs(root.Path())),
              (std::vector<String>{u"A4-5E-60-01-02-03", u"52-54-00-AB-CD-EF"}));
    EXPECT_TRUE(ReadAdaptersFromSysfs(root / "absent").empty());
}

// A getifaddrs list written by hand: each entry a packet (hardware) or an IPv4 address.
class TInterfaceList {
  public:
    void Packet(const char* name, int index, unsigned short hardwareType,
                std::vector<std::uint8_t> address) {
        sockaddr_ll& ll = packets_.emplace_back();
        ll.sll_family = AF_PACKET;
        ll.sll_ifindex = index;
        ll.sll_hatype = hardwareType;
        ll.sll_halen = static_cast<unsigned char>(address.size());
        // sll_addr has room for eight bytes and the size is not checked here, so tests must pass
        // no longer address.
        std::memcpy(ll.sll_addr, address.data(), address.size());
        Add(name, reinterpret_cast<sockaddr*>(&ll), 0);
    }
    void IPv4(const char* name, const char* address, unsigned flags = 0) {
        sockaddr_in& in = inet_.emplace_back();
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in.sin_addr);
        Add(name, reinterpret_cast<sockaddr*>(&in), flags);
    }
    void NoAddress(const char* name) { Add(name, nullptr, 0); }
    const ifaddrs* First() const { return entries_.empty() ? nullptr : &entries_.front(); }

  private:
    void Add(const char* name, sockaddr* address, unsigned flags) {
        // The new entry is zero-initialised, so its ifa_next is null and it ends the list until
        // another one is added.
        ifaddrs& e = entries_.emplace_back();
        // The name is stored as a pointer and not copied, so it must outlive the list. The tests
        // pass string literals.
        e.ifa_name = const_cast<char*>(name);
        e.ifa_addr = address;
        e.ifa_flags = flags;
        // Links the previous entry to the new one. After the second Add the size is 2, so entry 0
        // now points to entry 1.
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &e;
    }
    // Deques: entries keep their places while more are added.
    std::deque<ifaddrs> entries_;
    std::deque<sockaddr_ll> packets_;
    std::deque<sockaddr_in> inet_;
};

TEST(MACAddresses, OneInterfaceListingGivesBothAddresses) {
    ScratchFolder sysfs;
    // Both adapters below are listed with the Ethernet hardware type, so this folder is what tells
    // the code that wlan0 is wireless.
    fs::create_directories(sysfs / "wlan0/wireless");
    struct Case {
        const char* what;
        std::function<void(TInterfaceList&)> fill;
        std::vector<String> macs;
        String ipv4;
    };
    const std::vector<Case> cases = {
        {"empty list", [](TInterfaceList&) {}, {}, u""},
        {"loopback only",
         [](TInterfaceList& l) {
             l.Packet("lo", 1, ARPHRD_LOOPBACK, {0, 0, 0, 0, 0, 0});
             l.IPv4("lo", "127.0.0.1", IFF_LOOPBACK);
         },
         {},
         u""},
        {"the last IPv4 address that is not the loopback; adapters wireless first",
         [](TInterfaceList& l) {
             l.Packet("eth0", 2, ARPHRD_ETHER, {0x52, 0x54, 0, 0xab, 0xcd, 0xef});
             l.Packet("wlan0", 3, ARPHRD_ETHER, {0xa4, 0x5e, 0x60, 1, 2, 3});
             l.IPv4("eth0", "192.0.2.10");
             l.IPv4("lo", "127.0.0.1", IFF_LOOPBACK);
             l.IPv4("wlan0", "198.51.100.7");
             // getifaddrs may list an interface with a null ifa_addr, so the code has to test the
             // pointer before reading the address family.
             l.NoAddress("tun0");
         },
         {u"A4-5E-60-01-02-03", u"52-54-00-AB-CD-EF"},
         u"198.51.100.7"},
    };
    for (const Case& c : cases) {
        TInterfaceList list;
        c.fill(list);
        const TLocalAddresses got = LocalAddressesOf(list.First(), sysfs.Path());
        EXPECT_EQ(got.macAddresses, c.macs) << c.what;
        EXPECT_EQ(got.lastIPv4Address, c.ipv4) << c.what;
    }
}

TEST(MACAddresses, ThisMachineReadsWithoutError) {
    std::vector<String> list;
    ASSERT_NO_THROW(list = GetMACAddresses());
    const std::regex shape("([0-9A-F]{2}-){5}[0-9A-F]{2}");
    for (const auto& m : list) EXPECT_TRUE(std::regex_match(U8(m), shape)) << U8(m);
    // A set drops repeats, so equal sizes mean that no address is listed twice. A machine without
    // suitable adapters gives an empty list, which passes too.
    EXPECT_EQ(std::set<String>(list.begin(), list.end()).size(), list.size());
}

}  // namespace
}  // namespace qz
