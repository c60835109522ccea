// The script classes "__app" (TApplication), "__apps" (TApplications) and "AppArguments"
// (TApplicationArguments): thin members over the applications layer (Applications.md).
#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationArguments.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Applications/UIView.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordsArray.h"
#include "Client/Scripting/DataClassJS.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IGrantee.h"

namespace qz {

namespace {

TSession& SessionOf(Tv8Context* AContext) {
    return TSession::From(AContext->Session());
}

// A null object gives an empty Variant, so getters can pass on a lookup that found nothing without
// a check of their own.
Variant ObjectVariant(Tv8Object* AObject) {
    if (!AObject) return Variant();
    return Variant(Ref<IInterface>(static_cast<IInvokable*>(AObject)));
}

// A new script array holding the values in order.
Ref<TV8Array> ScriptArray(Tv8Context* AContext, const std::vector<Variant>& AValues) {
    // The array is made by script itself: an arrow function with a rest parameter is evaluated,
    // then called with the values as its arguments. Values a, b, c come back as [a, b, c], and no
    // values as an empty array. When the evaluation gives no callable, the result is null.
    const Variant collect = Make<Tv8Eval<Variant>>(AContext)->Run(u"__array.js", u"(...a) => a");
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(collect);
    if (!function) return nullptr;
    return Make<Tv8Eval<Ref<TV8Array>>>(AContext)->FunctionCall(nullptr, function, AValues, nullptr,
                                                                nullptr);
}

// Gives an empty reference for anything that is not callable. JsSetOrFire and JsClose rely on this
// to tell setting a handler from firing or closing.
Ref<Tv8Callable> AsHandler(const Variant& AValue) {
    return Ref<Tv8Callable>(TTypeHelper::VariantAsObject<Tv8Callable>(AValue));
}

// ---- __app -----------------------------------------------------------------------------------

// The data class a generated record class passes; any other value (a launch passes its
// arguments to a class that declares no constructor of its own) counts as none.
Ref<TApplication> NewApp(Tv8Context* AContext, const String& AClassName, Tv8Handle,
                         const Variant& ADataClass) {
    // Stays null unless the argument is a data class wrapper, and the application is then made
    // without a class.
    TDataClass* cls = nullptr;
    if (auto* js = TTypeHelper::VariantAsObject<TDataClassJS>(ADataClass)) cls = js->DataClass();
    Ref<TApplication> app = Make<TApplication>(AContext->Session(), cls, AClassName);
    // Compared exactly, so only the class named "App" itself gets default values here; an
    // application class with another name, say "Orders", does not.
    if (AClassName == u"App") app->InitDefaultValues();
    return app;
}

// A value that is not an arguments object becomes an empty reference, and the launch goes on
// without arguments instead of raising.
Ref<TApplicationArguments> ArgumentsOf(const Variant& AValue) {
    return Ref<TApplicationArguments>(TTypeHelper::VariantAsObject<TApplicationArguments>(AValue));
}

Ref<TApplication> JsNewInstance(Tv8Context*, TApplication* AApp, const Variant& AArgs,
                                const Variant& APause) {
    // An omitted pause flag counts as false.
    return AApp->NewAppInstance(ArgumentsOf(AArgs), V2Bool(APause, false));
}

Variant JsNewInstanceAsync(Tv8Context*, TApplication* AApp, const Variant& AArgs,
                           const Variant& APause) {
    return AApp->NewAppInstanceAsync(ArgumentsOf(AArgs), V2Bool(APause, false));
}

Variant JsGrantee(const Ref<IGrantee>& AGrantee) {
    return AGrantee ? Variant(Ref<IInterface>(AGrantee.get())) : Variant();
}

void JsSetIcon(Tv8Context* AContext, TApplication* AApp, const Variant& AValue) {
    // Text is tried first and taken as a catalogue name, which is also the form the icon getter
    // returns. Anything that is neither text nor an IIcon object reaches the exception at the end.
    if (AValue.IsText()) {
        AApp->SetIconFromCatalogue(V2Str(AValue));
        return;
    }
    if (Ref<IIcon> icon = TTypeHelper::VariantAsInterface<IIcon>(AValue)) {
        AApp->SetIcon(icon);
        return;
    }
    (void)AContext;
    throw Exception(
        u"App.Icon property accepts either icon name or Icon object. Icon object is obtained via "
        u"\"await Icon.Where().SelectAsync()\" query, or created using \"new Icon()\".");
}

void JsSetBase(Tv8Context*, TApplication* AApp, const Variant& AValue) {
    static const char16_t kRefusal[] =
        u"App.Base property accepts base app name, base app class or base app object. App "
        u"object is obtained via \"await App.Where().SelectAsync()\" query, or created using "
        u"\"new App()\".";
    // Must come before the text case: an empty string clears the base just as undefined and null
    // do, and so never reaches SetBase as a name.
    if (AValue.IsEmpty() || AValue.IsNull() || (AValue.IsText() && V2Str(AValue).empty())) {
        AApp->ClearBase();
        return;
    }
    if (AValue.IsText()) {
        AApp->SetBase(V2Str(AValue));
        return;
    }
    // An application object is handed over as it is, while text and classes are reduced to a name
    // for SetBase.
    if (auto* base = TTypeHelper::VariantAsObject<TApplication>(AValue)) {
        AApp->SetBaseApp(Ref<TApplication>(base));
        return;
    }
    // For a class, the name comes from its __desc object when there is one, otherwise from the
    // function's own name. A class Foo whose __desc has __name "Bar" sets the base "Bar"; without
    // __desc it sets "Foo".
    if (auto* cls = TTypeHelper::VariantAsObject<Tv8Callable>(AValue)) {
        String name;
        const Variant desc = cls->Get<Variant>(u"__desc");
        // A callable __desc, such as a static method of that name, does not count as a descriptor.
        // Once a descriptor object is found, only its __name is used: if that is empty, the
        // class's own name is not tried.
        if (auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(desc);
            object && !TTypeHelper::VariantIsObject<Tv8Callable>(desc))
            name = V2Str(object->Get<Variant>(u"__name"));
        else
            name = V2Str(cls->Get<Variant>(u"name"));
        // An anonymous function or class can end up here with an empty name. It is refused, not
        // treated as a request to clear the base.
        if (name.empty()) throw Exception(kRefusal);
        AApp->SetBase(name);
        return;
    }
    throw Exception(kRefusal);
}

// A new record array of the session's running instances, oldest first.
Variant JsInstances(Tv8Context* AContext) {
    Ref<TDataRecordsArray> array = Make<TDataRecordsArray>();
    auto* cache = dynamic_cast<TApplicationCache*>(SessionOf(AContext).GetApplicationCache());
    // Without an application cache the script still gets an array, an empty one.
    if (cache)
        for (const Ref<TApplication>& app : cache->ApplicationInstances())
            array->Append(Ref<TRecord>(app.get()));
    return ObjectVariant(array.get());
}

// A new script array of the instance's top-most views in list order.
Ref<TV8Array> JsViews(Tv8Context* AContext, TApplication* AApp) {
    std::vector<Variant> values;
    // Each view is wrapped as an object Variant first, because ScriptArray passes the values as
    // call arguments.
    for (TUIView* view : AApp->TopmostViews()) values.push_back(ObjectVariant(view));
    return ScriptArray(AContext, values);
}

// Serves both __runOnServer and __runOnServerAsync: the registration decides whether the script
// waits for the call or gets it asynchronously, and AWait is passed on unchanged in both.
String JsRunOnServer(Tv8Context* AContext, const String& AName, const String& AArgs, bool AWait) {
    return SessionOf(AContext).AppRun(AName, AArgs, AWait);
}

Variant JsEventMember(Tv8Context*, TApplication* AApp, const String& AName,
                      const Variant& AHandler) {
    // A missing handler and a value that is not a function both reach Event as a null handler, so
    // Event alone decides what a call with just a name does.
    return AApp->Event(AName, AHandler.IsEmpty() ? nullptr : AsHandler(AHandler));
}

// Set with a function; without one, fire as an emitter does: the caller gets undefined, or the
// handler's exception.
Variant JsSetOrFire(TApplication* AApp, TApplicationEvent AEvent, const Variant& AHandler) {
    // The test is for a function, not for a present argument: activate(fn) sets the handler and
    // returns what SetEventHandler gives, while activate() and activate(5) both fire the event.
    if (Ref<Tv8Callable> handler = AsHandler(AHandler))
        return AApp->SetEventHandler(AEvent, handler);
    // A handler's exception is on its way to the script when Emit answers false: nothing more
    // runs here.
    AApp->Emit(AEvent);
    return Variant();
}

Variant JsActivate(Tv8Context*, TApplication* AApp, const Variant& AHandler) {
    return JsSetOrFire(AApp, TApplicationEvent::activate, AHandler);
}
Variant JsClick(Tv8Context*, TApplication* AApp, const Variant& AHandler) {
    return JsSetOrFire(AApp, TApplicationEvent::click, AHandler);
}
Variant JsDoubleClick(Tv8Context*, TApplication* AApp, const Variant& AHandler) {
    return JsSetOrFire(AApp, TApplicationEvent::doubleClick, AHandler);
}
Variant JsContextMenu(Tv8Context*, TApplication* AApp, const Variant& AHandler) {
    // Unlike click and activate, this never fires the event: a call without a function passes a
    // null handler to SetEventHandler.
    return AApp->SetEventHandler(TApplicationEvent::contextMenu, AsHandler(AHandler));
}
Variant JsKeyDown(Tv8Context*, TApplication* AApp, const Variant& AHandler) {
    // Sets only, as for the context menu; a script cannot fire a key press through this member.
    return AApp->SetEventHandler(TApplicationEvent::keyDown, AsHandler(AHandler));
}

// With a function: the close handler. Without: closes, the promise telling whether it closed.
Variant JsClose(Tv8Context* AContext, TApplication* AApp, const Variant& AHandler) {
    if (Ref<Tv8Callable> handler = AsHandler(AHandler))
        return AApp->SetEventHandler(TApplicationEvent::close, handler);
    // The promise is taken from the resolver before Close starts, so it exists even if one of the
    // callbacks runs during the call.
    Ref<Tv8PromiseResolver> resolver = Tv8PromiseResolver::New(AContext);
    Ref<Tv8Promise> promise = resolver->GetPromise();
    try {
        // Both callbacks capture the resolver by value, and these references keep it alive after
        // this function has returned, for a close that is decided later. A refused close resolves
        // to false; it does not reject.
        AApp->Close([resolver] { resolver->Resolve<bool>(true); },
                    [resolver] { resolver->Resolve<bool>(false); }, resolver.get());
    } catch (const Exception& e) {
        // An Exception thrown while Close is being called becomes a rejection, so the script sees
        // one kind of failure, through the promise. Errors raised after Close has returned do not
        // pass through here.
        resolver->Reject(e.Message());
    }
    return promise ? promise->AsVariant() : Variant();
}

// ---- __apps ----------------------------------------------------------------------------------

Ref<TApplications> NewApps(Tv8Context* AContext, const String&, Tv8Handle) {
    // The list's class is found by position, not by name: ApplicationClassIndex must match the
    // order of the session's user data classes.
    TSession& session = SessionOf(AContext);
    Ref<ISessionDataClasses> classes = session.GetUserDataClasses();
    const std::int32_t index = ApplicationClassIndex();
    TDataClass* cls = nullptr;
    // A missing collection, an index out of range and an entry that is not a TDataClass all leave
    // cls null and end in the one assertion. With 40 classes, indexes 0 to 39 pass the range check
    // and 40 does not.
    if (classes && index >= 0 && index < classes->Count())
        cls = dynamic_cast<TDataClass*>(classes->Get(index).get());
    QZ_SCRIPT_ASSERT_AT(cls,
                        u"Cannot create SYS$APP record object because Data Class cannot be "
                        u"found. Data Class index is incorect. Please, check JavaScript "
                        u"generation.!",
                        kScriptWrappersPart1, 884);
    return Make<TApplications>(AContext->Session(), cls, false);
}

Variant AppAt(Tv8Context*, TApplications* AList, std::int32_t AIndex) {
    // Reading outside the list gives an empty value and raises nothing, as script arrays do: with
    // 3 applications, index 3 and index -1 both give it.
    if (AIndex < 0 || AIndex >= AList->Count()) return Variant();
    return ObjectVariant(AList->Get(AIndex));
}

std::int32_t AppCount(Tv8Context*, TApplications* AList) {
    return AList->Count();
}

}  // namespace

void TApplication::DescribeScript(TClassTemplateT<TApplication>& c) {
    // NewWith<Variant> declares the one constructor argument that NewApp receives as ADataClass. A
    // property with {} in place of its setter is read-only to scripts, and the text beside a
    // member is its TypeScript declaration, to be kept in step with the function's real arguments.
    // dblClick and doubleClick are two names for the same function.
    c.NewWith<Variant>(&NewApp)
        .Function(u"newInstance", &JsNewInstance,
                  u"newInstance(args: AppArguments, pauseDebuger?: boolean | false ): App")
        .Function(u"newInstanceAsync", &JsNewInstanceAsync,
                  u"newInstanceAsync( args: AppArguments, pauseDebuger?: boolean | false ): "
                  u"Promise<App>")
        .AddProperty<String>(
            u"id", [](Tv8Context*, TApplication* a) { return a->TDataRecord::GetID(); }, {},
            u"readonly id: string")
        .AddProperty<Variant>(
            u"creator", [](Tv8Context*, TApplication* a) { return JsGrantee(a->GetCreator()); }, {},
            u"readonly creator: Grantee")
        .AddProperty<TDateTime>(
            u"createdOn", [](Tv8Context*, TApplication* a) { return a->GetCreationDate(); }, {},
            u"readonly createdOn: Date")
        .AddProperty<Variant>(
            u"modifier", [](Tv8Context*, TApplication* a) { return JsGrantee(a->GetModifier()); },
            {}, u"readonly modifier: Grantee")
        .AddProperty<TDateTime>(
            u"modifiedOn", [](Tv8Context*, TApplication* a) { return a->GetModificationDate(); },
            {}, u"readonly modifiedOn: Date")
        .AddProperty<Variant>(
            u"owner", [](Tv8Context*, TApplication* a) { return JsGrantee(a->GetOwner()); },
            [](Tv8Context*, TApplication* a, const Variant& v) {
                // A value that is not a grantee arrives as an empty reference and is passed to
                // SetOwner; nothing is raised here, unlike in the icon and base setters.
                a->SetOwner(TTypeHelper::VariantAsInterface<IGrantee>(v));
            },
            u"owner: Grantee")
        .AddProperty<String>(
            u"name", [](Tv8Context*, TApplication* a) { return a->GetName(); },
            [](Tv8Context*, TApplication* a, const String& v) { a->SetName(v); }, u"name: string")
        .AddProperty<String>(
            u"className", [](Tv8Context*, TApplication* a) { return a->GetAppClassName(); }, {},
            u"readonly className: string")
        .AddProperty<String>(
            u"label", [](Tv8Context*, TApplication* a) { return a->GetLabel(); },
            [](Tv8Context*, TApplication* a, const String& v) { a->SetLabel(v); }, u"label: string")
        .AddProperty<Variant>(
            u"icon",
            [](Tv8Context*, TApplication* a) {
                // Scripts read the icon's name, not the object, although the setter also takes an
                // Icon object. Without an icon the value is empty.
                Ref<IIcon> icon = a->GetIcon();
                return icon ? Variant(icon->Name()) : Variant();
            },
            &JsSetIcon, u"icon: string")
        .AddProperty<Variant>(
            u"base",
            [](Tv8Context*, TApplication* a) { return ObjectVariant(a->GetBaseApp().get()); },
            &JsSetBase, u"get base(): App")
        .TypeDefine(u"set base(b: App | string): void")
        .AddProperty<Ref<TApplications>>(
            u"children",
            [](Tv8Context*, TApplication* a) { return Ref<TApplications>(a->Children()); }, {},
            u"readonly children: Apps")
        .AddProperty<String>(
            u"path", [](Tv8Context*, TApplication* a) { return a->CacheDir(); }, {},
            u"readonly path: string")
        .AddProperty<Ref<TV8Array>>(u"views", &JsViews, {}, u"readonly views: __View[]")
        .AddStaticProperty<Variant>(u"__instances", &JsInstances, {})
        .StaticFunction(u"__runOnServer", &JsRunOnServer)
        .AsyncStaticFunction(u"__runOnServerAsync", &JsRunOnServer)
        .Function(u"event", &JsEventMember, u"event( name: string, handler: ()=>any ): any ")
        .Function(u"activate", &JsActivate, u"activate( handler?: (()=> any) ): any")
        .Function(u"close", &JsClose, u"close( handler?: (()=> boolean | any) ): any")
        .Function(u"click", &JsClick, u"click( handler?: (()=> boolean | any) ): any")
        .Function(u"dblClick", &JsDoubleClick, u"dblClick( handler?: (()=> boolean | any) ): any")
        .Function(u"doubleClick", &JsDoubleClick,
                  u"doubleClick( handler?: (()=> boolean | any) ): any")
        .Function(u"contextMenu", &JsContextMenu, u"contextMenu( handler: ()=>any ): any")
        .Function(u"keyDown", &JsKeyDown,
                  u"keyDown( handler: ((key: number, shift: boolean, alt: boolean, ctrl: "
                  u"boolean) => boolean | any) ): any");
}

void TApplications::DescribeScript(TClassTemplateT<TApplications>& c) {
    // The constructor takes no script arguments, since NewApps finds the class itself. Elements
    // are read through AppAt with AppCount as the length, and no setter is given for them. The
    // array methods are added here as type definitions for items of type App.
    c.NewWith<>(&NewApps)
        .IndexedProperty<Variant>(&AppAt, {}, &AppCount, {})
        .TypeDefines(JSGenerate_ClassArrayManipulationMethodsTypeDefines(u"App", {}));
}

void TApplicationArguments::DescribeScript(TClassTemplateT<TApplicationArguments>& c) {
    // Names are not declared one by one: reading or writing a property goes to the arguments by
    // its name, so args.id = 7 calls Value(u"id", 7) and reading args.id asks for that name.
    c.New<>().NamedProperty<Variant>(
        [](Tv8Context*, TApplicationArguments* a, const String& name) { return a->Value(name); },
        [](Tv8Context*, TApplicationArguments* a, const String& name, const Variant& v) {
            a->Value(name, v);
        },
        [](Tv8Context*, TApplicationArguments* a) {
            // Lists the names for enumeration in the order of Pairs, without the values; the
            // script reads these through the getter.
            std::vector<String> names;
            for (const auto& pair : a->Pairs()) names.push_back(pair.first);
            return names;
        },
        u"[x: string | number | symbol]: any");
}

}  // namespace qz
