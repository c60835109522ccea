/*
 * Builds native commands from the plain objects scripts declare them with, answers questions about
 * them and runs their actions. The constructor reads the source object once: functions under
 * group, shortcut and icon are called there and then, while those for the label, the states and
 * the action are kept and called later with the owner as receiver and argument. Kept functions are
 * made strong when stored and weak again in the destructor. Actions go through CallAction, which
 * turns success, a script error or a promise rejection into a single callback.
 */
#include "Client/Applications/Command.h"

#include <memory>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TCommand, Tv8Object);

namespace {

Tv8Callable* AsFunction(const Variant& v) {
    return TTypeHelper::VariantAsObject<Tv8Callable>(v);
}

// Gives null for a script object of another _v8_type as well, so such objects are not read as a
// set of keys.
Tv8JsObject* AsPlainObject(const Variant& v) {
    auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(v);
    return object && object->_v8_type == V8_TYPE_OBJECT_INTERNAL ? object : nullptr;
}

}  // namespace

// Scans the catalogue in index order, so of two icons whose names differ in case alone the first
// is returned.
Ref<IIcon> SessionIcon(const TSessionHandle& session, const String& name) {
    TSession* s = TSession::TryFrom(session);
    if (!s || name.empty()) return nullptr;
    Ref<ICatalogueList> catalogue = s->GetIcons();
    auto* icons = dynamic_cast<ISessionIcons*>(catalogue.get());
    if (!icons) return nullptr;
    const std::int32_t count = icons->Count();
    for (std::int32_t i = 0; i < count; ++i)
        if (SameText(icons->Name(i), name)) return icons->Icon(i);
    return nullptr;
}

// Anything but a plain object leaves the defaults standing: visible, enabled, unchecked, no label,
// no action. The owner is stored in the initialiser list because functions called in the body
// already need it.
TCommand::TCommand(const TSessionHandle& session, Tv8Object* owner, const Variant& command)
    : Tv8BoundObject(session), _this(owner ? owner->WeakSelf() : TWeakRef<Tv8Object>()) {
    Tv8JsObject* source = AsPlainObject(command);
    if (!source) return;
    // A function is asked once and its answer taken as the value.
    auto value = [&](const char16_t* key) {
        Variant v = source->Get<Variant>(key);
        if (Tv8Callable* f = AsFunction(v)) v = CallWithOwner(f);
        return v;
    };
    _group = V2Str(value(u"group"));
    const Variant label = source->Get<Variant>(u"label");
    if (Tv8Callable* f = AsFunction(label)) {
        // Asked once now so that the check for a missing action below has a text to test.
        _label = V2Str(CallWithOwner(f));
        _funcLabel = Keep(f);
    } else {
        _label = V2Str(label);
    }
    _shortcut = V2Str(value(u"shortcut"));
    _icon = SessionIcon(session, V2Str(value(u"icon")));
    const Variant commands = source->Get<Variant>(u"commands");
    if (AsFunction(commands)) throw Exception(u"Command.commands property cannot be a function!");
    // Recursive: sub-commands made from plain objects get the same owner, and through it the same
    // receiver for their functions.
    _commands = FromArray(session, owner, commands);
    const Variant action = source->Get<Variant>(u"command");
    // A labelled entry without sub-commands must do something. { label: "Save" } raises, { label:
    // "File", commands: [...] } passes, and so does an object without a label.
    if (Tv8Callable* f = AsFunction(action))
        _funcExecute = Keep(f);
    else if (!_label.empty() && _commands.empty())
        throw Exception(u"Command.command property must be a function!");
    // A function decides alone (the fixed flag becomes false); a value that is there sets the
    // flag; an absent key keeps the default.
    auto state = [&](const char16_t* key, bool& fixed, Ref<Tv8Callable>& func) {
        const Variant v = source->Get<Variant>(key);
        if (Tv8Callable* f = AsFunction(v)) {
            func = Keep(f);
            // State() returns true on the fixed flag before it looks at the function, so a default
            // of true left here would keep the function from being asked.
            fixed = false;
        } else if (!v.IsEmpty()) {
            fixed = V2Bool(v, false);
        }
    };
    state(u"visible", _isVisible, _funcIsVisible);
    state(u"enabled", _isEnabled, _funcIsEnabled);
    state(u"checked", _isChecked, _funcIsChecked);
}

