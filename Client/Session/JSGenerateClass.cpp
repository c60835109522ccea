#include <algorithm>
#include <string>

#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFields.h"

namespace qz {

namespace {

constexpr std::string_view kClassModule = "script/ClassModule.tmpl";
const String kCrLf = u"\r\n";

const String& T(std::string_view ASection) {
    return ScriptTemplate(kClassModule, ASection);
}

bool ContainsText(const std::vector<String>& AList, StringView AValue) {
    return std::any_of(AList.begin(), AList.end(),
                       [&](const String& s) { return SameText(s, AValue); });
}

bool ContainsExact(const std::vector<String>& AList, StringView AValue) {
    return std::find(AList.begin(), AList.end(), AValue) != AList.end();
}

// System columns the server maintains itself: never written from a script.
bool IsServerMaintained(const TClassField& AField) {
    static const char16_t* const kNames[] = {u"CDAT", u"MDAT", u"RHASH", u"MAJOR", u"MINOR"};
    if (!AField.IsSystem()) return false;
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char16_t* n) { return SameText(AField.GetName(), n); });
}

// The working state of one call.
class TClassModuleWriter {
  public:
    TClassModuleWriter(IDataClass* ADataClass, bool AsModule, bool ADependencyFromCache,
                       const JSGenerate_ClassTypeDefines_ErrorCallback& AErrorCallback)
        : fDataClass(ADataClass),
          fAsModule(AsModule),
          fFromCache(ADependencyFromCache),
          fErrorCallback(AErrorCallback),
          fJSName(ADataClass->GetJSName()),
          fName(ADataClass->GetName()) {}

    String Write(const String& AExtraClassesScript);

  private:
    // Import of another data class / of an application module, written once per specifier and
    // never for the class itself.
    void _AddDependencyClass(const String& AJSClass);
    void _AddDependencyApp(const String& AApp);
    // The field object of one field, for the data-class object and for the lookup-field object.
    void _AddFieldAccessor(std::int32_t AFieldIndex, const String& AFieldSource,
                           const String& AFieldName, const String& AFieldJSName,
                           const String& AFieldClass);
    void AddImport(const String& ASpecifier, const String& ALine);
    void WriteField(std::int32_t AIndex, TClassField& AField);
    void WriteDetails();
    String Header(const String& AClass, const String& ABase) const;

    IDataClass* fDataClass;
    bool fAsModule;
    bool fFromCache;
    const JSGenerate_ClassTypeDefines_ErrorCallback& fErrorCallback;
    String fJSName;
    String fName;

    std::vector<String> AHardCodedFields;
    String ADependenciesImports;
    std::vector<String> ADependenciesImportsProssesed;
    std::vector<String> ADependenciesProccessed;
    std::int32_t idx = 0;
    String AJsDataClass_FieldAccessors;
    String AJsDataClassLookupField_FieldAccessors;
    String AJsRecordClass_DataClass_FieldAccessors;
    String AJsRecordClass_FieldAccessors;
    String AJsRecordClass_Details;
    String AJsRecordClass_EditorApp;
    String AJsRecordClass_SearchApp;
    String AJsRecordClass_Initialize;
};

void TClassModuleWriter::AddImport(const String& ASpecifier, const String& ALine) {
    if (ContainsText(ADependenciesImportsProssesed, ASpecifier)) return;
    ADependenciesImportsProssesed.push_back(ASpecifier);
    ADependenciesImports += ALine + kCrLf;
}

void TClassModuleWriter::_AddDependencyClass(const String& AJSClass) {
    if (AJSClass == fJSName) return;
    AddImport(u"class:" + AJSClass,
              ReplaceAllText(T(fFromCache ? "T28" : "T27"), u"{JSCLASS}", AJSClass));
}

void TClassModuleWriter::_AddDependencyApp(const String& AApp) {
    if (AApp == fJSName) return;
    String line =
        ReplaceAllText(T(fFromCache ? "T30" : "T29"), u"{APPCLASS}", _getAppClassName(AApp));
    AddImport(u"quorvane:" + AApp, ReplaceAllText(line, u"{APP}", AApp));
}

