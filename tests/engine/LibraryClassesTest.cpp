// Script classes through the engine library: constructors, methods, properties, interceptors,
// constants, inheritance, and the script objects of native objects with their collection.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "Client/Engine/Library/v8Library.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

// The native objects behind the script classes; `refs` counts the references the script side
// holds (taken when an object gets its script object, given back by the free entry point).
struct TCounter {
    std::int32_t value = 0;
    int refs = 0;
    String madeAs;              // the class name `new` was called with
    Tv8Handle v8obj = nullptr;  // the script object's handle, as the native side keeps it
    // Filled by BagSet. The map is ordered by key, so BagEnum lists the names sorted, whatever the
    // order of assignment.
    std::map<String, std::int32_t> bag;
    std::vector<std::int32_t> list;
    // Indexes ListDelete was called with; `list` itself keeps its entries.
    std::vector<std::int32_t> deleted;
};

// What the entry points share (the free entry point has no data of its own).
struct TWorld {
    // Owns the objects made by CounterNew. They outlive their script objects, so tests can still
    // read `refs` after the context has gone, and their addresses hold while the vector grows.
    std::vector<std::unique_ptr<TCounter>> objects;
    int made = 0;
    // Counts calls of CounterFree for objects made by `new` and for native objects wrapped by a
    // test, whereas `made` counts only CounterNew.
    int freed = 0;
    std::int32_t staticValue = 7;
    // Makes ListLength throw instead of answering.
    bool failLength = false;
};
// Points at the fixture's `world` from the start of SetUp until the engine is gone in TearDown,
// since CounterFree may be called up to then.
TWorld* g_world = nullptr;

Tv8Context* Ctx(void* contextData) {
    return static_cast<Tv8Context*>(contextData);
}

// The cell refers to `place` and does not own it; results are written there, so the variable must
// live until the call returns.
template <class T>
Tv8Value CellFor(std::int32_t type, T* place) {
    Tv8Value cell;
    cell._v8VType = type;
    cell._v8VPtr = place;
    return cell;
}

// Reads the argument at `index` converted to an int32. A missing one gives 0, so `new Counter()`
// starts at 0.
std::int32_t ArgInt(Tv8Context* c, Tv8CallbackInfo info, std::int32_t index) {
    std::int32_t v = 0;
    Tv8Value cell = CellFor(V8_TYPE_INT32, &v);
    char16_t* error =
        v8_function_argument_get(c->Engine()->Isolate(), c->Handle(), info, index, &cell);
    EXPECT_EQ(error, nullptr);
    v8_error_clear(error);
    return v;
}

void ResultInt(Tv8Context* c, Tv8CallbackInfo info, std::int32_t v) {
    Tv8Value cell = CellFor(V8_TYPE_INT32, &v);
    EXPECT_EQ(v8_function_result_set(c->Engine()->Isolate(), c->Handle(), info, &cell), nullptr);
}

// The counterpart of ResultInt for property and interceptor entry points, whose results go through
// v8_property_value_set and not v8_function_result_set.
void PropertyInt(Tv8Context* c, Tv8CallbackInfo info, std::int32_t v) {
    Tv8Value cell = CellFor(V8_TYPE_INT32, &v);
    EXPECT_EQ(v8_property_value_set(c->Engine()->Isolate(), c->Handle(), info, &cell), nullptr);
}

// Converts the value a script assigns, which setters receive as a handle, to an int32.
std::int32_t AssignedInt(Tv8Context* c, Tv8CallbackInfo info, Tv8Handle value) {
    std::int32_t v = 0;
    Tv8Value cell = CellFor(V8_TYPE_INT32, &v);
    EXPECT_EQ(v8_property_value_get(c->Engine()->Isolate(), c->Handle(), info, value, &cell),
              nullptr);
    return v;
}

// ---- Entry points ----------------------------------------------------------------------------

