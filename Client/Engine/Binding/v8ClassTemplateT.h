// The class builder: TClassTemplateT<T>, whose calls declare what scripts see of native class T.
// Argument and result conversion follows from the C++ signatures given, so a class declares its
// script face in one block beside it:
//
//     // TFile.h: forward-declares the builder (Client/Engine/Binding/Binding.h does)
//     static void DescribeScript(TClassTemplateT<TFile>& c);
//
//     // TFile.cpp: includes this header
//     void TFile::DescribeScript(TClassTemplateT<TFile>& c) {
//         c.New<String>(u"constructor(path: string)")
//             .Function(u"read", &TFile::Read, u"read(length: number): string")
//             .AsyncFunction(u"readAsync", &TFile::Read, u"readAsync(length: number):
//             Promise<string>") .StaticFunction(u"exists", &TFile::Exists, u"exists(path: string):
//             boolean") .Property(u"size", &TFile::Size) .Property(u"name", &TFile::Name,
//             &TFile::SetName);
//     }
//
// and the export table (Client/Scripting/ExportTable.cpp) registers it with one row.
//
// Native functions are member function pointers of T (or of a base of T), or function pointers
// taking the calling context first (and, for instance members, the native object next). A last
// parameter TOpenArray<E> takes the rest of the script's arguments. A member whose native
// function raises an Exception throws a script Error with its message. A member registered with
// AsyncFunction or AsyncStaticFunction returns a promise, runs its native function on the task
// pool and settles the promise on the main thread; the registration decides, not the name.
// StagedAsyncFunction splits such a member in three: preparation on the main thread, the exchange
// on the task pool, a completion on the main thread before the promise settles.
// The member families behind the builder are in v8ClassTemplateMembers.h.
#pragma once

#include <type_traits>
#include <vector>

#include "Client/Engine/Binding/v8ClassTemplateMembers.h"

namespace qz {

template <class T>
class TClassTemplateT : public TClassTemplate {
  public:
    TClassTemplateT(Tv8Engine* engine, const String& name)
        : TClassTemplate(engine, name, T::StaticClassInfo().Name) {}

    TClassTemplate* AddSameNativeClass(const String& name) override {
        return &_engine->AddClass<T>(name);
    }

    // Declares the class by T::DescribeScript(*this).
    TClassTemplateT& Describe() {
        T::DescribeScript(*this);
        return *this;
    }

    // ---- Constructor (exactly one) ------------------------------------------------------------
    // From T's own constructor taking the script's arguments A....
    template <class... A>
    TClassTemplateT& New(const String& desc = String()) {
        return NewWith<A...>(
            [](Tv8Context*, const String&, Tv8Handle, A... a) { return Make<T>(a...); }, desc);
    }
    // From a factory (context, arguments...) -> Ref<T>. A factory that raises refuses `new`
    // with its message.
    template <class... Args>
    TClassTemplateT& New(Ref<T> (*factory)(Tv8Context*, Args...), const String& desc = String()) {
        return NewWith<std::decay_t<Args>...>(
            [factory](Tv8Context* c, const String&, Tv8Handle, std::decay_t<Args>... a) {
                return factory(c, a...);
            },
            desc);
    }
    // In full: (context, class name, script object, arguments...) -> Ref<T>.
    template <class... A>
    TClassTemplateT& NewWith(typename TClassConstructorTemplateT<T, A...>::TCallback callback,
                             const String& desc = String()) {
        using C = TClassConstructorTemplateT<T, A...>;
        SetConstructor(Make<C>(this, std::move(callback), desc), &C::ObjectNewCallback,
                       C::ArgsCount());
        return *this;
    }

    // Lets the constructor answer an object that scripts already hold: when the native callback
    // returns such an object (a reader handing back what it was given), `new` gives its script
    // object rather than a second one. Call after New or NewWith.
    TClassTemplateT& NewAnswersExisting() {
        if (_constructor) _constructor->_answers_existing = true;
        return *this;
    }

