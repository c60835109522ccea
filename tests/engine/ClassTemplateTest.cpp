// Native classes and global functions published to scripts through class templates: what
// scripts see of them (constructors, methods, properties, named and indexed access, constants,
// asynchronous members), how failures reach scripts, and the engine's class registry.
#include <gtest/gtest.h>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "EngineTestSupport.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

// Publishes small native classes and functions to a script engine and checks them from both sides.
// Classes list their members in DescribeScript or get them in the fixture, which registers
// everything, exports it and only then makes a context. Tests evaluate script text with Run and
// compare the result as text; for asynchronous members they serve the main thread's queue with
// PumpUntil until the script has noted an outcome. Static variables carry what native code saw
// back to the tests, and the context's error callback collects reports. The registry test works on
// an engine of its own, without a context.
class TBag;

// Covers the kinds of members that can be published: plain, static, asynchronous and failing ones,
// with and without an argument tail. They share a label and a running value.
class TCounter : public Tv8Object {
    QZ_CLASSINFO(TCounter)
  public:
    // Leaves an empty label and the value 0; used where native code makes a counter without
    // arguments, as the wrapping test does.
    TCounter() = default;
    TCounter(const String& name, std::int32_t start) : _label(name), _value(start) {}

    // Adds to the stored value and returns the new one, so calls build on each other: a counter
    // started at 1 answers 6 to add(2, 3).
    std::int32_t Add(std::int32_t a, std::int32_t b) { return _value += a + b; }
    String Join(const String& sep, const TOpenArray<String>& parts) {
        String s;
        // The separator goes before each part but the first. The suffix tells an empty tail from a
        // filled one, as High() is -1 without elements: '-', 'x', 'y' give "x-y#+", and '-' alone
        // gives "#-".
        for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? sep : String()) + parts[i];
        return s + u"#" + String(parts.High() < 0 ? u"-" : u"+");
    }
    // Three fixed arguments and a tail: how many of each arrived.
    String Three(const String& a, const String& b, const String& c,
                 const TOpenArray<String>& rest) {
        // The size of the tail is written as a single digit, which holds for up to nine extra
        // arguments: five arguments 'a' to 'e' give "a,b,c/2".
        return a + u"," + b + u"," + c + u"/" +
               String(1, static_cast<char16_t>(u'0' + rest.size()));
    }
    void Fail(const String& message) { throw Exception(message); }
    String Shout(const String& s) { return s + u"!"; }
    void Nothing() {}
    // The parameter type is what counts here: a script value that is not callable cannot be
    // converted, so the body is not reached.
    bool HasCallback(const Ref<Tv8Callable>& f) { return f != nullptr; }
    // Answers which thread the member ran on; registered once as asynchronous and once as plain,
    // to compare the two.
    bool OnMainThread() { return IsMainThread(); }
    // Only declared here, because TBag is still incomplete; the body follows after that class.
    Ref<TBag> Bag() const;
    // Makes the child from the parent's state: label "p" and value 4 give "p.child" and 5.
    Ref<TCounter> Child() { return Make<TCounter>(_label + u".child", _value + 1); }

    String Label() const { return _label; }
    void SetLabel(const String& s) { _label = s; }
    std::int32_t Value() const { return _value; }
    String Broken() const { throw Exception(u"cannot read"); }

    static std::int32_t Twice(std::int32_t x) { return 2 * x; }
    static String Greeting() { return u"hi"; }

  private:
    String _label;
    std::int32_t _value = 0;

  public:
    static void DescribeScript(TClassTemplateT<TCounter>& c) {
        // The type arguments name the constructor's parameters, which script arguments are
        // converted to before the native object is made.
        c.New<String, std::int32_t>(u"constructor(label: string, start: number)")
            .Function(u"add", &TCounter::Add, u"add(a: number, b: number): number")
            .Function(u"join", &TCounter::Join, u"join(sep: string, ...parts: string[]): string")
            .Function(u"three", &TCounter::Three)
            .Function(u"fail", &TCounter::Fail)
            .AsyncFunction(u"failAsync", &TCounter::Fail, u"failAsync(m: string): Promise<void>")
            .AsyncFunction(u"shoutAsync", &TCounter::Shout,
                           u"shoutAsync(s: string): Promise<string>")
            .Function(u"nothing", &TCounter::Nothing)
            .AsyncFunction(u"hasCallbackAsync", &TCounter::HasCallback, u"")
            // The registration decides, not the name: these two run where they are called.
            .AsyncFunction(u"onMainThread", &TCounter::OnMainThread)
            .Function(u"onMainThreadAsync", &TCounter::OnMainThread)
            .Function(u"child", &TCounter::Child)
            .Function(u"__hidden", &TCounter::Nothing)
            .StaticFunction(u"twice", &TCounter::Twice, u"twice(x: number): number")
            .AsyncStaticFunction(u"twiceLater", &TCounter::Twice)
            .StaticProperty(u"greeting", &TCounter::Greeting)
            .Property(u"label", &TCounter::Label, &TCounter::SetLabel)
            .Property(u"value", &TCounter::Value)
            .Property(u"bag", &TCounter::Bag)
            .Property(u"broken", &TCounter::Broken)
            .Const(u"KIND", u"counter")
            .Const(u"LIMIT", std::int32_t(7));
    }
};

// A list with indexed access and a bag with named access.
class TBag : public Tv8Object {
    QZ_CLASSINFO(TBag)
  public:
    // Three items from the start, so a new bag has length 3 and valid indexes 0 to 2.
    std::vector<String> items{u"a", u"b", u"c"};
    std::map<String, Variant> named;
    // Makes the length getter throw. It is static because the bags are created by scripts, out of
    // the test's reach; a test that sets it must reset it.
    static bool LengthFails;
    // Indexes the deleter was called with. The deleter only records them and takes nothing out of
    // the items.
    static std::vector<std::int32_t> Deleted;