void* CounterNew(Tv8Handle v8obj, Tv8CallbackInfo info, const char16_t* className,
                 void* contextData, void*) {
    Tv8Context* c = Ctx(contextData);
    const std::int32_t start = ArgInt(c, info, 0);
    // The check comes before anything is made or counted. The exception thrown here is what the
    // script catches, and the null return says that there is no native object.
    if (start < 0) {
        c->ThrowException(V8_ERROR, u"no negative counters", false);
        return nullptr;
    }
    auto object = std::make_unique<TCounter>();
    object->value = start;
    object->madeAs = className;
    object->v8obj = v8obj;
    // Stands for the reference the script object holds; CounterFree takes it back.
    object->refs = 1;
    ++g_world->made;
    g_world->objects.push_back(std::move(object));
    // The engine gets a plain pointer and passes it back as `object` to the other entry points.
    // Ownership stays with `g_world->objects`.
    return g_world->objects.back().get();
}

// Gives back the script side's reference without deleting anything: the object belongs to the
// world or to the test that wrapped it. Clearing `v8obj` keeps the native side from using a handle
// whose script object has gone.
void CounterFree(void* object) {
    auto* counter = static_cast<TCounter*>(object);
    --counter->refs;
    counter->v8obj = nullptr;
    ++g_world->freed;
}

// Returns the new total, not the amount added: `new Counter(5).add(3)` gives 8.
void CounterAdd(void* object, Tv8CallbackInfo info, void* contextData, void*) {
    auto* counter = static_cast<TCounter*>(object);
    counter->value += ArgInt(Ctx(contextData), info, 0);
    ResultInt(Ctx(contextData), info, counter->value);
}

void CounterSecret(void*, Tv8CallbackInfo info, void* contextData, void*) {
    ResultInt(Ctx(contextData), info, 99);
}

// Registered on Base but called on Counter objects too. The cast holds because each class here has
// a TCounter behind it. The negative sign tells the result apart from `value`: a counter of 2
// gives -2.
void BaseDescribe(void* object, Tv8CallbackInfo info, void* contextData, void*) {
    ResultInt(Ctx(contextData), info, -static_cast<TCounter*>(object)->value);
}

// A static method has no native object, so its signature lacks the `object` parameter that methods
// have.
void Twice(Tv8CallbackInfo info, void* contextData, void*) {
    ResultInt(Ctx(contextData), info, 2 * ArgInt(Ctx(contextData), info, 0));
}

void ValueGet(void* object, Tv8CallbackInfo info, void* contextData, void*) {
    Tv8Context* c = Ctx(contextData);
    // The receiver reads back as the same native object.
    void* self = nullptr;
    // With V8_TYPE_OBJECT_EXTERNAL the cell receives the native pointer behind the receiver, not a
    // handle that would have to be released.
    Tv8Value cell = CellFor(V8_TYPE_OBJECT_EXTERNAL, &self);
    EXPECT_EQ(v8_property_this_get(c->Engine()->Isolate(), c->Handle(), info, &cell), nullptr);
    EXPECT_EQ(self, object);
    PropertyInt(c, info, static_cast<TCounter*>(object)->value);
}

void ValueSet(void* object, Tv8CallbackInfo info, Tv8Handle value, void* contextData, void*) {
    static_cast<TCounter*>(object)->value = AssignedInt(Ctx(contextData), info, value);
}

void StaticGet(Tv8CallbackInfo info, void* contextData, void*) {
    PropertyInt(Ctx(contextData), info, g_world->staticValue);
}

void StaticSet(Tv8CallbackInfo info, Tv8Handle value, void* contextData, void*) {
    g_world->staticValue = AssignedInt(Ctx(contextData), info, value);
}

void BagGet(void* object, const char16_t* name, Tv8CallbackInfo info, void* contextData, void*) {
    auto& bag = static_cast<TCounter*>(object)->bag;
    auto it = bag.find(name);
    // For an unknown name no value is set, which leaves the lookup to go on. That is why
    // `toString` is still found on a Bag and `missing` reads as undefined.
    if (it != bag.end()) PropertyInt(Ctx(contextData), info, it->second);
}