    // ---- Methods ------------------------------------------------------------------------------
    // Instance methods: `f` is a member function of T (or a base) or (context, T*, arguments...).
    template <class F>
    TClassTemplateT& Function(const String& name, F f, const String& desc = String()) {
        return AddFunction<detail::TMethod<T, F>>(name, f, desc, false);
    }
    template <class F>
    TClassTemplateT& AsyncFunction(const String& name, F f, const String& desc = String()) {
        return AddFunction<detail::TMethod<T, F>>(name, f, desc, true);
    }
    // Staged asynchronous method: `prepare` is a member function of T (or a base) or (context,
    // T*, arguments...) returning TAsyncStages<R>. The promise is made first; the arguments are
    // read and `prepare` runs on the main thread; the stages' exchange runs on the task pool; the
    // completion runs on the main thread and gives the value the promise resolves with. A failure
    // in any stage (argument conversion included) rejects the promise with its message and is
    // reported once on the context's error channel (level 2); nothing is thrown into the script.
    template <class F>
    TClassTemplateT& StagedAsyncFunction(const String& name, F prepare,
                                         const String& desc = String()) {
        using M = detail::TMethod<T, F>;
        using Family = typename detail::StagedFamily<typename M::Family>::Type;
        _functions.push_back(Family::Create(this, name, desc, M::Callback(prepare)));
        return *this;
    }
    // Static methods: `f` is (arguments...) or (context, arguments...).
    template <class F>
    TClassTemplateT& StaticFunction(const String& name, F f, const String& desc = String()) {
        return AddStaticFunction<detail::TStaticMethod<T, F>>(name, f, desc, false);
    }
    template <class F>
    TClassTemplateT& AsyncStaticFunction(const String& name, F f, const String& desc = String()) {
        return AddStaticFunction<detail::TStaticMethod<T, F>>(name, f, desc, true);
    }

    // ---- Properties ---------------------------------------------------------------------------
    // Instance properties: a getter of T (and a setter), or (context, T*) functions.
    template <class C, class G>
    TClassTemplateT& Property(const String& name, G (C::*get)() const,
                              const String& desc = String()) {
        using V = std::decay_t<G>;
        return AddProperty<V>(
            name, [get](Tv8Context*, T* o) -> V { return (o->*get)(); }, {}, desc);
    }
    template <class C, class G, class C2, class S>
    TClassTemplateT& Property(const String& name, G (C::*get)() const, void (C2::*set)(S),
                              const String& desc = String()) {
        using V = std::decay_t<G>;
        return AddProperty<V>(
            name, [get](Tv8Context*, T* o) -> V { return (o->*get)(); },
            [set](Tv8Context*, T* o, const V& v) { (o->*set)(v); }, desc);
    }
    template <class V>
    TClassTemplateT& AddProperty(const String& name,
                                 typename TClassPropertyTemplateT<T, V>::TPropertyGetCallback get,
                                 typename TClassPropertyTemplateT<T, V>::TPropertySetCallback set,
                                 const String& desc = String()) {
        _properties.push_back(
            Make<TClassPropertyTemplateT<T, V>>(this, name, std::move(get), std::move(set), desc));
        return *this;
    }
    // Static properties: a getter (and a setter) function.
    template <class G>
    TClassTemplateT& StaticProperty(const String& name, G (*get)(), const String& desc = String()) {
        using V = std::decay_t<G>;
        return AddStaticProperty<V>(
            name, [get](Tv8Context*) -> V { return get(); }, {}, desc);
    }
    template <class G, class S>
    TClassTemplateT& StaticProperty(const String& name, G (*get)(), void (*set)(S),
                                    const String& desc = String()) {
        using V = std::decay_t<G>;
        return AddStaticProperty<V>(
            name, [get](Tv8Context*) -> V { return get(); },
            [set](Tv8Context*, const V& v) { set(v); }, desc);
    }
    template <class V>
    TClassTemplateT& AddStaticProperty(
        const String& name,
        typename TClassStaticPropertyTemplateT<T, V>::TStaticPropertyGetCallback get,
        typename TClassStaticPropertyTemplateT<T, V>::TStaticPropertySetCallback set,
        const String& desc = String()) {
        _static_properties.push_back(Make<TClassStaticPropertyTemplateT<T, V>>(
            this, name, std::move(get), std::move(set), desc));
        return *this;
    }
    // Access by any member name; callbacks left empty are not installed.
    template <class V>
    TClassTemplateT& NamedProperty(
        typename TClassNamedPropertyTemplateT<T, V>::TNamedPropertyGetCallback get,
        typename TClassNamedPropertyTemplateT<T, V>::TNamedPropertySetCallback set = {},
        typename TClassNamedPropertyTemplateT<T, V>::TNamedPropertyEnumCallback enumerate = {},
        const String& desc = String()) {
        _named_properties.push_back(Make<TClassNamedPropertyTemplateT<T, V>>(
            this, std::move(get), std::move(set), std::move(enumerate), desc));
        return *this;
    }
    // Access by element index; callbacks left empty are not installed.
    template <class V>
    TClassTemplateT& IndexedProperty(
        typename TClassIndexedPropertyTemplateT<T, V>::TIndexedPropertyGetCallback get,
        typename TClassIndexedPropertyTemplateT<T, V>::TIndexedPropertySetCallback set = {},
        typename TClassIndexedPropertyTemplateT<T, V>::TIndexedPropertyLengthCallback length = {},
        typename TClassIndexedPropertyTemplateT<T, V>::TIndexedPropertyDeleteCallback del = {},
        const String& desc = String()) {
        _indexed_properties.push_back(Make<TClassIndexedPropertyTemplateT<T, V>>(
            this, std::move(get), std::move(set), std::move(length), std::move(del), desc));
        return *this;
    }

