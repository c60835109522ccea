// The module-resolver bootstrap script: "class:", "app:"/"quorvane:" and "module:" specifiers
// served through the product object, both through require and through dynamic import(); its
// failures; unrequire and importFromCache. The product object is a fake script class with
// static members whose answers come from a table of module files in a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "Client/Engine/Binding/ModuleResolver.h"
#include "Client/Engine/Binding/v8Eval.h"
#include "EngineTestSupport.h"
#include "tests/support/Patience.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// What a download fills into the resolved description.
struct TEntry {
    // `cls` becomes the key of the description in __App.__descMap. The data class entries leave it
    // empty and get no place in that map.
    String path, cls, id, label;
};

// The fake product object's state: what it serves and every call it got.
struct TFakeProduct {
    String rootDir;
    std::map<String, TEntry> dataClasses;  // by name
    std::map<String, TEntry> modules;      // applications and modules, by name
    std::map<String, String> served;       // local file -> module source loadModule gives
    int serveCount = 0;                    // loadModule answers given
    std::vector<String> calls;             // "member name|parent path"
};
// The native callbacks are plain functions, so they reach the fake's state through this pointer.
// It must be set before a context is created, because the bootstrap script reads rootDir at that
// moment, and it serves one fake at a time.
TFakeProduct* g_product = nullptr;

Tv8Context* Ctx(void* contextData) {
    // Callbacks receive the context as an untyped pointer; the cast holds only while Tv8Context is
    // what the engine registers there.
    return static_cast<Tv8Context*>(contextData);
}

String ArgText(Tv8Context* c, Tv8CallbackInfo info, std::int32_t index) {
    TArg<String> cell;
    TArg<String>::function_argument(c, info, index, cell, V8_TYPE_STRING);
    return cell._v;
}

Ref<Tv8JsObject> ArgObject(Tv8Context* c, Tv8CallbackInfo info, std::int32_t index) {
    TArg<Ref<Tv8JsObject>> cell;
    TArg<Ref<Tv8JsObject>>::function_argument(c, info, index, cell, V8_TYPE_OBJECT_INTERNAL);
    return cell._v;
}

void SetText(Tv8Context* c, Tv8JsObject* obj, const char16_t* name, const String& value) {
    Make<Tv8Eval<String>>(c)->Set(obj->Handle(), name, value);
}

void ReturnBool(Tv8Context* c, Tv8CallbackInfo info, bool value) {
    TArg<bool> cell;
    // A bool needs no class template to be wrapped, so a null one is passed.
    TClassTemplate* tmpl = nullptr;
    TArg<bool>::function_return(c, info, V8_TYPE_BOOL, tmpl, cell, value);
}

// Serves both download members. Script arguments are the name, the parent path and an object to
// fill; the answer is true when the name is in the table. The bootstrap script reads the location
// and description from the filled members.
void Download(const std::map<String, TEntry>& table, const char16_t* member, Tv8CallbackInfo info,
              void* contextData) {
    Tv8Context* c = Ctx(contextData);
    const String name = ArgText(c, info, 0);
    // The call is recorded before the lookup, so failed downloads are counted too. Requiring
    // "class:Invoice" records "downloadDataClass:Invoice|" followed by the parent path.
    g_product->calls.push_back(String(member) + u":" + name + u"|" + ArgText(c, info, 1));
    auto it = table.find(name);
    // An unknown name answers false and leaves the object untouched; require then turns that into
    // its TypeError.
    if (it == table.end()) return ReturnBool(c, info, false);
    Ref<Tv8JsObject> resolved = ArgObject(c, info, 2);
    SetText(c, resolved.get(), u"__path", it->second.path);
    SetText(c, resolved.get(), u"__class", it->second.cls);
    SetText(c, resolved.get(), u"__id", it->second.id);
    SetText(c, resolved.get(), u"__name", name);
    SetText(c, resolved.get(), u"__label", it->second.label);
    ReturnBool(c, info, true);
}

void DownloadDataClass(Tv8CallbackInfo info, void* contextData, void*) {
    Download(g_product->dataClasses, u"downloadDataClass", info, contextData);
}

void DownloadModule(Tv8CallbackInfo info, void* contextData, void*) {
    Download(g_product->modules, u"downloadModule", info, contextData);
}

