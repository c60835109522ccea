/*
 * Builds, searches and publishes the lists that make up a query. The adding methods make an entry
 * with a weak reference to its list or query, fill in its strings and append it. The raw pointers
 * they and the finders answer are borrowed from the list. Serialization takes a second path: _Add
 * appends a blank entry, whose properties are those its Describe publishes. SplitField stands
 * apart, cutting the text of a select item into the pieces that a select field holds.
 */
#include "Common/Model/QueryParts.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/Query.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TQueryFromJoinOnPredicate, TObject);
QZ_DEFINE_CLASSINFO(TQueryFromJoinOn, TObject);
QZ_DEFINE_CLASSINFO(TQueryFrom, TObject);
QZ_DEFINE_CLASSINFO(TQueryFroms, TObject);
QZ_DEFINE_CLASSINFO(TQuerySelectField, TObject);
QZ_DEFINE_CLASSINFO(TQuerySelectFields, TObject);
QZ_DEFINE_CLASSINFO(TQueryOrderByField, TObject);
QZ_DEFINE_CLASSINFO(TQueryOrderBy, TObject);
QZ_DEFINE_CLASSINFO(TQueryGroupByField, TObject);
QZ_DEFINE_CLASSINFO(TQueryGroupBy, TObject);
QZ_DEFINE_CLASSINFO(TQueryValue, TObject);
QZ_DEFINE_CLASSINFO(TQueryValues, TObject);
QZ_DEFINE_CLASSINFO(TQueryTable, TObject);
QZ_DEFINE_CLASSINFO(TQueryTables, TObject);

namespace {

// Strips every trailing character up to and including the space, so tabs and line breaks go too. A
// blank string comes out empty.
String TrimRight(const String& s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] <= u' ') --n;
    return s.substr(0, n);
}

String Trim(const String& s) {
    std::size_t b = 0;
    while (b < s.size() && s[b] <= u' ') ++b;
    // For a blank string b equals the size here, which substr accepts and answers with an empty
    // string.
    return TrimRight(s.substr(b));
}

// Position of " as " ignoring case; npos when absent.
std::size_t FindAs(const String& s) {
    // The bound is written as i + 4 because size() - 4 would wrap round for strings shorter than
    // four characters. The first match wins, and only plain spaces count, so a tab before "as" is
    // not recognised.
    for (std::size_t i = 0; i + 4 <= s.size(); ++i)
        if (s[i] == u' ' && (s[i + 1] == u'a' || s[i + 1] == u'A') &&
            (s[i + 2] == u's' || s[i + 2] == u'S') && s[i + 3] == u' ')
            return i;
    return String::npos;
}

}  // namespace

void RaisePartReleased() {
    throw Exception(u"The query of this part has been released");
}

// ---- join predicates -----------------------------------------------------------------------

void TQueryFromJoinOnPredicate::Describe(ClassBuilder<TQueryFromJoinOnPredicate>& b) {
    b.Prop("__bind", &TQueryFromJoinOnPredicate::_Bind);
    b.Prop("__left", &TQueryFromJoinOnPredicate::_Left);
    b.Prop("__right", &TQueryFromJoinOnPredicate::_Right);
}

// And, Or, Not and their variants all end here with a fixed bind text: And(l, r) stores l, r and
// "and". Answering the same list lets calls be chained.
Ref<IQueryFromJoinOn> TQueryFromJoinOn::On(const String& ALeft, const String& ARight,
                                           const String& ABind) {
    Ref<TQueryFromJoinOnPredicate> p = Make<TQueryFromJoinOnPredicate>(Weak());
    p->_Left = ALeft;
    p->_Right = ARight;
    p->_Bind = ABind;
    _JoinOn.Add(p);
    return Ref<IQueryFromJoinOn>(this);
}

Ref<IQueryFromJoinOnPredicateReader> TQueryFromJoinOn::Get(std::int32_t AIndex) {
    return Ref<IQueryFromJoinOnPredicateReader>(_JoinOn.GetObject(AIndex));
}