    static void DescribeScript(TClassTemplateT<TBag>& c) {
        c.New<>().IndexedProperty<String>(
            [](Tv8Context*, TBag* b, std::int32_t i) -> String {
                // The index is checked before the cast to an unsigned type. The message names the
                // index, so reading [7] ends in "List index out of bounds (7)".
                if (i < 0 || i >= static_cast<std::int32_t>(b->items.size()))
                    throw Exception(u"List index out of bounds (" + IntToStr(i) + u")");
                return b->items[static_cast<std::size_t>(i)];
            },
            [](Tv8Context*, TBag* b, std::int32_t i, const String& v) {
                // at() checks the range: a negative index becomes a huge unsigned number and
                // throws instead of writing outside the vector.
                b->items.at(static_cast<std::size_t>(i)) = v;
            },
            [](Tv8Context*, TBag* b) -> std::int32_t {
                if (LengthFails) throw Exception(u"no length");
                return static_cast<std::int32_t>(b->items.size());
            },
            [](Tv8Context*, TBag*, std::int32_t i) { Deleted.push_back(i); });
    }
};

class TNamedBag : public Tv8Object {
    QZ_CLASSINFO(TNamedBag)
  public:
    std::map<String, Variant> named;
    static void DescribeScript(TClassTemplateT<TNamedBag>& c) {
        c.New<>().NamedProperty<Variant>(
            [](Tv8Context*, TNamedBag* b, const String& n) -> Variant {
                // find() and not operator[], so that reading an unknown name gives an empty value
                // without adding the name to the bag.
                auto it = b->named.find(n);
                return it == b->named.end() ? Variant() : it->second;
            },
            [](Tv8Context*, TNamedBag* b, const String& n, const Variant& v) { b->named[n] = v; },
            [](Tv8Context*, TNamedBag* b) {
                // The map is sorted, so names are listed in order of their text and not in the
                // order they were set.
                std::vector<String> names;
                for (const auto& kv : b->named) names.push_back(kv.first);
                return names;
            });
    }
};

// Values a member hands over by reference: read where the shelf keeps them.
class TShelf : public Tv8Object {
    QZ_CLASSINFO(TShelf)
  public:
    static inline TShelf* Last = nullptr;  // the shelf the script made last
    TShelf() { Last = this; }
    // The test addresses these by position, 0 to 7, so the order must match its table: text beyond
    // ASCII, empty text, integer, null, fraction, boolean, single-byte text, and a string of 40
    // characters.
    std::vector<Variant> values{Variant(u"Gr\u00fc\u00dfe \u2713"),
                                Variant(String()),
                                Variant(42),
                                Variant::Null(),
                                Variant(2.5),
                                Variant(true),
                                Variant::FromAnsi("caf\xe9"),
                                Variant(String(40, u'x'))};
    const Variant& At(std::int32_t i) const {
        // Static, so the reference handed out for an index outside the list, such as -1 or 8,
        // still refers to a living value after the return.
        static const Variant kNone;
        return i >= 0 && i < static_cast<std::int32_t>(values.size())
                   ? values[static_cast<std::size_t>(i)]
                   : kNone;
    }
    static void DescribeScript(TClassTemplateT<TShelf>& c) {
        // One member under two names: the first call returns the value itself, the second a
        // promise for it.
        c.New<>().Function(u"at", &TShelf::At).AsyncFunction(u"atLater", &TShelf::At);
    }
};

// A class with an open-array constructor and one whose construction scripts may not do.
class TParams : public Tv8Object {
    QZ_CLASSINFO(TParams)
  public:
    String seen;
    String Seen() const { return seen; }
    // Stands in for a constructor and throws before any object exists, so the script's `new` must
    // fail with this message.
    static Ref<TParams> Refuse(Tv8Context*) {
        throw Exception(u"Cannot create Counter object on its own. Use Counter.make() instead.");
    }
};

// A class whose constructor, like a reader, hands back an object of its own class it is given;
// "Keeper" answers that object's script object, "Rewrapper" (the same constructor without the
// opt-in) ties the native to the script object `new` made.
class TKeeper : public Tv8Object {
    QZ_CLASSINFO(TKeeper)
  public:
    // Constructor and destructor keep the count together, so a test can compare it before and
    // after a context and see whether each keeper was destroyed.
    TKeeper() { ++Live; }
    ~TKeeper() override { --Live; }
    static int Live;  // objects not yet destroyed
    static Ref<TKeeper> Read(Tv8Context*, const String&, Tv8Handle, Variant given) {
        // When the argument is a script object that wraps a keeper, that same native object is
        // returned with one more reference. Anything else, such as undefined or 7, leads to a new
        // keeper.
        if (auto* existing = TTypeHelper::VariantAsObject<TKeeper>(given))
            return Ref<TKeeper>(existing);
        return Make<TKeeper>();
    }
    // The native object's own script object.
    Variant Self() const {
        // The property getter is const while the reference needs a mutable object, hence the
        // const_cast; the static_cast picks the base through which the interface is reached.
        return Variant(Ref<IInterface>(static_cast<IInvokable*>(const_cast<TKeeper*>(this))));
    }
    static void DescribeScript(TClassTemplateT<TKeeper>& c) {
        // NewAnswersExisting is the opt-in. The fixture registers the same Read as "Rewrapper"
        // without it, so the two names differ in this one setting.
        c.NewWith<Variant>(&TKeeper::Read).NewAnswersExisting().Property(u"self", &TKeeper::Self);
    }
};

// Fails its own check: the assertion's message names this source file and the line kept.
int CheckLine = 0;
void FailCheck(Tv8Context*) {
    // Must stay directly above the assertion: __LINE__ + 1 is the number of the next line, which
    // the message is expected to name.
    CheckLine = __LINE__ + 1;
    QZ_ASSERT(false, u"counter check");
}

