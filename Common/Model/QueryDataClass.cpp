// The query's derivations from data-class metadata: joins along the inheritance chain on the
// key field, the rights and access joins, lookup joins, write tables, select lists and the
// statement preview's fields. Every name produced here is an SQL-shaped text the server turns
// into statements.
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Interfaces/IGrantee.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFields.h"
#include "Common/Model/Query.h"

namespace qz {

namespace {

const char16_t* const kKeyField = u"ID";
const char16_t* const kInnerJoin = u"inner join";
const char16_t* const kLeftOuterJoin = u"left outer join";

// The separator is part of the prefix, so callers can append a name directly: alias "o" gives
// "o_", and no alias gives nothing, not a lone underscore.
String Prefix(const String& AAlias) {
    return AAlias.empty() ? String() : AAlias + u"_";
}

// APrefix already ends in its underscore: "o_" and "Order" make "o_Order". Without a prefix the
// entry gets no alias, and the plain table name then serves as the qualifier in the join
// conditions.
String TableAlias(const String& APrefix, const String& AClassName) {
    return APrefix.empty() ? String() : APrefix + AClassName;
}

// The class chain from the class without base down to the class itself.
std::vector<Ref<IDataClass>> Chain(const Ref<IDataClass>& ADataClass) {
    // Inserting each base at the front turns the upward walk into base-first order: for C derived
    // from B derived from A the result is A, B, C. A null class gives an empty chain, so loops
    // over it do nothing.
    std::vector<Ref<IDataClass>> chain;
    for (Ref<IDataClass> c = ADataClass; c; c = c->GetBaseClass()) {
        for (const auto& seen : chain)
            // A class that names itself among its bases would loop for ever.
            if (seen.get() == c.get())
                throw Exception(Format(u"Data class %s is its own base class", {c->GetName()}));
        chain.insert(chain.begin(), c);
    }
    return chain;
}

// SQL text literal: enclosed in single quotes, inner single quotes doubled.
String QuotedSQL(const String& AText) {
    // O'Neil becomes 'O''Neil', so a quote inside the text cannot end the literal early.
    String out = u"'";
    for (char16_t c : AText) {
        out += c;
        if (c == u'\'') out += c;
    }
    return out + u"'";
}

TClassFieldLookupDefinition* LookupOf(TClassField* AField) {
    return AField ? AField->GetLookUp() : nullptr;
}

IDataClass* LookupClass(TClassFieldLookupDefinition* ALookup) {
    IDataClass* cls = ALookup->GetDataClassObject();
    if (!cls)
        AssertFailed(
            u"LookUp.DataClass object not initialized. Expecting class " + ALookup->GetDataClass(),
            "Common\\Common.Query", 0);
    return cls;
}

// The lookup's key field among the lookup class's normalized fields. A definition naming no
// such field is refused: the joins would be built on a column that does not exist.
TClassField* KeyFieldOf(TClassFieldLookupDefinition* ALookup) {
    IDataClass* cls = LookupClass(ALookup);
    // A class without a normalized field list is treated like one that lacks the key, and both end
    // in the exception below.
    TClassFields* fields = cls->GetNormalizedFields();
    TClassField* key = fields ? fields->ByName(ALookup->GetKeyField()) : nullptr;
    if (!key)
        throw Exception(Format(u"Lookup key field %s is not a field of data class %s",
                               {ALookup->GetKeyField(), ALookup->GetDataClass()}));
    return key;
}

// AField is dereferenced without a check. The lookup walks call this only after LookupOf has
// answered a lookup, which rules out null.
bool IsByRefLookup(TClassField* AField) {
    TClassFieldLookupDefinition* lookup = LookupOf(AField);
    return AField->GetKind() == TFieldKind::LookUp && lookup && lookup->GetByReference();
}

}  // namespace

// ---- unit-level functions ------------------------------------------------------------------

TQuerySelect Select(TClassField* AField, const String& ASource, const String& AName,
                    const String& AAlias, const String& AAliasJS, const String& AFunction) {
    TQuerySelect s;
    s.Field = AField;
    s.FieldSource = ASource;
    s.FieldName = AName;
    s.FieldAlias = AAlias;
    s.FieldAliasJS = AAliasJS;
    s.Function = AFunction;
    return s;
}

namespace {
void AppendLookupSelects(std::vector<TQuerySelect>& out, TClassField* AField, const String& ASource,
                         const String& AName, const String& AAlias) {
    TClassFieldLookupDefinition* lookup = LookupOf(AField);
    if (!lookup) return;
    // Called only for its checks; the key itself is not selected. A lookup with a bad key
    // definition is refused here just as in EnsureLookupJoins.
    KeyFieldOf(lookup);
    const bool byRef = IsByRefLookup(AField);
    TClassFields* displayed = lookup->GetFields();
    if (!displayed) return;
    for (std::int32_t i = 0; i < displayed->Count(); ++i) {
        TClassField* d = displayed->Get(i);
        const String alias = Prefix(AAlias) + d->GetName();
        if (byRef) {
            // This must spell the same alias that EnsureLookupJoins gives the joined table, or the
            // select list would name a source absent from the from list. Source "Order", field
            // "Customer" and displayed table "Person" make "Order_Customer_Person".
            const String source = ASource + u"_" + AName + u"_" + d->GetSource();
            out.push_back(Select(d, source, d->GetName(), alias, String(), String()));
            // A displayed field can itself be a by-reference lookup. Its joined alias becomes the
            // source of the next level and its select alias the next prefix, so the names grow by
            // one step per level.
            if (IsByRefLookup(d)) AppendLookupSelects(out, d, source, d->GetName(), alias);
        } else {
            // Without a reference the displayed values are columns of the field's own table, so
            // the source stays as it is and no nested lookup is followed.
            out.push_back(Select(d, ASource, d->GetName(), alias, String(), String()));
        }
    }
}
}  // namespace

std::vector<TQuerySelect> SelectLookup(TClassField* AField, const String& ASource,
                                       const String& AName, const String& AAlias) {
    std::vector<TQuerySelect> out;
    AppendLookupSelects(out, AField, ASource, AName, AAlias);
    return out;
}

void SelectAll(std::vector<TQuerySelect>& AList, const Ref<IDataClass>& ADataClass,
               const String& ASourcePrefix, const String& AAliasPrefix) {
    for (const Ref<IDataClass>& cls : Chain(ADataClass)) {
        TClassFields* fields = cls->GetFields();
        if (!fields) continue;
        for (std::int32_t i = 0; i < fields->Count(); ++i) {
            TClassField* f = fields->Get(i);
            // A field without a script name keeps it empty; adding the prefix alone would give
            // several fields the same meaningless name.
            String js = f->GetJavaScriptName();
            if (!AAliasPrefix.empty() && !js.empty()) js = AAliasPrefix + js;
            const String source = ASourcePrefix + f->GetSource();
            const String alias = AAliasPrefix + f->GetName();
            AList.push_back(Select(f, source, f->GetName(), alias, js, String()));
            // The lookup's own column was added just above; its displayed fields follow it
            // directly, with aliases that extend the field's alias, as in "Customer_Name" after
            // "Customer".
            if (f->GetKind() == TFieldKind::LookUp && !f->IsSystem())
                AppendLookupSelects(AList, f, source, f->GetName(), alias);
        }
    }
}

TClassField* FindClassField(const Ref<IDataClass>& ADataClass, const String& AFieldName) {
    // The walk starts at the class itself, so a field redeclared in a derived class hides the base
    // field of the same name.
    for (Ref<IDataClass> c = ADataClass; c; c = c->GetBaseClass()) {
        if (TClassFields* fields = c->GetFields())
            if (TClassField* f = fields->ByName(AFieldName)) return f;
    }
    return nullptr;
}

// ---- TQuery --------------------------------------------------------------------------------

void TQuery::CheckDataClass(const Ref<IDataClass>& ADataClass) {
    if (ADataClass && ADataClass->IsMemoryClass())
        throw Exception(Format(
            u"%s (%s) is a memory data class. Query methods do not support memory data classes.",
            {ADataClass->GetLabel(), ADataClass->GetName()}));
}

// Leaves _CurrentFrom alone, so the rights, access and lookup joins added through this overload do
// not displace the entry the caller is working on.
TQueryFrom* TQuery::InternalJoin(const String& ATable, const String& AAlias,
                                 const String& AJoinType) {
    return _Froms->Add(ATable, AAlias, AJoinType);
}

TQueryFrom* TQuery::InternalJoin(const Ref<IDataClass>& ADataClass, const String& AAlias,
                                 const String& AJoinType) {
    CheckDataClass(ADataClass);
    if (!ADataClass) return nullptr;
    const String prefix = Prefix(AAlias);
    const std::vector<Ref<IDataClass>> chain = Chain(ADataClass);
    TQueryFrom* last = nullptr;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const String name = chain[i]->GetName();
        // The caller's join type applies to the topmost base class only, as that entry connects
        // the chain to whatever stands before it. With alias "o" and Order derived from Document,
        // the entries are "o_Document" and then "o_Order".
        if (i == 0) {
            last = InternalJoin(name, TableAlias(prefix, name), AJoinType);
            continue;
        }
        last = InternalJoin(name, TableAlias(prefix, name), kInnerJoin);
        // Each table is tied to its direct base by the shared key: o_Document.ID with o_Order.ID.
        last->JoinOn(prefix + chain[i - 1]->GetName() + u".ID", prefix + name + u".ID", String());
    }
    // The last entry is the class itself, not one of its bases.
    _CurrentFrom = last;
    return last;
}

