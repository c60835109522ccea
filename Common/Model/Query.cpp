/*
 * Builds a query step by step through chained calls, checks its names on request and hands it to
 * execution methods that a derived class supplies. Joins append from entries, conditions grow a
 * tree of where nodes, and three cursors (_CurrentFrom, _CurrentJoinOn, _CurrentWhere) remember
 * where the next call attaches. A select, insert, update or delete first fills the field,
 * parameter or table lists, then calls its slot, and sets _Executed once that slot has returned.
 * The published properties give the query a text form, and reading it back requires the cursors to
 * be set again.
 */
#include "Common/Model/Query.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/Condition.h"
#include "Common/Model/ISorting.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TQuery, TObject);

// These properties are what ToString writes and FromString reads. The session, storages, data
// classes and _Executed are not among them, so a query read from text gets its storages from the
// caller. The Stored methods belong to the where, order, group and having parts.
void TQuery::Describe(ClassBuilder<TQuery>& b) {
    b.Prop("__sql", &TQuery::PropSql);
    b.Prop("__fields", &TQuery::PropFields);
    b.Prop("__distinct", &TQuery::_Distinct).Default(0);
    b.Prop("__limit", &TQuery::_Limit).Default(0);
    b.Prop("__offset", &TQuery::_Offset).Default(0);
    b.Prop("__from", &TQuery::PropFroms);
    b.Prop("__tables", &TQuery::PropTables);
    b.Prop("__where", &TQuery::PropWhere).Stored(&TQuery::WhereStored);
    b.Prop("__order", &TQuery::PropOrderBy).Stored(&TQuery::OrderStored);
    b.Prop("__group", &TQuery::PropGroupBy).Stored(&TQuery::GroupStored);
    b.Prop("__having", &TQuery::PropHaving).Stored(&TQuery::HavingStored);
    b.Prop("__security", &TQuery::_Security).Default(0);
}

// Every part gets only a weak reference to the query, so holding a part does not by itself keep
// the query alive. The two condition roots are built alike except for the last flag, true for
// where and false for having.
TQuery::TQuery()
    : _Sql(std::make_unique<TClassDefinitionSQLs>()),
      _Fields(Make<TQuerySelectFields>(Weak())),
      _Froms(Make<TQueryFroms>(Weak())),
      _Where(Make<TQueryWhere>(Weak(), TWeakRef<TQueryWhere>(), true)),
      _GroupBy(Make<TQueryGroupBy>(Weak())),
      _OrderBy(Make<TQueryOrderBy>(Weak())),
      _Having(Make<TQueryWhere>(Weak(), TWeakRef<TQueryWhere>(), false)),
      _Tables(Make<TQueryTables>(Weak())) {
    // The cursor is a plain pointer into the tree under _Where. It has to be set again whenever
    // that tree is replaced, as FromString does.
    _CurrentWhere = _Where.get();
}

TQuery::TQuery(const Ref<ISession>& ASession, const TStorageArray& AStorages, const String& ATable,
               const String& AAlias, bool ACheckSecurity)
    : TQuery() {
    _Session = ASession;
    _Storages = AStorages;
    _Security = ACheckSecurity;
    // The first from entry has an empty join type, which is how VerifyJoins tells it from a joined
    // one. _HasJoins stays false, so On still refuses until Join is called.
    _CurrentFrom = _Froms->Add(ATable, AAlias, String());
}

TQuery::TQuery(const Ref<ISession>& ASession, const TStorageArray& AStorages,
               const Ref<IDataClass>& ADataClass, const String& AAlias, bool ACheckSecurity)
    : TQuery() {
    _Session = ASession;
    _Storages = AStorages;
    CheckDataClass(ADataClass);
    // _DataClasses and _DataClassAliases run in parallel: entry i of one belongs to entry i of the
    // other. Join appends to both in the same way, so the root class stays at index 0, where
    // RootDataClass looks for it.
    _DataClasses.push_back(ADataClass);
    _DataClassAliases.push_back(AAlias);
    _Security = ACheckSecurity;
    // A custom class supplies its SQL through its definition, so its statements go into _Sql and
    // construction ends here. No from entry is added for it, and a missing definition or SQL
    // leaves _Sql as the default constructor made it.
    if (ADataClass && ADataClass->IsCustomClass()) {
        if (TClassDefinition* def = ADataClass->GetDefinition())
            if (TClassDefinitionSQLs* sql = def->GetSQL()) _Sql->Assign(sql);
        return;
    }
    InternalJoin(ADataClass, AAlias, String());
    ProcessSecurityAndAccess();
}