Ref<TBag> TCounter::Bag() const {
    // Each read of the property makes a new bag, so two reads give two different objects.
    return Make<TBag>();
}

bool TBag::LengthFails = false;
std::vector<std::int32_t> TBag::Deleted;

QZ_DEFINE_CLASSINFO(TCounter, Tv8Object);
QZ_DEFINE_CLASSINFO(TBag, Tv8Object);
QZ_DEFINE_CLASSINFO(TNamedBag, Tv8Object);
QZ_DEFINE_CLASSINFO(TShelf, Tv8Object);
QZ_DEFINE_CLASSINFO(TParams, Tv8Object);
QZ_DEFINE_CLASSINFO(TKeeper, Tv8Object);
int TKeeper::Live = 0;

// The bar marks where the fixed arguments end and the tail begins: 'a', 'b', 'c', 'd' give
// "ab|c;d;", and 'a', 'b' give "ab|".
String Concat(const String& a, const String& b, const TOpenArray<String>& rest) {
    String s = a + b + u"|";
    for (const String& r : rest) s += r + u";";
    return s;
}
// Counts the native calls, because the function returns nothing a script could show. It outlives a
// test, so the test sets it to 0 first.
std::int32_t Restarts = 0;
void RestartServer(Tv8Context*) {
    ++Restarts;
}

// Gives each test a new engine with the same set of classes, and a context on it.
class ClassTemplates : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        // Counter comes before Bag on purpose: one test relies on the type of Counter's "bag"
        // property having no template at this point.
        engine->AddClass<TCounter>(u"Counter").Describe();
        engine->AddClass<TBag>(u"Bag").Describe();
        engine->AddClass<TNamedBag>(u"NamedBag").Describe();
        engine->AddClass<TShelf>(u"Shelf").Describe();
        // TParams is published twice under different names, here with an argument tail and below
        // as "Refused" with a constructor that throws.
        engine->AddClass<TParams>(u"Params")
            .NewWith<TOpenArray<Variant>>(
                [](Tv8Context*, const String& cls, Tv8Handle, TOpenArray<Variant> a) {
                    auto p = Make<TParams>();
                    // Notes the class name the script used and the highest index of the tail: new
                    // Params(1, 'x') is seen as "Params:1,1,x", and new Params() as "Params:-1".
                    p->seen = cls + u":" + IntToStr(a.High());
                    for (const Variant& v : a) p->seen += u"," + v.AsString();
                    return p;
                })
            .Property(u"seen", &TParams::Seen);
        engine->AddClass<TParams>(u"Refused").New(&TParams::Refuse);
        // Has a constructor of its own and takes its other members from Counter, which must be
        // registered already for GetClass to find it.
        engine->AddClass<TCounter>(u"SpecialCounter")
            .New<String, std::int32_t>()
            .Inherits(engine->GetClass(u"Counter"));
        engine->AddClass<TKeeper>(u"Keeper").Describe();
        engine->AddClass<TKeeper>(u"Rewrapper")
            .NewWith<Variant>(&TKeeper::Read)
            .Property(u"self", &TKeeper::Self);
        engine->Function(u"concat", &Concat)
            .Function(u"restartServer", &RestartServer)
            .Function(u"failCheck", &FailCheck);
        // After the last registration and before the context, which is created with the exported
        // classes and functions as its globals.
        engine->ExportClasses();
        // Each report is turned into an entry of the fixture's list at once, so tests can read it
        // after the callback has returned.
        context = engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); });
    }
    void TearDown() override {
        // The context belongs to the engine's isolate, so it has to go first.
        context.reset();
        engine.reset();
    }

    // The script's completion value as text (String(...) of the last expression).
    String Run(const String& code) {
        // The code becomes the body of an arrow function: `return` is allowed, and const and let
        // stay local to this call. What a later call needs must be put on globalThis. String(...)
        // turns an array into its elements joined by commas and a missing result into "undefined".
        return context->Eval(u"test.js", u"String((() => {" + code + u"})())").text;
    }
    bool PumpUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + test::Patience(std::chrono::seconds(30));
        // The condition is tested before the deadline, so an outcome that is there already counts
        // even when time has run out. Promises settle on this thread, so without the two calls
        // below waiting would change nothing.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            context->ProcessMessages();
            CheckSynchronize(1);
        }
        return true;
    }

    // Declared before the context, so that it is destroyed after it when both are left to the
    // destructor.
    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    std::vector<test::TReport> reports;
};

// Each row is a script and its result as text. In add(2) the missing number becomes 0, so 1 + 2
// gives 3; assigning to the read-only value is ignored and leaves 1; a derived script class passes
// its own name to the native constructor, which gives "Sub:0,3".
TEST_F(ClassTemplates, ScriptsUseConstructorsMethodsAndProperties) {
    struct Case {
        const char16_t* code;
        const char16_t* expected;
    } cases[] = {
        {u"return new Counter('a', 5).value", u"5"},
        // Missing arguments convert from undefined; extra ones are ignored.
        {u"return new Counter('a').value", u"0"},
        {u"return new Counter('a', 1).add(2, 3)", u"6"},
        {u"return new Counter('a', 1).add(2)", u"3"},
        {u"return new Counter('a', 1).add(2, 3, 4)", u"6"},
        {u"const c = new Counter('a', 1); c.label = 'z'; return c.label", u"z"},
        {u"const c = new Counter('a', 1); c.value = 9; return c.value", u"1"},
        {u"return new Counter('a', 1).nothing()", u"undefined"},
        {u"return Counter.twice(21)", u"42"},
        {u"return Counter.greeting", u"hi"},
        {u"return Counter.KIND + Counter.LIMIT + new Counter('a', 1).KIND", u"counter7counter"},
        {u"return new Counter('p', 4).child().label + '=' + new Counter('p', 4).child().value",
         u"p.child=5"},
        {u"return new Counter('p', 4).child() instanceof Counter", u"true"},
        {u"return Object.keys(Counter.prototype).includes('__hidden')", u"false"},
        // A tail takes exactly the arguments after the fixed ones.
        {u"return new Counter('a', 1).join('-', 'x', 'y')", u"x-y#+"},
        {u"return new Counter('a', 1).join('-')", u"#-"},
        {u"return new Counter('a', 1).join()", u"#-"},
        {u"return new Counter('a', 1).three()", u",,/0"},
        {u"return new Counter('a', 1).three('a', 'b', 'c')", u"a,b,c/0"},
        {u"return new Counter('a', 1).three('a', 'b', 'c', 'd', 'e')", u"a,b,c/2"},
        {u"return concat('a', 'b', 'c', 'd')", u"ab|c;d;"},
        {u"return concat('a', 'b')", u"ab|"},
        {u"return new Params().seen", u"Params:-1"},
        {u"const s = new SpecialCounter('s', 2); return s.add(1, 1) + ':' + (s instanceof Counter)",
         u"4:true"},
        {u"restartServer(); return restartServer()", u"undefined"},
        {u"return new Params(1, 'x').seen", u"Params:1,1,x"},
        {u"class Sub extends Params {}; return new Sub(3).seen", u"Sub:0,3"},
    };
    Restarts = 0;
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), String(c.expected)) << StringToUtf8(c.code);
    // One row calls restartServer twice, and both calls must have reached the native function.
    EXPECT_EQ(Restarts, 2);
    EXPECT_TRUE(reports.empty());
}

