/*
 * Compares the table a data class calls for with the tables actually present, and collects the
 * differences as findings with a name, a kind, a message and, where there is one, the schema
 * object concerned. TSchema::Verify drives the work: it loads the tables if none are held, builds
 * the expected table in memory, hands both to VerifyTable and then looks for the companion tables.
 * VerifyTable walks the expected side for missing and mismatched parts and the actual side for
 * redundant ones. Findings accumulate in one list, which IsOperational reduces to a yes or no and
 * Description to text. That list can also be filled by another schema's Difference or read back
 * from text.
 */
#include "Common/Model/SchemaVerifies.h"

#include <algorithm>
#include <vector>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/Schema.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TSchemaVerify, TInterfacedObject);
QZ_DEFINE_CLASSINFO(TSchemaVerifies, TInterfacedObject);

namespace {

// The joined text serves both as the identity of an index and as its wording in messages. Field
// order counts: "A,B" and "B,A" are different indices. No names give an empty text.
String Joined(const TStringArray& names) {
    String text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) text += u',';
        text += names[i];
    }
    return text;
}

// Indices and constraints with these two names are never reported as redundant, even when the
// expected table lacks them.
bool IsBaseKeyName(const String& name) {
    return SameText(name, u"FK_CLASS_BASE") || SameText(name, u"FK_APP_BASE");
}

// Two constraints stand for the same key: primary or unique keys on one field, or foreign keys
// to one referenced field (whatever field they constrain).
bool SameKey(TSchemaConstraint& a, TSchemaConstraint& b) {
    return (a.IsPrimaryKey() && b.IsPrimaryKey() && SameText(a.FieldName(), b.FieldName())) ||
           (a.IsUniqueKey() && b.IsUniqueKey() && SameText(a.FieldName(), b.FieldName())) ||
           (a.IsForeignKey() && b.IsForeignKey() && SameText(a.RefTableName(), b.RefTableName()) &&
            SameText(a.RefFieldName(), b.RefFieldName()));
}

// NoAction and Restrict are lenient rules: Mismatched ignores a rule difference as soon as either
// side has one of them.
bool Lenient(TSchemaConstraintUpdateRule r) {
    return r == scrUpdateNoAction || r == scrUpdateRestrict;
}
bool Lenient(TSchemaConstraintDeleteRule r) {
    return r == scrDeleteNoAction || r == scrDeleteRestrict;
}

// Expects a pair already matched by SameKey, so the two share at least one kind and the fields are
// not compared again here.
bool Mismatched(TSchemaConstraint& e, TSchemaConstraint& a) {
    // Sharing one kind is not enough: two unique keys on ID still mismatch if only one of them is
    // also the primary key.
    if (e.IsPrimaryKey() != a.IsPrimaryKey() || e.IsForeignKey() != a.IsForeignKey() ||
        e.IsUniqueKey() != a.IsUniqueKey())
        return true;
    // A difference counts only when neither rule is lenient. Cascade against NoAction passes,
    // while Cascade against a set-null rule is a mismatch. The delete rule below is judged the
    // same way.
    if (e.UpdateRule() != a.UpdateRule() && !Lenient(e.UpdateRule()) && !Lenient(a.UpdateRule()))
        return true;
    return e.DeleteRule() != a.DeleteRule() && !Lenient(e.DeleteRule()) && !Lenient(a.DeleteRule());
}

}  // namespace

// Only these three values go into the text form. The links to the field, index or constraint are
// not published, so findings read from text carry no schema object.
void TSchemaVerify::Describe(ClassBuilder<TSchemaVerify>& b) {
    b.Prop("__name", &TSchemaVerify::fName);
    b.Prop("__kind", &TSchemaVerify::fKind);
    b.Prop("__description", &TSchemaVerify::fDescription);
}

// Appends without looking for an equal finding, so comparing the same tables twice into one list
// doubles the entries.
Ref<ISchemaVerify> TSchemaVerifies::Add(const String& AName, TSchemaVerifyError AKind,
                                        const String& ADescription,
                                        const Ref<IBaseInterface>& AObject) {
    Ref<TSchemaVerify> v = Make<TSchemaVerify>(this);
    v->fName = AName;
    v->fKind = AKind;
    v->fDescription = ADescription;
    // The object's class decides which link is set: the three casts are tried in turn and those
    // that do not fit give null. A null AObject, as used for missing tables, skips them all.
    if (TObject* obj = AObject ? AObject->_obj() : nullptr) {
        v->fField = Ref<TSchemaField>(dynamic_cast<TSchemaField*>(obj));
        v->fIndex = Ref<TSchemaIndex>(dynamic_cast<TSchemaIndex*>(obj));
        v->fConstraint = Ref<TSchemaConstraint>(dynamic_cast<TSchemaConstraint*>(obj));
    }
    fList.Add(v);
    return Ref<ISchemaVerify>(v);
}

