// The script class "__field": one field of a "__class" (a data class under an optional alias),
// possibly reached through a chain of lookup fields (its parent fields), and optionally carrying
// an aggregate word. Generated data-class modules make one per field; the query builder turns
// them into the column, source and alias texts of its clauses (ScriptQueries.md beside this file
// gives those texts).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

class TClassField;
class TDataClass;
class TDataClassJS;

class TClassFieldJS : public Tv8BoundObject {
    QZ_CLASSINFO(TClassFieldJS)
  public:
    // Script `new __field(dataClass, fieldIndex, fieldSource, fieldName, fieldJSname, parent)`,
    // and a seventh argument, the alias, which `as(alias)` of a field passes (undeclared).
    // The index names a field of the normalized fields of the class it belongs to: the class of
    // the parent's lookup when the parent is a lookup field, else the `__class` object's class;
    // -1 makes the all-fields pseudo field (no definition). Another index outside the list fails
    // the assertion "Cannot find data class field at position %d in the data class %s. Check data
    // class JavaScript generation.!". A parent that is a lookup not by reference is refused: its
    // sub-fields are not columns of any joined table.
    static Ref<TClassFieldJS> _new(Tv8Context* AContext, const String& AClassName,
                                   Tv8Handle AObject, const Ref<TDataClassJS>& ADataClass,
                                   std::int32_t AFieldIndex, const String& ASource,
                                   const String& AName, const String& AJSName,
                                   const Ref<TClassFieldJS>& AParent, const String& AAlias);

    // A field object made natively (the SQL texts' tests, the query builder's copies).
    static Ref<TClassFieldJS> Create(Tv8Context* AContext, TDataClassJS* ADataClass,
                                     TClassField* AField, std::int32_t AFieldIndex,
                                     const String& ASource, const String& AName,
                                     const String& AJSName, const String& AAlias,
                                     TClassFieldJS* AParent);

    TClassField* Field() const { return _field; }
    std::int32_t FieldIndex() const { return _fieldIndex; }
    TDataClassJS* DataClassJS() const { return _jsDataClass.get(); }
    TClassFieldJS* ParentField() const { return _jsParentField.get(); }
    const String& Source() const { return _source; }
    const String& Name() const { return _name; }
    const String& JSName() const { return _jsName; }
    const String& Alias() const { return _alias; }
    const String& Aggregate() const { return _aggregate; }

    // ---- SQL texts (the parent chain followed recursively) ----
    // The table part the chain starts from: for a field with a parent, the parent's; else the
    // class prefix (with AForceClassAlias the class's alias or else its name, without it the
    // alias alone; "_" after it when not empty) followed by the source.
    String sql_SourceRoot(bool AForceClassAlias) const;
    // The parent's path, "_" and the name; the name without a parent.
    String sql_FieldPath() const;
    // sql_SourceRoot, then for a field with a parent "_", the parent's path, "_" and the source.
    String sql_Source(bool AForceClassAlias) const;
    // The alias; else the parent's sql_AliasOrName, "_" and the name; else the name.
    String sql_AliasOrName() const;
    // The parent's sql_AliasOrName, "_" and the name; the name without a parent.
    String sql_Name() const;
    const String& sql_Alias() const { return _alias; }
    const String& sql_Aggregate() const { return _aggregate; }
    // Names along the chain: "_"-joined aliases-or-names, "."-joined aliases-or-script names,
    // "/"-joined labels.
    String FullName() const;
    String FullNameJS() const;
    String FullLabel() const;
    // The `__class` object of the first field of the chain, and its data class.
    TDataClassJS* RootDataClassJS() const;
    TDataClass* RootDataClass() const;

    // The same field with an aggregate word ("COUNT", "MAX", ...), a new object of the context.
    Ref<TClassFieldJS> WithAggregate(Tv8Context* AContext, const String& AAggregate) const;

    // The script face ("__field", a row of the export table).
    static void DescribeScript(TClassTemplateT<TClassFieldJS>& c);

  private:
    TClassField* _field = nullptr;  // owned by the class's normalized fields
    std::int32_t _fieldIndex = -1;
    // Counted: a field object a script keeps may outlive the class object it was made from.
    Ref<TDataClassJS> _jsDataClass;
    String _source, _name, _jsName, _alias, _aggregate;
    Ref<TClassFieldJS> _jsParentField;
};

}  // namespace qz