namespace {
// The primary storage is always first and the archives follow in their own order: with two
// archives the result has three entries, the primary at index 0. Without a data class the list is
// empty.
TStorageArray StoragesOf(const Ref<IDataClass>& ADataClass, bool ASearchArchive) {
    TStorageArray result;
    if (!ADataClass) return result;
    result.push_back(ADataClass->GetPrimaryStorage());
    if (ASearchArchive)
        if (Ref<IStorages> archives = ADataClass->GetArchiveStorages())
            for (std::int32_t i = 0; i < archives->Count(); ++i) result.push_back(archives->Get(i));
    return result;
}
}  // namespace

TQuery::TQuery(const Ref<ISession>& ASession, const Ref<IDataClass>& ADataClass,
               const String& AAlias, bool ASearchArchive, bool ACheckSecurity)
    : TQuery(ASession, StoragesOf(ADataClass, ASearchArchive), ADataClass, AAlias, ACheckSecurity) {
}

// The weak self reference is cleared before any part is released, since a part may outlive the
// query. When the where root owns the query, its reference is detached rather than reset, because
// releasing it would destroy the root a second time from inside its own destruction.
TQuery::~TQuery() {
    // Parts that scripts keep beyond the query no longer reach it.
    fSelf.Clear();
    _Tables.reset();
    _Froms.reset();
    _Fields.reset();
    // A where root that took ownership of the query is the one destroying it now.
    if (_Where && _Where->OwnsQuery())
        (void)_Where.Detach();
    else
        _Where.reset();
    _GroupBy.reset();
    _OrderBy.reset();
    _Having.reset();
    _Parameters.reset();
}

// ---- joins ---------------------------------------------------------------------------------

Ref<IQuery> TQuery::Join(const String& ATable, const String& AAlias, const String& AJoinType) {
    _CurrentFrom = _Froms->Add(ATable, AAlias, AJoinType);
    // Clearing the predicate cursor makes the next On start a new predicate list on this from
    // entry instead of extending the one of the previous join.
    _CurrentJoinOn = nullptr;
    _HasJoins = true;
    return Self();
}

Ref<IQuery> TQuery::Join(const Ref<IDataClass>& ADataClass, const String& AAlias,
                         const String& AJoinType) {
    _DataClasses.push_back(ADataClass);
    _DataClassAliases.push_back(AAlias);
    InternalJoin(ADataClass, AAlias, AJoinType);
    _CurrentJoinOn = nullptr;
    _HasJoins = true;
    return Self();
}

// Shared test for On and the Verify methods: a qualifier is known when it matches the alias or the
// table of a from entry.
bool TQuery::NamesFrom(const String& AQualifier) const {
    return _Froms->ByAliasOrTable(AQualifier) != nullptr;
}

// Names are checked only when both sides carry a qualifier; otherwise both texts go on exactly as
// given. The joined class must already be in the from list, so On has to follow the Join that
// introduces it.
Ref<IQuery> TQuery::On(const String& ALeft, const String& ARight, const String& ABind) {
    if (!_HasJoins) throw Exception(u"Query.on() can be called only after join(...)");
    String lt, lf, rt, rf;
    TQueryWhere::SplitField(ALeft, lt, lf);
    TQueryWhere::SplitField(ARight, rt, rf);
    String left = ALeft, right = ARight;
    if (!lt.empty() && !rt.empty()) {
        if (!NamesFrom(lt))
            throw Exception(
                Format(u"Query.on() field %s not found in any of joined classes", {ALeft}));
        if (!NamesFrom(rt))
            throw Exception(
                Format(u"Query.on() field %s not found in any of joined classes", {ARight}));
        left = lt + u"." + lf;
        right = rt + u"." + rf;
    }
    // The first On after a Join creates the predicate through the from entry, and further calls
    // extend it with their bind. Where, Bind, Having and the other condition calls clear the
    // cursor, so an On after them goes through JoinOn again.
    if (_CurrentJoinOn) {
        _CurrentJoinOn->On(left, right, ABind);
    } else {
        if (!_CurrentFrom) throw Exception(u"Query.on() can be called only after join(...)");
        _CurrentJoinOn = _CurrentFrom->JoinOn(left, right, ABind);
    }
    return Self();
}

