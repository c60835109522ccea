/*
 * Keeps application nodes in a tree, tells a host about changes to it, searches it and starts an
 * application on a double-click. A rebuild first makes the nodes, then links them by PARENT with
 * reports off, and at the end reports the finished tree in one walk. Later edits go through the
 * child lists, whose add and remove steps keep three things in step: the list's vector, the node's
 * owner link and its strong or weak mark. A report travels from node or list over a weak link to
 * the tree and on to the manager's sink, and is dropped when a link of that chain is gone.
 * Searches start at a root that is already loaded; they do not load one.
 */
#include "Client/Applications/UINavigation.h"

#include <map>

#include "Client/Applications/ApplicationCache.h"
#include "Client/Applications/JsText.h"
#include "Client/Applications/UIManager.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/RecordSession.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/ScriptError.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ICondition.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUINavigation, Tv8Object);
QZ_DEFINE_CLASSINFO(TUINavigationNode, Tv8Object);
QZ_DEFINE_CLASSINFO(TUINavigationNodes, Tv8Object);

namespace {

constexpr std::size_t kRecentAppsMax = 6;

// The cast is unchecked. It holds because nodes and lists fill this link from a TUINavigation's
// own WeakSelf, or leave it empty.
TUINavigation* NavigationOf(const TWeakRef<Tv8Object>& link) {
    return static_cast<TUINavigation*>(link.TryGet());
}

// The text between the quotes of a double-quoted script string holding `text`.
String StringContents(const String& text) {
    // Relies on JsQuoted answering at least the two quotes: for ab the quoted text has 4
    // characters, and 2 are taken from index 1.
    const String quoted = JsQuoted(text, u'"');
    return quoted.substr(1, quoted.size() - 2);
}

bool EmptyParent(const Variant& v) {
    if (VarIsNullOrClearOrEmpty(v)) return true;
    // The two no-date values.
    if (v.VarType() == varDate) return v.AsDouble() == 0.0 || v.AsDouble() == -700000.0;
    return false;
}

// The slash stays in the result: "a/b/index.js" gives "a/b/", while "index.js" gives an empty
// text.
String FolderOf(const String& path) {
    const std::size_t slash = path.rfind(u'/');
    return slash == String::npos ? String() : path.substr(0, slash + 1);
}

}  // namespace

// ---- templates of the default launcher ---------------------------------------------------------

String NavigationModuleLaunchText(const String& name) {
    // The script answers true after showing the first view of a running single instance or after
    // run() finishes, and false when the class is missing or has no run. Launch records a start
    // only on true, so these answers must be kept when the text is edited. The doubled braces are
    // meant: {{APPCLASS}} becomes a destructuring such as {Orders}.
    static const String kTemplate =
        u"//default Node.DblClick handler implementation\r\n(async ()=>{\r\n  const {{APPCLASS}} "
        u"= await import(`app:{APP}`);\r\n  if( !{APPCLASS} ) {\r\n    "
        u"Quorvane.logWarning(`Cannot start app {APP}. {APPCLASS} class does not exist in "
        u"app:{APP}`);\r\n    return false;\r\n  }\r\n  if( {APPCLASS}.singleInstance ) {\r\n    "
        u"let app = App.instances.find( a => a instanceof {APPCLASS} );\r\n    if (app && "
        u"app.views) {\r\n         app.views[0].show();\r\n         return true;\r\n     }\r\n  "
        u"}\r\n  let app = new {APPCLASS}();\r\n  if (app.run) {\r\n    await app.run();\r\n    "
        u"return true;\r\n  }\r\n  else\r\n    return false;\r\n})()";
    // The NAME goes into a template literal and the class part into code: checked first.
    CheckLaunchableName(name, u"DblClick");
    // The class is the part after the last dot: "Sales.Orders" imports app:Sales.Orders and takes
    // Orders from it. A name without a dot serves as both.
    const std::size_t dot = name.rfind(u'.');
    const String appClass = dot == String::npos ? name : name.substr(dot + 1);
    return ReplaceAllText(ReplaceAllText(kTemplate, u"{APPCLASS}", appClass), u"{APP}", name);
}

