// A client session logged in to the bundled test server (in process, plain TCP) over the demo
// data folder, with document classes built in code, a cache root in a scratch folder, and the
// oracles the document tests compare with: OpenSSL's command line and Python's zipfile and
// hashlib, which share no code with the client's pipelines.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/RecordEvents.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/FileTransfer.h"
#include "Common/Model/FileTransferItem.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/QuorvaneTestServer.h"
#include "tests/support/ZipOracle.h"

namespace qz::test {

// FLAGS of the document classes of the tests.
inline constexpr std::int32_t kCompress = 0x10000;
inline constexpr std::int32_t kEncrypt = 0x20000;
inline constexpr std::int32_t kIntegrity = 0x40000;

// The demo administrator (demo/users.json).
inline const String kDemoUserID = u"0000000000000000000000000000D001";

// Runs a shell command; its standard output, or "ERROR <status>" when it fails.
inline std::string Shell(const std::string& ACommand) {
    std::string out;
    if (FILE* p = popen(ACommand.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int status = pclose(p);
        if (status != 0) return "ERROR " + std::to_string(status);
    } else {
        return "ERROR popen";
    }
    return out;
}

inline std::string HexOf(std::string_view ABytes) {
    return testing::Hex(std::string(ABytes));
}

// OpenSSL's command line deciphering a file with the built-in file key.
inline std::string OpensslDecipher(const std::string& AFile) {
    return Shell("openssl enc -d -aes-256-cbc -K " + HexOf(cFileEncryptKey) + " -iv " +
                 HexOf(cFileEncryptIV) + " -in '" + AFile + "'");
}

// Python's hashlib: the SHA-256 of a file in upper-case hexadecimal digits.
inline std::string PythonSha256(const std::string& AFile) {
    std::string out = Shell(
        "python3 -S -c \"import sys, hashlib; "
        "print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest().upper())\" '" +
        AFile + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Python's zipfile: the names of an archive's entries, one per line, with the flag bits.
inline std::string PythonZipNames(const std::string& AFile) {
    return Shell(
        "python3 -S -c \"import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.flag_bits & "
        "0x800)\" '" +
        AFile + "'");
}

// Every path below a folder (relative, folders ending in "/"), sorted.
inline std::set<std::string> Listing(const std::string& AFolder) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(AFolder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = std::filesystem::relative(it->path(), AFolder).string();
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        out.insert(rel);
    }
    return out;
}

// A tree of files as (relative path, content) pairs; folders as (path + "/", "").
inline std::set<std::pair<std::string, std::string>> Tree(const std::string& AFolder) {
    std::set<std::pair<std::string, std::string>> out;
    for (const std::string& rel : Listing(AFolder))
        out.emplace(rel,
                    rel.back() == '/' ? std::string() : testing::ReadBytes(AFolder + "/" + rel));
    return out;
}

inline mode_t ModeOf(const std::string& APath) {
    struct stat info {};
    ::lstat(APath.c_str(), &info);
    return info.st_mode;
}

inline std::int64_t MtimeMs(const std::string& APath) {
    struct stat info {};
    ::lstat(APath.c_str(), &info);
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// The "files" parameter of a request as a transfer.
inline Ref<TFileTransfer> FilesOf(const TTestRequest& ARequest) {
    auto transfer = Make<TFileTransfer>();
    transfer->FromString(V2Str(ARequest.Param(u"files")));
    return transfer;
}

// Notes the content paths a save prepared (they exist while its before-save event runs), so
// that a test can see they are gone after the request.
class TPreparedPaths : public TInterfacedObject, public IOnRecordBeforeSave {
  public:
    void OnRecordBeforeSave(TRecord* ARecord) override {
        auto* record = dynamic_cast<TDataRecord*>(ARecord);
        if (!record || !record->PendingFileTransfer()) return;
        IFileTransfer* transfer = record->PendingFileTransfer().get();
        for (std::int32_t i = 0; i < transfer->Count(); ++i) {
            const String path = transfer->Get(i)->FilePath();
            if (path.empty()) continue;
            paths.push_back(StringToUtf8(path));
            existed.push_back(std::filesystem::exists(paths.back()));
        }
    }
    std::vector<std::string> paths;
    std::vector<bool> existed;
};

// Shows a stored document as checked out by the demo user on its current version (the way the
// server's check-out answer leaves it), without marking anything changed; its local copies
// become writable again, as a check-out leaves them.
inline void CheckOutLocally(TDataRecord* ARecord) {
    auto put = [&](const char16_t* AName, const Variant& AValue) {
        ARecord->InternalSetValueByIndex(ARecord->IndexOfField(AName), AValue, false);
    };
    put(u"STATUS", Variant(std::int32_t(1)));
    put(u"WVERC", Variant(kDemoUserID));
    put(u"WVER", ARecord->GetValueByName(u"VER"));
    if (TDocumentFilesBase* files = ARecord->FilesIfAny()) files->StampLocalCopies(false);
}

// Faults of the test server: NAME and VALUE of each "--fault NAME=VALUE".
using TFaults = std::vector<std::pair<std::string, std::string>>;

class TDocumentHost {
  public:
    // ALifetime: how long the test server serves (a test of many seeds needs it for as long as
    // it runs).
    explicit TDocumentHost(TFaults AFaults = {}, TTimeout ALifetime = TTimeout(120000))
        : server(Options(std::move(AFaults), ALifetime)) {
        session = std::make_unique<TSession>(
            [] { return Ref<ISession>(Make<TClientSession>(FastConnection())); },
            Make<TErrorCallback>([this](TErrorData* e) {
                errors.push_back(std::to_string(e->_kind) + ":" + StringToUtf8(e->_error));
            }));
        EXPECT_TRUE(session->Login(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"demo",
                                   u"demo", kApplicationCommand));
        UseCache("cache");
        // The records of the copies the program writes lie in the test's own folder.
        SetLocalCopyIndexFolder(Utf8ToString(scratch / "copies") + u"/");
        const String file = Utf8ToString(scratch / "class.def");
        MakeDefinition(u"SYS$CLASS", u"sysClass",
                       {{u"ID", dtFixString, kSystem},
                        {u"CLS", dtVarString, kSystem},
                        {u"NAME", dtVarString, kValue, TFieldKind::Data, true},
                        {u"JSNAME", dtVarString, kValue},
                        {u"LABEL", dtVarString, kValue},
                        {u"FLAGS", dtInteger, kValue},
                        {u"CLSTYP", dtInteger, kSystem}})
            ->SaveToFile(file);
        classOfClasses =
            Make<TDataClass>(Handle(), file, String(u"SYS$CLASS"), String(u"SYS$CLASS"),
                             String(u"Data Class"), String(kEmptyID));
    }

    ~TDocumentHost() {
        lists.clear();
        classes.clear();
        classOfClasses = nullptr;
        session.reset();
        Environment().SetCacheRootDir(savedRoot);
        SetLocalCopyIndexFolder(String());
        Environment().SetApplicationLanguage(savedLanguage);
        // Read-only copies would keep the scratch folder from going.
        SetLocalReadOnly(Utf8ToString(scratch.Path()), false);
    }

    static TQuorvaneTestServerOptions Options(TFaults AFaults,
                                              TTimeout ALifetime = TTimeout(120000)) {
        TQuorvaneTestServerOptions options;
        options.dataFolder = QZ_DEMO_DIR;
        options.mode = TTestServerMode::Plain;
        options.faults = std::move(AFaults);
        options.timeLimit = ALifetime;
        return options;
    }

    TSessionHandle Handle() const { return TSessionHandle(session.get()); }

    // Points the cache root at scratch/AName/ (a fresh cache when the name is new).
    String UseCache(const std::string& AName) {
        cacheRoot = Utf8ToString(scratch / AName) + u"/";
        Environment().SetCacheRootDir(cacheRoot);
        return cacheRoot;
    }

    // A stored document class (type 2) with the document fields and the caption TITLE.
    Ref<TDataClass> AddDocumentClass(const String& AName, std::int32_t AFlags,
                                     const String& ALabel = String(u"Documents")) {
        auto cls = Make<TDataClass>(Handle(), classOfClasses.get(), nullptr);
        cls->SetDisableSecurity(true);
        std::vector<TFieldSpec> all = SystemFields();
        for (const char16_t* name : {u"VER", u"VERC", u"WVER", u"WVERC"})
            all.emplace_back(name, dtFixString, kSystem);
        for (const char16_t* name : {u"VERD", u"WVERD"})
            all.emplace_back(name, dtDateTime, kSystem);
        all.emplace_back(u"MAJOR", dtInteger, kSystem);
        all.emplace_back(u"MINOR", dtInteger, kSystem);
        all.emplace_back(u"CLSTYP", dtInteger, kSystem);
        all.emplace_back(u"TITLE", dtVarString, kValue, TFieldKind::Data, true);
        cls->SetDefinition(MakeDefinition(AName, LowerCase(AName), all).get());
        cls->SetLabel(ALabel);
        cls->SetFlags(AFlags);
        cls->SetType(2);
        cls->SetID(Variant(NewGuid()));
        cls->SetModified(false);
        cls->SetDisableSecurity(false);
        classes.push_back(cls);
        return cls;
    }

    // A new document of the class in a list of its own.
    Ref<TDataRecord> NewDocument(TDataClass* AClass, const String& ATitle) {
        auto list = Make<TDataRecords>(Handle(), AClass);
        lists.push_back(list);
        Ref<TDataRecord> record = list->AddRecord();
        record->SetValueByName(u"TITLE", Variant(ATitle));
        return record;
    }

    // The stored document of that identifier, read from the server into a new list.
    Ref<TDataRecord> ReadDocument(TDataClass* AClass, const String& AID) {
        auto list = Make<TDataRecords>(Handle(), AClass);
        lists.push_back(list);
        list->Open();
        return Ref<TDataRecord>(list->GetByID(Variant(AID)));
    }

    // A file of the scratch folder with the given bytes; its path.
    String Source(const std::string& AName, const std::string& ABytes) {
        std::filesystem::create_directories(std::filesystem::path(scratch / AName).parent_path());
        testing::WriteBytes(scratch / AName, ABytes);
        return Utf8ToString(scratch / AName);
    }

    // The requests of a path since the server started, from the `AFrom`th on.
    std::vector<TTestRequest> Sent(const String& APath, std::size_t AFrom = 0) const {
        return server.Requests(APath, AFrom);
    }
    // How many requests of a path were sent since the server started.
    std::size_t SentCount(const String& APath) const { return server.RequestCount(APath); }

    // The stored content of an archive identifier, written to a scratch file; its path.
    std::string StoredBlob(const String& AArchiveID) {
        const std::string path = scratch / ("blob-" + StringToUtf8(AArchiveID));
        testing::WriteBytes(path, server.Documents().Content(AArchiveID));
        return path;
    }

    testing::ScratchFolder scratch;
    TzScope utc{"UTC"};
    String savedRoot = Environment().CacheRootDir();
    String savedLanguage = Environment().ApplicationLanguage();
    TQuorvaneTestServer server;
    std::unique_ptr<TSession> session;
    String cacheRoot;
    Ref<TDataClass> classOfClasses;
    std::vector<Ref<TDataClass>> classes;
    std::vector<Ref<TDataRecords>> lists;
    std::vector<std::string> errors;
};

}  // namespace qz::test
