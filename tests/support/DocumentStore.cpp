/*
 * Keeps document files in memory for a test server: current rows by version, bytes by archive
 * identifier, and the rows saved for each file over time. A save or PutFile writes these maps
 * together, and the listing, history and download answers read them back. Configured faults are
 * applied to copies while an answer is built, so what is stored stays intact and the listing and
 * the download work out the same damage. Public methods that touch the maps take the lock
 * themselves, while Damage runs with it already held. At the end, an application folder on disk is
 * turned into records and files that go in through PutFile.
 */
#include "tests/support/DocumentStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Client/Documents/FilePipeline.h"
#include "Client/Documents/LocalFiles.h"
#include "Common/Foundation/Archive/ZLibStreams.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "Common/Model/Data.h"
#include "Common/Model/FileTransfer.h"
#include "Common/Model/FileTransferItem.h"
#include "Common/Model/Parameters.h"

namespace qz::test {

namespace {

// The columns of a file row, in the order "/document/files" answers them.
const char16_t* const kFileColumns[] = {u"ID",    u"NAME",  u"VER",   u"ARCHID", u"FLAG",
                                        u"FSIZE", u"FHASH", u"SHASH", u"SDAT",   u"LWT",
                                        u"LINKC", u"LINKD", u"BUILD"};

// Compares names without regard to case and gives the first match. A missing column gives an empty
// Variant, which ColumnsSet takes as "leave unset".
Variant Get(const TStoredRow& ARow, const String& AName) {
    for (const auto& [name, value] : ARow)
        if (SameText(name, AName)) return value;
    return Variant();
}

// Overwrites the first matching column where it stands, or appends a new one. Damage relies on the
// overwrite to replace FHASH and FSIZE, since Get would still find the old value if a second one
// were appended.
void Put(TStoredRow& ARow, const String& AName, const Variant& AValue) {
    for (auto& [name, value] : ARow)
        if (SameText(name, AName)) {
            value = AValue;
            return;
        }
    ARow.emplace_back(AName, AValue);
}

// A result set of the rows over the given columns, values found by name in any case, empty values
// left unset.
Bytes ColumnsSet(const std::vector<TStoredRow>& ARows, const TStringArray& AColumns) {
    auto data = Make<TData>();
    data->SetFields(AColumns);
    // The record count is set before the cells, which are addressed by record index. Without rows,
    // the result still carries its columns and has zero records.
    data->SetRecordsCount(static_cast<std::int32_t>(ARows.size()));
    for (std::size_t r = 0; r < ARows.size(); ++r)
        for (const String& column : AColumns) {
            const Variant v = Get(ARows[r], column);
            if (!v.IsEmpty()) data->SetValueByName(static_cast<std::int32_t>(r), column, v);
        }
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

TStringArray FileColumns() {
    return TStringArray(std::begin(kFileColumns), std::end(kFileColumns));
}

// Shifts and masks put the low byte first whatever the byte order of the host, as the ZIP format
// demands: 0x031E is written as 1E 03.
void Le16(std::string& AOut, std::uint16_t AValue) {
    AOut.push_back(static_cast<char>(AValue & 0xFF));
    AOut.push_back(static_cast<char>(AValue >> 8));
}

void Le32(std::string& AOut, std::uint32_t AValue) {
    for (int i = 0; i < 4; ++i) AOut.push_back(static_cast<char>((AValue >> (8 * i)) & 0xFF));
}

struct TRawEntry {
    std::string name, data;
    // The upper 16 bits hold the Unix mode, so 0100644 << 16 is a regular file and 0120777 << 16 a
    // symbolic link. For a link, data holds its target path.
    std::uint32_t externalAttributes = 0;
};

// A stored-method archive written byte by byte, so that its names and attributes are exactly
// those asked for (the archive layer itself would not write a hostile one).
std::string RawArchive(const std::vector<TRawEntry>& AEntries) {
    // Two buffers grow side by side: archive takes each local header with its data, directory the
    // matching central entry. The directory is appended once all the data is in place, as readers
    // find it through the end record.
    std::string archive, directory;
    for (const TRawEntry& e : AEntries) {
        // Taken before the local header is appended, since the central entry must point at the
        // start of that header. With "ok.txt" holding the 8 bytes "harmless", the first entry
        // fills 30 + 6 + 8 = 44 bytes, so the second one starts at offset 44.
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
        const std::uint32_t crc = Crc32(0, e.data.data(), e.data.size());
        const auto size = static_cast<std::uint32_t>(e.data.size());
        const auto nameSize = static_cast<std::uint16_t>(e.name.size());
        // Signature of a local file header; low byte first it reads "PK" 03 04. The fields that
        // follow have fixed widths and order, so none may be dropped or moved, even where the
        // value is zero.
        Le32(archive, 0x04034b50);
        Le16(archive, 20);
        Le16(archive, 0);
        // Method 0 means stored: the data follows as it is, which is why the two size fields below
        // carry the same number.
        Le16(archive, 0);
        Le16(archive, 0);
        // The DOS date packs year since 1980, month and day; 0x21 is 1 << 5 | 1, that is 1 January
        // 1980. A fixed date keeps the archive bytes the same on each call, and with them the hash
        // computed from them.
        Le16(archive, 0x21);
        Le32(archive, crc);
        Le32(archive, size);
        Le32(archive, size);
        Le16(archive, nameSize);
        Le16(archive, 0);
        archive += e.name + e.data;
        // Signature of a central directory entry. Checksum, sizes and name repeat the local header
        // and have to agree with it.
        Le32(directory, 0x02014b50);
        Le16(directory, 0x031E);  // made on Unix, so the attributes carry a file mode
        Le16(directory, 20);
        Le16(directory, 0);
        Le16(directory, 0);
        Le16(directory, 0);
        Le16(directory, 0x21);
        Le32(directory, crc);
        Le32(directory, size);
        Le32(directory, size);
        Le16(directory, nameSize);
        Le16(directory, 0);
        Le16(directory, 0);
        Le16(directory, 0);
        Le16(directory, 0);
        Le32(directory, e.externalAttributes);
        Le32(directory, offset);
        directory += e.name;
    }
    // Must be read before the directory is appended, because the end record gives the offset where
    // the directory begins. In the example above, a second entry "link" with the data "/" adds 30
    // + 4 + 1 = 35 bytes, so the directory starts at 79.
    const std::uint32_t at = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    Le32(archive, 0x06054b50);
    Le16(archive, 0);
    Le16(archive, 0);
    // The count is written twice: entries on this disk and entries in total, equal for an archive
    // in one piece.
    Le16(archive, static_cast<std::uint16_t>(AEntries.size()));
    Le16(archive, static_cast<std::uint16_t>(AEntries.size()));
    Le32(archive, static_cast<std::uint32_t>(directory.size()));
    Le32(archive, at);
    Le16(archive, 0);
    return archive;
}

std::string ReadAll(const std::string& APath) {
    // Binary mode keeps the bytes unaltered on platforms that translate line ends; the content
    // must still match its hash.
    std::ifstream in(APath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + APath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// ---- faults ------------------------------------------------------------------------------------

bool TDocumentFaults::Add(const String& AName, const String& AValue) {
    // An empty value is refused for each fault name, since the faults are keyed by file name or
    // row text.
    if (AValue.empty()) return false;
    // The comma expression inserts and then yields true, so a fault given twice is accepted and
    // changes nothing. Repeated "bad-row" values differ: they go into a vector and each one
    // produces its own row.
    if (AName == u"wrong-hash") return wrongHash.insert(AValue), true;
    if (AName == u"truncate") return truncate.insert(AValue), true;
    if (AName == u"no-attachment") return noAttachment.insert(AValue), true;
    if (AName == u"no-archive-id") return noArchiveID.insert(AValue), true;
    if (AName == u"bad-row") return badRows.push_back(AValue), true;
    if (AName == u"zip-entry") {
        // Splits at the first colon, so "a.zip:x:y" sets the entry "x:y" for "a.zip". A value with
        // nothing before or after that colon is refused, and a later fault for the same file
        // replaces the earlier entry.
        const std::size_t colon = AValue.find(u':');
        if (colon == String::npos || colon == 0 || colon + 1 == AValue.size()) return false;
        zipEntry[AValue.substr(0, colon)] = AValue.substr(colon + 1);
        return true;
    }
    return false;
}

const std::vector<std::string>& TDocumentFaults::Names() {
    // This list has to be kept in step with the names Add compares against.
    static const std::vector<std::string> names = {"wrong-hash", "truncate", "no-attachment",
                                                   "zip-entry",  "bad-row",  "no-archive-id"};
    return names;
}

// ---- the store ---------------------------------------------------------------------------------

const std::vector<String>& TDocumentStore::Paths() {
    static const std::vector<String> paths = {u"/document/files", u"/document/file/versions",
                                              u"/document/file"};
    return paths;
}

// Takes no lock here, because each handler locks for itself and std::mutex must not be locked
// twice by one thread. A path added to Paths needs a branch here as well, or it is answered with
// 404.
TTestAnswer TDocumentStore::Answer(const TTestRequest& ARequest) {
    if (ARequest.path == u"/document/files") return Files(ARequest);
    if (ARequest.path == u"/document/file/versions") return FileVersions(ARequest);
    if (ARequest.path == u"/document/file") return File(ARequest);
    return TTestAnswer::Error(u"EServerError", 404, u"Unknown request " + ARequest.path);
}

// The caller holds lock_ and passes a copy of the row. The faults run in a fixed order, each on
// the result of the one before; AContent may be null when just the row is wanted, as in a listing.
void TDocumentStore::Damage(TStoredRow& ARow, Bytes* AContent) const {
    const String name = V2Str(Get(ARow, u"NAME"));
    Bytes content;
    const bool damaged = faults_.wrongHash.count(name) || faults_.truncate.count(name) ||
                         faults_.zipEntry.count(name);
    // Leaves before anything is copied or hashed, and without writing AContent, so the bytes the
    // caller put there remain its answer.
    if (!damaged) return;
    auto stored = contents_.find(V2Str(Get(ARow, u"ARCHID")));
    // Works on a copy of the stored bytes, so the damage does not build up from one request to the
    // next.
    if (stored != contents_.end()) content = stored->second;
    // Inverts all bits of the first byte, for example 0x41 to 0xBE, which guarantees a change. The
    // row keeps its old FHASH, and that disagreement is the fault. Empty content has no first byte
    // to change.
    if (faults_.wrongHash.count(name) && !content.empty())
        content[0] = static_cast<char>(~content[0]);
    if (faults_.truncate.count(name)) {
        // 10 bytes become 3, and content of 7 bytes or fewer becomes empty instead of wrapping
        // below zero. Hash and size are then taken from the shortened bytes, so a check of the
        // hash passes and the damage shows up later, when the content is unpacked.
        content.resize(content.size() > 7 ? content.size() - 7 : 0);
        Put(ARow, u"FHASH", Variant(GetHashString(content)));
        Put(ARow, u"FSIZE", Variant(static_cast<std::int64_t>(content.size())));
    }
    if (auto entry = faults_.zipEntry.find(name); entry != faults_.zipEntry.end()) {
        // A plain entry comes first, so the archive has one ordinary file ahead of the entry under
        // test. This content replaces whatever the faults above produced.
        std::vector<TRawEntry> entries = {{"ok.txt", "harmless", 0100644u << 16}};
        if (entry->second == u"@link")
            entries.push_back({"link", "/", 0120777u << 16});
        else
            entries.push_back({StringToUtf8(entry->second), "escaped", 0100644u << 16});
        content = RawArchive(entries);
        // The content is now an archive, so the compressed bit is set even if the stored file
        // lacked it. The encrypted bit is kept as it was and decides whether the archive is
        // enciphered.
        std::int32_t flags = V2Int(Get(ARow, u"FLAG"), 0) | (1 << ffCompressed);
        if (flags & (1 << ffEncrypted)) content = Encrypt(content, cFileEncryptKey, cFileEncryptIV);
        Put(ARow, u"FLAG", Variant(flags));
        // Computed after Encrypt, so that the hash and size describe the bytes as they are served.
        Put(ARow, u"FHASH", Variant(GetHashString(content)));
        Put(ARow, u"FSIZE", Variant(static_cast<std::int64_t>(content.size())));
    }
    if (AContent) *AContent = content;
}

TTestAnswer TDocumentStore::Files(const TTestRequest& ARequest) {
    // A version that is not stored is answered with success and no stored rows, not with an error.
    const String version = V2Str(ARequest.Param(u"VER"));
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TStoredRow> rows;
    if (auto it = versions_.find(version); it != versions_.end()) rows = it->second;
    // The rows were copied out of the map above, so Damage alters this answer alone.
    for (TStoredRow& row : rows) Damage(row, nullptr);
    // Added after the Damage loop, so the other faults do not touch these rows. "BAD" and 29
    // digits make a 32-character ID, and the index keeps the IDs apart: the second row ends in 1.
    // Columns not given here, such as ARCHID, stay unset.
    for (std::size_t i = 0; i < faults_.badRows.size(); ++i)
        rows.push_back({{u"ID", Variant(Format(u"BAD%029d", {static_cast<std::int32_t>(i)}))},
                        {u"NAME", Variant(faults_.badRows[i])},
                        {u"VER", Variant(version)},
                        {u"FLAG", Variant(std::int32_t(0))},
                        {u"BUILD", Variant(std::int32_t(1))}});
    TTestAnswer answer = TTestAnswer::Success();
    answer.attachments = {ColumnsSet(rows, FileColumns())};
    return answer;
}

// Answers the saved rows of one file, oldest first, as each save appends to them. Faults are not
// applied here, so the hashes are those that were stored. MAJOR and MINOR are extra columns that
// the plain listing lacks.
TTestAnswer TDocumentStore::FileVersions(const TTestRequest& ARequest) {
    const String id = V2Str(ARequest.Param(u"ID"));
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TStoredRow> rows;
    if (auto it = history_.find(id); it != history_.end()) rows = it->second;
    TStringArray columns = FileColumns();
    columns.push_back(u"MAJOR");
    columns.push_back(u"MINOR");
    TTestAnswer answer = TTestAnswer::Success();
    answer.attachments = {ColumnsSet(rows, columns)};
    return answer;
}

TTestAnswer TDocumentStore::File(const TTestRequest& ARequest) {
    const String archive = V2Str(ARequest.Param(u"ARCHID"));
    std::lock_guard<std::mutex> guard(lock_);
    // The row of the content: the one last stored with it (a current one, or one an earlier save
    // left).
    TStoredRow row;
    if (auto at = contentRows_.find(archive); at != contentRows_.end()) row = at->second;
    auto stored = contents_.find(archive);
    if (stored == contents_.end())
        return TTestAnswer::Error(u"EServerError", 404, u"No stored file " + archive);
    Bytes content = stored->second;
    // Also changes the local row, which is why FLAG is read from it afterwards: a "zip-entry"
    // fault may have set the compressed bit, and the answer has to describe the bytes it carries.
    if (!row.empty()) Damage(row, &content);
    TTestAnswer answer = TTestAnswer::Success(
        {{u"EXT", Variant(String())}, {u"FLAG", Variant(V2Int(Get(row, u"FLAG"), 0))}});
    // The answer remains a success with its EXT and FLAG values; the attachment alone is left out.
    if (!faults_.noAttachment.count(V2Str(Get(row, u"NAME")))) answer.attachments = {content};
    return answer;
}

// Parses the request first and takes the lock just for the changes. Entries are altered while they
// are stored, and the same transfer object is written into the answer, which is how the client
// learns the new archive identifiers.
void TDocumentStore::SaveFiles(const TTestRequest& ARequest, TTestAnswer& AAnswer) {
    const String text = V2Str(ARequest.Param(u"files"));
    if (text.empty()) {
        // A save without file entries is answered with none.
        for (const auto& p : ARequest.params)
            if (p.first == u"files") AAnswer.results.emplace_back(u"files", Variant(text));
        return;
    }
    // The version is looked for in three places: the VER parameter, then a VER among the fields,
    // then the document's own ID. MAJOR and MINOR start as 1 and 0 for a save that does not name
    // them.
    String version = V2Str(ARequest.Param(u"VER"));
    std::int32_t major = 1, minor = 0;
    {
        auto fields = Make<TParameters>();
        fields->FromString(V2Str(ARequest.Param(u"fields")));
        for (std::int32_t i = 0; i < fields->Count(); ++i) {
            const String name = fields->Get(i)->GetName();
            const Variant value = fields->Get(i)->GetValue();
            if (version.empty() && SameText(name, u"VER")) version = V2Str(value);
            if (SameText(name, u"MAJOR")) major = V2Int(value, 1);
            if (SameText(name, u"MINOR")) minor = V2Int(value, 0);
        }
    }
    if (version.empty()) version = V2Str(ARequest.Param(u"ID"));
    auto transfer = Make<TFileTransfer>();
    transfer->FromString(text);
    std::lock_guard<std::mutex> guard(lock_);
    // Creates the version if it is new. The reference stays valid through the loop because the map
    // itself gains no further key here, and std::map would not move its elements if it did.
    std::vector<TStoredRow>& rows = versions_[version];
    for (std::int32_t i = 0; i < transfer->Count(); ++i) {
        TFileTransferItem* entry = transfer->Get(i);
        // Searched anew for each entry, since erase and push_back below invalidate earlier
        // iterators into the vector.
        auto at = std::find_if(rows.begin(), rows.end(), [&](const TStoredRow& r) {
            return V2Str(Get(r, u"ID")) == entry->FileID();
        });
        if (entry->Action() == u"delete") {
            // Drops the file from this version alone. Its history and content stay, so an older
            // row can still be fetched by its ARCHID. Deleting an unknown ID does nothing.
            if (at != rows.end()) rows.erase(at);
            continue;
        }
        const std::int32_t index = entry->LargeDataIndex();
        // The negative test must come before the cast, which would turn -1 into a huge index. An
        // entry without a usable attachment skips this block and keeps the archive identifier it
        // arrived with, so its row goes on pointing at content stored earlier.
        if (index >= 0 && static_cast<std::size_t>(index) < ARequest.attachments.size()) {
            if (faults_.noArchiveID.count(entry->FileName())) {
                entry->ArchiveID(String());
            } else {
                // Each upload gets a fresh identifier and so does not overwrite earlier bytes,
                // which rows in history_ may still name.
                entry->ArchiveID(NewGuid());
                contents_[entry->ArchiveID()] =
                    ARequest.attachments[static_cast<std::size_t>(index)];
            }
        }
        TStoredRow row = {{u"ID", Variant(entry->FileID())},
                          {u"NAME", Variant(entry->FileName())},
                          {u"VER", Variant(version)},
                          {u"ARCHID", Variant(entry->ArchiveID())},
                          {u"FLAG", Variant(static_cast<std::int32_t>(entry->Flags().Mask()))},
                          {u"FSIZE", Variant(static_cast<std::int64_t>(entry->Size()))},
                          {u"FHASH", Variant(entry->Hash())},
                          {u"SHASH", Variant(entry->SignedHash())},
                          {u"SDAT", Variant::FromDate(entry->SignTime())},
                          {u"LWT", Variant::FromDate(entry->LastWriteTime())},
                          {u"LINKC", Variant(entry->LinkClass())},
                          {u"LINKD", Variant(entry->LinkID())},
                          {u"BUILD", Variant(entry->Build())}};
        // Replacing in place keeps the file's position in the listing; a new file goes to the end.
        if (at != rows.end())
            *at = row;
        else
            rows.push_back(row);
        // The version row stays without MAJOR and MINOR; the copy for the history carries them, as
        // FileVersions answers both.
        TStoredRow old = row;
        Put(old, u"MAJOR", Variant(major));
        Put(old, u"MINOR", Variant(minor));
        history_[entry->FileID()].push_back(old);
        // The latest row for an identifier wins. If a file is renamed without new content, a later
        // fetch finds the new NAME, and faults are matched against that one.
        if (!entry->ArchiveID().empty()) contentRows_[entry->ArchiveID()] = old;
    }
    AAnswer.results.emplace_back(u"files", Variant(transfer->ToString()));
}

// Appends without looking for a row of the same ID, so callers supply a new ID for each file. A
// row without ARCHID, such as a folder, gets a listing and a history entry but no content. The
// history counts it as version 1.0.
void TDocumentStore::PutFile(const String& AVersion, const TStoredRow& ARow,
                             const Bytes& AContent) {
    std::lock_guard<std::mutex> guard(lock_);
    versions_[AVersion].push_back(ARow);
    const String archive = V2Str(Get(ARow, u"ARCHID"));
    if (!archive.empty()) contents_[archive] = AContent;
    TStoredRow old = ARow;
    Put(old, u"MAJOR", Variant(std::int32_t(1)));
    Put(old, u"MINOR", Variant(std::int32_t(0)));
    history_[V2Str(Get(ARow, u"ID"))].push_back(old);
    if (!archive.empty()) contentRows_[archive] = old;
}

std::vector<TStoredRow> TDocumentStore::FileRows(const String& AVersion) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = versions_.find(AVersion);
    // Returns a copy made under the lock, which the caller can keep while other threads go on
    // saving.
    return it == versions_.end() ? std::vector<TStoredRow>() : it->second;
}

Bytes TDocumentStore::Content(const String& AArchiveID) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = contents_.find(AArchiveID);
    return it == contents_.end() ? Bytes() : it->second;
}

bool TDocumentStore::HasContent(const String& AArchiveID) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Tells content that was stored empty from content that does not exist; Content gives empty
    // bytes for both.
    return contents_.count(AArchiveID) > 0;
}

// ---- the demo applications ---------------------------------------------------------------------

namespace {

// One stored file of an application: its row and content, prepared by the client's pipeline.
void StoreFile(TDocumentStore& ADocuments, const String& AVersion, const String& AName,
               const String& ALocalPath, bool AFolder) {
    TStoredRow row = {{u"ID", Variant(NewGuid())},
                      {u"NAME", Variant(AName)},
                      {u"VER", Variant(AVersion)},
                      {u"SHASH", Variant(String())},
                      {u"LWT", Variant::FromDate(LocalLastWriteTime(ALocalPath))},
                      {u"BUILD", Variant(std::int32_t(1))}};
    // A folder has nothing to fetch: its row gets no ARCHID, the zero hash and size 0, and the
    // empty bytes passed on are not stored.
    if (AFolder) {
        row.emplace_back(u"FLAG", Variant(std::int32_t(1 << ffFolder)));
        row.emplace_back(u"FHASH", Variant(kZeroHash));
        row.emplace_back(u"FSIZE", Variant(std::int64_t(0)));
        ADocuments.PutFile(AVersion, row, Bytes());
        return;
    }
    // Applications are stored zipped, enciphered and hashed.
    TContentRules rules;
    rules.compress = rules.encrypt = rules.integrity = true;
    // The result may lie in temporary files, listed in prepared.temporaries, which this function
    // has to delete. The content is therefore read into memory first.
    TPreparedContent prepared =
        PrepareContent(ALocalPath, rules, Environment().TemporaryDir(), AName);
    Bytes content;
    try {
        content = ReadAll(StringToUtf8(prepared.path));
    } catch (...) {
        // A failed read must not leave the temporaries behind, so they are deleted on this path
        // too before the error goes on.
        DeleteTemporaries(prepared.temporaries);
        throw;
    }
    DeleteTemporaries(prepared.temporaries);
    row.emplace_back(u"ARCHID", Variant(NewGuid()));
    // These bits must match the rules set above, since they are what tells a reader to decipher
    // and unpack the content.
    row.emplace_back(u"FLAG", Variant(std::int32_t((1 << ffCompressed) | (1 << ffEncrypted))));
    row.emplace_back(u"FSIZE", Variant(prepared.size));
    row.emplace_back(u"FHASH", Variant(prepared.hash));
    ADocuments.PutFile(AVersion, row, content);
}

// Walks a folder depth first and stores a folder's row ahead of the rows of its contents. What is
// neither a directory nor a regular file is skipped, and a folder that cannot be opened yields no
// rows.
void StoreTree(TDocumentStore& ADocuments, const String& AVersion, const String& AFolder,
               const String& APrefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(StringToUtf8(AFolder), ec))
        names.push_back(entry.path().filename().string());
    // The order of directory iteration is unspecified; sorting gives the same row order on each
    // run.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const String name = Utf8ToString(n);
        const String path = AFolder + u"/" + name;
        // Names inside the document are relative and joined with "/": "a.txt" under "docs" becomes
        // "docs/a.txt", while a top-level name gets no leading slash.
        const String inDocument = APrefix.empty() ? name : APrefix + u"/" + name;
        if (LocalIsDirectory(path)) {
            StoreFile(ADocuments, AVersion, inDocument, path, true);
            StoreTree(ADocuments, AVersion, path, inDocument);
        } else if (LocalKind(path) == TLocalKind::lkFile) {
            StoreFile(ADocuments, AVersion, inDocument, path, false);
        }
    }
}

}  // namespace

