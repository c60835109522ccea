// The script faces of the UI model: the static class UI, the server-made UISession,
// UINavigation, UINavigationNode, UINavigationNodes and the four panes, the value classes
// Margins, Font and FontStyle, and the view bases __View and __TopmostView (UIModel.md).
#include <map>

#include "Client/Applications/Application.h"
#include "Client/Applications/Command.h"
#include "Client/Applications/UIAttribute.h"
#include "Client/Applications/UIFont.h"
#include "Client/Applications/UIManager.h"
#include "Client/Applications/UINavigation.h"
#include "Client/Applications/UIView.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

namespace {

using V = Variant;

// Null becomes an empty Variant, which is how the getters below hand undefined to a script.
// Anything else is wrapped through a counted Ref to its IInvokable side, so callers may pass a raw
// pointer taken from a Ref they still hold.
Variant ObjectVariant(Tv8Object* AObject) {
    if (!AObject) return Variant();
    return Variant(Ref<IInterface>(static_cast<IInvokable*>(AObject)));
}

// A new script array holding the values in order.
Ref<TV8Array> ScriptArray(Tv8Context* AContext, const std::vector<Variant>& AValues) {
    // The engine builds the array itself: a function with a rest parameter is evaluated and then
    // called with the values as its arguments, so 1, 2, 3 come back as [1, 2, 3]. No values give
    // an empty array, not null.
    const Variant collect = Make<Tv8Eval<Variant>>(AContext)->Run(u"__array.js", u"(...a) => a");
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(collect);
    // Null here means the helper text did not yield a function. Callers test for it and answer
    // undefined.
    if (!function) return nullptr;
    return Make<Tv8Eval<Ref<TV8Array>>>(AContext)->FunctionCall(nullptr, function, AValues, nullptr,
                                                                nullptr);
}

// Being [[noreturn]], it can end a function that has to return a value, as in Matcher and IconOf,
// without a dummy return after it.
[[noreturn]] void Refuse(const char16_t* message) {
    throw Exception(message);
}

// Finds the manager by way of the context's session, so the same static members serve whichever
// session the calling script belongs to. A missing session and a missing manager both end as a
// null `ui` at the one assert, whose text `guard` names the script member that was used. The
// pointer returned is not counted; use it within the call and do not store it.
TUIManager* UIOf(Tv8Context* c, const char16_t* guard) {
    TSession* session = TSession::TryFrom(c->Session());
    auto* ui = session ? dynamic_cast<TUIManager*>(session->GetUIManager().get()) : nullptr;
    QZ_ASSERT(ui, guard);
    return ui;
}

// A value that is not a function gives a null Ref, and callers rely on that to tell a handler from
// a plain argument.
Ref<Tv8Callable> AsFunction(const Variant& v) {
    return Ref<Tv8Callable>(TTypeHelper::VariantAsObject<Tv8Callable>(v));
}

// The name a script class stands for: its descriptor's "__name", else its own "name".
String ScriptClassName(Tv8Callable* cls) {
    // The descriptor counts only when it is an object that is not itself callable. If "__desc" is
    // absent or is a function, the lookup goes on to the class's own "name". The result can be
    // empty, so callers check it before they compare names with it.
    const Variant desc = cls->Get<Variant>(u"__desc");
    if (auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(desc);
        object && !TTypeHelper::VariantIsObject<Tv8Callable>(desc))
        return V2Str(object->Get<Variant>(u"__name"));
    return V2Str(cls->Get<Variant>(u"name"));
}

// Whether the value is a script class (a function written with "class"), not a comparer.
bool IsClass(const Variant& v) {
    // Two tests in order: a constructor known to native code is accepted at once, anything else
    // callable is judged by its source text. The text test has to run script, so a function
    // without a context is answered with false first.
    auto* f = TTypeHelper::VariantAsObject<Tv8Callable>(v);
    if (!f || !f->js_context()) return false;
    if (TTypeHelper::VariantIsObject<Tv8ClassConstructor>(v)) return true;
    // The pattern wants "class" followed by white space or a brace at the very start of the
    // source. "class Page { }" and "class{}" match; "classify => 1" does not, because an "i"
    // follows, and neither does "function f() {}". Calling Function.prototype.toString directly
    // keeps a toString defined on the class itself from changing the answer.
    const Variant test =
        Make<Tv8Eval<Variant>>(f->js_context())
            ->Run(u"__isClass.js",
                  u"(f) => /^class[\\s{]/.test(Function.prototype.toString.call(f))");
    auto* tester = TTypeHelper::VariantAsObject<Tv8Callable>(test);
    return tester && V2Bool(tester->CallAsFunction<Variant>(nullptr, v), false);
}

// How find and findAll read their argument.
TUINavigationNodePredicate Matcher(Tv8Context* c, const Variant& v) {
    // Turns the script's argument into a predicate once, before the search starts, so a wrong
    // argument is refused even when there are no nodes to look at. The order of the tests matters:
    // a class is callable too, so it must be recognised before the comparer case, or it would be
    // called as a comparer for the nodes.
    static const char16_t kEmptyClass[] =
        u"ui.navigation.find( appOrClassOrComparer ) called with incorect parameter. "
        u"\"appNameOrClassOrComparer\" must be text, application class, application object or "
        u"comparer function.";
    static const char16_t kOther[] =
        u"ui.navigation.find( appOrClassOrComparer ) called with incorect parameter. "
        u"\"appOrClassOrComparer\" must be text, application class, application object or "
        u"comparer function.";
    // The name is captured by value, so the predicate does not depend on the script value it was
    // made from. A node without an application never matches, and the comparison is for equality,
    // not for a part of the name.
    auto byName = [](const String& name) -> TUINavigationNodePredicate {
        return [name](TUINavigationNode* n) { return n->App() && n->App()->GetName() == name; };
    };
    // Text is used as it comes, without the check for an empty name that the class case makes.
    if (v.IsText()) return byName(V2Str(v));
    if (IsClass(v)) {
        const String name = ScriptClassName(TTypeHelper::VariantAsObject<Tv8Callable>(v));
        // Without this check a class that yields no name would become a search for applications
        // with an empty name instead of an error the script can see.
        if (name.empty()) Refuse(kEmptyClass);
        return byName(name);
    }
    // An application object is reduced to its name as well: a node matches when its application
    // has the same name, even if it is another object.
    if (auto* app = TTypeHelper::VariantAsObject<TApplication>(v)) return byName(app->GetName());
    if (Ref<Tv8Callable> f = AsFunction(v)) {
        (void)c;
        // The predicate holds a counted reference to the comparer, so the function lives as long
        // as the search needs it. The node is its only argument, and false is the fallback when
        // the answer is read as a boolean.
        return [f](TUINavigationNode* n) {
            return V2Bool(f->CallAsFunction<Variant>(nullptr, ObjectVariant(n)), false);
        };
    }
    // Reached by what is neither text, class, application nor function, such as a number or a
    // plain object.
    Refuse(kOther);
}

// The first match ends a search: a comparer is not asked about the nodes after it.
Variant NodeOrUndefined(const Ref<TUINavigationNode>& node) {
    return node ? ObjectVariant(node.get()) : Variant();
}

// Finding nothing gives an empty array, so a script can loop over the result of findAll without a
// test. Undefined comes back only when the array itself could not be made.
Variant AllOf(Tv8Context* c, const TUINavigationNodeArray& nodes) {
    std::vector<Variant> values;
    for (const Ref<TUINavigationNode>& n : nodes) values.push_back(ObjectVariant(n.get()));
    Ref<TV8Array> array = ScriptArray(c, values);
    return array ? array->AsVariant() : Variant();
}

// Text or an icon record; anything else is refused with `message`.
Ref<IIcon> IconOf(const TSessionHandle& s, const Variant& v, const char16_t* message) {
    // Text is looked up as an icon name in the session `s`; an object is accepted when it offers
    // IIcon. The caller supplies the message because the refusal names the property that was being
    // set.
    if (v.IsText()) return SessionIcon(s, V2Str(v));
    if (Ref<IIcon> icon = TTypeHelper::VariantAsInterface<IIcon>(v)) return icon;
    Refuse(message);
}

// Lets the icon getters answer with text even when the node has no icon, where calling Name()
// would go through a null reference.
String IconName(const Ref<IIcon>& icon) {
    return icon ? icon->Name() : String();
}

// Evaluates a design-property text under its pseudo file name and calls it with the object.
Variant DesignProperties(Tv8Context* c, Tv8Object* o, const char16_t* file, const char16_t* code) {
    // The text must evaluate to a function of one argument. It reads the current values from the
    // object through the script property names, so renaming a script property means changing the
    // text that reads it as well. If the text yields no function the result is undefined.
    const Variant f = Make<Tv8Eval<Variant>>(c)->Run(file, code);
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(f);
    return function ? function->CallAsFunction<Variant>(nullptr, ObjectVariant(o)) : Variant();
}

// The "name" property (the first) offers the process's font-name choices. Each call gets its
// own copy: a designer that edits the list it was given changes no other font's choices, and
// no script object of the shared list outlives the context that made it.
void AttachFontNameChoices(Tv8Context* c, const Variant& properties) {
    // The list may arrive as a script array object or as a variant array, so both forms are tried.
    // The tests on count and bounds keep an empty list from being indexed: with bounds 0 and -1,
    // for example, the second form is skipped and `first` stays empty.
    Variant first;
    if (auto* array = TTypeHelper::VariantAsObject<TV8Array>(properties))
        first = array->Count() > 0 ? array->Get<Variant>(0) : Variant();
    else if (properties.IsArray() && properties.ArrayHighBound() >= properties.ArrayLowBound())
        first = properties.GetElement(properties.ArrayLowBound());
    // A first element that is not a TUIAttribute, or a missing one, leaves the list as it was; no
    // error is raised.
    auto* name = TTypeHelper::VariantAsObject<TUIAttribute>(first);
    if (!name) return;
    // Without a session the choices are requested with an empty list of fonts, so the code below
    // still has one path to follow.
    TSession* session = TSession::TryFrom(c->Session());
    Ref<TUIAttributeValues> shared =
        ProcessFontNameChoices(session ? session->GetAvailableFonts() : std::vector<String>());
    auto choices = Make<TUIAttributeValues>(c);
    // Copied into an object made in the context `c`. It is this copy, not the shared list, that
    // the attribute receives.
    choices->Assign(shared.get());
    name->SetPossibleValues(choices);
}

}  // namespace