void BagSet(void* object, const char16_t* name, Tv8CallbackInfo info, Tv8Handle value,
            void* contextData, void*) {
    static_cast<TCounter*>(object)->bag[name] = AssignedInt(Ctx(contextData), info, value);
}

void BagEnum(void* object, Tv8CallbackInfo info, void* contextData, void*) {
    Tv8Context* c = Ctx(contextData);
    // The pointers refer to the map's own keys, so the bag must not change before
    // v8_property_enums_set returns.
    std::vector<const char16_t*> names;
    for (const auto& entry : static_cast<TCounter*>(object)->bag)
        names.push_back(entry.first.c_str());
    EXPECT_EQ(v8_property_enums_set(c->Engine()->Isolate(), c->Handle(), info,
                                    names.empty() ? nullptr : names.data(),
                                    static_cast<std::int32_t>(names.size())),
              nullptr);
}

void ListGet(void* object, std::int32_t index, Tv8CallbackInfo info, void* contextData, void*) {
    auto& list = static_cast<TCounter*>(object)->list;
    // An index past the end sets no value, as BagGet does for an unknown name.
    if (index < static_cast<std::int32_t>(list.size()))
        PropertyInt(Ctx(contextData), info, list[static_cast<std::size_t>(index)]);
}

void ListSet(void* object, std::int32_t index, Tv8CallbackInfo info, Tv8Handle value,
             void* contextData, void*) {
    auto& list = static_cast<TCounter*>(object)->list;
    // Writing past the end grows the list just enough and fills the gap with zeros: index 2 on an
    // empty list gives three entries.
    if (index >= static_cast<std::int32_t>(list.size()))
        list.resize(static_cast<std::size_t>(index) + 1);
    list[static_cast<std::size_t>(index)] = AssignedInt(Ctx(contextData), info, value);
}

// Only records the request. The entry stays in `list`, so a test can see the call without the
// length changing.
void ListDelete(void* object, std::int32_t index, Tv8CallbackInfo, void*, void*) {
    static_cast<TCounter*>(object)->deleted.push_back(index);
}

std::int32_t ListLength(void* object, Tv8CallbackInfo, void* contextData, void*) {
    if (g_world->failLength) {
        Ctx(contextData)->ThrowException(V8_ERROR, u"length unknown", false);
        // The returned 0 is only a filler: the script sees the exception thrown above, not a
        // length.
        return 0;
    }
    return static_cast<std::int32_t>(static_cast<TCounter*>(object)->list.size());
}

// ---- Fixture ---------------------------------------------------------------------------------