void TQuery::ProcessSecurityAndAccess() {
    Ref<IDataClass> root = RootDataClass();
    // The joins below hang on the first from entry, so the class chain has to be in the from list
    // before this runs.
    if (!root || _Froms->Count() == 0) return;
    TQueryFrom* first = _Froms->Get(0);
    const String q0 = first->AliasOrTable();
    String grantee;
    if (_Session)
        if (Ref<ISessionGrantee> g = _Session->Grantee()) grantee = g->GetID();
    const String g = QuotedSQL(grantee);
    if (root->HasSecurity()) {
        if (_Security) {
            // The inner join does the filtering: a row stays only if V_RIGHTS holds its ID
            // together with this grantee. Both conditions belong to the same on clause.
            TQueryFrom* f = InternalJoin(u"V_RIGHTS", String(), kInnerJoin);
            f->JoinOn(u"V_RIGHTS.ID", q0 + u".ID", String());
            f->JoinOn(u"V_RIGHTS.GRANTEE", g, u"and");
        } else {
            // With security off the outer join brings in the ACL columns and drops no row.
            InternalJoin(u"SYS$ACL", String(), kLeftOuterJoin)
                ->JoinOn(u"SYS$ACL.ID", q0 + u".ID", String());
        }
    }
    if (root->IsMonitoredUserAccess()) {
        const String table = first->Table() + u"$A";
        TQueryFrom* f = InternalJoin(table, String(), kLeftOuterJoin);
        f->JoinOn(table + u".ID", q0 + u".ID", String());
        // The user test stands in the on clause, not in the where: rows this user has no access
        // record for stay in the result, with nulls in the joined columns.
        f->JoinOn(table + u".ACSUSR", g, u"and");
    }
}

