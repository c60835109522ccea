// Recording fakes of the UI model's three host sinks and of a settings store: every call is
// written as one line to a shared log ("view confirm", "session lock", "nav add A"), so tests
// compare what the model did with a table. Answers are fixed per fake and may be set.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Client/Applications/UIManager.h"
#include "Client/Applications/UINavigation.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz::test {

using TCallLog = std::vector<std::string>;

// Turns the model's strings into the log's UTF-8 lines, and is also used by tests for their
// failure messages.
inline std::string Utf8(const String& s) {
    return StringToUtf8(s);
}

// The session part of the shared log. Its lines start with session, which keeps them apart from
// those of the view and navigation sinks when several write to one log.
class TRecordingSessionSink : public TInterfacedObject, public IUISessionEvents {
  public:
    // Keeps a reference, not a copy, so the log must outlive the sink and everything that still
    // holds the sink. This is true of the other two recording sinks as well.
    explicit TRecordingSessionSink(TCallLog& log) : fLog(log) {}
    std::uint64_t MainWindowHWND() override {
        fLog.push_back("session hwnd");
        // A fixed answer other than zero, so a test can recognise the sink's value in what the
        // model returns.
        return 77;
    }
    std::vector<std::uint64_t> OnEnumSessions() override {
        fLog.push_back("session sessions");
        return sessions;
    }
    // Session 5 with the text hi gives the line: session send 5 hi.
    void OnSendMessage(std::uint64_t s, const String& text) override {
        fLog.push_back("session send " + std::to_string(s) + " " + Utf8(text));
    }
    void OnUILock() override { fLog.push_back("session lock"); }
    void OnUIUnlock() override { fLog.push_back("session unlock"); }
    void OnNavigationShow(bool v) override { fLog.push_back(Show("navigation", v)); }
    void OnToolbarShow(bool v) override { fLog.push_back(Show("toolbar", v)); }
    void OnMainMenuShow(bool v) override { fLog.push_back(Show("menu", v)); }
    void OnMessagesShow(bool v) override { fLog.push_back(Show("messages", v)); }
    // The text is left out of the line, so a test that cares about it needs another sink.
    void OnStatusShow(bool v, const String&) override { fLog.push_back(Show("status", v)); }

    std::vector<std::uint64_t> sessions;

  private:
    static std::string Show(const char* what, bool v) {
        return std::string("session ") + what + (v ? " shown" : " hidden");
    }
    TCallLog& fLog;
};

// A settings store over a map, logging writes.
class TFakeSettings : public TInterfacedObject, public ISettingsStorage {
  public:
    void Clear() override { values.clear(); }
    // The count test matters because operator[] on a map would add an empty entry for a missing
    // key, and ValueExists and Identifiers would then report it.
    Variant GetValue(const String& k) override { return values.count(k) ? values[k] : Variant(); }
    void SetValue(const String& k, const Variant& v) override {
        values[k] = v;
        // Counts calls of SetValue, including those that store the same value again. Clear,
        // DeleteValue and direct changes to the map are not counted.
        ++writes;
    }
    void DeleteValue(const String& k) override { values.erase(k); }
    // The names come in the map's sorted order, not in the order they were stored.
    std::vector<String> Identifiers() override {
        std::vector<String> ids;
        for (const auto& [k, v] : values) ids.push_back(k);
        return ids;
    }
    bool ValueExists(const String& k) override { return values.count(k) > 0; }
    Variant ValueDefault(const String& k, const Variant& d) override {
        return values.count(k) ? values[k] : d;
    }

    // Public so that tests can prepare and read entries without going through the interface, which
    // leaves the write counter alone.
    std::map<String, Variant> values;
    int writes = 0;
};

// The getters answer with fixed values whatever was set before, so a test can tell an answer that
// came from the host from one the model kept itself.
class TRecordingViewSink : public TInterfacedObject, public IUIViewEvents {
  public:
    // What OnCreate hands back as a view's host control when `makesControls` is on.
    class TControl : public TInterfacedObject {};

