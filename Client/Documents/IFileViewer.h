// The contract between a graphical host and a file viewer plug-in: a shared library (".so") that
// exports
//
//   extern "C" void CreateViewer(IFileViewer** result, const char16_t* fileType, int64_t parent);
//
// `fileType` is the viewer record's TYP, NUL-terminated UTF-16; `parent` the host window's handle
// (-1 when the host has no window). The plug-in stores a viewer holding one reference in *result,
// or null when it cannot make one. This header is self-contained so that plug-ins compile against
// it alone.
#pragma once

#include <cstdint>

namespace qz {

// {ED000000-0000-46C7-BFB7-4F732CEA14D6}
struct TFileViewerGuid {
    std::uint32_t data1;
    std::uint16_t data2, data3;
    std::uint8_t data4[8];
};
inline constexpr TFileViewerGuid kFileViewerGuid = {
    0xED000000u, 0x0000u, 0x46C7u, {0xBF, 0xB7, 0x4F, 0x73, 0x2C, 0xEA, 0x14, 0xD6}};

// A counted viewer: the three basic slots, then the host's five, in this order. Every text
// argument is NUL-terminated UTF-16; returned texts belong to the viewer and stay valid until its
// next call.
class IFileViewer {
  public:
    // Stores the viewer with one more reference in *object and answers 0 when the identifier is
    // kFileViewerGuid; otherwise stores null and answers a non-zero value.
    virtual std::int32_t QueryInterface(const TFileViewerGuid& iid, void** object) = 0;
    virtual std::int32_t AddRef() = 0;
    // The viewer destroys itself when the count reaches 0.
    virtual std::int32_t Release() = 0;

    // The local path of the file shown; empty when none.
    virtual const char16_t* GetSource() = 0;
    // Shows the file at that local path.
    virtual void SetSource(const char16_t* path) = 0;
    virtual void Focus() = 0;
    // The viewer's area inside the parent window, in pixels.
    virtual void Resize(std::int32_t left, std::int32_t top, std::int32_t width,
                        std::int32_t height) = 0;
    // A viewer-defined command with one text argument; its answer text (empty for none).
    virtual const char16_t* Call(const char16_t* method, const char16_t* argument) = 0;

  protected:
    ~IFileViewer() = default;
};

// The type of the exported entry point.
using TCreateViewer = void (*)(IFileViewer** result, const char16_t* fileType, std::int64_t parent);

}  // namespace qz