void TClassModuleWriter::_AddFieldAccessor(std::int32_t AFieldIndex, const String& AFieldSource,
                                           const String& AFieldName, const String& AFieldJSName,
                                           const String& AFieldClass) {
    auto make = [&](StringView ADataClassExpr, StringView AParentExpr) {
        String text = ReplaceAllText(T("T31"), u"FieldDataClass", ADataClassExpr);
        text = ReplaceAllText(text, u"FieldIndex", Utf8ToString(std::to_string(AFieldIndex)));
        text = ReplaceAllText(text, u"FieldSource", AFieldSource);
        text = ReplaceAllText(text, u"FieldName", AFieldName);
        text = ReplaceAllText(text, u"FieldJSName", AFieldJSName);
        text = ReplaceAllText(text, u"FieldClass", AFieldClass);
        return ReplaceAllText(text, u"FieldParent", AParentExpr);
    };
    AJsDataClass_FieldAccessors += make(u"this", u"undefined");
    AJsDataClassLookupField_FieldAccessors += make(u"this.dataClass", u"this");
}

void TClassModuleWriter::WriteField(std::int32_t AIndex, TClassField& AField) {
    const String jsName = AField.GetJavaScriptName();
    AJsRecordClass_DataClass_FieldAccessors += ReplaceAllText(T("T8"), u"FieldJSName", jsName);

    const bool readOnly =
        AField.GetReadOnly() || AField.GetLevel() > 0 || IsServerMaintained(AField);

    IDataClass* lookupClass = nullptr;
    if (AField.IsLookup()) {
        TClassFieldLookupDefinition* lookup = AField.GetLookUp();
        lookupClass = lookup->GetDataClassObject();
        if (!lookupClass && fErrorCallback)
            fErrorCallback(2,
                           u"Lookup field's " + fJSName + u"." + jsName + u" DataClass " +
                               lookup->GetDataClass() + u" does not exist in the system!",
                           Variant(), 5);
    }
    if (lookupClass) {
        const String lookupJSName = lookupClass->GetJSName();
        _AddDependencyClass(lookupJSName);
        _AddFieldAccessor(AIndex, AField.GetSource(), AField.GetName(), jsName,
                          lookupJSName + u"__LookupField");
    } else {
        _AddFieldAccessor(AIndex, AField.GetSource(), AField.GetName(), jsName, u"__Field");
    }

    if (ContainsExact(AHardCodedFields, jsName)) return;

    const String index = Utf8ToString(std::to_string(AIndex));
    const String rawType = DataTypeToVarTypeJSText(AField.GetDataType());
    auto fill = [&](const String& ATemplate) {
        String text = ReplaceAllText(ATemplate, u"FieldIndex", index);
        text = ReplaceAllText(text, u"FieldJSName", jsName);
        return ReplaceAllText(text, u"FieldType", rawType);
    };
    if (AField.IsLookup()) {
        AJsRecordClass_FieldAccessors += fill(T("T9"));
        if (!readOnly) AJsRecordClass_FieldAccessors += fill(T("T10")) + kCrLf;
    } else if (AField.GetDataType() == dtBoolean) {
        AJsRecordClass_FieldAccessors += fill(T("T11"));
        if (!readOnly) AJsRecordClass_FieldAccessors += fill(T("T13"));
    } else {
        AJsRecordClass_FieldAccessors += fill(T("T12"));
        if (!readOnly) AJsRecordClass_FieldAccessors += fill(T("T14"));
    }
}

void TClassModuleWriter::WriteDetails() {
    if (!fDataClass->HasDetails()) return;
    Ref<IDataClassDependencies> dependencies = fDataClass->GetClassesDependOnMe();
    if (!dependencies) return;
    const std::int32_t count = dependencies->Count();
    for (std::int32_t i = 0; i < count; ++i) {
        Ref<IDataClassDependency> dependency = dependencies->Get(i);
        if (!dependency) continue;
        const String dependencyJSName = dependency->GetJSName();
        if (ContainsText(ADependenciesProccessed, dependencyJSName)) continue;
        ADependenciesProccessed.push_back(dependencyJSName);
        if (dependencyJSName.empty() || dependency->GetType() != MasterDetailDependency) continue;
        // A detail whose class is gone cannot give a class object; it gets no property rather
        // than a property that would fail on first use.
        Ref<IDataClass> detailClass = dependency->GetRefDataClassObject();
        if (!detailClass) {
            if (fErrorCallback)
                fErrorCallback(2,
                               u"Detail class " + dependency->GetRefDataClass() + u" of " +
                                   fJSName + u"." + dependencyJSName +
                                   u" does not exist in the system!",
                               Variant(), 5);
            continue;
        }
        const String detailJSName = detailClass->GetJSName();
        const String index = Utf8ToString(std::to_string(idx));
        String detail = ReplaceAllText(T("T15"), u"{DEPENDENCY}", dependencyJSName);
        AJsRecordClass_Details += ReplaceAllText(detail, u"{INDEX}", index);
        String member = ReplaceAllText(T("T16"), u"{CLASS}", detailClass->GetName());
        member = ReplaceAllText(member, u"{JSCLASS}", detailJSName);
        AJsDataClass_FieldAccessors += ReplaceAllText(member, u"{DEPENDENCY}", dependencyJSName);
        AJsRecordClass_DataClass_FieldAccessors +=
            ReplaceAllText(T("T17"), u"{DEPENDENCY}", dependencyJSName);
        _AddDependencyClass(detailJSName);
        ++idx;
    }
}

