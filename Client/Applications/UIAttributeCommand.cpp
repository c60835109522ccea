/*
 * Builds the commands of a layout element from script objects or from ready parts, and runs their
 * script functions. From turns a script array into commands through the object constructor, which
 * computes the texts once and keeps the action and the enabled test as counted functions.
 * IsEnabled and Execute call those functions later, with the weakly held owner as receiver and the
 * subject as argument. Execute does not consult IsEnabled, so a caller that cares asks first.
 */
#include "Client/Applications/UIAttributeCommand.h"

#include "Client/Applications/Command.h"
#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIAttributeCommand, Tv8Object);

namespace {

Tv8Callable* AsFunction(const Variant& v) {
    return TTypeHelper::VariantAsObject<Tv8Callable>(v);
}

// Null for anything but an ordinary script object: the type tag is compared too, because the cast
// alone also accepts script objects of other internal types.
Tv8JsObject* AsPlainObject(const Variant& v) {
    auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(v);
    return object && object->_v8_type == V8_TYPE_OBJECT_INTERNAL ? object : nullptr;
}

// A null subject becomes an empty Variant, so the script function still gets one argument.
Variant SubjectVariant(Tv8Object* subject) {
    return subject ? subject->AsVariant() : Variant();
}

}  // namespace

TUIAttributeCommand::TUIAttributeCommand(const TSessionHandle& session, Tv8Object* owner,
                                         const String& label, const String& icon,
                                         const String& shortcut, Ref<Tv8Callable> action)
    : Tv8Object(session),
      _this(owner ? owner->WeakSelf() : TWeakRef<Tv8Object>()),
      _label(label),
      _icon(icon),
      _funcExecute(std::move(action)),
      _shortcut(shortcut) {}

// Anything but a plain object leaves the defaults: empty texts, no action, enabled.
TUIAttributeCommand::TUIAttributeCommand(const TSessionHandle& session, Tv8Object* owner,
                                         const Variant& object)
    : Tv8Object(session), _this(owner ? owner->WeakSelf() : TWeakRef<Tv8Object>()) {
    Tv8JsObject* source = AsPlainObject(object);
    if (!source) return;
    auto text = [&](const char16_t* name) {
        Variant v = source->Get<Variant>(name);
        // A function is called here, once, and only its text is kept; later changes in what it
        // would answer do not reach the command.
        if (Tv8Callable* f = AsFunction(v)) v = f->CallAsFunction<Variant>(Owner());
        return V2Str(v);
    };
    _name = text(u"name");
    _label = text(u"label");
    _icon = text(u"icon");
    _shortcut = text(u"shortcut");
    const Variant command = source->Get<Variant>(u"command");
    // The label must be read before this point, since it decides whether a missing function is an
    // error. An object without a label may lack a command, and Execute then does nothing.
    if (Tv8Callable* f = AsFunction(command))
        _funcExecute = Ref<Tv8Callable>(f);
    else if (!_label.empty())
        throw Exception(u"AttributeCommand.command property must be a function!");
    const Variant enabled = source->Get<Variant>(u"enabled");
    if (Tv8Callable* f = AsFunction(enabled)) {
        _funcIsEnabled = Ref<Tv8Callable>(f);
        // Must be false, as IsEnabled returns at once on a true flag and would never reach the
        // function.
        _isEnabled = false;
    } else if (!enabled.IsEmpty()) {
        _isEnabled = V2Bool(enabled, false);
    }
}

TUIAttributeCommand::~TUIAttributeCommand() = default;

TUIAttributeCommands TUIAttributeCommand::From(const TSessionHandle& session, Tv8Object* owner,
                                               const Variant& value) {
    const std::vector<Variant> elements = ScriptArrayElements(
        value,
        u"commans handler must return array of { name?: <text>, label: <text>, icon: "
        u"<icon>, command: <function> } objects.");
    TUIAttributeCommands result;
    // Sized up front so that entries keep their script index: [object, 5, object] gives [command,
    // null, command]. Callers have to test each entry for null.
    result.resize(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (AsPlainObject(elements[i]))
            result[i] = Make<TUIAttributeCommand>(session, owner, elements[i]);
    return result;
}

bool TUIAttributeCommand::IsEnabled(Tv8Object* subject) {
    if (_isEnabled) return true;
    if (_funcIsEnabled)
        return V2Bool(_funcIsEnabled->CallAsFunction<Variant>(Owner(), SubjectVariant(subject)),
                      false);
    return false;
}

void TUIAttributeCommand::Execute(Tv8Object* subject) {
    // Empty lambdas rather than empty std::function objects, because calling an empty one throws
    // std::bad_function_call.
    Execute(
        subject, [](const Variant&) {}, [](const String&) {});
}

void TUIAttributeCommand::Execute(Tv8Object* subject,
                                  const std::function<void(const Variant&)>& onSuccess,
                                  const std::function<void(const String&)>& onError) {
    // Without an action neither continuation is called, so a caller must not wait for one.
    if (!_funcExecute) return;
    CallAction(_funcExecute.get(), Owner(), SubjectVariant(subject), onSuccess, onError);
}

void TUIAttributeCommand::Assign(const TUIAttributeCommand* source) {
    if (!source) return;
    // The owner comes along, so the shared functions keep running with the source's owner as
    // receiver.
    _this = source->_this;
    _name = source->_name;
    _label = source->_label;
    _shortcut = source->_shortcut;
    _icon = source->_icon;
    _funcExecute = source->_funcExecute;
    _isEnabled = source->_isEnabled;
    _funcIsEnabled = source->_funcIsEnabled;
}

}  // namespace qz
