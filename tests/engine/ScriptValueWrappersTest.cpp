// Script objects of native objects made on demand, strong and weak holds, member access, and the
// wrappers of script values with their variant form.
#include <gtest/gtest.h>

#include "Client/Engine/Binding/v8Arg.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/DateTime.h"
#include "EngineTestSupport.h"
#include "ValueTestSupport.h"

namespace qz {
namespace {

// Checks how a native object gets its script object and how script values are held natively. A
// Tv8Object has no script object until an operation needs one; a class template is then chosen and
// its NewV8AndWrap called. The test template counts those calls and takes one reference for the
// script object, which its free callback gives back, so the wrap count and RefCount show what was
// made and who holds it. Later tests take script values through EvalAs or New and use them as
// variants, callables, promises and arrays. TearDown drops the context first, then the templates,
// and the engine last.
class TTestNative : public Tv8Object {
    QZ_CLASSINFO(TTestNative)
  public:
    using Tv8Object::Tv8Object;
    // Backs the script property of the same name: LabelSet stores into it and LabelGet sends it
    // out.
    String label;
    bool receiverSeen = false;  // the property entry points found this object as their receiver
};

// Has no template registered under its own class, so wrapping one works only if the lookup climbs
// to TTestNative.
class TTestDerived : public TTestNative {
    QZ_CLASSINFO(TTestDerived)
  public:
    using TTestNative::TTestNative;
};

// Derives straight from Tv8Object, so no class on its way up has a template in the fixture. It is
// refused until a resolve callback supplies one.
class TTestUnpublished : public Tv8Object {
    QZ_CLASSINFO(TTestUnpublished)
  public:
    using Tv8Object::Tv8Object;
};

// The second argument names the parent class and has to agree with the C++ base: the template
// lookup for TTestDerived reaches TTestNative by way of its parent.
QZ_DEFINE_CLASSINFO(TTestNative, Tv8Object);
QZ_DEFINE_CLASSINFO(TTestDerived, TTestNative);
QZ_DEFINE_CLASSINFO(TTestUnpublished, Tv8Object);

// A script class whose objects hold their native object by one counted reference, given back
// when the script object goes.
class TTestTemplate : public TClassTemplate {
  public:
    // Fills the class record, makes the template from it and then adds the property. Both records
    // are passed by address and are members, so they stay in place for as long as this object
    // lives.
    TTestTemplate(Tv8Engine* engine, const char16_t* name) {
        _data._name = name;
        // Counterpart of the _AddRef in NewV8AndWrap. Without it each wrapped native object would
        // keep one reference too many and never be destroyed.
        _data._free = &Free;
        _data._isolate = engine->Isolate();
        _tmpl = v8_class_template_new(engine->Isolate(), &_data);
        // The record needs the template handle, which exists only once the template has been made
        // from that same record, so this field is filled in afterwards.
        _data._template = _tmpl;
        _label._name = u"label";
        _label._get = &LabelGet;
        _label._set = &LabelSet;
        _label._type = V8_TYPE_STRING;
        v8_class_template_property(engine->Isolate(), _tmpl, &_label, false);
    }
    // The fixture's TearDown gives up its template references before it resets the engine, because
    // the template was made in that engine's isolate.
    ~TTestTemplate() override { v8_class_template_free(_tmpl); }
    String ScriptName() const override { return _data._name; }
    // Makes the script object for a native one and links the two both ways: the script object
    // carries the native pointer, and the native object keeps the handle. Free undoes both halves.
    void NewV8AndWrap(Tv8Context* context, Tv8Object* object, bool strong, bool) override {
        ++wraps;
        lastStrong = strong;
        // This reference belongs to the script object. Taking it before the script object exists
        // means there is no moment when that object points at something it does not hold.
        object->_AddRef();
        // The pointer is stored as a void* made from a Tv8Object*. The callbacks must therefore
        // cast it back to Tv8Object* first and only then to a derived class.
        Tv8Handle h = v8_object_new(context->Engine()->Isolate(), context->Handle(), _tmpl, nullptr,
                                    static_cast<void*>(object), &_data,
                                    strong ? V8_OBJECT_CREATION_FLAG_STRONG : 0);
        // Remembering the handle is what lets a later request find the existing script object
        // instead of wrapping again.
        object->js_instance(h);
    }
    static void Free(void* object) {
        auto* obj = static_cast<Tv8Object*>(object);
        // The handle is cleared before the release, because the release may drop the last
        // reference and destroy the object.
        obj->js_instance(Tv8Object::Handle(nullptr));
        obj->_Release();
    }