// Only missing tables or fields and wrong field types block operation. Differences in nullability,
// indices and constraints, redundant parts and compatible types do not. An empty list is
// operational.
bool TSchemaVerifies::IsOperational() {
    for (std::int32_t i = 0; i < fList.Count(); ++i) {
        switch (fList.GetObject(i)->Kind()) {
            case mdvMissingTable:
            case mdvMissingVersionTable:
            case mdvMissingAccessTable:
            case mdvMissingField:
            case mdvMismatchedFieldType:
                return false;
            default:
                break;
        }
    }
    return true;
}

// Every finding ends with a line break, the last one included; an empty list gives an empty text.
String TSchemaVerifies::Description() {
    String text;
    for (std::int32_t i = 0; i < fList.Count(); ++i)
        text += fList.GetObject(i)->Description() + u"\r\n";
    return text;
}

// This list passes itself as the collector, so the findings are added to those already held. A
// null ADifference does nothing.
void TSchemaVerifies::Difference(const Ref<ISchema>& ADifference, TSchemaKinds AKindsToVerify,
                                 bool AIgnoreCompatibleMismatch) {
    if (ADifference)
        ADifference->Difference(Ref<ISchemaVerifies>(this), AKindsToVerify,
                                AIgnoreCompatibleMismatch);
}

void TSchemaVerifies::LoadFromString(const String& AValue) {
    // Cleared before reading so that old findings do not mix with the loaded ones. If reading
    // raises, the old ones are already gone.
    fList.Clear();
    StringToObject(AValue, this, soReadText);
}

String TSchemaVerifies::SaveToString() {
    return ObjectToString(this, soWriteText);
}

// The list takes its own reference before the local one ends, which keeps the returned plain
// pointer valid while the finding stays in the list.
TObject* TSchemaVerifies::_Add() {
    Ref<TSchemaVerify> v = Make<TSchemaVerify>(this);
    fList.Add(v);
    return v.get();
}

// ---- the comparison ----

