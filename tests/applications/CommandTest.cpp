// Commands made from script objects: what each key gives, the refusals, the lists made from
// script arrays, the functions asked at every read, and an owner that goes before its commands.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Client/Applications/Command.h"
#include "Client/Applications/UIAttributeCommand.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/engine/ValueTestSupport.h"

namespace qz {
namespace {

// An object scripts see as the owner of commands.
class TOwner : public Tv8BoundObject {
    QZ_CLASSINFO(TOwner)
  public:
    explicit TOwner(String name) : fName(std::move(name)) {}
    String Name() const { return fName; }

  private:
    String fName;
};
QZ_DEFINE_CLASSINFO(TOwner, Tv8Object);

// Fixture with an engine that knows Command and Owner, and one context in it. Scripts report what
// was called by pushing texts to the global `calls` array, which Calls() joins with '|', so one
// string comparison checks the calls, their arguments and their order.
class CommandObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        TCommand::DescribeScript(engine->AddClass<TCommand>(u"Command"));
        engine->AddClass<TOwner>(u"Owner").New<String>().Property(u"name", &TOwner::Name);
        // Both classes are described before the export and the context is made after it, so
        // scripts run in that context can name Command and Owner.
        engine->ExportClasses();
        context = engine->NewContext(false, [](Tv8ErrorData*) {});
        Eval(u"globalThis.calls = []");
    }
    void TearDown() override {
        // The context was made by the engine, so it goes first.
        context.reset();
        engine.reset();
    }
    Variant Eval(const String& code) { return test::EvalAs<Variant>(context.get(), code); }
    String Calls() { return V2Str(Eval(u"calls.join('|')")); }
    Ref<TOwner> Owner(const String& name) {
        auto owner = Make<TOwner>(name);
        // The owner is made natively and not by a script, so it is given its context by hand; the
        // command functions later receive it as `this` and as their argument.
        owner->js_context(context.get());
        return owner;
    }
    Ref<TCommand> New(const String& object, Tv8Object* owner = nullptr) {
        // The parentheses make the braces an object literal; without them a script starting with
        // `{` would be parsed as a block.
        return Make<TCommand>(TSessionHandle(), owner, Eval(u"(" + object + u")"));
    }
    // Makes a command only to see whether the constructor throws: returns the exception's message,
    // or "(accepted)" when there was none. An error that is not an Exception passes through and
    // fails the test.
    String Refusal(const String& object) {
        try {
            New(object);
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"(accepted)";
    }

    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
};

TEST_F(CommandObjects, WhatEachKeyGives) {
    const struct {
        const char16_t* object;
        const char16_t* group;
        const char16_t* label;
        const char16_t* shortcut;
        bool visible, enabled, checked;
        std::size_t subCommands;
        // Whether Execute is expected to reach its success continuation; false for the separator,
        // the submenu and the empty object, which have no `command`.
        bool action;
    } cases[] = {
        {u"{ label: 'Open', command() {} }", u"", u"Open", u"", true, true, false, 0, true},
        {u"{ label: 'Hide', command() {}, visible: false }", u"", u"Hide", u"", false, true, false,
         0, true},
        {u"{ label: 'V', command() {}, visible: () => true }", u"", u"V", u"", true, true, false, 0,
         true},
        {u"{ label: 'V', command() {}, visible: () => 0 }", u"", u"V", u"", false, true, false, 0,
         true},
        {u"{ label: 'E', command() {}, enabled: false, checked: 't' }", u"", u"E", u"", true, false,
         true, 0, true},
        // Numbers have no boolean form here: they read as false.
        {u"{ label: 'E', command() {}, enabled: 1, checked: () => 1 }", u"", u"E", u"", true, false,
         false, 0, true},
        {u"{ label: 'C', command() {}, checked: () => 'True' }", u"", u"C", u"", true, true, true,
         0, true},
        {u"{ label: '', group: () => 'edit', shortcut: 'Ctrl+S' }", u"edit", u"", u"Ctrl+S", true,
         true, false, 0, false},
        {u"{ label: 'Sub', commands: [{ label: 'a', command() {} }, 5] }", u"", u"Sub", u"", true,
         true, false, 2, false},
        {u"{}", u"", u"", u"", true, true, false, 0, false},
        // Null reaches native code as no value: the defaults stay.
        {u"{ label: 'N', command() {}, visible: null, enabled: undefined }", u"", u"N", u"", true,
         true, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.object));
        Ref<TCommand> cmd = New(c.object);
        EXPECT_EQ(cmd->Group(), c.group);
        EXPECT_EQ(cmd->Label(), c.label);
        EXPECT_EQ(cmd->Shortcut(), c.shortcut);
        EXPECT_EQ(cmd->IsVisible(), c.visible);
        EXPECT_EQ(cmd->IsEnabled(), c.enabled);
        EXPECT_EQ(cmd->IsChecked(), c.checked);
        // The size counts gaps too: the submenu row lists one command object and the number 5, and
        // still gives 2.
        EXPECT_EQ(cmd->Commands().size(), c.subCommands);
        EXPECT_FALSE(cmd->Icon()) << "no session: no icon";
        bool ran = false;
        // The error continuation is empty, so a failing action and a missing one both leave `ran`
        // false; rows with an action must reach the first continuation before Execute returns.
        cmd->Execute([&] { ran = true; }, [](const String&) {});
        EXPECT_EQ(ran, c.action);
    }
}