// However a class global comes into being, scripts must see an ordinary data property: a
// descriptor with a value and no getter, listed among the keys, open to being overwritten or
// deleted.
TEST_F(ClassTemplates, ClassGlobalsBehaveAsPlainDataPropertiesFromTheFirstRead) {
    // Each row runs in a context of its own, so the row's first touch of a class global is the
    // context's first.
    struct Case {
        const char16_t* code;
        const char16_t* expected;
    } cases[] = {
        {u"const d = Object.getOwnPropertyDescriptor(globalThis, 'Shelf');"
         u"return [typeof d.value, d.value === Shelf, d.writable, d.enumerable, d.configurable,"
         u" 'get' in d].join()",
         u"function,true,true,true,true,false"},
        {u"return [Shelf === Shelf, globalThis.Shelf === Shelf, Shelf.name].join()",
         u"true,true,Shelf"},
        // An object made natively before its class global is read has that global's prototype.
        {u"const b = new Counter('a', 1).bag;"
         u"return [b instanceof Bag, Object.getPrototypeOf(b) === Bag.prototype].join()",
         u"true,true"},
        {u"globalThis.Shelf = 5; return Shelf", u"5"},
        {u"Shelf = 'x'; return globalThis.Shelf", u"x"},
        {u"return [delete globalThis.NamedBag, typeof NamedBag].join()", u"true,undefined"},
        {u"return Object.keys(globalThis).filter(k => ['Bag', 'Counter', 'Shelf', 'concat',"
         u" 'Nothing'].includes(k)).sort().join()",
         u"Bag,Counter,Shelf,concat"},
        {u"return ['Bag', 'Refused'].map(k => Object.prototype.hasOwnProperty.call(globalThis, k))"
         u".join()",
         u"true,true"},
    };
    for (const Case& c : cases) {
        // Replaces the fixture's context; the engine with its exported classes stays the same for
        // all rows.
        context = engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); });
        EXPECT_EQ(Run(c.code), String(c.expected)) << StringToUtf8(c.code);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClassTemplates, AFrontEndsSideEffectFreePreviewSeesAClassGlobalNotReadYet) {
    // DevTools previews what is typed with evaluations that may have no side effects; making a
    // class's constructor on the first read of its global must count as none.
    struct TAnswers {
        // Collects the messages for the front end. The callback is a static function, so the
        // collector itself travels through the data pointer.
        std::vector<String> texts;
        static void Callback(std::int32_t, const char16_t* message, std::int32_t length,
                             void* data) {
            // Builds the text from pointer and length and keeps a copy, so nothing depends on the
            // buffer after the callback.
            static_cast<TAnswers*>(data)->texts.emplace_back(message,
                                                             static_cast<std::size_t>(length));
        }
    } answers;
    Tv8Inspector inspector =
        v8_debugger_new(engine->Isolate(), context->Handle(), &TAnswers::Callback, &answers);
    v8_debugger_session_new(inspector, 1);
    // With throwOnSideEffect the evaluation ends in an exception as soon as it would change
    // something visible, so a plain result is proof that the first read of the global counts as
    // harmless.
    const String request =
        u"{\"id\":1,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":"
        u"\"typeof Shelf + ':' + Shelf.name\",\"throwOnSideEffect\":true}}";
    v8_debugger_on_front_message(inspector, 1, request.c_str(),
                                 static_cast<std::int32_t>(request.size()));
    auto answered = [&] {
        // The answer is recognized by its id, since other messages may be collected too. The comma
        // after the 1 keeps an id such as 10 from matching.
        for (const String& t : answers.texts)
            if (t.find(u"\"id\":1,") != String::npos) return true;
        return false;
    };
    // Limited to 500 rounds, so a missing answer fails the check below instead of hanging the
    // test.
    for (int i = 0; i < 500 && !answered(); ++i) {
        context->ProcessMessages();
        CheckSynchronize(1);
    }
    ASSERT_TRUE(answered());
    String answer;
    for (const String& t : answers.texts)
        if (t.find(u"\"id\":1,") != String::npos) answer = t;
    EXPECT_NE(answer.find(u"\"value\":\"function:Shelf\""), String::npos) << StringToUtf8(answer);
    // Released here by hand, while the context and the isolate it was made for still exist;
    // TearDown destroys both.
    v8_debugger_free(engine->Isolate(), context->Handle(), inspector);
}

