// The parts of a query that are plain lists: the from list with its join predicates, the select
// list, the order and group lists, and the write tables with their values. Each part keeps a weak
// reference to its owner, set when it is made and never changed: a part that a script keeps
// after its query was released raises "The query of this part has been released" where it would
// need the query, instead of reaching freed memory. Properties are published with leading
// underscores that the wire drops (QueryFormat.md).
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Core/WeakRef.h"
#include "Common/Foundation/Interfaces/IQuery.h"
#include "Common/Foundation/Interfaces/IQueryReader.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

class TQuery;
class TQueryFrom;
class TQueryFromJoinOn;

// The owner a part was made with: null for a part made without one. Raises Exception "The query
// of this part has been released" once the owner has gone.
[[noreturn]] void RaisePartReleased();
template <class T>
T* LiveOwner(const TWeakRef<T>& AOwner) {
    if (AOwner.Expired()) RaisePartReleased();
    return AOwner.TryGet();
}

// Renames published properties for the wire: leading underscores dropped on writing, "__" put
// before every key on reading.
class TQueryPartSerialization : public virtual ISerialization {
  public:
    String _MapProperty(const String& name, bool writing) override {
        return MapUnderscoredPropertyName(name, writing);
    }
};

class TQueryFromJoinOnPredicate : public TInterfacedObject,
                                  public TQueryPartSerialization,
                                  public IQueryFromJoinOnPredicate,
                                  public IQueryFromJoinOnPredicateReader {
    QZ_CLASSINFO(TQueryFromJoinOnPredicate)
  public:
    explicit TQueryFromJoinOnPredicate(TWeakRef<TQueryFromJoinOn> AJoinOn = {})
        : _JoinOn(std::move(AJoinOn)) {}
    // Published: __bind, __left, __right.
    static void Describe(ClassBuilder<TQueryFromJoinOnPredicate>& b);

    String Bind() override { return _Bind; }
    String Left() override { return _Left; }
    String Right() override { return _Right; }

  private:
    friend class TQueryFromJoinOn;
    TWeakRef<TQueryFromJoinOn> _JoinOn;
    String _Bind;
    String _Left;
    String _Right;
};

// The predicates of one joined table.
class TQueryFromJoinOn : public TInterfacedObject,
                         public IListSerialization,
                         public IQueryFromJoinOn,
                         public IQueryFromJoinOnReader {
    QZ_CLASSINFO(TQueryFromJoinOn)
  public:
    explicit TQueryFromJoinOn(TWeakRef<TQueryFrom> AQuery = {}) : _Query(std::move(AQuery)) {}
    TWeakRef<TQueryFromJoinOn> Weak() const { return fSelf.Weak(); }

    // Each appends one predicate and answers this list.
    Ref<IQueryFromJoinOn> On(const String& ALeft, const String& ARight,
                             const String& ABind) override;
    Ref<IQueryFromJoinOn> Not(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"not");
    }
    Ref<IQueryFromJoinOn> And(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"and");
    }
    Ref<IQueryFromJoinOn> AndNot(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"and not");
    }
    Ref<IQueryFromJoinOn> Or(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"or");
    }
    Ref<IQueryFromJoinOn> OrNot(const String& ALeft, const String& ARight) override {
        return On(ALeft, ARight, u"or not");
    }

    std::int32_t Count() override { return _JoinOn.Count(); }
    Ref<IQueryFromJoinOnPredicateReader> Get(std::int32_t AIndex) override;
    TQueryFromJoinOnPredicate* Item(std::int32_t AIndex) const { return _JoinOn.GetObject(AIndex); }

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return _JoinOn.GetObject(index); }
    std::int32_t _Count() override { return _JoinOn.Count(); }
    void _Clear() override { _JoinOn.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TWeakTarget<TQueryFromJoinOn> fSelf{this};
    TWeakRef<TQueryFrom> _Query;  // the owning from entry
    TInterfacedObjectList<TQueryFromJoinOnPredicate> _JoinOn;
};