// ---- where side ----------------------------------------------------------------------------

bool TQuery::MayAddCondition() const {
    // The first condition of a level needs no bind, but every later one needs a pending bind set
    // beforehand. With one condition present and no call to Bind, this returns false and Where
    // throws.
    return _CurrentWhere->Count() == 0 || !_CurrentWhere->NextBind().empty();
}

Ref<IQuery> TQuery::Where(const String& AField, TConditionOperator ACondition,
                          const Variant& AValue, TConditionValueFlags AValueFlags) {
    _CurrentJoinOn = nullptr;
    if (!MayAddCondition()) throw Exception(u"Query.where() is missing a bind and/or/andNot/orNot");
    _CurrentWhere->Where(AField, ACondition, AValue, AValueFlags);
    return Self();
}

// Copies a condition list into the given node, descending into groups by recursion. The node is
// passed along rather than moving _CurrentWhere, so after the copy building goes on at the level
// where it started.
void TQuery::AddCondition(TQueryWhere* ANode, const Ref<ICondition>& ACondition) {
    const std::int32_t n = ACondition->Count();
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<IConditionItem> item = ACondition->Get(i);
        if (item->IsItemList()) {
            // The bracket is bound by the group item's own bind; only a group without one (the
            // first item) takes the level's pending bind. "A or B and (C)" stays "and" before
            // the bracket.
            const String bind = item->GetBind();
            if (!bind.empty()) ANode->SetNextBind(bind);
            Ref<IQueryWhere> bracket = ANode->OpenBracket();
            AddCondition(static_cast<TQueryWhere*>(bracket.get()), item->GetSubCondition());
            continue;
        }
        // Each plain item sets its own bind, even an empty one, so a bind left pending from before
        // does not leak into it.
        ANode->SetNextBind(item->GetBind());
        TConditionValueFlags flags;
        if (item->GetCaseIns()) flags.Include(TConditionValueFlag::CaseInsensitive);
        if (item->GetReference()) flags.Include(TConditionValueFlag::Field);
        Ref<IParameters> params = item->GetParams();
        Variant value;
        // The parameter count decides the shape of the value: none gives Null, one gives the plain
        // value, and more give a variant array. Three parameters make an array with bounds 0 to 2.
        if (params->Count() == 0) {
            value = Variant::Null();
        } else if (params->Count() == 1) {
            value = params->Value(0);
        } else {
            value = VarArrayCreate(0, params->Count() - 1, varVariant);
            for (std::int32_t k = 0; k < params->Count(); ++k)
                value.SetElement(k, params->Value(k));
        }
        ANode->Where(item->GetFieldName(), item->GetOperator(), value, flags);
    }
}

Ref<IQuery> TQuery::Where(const Ref<ICondition>& ACondition) {
    _CurrentJoinOn = nullptr;
    // MayAddCondition is not asked here because the items bring their own binds. A null condition
    // adds nothing.
    if (ACondition) AddCondition(_CurrentWhere, ACondition);
    return Self();
}

Ref<IQuery> TQuery::WhereExists(const Ref<IQuery>& AQuery) {
    _CurrentJoinOn = nullptr;
    _CurrentWhere->WhereExists(AQuery);
    return Self();
}

Ref<IQuery> TQuery::OpenBracket() {
    if (!MayAddCondition())
        throw Exception(u"Query.openBracket is missing a bind and/or/andNot/orNot");
    // The local reference ends with this method while _CurrentWhere keeps a plain pointer, so the
    // tree itself must hold the new bracket. Conditions go into the bracket until CloseBracket
    // moves the cursor back to the parent.
    Ref<IQueryWhere> bracket = _CurrentWhere->OpenBracket();
    _CurrentWhere = static_cast<TQueryWhere*>(bracket.get());
    return Self();
}

Ref<IQuery> TQuery::OpenBracket(const String& AField, TConditionOperator ACondition,
                                const Variant& AValue, TConditionValueFlags AValueFlags) {
    OpenBracket();
    // The bracket has just been opened and is empty, so its first condition needs no bind and goes
    // straight to the node.
    _CurrentWhere->Where(AField, ACondition, AValue, AValueFlags);
    return Self();
}

Ref<IQuery> TQuery::CloseBracket() {
    Ref<IQueryWhere> parent = _CurrentWhere->CloseBracket();
    _CurrentWhere = static_cast<TQueryWhere*>(parent.get());
    return Self();
}