// ---- browse options
// ------------------------------------------------------------------------------

Ref<TBrowseOptions> ReadBrowseOptions(const Variant& value) {
    // Starts from the defaults of TBrowseOptions. An argument that is missing or is not a plain
    // object returns them untouched, whereas an empty object {} goes on, and each option below
    // then gets its own fallback.
    auto options = Make<TBrowseOptions>();
    auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(value);
    // The type test comes on top of the cast because other script objects can be cast to
    // Tv8JsObject too; only a plain object is read as a set of options.
    if (!object || object->_v8_type != V8_TYPE_OBJECT_INTERNAL) return options;
    // Options read through this helper name their own fallback, which is what lets some of them be
    // on unless the script turns them off.
    auto flag = [&](const char16_t* key, bool absent) {
        return V2Bool(object->Get<Variant>(key), absent);
    };
    // These read through the engine's boolean conversion: absent is false.
    auto truthy = [&](const char16_t* key) { return object->Get<bool>(key); };
    // Null and undefined are caught before the conversion to text, so an option explicitly set to
    // null counts the same as one left out.
    auto text = [&](const char16_t* key) {
        const Variant v = object->Get<Variant>(key);
        return v.IsEmpty() || v.IsNull() ? String() : V2Str(v);
    };
    // For browse({}) this and the lines below leave IsOpen, PromptOverwrite and AddToRecent true
    // and the other flags false. Change a fallback here and scripts that never mention the option
    // change their behaviour.
    options->IsOpen = flag(u"open", true);
    options->IsSave = truthy(u"save");
    options->IsMultiselect = truthy(u"multiSelect");
    options->PromptOverwrite = flag(u"promptOverwrite", true);
    options->PickFolders = flag(u"pickFolders", false);
    options->NoChangeDir = truthy(u"disableDirectoryChange");
    options->PathMustExist = truthy(u"pathMustExist");
    options->ShowHidden = truthy(u"showHidden");
    options->HideReadOnly = flag(u"hideReadOnly", false);
    options->AddToRecent = flag(u"addToRecent", true);
    options->Title = text(u"title");
    options->Directory = text(u"directory");
    options->FileName = text(u"file");
    options->SelectFilter = text(u"selectFilter");
    // The filter may be a script array, a variant array or a single value. Arrays are copied in
    // order, so ["a", "b"] gives two entries, while a lone "a" gives one. Null or undefined adds
    // nothing.
    const Variant filter = object->Get<Variant>(u"filter");
    if (auto* array = TTypeHelper::VariantAsObject<TV8Array>(filter)) {
        for (std::int32_t i = 0; i < array->Count(); ++i)
            options->Filter.push_back(V2Str(array->Get<Variant>(i)));
    } else if (filter.IsArray()) {
        // Both bounds are inclusive and the lower one need not be 0, so the loop must not count
        // from zero up to a length.
        for (std::int32_t i = filter.ArrayLowBound(); i <= filter.ArrayHighBound(); ++i)
            options->Filter.push_back(V2Str(filter.GetElement(i)));
    } else if (!filter.IsEmpty() && !filter.IsNull()) {
        options->Filter.push_back(V2Str(filter));
    }
    return options;
}

// ---- UI ----------------------------------------------------------------------------------------

namespace {

// Has the signature of a constructor callback but never returns: the exception from Refuse ends
// the script's `new`.
Ref<TUIManager> RefuseUI(Tv8Context*, const String&, Tv8Handle) {
    Refuse(u"Cannot create ui object. ui is a static class.");
}

}  // namespace

