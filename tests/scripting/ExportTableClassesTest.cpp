// The client's export table: the 77 classes with their indexes and bases in order, the member
// order, the refusals of static-only and server-made classes, the classes whose members arrive
// later, the constants, the collection declarations, the asynchronous members and the globals.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Scripting/ExportTable.h"
#include "Client/Scripting/ScriptRefusals.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"
#include "tests/scripting/ScriptingTestSupport.h"

namespace qz {
namespace {

// One expected class. Its position in kRows is part of the expectation, as the index the class
// must have in the engine. A null base means that the script prototype sits directly on
// Object.prototype.
struct TRow {
    const char16_t* name;
    const char16_t* native;
    const char16_t* base;
};

// The classes whose constructor always refuses, with their messages ("%s": the script class).
const std::pair<const char16_t*, const char16_t*> kRefusals[] = {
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

// The class table: script name, native class, base.
const TRow kRows[] = {
    {u"Quorvane", u"TQuorvaneJS", nullptr},
    {u"Session", u"TSessionJS", nullptr},
    {u"SessionContext", u"TSessionContextJS", nullptr},
    {u"__grantee", u"TGrantee", u"__record"},
    {u"__grantees", u"TGrantees", u"__records"},
    {u"Note", u"TRemark", nullptr},
    {u"Notes", u"TRemarks", nullptr},
    {u"__class", u"TDataClassJS", nullptr},
    {u"__field", u"TClassFieldJS", nullptr},
    {u"__record_row", u"TDataRowJS", nullptr},
    {u"__record_data", u"TData", nullptr},
    {u"__record", u"TDataRecord", nullptr},
    {u"__records", u"TDataRecords", nullptr},
    {u"__record_array", u"TDataRecordsArray", nullptr},
    {u"__record_field", u"TDataRecordFieldJS", nullptr},
    {u"__log", u"TLogChange", u"__record"},
    {u"__logs", u"TLogChanges", u"__records"},
    {u"AttributeValue", u"TUIAttributeValue", nullptr},
    {u"DesignPropertyValue", u"TUIDesignPropertyValue", u"AttributeValue"},
    {u"AttributeValues", u"TUIAttributeValues", nullptr},
    {u"Attribute", u"TUIAttribute", nullptr},
    {u"AttributePanel", u"TUIAttributePanel", u"Attribute"},
    {u"AttributeHorizontalSplit", u"TUIAttributeHorizontalSplit", u"Attribute"},
    {u"AttributeSheet", u"TUIAttributeSheet", u"Attribute"},
    {u"AttributeSpace", u"TUIAttributeSpace", u"Attribute"},
    {u"AttributeButton", u"TUIAttributeButton", u"Attribute"},
    {u"AttributeImage", u"TUIAttributeImage", u"Attribute"},
    {u"Attributes", u"TUIAttributes", nullptr},
    {u"AttributeCommand", u"TUIAttributeCommand", nullptr},
    {u"DocumentFile", u"TDocumentFile", nullptr},
    {u"DocumentFiles", u"TDocumentFiles", nullptr},
    {u"TransactionScope", u"TTransactionScopeJS", nullptr},
    {u"__query", u"TQuery", nullptr},
    {u"QueryParameter", u"TQueryParameter", nullptr},
    {u"Parameter", u"TParameter", nullptr},
    {u"Sorting", u"TSortingItem", nullptr},
    {u"Grouping", u"TGroupingItem", nullptr},
    {u"Summary", u"TSummaryItem", nullptr},
    {u"Filter", u"TFiltering", nullptr},
    {u"__app", u"TApplication", u"__record"},
    {u"__apps", u"TApplications", u"__records"},
    {u"AppArguments", u"TApplicationArguments", nullptr},
    {u"Command", u"TCommand", nullptr},
    {u"Library", u"TLibraryJS", nullptr},
    {u"LibraryMethod", u"TLibraryMethodJS", nullptr},
    {u"UI", u"TUIManager", nullptr},
    {u"UISession", u"TUISession", nullptr},
    {u"UINavigation", u"TUINavigation", nullptr},
    {u"UINavigationNode", u"TUINavigationNode", nullptr},
    {u"UINavigationNodes", u"TUINavigationNodes", nullptr},
    {u"UIToolbar", u"TUIToolbar", nullptr},
    {u"UIMainMenu", u"TUIMainMenu", nullptr},
    {u"UIMessages", u"TUIMessages", nullptr},
    {u"UIStatus", u"TUIStatusBar", nullptr},
    {u"__View", u"TUIView", nullptr},
    {u"__TopmostView", u"TUITopmostView", u"__View"},
    {u"Margins", u"TUIMargins", nullptr},
    {u"Font", u"TUIFont", nullptr},
    {u"FontStyle", u"TUIFontStyle", nullptr},
    {u"OS", u"TOSJS", nullptr},
    {u"Environment", u"TEnvJS", nullptr},
    {u"LocalStorage", u"TLocalStorageJS", nullptr},
    {u"SessionStorage", u"TSessionStorageJS", nullptr},
    {u"__path", u"TPathJS", nullptr},
    {u"__file", u"TFileJS", nullptr},
    {u"Zip", u"TZipJS", nullptr},
    {u"Management", u"TManagementJS", nullptr},
    {u"Storages", u"TDataClassStorages", nullptr},
    {u"Storage", u"TDataClassStorage", nullptr},
    {u"DataStorage", u"TDataStorage", nullptr},
    {u"FileStorage", u"TFileStorage", nullptr},
    {u"Timer", u"TTimerJS", nullptr},
    {u"Generator", u"TSystemGenerator", nullptr},
    {u"Generators", u"TSystemGenerators", nullptr},
    {u"Right", u"TRightJS", nullptr},
    {u"__recordRight", u"TDataRecordRightJS", nullptr},
    {u"ObjectLocalization", u"TObjectLocalizationJS", nullptr},
};

// The members registered asynchronous: the only ones, each ending in "Async".
const std::set<String> kAsync = {
    u"execAsync",    u"moveAsync",          u"copyAsync",   u"deleteAsync",
    u"readAsync",    u"readTextAsync",      u"writeAsync",  u"addAsync",
    u"extractAsync", u"extractAllAsync",    u"zipDirAsync", u"deflateAsync",
    u"inflateAsync", u"saveAsync",          u"selectAsync", u"selectDistinctAsync",
    u"schemaAsync",  u"__runOnServerAsync", u"callAsync",
};

// Gives each test its own engine with the whole table exported. The context is made by the first
// Run, so tests that only look at the class templates go without one, and the export always comes
// before it.
class ExportTableClasses : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        // Has to happen while the engine has no context: afterwards ExportClasses throws
        // EAssertionFailed, as the last test of this file shows.
        ExportClasses(*engine);
    }
    void TearDown() override {
        // The context was made by the engine and is released first.
        context.reset();
        engine.reset();
    }
    // Runs the code as the body of an arrow function and returns its result as text. The code
    // therefore needs its own "return", and its const and class names end with the call. "return
    // 1" is evaluated as "String((() => {return 1})())" and gives "1"; without a return the answer
    // is "undefined". An exception the code does not catch leaves through Eval.
    String Run(const String& code) {
        // Later calls in the same test share this context, so anything a script puts on globalThis
        // stays visible to them.
        if (!context) {
            test::MakeAppsFolder();
            context = engine->NewContext(false, {});
        }
        return context->Eval(u"/x/table.js", u"String((() => {" + code + u"})())").text;
    }

