/*
 * Hands other layers the function objects through which they reach the document code, so those
 * layers need not know its types. DocumentsStartUp installs these hooks and DocumentsShutDown puts
 * empty ones in their place, so a hook added to one needs its counterpart in the other. The icon
 * catalogue source takes a separate path: SetIconCatalogueSource stores it, IconCatalogueOf asks
 * it on each call, and only the shutdown clears it here.
 */
#include "Client/Documents/DocumentsStartUp.h"

#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentFileFields.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/Icons.h"
#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Documents/LocalCopyMoves.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Documents/Remarks.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/RecordFolders.h"
#include "Client/Records/RemarksBase.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {

namespace {

// Set at start-up on the main thread and read there afterwards.
TIconCatalogueSource& IconSource() {
    // Built on the first call and empty until SetIconCatalogueSource assigns it, which
    // IconCatalogueOf has to allow for.
    static TIconCatalogueSource source;
    return source;
}

}  // namespace

void DocumentsStartUp() {
    // A null owner gets no list. The Ref from Make lives until the whole expression ends, so the
    // list still has a holder when the returned base Ref takes it from the raw pointer.
    SetDocumentFilesMaker([](TDataRecord* AOwner) -> Ref<TDocumentFilesBase> {
        if (!AOwner) return nullptr;
        return Ref<TDocumentFilesBase>(
            Make<TDocumentFiles>(AOwner->SessionHandle(), AOwner, nullptr).get());
    });
    SetRemarksMaker([](TDataRecord* ARecord) -> Ref<TRemarksBase> {
        if (!ARecord) return nullptr;
        return Ref<TRemarksBase>(Make<TRemarks>(ARecord->SessionHandle(), ARecord, true).get());
    });
    // A null record or one of another type fails the cast and gets no icon.
    SetDocumentFileIconReader([](TRecord* AFile) -> Ref<IIcon> {
        auto* file = dynamic_cast<TDocumentFile*>(AFile);
        return file ? file->GetIcon() : nullptr;
    });
    // Reduces the content states to what may be done with a copy: unknown content with a record
    // counts as edited, without one as lchNoRecord, and every remaining state as the program's
    // own.
    SetLocalCopyJudge([](const std::string& APath) {
        switch (LocalCopyContent(APath)) {
            case TLocalCopyContent::lccEdited:
                return TLocalCopyHold::lchEdited;
            case TLocalCopyContent::lccUnknown:
                // A copy the program recorded but cannot read is its own edit all the same.
                return RecordedLocalCopy(APath) ? TLocalCopyHold::lchEdited
                                                : TLocalCopyHold::lchNoRecord;
            default:
                return TLocalCopyHold::lchOwn;
        }
    });
    SetLocalPlacesReader(ReadLocalPlaces);
    SetLocalGiveUpNoter(
        [](const std::string& AFolder,
           const std::vector<std::string>& APlaces) -> std::unique_ptr<TLocalGiveUpNote> {
            struct THeld : TLocalGiveUpNote {
                THeld(const std::string& AFolder, const std::vector<std::string>& APlaces)
                    : note(AFolder, APlaces), noted(note.Places()) {}
                bool SetAsideLaterWork(const std::string& APlace) override {
                    return SetAsideWorkSinceNoted(APlace, noted);
                }
                // Must stay declared before noted: members are initialised in declaration order,
                // and noted is read from note.Places().
                TLocalGiveUp note;
                // Read once: the undo asks of every place.
                TNotedPlaces noted;
            };
            // The caller owns the result. When the note was not made, the throw destroys it and
            // the caller gets no object to go on with.
            auto held = std::make_unique<THeld>(AFolder, APlaces);
            // Without the note a kill after the server's answer would leave the discarded edit.
            if (!held->note.Noted())
                throw EFCreateError(
                    Format(u"Cannot note the give-up of the local copies in \"%s\" "
                           u"in \"%s\"",
                           {Utf8ToString(AFolder), LocalCopyIndexFolder()}));
            return held;
        });
    InstallCachedCopyJudge();
    SetRecordFolderMover(MoveRecordFolderWithCopies);
    TRecordFolderNotes notes;
    notes.read = [](const String& AParent, const String& AID) -> std::optional<String> {
        // A missing note stays nullopt, so it is never mistaken for a note that holds an empty
        // folder name.
        const std::optional<std::string> folder =
            ReadRecordFolderNote(StringToUtf8(AParent), StringToUtf8(AID));
        if (!folder) return std::nullopt;
        return Utf8ToString(*folder);
    };
    notes.write = [](const String& AParent, const String& AID, const String& AFolder) {
        WriteRecordFolderNote(StringToUtf8(AParent), StringToUtf8(AID), StringToUtf8(AFolder));
    };
    notes.proven = FolderHoldsRecordedEntries;
    notes.made = ProgramMadeFolder;
    notes.removed = ForgetMadeFolder;
    SetRecordFolderNotes(std::move(notes));
}

void DocumentsShutDown() {
    SetDocumentFilesMaker(nullptr);
    SetRemarksMaker(nullptr);
    SetDocumentFileIconReader(nullptr);
    SetLocalCopyJudge(nullptr);
    SetLocalPlacesReader(nullptr);
    SetLocalGiveUpNoter(nullptr);
    SetRecordFolderMover(nullptr);
    SetRecordFolderNotes(TRecordFolderNotes());
    SetIconCatalogueSource(nullptr);
    SetCacheFileJudge(TCacheFileJudge());
    // Last, when the hooks above can no longer make a file list that would use the field sets.
    FreeFileFields();
}

void SetIconCatalogueSource(TIconCatalogueSource ASource) {
    IconSource() = std::move(ASource);
}

Ref<TIcons> IconCatalogueOf(const TSessionHandle& ASession) {
    // Calling an empty std::function throws, so an unset source answers an empty Ref instead.
    const TIconCatalogueSource& source = IconSource();
    return source ? source(ASession) : Ref<TIcons>();
}

}  // namespace qz