// Registers members on the class itself rather than on instances. Each getter looks the manager up
// again through the calling context, so nothing about a session is stored in the template. Where
// the setter argument is {}, no native setter is given and the property is declared readonly.
void TUIManager::DescribeScript(TClassTemplateT<TUIManager>& c) {
    c.NewWith<>(&RefuseUI);
    // The handle passes through a signed 64-bit integer into a double, the number type of scripts;
    // whole numbers up to 2^53 survive that exactly.
    c.AddStaticProperty<double>(
        u"hwnd",
        [](Tv8Context* x) {
            // All 64 bits set reads as -1.
            return static_cast<double>(static_cast<std::int64_t>(
                UIOf(x, u"Cannot access ui.hwnd! Session's ui manager is not initialized.")
                    ->HWND()));
        },
        {}, u"static readonly hwnd: number");
    // The same pattern serves the panes below: assert the manager, take the object it holds, and
    // wrap it. An object the manager does not have reads as undefined.
    c.AddStaticProperty<Variant>(
        u"navigation",
        [](Tv8Context* x) {
            return ObjectVariant(
                UIOf(x, u"Cannot access ui.navigation! Session's ui manager is not initialized.")
                    ->Navigation()
                    .get());
        },
        {}, u"static readonly navigation: UINavigation");
    c.AddStaticProperty<Variant>(
        u"menu",
        [](Tv8Context* x) {
            return ObjectVariant(
                UIOf(x, u"Cannot access ui.mainMenu! Session's ui manager is not initialized.")
                    ->MainMenu()
                    .get());
        },
        {}, u"static readonly menu: UIMainMenu");
    c.AddStaticProperty<Variant>(
        u"toolbar",
        [](Tv8Context* x) {
            return ObjectVariant(
                UIOf(x, u"Cannot access ui.toolbar! Session's ui manager is not initialized.")
                    ->Toolbar()
                    .get());
        },
        {}, u"static readonly toolbar: UIToolbar");
    c.AddStaticProperty<Variant>(
        u"messages",
        [](Tv8Context* x) {
            return ObjectVariant(
                UIOf(x, u"Cannot access ui.messages! Session's ui manager is not initialized.")
                    ->Messages()
                    .get());
        },
        {}, u"static readonly messages: UIMessages");
    c.AddStaticProperty<Variant>(
        u"status",
        [](Tv8Context* x) {
            return ObjectVariant(
                UIOf(x, u"Cannot access ui.status! Session's ui manager is not initialized.")
                    ->StatusBar()
                    .get());
        },
        {}, u"static readonly status: UIStatus");
    // The unary plus turns the captureless lambda into a plain function pointer. The parameters
    // after the context in its signature are the script's arguments, so adding one there changes
    // the script call, and the declaration text has to be changed by hand to match.
    c.StaticFunction(
        u"lock",
        +[](Tv8Context* x) {
            UIOf(x, u"Cannot access ui.lock()! Session's ui manager is not initialized.")->LockUI();
        },
        u"static lock(): void");
    c.StaticFunction(
        u"unlock",
        +[](Tv8Context* x) {
            UIOf(x, u"Cannot call ui.unlock()! Session's ui manager is not initialized.")
                ->UnlockUI();
        },
        u"static unlock(): void");
    // Unlike its neighbours this property does not assert a manager: without one it reads 0 and an
    // assignment does nothing. Scripts can therefore set a cursor in a session that has no user
    // interface.
    c.AddStaticProperty<std::int32_t>(
        u"cursor",
        [](Tv8Context* x) {
            TSession* s = TSession::TryFrom(x->Session());
            auto* ui = s ? dynamic_cast<TUIManager*>(s->GetUIManager().get()) : nullptr;
            return ui ? ui->Cursor() : 0;
        },
        [](Tv8Context* x, const std::int32_t& code) {
            TSession* s = TSession::TryFrom(x->Session());
            if (auto* ui = s ? dynamic_cast<TUIManager*>(s->GetUIManager().get()) : nullptr)
                ui->Cursor(code);
        },
        u"static cursor: Cursor");
    // The manager's variant array is copied element by element into a script array, from its lower
    // to its upper bound inclusive. The script gets a new array on each read, so changing that
    // array does not change the manager's list.
    c.AddStaticProperty<Variant>(
        u"sessions",
        [](Tv8Context* x) {
            const Variant sessions =
                UIOf(x, u"Cannot access ui.sessions! Session's ui manager is not initialized.")
                    ->Sessions();
            // No array from the manager means undefined here, not an empty list.
            if (!sessions.IsArray()) return Variant();
            std::vector<Variant> values;
            for (std::int32_t i = sessions.ArrayLowBound(); i <= sessions.ArrayHighBound(); ++i)
                values.push_back(sessions.GetElement(i));
            Ref<TV8Array> array = ScriptArray(x, values);
            return array ? array->AsVariant() : Variant();
        },
        {}, u"static readonly sessions: UISession[]");
    // The session's icon catalogue, the record list of its icons; undefined without one.
    c.AddStaticProperty<Variant>(
        u"icons",
        [](Tv8Context* x) {
            TSession* s = TSession::TryFrom(x->Session());
            // Held in a Ref because the pointer made by the cast below is not counted and is used
            // after this statement.
            Ref<ICatalogueList> catalogue = s ? s->GetIcons() : nullptr;
            // A dynamic_cast of null gives null, so a missing session, a missing catalogue and a
            // catalogue without ISessionIcons all arrive at the same undefined.
            auto* icons = dynamic_cast<ISessionIcons*>(catalogue.get());
            return ObjectVariant(icons ? icons->ScriptList() : nullptr);
        },
        {}, u"static readonly icons: Icons");
    // New store objects on every read, made as scripts make them.
    c.AddStaticProperty<Variant>(
        u"localStorage",
        [](Tv8Context* x) {
            return Make<Tv8Eval<Variant>>(x)->Run(u"__ui.localStorage.js", u"new LocalStorage()");
        },
        {}, u"static readonly localStorage: LocalStorage");
    c.AddStaticProperty<Variant>(
        u"sessionStorage",
        [](Tv8Context* x) {
            return Make<Tv8Eval<Variant>>(x)->Run(u"__ui.sessionStorage.js",
                                                  u"new SessionStorage()");
        },
        {}, u"static readonly sessionStorage: SessionStorage");
    c.StaticFunction(
        u"alert",
        +[](Tv8Context* x, const String& text) {
            UIOf(x, u"Cannot call ui.alert()! Session's ui manager is not initialized.")
                ->Alert(text);
        },
        u"static alert( txt: string ): void");
    // Returns the manager's answer to the script, unlike alert, which has nothing to return.
    c.StaticFunction(
        u"confirm",
        +[](Tv8Context* x, const String& text) {
            return UIOf(x, u"Cannot call ui.confirm()! Session's ui manager is not initialized.")
                ->Confirm(text);
        },
        u"static confirm( question: string ): boolean");
    c.StaticFunction(
        u"prompt",
        +[](Tv8Context* x, const String& text, const String& input) {
            return UIOf(x, u"Cannot call ui.prompt()! Session's ui manager is not initialized.")
                ->Prompt(text, input);
        },
        u"static prompt( text: string, defaultInput: string ): any");
    c.StaticFunction(
        u"browse",
        +[](Tv8Context* x, const Variant& options) {
            TUIManager* ui = UIOf(
                x, u"Cannot call ui.browse( options )! Session's ui manager is not initialized.");
            // The options object is a temporary that lives until the end of this full expression,
            // so the raw pointer is good for the whole of Browse but must not be kept by it.
            return ui->Browse(ReadBrowseOptions(options).get());
        },
        u"static browse( options?: BrowseOptions ): string[] | undefiend");
}

// ---- UISession and the panes -------------------------------------------------------------------

namespace {

// Gives the refusing constructors a return type: a lambda that returns RefuseWith<T>(...) is
// deduced to return Ref<T>, as a constructor callback for T does, although the call always throws.
template <class T>
Ref<T> RefuseWith(const char16_t* message) {
    Refuse(message);
}

// The members shared by the four panes. show, hide and the `visible` setter all end in SetVisible,
// so calling show() on a pane that is already visible reports nothing to the host.
template <class T>
void DescribePane(TClassTemplateT<T>& c) {
    // The type of `c` depends on T, so the chained AddProperty needs the `template` keyword before
    // its explicit argument; without it the "<" would be parsed as a comparison.
    c.Function(
         u"show", +[](Tv8Context*, T* o) { o->SetVisible(true); }, u"show(): void")
        .Function(
            u"hide", +[](Tv8Context*, T* o) { o->SetVisible(false); }, u"hide(): void")
        .template AddProperty<bool>(
            u"visible", [](Tv8Context*, T* o) { return o->GetVisible(); },
            [](Tv8Context*, T* o, const bool& v) { o->SetVisible(v); }, u"visible: boolean");
}

}  // namespace

// Scripts cannot make a session object; the constructor only points them to ui.sessions, where the
// manager's existing ones are listed.
void TUISession::DescribeScript(TClassTemplateT<TUISession>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) {
        return RefuseWith<TUISession>(u"Cannot create UISession object. Use ui.sessions instead.");
    });
    // Bound straight to the member function, with no lambda between, because the script's argument
    // is passed on unchanged.
    c.Function(u"sendMessage", &TUISession::SendMessage,
               u"sendMessage(msg: string): void /*to comunicate with active application sessions "
               u"on this PC. This will trigger StartApp.onMessage(msg) as response.*/");
}

// Sets a refusing constructor first and then adds the shared pane members. The main menu and the
// messages pane follow the same two steps and differ only in type and message.
void TUIToolbar::DescribeScript(TClassTemplateT<TUIToolbar>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) {
        return RefuseWith<TUIToolbar>(
            u"Cannot create UIToolbar on its own. Use ui.Toolbar instead.");
    });
    DescribePane(c);
}

void TUIMainMenu::DescribeScript(TClassTemplateT<TUIMainMenu>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) {
        return RefuseWith<TUIMainMenu>(
            u"Cannot create UIMainMenu on its own. Use ui.mainMenu instead.");
    });
    DescribePane(c);
}

void TUIMessages::DescribeScript(TClassTemplateT<TUIMessages>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) {
        return RefuseWith<TUIMessages>(
            u"Cannot create UIMessages on its own. Use ui.messages instead.");
    });
    DescribePane(c);
}

void TUIStatusBar::DescribeScript(TClassTemplateT<TUIStatusBar>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) {
        return RefuseWith<TUIStatusBar>(
            u"Cannot create UIStatus on its own. Use ui.status instead.");
    });
    // The status text is a method and not a property: Status passes it on without keeping it, so
    // there would be nothing for a getter to return.
    c.Function(u"text", &TUIStatusBar::Status, u"text( status: string ): void");
    DescribePane(c);
}

// ---- navigation --------------------------------------------------------------------------------

