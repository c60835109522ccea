/*
 * Decides in memory which rows satisfy a record condition. FilterRows parses the condition text
 * once and asks RowMatches about each row; RowMatches joins the results of the items from left to
 * right, and ItemMatches judges one item against the row's cell. A bracket item leads back into
 * RowMatches with its sub-condition, so nesting is handled by recursion. Nothing is kept between
 * calls, and an operator that is not evaluated counts as a match.
 */
#include "tests/support/RowCondition.h"

#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Condition.h"
#include "Common/Model/IParameters.h"

namespace qz::test {

namespace {

const Variant* FindValue(const TConditionRow& ARow, const String& AName) {
    for (const auto& [name, value] : ARow)
        if (SameText(name, AName)) return &value;
    return nullptr;
}

// A missing field, a null, an unset value and an empty text all count as null, so coIsNull holds
// for a cell with "".
bool IsNullValue(const Variant* v) {
    return !v || v->IsNull() || v->IsEmpty() || (v->IsText() && V2Str(*v).empty());
}

// Text is refused even when it reads as a number, which leaves the choice of conversion to
// Compare. AOut is set only when the result is true.
bool AsNumber(const Variant& v, double& AOut) {
    if (v.IsText()) return false;
    if (!VarTypeIsNumeric(v.BaseType())) return false;
    AOut = v.AsDouble();
    return true;
}

// Negative, zero or positive as A sorts before, with or after B.
int Compare(const Variant& A, const Variant& B, bool ACaseIns) {
    double a = 0, b = 0;
    // The cell's type decides: a numeric 10 against the text "9" compares as numbers and gives 1,
    // while a text cell "10" against 9 compares as text and gives a negative result, since "1"
    // sorts before "9".
    if (AsNumber(A, a) && (AsNumber(B, b) || TryStrToFloat(V2Str(B), b)))
        return a < b ? -1 : (a > b ? 1 : 0);
    String x = V2Str(A), y = V2Str(B);
    if (ACaseIns) {
        x = UpperCase(x);
        y = UpperCase(y);
    }
    return x.compare(y);
}

// SQL's like: % any run of characters, _ any one character.
bool Like(const String& AText, std::size_t t, const String& APattern, std::size_t p) {
    while (p < APattern.size()) {
        if (APattern[p] == u'%') {
            // Tries the rest of the pattern at every remaining position, the end included, so %
            // can also stand for nothing. For "abc" and "a%c" the tail fails at "b" and matches at
            // "c".
            for (std::size_t k = t; k <= AText.size(); ++k)
                if (Like(AText, k, APattern, p + 1)) return true;
            return false;
        }
        if (t >= AText.size()) return false;
        if (APattern[p] != u'_' && APattern[p] != AText[t]) return false;
        ++t;
        ++p;
    }
    // The pattern must cover the whole text: "ab" does not match "abc", but "ab%" does.
    return t == AText.size();
}

// The item's values, arrays spread into their elements.
std::vector<Variant> ItemValues(IConditionItem& AItem) {
    std::vector<Variant> values;
    Ref<IParameters> params = AItem.GetParams();
    // An item without parameters gives an empty list. Because arrays are spread, coIn and
    // coBetween work the same with one array as with separate values.
    for (std::int32_t i = 0; params && i < params->Count(); ++i) {
        const Variant v = params->Value(i);
        if (v.IsArray())
            for (std::int32_t k = v.ArrayLowBound(); k <= v.ArrayHighBound(); ++k)
                values.push_back(v.GetElement(k));
        else
            values.push_back(v);
    }
    return values;
}

bool ItemMatches(const TConditionRow& ARow, IConditionItem& AItem) {
    const TConditionOperator op = AItem.GetOperator();
    if (op == coOpenBracket) return RowMatches(ARow, AItem.GetSubCondition().get());
    // A value that names another record's field is resolved by a server's SQL, not here.
    if (AItem.GetReference()) return true;
    // Fields may come qualified by their class ("Customer.ID"); a row holds its own fields.
    String field = AItem.GetFieldName();
    // Cuts up to the last dot, so only the bare field name is looked up in the row.
    if (const std::size_t dot = field.rfind(u'.'); dot != String::npos) field.erase(0, dot + 1);
    const Variant* value = FindValue(ARow, field);
    if (op == coIsNull) return IsNullValue(value);
    if (op == coIsNotNull) return !IsNullValue(value);
    const std::vector<Variant> values = ItemValues(AItem);
    const bool caseIns = AItem.GetCaseIns();
    const Variant cell = value ? *value : Variant();
    auto cmp = [&](std::size_t i) {
        // The index check keeps an item with too few values from reading past the end; the cell
        // then compares as greater.
        return i < values.size() ? Compare(cell, values[i], caseIns) : 1;
    };
    auto text = [&](const Variant& v) { return caseIns ? UpperCase(V2Str(v)) : V2Str(v); };
    switch (op) {
        case coEqual:
            return !values.empty() && !IsNullValue(value) && cmp(0) == 0;
        case coNotEqual:
            // A null cell matches neither coEqual nor coNotEqual, as in SQL.
            return !IsNullValue(value) && (values.empty() || cmp(0) != 0);
        case coGreaterThan:
            return !IsNullValue(value) && cmp(0) > 0;
        case coLessThan:
            return !IsNullValue(value) && cmp(0) < 0;
        case coGreaterThanOrEqual:
            return !IsNullValue(value) && cmp(0) >= 0;
        case coLessThanOrEqual:
            return !IsNullValue(value) && cmp(0) <= 0;
        case coIn:
            for (const Variant& v : values)
                if (!IsNullValue(value) && Compare(cell, v, caseIns) == 0) return true;
            return false;
        case coBetween:
            // Both bounds belong to the range: for 1 and 10 the cells 1 and 10 match, and 11 does
            // not.
            return !IsNullValue(value) && values.size() >= 2 && cmp(0) >= 0 && cmp(1) <= 0;
        case coContaining:
            return !values.empty() && text(cell).find(text(values[0])) != String::npos;
        case coLike:
            return !values.empty() && Like(text(cell), 0, text(values[0]), 0);
        case coCloseBracket:
        default:
            return true;  // not evaluated (header comment)
    }
}

}  // namespace

bool RowMatches(const TConditionRow& ARow, ICondition* ACondition) {
    if (!ACondition) return true;
    // A condition without items matches every row.
    bool result = true;
    bool first = true;
    for (std::int32_t i = 0; i < ACondition->Count(); ++i) {
        Ref<IConditionItem> item = ACondition->Get(i);
        if (!item || item->GetOperator() == coCloseBracket) continue;
        const String bind = LowerCase(item->GetBind());
        bool v = ItemMatches(ARow, *item);
        // The bind may end in "not", as in "or not": the item's result is turned round here, and
        // the prefix test below still sees the "or".
        if (bind.size() >= 3 && bind.compare(bind.size() - 3, 3, u"not") == 0) v = !v;
        // The first item has nothing before it to join, so its "and" or "or" is ignored. After
        // that, true, "or" false, "and" false is worked out as (true or false) and false, which is
        // false.
        if (first)
            result = v;
        else if (bind.rfind(u"or", 0) == 0)
            result = result || v;
        else
            result = result && v;
        first = false;
    }
    return result;
}

std::vector<TConditionRow> FilterRows(const std::vector<TConditionRow>& ARows,
                                      const String& AConditionText) {
    // No condition text means no filter: all rows are returned and nothing is parsed.
    if (AConditionText.empty()) return ARows;
    auto condition = Make<TCondition>();
    condition->FromString(AConditionText);
    std::vector<TConditionRow> kept;
    for (const TConditionRow& row : ARows)
        if (RowMatches(row, condition.get())) kept.push_back(row);
    return kept;
}

}  // namespace qz::test
