/*
 * Converts condition operators to words and back for the serializer. Writing indexes one table by
 * the operator's value; reading first tries literal spellings, then searches that same table for
 * the remaining operators. Reading accepts more than writing produces, so ">=" is written back as
 * "greater than or equal". Input that fits neither direction ends in FixEnum.
 */
#include "Common/Model/ConditionOperatorText.h"

#include <iterator>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

namespace {

// Indexed by the operator's value.
const char16_t* const kWords[] = {
    u"equal",
    u"not equal",
    u"greater than",
    u"less than",
    u"greater than or equal",
    u"less than or equal",
    u"null",
    u"not null",
    u"in",
    u"between",
    u"containing",
    u"like",
    u"yesterday",
    u"today",
    u"tomorrow",
    u"last week",
    u"last month",
    u"last year",
    u"this week",
    u"this month",
    u"this year",
    u"next week",
    u"next month",
    u"next year",
    u"(",
    u")",
    u"last n days",
    u"next n days",
    u"until today",
    u"from today",
    u"user",
    u"until now",
    u"from now",
};
// Checks the length only: swapped entries still compile, so the table must follow the
// enumeration's order.
static_assert(std::size(kWords) == static_cast<std::size_t>(coFromNow) + 1,
              "one word per condition operator");

// The operator words are shared with the server; a value or word outside them means the two
// sides disagree about the enumeration.
[[noreturn]] void FixEnum(int line) {
    AssertFailed(u"fix enum", "Common\\Common.Types", line);
}

}  // namespace

String ConditionOperatorToSerializationString(TConditionOperator AOperator) {
    // A negative value wraps to a huge unsigned index, so the one upper-bound test below rejects
    // it too.
    const auto index = static_cast<std::size_t>(AOperator);
    if (index >= std::size(kWords)) FixEnum(1212);
    return kWords[index];
}

TConditionOperator SerializationStringToConditionOperator(const String& AText) {
    if (AText == u"(") return coOpenBracket;
    if (AText == u")") return coCloseBracket;
    // The words in this and the next seven tests repeat table entries; changing one only in the
    // table would make written text unreadable here.
    if (AText.empty() || AText == u"=" || SameText(AText, u"equal")) return coEqual;
    if (AText == u"!=" || SameText(AText, u"not equal")) return coNotEqual;
    if (AText == u">" || SameText(AText, u"greater than")) return coGreaterThan;
    if (AText == u"<" || SameText(AText, u"less than")) return coLessThan;
    if (AText == u">=" || SameText(AText, u"greater than or equal")) return coGreaterThanOrEqual;
    if (AText == u"<=" || SameText(AText, u"less than or equal")) return coLessThanOrEqual;
    if (SameText(AText, u"null") || SameText(AText, u"is null")) return coIsNull;
    if (SameText(AText, u"not null") || SameText(AText, u"is not null")) return coIsNotNull;
    // Operators with a single spelling are matched against the table: "Last Week" equals
    // kWords[15] ignoring case, so 15 is the result. The skipped three have tests of their own.
    for (int op = coIn; op <= coFromNow; ++op) {
        if (op == coOpenBracket || op == coCloseBracket || op == coLoggedUser) continue;
        if (SameText(AText, kWords[op])) return static_cast<TConditionOperator>(op);
    }
    if (SameText(AText, u"user") || SameText(AText, u"current user")) return coLoggedUser;
    FixEnum(1170);
}

void RegisterConditionOperatorConverter() {
    // The typed null pointer only conveys which enumeration is meant.
    TSerializationContext::RegisterCustomEnumerationConverter(
        TypeInfoFor(static_cast<TConditionOperator*>(nullptr)),
        [](std::int64_t ordinal) {
            return ConditionOperatorToSerializationString(static_cast<TConditionOperator>(ordinal));
        },
        [](const String& text) {
            return static_cast<std::int64_t>(SerializationStringToConditionOperator(text));
        });
}

}  // namespace qz