void TUINavigation::DescribeScript(TClassTemplateT<TUINavigation>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) {
        return RefuseWith<TUINavigation>(
            u"Cannot create UINavigation object. Use ui.navigation instead.");
    });
    // An assigned value that is not a TApplications object, null included, reaches Source as a
    // null Ref rather than being refused.
    c.AddProperty<Variant>(
        u"source", [](Tv8Context*, TUINavigation* o) { return ObjectVariant(o->Source().get()); },
        [](Tv8Context*, TUINavigation* o, const Variant& v) {
            o->Source(Ref<TApplications>(TTypeHelper::VariantAsObject<TApplications>(v)));
        },
        u"source: any");
    c.Function(
        u"show", +[](Tv8Context*, TUINavigation* o) { o->Show(); }, u"show(): void");
    c.Function(
        u"hide", +[](Tv8Context*, TUINavigation* o) { o->Hide(); }, u"hide(): void");
    // Searches from the root node, so the answer does not depend on which node has the focus. The
    // argument is turned into a predicate by Matcher, which throws for an unusable one.
    c.Function(
        u"find",
        +[](Tv8Context* x, TUINavigation* o, const Variant& what) {
            return NodeOrUndefined(o->Root()->FindApp(Matcher(x, what)));
        },
        u"find( appOrClassOrComparer: string|__app|__class ): UINavigationNode");
    // Takes the same arguments as find but collects all matches, so a comparer given here is not
    // cut short by the first node it accepts.
    c.Function(
        u"findAll",
        +[](Tv8Context* x, TUINavigation* o, const Variant& what) {
            return AllOf(x, o->Root()->FindApps(Matcher(x, what)));
        },
        u"findAll( appOrClassOrComparer: string|__app|__class|((n: UINavigationNode)=>Boolean) "
        u"): UINavigationNode[]");
    // Assigning a value that is not a node, such as null, passes a null pointer to Focused.
    c.AddProperty<Variant>(
        u"focused", [](Tv8Context*, TUINavigation* o) { return ObjectVariant(o->Focused()); },
        [](Tv8Context*, TUINavigation* o, const Variant& v) {
            o->Focused(TTypeHelper::VariantAsObject<TUINavigationNode>(v));
        },
        u"focused: UINavigationNode");
    // Goes through ObjectVariant like every object handed to a script here, so scripts get the
    // navigation's own root node and not a copy.
    c.AddProperty<Variant>(
        u"root", [](Tv8Context*, TUINavigation* o) { return ObjectVariant(o->Root().get()); }, {},
        u"root: UINavigationNode");
    c.AddProperty<bool>(
        u"searchBox", [](Tv8Context*, TUINavigation* o) { return o->ShowSearchBox(); },
        [](Tv8Context*, TUINavigation* o, const bool& v) { o->ShowSearchBox(v); },
        u"searchBox: boolean");
    c.AddProperty<bool>(
        u"visible", [](Tv8Context*, TUINavigation* o) { return o->Visible(); },
        [](Tv8Context*, TUINavigation* o, const bool& v) { o->Visible(v); }, u"visible: boolean");
}

namespace {

// Without an argument the handler fires; with one (null included) it is replaced or, for a
// non-function, removed. Script null and undefined reach native code alike, so the count of
// arguments tells the two calls apart.
Variant SetOrFire(TUINavigationNode* o, const TOpenArray<Variant>& args, bool dbl) {
    // The test is on the number of arguments, never on their value: click() has size 0 and fires,
    // while click(null) has size 1 and goes on to the last line.
    if (args.size() == 0) {
        if (dbl)
            o->DblClick();
        else
            o->Click();
        // The call that fires always returns undefined to the script; a result of the handler is
        // not passed on from here.
        return Variant();
    }
    return dbl ? o->DblClick(args[0]) : o->Click(args[0]);
}

}  // namespace

// Binds script members to node methods. Most setters cast the script value and pass null for a
// wrong type, leaving its meaning to the node. The icon setter and the searches differ: they throw
// for an argument they cannot use.
void TUINavigationNode::DescribeScript(TClassTemplateT<TUINavigationNode>& c) {
    static const char16_t kIcon[] =
        u"NavigationNode.Icon property accepts either icon name or Icon object. Icon object is "
        u"obtained via \"await Icon.where().selectAsync()\" query, or created using \"new "
        u"Icon()\".";
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) {
        return RefuseWith<TUINavigationNode>(
            u"Cannot create UINavigationNode object. Use ui.navigation.node instead.");
    });
    // With no argument the recursive flag falls back to false, so only this node is addressed. The
    // second argument is true on every path from a script in this function, the `expanded` setter
    // included.
    c.Function(
        u"expand",
        +[](Tv8Context*, TUINavigationNode* o, const Variant& r) {
            o->Expand(V2Bool(r, false), true);
        },
        u"expand( recursive?: boolean | false ): void");
    c.Function(
        u"collapse",
        +[](Tv8Context*, TUINavigationNode* o, const Variant& r) {
            o->Collapse(V2Bool(r, false), true);
        },
        u"collapse( recursive?: boolean | false ): void");
    // The setter chooses between the two calls and always passes false for recursive. A script
    // that wants the whole branch has to call expand(true) or collapse(true).
    c.AddProperty<bool>(
        u"expanded", [](Tv8Context*, TUINavigationNode* o) { return o->Expanded(); },
        [](Tv8Context*, TUINavigationNode* o, const bool& v) {
            if (v)
                o->Expand(false, true);
            else
                o->Collapse(false, true);
        },
        u"expanded: boolean");
    c.Function(
        u"focus", +[](Tv8Context*, TUINavigationNode* o) { o->Focus(); }, u"focus(): void");
    // Read only on a node: a script moves the focus with focus(), or by assigning to `focused` of
    // the navigation.
    c.AddProperty<bool>(
        u"focused", [](Tv8Context*, TUINavigationNode* o) { return o->Focused(); }, {},
        u"readonly focused: boolean");
    // Takes an open array instead of one Variant so that SetOrFire can see how many arguments the
    // script passed.
    c.Function(
        u"click",
        +[](Tv8Context*, TUINavigationNode* o, const TOpenArray<Variant>& h) {
            return SetOrFire(o, h, false);
        },
        u"click( handler?: (()=> boolean | any) ): any");
    // Registers one behaviour under two names. The callback does not depend on `name`, so it needs
    // no capture and can still become a function pointer; only the declaration text is built
    // separately for each.
    for (const char16_t* name : {u"dblClick", u"doubleClick"})
        c.Function(
            name,
            +[](Tv8Context*, TUINavigationNode* o, const TOpenArray<Variant>& h) {
                return SetOrFire(o, h, true);
            },
            String(name) + u"( handler?: (()=> boolean | any) ): any");
    // Takes a plain Variant, so no count of arguments is available, and unlike click() there is no
    // form that fires the handler.
    c.Function(
        u"contextMenu",
        +[](Tv8Context*, TUINavigationNode* o, const Variant& h) { return o->ContextMenu(h); },
        u"contextMenu( handler: (()=> boolean | any) ): any");
    c.AddProperty<Variant>(
        u"nodes", [](Tv8Context*, TUINavigationNode* o) { return ObjectVariant(o->Nodes().get()); },
        {}, u"readonly nodes: UINavigationNodes");
    // A value that is not an application arrives at App as a null Ref; it is not refused here.
    c.AddProperty<Variant>(
        u"app", [](Tv8Context*, TUINavigationNode* o) { return ObjectVariant(o->App()); },
        [](Tv8Context*, TUINavigationNode* o, const Variant& v) {
            o->App(Ref<TApplication>(TTypeHelper::VariantAsObject<TApplication>(v)), false);
        },
        u"app: App");
    // Works like `app`: the value is cast to TRecord, and a failed cast is passed on as a null
    // Ref.
    c.AddProperty<Variant>(
        u"file", [](Tv8Context*, TUINavigationNode* o) { return ObjectVariant(o->File()); },
        [](Tv8Context*, TUINavigationNode* o, const Variant& v) {
            o->File(Ref<TRecord>(TTypeHelper::VariantAsObject<TRecord>(v)));
        },
        u"file: DocumentFile");
    c.AddProperty<String>(
        u"text", [](Tv8Context*, TUINavigationNode* o) { return o->Text(); },
        [](Tv8Context*, TUINavigationNode* o, const String& v) { o->Text(v); }, u"text: string");
    // Reading and writing are not symmetrical: the setter takes a name or an icon object, the
    // getter answers with the name alone. After assigning an icon object a script reads back its
    // name, which it can assign to another node as text.
    c.AddProperty<Variant>(
        u"icon", [](Tv8Context*, TUINavigationNode* o) { return Variant(IconName(o->Icon())); },
        [](Tv8Context* x, TUINavigationNode* o, const Variant& v) {
            o->Icon(IconOf(x->Session(), v, kIcon));
        },
        u"icon: string | Icon");
    // Declared as String, so this icon and the overlay icon can be set by name only, and the
    // refusal in IconOf does not apply to them.
    c.AddProperty<String>(
        u"stateIcon", [](Tv8Context*, TUINavigationNode* o) { return IconName(o->StateIcon()); },
        [](Tv8Context* x, TUINavigationNode* o, const String& v) {
            o->StateIcon(SessionIcon(x->Session(), v));
        },
        u"stateIcon: string");
    c.AddProperty<String>(
        u"overlayIcon",
        [](Tv8Context*, TUINavigationNode* o) { return IconName(o->OverlayIcon()); },
        [](Tv8Context* x, TUINavigationNode* o, const String& v) {
            o->OverlayIcon(SessionIcon(x->Session(), v));
        },
        u"overlayIcon: string");
    // A node without a parent reads as undefined, so a script climbing the tree can stop there.
    c.AddProperty<Variant>(
        u"parent", [](Tv8Context*, TUINavigationNode* o) { return ObjectVariant(o->Parent()); }, {},
        u"readonly parent: UINavigationNode");
    c.Function(
        u"delete", +[](Tv8Context*, TUINavigationNode* o) { o->Delete(); }, u"delete(): void");
    c.Function(
        u"remove", +[](Tv8Context*, TUINavigationNode* o) { o->Remove(); }, u"remove(): void");
    // The same search as ui.navigation.find, but started from this node instead of the root.
    c.Function(
        u"find",
        +[](Tv8Context* x, TUINavigationNode* o, const Variant& what) {
            return NodeOrUndefined(o->FindApp(Matcher(x, what)));
        },
        u"find( appOrClassOrComparer: string|__app|__class|((n: UINavigationNode)=>Boolean) ): "
        u"UINavigationNode");
    c.Function(
        u"findAll",
        +[](Tv8Context* x, TUINavigationNode* o, const Variant& what) {
            return AllOf(x, o->FindApps(Matcher(x, what)));
        },
        u"findAll( appOrClassOrComparer: string|__app|__class|((n: UINavigationNode)=>Boolean) "
        u"): UINavigationNode[]");
    // Accepts text, a class or an application object and reduces each to a name. Comparer
    // functions are not part of this call: a function that IsClass rejects ends at the refusal.
    c.Function(
        u"isChildOf",
        +[](Tv8Context*, TUINavigationNode* o, const Variant& what) {
            static const char16_t kRefusal[] =
                u"node.isChildOf( appNameOrClass ) called with incorect parameter. "
                u"\"appNameOrClass\" must be text, application class or application object.";
            String name;
            if (what.IsText())
                name = V2Str(what);
            else if (IsClass(what))
                name = ScriptClassName(TTypeHelper::VariantAsObject<Tv8Callable>(what));
            else if (auto* app = TTypeHelper::VariantAsObject<TApplication>(what))
                name = app->GetName();
            else
                Refuse(kRefusal);
            // A class or application without a name would compare as an empty text, so it is
            // refused. Text typed by the script is exempt, and isChildOf("") is passed on to the
            // node.
            if (name.empty() && !what.IsText()) Refuse(kRefusal);
            return o->IsChildOf(name);
        },
        u"isChildOf( appOrClass: string|__app|__class ): boolean");
}