// The script closes the application left in globalThis.__htmlRunnerApp by an earlier page launch
// before it makes a new one, so a second page replaces the first. That link is a WeakRef, hence
// the deref and the optional calls.
String NavigationPageLaunchText(const String& name, const String& label) {
    // Plain whitespace between the fields of the script's object literal. It must be declared
    // before kTemplate, whose initialiser reads it.
    static const String kBlanks(41, u' ');
    static const String kTemplate =
        u"//default Node.DblClick handler implementation\r\n(async ()=>{\r\n  class HtmlRunnerApp "
        u"extends App {\r\n     constructor(args) {\r\n        super();\r\n        class Page "
        u"extends PageView {\r\n            constructor(app) {\r\n               super(app);\r\n   "
        u"            this.appView = new FileView(this);\r\n               this.appView.align = "
        u"Align.Client;\r\n               this.appView.kind = \".html\";\r\n               "
        u"this.appView.source =\"http://\" + env.user.name + \":\" + env.password + \"@\" + "
        u"env.host.split(\":\")[0] + \"/web/\" + \"{APP}\";\r\n            }\r\n        }\r\n    "
        u"    this.pageView = new Page(this);\r\n   }\r\n  }\r\n  "
        u"globalThis.__htmlRunnerApp?.deref()?.close();\r\n  "
        u"__App.__descMap.set(\"HtmlRunnerApp\", { __path: \"\"," +
        kBlanks + u"__class: \"HtmlRunnerApp\"," + kBlanks +
        u"__id: \"B72F0765-D228-4E52-8AA0-E663FD83C201\"," + kBlanks +
        u"__name: \"HtmlRunnerApp\"," + kBlanks +
        u"__label: \"{APP_LABEL}\" });\n  let app = new HtmlRunnerApp();\r\n  if (app.run)\r\n    "
        u"  await app.run();\r\n  globalThis.__htmlRunnerApp = new WeakRef(app);\r\n})()";
    String page = name;
    // The longer prefix is tested first. "WEB.Shop" and "WEBShop" both give "Shop"; with the tests
    // swapped the first would give ".Shop". The comparison is case-sensitive.
    if (page.rfind(u"WEB.", 0) == 0)
        page = page.substr(4);
    else if (page.rfind(u"WEB", 0) == 0)
        page = page.substr(3);
    // Both stand inside double-quoted strings: inserted as escaped string contents.
    return ReplaceAllText(ReplaceAllText(kTemplate, u"{APP}", StringContents(page)), u"{APP_LABEL}",
                          StringContents(label));
}

// With "A#_#B#_#C" stored, a start of B splits into A, B, C, puts B first, skips the old B and
// gives "B#_#A#_#C".
String RecentAppsAfterStart(const String& stored, const String& name) {
    std::vector<String> entries;
    // Without this test an empty text would split into one empty entry, and the first start would
    // be stored with a trailing separator.
    if (!stored.empty()) {
        const String separator = kRecentAppsSeparator;
        std::size_t from = 0;
        // The piece after the last separator is pushed before the loop ends, so "A#_#" yields "A"
        // and an empty entry.
        for (;;) {
            const std::size_t at = stored.find(separator, from);
            entries.push_back(stored.substr(from, at == String::npos ? String::npos : at - from));
            if (at == String::npos) break;
            from = at + separator.size();
        }
    }
    std::vector<String> result{name};
    for (const String& e : entries)
        if (e != name) result.push_back(e);
    // The newest name stands first, so the cut falls on the oldest: six stored names and a new one
    // make seven, and the last is dropped.
    if (result.size() > kRecentAppsMax) result.resize(kRecentAppsMax);
    String joined;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (i) joined += kRecentAppsSeparator;
        joined += result[i];
    }
    return joined;
}

// ---- the tree ---------------------------------------------------------------------------------

TUINavigation::TUINavigation(TUIManager* ui)
    : Tv8Object(ui ? ui->Session() : TSessionHandle()), _UI(ui) {}

// DetachFromManager comes first because nodes are counted and may be held elsewhere after the tree
// is gone. MakeWeak undoes the MakeStrong of Root and needs the object, so it runs before the
// reference is dropped.
TUINavigation::~TUINavigation() {
    _OrphansApp = nullptr;
    if (_Root) {
        _Root->DetachFromManager();
        Tv8ObjectHelper::MakeWeak(_Root.get());
        _Root = nullptr;
    }
}

TSessionHandle TUINavigation::Session() const {
    return _UI ? _UI->Session() : TSessionHandle();
}

IUINavigationEvents* TUINavigation::Reports() const {
    if (!_UI || !_UI->NavigationEventsEnabled()) return nullptr;
    return _UI->NavigationEvents();
}

IUINavigationEvents* TUINavigation::Sink() const {
    return _UI ? _UI->NavigationEvents() : nullptr;
}

// The text is dropped silently when there is no session or the session has no error callback, so
// callers need not check first.
void TUINavigation::Warn(const String& text) const {
    TSession* session = TSession::TryFrom(Session());
    Ref<TErrorCallback> channel = session ? session->GetErrorCallback() : nullptr;
    if (!channel) return;
    TErrorData error;
    error._kind = static_cast<std::int32_t>(TErrorKind::Warning);
    error._error = text;
    channel->Invoke(&error);
}