    // The property `label`: read and written through cells, with the receiver read as well.
    static void LabelGet(void* object, Tv8CallbackInfo info, void* contextData, void*) {
        auto* ctx = static_cast<Tv8Context*>(contextData);
        // Goes back through Tv8Object*, the type the pointer had when it was stored; dynamic_cast
        // then finds the derived class.
        auto* obj = dynamic_cast<TTestNative*>(static_cast<Tv8Object*>(object));
        // Reads the receiver a second way, from the callback info instead of the object parameter.
        // The comparison below records whether both ways lead to the same native object.
        Ref<TTestNative> self = TArg<Ref<TTestNative>>::property_this(ctx, info);
        obj->receiverSeen = self.get() == obj;
        TArg<String> cell;
        TClassTemplate* tmpl = nullptr;
        TArg<String>::property_return(ctx, info, V8_TYPE_STRING, tmpl, cell, obj->label);
    }
    // Reads the incoming value into a string cell and copies the cell's native text into the
    // object. The text keeps its full length, so 'a\0b' is stored as three characters.
    static void LabelSet(void* object, Tv8CallbackInfo info, Tv8Handle value, void* contextData,
                         void*) {
        auto* ctx = static_cast<Tv8Context*>(contextData);
        auto* obj = dynamic_cast<TTestNative*>(static_cast<Tv8Object*>(object));
        TArg<String> cell;
        TArg<String>::property_value(ctx, info, value, cell, V8_TYPE_STRING);
        obj->label = cell._v;
    }

    // Number of script objects made from this template. The tests compare it before and after an
    // operation to show whether an existing script object was used again.
    int wraps = 0;
    // The strong flag of the latest wrap only; each further wrap overwrites it.
    bool lastStrong = false;

  private:
    TClassTemplatePropertyData _label;
    TClassTemplateClassData _data;
    Tv8ClassTemplate _tmpl = nullptr;
};

// Gives each test its own engine, two templates, a context and the native global function whoAmI.
// Since the engine is new every time, a test may change its class cache or callback without
// affecting the next.
class Wrappers : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        native = Make<TTestTemplate>(engine.get(), u"Native");
        other = Make<TTestTemplate>(engine.get(), u"Other");
        // Only TTestNative is published here. The second template stays out of the cache, so an
        // object can reach it only through the resolve callback.
        engine->_classes_cache_c[&TTestNative::StaticClassInfo()] = native.get();
        whoAmI._name = u"whoAmI";
        whoAmI._func = &WhoAmI;
        // The function has to be in the global template before NewContext runs, because a context
        // takes its globals from that template when it is created.
        whoAmITemplate = v8_function_template_new(engine->Isolate(), &whoAmI);
        v8_global_add_function(engine->Isolate(), engine->GlobalTemplate(), u"whoAmI",
                               whoAmITemplate);
        // Each error the context reports is turned into a TReport. The callback captures the
        // fixture, so the list of reports has to outlive the context.
        context = engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); });
    }
    // Takes things down in reverse. The context goes first because its script objects still use
    // the templates, and the engine goes last because the templates were made in its isolate.
    void TearDown() override {
        context.reset();
        v8_class_template_free(whoAmITemplate);
        native.reset();
        other.reset();
        engine.reset();
    }
    Tv8Context* ctx() { return context.get(); }
    template <class T>
    T EvalAs(const String& code) {
        return test::EvalAs<T>(ctx(), code);
    }
    // Calls a script function with arguments of one type.
    template <class R, class A>
    R Apply(const String& function, const std::vector<A>& args) {
        // Evaluates the source to a function wrapper and calls it without a receiver. Every
        // argument crosses as type A, so passing Variant or Ref<TTestNative> chooses which
        // conversion is tested.
        return EvalAs<Ref<Tv8Function>>(function)->template CallAsFunctionArray<R, A>(nullptr,
                                                                                      args);
    }

    // whoAmI(): called as a method of a native object's script object, gives back its receiver
    // as the native object, which goes out again as the same script object.
    static void WhoAmI(Tv8CallbackInfo info, void* contextData, void*) {
        auto* ctx = static_cast<Tv8Context*>(contextData);
        // For a receiver that is no native object this comes back null, and the null reference
        // then leaves as undefined, as the call with 42 shows.
        Ref<TTestNative> self = TArg<Ref<TTestNative>>::function_this(ctx, info);
        TArg<Ref<TTestNative>> result;
        TClassTemplate* tmpl = nullptr;
        // Sending the object out finds the script object it already has, so the script can compare
        // the result with its own receiver by ===.
        TArg<Ref<TTestNative>>::function_return(ctx, info, V8_TYPE_OBJECT_EXTERNAL, tmpl, result,
                                                self);
    }

    std::unique_ptr<Tv8Engine> engine;
    Tv8FunctionData whoAmI;
    Tv8FunctionTemplate whoAmITemplate = nullptr;
    // Both are made by SetUp, but only native is put in the class cache.
    Ref<TTestTemplate> native, other;
    // Declared before the context, so it is still there while the context's error callback can
    // append to it.
    std::vector<test::TReport> reports;
    std::unique_ptr<Tv8Context> context;
};