TCommand::TCommand(const TSessionHandle& session, const TCommand& source)
    : Tv8BoundObject(session),
      _group(source._group),
      _label(source._label),
      _shortcut(source._shortcut),
      _icon(source._icon),
      _this(source._this),
      _isVisible(source._isVisible),
      _isEnabled(source._isEnabled),
      _isChecked(source._isChecked),
      _commands(source._commands) {
    // The functions go through Keep instead of being copied like the other fields, because the
    // destructor of each of the two commands makes its functions weak and needs a matching
    // MakeStrong. The sub-command list is copied by reference: both commands hold the same
    // sub-commands.
    if (source._funcLabel) _funcLabel = Keep(source._funcLabel.get());
    if (source._funcExecute) _funcExecute = Keep(source._funcExecute.get());
    if (source._funcIsVisible) _funcIsVisible = Keep(source._funcIsVisible.get());
    if (source._funcIsEnabled) _funcIsEnabled = Keep(source._funcIsEnabled.get());
    if (source._funcIsChecked) _funcIsChecked = Keep(source._funcIsChecked.get());
}

TCommand::~TCommand() {
    for (Ref<Tv8Callable>* f :
         {&_funcExecute, &_funcIsVisible, &_funcIsEnabled, &_funcIsChecked, &_funcLabel}) {
        if (*f) {
            // Must come before the reset, which may release the last reference and leave nothing
            // to make weak.
            Tv8ObjectHelper::MakeWeak(f->get());
            f->reset();
        }
    }
}

// The result has to end up in one of the function fields the destructor walks through; otherwise
// nothing undoes MakeStrong.
Ref<Tv8Callable> TCommand::Keep(Tv8Callable* f) {
    Ref<Tv8Callable> kept(f);
    Tv8ObjectHelper::MakeStrong(f);
    return kept;
}

// The owner is looked up anew for each call, so a command that outlives it can still call its
// functions.
Variant TCommand::CallWithOwner(Tv8Callable* f) {
    Tv8Object* owner = _this.TryGet();
    return f->CallAsFunction<Variant>(owner, owner ? owner->AsVariant() : Variant());
}

// A fixed true wins, then the function decides, otherwise the state is false. The answer is not
// cached, so two reads in a row may differ.
bool TCommand::State(bool fixed, const Ref<Tv8Callable>& f) {
    if (fixed) return true;
    if (f) return V2Bool(CallWithOwner(f.get()), false);
    return false;
}

// The fresh text overwrites _label, so a command copied from this one starts with the last text
// asked for.
String TCommand::Label() {
    if (_funcLabel) _label = V2Str(CallWithOwner(_funcLabel.get()));
    return _label;
}

String TCommand::IconName() {
    return _icon ? _icon->Name() : String();
}

void TCommand::Execute(const std::function<void()>& onSuccess,
                       const std::function<void(const String&)>& onError) {
    if (!_funcExecute) return;
    // Held for the call: an action may drop the last script reference to its command.
    Ref<TCommand> self(this);
    Tv8Object* owner = _this.TryGet();
    // The continuations hold copies of the two callbacks and not the command, so a promise may
    // settle after the command is gone.
    CallAction(
        _funcExecute.get(), owner, owner ? owner->AsVariant() : Variant(),
        [onSuccess](const Variant&) {
            if (onSuccess) onSuccess();
        },
        onError);
}

void CallAction(Tv8Callable* action, Tv8Object* receiver, const Variant& argument,
                const std::function<void(const Variant&)>& onSuccess,
                const std::function<void(const String&)>& onError) {
    // Exactly one continuation runs: the engine may report a failure it knows at once both
    // through the error callback and by raising.
    auto settled = std::make_shared<bool>(false);
    // The flag is set before the callback runs, so a second report arriving from inside the
    // callback is ignored. It is shared through a pointer because the continuations can outlive
    // this call.
    auto fail = [settled, onError](const String& text) {
        if (*settled) return;
        *settled = true;
        if (onError) onError(text);
    };
    Tv8Context* context = action ? action->js_context() : nullptr;
    // Also taken for a null action. The problem is reported through onError, not raised, so
    // callers have one path to handle.
    if (!context) return fail(u"The command's action has no script context");
    auto success = Make<TSuccessCallback<Variant>>([settled, onSuccess](Variant value) {
        if (*settled) return;
        *settled = true;
        if (onSuccess) onSuccess(value);
    });
    auto failure =
        Make<TErrorCallback>([fail](TErrorData* error) { fail(error ? error->_error : String()); });
    try {
        Make<Tv8Eval<Variant>>(context)->FunctionCall(receiver, action, argument, success, failure);
    } catch (const Exception& e) {
        // When a continuation has already run, fail finds the flag set and drops this message.
        fail(e.Message());
    }
}