namespace {

// The placeholders of these texts must agree in number, order and type with the arguments given in
// VerifyTable. The texts differ in what they show beside the type names: nothing, the sizes or the
// scales.
const char16_t* const kM1 = u"Table %s expected field %s type is %s, \r\nbut the actual type is %s";
const char16_t* const kM2 =
    u"Table %s expected field %s type is %s (%d), \r\nbut the actual type is %s (%d)";
const char16_t* const kM3 =
    u"Table %s expected field %s type is %s (scale %d), but the actual type is %s (scale %d)";
const char16_t* const kM4 =
    u"Table %s expected field %s type is %s (scale 4), \r\nbut the actual type is %s (scale %d)";
const char16_t* const kCompatible =
    u"Table %s expected field %s type is %s, \r\nbut the actual type is %s (actual type is "
    u"compatible, but might cause problems)";

// Same yields no finding and Compatible a non-blocking one; M1 to M4 all yield
// mdvMismatchedFieldType and only choose the message text.
enum class TTypeMatch { Same, Compatible, M1, M2, M3, M4 };

bool OneOf(TFieldDataType t, std::initializer_list<TFieldDataType> set) {
    return std::find(set.begin(), set.end(), t) != set.end();
}

// Answers whether the actual column can serve the expected type, so the order of arguments
// matters: an expected dtFloat accepts an actual dtDouble, but an expected dtDouble rejects
// dtFloat. The same one-way rule holds for dates against dtDateTime and memos against blobs.
TTypeMatch MatchTypes(TSchemaField& e, TSchemaField& a) {
    const TFieldDataType et = e.DataType(), at = a.DataType();
    auto accept = [](bool ok, TTypeMatch otherwise) { return ok ? TTypeMatch::Same : otherwise; };
    switch (et) {
        case dtBoolean:
            return accept(at == dtBoolean || (at == dtFixString && a.Size() == 1), TTypeMatch::M2);
        case dtInteger:
            if (at == dtInteger) return TTypeMatch::Same;
            // A numeric column wide enough for the integer is tolerated but still reported: size
            // 10 gives Compatible, size 9 gives M1. For dtLargeint the limit is 19.
            return at == dtNumeric && a.Size() >= 10 ? TTypeMatch::Compatible : TTypeMatch::M1;
        case dtLargeint:
            if (at == dtLargeint) return TTypeMatch::Same;
            return at == dtNumeric && a.Size() >= 19 ? TTypeMatch::Compatible : TTypeMatch::M1;
        case dtNumeric:
            // The actual column may be larger but not smaller in either measure: expected size 10,
            // scale 2 accepts size 12, scale 2 and rejects size 12, scale 1.
            return accept(at == dtNumeric && a.Scale() >= e.Scale() && a.Size() >= e.Size(),
                          TTypeMatch::M3);
        case dtCurrency:
            return accept(at == dtCurrency || (at == dtNumeric && a.Scale() == 4), TTypeMatch::M4);
        case dtFloat:
            return accept(OneOf(at, {dtFloat, dtDouble}), TTypeMatch::M1);
        case dtDouble:
            return accept(at == dtDouble, TTypeMatch::M1);
        case dtDate:
            return accept(OneOf(at, {dtDate, dtDateTime}), TTypeMatch::M1);
        case dtTime:
            return accept(OneOf(at, {dtTime, dtDateTime}), TTypeMatch::M1);
        case dtDateTime:
            return accept(at == dtDateTime, TTypeMatch::M1);
        case dtFixString:
            return accept(at == dtFixString && a.Size() == e.Size(), TTypeMatch::M2);
        case dtVarString:
        case dtPassword:
        case dtHyperLink:
            // The three text types are interchangeable, but the size must be equal: an actual size
            // of 100 against an expected 50 is a mismatch, although it is larger.
            return accept(OneOf(at, {dtVarString, dtPassword, dtHyperLink}) && a.Size() == e.Size(),
                          TTypeMatch::M2);
        case dtMemo:
        case dtRichText:
            return accept(OneOf(at, {dtMemo, dtRichText, dtBlob, dtImage}), TTypeMatch::M1);
        case dtBlob:
        case dtImage:
            return accept(OneOf(at, {dtBlob, dtImage}), TTypeMatch::M1);
        default:
            // An expected type not listed above raises, which ends the whole verification instead
            // of adding a finding.
            throw Exception(Format("DB driver. Field %s data type is not supported.", {a.Name()}));
    }
}

// Returns the first item that satisfies the predicate, or null. The pointer is not counted and
// stays valid only while something, such as the list, holds the item.
template <class List, class Pred>
auto FirstOf(List& list, Pred pred) -> decltype(list.Item(0)) {
    for (std::int32_t i = 0; i < list.Count(); ++i)
        if (pred(*list.Item(i))) return list.Item(i);
    return nullptr;
}

}  // namespace