// Made once and reused by later rebuilds; the folder node around it is new each time.
Ref<TApplication> TUINavigation::OrphansApp() {
    if (!_OrphansApp) {
        _OrphansApp = Make<TApplication>(Session(), nullptr, nullptr);
        // A local label object, never stored: the user's rights on applications do not apply.
        _OrphansApp->SetDisableSecurity(true);
        _OrphansApp->SetValueByName(u"NAME", Variant(String(u"Orphans")));
        _OrphansApp->SetValueByName(u"LABEL", Variant(String(u"Orphans")));
    }
    return _OrphansApp;
}

Ref<TUINavigationNode> TUINavigation::Root() {
    if (_Root) return _Root;
    // Stored before the query runs. If Open throws or no record is found, later calls answer this
    // node without an application, and the query is not repeated until Clear has dropped it.
    _Root = Make<TUINavigationNode>(this, nullptr);
    Tv8ObjectHelper::MakeStrong(_Root.get());
    Ref<TApplications> list = Make<TApplications>(Session(), nullptr, false);
    list->GetCondition()->Where(u"PARENT", coIsNull, Variant(), false);
    list->Open();
    if (list->Count() == 0)
        throw Exception(u"Init (root) Application is missing. Client cannot be initializaed!");
    // Passing false is accepted here because the new node has no application yet; the refusal in
    // App needs one already bound.
    _Root->App(Ref<TApplication>(list->Get(0)), false);
    return _Root;
}

// The member is emptied before the old root is released, so LoadedRoot already answers none while
// the nodes go. Unlike Source, this sends the host no delete reports, and unlike the destructor it
// does not detach nodes that are still held elsewhere.
void TUINavigation::Clear() {
    if (!_Root) return;
    Ref<TUINavigationNode> root = std::move(_Root);
    Tv8ObjectHelper::MakeWeak(root.get());
}

void TUINavigation::Source(const Ref<TApplications>& list) {
    // Set before anything can fail, so after an exception below Source() already answers the new
    // list although the tree was not completed.
    _Source = list;
    // Runs while reports may still be on, so the host hears OnNodeDelete for each direct child of
    // the root. The nodes further down are not reported one by one.
    if (_Root && _Root->LoadedNodes()) _Root->LoadedNodes()->Clear();
    Ref<TUINavigationNode> root = Root();
    if (!list) {
        ReportTree(root.get(), Reports());
        return;
    }
    {
        // Reports are off while the nodes are made and appended (the orphans folder included),
        // and back on however it ends.
        struct TReportsOff {
            TUIManager* ui;
            explicit TReportsOff(TUIManager* m) : ui(m) {
                if (ui) ui->NavigationEventsEnabled(false);
            }
            ~TReportsOff() {
                if (ui) ui->NavigationEventsEnabled(true);
            }
        } off(_UI);
        // Kept free of the tree while it is being filled. It joins the root only at the end, if at
        // all; otherwise the folder is released when this block is left.
        Ref<TUINavigationNode> orphans = Make<TUINavigationNode>(this, nullptr);
        orphans->App(OrphansApp(), false);
        orphans->Icon(SessionIcon(Session(), u"folder"));
        // Holds every record's identifier before linking starts. Parentless records map to the
        // root node itself, so children of any of them end up directly below the root.
        std::map<String, Ref<TUINavigationNode>> byID;
        const std::int32_t count = list->Count();
        for (std::int32_t i = 0; i < count; ++i) {
            TApplication* app = list->Get(i);
            Ref<TUINavigationNode> node = root;
            if (!EmptyParent(app->GetValueByName(u"PARENT"))) {
                node = Make<TUINavigationNode>(this, nullptr);
                node->App(Ref<TApplication>(app), false);
            }
            // Thrown before the linking pass has started, so the root is then left without the new
            // nodes.
            if (!byID.emplace(app->GetID(), node).second)
                throw Exception(u"Duplicates not allowed");
        }
        // A second pass is needed because a child may stand before its parent in the list; by now
        // every possible parent has a node.
        for (std::int32_t i = 0; i < count; ++i) {
            TApplication* app = list->Get(i);
            const Variant parent = app->GetValueByName(u"PARENT");
            // These records are already stood for by the root, which must not be added below
            // anything.
            if (EmptyParent(parent)) continue;
            Ref<TUINavigationNode> node = byID[app->GetID()];
            auto found = byID.find(V2Str(parent));
            if (found == byID.end()) {
                orphans->Nodes()->Add(node);
                continue;
            }
            // Take A with PARENT B, and B with PARENT A, listed in that order. A goes under B, as
            // B is still free. For B the parent is A, which now lies below B, so B goes to the
            // orphans folder with A still under it.
            TUINavigationNode* parentNode = found->second.get();
            // Appending in list order, a parent that is the node itself or already lies below
            // it would make the node its own ancestor: such a record is an orphan.
            if (node->Contains(parentNode)) {
                Warn(u"The application " + app->GetName() +
                     u" is its own ancestor; it is shown under Orphans.");
                orphans->Nodes()->Add(node);
                continue;
            }
            // Points the record's PARENT lookup at the application the parent node shows. Directly
            // below the root that is the application loaded by Root(), not the record of this
            // list.
            if (TDataRecordLookupRelations* lookups = app->GetLookupInfos())
                if (TDataRecordLookupRelation* relation = lookups->Get(String(u"PARENT")))
                    relation->SetLookupRecord(parentNode->App());
            parentNode->Nodes()->Add(node);
        }
        // LoadedNodes is asked instead of Nodes so that no empty child list is made just for the
        // test. Being added last, the folder stands after the root's other children.
        if (IsAdministratorOf(Session()) && orphans->LoadedNodes() &&
            orphans->LoadedNodes()->Count() > 0)
            root->Nodes()->Add(orphans);
    }
    // The sink must be asked for here, after the block has ended: inside it reports are off and
    // Reports() answers null.
    ReportTree(root.get(), Reports());
}