// A value that already holds a Command comes back as the same object with the owner it was made
// with; `owner` applies to newly made commands.
Ref<TCommand> TCommand::From(const TSessionHandle& session, Tv8Object* owner,
                             const Variant& value) {
    if (auto* command = TTypeHelper::VariantAsObject<TCommand>(value))
        return Ref<TCommand>(command);
    if (AsPlainObject(value)) return Make<TCommand>(session, owner, value);
    return nullptr;
}

std::vector<Variant> ScriptArrayElements(const Variant& value, const char16_t* error) {
    std::vector<Variant> elements;
    if (VarIsNullOrClearOrEmpty(value)) return elements;
    if (auto* array = TTypeHelper::VariantAsObject<TV8Array>(value)) {
        // Count is asked again on each round, so the loop follows an array that changes length
        // while its elements are read.
        for (std::int32_t i = 0; i < array->Count(); ++i)
            elements.push_back(array->Get<Variant>(i));
    } else if (value.IsArray()) {
        // Script arrays reach native code as variant arrays.
        const std::int32_t low = value.ArrayLowBound();
        const std::int32_t count = VarArrayElementCount(value);
        // Indexes are offset by the low bound: with a low bound of 1 and three elements, indexes
        // 1, 2 and 3 are read.
        for (std::int32_t i = 0; i < count; ++i) elements.push_back(value.GetElement(low + i));
    } else {
        throw Exception(String(error));
    }
    return elements;
}

TCommands TCommand::FromArray(const TSessionHandle& session, Tv8Object* owner,
                              const Variant& value) {
    const std::vector<Variant> elements = ScriptArrayElements(
        value,
        u"commans handler must return array of { Label: <text>, Icon: <icon>, Command: "
        u"<function> } objects.");
    TCommands result;
    // Sized up front so that positions match the script array: [command, 5, command] gives three
    // entries with a null in the middle. Whoever walks the list must expect nulls.
    result.resize(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (Ref<TCommand> c = From(session, owner, elements[i])) result[i] = Ref<ICommand>(c.get());
    return result;
}

namespace {

Ref<TCommand> NewCommand(Tv8Context* context, Variant dict) {
    // A Command given: a native command of its own for the new script object, which may not
    // share the native object of another script object.
    if (auto* given = TTypeHelper::VariantAsObject<TCommand>(dict))
        return Make<TCommand>(context->Session(), *given);
    // A Command was dealt with above, so From makes a new object here and never returns a shared
    // one. Without an owner, its functions are called with undefined for both receiver and
    // argument.
    Ref<TCommand> command = TCommand::From(context->Session(), nullptr, dict);
    // Nothing to build from: refused rather than answered with an object that has no command.
    if (!command)
        throw Exception(u"Command object can only be created from a Command or a command object.");
    return command;
}

}  // namespace

void TCommand::DescribeScript(TClassTemplateT<TCommand>& c) {
    using V = Variant;
    // The empty setter makes the property read-only. `read` is captured by value because the
    // accessor is called long after this function has returned.
    auto get = [&c](const char16_t* name, std::function<V(TCommand*)> read, const char16_t* desc) {
        c.AddProperty<V>(
            name, [read](Tv8Context*, TCommand* o) { return read(o); }, {}, desc);
    };
    c.New(&NewCommand, u"constructor( dict: CommandIntf )");
    get(
        u"group", [](TCommand* o) { return V(o->Group()); }, u"group: string");
    get(
        u"label", [](TCommand* o) { return V(o->Label()); }, u"label: string | (()=>string)");
    get(
        u"shortcut", [](TCommand* o) { return V(o->Shortcut()); }, u"shortcut: string");
    get(
        u"icon", [](TCommand* o) { return V(o->IconName()); }, u"icon: string");
    get(
        u"visible", [](TCommand* o) { return V(o->IsVisible()); },
        u"visible: boolean | (()=>boolean)");
    get(
        u"enabled", [](TCommand* o) { return V(o->IsEnabled()); },
        u"enabled: boolean | (()=>boolean)");
    get(
        u"checked", [](TCommand* o) { return V(o->IsChecked()); },
        u"checked: boolean | (()=>boolean)");
}

}  // namespace qz