// Adds to the findings already held and changes neither table. Missing and mismatched findings
// carry the expected object, redundant ones the actual object.
void TSchemaVerifies::VerifyTable(TSchemaTable& AExpected, TSchemaTable& AActual) {
    const String table = AExpected.GetTableName();
    const String actualTable = AActual.GetTableName();
    TSchemaFields& expectedFields = *AExpected.GetFields();
    TSchemaFields& actualFields = *AActual.GetFields();
    // Wraps the part in a counted reference, so Add can keep it after the table it came from is
    // released.
    auto object = [](TInterfacedObject* o) { return Ref<IBaseInterface>(o); };

    // 1. Expected fields.
    for (std::int32_t i = 0; i < expectedFields.Count(); ++i) {
        TSchemaField& e = *expectedFields.Item(i);
        TSchemaField* a =
            FirstOf(actualFields, [&](TSchemaField& f) { return SameText(f.Name(), e.Name()); });
        // With no actual column there is nothing to compare, so a missing field gives exactly one
        // finding.
        if (!a) {
            Add(e.Name(), mdvMissingField,
                Format(u"Table %s expected field %s (%d) is missing",
                       {table, DataTypeToStr(e.DataType()), e.Size()}),
                object(&e));
            continue;
        }
        // Nullability and type are checked independently, so one field can give two findings.
        if (!e.IsMust() && a->IsMust())
            Add(e.Name(), mdvMismatchedFieldMust,
                Format(u"Table %s expected field %s is nullable (can be without a value), \r\nbut "
                       u"the actual field is not nullable (must have a value)!",
                       {table, e.Name()}),
                object(&e));
        else if (e.IsMust() && !a->IsMust())
            Add(e.Name(), mdvMismatchedFieldMust,
                Format(u"Table %s expected field %s is not nullable (must have a value), \r\nbut "
                       u"the actual field is nullable (can be without a value)!",
                       {table, e.Name()}),
                object(&e));
        const String et = DataTypeToStr(e.DataType()), at = DataTypeToStr(a->DataType());
        switch (MatchTypes(e, *a)) {
            case TTypeMatch::Same:
                break;
            case TTypeMatch::Compatible:
                Add(e.Name(), mdvCompatibleFieldType,
                    Format(kCompatible, {table, e.Name(), et, at}), object(&e));
                break;
            case TTypeMatch::M1:
                Add(e.Name(), mdvMismatchedFieldType, Format(kM1, {table, e.Name(), et, at}),
                    object(&e));
                break;
            case TTypeMatch::M2:
                Add(e.Name(), mdvMismatchedFieldType,
                    Format(kM2, {table, e.Name(), et, e.Size(), at, a->Size()}), object(&e));
                break;
            case TTypeMatch::M3:
                Add(e.Name(), mdvMismatchedFieldType,
                    Format(kM3, {table, e.Name(), et, e.Scale(), at, a->Scale()}), object(&e));
                break;
            case TTypeMatch::M4:
                Add(e.Name(), mdvMismatchedFieldType,
                    Format(kM4, {table, e.Name(), et, at, a->Scale()}), object(&e));
                break;
        }
    }

    // 2. Actual fields. The password column of the grantee tables is the server's own.
    const bool granteeTable = SameText(table, u"SYS$GRANTEE") || SameText(table, u"SYS$DSGRANTEE");
    for (std::int32_t i = 0; i < actualFields.Count(); ++i) {
        TSchemaField& a = *actualFields.Item(i);
        if (FirstOf(expectedFields, [&](TSchemaField& f) { return SameText(f.Name(), a.Name()); }))
            continue;
        if (granteeTable && SameText(a.Name(), u"PWD")) continue;
        Add(a.Name(), mdvRedundantField,
            Format(u"Table %s has redundant field %s", {table, a.Name()}), object(&a));
    }

    // 3. Expected indices, matched by their fields, not their names.
    TSchemaIndices& expectedIndices = *AExpected.GetIndices();
    TSchemaIndices& actualIndices = *AActual.GetIndices();
    for (std::int32_t i = 0; i < expectedIndices.Count(); ++i) {
        TSchemaIndex& e = *expectedIndices.Item(i);
        const String fields = Joined(e.Fields());
        TSchemaIndex* a = FirstOf(
            actualIndices, [&](TSchemaIndex& x) { return SameText(Joined(x.Fields()), fields); });
        // Uniqueness takes no part in the search; an index on the right fields with the other
        // uniqueness is reported as mismatched, not as missing.
        if (!a) {
            Add(e.Name(), mdvMissingIndex,
                Format(u"Table %s is missing index %s on field(s) %s", {table, e.Name(), fields}),
                object(&e));
        } else if (a->IsUnique() != e.IsUnique()) {
            Add(e.Name(), mdvMismatchedIndex,
                Format(u"Table's %s index %s on field(s) %s is mismatched. ",
                       {table, e.Name(), fields}) +
                    (e.IsUnique() ? u"Expected unique index, while actual index is not-unique"
                                  : u"Expected not-unique index, while actual index is unique"),
                object(&e));
        }
    }

    // 4. Actual indices: the database makes indices for keys; those are not redundant.
    TSchemaConstraints& expectedConstraints = *AExpected.GetConstraints();
    TSchemaConstraints& actualConstraints = *AActual.GetConstraints();
    for (std::int32_t i = 0; i < actualIndices.Count(); ++i) {
        TSchemaIndex& a = *actualIndices.Item(i);
        const String fields = Joined(a.Fields());
        if (FirstOf(expectedIndices,
                    [&](TSchemaIndex& e) { return SameText(Joined(e.Fields()), fields); }))
            continue;
        const TStringArray indexFields = a.Fields();
        // An index counts as made for a key when it has the constraint's name and covers just its
        // field: index PK_T on ID belongs to primary key PK_T on ID. A unique key excuses only a
        // unique index, and an index on two fields is never excused here.
        const bool keyIndex = FirstOf(expectedConstraints, [&](TSchemaConstraint& c) {
            return (c.IsPrimaryKey() || c.IsForeignKey() || (c.IsUniqueKey() && a.IsUnique())) &&
                   SameText(c.Name(), a.Name()) && indexFields.size() == 1 &&
                   SameText(indexFields[0], c.FieldName());
        });
        if (keyIndex || IsBaseKeyName(a.Name())) continue;
        Add(a.Name(), mdvRedundantIndex,
            Format(u"Table %s has redundant index %s on field(s) %s",
                   {actualTable, a.Name(), fields}),
            object(&a));
    }

    // 5. Expected constraints.
    std::vector<TSchemaConstraint*> handled;
    for (std::int32_t i = 0; i < expectedConstraints.Count(); ++i) {
        TSchemaConstraint& e = *expectedConstraints.Item(i);
        TSchemaConstraint* a =
            FirstOf(actualConstraints, [&](TSchemaConstraint& x) { return SameKey(e, x); });
        if (a) {
            if (Mismatched(e, *a))
                Add(e.Name(), mdvMismatchedConstraint,
                    Format(u"Table %s constraint %s is mismatched.\r\nExpected constraint is "
                           u"%s\r\nActual constraint is   %s",
                           {table, e.Name(), ConstraintSql(e), ConstraintSql(*a)}),
                    object(&e));
            handled.push_back(a);
            handled.push_back(&e);
        } else {
            // A constraint of no kind matches nothing in SameKey and lands here, where
            // ConstraintSql raises and ends the comparison.
            Add(e.Name(), mdvMissingConstraint,
                Format(u"Table %s is missing expected %s.", {table, ConstraintSql(e)}), object(&e));
            handled.push_back(&e);
        }
    }

    // 6. Actual constraints.
    for (std::int32_t i = 0; i < actualConstraints.Count(); ++i) {
        TSchemaConstraint& a = *actualConstraints.Item(i);
        if (FirstOf(expectedConstraints, [&](TSchemaConstraint& e) { return SameKey(a, e); }))
            continue;
        if (std::find(handled.begin(), handled.end(), &a) != handled.end()) continue;
        if (IsBaseKeyName(a.Name())) continue;
        Add(a.Name(), mdvRedundantConstraint,
            Format(u"Table %s has redundant %s.", {actualTable, ConstraintSql(a)}), object(&a));
        // Remembered so that an object sitting twice in the actual list is reported once.
        handled.push_back(&a);
    }
}