TObject* TQueryFromJoinOn::_Add() {
    Ref<TQueryFromJoinOnPredicate> p = Make<TQueryFromJoinOnPredicate>(Weak());
    _JoinOn.Add(p);
    return p.get();
}

// ---- from entries --------------------------------------------------------------------------

TQueryFrom::TQueryFrom(TWeakRef<TQuery> AQuery)
    : _Query(std::move(AQuery)), _JoinOn(Make<TQueryFromJoinOn>(Weak())) {}

void TQueryFrom::Describe(ClassBuilder<TQueryFrom>& b) {
    b.Prop("__table", &TQueryFrom::_Table);
    b.Prop("__alias", &TQueryFrom::_Alias);
    b.Prop("__joinType", &TQueryFrom::_JoinType);
    // Goes through Predicates, which answers the list whatever the join type is; Join would answer
    // null for an entry without one.
    b.Prop("__joinOn", &TQueryFrom::Predicates);
}

Ref<IQueryFromJoinOnReader> TQueryFrom::Join() {
    // The join type decides, not the number of predicates: a joined entry that has no predicates
    // yet answers an empty list.
    if (_JoinType.empty()) return nullptr;
    return Ref<IQueryFromJoinOnReader>(_JoinOn.get());
}

TQueryFromJoinOn* TQueryFrom::JoinOn(const String& ALeft, const String& ARight,
                                     const String& ABind) {
    // Checked before anything is appended, so a refused call leaves the entry unchanged.
    if (_JoinType.empty()) throw Exception(u"Query.on() can be called only after join(...)");
    // The constructor makes this list, so it is there even if no predicate was ever added.
    _JoinOn->On(ALeft, ARight, ABind);
    return _JoinOn.get();
}

// Does not look for an existing entry, so a table can be listed twice under different aliases. An
// empty AJoinType marks an entry that JoinOn will refuse.
TQueryFrom* TQueryFroms::Add(const String& ATable, const String& AAlias, const String& AJoinType) {
    Ref<TQueryFrom> f = Make<TQueryFrom>(_Query);
    f->_Table = ATable;
    f->_Alias = AAlias;
    f->_JoinType = AJoinType;
    _List.Add(f);
    return f.get();
}

TQueryFrom* TQueryFroms::ByAlias(const String& AAlias) const {
    return _List.Find([&](TQueryFrom* f) { return SameText(f->_Alias, AAlias); });
}

TQueryFrom* TQueryFroms::ByTable(const String& ATable) const {
    return _List.Find([&](TQueryFrom* f) { return SameText(f->_Table, ATable); });
}

// An alias hides the table name: for table ORDERS with alias o, "O" finds the entry but "orders"
// does not, although ByTable would find it.
TQueryFrom* TQueryFroms::ByAliasOrTable(const String& AName) const {
    return _List.Find([&](TQueryFrom* f) { return SameText(f->AliasOrTable(), AName); });
}

Ref<IQueryFromReader> TQueryFroms::ByIndex(std::int32_t Index) {
    return Ref<IQueryFromReader>(_List.GetObject(Index));
}

TObject* TQueryFroms::_Add() {
    Ref<TQueryFrom> f = Make<TQueryFrom>(_Query);
    _List.Add(f);
    return f.get();
}

// ---- select list ---------------------------------------------------------------------------

void TQuerySelectField::Describe(ClassBuilder<TQuerySelectField>& b) {
    b.Prop("__table", &TQuerySelectField::_Table);
    b.Prop("__name", &TQuerySelectField::_Name);
    // The comparison is between alias and name as stored, so an empty alias beside a filled name
    // counts as different.
    b.Prop("__alias", &TQuerySelectField::_Alias).Stored(&TQuerySelectField::AliasStored);
    b.Prop("__aggr", &TQuerySelectField::_Aggregate);
}

