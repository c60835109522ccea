#include "Client/Records/DocumentFilesBase.h"

#include "Common/Foundation/Interfaces/IDataClass.h"

namespace qz {

namespace {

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

}  // namespace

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
