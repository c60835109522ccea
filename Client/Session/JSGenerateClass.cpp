/*
 * Builds the script module of one data class by filling template sections and joining them.
 * JSGenerate_Class makes a writer for a single call, and its Write settles the base names, then
 * lets applications, fields and details append to separate text buffers, and joins these in module
 * order at the end. The buffers are needed because one field adds to several classes of the
 * module, and because imports are discovered along the way yet must stand first. A last pass
 * replaces the placeholders still in the joined text. Section texts and their split forms are
 * shared by all calls; the other working state belongs to one writer.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFields.h"

namespace qz {

namespace {

constexpr std::string_view kClassModule = "script/ClassModule.tmpl";
constexpr StringView kCrLf = u"\r\n";

// The sections of the module template, looked up once for the run: a module takes some hundred.
namespace tmpl {
// clang-format off
enum TId {
    // Each value is the index of its name in kNames, so both lists must keep the same order. T23b
    // takes a place of its own, which makes T24 index 24 rather than 23.
    T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14, T15, T16,
    T17, T18, T19, T20, T21, T22, T23, T23b, T24, T25, T26, T27, T28, T29, T30, T31,
    // Must stay last: it equals the number of sections, 32, and sizes the arrays indexed by TId.
    kCount
};
// clang-format on
const char* const kNames[kCount] = {"T1",  "T2",  "T3",  "T4",  "T5",  "T6",  "T7",  "T8",
                                    "T9",  "T10", "T11", "T12", "T13", "T14", "T15", "T16",
                                    "T17", "T18", "T19", "T20", "T21", "T22", "T23", "T23b",
                                    "T24", "T25", "T26", "T27", "T28", "T29", "T30", "T31"};
}  // namespace tmpl

// The text of one section. The first call resolves all sections together and keeps only pointers,
// so the strings ScriptTemplate refers to have to stay in place for the run. Initialization of a
// local static is thread-safe, so concurrent first calls are fine.
const String& T(tmpl::TId ASection) {
    static const std::array<const String*, tmpl::kCount> sections = [] {
        std::array<const String*, tmpl::kCount> all{};
        for (int i = 0; i < tmpl::kCount; ++i)
            all[i] = &ScriptTemplate(kClassModule, tmpl::kNames[i]);
        return all;
    }();
    return *sections[ASection];
}

// Appends the section with the steps applied as AppendReplaced applies them. Each section is
// split at its placeholders once for the run, at its first use; every use of a section names
// the same placeholders in the same order.
void Fill(String& AOut, tmpl::TId ASection, std::initializer_list<TTextReplacement> ASteps) {
    // A once_flag can be neither copied nor moved, so flag and result sit together in a static
    // array, one element for each section.
    struct TCompiledSection {
        std::once_flag once;
        std::unique_ptr<TCompiledTemplate> compiled;
    };
    static std::array<TCompiledSection, tmpl::kCount> sections;
    TCompiledSection& section = sections[ASection];
    // Concurrent first uses of a section wait here until one of them has split it. If that one
    // throws, the flag stays unset and the next use tries again.
    std::call_once(section.once, [&] {
        std::vector<StringView> placeholders;
        for (const TTextReplacement& step : ASteps) placeholders.push_back(step.from);
        section.compiled = std::make_unique<TCompiledTemplate>(T(ASection), placeholders);
    });
    constexpr std::size_t kMostSteps = 8;
    // Has to precede the loop below, which writes to values without checking the bound. The
    // longest list here is the seven steps of _AddFieldAccessor.
    QZ_ASSERT(ASteps.size() <= kMostSteps, u"Too many placeholders for one template section");
    StringView values[kMostSteps];
    std::size_t i = 0;
    for (const TTextReplacement& step : ASteps) {
        const StringView placeholder = section.compiled->Placeholder(i);
        // Values are matched to placeholders by position, so a caller with another order would put
        // text in the wrong place. Comparing the addresses first spares the text comparison when
        // the same literal comes again.
        QZ_ASSERT(step.from.data() == placeholder.data() || step.from == placeholder,
                  u"A template section is filled with other placeholders than before");
        values[i++] = step.to;
    }
    section.compiled->AppendTo(AOut, values, i);
}

bool ContainsText(const std::vector<String>& AList, StringView AValue) {
    return std::any_of(AList.begin(), AList.end(),
                       [&](const String& s) { return SameText(s, AValue); });
}

// Compares exactly because script names are case-sensitive: a hard-coded "name" does not hold back
// the accessor of a field "Name".
bool ContainsExact(const std::vector<String>& AList, StringView AValue) {
    return std::find(AList.begin(), AList.end(), AValue) != AList.end();
}

// System columns the server maintains itself: never written from a script.
bool IsServerMaintained(const TClassField& AField) {
    // The name alone is not enough: a field called CDAT that is not a system field is not caught
    // by this test.
    static const char16_t* const kNames[] = {u"CDAT", u"MDAT", u"RHASH", u"MAJOR", u"MINOR"};
    if (!AField.IsSystem()) return false;
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char16_t* n) { return SameText(AField.GetName(), n); });
}

// The working state of one call.
class TClassModuleWriter {
  public:
    // Uses ADataClass at once, so it must not be null. The class is kept as a plain pointer and
    // the callback as a reference; both have to outlive the writer.
    TClassModuleWriter(IDataClass* ADataClass, bool AsModule, bool ADependencyFromCache,
                       const JSGenerate_ClassTypeDefines_ErrorCallback& AErrorCallback)
        : fDataClass(ADataClass),
          fAsModule(AsModule),
          fFromCache(ADependencyFromCache),
          fErrorCallback(AErrorCallback),
          fJSName(ADataClass->GetJSName()),
          fName(ADataClass->GetName()) {}

    // To be called once per writer: the buffers are only appended to, so a second call would write
    // the fields twice.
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
    // Whether ASpecifier is imported for the first time (and from now on known).
    bool FirstImport(const String& ASpecifier);
    void WriteField(std::int32_t AIndex, TClassField& AField);
    void WriteDetails();
    void AppendHeader(String& AText, StringView AClass, StringView ABase) const;

    IDataClass* fDataClass;
    bool fAsModule;
    bool fFromCache;
    const JSGenerate_ClassTypeDefines_ErrorCallback& fErrorCallback;
    String fJSName;
    String fName;

    // Script names that get no instance accessor. Complete only after steps 1 and 4 of Write, so
    // fields must not be written earlier.
    std::vector<String> AHardCodedFields;
    String ADependenciesImports;
    // The prefix in each specifier keeps the two kinds apart: a class and an application both
    // named "Order" are held as "class:Order" and "quorvane:Order".
    std::vector<String> ADependenciesImportsProssesed;
    // Script names of the dependencies already looked at, including those that gave no property.
    std::vector<String> ADependenciesProccessed;
    // The number of details written so far, which is also the index of the next one.
    std::int32_t idx = 0;
    String AJsDataClass_FieldAccessors;
    String AJsDataClassLookupField_FieldAccessors;
    // Goes into the record class, despite being about the data class: T8 for each field, T17 for
    // each detail.
    String AJsRecordClass_DataClass_FieldAccessors;
    String AJsRecordClass_FieldAccessors;
    String AJsRecordClass_Details;
    String AJsRecordClass_EditorApp;
    String AJsRecordClass_SearchApp;
    // Filled for system classes only; it stays empty for others, whose applications are imported
    // instead.
    String AJsRecordClass_Initialize;
};

bool TClassModuleWriter::FirstImport(const String& ASpecifier) {
    if (ContainsText(ADependenciesImportsProssesed, ASpecifier)) return false;
    ADependenciesImportsProssesed.push_back(ASpecifier);
    return true;
}

// A class that refers to itself, as by a lookup to its own records, needs no import since the
// module declares it. That test comes first, so the specifier is not recorded either.
void TClassModuleWriter::_AddDependencyClass(const String& AJSClass) {
    if (AJSClass == fJSName || !FirstImport(u"class:" + AJSClass)) return;
    Fill(ADependenciesImports, fFromCache ? tmpl::T28 : tmpl::T27, {{u"{JSCLASS}", AJSClass}});
    ADependenciesImports += kCrLf;
}

// The full name decides whether the import is new, while the script uses the short one:
// "sales.Orders" is recorded as "quorvane:sales.Orders" and fills {APPCLASS} with "Orders".
void TClassModuleWriter::_AddDependencyApp(const String& AApp) {
    if (AApp == fJSName || !FirstImport(u"quorvane:" + AApp)) return;
    const String appClass = _getAppClassName(AApp);
    Fill(ADependenciesImports, fFromCache ? tmpl::T30 : tmpl::T29,
         {{u"{APPCLASS}", appClass}, {u"{APP}", AApp}});
    ADependenciesImports += kCrLf;
}

// Fills the same section twice with the same field data; only the expressions for the data class
// and the parent differ between the two objects.
void TClassModuleWriter::_AddFieldAccessor(std::int32_t AFieldIndex, const String& AFieldSource,
                                           const String& AFieldName, const String& AFieldJSName,
                                           const String& AFieldClass) {
    const String index = IntToStr(AFieldIndex);
    auto append = [&](String& AOut, StringView ADataClassExpr, StringView AParentExpr) {
        Fill(AOut, tmpl::T31,
             {{u"FieldDataClass", ADataClassExpr},
              {u"FieldIndex", index},
              {u"FieldSource", AFieldSource},
              {u"FieldName", AFieldName},
              {u"FieldJSName", AFieldJSName},
              {u"FieldClass", AFieldClass},
              {u"FieldParent", AParentExpr}});
    };
    // On the data-class object the field belongs to the object itself and has no parent. On a
    // lookup field the data class is one step away, and the lookup field becomes the parent.
    append(AJsDataClass_FieldAccessors, u"this", u"undefined");
    append(AJsDataClassLookupField_FieldAccessors, u"this.dataClass", u"this");
}

// Writes the field objects for every field passed in, then the instance accessors unless the
// record base class defines the name. AIndex must be the position in the normalized list, as the
// generated code finds the value by it.
void TClassModuleWriter::WriteField(std::int32_t AIndex, TClassField& AField) {
    const String jsName = AField.GetJavaScriptName();
    Fill(AJsRecordClass_DataClass_FieldAccessors, tmpl::T8, {{u"FieldJSName", jsName}});

    // One condition is enough to leave out the second section of each pair below (T10, T13 or
    // T14).
    const bool readOnly =
        AField.GetReadOnly() || AField.GetLevel() > 0 || IsServerMaintained(AField);

    IDataClass* lookupClass = nullptr;
    if (AField.IsLookup()) {
        TClassFieldLookupDefinition* lookup = AField.GetLookUp();
        lookupClass = lookup->GetDataClassObject();
        // Without a callback the missing class goes unreported, but either way the field is still
        // written.
        if (!lookupClass && fErrorCallback)
            fErrorCallback(2,
                           u"Lookup field's " + fJSName + u"." + jsName + u" DataClass " +
                               lookup->GetDataClass() + u" does not exist in the system!",
                           Variant(), 5);
    }
    // The field object names a class of the other module, hence the import: a lookup to "Customer"
    // uses "Customer__LookupField".
    if (lookupClass) {
        const String lookupJSName = lookupClass->GetJSName();
        _AddDependencyClass(lookupJSName);
        _AddFieldAccessor(AIndex, AField.GetSource(), AField.GetName(), jsName,
                          lookupJSName + u"__LookupField");
    } else {
        // Also reached by a lookup whose class is missing, so that the module does not name a
        // class it cannot import.
        _AddFieldAccessor(AIndex, AField.GetSource(), AField.GetName(), jsName, u"__Field");
    }

    // Only the instance accessors are skipped; the field objects above are already written.
    if (ContainsExact(AHardCodedFields, jsName)) return;

    const String index = IntToStr(AIndex);
    const String rawType = DataTypeToVarTypeJSText(AField.GetDataType());
    auto fill = [&](tmpl::TId ATemplate) {
        Fill(AJsRecordClass_FieldAccessors, ATemplate,
             {{u"FieldIndex", index}, {u"FieldJSName", jsName}, {u"FieldType", rawType}});
    };
    // Asks the field and not lookupClass, so a lookup whose class is missing keeps its lookup
    // accessor.
    if (AField.IsLookup()) {
        fill(tmpl::T9);
        if (!readOnly) {
            fill(tmpl::T10);
            AJsRecordClass_FieldAccessors += kCrLf;
        }
    } else if (AField.GetDataType() == dtBoolean) {
        // The pairs are interleaved: T11 goes with T13 for Booleans, T12 with T14 for the other
        // types.
        fill(tmpl::T11);
        if (!readOnly) fill(tmpl::T13);
    } else {
        fill(tmpl::T12);
        if (!readOnly) fill(tmpl::T14);
    }
}

// Gives each master-detail dependency a part in three buffers: T15 for the record, T16 for the
// data-class object and T17 for the record's data-class fields. Dependencies of other types add
// nothing.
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
        // Recorded before the tests below, so only the first dependency of a name is considered,
        // whatever its type.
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
        const String index = IntToStr(idx);
        Fill(AJsRecordClass_Details, tmpl::T15,
             {{u"{DEPENDENCY}", dependencyJSName}, {u"{INDEX}", index}});
        const String detailName = detailClass->GetName();
        Fill(AJsDataClass_FieldAccessors, tmpl::T16,
             {{u"{CLASS}", detailName},
              {u"{JSCLASS}", detailJSName},
              {u"{DEPENDENCY}", dependencyJSName}});
        Fill(AJsRecordClass_DataClass_FieldAccessors, tmpl::T17,
             {{u"{DEPENDENCY}", dependencyJSName}});
        _AddDependencyClass(detailJSName);
        // Counts written details only, so the indexes have no gaps: if the second of three details
        // has no class, the others get 0 and 1.
        ++idx;
    }
}

// The names may hold placeholders, which the last step of Write resolves. For a class "Order"
// without a base, "{JSCLASS}s" and "{JSBASE}s" end as "export class Orders extends __Records {".
void TClassModuleWriter::AppendHeader(String& AText, StringView AClass, StringView ABase) const {
    AText.append(fAsModule ? u"export class " : u"class ");
    AText.append(AClass);
    AText.append(u" extends ");
    AText.append(ABase);
    AText.append(u" { \n");
}

// Steps 1 to 8 collect, 9 to 11 join and 12 substitutes. The joining must come after all
// collecting, since bases, applications, lookups and details can each still add an import.
String TClassModuleWriter::Write(const String& AExtraClassesScript) {
    // 1. Names the record base classes define already.
    const auto& map = HardCodedClassFieldsMap();
    auto entry = map.find(fJSName);
    if (entry != map.end()) AHardCodedFields = entry->second;
    // Added for every class. Names that the map entry already holds appear twice, which is
    // harmless because the list is only searched.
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
        // A base "Document" makes the module extend Document, Document__Class and
        // Document__LookupField, all reached through one import. The implementation name stays
        // "__record".
        const String baseJSName = base->GetJSName();
        ABaseClassJSName = baseJSName;
        ABaseClass_DatClassJSName = baseJSName + u"__Class";
        ABaseLookupDatClassName = baseJSName + u"__LookupField";
        _AddDependencyClass(baseJSName);
    }

    // 4. System classes take the native record classes of the script API.
    if (fName == u"SYS$APP") {
        // Runs after the base class is taken, so these names win over it. The import of the base,
        // if there was one, stays in the text.
        ABaseClassJSName = u"__App";
        ABaseClass_DatClassJSName = u"__Class";
        ABaseLookupDatClassName = u"__Field";
        ABaseClassImplementationJSName = u"__app";
        AHardCodedFields.push_back(u"name");
    }
    if (fName == u"SYS$GRANTEE" || fName == u"SYS$DSGRANTEE") {
        // Only the record class and its implementation change; the data-class and lookup bases
        // remain as set above.
        ABaseClassJSName = u"__Grantee";
        ABaseClassImplementationJSName = u"__grantee";
    }
    // Comparing from position 0 is valid for any length, so a NAME shorter than four characters is
    // just unequal.
    if (fName.compare(0, 4, u"LOG$") == 0) {
        ABaseClassJSName = u"__log";
        ABaseClassImplementationJSName = u"__log";
    }

    // 5. Attribute layout.
    const String layoutCode =
        ReplaceAllText(fDataClass->GetAttributesLayoutCode(), kCrLf, u"\r\n\t\t");
    // Without layout code, ALayoutCode and the helper stay empty: T1 takes the place of T3, and
    // {LAYOUT} is replaced by nothing in step 12.
    String ALayoutCode, AJsDataClassLayout, AJSClassHelperFunctions;
    if (layoutCode.empty()) {
        AJsDataClassLayout = T(tmpl::T1);
    } else {
        ALayoutCode = u"new Attributes(" + layoutCode + u")";
        Fill(AJSClassHelperFunctions, tmpl::T2, {{u"{JSCLASS}", fJSName}});
        Fill(AJsDataClassLayout, tmpl::T3, {{u"{LAYOUT}", ALayoutCode}});
    }

    // 6. Editor and search applications: system classes load them lazily in __initialize.
    const bool systemClass = fDataClass->IsSystemClass();
    // The keys of the init line are parameters because T21 and T22 use different placeholders, and
    // Fill demands the same ones at every use of a section.
    auto application = [&](const String& AApp, tmpl::TId ASystemPart, tmpl::TId APart,
                           tmpl::TId AInitLine, const char16_t* AAppKey, const char16_t* AClassKey,
                           String& APartText) {
        if (AApp.empty()) return;
        const String appClass = _getAppClassName(AApp);
        if (systemClass) {
            // No import is added here: the application's full name and class name go into the
            // initialize text instead.
            Fill(APartText, ASystemPart, {{u"{JSCLASS}", fJSName}});
            Fill(AJsRecordClass_Initialize, AInitLine, {{AAppKey, AApp}, {AClassKey, appClass}});
        } else {
            Fill(APartText, APart, {{u"{APPCLASS}", appClass}});
            _AddDependencyApp(AApp);
        }
    };
    application(fDataClass->EditorApp(), tmpl::T4, tmpl::T5, tmpl::T21, u"{EDITORAPP}",
                u"{EDITORCLASS}", AJsRecordClass_EditorApp);
    application(fDataClass->SearchApp(), tmpl::T6, tmpl::T7, tmpl::T22, u"{SEARCHAPP}",
                u"{SEARCHCLASS}", AJsRecordClass_SearchApp);

    // 7. Fields: the position in the normalized list is the records' value index.
    if (TClassFields* fields = fDataClass->GetNormalizedFields()) {
        const std::int32_t count = fields->Count();
        for (std::int32_t i = 0; i < count; ++i) {
            TClassField* field = fields->Get(i);
            // A skipped field still uses up its position: if the second of three fields has no
            // script name, the others keep indexes 0 and 2 and so still match the record's values.
            if (field && !field->GetJavaScriptName().empty()) WriteField(i, *field);
        }
    }

    // 8. Detail classes.
    WriteDetails();

    // 9. to 11. The module: the four classes between the imports and the registrations.
    const String script = fDataClass->GetScript();
    String text;
    const StringView classEnd = u"}\r\n";
    text.append(ADependenciesImports).append(kCrLf);
    text.append(AJSClassHelperFunctions).append(kCrLf);
    // The record class follows the data-class and lookup-field classes, and the list class comes
    // last.
    AppendHeader(text, u"{JSCLASS}__Class", u"{JSDATACLASSCLASS}");
    text.append(T(tmpl::T18)).append(AJsDataClassLayout).append(AJsDataClass_FieldAccessors);
    text.append(classEnd).append(kCrLf);
    AppendHeader(text, u"{JSCLASS}__LookupField", u"{JSLOOKUPBASE}");
    text.append(T(tmpl::T19)).append(AJsDataClassLookupField_FieldAccessors);
    text.append(classEnd).append(kCrLf);
    AppendHeader(text, u"{JSCLASS}", u"{JSBASE}");
    // The initialize lines have to fall between T23 and T23b; for a class that is not a system
    // class nothing stands between the two.
    text.append(T(tmpl::T20)).append(T(tmpl::T23)).append(AJsRecordClass_Initialize);
    text.append(T(tmpl::T23b)).append(AJsRecordClass_EditorApp).append(AJsRecordClass_SearchApp);
    text.append(AJsRecordClass_DataClass_FieldAccessors).append(AJsRecordClass_FieldAccessors);
    // The line feed keeps the closing brace out of a line comment that may end the class's own
    // script.
    text.append(AJsRecordClass_Details).append(script).append(u"\n");
    text.append(classEnd).append(kCrLf);
    AppendHeader(text, u"{JSCLASS}s", u"{JSBASE}s");
    // The brace follows this text directly, so the extra script must not end in an unfinished line
    // comment.
    text.append(T(tmpl::T24)).append(AExtraClassesScript);
    text.append(classEnd).append(kCrLf);
    text.append(T(tmpl::T25)).append(kCrLf);
    text.append(T(tmpl::T26)).append(kCrLf);

    // 12. Placeholders, in this order; they also reach the class's own script and layout.
    const String baseClass =
        ABaseClassJSName == u"__Record" ? String(u"undefined") : ABaseClassJSName;
    // Headers still need a real class to extend, so {JSBASE} keeps "__Record" while {BASECLASS}
    // and {ROOTCLASS} say "undefined" for it.
    const String rootClass =
        ARootClassJSName == u"__Record" ? String(u"undefined") : ARootClassJSName;
    String module;
    // The braces are part of each name, so {CLASS} does not match inside {JSCLASS} or {BASECLASS}.
    AppendReplaced(module, text,
                   {{u"{CLASS}", fName},
                    {u"{JSCLASS}", fJSName},
                    {u"{JSBASE}", ABaseClassJSName},
                    {u"{JSIMPLBASE}", ABaseClassImplementationJSName},
                    {u"{JSDATACLASSCLASS}", ABaseClass_DatClassJSName},
                    {u"{JSLOOKUPBASE}", ABaseLookupDatClassName},
                    {u"{BASECLASS}", baseClass},
                    {u"{ROOTCLASS}", rootClass},
                    {u"{LAYOUT}", ALayoutCode}});
    return module;
}

}  // namespace

const std::map<String, std::vector<String>>& HardCodedClassFieldsMap() {
    // Keyed by script name, not by NAME. A class without an entry gets just the common names that
    // Write adds.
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
    // "sales.Orders" gives "Orders" and "Orders" stays whole. With a dot at the very end, dot + 1
    // equals the length, for which substr gives an empty string.
    return dot == String::npos ? AApp : AApp.substr(dot + 1);
}

String JSGenerate_Class(IDataClass* ADataClass, bool AsModule, bool ADependencyFromCache,
                        const String& AExtraClassesScript,
                        const JSGenerate_ClassTypeDefines_ErrorCallback& AErrorCallback) {
    // Checked before the writer is made, because its constructor already calls the data class.
    QZ_ASSERT(ADataClass != nullptr, u"JSGenerate_Class needs a data class");
    TClassModuleWriter writer(ADataClass, AsModule, ADependencyFromCache, AErrorCallback);
    return writer.Write(AExtraClassesScript);
}

}  // namespace qz
