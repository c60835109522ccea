// What the life-cycle tests share: the server's check-out and version classes, a stored
// document with one file, a document checked out by another user, and a listener of the
// check-out events.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>

#include "Client/Records/CheckOutDocument.h"
#include "Client/Records/DataRecordVersion.h"
#include "Client/Records/RecordEventDispatcher.h"
#include "tests/documents/DocumentsFixtures.h"
#include "tests/support/TestServerClasses.h"

namespace qz::test {

inline const String kOtherUserID = u"0000000000000000000000000000D002";

// Puts "SYS$CHECKOUT" and "SYS$VERSION" among the server's classes (before the session first
// reads its classes).
inline void AddLifeCycleClasses(TDocumentHost& AHost) {
    const std::string file = AHost.scratch / "lifecycle-classes.json";
    std::ofstream(file) << R"({"classes": [
 {"ID": "00000000000000000000000000C0C001", "NAME": "SYS$CHECKOUT", "JSNAME": "sysCheckOut",
  "LABEL": "Check-outs", "CLSTYP": 1, "FLAGS": 0, "MDAT": "2024-01-01 00:00:00.000",
  "fields": [{"name": "ID", "type": "FixString", "size": 32}, {"name": "CLS", "type": "VarString", "size": 64},
   {"name": "CLSTYP", "type": "Int"}, {"name": "STATUS", "type": "Int"},
   {"name": "CUSR", "type": "FixString", "size": 32}, {"name": "OUSR", "type": "FixString", "size": 32},
   {"name": "CDAT", "type": "DateTime"}, {"name": "MDAT", "type": "DateTime"},
   {"name": "DID", "type": "FixString", "size": 32}, {"name": "LABEL", "type": "VarString", "size": 200},
   {"name": "DCLS", "type": "VarString", "size": 64}, {"name": "LOC", "type": "VarString", "size": 200}]},
 {"ID": "00000000000000000000000000C0C002", "NAME": "SYS$VERSION", "JSNAME": "sysVersion",
  "LABEL": "Versions", "CLSTYP": 1, "FLAGS": 0, "MDAT": "2024-01-01 00:00:00.000",
  "fields": [{"name": "ID", "type": "FixString", "size": 32}, {"name": "CLS", "type": "VarString", "size": 64},
   {"name": "DID", "type": "FixString", "size": 32}, {"name": "VER", "type": "FixString", "size": 32},
   {"name": "MAJOR", "type": "Int"}, {"name": "MINOR", "type": "Int"},
   {"name": "CMNT", "type": "VarString", "size": 200}, {"name": "VERD", "type": "DateTime"}]}
]})";
    LoadTestServerClasses(file, AHost.server.Records());
}

// A stored document of the class with one file "memo.txt" holding ABytes.
inline Ref<TDataRecord> StoredMemo(TDocumentHost& AHost, TDataClass* AClass,
                                   const std::string& ABytes = "first") {
    Ref<TDataRecord> doc = AHost.NewDocument(AClass, u"Memo");
    static_cast<TDocumentFiles*>(doc->Files())->Add(u"memo.txt", AHost.Source("memo.txt", ABytes));
    doc->Save();
    return doc;
}

// Rewrites the stored row and reads the document again into a new list.
inline Ref<TDataRecord> WithStoredValues(TDocumentHost& AHost, TDataClass* AClass,
                                         const String& AID,
                                         std::vector<std::pair<String, Variant>> AValues) {
    for (const auto& [name, value] : AValues)
        AHost.server.Records().Update(AClass->GetName(), AID, name, value);
    return AHost.ReadDocument(AClass, AID);
}

// Writes new bytes into a file's local copy, as an editor would: after everything before it
// (one second after its stored time or the clock, whichever is later, so that a coarse clock
// cannot make the edit look as old as the copy or the check-out).
inline void EditLocalCopy(TDocumentFile* AFile, const std::string& ABytes) {
    const String path = AFile->Path();
    testing::WriteBytes(StringToUtf8(path), ABytes);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t stored = LastWriteTimeToFileTime(AFile->LastWriteTime());
    SetLocalLastWriteTime(path, FileTimeToLastWriteTime(std::max(stored, now) + 1000));
}

// Notes the check-out events as "before:N" and "after:N".
class TCheckOutEvents : public TInterfacedObject,
                        public IOnDocumentBeforeCheckOut,
                        public IOnDocumentAfterCheckOut {
  public:
    void OnDocumentBeforeCheckOut(TDataRecord*, std::uint16_t AOperation) override {
        seen.push_back("before:" + std::to_string(AOperation));
    }
    void OnDocumentAfterCheckOut(TDataRecord*, std::uint16_t AOperation) override {
        seen.push_back("after:" + std::to_string(AOperation));
    }
    std::vector<std::string> seen;
};

// What an operation raised: "<severity>:<message>", or "" when it returned.
template <class F>
std::string Outcome(F AOperation) {
    try {
        AOperation();
    } catch (const EBaseError& e) {
        return std::to_string(static_cast<int>(e.Severity())) + ":" + StringToUtf8(e.Message());
    } catch (const Exception& e) {
        return "?:" + StringToUtf8(e.Message());
    }
    return std::string();
}

inline std::string Warning(const char* AText) {
    return std::to_string(static_cast<int>(esWarning)) + ":" + AText;
}

}  // namespace qz::test
