#include "Client/Scripting/WaitingScriptClasses.h"

#include <map>
#include <memory>

#include "Client/Session/JSGenerate.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TWaitingScriptObject, Tv8Object);

namespace {

struct TRefusal {
    const char16_t* scriptName;
    const char16_t* message;
};

// The classes whose constructor always refuses, with their messages ("%s": the script class).
const TRefusal kRefusals[] = {
    {u"Quorvane", u"Cannot create instance of %s class. Use its static members instead."},
    {u"OS", u"Cannot create \"os\" object on its own. os has only static members."},
    {u"__path", u"Cannot create Path object. Use Path's static members instead."},
    {u"Environment",
     u"Cannot create \"Environment\" object on its own. Environment has only static members."},
    {u"Management",
     u"Cannot create \"Management\" object on its own. Management has only static members."},
    {u"Storages",
     u"Cannot create \"Storages\" object on its own. Use Management.Storages instead."},
    {u"Storage", u"Cannot create \"Storage\" object on its own. Use Management.Storages instead."},
    {u"DataStorage",
     u"Cannot create \"DataStorage\" object on its own. Use Storage.DataStorage instead."},
    {u"FileStorage",
     u"Cannot create \"FileStorage\" object on its own. Use Storage.FileStorage instead."},
    {u"Generator",
     u"Cannot create \"Generator\" object on its own. Use Management.Generators instead."},
    {u"Generators",
     u"Cannot create \"Generators\" object on its own. Use Management.Generators instead."},
    {u"LibraryMethod",
     u"Cannot create LibraryFunction on its own. Use Library.getFuntion(\"name\") instead."},
    {u"Note", u"Cannot create Remark on its own. Use record.remarks.add(\"remark text\") instead."},
    {u"Notes", u"Cannot create Remarks on its own. Use record.remarks instead."},
    {u"__record_field", u"Cannot create record field in javascript. Fields are read only."},
    {u"__record_row", u"Cannot create DataRow in javascript.."},
    {u"__record_data", u"Cannot create Data object in javascript."},
    {u"__log", u"Cannot create LogChange in javascript! Use record.changes property."},
    {u"__logs", u"Cannot create LogChanges in javascript! Use record.changes property."},
    {u"__grantee", u"Cannot create Grantee. Use Grantee Management App."},
    {u"__grantees", u"Cannot create Grantees. Use Grantee Management App."},
    {u"__query",
     u"Cannot create Query object on its own. Use SomeClass.query() or SomeClass.select() method "
     u"instead."},
    {u"UI", u"Cannot create ui object. ui is a static class."},
    {u"UISession", u"Cannot create UISession object. Use ui.sessions instead."},
    {u"UINavigation", u"Cannot create UINavigation object. Use ui.navigation instead."},
    {u"UINavigationNode",
     u"Cannot create UINavigationNode object. Use ui.navigation.node instead."},
    {u"UINavigationNodes",
     u"Cannot create UINavigationNodes object. Use ui.navigation.node.nodes instead."},
    {u"UIToolbar", u"Cannot create UIToolbar on its own. Use ui.Toolbar instead."},
    {u"UIMainMenu", u"Cannot create UIMainMenu on its own. Use ui.mainMenu instead."},
    {u"UIMessages", u"Cannot create UIMessages on its own. Use ui.messages instead."},
    {u"UIStatus", u"Cannot create UIStatus on its own. Use ui.status instead."},
    {u"__recordRight", u"Cannot create RecordRight on its own. Use record.rights instead."},
};

// The native class behind each waiting script class.
struct TWaiting {
    const char16_t* scriptName;
    const char16_t* nativeName;
};

const TWaiting kWaiting[] = {
    {u"Note", u"TRemark"},
    {u"Notes", u"TRemarks"},
    {u"DocumentFile", u"TDocumentFile"},
    {u"DocumentFiles", u"TDocumentFiles"},
    {u"Command", u"TCommand"},
    {u"Library", u"TLibraryJS"},
    {u"LibraryMethod", u"TLibraryMethodJS"},
    {u"UI", u"TUIManager"},
    {u"UISession", u"TUISession"},
    {u"UINavigation", u"TUINavigation"},
    {u"UINavigationNode", u"TUINavigationNode"},
    {u"UINavigationNodes", u"TUINavigationNodes"},
    {u"UIToolbar", u"TUIToolbar"},
    {u"UIMainMenu", u"TUIMainMenu"},
    {u"UIMessages", u"TUIMessages"},
    {u"UIStatus", u"TUIStatusBar"},
    {u"__View", u"TUIView"},
    {u"__TopmostView", u"TUITopmostView"},
    {u"Margins", u"TUIMargins"},
    {u"Font", u"TUIFont"},
    {u"FontStyle", u"TUIFontStyle"},
    {u"OS", u"TOSJS"},
    {u"Environment", u"TEnvJS"},
    {u"__path", u"TPathJS"},
    {u"__file", u"TFileJS"},
    {u"Zip", u"TZipJS"},
    {u"Management", u"TManagementJS"},
    {u"Storages", u"TDataClassStorages"},
    {u"Storage", u"TDataClassStorage"},
    {u"DataStorage", u"TDataStorage"},
    {u"FileStorage", u"TFileStorage"},
    {u"Generator", u"TSystemGenerator"},
    {u"Generators", u"TSystemGenerators"},
};

// One class information per waiting class, named after its native class and kept for the
// process, so each script class has its own native key in the engine's registry.
const ClassInfo& WaitingClassInfo(const String& scriptName) {
    static std::map<String, std::unique_ptr<ClassInfo>> infos;
    auto hit = infos.find(scriptName);
    if (hit != infos.end()) return *hit->second;
    for (const TWaiting& w : kWaiting)
        if (scriptName == w.scriptName)
            return *infos
                        .emplace(scriptName, std::make_unique<ClassInfo>(
                                                 w.nativeName, &Tv8Object::StaticClassInfo()))
                        .first->second;
    AssertFailed(u"\"" + scriptName + u"\" is no waiting script class", __FILE__, __LINE__);
}

// The list classes that declare the array methods of their elements, and the methods left out.
struct TCollection {
    const char16_t* scriptName;
    const char16_t* element;
    std::vector<String> leftOut;
};

const TCollection kCollections[] = {
    {u"Storages", u"Storage", {u"findRecursive", u"forEachRecursive"}},
    {u"__records", u"__record", {u"findRecursive", u"forEachRecursive"}},
    {u"__grantees", u"__grantee", {u"add", u"findRecursive", u"forEachRecursive"}},
    {u"Attributes", u"Attribute", {}},
    {u"DocumentFiles", u"DocumentFile", {u"add"}},
};

void DescribeWaiting(TClassTemplateT<TWaitingScriptObject>& c) {
    const String name = c._name;
    if (const char16_t* refusal = RefusalOf(name)) {
        const String message = refusal;
        c.NewWith<>([message](Tv8Context*, const String& className,
                              Tv8Handle) -> Ref<TWaitingScriptObject> {
            throw Exception(Format(message, {className}));
        });
    } else {
        c.NewWith<>(
            [](Tv8Context*, const String& className, Tv8Handle) -> Ref<TWaitingScriptObject> {
                throw Exception(Format(u"%s is not available yet", {className}));
            });
    }
    if (name == u"__path") {
        // The platform's separators: Linux paths (a list delimiter ":", a folder separator "/").
        c.Const(u"delimiter", u":").TypeDefine(u"static readonly delimiter: string");
        c.Const(u"separator", u"/").TypeDefine(u"static readonly separator: string");
    } else if (name == u"DocumentFile") {
        c.Const(u"folderSeparator", u"/").TypeDefine(u"static readonly folderSeparator: string");
    }
    for (const TCollection& list : kCollections)
        if (name == list.scriptName)
            c.TypeDefines(
                JSGenerate_ClassArrayManipulationMethodsTypeDefines(list.element, list.leftOut));
}

}  // namespace

void TWaitingScriptObject::DescribeScript(TClassTemplateT<TWaitingScriptObject>& c) {
    DescribeWaiting(c);
}

const char16_t* RefusalOf(const String& scriptName) {
    for (const TRefusal& r : kRefusals)
        if (scriptName == r.scriptName) return r.message;
    return nullptr;
}

TExportClass ExportWaiting(const char16_t* scriptName, const char16_t* base) {
    return {scriptName, &WaitingClassInfo(scriptName), base,
            [](Tv8Engine& engine, const String& name) -> TClassTemplate& {
                Ref<TClassTemplateT<TWaitingScriptObject>> t =
                    Make<TClassTemplateT<TWaitingScriptObject>>(&engine, name);
                const ClassInfo& info = WaitingClassInfo(name);
                t->_impl_name = info.Name;
                engine.RegisterClass(t.get(), &info);
                return *t;  // the engine's class list holds it
            },
            [](TClassTemplate& c) {
                DescribeWaiting(static_cast<TClassTemplateT<TWaitingScriptObject>&>(c));
            }};
}

}  // namespace qz
