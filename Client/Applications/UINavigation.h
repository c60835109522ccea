// The navigation tree: the server-stored applications as a tree built from their PARENT links
// under one root application. A host draws it through the navigation sink; scripts reach it as
// ui.navigation. Nodes carry an application and optionally one of its document files, a caption,
// three icons and three script handlers; double-clicking a node without a handler of its own
// launches its application and records the start in the recent list of the local settings store
// (UIModel.md). Main thread only.
//
// Ownership: the manager holds the tree; the tree holds its root; a node holds its child list;
// a child list holds its nodes. Back links (node to tree, node to its list, list to its node)
// are not counted and are cleared when the object they name lets go, so no node is ever its own
// ancestor and every node goes when the tree is cleared.
#pragma once

#include <functional>
#include <vector>

#include "Client/Applications/Application.h"
#include "Client/Applications/Command.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

template <class T>
class TClassTemplateT;

class IUINavigationEvents;
class TUIManager;
class TUINavigationNode;
class TUINavigationNodes;

using TUINavigationNodePredicate = std::function<bool(TUINavigationNode*)>;
using TUINavigationNodeArray = std::vector<Ref<TUINavigationNode>>;

// The key of the recent list in the local settings store, and its separator.
inline constexpr char16_t kRecentAppsKey[] = u"dashboard-recent-apps";
inline constexpr char16_t kRecentAppsSeparator[] = u"#_#";

// The recent list after a start of `name`: `stored` split at every separator (an empty text
// gives no entries), every entry equal to the name removed, the name put first, at most six
// entries kept, joined again.
String RecentAppsAfterStart(const String& stored, const String& name);

// The default launcher's script for a module application: the class part and then NAME filled
// in, after the name check (EClientError "Application name '%s' cannot be launched").
String NavigationModuleLaunchText(const String& name);
// The default launcher's script for a web page: the page NAME (NAME without a leading "WEB." or
// "WEB") and LABEL filled in as escaped string contents.
String NavigationPageLaunchText(const String& name, const String& label);

class TUINavigation : public Tv8Object {
    QZ_CLASSINFO(TUINavigation)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUINavigation>& c);
    // Search box and pane shown, no root yet. `ui` is the owner (not counted).
    explicit TUINavigation(TUIManager* ui);
    // Detaches the root and every node below it from the tree, then releases the root.
    ~TUINavigation() override;

    // The list the tree was last built from; none before the first build.
    Ref<TApplications> Source() const { return _Source; }
    // Rebuilds the tree below the root from the list (none: only the root stays). Reports are
    // off while the nodes are made and appended, and back on also when a step fails; the nodes
    // are then reported depth first, each before its children. A record whose PARENT names no
    // record of the list, or whose PARENT would make a node its own ancestor, goes under the
    // "Orphans" folder, which only an administrator sees.
    void Source(const Ref<TApplications>& list);
    // The root, loaded on first use: the first application without PARENT. None there raises
    // Exception "Init (root) Application is missing. Client cannot be initializaed!" (the root
    // node stays, without an application).
    Ref<TUINavigationNode> Root();
    // Drops the root; the next Root loads it again.
    void Clear();
    // The root when loaded; never loads it.
    TUINavigationNode* LoadedRoot() const { return _Root.get(); }

    void Show();
    void Hide();
    bool Visible() const { return _Visible; }
    // Show or Hide, only when the value changes.
    void Visible(bool value);
    bool ShowSearchBox() const { return _ShowSearchBox; }
    void ShowSearchBox(bool value);
    // The host's focused node; none without a host.
    TUINavigationNode* Focused();
    void Focused(TUINavigationNode* node);

    // Searches from the root when one is loaded; none or empty otherwise.
    Ref<TUINavigationNode> FindApp(const String& name);
    Ref<TUINavigationNode> FindApp(const TUINavigationNodePredicate& match);
    TUINavigationNodeArray FindApps(const String& name);
    TUINavigationNodeArray FindApps(const TUINavigationNodePredicate& match);
    Ref<TUINavigationNode> FindFile(const String& path);

    // The owning manager; null once it is gone.
    TUIManager* UI() const { return _UI; }
    void DetachFromManager() { _UI = nullptr; }
    // The navigation sink while reports are possible (a manager with reports on and a sink).
    IUINavigationEvents* Reports() const;
    // The sink whenever there is one (focus needs no reports).
    IUINavigationEvents* Sink() const;
    TSessionHandle Session() const;
    // Puts a warning on the session's error channel.
    void Warn(const String& text) const;
    // Records a start of the application of that NAME in the recent list of the local settings
    // store: nothing for a "System." name or without a store.
    void RecordStart(const String& name);

  private:
    void ReportTree(TUINavigationNode* node, IUINavigationEvents* events);
    Ref<TApplication> OrphansApp();

    TUIManager* _UI;  // not counted
    Ref<TUINavigationNode> _Root;
    Ref<TApplications> _Source;
    bool _ShowSearchBox = true;
    bool _Visible = true;
    Ref<TApplication> _OrphansApp;
};

