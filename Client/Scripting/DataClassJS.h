// The script class "__class": a data class under an optional alias, as a script names it (the
// generated module of every data class makes one for its class, the query builder more). Its
// constructor is here; its members arrive with the script classes of records and queries.
//
// Main thread only.
#pragma once

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

class TDataClass;

class TDataClassJS : public Tv8BoundObject {
    QZ_CLASSINFO(TDataClassJS)
  public:
    ~TDataClassJS() override;

    // Finds the data class by database name among the current session's data classes, else a
    // temporary class whose script name is that name; neither: the assertion "Cannot create %s
    // record object because Data Class cannot be found. Data Class index is incorect. Please,
    // check JavaScript generation.!". Without a parent the data class is bound to the context
    // and the new object becomes its script class instance.
    static Ref<TDataClassJS> _new(Tv8Context* AContext, const String& AClassName, Tv8Handle AObject,
                                  const String& ADBName, const String& AJSName,
                                  const String& AAlias, const Ref<TDataClassJS>& AParent);

    // A class object made natively, bound to no context (the query builder's texts need only
    // the names). ADataClass may be null.
    static Ref<TDataClassJS> Create(TDataClass* ADataClass, TDataClassJS* AParent,
                                    const String& ADBName, const String& AJSName,
                                    const String& AAlias);

    TDataClass* DataClass() const { return _data_class.get(); }
    TDataClassJS* ParentDataClassJS() const { return _parent_js_data_class; }
    const String& Name() const { return _name; }
    const String& NameJS() const { return _jsName; }
    const String& Alias() const { return _alias; }

    // SQL texts: the name, the alias, the alias and "_" (empty without alias), the alias or else
    // the name, and that with "_" after it (empty when it is empty).
    const String& sql_Name() const { return _name; }
    const String& sql_Alias() const { return _alias; }
    String sql_AliasPrefix() const { return _alias.empty() ? String() : _alias + u"_"; }
    String sql_AliasOrName() const { return _alias.empty() ? _name : _alias; }
    String sql_AliasOrNamePrefix() const {
        const String s = sql_AliasOrName();
        return s.empty() ? String() : s + u"_";
    }

    static void DescribeScript(TClassTemplateT<TDataClassJS>& c);

  private:
    Ref<TDataClass> _data_class;
    TDataClassJS* _parent_js_data_class = nullptr;  // not owned
    String _name, _jsName, _alias;
};

}  // namespace qz
