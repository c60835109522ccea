/*
 * Answers questions about a field data type from one table whose row number is the enum's value.
 * Each public function fetches its row through Row, which yields null for a value outside the
 * table, and then supplies its own fallback: empty text, varEmpty or the script name for empty.
 * The table is constant, so calls share no changing state.
 */
#include "Common/Foundation/Core/Enumerations.h"

namespace qz {

namespace {

struct TDataTypeRow {
    const char16_t* display;
    TVarType varType;
    const char16_t* jsType;
};

// Indexed by TFieldDataType.
const TDataTypeRow kDataTypes[] = {
    {u"Reserved", varEmpty, u"AttributeRawType.Empty"},
    {u"Yes/No", varBoolean, u"AttributeRawType.Boolean"},
    {u"Whole number", varInteger, u"AttributeRawType.Integer"},
    {u"Large whole number", varInt64, u"AttributeRawType.Integer64"},
    {u"Decimal number", varDouble, u"AttributeRawType.Double"},
    {u"Currency", varCurrency, u"AttributeRawType.Currency"},
    {u"Floating-point numbers", varDouble, u"AttributeRawType.Double"},
    {u"Floating-point numbers(double precision)", varDouble, u"AttributeRawType.Double"},
    {u"", varEmpty, u"AttributeRawType.Empty"},
    {u"Date", varDate, u"AttributeRawType.Date"},
    {u"Time", varDate, u"AttributeRawType.Date"},
    {u"Date and time", varDate, u"AttributeRawType.Date"},
    {u"Fixed length text", varUString, u"AttributeRawType.String"},
    {u"Variable length text", varUString, u"AttributeRawType.String"},
    {u"Masked text", varUString, u"AttributeRawType.String"},
    {u"HyperLink", varUString, u"AttributeRawType.String"},
    {u"Large text", varUString, u"AttributeRawType.String"},
    {u"Large rich text", varUString, u"AttributeRawType.String"},
    {u"Binary", varArray | varByte, u"AttributeRawType.ByteArray"},
    {u"Image", varArray | varByte, u"AttributeRawType.ByteArray"},
    {u"Object", varObject, u"AttributeRawType.Object"},
};

constexpr std::size_t kDataTypeCount = sizeof(kDataTypes) / sizeof(kDataTypes[0]);
// Catches a row added or dropped without its enum value, but not two rows swapped: the order must
// be kept by hand.
static_assert(kDataTypeCount == TEnumNames<TFieldDataType>::Count);

// A negative value becomes a huge unsigned one, so a single comparison covers both ends: with 21
// rows, 20 gives the last row and 21 or -1 gives null.
const TDataTypeRow* Row(TFieldDataType dt) {
    const auto i = static_cast<std::size_t>(dt);
    return i < kDataTypeCount ? &kDataTypes[i] : nullptr;
}

}  // namespace

String DataTypeToStr(TFieldDataType dt) {
    const TDataTypeRow* r = Row(dt);
    return r ? String(r->display) : String();
}

// preferString changes the answer for dtBoolean alone; an out-of-range value gives varEmpty
// whatever the flag says.
TVarType DataTypeToVarType(TFieldDataType dt, bool preferString) {
    const TDataTypeRow* r = Row(dt);
    if (!r) return varEmpty;
    if (dt == dtBoolean && preferString) return varUString;
    return r->varType;
}

String DataTypeToVarTypeJSText(TFieldDataType dt) {
    const TDataTypeRow* r = Row(dt);
    return r ? String(r->jsType) : String(u"AttributeRawType.Empty");
}

}  // namespace qz