// Runs f and gives back the text of a failed assertion. If nothing is thrown, a fixed text comes
// back that matches none of the expected messages; exceptions of other types pass through to the
// test.
String AssertionText(const std::function<void()>& f) {
    try {
        f();
    } catch (const EAssertionFailed& e) {
        return e.Message();
    }
    return u"(no assertion)";
}

bool Contains(const String& text, const String& part) {
    return text.find(part) != String::npos;
}

// Two separate reasons to refuse a script object: the object has no context, or it has one but
// neither its class nor an ancestor is published.
TEST_F(Wrappers, ScriptObjectsNeedAContextAndAPublishedClass) {
    Ref<TTestNative> loose = Make<TTestNative>(nullptr, nullptr);
    EXPECT_TRUE(Contains(AssertionText([&] { Tv8ObjectHelper::EnsureV8Object(loose.get()); }),
                         u"TTestNative instance does not have JS equivalent and no class template "
                         u"or js context, therefore js calls are not possible"));
    Ref<TTestUnpublished> unpublished = Make<TTestUnpublished>(ctx(), nullptr);
    const String notPublished =
        u"TTestUnpublished class is not published to javascript environment.";
    // Even reading a member needs the script object first, so the refusal comes before the
    // question whether x exists.
    EXPECT_TRUE(
        Contains(AssertionText([&] { Tv8ObjectHelper::Get<Variant>(unpublished.get(), u"x"); }),
                 notPublished));
    // The same when such an object is handed to a script as a value.
    EXPECT_TRUE(Contains(
        AssertionText([&] { Apply<Variant, Variant>(u"(o) => o", {unpublished->AsVariant()}); }),
        notPublished));
    // The refused attempts leave no half-made handle behind.
    EXPECT_EQ(unpublished->js_instance(), nullptr);
}

// Follows the choice of template by counting wraps. The derived object raises native to 1 and a
// second request leaves it there; with the callback set, chosen raises other to 1 and plain raises
// native to 2.
TEST_F(Wrappers, TheTemplateComesFromTheNearestPublishedAncestorOrTheResolveCallback) {
    Ref<TTestDerived> derived = Make<TTestDerived>(ctx(), nullptr);
    Tv8ObjectHelper::EnsureV8Object(derived.get());
    EXPECT_NE(derived->js_instance(), nullptr);
    EXPECT_EQ(derived->js_class_template(), static_cast<void*>(native.get()));
    EXPECT_EQ(native->wraps, 1);
    Tv8ObjectHelper::EnsureV8Object(derived.get());
    EXPECT_EQ(native->wraps, 1) << "an object is wrapped once";

    // A null answer is no refusal: the choice then falls back to the published classes, which is
    // how the plain object still gets the native template.
    engine->_resolve_java_class_template_callback = [this](Tv8Context*, Tv8Object* o) {
        return dynamic_cast<TTestUnpublished*>(o) ? other.get() : nullptr;
    };
    Ref<TTestUnpublished> chosen = Make<TTestUnpublished>(ctx(), nullptr);
    Ref<TTestNative> plain = Make<TTestNative>(ctx(), nullptr);
    Tv8ObjectHelper::EnsureV8Object(chosen.get());
    Tv8ObjectHelper::EnsureV8Object(plain.get());
    EXPECT_EQ(other->wraps, 1);
    EXPECT_EQ(native->wraps, 2);
}

