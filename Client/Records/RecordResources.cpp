/*
 * Holds the message texts for version entry, finalizing, locking, reverting, deleting and class
 * renaming as constant views of UTF-16 literals, which live as long as the program, so the views
 * never dangle. Each %s takes an argument by position, so rewording a text must keep the number
 * and order of its placeholders in step with the callers.
 */
#include "Client/Records/RecordResources.h"

namespace qz {

// Adjacent literals are joined with nothing between them; the blank before a closing quote keeps
// "previous" and "version." apart.
const StringView resCheckInInvalidVersion =
    u"You have entered the wrong version. The new version must be larger than the previous "
    u"version.";
const StringView resDocumentIsAlreadyCheckedout = u"The document has already been checked out.";
const StringView resCannotFinalizeDocumentIsCheckedout =
    u"The document cannot be finalized because it has been checked out.";
const StringView resCannotFinalizeDocumentIsNew =
    u"A new document cannot be finalized. Please, save the document first.";
const StringView resMustConditionMissing = u"A required field in the view condition is missing!";
// Same message with a %s, for when there is a detail to name.
const StringView resMustConditionMissingFmt =
    u"A required field in the view condition is missing (%s)!";
const StringView resFrom = u"From";
const StringView resTo = u"To";
// First what is converted, then what it should become.
const StringView resConverterNotFound = u"No matching converter found to convert %s to %s.";
// Record caption, class label, user label and lock date; the second line says what to do.
const StringView resRecordLockedByMeInAnotherSession =
    u"Record '%s' (%s) is locked by %s on %s in another session!\nClose it in the other session "
    u"or contact your administrator!";
// Takes the same four values in the same order as the text above.
const StringView resRecordLockedByAnotherUser =
    u"Record '%s' (%s) is locked by %s on %s\nTry again later or contact your administrator!";
// Three values only: no date follows the user here.
const StringView resRecordLockedAndModified =
    u"Record '%s' (%s) is changed by %s.\nPlease, refresh the record query.";
const StringView resRecordLockedAndCheckedOutAnotherUser =
    u"Record '%s' (%s) is checked out by %s and cannot be locked.";
// Two values, with no user.
const StringView resRecordLockedAndFinalized =
    u"Record '%s' (%s) is finalized and cannot be locked.";
const StringView resRecordCannotRevertToLatestVersion = u"Cannot revert to the last version!";
const StringView resRecordCannotRevertIfFinalized =
    u"Cannot revert to a version on a finalized document!";
const StringView resRecordCannotRevertIfCheckoutByAnother =
    u"Cannot revert version on a document checked out by another user.";
const StringView resRecordCannotDeleteIfCheckoutByAnother =
    u"You cannot delete the document because it is checked out by another user.";
const StringView resDataClassCannotRenameIfFinalized =
    u"You cannot rename system data class %s because it is necessary for the proper functioning "
    u"of the system.";
const StringView resDataClassCannotDeleteIfSystemClass =
    u"You cannot delete system data class %s because it is necessary for the proper functioning "
    u"of the system.";

}  // namespace qz