// The node passed in is not reported, only what lies below it, so the host gets no OnNodeAdd for
// the root. The count is read again on each round, and the counted reference keeps the child alive
// while the host handles it.
void TUINavigation::ReportTree(TUINavigationNode* node, IUINavigationEvents* events) {
    if (!events || !node->LoadedNodes()) return;
    TUINavigationNodes* children = node->LoadedNodes();
    for (std::int32_t i = 0; i < children->Count(); ++i) {
        Ref<TUINavigationNode> child(children->Get(i));
        events->OnNodeAdd(child.get());
        ReportTree(child.get(), events);
    }
}

// The event goes out even when the pane is already visible; the test for a change is in
// Visible(bool). The flag is set first, so a host that reads it during the event sees the new
// value.
void TUINavigation::Show() {
    _Visible = true;
    if (IUISessionEvents* events = _UI ? _UI->SessionEvents() : nullptr)
        events->OnNavigationShow(true);
}

void TUINavigation::Hide() {
    _Visible = false;
    if (IUISessionEvents* events = _UI ? _UI->SessionEvents() : nullptr)
        events->OnNavigationShow(false);
}

void TUINavigation::Visible(bool value) {
    if (value == _Visible) return;
    if (value)
        Show();
    else
        Hide();
}

// The value is kept even while reports are off, but the host is then not told of it.
void TUINavigation::ShowSearchBox(bool value) {
    _ShowSearchBox = value;
    if (IUINavigationEvents* events = Reports()) events->OnShowSearchBox(this, value);
}

// The tree stores no focus of its own: both directions go to the host, so setting a focus without
// a sink is lost.
TUINavigationNode* TUINavigation::Focused() {
    IUINavigationEvents* events = Sink();
    return events ? events->OnGetFocused() : nullptr;
}

void TUINavigation::Focused(TUINavigationNode* node) {
    if (IUINavigationEvents* events = Sink()) events->OnSetFocused(node);
}

Ref<TUINavigationNode> TUINavigation::FindApp(const String& name) {
    return _Root ? _Root->FindApp(name) : nullptr;
}
Ref<TUINavigationNode> TUINavigation::FindApp(const TUINavigationNodePredicate& match) {
    return _Root ? _Root->FindApp(match) : nullptr;
}
TUINavigationNodeArray TUINavigation::FindApps(const String& name) {
    return _Root ? _Root->FindApps(name) : TUINavigationNodeArray();
}
TUINavigationNodeArray TUINavigation::FindApps(const TUINavigationNodePredicate& match) {
    return _Root ? _Root->FindApps(match) : TUINavigationNodeArray();
}
Ref<TUINavigationNode> TUINavigation::FindFile(const String& path) {
    return _Root ? _Root->FindFile(path) : nullptr;
}

void TUINavigation::RecordStart(const String& name) {
    // The dot is part of the test: "System.Users" is skipped, while "Systematic" is recorded.
    if (name.rfind(u"System.", 0) == 0) return;
    Ref<ISettingsStorage> store = _UI ? _UI->LocalSettings() : nullptr;
    if (!store) return;
    const String stored = V2Str(store->ValueDefault(kRecentAppsKey, Variant(String())));
    store->SetValue(kRecentAppsKey, Variant(RecentAppsAfterStart(stored, name)));
}

// ---- nodes -------------------------------------------------------------------------------------

TUINavigationNode::TUINavigationNode(TUINavigation* navigation, TUINavigationNodes* owner)
    : Tv8Object(navigation ? navigation->Session() : TSessionHandle()),
      _Navigation(navigation ? navigation->WeakSelf() : TWeakRef<Tv8Object>()),
      _Owner(owner) {}