// For "T.NAME as Alias" d is 1 and a is 6: the table is "T", the field is the 6 - 1 - 1 = 4
// characters from 2, "NAME", and the alias starts at 6 + 4 = 10.
void TQuerySelectField::SplitField(const String& AText, String& ATable, String& AField,
                                   String& AAlias) {
    // The first "." splits, so "S.T.NAME" gives table "S" and field "T.NAME".
    const std::size_t d = AText.find(u'.');
    const std::size_t a = FindAs(AText);
    // Parts missing from the text must come out empty, not keep the caller's old content. AText is
    // read again below, so it must not be the same string as ATable or AAlias.
    ATable.clear();
    AAlias.clear();
    if (a != String::npos) {
        AAlias = Trim(AText.substr(a + 4));
        if (d != String::npos && d < a) {
            ATable = AText.substr(0, d);
            // Further blanks may stand before the one that FindAs matched; they would otherwise
            // stay in the field name.
            AField = TrimRight(AText.substr(d + 1, a - d - 1));
        } else {
            // A "." only inside the alias is no qualifier.
            AField = TrimRight(AText.substr(0, a));
        }
    } else if (d != String::npos) {
        // Without " as " nothing is trimmed: blanks around the text stay in the table and field.
        ATable = AText.substr(0, d);
        AField = AText.substr(d + 1);
    } else {
        AField = AText;
    }
}

// The field comes back blank, to be filled through Set; _Add uses this method as well.
TQuerySelectField* TQuerySelectFields::Add() {
    Ref<TQuerySelectField> f = Make<TQuerySelectField>(Weak());
    _List.Add(f);
    return f.get();
}

// The alias plays no part, and an empty ATable matches only fields stored without a table.
TQuerySelectField* TQuerySelectFields::ByName(const String& ATable, const String& AName) const {
    return _List.Find([&](TQuerySelectField* f) {
        return SameText(f->Table(), ATable) && SameText(f->Name(), AName);
    });
}

Ref<IQuerySelectFieldReader> TQuerySelectFields::ByIndex(std::int32_t AIndex) {
    return Ref<IQuerySelectFieldReader>(_List.GetObject(AIndex));
}

// ---- order and group -----------------------------------------------------------------------

void TQueryOrderByField::Describe(ClassBuilder<TQueryOrderByField>& b) {
    b.Prop("__field", &TQueryOrderByField::_Field);
    b.Prop("__sort", &TQueryOrderByField::_Sort);
}

Ref<IQuery> TQueryOrderBy::OrderBy(const String& AField, const String& ASort) {
    Ref<TQueryOrderByField> f = Make<TQueryOrderByField>(Weak());
    f->_Field = AField;
    f->_Sort = ASort;
    _List.Add(f);
    // Answers the query and not this list, so the caller goes on chaining on the query. A list
    // made without a query answers null.
    return Ref<IQuery>(LiveOwner(_Query));
}

Ref<IQueryOrderByFieldReader> TQueryOrderBy::ByIndex(std::int32_t AIndex) {
    return Ref<IQueryOrderByFieldReader>(_List.GetObject(AIndex));
}

TObject* TQueryOrderBy::_Add() {
    Ref<TQueryOrderByField> f = Make<TQueryOrderByField>(Weak());
    _List.Add(f);
    return f.get();
}

void TQueryGroupByField::Describe(ClassBuilder<TQueryGroupByField>& b) {
    b.Prop("__field", &TQueryGroupByField::_Field);
}

Ref<IQuery> TQueryGroupBy::GroupBy(const String& AField) {
    Ref<TQueryGroupByField> f = Make<TQueryGroupByField>(Weak());
    f->_Field = AField;
    _List.Add(f);
    return Ref<IQuery>(LiveOwner(_Query));
}

Ref<IQueryGroupByFieldReader> TQueryGroupBy::ByIndex(std::int32_t AIndex) {
    return Ref<IQueryGroupByFieldReader>(_List.GetObject(AIndex));
}

TObject* TQueryGroupBy::_Add() {
    Ref<TQueryGroupByField> f = Make<TQueryGroupByField>(Weak());
    _List.Add(f);
    return f.get();
}

// ---- write tables and values ---------------------------------------------------------------

void TQueryValue::Describe(ClassBuilder<TQueryValue>& b) {
    b.Prop("__name", &TQueryValue::_Name);
    b.Prop("__value", &TQueryValue::_Value);
}