    // Declared before the context, so that destruction in reverse order also drops the context
    // first.
    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
};

// Ties each row to one template by four ways: its name, its index, its place in the engine's list
// and its native name. The base is then read from the script side, through the prototype chain.
TEST_F(ExportTableClasses, TheSeventySevenClassesTakeTheirRowsAndBases) {
    ASSERT_EQ(std::size(kRows), 77u);
    // Stops the test on a mismatch, because the loop uses positions of kRows to index the engine's
    // list and would read past its end if that were shorter.
    ASSERT_EQ(engine->_classes.size(), 77u);
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const TRow& row = kRows[i];
        TClassTemplate* c = engine->GetClass(row.name);
        // An assertion rather than an expectation, since the lines below dereference the template.
        ASSERT_NE(c, nullptr) << StringToUtf8(row.name);
        EXPECT_EQ(c->_index, static_cast<std::int32_t>(i)) << StringToUtf8(row.name);
        EXPECT_EQ(engine->_classes[i].get(), c) << StringToUtf8(row.name);
        EXPECT_EQ(c->_impl_name, row.native) << StringToUtf8(row.name);
        // The search by native name must lead back to the same template, so no two rows can share
        // a native class.
        EXPECT_EQ(engine->GetClassByImplName(row.native), c) << StringToUtf8(row.name);
        // A null base turns into the empty text, which is also what the script returns when the
        // parent prototype is Object.prototype. For __grantee the script returns "__record", for
        // Quorvane "".
        const String base = row.base ? row.base : u"";
        EXPECT_EQ(Run(u"const p = Object.getPrototypeOf(" + String(row.name) +
                      u".prototype); return p === Object.prototype ? '' : p.constructor.name"),
                  base)
            << StringToUtf8(row.name);
    }
}