    // ---- Constants, base class and declarations ------------------------------------------------
    // A read-only member of the class and its instances (numbers, booleans, texts).
    template <class V>
    TClassTemplateT& Const(const String& name, const V& value) {
        TArg<V> cell;
        TClassTemplate* tmpl = nullptr;
        // No context exists at registration; plain values need none.
        cell.set(nullptr, TTypeHelper::GetV8Type<V>(), tmpl, value);
        AddConst(name, &cell);
        return *this;
    }
    TClassTemplateT& Const(const String& name, const char16_t* value) {
        return Const<String>(name, String(value));
    }
    TClassTemplateT& Inherits(TClassTemplate* parent) {
        InheritsFrom(parent);
        return *this;
    }
    TClassTemplateT& TypeDefine(const String& text) {
        AddTypeDefine(text);
        return *this;
    }
    TClassTemplateT& TypeDefines(const std::vector<String>& texts) {
        for (const String& t : texts) AddTypeDefine(t);
        return *this;
    }
    TClassTemplateT& FunctionDescription(const String& name, const String& desc) {
        SetFunctionDescription(name, desc);
        return *this;
    }
    TClassTemplateT& StaticFunctionDescription(const String& name, const String& desc) {
        SetStaticFunctionDescription(name, desc);
        return *this;
    }

  private:
    template <class M, class F>
    TClassTemplateT& AddFunction(const String& name, F f, const String& desc, bool async) {
        _functions.push_back(M::Family::Create(this, name, desc, async, M::Callback(f)));
        return *this;
    }
    template <class M, class F>
    TClassTemplateT& AddStaticFunction(const String& name, F f, const String& desc, bool async) {
        _static_functions.push_back(M::Family::Create(this, name, desc, async, M::Callback(f)));
        return *this;
    }
};

// ---- The registry's typed operations ----------------------------------------------------------

template <class T>
TClassTemplateT<T>& Tv8Engine::AddClass(const String& name) {
    Ref<TClassTemplateT<T>> t = Make<TClassTemplateT<T>>(this, name);
    RegisterClass(t.get(), &T::StaticClassInfo());
    return *t;  // the class list holds it
}

template <class T>
TClassTemplateT<T>* Tv8Engine::GetClass(const String& name) const {
    return dynamic_cast<TClassTemplateT<T>*>(GetClass(name));
}

template <class T>
TClassTemplateT<T>* Tv8Context::GetClass(const String& name) const {
    return _engine->GetClass<T>(name);
}

template <class F>
Tv8Engine& Tv8Engine::Function(const String& name, F callback, const String& desc) {
    _functions.push_back(detail::GlobalFunction<F>::Create(this, name, callback, desc));
    return *this;
}

}  // namespace qz