// Classes: Base (not constructible by scripts, method `describe`), Counter (inherits Base;
// `new Counter(n)`, methods `add` and `__secret`, static `twice`, properties `value` and static
// `shared`, constants `KIND` and `MAX`), Bag (named access), List (indexed access).
class LibraryClasses : public ::testing::Test {
  protected:
    // Each class is described by a data block, turned into a template and then given its members.
    // All of this has to be done before NewContext at the end, because the context is built from
    // the global template.
    void SetUp() override {
        g_world = &world;
        engine = Make<Tv8Engine>();
        Tv8Isolate iso = engine->Isolate();

        baseData._name = u"Base";
        baseData._free = &CounterFree;
        baseData._isolate = iso;
        // Base gets no `_new`, so `new Base()` in a script ends in a TypeError, while classes that
        // inherit from it can still be constructed.
        base = v8_class_template_new(iso, &baseData);
        baseData._template = base;

        counterData._name = u"Counter";
        counterData._new = &CounterNew;
        counterData._free = &CounterFree;
        counterData._isolate = iso;
        // One int32 argument is declared, the one CounterNew reads at index 0.
        counterData._new_args_count = 1;
        counterData._new_args_types[0] = V8_TYPE_INT32;
        counter = v8_class_template_new(iso, &counterData);
        counterData._template = counter;
        // The inheritance is stated twice: between the templates, which makes `describe` and
        // `instanceof Base` work in scripts, and through `_base` between the class data blocks.
        v8_class_template_inherit(iso, counter, base);
        counterData._base = &baseData;

        Method(describe, u"describe", &BaseDescribe);
        v8_class_template_method(iso, base, &describe, false);
        Method(add, u"add", &CounterAdd);
        v8_class_template_method(iso, counter, &add, false);
        Method(secret, u"__secret", &CounterSecret);
        // The last argument, true here, keeps the method out of enumeration: scripts can call
        // `__secret`, but Object.keys does not list it as it lists `add`.
        v8_class_template_method(iso, counter, &secret, true);
        twice._name = u"twice";
        twice._func = &Twice;
        v8_class_template_static_method(iso, counter, &twice, false);

        value._name = u"value";
        value._get = &ValueGet;
        value._set = &ValueSet;
        value._type = V8_TYPE_INT32;
        v8_class_template_property(iso, counter, &value, false);
        shared._name = u"shared";
        shared._get = &StaticGet;
        shared._set = &StaticSet;
        shared._type = V8_TYPE_INT32;
        v8_class_template_static_property(iso, counter, &shared);

        const char16_t* kind = u"counter";
        Tv8Value kindCell = CellFor(V8_TYPE_STRING, &kind);
        v8_class_template_const(iso, counter, u"KIND", &kindCell);
        std::int32_t max = 100;
        Tv8Value maxCell = CellFor(V8_TYPE_INT32, &max);
        v8_class_template_const(iso, counter, u"MAX", &maxCell);

        // The copy brings along the constructor, the free entry point, the isolate and the
        // argument types, so `new Bag(0)` also runs CounterNew. Name, base and template must be
        // replaced, or Bag would still count as a Counter that inherits Base.
        bagData = counterData;
        bagData._name = u"Bag";
        bagData._base = nullptr;
        bag = v8_class_template_new(iso, &bagData);
        bagData._template = bag;
        named._get = &BagGet;
        named._set = &BagSet;
        named._enum = &BagEnum;
        named._type = V8_TYPE_INT32;
        v8_class_template_named_property(iso, bag, &named);

        // Copied from Bag, whose `_base` is already null, so only the name and the template need
        // replacing.
        listData = bagData;
        listData._name = u"List";
        list = v8_class_template_new(iso, &listData);
        listData._template = list;
        indexed._get = &ListGet;
        indexed._set = &ListSet;
        indexed._delete = &ListDelete;
        indexed._length = &ListLength;
        indexed._type = V8_TYPE_INT32;
        v8_class_template_indexed_property(iso, list, &indexed);

        for (auto [name, t] : {std::pair{u"Base", base}, std::pair{u"Counter", counter},
                               std::pair{u"Bag", bag}, std::pair{u"List", list}})
            v8_global_add_class(iso, engine->GlobalTemplate(), name, t);
        context = engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); });
    }

    // Resetting the context gives back the native objects still held, through CounterFree. That
    // needs `g_world`, which is therefore cleared last.
    void TearDown() override {
        context.reset();
        for (Tv8ClassTemplate t : {base, counter, bag, list}) v8_class_template_free(t);
        engine.reset();
        g_world = nullptr;
    }

    // Methods take the native object as an extra first parameter, so their entry points are
    // converted to fit `_func`, which holds plain functions such as Twice without conversion.
    static void Method(Tv8FunctionData& data, const char16_t* name, Tv8ObjectFunc entry) {
        data._name = name;
        data._func = AsNativeFunc(entry);
    }

    Tv8ScriptValue Eval(const String& code) { return context->Eval(u"/t/classes.js", code); }
    String Text(const String& code) { return Eval(code).text; }
    std::int64_t Int(const String& code) { return Eval(code).integer; }

    // The handle of a script value (released by the caller with Release).
    Tv8Handle Value(const char16_t* code, std::int32_t type = V8_TYPE_OBJECT_INTERNAL) {
        TCallContext call;
        call.Init(engine->Isolate(), context->Handle(), false, nullptr, nullptr, nullptr);
        Tv8Handle h = nullptr;
        // `type` decides which kind of handle is asked for: an object by default, or a class with
        // V8_TYPE_CLASS_CONSTRUCTOR. The result stays null if nothing is written to the cell.
        Tv8Value cell = CellFor(type, &h);
        v8_eval_script(&call, u"", code, &cell);
        call.CheckError();
        return h;
    }
    static void Release(Tv8Handle h) {
        Tv8Value cell;
        cell._v8Data = h;
        v8_value_clear(&cell);
    }

    // Sets a global of the context to the script object behind `handle`.
    void SetGlobal(const char16_t* name, Tv8Handle* handle) {
        Tv8Handle global = Value(u"globalThis");
        TCallContext call;
        call.Init(engine->Isolate(), context->Handle(), false, nullptr, nullptr, nullptr);
        // The cell points at the caller's own handle variable, which is why the parameter is a
        // pointer. Only the handle of the global object, made above, is released here.
        Tv8Value cell = CellFor(V8_TYPE_OBJECT_EXTERNAL, handle);
        EXPECT_TRUE(v8_object_set(&call, global, name, &cell));
        call.CheckError();
        Release(global);
    }

    // Collects garbage until `done` (collection may finish in a task of the event loop).
    bool CollectUntil(const std::function<bool()>& done) {
        // `done` is tested before each round and once more after the last, so at most 50 rounds
        // run. A false result can be the expected one: a test uses it to show that a strong object
        // is not collected.
        for (int i = 0; i < 50 && !done(); ++i) {
            Eval(u"gc()");
            context->ProcessMessages(true);
        }
        return done();
    }

    // Declared before the engine and the context, so it is destroyed after them.
    TWorld world;
    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    std::vector<TReport> reports;
    // The data blocks are handed to the library by address and also point at each other through
    // `_base`. As members they keep their addresses for the whole test.
    TClassTemplateClassData baseData, counterData, bagData, listData;
    Tv8ClassTemplate base = nullptr, counter = nullptr, bag = nullptr, list = nullptr;
    Tv8FunctionData describe, add, secret, twice;
    TClassTemplatePropertyData value;
    TClassTemplateStaticPropertyData shared;
    TClassTemplateNamedPropertyData named;
    TClassTemplateIndexedPropertyData indexed;
};

