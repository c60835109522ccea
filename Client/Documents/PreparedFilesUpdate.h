// What a document's BeginFilesUpdate prepared, kept by the top-level list until the server's
// answer (EndFilesUpdate) or the save's failure (CancelFilesUpdate). Internal to the upload.
#pragma once

#include <optional>
#include <vector>

#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/LocalCopyIndex.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

// One file that got an entry: the values it had before preparing, so that a failure puts them
// back, and the temporary files made for its content.
struct TPreparedFile {
    Ref<TDocumentFile> file;
    Variant size, lastWriteTime, hash, signedHash, flags;
    bool contentSent = false;
    // LWT and FHASH as this save left them: a later save of the same files that prepared them
    // again has changed them when they differ, and its own values then stand.
    Variant preparedLastWriteTime, preparedHash;
    // The content of the local file as this save read it to send it (hashed before it was
    // read); none for a folder or when no content went.
    std::optional<TContentHash> sentContent;
    std::vector<String> temporaries;
};

struct TPreparedFilesUpdate {
    std::vector<TPreparedFile> files;

    // The entry of a file, or null.
    TPreparedFile* Find(const TDocumentFile* AFile) {
        for (TPreparedFile& prepared : files)
            if (prepared.file.get() == AFile) return &prepared;
        return nullptr;
    }
};

}  // namespace qz
