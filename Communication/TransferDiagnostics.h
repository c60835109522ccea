// The diagnostics text of a frame, handed to an ISessionDiagnostics observer: the parameters
// (or results) as indented name/value lines and the attachments' contents.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/Text.h"

namespace qz {

class TParameters;
class TLargeDataList;

// "{\n" + lines + "\n}" where lines are, joined by ",\n": one line per parameter
// `  "name": <JSON of the value>` (the transaction as "transactionId" when not 0, added to a
// copy of `params`: the caller's list is not changed); then, when there are attachments,
// `  "data": ` with each attachment's content (Base64 in double quotes, lines of 76 characters
// split by CR LF, for encoded ones; the bytes as UTF-8 text otherwise), wrapped in "[ " and
// " ]" when there are several, trailing commas of the text removed before the " ]". Either
// list may be null. Attachment streams are read from their start and left at position 0.
String TransferToPrettyJSON(std::int64_t transactionId, TParameters* params, TLargeDataList* data);

}  // namespace qz