TEST_F(CommandObjects, Refusals) {
    // An empty `commands` array does not make a submenu, so that row is refused for its missing
    // action just like the row without the key. A bad `commands` value is refused even when a
    // valid `command` stands beside it, and one bad entry in the array refuses the whole outer
    // command.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"{ label: 'x' }", u"Command.command property must be a function!"},
        {u"{ label: 'x', command: 'run' }", u"Command.command property must be a function!"},
        {u"{ label: 'x', commands: [] }", u"Command.command property must be a function!"},
        {u"{ label: 'x', commands: () => [] }", u"Command.commands property cannot be a function!"},
        {u"{ label: 'x', command() {}, commands: {} }",
         u"commans handler must return array of { Label: <text>, Icon: <icon>, Command: "
         u"<function> } objects."},
        {u"{ label: 'x', commands: [{ label: 'y' }] }",
         u"Command.command property must be a function!"},
    };
    for (const auto& [object, message] : cases) EXPECT_EQ(Refusal(object), message);
    // A separator and a submenu need no action.
    EXPECT_EQ(Refusal(u"{ label: '' }"), u"(accepted)");
    // One separator in the array is enough to make the outer object a submenu, which then needs no
    // `command` of its own.
    EXPECT_EQ(Refusal(u"{ label: 's', commands: [{ label: '' }] }"), u"(accepted)");
}

TEST_F(CommandObjects, ListsFromScriptValues) {
    // No value means no commands, so these two give an empty list, while the values in the next
    // loop throw.
    for (const char16_t* none : {u"undefined", u"null"})
        EXPECT_TRUE(TCommand::FromArray(TSessionHandle(), nullptr, Eval(none)).empty());
    // A single, otherwise valid command object is refused as well: it is not wrapped into a list
    // of one.
    for (const char16_t* bad : {u"({ label: 'a', command() {} })", u"42", u"'text'"}) {
        try {
            TCommand::FromArray(TSessionHandle(), nullptr, Eval(bad));
            ADD_FAILURE() << StringToUtf8(bad) << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      u"commans handler must return array of { Label: <text>, Icon: <icon>, "
                      u"Command: <function> } objects.");
        }
    }
    // Each element at its index; what is no command and no object leaves a gap.
    Eval(u"globalThis.made = new Command({ label: 'made', command() {} })");
    // Traced by index: 0 is built from the object, 1 is the gap for 7, 2 is the existing Command,
    // 3 is the gap for null and 4 is a separator. Callers must therefore check an entry before
    // using it.
    TCommands list = TCommand::FromArray(
        TSessionHandle(), nullptr,
        Eval(u"[{ label: 'one', command() {} }, 7, made, null, { label: '' }]"));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]->Label(), u"one");
    EXPECT_FALSE(list[1]);
    EXPECT_EQ(list[2]->Label(), u"made");
    EXPECT_EQ(list[2].get(),
              static_cast<ICommand*>(TTypeHelper::VariantAsObject<TCommand>(Eval(u"made"))))
        << "a Command is taken as it is";
    EXPECT_FALSE(list[3]);
    EXPECT_EQ(list[4]->Label(), u"");
    // The attribute commands keep their own message.
    EXPECT_THROW(TUIAttributeCommand::From(TSessionHandle(), nullptr, Eval(u"42")), Exception);
}

