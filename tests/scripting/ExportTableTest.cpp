// The script export table: classes registered in row order, declared in the member order with
// the global functions at their place, globals of every context made afterwards, and tables
// that cannot be registered refused before anything is.
#include "Client/Scripting/ExportTable.h"

#include <gtest/gtest.h>

#include <memory>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Exception.h"
#include "tests/scripting/ScriptingTestSupport.h"

namespace qz {
namespace {

// The fixtures are small script classes whose DescribeScript blocks fill in a class template. The
// tests combine them into a TExportTable, which holds rows, a member order and a callback for the
// global functions, and hand it to ExportClasses with an engine made for that test. They then read
// the templates back from the engine, run script in a context made afterwards, or catch the
// refusal. Globals and the first test share gClassIdAtGlobals, which is written during the export
// and so means something only after it.
class TAlpha : public Tv8BoundObject {
    QZ_CLASSINFO(TAlpha)
  public:
    String Name() const { return u"alpha"; }
    static void DescribeScript(TClassTemplateT<TAlpha>& c) {
        c.New<>().Function(u"name", &TAlpha::Name, u"name(): string");
    }
};

// Declares only its own function. The script finds name() on a Beta through the base Alpha, which
// ThreeClasses gives in Beta's row, so this class and that row have to agree.
class TBeta : public TAlpha {
    QZ_CLASSINFO(TBeta)
  public:
    String Own() const { return u"beta"; }
    static void DescribeScript(TClassTemplateT<TBeta>& c) {
        c.New<>().Function(u"own", &TBeta::Own, u"own(): string");
    }
};

// Has no tie to the other two classes, so it can be declared ahead of them although its row comes
// last.
class TGamma : public Tv8BoundObject {
    QZ_CLASSINFO(TGamma)
  public:
    static void DescribeScript(TClassTemplateT<TGamma>& c) { c.New<>(); }
};

// A class whose block forgets its constructor.
class TNoConstructor : public Tv8BoundObject {
    QZ_CLASSINFO(TNoConstructor)
  public:
    // Never calls New, which the last test expects the export to refuse.
    static void DescribeScript(TClassTemplateT<TNoConstructor>&) {}
};

QZ_DEFINE_CLASSINFO(TAlpha, Tv8Object);
QZ_DEFINE_CLASSINFO(TBeta, TAlpha);
QZ_DEFINE_CLASSINFO(TGamma, Tv8Object);
QZ_DEFINE_CLASSINFO(TNoConstructor, Tv8Object);

String Hello() {
    return u"hello";
}

// The class counter when the global functions were registered.
std::int32_t gClassIdAtGlobals = 0;

void Globals(Tv8Engine& engine) {
    // Copies the counter at the moment the callback runs, which splits the classes into those
    // declared before the global functions and those declared after.
    gClassIdAtGlobals = Tv8Engine::_next_class_id;
    engine.Function(u"hello", &Hello);
}

// Row order and member order differ on purpose here: the rows run Alpha, Beta, Gamma, the
// declarations Gamma, global functions, Alpha, Beta. Alpha must stay ahead of Beta in the member
// order, because a base has to be declared before its class.
TExportTable ThreeClasses() {
    return {{ExportClass<TAlpha>(u"Alpha"), ExportClass<TBeta>(u"Beta", u"Alpha"),
             ExportClass<TGamma>(u"Gamma")},
            {u"Gamma", kGlobalFunctions, u"Alpha", u"Beta"},
            &Globals};
}

// The completion value of `code` as text, in a new context of `engine`.
String RunIn(Tv8Engine& engine, const String& code) {
    test::MakeAppsFolder();
    // The context lives only for this call, so one engine can serve several runs, each with fresh
    // globals.
    std::unique_ptr<Tv8Context> context = engine.NewContext(false, {});
    // The code becomes the body of an arrow function, so it must use return to give a value;
    // without one the text would be "undefined".
    return context->Eval(u"/x/export.js", u"String((() => {" + code + u"})())").text;
}

TEST(ExportTable, ClassesTakeTheirRowsAndAreDeclaredInTheMemberOrder) {
    auto engine = Make<Tv8Engine>();
    ExportClasses(*engine, ThreeClasses());
    TClassTemplate* alpha = engine->GetClass(u"Alpha");
    TClassTemplate* beta = engine->GetClass(u"Beta");
    TClassTemplate* gamma = engine->GetClass(u"Gamma");
    // Stops the test here if a template is absent, since the lines below dereference all three.
    ASSERT_TRUE(alpha && beta && gamma);
    // The index is the zero-based row, whatever the member order: Gamma is declared first and
    // still has index 2.
    EXPECT_EQ(alpha->_index, 0);
    EXPECT_EQ(beta->_index, 1);
    EXPECT_EQ(gamma->_index, 2);
    // Each constructor takes the next class number: the member order shows in them.
    EXPECT_LT(gamma->_class_data._id, gClassIdAtGlobals + 1);
    // The checks need the counter to hold the last number given out. If Gamma took 5, the copy is
    // 5, Alpha takes 6 and Beta 7; a counter already holding Alpha's number would fail this strict
    // comparison.
    EXPECT_LT(gClassIdAtGlobals, alpha->_class_data._id);
    EXPECT_LT(alpha->_class_data._id, beta->_class_data._id);
    // Compared by address: Beta must point at the class data inside Alpha's own template, not at
    // an equal copy.
    EXPECT_EQ(beta->_class_data._base, &alpha->_class_data);
    // Alpha's row names no base, so there is none here, even though its class info has Tv8Object
    // as parent.
    EXPECT_EQ(alpha->_class_data._base, nullptr);
    EXPECT_EQ(beta->GetFunction(u"own")->_desc, u"own(): string");

    // Contexts made afterwards have every class and global function as globals.
    EXPECT_EQ(RunIn(*engine,
                    u"const b = new Beta(); return [b instanceof Alpha, b.name(), b.own(),"
                    u" typeof Gamma, hello()].join()"),
              u"true,alpha,beta,function,hello");
}

TEST(ExportTable, TheClientTableGivesEveryContextTransactionScope) {
    auto engine = Make<Tv8Engine>();
    ExportClasses(*engine);
    TClassTemplate* scope = engine->GetClass(u"TransactionScope");
    ASSERT_NE(scope, nullptr);
    // Fixes the class to the 32nd row of the client's table; a row added or removed ahead of it
    // changes this number.
    EXPECT_EQ(scope->_index, 31);
    EXPECT_EQ(scope->_impl_name, u"TTransactionScopeJS");
    EXPECT_EQ(RunIn(*engine,
                    u"return typeof TransactionScope + ':' +"
                    u" typeof TransactionScope.prototype.commit"),
              u"function:function");
}

TEST(ExportTable, ATableThatCannotBeRegisteredRegistersNothing) {
    struct Case {
        const char* what;
        TExportTable table;
        const char16_t* message;
    } cases[] = {
        {"two rows with one script name",
         {{ExportClass<TAlpha>(u"Alpha"), ExportClass<TGamma>(u"Alpha")},
          {u"Alpha", kGlobalFunctions},
          nullptr},
         u"The script class \"Alpha\" has two rows in the export table"},
        {"a row left out of the member order",
         {{ExportClass<TAlpha>(u"Alpha"), ExportClass<TGamma>(u"Gamma")},
          {u"Alpha", kGlobalFunctions},
          nullptr},
         u"The member order leaves out \"Gamma\""},
        {"a step without a row",
         {{ExportClass<TAlpha>(u"Alpha")}, {u"Alpha", u"Delta", kGlobalFunctions}, nullptr},
         u"The member order names \"Delta\", which has no row"},
        {"a row declared twice",
         {{ExportClass<TAlpha>(u"Alpha")}, {u"Alpha", kGlobalFunctions, u"Alpha"}, nullptr},
         u"The member order names \"Alpha\" twice"},
        {"no place for the global functions",
         {{ExportClass<TAlpha>(u"Alpha")}, {u"Alpha"}, nullptr},
         u"The member order has no place for the global functions"},
        {"the global functions twice",
         {{ExportClass<TAlpha>(u"Alpha")}, {kGlobalFunctions, u"Alpha", kGlobalFunctions}, nullptr},
         u"The member order names the global functions twice"},
        {"a base declared after its class",
         {{ExportClass<TAlpha>(u"Alpha"), ExportClass<TBeta>(u"Beta", u"Alpha")},
          {u"Beta", u"Alpha", kGlobalFunctions},
          nullptr},
         u"The base \"Alpha\" of \"Beta\" is not declared before it"},
    };
    for (const Case& c : cases) {
        // A new engine for each case, so that nothing one table registers can show up in the check
        // of the next.
        auto engine = Make<Tv8Engine>();
        try {
            ExportClasses(*engine, c.table);
            // Records the failure without leaving the loop, so the remaining tables are still
            // tried.
            ADD_FAILURE() << c.what << ": registered";
        } catch (const EAssertionFailed& e) {
            // Position 0 means that the message starts with the expected text; anything may follow
            // it.
            EXPECT_EQ(e.Message().find(c.message), 0u)
                << c.what << ": " << StringToUtf8(e.Message());
        }
        // Holds the refusal to coming before the first registration, even where only a later row
        // or step is wrong.
        EXPECT_TRUE(engine->_classes.empty()) << c.what;
    }
}

TEST(ExportTable, ClassesAreExportedBeforeTheFirstContextOnly) {
    auto engine = Make<Tv8Engine>();
    {
        // The inner block bounds the context's life; the check after the block depends on its
        // being destroyed there.
        std::unique_ptr<Tv8Context> context = engine->NewContext(false, {});
        EXPECT_TRUE(engine->HasContext());
        try {
            ExportClasses(*engine);
            ADD_FAILURE() << "exported while a context exists";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message().find(u"Cannot export classes to JS after Context is created."),
                      0u);
        }
        EXPECT_TRUE(engine->_classes.empty());
    }
    // With the context gone the engine must report none, so HasContext follows living contexts
    // rather than remembering that one was made.
    EXPECT_FALSE(engine->HasContext());
}

TEST(ExportTable, AClassThatDeclaresNoConstructorFails) {
    auto engine = Make<Tv8Engine>();
    // The table itself is in order, with one row, one step for it and one place for the global
    // functions, so the missing constructor is what is left to refuse.
    const TExportTable table{
        {ExportClass<TNoConstructor>(u"Bare")}, {u"Bare", kGlobalFunctions}, nullptr};
    try {
        ExportClasses(*engine, table);
        ADD_FAILURE() << "a class without constructor was exported";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message().find(u"The script class \"Bare\" declares no constructor"), 0u);
    }
}

}  // namespace
}  // namespace qz
