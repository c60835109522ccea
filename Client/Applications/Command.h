// Commands: entries a user interface offers as menu items or toolbar buttons (caption,
// shortcut, icon, visible/enabled/checked states, sub-commands, an action). Scripts declare them
// as plain objects (an application class's static "commands", an instance's "commands", a
// context-menu handler's answer); TCommand turns one such object into an ICommand that native
// code and a host query without knowing the script. Each state is a fixed value or a function
// asked at every read.
//
// Script-visible ("Command"); main thread only.
#pragma once

#include <functional>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Interfaces/IDataClass.h"

namespace qz {

class ICommand;
using TCommands = std::vector<Ref<ICommand>>;

// What a host reads of a command.
class ICommand : public virtual IBaseInterface {
  public:
    virtual String Group() = 0;
    // Asks the label function again at every read when the command has one.
    virtual String Label() = 0;
    virtual String Shortcut() = 0;
    virtual Ref<IIcon> Icon() = 0;
    virtual bool IsVisible() = 0;
    virtual bool IsEnabled() = 0;
    virtual bool IsChecked() = 0;
    virtual TCommands Commands() = 0;
    // Runs the action; its completion reaches onSuccess, a script error's text or an
    // asynchronous action's rejection onError, once its promise settled. Without an action
    // neither is called.
    virtual void Execute(const std::function<void()>& onSuccess,
                         const std::function<void(const String&)>& onError) = 0;
};

// The icon of the session's icon catalogue whose NAME equals `name` ignoring case; none when
// the session, its catalogue or such an icon is missing.
Ref<IIcon> SessionIcon(const TSessionHandle& session, const String& name);

// The elements of a script array (a script array object or a variant array), in order; none for
// a null, clear or empty value. Raises Exception `error` for anything else.
std::vector<Variant> ScriptArrayElements(const Variant& value, const char16_t* error);

// Calls `action` with `receiver` as `this` (null: undefined) and `argument` as its one argument.
// Exactly one continuation runs: onSuccess with the action's value, after it settled when it is
// a promise; onError with the text of a script error or of the rejection. A synchronous action
// settles during the call, a promise later on the context's thread. Main thread only.
void CallAction(Tv8Callable* action, Tv8Object* receiver, const Variant& argument,
                const std::function<void(const Variant&)>& onSuccess,
                const std::function<void(const String&)>& onError);

class TCommand : public Tv8BoundObject, public ICommand {
    QZ_CLASSINFO(TCommand)
  public:
    // A command made from the keys of the script object `command` ("group", "label",
    // "shortcut", "icon", "commands", "command", "visible", "enabled", "checked"). `owner` is the
    // receiver and single argument of every function the command calls; it is held weakly: once
    // it is gone the functions get undefined for both. Raises Exception "Command.commands
    // property cannot be a function!" and "Command.command property must be a function!" (a
    // labelled command without sub-commands and without an action).
    TCommand(const TSessionHandle& session, Tv8Object* owner, const Variant& command);
    // A second native command with everything of `source` (the functions shared and kept).
    TCommand(const TSessionHandle& session, const TCommand& source);
    // Makes the kept functions weak again: action, visible, enabled, checked, label.
    ~TCommand() override;

    // A value holding a Command yields that command; any other script object a new command
    // made from it; anything else none.
    static Ref<TCommand> From(const TSessionHandle& session, Tv8Object* owner,
                              const Variant& value);
    // The commands of a script array, one per element at its index (an element that is neither
    // a command nor an object leaves none there). Null, undefined or empty: none. Any other
    // value raises Exception "commans handler must return array of { Label: <text>, Icon:
    // <icon>, Command: <function> } objects.".
    static TCommands FromArray(const TSessionHandle& session, Tv8Object* owner,
                               const Variant& value);

    String Group() override { return _group; }
    String Label() override;
    String Shortcut() override { return _shortcut; }
    Ref<IIcon> Icon() override { return _icon; }
    bool IsVisible() override { return State(_isVisible, _funcIsVisible); }
    bool IsEnabled() override { return State(_isEnabled, _funcIsEnabled); }
    bool IsChecked() override { return State(_isChecked, _funcIsChecked); }
    TCommands Commands() override { return _commands; }
    void Execute(const std::function<void()>& onSuccess,
                 const std::function<void(const String&)>& onError) override;

    // Script face ("Command"): a constructor from a Command or an object, and the seven
    // read-only properties group, label, shortcut, icon, visible, enabled, checked.
    static void DescribeScript(TClassTemplateT<TCommand>& c);

    // The owner, or null when it had none or is gone.
    Tv8Object* Owner() const { return _this.TryGet(); }
    // The icon's name; empty without one.
    String IconName();

  private:
    // Calls `f` with the owner as receiver and argument (both undefined once the owner went).
    Variant CallWithOwner(Tv8Callable* f);
    bool State(bool fixed, const Ref<Tv8Callable>& f);
    // Keeps a function strong for the command's lifetime.
    Ref<Tv8Callable> Keep(Tv8Callable* f);

    String _group;
    String _label;
    Ref<Tv8Callable> _funcLabel;
    String _shortcut;
    Ref<IIcon> _icon;
    TWeakRef<Tv8Object> _this;  // not counted
    Ref<Tv8Callable> _funcExecute;
    bool _isVisible = true;
    Ref<Tv8Callable> _funcIsVisible;
    bool _isEnabled = true;
    Ref<Tv8Callable> _funcIsEnabled;
    bool _isChecked = false;
    Ref<Tv8Callable> _funcIsChecked;
    TCommands _commands;
};

}  // namespace qz
