// The persisted definition of one data class: name, script name and category, fields, indices,
// SQL texts, access-monitoring period, rights catalogues, the applications that edit and search
// its records and the class that logs its changes. Files and cached definitions hold it in the
// XML form (ClassDefinitionFormat.md).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Serialization/QzPersistent.h"
#include "Common/Model/ClassDefinitionSQLs.h"
#include "Common/Model/ClassFields.h"
#include "Common/Model/ClassIndex.h"
#include "Common/Model/RightInfos.h"

namespace qz {

// A dependency of a class on another through one of its lookup fields.
struct TDataClassDependance {
    TDependencyType Type = LookupDependency;
    String SrcField;  // the lookup field
    String RefClass;  // the looked-up class
    String RefField;  // the lookup's key field
};

class TClassDefinition : public TQzPersistent {
    QZ_CLASSINFO(TClassDefinition)
  public:
    TClassDefinition();
    ~TClassDefinition() override;

    // Published, in order, all always written: category, name, jsName, fields, indices, sql,
    // accessMonitoringPeriod (default 0), rights, rightsAdditional, editorApp, searchApp,
    // logClass.
    static void Describe(ClassBuilder<TClassDefinition>& b);

    // From another definition: the name is stored directly (indices keep their names).
    void Assign(const TPersistent* ASource) override;
    // Nothing at all while the definition or an owner is being read; marking unmodified also
    // clears the marks of the fields and the indices.
    void SetIsModified(bool AValue) override;

    // Empties name and category, sets the period to 0 and clears the SQL texts; fields, indices,
    // catalogues and the other texts stay.
    void Clear();
    // One entry per LookUp field, in field order.
    std::vector<TDataClassDependance> Dependences() const;

    const String& GetCategory() const { return fCategory; }
    const String& GetName() const { return fName; }
    const String& GetJavaScriptName() const { return fJavaScriptName; }
    TClassFields* GetFields() const { return fFields.get(); }
    TClassIndices* GetIndices() const { return fIndices.get(); }
    TClassDefinitionSQLs* GetSQL() const { return fSQL.get(); }
    std::int32_t GetAccessMonitoringPeriod() const { return fAccessMonitoringPeriod; }
    // A complete rights catalogue; when it holds rows the data class uses it instead of the one
    // it builds. Owned by the definition.
    TRightInfos* GetRights() const { return fRights.get(); }
    // Rights the class defines beyond the built-in ones. Owned by the definition.
    TRightInfos* GetRightsAdditional() const { return fRightsAdditional.get(); }
    const String& GetSearchApp() const { return fSearchApp; }
    const String& GetEditorApp() const { return fEditorApp; }
    const String& GetLogClass() const { return fLogClass; }

    void SetCategory(const String& AValue);
    // Renames the indices that carry the old name ("IX_" + old name without "SYS$" + "_"),
    // except while reading, and gives the name to the field list.
    void SetName(const String& AValue);
    void SetJavaScriptName(const String& AValue);
    void SetAccessMonitoringPeriod(std::int32_t AValue);
    void SetSearchApp(const String& AValue);
    void SetEditorApp(const String& AValue);
    void SetLogClass(const String& AValue);

    // The XML form: read with {soXML}, written with {soIgnoreDefaults, soIgnoreEmptyValues,
    // soXML}; the text form uses the written set both ways.
    void LoadFromFile(const String& AFileName);
    void LoadFromStream(TStream& AStream);
    void SaveToFile(const String& AFileName);
    void SaveToStream(TStream& AStream);
    void FromString(const String& AText);
    String ToString();
    using TQzPersistent::FromString;
    using TQzPersistent::LoadFromFile;
    using TQzPersistent::LoadFromStream;
    using TQzPersistent::SaveToFile;
    using TQzPersistent::SaveToStream;
    using TQzPersistent::ToString;

  private:
    String fCategory;
    String fName;
    std::unique_ptr<TClassFields> fFields;
    std::unique_ptr<TClassIndices> fIndices;
    std::int32_t fAccessMonitoringPeriod = 0;
    String fJavaScriptName;
    std::unique_ptr<TClassDefinitionSQLs> fSQL;
    Ref<TRightInfos> fRights;
    Ref<TRightInfos> fRightsAdditional;
    String fSearchApp;
    String fEditorApp;
    String fLogClass;
};

}  // namespace qz