// Only records the bind on the current level; the next condition or bracket uses it. The text is
// compared exactly and in lower case, and whatever matches none of the first four is taken as "or
// not", so callers must pass one of the five known forms.
Ref<IQuery> TQuery::Bind(const String& ABind) {
    _CurrentJoinOn = nullptr;
    if (ABind == u"not")
        _CurrentWhere->Not();
    else if (ABind == u"and")
        _CurrentWhere->And();
    else if (ABind == u"and not")
        _CurrentWhere->AndNot();
    else if (ABind == u"or")
        _CurrentWhere->Or();
    else
        _CurrentWhere->OrNot();
    return Self();
}

Ref<IQuery> TQuery::BindWhere(const String& ABind, const String& AField,
                              TConditionOperator ACondition, const Variant& AValue,
                              TConditionValueFlags AValueFlags) {
    // The bind is set first so that the node's Where finds it pending. That is also why the
    // MayAddCondition test is not repeated here.
    Bind(ABind);
    _CurrentWhere->Where(AField, ACondition, AValue, AValueFlags);
    return Self();
}

Ref<IQuery> TQuery::Not(const String& AField, TConditionOperator ACondition, const Variant& AValue,
                        TConditionValueFlags AValueFlags) {
    _CurrentJoinOn = nullptr;
    // A bare "not" has nothing that joins it to an earlier condition, so it is accepted only while
    // the current level is empty. Inside a freshly opened bracket it is therefore allowed again.
    if (_CurrentWhere->Count() > 0)
        throw Exception(u"Query.not can be only used for the first condition");
    return BindWhere(u"not", AField, ACondition, AValue, AValueFlags);
}

Ref<IQuery> TQuery::Having(const String& AField, TConditionOperator ACondition,
                           const Variant& AValue, TConditionValueFlags AValueFlags) {
    _CurrentJoinOn = nullptr;
    // Always a condition of the having root itself, with an empty bind.
    _Having->SetNextBind(String());
    _Having->Having(AField, ACondition, AValue, AValueFlags);
    return Self();
}

// ---- order, group, limits ------------------------------------------------------------------

Ref<IQuery> TQuery::GroupBy(const String& AField) {
    return _GroupBy->GroupBy(AField);
}

Ref<IQuery> TQuery::OrderBy(const String& AField, const String& ASort) {
    return _OrderBy->OrderBy(AField, ASort);
}

// Appends the items in list order after any order entries already present. A null sorting leaves
// the query as it is.
Ref<IQuery> TQuery::OrderBy(const Ref<ISorting>& ASorting) {
    if (!ASorting) return Self();
    // The items' data classes are not part of an order entry.
    const std::int32_t n = ASorting->Count();
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<ISortingItem> item = ASorting->Get(i);
        _OrderBy->OrderBy(item->GetField(), item->GetSort());
    }
    return Self();
}

Ref<IQuery> TQuery::Limit(std::int32_t ALimit) {
    _Limit = ALimit;
    return Self();
}

Ref<IQuery> TQuery::Offset(std::int32_t AOffset) {
    _Offset = AOffset;
    return Self();
}

// ---- select --------------------------------------------------------------------------------

void TQuery::PrepareSelect(const TStringArray& AFields) {
    for (const String& text : AFields) {
        String table, field, alias;
        TQuerySelectField::SplitField(text, table, field, alias);
        _Fields->Add()->Set(table, field, alias, String());
    }
}

// Unlike the plain text overload, this one has field definitions at hand, so it can ensure joins
// for lookup fields that are not system fields and run the checks when _VerifyQuery is set.
void TQuery::PrepareSelect(const std::vector<TQuerySelect>& AFields) {
    for (const TQuerySelect& s : AFields) {
        _Fields->Add()->Set(s.FieldSource, s.FieldName, s.FieldAlias, s.Function);
        if (s.Field && s.Field->GetKind() == TFieldKind::LookUp && !s.Field->IsSystem())
            EnsureLookupJoins(s.Field, s.FieldSource, s.FieldName, s.FieldAlias);
    }
    // The checks come after the whole loop, because they compare names with the from list and must
    // see it after the lookup joins have been ensured.
    if (_VerifyQuery) {
        VerifyJoins();
        VerifyWhere();
        VerifySelect();
    }
}

