// The two content pipelines of document files, file to file with fixed buffers:
//
//   up    local copy -> ZIP (deflate, fastest level) -> AES-256-CBC -> SHA-256 of the stored bytes
//   down  stored bytes -> SHA-256 check -> AES-256-CBC -> ZIP (checked extraction)
//
// Each stage runs only when its rule applies. The stored bytes, the archive's names and the
// encoded copy are written down in DocumentFilesFormat.md. No records here: the file records
// (DocumentFiles.h) decide the rules, and the bundled test server stores the demo applications
// through the same code.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// FHASH of folders and of classes without file integrity: 64 "0" digits.
extern const String kZeroHash;
// The header of encoded module copies.
inline constexpr const char16_t* kModuleCopyHeader = u"#encrypted.quor.vane.module#";
// The archive comment that marks the archive of a folder (a directory as local copy), so that it
// unpacks as a folder even when it holds a single entry.
inline constexpr const char* kFolderArchiveComment = "quorvane:folder";
// The largest content the transfer can describe: its size field holds 31 bits.
inline constexpr std::int64_t kLargestContent = 2147483647;

// Which stages the upload runs.
struct TContentRules {
    bool compress = false;   // ZIP; a directory is always compressed
    bool encrypt = false;    // AES-256-CBC with the built-in file key
    bool integrity = false;  // FHASH is the SHA-256 of the stored bytes (else 64 "0")
};

// What the upload prepared.
struct TPreparedContent {
    String path;            // the stored bytes: a temporary file, or the local copy itself
    std::int64_t size = 0;  // FSIZE
    String hash;            // FHASH: SHA-256 (empty for no bytes), or 64 "0" without integrity
    bool compressed = false;
    bool encrypted = false;
    std::vector<String> temporaries;  // files made here; the caller deletes them
};

// Prepares the content of a local copy (a file or a directory) in ATempFolder. AContentName
// names the file in messages. Raises EClientError (method "BeginFilesUpdate") "File "%s" is too
// large to upload." for a local copy or prepared content above kLargestContent, before hashing;
// deletes what it made when it raises.
TPreparedContent PrepareContent(const String& ALocalPath, const TContentRules& ARules,
                                const String& ATempFolder, const String& AContentName);

// Deletes each file, ignoring failures.
void DeleteTemporaries(const std::vector<String>& AFiles);

// Which stages the download runs over fetched bytes.
struct TUnpackRules {
    bool checkHash = false;  // compare SHA-256 of the fetched bytes with expectedHash first
    String expectedHash;
    bool decrypt = false;
    bool unzip = false;
    // Unpack every entry into a folder (a module's files); otherwise a single-entry archive not
    // marked as a folder's unpacks to that one file.
    bool allEntries = false;
};

// Raised when the fetched bytes do not have the stored hash.
class EContentHashMismatch : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"EContentHashMismatch"; }
};

// Whether UnpackContent writes its result anew (it deciphers or unpacks), so that the fetched
// bytes are scratch, read once and deleted; otherwise the fetched file is the result itself.
bool UnpackRewrites(const TUnpackRules& ARules);

// Undoes the upload's stages on AFetched, writing the result beside it (names made from
// AFetched); an enciphered archive is deciphered as it is unpacked, without a deciphered copy.
// Answers the result: AFetched itself when no stage ran, else a new file or folder beside it,
// every file of it synced to the disk, which the caller renames into place. AFetched and every
// intermediate file are deleted when they are no longer needed, also on failure; a result folder
// that was begun is removed on failure. Raises EContentHashMismatch before decrypting when the hash
// differs, ECipherError for bytes that do not decipher, EZipException for an archive that is
// damaged or holds an entry that would leave its folder or is a symbolic link (all entries are
// checked before any is written).
String UnpackContent(const String& AFetched, const TUnpackRules& ARules);

// The encoded form of a text file: the UTF-8 byte-order mark, the header, then the Base64 text
// (CR LF after every 76 characters) of the AES-256-CBC encryption (file key) of the text's UTF-8
// bytes. The text is read as its byte-order mark says (UTF-8 without one). ATarget is synced to
// the disk: it is a local copy, renamed into place.
void WriteEncodedCopy(const String& ASource, const String& ATarget, StringView AHeader);
// The text of an encoded copy. Raises EConvertError when the file does not start (after its
// byte-order mark) with the header, and the cipher's errors for a damaged body.
String ReadEncodedCopy(const String& APath, StringView AHeader);

// A file's bytes as text: a byte-order mark (UTF-8, UTF-16 LE or BE) decides the encoding, UTF-8
// without one.
String DecodeText(std::string_view ABytes);

}  // namespace qz