class TUINavigationNode : public Tv8Object {
    QZ_CLASSINFO(TUINavigationNode)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUINavigationNode>& c);
    // No application, file, children or handlers. Neither is counted.
    TUINavigationNode(TUINavigation* navigation, TUINavigationNodes* owner);
    ~TUINavigationNode() override;

    TApplication* App() const { return _App.get(); }
    // Binds an application: caption its LABEL, icon its icon, file dropped. A bound root refuses
    // without `force`: Exception "Cannot change the Root Application!".
    void App(const Ref<TApplication>& app, bool force);
    TRecord* File() const { return _File.get(); }
    // Shows one of the application's document files: caption its short name; none keeps the
    // caption and icons.
    void File(const Ref<TRecord>& file);
    // The local path of the node's file; empty without one.
    String FilePath() const;

    const String& Text() const { return _Text; }
    void Text(const String& text);
    const Ref<IIcon>& Icon() const { return _Icon; }
    void Icon(const Ref<IIcon>& icon);
    const Ref<IIcon>& StateIcon() const { return _StateIcon; }
    void StateIcon(const Ref<IIcon>& icon);
    const Ref<IIcon>& OverlayIcon() const { return _OverlayIcon; }
    void OverlayIcon(const Ref<IIcon>& icon);

    // The tree; none once it is gone or the node was detached.
    TUINavigation* Navigation() const;
    TUINavigationNodes* Owner() const { return _Owner; }
    // The node's children, made on first use.
    Ref<TUINavigationNodes> Nodes();
    // The children when made; never makes them.
    TUINavigationNodes* LoadedNodes() const { return _Nodes.get(); }
    // The node whose children hold this node; none for the root and a free node.
    TUINavigationNode* Parent() const;
    bool IsRoot() const { return _Owner == nullptr; }
    // Whether `node` is this node or lies below it.
    bool Contains(const TUINavigationNode* node) const;

    void Expand(bool recursive, bool report);
    void Collapse(bool recursive, bool report);
    bool Expanded();
    void Focus();
    bool Focused();

    // Install (a callable value) or remove (anything else) a handler; the previous one comes
    // back as a variant (empty without one).
    Variant Click(const Variant& handler);
    Variant DblClick(const Variant& handler);
    Variant ContextMenu(const Variant& handler);
    // Fire for a script that asked for it: the click handler's answer, empty without one. The
    // handler is called as an event emitter calls its listener: what it throws goes on to the
    // script, the very value (the member returns to it at once); an answer that is a promise
    // comes as one that fulfils with its value, or with undefined where it rejects, its
    // rejection left to the script as an unhandled rejection.
    Variant Click();
    // The double-click handler's answer, as Click's; without one the default launcher starts the
    // node's application (asynchronously) and the answer is empty.
    Variant DblClick();
    // The handler's answer as commands (a promise refused: "Context menu handler cannot return a
    // promise."); without a handler the application's commands.
    TCommands ContextMenu();

    Ref<TUINavigationNode> FindApp(const String& name);
    Ref<TUINavigationNode> FindApp(const TUINavigationNodePredicate& match);
    TUINavigationNodeArray FindApps(const String& name);
    TUINavigationNodeArray FindApps(const TUINavigationNodePredicate& match);
    Ref<TUINavigationNode> FindFile(const TRecord* file);
    // File paths compare exactly; the application folder is the path with a "/" added.
    Ref<TUINavigationNode> FindFile(const String& path);
    Ref<TUINavigationNode> FindPath(const String& path);
    // Whether a node above this one shows the application of that NAME (exact).
    bool IsChildOf(const String& name) const;

    // Deletes what the node shows (its file, else its application record), then removes it.
    // The main file refuses: Exception "Cannot delete app's index.(m)js file!".
    void Delete();
    // Removes the node from its list; nothing is deleted.
    void Remove();
    // Forgets the tree, here and below.
    void DetachFromManager();

  private:
    friend class TUINavigationNodes;
    friend class TUINavigation;
    void Updated();
    IUINavigationEvents* Reports() const;
    void Launch();
    void Visit(const TUINavigationNodePredicate& match, bool all, TUINavigationNodeArray& found);

    TWeakRef<Tv8Object> _Navigation;  // the tree, not counted
    TUINavigationNodes* _Owner;       // not counted; cleared when the list lets go
    Ref<TUINavigationNodes> _Nodes;
    Ref<TApplication> _App;
    Ref<TRecord> _File;
    String _Text;
    Ref<IIcon> _Icon, _StateIcon, _OverlayIcon;
    Ref<Tv8Callable> _ClickHandler, _DblClickHandler, _ContextMenuHandler;
};