void TQuery::EnsureLookupJoins(TClassField* AField, const String& ASource, const String& AName,
                               const String& AAlias) {
    TClassFieldLookupDefinition* lookup = LookupOf(AField);
    if (!lookup) return;
    const String aliasPrefix = Prefix(AAlias);
    // Resolved before the by-reference test, so a wrong key definition is refused even where no
    // join is needed.
    TClassField* key = KeyFieldOf(lookup);
    if (!IsByRefLookup(AField)) return;  // displayed values come from the field's own table
    // A mandatory field has a target to match, so an inner join will do; an optional one needs the
    // outer join, or rows with an empty lookup would vanish.
    const String join = AField->GetMust() ? kInnerJoin : kLeftOuterJoin;
    const String keyAlias = ASource + u"_" + AName + u"_" + key->GetSource();
    // The alias identifies the join: asking for the same lookup twice finds the existing entry and
    // adds nothing.
    if (!_Froms->ByAlias(keyAlias))
        InternalJoin(key->GetSource(), keyAlias, join)
            ->JoinOn(ASource + u"." + AName, keyAlias + u"." + key->GetName(), String());
    TClassFields* displayed = lookup->GetFields();
    if (!displayed) return;
    for (std::int32_t i = 0; i < displayed->Count(); ++i) {
        TClassField* d = displayed->Get(i);
        const String dAlias = ASource + u"_" + AName + u"_" + d->GetSource();
        // Displayed fields may live in other tables of the lookup's class chain, each joined to
        // the key table by ID. A field from the key table itself yields the same alias as keyAlias
        // and needs no second join.
        if (!_Froms->ByAlias(dAlias))
            InternalJoin(d->GetSource(), dAlias, join)
                ->JoinOn(keyAlias + u".ID", dAlias + u".ID", String());
        if (IsByRefLookup(d))
            EnsureLookupJoins(d, dAlias, d->GetName(), aliasPrefix + d->GetName());
    }
}

