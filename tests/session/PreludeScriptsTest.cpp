/*
 * Checks the scripts that set up a session's script environment and the one that clears it away:
 * their exact texts, the order and names in which they are handed to an evaluator, and their
 * effect in Node. Fake data classes supply the name, JSName and system flag that the per-class
 * scripts are built from. The run tests pass a callback that records or throws instead of a script
 * engine. The behaviour tests put kStandIns first, since the prelude's classes extend the native
 * ones it supplies, and compare a log printed at the end.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Client/Session/JSGenerate.h"
#include "Client/Session/PreludeScripts.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Interfaces/IGenerator.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "tests/session/NodeRunner.h"
#include "tests/support/DataClassStub.h"

namespace qz {
namespace {

using testing_node::NodePath;
using testing_node::QuotedForScript;
using testing_node::RunNode;

// A data class as the prelude reads it: name, JSName and whether it is a system class.
class TFakeClass : public test::TDataClassStub {
  public:
    TFakeClass(String name, String jsName, bool system)
        : name_(std::move(name)), jsName_(std::move(jsName)), system_(system) {}

    String GetName() override { return name_; }
    String GetJSName() override { return jsName_; }
    String GetLabel() override { return name_; }
    std::int32_t GetType() override { return 1; }
    bool IsSystemClass() override { return system_; }

  private:
    String name_, jsName_;
    bool system_;
};

class TNoGenerators : public TInterfacedObject, public IGenerators {
  public:
    std::int32_t Count() override { return 0; }
    Ref<IGenerator> Get(std::int32_t) override { return nullptr; }
    Ref<IGenerator> GetByID(const String&) override { return nullptr; }
    Ref<IGenerator> GetByName(const String&) override { return nullptr; }
};

Ref<IDataClass> Cls(const char16_t* name, const char16_t* jsName, bool system) {
    return Make<TFakeClass>(name, jsName, system);
}

const String kOpen = u"(async ()=> {\n";
const String kClose = u"})()";

TEST(PreludeScripts, LiteralScriptsExactly) {
    // Names such as qu and io are assigned without a declaration, which makes them properties of
    // the global object. That works only in a script that is not in strict mode, so the text
    // cannot be evaluated as a module.
    EXPECT_EQ(PreludeScript_Aliases(),
              u"qu = Quorvane;\n"
              u"quorvane = Quorvane;\n"
              u"__qu = Quorvane;\n"
              u"os = OS;\n"
              u"env = Environment;\n"
              u"class IO {\n"
              u"  static file = __file;\n"
              u"  static File = __file;\n"
              u"  static path = __path;\n"
              u"  static Path = __path;\n"
              u"}\n"
              u"io = IO;\n"
              u"management = Management;\n"
              u"ui = UI;\n"
              u"L = localize;\n"
              u"i18n = localize;\n"
              u"generators = {};\n"
              u"\n");
    EXPECT_EQ(PreludeScript_ConverterAndSigner(),
              u"class Converter extends App {\n"
              u"  static get commands() { return []; }\n"
              u"}\n"
              u"class Signer extends App {\n"
              u"  static get commands() { return []; }\n"
              u"}\n"
              u"\n");
    // The import sits in an async function because a plain script cannot await at its top level.
    // Container is then put on globalThis, as the constant ends with that function.
    EXPECT_EQ(PreludeScript_Container(),
              u"(async()=>{ const {Container} = await import(`app:System.Container`); "
              u"globalThis.Container = Container; }) () \n");
}

TEST(PreludeScripts, ClassesBaseIsBaseTypesLiteralHelpersAndRegistrations) {
    // The text has four parts in a fixed order: base types, a literal of 11,854 characters, six
    // list helpers and the registrations. The first three are checked at the offset where the one
    // before ends, so the base must match first; the registrations are measured from the back.
    const String js = PreludeScript_ClassesBase();
    String base;
    JSGenerate_BaseTypes(base);
    ASSERT_EQ(js.substr(0, base.size()), base);
    const String registrations =
        u"__register_class_derived_from___class(\"\", \"__Class\", __Class);\n"
        u"__register_class_derived_from___record(\"\", \"__Record\", __Record);\n"
        u"__register_class_derived_from___app(\"\", \"__App\", __App);\n"
        u"__register_class_derived_from___grantee(\"\", \"__Grantee\", __Grantee);\n"
        u"__register_class_derived_from___query(\"\", \"__Query\", __Query);\n"
        u"\n";
    ASSERT_GE(js.size(), registrations.size());
    EXPECT_EQ(js.substr(js.size() - registrations.size()), registrations);

    // The literal part: 11,854 characters in 415 lines and one empty line.
    const String literalStart = u"class __Class extends __class {\n";
    ASSERT_EQ(js.substr(base.size(), literalStart.size()), literalStart);
    const String literal = js.substr(base.size(), 11854);
    EXPECT_EQ(literal.substr(literal.size() - 3), u"}\n\n");
    EXPECT_EQ(literal.find(u'\r'), String::npos);
    const std::vector<String> lines = SplitString(literal, u'\n');
    ASSERT_EQ(lines.size(), 417u);  // 415 lines, the empty line, and nothing after its LF
    struct LineCase {
        std::size_t number;  // 1-based
        const char16_t* text;
    };
    // Samples at line numbers counted from 1. Trailing blanks and the mix of space and tab belong
    // to the text, so an editor that trims whitespace in the literal would break the match.
    const LineCase cases[] = {
        {2, u"  #all = undefined;"},
        {11,
         u"    return new __Field(this.dataClass, this.fieldIndex, this.fieldSource, "
         u"this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);"},
        {90, u"  static async search(qry) { "},
        {96, u"  async edit() { "},
        {101, u"}"},
        {102, u"}"},
        {103, u"var __Records = __records;"},
        {118, u" \t   return false;"},
        {121, u" \t   return this.__commands;"},
        {124, u" \t   this.__commands = value;"},
        {127, u" \t   return [];"},
        {415, u"}"},
        {416, u""},
    };
    for (const LineCase& c : cases) EXPECT_EQ(lines[c.number - 1], c.text) << c.number;

    // The six list helpers between the literal and the registrations, each followed by a LF.
    String helpers;
    // Class name and the two children properties, in the order in which the helpers are written.
    // __grantees, __records and Storages have no children properties, so no recursive methods are
    // written for them.
    const char16_t* lists[][3] = {
        {u"__grantees", u"", u""},     {u"__records", u"", u""},
        {u"__apps", u"children", u""}, {u"DocumentFiles", u"files", u""},
        {u"Storages", u"", u""},       {u"Attributes", u"attributes", u"subattributes"}};
    for (auto& l : lists)
        helpers += JSGenerate_ClassArrayManipulationMethods(l[0], l[1], l[2], {}) + u"\n";
    // Equal sizes show that the four parts leave no room for other text between them.
    EXPECT_EQ(js.size(), base.size() + 11854 + helpers.size() + registrations.size());
    EXPECT_EQ(js.substr(base.size() + 11854, helpers.size()), helpers);
    EXPECT_NE(helpers.find(u"subattributes"), String::npos);
}

TEST(PreludeScripts, PerClassScriptsWithoutSystemClasses) {
    const TPreludeDataClasses none;
    // A list with only a user class must give the same texts as an empty one: such a class has no
    // import, no initialization and no clean-up line.
    const TPreludeDataClasses userOnly = {Cls(u"INVOICE", u"Invoice", false)};
    for (const TPreludeDataClasses* list : {&none, &userOnly}) {
        EXPECT_EQ(PreludeScript_ClassesInit(*list), u"(async ()=> {\n})()");
        EXPECT_EQ(PreludeScript_PostInit(*list), u"(async ()=> {\n})()");
        // The clean-up lines end in CR LF, whereas the prelude texts use LF alone, so a shared
        // line ending would break one of the comparisons.
        EXPECT_EQ(CleanupScript(*list),
                  u"localStorage = undefined;\r\nsessionStorage = undefined;\r\n"
                  u"generators = undefined;\r\n");
    }
}

TEST(PreludeScripts, PerClassScriptsFollowListOrderAndCleanupReversesIt) {
    const TPreludeDataClasses classes = {Cls(u"SYS$A", u"A", true), Cls(u"USER", u"User", false),
                                         Cls(u"SYS$B", u"B", true)};
    // Each import takes two names from the module, the JSName and the JSName with an s, and
    // publishes both on globalThis because the let bindings end with the function.
    EXPECT_EQ(PreludeScript_ClassesInit(classes),
              u"(async ()=> {\n"
              u"  let {A,As} = await import(\"class:A\");\n"
              u"  globalThis.A = A;\n"
              u"  globalThis.As = As;\n"
              u"  let {B,Bs} = await import(\"class:B\");\n"
              u"  globalThis.B = B;\n"
              u"  globalThis.Bs = Bs;\n"
              u"})()");
    EXPECT_EQ(PreludeScript_PostInit(classes),
              u"(async ()=> {\n"
              u"  await A.__initialize();\n"
              u"  await B.__initialize();\n"
              u"})()");
    // The three globals are cleared first, then B is handled before A, the reverse of the imports.
    // The typeof test matters because it answers 'undefined' for a name that does not exist, where
    // a plain use of the name would throw and stop the lines after it.
    EXPECT_EQ(CleanupScript(classes),
              u"localStorage = undefined;\r\n"
              u"sessionStorage = undefined;\r\n"
              u"generators = undefined;\r\n"
              u"if (typeof B === 'function') B.__uninitialize();\r\n"
              u"if (typeof A === 'function') A.__uninitialize();\r\n");
}

TEST(PreludeScripts, ClassWithoutJSNameStopsTheImports) {
    // A user class has no import line, yet its missing JSName raises the assertion just the same,
    // so the flag takes both values.
    for (bool system : {true, false}) {
        const TPreludeDataClasses classes = {Cls(u"SYS$A", u"A", true),
                                             Cls(u"NONAME", u"", system)};
        try {
            PreludeScript_ClassesInit(classes);
            ADD_FAILURE() << "no assertion";
        } catch (const EAssertionFailed& e) {
            EXPECT_NE(e.Message().find(u"Data class doesn't have JSName defined: NONAME"),
                      String::npos)
                << StringToUtf8(e.Message());
        }
    }
}

struct TEvaluation {
    String name, text;
};

TScriptFolders Folders() {
    // The first two folders end in a slash and the third does not; the expected script names, such
    // as /cache/Classes/$classesInit.js, have one slash at the join either way.
    return {u"/cache/", u"/cache/Apps/", u"/cache/Classes"};
}

TEST(PreludeScripts, RunEvaluatesSevenScriptsInOrderUnderTheirNames) {
    std::vector<TEvaluation> seen;
    const TPreludeDataClasses classes = {Cls(u"SYS$APP", u"App", true)};
    Ref<TNoGenerators> generators = Make<TNoGenerators>();
    RunPreludeScripts(Folders(), classes, generators.get(),
                      [&](const String& name, const String& text) {
                          seen.push_back({name, text});
                      });
    // Five scripts are named under Apps, the imports under Classes and the initialization directly
    // under the first folder.
    const char16_t* names[] = {u"/cache/Apps/$classesBase.mjs",   u"/cache/Apps/__classesBase2.js",
                               u"/cache/Classes/$classesInit.js", u"/cache/Apps/__classesBase3.js",
                               u"/cache/Apps/classesBase4.js",    u"/cache/__classesPostInit.js",
                               u"/cache/Apps/$generators.js"};
    ASSERT_EQ(seen.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(seen[i].name, names[i]) << i;
    EXPECT_EQ(seen[0].text, PreludeScript_ClassesBase());
    EXPECT_EQ(seen[2].text, PreludeScript_ClassesInit(classes));
    EXPECT_EQ(seen[5].text, u"(async ()=> {\n  await App.__initialize();\n})()");
    EXPECT_EQ(seen[6].text, JSGenerate_Generators(generators.get()));
    for (const TEvaluation& e : seen) EXPECT_EQ(e.text.find(u'\r'), String::npos) << "LF only";

    std::vector<TEvaluation> cleanup;
    RunCleanupScript(Folders(), classes, [&](const String& name, const String& text) {
        cleanup.push_back({name, text});
    });
    ASSERT_EQ(cleanup.size(), 1u);
    EXPECT_EQ(cleanup[0].name, u"/cache/__classesBase.cleanup.js");
    EXPECT_NE(cleanup[0].text.find(u"App.__uninitialize();\r\n"), String::npos);
}

TEST(PreludeScripts, OnlyTheGeneratorsEvaluationIsForgiven) {
    Ref<TNoGenerators> generators = Make<TNoGenerators>();
    const TPreludeDataClasses classes = {Cls(u"SYS$APP", u"App", true)};
    // Each round lets one script fail, counted from 0. With failing at 2 the first two calls pass,
    // the third throws, and calls ends at 3, since the increment happens before the throw.
    for (int failing = 0; failing < 7; ++failing) {
        int calls = 0;
        auto evaluate = [&](const String&, const String&) {
            if (calls++ == failing) throw std::runtime_error("native failure");
        };
        // Script 6 holds the generators and is the last one; its exception is swallowed, while one
        // from any script before it reaches the caller.
        if (failing == 6) {
            EXPECT_NO_THROW(RunPreludeScripts(Folders(), classes, generators.get(), evaluate));
        } else {
            EXPECT_THROW(RunPreludeScripts(Folders(), classes, generators.get(), evaluate),
                         std::runtime_error)
                << failing;
        }
        EXPECT_EQ(calls, failing + 1) << "nothing is evaluated after a failure";
    }
    // A class without JSName ends the prelude after the two scripts before the imports.
    int calls = 0;
    const TPreludeDataClasses broken = {Cls(u"SYS$X", u"", true)};
    EXPECT_THROW(RunPreludeScripts(Folders(), broken, generators.get(),
                                   [&](const String&, const String&) { ++calls; }),
                 EAssertionFailed);
    // The first two scripts had already been evaluated when building the import text raised the
    // assertion, so the texts are not all prepared beforehand.
    EXPECT_EQ(calls, 2);
}

TEST(PreludeScripts, EveryScriptParsesInNode) {
    if (NodePath().empty()) GTEST_SKIP() << "node is not installed";
    const TPreludeDataClasses classes = {Cls(u"SYS$APP", u"App", true),
                                         Cls(u"SYS$CLASS", u"DataClass", true)};
    // Positions matter: a compile error is reported by the index in this array, so 'script 3' is
    // the text with Converter and Signer.
    const String texts[] = {PreludeScript_ClassesBase(),
                            PreludeScript_Aliases(),
                            PreludeScript_ClassesInit(classes),
                            PreludeScript_ConverterAndSigner(),
                            PreludeScript_Container(),
                            PreludeScript_PostInit(classes),
                            CleanupScript(classes)};
    // One Node process compiles every text as a script of its own (a process per text can
    // take seconds on a busy machine) and names each that does not compile.
    String probe = u"const vm = require('vm');\n";
    // new vm.Script compiles without running anything, so the native names need not exist. Setting
    // process.exitCode instead of leaving at once lets the remaining texts be tried, and all
    // errors show up in one output.
    for (std::size_t i = 0; i < std::size(texts); ++i)
        probe += u"try { new vm.Script(" + QuotedForScript(texts[i]) +
                 u"); } catch (e) { console.log('script " + Utf8ToString(std::to_string(i)) +
                 u": ' + e.message); process.exitCode = 1; }\n";
    probe += u"console.log('compiled');\n";
    const auto result = RunNode(probe, ".js");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "compiled\n");
}

// Stand-ins for the native classes and objects the prelude builds on; each script text runs as
// its own script in one realm, as the session's context evaluates them.
const char* const kStandIns = R"JS(
const vm = require('vm');
const out = [];
globalThis.registered = [];
for (const n of ['class', 'record', 'app', 'grantee', 'query'])
  globalThis['__register_class_derived_from___' + n] = (a, name, cls) => registered.push(name);
class ListBase extends Array {}
globalThis.Attribute = class { constructor(o) { this.options = o; } };
globalThis.AttributeSpace = class extends Attribute {};
globalThis.__class = class { __join(c) { return ['join', c]; } };
globalThis.__field = class {
  constructor(dc, i, src, db, name, parent) {
    Object.assign(this, {dataClass: dc, fieldIndex: i, fieldSource: src,
                         fieldDatabaseName: db, fieldName: name, fieldParent: parent});
  }
};
globalThis.__record = class {};
globalThis.__app = class {
  static __instances = [];
  constructor(dc) { this.sets = []; __app.__instances.push(this); }
  __isetV(i, v, t) { this.sets.push([i, v]); }
  static __runOnServer(name, args, wait) { return JSON.stringify({name, args}); }
};
globalThis.__grantee = class {};
globalThis.__query = class {};
for (const n of ['__records', '__apps', '__grantees', 'DocumentFiles', 'Storages',
                 'Attributes', 'UINavigationNodes', 'Generators'])
  globalThis[n] = class extends ListBase {};
globalThis.LocalStorage = class { kind() { return 'local'; } };
globalThis.SessionStorage = class {};
globalThis.Quorvane = { jsHighPriority: false };
globalThis.OS = {}; globalThis.Environment = {}; globalThis.Management = {};
globalThis.__file = {}; globalThis.__path = {};
globalThis.UI = { alert: t => out.push('alert:' + t), confirm: t => t === 'yes',
                  prompt: (t, d) => t + '=' + d };
function run(name, text) { vm.runInThisContext(text, { filename: name }); }
)JS";

TEST(PreludeScripts, BehaviourInNode) {
    if (NodePath().empty()) GTEST_SKIP() << "node is not installed";
    // The probe itself runs as a module of Node, while run evaluates each text as a plain script
    // in the same context. A class declared at the top of one text is therefore visible to later
    // texts and to the probe's own lines.
    String probe = Utf8ToString(kStandIns);
    probe += u"run('base', " + QuotedForScript(PreludeScript_ClassesBase()) + u");\n";
    // The module of SYS$APP would define App; a small one stands in for it.
    probe +=
        u"run('app', 'class App extends __App { static id = {fieldIndex: 1}; "
        u"static name = {fieldIndex: 2}; static label = {fieldIndex: 3}; "
        u"static dataClass = { localization: { __: t => t.replace(\"Hello\", \"Hallo\") } }; }"
        u" globalThis.App = App;');\n";
    probe += u"run('aliases', " + QuotedForScript(PreludeScript_Aliases()) + u");\n";
    // Converter and Signer extend App, so the 'app' text has to run first.
    probe += u"run('converters', " + QuotedForScript(PreludeScript_ConverterAndSigner()) + u");\n";
    // The description set for Converter makes its constructor store I, N and L under 1, 2 and 3,
    // the field indexes of App's id, name and label. localize turns Hello into Hallo through App's
    // localization and fills in Ann and 2. executePriorityBlock raises jsHighPriority for the
    // length of the call and resets it even when the block throws. One Converter counts among the
    // instances of App as well. displayName adds the label in brackets, or gives the name alone
    // when the label is empty.
    probe += Utf8ToString(R"JS(
out.push(registered.join());
out.push(localize`Hello ${'Ann'} and ${2}`);
out.push(L === localize && i18n === localize && qu === Quorvane && quorvane === Quorvane);
out.push([io.file === __file, IO.Path === __path, ui === UI, JSON.stringify(generators)]);
alert('x'); out.push([confirm('yes'), prompt('a', 'b')]);
out.push([executePriorityBlock(() => quorvane.jsHighPriority), quorvane.jsHighPriority]);
try { executePriorityBlock(() => { throw 'boom'; }); } catch (e) { out.push(e); }
out.push(quorvane.jsHighPriority);
const s = new Storages(); Array.prototype.push.call(s, 'a', 'b'); out.push([...s].join());
out.push(localStorage.kind());
__App.__descMap.set('Converter', { __id: 'I', __name: 'N', __label: 'L' });
const c = new Converter(null);
out.push(JSON.stringify(c.sets));
out.push([JSON.stringify(Converter.commands), JSON.stringify(App.commands)]);
out.push(JSON.stringify(Converter.runOnServer({a: 1})));
out.push(Converter.instances.length === 1 && App.instances.length === 1);
class G extends __Grantee { constructor(n, l) { super(); this.name = n; this.label = l; } }
out.push(new G('ann', 'Ann A').displayName + '|' + new G('bob', '').displayName);
const f = new __Field('dc', 4, 's', 'DB', 'n', 'p').as('x');
out.push([f instanceof __Field, f.fieldIndex, f.fieldDatabaseName]);
new __Record().edit.call({ class: {}, dataClass: { classDatabaseName: 'DOCS' } })
  .catch(e => { out.push(e); console.log(JSON.stringify(out)); });
)JS");
    // The log is printed only when the last probe's promise is rejected: the class in it has no
    // editorApp, so edit fails. If edit succeeded, the output would be empty and the comparison
    // would not hold.
    const auto result = RunNode(probe, ".js");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output,
              "[\"__Class,__Record,__App,__Grantee,__Query\","
              "\"Hallo Ann and 2\",true,[true,true,true,\"{}\"],"
              "\"alert:x\",[true,\"a=b\"],[true,false],\"boom\",false,\"a,b\",\"local\","
              "\"[[1,\\\"I\\\"],[2,\\\"N\\\"],[3,\\\"L\\\"]]\",[\"[]\",\"[]\"],"
              "\"{\\\"name\\\":\\\"N\\\",\\\"args\\\":\\\"{\\\\\\\"a\\\\\\\":1}\\\"}\",true,"
              "\"ann (Ann A) |bob\",[true,4,\"DB\"],"
              "\"Cannot show search mask for data class DOCS because 'editorApp' property is "
              "not set!\"]\n");
}

TEST(PreludeScripts, InitializationAndCleanupInNode) {
    if (NodePath().empty()) GTEST_SKIP() << "node is not installed";
    // U is not defined in the probe, so an initialization text that touched this user class would
    // fail with a ReferenceError.
    const TPreludeDataClasses classes = {Cls(u"SYS$A", u"A", true), Cls(u"USER", u"U", false),
                                         Cls(u"SYS$B", u"B", true)};
    String probe = Utf8ToString(kStandIns);
    // A waits once between its two entries; 'A done' ahead of 'B+' in the log therefore shows that
    // B starts only after A's promise has settled.
    probe +=
        u"const log = [];\n"
        u"globalThis.A = class { static async __initialize() { log.push('A+'); await null; "
        u"log.push('A done'); } static __uninitialize() { log.push('A-'); } };\n"
        u"globalThis.B = class { static async __initialize() { log.push('B+'); } "
        u"static __uninitialize() { log.push('B-'); } };\n"
        u"globalThis.localStorage = 1; globalThis.sessionStorage = 2; globalThis.generators = 3;\n";
    probe += u"run('post', " + QuotedForScript(PreludeScript_PostInit(classes)) + u");\n";
    // The initialization script returns at its first await. A timer callback runs after the
    // pending promise steps are done, so the clean-up begins when both classes are initialized.
    probe += u"setTimeout(() => {\n";
    probe += u"  run('cleanup', " + QuotedForScript(CleanupScript(classes)) + u");\n";
    // The class was set as a property of globalThis, so delete removes it entirely; typeof then
    // answers 'undefined' and the second clean-up logs only B-.
    probe += u"  delete globalThis.A;\n";
    probe += u"  run('cleanup again', " + QuotedForScript(CleanupScript(classes)) + u");\n";
    probe +=
        u"  log.push([localStorage, sessionStorage, generators].map(v => typeof v).join());\n"
        u"  console.log(log.join('|'));\n"
        u"}, 0);\n";
    const auto result = RunNode(probe, ".js");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Initialization in list order, each awaited; clean-up in reverse order, and a class that is
    // gone is passed over.
    EXPECT_EQ(result.output, "A+|A done|B+|B-|A-|B-|undefined,undefined,undefined\n");
}

}  // namespace
}  // namespace qz