// The strong counter works apart from the script object: it can be raised before one exists, and
// its value then decides how the script object is made.
TEST_F(Wrappers, StrongHoldsAreCounted) {
    Ref<TTestNative> obj = Make<TTestNative>(ctx(), nullptr);
    // Giving up a hold that was never taken changes nothing; the counter stops at 0 and does not
    // go negative.
    Tv8ObjectHelper::MakeWeak(obj.get());
    EXPECT_EQ(obj->js_strong_counter(), 0);
    Tv8ObjectHelper::Seal(obj.get());
    EXPECT_EQ(obj->js_instance(), nullptr) << "sealing makes no script object";

    Tv8ObjectHelper::MakeStrong(obj.get());
    EXPECT_EQ(obj->js_strong_counter(), 1);
    EXPECT_EQ(obj->js_instance(), nullptr) << "a strong hold alone makes no script object";
    // Looking for a member needs a script object, so this is the call that makes it. The counter
    // is 1 at this moment, which is why the strong flag reaches NewV8AndWrap.
    EXPECT_FALSE(Tv8ObjectHelper::FunctionExists(obj.get(), u"missing"));
    EXPECT_NE(obj->js_instance(), nullptr) << "FunctionExists makes the script object";
    EXPECT_TRUE(native->lastStrong) << "made strong because it was held strong before";

    // From 1 the counter goes to 2, then 1, then 0, and the extra MakeWeak leaves it at 0. Holds
    // have to be given back as often as they were taken.
    Tv8ObjectHelper::MakeStrong(obj.get());
    Tv8ObjectHelper::MakeWeak(obj.get());
    EXPECT_EQ(obj->js_strong_counter(), 1);
    Tv8ObjectHelper::MakeWeak(obj.get());
    EXPECT_EQ(obj->js_strong_counter(), 0);
    Tv8ObjectHelper::MakeWeak(obj.get());
    EXPECT_EQ(obj->js_strong_counter(), 0);

    // A second object without any hold is wrapped with the flag off, which resets the true left by
    // the first object.
    Ref<TTestNative> weak = Make<TTestNative>(ctx(), nullptr);
    Tv8ObjectHelper::EnsureV8Object(weak.get());
    EXPECT_FALSE(native->lastStrong);
}