// Checks the refusals in three passes: six full texts written out by hand, then each class listed
// in kRefusals, then the library's own table against that list.
TEST_F(ExportTableClasses, StaticOnlyAndServerMadeClassesRefuseNewWithTheirMessage) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Quorvane", u"Cannot create instance of Quorvane class. Use its static members instead."},
        {u"UIStatus", u"Cannot create UIStatus on its own. Use ui.status instead."},
        {u"OS", u"Cannot create \"os\" object on its own. os has only static members."},
        {u"Environment",
         u"Cannot create \"Environment\" object on its own. Environment has only static members."},
        {u"__record_row", u"Cannot create DataRow in javascript.."},
        {u"LibraryMethod",
         u"Cannot create LibraryFunction on its own. Use Library.getFuntion(\"name\") instead."},
    };
    // These constructions pass arguments, the later ones pass none, so the refusal is seen not to
    // depend on them. The answer also carries the constructor's name, which pins the exception as
    // a plain Error and not a TypeError or another subclass.
    for (const auto& c : cases)
        EXPECT_EQ(Run(u"try { new " + String(c.first) +
                      u"(1, 'two'); return 'made'; }"
                      u" catch (e) { return e.constructor.name + ': ' + e.message; }"),
                  u"Error: " + String(c.second))
            << StringToUtf8(c.first);
    // Every one of the 32 refuses, with its own message.
    std::size_t refusing = 0;
    for (const TRow& row : kRows) {
        const char16_t* message = nullptr;
        // The names are compared as String, by their text; comparing the two pointers would
        // compare addresses of literals in different tables.
        for (const auto& refusal : kRefusals)
            if (String(refusal.first) == row.name) message = refusal.second;
        // A class outside kRefusals is left out here; whether it can be constructed is not this
        // test's question.
        if (!message) continue;
        ++refusing;
        // Only the message of Quorvane holds a "%s", so "instance of %s class" is expected as
        // "instance of Quorvane class"; the other texts pass through the replacement unchanged.
        EXPECT_EQ(Run(u"try { new " + String(row.name) +
                      u"(); return 'made'; }"
                      u" catch (e) { return e.message; }"),
                  ReplaceAllText(message, u"%s", row.name))
            << StringToUtf8(row.name);
    }
    // The loop goes by kRows, so a refusal whose name matches no row would be passed over in
    // silence. The count catches that, as well as a name listed twice in place of another.
    EXPECT_EQ(refusing, 32u);
    // The library's own table gives the same text for the classes it refuses itself.
    for (const auto& refusal : kRefusals) {
        // A null answer means that this table has no text for the class, and the pair is skipped.
        // Agreement is required only where both have one.
        if (const char16_t* own = RefusalOf(refusal.first)) {
            EXPECT_EQ(String(own), String(refusal.second)) << StringToUtf8(refusal.first);
        }
    }
}

