// The compiled-code cache as contexts use it: a script's code is stored when its context ends and
// used by the next context, a module's when it is compiled; texts that could start an import(),
// and short ones, never take part; code the engine rejects is compiled again and replaced. An
// in-memory store counts what the engine asks of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Library/v8Library.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

struct TMemoryStore {
    std::map<std::string, std::string> entries;
    int gets = 0, hits = 0, puts = 0;
};

// A script of some kilobytes: forty small functions and a call of one of them.
String LargeScript(const String& tail) {
    String text;
    for (int i = 0; i < 40; ++i) {
        const String n = Utf8ToString(std::to_string(i));
        text += u"function add" + n + u"(x) { const step = " + n + u"; return x + step; }\n";
    }
    return text + tail;
}

// Damages what V8 checks first, its build and flags, as a cache of another engine build would.
void AsIfFromAnotherBuild(std::string& code) {
    ASSERT_GT(code.size(), 16u);
    code[12] ^= 0x5a;
}

class CodeCache : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = std::make_shared<TMemoryStore>();
        Tv8CodeCacheStore hooks;
        hooks.get = [s = store_](std::string_view key, std::string& code) {
            ++s->gets;
            auto it = s->entries.find(std::string(key));
            if (it == s->entries.end()) return false;
            ++s->hits;
            code = it->second;
            return true;
        };
        hooks.put = [s = store_](std::string_view key, std::string_view code) {
            ++s->puts;
            s->entries[std::string(key)] = std::string(code);
        };
        v8_code_cache_set(std::move(hooks));
    }
    void TearDown() override { v8_code_cache_set({}); }

    // Evaluates `text` in a context of its own, which then ends.
    static String RunInNewContext(const String& text, const String& name = u"/srv/cached.js") {
        TScriptHost host;
        const String result = EvaluateAndWait<String>(host.context.get(), name, text);
        EXPECT_TRUE(host.reports.empty());
        return result;
    }

    std::shared_ptr<TMemoryStore> store_;
};

TEST_F(CodeCache, AScriptsCodeIsStoredWhenItsContextEndsAndUsedByTheNext) {
    const String text = LargeScript(u"String(add7(35))");
    {
        TScriptHost host;
        EXPECT_EQ(EvaluateAndWait<String>(host.context.get(), u"/srv/cached.js", text), u"42");
        EXPECT_EQ(store_->gets, 1);
        EXPECT_EQ(store_->puts, 0) << "stored only when the context ends";
    }
    EXPECT_EQ(store_->puts, 1);
    ASSERT_EQ(store_->entries.size(), 1u);

    EXPECT_EQ(RunInNewContext(text), u"42");
    EXPECT_EQ(store_->hits, 1);
    EXPECT_EQ(store_->puts, 1) << "code that was used is not stored again";

    // The same text under another name is the same code.
    EXPECT_EQ(RunInNewContext(text, u"/srv/elsewhere.js"), u"42");
    EXPECT_EQ(store_->hits, 2);
}

TEST_F(CodeCache, TextsThatCouldStartAnImportAndShortTextsNeverTakePart) {
    const String texts[] = {
        u"String(6 * 7)",
        LargeScript(u"import('node:path').then(p => p.posix.join('a', 'b'))"),
        LargeScript(u"import /* a comment */ ('node:path').then(p => p.posix.join('a', 'b'))"),
        LargeScript(u"eval('\"a/b\"')"),
        LargeScript(u"new Function('return \"a/b\"')()"),
    };
    for (const String& text : texts) {
        // Twice: compiled from its source both times, so an import() in it still works.
        for (int run = 0; run < 2; ++run) {
            const String result = RunInNewContext(text);
            EXPECT_TRUE(result == u"42" || result == u"a/b") << StringToUtf8(result);
        }
    }
    EXPECT_EQ(store_->gets, 0);
    EXPECT_EQ(store_->puts, 0);
}

TEST_F(CodeCache, CodeTheEngineRejectsIsCompiledAgainAndReplaced) {
    const String text = LargeScript(u"String(add2(40))");
    EXPECT_EQ(RunInNewContext(text), u"42");
    ASSERT_EQ(store_->entries.size(), 1u);
    std::string& code = store_->entries.begin()->second;
    const std::string good = code;
    AsIfFromAnotherBuild(code);

    EXPECT_EQ(RunInNewContext(text), u"42");
    EXPECT_EQ(store_->puts, 2) << "the rejected code is replaced";
    EXPECT_EQ(store_->entries.begin()->second.size(), good.size());
    EXPECT_EQ(RunInNewContext(text), u"42");
    EXPECT_EQ(store_->puts, 2);
}

TEST_F(CodeCache, AModulesCodeIsStoredWhenCompiledAndUsedByTheNextContext) {
    const fs::path dir = fs::temp_directory_path() / ("qz-codecache-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream module(dir / "sum.mjs");
        for (int i = 0; i < 40; ++i)
            module << "export function add" << i << "(x) { const step = " << i
                   << "; return x + step; }\n";
    }
    const String importer = Utf8ToString((dir / "main.js").string());
    const String use = u"import('./sum.mjs').then(m => String(m.add40 ? -1 : m.add2(40)))";

    EXPECT_EQ(RunInNewContext(use, importer), u"42");
    EXPECT_EQ(store_->puts, 1) << "a module's code is taken when it is compiled";
    EXPECT_EQ(RunInNewContext(use, importer), u"42");
    EXPECT_EQ(store_->hits, 1);

    AsIfFromAnotherBuild(store_->entries.begin()->second);
    EXPECT_EQ(RunInNewContext(use, importer), u"42");
    EXPECT_EQ(store_->puts, 2) << "the rejected code is replaced";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qz::test