struct TScriptCase {
    const char16_t* code;
    const char16_t* expected;  // String(result)
};

// Each code is wrapped in `String(...)`, so it must be a single expression; cases that need
// statements use a function called on the spot. The cases run in order in one context, and what
// one changes the next ones see.
void ExpectScripts(std::initializer_list<TScriptCase> cases,
                   const std::function<String(const String&)>& text) {
    for (const TScriptCase& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.code));
        EXPECT_EQ(text(u"String(" + String(c.code) + u")"), c.expected);
    }
}

TEST_F(LibraryClasses, ScriptsConstructCallAndReadMembers) {
    // The order matters at two points. `Counter.shared` is read as 7 before another case sets it
    // to 12, and `new Counter()` comes last so that `objects.back()` below is its object.
    // Assigning to the constant MAX is ignored without an error, as this is not strict code.
    ExpectScripts(
        {
            {u"new Counter(5).add(3)", u"8"},
            {u"new Counter(4).value", u"4"},
            {u"(() => { const c = new Counter(1); c.value = 41; return c.add(1); })()", u"42"},
            {u"new Counter(2).describe()", u"-2"},
            {u"new Counter(2) instanceof Base", u"true"},
            {u"Counter.twice(21)", u"42"},
            {u"Counter.KIND + ':' + Counter.MAX + ':' + new Counter(0).KIND",
             u"counter:100:counter"},
            {u"(() => { Counter.MAX = 5; return Counter.MAX; })()", u"100"},
            {u"new Counter(0).__secret()", u"99"},
            {u"Object.keys(Counter.prototype).includes('add')", u"true"},
            {u"Object.keys(Counter.prototype).includes('__secret')", u"false"},
            {u"Counter.shared", u"7"},
            {u"(() => { Counter.shared = 12; return Counter.shared; })()", u"12"},
            {u"new Counter().constructor.name", u"Counter"},
        },
        [this](const String& code) { return Text(code); });
    EXPECT_EQ(world.staticValue, 12);
    // A missing argument reads as undefined, converted to 0.
    EXPECT_EQ(world.objects.back()->value, 0);
    EXPECT_EQ(world.objects.back()->madeAs, u"Counter");
    EXPECT_TRUE(reports.empty());
}