void TUINavigationNodes::DescribeScript(TClassTemplateT<TUINavigationNodes>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) {
        return RefuseWith<TUINavigationNodes>(
            u"Cannot create UINavigationNodes object. Use ui.navigation.node.nodes instead.");
    });
    c.Function(
        u"add",
        +[](Tv8Context*, TUINavigationNodes* o, const Variant& what) {
            // Text makes a bare node that belongs to the same navigation as this list. Its text is
            // set before Add, so the node already carries it when it enters the list.
            if (what.IsText()) {
                Ref<TUINavigationNode> node = Make<TUINavigationNode>(o->Navigation(), nullptr);
                node->Text(V2Str(what));
                o->Add(node);
                return ObjectVariant(node.get());
            }
            // Whatever is not an application gives a null Ref here and is refused before the list
            // is touched.
            Ref<TApplication> app(TTypeHelper::VariantAsObject<TApplication>(what));
            if (!app)
                Refuse(
                    u"Nodes.add(nameOrAppOrFile) can be called only with app/file object or "
                    u"text.");
            // AddApplication makes or supplies the node itself, and the script gets that node
            // back, as it does in the text case.
            return ObjectVariant(o->AddApplication(app).get());
        },
        u"add( nameOrApp: string | App ): UINavigationNode");
    c.Function(
        u"clear", +[](Tv8Context*, TUINavigationNodes* o) { o->Clear(); }, u"clear(): void");
    // Gives scripts access by index and, through Count, the number of elements. Both setters are
    // {}, so a script changes the list through add and clear, not by assigning to an index.
    c.IndexedProperty<Variant>(
        [](Tv8Context*, TUINavigationNodes* o, std::int32_t i) { return ObjectVariant(o->Get(i)); },
        {}, [](Tv8Context*, TUINavigationNodes* o) { return o->Count(); }, {},
        u"[Symbol.iterator](): Iterator<UINavigationNode>");
    // Adds only a line to the type declaration; no accessor is registered with it.
    c.TypeDefine(u"readonly length: number");
}

// ---- value classes -----------------------------------------------------------------------------

void TUIMargins::DescribeScript(TClassTemplateT<TUIMargins>& c) {
    // The arguments are positional: left, top, right, bottom. A single number therefore sets one
    // side here, whereas assigning a single number to the `margins` property of a view sets all
    // four.
    c.NewWith<Variant, Variant, Variant, Variant>(
        [](Tv8Context* x, const String&, Tv8Handle h, Variant l, Variant t, Variant r, Variant b) {
            auto m = Make<TUIMargins>(x, h);
            // An omitted or null side becomes 0, so new Margins(5) gives 5, 0, 0, 0. Other values,
            // strings included, go to the setters unchanged.
            auto side = [](const Variant& v) { return v.IsEmpty() || v.IsNull() ? Variant(0) : v; };
            m->SetLeft(side(l));
            m->SetTop(side(t));
            m->SetRight(side(r));
            m->SetBottom(side(b));
            return m;
        },
        u"constructor( left: number | string, top: number | string, right: number | string, "
        u"bottom: number | string ) ");
    // Lists the four sides for a designer, each with its current value read from the object and 0
    // as the last argument. The text uses obj.left and the rest, so it depends on the script names
    // registered below.
    c.Function(
        u"__designProperties", +[](Tv8Context* x, TUIMargins* o) {
            return DesignProperties(
                x, o, u"__view.margins.__DesignProperties.js",
                u"(obj)=> [   new DesignProperty(\"left\",   DesignPropertyValueType.String, "
                u"obj.left  , 0 ),   new DesignProperty(\"top\",    "
                u"DesignPropertyValueType.String, obj.top   , 0 ),   new "
                u"DesignProperty(\"right\",  DesignPropertyValueType.String, obj.right , 0 ),   "
                u"new DesignProperty(\"bottom\", DesignPropertyValueType.String, obj.bottom, 0 ) "
                u"]");
        });
    using M = TUIMargins;
    // Passed as Variant in both directions, because a side may be a number or a string; a numeric
    // type here would lose the strings.
    c.AddProperty<Variant>(
        u"bottom", [](Tv8Context*, M* o) { return o->GetBottom(); },
        [](Tv8Context*, M* o, const Variant& v) { o->SetBottom(v); }, u"bottom: number | string");
    c.AddProperty<Variant>(
        u"right", [](Tv8Context*, M* o) { return o->GetRight(); },
        [](Tv8Context*, M* o, const Variant& v) { o->SetRight(v); }, u"right: number | string");
    c.AddProperty<Variant>(
        u"top", [](Tv8Context*, M* o) { return o->GetTop(); },
        [](Tv8Context*, M* o, const Variant& v) { o->SetTop(v); }, u"top: number | string");
    c.AddProperty<Variant>(
        u"left", [](Tv8Context*, M* o) { return o->GetLeft(); },
        [](Tv8Context*, M* o, const Variant& v) { o->SetLeft(v); }, u"left: number | string");
}