// The child list is counted and may outlive its node. Without clearing its back link, its Parent()
// and the ancestor test in Add would follow a pointer to a destroyed node.
TUINavigationNode::~TUINavigationNode() {
    _ClickHandler = nullptr;
    _DblClickHandler = nullptr;
    _ContextMenuHandler = nullptr;
    if (_Nodes) {
        _Nodes->_ParentNode = nullptr;
        _Nodes = nullptr;
    }
    _App = nullptr;
    _File = nullptr;
}

TUINavigation* TUINavigationNode::Navigation() const {
    return NavigationOf(_Navigation);
}

IUINavigationEvents* TUINavigationNode::Reports() const {
    TUINavigation* navigation = Navigation();
    return navigation ? navigation->Reports() : nullptr;
}

void TUINavigationNode::Updated() {
    if (IUINavigationEvents* events = Reports()) events->OnNodeUpdate(this);
}

void TUINavigationNode::App(const Ref<TApplication>& app, bool force) {
    // IsRoot is true for any node without a list, so a free node that already shows an application
    // refuses a change too. Force gets past this.
    if (!force && _App && IsRoot()) throw Exception(u"Cannot change the Root Application!");
    _File = nullptr;
    _App = app;
    _Text.clear();
    _Icon = _StateIcon = _OverlayIcon = nullptr;
    // Unbinding stops here: caption and icons are already cleared, and the host gets no update.
    if (!_App) return;
    _Text = _App->GetLabel();
    _Icon = _App->GetIcon();
    Updated();
}

void TUINavigationNode::File(const Ref<TRecord>& file) {
    _File = file;
    if (!_File) return;
    const String name = V2Str(_File->GetValueByName(u"NAME"));
    // The caption is the part after the last slash: "lib/util/a.js" shows as "a.js".
    const std::size_t slash = name.rfind(u'/');
    _Text = slash == String::npos ? name : name.substr(slash + 1);
    // The documents layer, above this one, reads the file's icon.
    _Icon = DocumentFileIcon(_File.get());
    _StateIcon = _OverlayIcon = nullptr;
    Updated();
}

// Needs the application as well as the file, since the path comes from the application's
// documents; with either missing the result is empty.
String TUINavigationNode::FilePath() const {
    if (!_File || !_App) return String();
    TDocumentFilesBase* files = _App->Files();
    return files ? files->LocalPath(_File.get()) : String();
}

// An unchanged value sends no update to the host. The three icon setters below follow the same
// rule.
void TUINavigationNode::Text(const String& text) {
    if (text == _Text) return;
    _Text = text;
    Updated();
}

void TUINavigationNode::Icon(const Ref<IIcon>& icon) {
    if (icon == _Icon) return;
    _Icon = icon;
    Updated();
}

void TUINavigationNode::StateIcon(const Ref<IIcon>& icon) {
    if (icon == _StateIcon) return;
    _StateIcon = icon;
    Updated();
}

void TUINavigationNode::OverlayIcon(const Ref<IIcon>& icon) {
    if (icon == _OverlayIcon) return;
    _OverlayIcon = icon;
    Updated();
}

Ref<TUINavigationNodes> TUINavigationNode::Nodes() {
    if (!_Nodes) _Nodes = Make<TUINavigationNodes>(Navigation(), this);
    return _Nodes;
}

// The way up goes through the list that holds the node, so a node in a list without a node of its
// own has no parent either.
TUINavigationNode* TUINavigationNode::Parent() const {
    return _Owner ? _Owner->Parent() : nullptr;
}

// Walks up from the argument instead of searching down, so the cost is the depth of the tree. With
// B below A, A contains B but B does not contain A; a null argument gives false.
bool TUINavigationNode::Contains(const TUINavigationNode* node) const {
    for (const TUINavigationNode* n = node; n; n = n->Parent())
        if (n == this) return true;
    return false;
}

// The node keeps no expanded state. This is a request to the host, and with report false nothing
// happens at all.
void TUINavigationNode::Expand(bool recursive, bool report) {
    if (!report) return;
    if (IUINavigationEvents* events = Reports()) events->OnNodeExpand(this, true, recursive);
}

void TUINavigationNode::Collapse(bool recursive, bool report) {
    if (!report) return;
    if (IUINavigationEvents* events = Reports()) events->OnNodeExpand(this, false, recursive);
}

// The answer comes from the host through Reports(), so it is false while reports are off, whatever
// the host shows.
bool TUINavigationNode::Expanded() {
    IUINavigationEvents* events = Reports();
    return events ? events->OnGetNodeExpanded(this) : false;
}

void TUINavigationNode::Focus() {
    if (TUINavigation* navigation = Navigation()) navigation->Focused(this);
}

bool TUINavigationNode::Focused() {
    TUINavigation* navigation = Navigation();
    return navigation && navigation->Focused() == this;
}

namespace {

Variant Install(Ref<Tv8Callable>& slot, const Variant& handler) {
    // Taken before the slot is overwritten, because that assignment may release the old handler.
    Variant previous = slot ? slot->AsVariant() : Variant();
    slot = Ref<Tv8Callable>(TTypeHelper::VariantAsObject<Tv8Callable>(handler));
    return previous;
}

}  // namespace

