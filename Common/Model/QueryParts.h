// The parts of a query that are plain lists: the from list with its join predicates, the select
// list, the order and group lists, and the write tables with their values. Each part keeps an
// uncounted pointer to its owner, set when it is made and never changed. Properties are
// published with leading underscores that the wire drops (QueryFormat.md).
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Interfaces/IQuery.h"
#include "Common/Foundation/Interfaces/IQueryReader.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Foundation/Serialization/SerializationContext.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

class TQuery;
class TQueryFromJoinOn;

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
    explicit TQueryFromJoinOnPredicate(TQueryFromJoinOn* AJoinOn = nullptr) : _JoinOn(AJoinOn) {}
    // Published: __bind, __left, __right.
    static void Describe(ClassBuilder<TQueryFromJoinOnPredicate>& b);

    String Bind() override { return _Bind; }
    String Left() override { return _Left; }
    String Right() override { return _Right; }

  private:
    friend class TQueryFromJoinOn;
    TQueryFromJoinOn* _JoinOn;  // not counted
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
    explicit TQueryFromJoinOn(class TQueryFrom* AQuery = nullptr) : _Query(AQuery) {}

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
    class TQueryFrom* _Query;  // the owning from entry; not counted
    TInterfacedObjectList<TQueryFromJoinOnPredicate> _JoinOn;
};

class TQueryFrom : public Tv8Object,
                   public TQueryPartSerialization,
                   public IQueryFrom,
                   public IQueryFromReader {
    QZ_CLASSINFO(TQueryFrom)
  public:
    explicit TQueryFrom(TQuery* AQuery = nullptr);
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
    TQuery* _Query;  // not counted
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
    explicit TQueryFroms(TQuery* AQuery = nullptr) : _Query(AQuery) {}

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
    TQuery* _Query;  // not counted
    TInterfacedObjectList<TQueryFrom> _List;
};

class TQuerySelectFields;

class TQuerySelectField : public TInterfacedObject,
                          public TQueryPartSerialization,
                          public IQuerySelectField,
                          public IQuerySelectFieldReader {
    QZ_CLASSINFO(TQuerySelectField)
  public:
    explicit TQuerySelectField(TQuerySelectFields* AParent = nullptr) : _Parent(AParent) {}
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
    TQuerySelectFields* _Parent;  // not counted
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
    explicit TQuerySelectFields(TQuery* AQuery = nullptr) : _Query(AQuery) {}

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
    TQuery* _Query;  // not counted
    TInterfacedObjectList<TQuerySelectField> _List;
};

class TQueryOrderBy;

class TQueryOrderByField : public TInterfacedObject,
                           public TQueryPartSerialization,
                           public IQueryOrderByField,
                           public IQueryOrderByFieldReader {
    QZ_CLASSINFO(TQueryOrderByField)
  public:
    explicit TQueryOrderByField(TQueryOrderBy* AOrderBy = nullptr) : _OrderBy(AOrderBy) {}
    // Published: __field, __sort.
    static void Describe(ClassBuilder<TQueryOrderByField>& b);
    String Field() override { return _Field; }
    String Sort() override { return _Sort; }

  private:
    friend class TQueryOrderBy;
    TQueryOrderBy* _OrderBy;  // not counted
    String _Field;
    String _Sort;
};

class TQueryOrderBy : public Tv8Object,
                      public IListSerialization,
                      public IQueryOrderBy,
                      public IQueryOrderByReader {
    QZ_CLASSINFO(TQueryOrderBy)
  public:
    explicit TQueryOrderBy(TQuery* AQuery = nullptr) : _Query(AQuery) {}
    // Appends one entry; answers the owning query.
    Ref<IQuery> OrderBy(const String& AField, const String& ASort);

    std::int32_t Count() override { return _List.Count(); }
    Ref<IQueryOrderByFieldReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return _List.GetObject(index); }
    std::int32_t _Count() override { return _List.Count(); }
    void _Clear() override { _List.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TQuery* _Query;  // not counted
    TInterfacedObjectList<TQueryOrderByField> _List;
};

class TQueryGroupBy;

class TQueryGroupByField : public TInterfacedObject,
                           public TQueryPartSerialization,
                           public IQueryGroupByField,
                           public IQueryGroupByFieldReader {
    QZ_CLASSINFO(TQueryGroupByField)
  public:
    explicit TQueryGroupByField(TQueryGroupBy* AGroupBy = nullptr) : _GroupBy(AGroupBy) {}
    // Published: __field.
    static void Describe(ClassBuilder<TQueryGroupByField>& b);
    String Field() override { return _Field; }

  private:
    friend class TQueryGroupBy;
    TQueryGroupBy* _GroupBy;  // not counted
    String _Field;
};

class TQueryGroupBy : public Tv8Object,
                      public IListSerialization,
                      public IQueryGroupBy,
                      public IQueryGroupByReader {
    QZ_CLASSINFO(TQueryGroupBy)
  public:
    explicit TQueryGroupBy(TQuery* AQuery = nullptr) : _Query(AQuery) {}
    // Appends one entry; answers the owning query.
    Ref<IQuery> GroupBy(const String& AField);

    std::int32_t Count() override { return _List.Count(); }
    Ref<IQueryGroupByFieldReader> ByIndex(std::int32_t AIndex) override;

    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return _List.GetObject(index); }
    std::int32_t _Count() override { return _List.Count(); }
    void _Clear() override { _List.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TQuery* _Query;  // not counted
    TInterfacedObjectList<TQueryGroupByField> _List;
};

class TQueryValues;

class TQueryValue : public TInterfacedObject,
                    public TQueryPartSerialization,
                    public IQueryValue,
                    public IQueryValueReader {
    QZ_CLASSINFO(TQueryValue)
  public:
    explicit TQueryValue(TQueryValues* AValues = nullptr) : _Values(AValues) {}
    // Published: __name, __value.
    static void Describe(ClassBuilder<TQueryValue>& b);
    String Name() override { return _Name; }
    Variant Value() override { return _Value; }
    Variant PValue() override { return _Value; }

  private:
    friend class TQueryValues;
    TQueryValues* _Values;  // not counted
    String _Name;
    Variant _Value;
};

class TQueryValues : public TInterfacedObject,
                     public IListSerialization,
                     public IQueryValues,
                     public IQueryValuesReader {
    QZ_CLASSINFO(TQueryValues)
  public:
    explicit TQueryValues(TQuery* AQuery = nullptr) : _Query(AQuery) {}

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
    TQuery* _Query;  // not counted
    TInterfacedObjectList<TQueryValue> _List;
};

class TQueryTable : public TInterfacedObject,
                    public TQueryPartSerialization,
                    public IQueryTable,
                    public IQueryTableReader {
    QZ_CLASSINFO(TQueryTable)
  public:
    explicit TQueryTable(TQuery* AQuery = nullptr);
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
    TQuery* _Query;  // not counted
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
    explicit TQueryTables(TQuery* AQuery = nullptr) : _Query(AQuery) {}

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
    TQuery* _Query;  // not counted
    TInterfacedObjectList<TQueryTable> _List;
};

}  // namespace qz