TEST_F(ClassTemplates, AnObjectValueIsWrappedWithTheTemplateChosenForIt) {
    // Bag was registered after Counter: the property's value type had no template then.
    auto* bagProperty = static_cast<TClassPropertyTemplateT<TCounter, Ref<TBag>>*>(
        engine->GetClass(u"Counter")->GetProperty(u"bag"));
    ASSERT_NE(bagProperty, nullptr);
    EXPECT_EQ(bagProperty->_prop_data._type, V8_TYPE_OBJECT_EXTERNAL);
    // Known to be an object, but of which template is still open; the first value read below
    // settles it, and the template is then kept in the property's data.
    EXPECT_EQ(bagProperty->_prop_data._type_template, nullptr);
    EXPECT_EQ(Run(u"const b = new Counter('a', 1).bag; return b.length + ':' + (b instanceof Bag)"),
              u"3:true");
    EXPECT_EQ(bagProperty->_prop_data._type_template, engine->GetClass(u"Bag"));
    // A result type registered before its member gets its template at registration.
    EXPECT_EQ(engine->GetClass(u"Counter")->GetFunction(u"child")->_func_data._result_type_template,
              engine->GetClass(u"Counter"));
}

// The script catches each failure and returns name and message. A failure caught like this belongs
// to the script, so the error callback must stay silent.
TEST_F(ClassTemplates, NativeFailuresBecomeScriptErrorsWithoutReports) {
    struct Case {
        const char16_t* code;
        const char16_t* expected;
    } cases[] = {
        {u"new Counter('a', 1).fail('boom')", u"Error:boom"},
        {u"new Counter('a', 1).three('a', 'b')", u"Error:Range check error"},
        {u"new Counter('a', 1).broken", u"Error:cannot read"},
        {u"new Refused()",
         u"Error:Cannot create Counter object on its own. Use Counter.make() instead."},
        {u"new Bag()[7]", u"Error:List index out of bounds (7)"},
        {u"Counter.prototype.add.call(new Bag(), 1, 2)", u"TypeError:Illegal invocation"},
    };
    for (const Case& c : cases) {
        // Ends in 'no error' when nothing is thrown, so a missing failure shows up as a wrong
        // text. With three('a', 'b') two of three fixed arguments are given and a range error
        // follows, although the call without arguments passes in the test above. Calling add on a
        // Bag is a TypeError, as the receiver has the wrong class.
        const String code = String(u"try { ") + c.code +
                            u"; return 'no error' } catch (e) { return e.name + ':' + e.message }";
        EXPECT_EQ(Run(code), String(c.expected)) << StringToUtf8(c.code);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClassTemplates, NamedAndIndexedAccess) {
    EXPECT_EQ(Run(u"const b = new Bag(); return b[1] + b.length"), u"b3");
    EXPECT_EQ(Run(u"const b = new Bag(); b[0] = 'q'; return b[0] + b[2]"), u"qc");
    // Keys come from the native bag's sorted map, and the values keep their types until they are
    // joined: 5 and 'w' give "5w".
    EXPECT_EQ(Run(u"const b = new NamedBag(); b.x = 5; b.y = 'w'; return Object.keys(b).join()"
                  u" + '=' + b.x + b.y"),
              u"x,y=5w");
    // A bag without names lists no keys: the class's own members do not appear among them.
    EXPECT_EQ(Run(u"return Object.keys(new NamedBag()).length"), u"0");
    // The list is static, so entries from earlier deletions have to go before this one is
    // compared.
    TBag::Deleted.clear();
    EXPECT_EQ(Run(u"const b = new Bag(); delete b[1]; return 1"), u"1");
    EXPECT_EQ(TBag::Deleted, std::vector<std::int32_t>{1});
    // A failing length throws its Error.
    TBag::LengthFails = true;
    EXPECT_EQ(Run(u"try { return new Bag().length } catch (e) { return e.message }"), u"no length");
    // Switched off again at once, or each later read of a bag's length would fail.
    TBag::LengthFails = false;
    EXPECT_TRUE(reports.empty());
}

// The native member returns a reference into the shelf. Scripts must get values that no longer
// depend on it, from the direct call and from the asynchronous one.
TEST_F(ClassTemplates, AVariantHandedOverByReferenceReachesScriptsAsACopy) {
    struct Case {
        std::int32_t index;
        const char16_t* expected;  // typeof, then the value as JSON
    } cases[] = {
        {0, u"string:\"Gr\u00fc\u00dfe \u2713\""},
        {1, u"string:\"\""},
        {2, u"number:42"},
        {3, u"undefined:undefined"},  // empty and null both go out as undefined
        {4, u"number:2.5"},
        {5, u"boolean:true"},
        {6, u"string:\"caf\u00e9\""},
        {7, u"string:\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
        {8, u"undefined:undefined"},
        {-1, u"undefined:undefined"},
    };
    // Both go on globalThis, since each Run has a scope of its own. For undefined, JSON.stringify
    // gives undefined too, which makes the text "undefined:undefined".
    Run(u"globalThis.shelf = new Shelf(); globalThis.show = v => typeof v + ':' + "
        u"JSON.stringify(v)");
    for (const Case& c : cases) {
        const String index = IntToStr(c.index);
        EXPECT_EQ(Run(u"return show(shelf.at(" + index + u"))"), String(c.expected)) << c.index;
        // The asynchronous form settles with a copy of its own, made when the work is done.
        Run(u"globalThis.later = 'pending'; shelf.atLater(" + index + u").then(v => later = v)");
        ASSERT_TRUE(PumpUntil([&] { return Run(u"return later") != u"pending"; })) << c.index;
        EXPECT_EQ(Run(u"return show(later)"), String(c.expected)) << c.index;
    }
    // The script's strings are copies: changing the shelf afterwards leaves them as they were.
    Run(u"globalThis.kept = shelf.at(0)");
    // Points at the one shelf this test's script made, so the native side can change the same
    // object the script reads from.
    ASSERT_NE(TShelf::Last, nullptr);
    TShelf::Last->values[0] = Variant(u"changed");
    // The string taken earlier keeps its old text, while a new read sees the change.
    EXPECT_EQ(Run(u"return kept + '/' + shelf.at(0)"), u"Gr\u00fc\u00dfe \u2713/changed");
    auto* native = static_cast<TClassFunctionTemplateT<TShelf, const Variant&, std::int32_t>*>(
        engine->GetClass(u"Shelf")->GetFunction(u"at"));
    ASSERT_NE(native, nullptr);
    // The reference does not show in the result type: it is published as a variant like any other.
    EXPECT_EQ(native->_func_data._result_type, V8_TYPE_VARIANT);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClassTemplates, AsynchronousMembersSettleTheirPromisesOnTheMainThread) {
    // Still pending when the script returns, because a promise's callbacks do not run in the
    // middle of the code that registered them.
    EXPECT_EQ(Run(u"globalThis.r = 'pending'; new Counter('a', 1).shoutAsync('x').then(v => r = v);"
                  u" return r"),
              u"pending");
    ASSERT_TRUE(PumpUntil([&] { return Run(u"return r") != u"pending"; }));
    EXPECT_EQ(Run(u"return r"), u"x!");
    EXPECT_TRUE(reports.empty());

    EXPECT_EQ(Run(u"globalThis.f = 'pending'; new Counter('a', 1).failAsync('bad')"
                  u".catch(e => f = e.message); return f"),
              u"pending");
    ASSERT_TRUE(PumpUntil([&] { return Run(u"return f") != u"pending"; }));
    EXPECT_EQ(Run(u"return f"), u"bad");
    // The script handles the rejection, yet the failure is reported, exactly once. That sets
    // asynchronous members apart from direct calls, where a caught error leaves no report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].error, u"bad");
    EXPECT_EQ(reports[0].kind, kErrorKindError);
}

TEST_F(ClassTemplates, TheRegistrationAndNotTheNameMakesAMemberAsynchronous) {
    // AsyncFunction: a promise at once; the work runs on the task pool and the promise settles
    // when the main thread serves its queue.
    EXPECT_EQ(Run(u"globalThis.t = 'pending'; const p = new Counter('a', 1).onMainThread();"
                  u" p.then(v => t = v); return (p instanceof Promise) + ':' + t"),
              u"true:pending");
    ASSERT_TRUE(PumpUntil([&] { return Run(u"return t") != u"pending"; }));
    // IsMainThread() was false where the member ran, so the work did leave the main thread.
    EXPECT_EQ(Run(u"return t"), u"false");
    EXPECT_EQ(Run(u"globalThis.s = 'pending'; Counter.twiceLater(4).then(v => s = v); return s"),
              u"pending");
    ASSERT_TRUE(PumpUntil([&] { return Run(u"return s") != u"pending"; }));
    EXPECT_EQ(Run(u"return s"), u"8");
    // Function, though the name ends in "Async": the value itself, computed on the main thread.
    EXPECT_EQ(Run(u"const v = new Counter('a', 1).onMainThreadAsync(); return typeof v + ':' + v"),
              u"boolean:true");
    TClassTemplate* counter = engine->GetClass(u"Counter");
    // The same rule seen in the registry: the flag follows the builder method used and ignores how
    // the name ends.
    EXPECT_TRUE(counter->GetFunction(u"onMainThread")->_async);
    EXPECT_FALSE(counter->GetFunction(u"onMainThreadAsync")->_async);
    EXPECT_TRUE(counter->GetStaticFunction(u"twiceLater")->_async);
    EXPECT_FALSE(counter->GetStaticFunction(u"twice")->_async);
    EXPECT_TRUE(reports.empty());
}

// The builders take no flag: a trailing boolean does not compile.
template <class B, class = void>
struct TakesAsyncFlag : std::false_type {};
// Chosen only if the call with a trailing true would compile. If it does not, the substitution
// fails silently and the false answer above stands.
template <class B>
struct TakesAsyncFlag<B, std::void_t<decltype(std::declval<B&>().Function(
                             String(), &TCounter::Shout, String(), true))>> : std::true_type {};
template <class B, class = void>
struct TakesStaticAsyncFlag : std::false_type {};
// The same probe for static members, with a static function of matching type.
template <class B>
struct TakesStaticAsyncFlag<B, std::void_t<decltype(std::declval<B&>().StaticFunction(
                                   String(), &TCounter::Twice, String(), true))>> : std::true_type {
};
// Checked by the compiler: an overload that accepts the flag would break the build of this test.
static_assert(!TakesAsyncFlag<TClassTemplateT<TCounter>>::value);
static_assert(!TakesStaticAsyncFlag<TClassTemplateT<TCounter>>::value);

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Arguments are converted during the call and not on the pool. The number 5 is no callable, so the
// script gets an exception in place of a promise, and as it catches it nothing is reported.
TEST_F(ClassTemplates, AnUnconvertibleArgumentOfAnAsynchronousMemberThrowsAtOnce) {
    EXPECT_EQ(Run(u"try { new Counter('a', 1).hasCallbackAsync(5); return 'promise' }"
                  u" catch (e) { return e.name }"),
              u"Error");
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClassTemplates, AConstructorMayAnswerTheScriptObjectOfAnObjectScriptsHold) {
    struct Case {
        const char16_t* code;
        const char16_t* expected;
    } cases[] = {
        // The opt-in: the existing script object, and the native keeps it as its own.
        {u"const a = new Keeper(); const b = new Keeper(a); return [b === a, a.self === a]",
         u"true,true"},
        {u"const a = new Keeper(); return new Keeper(7) === a", u"false"},
        // A class derived in script too: the native object keeps its one script object.
        {u"class Sub extends Keeper {} const a = new Keeper(); const s = new Sub(a);"
         u" return [s === a, a.self === a]",
         u"true,true"},
        {u"class Sub extends Keeper {} return new Sub() instanceof Sub", u"true"},
        // Without the opt-in `new` answers its own object, as before.
        {u"const a = new Rewrapper(); return new Rewrapper(a) === a", u"false"},
    };
    for (const Case& c : cases) {
        // Taken for each row, so the count after the row is compared with its own start.
        const int before = TKeeper::Live;
        context = engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); });
        EXPECT_EQ(Run(c.code), String(c.expected)) << StringToUtf8(c.code);
        // Every object `new` made, answered or not, goes with the context's script objects.
        context.reset();
        EXPECT_EQ(TKeeper::Live, before) << StringToUtf8(c.code);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClassTemplates, AnAssertionReachesScriptsWithItsSourceFromTheProjectRootOn) {
    // This has to run first: calling failCheck is also what sets CheckLine, which the expected
    // text below is built from.
    const String message =
        Run(u"try { failCheck(); return 'no error' } catch (e) { return e.message }");
    EXPECT_EQ(message, u"counter check (tests/engine/ClassTemplateTest.cpp, line " +
                           IntToStr(CheckLine) + u")");
    // Neither the directory the tests are built in nor a relative step upwards may show in the
    // message.
    EXPECT_EQ(message.find(u"/work"), String::npos);
    EXPECT_EQ(message.find(u".."), String::npos);
}