TDataArray TQuery::Select(const TStringArray& AFields) {
    CheckIfExecuted();
    PrepareSelect(AFields);
    TDataArray result = ReadDataMany();
    // Set only after the read has returned, so an exception from the slot does not mark the query
    // as executed.
    _Executed = true;
    return result;
}

TDataArray TQuery::Select(const std::vector<TQuerySelect>& AFields) {
    CheckIfExecuted();
    PrepareSelect(AFields);
    TDataArray result = ReadDataMany();
    _Executed = true;
    return result;
}

TDataArray TQuery::SelectDistinct(const TStringArray& AFields) {
    _Distinct = true;
    return Select(AFields);
}

TDataArray TQuery::SelectDistinct(const std::vector<TQuerySelect>& AFields) {
    _Distinct = true;
    return Select(AFields);
}

// ---- writes --------------------------------------------------------------------------------

void TQuery::Insert(const std::vector<TParameterRec>& AParams) {
    CheckIfExecuted();
    // The flag tells ProcessParameters that the records are for an insert; Update passes false.
    ProcessParameters(AParams, true);
    InsertData();
    _Executed = true;
}

void TQuery::Update(const std::vector<TParameterRec>& AParams) {
    CheckIfExecuted();
    ProcessParameters(AParams, false);
    UpdateData();
    _Executed = true;
}

void TQuery::Insert(const Ref<IParameters>& AParams) {
    CheckIfExecuted();
    std::vector<TParameterRec> records;
    ParametersToArray(AParams, records);
    // The record overload runs CheckIfExecuted again and sets _Executed itself. Setting the flag
    // before this call would make the query refuse its own insert, and the same order holds in
    // Update.
    Insert(records);
    _Executed = true;
}

void TQuery::Update(const Ref<IParameters>& AParams) {
    CheckIfExecuted();
    std::vector<TParameterRec> records;
    ParametersToArray(AParams, records);
    Update(records);
    _Executed = true;
}

void TQuery::Delete() {
    CheckIfExecuted();
    // Registers the table of every from entry before the slot runs, from the last entry to the
    // first: entries a, b, c are looked up or added as c, b, a.
    for (std::int32_t i = _Froms->Count() - 1; i >= 0; --i) {
        TQueryFrom* f = _Froms->Get(i);
        _Tables->GetOrAdd(f->Table(), f->Alias());
    }
    DeleteData();
    _Executed = true;
}

void TQuery::CheckIfExecuted() const {
    if (_Executed)
        throw Exception(
            u"A Query object can be executed only once. To execute it again you need to create "
            u"a new Query");
}

// Neither tests nor sets _Executed, so asking for the SQL does not use up the query. It needs a
// data class, which a query built only on table names does not have.
TSQLs TQuery::SQLs() {
    Ref<IDataClass> root = RootDataClass();
    if (!root) throw Exception(u"Query.SQLs can be called only on data class Query");
    ProcessDataClassFields(root);
    return ReadSQLs();
}

// ---- execution slots -----------------------------------------------------------------------

void TQuery::NotImplemented(const char16_t* ASlot) const {
    throw Exception(String(u"TQuery.") + ASlot + u" is not implemented in " + ClassName());
}

TSQLs TQuery::ReadSQLs() {
    NotImplemented(u"ReadSQLs");
}
Ref<IData> TQuery::ReadData() {
    NotImplemented(u"ReadData");
}
TDataArray TQuery::ReadDataMany() {
    NotImplemented(u"ReadDataMany");
}
void TQuery::UpdateData() {
    NotImplemented(u"UpdateData");
}
void TQuery::InsertData() {
    NotImplemented(u"InsertData");
}
void TQuery::DeleteData() {
    NotImplemented(u"DeleteData");
}
bool TQuery::Exists() {
    NotImplemented(u"Exists");
}

// ---- text form and readers -----------------------------------------------------------------

String TQuery::ToString() {
    return ObjectToString(this, soWriteText);
}

void TQuery::FromString(const String& s, const TStorageArray& AStorages) {
    StringToObject(s, this, soReadText);
    // The lists were rebuilt from the text: the building cursors must not point into the
    // nodes and entries it replaced. Building goes on at the where root and the last from entry.
    _CurrentWhere = _Where.get();
    _CurrentJoinOn = nullptr;
    // With three from entries the cursor goes to index 2; with none it becomes null.
    _CurrentFrom = _Froms->Count() > 0 ? _Froms->Get(_Froms->Count() - 1) : nullptr;
    _Storages = AStorages;
}