void StoreDemoApplications(const std::string& AFolder, TRecordServer& ARecords,
                           TDocumentStore& ADocuments) {
    const std::string apps = AFolder + "/apps";
    std::error_code ec;
    // A data folder without "apps" is accepted and stores nothing.
    if (!std::filesystem::is_directory(apps, ec)) return;
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(apps, ec))
        if (entry.is_directory()) ids.push_back(entry.path().filename().string());
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
        const std::string file = apps + "/" + id + "/app.json";
        std::unique_ptr<TJSONValue> app;
        try {
            app = ParseJSON(ReadAll(file));
        } catch (const Exception& e) {
            // Parser errors do not name the file, so its path is put in front. A failure in
            // ReadAll is a std::runtime_error with the path already in it and passes through.
            throw std::runtime_error(file + ": " + e.what());
        }
        // Gives an empty string for a missing key, for a value that is not a string and for a
        // document that is not an object, so the checks below cover all of these at once.
        auto text = [&](const char16_t* AKey) {
            const TJSONValue* v = app->IsObject() ? app->Find(AKey) : nullptr;
            return v && v->Kind() == TJSONKind::String ? v->StringValue() : String();
        };
        const String ID = Utf8ToString(id), type = text(u"TYP");
        // Checked before anything of this application is stored. Applications earlier in the
        // sorted order have been stored by then and stay.
        if (text(u"NAME").empty() || (type != u"A" && type != u"M") || ID.size() != 32)
            throw std::runtime_error(file +
                                     ": needs a 32-digit ID, a NAME and the TYP \"A\" or \"M\"");
        // The version identifier differs from the record's: a client that asks for files by the
        // record's identifier finds none.
        const String version = u"E" + ID.substr(1);
        std::vector<std::pair<String, Variant>> row = {{u"ID", Variant(ID)},
                                                       {u"CLS", Variant(String(u"SYS$APP"))},
                                                       {u"CLSTYP", Variant(std::int32_t(2))},
                                                       {u"STATUS", Variant(std::int32_t(0))},
                                                       {u"NAME", Variant(text(u"NAME"))},
                                                       {u"LABEL", Variant(text(u"LABEL"))},
                                                       {u"TYP", Variant(type)},
                                                       {u"VER", Variant(version)},
                                                       {u"MAJOR", Variant(std::int32_t(1))},
                                                       {u"MINOR", Variant(std::int32_t(0))}};
        // Optional values are added when present, so a record without them lacks the column
        // instead of holding an empty string.
        if (!text(u"ACL").empty()) row.emplace_back(u"ACL", Variant(text(u"ACL")));
        if (!text(u"PARENT").empty()) row.emplace_back(u"PARENT", Variant(text(u"PARENT")));
        ARecords.PutRow(u"SYS$APP", row);
        const String files = Utf8ToString(apps + "/" + id + "/files");
        // Type "M" is stored as a single file with an empty name, type "A" as one row for each
        // file and folder below "files".
        if (type == u"M")
            StoreFile(ADocuments, version, String(), files, false);  // the whole folder, one file
        else
            StoreTree(ADocuments, version, files, String());
    }
}

}  // namespace qz::test