// Names can repeat when values are added without AUpdateExisting; this answers the first, and
// later ones are reached by index.
TQueryValue* TQueryValues::Find(const String& AName) const {
    return _List.Find([&](TQueryValue* v) { return SameText(v->_Name, AName); });
}

TQueryValue* TQueryValues::Add(const String& AName, const Variant& AValue, bool AUpdateExisting) {
    if (AUpdateExisting) {
        if (TQueryValue* v = Find(AName)) {
            // Only the value changes; the name keeps the spelling it was first added with.
            v->_Value = AValue;
            return v;
        }
    }
    Ref<TQueryValue> v = Make<TQueryValue>(Weak());
    v->_Name = AName;
    v->_Value = AValue;
    _List.Add(v);
    return v.get();
}

TQueryValue* TQueryValues::Insert(std::int32_t APosition, const String& AName,
                                  const Variant& AValue, bool AUpdateExisting) {
    if (AUpdateExisting) {
        if (TQueryValue* v = Find(AName)) {
            // With values a, b, c, inserting "c" at position 0 gives c, a, b, with c holding the
            // new value and no second c.
            _List.Move(_List.IndexOf(v), APosition);
            v->_Value = AValue;
            return v;
        }
    }
    Ref<TQueryValue> v = Make<TQueryValue>(Weak());
    v->_Name = AName;
    v->_Value = AValue;
    _List.Insert(APosition, v.get());
    return v.get();
}

Ref<IQueryValueReader> TQueryValues::ByIndex(std::int32_t AIndex) {
    return Ref<IQueryValueReader>(_List.GetObject(AIndex));
}

Ref<IQueryValueReader> TQueryValues::ByName(const String& AField) {
    return Ref<IQueryValueReader>(Find(AField));
}

TObject* TQueryValues::_Add() {
    Ref<TQueryValue> v = Make<TQueryValue>(Weak());
    _List.Add(v);
    return v.get();
}

// AQuery has been moved from by the time the values are made, so they take _Query. This relies on
// _Query being declared before _Values in the class.
TQueryTable::TQueryTable(TWeakRef<TQuery> AQuery)
    : _Query(std::move(AQuery)), _Values(Make<TQueryValues>(_Query)) {}

void TQueryTable::Describe(ClassBuilder<TQueryTable>& b) {
    b.Prop("__table", &TQueryTable::_Table);
    b.Prop("__alias", &TQueryTable::_Alias);
    // Published by getter alone, so the list made in the constructor is never replaced through
    // this property.
    b.Prop("__values", &TQueryTable::ValuesObject);
}

Ref<IQueryValuesReader> TQueryTable::Values() {
    return Ref<IQueryValuesReader>(_Values.get());
}

TQueryTable* TQueryTables::Add(const String& ATable, const String& AAlias) {
    Ref<TQueryTable> t = Make<TQueryTable>(_Query);
    t->_Table = ATable;
    t->_Alias = AAlias;
    _List.Add(t);
    return t.get();
}

// The same table under another alias is a separate entry: asking for T with an empty alias does
// not find T with alias x.
TQueryTable* TQueryTables::Get(const String& ATable, const String& AAlias) const {
    return _List.Find(
        [&](TQueryTable* t) { return SameText(t->_Table, ATable) && SameText(t->_Alias, AAlias); });
}

// Repeated calls share one entry and so one value list, even if the case of the names differs;
// calling Add directly would start a second entry.
TQueryTable* TQueryTables::GetOrAdd(const String& ATable, const String& AAlias) {
    if (TQueryTable* t = Get(ATable, AAlias)) return t;
    return Add(ATable, AAlias);
}

Ref<IQueryTableReader> TQueryTables::ByIndex(std::int32_t AIndex) {
    return Ref<IQueryTableReader>(_List.GetObject(AIndex));
}

// The blank table already has its own empty value list from the constructor.
TObject* TQueryTables::_Add() {
    Ref<TQueryTable> t = Make<TQueryTable>(_Query);
    _List.Add(t);
    return t.get();
}

}  // namespace qz
