/*
 * Finds the viewer record for a file type, loads that record's plug-in library on demand and asks
 * the library for a viewer object. TFileViewers holds the records and picks one by TYP; the chosen
 * TFileView turns its own document files or its LIB value into an open library handle.
 * CreateViewer runs LoadViewer first, so a caller needs no separate load step. The handle and the
 * entry point stay in the record for later calls until the library is closed. The folder for LIB
 * lookups is one setting shared by the whole process.
 */
#include "Client/Documents/FileViewers.h"

#include <dlfcn.h>

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

namespace {

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the ending. The comparison is case-sensitive, so "a.SO" does not end with ".so".
bool EndsWith(const String& AText, const String& AEnding) {
    return AText.size() >= AEnding.size() &&
           AText.compare(AText.size() - AEnding.size(), AEnding.size(), AEnding) == 0;
}

// The path with the extension of its last segment (from its last ".") replaced by AExtension.
String ChangeExtension(const String& APath, const String& AExtension) {
    // A dot before the last slash belongs to a folder name, so it is no extension: "/v.1/pdf"
    // becomes "/v.1/pdf.so", while "/v.1/pdf.dll" becomes "/v.1/pdf.so" by replacement.
    const std::size_t slash = APath.rfind(u'/');
    const std::size_t dot = APath.rfind(u'.');
    if (dot == String::npos || (slash != String::npos && dot < slash)) return APath + AExtension;
    return APath.substr(0, dot) + AExtension;
}

// RTLD_NOW resolves the library's functions here, so a missing one gives null now and not a crash
// at a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
void* Open(const String& APath) {
    return ::dlopen(StringToUtf8(APath).c_str(), RTLD_NOW | RTLD_LOCAL);
}

String WithoutLeadingDots(const String& AText) {
    std::size_t at = 0;
    while (at < AText.size() && AText[at] == u'.') ++at;
    return AText.substr(at);
}

// Handed out by reference, so that SetFileViewerFolder writes the same text FileViewerFolder
// reads.
String& ViewerFolderSetting() {
    static String folder;
    return folder;
}

}  // namespace

String FileViewerFolder() {
    const String& set = ViewerFolderSetting();
    return set.empty() ? Environment().ApplicationDir() + u"viewers/" : set;
}

// The folder is kept as given and LIB is appended directly to it, so it must end with "/".
void SetFileViewerFolder(const String& AFolder) {
    ViewerFolderSetting() = AFolder;
}

TFileView::TFileView(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords)
    : TDataRecord(ASession, ADataClass, ARecords) {}

// Viewers run code of this library, so release every TFileViewerRef made from it before the record
// goes.
TFileView::~TFileView() {
    CloseLibrary();
}

Ref<TRecord> TFileView::CreateRecord() {
    return Ref<TRecord>(Make<TFileView>(SessionHandle(), DataClass(), fRecords).get());
}

String TFileView::GetFileType() const {
    return V2Str(GetValueByName(u"TYP"));
}
void TFileView::SetFileType(const String& AValue) {
    SetValueByName(u"TYP", Variant(AValue));
}
String TFileView::GetLibrary_() const {
    return V2Str(GetValueByName(u"LIB"));
}
void TFileView::SetLibrary_(const String& AValue) {
    SetValueByName(u"LIB", Variant(AValue));
}
std::int32_t TFileView::GetSizeLimitForAutoLoad() const {
    const Variant value = GetValueByName(u"FILELIMIT");
    return VarIsNullOrClearOrEmpty(value) ? 0 : value.AsInt32();
}
void TFileView::SetSizeLimitForAutoLoad(std::int32_t AValue) {
    SetValueByName(u"FILELIMIT", Variant(AValue));
}

void TFileView::CloseLibrary() {
    // The entry point lies inside the library and must not outlive the handle.
    fCreateViewer = nullptr;
    if (fLibraryHandle) ::dlclose(fLibraryHandle);
    fLibraryHandle = nullptr;
}