// Each part is set only when the script gave it, so new Font("Arial") keeps the size and style a
// fresh TUIFont starts with. The style is the fourth argument, which means a script that wants one
// has to fill the places before it.
void TUIFont::DescribeScript(TClassTemplateT<TUIFont>& c) {
    c.NewWith<Variant, Variant, Variant, Variant>(
        [](Tv8Context* x, const String&, Tv8Handle h, Variant name, Variant size, Variant,
           Variant style) {
            auto f = Make<TUIFont>(x, h);
            if (!name.IsEmpty() && !name.IsNull()) f->SetName(V2Str(name));
            if (!size.IsEmpty() && !size.IsNull()) f->SetSize(V2Int(size));
            // A style of any other type is skipped here, whereas the `style` setter below passes
            // null on in that case.
            if (auto* s = TTypeHelper::VariantAsObject<TUIFontStyle>(style)) f->SetStyle(s);
            return f;
        },
        u"constructor( name: string, size: number, color: string, style: FontStyle )");
    c.Function(
        u"__designProperties", +[](Tv8Context* x, TUIFont* o) {
            const Variant properties = DesignProperties(
                x, o, u"__view.font.__DesignProperties.js",
                u"(obj)=> [   new DesignProperty(\"name\",  DesignPropertyValueType.String,  "
                u"obj.name, \"Tahoma\" ),   new DesignProperty(\"size\",  "
                u"DesignPropertyValueType.Integer, obj.size, 10       ),   new "
                u"DesignProperty(\"style\", DesignPropertyValueType.Object,  obj.style          ) "
                u"]");
            // Depends on "name" being the first entry in the text above, since the helper looks at
            // the first element only. With another entry in front, that one would be given the
            // font names. The helper changes the attribute inside the list, so `properties` can be
            // returned as it is.
            AttachFontNameChoices(x, properties);
            return properties;
        });
    c.AddProperty<String>(
        u"name", [](Tv8Context*, TUIFont* o) { return o->GetName(); },
        [](Tv8Context*, TUIFont* o, const String& v) { o->SetName(v); }, u"name: string");
    // Uses an integer type, so unlike the sides of the margins a size cannot be handed over as
    // arbitrary text.
    c.AddProperty<std::int32_t>(
        u"size", [](Tv8Context*, TUIFont* o) { return o->GetSize(); },
        [](Tv8Context*, TUIFont* o, const std::int32_t& v) { o->SetSize(v); }, u"size: number");
    // A value that is not a TUIFontStyle reaches SetStyle as null.
    c.AddProperty<Variant>(
        u"style", [](Tv8Context*, TUIFont* o) { return ObjectVariant(o->GetStyle().get()); },
        [](Tv8Context*, TUIFont* o, const Variant& v) {
            o->SetStyle(TTypeHelper::VariantAsObject<TUIFontStyle>(v));
        },
        u"style: FontStyle ");
}

// Four flags by position: bold, italic, underline, strikeout. Each falls back to false when
// omitted, so new FontStyle(true) is bold and nothing else.
void TUIFontStyle::DescribeScript(TClassTemplateT<TUIFontStyle>& c) {
    c.NewWith<Variant, Variant, Variant, Variant>(
        [](Tv8Context* x, const String&, Tv8Handle h, Variant b, Variant i, Variant u, Variant s) {
            auto style = Make<TUIFontStyle>(x, h);
            style->SetBold(V2Bool(b, false));
            style->SetItalic(V2Bool(i, false));
            style->SetUnderline(V2Bool(u, false));
            style->SetStrikeout(V2Bool(s, false));
            return style;
        },
        u"constructor( bold: boolean, italic: boolean, underline: boolean, strikeout: boolean )");
    // Every entry passes the current flag and then false. The text reads obj.strikethrough, so
    // that property must keep exactly this name below.
    c.Function(
        u"__designProperties", +[](Tv8Context* x, TUIFontStyle* o) {
            return DesignProperties(
                x, o, u"__view.font.style.__DesignProperties.js",
                u"(obj)=> [   new DesignProperty(\"bold\",          "
                u"DesignPropertyValueType.Boolean, obj.bold     , false ),   new "
                u"DesignProperty(\"italic\",        DesignPropertyValueType.Boolean, obj.italic   "
                u", false ),   new DesignProperty(\"underline\",     "
                u"DesignPropertyValueType.Boolean, obj.underline, false ),   new "
                u"DesignProperty(\"strikethrough\", DesignPropertyValueType.Boolean, "
                u"obj.strikethrough, false ) ]");
        });
    using S = TUIFontStyle;
    // Scripts know this flag as "strikethrough" while the native methods say Strikeout; this
    // registration joins the two names.
    c.AddProperty<bool>(
        u"strikethrough", [](Tv8Context*, S* o) { return o->GetStrikeout(); },
        [](Tv8Context*, S* o, const bool& v) { o->SetStrikeout(v); }, u"strikeout: boolean");
    c.AddProperty<bool>(
        u"underline", [](Tv8Context*, S* o) { return o->GetUnderline(); },
        [](Tv8Context*, S* o, const bool& v) { o->SetUnderline(v); }, u"underline: boolean");
    c.AddProperty<bool>(
        u"italic", [](Tv8Context*, S* o) { return o->GetItalic(); },
        [](Tv8Context*, S* o, const bool& v) { o->SetItalic(v); }, u"italic: boolean");
    c.AddProperty<bool>(
        u"bold", [](Tv8Context*, S* o) { return o->GetBold(); },
        [](Tv8Context*, S* o, const bool& v) { o->SetBold(v); }, u"bold: boolean");
}

// ---- views -------------------------------------------------------------------------------------

namespace {

// Makes a view from the three script arguments: library, implementation, and an application or a
// parent view. `cls` is the name of the class being constructed, so the error speaks of the
// script's own class when it derives from View.
Ref<TUIView> NewView(Tv8Context* x, const String& cls, Tv8Handle h, String library,
                     String implementation, Variant appOrParent) {
    auto* app = TTypeHelper::VariantAsObject<TApplication>(appOrParent);
    // Tried only when the argument is no application, so at most one of the two is set before the
    // check below.
    auto* parent = app ? nullptr : TTypeHelper::VariantAsObject<TUIView>(appOrParent);
    if (!app && !parent)
        throw Exception(
            Format(u"%s (View) object cannot be created without application or parent view as "
                   u"parameter. If you have created a custom Page or View, please check if your "
                   u"constructor is correct like: constructor( parent ) { super(parent); ... }!",
                   {cls}));
    // A child view takes over its parent's application. This has to follow the check above, which
    // guarantees a parent whenever `app` is null.
    if (!app) app = parent->App();
    // An empty library and one starting with a slash are used as given; anything else is resolved
    // below.
    if (!library.empty() && library[0] != u'/') {
        // Relative to the folder of the script that runs now, not the working folder.
        const String script = x->CurrentScriptPath();
        const std::size_t slash = script.rfind(u'/');
        // Keeps the slash at the end of the folder: for a script at "/app/Main.js" the last slash
        // is at index 4, and substr(0, 5) gives "/app/". A script path without a slash has no
        // folder, so an empty one is combined instead.
        library = TPathHelper::SmartCombine(
            slash == String::npos ? String() : script.substr(0, slash + 1), library);
    }
    return Make<TUIView>(x, h, library, implementation, cls, app, parent, false, true);
}

// A topmost view accepts only an application; a parent view is refused with a message of its own.
// It takes no library argument from the script either.
Ref<TUIView> NewTopmostView(Tv8Context* x, const String& cls, Tv8Handle h, String implementation,
                            Variant application) {
    auto* app = TTypeHelper::VariantAsObject<TApplication>(application);
    if (!app)
        throw Exception(Format(
            u"%s (TopmostView) object cannot be created without application as parameter. If "
            u"you have created a custom Page or View, please check if your constructor is "
            u"correct like: constructor( app ) { super(app); ... }!",
            {cls}));
    // The temporary made here still holds the object while the new Ref to the base class takes its
    // own count, so the view is never without an owner between the two.
    return Ref<TUIView>(
        Make<TUITopmostView>(x, h, String(), implementation, cls, app, nullptr, true, false).get());
}

// Decides by the kind of argument, not by the number as SetOrFire does for nodes: a function is
// installed and everything else, null included, fires the event. A handler therefore cannot be
// removed by passing null through this helper.
Variant ViewSetOrFire(TUIView* o, TUIViewEvent event, const Variant& handler) {
    if (Ref<Tv8Callable> f = AsFunction(handler)) return o->SetHandler(event, f);
    // A handler's exception is on its way to the script when Fire returns: nothing more runs.
    o->Fire(event);
    return Variant();
}

}  // namespace

