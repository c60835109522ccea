// The script classes of records: "__record" (a data record), "__records" (a record list),
// "__record_array" (a plain array of records), "__record_field" (one field of a record),
// "__record_row" and "__record_data" (a row and a whole tabular result set). The native record
// and list classes belong to the records layer and know nothing of scripts: their script face is
// declared here, by the describers below, one block per class.
//
// The generated class of every data class extends "__record" and reads and writes its fields only
// through the hidden accessors "__getV", "__setV", "__isetV", "__getL", "__setL" and "__getD",
// which take a position in the record's field list (RecordClassesJS.md gives the rules for
// positions outside it).
//
// Main thread only, like the records themselves.
#pragma once

#include <cstdint>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TDataRecord;
class TDataClassJS;
class TSession;
class ITransaction;

// The transaction that records and lists made by scripts join: the session's scope transaction
// while a TransactionScope holds it open, none otherwise (a fresh one is then used per request).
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

    // The hidden field accessors. Reads outside the field list give undefined; writes there
    // raise "Index %d is out of range.".
    static Variant _get_value_by_index(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex);
    // Stores through the record's public setter (status, old values, changed flags, events).
    static void _set_value_by_index(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex,
                                    const Variant& AValue, std::int32_t AVarType);
    // Stores without touching status, old values or changed flags; only the after-change events
    // of the record and its list fire.
    static void _internal_set_value_by_index(Tv8Context*, TDataRecord* ARecord, std::int32_t AIndex,
                                             const Variant& AValue, std::int32_t AVarType);

    static void DescribeScript(TClassTemplateT<TDataRecord>& c);
};

}  // namespace qz