TEST_F(LibraryClasses, MisuseBecomesScriptErrors) {
    // Most cases return the caught error itself, which String turns into its name and message.
    ExpectScripts(
        {
            {u"(() => { try { new Counter(-1); } catch (e) { return e; } })()",
             u"Error: no negative counters"},
            {u"(() => { try { Counter(1); } catch (e) { return e; } })()",
             u"TypeError: Class constructor Counter cannot be invoked without 'new'"},
            {u"(() => { try { new Base(); } catch (e) { return e; } })()",
             u"TypeError: Base cannot be created by scripts"},
            {u"(() => { try { Counter.prototype.add.call({}, 1); } catch (e) { return "
             u"e; } })()",
             u"TypeError: Illegal invocation"},
            {u"(() => { try { new (new Counter(1).add)(); } catch (e) { return e.name; "
             u"} })()",
             u"TypeError"},
        },
        [this](const String& code) { return Text(code); });
    // The one object comes from the last case, which needs a real counter to reach `add`. `new
    // Counter(-1)` throws before counting, and the other cases construct no counter.
    EXPECT_EQ(world.made, 1) << "the refused constructor made nothing";
    EXPECT_TRUE(reports.empty()) << "entry points do not report";
}

TEST_F(LibraryClasses, NamedAccessGoesToNativeCodeButClassMembersWin) {
    ExpectScripts(
        {
            {u"(() => { const b = new Bag(0); b.x = 5; b.y = 6; return b.x + b.y; })()", u"11"},
            {u"(() => { const b = new Bag(0); b.x = 5; b.y = 6; return Object.keys(b).join(); "
             u"})()",
             u"x,y"},
            {u"Object.keys(new Bag(0)).length", u"0"},
            {u"new Bag(0).missing", u"undefined"},
            {u"typeof new Bag(0).toString", u"function"},
        },
        [this](const String& code) { return Text(code); });
    // The first object is the bag of the first case. Both entries being in its map shows that the
    // assignments reached BagSet and did not become ordinary script properties.
    EXPECT_EQ(world.objects[0]->bag.size(), 2u);
    EXPECT_EQ(world.objects[0]->bag[u"x"], 5);
}

TEST_F(LibraryClasses, IndexedAccessLengthDeleteAndIteration) {
    Eval(u"globalThis.l = new List(0); l[0] = 4; l[1] = 5; l[2] = 6;");
    // The reference stays valid because the world holds the object by pointer, even if more
    // objects are added.
    TCounter& native = *world.objects.back();
    EXPECT_EQ(native.list, (std::vector<std::int32_t>{4, 5, 6}));
    ExpectScripts(
        {
            {u"l.length", u"3"},
            {u"l[1]", u"5"},
            {u"[...l].join()", u"4,5,6"},
            {u"Object.keys(l).join()", u"0,1,2"},
            {u"delete l[1]", u"true"},
        },
        [this](const String& code) { return Text(code); });
    EXPECT_EQ(native.deleted, (std::vector<std::int32_t>{1}));
    // Done last, since from here on each question for the length throws.
    world.failLength = true;
    EXPECT_EQ(Text(u"(() => { try { return l.length; } catch (e) { return String(e); } })()"),
              u"Error: length unknown");
}