// The label function pushes to `calls` first and then returns 'L' with the new length, so its text
// tells how often it was asked. Making the command asks once and would give L1; the two reads that
// follow give L2 and L3.
TEST_F(CommandObjects, FunctionsGetTheOwnerAndLabelIsAskedAtEveryRead) {
    Ref<TOwner> owner = Owner(u"doc");
    Ref<TCommand> cmd =
        New(u"{ label(o) { calls.push('label ' + (this === o) + ' ' + o.name); return 'L' + "
            u"calls.length; },"
            u"  command(o) { calls.push('run ' + this.name); },"
            u"  enabled(o) { calls.push('enabled ' + o.name); return true; },"
            u"  commands: [{ label: 'sub', command() { calls.push('sub ' + this.name); } }] }",
            owner.get());
    EXPECT_EQ(Calls(), u"label true doc") << "asked once while the command is made";
    EXPECT_EQ(cmd->Label(), u"L2");
    EXPECT_EQ(cmd->Label(), u"L3");
    EXPECT_TRUE(cmd->IsEnabled());
    // Both continuations are empty functions here, so Execute has to cope with having nobody to
    // report to.
    cmd->Execute({}, {});
    // The entry was given no owner of its own, yet its function finds 'doc' in `this.name`:
    // commands in the list get the owner of the command that holds them.
    cmd->Commands()[0]->Execute({}, {});
    // Three label calls come first, one from the making and two from the reads; then follow
    // `enabled`, the action and the inner action, each exactly once.
    EXPECT_EQ(Calls(), u"label true doc|label true doc|label true doc|enabled doc|run doc|sub doc");
}

// An error thrown by the script does not leave Execute as a C++ exception; it arrives as text in
// the second continuation, and the first one is not called.
TEST_F(CommandObjects, AnActionErrorReachesTheErrorCallback) {
    Ref<TCommand> cmd = New(u"{ label: 'x', command() { throw new Error('no way'); } }");
    String error;
    bool succeeded = false;
    cmd->Execute([&] { succeeded = true; }, [&](const String& e) { error = e; });
    EXPECT_FALSE(succeeded);
    EXPECT_NE(error.find(u"no way"), String::npos) << StringToUtf8(error);
}