TEST_F(ExportTableClasses, NoClassRefusesConstructionForWantOfItsMembers) {
    // A class that waits for its members and has no refusal of its own would refuse every
    // construction, and every class deriving from it, with "<name> is not available yet".
    for (const TRow& row : kRows) {
        const String name = row.name;
        // Any other outcome is accepted, 'made' as well as a refusal or a complaint about missing
        // arguments; only the one phrase is searched for.
        const String answer =
            Run(u"try { new " + name + u"(); return 'made'; } catch (e) { return e.message; }");
        EXPECT_EQ(answer.find(u"is not available yet"), String::npos) << StringToUtf8(name);
        // Classes whose names begin with two underscores get the direct construction only and are
        // not tried as a base for a script class.
        if (name.rfind(u"__", 0) == 0) continue;
        // The message would carry the name of the class being constructed, so it is searched for
        // with "Mine" and not with the base's name. The class lives inside the function that Run
        // wraps around the code, which lets each row declare a Mine of its own in the shared
        // context.
        EXPECT_EQ(Run(u"class Mine extends " + name +
                      u" {}; try { new Mine(); return 'made'; } catch (e) { return e.message; }")
                      .find(u"Mine is not available yet"),
                  String::npos)
            << StringToUtf8(name);
    }
}

// Checks the constants twice: their values as a script sees them, and the text that declares two
// of them for TypeScript.
TEST_F(ExportTableClasses, TheConstantsAreLinuxSeparators) {
    EXPECT_EQ(Run(u"return [__path.delimiter, __path.separator, "
                  u"DocumentFile.folderSeparator].join(' ')"),
              u": / /");
    // The whole list is compared, so an additional line or another order fails as well.
    TClassTemplate* path = engine->GetClass(u"__path");
    EXPECT_EQ(path->_additiona_type_defines,
              (std::vector<String>{u"static readonly delimiter: string",
                                   u"static readonly separator: string"}));
}

TEST_F(ExportTableClasses, SixListClassesDeclareTheArrayMethodsOfTheirElements) {
    // Each case names the list class, the element type to be written in its declarations and the
    // method names handed to the generator as its second argument. The element is a name for the
    // declarations and need not be a registered class: __apps uses "App", while the class in kRows
    // is "__app".
    const std::tuple<const char16_t*, const char16_t*, std::vector<String>> cases[] = {
        {u"Storages", u"Storage", {u"findRecursive", u"forEachRecursive"}},
        {u"__records", u"__record", {u"findRecursive", u"forEachRecursive"}},
        {u"__grantees", u"__grantee", {u"add", u"findRecursive", u"forEachRecursive"}},
        {u"Attributes", u"Attribute", {}},
        {u"DocumentFiles", u"DocumentFile", {u"add"}},
        {u"__apps", u"App", {}},
    };
    for (const auto& [list, element, leftOut] : cases) {
        // The expected lines come from the generator itself. The test thus fixes which element and
        // which names each class was declared with, not the wording of the lines.
        const std::vector<String> lines =
            JSGenerate_ClassArrayManipulationMethodsTypeDefines(element, leftOut);
        // Without this, a generator that returned nothing would agree with a class that declares
        // nothing, and the comparison would pass.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(engine->GetClass(list)->_additiona_type_defines, lines) << StringToUtf8(list);
    }
    // Notes is no list class: its one type text goes with its indexed access.
    EXPECT_EQ(engine->GetClass(u"Notes")->_additiona_type_defines,
              std::vector<String>{u"readonly length: number"});
}

