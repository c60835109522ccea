// The record layer's message vocabulary. The lock refusals of data records format the lock texts;
// the others are kept for callers that format them. "%s" placeholders are filled in order.
#pragma once

#include "Common/Foundation/Core/Text.h"

namespace qz {

extern const StringView resCheckInInvalidVersion;
extern const StringView resDocumentIsAlreadyCheckedout;
extern const StringView resCannotFinalizeDocumentIsCheckedout;
extern const StringView resCannotFinalizeDocumentIsNew;
extern const StringView resMustConditionMissing;
extern const StringView resMustConditionMissingFmt;
extern const StringView resFrom;
extern const StringView resTo;
extern const StringView resConverterNotFound;
extern const StringView resRecordLockedByMeInAnotherSession;
extern const StringView resRecordLockedByAnotherUser;
extern const StringView resRecordLockedAndModified;
extern const StringView resRecordLockedAndCheckedOutAnotherUser;
extern const StringView resRecordLockedAndFinalized;
extern const StringView resRecordCannotRevertToLatestVersion;
extern const StringView resRecordCannotRevertIfFinalized;
extern const StringView resRecordCannotRevertIfCheckoutByAnother;
extern const StringView resRecordCannotDeleteIfCheckoutByAnother;
extern const StringView resDataClassCannotRenameIfFinalized;
extern const StringView resDataClassCannotDeleteIfSystemClass;

}  // namespace qz