// A script class registers itself through a global function named after its native base. The
// engine then holds a template for it beside the native one, and native objects can be handed out
// as instances of the script class.
TEST_F(ClassTemplates, ScriptClassesDerivedFromNativeOnesWrapNativeObjects) {
    TClassTemplate* counter = engine->GetClass(u"Counter");
    EXPECT_EQ(Run(u"class SubCounter extends Counter { hello() { return 'sub:' + this.label } }"
                  u" globalThis.SubCounter = SubCounter;"
                  u" __register_class_derived_from_Counter('', 'SubCounter', SubCounter);"
                  u" return typeof __register_class_derived_from_Bag"),
              u"function");
    TClassTemplate* sub = engine->GetClass(u"SubCounter");
    ASSERT_NE(sub, nullptr);
    // The lookup by native type and name finds the script class as well, since it stands for the
    // same native type.
    EXPECT_EQ(engine->GetClass<TCounter>(u"SubCounter"), sub);
    // The map from native type to template still leads to Counter; a derived script class does not
    // take its place.
    EXPECT_EQ(engine->_classes_cache_c.at(&TCounter::StaticClassInfo()), counter);
    // Identifiers are shared with the base, and the constructor comes from the script in place of
    // a template of its own.
    EXPECT_EQ(sub->_class_data._id, counter->_class_data._id);
    EXPECT_EQ(sub->_class_data._context_id, counter->_class_data._context_id);
    EXPECT_EQ(sub->_class_data._base, &counter->_class_data);
    EXPECT_EQ(sub->_class_data._template, nullptr);
    EXPECT_NE(sub->_class_data._constructor, nullptr);
    EXPECT_EQ(sub->_js_class_dataClass, nullptr);
    // Appended behind the existing classes, so its index is the last one.
    EXPECT_EQ(sub->_index, static_cast<std::int32_t>(engine->_classes.size()) - 1);

    // A base of that name: the new class's base is that class.
    Run(u"class SubBag extends Bag {}; __register_class_derived_from_Counter('Bag', 'SubBag', "
        u"SubBag)");
    // The first argument decides: "Bag" makes Bag the base, although the function called belongs
    // to Counter.
    EXPECT_EQ(engine->GetClass(u"SubBag")->_class_data._base,
              &engine->GetClass(u"Bag")->_class_data);

    // Native objects handed to scripts become instances of the script class.
    engine->_resolve_java_class_template_callback = [sub](Tv8Context*, Tv8Object* o) {
        // Asked for the template of a native object going to a script: counters get the derived
        // class, and null stands for no special choice.
        return dynamic_cast<TCounter*>(o) ? sub : nullptr;
    };
    EXPECT_EQ(Run(u"const c = new Counter('p', 4).child(); return c.hello() + '/' + c.value"),
              u"sub:p.child/5");
    // Cleared once the check is done, so objects made from here on are wrapped in the usual way.
    engine->_resolve_java_class_template_callback = nullptr;

    // A class argument that is no class is refused with a script Error.
    EXPECT_EQ(Run(u"try { __register_class_derived_from_Counter('', 'X', 5); return 'ok' }"
                  u" catch (e) { return e.name }"),
              u"Error");
    EXPECT_TRUE(reports.empty());
}