// A null result means the schema is not supported and must be told apart from an empty list, which
// means no differences were found.
Ref<ISchemaVerifies> TSchema::Verify() {
    // Reads only when no tables are held; otherwise the comparison uses the tables already loaded,
    // not the current state of the storage.
    if (fTables->Count() == 0) Read();
    if (!fSupported) return Ref<ISchemaVerifies>();
    if (!fDataClass)
        AssertFailed(u"Cannot initialize Schema form Data Class without data class!",
                     "Common\\Common.Query.Schema", 582);
    Ref<TSchemaVerifies> result = Make<TSchemaVerifies>(fSession, fStorage, fDataClass);
    const String N = fDataClass->GetName();
    auto hasTable = [this](const String& name) {
        for (std::int32_t i = 0; i < fTables->Count(); ++i)
            if (SameText(fTables->Item(i)->GetTableName(), name)) return fTables->Item(i);
        // The cast gives both returns of the lambda the same type, which its deduced return type
        // requires.
        return static_cast<TSchemaTable*>(nullptr);
    };
    TSchemaTable* actual = hasTable(N);
    // Without the main table the work ends here, so its missing companion tables are not reported.
    if (!actual) {
        result->Add(N, mdvMissingTable, Format(u"Expected table %s is missing", {N}),
                    Ref<IBaseInterface>());
        return Ref<ISchemaVerifies>(result);
    }
    // This table exists only for the comparison. It is released on return, while the findings keep
    // their own references to its parts.
    Ref<TSchemaTable> expected = Make<TSchemaTable>(this);
    SchemaFromDataClass(*expected, TSchemaKinds{sdkTable, sdkConstraints, sdkIndices});
    result->VerifyTable(*expected, *actual);

    auto require = [&](const String& name, TSchemaVerifyError kind) {
        if (!hasTable(name))
            result->Add(name, kind, Format(u"Expected table %s is missing", {name}),
                        Ref<IBaseInterface>());
    };
    if (fDataClass->IsDocumentClass()) {
        // Version and file tables belong to the first document class of a chain.
        bool baseIsDocument = false;
        // Climbs the whole chain and not just the direct base, stopping at the first document
        // class or at the end. If B derives from document class A, verifying B asks for neither
        // B$V nor B$F.
        for (Ref<IDataClass> c = fDataClass->GetBaseClass(); c && !baseIsDocument;
             c = c->GetBaseClass())
            baseIsDocument = c->IsDocumentClass();
        if (!baseIsDocument) {
            require(N + u"$V", mdvMissingVersionTable);
            require(N + u"$F", mdvMissingVersionTable);
        }
    }
    if (fDataClass->IsMonitoredUserAccess()) {
        Ref<IDataClass> root = fDataClass->GetRootClass();
        // The access table is named after the root class: for class B with root A it is A$A.
        // Without a root, the class's own name is used.
        require((root ? root->GetName() : N) + u"$A", mdvMissingAccessTable);
    }
    return Ref<ISchemaVerifies>(result);
}

}  // namespace qz