// Members are set on the script object, which the first Set makes, and read back with the same
// type. This shows that the value survives both directions.
TEST_F(Wrappers, MembersOfNativeObjectsAreReadWrittenAndCalled) {
    Ref<TTestNative> obj = Make<TTestNative>(ctx(), nullptr);
    Tv8ObjectHelper::Set<std::int32_t>(obj.get(), u"n", 5);
    Tv8ObjectHelper::Set<String>(obj.get(), u"s", u"text");
    Tv8ObjectHelper::Set<bool>(obj.get(), u"b", true);
    // This is 2 to the 40th: too large for 32 bits, yet still exact as a script Number.
    Tv8ObjectHelper::Set<std::int64_t>(obj.get(), u"big", 1099511627776LL);
    Tv8ObjectHelper::Set<Variant>(obj.get(), u"v", VarArrayOf({Variant(1), Variant(u"x")}));
    // It has to be an ordinary function, because an arrow function ignores its receiver and this.n
    // would not find the 5 set above.
    Tv8ObjectHelper::Set<Ref<Tv8Function>>(
        obj.get(), u"f", EvalAs<Ref<Tv8Function>>(u"(function (a, b) { return this.n + a + b; })"));
    const TDateTime when = EncodeDateTime({2024, 7, 1, 12, 30, 0, 0});
    Tv8ObjectHelper::Set<TDateTime>(obj.get(), u"d", when, V8_TYPE_DATETIME);
    // Looks at the member from the script's side. A plain number would also survive the round
    // trip, but it would not be a Date.
    EXPECT_TRUE((Apply<bool, Ref<TTestNative>>(u"(o) => o.d instanceof Date", {obj})));
    EXPECT_DOUBLE_EQ(Tv8ObjectHelper::Get<TDateTime>(obj.get(), u"d", V8_TYPE_DATETIME), when);
    EXPECT_EQ(Tv8ObjectHelper::Get<std::int32_t>(obj.get(), u"n"), 5);
    EXPECT_EQ(Tv8ObjectHelper::Get<String>(obj.get(), u"s"), u"text");
    EXPECT_TRUE(Tv8ObjectHelper::Get<bool>(obj.get(), u"b"));
    EXPECT_EQ(Tv8ObjectHelper::Get<std::int64_t>(obj.get(), u"big"), 1099511627776LL);
    EXPECT_EQ(Tv8ObjectHelper::Get<Variant>(obj.get(), u"v"),
              VarArrayOf({Variant(1), Variant(u"x")}));
    EXPECT_TRUE(Tv8ObjectHelper::FunctionExists(obj.get(), u"f"));
    EXPECT_FALSE(Tv8ObjectHelper::FunctionExists(obj.get(), u"n")) << "a member, but no function";
    EXPECT_FALSE(Tv8ObjectHelper::FunctionExists(obj.get(), u"none"));
    // The object's script object is the receiver, so this.n is 5 and the result is 5 + 1 + 2 = 8.
    EXPECT_EQ(
        (Tv8ObjectHelper::Call<std::int32_t, Variant>(obj.get(), u"f", {Variant(1), Variant(2)})),
        8);
    // The name is found on Object.prototype, so inherited functions can be called as well as own
    // members.
    EXPECT_EQ(Tv8ObjectHelper::Call<String>(obj.get(), u"toString"), u"[object Object]");
    try {
        Tv8ObjectHelper::Call<Variant>(obj.get(), u"nothing");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_TRUE(Contains(e.Message(), u"TypeError")) << StringToUtf8(e.Message());
    }
    EXPECT_EQ(Tv8ObjectHelper::js_context(obj.get()), ctx());
    // An object with a context but no session and an object without any context both answer with
    // an empty session instead of failing.
    EXPECT_EQ(Tv8ObjectHelper::js_session(obj.get()).TryGet(), nullptr);
    Ref<TTestNative> loose = Make<TTestNative>(nullptr, nullptr);
    EXPECT_EQ(Tv8ObjectHelper::js_session(loose.get()).TryGet(), nullptr);
}

// The script keeps the last object it got and compares the next one by identity. The first call
// finds nothing stored and answers false; the second, with the object inside a variant, answers
// true.
TEST_F(Wrappers, ANativeObjectReachesScriptsAsItsOneScriptObject) {
    Ref<TTestNative> obj = Make<TTestNative>(ctx(), nullptr);
    Ref<Tv8Function> same = EvalAs<Ref<Tv8Function>>(
        u"(o) => { const seen = globalThis.last === o; globalThis.last = o; return seen; }");
    EXPECT_FALSE(same->CallAsFunctionArray<bool>(nullptr, std::vector<Ref<TTestNative>>{obj}));
    EXPECT_TRUE(same->CallAsFunctionArray<bool>(nullptr, std::vector<Variant>{obj->AsVariant()}));
    EXPECT_EQ(native->wraps, 1);
    // And comes back as itself.
    Ref<TTestNative> back = EvalAs<Ref<TTestNative>>(u"globalThis.last");
    EXPECT_EQ(back.get(), obj.get());
    // Read as a variant, a native object arrives as a plain interface value, and the class has to
    // be recovered from it with VariantAsObject.
    Variant asVariant = EvalAs<Variant>(u"globalThis.last");
    EXPECT_EQ(asVariant.VarType(), varUnknown);
    EXPECT_EQ(TTypeHelper::VariantAsObject<TTestNative>(asVariant), obj.get());
}

