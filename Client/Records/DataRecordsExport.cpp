// The export and import of whole record lists: one subfolder per record, named after its ID.
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

namespace {

String WithSlash(const String& APath) {
    return !APath.empty() && APath.back() == u'/' ? APath : APath + u"/";
}

// The subfolders of a folder in the order the file system gives them ("." and ".." left out).
std::vector<String> SubFolders(const String& AFolder) {
    std::vector<String> out;
    DIR* dir = ::opendir(StringToUtf8(AFolder).c_str());
    // A folder that cannot be opened reads like an empty one, so an import from it adds nothing
    // and raises nothing.
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        const std::string path = StringToUtf8(WithSlash(AFolder)) + name;
        // stat follows links, so a link to a folder counts as a subfolder; an entry it cannot read
        // is left out.
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            out.push_back(Utf8ToString(name));
    }
    ::closedir(dir);
    return out;
}

}  // namespace

void TDataRecords::ExportData(
    const String& ADirectory, TDataRecordExportOptions AOptions,
    const std::function<void(TDataRecords*, TDataRecord*, std::int32_t, std::int32_t)>& AOnExport) {
    // The right is asked before anything is created on disk.
    CheckRight(TRights::FileExport, true);
    std::error_code error;
    // Missing parents are created too, and a folder that already exists is no error.
    std::filesystem::create_directories(StringToUtf8(ADirectory), error);
    if (error)
        throw EFCreateError(u"Cannot create folder \"" + ADirectory + u"\". " +
                            Utf8ToString(error.message()));
    const std::int32_t n = Count();
    for (std::int32_t i = 0; i < n; ++i) {
        auto* record = dynamic_cast<TDataRecord*>(TRecords::Get<TRecord>(i));
        if (!record) continue;
        // The first ID that fails the check ends the export; folders written for earlier records
        // stay on disk.
        const String id = record->GetID();
        // An identifier from the server becomes a folder name only as one safe segment.
        if (!IsSafePathSegment(id))
            throw EClientError(ClassName(), u"ExportData", -1, esError,
                               u"Invalid folder name \"" + id + u"\"!");
        record->ExportData(WithSlash(ADirectory) + id, AOptions);
        // Called once the record's folder is written; i counts from 0, so the last of 5 records
        // reports 4 of 5.
        if (AOnExport) AOnExport(this, record, i, n);
    }
}

void TDataRecords::ImportData(const String& ADirectory, bool AIgnoreAllExceptions,
                              bool AOverwriteSystemFields,
                              const std::function<void(TDataRecords*, TDataRecord*)>& AOnImport) {
    CheckRight(TRights::FileImport, true);
    String errors;
    // The names are all collected before the first import, so folders added meanwhile are not
    // picked up.
    for (const String& name : SubFolders(ADirectory)) {
        // Stands outside the try: a transaction that fails to start ends the import even when
        // exceptions are ignored, with no rollback called for it.
        StartTransaction();
        Ref<TDataRecord> record;
        try {
            record = AddRecord();
            record->ImportData(WithSlash(ADirectory) + name, AOverwriteSystemFields,
                               AIgnoreAllExceptions);
            // Saving comes before the commit, so that a failed save still reaches the rollback
            // below.
            record->Save();
            CommitTransaction();
        } catch (const Exception& e) {
            // Undoes this folder's transaction only; folders imported earlier have already
            // committed theirs.
            RollbackTransaction();
            if (!AIgnoreAllExceptions) throw;
            // The folder name stands in when AddRecord itself failed and there is no record to ask
            // for an ID.
            errors += Format(u"Error importing %s (%s)\r\n",
                             {record ? record->GetID() : name, e.Message()});
            continue;
        }
        // Runs after the commit and outside the try, so an exception from the callback stops the
        // import but leaves this record committed.
        if (AOnImport) AOnImport(this, record.get());
    }
    if (!errors.empty()) throw EClientError(ClassName(), u"ImportData", -1, esError, errors);
}

}  // namespace qz