TEST_F(LibraryClasses, AClassDerivedInScriptConstructsThroughItsNativeAncestor) {
    Eval(
        u"class Special extends Counter { constructor(n) { super(n * 10); this.extra = 1; } }\n"
        u"globalThis.Special = Special; globalThis.s = new Special(3);");
    // The script constructor passes 3 * 10 to `super`, so CounterNew starts at 30 and `add(1)`
    // gives 31.
    EXPECT_EQ(Text(u"String(s.add(1)) + ':' + s.extra + ':' + (s instanceof Counter)"),
              u"31:1:true");
    ASSERT_EQ(world.objects.size(), 1u);
    // The native constructor is told the class that `new` was called with, not the class it
    // belongs to.
    EXPECT_EQ(world.objects[0]->madeAs, u"Special");

    // Native code wraps its own object in the script class: no native constructor runs.
    TClassTemplateClassData specialData;
    specialData._name = u"Special";
    specialData._free = &CounterFree;
    specialData._base = &counterData;
    // The class exists only in script, so the data block carries a handle to its constructor
    // instead of a template. The handle has to be released at the end of the test.
    specialData._constructor = Value(u"Special", V8_TYPE_CLASS_CONSTRUCTOR);
    TCounter own;
    own.value = 70;
    Tv8Handle h =
        v8_object_new(engine->Isolate(), context->Handle(), nullptr, specialData._constructor, &own,
                      &specialData, V8_OBJECT_CREATION_FLAG_SHALOW);
    ASSERT_NE(h, nullptr);
    // Set by hand, because CounterNew, which does this for objects made by scripts, does not run
    // here.
    own.refs = 1;
    SetGlobal(u"wrapped", &h);
    // `extra` is 1, so the script constructor did run, yet its `super(n * 10)` left the value at
    // 70 and `made` at 1.
    EXPECT_EQ(Text(u"String(wrapped.add(0)) + ':' + wrapped.extra + ':' + (wrapped instanceof "
                   u"Special)"),
              u"70:1:true");
    EXPECT_EQ(world.made, 1);
    context.reset();  // gives `own` back before it goes
    EXPECT_EQ(own.refs, 0);
    Release(specialData._constructor);
}

TEST_F(LibraryClasses, WrappedNativeObjectsGoBackWhenCollectedUnlessStrong) {
    TCounter own;
    own.value = 12;
    // Here the class is named by its template and no constructor handle is passed, the other way
    // round from the class derived in script.
    Tv8Handle h = v8_object_new(engine->Isolate(), context->Handle(), counter, nullptr, &own,
                                &counterData, V8_OBJECT_CREATION_FLAG_SHALOW);
    ASSERT_NE(h, nullptr);
    own.refs = 1;  // the reference the binding adds for the script side
    own.v8obj = h;
    SetGlobal(u"w", &h);
    // The method works directly on `own`: 12 plus 1 gives 13, both as the script's result and in
    // the native field checked next.
    EXPECT_EQ(Int(u"w.add(1)"), 13);
    EXPECT_EQ(own.value, 13);
    EXPECT_EQ(world.made, 0) << "wrapping calls no native constructor";
    EXPECT_EQ(Text(u"String(w instanceof Counter)"), u"true");

    // A variant read of the script object gives the native object.
    Tv8ScriptValue v = Eval(u"w");
    EXPECT_EQ(v.type, V8_TYPE_OBJECT_EXTERNAL);

    // Strong: survives collection with no script reference left.
    v8_object_make_weak(engine->Isolate(), context->Handle(), h, false);
    Eval(u"delete globalThis.w");
    // All 50 rounds have to pass without the object being given back, so this is the slow part of
    // the test.
    EXPECT_FALSE(CollectUntil([&] { return own.refs == 0; }));
    EXPECT_EQ(own.v8obj, h);

    // Weak again: collected, and the native object is given back once.
    v8_object_make_weak(engine->Isolate(), context->Handle(), h, true);
    EXPECT_TRUE(CollectUntil([&] { return own.refs == 0; }));
    EXPECT_EQ(own.v8obj, nullptr);
    // Exactly one call of the free entry point, although several collections may have run.
    EXPECT_EQ(world.freed, 1);
}