TEST_F(Wrappers, TheReceiverOfANativeFunctionIsReadWithoutTakingOwnership) {
    Ref<TTestNative> obj = Make<TTestNative>(ctx(), nullptr);
    // Taken before the object has a script object. The one wrap adds 1, so a callback that kept a
    // reference of its own would make the difference 2.
    const std::int32_t before = obj->RefCount();
    EXPECT_TRUE((
        Apply<bool, Ref<TTestNative>>(u"(o) => { o.who = whoAmI; return o.who() === o; }", {obj})));
    EXPECT_EQ(native->wraps, 1);
    EXPECT_EQ(obj->RefCount(), before + 1) << "one reference, held by the script object";
    EXPECT_TRUE((Apply<bool, Ref<TTestNative>>(u"(o) => whoAmI.call(42) === undefined", {obj})))
        << "a receiver that is no native object reads as none";
}

TEST_F(Wrappers, PropertiesCrossInCells) {
    Ref<TTestNative> obj = Make<TTestNative>(ctx(), nullptr);
    // The doubled backslash leaves the escape to the script, which makes a real NUL. The expected
    // text needs its length of 4, since a literal without one would end at the NUL.
    EXPECT_EQ((Apply<String, Ref<TTestNative>>(
                  u"(o) => { o.label = 'a\\0b'; return o.label + '!'; }", {obj})),
              String(u"a\0b!", 4));
    EXPECT_EQ(obj->label, String(u"a\0b", 3));
    EXPECT_TRUE(obj->receiverSeen);
}

TEST_F(Wrappers, PlainScriptObjects) {
    Ref<Tv8JsObject> obj = Tv8JsObject::New(ctx());
    EXPECT_EQ(obj->_v8_type, V8_TYPE_OBJECT_INTERNAL);
    obj->Set<std::int32_t>(u"a", 1);
    obj->Seal();
    obj->Set<std::int32_t>(u"b", 2);  // ignored: a sealed object gains no members
    // Sealing stops new members but leaves existing ones writable, so a changes from 1 to 3 while
    // b stays missing.
    obj->Set<std::int32_t>(u"a", 3);
    EXPECT_EQ(obj->Get<std::int32_t>(u"a"), 3);
    EXPECT_TRUE(obj->Get<Variant>(u"b").IsEmpty());
    EXPECT_TRUE((Apply<bool, Ref<Tv8JsObject>>(u"(o) => Object.isSealed(o)", {obj})));
}

// The count of the one wrapper is followed through its variants: f alone is 1, with a it is 2,
// with the copy b it is 3.
TEST_F(Wrappers, ScriptValuesInVariantsAreShared) {
    Ref<Tv8Function> f = EvalAs<Ref<Tv8Function>>(u"() => 7");
    EXPECT_EQ(f->RefCount(), 1);
    Variant a = f->AsVariant();
    EXPECT_EQ(a.VarType(), varFunction);
    Variant b = a;
    EXPECT_EQ(f->RefCount(), 3) << "both variants hold the one wrapper";
    EXPECT_FALSE(a.IsClear());
    EXPECT_EQ(TTypeHelper::VariantAsObject<Tv8Function>(b), f.get());
    // Asking for a class the object does not have gives null rather than an exception.
    EXPECT_EQ(TTypeHelper::VariantAsObject<Tv8Promise>(b), nullptr);

    // Changing to an interface type keeps the same object and only relabels the variant, so the
    // pointer compares equal.
    Variant intf = a.ChangeType(varUnknown);
    EXPECT_EQ(intf.VarType(), varUnknown);
    EXPECT_EQ(intf.InterfaceObject(), static_cast<TObject*>(f.get()));
    Variant dispatch = a.ChangeType(varDispatch);
    EXPECT_EQ(dispatch.VarType(), varDispatch);
    EXPECT_EQ(dispatch.InterfaceObject(), static_cast<TObject*>(f.get()));
    dispatch.Clear();
    EXPECT_EQ(TTypeHelper::VariantAsInterface<ICallable>(a).get(),
              static_cast<ICallable*>(f.get()));
    // A function has no numeric or text form, so these conversions throw instead of inventing a
    // value.
    EXPECT_THROW(a.ChangeType(varInteger), EVariantError);
    EXPECT_THROW(a.AsString(), EVariantError);
    intf.Clear();
    a.Clear();
    // The dispatch, interface and first variants have been cleared, each giving back its own
    // reference. What is left is f and b, so 2.
    EXPECT_EQ(f->RefCount(), 2);
    b.Clear();
    EXPECT_EQ(f->RefCount(), 1);

    // Every kind goes to scripts as its value; the array wrapper (518) as well.
    Ref<TV8Array> array = EvalAs<Ref<TV8Array>>(u"[1, 2]");
    Variant arrayVariant = array->AsVariant();
    EXPECT_EQ(arrayVariant.VarType(), varArrayObject);
    EXPECT_EQ(TTypeHelper::VariantAsObject<TV8Array>(arrayVariant), array.get());
    EXPECT_EQ((Apply<String, Variant>(u"(a, f) => JSON.stringify(a) + typeof f",
                                      {arrayVariant, f->AsVariant()})),
              u"[1,2]function");
}

