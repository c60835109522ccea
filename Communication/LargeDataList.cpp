#include "Communication/LargeDataList.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Communication/SocketError.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TLargeDataList, TCollection);

TLargeDataList::TLargeDataList(bool inlineData)
    : TCollection(&TLargeData::StaticClassInfo()), inlineData_(inlineData) {}

TLargeData* TLargeDataList::Add(TStream* stream, bool encoded, const String& type) {
    auto* item = static_cast<TLargeData*>(TCollection::Add());
    item->fStreamType = type;
    item->fEncoded = encoded;
    item->SetStream(stream);
    return item;
}

TLargeData* TLargeDataList::Add(std::unique_ptr<TStream> stream, bool encoded, const String& type) {
    auto* item = static_cast<TLargeData*>(TCollection::Add());
    item->fStreamType = type;
    item->fEncoded = encoded;
    item->SetStream(std::move(stream));
    return item;
}

TLargeData* TLargeDataList::AddFile(const String& filePath, bool encoded, bool deleteFile,
                                    const String& fileExt, bool serve) {
    auto* item = static_cast<TLargeData*>(TCollection::Add());
    item->fStreamType = u"file";
    item->fEncoded = encoded;
    item->fFilePath = filePath;
    item->fFileDelete = deleteFile && !filePath.empty();
    item->fFileExt = fileExt;
    item->fServe = serve;
    return item;
}

TLargeData* TLargeDataList::Add(bool encoded, const String& type) {
    auto* item = static_cast<TLargeData*>(TCollection::Add());
    item->fStreamType = type;
    item->fEncoded = encoded;
    return item;
}

TLargeData* TLargeDataList::Get(std::int32_t index) {
    if (index < 0) throw EArgumentOutOfRange(Format(u"Attachment index %d out of range", {index}));
    if (index >= Count()) return Add(false);
    return Item(index);
}

TLargeData* TLargeDataList::Item(std::int32_t index) const {
    return static_cast<TLargeData*>(GetItem(index));
}

void TLargeDataList::Set(std::int32_t index, const TLargeData* item) {
    SetItem(index, item);
}

void TLargeDataList::Notify(TCollectionItem* item, TCollectionItemNotification action) {
    TCollection::Notify(item, action);
    if (action == TCollectionItemNotification::cnAdded && maxCount_ >= 0 && Count() > maxCount_)
        RaiseTooMany(maxCount_);
}

void TLargeDataList::RaiseTooMany(std::int64_t maxCount) {
    throw EFrameError(
        Format(u"A frame announces more than %d attachments", {static_cast<long long>(maxCount)}));
}

std::int64_t TLargeDataList::Size() const {
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < Count(); ++i) total += Item(i)->GetStreamSize();
    return total;
}

}  // namespace qz
