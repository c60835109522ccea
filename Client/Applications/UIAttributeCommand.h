// A command of a layout element that a host can offer in a context menu: a caption, an icon,
// an action and an enabled test, both script functions called with the owner as receiver.
// Script-visible ("AttributeCommand"); main thread only.
#pragma once

#include <functional>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

class TUIAttributeCommand;

using TUIAttributeCommands = std::vector<Ref<TUIAttributeCommand>>;

class TUIAttributeCommand : public Tv8Object {
    QZ_CLASSINFO(TUIAttributeCommand)
  public:
    TUIAttributeCommand() = default;
    // Name empty, enabled. `owner` is held weakly: once it is gone the functions get undefined
    // as their receiver.
    TUIAttributeCommand(const TSessionHandle& session, Tv8Object* owner, const String& label,
                        const String& icon, const String& shortcut, Ref<Tv8Callable> action);
    // From a script object's "name", "label", "icon", "shortcut" (each a text or a function
    // computing it), "command" and "enabled". A labelled object whose "command" is no function
    // raises Exception "AttributeCommand.command property must be a function!".
    TUIAttributeCommand(const TSessionHandle& session, Tv8Object* owner, const Variant& object);
    ~TUIAttributeCommand() override;

    // The commands of a script array (null or empty: none). Elements that are no plain script
    // object leave their entry null. Anything else but an array raises Exception "commans
    // handler must return array of ...".
    static TUIAttributeCommands From(const TSessionHandle& session, Tv8Object* owner,
                                     const Variant& value);

    String Name() const { return _name; }
    String Label() const { return _label; }
    String Icon() const { return _icon; }
    Tv8Callable* Command() const { return _funcExecute.get(); }
    String Shortcut() const { return _shortcut; }
    // The owner, or null when it had none or is gone.
    Tv8Object* Owner() const { return _this.TryGet(); }

    // The fixed state when true; else the enabled test's answer for the subject; else false.
    bool IsEnabled(Tv8Object* subject);
    // Calls the action (if any) with the subject; its result and any error are dropped.
    void Execute(Tv8Object* subject);
    // As above, handing the result or the error text to the continuations; an action that
    // answers a promise reaches them when it settles.
    void Execute(Tv8Object* subject, const std::function<void(const Variant&)>& onSuccess,
                 const std::function<void(const String&)>& onError);

    // Copies everything of another command; the functions are shared.
    void Assign(const TUIAttributeCommand* source);

  private:
    TWeakRef<Tv8Object> _this;  // not counted
    String _name;
    String _label;
    String _icon;
    Ref<Tv8Callable> _funcExecute;
    bool _isEnabled = true;
    Ref<Tv8Callable> _funcIsEnabled;
    String _shortcut;
};

}  // namespace qz