void TFileView::LoadViewer() {
    if (Loaded()) return;
    if (!fLibraryHandle) {
        // A library carried by the record itself comes first; the last one that loads is kept.
        if (TDocumentFilesBase* files = Files()) {
            for (std::int32_t i = 0; i < files->Count(); ++i) {
                TRecord* file = files->Get<TRecord>(i);
                // The extension is known only from the local path, so every file is retrieved,
                // even one that is then passed over. With a.so, b.txt and c.so, a is opened, b
                // skipped, and c opened before a is closed.
                files->RetrieveFile(file, false, String());
                const String path = files->LocalPath(file);
                if (!EndsWith(path, u".so")) continue;
                void* handle = Open(path);
                if (!handle) throw Exception(Format(u"Failed to load viewer library %s!", {path}));
                if (fLibraryHandle) ::dlclose(fLibraryHandle);
                fLibraryHandle = handle;
            }
        }
    }
    if (!fLibraryHandle) {
        // LIB comes from the server: it names one file of the viewers folder, never a path.
        const String folder = FileViewerFolder();
        const String library = GetLibrary_();
        const String base = folder + library;
        // Both candidate paths are checked before either is opened. A LIB of "pdf.dll" gives
        // "pdf.so" and then "pdf.x64.so" in the folder.
        if (!IsSafePathSegment(library) ||
            !IsPathUnderRoot(folder, ChangeExtension(base, u".so")) ||
            !IsPathUnderRoot(folder, ChangeExtension(base, u".x64.so")))
            throw Exception(
                Format(u"The viewer library name '%s' does not name a file of the viewers folder",
                       {library}));
        fLibraryHandle = Open(ChangeExtension(base, u".so"));
        if (!fLibraryHandle) fLibraryHandle = Open(ChangeExtension(base, u".x64.so"));
        if (!fLibraryHandle)
            throw Exception(
                Format(u"Viewer library %s.so or %s.x64.so) does not exists!", {base, base}));
    }
    ::dlerror();
    // The dlerror call just before clears any older message, so the text read below belongs to
    // this lookup.
    void* entry = ::dlsym(fLibraryHandle, "CreateViewer");
    if (!entry) {
        const char* error = ::dlerror();
        // Copied before CloseLibrary, because dlclose may overwrite the loader's message buffer.
        const String text = Utf8ToString(error ? error : "CreateViewer not found");
        CloseLibrary();
        throw Exception(text);
    }
    fCreateViewer = reinterpret_cast<TCreateViewer>(entry);
}

TFileViewerRef TFileView::CreateViewer(std::int64_t AParent) {
    LoadViewer();
    if (!fCreateViewer) return TFileViewerRef();
    // Starts as null, so a library that leaves it unset yields an empty reference.
    IFileViewer* viewer = nullptr;
    const String type = GetFileType();
    fCreateViewer(&viewer, type.c_str(), AParent);
    return TFileViewerRef(viewer);
}

TFileViewers::TFileViewers(const TSessionHandle& ASession, TDataClass* AViewerClass)
    : TDataRecords(ASession, AViewerClass, false) {
    Options()->SetForceAllFieldsUpdate(true);
}

Ref<TRecords> TFileViewers::CreateRecords() {
    return Ref<TRecords>(Make<TFileViewers>(SessionHandle(), DataClass()).get());
}

// Records made here are TFileView objects, the type that the typed Get hands out.
Ref<TRecord> TFileViewers::CreateRecord() {
    return Ref<TRecord>(Make<TFileView>(SessionHandle(), DataClass(), this).get());
}

// Two passes let a named type win over "*" even when the "*" record stands earlier. ".PDF" finds a
// TYP of "pdf"; an empty type never falls back to "*".
TFileView* TFileViewers::GetByFileType(const String& AFileType) const {
    const String wanted = WithoutLeadingDots(AFileType);
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameText(WithoutLeadingDots(Get(i)->GetFileType()), wanted)) return Get(i);
    if (AFileType.empty()) return nullptr;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetFileType() == u"*") return Get(i);
    return nullptr;
}

}  // namespace qz