Variant TUINavigationNode::Click(const Variant& handler) {
    return Install(_ClickHandler, handler);
}
Variant TUINavigationNode::DblClick(const Variant& handler) {
    return Install(_DblClickHandler, handler);
}
Variant TUINavigationNode::ContextMenu(const Variant& handler) {
    return Install(_ContextMenuHandler, handler);
}

namespace {

// The handler's answer, as an emitter calls its listener for the script below; empty after a
// throw, which is on its way to that script.
Variant EmitTo(const Ref<Tv8Callable>& handler, TUINavigationNode* node) {
    Variant answer;
    if (handler->CallAsListener(node, Tv8Callable::TListenerThrow::toCaller, &answer) !=
        Tv8Callable::TListenerCall::returned)
        return Variant();
    return answer;
}

}  // namespace

// The handler is passed as a counted copy. It may install another handler on this node while it
// runs, which would otherwise release the function being called.
Variant TUINavigationNode::Click() {
    if (!_ClickHandler) return Variant();
    return EmitTo(Ref<Tv8Callable>(_ClickHandler), this);
}

TCommands TUINavigationNode::ContextMenu() {
    if (_ContextMenuHandler) {
        // A counted copy for the same reason as in Click: the handler may replace itself during
        // the call.
        Ref<Tv8Callable> handler = _ContextMenuHandler;
        const Variant value = handler->CallAsFunction<Variant>(this);
        // The commands are needed at once as the return value, so an answer that arrives later
        // cannot be used.
        if (TTypeHelper::VariantIsObject<Tv8Promise>(value))
            throw Exception(u"Context menu handler cannot return a promise.");
        // The session is the application's when one is bound, else the tree's, else an empty
        // handle for a detached node.
        return TCommand::FromArray(_App           ? _App->Session()
                                   : Navigation() ? Navigation()->Session()
                                                  : TSessionHandle(),
                                   nullptr, value);
    }
    if (_App) return _App->Commands();
    return {};
}

// An installed handler replaces the launcher completely: whatever it answers, and also when it
// throws, Launch is not called.
Variant TUINavigationNode::DblClick() {
    if (_DblClickHandler) return EmitTo(Ref<Tv8Callable>(_DblClickHandler), this);
    if (_App) Launch();
    return Variant();
}

// Needs a bound application, which DblClick checks. Every condition that is not met ends the
// launch quietly, without an exception.
void TUINavigationNode::Launch() {
    // Keeps the application alive to the end of the method even if the node is bound to another
    // one meanwhile.
    Ref<TApplication> app = _App;
    const String type = app->GetTypeCode();
    if (type != u"A" && type != u"C" && type != u"W") return;
    TRecord* module = app->Main();
    // The page is looked up only when there is no main module, so a module wins where both exist.
    TRecord* page = module ? nullptr : app->MainHtml();
    if (!module && !page) return;
    TSession* session = TSession::TryFrom(app->Session());
    if (!session) return;
    // Puts this very object into the session's cache under its name before the script is
    // evaluated. A cache of another type is left alone.
    if (auto* cache = dynamic_cast<TApplicationCache*>(session->GetApplicationCache()))
        cache->Get(app->GetName()).Application = app;
    TDocumentFilesBase* files = app->Files();
    const String folder = FolderOf(files ? files->LocalPath(module ? module : page) : String());
    const String name = app->GetName();
    if (module) {
        String code;
        // The name check inside throws EClientError; it is caught here and shown as a warning, so
        // the double-click itself does not fail.
        try {
            code = NavigationModuleLaunchText(name);
        } catch (const EClientError& e) {
            // A name that cannot go into script text launches nothing.
            app->Warning(e.Message(), 0);
            return;
        }
        // The callback runs later, when the tree may be gone. It therefore holds a weak link and
        // its own copy of the name, not this node.
        TWeakRef<Tv8Object> tree = Navigation() ? Navigation()->WeakSelf() : TWeakRef<Tv8Object>();
        session->JSEval<bool>(TPathHelper::SmartCombine(folder, u"__app.run.js"), code,
                              Make<TSuccessCallback<bool>>([tree, name](bool started) {
                                  // False means that the class was not found or has no run method,
                                  // so such an attempt does not reach the recent list.
                                  if (!started) return;
                                  if (TUINavigation* navigation = NavigationOf(tree))
                                      navigation->RecordStart(name);
                              }),
                              Make<TErrorCallback>([](TErrorData*) {}));
        return;
    }
    // The result of the page script is ignored, and no start is recorded on this path.
    session->JSEval<Variant>(TPathHelper::SmartCombine(folder, u"__app.run.js"),
                             NavigationPageLaunchText(name, app->GetLabel()),
                             Make<TSuccessCallback<Variant>>([](Variant) {}),
                             Make<TErrorCallback>([](TErrorData*) {}));
}