class TQueryFrom : public Tv8Object,
                   public TQueryPartSerialization,
                   public IQueryFrom,
                   public IQueryFromReader {
    QZ_CLASSINFO(TQueryFrom)
  public:
    explicit TQueryFrom(TWeakRef<TQuery> AQuery = {});
    TWeakRef<TQueryFrom> Weak() const { return fSelf.Weak(); }
    // Published: __table, __alias, __joinType, __joinOn.
    static void Describe(ClassBuilder<TQueryFrom>& b);

    String Table() override { return _Table; }
    String Alias() override { return _Alias; }
    // The predicates; null when the entry has no join type.
    Ref<IQueryFromJoinOnReader> Join() override;
    String JoinType() override { return _JoinType; }
    String AliasOrTable() const { return _Alias.empty() ? _Table : _Alias; }
    // Appends a predicate to the entry's own list and answers the list. Raises "Query.on()
    // can be called only after join(...)" when the entry has no join type.
    TQueryFromJoinOn* JoinOn(const String& ALeft, const String& ARight, const String& ABind);
    TQueryFromJoinOn* Predicates() const { return _JoinOn.get(); }

  private:
    friend class TQueryFroms;
    TWeakTarget<TQueryFrom> fSelf{this};
    TWeakRef<TQuery> _Query;
    String _Table;
    String _Alias;
    Ref<TQueryFromJoinOn> _JoinOn;
    String _JoinType;
};

class TQueryFroms : public TInterfacedObject,
                    public IListSerialization,
                    public IQueryFroms,
                    public IQueryFromsReader {
    QZ_CLASSINFO(TQueryFroms)
  public:
    explicit TQueryFroms(TWeakRef<TQuery> AQuery = {}) : _Query(std::move(AQuery)) {}

    TQueryFrom* Add(const String& ATable, const String& AAlias, const String& AJoinType);
    TQueryFrom* Get(std::int32_t AIndex) const { return _List.GetObject(AIndex); }
    // First matches ignoring case; null when none.
    TQueryFrom* ByAlias(const String& AAlias) const;
    TQueryFrom* ByTable(const String& ATable) const;
    // Compared with the alias when the entry has one, else with its table.
    TQueryFrom* ByAliasOrTable(const String& AName) const;
    void Swap(std::int32_t AIndex1, std::int32_t AIndex2) { _List.Exchange(AIndex1, AIndex2); }
    void Clear() { _List.Clear(); }

    std::int32_t Count() override { return _List.Count(); }
    Ref<IQueryFromReader> ByIndex(std::int32_t Index) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return _List.GetObject(index); }
    std::int32_t _Count() override { return _List.Count(); }
    void _Clear() override { _List.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TWeakRef<TQuery> _Query;
    TInterfacedObjectList<TQueryFrom> _List;
};

class TQuerySelectFields;

class TQuerySelectField : public TInterfacedObject,
                          public TQueryPartSerialization,
                          public IQuerySelectField,
                          public IQuerySelectFieldReader {
    QZ_CLASSINFO(TQuerySelectField)
  public:
    explicit TQuerySelectField(TWeakRef<TQuerySelectFields> AParent = {})
        : _Parent(std::move(AParent)) {}
    // Published: __table, __name, __alias (only when it differs from the name), __aggr.
    static void Describe(ClassBuilder<TQuerySelectField>& b);

    // "T.NAME as Alias" into table, field and alias (the "." and " as " are optional; " as "
    // is found ignoring case).
    static void SplitField(const String& AText, String& ATable, String& AField, String& AAlias);

    String Table() override { return _Table; }
    String Name() override { return _Name; }
    String Alias() override { return _Alias; }
    String Aggregate() override { return _Aggregate; }
    void Set(const String& ATable, const String& AName, const String& AAlias,
             const String& AAggregate) {
        _Table = ATable;
        _Name = AName;
        _Alias = AAlias;
        _Aggregate = AAggregate;
    }

  private:
    bool AliasStored() const { return _Alias != _Name; }
    TWeakRef<TQuerySelectFields> _Parent;
    String _Table;
    String _Name;
    String _Alias;
    String _Aggregate;
};