// Follows the reference count through wrapping and release: the script object holds exactly one
// reference to the native, and giving it back also ends the connection between the two.
TEST_F(ClassTemplates, WrappedObjectsAreGivenBackWhenTheirScriptObjectGoes) {
    Ref<TCounter> c = context->New<TCounter>();
    EXPECT_EQ(c->js_context(), context.get());
    // Made natively, the counter knows its context but has no script object until it is wrapped
    // below.
    EXPECT_EQ(c->js_instance(), nullptr);
    const std::int32_t before = c->RefCount();
    TClassTemplate* tmpl = engine->GetClass(u"Counter");
    tmpl->NewV8AndWrap(context.get(), c.get(), false, true);
    void* first = c->js_instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(c->js_class_template(), tmpl);
    EXPECT_EQ(c->RefCount(), before + 1);
    EXPECT_EQ(c->Get(u"label").AsString(), u"");  // the get hook reads the script object

    // Called directly in place of a garbage collection, whose moment a test cannot choose.
    TClassTemplate::ObjectFreeCallback(c.get());
    EXPECT_EQ(c->js_instance(), nullptr);
    EXPECT_EQ(c->RefCount(), before);
    EXPECT_THROW(c->Get(u"label"), Exception);    // no hooks any more
    TClassTemplate::ObjectFreeCallback(c.get());  // a second call does nothing
    EXPECT_EQ(c->RefCount(), before);
    TClassTemplate::ObjectFreeCallback(nullptr);
    // The callback was called by hand, so the engine library still lists the script object and
    // hands it back once more when the context goes: that must happen while c is alive.
    context.reset();
    EXPECT_EQ(c->RefCount(), before);
}

