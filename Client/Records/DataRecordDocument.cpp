// The life cycle of a document record: check-out, check-in, undo, finalization, packing, the
// check-out record, the versions, and the export and import of a record to and from a folder.
// DataRecordFormat.md gives the requests, the field moves and the choices made.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Client/Records/CheckOutDocument.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/DataRecordVersion.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/RecordFolders.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/Attributes.h"
#include "Communication/SocketError.h"

namespace qz {

namespace {

constexpr std::int32_t kCheckedOut = 1;
constexpr std::int32_t kFinalized = 8;

}  // namespace

// ---- events and helpers ------------------------------------------------------------------------

void TDataRecord::FireCheckOut(bool ABefore, std::uint16_t AOperation) {
    RaiseData([&](TDataRecordEventDispatcher& d) {
        if (ABefore)
            d.DoOnBeforeCheckOut(this, AOperation);
        else
            d.DoOnAfterCheckOut(this, AOperation);
    });
}

TCheckOutDocument* TDataRecord::CheckOutRecord() const {
    return static_cast<TCheckOutDocument*>(fCheckOut.get());
}

TDataRecordVersions* TDataRecord::VersionList() const {
    return static_cast<TDataRecordVersions*>(fVersions.get());
}

void TDataRecord::DropCheckOut() {
    if (fCheckOut) CheckOutRecord()->DetachDocument();
    fCheckOut = nullptr;
    fCheckOutUser = nullptr;
}

void TDataRecord::RefreshVersions() {
    if (fVersions && fVersions->IsOpened()) fVersions->Refresh(true);
}

void TDataRecord::FillCheckOut(TCheckOutDocument* ACheckOut, const String& AOwnerID) {
    const String me = LoggedUserIDOf(fSession);
    const TDateTime since = VersionCreationDate();
    const TDateTime modified = GetModificationDate();
    auto put = [&](const char16_t* AName, const Variant& AValue) {
        const std::int32_t at = ACheckOut->IndexOfField(AName);
        if (at >= 0) ACheckOut->InternalSetValueByIndex(at, AValue, false);
    };
    put(u"ID", Variant(VersionID()));
    put(u"CLS", Variant(String(u"SYS$CHECKOUT")));
    put(u"CLSTYP", Variant(std::int32_t(1)));
    put(u"CUSR", Variant(me));
    put(u"OUSR", Variant(AOwnerID));
    put(u"CDAT", Variant::FromDate(since));
    put(u"MDAT", Variant::FromDate(modified > since ? modified : since));
    put(u"STATUS", Variant(std::int32_t(0)));
    put(u"DID", Variant(GetID()));
    put(u"LABEL", Variant(GetCaption()));
    put(u"DCLS", Variant(fDataClass->GetName()));
    put(u"LOC", Variant(GetLocalComputerName()));
}

// ---- state questions ---------------------------------------------------------------------------

Ref<IGrantee> TDataRecord::CheckoutUser() {
    if (!IsCheckedOut()) return nullptr;
    if (!fCheckOutUser) fCheckOutUser = FindUserByID(fSession, CheckedOutUserID());
    return fCheckOutUser;
}

bool TDataRecord::CanCheckOut() {
    return !IsCheckedOut() && !IsCheckedOutByMe() && !IsFinalized() &&
           CheckRightSilent(TRights::Change, true);
}

bool TDataRecord::CanCheckIn() {
    return IsCheckedOutByMe() && CheckRightSilent(TRights::Change, true);
}

bool TDataRecord::CanCheckUndoOut() {
    if (VersionMajor() == 1 && VersionMinor() == 0) return false;
    if (IsCheckedOutByMe() && CheckRightSilent(TRights::Change, true)) return true;
    return IsCheckedOut() && IsAdministratorOf(fSession);
}

// ---- check-out, check-in, undo -----------------------------------------------------------------

namespace {

// Whether a regular file lies anywhere below the folder (links not followed).
bool FolderHoldsFiles(const String& AFolder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(StringToUtf8(AFolder),
                                        fs::directory_options::skip_permission_denied, error);
    if (error) return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return false;
        if (it->is_regular_file(error) && !it->is_symlink(error)) return true;
    }
    return false;
}

}  // namespace