// Registers the constructor alone. Its two template arguments are the script's parameters, in the
// order NewTopmostView expects them.
void TUITopmostView::DescribeScript(TClassTemplateT<TUITopmostView>& c) {
    c.NewWith<String, Variant>(
        [](Tv8Context* x, const String& cls, Tv8Handle h, String impl, Variant app) {
            Ref<TUIView> view = NewTopmostView(x, cls, h, std::move(impl), std::move(app));
            // The downcast holds because NewTopmostView creates nothing but TUITopmostView; keep
            // it so if that function changes.
            return Ref<TUITopmostView>(static_cast<TUITopmostView*>(view.get()));
        });
}

// Binds the view's script members. Simple properties go straight to a getter and setter, while
// margins, the events, close and showModal choose between several meanings of their argument. The
// event methods return what SetHandler gives when a handler is set.
void TUIView::DescribeScript(TClassTemplateT<TUIView>& c) {
    using W = TUIView;
    // The three types match the parameters of NewView after the handle; changing one side means
    // changing the other.
    c.NewWith<String, String, Variant>(&NewView);
    // Two names for the same application object, both without a setter: a view does not change its
    // application through this class.
    for (const char16_t* name : {u"app", u"application"})
        c.AddProperty<Variant>(
            name, [](Tv8Context*, W* o) { return ObjectVariant(o->App()); }, {},
            String(u"readonly ") + name + u": App");
    // A view without a parent view answers with its application, so the getter can return two
    // kinds of object. The setter takes views only and throws for the rest, which means the value
    // read from such a view cannot be assigned to another one.
    c.AddProperty<Variant>(
        u"parent",
        [](Tv8Context*, W* o) {
            return o->Parent() ? ObjectVariant(o->Parent()) : ObjectVariant(o->App());
        },
        [](Tv8Context*, W* o, const Variant& v) {
            auto* parent = TTypeHelper::VariantAsObject<TUIView>(v);
            if (!parent) Refuse(u"View.parent property can only accept View object!");
            o->SetParent(parent);
        },
        u"parent: __View");
    c.AddProperty<double>(
        u"hwnd",
        [](Tv8Context*, W* o) { return static_cast<double>(static_cast<std::int64_t>(o->HWND())); },
        {}, u"readonly hwnd: number");
    // Builds a new array on each read. It is a snapshot: adding to it or removing from it does not
    // change the view's children, and views added later do not appear in it.
    c.AddProperty<Variant>(
        u"children",
        [](Tv8Context* x, W* o) {
            std::vector<Variant> values;
            for (const Ref<TUIView>& child : o->Children())
                values.push_back(ObjectVariant(child.get()));
            Ref<TV8Array> array = ScriptArray(x, values);
            return array ? array->AsVariant() : Variant();
        },
        {}, u"readonly children: __View[]");
    c.AddProperty<String>(
        u"name", [](Tv8Context*, W* o) { return o->GetName(); },
        [](Tv8Context*, W* o, const String& v) { o->SetName(v); }, u"name: string");
    c.AddProperty<String>(
        u"caption", [](Tv8Context*, W* o) { return o->GetCaption(); },
        [](Tv8Context*, W* o, const String& v) { o->SetCaption(v); }, u"caption: string");
    c.AddProperty<std::int32_t>(
        u"align", [](Tv8Context*, W* o) { return o->GetAlign(); },
        [](Tv8Context*, W* o, const std::int32_t& v) { o->SetAlign(v); }, u"align: Align");
    // Position and size travel as Variant because scripts may give a number or a string; `bounds`
    // below is where they are available as integers.
    c.AddProperty<Variant>(
        u"left", [](Tv8Context*, W* o) { return o->GetLeft(); },
        [](Tv8Context*, W* o, const Variant& v) { o->SetLeft(v); }, u"left: number | string");
    c.AddProperty<Variant>(
        u"top", [](Tv8Context*, W* o) { return o->GetTop(); },
        [](Tv8Context*, W* o, const Variant& v) { o->SetTop(v); }, u"top: number | string");
    c.AddProperty<Variant>(
        u"width", [](Tv8Context*, W* o) { return o->GetWidth(); },
        [](Tv8Context*, W* o, const Variant& v) { o->SetWidth(v); }, u"width: number | string");
    c.AddProperty<Variant>(
        u"height", [](Tv8Context*, W* o) { return o->GetHeight(); },
        [](Tv8Context*, W* o, const Variant& v) { o->SetHeight(v); }, u"height: number | string");
    // Answers with a new plain object holding four integers, so changing its fields does not move
    // the view. The position is changed through left, top, width and height.
    c.AddProperty<Variant>(
        u"bounds",
        [](Tv8Context* x, W* o) {
            const TUIBounds b = o->GetBounds();
            Ref<Tv8JsObject> object = Tv8JsObject::New(x);
            object->Set<std::int32_t>(u"left", b.Left);
            object->Set<std::int32_t>(u"top", b.Top);
            object->Set<std::int32_t>(u"width", b.Width);
            object->Set<std::int32_t>(u"height", b.Height);
            return object->AsVariant();
        },
        {}, u"bounds: any");
    c.AddProperty<bool>(
        u"visible", [](Tv8Context*, W* o) { return o->GetVisible(); },
        [](Tv8Context*, W* o, const bool& v) { o->SetVisible(v); }, u"visible: boolean");
    c.AddProperty<bool>(
        u"enabled", [](Tv8Context*, W* o) { return o->GetEnabled(); },
        [](Tv8Context*, W* o, const bool& v) { o->SetEnabled(v); }, u"enabled: boolean");
    c.AddProperty<bool>(
        u"border", [](Tv8Context*, W* o) { return o->GetBorder(); },
        [](Tv8Context*, W* o, const bool& v) { o->SetBorder(v); }, u"border: boolean");
    c.AddProperty<Variant>(
        u"margins", [](Tv8Context*, W* o) { return ObjectVariant(o->GetMargins().get()); },
        [](Tv8Context*, W* o, const Variant& v) {
            // Three forms are accepted, tried in this order: a Margins object is handed over
            // whole, a plain object changes the sides it names, and any other value is applied to
            // all sides.
            if (auto* m = TTypeHelper::VariantAsObject<TUIMargins>(v)) {
                o->SetMargins(m);
                return;
            }
            // From here on the existing margins object is edited instead of being replaced.
            Ref<TUIMargins> margins = o->GetMargins();
            auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(v);
            if (object && object->_v8_type == V8_TYPE_OBJECT_INTERNAL) {
                for (const char16_t* side : {u"left", u"top", u"right", u"bottom"}) {
                    const Variant value = object->Get<Variant>(side);
                    // Sides that are missing or null keep their value: assigning { left: 4 }
                    // changes the left margin and leaves the other three alone.
                    if (value.IsEmpty() || value.IsNull()) continue;
                    // The first letters l, t, r and b are all different, so one character is
                    // enough to tell the sides apart.
                    if (side[0] == u'l')
                        margins->SetLeft(value);
                    else if (side[0] == u't')
                        margins->SetTop(value);
                    else if (side[0] == u'r')
                        margins->SetRight(value);
                    else
                        margins->SetBottom(value);
                }
                // Ends here even when no side was named, so an empty object changes nothing
                // instead of being applied to all sides as a value.
                return;
            }
            // A single value for the whole frame: view.margins = 8 sets each side to 8, and a
            // string is passed on in the same way.
            margins->SetLeft(v);
            margins->SetTop(v);
            margins->SetRight(v);
            margins->SetBottom(v);
        },
        u"get margins(): Margins");
    // The getter returns only Margins but the setter takes more types, so the setter is declared
    // in a line of its own beside the getter's text above.
    c.TypeDefine(u"set margins(m: Margins | number | string): void");
    c.AddProperty<String>(
        u"background", [](Tv8Context*, W* o) { return o->GetBackground(); },
        [](Tv8Context*, W* o, const String& v) { o->SetBackground(v); }, u"background: string");
    c.AddProperty<String>(
        u"foreground", [](Tv8Context*, W* o) { return o->GetForeground(); },
        [](Tv8Context*, W* o, const String& v) { o->SetForeground(v); }, u"foreground: string");
    // Assigning something that is not a Font passes null to SetFont.
    c.AddProperty<Variant>(
        u"font", [](Tv8Context*, W* o) { return ObjectVariant(o->GetFont().get()); },
        [](Tv8Context*, W* o, const Variant& v) {
            o->SetFont(TTypeHelper::VariantAsObject<TUIFont>(v));
        },
        u"font: Font");
    c.AddProperty<std::int32_t>(
        u"cursor", [](Tv8Context*, W* o) { return o->GetCursor(); },
        [](Tv8Context*, W* o, const std::int32_t& v) { o->SetCursor(v); }, u"cursor: Cursor");
    c.AddProperty<std::int32_t>(
        u"tabOrder", [](Tv8Context*, W* o) { return o->GetTabOrder(); },
        [](Tv8Context*, W* o, const std::int32_t& v) { o->SetTabOrder(v); }, u"tabOrder: number");
    // The script's arguments become the list of buttons. No close callback is passed, which is the
    // difference from showModal: the script gets what Show returns, not a promise for the result.
    c.Function(
        u"show",
        +[](Tv8Context*, W* o, const TOpenArray<String>& buttons) {
            return o->Show(buttons.items, nullptr);
        },
        u"show( ...buttons: string[] ): any");
    c.Function(
        u"showModal",
        +[](Tv8Context* x, W* o, const TOpenArray<String>& buttons) {
            // The resolver stays on the native side and settles the promise later; only the
            // promise is given to the script.
            Ref<Tv8PromiseResolver> resolver = Tv8PromiseResolver::New(x);
            Ref<Tv8Promise> promise = resolver->GetPromise();
            // The view is shown on a later turn of the main loop, after the script has the
            // promise; the queued call holds the view and the resolver until it has run.
            Queue([view = Ref<W>(o), resolver, buttons = buttons.items]() {
                // The host holds it until the view closes; it holds the view meanwhile, so that
                // a page the script keeps no reference to is not collected while it is shown.
                struct TResolveOnClose : TViewCloseCallback {
                    Ref<Tv8PromiseResolver> resolver;
                    Ref<W> view;
                    void Invoke(const Variant& result) override {
                        if (resolver) resolver->Resolve<Variant>(result);
                        // Clearing both references breaks the circle in which the host holds this
                        // callback and the callback holds the view. It also makes a second Invoke
                        // harmless to the promise, since the resolver is already null.
                        resolver = nullptr;
                        view = nullptr;
                    }
                };
                try {
                    // Closed or released before its turn: a host has let the view go (told it
                    // OnDestroy), so it is never shown; the promise settles as the close did.
                    // Without a host no close ever settles it.
                    if (view->Released()) {
                        if (view->Sink()) resolver->Resolve<Variant>(view->CloseResult());
                        return;
                    }
                    if (!view->Sink()) {
                        // Without a host nothing will ever close the view: said once per call,
                        // since a script awaiting the promise never goes on.
                        view->Show(buttons, nullptr);
                        view->Warning(
                            u"showModal() has no host to show the view; its promise stays pending.",
                            1);
                        return;
                    }
                    // Filled in before Show is called, because the host may use the callback as
                    // soon as it has it.
                    auto onClose = Make<TResolveOnClose>();
                    onClose->resolver = resolver;
                    onClose->view = view;
                    view->Show(buttons, onClose);
                } catch (const Exception& e) {
                    // The script call that asked for the view has already returned, so an
                    // exception has no caller to reach there. Rejecting the promise delivers the
                    // message to the script that awaits it.
                    resolver->Reject(e.Message());
                }
            });
            return promise;
        },
        u"showModal( ...buttons: string[] ): Promise<any>");
    c.Function(
        u"hide", +[](Tv8Context*, W* o) { o->Hide(); }, u"hide(): void");
    c.Function(
        u"activate",
        +[](Tv8Context*, W* o, const Variant& h) {
            return ViewSetOrFire(o, TUIViewEvent::activate, h);
        },
        u"activate( handler?: (()=> any) | any  ): any");
    // A function installs a close handler; any other argument closes the view with that value as
    // its result, so close(5) closes with 5 and close() with undefined. It follows that a function
    // can never be a result.
    c.Function(
        u"close",
        +[](Tv8Context*, W* o, const Variant& h) {
            if (Ref<Tv8Callable> f = AsFunction(h)) return o->SetHandler(TUIViewEvent::close, f);
            o->Close(h, nullptr, nullptr, TUIViewFiring::Script());
            return Variant();
        },
        u"close( handlerOrResut?: (()=> any | boolean) | any  ): any");
    c.Function(
        u"focus", +[](Tv8Context*, W* o) { o->Focus(); }, u"focus(): void");
    // The first argument names the method and the remaining ones, none included, are passed along
    // in order.
    c.Function(
        u"call",
        +[](Tv8Context*, W* o, const String& method, const TOpenArray<Variant>& params) {
            return o->Call(method, params.items);
        },
        u"call( method: string, ...params: any[]): any");
    // Runs the same Call with the same arguments as `call`; only the registration through
    // AsyncFunction makes the script receive a promise.
    c.AsyncFunction(
        u"callAsync",
        +[](Tv8Context*, W* o, const String& method, const TOpenArray<Variant>& params) {
            return o->Call(method, params.items);
        },
        u"callAsync( method: string, ...params: any[]): Promise<any>");
    // For events named by text. A handler that is not a function reaches Event as a null Ref.
    c.Function(
        u"event",
        +[](Tv8Context*, W* o, const String& name, const Variant& h) {
            return o->Event(name, AsFunction(h));
        },
        u"event( name: string, handler: ()=>any ): any");
    // With a function this registers it through Dispose. Without one it closes the view, and
    // unlike close() it always does so with an empty result, whatever the argument was.
    c.Function(
        u"dispose",
        +[](Tv8Context*, W* o, const Variant& h) {
            if (AsFunction(h)) return o->Dispose(h);
            o->Close(Variant(), nullptr, nullptr, TUIViewFiring::Script());
            return Variant();
        },
        u"dispose( handlerOrResult: any | (()=>any) ): any");
    // Derived from the view itself: it counts as disposed when it has no implementation object, so
    // there is no separate flag to keep in step.
    c.AddProperty<bool>(
        u"disposed", [](Tv8Context*, W* o) { return o->Implementation() == nullptr; }, {},
        u"readonly disposed: boolean");
    c.Function(
        u"click",
        +[](Tv8Context*, W* o, const Variant& h) {
            return ViewSetOrFire(o, TUIViewEvent::click, h);
        },
        u"click( handler?: (()=> boolean | any) ): any");
    // As on navigation nodes, both spellings lead to the same event, and the callback captures
    // nothing.
    for (const char16_t* name : {u"dblClick", u"doubleClick"})
        c.Function(
            name,
            +[](Tv8Context*, W* o, const Variant& h) {
                return ViewSetOrFire(o, TUIViewEvent::doubleClick, h);
            },
            String(name) + u"( handler?: (()=> boolean | any) ): any");
    // This and keyDown only install handlers: the event is never fired from here, and an argument
    // that is not a function is passed to SetHandler as a null Ref.
    c.Function(
        u"contextMenu",
        +[](Tv8Context*, W* o, const Variant& h) {
            return o->SetHandler(TUIViewEvent::contextMenu, AsFunction(h));
        },
        u"contextMenu( handler: ()=>any ): any");
    c.Function(
        u"keyDown",
        +[](Tv8Context*, W* o, const Variant& h) {
            return o->SetHandler(TUIViewEvent::keyDown, AsFunction(h));
        },
        u"keyDown( handler: (key: number, shift: boolean, alt: boolean, ctrl: boolean)=> "
        u"boolean | any ): any");
    // The base view offers an empty list, so a caller asking a plain view for its design
    // properties gets an array to loop over rather than a missing method.
    c.Function(
        u"__designProperties", +[](Tv8Context* x, W* o) {
            return DesignProperties(x, o, u"__view.__DesignProperties.js", u"(obj)=>[]");
        });
}

}  // namespace qz