    explicit TRecordingViewSink(TCallLog& log) : fLog(log) {}
    // Without makesControls the control is left as it was passed in. With it, the Ref assigned
    // here takes over the new object before the temporary one is gone.
    void OnCreate(TUIView*, Ref<IInterface>& control) override {
        Log("create");
        if (makesControls) control = Ref<IInterface>(Make<TControl>().get());
    }
    void OnDestroying(TUIView*, IInterface*) override { Log("destroying"); }
    void OnDestroy(TUIView*, IInterface*) override { Log("destroy"); }
    void OnSetParent(TUIView*, TUIView*) override { Log("set parent"); }
    // The comma operator first writes the line and then yields the answer; the other one-line
    // getters work the same way.
    String OnGetName(TUIView*) override { return Log("get name"), u"host name"; }
    void OnSetName(TUIView*, const String& t) override { Log("set name " + Utf8(t)); }
    void OnSetCaption(TUIView*, const String& t) override { Log("set caption " + Utf8(t)); }
    std::int32_t OnGetAlign(TUIView*) override { return Log("get align"), 0; }
    void OnSetAlign(TUIView*, std::int32_t a) override { Log("set align " + std::to_string(a)); }
    // A null view stands for a question about the UI as a whole and gets a line of its own, ui
    // cursor in place of get cursor. The answer is the same for both.
    std::int32_t OnGetCursor(TUIView* v) override { return Log(v ? "get cursor" : "ui cursor"), 3; }
    void OnSetCursor(TUIView* v, std::int32_t c) override {
        Log(std::string(v ? "set cursor " : "ui set cursor ") + std::to_string(c));
    }
    std::int32_t OnGetTabOrder(TUIView*) override { return Log("get tab order"), 4; }
    void OnSetTabOrder(TUIView*, std::int32_t o) override {
        Log("set tab order " + std::to_string(o));
    }
    // The order is left, top, width, height: 1, 2, 30 and 40 give the line view set bounds 1 2 30
    // 40.
    void OnSetBounds(TUIView*, std::int32_t l, std::int32_t t, std::int32_t w,
                     std::int32_t h) override {
        Log("set bounds " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(w) +
            " " + std::to_string(h));
    }
    TUIBounds OnGetBounds(TUIView*) override { return Log("get bounds"), TUIBounds{1, 2, 3, 4}; }
    std::int32_t OnGetLeft(TUIView*) override { return Log("get left"), 10; }
    void OnSetLeft(TUIView*, std::int32_t p) override { Log("set left " + std::to_string(p)); }
    std::int32_t OnGetWidth(TUIView* v) override { return Log(v ? "get width" : "ui width"), 200; }
    void OnSetWidth(TUIView*, std::int32_t p) override { Log("set width " + std::to_string(p)); }
    std::int32_t OnGetHeight(TUIView* v) override {
        return Log(v ? "get height" : "ui height"), 100;
    }
    void OnSetHeight(TUIView*, std::int32_t p) override { Log("set height " + std::to_string(p)); }
    std::int32_t OnGetTop(TUIView*) override { return Log("get top"), 20; }
    void OnSetTop(TUIView*, std::int32_t p) override { Log("set top " + std::to_string(p)); }
    // Writes the line and leaves the four outputs untouched, so the caller goes on with the values
    // it put there. OnGetFont does the same.
    void OnGetMargin(TUIView*, std::int32_t*, std::int32_t*, std::int32_t*,
                     std::int32_t*) override {
        Log("get margin");
    }
    void OnSetMargin(TUIView*, const std::int32_t*, const std::int32_t*, const std::int32_t*,
                     const std::int32_t*) override {
        Log("set margin");
    }
    void OnGetFont(TUIView*, String*, std::int32_t*, bool*, bool*, bool*, bool*) override {
        Log("get font");
    }
    void OnSetFont(TUIView*, const String*, const std::int32_t*, const bool*, const bool*,
                   const bool*, const bool*) override {
        Log("set font");
    }
    String OnGetForeground(TUIView*) override { return Log("get foreground"), u"red"; }
    void OnSetForeground(TUIView*, const String& c) override { Log("set foreground " + Utf8(c)); }
    String OnGetBackground(TUIView*) override { return Log("get background"), u"blue"; }
    void OnSetBackground(TUIView*, const String& c) override { Log("set background " + Utf8(c)); }
    void OnSetVisible(TUIView*, bool v) override { Log(std::string("set visible ") + B(v)); }
    void OnSetBorder(TUIView*, bool v) override { Log(std::string("set border ") + B(v)); }
    void OnSetEnabled(TUIView*, bool v) override { Log(std::string("set enabled ") + B(v)); }
    std::int32_t OnGetCharWidth(TUIView*) override { return Log("char width"), 7; }
    std::int32_t OnGetCharHeight(TUIView*) override { return Log("char height"), 15; }
    // Logs the number of buttons and the high argument, so two buttons with 0 give view show 2 0.
    // The close callback is not kept, so this sink never calls it, and the result is returned at
    // once.
    Variant OnShow(TUIView*, const std::vector<String>& buttons, std::int32_t high,
                   Ref<TViewCloseCallback>) override {
        Log("show " + std::to_string(buttons.size()) + " " + std::to_string(high));
        return Variant(String(u"shown"));
    }
    void OnHide(TUIView*) override { Log("hide"); }
    void OnClose(TUIView*, const Variant&, bool& mayClose) override {
        Log("close");
        // Overwrites what the caller passed in, so allowClose alone decides. Set it to false to
        // play a host that refuses to close.
        mayClose = allowClose;
    }
    void OnFocus(TUIView*) override { Log("focus"); }
    // Each parameter gets its own brackets and the high argument comes last: Find on a view with
    // the parameter x and 1 gives view call Find [x] 1. A null view gives ui instead of call. The
    // returned value is whatever the test put into answer.
    Variant OnCall(TUIView* v, const String& method, const TVariantArray& params,
                   std::int32_t high) override {
        std::string line = std::string(v ? "call " : "ui ") + Utf8(method);
        for (const Variant& p : params)
            line += " [" + (TTypeHelperLike(p) ? std::string("object") : Utf8(V2Str(p))) + "]";
        line += " " + std::to_string(high);
        Log(line);
        return answer;
    }
    void OnEvent(TUIView*, const String& name, Tv8Object* handler) override {
        // A null handler means that the event is being taken away, and the line then ends in
        // removed.
        Log("event " + Utf8(name) + (handler ? " set" : " removed"));
    }
    // Hands out the same store on each call, so values persist between requests as long as the
    // test leaves the member alone. The two stores are separate objects, which lets a test see
    // which one the model wrote to.
    Ref<ISettingsStorage> OnGetSettings(bool local) override {
        Log(local ? "local settings" : "session settings");
        return Ref<ISettingsStorage>((local ? localStore : sessionStore).get());
    }
    std::uint64_t OnGetHWND(TUIView*) override { return Log("hwnd"), 5; }

