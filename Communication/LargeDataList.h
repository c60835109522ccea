// The attachments of one frame, in the order their blocks travel.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Foundation/Serialization/Persistent.h"
#include "Communication/LargeData.h"

namespace qz {

class TLargeDataList : public TCollection {
    QZ_CLASSINFO(TLargeDataList)
  public:
    // `inlineData` would make descriptors carry the bytes themselves; frames always pass false
    // and this client supports only that mode (the flag is kept for callers that state it).
    explicit TLargeDataList(bool inlineData = false);

    bool InlineData() const { return inlineData_; }

    // Appends an attachment over a stream the caller keeps owning (it must stay alive until the
    // frame is sent). Its descriptor carries the stream's size.
    TLargeData* Add(TStream* stream, bool encoded, const String& type = String());
    // The same, the attachment owning the stream.
    TLargeData* Add(std::unique_ptr<TStream> stream, bool encoded, const String& type = String());
    // Appends an attachment of type "file" naming a file that is opened and read when the frame
    // is sent; with `deleteFile` the file is deleted with the attachment.
    TLargeData* AddFile(const String& filePath, bool encoded, bool deleteFile,
                        const String& fileExt = String(), bool serve = false);
    // Appends a bare attachment.
    TLargeData* Add(bool encoded, const String& type = String());

    // The attachment at `index`. An index past the last attachment appends one new empty
    // attachment and returns it, so a missing attachment reads as an empty stream. A negative
    // index raises EArgumentOutOfRange.
    TLargeData* Get(std::int32_t index);
    // The attachment at `index` (0..Count-1) without growing the list.
    TLargeData* Item(std::int32_t index) const;
    // Copies the descriptor of `item` into the attachment at `index`.
    void Set(std::int32_t index, const TLargeData* item);
    // The sum of all attachment sizes.
    std::int64_t Size() const;

    // The most attachments the list takes: one more raises EFrameError "A frame announces more
    // than %d attachments" (it is then in the list, which the reader drops). Negative: no limit,
    // as at construction.
    void SetMaxCount(std::int32_t count) { maxCount_ = count; }
    std::int32_t MaxCount() const { return maxCount_; }
    // Raises that error for a limit of `maxCount` (also for a count made before the list is).
    [[noreturn]] static void RaiseTooMany(std::int64_t maxCount);

  protected:
    void Notify(TCollectionItem* item, TCollectionItemNotification action) override;

  private:
    bool inlineData_;
    std::int32_t maxCount_ = -1;
};

}  // namespace qz