// Both command classes: an action's outcome reaches exactly one continuation, after its
// promise settled when it answers one; a rejection is a failure, never a success.
TEST_F(CommandObjects, AnAsynchronousActionReportsItsSettledOutcome) {
    const struct {
        const char16_t* action;
        const char* outcome;  // "ok" or the text the error continuation must contain
    } cases[] = {
        {u"() => 1", "ok"},
        {u"async () => { await null; return 1; }", "ok"},
        {u"() => new Promise(resolve => setTimeout(resolve, 1))", "ok"},
        {u"async () => { throw new Error('async refusal'); }", "async refusal"},
        {u"async () => { await null; throw new Error('later refusal'); }", "later refusal"},
        {u"() => Promise.reject(new Error('rejected outright'))", "rejected outright"},
        {u"() => new Promise((_, reject) => setTimeout(() => reject(new Error('timer "
         u"refusal')), 1))",
         "timer refusal"},
        {u"() => { throw new Error('at once'); }", "at once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.action));
        Ref<TCommand> command = New(u"{ label: 'x', command: " + String(c.action) + u" }");
        Ref<TUIAttributeCommand> attributeCommand = Make<TUIAttributeCommand>(
            TSessionHandle(), nullptr,
            Eval(u"({ label: 'y', command: " + String(c.action) + u" })"));
        // Index 0 collects for TCommand and index 1 for TUIAttributeCommand. Lists are used
        // instead of flags so that a second call, or a success followed by an error, is seen as an
        // extra entry.
        std::vector<std::string> outcomes[2];
        command->Execute([&] { outcomes[0].push_back("ok"); },
                         [&](const String& e) { outcomes[0].push_back(StringToUtf8(e)); });
        attributeCommand->Execute(
            nullptr, [&](const Variant&) { outcomes[1].push_back("ok"); },
            [&](const String& e) { outcomes[1].push_back(StringToUtf8(e)); });
        // A generous bound: the longest action waits one millisecond.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Promise reactions and timers need the context's messages to be processed, so the loop
        // pumps until both commands have reported. If the deadline passes first, a list is still
        // empty and the size check below fails instead of the test hanging.
        while ((outcomes[0].empty() || outcomes[1].empty()) &&
               std::chrono::steady_clock::now() < deadline)
            context->ProcessMessages(true);
        for (const auto& got : outcomes) {
            // This has to stop the test on failure, because the lines below read got[0].
            ASSERT_EQ(got.size(), 1u) << "one continuation, once";
            if (std::string(c.outcome) == "ok")
                EXPECT_EQ(got[0], "ok");
            else
                EXPECT_NE(got[0].find(c.outcome), std::string::npos) << got[0];
        }
        // Nothing arrives afterwards.
        for (int i = 0; i < 5; ++i) context->ProcessMessages(true);
        // Each list held exactly one entry before the extra rounds, so a late second call to any
        // continuation would make the sum 3 or more.
        EXPECT_EQ(outcomes[0].size() + outcomes[1].size(), 2u);
    }
}

TEST_F(CommandObjects, ACommandCalledAfterItsOwnerWentGetsUndefined) {
    // Strict mode matters here: in a sloppy function an undefined `this` is replaced by the global
    // object, and `typeof this` would then read 'object' whether or not the owner was gone.
    const String object =
        u"{ label: 'x', command(o) { 'use strict'; calls.push('run ' + typeof this + ' ' + typeof "
        u"o); },"
        u"  visible(o) { calls.push('visible ' + typeof o); return true; } }";
    // Never handed to a script, the owner goes as soon as the last native reference does.
    Ref<TOwner> owner = Owner(u"gone");
    // The command gets a bare pointer and must not keep the owner alive; otherwise the checks
    // after the release below would still find it.
    Ref<TCommand> cmd = New(object, owner.get());
    Ref<TUIAttributeCommand> attributeCommand = Make<TUIAttributeCommand>(
        TSessionHandle(), owner.get(),
        Eval(u"({ label: 'y', command(s) { 'use strict'; calls.push('attr ' + typeof this); } })"));
    Ref<TUIAttributeCommand> copy = Make<TUIAttributeCommand>();
    // Assign carries the owner over to the copy, and the copy has to lose it in the same way as
    // its source, not keep a dangling pointer.
    copy->Assign(attributeCommand.get());
    EXPECT_EQ(cmd->Owner(), owner.get());
    // Drops the last native reference, which destroys the owner; from here on, all three commands
    // must answer null for it.
    owner = nullptr;
    EXPECT_EQ(cmd->Owner(), nullptr);
    EXPECT_EQ(attributeCommand->Owner(), nullptr);
    EXPECT_EQ(copy->Owner(), nullptr);
    cmd->Execute({}, {});
    EXPECT_TRUE(cmd->IsVisible());
    copy->Execute(nullptr);
    // The functions outlive the owner and still run, in the order called above, with undefined in
    // place of the missing object. `visible` still decides the result by what it returns.
    EXPECT_EQ(Calls(), u"run undefined undefined|visible undefined|attr undefined");
}

TEST_F(CommandObjects, TheScriptClass) {
    // The empty place in the first result is the icon, since join() writes null and undefined as
    // nothing. In the second, the making of the command uses up 'n1', so the reads give n2 and n3.
    // Assigning to `label` neither throws nor changes it.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"let c = new Command({ label: 'A', group: 'g', shortcut: 'F2', command() {} });"
         u"[c.label, c.group, c.shortcut, c.icon, c.visible, c.enabled, c.checked].join()",
         u"A,g,F2,,true,true,false"},
        {u"let n = 0; let c = new Command({ label: () => 'n' + (++n), command() {} });"
         u"[c.label, c.label].join()",
         u"n2,n3"},
        {u"let c = new Command({ label: 'A', command() {} }); c.label = 'B'; c.label", u"A"},
        {u"let c = new Command({ label: () => 'A', command() {} }); new Command(c).label", u"A"},
        {u"try { new Command(5); 'made' } catch (e) { e.message }",
         u"Command object can only be created from a Command or a command object."},
        {u"try { new Command({ label: 'z' }); 'made' } catch (e) { e.message }",
         u"Command.command property must be a function!"},
    };
    // The braces put each script in its own block, so `let c` can be declared again in the same
    // context by the next case; the block's last evaluated expression is still the result of the
    // whole script.
    for (const auto& [script, expected] : cases)
        EXPECT_EQ(V2Str(Eval(String(u"{") + script + u"}")), expected) << StringToUtf8(script);
}

}  // namespace
}  // namespace qz
