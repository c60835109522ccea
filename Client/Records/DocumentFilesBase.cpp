#include "Client/Records/DocumentFilesBase.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Common/Foundation/Interfaces/IDataClass.h"

namespace qz {

namespace {

constexpr const char* kStampAttribute = "user.quorvane.stamp";

// The note's text: the modification time as "<seconds>.<nanoseconds>" (9 digits).
std::string StampText(const struct stat& AInfo) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(AInfo.st_mtim.tv_sec),
                  static_cast<long>(AInfo.st_mtim.tv_nsec));
    return text;
}

// Set once at start-up on the main thread and read there afterwards.
TDocumentFilesMaker& Maker() {
    static TDocumentFilesMaker maker;
    return maker;
}

// Set once at start-up on the main thread and read there afterwards.
TDocumentFileIconReader& IconReader() {
    static TDocumentFileIconReader reader;
    return reader;
}

// Set once at start-up on the main thread and read afterwards from any thread.
TLocalPlacesReader& PlacesReader() {
    static TLocalPlacesReader reader;
    return reader;
}

// Set once at start-up on the main thread and read there afterwards.
TLocalGiveUpNoter& GiveUpNoter() {
    static TLocalGiveUpNoter noter;
    return noter;
}

// Set once at start-up on the main thread and read afterwards from any thread.
TLocalCopyJudge& Judge() {
    static TLocalCopyJudge judge;
    return judge;
}

}  // namespace

void SetLocalCopyJudge(TLocalCopyJudge AJudge) {
    Judge() = std::move(AJudge);
}

TLocalCopyHold LocalCopyHold(const std::string& APath) {
    const TLocalCopyJudge& judge = Judge();
    if (!judge) return TLocalCopyHold::lchNoRecord;
    try {
        return judge(APath);
    } catch (...) {
        return TLocalCopyHold::lchNoRecord;
    }
}

bool LocalCopyMayHoldEdit(const std::string& APath) {
    return LocalCopyHold(APath) != TLocalCopyHold::lchOwn;
}

void SetLocalGiveUpNoter(TLocalGiveUpNoter ANoter) {
    GiveUpNoter() = std::move(ANoter);
}

std::unique_ptr<TLocalGiveUpNote> NoteLocalGiveUp(const std::string& AFolder,
                                                  const std::vector<std::string>& APlaces) {
    const TLocalGiveUpNoter& noter = GiveUpNoter();
    return noter ? noter(AFolder, APlaces) : nullptr;
}

void SetLocalPlacesReader(TLocalPlacesReader AReader) {
    PlacesReader() = std::move(AReader);
}

std::optional<std::set<std::string>> NotedLocalPlaces(const std::string& AFolder) {
    const TLocalPlacesReader& reader = PlacesReader();
    if (!reader) return std::nullopt;
    try {
        return reader(AFolder);
    } catch (...) {
        return std::nullopt;
    }
}

void SetDocumentFilesMaker(TDocumentFilesMaker AMaker) {
    Maker() = std::move(AMaker);
}

Ref<TDocumentFilesBase> MakeDocumentFiles(TDataRecord* AOwner) {
    const TDocumentFilesMaker& maker = Maker();
    return maker ? maker(AOwner) : Ref<TDocumentFilesBase>();
}

void SetDocumentFileIconReader(TDocumentFileIconReader AReader) {
    IconReader() = std::move(AReader);
}

Ref<IIcon> DocumentFileIcon(TRecord* AFile) {
    const TDocumentFileIconReader& reader = IconReader();
    return reader && AFile ? reader(AFile) : Ref<IIcon>();
}

void NoteLocalCopyStamp(const String& APath) {
    const std::string path = StringToUtf8(APath);
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const std::string text = StampText(info);
    auto note = [&] {
        return ::lsetxattr(path.c_str(), kStampAttribute, text.data(), text.size(), 0) == 0;
    };
    if (note() || errno != EACCES || info.st_uid != ::geteuid()) return;
    // A read-only copy takes the note only while its owner may write it; its mode is given back
    // at once (a change of mode leaves the modification time as it is).
    if (::chmod(path.c_str(), (info.st_mode | S_IWUSR) & 07777) != 0) return;
    note();
    ::chmod(path.c_str(), info.st_mode & 07777);
}

std::string TextBytesAsUtf8(std::string ABytes) {
    if (ABytes.size() >= 3 && ABytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return ABytes.substr(3);
    const bool little = ABytes.size() >= 2 && ABytes.compare(0, 2, "\xFF\xFE") == 0;
    const bool big = ABytes.size() >= 2 && ABytes.compare(0, 2, "\xFE\xFF") == 0;
    if (!little && !big) return ABytes;
    String text;
    for (std::size_t i = 2; i + 1 < ABytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(ABytes[little ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(ABytes[little ? i + 1 : i]);
        text.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return StringToUtf8(text);
}

}  // namespace qz
