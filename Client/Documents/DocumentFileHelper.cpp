/*
 * Walks up a file's owners to the record it belongs to, and builds the rest on that walk: the
 * container falls back to it, the version test checks the type of its result, and script commands
 * are read from the record found. The name check stands apart and needs no file.
 */
#include "Client/Documents/DocumentFileHelper.h"

#include "Client/Documents/DocumentFile.h"
#include "Client/Engine/Binding/v8JsObject.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecordVersion.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/Utils.h"

namespace qz {

TDataRecord* TDocumentFileHelper::Document(const TDocumentFile* AFile) {
    if (!AFile) return nullptr;
    TRecord* owner = AFile->Owner();
    if (auto* version = dynamic_cast<TDataRecordVersion*>(owner)) return version;
    if (auto* record = dynamic_cast<TDataRecord*>(owner)) return record;
    // Climbs one owner per call, so file, file, record ends at the record.
    if (auto* file = dynamic_cast<TDocumentFile*>(owner)) return Document(file);
    return nullptr;
}

TRecord* TDocumentFileHelper::Container(const TDocumentFile* AFile) {
    if (!AFile) return nullptr;
    if (AFile->Parent()) return AFile->Parent();
    return Document(AFile);
}

bool TDocumentFileHelper::IsLatestVersion(const TDocumentFile* AFile) {
    // A null file or one without a document counts as latest too, since casting null gives null.
    return dynamic_cast<TDataRecordVersion*>(Document(AFile)) == nullptr;
}

TCommands TDocumentFileHelper::Commands(TDocumentFile* AFile) {
    TDataRecord* document = Document(AFile);
    // A document that never met a script has no script object to carry the property.
    if (!document || (!document->js_instance() && !document->js_context())) return {};
    const Variant value = Tv8ObjectHelper::Get<Variant>(document, u"fileCommands");
    return TCommand::FromArray(AFile->Session(), AFile, value);
}

bool IsValidDocumentFileName(const String& AName) {
    // Callers needing a real name, such as Rename, must refuse empty themselves.
    if (AName.empty()) return true;
    const String adjusted = AdjustForFileSystem(AName);
    // Unlike an empty name, one that the adjustment empties is refused.
    if (adjusted.empty()) return false;
    for (const String& part : SplitString(adjusted, u'/'))
        if (!IsSafePathSegment(part)) return false;
    return true;
}

}  // namespace qz
