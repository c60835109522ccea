// File viewers: the records of the system class "SYS$VIEWER". Each names a file type (TYP, with
// or without a leading ".", or "*" for any), a plug-in library (LIB) and a size limit for hosts.
// A record loads its library on demand with dlopen (IFileViewer.h gives the contract) and asks it
// for a viewer. Nothing in this program loads a viewer on its own: the catalogue is there for a
// graphical host.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <cstdint>

#include "Client/Documents/IFileViewer.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"

namespace qz {

// Holds one reference to a viewer.
class TFileViewerRef {
  public:
    TFileViewerRef() = default;
    // Takes over the reference the pointer carries.
    explicit TFileViewerRef(IFileViewer* AViewer) : fViewer(AViewer) {}
    TFileViewerRef(const TFileViewerRef&) = delete;
    TFileViewerRef& operator=(const TFileViewerRef&) = delete;
    TFileViewerRef(TFileViewerRef&& AOther) noexcept : fViewer(AOther.fViewer) {
        AOther.fViewer = nullptr;
    }
    ~TFileViewerRef() {
        if (fViewer) fViewer->Release();
    }
    IFileViewer* get() const { return fViewer; }
    IFileViewer* operator->() const { return fViewer; }
    explicit operator bool() const { return fViewer != nullptr; }

  private:
    IFileViewer* fViewer = nullptr;
};

class TFileView : public TDataRecord {
  public:
    TFileView(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);
    // Forgets the entry point and closes the library.
    ~TFileView() override;

    String ClassName() const override { return u"TFileView"; }
    Ref<TRecord> CreateRecord() override;

    String GetFileType() const;
    void SetFileType(const String& AValue);
    String GetLibrary_() const;
    void SetLibrary_(const String& AValue);
    // FILELIMIT, 0 for Null.
    std::int32_t GetSizeLimitForAutoLoad() const;
    void SetSizeLimitForAutoLoad(std::int32_t AValue);

    // Loads the library once: the record's document files ending in ".so" (each retrieved;
    // a later one replaces an earlier), else the program folder + "viewers/" + LIB with its
    // extension changed to ".so", then to ".x64.so". Raises "Failed to load viewer library %s!"
    // for a record file that does not load, "Viewer library %s.so or %s.x64.so) does not exists!"
    // when neither folder library loads, and the loader's text for a library without
    // CreateViewer (which is closed again). A failed load leaves the viewer unloaded.
    void LoadViewer();
    bool Loaded() const { return fLibraryHandle != nullptr && fCreateViewer != nullptr; }
    bool IsValid() const { return fCreateViewer != nullptr; }
    // Loads the library and asks it for a viewer of TYP; none when it gives none.
    TFileViewerRef CreateViewer(std::int64_t AParent);

  private:
    void CloseLibrary();

    void* fLibraryHandle = nullptr;
    TCreateViewer fCreateViewer = nullptr;
};

// The folder viewer libraries are looked up in, ending with "/": the program folder +
// "viewers/" unless another was set (an empty text restores that). Main thread.
String FileViewerFolder();
void SetFileViewerFolder(const String& AFolder);

class TFileViewers : public TDataRecords {
  public:
    // AViewerClass: the class "SYS$VIEWER" (borrowed). Every update sends all fields.
    TFileViewers(const TSessionHandle& ASession, TDataClass* AViewerClass);

    String ClassName() const override { return u"TFileViewers"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;

    // The first viewer whose TYP equals the type, leading "." removed from both and ASCII case
    // ignored; else, for a type that is not empty, the first whose TYP is "*"; else none.
    TFileView* GetByFileType(const String& AFileType) const;
    TFileView* Get(std::int32_t AIndex) const { return TRecords::Get<TFileView>(AIndex); }
};

}  // namespace qz