    Variant answer;
    bool allowClose = true;
    // Whether OnCreate makes a control for each view, as a graphical host does.
    bool makesControls = false;
    Ref<TFakeSettings> localStore = Make<TFakeSettings>();
    Ref<TFakeSettings> sessionStore = Make<TFakeSettings>();

  private:
    // Interface values are logged as the word object, so they do not go through the conversion to
    // text and the line does not depend on which object was passed.
    static bool TTypeHelperLike(const Variant& v) { return v.IsInterface(); }
    static const char* B(bool v) { return v ? "true" : "false"; }
    void Log(const std::string& line) { fLog.push_back("view " + line); }
    TCallLog& fLog;
};

// Each line takes the node's text at the moment of the call. A later change does not alter it, and
// the order of a text change and an add or delete can be read from the log.
class TRecordingNavigationSink : public TInterfacedObject, public IUINavigationEvents {
  public:
    explicit TRecordingNavigationSink(TCallLog& log) : fLog(log) {}
    void OnNodeAdd(TUINavigationNode* n) override { Log("add", n); }
    void OnNodeUpdate(TUINavigationNode* n) override { Log("update", n); }
    void OnNodeDelete(TUINavigationNode* n) override { Log("delete", n); }
    // The recursive mark comes between the action and the node's text, as in nav expand recursive
    // Docs.
    void OnNodeExpand(TUINavigationNode* n, bool e, bool r) override {
        Log(std::string(e ? "expand" : "collapse") + (r ? " recursive" : ""), n);
    }
    // Says true for any node, whatever was expanded or collapsed before.
    bool OnGetNodeExpanded(TUINavigationNode* n) override { return Log("expanded?", n), true; }
    void OnShowSearchBox(TUINavigation*, bool v) override {
        fLog.push_back(std::string("nav search box ") + (v ? "shown" : "hidden"));
    }
    // Returns the node last passed to OnSetFocused, or null before the first one, so focus behaves
    // as it would with a real host.
    TUINavigationNode* OnGetFocused() override {
        fLog.push_back("nav focused?");
        return focused;
    }
    void OnSetFocused(TUINavigationNode* n) override {
        focused = n;
        Log("focus", n);
    }

    // A plain pointer that does not keep the node alive. A test that frees the focused node has to
    // reset it before the model asks for the focus again.
    TUINavigationNode* focused = nullptr;

  private:
    void Log(const std::string& what, TUINavigationNode* n) {
        // A null node is written as a dash, which keeps it apart from a node whose text is empty
        // and whose line ends after the space.
        fLog.push_back("nav " + what + " " + Utf8(n ? n->Text() : String(u"-")));
    }
    TCallLog& fLog;
};

}  // namespace qz::test