// Tests a node before its children, so the topmost match of a branch comes first. Without `all`,
// found must be empty on entry, because any entry in it counts as a hit and ends the walk.
void TUINavigationNode::Visit(const TUINavigationNodePredicate& match, bool all,
                              TUINavigationNodeArray& found) {
    if (match(this)) {
        found.emplace_back(this);
        if (!all) return;
    }
    if (!_Nodes) return;
    // Keeps the child list alive during the walk, whatever the predicate does to the node.
    Ref<TUINavigationNodes> children = _Nodes;
    for (std::int32_t i = 0; i < children->Count(); ++i) {
        children->Get(i)->Visit(match, all, found);
        if (!all && !found.empty()) return;
    }
}

Ref<TUINavigationNode> TUINavigationNode::FindApp(const TUINavigationNodePredicate& match) {
    TUINavigationNodeArray found;
    Visit(match, false, found);
    return found.empty() ? nullptr : found.front();
}

TUINavigationNodeArray TUINavigationNode::FindApps(const TUINavigationNodePredicate& match) {
    TUINavigationNodeArray found;
    Visit(match, true, found);
    return found;
}

namespace {

// The name is captured by copy because the predicate outlives this call. A node that shows a file
// is bound to its application as well, so it matches by that application's name too.
TUINavigationNodePredicate ByName(const String& name) {
    return [name](TUINavigationNode* n) { return n->App() && n->App()->GetName() == name; };
}

}  // namespace

Ref<TUINavigationNode> TUINavigationNode::FindApp(const String& name) {
    return FindApp(ByName(name));
}

TUINavigationNodeArray TUINavigationNode::FindApps(const String& name) {
    return FindApps(ByName(name));
}

// Compares the record object itself, not its contents. A null argument matches nothing, since
// nodes without a file are excluded first.
Ref<TUINavigationNode> TUINavigationNode::FindFile(const TRecord* file) {
    return FindApp([file](TUINavigationNode* n) { return n->File() && n->File() == file; });
}

Ref<TUINavigationNode> TUINavigationNode::FindFile(const String& path) {
    if (!Navigation()) return nullptr;
    // Capturing the path by reference is enough here, as the search ends before this method
    // returns.
    return FindApp([&path](TUINavigationNode* n) { return n->File() && n->FilePath() == path; });
}

// Pass the path without a slash at the end: "cache/Shop" matches a file of exactly that path or an
// application whose folder is "cache/Shop/". A detached node finds nothing.
Ref<TUINavigationNode> TUINavigationNode::FindPath(const String& path) {
    if (!Navigation()) return nullptr;
    const String folder = path + u"/";
    return FindApp([&](TUINavigationNode* n) {
        if (n->File() && n->FilePath() == path) return true;
        if (!n->App()) return false;
        try {
            return n->App()->CacheDir() == folder;
        } catch (const Exception&) {
            return false;  // a name that makes no folder matches no path
        }
    });
}

bool TUINavigationNode::IsChildOf(const String& name) const {
    for (const TUINavigationNode* n = Parent(); n; n = n->Parent())
        if (n->App() && n->App()->GetName() == name) return true;
    return false;
}

void TUINavigationNode::Delete() {
    // Removing the node from its list may drop the last other reference, so this one keeps it
    // alive until the method ends.
    Ref<TUINavigationNode> self(this);
    if (_File && _App) {
        // Checked before anything is changed, so a refusal leaves file and node as they were.
        if (_File.get() == _App->Main()) throw Exception(u"Cannot delete app's index.(m)js file!");
        _File->Delete();
    } else if (_App && !_File) {
        _App->Delete();
    }
    // Reached only when the deletion above did not throw, so a failed deletion keeps the node in
    // the tree. A node without an application is just removed.
    Remove();
}

void TUINavigationNode::Remove() {
    if (_Owner) _Owner->Delete(this);
}

// Clears the link in the node, in its child list and in everything below. After that these nodes
// send no reports, and their path searches answer nothing.
void TUINavigationNode::DetachFromManager() {
    _Navigation = TWeakRef<Tv8Object>();
    if (!_Nodes) return;
    _Nodes->_Navigation = TWeakRef<Tv8Object>();
    for (const Ref<TUINavigationNode>& child : _Nodes->_Nodes) child->DetachFromManager();
}

// ---- child lists -------------------------------------------------------------------------------

TUINavigationNodes::TUINavigationNodes(TUINavigation* navigation, TUINavigationNode* parent)
    : Tv8Object(navigation ? navigation->Session() : TSessionHandle()),
      _Navigation(navigation ? navigation->WeakSelf() : TWeakRef<Tv8Object>()),
      _ParentNode(parent) {}