class TUINavigationNodes : public Tv8Object {
    QZ_CLASSINFO(TUINavigationNodes)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUINavigationNodes>& c);
    // Neither is counted; `parent` none for a free list.
    TUINavigationNodes(TUINavigation* navigation, TUINavigationNode* parent);
    // Unlinks itself from its node and lets every node go (made weak, owner cleared).
    ~TUINavigationNodes() override;

    TUINavigation* Navigation() const;
    TUINavigationNode* Parent() const { return _ParentNode; }
    std::int32_t Count() const { return static_cast<std::int32_t>(_Nodes.size()); }
    // The node at the index; none outside 0 .. Count() - 1.
    TUINavigationNode* Get(std::int32_t index) const;
    // A new node of this list's tree for the application (and file), appended and answered.
    Ref<TUINavigationNode> Add(const Ref<TApplication>& app, const Ref<TRecord>& file);
    // Appends a node (taken from its previous list). A node that is this list's node or lies
    // above it refuses: Exception "A navigation node cannot be added below itself.".
    void Add(const Ref<TUINavigationNode>& node);
    // Moves an application under this list's node: a node showing it elsewhere (when its
    // PARENT holds a value) is unbound and deleted; PARENT becomes the node's application's
    // identifier, saved at once unless the record is being edited; then a node is added.
    Ref<TUINavigationNode> AddApplication(const Ref<TApplication>& app);
    // Removes the node when it is in this list.
    void Delete(TUINavigationNode* node);
    // Removes every node in order.
    void Clear();

  private:
    friend class TUINavigationNode;
    friend class TUINavigation;
    void Added(TUINavigationNode* node);
    void Removed(const Ref<TUINavigationNode>& node);

    TWeakRef<Tv8Object> _Navigation;  // the tree, not counted
    TUINavigationNode* _ParentNode;   // not counted; cleared when the node goes
    std::vector<Ref<TUINavigationNode>> _Nodes;
};

}  // namespace qz