Ref<IDataClass> TQuery::RootDataClass() {
    return _DataClasses.empty() ? nullptr : _DataClasses.front();
}

Ref<IQueryParameters> TQuery::Parameters() {
    // The list is created on first request, so a query that never has parameters carries none.
    if (!_Parameters) _Parameters = Make<TQueryParameters>();
    return Ref<IQueryParameters>(_Parameters.get());
}

Ref<IQuerySelectFieldsReader> TQuery::Fields() {
    return Ref<IQuerySelectFieldsReader>(_Fields.get());
}
Ref<IQueryTablesReader> TQuery::Tables() {
    return Ref<IQueryTablesReader>(_Tables.get());
}
Ref<IQueryFromsReader> TQuery::From() {
    return Ref<IQueryFromsReader>(_Froms.get());
}
Ref<IWhereReader> TQuery::Where() {
    return Ref<IWhereReader>(_Where.get());
}
Ref<IWhereReader> TQuery::Having() {
    return Ref<IWhereReader>(_Having.get());
}
Ref<IQueryGroupByReader> TQuery::GroupBy() {
    return Ref<IQueryGroupByReader>(_GroupBy.get());
}
Ref<IQueryOrderByReader> TQuery::OrderBy() {
    return Ref<IQueryOrderByReader>(_OrderBy.get());
}

// ---- verification --------------------------------------------------------------------------

void TQuery::VerifyJoins() {
    String found;
    for (std::int32_t i = 0; i < _Froms->Count(); ++i) {
        TQueryFrom* f = _Froms->Get(i);
        if (f->JoinType().empty()) continue;
        TQueryFromJoinOn* on = f->Predicates();
        for (std::int32_t k = 0; k < on->Count(); ++k) {
            const String right = on->Item(k)->Right();
            std::vector<String> parts;
            std::size_t start = 0;
            // Splits at every dot, and only a text of exactly two parts is checked: "b.Id" gives
            // "b" and "Id", so "b" must be a known from entry. "Id" gives one part and "x.b.Id"
            // three, and both pass unchecked.
            for (;;) {
                const std::size_t d = right.find(u'.', start);
                parts.push_back(right.substr(start, d == String::npos ? String::npos : d - start));
                if (d == String::npos) break;
                start = d + 1;
            }
            if (parts.size() == 2 && !parts[0].empty() && !NamesFrom(parts[0]))
                found += Format(
                    u"JoinOn(...) join field %s is not found in any of joined class. If this is "
                    u"a lookup field, please add it to Select() statement.\r\n",
                    {right});
        }
    }
    if (!found.empty()) throw Exception(found);
}

namespace {
// Visits the node and then all its children, so conditions inside nested brackets are found too. A
// node without a table reports nothing itself, but its children are still visited.
void CollectUnknownTables(TQueryWhere* node, const std::function<bool(const String&)>& known,
                          String& out) {
    if (!node->Table().empty() && !known(node->Table()))
        out += node->Table() + u"." + node->Field() + u", ";
    for (std::int32_t i = 0; i < node->Count(); ++i)
        CollectUnknownTables(node->Item(i), known, out);
}
}  // namespace

void TQuery::VerifyWhere() {
    String found;
    // Each unknown field is appended with a trailing separator, so the text may read "x.A, y.B, ".
    // The loop below strips the end to "x.A, y.B" before it goes into the message.
    CollectUnknownTables(
        _Where.get(), [this](const String& t) { return NamesFrom(t); }, found);
    if (found.empty()) return;
    while (!found.empty() && (found.back() == u' ' || found.back() == u',')) found.pop_back();
    throw Exception(
        Format(u"Query.where(...) field(s) %s are not found in any of joined classes.", {found}));
}

void TQuery::VerifySelect() {
    String found;
    for (std::int32_t i = 0; i < _Fields->Count(); ++i) {
        TQuerySelectField* f = _Fields->Item(i);
        // A field without a table is accepted as it stands. The others must name a from entry, and
        // every failure gets its own line in the single exception.
        if (!f->Table().empty() && !NamesFrom(f->Table()))
            found +=
                Format(u"Query.select(...) field %s.%s is not found in any of joined classes.\r\n",
                       {f->Table(), f->Name()});
    }
    if (!found.empty()) throw Exception(found);
}

}  // namespace qz