String TClassModuleWriter::Header(const String& AClass, const String& ABase) const {
    return String(fAsModule ? u"export class " : u"class ") + AClass + u" extends " + ABase +
           u" { \n";
}

String TClassModuleWriter::Write(const String& AExtraClassesScript) {
    // 1. Names the record base classes define already.
    const auto& map = HardCodedClassFieldsMap();
    auto entry = map.find(fJSName);
    if (entry != map.end()) AHardCodedFields = entry->second;
    for (const char16_t* name : {u"creator", u"owner", u"modifier", u"comment", u"versionCreator",
                                 u"versionDate", u"versionMajor", u"versionMinor"})
        AHardCodedFields.push_back(name);

    // 2. and 3. Root and base.
    Ref<IDataClass> root = fDataClass->GetRootClass();
    const String ARootClassJSName = root ? root->GetJSName() : String(u"__Record");
    String ABaseClassJSName = u"__Record";
    String ABaseClass_DatClassJSName = u"__Class";
    String ABaseLookupDatClassName = u"__Field";
    String ABaseClassImplementationJSName = u"__record";
    Ref<IDataClass> base = fDataClass->GetBaseClass();
    if (base) {
        const String baseJSName = base->GetJSName();
        ABaseClassJSName = baseJSName;
        ABaseClass_DatClassJSName = baseJSName + u"__Class";
        ABaseLookupDatClassName = baseJSName + u"__LookupField";
        _AddDependencyClass(baseJSName);
    }

    // 4. System classes take the native record classes of the script API.
    if (fName == u"SYS$APP") {
        ABaseClassJSName = u"__App";
        ABaseClass_DatClassJSName = u"__Class";
        ABaseLookupDatClassName = u"__Field";
        ABaseClassImplementationJSName = u"__app";
        AHardCodedFields.push_back(u"name");
    }
    if (fName == u"SYS$GRANTEE" || fName == u"SYS$DSGRANTEE") {
        ABaseClassJSName = u"__Grantee";
        ABaseClassImplementationJSName = u"__grantee";
    }
    if (fName.compare(0, 4, u"LOG$") == 0) {
        ABaseClassJSName = u"__log";
        ABaseClassImplementationJSName = u"__log";
    }

    // 5. Attribute layout.
    const String layoutCode =
        ReplaceAllText(fDataClass->GetAttributesLayoutCode(), kCrLf, u"\r\n\t\t");
    String ALayoutCode, AJsDataClassLayout, AJSClassHelperFunctions;
    if (layoutCode.empty()) {
        AJsDataClassLayout = T("T1");
    } else {
        ALayoutCode = u"new Attributes(" + layoutCode + u")";
        AJSClassHelperFunctions = ReplaceAllText(T("T2"), u"{JSCLASS}", fJSName);
        AJsDataClassLayout = ReplaceAllText(T("T3"), u"{LAYOUT}", ALayoutCode);
    }

    // 6. Editor and search applications: system classes load them lazily in __initialize.
    const bool systemClass = fDataClass->IsSystemClass();
    auto application = [&](const String& AApp, const char* ASystemPart, const char* APart,
                           const char* AInitLine, const char16_t* AAppKey,
                           const char16_t* AClassKey, String& APartText) {
        if (AApp.empty()) return;
        if (systemClass) {
            APartText = ReplaceAllText(T(ASystemPart), u"{JSCLASS}", fJSName);
            String line = ReplaceAllText(T(AInitLine), AAppKey, AApp);
            AJsRecordClass_Initialize += ReplaceAllText(line, AClassKey, _getAppClassName(AApp));
        } else {
            APartText = ReplaceAllText(T(APart), u"{APPCLASS}", _getAppClassName(AApp));
            _AddDependencyApp(AApp);
        }
    };
    application(fDataClass->EditorApp(), "T4", "T5", "T21", u"{EDITORAPP}", u"{EDITORCLASS}",
                AJsRecordClass_EditorApp);
    application(fDataClass->SearchApp(), "T6", "T7", "T22", u"{SEARCHAPP}", u"{SEARCHCLASS}",
                AJsRecordClass_SearchApp);

    // 7. Fields: the position in the normalized list is the records' value index.
    if (TClassFields* fields = fDataClass->GetNormalizedFields()) {
        const std::int32_t count = fields->Count();
        for (std::int32_t i = 0; i < count; ++i) {
            TClassField* field = fields->Get(i);
            if (field && !field->GetJavaScriptName().empty()) WriteField(i, *field);
        }
    }

    // 8. Detail classes.
    WriteDetails();

    // 9. and 10. The four classes.
    const String AJsDataClass = Header(u"{JSCLASS}__Class", u"{JSDATACLASSCLASS}") + T("T18") +
                                AJsDataClassLayout + AJsDataClass_FieldAccessors + u"}" + kCrLf;
    const String AJsDataClassLookupField = Header(u"{JSCLASS}__LookupField", u"{JSLOOKUPBASE}") +
                                           T("T19") + AJsDataClassLookupField_FieldAccessors +
                                           u"}" + kCrLf;
    const String AJsRecordClass =
        Header(u"{JSCLASS}", u"{JSBASE}") + T("T20") + T("T23") + AJsRecordClass_Initialize +
        T("T23b") + AJsRecordClass_EditorApp + AJsRecordClass_SearchApp +
        AJsRecordClass_DataClass_FieldAccessors + AJsRecordClass_FieldAccessors +
        AJsRecordClass_Details + fDataClass->GetScript() + u"\n" + u"}" + kCrLf;
    const String AJsRecordsClass =
        Header(u"{JSCLASS}s", u"{JSBASE}s") + T("T24") + AExtraClassesScript + u"}" + kCrLf;

    // 11. The module.
    String text = ADependenciesImports + kCrLf + AJSClassHelperFunctions + kCrLf + AJsDataClass +
                  kCrLf + AJsDataClassLookupField + kCrLf + AJsRecordClass + kCrLf +
                  AJsRecordsClass + kCrLf + T("T25") + kCrLf + T("T26") + kCrLf;

    // 12. Placeholders, in this order; they also reach the class's own script and layout.
    text = ReplaceAllText(text, u"{CLASS}", fName);
    text = ReplaceAllText(text, u"{JSCLASS}", fJSName);
    text = ReplaceAllText(text, u"{JSBASE}", ABaseClassJSName);
    text = ReplaceAllText(text, u"{JSIMPLBASE}", ABaseClassImplementationJSName);
    text = ReplaceAllText(text, u"{JSDATACLASSCLASS}", ABaseClass_DatClassJSName);
    text = ReplaceAllText(text, u"{JSLOOKUPBASE}", ABaseLookupDatClassName);
    text =
        ReplaceAllText(text, u"{BASECLASS}",
                       ABaseClassJSName == u"__Record" ? String(u"undefined") : ABaseClassJSName);
    text =
        ReplaceAllText(text, u"{ROOTCLASS}",
                       ARootClassJSName == u"__Record" ? String(u"undefined") : ARootClassJSName);
    return ReplaceAllText(text, u"{LAYOUT}", ALayoutCode);
}

}  // namespace

const std::map<String, std::vector<String>>& HardCodedClassFieldsMap() {
    static const std::map<String, std::vector<String>> map = {
        {u"App",
         {u"id", u"name", u"label", u"creator", u"createdOn", u"owner", u"modifier", u"modifiedOn",
          u"comment", u"versionCreator", u"versionDate", u"versionMajor", u"versionMinor", u"icon",
          u"base"}},
    };
    return map;
}

String _getAppClassName(const String& AApp) {
    const std::size_t dot = AApp.rfind(u'.');
    return dot == String::npos ? AApp : AApp.substr(dot + 1);
}

String JSGenerate_Class(IDataClass* ADataClass, bool AsModule, bool ADependencyFromCache,
                        const String& AExtraClassesScript,
                        const JSGenerate_ClassTypeDefines_ErrorCallback& AErrorCallback) {
    QZ_ASSERT(ADataClass != nullptr, u"JSGenerate_Class needs a data class");
    TClassModuleWriter writer(ADataClass, AsModule, ADependencyFromCache, AErrorCallback);
    return writer.Write(AExtraClassesScript);
}

}  // namespace qz