std::vector<TDataRecord::TWorkingPlace> TDataRecord::WorkingCopyPlaces() {
    // Raises when no folder can be named for the record: the undo must not report success over
    // copies it cannot reach.
    const String folder = CacheDir();
    std::vector<TWorkingPlace> places;
    // The working version's list names the places; a record read without it reads it when its
    // folder holds a file, as a check-out does.
    if (!fFiles && FolderHoldsFiles(folder)) Files();
    if (!fFiles) return places;
    for (TRecord* file : fFiles->AllFileRecords()) {
        if (!file || fFiles->IsFolderFile(file)) continue;
        String path;
        try {
            path = fFiles->LocalPath(file);
        } catch (const Exception&) {
            continue;  // a name no path can take has no copy
        }
        // An empty NAME names the whole folder, whose set-aside copies and user's files stay:
        // the judge below takes it as one copy when the program recorded it so.
        if (path.empty() || path.size() < folder.size() ||
            path.compare(0, folder.size(), folder) != 0)
            continue;
        places.push_back(TWorkingPlace{path, fFiles->StoredVersionOf(file)});
    }
    return places;
}

void TDataRecord::GiveUpLocalCopies(const std::vector<TWorkingPlace>& APlaces,
                                    TLocalGiveUpNote* ANote) {
    String folder;
    try {
        folder = CacheDir();
    } catch (const Exception&) {
        return;
    }
    std::string native = StringToUtf8(folder);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    struct stat info {};
    if (native.empty() || ::lstat(native.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    // What lies at a place of a file of the working version goes, recorded or not: the user asked
    // for the stored content back there, and content the program cannot tell (a record lost, a
    // replace of an older program) would otherwise stay to be sent by a later check-out. An edit
    // of another stored version than the one listed there (a save refused it) is set aside.
    // A place whose bytes cannot go (the system refuses their removal or their move aside) fails
    // the give-up once every other place and copy is given up.
    // Every refusal is said: more than one makes one error of all their messages.
    std::exception_ptr kept;
    String said;
    const auto keep = [&](const Exception& AError) {
        if (!kept) kept = std::current_exception();
        said += (said.empty() ? u"" : u"\n") + AError.Message();
    };
    if (fFiles)
        for (const TWorkingPlace& place : APlaces) {
            try {
                // What the user's editor wrote there while the server was asked is no edit the
                // user discarded: it is set aside, never deleted.
                if (ANote && ANote->SetAsideLaterWork(StringToUtf8(place.path))) continue;
                fFiles->GiveUpLocalCopyAt(place.path, place.version);
            } catch (const Exception& error) {
                keep(error);
            }
        }
    // The other copies go as far as the program proves them its own unedited content. An edit at
    // a place the working version does not have (a file another machine deleted or renamed) is
    // no work of the working version: it stays, as a copy set aside and a file of the user's own
    // do.
    try {
        const TOwnRemoval removal = Cache().RemoveOwnCopies(folder, TOwnCopies::ocUnedited);
        if (removal.failed)
            throw Exception(
                Format(u"Copies of the program's own in \"%s\" could not all be removed; they hold "
                       u"no edit and are never sent. %s",
                       {folder, OwnRemovalRefusal(removal)}));
    } catch (const Exception& error) {
        keep(error);
    }
    // The record's folder went with its copies: the folders its caption named above it go too,
    // as far as the program made them and they are empty, as when the caption moves it.
    if (::lstat(native.c_str(), &info) != 0 && errno == ENOENT) {
        try {
            RemoveEmptyCaptionFolders(ParentCacheDir(), folder);
        } catch (const Exception&) {
        }
    }
    if (!kept) return;
    try {
        std::rethrow_exception(kept);
    } catch (const Exception& first) {
        if (first.Message() == said) throw;
    }
    throw Exception(said);
}

std::unique_ptr<TLocalGiveUpNote> TDataRecord::NoteGiveUp(
    const std::vector<TWorkingPlace>& APlaces) {
    std::string folder = StringToUtf8(CacheDir());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A folder that is not there holds nothing to give up (GiveUpLocalCopies leaves it).
    struct stat info {};
    if (folder.empty() || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return nullptr;
    std::vector<std::string> places;
    places.reserve(APlaces.size());
    for (const TWorkingPlace& place : APlaces)
        places.push_back(StringToUtf8(place.path) + '\0' + StringToUtf8(place.version));
    return NoteLocalGiveUp(folder, places);
}

void TDataRecord::CheckOut() {
    QZ_ASSERT(IsMainThread(), u"Documents are checked out on the main thread only");
    if (!fDataClass->IsDocumentClass() || IsCheckedOutByMe()) return;
    // The check-out reads the server's row over the fields not changed here: saves still on
    // their way reach the server first.
    FinishLinedSaves();
    if (IsCheckedOut())
        throw EClientError(ClassName(), u"CheckOut", -1, esWarning,
                           u"The document has already been checked out.");
    CheckFinalized();
    CheckRight(TRights::Change, true);
    CheckScopeWork();
    FireCheckOut(true, 1);

    const TDataClassFieldPositions& p = fDataClass->Positions();
    const bool stored = !IsNew() && !IsNewDeleted();
    String working;
    // The transaction the server served the check-out in: its rollback undoes it here too.
    TTransactionLink checkedOutIn;
    if (!stored) {
        working = GetID();
    } else {
        working = NewGuid();
        checkedOutIn = TransactionLink();
        Ref<IData> answer = ClientSession().DocumentCheckOut(
            checkedOutIn.Transaction, GetDataClass(), GetID(), VersionID(), working, GetCaption());
        if (answer && answer->GetRecordsCount() > 0) {
            const TStringArray names = answer->GetFields();
            for (std::size_t f = 0; f < names.size(); ++f) {
                const Variant value = answer->GetValue(0, static_cast<std::int32_t>(f));
                if (SameText(names[f], u"WVER")) working = V2Guid(value);
                const std::int32_t at = IndexOfField(names[f]);
                if (at >= 0 && !GetValueIsChangedByIndex(at))
                    InternalSetValueByIndex(at, value, true);
            }
            SetCalculatingFields(true);
            try {
                CalcFields();
            } catch (...) {
                SetCalculatingFields(false);
                throw;
            }
            SetCalculatingFields(false);
        }
    }
    if (HasField(p.WorkingVersionID))
        InternalSetValueByIndex(p.WorkingVersionID, Variant(working), false);
    if (HasField(p.WorkingVersionCreatorID))
        InternalSetValueByIndex(p.WorkingVersionCreatorID, Variant(LoggedUserIDOf(fSession)),
                                false);
    if (HasField(p.WorkingVersionDate))
        InternalSetValueByIndex(p.WorkingVersionDate, Variant::FromDate(RecordNow()), false);
    if (HasField(p.Status))
        InternalSetValueByIndex(p.Status, Variant(RecordStatus() | kCheckedOut), true);

    DropCheckOut();
    if (TDataClass* cls = SessionDataClass(fSession, u"SYS$CHECKOUT")) {
        Ref<TCheckOutDocument> checkOut = Make<TCheckOutDocument>(fSession, cls, this);
        FillCheckOut(checkOut.get(), LoggedUserIDOf(fSession));
        fCheckOut = Ref<TRecord>(checkOut.get());
    }
    if (stored) {
        // Copies fetched while the document was not checked out are read-only; they become the
        // user's to edit however the record was read, so a record without its list reads it.
        // The server has made the check-out: what the local copies cannot take (a folder the
        // file system refuses) leaves them read-only, and a fetch through the list makes them
        // writable; the check-out itself stands.
        try {
            if (!fFiles && FolderHoldsFiles(CacheDir())) Files();
            if (fFiles) fFiles->StampLocalCopies(false);
        } catch (const Exception& error) {
            if (TSession* session = TSession::TryFrom(fSession))
                session->Error(2, error.Message(), Variant(), 0);
        }
        RefreshVersions();
        RememberCheckOut(checkedOutIn, this);
    }
    FireCheckOut(false, 1);
}

void TDataRecord::CheckIn(std::int32_t AVersionMajor, std::int32_t AVersionMinor,
                          const String& AComment) {
    QZ_ASSERT(IsMainThread(), u"Documents are checked in on the main thread only");
    // The road is chosen from the record's changes: saves still on their way settle first.
    FinishLinedSaves();
    CheckRight(TRights::Change, true);
    if (!CanCheckIn() || !IsCheckedOutByMe()) return;
    FireCheckOut(true, 2);

    const std::int32_t major = AVersionMajor == -1 ? VersionMajor() : AVersionMajor;
    const std::int32_t minor = AVersionMinor == -1 ? VersionMinor() : AVersionMinor;
    if (major < VersionMajor() || (major == VersionMajor() && minor < VersionMinor()))
        throw EClientError(ClassName(), u"CheckIn", -1, esWarning,
                           u"You have entered the wrong version. The new version must be larger "
                           u"than the previous version.");

    // A copy edited before the list was made (in an earlier run, or by an outside editor) is a
    // change too: the local folder shows it, and the list, made for it, decides and sends it.
    if (!IsEditing() && !IsNew()) TakeFilesOfEditedCopies();
    TDocumentFilesBase* files = !IsEditing() && !IsNew() ? FilesIfAny() : nullptr;
    // A stored record in edit (a file just added, or after Edit) checks in with its edit: the
    // save that carries it is made here, so that the record says checked in only once the
    // server has both, and a refused save leaves it checked out with its edit pending.
    const bool stored = !IsNew() && !IsNewDeleted();
    const bool saveRoad = (files && files->HasChanges()) || (stored && IsEditing());
    if (saveRoad && !IsEditing()) Edit();

    // What a failed request or save puts back: the version fields, STATUS, their changed flags
    // and the record's status. The edit state entered above stays.
    const TDataRecordState before = CaptureState();
    const TDataClassFieldPositions& p = fDataClass->Positions();
    const bool editing = IsEditing();
    {
        TRecords* list = fRecords;
        if (list) list->LockEvents_();
        try {
            auto move = [&](std::int32_t AAt, const Variant& AValue, bool AEvent) {
                if (!HasField(AAt)) return;
                if (editing)
                    SetValueByIndex(AAt, AValue, true, false, true, true);
                else
                    InternalSetValueByIndex(AAt, AValue, AEvent);
            };
            move(p.VersionID, ValueAt(p.WorkingVersionID), false);
            move(p.VersionCreatorID, ValueAt(p.WorkingVersionCreatorID), false);
            move(p.VersionDate, ValueAt(p.WorkingVersionDate), false);
            move(p.VersionMajor, Variant(major), false);
            move(p.VersionMinor, Variant(minor), false);
            move(p.WorkingVersionID, Variant::Null(), false);
            move(p.WorkingVersionCreatorID, Variant::Null(), false);
            move(p.WorkingVersionDate, Variant::Null(), false);
            move(p.Status, Variant(RecordStatus() & ~kCheckedOut), true);
        } catch (...) {
            if (list) list->UnlockEvents();
            RestoreState(before);
            throw;
        }
        if (list) list->UnlockEvents();
    }

    try {
        if (saveRoad) {
            Save();
        } else if (!editing && !IsNew() && !IsNewDeleted()) {
            CheckScopeWork();
            ClientSession().DocumentCheckIn(GetTransaction(), GetDataClass(), GetID(), VersionID(),
                                            major, minor, AComment);
            if (fFiles) fFiles->StampLocalCopies(true);
        }
    } catch (...) {
        RestoreState(before);
        throw;
    }
    DropCheckOut();
    RefreshVersions();
    FireCheckOut(false, 2);
}

void TDataRecord::UndoCheckOut() {
    QZ_ASSERT(IsMainThread(), u"Check-outs are undone on the main thread only");
    // The undo gives up what the server holds of the working version then: saves made before it
    // reach the server first, never after it.
    FinishLinedSaves();
    if (!CanCheckUndoOut() || IsNew() || IsNewDeleted()) return;
    CheckScopeWork();
    // Named before the server gives the check-out up: a folder that cannot be reached fails the
    // undo while the check-out still stands.
    const std::vector<TWorkingPlace> places = WorkingCopyPlaces();
    // The give-up is noted before the server is asked: a run killed after the server's answer
    // and before the copies went leaves the note, and the next start gives them up. A refusal
    // drops the note with nothing given up, the check-out standing.
    std::unique_ptr<TLocalGiveUpNote> note = NoteGiveUp(places);
    FireCheckOut(true, 4);
    try {
        ClientSession().DocumentUndoCheckOut(GetTransaction(), GetDataClass(), GetID(),
                                             VersionID());
    } catch (const ESocketError&) {
        // No answer came: the server may have given the check-out up before the connection
        // went. The user asked for the edit to go, so it goes now, as after a kill; kept, a later
        // check-out's save would send it as the current version. The undo still fails, for the
        // connection.
        // What could not go is said beside the connection's error: an edit left there is noted
        // as given up, so no later save sends it.
        try {
            GiveUpLocalCopies(places, note.get());
        } catch (const Exception& error) {
            if (TSession* session = TSession::TryFrom(fSession))
                session->Error(2, error.Message(), Variant(), 0);
        }
        note.reset();
        throw;
    }
    // The working copies are given up whatever the cache setting: an edit the user discarded
    // must never reach the server by a later save. The next fetch brings the stored content.
    // The server gave the check-out up: the record follows it even when bytes at a place could
    // not go, and the undo then fails with their place and the system's reason.
    std::exception_ptr kept;
    try {
        GiveUpLocalCopies(places, note.get());
    } catch (const Exception&) {
        kept = std::current_exception();
    }
    note.reset();
    ForgetCheckOut();
    FireCheckOut(false, 3);
    if (kept) std::rethrow_exception(kept);
}

void TDataRecord::ForgetCheckOut() {
    const TDataClassFieldPositions& p = fDataClass->Positions();
    for (std::int32_t at : {p.WorkingVersionID, p.WorkingVersionCreatorID, p.WorkingVersionDate})
        if (HasField(at)) InternalSetValueByIndex(at, Variant::Null(), false);
    if (HasField(p.Status))
        InternalSetValueByIndex(p.Status, Variant(RecordStatus() & ~kCheckedOut), true);
    if (fFiles && fFiles->IsOpened()) fFiles->Refresh(false);
    RefreshVersions();
    DropCheckOut();
}

// ---- finalization and packing ------------------------------------------------------------------

void TDataRecord::Finalize(const TStringArray* AVersionIDs) {
    if (!fDataClass->IsDocumentClass()) {
        Finalize();
        return;
    }
    QZ_ASSERT(IsMainThread(), u"Records are finalized on the main thread only");
    if (IsFinalized() || fDataClass->IsMemoryClass()) return;
    if (IsNew() || IsNewDeleted())
        throw EClientError(ClassName(), u"Finalize", -1, esWarning,
                           u"A new document cannot be finalized. Please, save the document "
                           u"first.");
    if (IsCheckedOut())
        throw EClientError(ClassName(), u"Finalize", -1, esWarning,
                           u"The document cannot be finalized because it has been checked out.");
    CheckRight(TRights::Finalize, true);
    CheckScopeWork();
    ClientSession().DocumentFinalize(GetTransaction(), GetDataClass(), GetID(),
                                     AVersionIDs ? *AVersionIDs : TStringArray{VersionID()});
    const std::int32_t at = fDataClass->Positions().Status;
    if (HasField(at)) InternalSetValueByIndex(at, Variant(RecordStatus() | kFinalized), true);
}

void TDataRecord::Pack(const std::vector<TDataRecordVersion*>& AVersions) {
    if (IsFinalized()) return;
    auto refuse = [&](const char16_t* AText) {
        throw EClientError(ClassName(), u"Pack", -1, esWarning, AText);
    };
    if (IsNew() || IsNewDeleted()) refuse(u"Cannot Pack just created document");
    if (IsCheckedOut()) refuse(u"Cannot Pack a checked-out document");
    if (AVersions.empty()) refuse(u"Please select version you would like to Pack");
    if (!IsAdministratorOf(fSession)) refuse(u"Insufficient rights to Pack document");
    TStringArray ids;
    for (TDataRecordVersion* version : AVersions) ids.push_back(version->VersionID());
    CheckScopeWork();
    ClientSession().DocumentPack(GetTransaction(), GetDataClass(), GetID(), ids);
}

// ---- the check-out record and the versions -----------------------------------------------------

TCheckOutDocument* TDataRecord::CheckOut_() {
    if (fCheckOut || !fDataClass->IsDocumentClass() || !IsCheckedOutByMe()) return CheckOutRecord();
    TDataClass* cls = SessionDataClass(fSession, u"SYS$CHECKOUT");
    if (!cls) return nullptr;
    Ref<TCheckOutDocument> checkOut = Make<TCheckOutDocument>(fSession, cls, this);
    bool loaded = false;
    if (!IsNew() && !IsNewDeleted()) {
        TSession& session = ClientSession();
        Ref<IData> data = session.GetOp()->RecordRead(
            session.AcquireTransaction(), Ref<IDataClass>(static_cast<IDataClass*>(cls)), false,
            GetID());
        if (data && data->GetRecordsCount() > 0) {
            checkOut->Load(data.get(), 0);
            loaded = true;
        }
    }
    if (!loaded) FillCheckOut(checkOut.get(), GetOwnerID());
    fCheckOut = Ref<TRecord>(checkOut.get());
    return CheckOutRecord();
}

TDataRecordVersions* TDataRecord::Versions() {
    if (!fVersions && fDataClass->IsDocumentClass()) {
        TDataClass* cls = SessionDataClass(fSession, u"SYS$VERSION");
        if (!cls) return nullptr;
        Ref<TDataRecordVersions> versions = Make<TDataRecordVersions>(fSession, cls, this);
        fVersions = Ref<TRecords>(versions.get());
        versions->Open();
    }
    return VersionList();
}

// ---- export and import -------------------------------------------------------------------------

namespace {

String WithSlash(const String& APath) {
    return !APath.empty() && APath.back() == u'/' ? APath : APath + u"/";
}

// A folder the export may empty: not the root, the home folder or the cache root (or above).
bool MayEmpty(const String& AFolder) {
    const String folder = NormalizePathLexically(AFolder);
    if (folder.empty() || folder == u"/" || folder.front() != u'/') return false;
    const char* home = std::getenv("HOME");
    for (const String& guarded :
         {home ? Utf8ToString(home) : String(), Environment().CacheRootDir()}) {
        if (guarded.empty()) continue;
        const String g = NormalizePathLexically(guarded);
        if (IsPathUnderRoot(folder, g, true)) return false;
    }
    return true;
}

void WriteUtf8(const String& APath, const String& AText) {
    std::ofstream out(StringToUtf8(APath), std::ios::binary | std::ios::trunc);
    if (!out) throw EFCreateError(u"Cannot create file \"" + APath + u"\"");
    std::vector<char> buffer(32768);
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::string bytes = StringToUtf8(AText);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw EWriteError(u"Cannot write file \"" + APath + u"\"");
}

// The text of a file.
String ReadUtf8(const String& APath) {
    std::ifstream in(StringToUtf8(APath), std::ios::binary);
    if (!in) throw EFOpenError(u"Cannot open file \"" + APath + u"\"");
    return Utf8ToString(TextBytesAsUtf8(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())));
}

bool IsFile(const String& APath) {
    struct stat info {};
    return ::stat(StringToUtf8(APath).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void CreateFolders(const String& AFolder) {
    std::error_code error;
    std::filesystem::create_directories(StringToUtf8(AFolder), error);
    if (error)
        throw EFCreateError(u"Cannot create folder \"" + AFolder + u"\". " +
                            Utf8ToString(error.message()));
}

bool IsFolder(const String& APath) {
    struct stat info {};
    return ::stat(StringToUtf8(APath).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The subfolder of a detail class: its name as one safe path segment.
String DetailFolder(const String& ADirectory, const String& AClassName, StringView AClass,
                    StringView AMethod) {
    if (!IsSafePathSegment(AClassName))
        throw EClientError(String(AClass), String(AMethod), -1, esError,
                           u"Invalid folder name \"" + AClassName + u"\"!");
    return WithSlash(ADirectory) + AClassName;
}

}  // namespace

void TDataRecord::ExportData(const String& ADirectory, TDataRecordExportOptions AOptions) {
    if (!MayEmpty(ADirectory))
        throw EClientError(ClassName(), u"ExportData", -1, esError,
                           u"Cannot export into folder \"" + ADirectory + u"\"!");
    const String folder = WithSlash(ADirectory);
    if (IsFolder(folder)) ForceRemDirectories(folder);
    CreateFolders(folder);

    auto attributes = Make<TAttributes>();
    CopyAttributes(attributes.get(), true);
    WriteUtf8(folder + u"attributes.json", attributes->ToString());

    if (AOptions.Contains(TDataRecordExportOption::dreoExportFiles) &&
        fDataClass->IsDocumentClass())
        if (TDocumentFilesBase* files = Files()) files->ExportData(folder);

    if (AOptions.Contains(TDataRecordExportOption::dreoExportDetails))
        if (TDataRecordDetailRelations* relations = GetDetailRelations())
            for (std::int32_t i = 0; i < relations->Count(); ++i) {
                TDataRecordDetailRelation* relation = relations->Get(i);
                const String name = relation->GetDataClass()->GetName();
                relation->Records()->ExportData(
                    DetailFolder(folder, name, ClassName(), u"ExportData"), AOptions);
            }
}

void TDataRecord::ImportData(const String& ADirectory, bool AOverwriteSystemFields,
                             bool AIgnoreAllExceptions) {
    const String folder = WithSlash(ADirectory);
    const String file = folder + u"attributes.json";
    if (!IsFile(file)) return;
    auto attributes = Make<TAttributes>();
    attributes->FromString(ReadUtf8(file));
    for (std::int32_t i = 0; i < attributes->Count(); ++i) {
        Ref<IAttribute> attribute = attributes->Get(i);
        const std::int32_t at = IndexOfField(attribute->GetName());
        if (at < 0) continue;
        const bool system = Fields()->Get(at)->IsSystem();
        if (!system || AOverwriteSystemFields)
            SetValueByName(NameOfField(at), attribute->GetValue());
    }
    if (fDataClass->IsDocumentClass())
        if (TDocumentFilesBase* files = Files()) files->ImportData(folder);
    if (TDataRecordDetailRelations* relations = GetDetailRelations())
        for (std::int32_t i = 0; i < relations->Count(); ++i) {
            TDataRecordDetailRelation* relation = relations->Get(i);
            const String sub = DetailFolder(folder, relation->GetDataClass()->GetName(),
                                            ClassName(), u"ImportData");
            // A relation without its subfolder keeps its records: deleting them would make
            // the next save delete them on the server.
            if (!IsFolder(sub)) continue;
            Ref<TDataRecords> records = relation->Records();
            records->DeleteAll();
            records->ImportData(sub, AIgnoreAllExceptions, AOverwriteSystemFields);
        }
}

}  // namespace qz