TEST_F(Wrappers, CallablesCallTheirFunction) {
    // With no receiver given, Call0 passes the function itself as this, and the script compares
    // exactly that.
    Ref<Tv8Function> self =
        EvalAs<Ref<Tv8Function>>(u"globalThis.f0 = function () { return this === globalThis.f0; }");
    Variant r = self->Call0();
    EXPECT_EQ(r, Variant(true));
    Ref<Tv8Function> sum = EvalAs<Ref<Tv8Function>>(u"(a, b) => a + b");
    EXPECT_EQ(sum->Call2(Variant(2), Variant(3)), Variant(5));
    Variant text = sum->Call2(Variant(u"a"), Variant(u"b"));
    EXPECT_EQ(text.VarType(), varOleStr);
    EXPECT_EQ(text.AsString(), u"ab");
    EXPECT_EQ(sum->Call(TVariantArray{Variant(1.5), Variant(1)}), Variant(2.5));
    // The parentheses make the braces an object literal; without them they would be the function's
    // body and the result undefined.
    Variant object = EvalAs<Ref<Tv8Function>>(u"() => ({ k: 1 })")->Call0();
    EXPECT_EQ(object.VarType(), varUnknown) << "script values come back as interfaces";
    auto* w = dynamic_cast<Tv8JsObject*>(object.InterfaceObject());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Get<std::int32_t>(u"k"), 1);
    // Through the interface, and with a receiver.
    Ref<ICallable> callable(static_cast<ICallable*>(sum.get()));
    // The function takes two parameters, so the script ignores the last three arguments and the
    // sum is 1 + 2.
    EXPECT_EQ(callable->Call5(Variant(1), Variant(2), Variant(3), Variant(4), Variant(5)),
              Variant(3));
    Ref<Tv8JsObject> receiver = Tv8JsObject::New(ctx());
    receiver->Set<std::int32_t>(u"n", 40);
    Ref<Tv8Function> method = EvalAs<Ref<Tv8Function>>(u"(function (a) { return this.n + a; })");
    EXPECT_EQ(method->CallAsFunction<std::int32_t>(receiver.get(), 2), 42);
    // Each argument crosses as its own type.
    Ref<TTestNative> nat = Make<TTestNative>(ctx(), nullptr);
    // The rest parameter collects whatever arrives, and typeof names each kind. The native object
    // and the string array both show as object.
    Ref<Tv8Function> kinds = EvalAs<Ref<Tv8Function>>(
        u"(function (...a) { return this.n + ':' + a.map((v) => typeof v).join(','); })");
    EXPECT_EQ((kinds->CallAsFunction<String>(receiver.get(), 1, String(u"s"), true, nat,
                                             std::vector<String>{u"x"})),
              u"40:number,string,boolean,object,object");
    // The global object has no n and there are no arguments, so the text is 'undefined', the colon
    // and an empty join.
    EXPECT_EQ(kinds->CallAsFunction<String>(nullptr), u"undefined:")
        << "without a receiver a sloppy function sees the global object";
    Ref<Tv8Function> thrower = EvalAs<Ref<Tv8Function>>(u"() => { throw new RangeError('bad'); }");
    try {
        thrower->Call0();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_TRUE(Contains(e.Message(), u"RangeError: bad")) << StringToUtf8(e.Message());
    }
}

