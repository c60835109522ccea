#include "Communication/LargeData.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TLargeData, TCollectionItem);

namespace {

constexpr StringView kTypeMemory = u"memory";
constexpr StringView kTypeFile = u"file";

void RemoveFile(const String& path) noexcept {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(StringToUtf8(path)), ec);
}

}  // namespace

TLargeData::TLargeData(TCollection* collection) : TCollectionItem(collection) {}

TLargeData::~TLargeData() {
    fOwnedStream.reset();
    fStream = nullptr;
    if (fFileDelete) RemoveFile(fFilePath);
}

void TLargeData::Describe(ClassBuilder<TLargeData>& b) {
    b.Prop("type", &TLargeData::GetStreamType, &TLargeData::SetStreamType);
    b.Prop("size", &TLargeData::GetStreamSize, &TLargeData::SetStreamSize);
    b.Prop("encoded", &TLargeData::GetEncoded, &TLargeData::SetEncoded);
}

std::int32_t TLargeData::GetStreamSize() const {
    if (!fStream) return fStreamSize;
    const std::int64_t size = fStream->Size();
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

TStream* TLargeData::OpenFileStream() {
    std::unique_ptr<TStream> stream;
    if (fFilePath.empty()) {
        const TQzEnvironment& env = Environment();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(StringToUtf8(env.TemporaryDir())),
                                            ec);  // a failure shows when the file is created
        String path = env.TemporaryFile(u"");
        stream = Make<TFileStream>(path, TFileMode::fmCreate);
        fFilePath = std::move(path);
        fFileDelete = true;
    } else {
        stream = Make<TFileStream>(fFilePath, TFileMode::fmOpenRead);
    }
    fInFile = true;
    fOwnedStream = std::move(stream);
    fStream = fOwnedStream.get();
    return fStream;
}

TStream* TLargeData::GetStream() {
    if (fStream) return fStream;
    if (fInFile && !fFilePath.empty()) return OpenFileStream();
    if (fStreamType == kTypeFile) return OpenFileStream();
    if (fStreamType != kTypeMemory && fStreamSize > kSwitchSize) return OpenFileStream();
    fOwnedStream = Make<TMemoryStream>();
    fStream = fOwnedStream.get();
    return fStream;
}

bool TLargeData::BlockGoesToMemory(std::int64_t length) const {
    if (fStreamType == kTypeFile) return false;
    if (fStreamType != kTypeMemory && fStreamSize > kSwitchSize) return false;
    return length <= kSwitchSize;
}

TStream* TLargeData::StreamForBlock(std::int64_t length, bool inMemory) {
    if (fStream) return fStream;
    if (inMemory && BlockGoesToMemory(length)) {
        fOwnedStream = Make<TMemoryStream>();
        fStream = fOwnedStream.get();
        return fStream;
    }
    // Received bytes always go to a file of our own, never into a file named by others.
    if (!fFileDelete) fFilePath.clear();
    return OpenFileStream();
}

void TLargeData::CloseReceivedFile() {
    if (!fInFile || fFilePath.empty() || !fOwnedStream) return;
    const std::int64_t size = fOwnedStream->Size();
    fStreamSize = static_cast<std::int32_t>(
        std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
    fOwnedStream.reset();
    fStream = nullptr;
}

void TLargeData::DropStream() noexcept {
    fOwnedStream.reset();
    fStream = nullptr;
    if (fFileDelete) RemoveFile(fFilePath);
}

void TLargeData::SetStream(TStream* stream) {
    DropStream();
    fStream = stream;
    fFileDelete = false;
    fInFile = false;
}

void TLargeData::SetStream(std::unique_ptr<TStream> stream) {
    DropStream();
    fOwnedStream = std::move(stream);
    fStream = fOwnedStream.get();
    fFileDelete = false;
    fInFile = false;
}

String TLargeData::GetFilePath() const {
    if (fInFile || fStreamType == kTypeFile) return fFilePath;
    if (fStreamType != kTypeMemory && fStreamSize > kSwitchSize) return fFilePath;
    return String();
}

std::unique_ptr<TStream> TLargeData::DetachStream() {
    if (!fStream && fInFile && !fFilePath.empty()) OpenFileStream();
    std::unique_ptr<TStream> out = std::move(fOwnedStream);
    fStream = nullptr;
    return out;
}

void TLargeData::CloseStream() {
    fOwnedStream.reset();
    fStream = nullptr;
}

void TLargeData::ReleaseFile() {
    CloseStream();
    fFilePath.clear();
    fFileDelete = false;
    fInFile = false;
}

void TLargeData::Assign(const TPersistent* source) {
    if (auto* other = dynamic_cast<const TLargeData*>(source)) {
        fStreamType = other->fStreamType;
        fStreamSize = other->GetStreamSize();
        fEncoded = other->fEncoded;
        fFileExt = other->fFileExt;
        fServe = other->fServe;
        return;
    }
    TCollectionItem::Assign(source);
}

}  // namespace qz
