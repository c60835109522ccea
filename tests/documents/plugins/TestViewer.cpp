// A file viewer plug-in for the viewer tests: its viewer remembers the file type and the parent
// it was made for and answers them through Call ("fileType", "parent").
#include <atomic>
#include <string>

#include "Client/Documents/IFileViewer.h"

namespace {

// A reference-counted viewer whose answers let a test see which arguments reached CreateViewer.
// The text arguments are copied on construction, so the caller's buffer may go afterwards. Focus
// and Resize do nothing.
class TTestViewer final : public qz::IFileViewer {
  public:
    TTestViewer(const char16_t* fileType, std::int64_t parent)
        : fFileType(fileType ? fileType : u""), fParent(std::to_string(parent)) {}

    // Compares all fields of the identifier. A match hands out this object with one more reference
    // and returns 0; otherwise the pointer is set to null and the result is 1.
    std::int32_t QueryInterface(const qz::TFileViewerGuid& iid, void** object) override {
        const qz::TFileViewerGuid& own = qz::kFileViewerGuid;
        bool same = iid.data1 == own.data1 && iid.data2 == own.data2 && iid.data3 == own.data3;
        for (int i = 0; i < 8; ++i) same = same && iid.data4[i] == own.data4[i];
        *object = same ? this : nullptr;
        if (!same) return 1;
        AddRef();
        return 0;
    }
    std::int32_t AddRef() override { return ++fCount; }
    std::int32_t Release() override {
        // The new count is kept in a local, because after the delete no member may be read.
        const std::int32_t left = --fCount;
        if (left == 0) delete this;
        return left;
    }
    const char16_t* GetSource() override { return fSource.c_str(); }
    void SetSource(const char16_t* path) override { fSource = path ? path : u""; }
    void Focus() override {}
    void Resize(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    const char16_t* Call(const char16_t* method, const char16_t*) override {
        const std::u16string name = method ? method : u"";
        if (name == u"fileType")
            fAnswer = fFileType;
        else if (name == u"parent")
            fAnswer = std::u16string(fParent.begin(), fParent.end());
        else
            fAnswer.clear();
        // The text lives in fAnswer, so the pointer holds until the next Call changes it.
        return fAnswer.c_str();
    }

  private:
    ~TTestViewer() = default;

    // Starts at 1: that reference belongs to whoever called CreateViewer.
    std::atomic<std::int32_t> fCount{1};
    std::u16string fFileType, fSource, fAnswer;
    std::string fParent;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void CreateViewer(qz::IFileViewer** result,
                                                                    const char16_t* fileType,
                                                                    std::int64_t parent) {
    *result = new TTestViewer(fileType, parent);
}
