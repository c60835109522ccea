// Signing and converting a document file through the session's signers and converters.
#include "Client/Documents/DocumentCatalogues.h"
#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Documents/Signers.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace {

// Drops every dot at the front: ".pdf" and "..pdf" both give "pdf". Text of dots alone gives an
// empty string, since the scan stops at its end.
String WithoutLeadingDots(const String& AText) {
    std::size_t at = 0;
    while (at < AText.size() && AText[at] == u'.') ++at;
    return AText.substr(at);
}

}  // namespace

// Null stands for two cases alike, no session behind the file or no signer for its extension.
// CanSign turns it into false, Sign into an error.
TSigner* TDocumentFile::GetSigner() {
    TSession* session = TSession::TryFrom(Session());
    Ref<TSigners> signers = session ? SessionSigners(*session) : nullptr;
    return signers ? signers->GetByFileType(GetExt()) : nullptr;
}

bool TDocumentFile::CanSign() {
    return !ReadOnly() && !IsLink() && GetSigner();
}

// Every refusal comes before Retrieve, so a file that cannot be signed is not fetched. The signer
// gets the same path as source and target, so the local copy is signed in place, and the file's
// fields change only in the success callback.
void TDocumentFile::Sign(TDataRecord* ACert, TScriptDone ADone, TScriptFailed AFailed) {
    if (IsLink())
        throw EClientError(ClassName(), u"Sign", -1, esError, u"Cannot sign link to a file!");
    if (!IsDocumentNew() && !IsDocumentCheckedOutByMe())
        throw EClientError(ClassName(), u"Sign", -1, esError,
                           u"Check out the document before signing!");
    TSigner* signer = GetSigner();
    if (!signer)
        throw EClientError(ClassName(), u"Sign", -1, esError,
                           u"Signing module %s does not exist in the system", {GetExt()});
    Retrieve();
    const String path = Path();
    // The callback may run after this method has returned, and the counted reference it captures
    // keeps the file alive until then.
    Ref<TDocumentFile> self(this);
    signer->Sign(
        path, path, ACert,
        [self, ADone] {
            self->SetFlags(self->GetFlags() + TDocumentFileFlags{ffSigned});
            // The time is read inside the callback, so it is that of the local copy after signing.
            self->StoreValue(self->Positions().SDAT, Variant::FromDate(self->PathLastWriteTime()),
                             true);
            if (!self->IsEditing()) self->Edit();
            self->SetModified(true);
            if (ADone) ADone();
        },
        std::move(AFailed));
}

std::vector<TConverter*> TDocumentFile::GetConvereters() {
    TSession* session = TSession::TryFrom(Session());
    Ref<TConverters> converters = session ? SessionConverters(*session) : nullptr;
    return converters ? converters->GetByInFormat(GetExt()) : std::vector<TConverter*>();
}

bool TDocumentFile::CanConvert(const String& AFormat) {
    // Any one offered format is enough. Sign and link state play no part, and nothing is fetched
    // to answer.
    for (TConverter* converter : GetConvereters())
        for (const TConverterFormat& format : converter->OutFormats())
            if (SameFileType(format.Format, AFormat)) return true;
    return false;
}

// A file already of the wanted type needs no converter: it is copied, or left alone when the
// target is its own path, and ADone runs before the method returns. Otherwise the first converter
// offering the format takes the job.
void TDocumentFile::Convert(const String& AFormat, const String& AFileOut, TScriptDone ADone,
                            TScriptFailed AFailed) {
    if (SameFileType(AFormat, GetExt())) {
        if (!SameText(AFileOut, Path())) {
            Retrieve();
            CopyLocal(Path(), AFileOut);
        }
        if (ADone) ADone();
        return;
    }
    for (TConverter* converter : GetConvereters())
        for (const TConverterFormat& format : converter->OutFormats())
            if (SameFileType(format.Format, AFormat)) {
                Retrieve();
                // The callbacks are moved away inside a loop, which holds only because the return
                // below ends it at once.
                converter->Convert(Path(), AFileOut, WithoutLeadingDots(AFormat), std::move(ADone),
                                   std::move(AFailed));
                return;
            }
    // Reached with nothing fetched. AFailed is not called here: a missing converter is raised to
    // the caller.
    throw Exception(Format(u"No matching converter found to convert %s to %s.",
                           {WithoutLeadingDots(GetExt()), WithoutLeadingDots(AFormat)}));
}

}  // namespace qz