// Takes a file path and a module object, and fills in format and source if the path is served. The
// source gets an extra `serial` export holding the running count, so a test can tell a cached
// module (same serial) from one served again (next serial).
void LoadModule(Tv8CallbackInfo info, void* contextData, void*) {
    Tv8Context* c = Ctx(contextData);
    const String path = ArgText(c, info, 0);
    g_product->calls.push_back(u"loadModule:" + path);
    auto it = g_product->served.find(path);
    if (it == g_product->served.end()) return ReturnBool(c, info, false);
    Ref<Tv8JsObject> m = ArgObject(c, info, 1);
    ++g_product->serveCount;
    SetText(c, m.get(), u"__format", u"module");
    SetText(c, m.get(), u"__source",
            it->second + u"\nexport const serial = " +
                Utf8ToString(std::to_string(g_product->serveCount)) + u";");
    ReturnBool(c, info, true);
}

void RootDir(Tv8CallbackInfo info, void* contextData, void*) {
    // The getter reads the product at call time, so a changed rootDir shows up without registering
    // the property again.
    TArg<String> cell;
    TClassTemplate* tmpl = nullptr;
    TArg<String>::property_return(Ctx(contextData), info, V8_TYPE_STRING, tmpl, cell,
                                  g_product->rootDir);
}

String U(const fs::path& p) {
    return Utf8ToString(p.string());
}

void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a script loads it.
    std::ofstream(p) << text;
}

