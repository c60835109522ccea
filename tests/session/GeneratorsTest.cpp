/*
 * Checks the script that JSGenerate_Generators builds from a list of named code pieces, both as
 * exact text and by what it does in Node. The two fakes hold names and codes in memory and serve
 * them through Count and Get. Publish puts the script text and kPrelude into one program, runs it
 * and returns the line it prints. The Node tests skip themselves when NodePath is empty, so only
 * the text comparisons remain there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Client/Session/JSGenerate.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/IGenerator.h"
#include "tests/session/NodeRunner.h"

namespace qz {
namespace {

using testing_node::NodePath;
using testing_node::QuotedForScript;
using testing_node::RunNode;

class TFakeGenerator : public TInterfacedObject, public IGenerator {
  public:
    TFakeGenerator(String name, String code) : name_(std::move(name)), code_(std::move(code)) {}
    String GetID() override { return name_; }
    String GetName() override { return name_; }
    void SetName(const String& Value) override { name_ = Value; }
    String GetCode() override { return code_; }
    void SetCode(const String& Value) override { code_ = Value; }
    std::int32_t GetStart() override { return 1; }
    void SetStart(std::int32_t) override {}
    std::int32_t GetIncrement() override { return 1; }
    void SetIncrement(std::int32_t) override {}
    Variant NextValue() override { return Variant(); }

  private:
    String name_;
    String code_;
};

class TFakeGenerators : public TInterfacedObject, public IGenerators {
  public:
    void Add(const String& name, const String& code) {
        items_.push_back(Make<TFakeGenerator>(name, code));
    }
    std::int32_t Count() override { return static_cast<std::int32_t>(items_.size()); }
    // at() throws for an index outside the list, a negative one included, since it converts to a
    // huge unsigned value.
    Ref<IGenerator> Get(std::int32_t index) override { return Ref<IGenerator>(items_.at(index)); }
    // Both lookups answer null even for an entry that was added, so entries are reachable only
    // through Count and Get.
    Ref<IGenerator> GetByID(const String&) override { return nullptr; }
    Ref<IGenerator> GetByName(const String&) override { return nullptr; }

  private:
    std::vector<Ref<TFakeGenerator>> items_;
};

TEST(Generators, OneClassPerGeneratorInsideOneCalledFunction) {
    Ref<TFakeGenerators> generators = Make<TFakeGenerators>();
    generators->Add(u"A", u"");
    generators->Add(u"B", u"class B extends Generator { /* own members */ }");
    // An empty code yields a bare subclass, while a given code is copied as it stands; the line
    // that publishes the class follows in both cases.
    EXPECT_EQ(JSGenerate_Generators(generators.get()),
              u"(()=>{\n"
              u"class A extends Generator {}\n"
              u"globalThis.generators.A = A;\n"
              u"\n"
              u"class B extends Generator { /* own members */ }\n"
              u"globalThis.generators.B = B;\n"
              u"\n"
              u"}) ()");
}

TEST(Generators, EmptyCatalogue) {
    Ref<TFakeGenerators> generators = Make<TFakeGenerators>();
    EXPECT_EQ(JSGenerate_Generators(generators.get()), u"(()=>{\n}) ()");
}

// Prints the published names, typeof A and the result of B's next, parted by bars. A and B with a
// next that returns 7 give A,B|undefined|7: the classes are declared inside the script's function,
// so A is unknown outside it.
const char16_t* const kPrelude =
    u"class Generator {}\n"
    u"globalThis.generators = {};\n"
    u"try {\n"
    u"  eval(text);\n"
    u"} catch (e) {}\n"
    u"console.log(Object.keys(globalThis.generators).join(',') + '|' + typeof A + '|' + "
    u"(globalThis.generators.B ? new globalThis.generators.B().next() : ''));\n";

// Evaluates the text the way the session does (errors caught and dropped) and prints the
// published generators.
std::string Publish(const String& text) {
    String script = u"const text = " + QuotedForScript(text) + u";\n" + kPrelude;
    const auto result = RunNode(script, ".js");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

TEST(Generators, PublishedInNodeAndClassNamesStayLocal) {
    if (NodePath().empty()) GTEST_SKIP() << "node is not installed";
    Ref<TFakeGenerators> generators = Make<TFakeGenerators>();
    generators->Add(u"A", u"");
    generators->Add(u"B", u"class B extends Generator {\n  next() { return 7; }\n}");
    EXPECT_EQ(Publish(JSGenerate_Generators(generators.get())), "A,B|undefined|7\n");
}

TEST(Generators, ABrokenCodePublishesNoneAndAnOddNameIsLeftOut) {
    if (NodePath().empty()) GTEST_SKIP() << "node is not installed";
    struct Case {
        const char16_t* name;
        const char16_t* code;
        const char* published;
    };
    // eval parses the whole text before it runs a statement, so the broken C also keeps the valid
    // A from being published.
    const Case cases[] = {
        // A syntax error in one code publishes none.
        {u"C", u"class C extends Generator { next( { }", "|undefined|\n"},
        // A name that is no identifier is left out of the script; the others are published.
        {u"not-an-identifier", u"", "A|undefined|\n"},
        {u"x`;globalThis.hacked=1;`", u"", "A|undefined|\n"},
    };
    for (const Case& c : cases) {
        Ref<TFakeGenerators> generators = Make<TFakeGenerators>();
        generators->Add(u"A", u"");
        generators->Add(c.name, c.code);
        EXPECT_EQ(Publish(JSGenerate_Generators(generators.get())), c.published)
            << StringToUtf8(c.name);
        // An empty code marks the odd names in this table: they count as skipped, 1 each, while C
        // has a code and counts 0 although it does not parse.
        EXPECT_EQ(JSGenerate_SkippedGenerators(generators.get()).size(),
                  String(c.code).empty() ? 1u : 0u);
    }
}

}  // namespace
}  // namespace qz
