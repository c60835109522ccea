// The script classes of records: "__record" (a data record), "__records" (a record list),
// "__record_array" (a plain array of records), "__record_field" (one field of a record),
// "__record_row" and "__record_data" (a row and a whole tabular result set). The native record,
// list and result-set classes belong to lower layers and know nothing of scripts: their script
// face is declared here, by the describers below, one block per class.
//
// The generated class of every data class extends "__record" and reads and writes its fields only
// through the hidden accessors "__getV", "__setV", "__isetV", "__getL", "__setL" and "__getD",
// which take a position in the record's field list. RecordClassesJS.md gives the rules for
// positions outside the lists, the transaction records join and the asynchronous save.
//
// Main thread only, like the records themselves; only the server exchange of "saveAsync" runs
// on the task pool.
#pragma once

#include <cstdint>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TClassField;
class TData;
class TDataClassJS;
class TDataRecord;
class TDataRecords;
class TDataRecordsArray;
class TDataRecordFieldJS;
class TSession;
class ITransaction;

// The transaction that records made by scripts join: the session's scope transaction while a
// TransactionScope holds it open, none otherwise (a fresh one is then used per request).
Ref<ITransaction> OpenScopeTransaction(TSession& ASession);

// A value as the accessor's type word wants it: a value already of that type, or null or empty,
// as it is; anything else converted (raising when it does not convert).
Variant ValueOfVarType(const Variant& AValue, std::int32_t AVarType);

// "__record".
class TDataRecordJS {
  public:
    // Script `new` of a record class: checks the right "c" on the data class (a right the class
    // does not offer counts as granted), makes the record through the class's record factory in
    // the open scope transaction, and fills its default values. Without a data class: the
    // assertion "Cannot create %s record object because Data Class parameter is missing!".
    static Ref<TDataRecord> _new(Tv8Context* AContext, const String& AClassName, Tv8Handle AObject,
                                 const Ref<TDataClassJS>& ADataClass);

    // The hidden field accessors. Reads outside the field list (or the detail relations) give
    // undefined; writes there raise "Index %d is out of range.". A read answers the stored
    // value itself, which the script's string or number is made from without a copy.
    static const Variant& _get_value_by_index(Tv8Context*, TDataRecord* ARecord,
                                              std::int32_t AIndex);
    // Stores through the record's public setter (status, old values, changed flags, events).
    static void _set_value_by_index(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex,
                                    const Variant& AValue, std::int32_t AVarType);
    // Stores without touching status, old values or changed flags; only the after-change events
    // of the record and its list fire.
    static void _internal_set_value_by_index(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex,
                                             const Variant& AValue, std::int32_t AVarType);
    static Ref<TDataRecord> _get_lookup_value(Tv8Context*, TDataRecord* ARecord,
                                              std::int32_t AIndex);
    static void _set_lookup_value(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex,
                                  const Ref<TDataRecord>& ALookupRecord);
    static Ref<TDataRecords> _get_details(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex);

    // "getField": a text is looked up by name ignoring case, anything else is a position; none
    // outside the field list.
    static Ref<TDataRecordFieldJS> _field_get(Tv8Context* AContext, TDataRecord* ARecord,
                                              const Variant& AFieldIndexOrName);

    static void DescribeScript(TClassTemplateT<TDataRecord>& c);
};

// "__records".
class TDataRecordsJS {
  public:
    // Script `new` of a list class: the list of the data class made by its list factory. No
    // right is checked. Without a data class: the assertion "Cannot create %s records object
    // because Data Class parameter is missing!".
    static Ref<TDataRecords> _new(Tv8Context* AContext, const String& AClassName, Tv8Handle AObject,
                                  const Ref<TDataClassJS>& ADataClass);
    // Sorts with the script's comparison (its integer result), firing the sort events.
    static Ref<TDataRecords> _sort(Tv8Context*, TDataRecords* AList, const Ref<Tv8Callable>& AF);
    // Orders the list so that each record follows the records the script function gives for it.
    static Ref<TDataRecords> _topological_sort(Tv8Context*, TDataRecords* AList,
                                               const Ref<Tv8Callable>& AF);

    static void DescribeScript(TClassTemplateT<TDataRecords>& c);
};

// "__record_array".
class TDataRecordsArrayJS {
  public:
    static void DescribeScript(TClassTemplateT<TDataRecordsArray>& c);
};

// "__record_field": one field of one record, made only by "getField".
class TDataRecordFieldJS : public Tv8BoundObject {
    QZ_CLASSINFO(TDataRecordFieldJS)
  public:
    // The field definition belongs to the record's field list; AFieldIndex must lie in it.
    TDataRecordFieldJS(const Ref<TDataRecord>& ARecord, std::int32_t AFieldIndex);
    ~TDataRecordFieldJS() override;

    TDataRecord* Record() const { return _record.get(); }
    std::int32_t FieldIndex() const { return _fieldIndex; }
    TClassField* Field() const { return _field; }

    // A lookup field reads as the record it refers to; any other as its stored value.
    Variant GetValue() const;
    // A lookup field takes a record object as its reference and anything else as its raw value;
    // any other field refuses a native object ("Invalid parameter! Cannot set record object as
    // field value for non-lookup field %s.") and stores anything else.
    void SetValue(const Variant& AValue);

    static void DescribeScript(TClassTemplateT<TDataRecordFieldJS>& c);

  private:
    Ref<TDataRecord> _record;
    std::int32_t _fieldIndex;
    TClassField* _field;  // not owned
};

// "__record_row": one row of a result set, made by indexed reading of a "__record_data".
class TDataRowJS : public Tv8BoundObject {
    QZ_CLASSINFO(TDataRowJS)
  public:
    TDataRowJS(const Ref<TData>& AData, std::int32_t ARecordIndex);
    ~TDataRowJS() override;

    static void DescribeScript(TClassTemplateT<TDataRowJS>& c);

  private:
    Ref<TData> fData;
    std::int32_t fRecordIndex;
};

// "__record_data".
class TDataJS {
  public:
    static void DescribeScript(TClassTemplateT<TData>& c);
};

}  // namespace qz