TEST_F(Wrappers, PromiseResolversSettleTheirPromise) {
    // Takes the same promise twice to compare the two by identity, then records how the first one
    // settles, with a prefix that tells a resolve from a reject.
    Ref<Tv8Function> watch = EvalAs<Ref<Tv8Function>>(
        u"(p, q) => { globalThis.same = p === q; p.then((v) => { globalThis.got = 'ok:' + v; },"
        u" (e) => { globalThis.got = 'err:' + e; }); }");
    // The handlers run only when the context processes its messages, so this pumps up to 20 times
    // and stops once a result is stored. If none comes, the answer is the text 'undefined' and the
    // comparison fails without hanging.
    auto pump = [&] {
        for (int i = 0; i < 20 && EvalAs<Variant>(u"globalThis.got").IsEmpty(); ++i)
            ctx()->ProcessMessages(true);
        return EvalAs<String>(u"String(globalThis.got)");
    };
    Ref<Tv8PromiseResolver> resolver = Tv8PromiseResolver::New(ctx());
    EXPECT_EQ(resolver->_v8_type, V8_TYPE_PROMISE_RESOLVER);
    Ref<Tv8Promise> p1 = resolver->GetPromise();
    Ref<Tv8Promise> p2 = resolver->GetPromise();
    EXPECT_NE(p1.get(), p2.get());
    watch->CallAsFunctionArray<Variant>(nullptr, std::vector<Ref<Tv8Promise>>{p1, p2});
    EXPECT_TRUE(EvalAs<bool>(u"globalThis.same")) << "two wrappers of the one promise";
    resolver->Resolve<Variant>(Variant(42));
    EXPECT_EQ(pump(), u"ok:42");

    // Clears the former result. Otherwise pump would stop at once and return the text of the
    // previous promise.
    EvalAs<Variant>(u"globalThis.got = undefined");
    Ref<Tv8PromiseResolver> rejecting = Tv8PromiseResolver::New(ctx());
    watch->CallAsFunctionArray<Variant>(nullptr,
                                        std::vector<Variant>{rejecting->GetPromise()->AsVariant()});
    // The text reaches the script as an Error object, which is why the recorded result reads
    // 'Error: boom' and not just 'boom'.
    rejecting->Reject(u"boom");
    EXPECT_EQ(pump(), u"err:Error: boom");

    EvalAs<Variant>(u"globalThis.got = undefined");
    Ref<Tv8PromiseResolver> boolean = Tv8PromiseResolver::New(ctx());
    watch->CallAsFunctionArray<Variant>(nullptr,
                                        std::vector<Variant>{boolean->GetPromise()->AsVariant()});
    boolean->Resolve<bool>(true);
    EXPECT_EQ(pump(), u"ok:true");
}

TEST_F(Wrappers, ScriptArrays) {
    Ref<TV8Array> made = TV8Array::New(ctx(), V8_TYPE_ARRAY, 3);
    EXPECT_EQ(made->_v8_type, V8_TYPE_ARRAY);
    EXPECT_EQ(made->Count(), 3);
    {
        // A plain pointer cell holds the wrapper it made while the cell lives.
        TArg<TV8Array*> cell;
        cell.init(ctx(), V8_TYPE_ARRAY, false);
        // A null return means success. The raw value is then in the cell, and only the get call
        // below turns it into the native wrapper.
        ASSERT_EQ(v8_value_get(engine->Isolate(), ctx()->Handle(), nullptr, made->Handle(), &cell),
                  nullptr);
        cell.get(ctx());
        ASSERT_NE(cell._v, nullptr);
        // The cell has the only reference, so the pointer must not be used after this block ends.
        EXPECT_EQ(cell._v->RefCount(), 1);
        EXPECT_EQ(cell._v->Count(), 3);
    }
    Ref<TV8Array> array = EvalAs<Ref<TV8Array>>(u"[{ a: 1 }, 'x', 2.5]");
    EXPECT_EQ(array->Count(), 3);
    EXPECT_EQ(array->Get<String>(1), u"x");
    EXPECT_EQ(array->Get<double>(2), 2.5);
    EXPECT_EQ(array->Get<Ref<Tv8JsObject>>(0)->Get<std::int32_t>(u"a"), 1);
    try {
        // Element 1 is the string 'x'. An element is not converted to a wrapper of the wrong kind;
        // the read throws and names the kind that was asked for.
        array->Get<Ref<Tv8Function>>(1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TypeError: the value is not a function");
    }
}

}  // namespace
}  // namespace qz