void TQuery::ProcessParameters(const std::vector<TParameterRec>& AParams, bool AAddClassTables) {
    Ref<IDataClass> root = RootDataClass();
    if (root) {
        const String rootAlias = _Froms->Count() > 0 ? _Froms->Get(0)->Alias() : String();
        auto aliasFor = [&](const String& table) {
            return rootAlias.empty() ? String() : rootAlias + u"_" + table;
        };
        // Registers every table of the chain, even those no parameter touches, so that the key
        // inserted below reaches them too.
        if (AAddClassTables)
            for (const Ref<IDataClass>& cls : Chain(root))
                _Tables->GetOrAdd(cls->GetName(), aliasFor(cls->GetName()));
        const TParameterRec* key = nullptr;
        for (const TParameterRec& r : AParams)
            if (SameText(r.Name, kKeyField)) {
                key = &r;
                break;
            }
        for (const TParameterRec& r : AParams) {
            // The key parameter passes through this check as well, so ID has to be a field of the
            // class or one of its bases.
            TClassField* f = FindClassField(root, r.Name);
            if (!f)
                throw Exception(Format(
                    u"Invalid parameter! Paramemter %s in Query.values(...) does not exists in "
                    u"data class %s passed to Query.update(...)",
                    {r.Name, root->GetName()}));
            // The field, not the query, decides the table: values for inherited fields go to the
            // base class's table, so one parameter list can fill several write tables.
            const String table = f->GetSource();
            _Tables->GetOrAdd(table, aliasFor(table))->AddValue(f->GetName(), r.Value, false);
        }
        // Runs after the values are distributed, when the table list is complete. Every table gets
        // the key as its first value, since the chain's rows are linked by ID.
        if (key)
            for (std::int32_t i = 0; i < _Tables->Count(); ++i)
                _Tables->Item(i)->InsertValue(0, key->Name, key->Value, true);
    } else {
        // Without a data class there is no metadata to check names against or to split by table:
        // all values go to the current from entry's table under the names given.
        TQueryFrom* current = _CurrentFrom;
        const String table = current ? current->Table() : String();
        const String alias = current ? current->Alias() : String();
        TQueryTable* t = _Tables->GetOrAdd(table, alias);
        for (const TParameterRec& r : AParams) t->AddValue(r.Name, r.Value, false);
    }
    if (_VerifyQuery) {
        VerifyJoins();
        VerifyWhere();
        VerifySelect();
    }
}

void TQuery::ProcessDataClassFields(const Ref<IDataClass>& ARoot) {
    for (const Ref<IDataClass>& cls : Chain(ARoot)) {
        if (TClassFields* fields = cls->GetFields()) {
            for (std::int32_t i = 0; i < fields->Count(); ++i) {
                TClassField* f = fields->Get(i);
                // Looked up by table and name together, so running this again, or over fields
                // already selected, adds no duplicates.
                if (!_Fields->ByName(f->GetSource(), f->GetName()))
                    _Fields->Add()->Set(f->GetSource(), f->GetName(), String(), String());
                if (f->GetKind() == TFieldKind::LookUp && !f->IsSystem())
                    EnsureLookupJoins(f, f->GetSource(), f->GetName(), f->GetName());
            }
        }
        if (TClassFields* normalized = cls->GetNormalizedFields()) {
            for (std::int32_t i = 0; i < normalized->Count(); ++i) {
                TClassField* f = normalized->Get(i);
                // References and the key are left out; the other normalized fields enter the write
                // tables with an empty value, as only their names are known at this point.
                if (f->GetIsReference() || SameText(f->GetName(), kKeyField)) continue;
                _Tables->GetOrAdd(f->GetSource(), String())
                    ->AddValue(f->GetName(), Variant(), true);
            }
        }
    }
}

}  // namespace qz