class TQuerySelectFields : public Tv8Object,
                           public IListSerialization,
                           public IQuerySelectFields,
                           public IQuerySelectFieldsReader {
    QZ_CLASSINFO(TQuerySelectFields)
  public:
    explicit TQuerySelectFields(TWeakRef<TQuery> AQuery = {}) : _Query(std::move(AQuery)) {}
    TWeakRef<TQuerySelectFields> Weak() const { return fSelf.Weak(); }

    TQuerySelectField* Add();
    // Both table and name match ignoring case; null when none.
    TQuerySelectField* ByName(const String& ATable, const String& AName) const;
    TQuerySelectField* Item(std::int32_t AIndex) const { return _List.GetObject(AIndex); }

    std::int32_t Count() override { return _List.Count(); }
    Ref<IQuerySelectFieldReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override { return Add(); }
    TObject* _Items(std::int32_t index) override { return _List.GetObject(index); }
    std::int32_t _Count() override { return _List.Count(); }
    void _Clear() override { _List.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TWeakTarget<TQuerySelectFields> fSelf{this};
    TWeakRef<TQuery> _Query;
    TInterfacedObjectList<TQuerySelectField> _List;
};

class TQueryOrderBy;

class TQueryOrderByField : public TInterfacedObject,
                           public TQueryPartSerialization,
                           public IQueryOrderByField,
                           public IQueryOrderByFieldReader {
    QZ_CLASSINFO(TQueryOrderByField)
  public:
    explicit TQueryOrderByField(TWeakRef<TQueryOrderBy> AOrderBy = {})
        : _OrderBy(std::move(AOrderBy)) {}
    // Published: __field, __sort.
    static void Describe(ClassBuilder<TQueryOrderByField>& b);
    String Field() override { return _Field; }
    String Sort() override { return _Sort; }

  private:
    friend class TQueryOrderBy;
    TWeakRef<TQueryOrderBy> _OrderBy;
    String _Field;
    String _Sort;
};

class TQueryOrderBy : public Tv8Object,
                      public IListSerialization,
                      public IQueryOrderBy,
                      public IQueryOrderByReader {
    QZ_CLASSINFO(TQueryOrderBy)
  public:
    explicit TQueryOrderBy(TWeakRef<TQuery> AQuery = {}) : _Query(std::move(AQuery)) {}
    TWeakRef<TQueryOrderBy> Weak() const { return fSelf.Weak(); }
    // Appends one entry; answers the owning query (raises when it has gone).
    Ref<IQuery> OrderBy(const String& AField, const String& ASort);

    std::int32_t Count() override { return _List.Count(); }
    Ref<IQueryOrderByFieldReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return _List.GetObject(index); }
    std::int32_t _Count() override { return _List.Count(); }
    void _Clear() override { _List.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TWeakTarget<TQueryOrderBy> fSelf{this};
    TWeakRef<TQuery> _Query;
    TInterfacedObjectList<TQueryOrderByField> _List;
};

class TQueryGroupBy;

class TQueryGroupByField : public TInterfacedObject,
                           public TQueryPartSerialization,
                           public IQueryGroupByField,
                           public IQueryGroupByFieldReader {
    QZ_CLASSINFO(TQueryGroupByField)
  public:
    explicit TQueryGroupByField(TWeakRef<TQueryGroupBy> AGroupBy = {})
        : _GroupBy(std::move(AGroupBy)) {}
    // Published: __field.
    static void Describe(ClassBuilder<TQueryGroupByField>& b);
    String Field() override { return _Field; }

  private:
    friend class TQueryGroupBy;
    TWeakRef<TQueryGroupBy> _GroupBy;
    String _Field;
};

class TQueryGroupBy : public Tv8Object,
                      public IListSerialization,
                      public IQueryGroupBy,
                      public IQueryGroupByReader {
    QZ_CLASSINFO(TQueryGroupBy)
  public:
    explicit TQueryGroupBy(TWeakRef<TQuery> AQuery = {}) : _Query(std::move(AQuery)) {}
    TWeakRef<TQueryGroupBy> Weak() const { return fSelf.Weak(); }
    // Appends one entry; answers the owning query (raises when it has gone).
    Ref<IQuery> GroupBy(const String& AField);

    std::int32_t Count() override { return _List.Count(); }
    Ref<IQueryGroupByFieldReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return _List.GetObject(index); }
    std::int32_t _Count() override { return _List.Count(); }
    void _Clear() override { _List.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TWeakTarget<TQueryGroupBy> fSelf{this};
    TWeakRef<TQuery> _Query;
    TInterfacedObjectList<TQueryGroupByField> _List;
};

class TQueryValues;

class TQueryValue : public TInterfacedObject,
                    public TQueryPartSerialization,
                    public IQueryValue,
                    public IQueryValueReader {
    QZ_CLASSINFO(TQueryValue)
  public:
    explicit TQueryValue(TWeakRef<TQueryValues> AValues = {}) : _Values(std::move(AValues)) {}
    // Published: __name, __value.
    static void Describe(ClassBuilder<TQueryValue>& b);
    String Name() override { return _Name; }
    Variant Value() override { return _Value; }
    Variant PValue() override { return _Value; }

  private:
    friend class TQueryValues;
    TWeakRef<TQueryValues> _Values;
    String _Name;
    Variant _Value;
};

class TQueryValues : public TInterfacedObject,
                     public IListSerialization,
                     public IQueryValues,
                     public IQueryValuesReader {
    QZ_CLASSINFO(TQueryValues)
  public:
    explicit TQueryValues(TWeakRef<TQuery> AQuery = {}) : _Query(std::move(AQuery)) {}
    TWeakRef<TQueryValues> Weak() const { return fSelf.Weak(); }

    // With AUpdateExisting the first value of that name takes the new value where it stands;
    // otherwise a new value is appended.
    TQueryValue* Add(const String& AName, const Variant& AValue, bool AUpdateExisting);
    // With AUpdateExisting the first value of that name moves to the position and takes the
    // value; otherwise a new value is inserted there.
    TQueryValue* Insert(std::int32_t APosition, const String& AName, const Variant& AValue,
                        bool AUpdateExisting);
    TQueryValue* Find(const String& AName) const;
    TQueryValue* Item(std::int32_t AIndex) const { return _List.GetObject(AIndex); }

    std::int32_t Count() override { return _List.Count(); }
    Ref<IQueryValueReader> ByIndex(std::int32_t AIndex) override;
    Ref<IQueryValueReader> ByName(const String& AField) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return _List.GetObject(index); }
    std::int32_t _Count() override { return _List.Count(); }
    void _Clear() override { _List.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TWeakTarget<TQueryValues> fSelf{this};
    TWeakRef<TQuery> _Query;
    TInterfacedObjectList<TQueryValue> _List;
};

class TQueryTable : public TInterfacedObject,
                    public TQueryPartSerialization,
                    public IQueryTable,
                    public IQueryTableReader {
    QZ_CLASSINFO(TQueryTable)
  public:
    explicit TQueryTable(TWeakRef<TQuery> AQuery = {});
    // Published: __table, __alias, __values.
    static void Describe(ClassBuilder<TQueryTable>& b);

    String Table() override { return _Table; }
    String Alias() override { return _Alias; }
    Ref<IQueryValuesReader> Values() override;
    TQueryValues& ValueList() const { return *_Values; }
    TQueryValues* ValuesObject() const { return _Values.get(); }
    TQueryValue* AddValue(const String& AName, const Variant& AValue, bool AUpdateExisting) {
        return _Values->Add(AName, AValue, AUpdateExisting);
    }
    TQueryValue* InsertValue(std::int32_t APosition, const String& AName, const Variant& AValue,
                             bool AUpdateExisting) {
        return _Values->Insert(APosition, AName, AValue, AUpdateExisting);
    }

  private:
    friend class TQueryTables;
    TWeakRef<TQuery> _Query;
    String _Table;
    String _Alias;
    Ref<TQueryValues> _Values;
};

class TQueryTables : public TInterfacedObject,
                     public IListSerialization,
                     public IQueryTables,
                     public IQueryTablesReader {
    QZ_CLASSINFO(TQueryTables)
  public:
    explicit TQueryTables(TWeakRef<TQuery> AQuery = {}) : _Query(std::move(AQuery)) {}

    TQueryTable* Add(const String& ATable, const String& AAlias);
    // Table and alias both match ignoring case; null when none.
    TQueryTable* Get(const String& ATable, const String& AAlias) const;
    TQueryTable* GetOrAdd(const String& ATable, const String& AAlias);
    TQueryTable* Item(std::int32_t AIndex) const { return _List.GetObject(AIndex); }

    std::int32_t Count() override { return _List.Count(); }
    Ref<IQueryTableReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return _List.GetObject(index); }
    std::int32_t _Count() override { return _List.Count(); }
    void _Clear() override { _List.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TWeakRef<TQuery> _Query;
    TInterfacedObjectList<TQueryTable> _List;
};

}  // namespace qz