// Between the collection of a script object and the engine's own task that gives its native
// object back, the handle is gone while the native object is still held. Giving back one such
// object at once (as the binding does before it makes a new script object) gives back that one
// only: another native object collected with it waits for the engine, so no other object is
// freed in the middle of the caller's work. Collections that scripts' allocations bring about
// leave the second pass to a task, which the loop below never runs.
TEST_F(LibraryClasses, AnObjectCollectedIsGivenBackAloneWhenAskedFor) {
    TCounter first, second;
    Tv8Handle handles[2] = {};
    TCounter* owns[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        handles[i] = v8_object_new(engine->Isolate(), context->Handle(), counter, nullptr, owns[i],
                                   &counterData, V8_OBJECT_CREATION_FLAG_SHALOW);
        ASSERT_NE(handles[i], nullptr);
        owns[i]->refs = 1;
        owns[i]->v8obj = handles[i];
        // Both handles must be weak, or the strong one would keep its object alive and the loop
        // below could not succeed.
        v8_object_make_weak(engine->Isolate(), context->Handle(), handles[i], true);
    }
    // The array is local to the block, so each round turns 20000 small objects into garbage and in
    // time makes the engine collect by itself. The loop stops when both handles are gone, after
    // 200 rounds at most.
    for (int i = 0; i < 200 && !(v8_handle_gone(handles[0]) && v8_handle_gone(handles[1])); ++i)
        Eval(u"{ const junk = []; for (let j = 0; j < 20000; ++j) junk.push({ j }); }");
    ASSERT_TRUE(v8_handle_gone(handles[0]) && v8_handle_gone(handles[1]));
    // If the engine has already given an object back, there is no gap left to test, so the test is
    // skipped and not failed.
    if (first.refs == 0 || second.refs == 0)
        GTEST_SKIP() << "the engine gave the objects back within the collection";
    v8_object_give_back_collected(engine->Isolate(), handles[0]);
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(first.v8obj, nullptr);
    EXPECT_EQ(second.refs, 1) << "given back before the engine's task";
    EXPECT_EQ(second.v8obj, handles[1]);
    // Asked again, or for an object not collected, nothing happens.
    v8_object_give_back_collected(engine->Isolate(), handles[1]);
    // The second object had been collected as well, so the request for its own handle gives it
    // back and brings `freed` to 2.
    EXPECT_EQ(second.refs, 0);
    EXPECT_EQ(world.freed, 2);
    context->ProcessMessages(true);  // the engine's task finds nothing more to give back
    EXPECT_EQ(world.freed, 2);
}

TEST_F(LibraryClasses, ObjectsMadeByScriptsGoBackWhenTheContextGoes) {
    // Two counters stay reachable through `kept` and the third is garbage at once. The context
    // must give back all three, whether or not a collection has run before.
    Eval(u"globalThis.kept = [new Counter(1), new Counter(2)]; new Counter(3);");
    ASSERT_EQ(world.objects.size(), 3u);
    context.reset();
    // The natives can still be read here because the world owns them. Three frees for three
    // objects means each was given back once.
    for (const auto& o : world.objects) EXPECT_EQ(o->refs, 0);
    EXPECT_EQ(world.freed, 3);
}

TEST_F(LibraryClasses, PlainObjectsAndSealing) {
    // With no template, constructor, native object or class data, the result is an ordinary script
    // object.
    Tv8Handle plain =
        v8_object_new(engine->Isolate(), context->Handle(), nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(plain, nullptr);
    std::int32_t one = 1;
    Tv8Value cell = CellFor(V8_TYPE_INT32, &one);
    TCallContext call;
    call.Init(engine->Isolate(), context->Handle(), false, nullptr, nullptr, nullptr);
    // `a` has to be added before sealing, which forbids new properties but leaves existing ones
    // readable.
    EXPECT_TRUE(v8_object_set(&call, plain, u"a", &cell));
    v8_object_seal(engine->Isolate(), context->Handle(), plain);
    SetGlobal(u"p", &plain);
    // Strict mode is needed for the failed assignment to throw; otherwise it would be ignored and
    // the script would return 'added'.
    EXPECT_EQ(Text(u"'use strict'; (() => { try { p.b = 2; return 'added'; } catch (e) { return "
                   u"e.name; } })()"),
              u"TypeError");
    EXPECT_EQ(Text(u"String(Object.isSealed(p)) + ':' + p.a"), u"true:1");
    Release(plain);
}

}  // namespace
}  // namespace qz::test