TEST_F(ExportTableClasses, OnlyTheListedMembersAreAsynchronous) {
    // Holds "Class.member" for instance functions and "Class::member" for static ones, so a class
    // with both kinds under one name counts twice.
    std::set<String> registered;
    for (const Ref<TClassTemplate>& c : engine->_classes) {
        for (const auto& f : c->_functions) {
            if (f->_async) registered.insert(c->_name + u"." + f->_name);
            // Works in both directions: an asynchronous function missing from kAsync fails, and so
            // does a synchronous one whose name is listed there. The class plays no part, so a
            // listed name must be asynchronous wherever it is registered.
            EXPECT_EQ(f->_async, kAsync.count(f->_name) > 0)
                << StringToUtf8(c->_name) << "." << StringToUtf8(f->_name);
        }
        for (const auto& f : c->_static_functions) {
            if (f->_async) registered.insert(c->_name + u"::" + f->_name);
            EXPECT_EQ(f->_async, kAsync.count(f->_name) > 0)
                << StringToUtf8(c->_name) << "." << StringToUtf8(f->_name);
        }
    }
    // The asynchronous members of the classes that have their members ("::" for static ones): OS
    // (1), __file (9), Zip (6), __app (__runOnServerAsync), __record (saveAsync), __class (3),
    // __query (2) and __View (callAsync).
    EXPECT_EQ(registered.size(), 24u);
    // Names the 8 members outside OS, __file and Zip. The other 16 (1 + 9 + 6) are covered by the
    // total of 24 and the check by name above.
    for (const char16_t* member :
         {u"__app::__runOnServerAsync", u"__record.saveAsync", u"__class.selectAsync",
          u"__class.selectDistinctAsync", u"__class.schemaAsync", u"__query.selectAsync",
          u"__query.selectDistinctAsync", u"__View.callAsync"})
        EXPECT_EQ(registered.count(member), 1u) << StringToUtf8(member);
}

TEST_F(ExportTableClasses, TheGlobalsOfEveryContext) {
    // Looked up through globalThis, where a missing name gives "undefined" in the joined text
    // instead of a ReferenceError that would hide the other results.
    EXPECT_EQ(Run(u"return ['sendMessage', 'executeSQL', 'executeSQLProcedure', 'restartServer', "
                  u"'endSession'].map(n => typeof globalThis[n]).join()"),
              u"function,function,function,function,function");
    // A class is a constructor function to JavaScript, hence "function" for these as well.
    EXPECT_EQ(Run(u"return [Session, __record, ObjectLocalization, Quorvane].map(c => typeof "
                  u"c).join()"),
              u"function,function,function,function");
    // The same globals seen from the native side: the engine must find its own registration by
    // name, too.
    for (const char16_t* name : {u"sendMessage", u"executeSQL", u"endSession"})
        ASSERT_NE(engine->GetFunction(name), nullptr) << StringToUtf8(name);
    // The product object's members as registered.
    TClassTemplate* q = engine->GetClass(u"Quorvane");
    // Collected in registration order and compared as a list, so a new, missing or moved static
    // member of Quorvane has to be reflected here. The properties below are held to the same rule.
    std::vector<String> statics;
    for (const auto& f : q->_static_functions) statics.push_back(f->_name);
    EXPECT_EQ(statics, (std::vector<String>{u"downloadModule", u"loadModule", u"downloadDataClass",
                                            u"logInfo", u"logWarning", u"logError", u"openAI"}));
    std::vector<String> properties;
    for (const auto& p : q->_static_properties) properties.push_back(p->_name);
    EXPECT_EQ(properties, (std::vector<String>{u"rootDir", u"jsHighPriority", u"safeMode"}));
}

// Stands outside the fixture, whose SetUp exports the classes at once; here the context has to
// exist before the first export.
TEST(ExportTableOrder, AfterAContextNothingIsRegistered) {
    auto engine = Make<Tv8Engine>();
    test::MakeAppsFolder();
    std::unique_ptr<Tv8Context> context = engine->NewContext(false, {});
    try {
        ExportClasses(*engine);
        // Reached only if the export went through. An exception of another type is not caught
        // below and fails the test, too.
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        // The text is searched for within the message, which may hold more than this sentence.
        EXPECT_NE(e.Message().find(u"Cannot export classes to JS after Context is created."),
                  String::npos);
    }
    // The refusal must come before the first class is registered, so that the engine is not left
    // with part of the table.
    EXPECT_TRUE(engine->_classes.empty());
    // Released ahead of the engine that made it, in the same order as in the fixture's TearDown.
    context.reset();
}

}  // namespace
}  // namespace qz