// Gives every test its own folder, fake product, engine and context. SetUp works in dependency
// order: the product's state and files first, then the engine, the class on its global template,
// and last the context, whose creation runs the bootstrap script against all of these.
class ModuleResolver : public ::testing::Test {
  protected:
    void SetUp() override {
        // Creating the context moves the whole process into the product's folder, so the old
        // working directory is kept for TearDown.
        savedCwd = fs::current_path();
        static int serial = 0;
        // The process id separates test processes running side by side, and the serial separates
        // tests within one process.
        root = fs::temp_directory_path() /
               ("qz-modres-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        fs::create_directories(root);
        // The temporary directory may be reached through a symbolic link. Paths are compared as
        // text later, and the current directory comes back resolved, so root has to be resolved as
        // well.
        root = fs::canonical(root);
        g_product = &product;
        product.rootDir = U(root);

        // CommonJS modules (loaded by the engine's own loader), an ES module that the product
        // serves itself (the file on disk says otherwise), and a module folder.
        Write(root / "Classes" / "Invoice.js",
              "globalThis.invoiceLoads = (globalThis.invoiceLoads || 0) + 1;\n"
              "module.exports = { kind: 'invoice', load: globalThis.invoiceLoads };\n");
        Write(root / "Classes" / "Order.mjs", "export const kind = 'from disk';\n");
        Write(root / "Apps" / "Ledger.js", "module.exports = { app: 'ledger' };\n");
        Write(root / "Modules" / "tools" / "index.js", "module.exports = { tools: 3 };\n");
        Write(root / "Modules" / "calc.js", "module.exports = { calc: 4 };\n");
        Write(root / "local.js", "module.exports = 'rooted';\n");
        // Fields are in TEntry's order: path, cls, id, label. The name is not stored, since
        // Download takes it from the request.
        product.dataClasses[u"Invoice"] = {U(root / "Classes" / "Invoice.js"), u"", u"11",
                                           u"Invoices"};
        product.dataClasses[u"Order"] = {U(root / "Classes" / "Order.mjs"), u"", u"12", u"Orders"};
        product.modules[u"Ledger"] = {U(root / "Apps" / "Ledger.js"), u"LedgerApp", u"21",
                                      u"Ledger"};
        product.modules[u"tools"] = {U(root / "Modules" / "tools"), u"ToolsModule", u"22",
                                     u"Tools"};
        product.modules[u"calc"] = {U(root / "Modules" / "calc.js"), u"CalcModule", u"23", u"Calc"};
        product.served[U(root / "Classes" / "Order.mjs")] = u"export const kind = 'served';";

        engine = Make<Tv8Engine>();
        Tv8Isolate iso = engine->Isolate();
        productData._name = u"Quorvane";
        productData._isolate = iso;
        // The template is made from productData and then stored back into it. This data, like the
        // function and property descriptors below, is passed by address, which is why it lives in
        // the fixture and outlasts the engine.
        productClass = v8_class_template_new(iso, &productData);
        productData._template = productClass;
        const std::pair<const char16_t*, Tv8NativeFunc> members[] = {
            {u"downloadDataClass", &DownloadDataClass},
            {u"downloadModule", &DownloadModule},
            {u"loadModule", &LoadModule},
        };
        // The bound has to match both `members` and the `functions` array in the fixture.
        for (std::size_t i = 0; i < 3; ++i) {
            functions[i]._name = members[i].first;
            functions[i]._func = members[i].second;
            v8_class_template_static_method(iso, productClass, &functions[i], false);
        }
        rootDir._name = u"rootDir";
        rootDir._get = &RootDir;
        rootDir._type = V8_TYPE_STRING;
        v8_class_template_static_property(iso, productClass, &rootDir);
        // The class must be on the global template before NewContext, because a context without
        // the product object gets no resolver.
        v8_global_add_class(iso, engine->GlobalTemplate(), u"Quorvane", productClass);
        context = engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); });
        // The prelude's application map.
        context->Eval<Void>(u"", u"globalThis.__App = { __descMap: new Map() }");
    }

    // Releases in the reverse order of SetUp: context, class template, engine. The working
    // directory is restored before the folder is removed, so the process does not stand in a
    // deleted directory.
    void TearDown() override {
        context.reset();
        v8_class_template_free(productClass);
        engine.reset();
        g_product = nullptr;
        fs::current_path(savedCwd);
        fs::remove_all(root);
    }

    // The script name is a path inside root; dynamic import passes it on as the parent of the
    // request.
    String Text(const String& code) { return context->Eval<String>(U(root / "main.js"), code); }

    // Runs `code` (a promise of a text) and pumps until it settles; a rejection comes back as
    // "rejected: <text>".
    String Async(const String& code) {
        String got;
        bool done = false;
        context->Eval<String>(U(root / "main.js"), code,
                              Make<TSuccessCallback<String>>([&](String v) {
                                  got = v;
                                  done = true;
                              }),
                              Make<TErrorCallback>([&](TErrorData* e) {
                                  got = u"rejected: " + e->_error;
                                  done = true;
                              }));
        // The deadline keeps a promise that never settles from hanging the run; the expectation
        // after the loop then reports it. Each round pumps the engine's messages and then
        // CheckSynchronize, since the callbacks arrive only while this thread is pumping.
        auto deadline = std::chrono::steady_clock::now() + test::Patience(std::chrono::seconds(30));
        while (!done && std::chrono::steady_clock::now() < deadline) {
            context->ProcessMessages();
            CheckSynchronize(1);
        }
        EXPECT_TRUE(done) << "the promise did not settle";
        return got;
    }

    // Counts recorded calls that start with `prefix`. Ending the prefix in "|" matches a whole
    // name: "downloadModule:Ledger|" would not count a longer name beginning with Ledger.
    int Calls(const String& prefix) const {
        int n = 0;
        for (const String& c : product.calls)
            if (c.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    fs::path savedCwd, root;
    TFakeProduct product;
    std::unique_ptr<Tv8Engine> engine;
    TClassTemplateClassData productData;
    Tv8ClassTemplate productClass = nullptr;
    Tv8FunctionData functions[3];
    TClassTemplateStaticPropertyData rootDir;
    std::vector<TReport> reports;
    std::unique_ptr<Tv8Context> context;
};

TEST_F(ModuleResolver, TheBootstrapScriptIsTheShippedText) {
    const String script = ModuleResolverScript();
    // The text must be one expression, an arrow function that is called at once. The opening
    // checked here is 7 units long including its line feed, and the ending is 5.
    EXPECT_EQ(script.substr(0, 7), u"(() =>\n");
    EXPECT_EQ(script.substr(script.size() - 5), u"\n})()") << "the last line has no line feed";
    EXPECT_EQ(script.find(u'\r'), String::npos);
    EXPECT_NE(script.find(u"throw new TypeError(`Data class ${appRequest} does not exist, or you "
                          u"have insufficient rights!`);"),
              String::npos);
}

TEST_F(ModuleResolver, TheContextRootsItselfAtTheProductsFolder) {
    // The fixture itself never changes directory, so this can only come from the bootstrap script.
    EXPECT_EQ(fs::current_path(), root);
    EXPECT_EQ(Text(u"require('./local.js')"), u"rooted");
    EXPECT_EQ(Text(u"[typeof require, typeof unrequire, typeof importFromCache].join()"),
              u"function,function,function");
    EXPECT_TRUE(reports.empty());
}

TEST_F(ModuleResolver, RequireServesEveryPrefixThroughTheProductObject) {
    struct TCase {
        const char16_t* code;
        const char16_t* expected;
    };
    const TCase cases[] = {
        {u"require('class:Invoice').kind", u"invoice"},
        {u"require('app:Ledger').app", u"ledger"},
        {u"require('quorvane:Ledger').app", u"ledger"},
        {u"String(require('module:tools').tools)", u"3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.code));
        EXPECT_EQ(Text(c.code), c.expected);
    }
    // The parent of the global require is the root folder.
    EXPECT_EQ(product.calls[0], u"downloadDataClass:Invoice|" + U(root));
    // "app:" and "quorvane:" are two entries; "module:" downloads its own.
    EXPECT_EQ(Calls(u"downloadModule:Ledger|"), 2);
    EXPECT_EQ(Calls(u"downloadModule:tools|"), 1);
    EXPECT_EQ(Text(u"[...__App.__descMap.keys()].sort().join()"), u"LedgerApp,ToolsModule");
    EXPECT_EQ(Text(u"__App.__descMap.get('LedgerApp').__id + ' ' + "
                   u"__App.__descMap.get('ToolsModule').__label"),
              u"21 Tools");
    // Resolved specifiers are not downloaded again.
    EXPECT_EQ(Text(u"require('class:Invoice') === require('class:Invoice') ? 'same' : 'other'"),
              u"same");
    // 3 from tools plus the 6 letters of "ledger" makes 9.
    EXPECT_EQ(Text(u"String(require('module:tools').tools + require('app:Ledger').app.length)"),
              u"9");
    EXPECT_EQ(Calls(u"downloadDataClass:"), 1);
    // The three are app:Ledger, quorvane:Ledger and module:tools; the repeated requires above
    // added none.
    EXPECT_EQ(Calls(u"downloadModule:"), 3);
    EXPECT_EQ(Calls(u"loadModule:"), 0) << "the common-module loader never asks the product";
}

TEST_F(ModuleResolver, RequireOfWhatCannotBeHadThrowsATypeError) {
    struct TCase {
        const char16_t* specifier;
        const char16_t* message;
    };
    const TCase cases[] = {
        {u"class:Nope", u"Data class Nope does not exist, or you have insufficient rights!"},
        {u"app:Nope", u"App Nope does not exist, or you have insufficient rights!"},
        {u"quorvane:Nope", u"App Nope does not exist, or you have insufficient rights!"},
        {u"module:Nope", u"App Nope does not exist, or you have insufficient rights!"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.specifier));
        // The value of the try statement is the result of the script, so both outcomes come back
        // as text: "loaded", or whether the error is a TypeError followed by its message.
        EXPECT_EQ(Text(u"try { require('" + String(c.specifier) +
                       u"'); 'loaded' } catch (e) { (e instanceof TypeError) + ' ' + e.message }"),
                  u"true " + String(c.message));
    }
}

TEST_F(ModuleResolver, DynamicImportServesEveryPrefix) {
    // "served" proves that the source came from loadModule and not from the file, which says "from
    // disk"; 1 is the first serial handed out.
    EXPECT_EQ(Async(u"import('class:Order').then(m => m.kind + ' ' + m.serial)"), u"served 1");
    // A CommonJS module reached through import shows its module.exports as the `default` export.
    EXPECT_EQ(Async(u"import('class:Invoice').then(m => m.default.kind)"), u"invoice");
    EXPECT_EQ(Async(u"import('app:Ledger').then(m => m.default.app)"), u"ledger");
    EXPECT_EQ(Async(u"import('quorvane:Ledger').then(m => m.default.app)"), u"ledger");
    EXPECT_EQ(Async(u"import('module:calc').then(m => m.default.calc + '')"), u"4");
    EXPECT_EQ(Calls(u"downloadDataClass:Order|" + U(root / "main.js")), 1)
        << "the importing script's own file is the parent";
    EXPECT_EQ(Calls(u"downloadModule:Ledger|"), 2);
    // Once resolved, a specifier is not downloaded again.
    EXPECT_EQ(Async(u"import('class:Order').then(m => m.kind + ' ' + m.serial)"), u"served 1");
    EXPECT_EQ(Calls(u"downloadDataClass:Order|"), 1);
    // Only ".mjs" files are offered to the product's loader.
    EXPECT_EQ(Calls(u"loadModule:"), 1);
    EXPECT_EQ(Text(u"__App.__descMap.get('LedgerApp').__name"), u"Ledger");
}

// Unlike require, import does not raise the script's own TypeError when the product refuses a
// name. The engine's resolver gets the specifier and rejects it with its own message, which still
// mentions "class:".
TEST_F(ModuleResolver, AFailedImportGoesOnToTheEnginesResolver) {
    const String got = Async(u"import('class:Nope').then(() => 'loaded')");
    EXPECT_EQ(got.rfind(u"rejected: ", 0), 0u) << StringToUtf8(got);
    EXPECT_EQ(got.find(u"does not exist, or you have insufficient rights"), String::npos);
    EXPECT_NE(got.find(u"class:"), String::npos) << StringToUtf8(got);
}

TEST_F(ModuleResolver, UnrequireForgetsAModuleEverywhere) {
    // Invoice.js counts its loads in a global. The 2 after unrequire shows that the file ran
    // again, so the cached module was dropped and not just the resolved specifier, while the
    // second download shows the specifier was dropped too.
    EXPECT_EQ(Text(u"globalThis.first = require('class:Invoice'); String(first.load)"), u"1");
    context->Eval<Void>(u"", u"unrequire('class:Invoice')");
    EXPECT_EQ(Text(u"globalThis.second = require('class:Invoice'); String(second.load)"), u"2");
    EXPECT_EQ(Text(u"String(first !== second)"), u"true");
    EXPECT_EQ(Calls(u"downloadDataClass:Invoice|"), 2);

    EXPECT_EQ(Async(u"import('class:Order').then(m => m.kind + ' ' + m.serial)"), u"served 1");
    EXPECT_EQ(Text(u"importFromCache('class:Order').serial + ''"), u"1");
    context->Eval<Void>(u"", u"unrequire('class:Order')");
    EXPECT_EQ(Text(u"try { importFromCache('class:Order'); 'cached' } catch (e) {"
                   u" (e instanceof TypeError) + ' ' + e.message }"),
              u"true Cannot import class:Order from cache because it is not imported yet!");
    // Serial 2 means the product was asked for the source again, so the ES module was forgotten as
    // well.
    EXPECT_EQ(Async(u"import('class:Order').then(m => m.kind + ' ' + m.serial)"), u"served 2");
    EXPECT_EQ(Calls(u"downloadDataClass:Order|"), 2);
    // Forgetting what was never resolved changes nothing.
    context->Eval<Void>(u"", u"unrequire('class:Never')");
}

TEST_F(ModuleResolver, ImportFromCacheNeedsAnImportThroughTheMap) {
    EXPECT_EQ(Text(u"try { importFromCache('app:Ledger'); 'cached' } catch (e) {"
                   u" (e instanceof TypeError) + ' ' + e.message }"),
              u"true Cannot import app:Ledger from cache because it is not imported yet!");
    // This import is what fills the cache; afterwards importFromCache gives the module namespace
    // at once, without a promise, so the exports still sit under `default`.
    EXPECT_EQ(Async(u"import('app:Ledger').then(m => m.default.app)"), u"ledger");
    EXPECT_EQ(Text(u"importFromCache('app:Ledger').default.app"), u"ledger");
}

TEST(ModuleResolverBootstrap, AContextWithoutTheProductObjectHasNoResolver) {
    // TScriptHost registers no product class, so the functions of the bootstrap script are not
    // defined.
    TScriptHost host;
    EXPECT_EQ(host.context->Eval<String>(u"", u"typeof unrequire"), u"undefined");
}

TEST(ModuleResolverBootstrap, AFailingBootstrapFailsTheContext) {
    // A product object whose root folder does not exist: the bootstrap cannot change to it.
    TFakeProduct product;
    product.rootDir = u"/nonexistent/qz-no-such-root";
    g_product = &product;
    auto engine = Make<Tv8Engine>();
    Tv8Isolate iso = engine->Isolate();
    TClassTemplateClassData data;
    data._name = u"Quorvane";
    data._isolate = iso;
    Tv8ClassTemplate cls = v8_class_template_new(iso, &data);
    data._template = cls;
    TClassTemplateStaticPropertyData root;
    root._name = u"rootDir";
    root._get = &RootDir;
    root._type = V8_TYPE_STRING;
    v8_class_template_static_property(iso, cls, &root);
    v8_global_add_class(iso, engine->GlobalTemplate(), u"Quorvane", cls);
    const fs::path cwd = fs::current_path();
    try {
        // The bootstrap runs inside NewContext, so its failure comes out here as an exception
        // carrying the system's ENOENT text.
        engine->NewContext(false, {});
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(u"ENOENT"), String::npos) << StringToUtf8(e.Message());
    }
    EXPECT_EQ(fs::current_path(), cwd);
    // The engine goes on working.
    product.rootDir = Utf8ToString(cwd.string());
    auto context = engine->NewContext(false, {});
    EXPECT_EQ(context->Eval<String>(u"", u"typeof unrequire"), u"function");
    // Same order as the fixture's TearDown. The pointer is cleared because `product` is local to
    // this test.
    context.reset();
    v8_class_template_free(cls);
    engine.reset();
    fs::current_path(cwd);
    g_product = nullptr;
}

}  // namespace
}  // namespace qz::test
