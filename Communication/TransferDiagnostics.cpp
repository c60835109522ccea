#include "Communication/TransferDiagnostics.h"

#include <vector>

#include "Common/Foundation/Crypto/Base64.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/Parameters.h"
#include "Communication/LargeDataList.h"

namespace qz {

namespace {

String Join(const std::vector<String>& parts, StringView separator) {
    String out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

String AttachmentText(TLargeData* item) {
    // A received block's closed file is closed again once read: the text of a frame of many
    // such blocks opens one at a time.
    const bool wasOpen = item->IsStreamCreated();
    TStream* stream = item->GetStream();
    stream->Position(0);
    const std::string bytes = stream->ReadToEnd();
    stream->Position(0);
    if (!wasOpen) item->CloseReceivedFile();
    if (!item->GetEncoded()) return Utf8ToString(bytes);
    String base64 = Base64Encode(bytes);
    // The encoder ends a text whose length is a multiple of 76 with a line break; lines here
    // are only separated.
    if (base64.size() >= 2 && base64.compare(base64.size() - 2, 2, u"\r\n") == 0)
        base64.resize(base64.size() - 2);
    return u"\"" + base64 + u"\"";
}

}  // namespace

String TransferToPrettyJSON(std::int64_t transactionId, TParameters* params, TLargeDataList* data) {
    // A copy, so that the caller's list does not gain "transactionId" (which would also hide a
    // missing mandatory value of that name from later readers).
    Ref<TParameters> copy = Make<TParameters>();
    if (params) copy->Append(*params);
    if (transactionId != 0)
        copy->Add(u"transactionId", Variant(static_cast<long long>(transactionId)));

    std::vector<String> lines;
    for (std::int32_t i = 0; i < copy->Count(); ++i) {
        TParameter* p = copy->Parameter(i);
        lines.push_back(u"  \"" + p->Name() + u"\": " +
                        VariantToString(p->Value(), soDiagnosticText));
    }
    String text = Join(lines, u",\n");

    const std::int32_t count = data ? data->Count() : 0;
    if (count > 0) {
        if (!text.empty()) text += u",\n";
        text += u"  \"data\": ";
        if (count > 1) text += u"[ ";
        std::vector<String> parts;
        for (std::int32_t i = 0; i < count; ++i) parts.push_back(AttachmentText(data->Item(i)));
        text += Join(parts, u",\n");
        while (!text.empty() && text.back() == u',') text.pop_back();
        if (count > 1) text += u" ]";
    }
    return u"{\n" + text + u"\n}";
}

}  // namespace qz