TUINavigationNodes::~TUINavigationNodes() {
    // The nodes are moved out first, so the list is already empty while they are released. Unlike
    // Clear, this sends no delete reports.
    std::vector<Ref<TUINavigationNode>> nodes = std::move(_Nodes);
    for (const Ref<TUINavigationNode>& node : nodes) {
        node->_Owner = nullptr;
        Tv8ObjectHelper::MakeWeak(node.get());
    }
}

TUINavigation* TUINavigationNodes::Navigation() const {
    return NavigationOf(_Navigation);
}

TUINavigationNode* TUINavigationNodes::Get(std::int32_t index) const {
    return index >= 0 && index < Count() ? _Nodes[static_cast<std::size_t>(index)].get() : nullptr;
}

Ref<TUINavigationNode> TUINavigationNodes::Add(const Ref<TApplication>& app,
                                               const Ref<TRecord>& file) {
    // Made free and appended once bound, so the list reports it after the binding.
    Ref<TUINavigationNode> node = Make<TUINavigationNode>(Navigation(), nullptr);
    // The order matters: App drops the file, so File must come second. With no file the second
    // call leaves the application's caption and icon in place.
    node->App(app, false);
    node->File(file);
    Add(node);
    return node;
}

void TUINavigationNodes::Add(const Ref<TUINavigationNode>& node) {
    if (!node) return;
    // Tested before the node leaves its old list, so a refused node stays where it was.
    if (_ParentNode && node->Contains(_ParentNode))
        throw Exception(u"A navigation node cannot be added below itself.");
    // The old list reports the removal, so a host sees a move as OnNodeDelete followed by
    // OnNodeAdd. Delete also clears the owner, which the next test relies on.
    if (node->_Owner && node->_Owner != this) node->_Owner->Delete(node.get());
    // A node already in this list keeps its position and is not entered twice.
    if (node->_Owner == this) return;
    node->_Owner = this;
    _Nodes.push_back(node);
    // Paired with the MakeWeak in Removed and in the list's destructor: a node is strong while a
    // list holds it.
    Tv8ObjectHelper::MakeStrong(node.get());
    TUINavigation* navigation = Navigation();
    if (IUINavigationEvents* events = navigation ? navigation->Reports() : nullptr)
        events->OnNodeAdd(node.get());
}

// When this list has no node, or its node shows no application, PARENT stays untouched and a node
// is simply added.
Ref<TUINavigationNode> TUINavigationNodes::AddApplication(const Ref<TApplication>& app) {
    if (TApplication* parentApp = _ParentNode ? _ParentNode->App() : nullptr) {
        const Variant current = app->GetValueByName(u"PARENT");
        if (!VarIsNullOrClearOrEmpty(current)) {
            TUINavigation* tree = Navigation();
            if (Ref<TUINavigationNode> old = tree ? tree->FindApp(app->GetName()) : nullptr) {
                // Unbinding must come before Delete, which would otherwise delete the
                // application's record along with the node. Force is passed so that a node without
                // a list does not refuse.
                old->App(nullptr, true);
                old->Delete();
            }
        }
        if (V2Str(current) != parentApp->GetID()) {
            // Read before PARENT is written, so that it tells the state in which the caller left
            // the record. A caller that is editing saves the change itself.
            const bool editing = app->IsEditing();
            app->SetValueByName(u"PARENT", Variant(parentApp->GetID()));
            if (!editing) app->Save();
        }
    }
    return Add(app, nullptr);
}

void TUINavigationNodes::Delete(TUINavigationNode* node) {
    for (auto it = _Nodes.begin(); it != _Nodes.end(); ++it) {
        if (it->get() != node) continue;
        // Moved into a local reference before the erase, so the node is still alive for Removed.
        // The method then returns at once, as the erase has made the iterator invalid.
        Ref<TUINavigationNode> removed = std::move(*it);
        _Nodes.erase(it);
        Removed(removed);
        return;
    }
}

// Expects the node to be out of the vector already and held by the caller. The owner is cleared
// before the report, so the host sees a free node without a parent.
void TUINavigationNodes::Removed(const Ref<TUINavigationNode>& node) {
    node->_Owner = nullptr;
    Tv8ObjectHelper::MakeWeak(node.get());
    TUINavigation* navigation = Navigation();
    if (IUINavigationEvents* events = navigation ? navigation->Reports() : nullptr)
        events->OnNodeDelete(node.get());
}

// Takes the nodes out one at a time, so at each report the list already lacks the node being
// reported. Their own children stay attached to them.
void TUINavigationNodes::Clear() {
    while (!_Nodes.empty()) {
        Ref<TUINavigationNode> removed = std::move(_Nodes.front());
        _Nodes.erase(_Nodes.begin());
        Removed(removed);
    }
}

}  // namespace qz