// Has no DescribeScript, since the registry test registers its members by hand. The two methods do
// nothing; they only give two functions that can be registered under one name.
class TPlain : public Tv8Object {
    QZ_CLASSINFO(TPlain)
  public:
    void A() {}
    void B() {}
};
QZ_DEFINE_CLASSINFO(TPlain, Tv8Object);

// Works on the templates alone: nothing is exported and no script runs, so only the engine's own
// lists and maps are examined.
TEST(ClassRegistry, NamesIdsLookupsAndDeclarations) {
    auto engine = Make<Tv8Engine>();
    TClassTemplateT<TPlain>& unnamed = engine->AddClass<TPlain>(u"");
    // An empty name falls back to the native class's name, so both names are "TPlain".
    EXPECT_EQ(unnamed._name, u"TPlain");
    EXPECT_EQ(unnamed._impl_name, u"TPlain");
    EXPECT_EQ(unnamed.ToString(), u"class TPlain{\r\n}");

    TClassTemplateT<TPlain>& p = engine->AddClass<TPlain>(u"Plain");
    EXPECT_EQ(p._index, 1);
    EXPECT_EQ(p._class_data._flags, 1);
    EXPECT_EQ(p._class_data._template, nullptr);
    // Kept to show that declaring the constructor replaces the identifier: before New the class
    // has no template, afterwards it has one and a new identifier.
    const std::int32_t idAtCreation = p._class_data._id;
    // A description for a known name replaces the text of the first member so called, while for an
    // unknown name it adds a member that has only a declaration. So "same" is changed, and
    // "scripted", "make" and "bare" are added.
    p.New<>(u"constructor()")
        .Function(u"same", &TPlain::A, u"same(): void")
        .Function(u"same", &TPlain::B, u"same2(): void")
        .Function(u"__inner", &TPlain::A, u"__inner(): void")
        .FunctionDescription(u"same", u"same(x?: number): void")
        .FunctionDescription(u"scripted", u"scripted(): string")
        .StaticFunctionDescription(u"make", u"make(): Plain")
        .StaticFunctionDescription(u"bare", u"");
    EXPECT_NE(p._class_data._id, idAtCreation);
    EXPECT_NE(p._class_data._template, nullptr);
    EXPECT_EQ(p._class_data._new_args_count, 0);

    // The first member of a name; names are compared exactly.
    EXPECT_EQ(p.GetFunction(u"same"), p._functions[0].get());
    EXPECT_EQ(p.GetFunction(u"Same"), nullptr);
    EXPECT_EQ(p.GetFunction(u"missing"), nullptr);
    EXPECT_EQ(p.GetStaticFunction(u"make")->_desc, u"make(): Plain");
    EXPECT_EQ(p._functions[1]->_desc, u"same2(): void");
    EXPECT_EQ(p._functions[0]->_func_data._result_type, V8_TYPE_NONE);
    EXPECT_EQ(p._functions[0]->_func_data._args_count, 0);

    // Constructor first, then static members, then the others in order of registration. A member
    // without a description is written as its name with "()", and "__inner" is left out because of
    // its prefix.
    EXPECT_EQ(p.ToString(),
              u"class Plain{\r\n"
              u"  constructor();\r\n"
              u"  static make(): Plain;\r\n"
              u"  static bare();\r\n"
              u"  same(x?: number): void;\r\n"
              u"  same2(): void;\r\n"
              u"  scripted(): string;\r\n"
              u"}");

    // The first registration of a class and of a name wins the maps.
    EXPECT_EQ(engine->_classes_cache_c.at(&TPlain::StaticClassInfo()), &unnamed);
    EXPECT_EQ(engine->GetClass(u"Plain"), &p);
    EXPECT_EQ(engine->GetClass(u"plain"), nullptr);
    // Both templates have the same native name, so the earlier one is found, as in the map by
    // class.
    EXPECT_EQ(engine->GetClassByImplName(u"TPlain"), &unnamed);

    // A second constructor is a programming error.
    try {
        p.New<>();
        // Reached only if no exception came, which would otherwise pass unnoticed.
        ADD_FAILURE() << "a second constructor was accepted";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(u"Exposed object can have only one constructor"), String::npos);
    }

    // Global function declarations.
    engine->FunctionDescription(u"f", u"f(): void")
        .FunctionDescription(u"f", u"f(a: number): void");
    // The same name described twice stays one entry, with the later text.
    ASSERT_EQ(engine->_functions.size(), 1u);
    EXPECT_EQ(engine->GetFunction(u"f")->_desc, u"f(a: number): void");
    EXPECT_EQ(engine->GetFunction(u"g"), nullptr);

    // Removing a name shared by two templates removes both.
    engine->AddClass<TPlain>(u"Plain");
    // The same name may be registered again: the list now holds "TPlain" once and "Plain" twice.
    EXPECT_EQ(engine->_classes.size(), 3u);
    engine->RemoveClass(u"Plain");
    EXPECT_EQ(engine->_classes.size(), 1u);
    EXPECT_EQ(engine->GetClass(u"Plain"), nullptr);
    // The template with the other name is untouched, though it stands for the same native class.
    EXPECT_EQ(engine->GetClass(u"TPlain"), &unnamed);
    engine->RemoveClass(u"TPlain");
    // The map by class must lose its entry together with the template, or it would keep a pointer
    // to an object that is gone.
    EXPECT_TRUE(engine->_classes_cache_c.empty());
    EXPECT_TRUE(engine->_classes.empty());
}

}  // namespace
}  // namespace qz
