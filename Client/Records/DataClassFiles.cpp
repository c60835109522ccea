// The class files of a data class: where they lie, when they are read and written, and how the
// metadata of one class is fetched (ClassFiles.h has the file format).
#include <sys/stat.h>

#include <cstdio>

#include "Client/Records/ClassFiles.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/Localizations.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassMetadatas.h"

namespace qz {

namespace {

bool FolderExists(const String& APath) {
    struct stat st {};
    // A path that cannot be examined, for whatever reason, counts as no folder.
    return ::lstat(StringToUtf8(APath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The length check keeps the root "/" from becoming an empty path; "/a/b//" becomes "/a/b".
String WithoutTrailingSlash(String APath) {
    while (APath.size() > 1 && APath.back() == u'/') APath.pop_back();
    return APath;
}

String ParentOf(const String& APath) {
    const String path = WithoutTrailingSlash(APath);
    const std::size_t at = path.rfind(u'/');
    // "/a/b/" gives "/a". Both "/a" and a name without a slash give an empty string, which
    // MoveClassFolder takes as no parent to create.
    return at == String::npos ? String() : path.substr(0, at);
}

}  // namespace

String TDataClass::CacheDir() {
    return ClassFolder(GetLabel(), GetID(), ClassName(), u"CacheDir");
}

bool TDataClass::ReadClassText(const char16_t* AFile, String& AText) {
    String content;
    // False stands for a miss, and the getters then turn to the server. Only deciphering is
    // guarded below; an exception while the folder is worked out or the file is read reaches the
    // caller.
    if (!ReadClassFile(CacheDir() + AFile, content)) return false;
    try {
        AText = DecodeClassFile(content);
    } catch (const Exception&) {
        // A file that does not decipher is a miss: the server has the text.
        return false;
    }
    return true;
}

// ---- reading
// ----------------------------------------------------------------------------------------

TClassDefinition* TDataClass::GetDefinition() {
    if (fDefinition) return fDefinition.get();
    // For the bootstrap class and for new classes neither the files nor the server are asked; they
    // start from an empty definition.
    if (fBootstrap || IsNew() || IsNewDeleted()) {
        MakeEmptyDefinition();
        return fDefinition.get();
    }
    String text;
    if (ReadClassText(kClassDefinitionFile, text)) {
        // Parsed into a separate object, so a text that fails halfway leaves fDefinition null and
        // the fetch below starts afresh.
        auto definition = std::make_unique<TClassDefinition>();
        bool loaded = true;
        try {
            if (!text.empty()) definition->FromString(text);
        } catch (const Exception&) {
            loaded = false;  // a definition that does not load is a miss as well
        }
        if (loaded) {
            // An empty file is a valid answer, not a miss: the class has an empty definition and
            // no request is made.
            if (text.empty()) {
                MakeEmptyDefinition();
            } else {
                fDefinition = std::move(definition);
            }
            InitLookupClassAndLocalize(fDefinition->GetFields(), Localization());
            // Cleared after the labels were translated, so that a definition just read counts as
            // unmodified.
            fDefinition->SetIsModified(false);
            return fDefinition.get();
        }
    }
    // A failed fetch keeps nothing: the next call asks again.
    RetrieveClassMeta();
    // The server may return no metadata; the caller still gets a definition and not null.
    if (!fDefinition) MakeEmptyDefinition();
    return fDefinition.get();
}

String TDataClass::GetScript() {
    // An empty script counts as not loaded yet. A class whose script really is empty therefore
    // reads its file again on each call, but a readable empty file still ends the search before
    // the server is asked.
    if (!fScript.empty() || fBootstrap || IsNew() || IsNewDeleted()) return fScript;
    String text;
    if (ReadClassText(kClassScriptFile, text)) {
        fScript = text;
        return fScript;
    }
    // The fetch fills definition and layout along with the script, so the other getters then find
    // their parts in memory.
    RetrieveClassMeta();
    return fScript;
}

String TDataClass::GetAttributesLayoutCode() {
    // Follows the same order as GetScript: memory, then the file, then the server, with empty
    // meaning not loaded.
    if (!fAttributesLayoutCode.empty() || fBootstrap || IsNew() || IsNewDeleted())
        return fAttributesLayoutCode;
    String text;
    if (ReadClassText(kClassLayoutFile, text)) {
        fAttributesLayoutCode = text;
        return fAttributesLayoutCode;
    }
    RetrieveClassMeta();
    return fAttributesLayoutCode;
}

void TDataClass::SetScript(const String& AValue) {
    // An equal value must not mark the class modified. The comparison is with the text in memory
    // and does not load it first.
    if (AValue == fScript) return;
    fScript = AValue;
    SetModified(true);
}

void TDataClass::SetAttributesLayoutCode(const String& AValue) {
    if (AValue == fAttributesLayoutCode) return;
    fAttributesLayoutCode = AValue;
    SetModified(true);
}

// ---- fetching and applying
// --------------------------------------------------------------------------

void TDataClass::RetrieveClassMeta() {
    Ref<IClassMetadatas> metas =
        ClientSessionOf(SessionHandle())
            .DataClassGetMetadata(GetTransaction(), Ref<IDataClass>(this), 0);
    // Only the first entry is used, as one class was asked for. An empty answer changes nothing,
    // and the caller decides what to do without metadata.
    if (metas && metas->Count() > 0) LoadClassMeta(metas->Get(0));
}

void TDataClass::LoadClassMeta(TClassMetadata* AClassMeta) {
    try {
        // Also runs when a definition is already held, as after a call from GetScript; that object
        // is then refilled in place, so pointers from GetDefinition stay valid if the load
        // succeeds.
        if (!fDefinition) fDefinition = std::make_unique<TClassDefinition>();
        fDefinition->FromString(AClassMeta->_definition);
        fAttributesLayoutCode = AClassMeta->_layout;
        fScript = AClassMeta->_script;
        // The files keep the labels as defined: they are translated when read, in the language
        // of the session that reads them.
        SaveClassMeta();
        // Must come after the files are written: it replaces the labels in memory, and translated
        // labels in the files would be looked up as text IDs at the next read.
        InitLookupClassAndLocalize(fDefinition->GetFields(), Localization());
        fDefinition->SetIsModified(false);
    } catch (...) {
        // Nothing half-loaded stays: the next use fetches again.
        fDefinition.reset();
        // Script and layout go together with the definition, because an empty text is what makes
        // their getters read or fetch again.
        fAttributesLayoutCode.clear();
        fScript.clear();
        throw;
    }
}

// ---- writing and deleting
// ---------------------------------------------------------------------------

void TDataClass::SaveClassMeta() {
    const String folder = CacheDir();
    // The folder has to exist before the first file is written; a class not stored before has
    // none.
    ForceClassFolder(folder);
    const TDateTime modified = GetModificationDate();
    // A class checked out by the user sends the files that changed with its next save.
    auto changed = [&](const char16_t* AName) {
        // Without a check-out by the user the files are only a local copy, and nothing is marked
        // for sending.
        if (!IsCheckedOutByMe()) return;
        if (TDocumentFilesBase* files = Files()) files->MarkChanged(AName);
    };
    // Without a loaded definition its file is left alone, while layout and script are still
    // written. In all three cases a file is marked only when WriteClassFile returns true.
    if (fDefinition && WriteClassFile(folder + kClassDefinitionFile,
                                      EncodeClassFile(fDefinition->ToString()), modified))
        changed(kClassDefinitionFile);
    if (WriteClassFile(folder + kClassLayoutFile, EncodeClassFile(fAttributesLayoutCode), modified))
        changed(kClassLayoutFile);
    if (WriteClassFile(folder + kClassScriptFile, EncodeClassFile(fScript), modified))
        changed(kClassScriptFile);
}

bool TDataClass::DeleteClassFiles() {
    try {
        const String folder = CacheDir();
        bool gone = true;
        // The delete call stands before "&& gone", so the remaining files are still tried after
        // one fails. With the first failing and the others deleted, the result is false.
        for (const char16_t* file : {kClassDefinitionFile, kClassLayoutFile, kClassScriptFile})
            gone = DeleteClassFile(folder + file) && gone;
        return gone;
    } catch (const Exception&) {
        // Failures are reported through the result alone, including one raised while the folder is
        // worked out.
        return false;
    }
}

void TDataClass::ReloadDefinition() {
    // A class whose definition was never loaded has nothing to refresh; it loads on its first use.
    if (!fDefinition) return;
    fDefinition.reset();
    ReloadNormalizedFields();
    // Both texts must be emptied before the getters below run, or these would return the old ones
    // from memory. If the definition has to come from the server, that one fetch fills the texts
    // too.
    fScript.clear();
    fAttributesLayoutCode.clear();
    GetDefinition();
    GetNormalizedFields();
    GetScript();
    GetAttributesLayoutCode();
}

// ---- the folder follows the label
// ------------------------------------------------------------------

void TDataClass::SetLabel(const String& AValue) {
    const String old = GetLabel();
    if (AValue == old) return;
    // The path depends on the label, so the old folder must be worked out before the new label is
    // written. A class without a label has had no folder to move.
    const String oldFolder = old.empty() ? String() : CacheDir();
    WriteValue(OwnClassPositions().Label, Variant(AValue));
    if (!oldFolder.empty()) MoveClassFolder(oldFolder);
}

void TDataClass::MoveClassFolder(const String& AOldFolder) {
    // Without an old folder there is nothing to move; SaveClassMeta creates the new one when it
    // first writes.
    if (!FolderExists(AOldFolder)) return;
    const String folder = CacheDir();
    // Different labels can lead to the same path. This test must come before the replacement
    // below, which would otherwise delete the very folder to be kept.
    if (folder == AOldFolder) return;
    // Paths compare exactly here: a folder of the new name is replaced, whatever its case.
    if (FolderExists(folder) && !ForceRemDirectories(folder))
        throw EFCreateError(Format(u"Cannot replace folder %s", {folder}));
    // A rename does not create missing parent folders, so the parent is made first.
    const String parent = ParentOf(folder);
    if (!parent.empty()) ForceClassFolder(parent);
    const String from = WithoutTrailingSlash(AOldFolder), to = WithoutTrailingSlash(folder);
    // The target was removed above because rename does not replace a folder that has files in it.
    // It also fails across file systems, and that is raised like any other failure.
    if (std::rename(StringToUtf8(from).c_str(), StringToUtf8(to).c_str()) != 0)
        throw EFCreateError(Format(u"Cannot move folder %s to %s", {from, to}));
}

// ---- labels of fields and lookup classes
// ------------------------------------------------------------

void TDataClass::InitLookupClassAndLocalize(TClassFields* AFields,
                                            TObjectLocalization* ALocalization) {
    // Lets callers pass a lookup's fields without checking that there are any.
    if (!AFields) return;
    TSession& session = ClientSessionOf(SessionHandle());
    for (std::int32_t i = 0; i < AFields->Count(); ++i) {
        TClassField* field = AFields->Get(i);
        // The current label serves as the text ID, so the first pass has to see the labels as
        // defined.
        if (ALocalization) field->SetLabel(ALocalization->Get(field->GetLabel()));
        if (!field->IsLookup()) continue;
        TClassFieldLookupDefinition* lookup = field->GetLookUp();
        Ref<TDataClasses> classes = GetDataClasses(session);
        TDataClass* found = classes ? classes->GetByName(lookup->GetDataClass()) : nullptr;
        // Set to null when the class is not in the list, so no object from an earlier run remains.
        // The lookup keeps its class name either way.
        lookup->SetDataClassObject(found ? static_cast<IDataClass*>(found) : nullptr);
        // The lookup's own fields, and lookups nested in them, are visited only when the session
        // has localized texts.
        if (Ref<TLocalizations> texts = GetLocalizations(session)) {
            Ref<TObjectLocalization> own = texts->ForObject(lookup->GetDataClass());
            // The texts of the lookup class are applied first, then those of the outer class. The
            // second pass looks up the labels as the first one left them, so swapping the two
            // calls can change the result.
            InitLookupClassAndLocalize(lookup->GetFields(), own.get());
            InitLookupClassAndLocalize(lookup->GetFields(), ALocalization);
        }
    }
}

}  // namespace qz
