/*
 * Implements the script-visible view tree and mirrors it to a graphical host through the
 * IUIViewEvents sink. Setters keep the script's value where the view stores one and then tell the
 * host, while many getters ask the host, so each path has an answer for a missing sink. Events
 * climb from a view through its parents, and all but keys go on to the application, with one
 * TUIViewFiring describing who fired them and where a handler's exception goes. Parents hold their
 * children strongly, while the links to parent, application and UI manager are weak and must be
 * checked on use. DoOnDestroy is the single release path, shared by closing, ReleaseUI and the
 * destructor.
 */
#include "Client/Applications/UIView.h"

#include <algorithm>
#include <memory>

#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Applications/UIManager.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIView, Tv8Object);
QZ_DEFINE_CLASSINFO(TUITopmostView, TUIView);
QZ_DEFINE_CLASSINFO(TUIViewFont, TUIFont);
QZ_DEFINE_CLASSINFO(TUIViewFontStyle, TUIFontStyle);
QZ_DEFINE_CLASSINFO(TUIViewMargins, TUIMargins);

namespace {

// The text NoSink reports when an operation needs a host and none is attached.
constexpr char16_t kNoSink[] = u"View events are not set!";

// These names are the keys of _events: SetHandler stores under them and Bubble looks them up.
// Close, BubbleKey and ContextMenu spell theirs as literals, so a name changed here must be
// changed there too.
const char16_t* EventName(TUIViewEvent event) {
    switch (event) {
        case TUIViewEvent::click:
            return u"click";
        case TUIViewEvent::doubleClick:
            return u"doubleClick";
        case TUIViewEvent::contextMenu:
            return u"contextMenu";
        case TUIViewEvent::keyDown:
            return u"keyDown";
        case TUIViewEvent::close:
            return u"close";
        case TUIViewEvent::activate:
            return u"activate";
    }
    return u"";
}

// Null when the session is gone, has no cache, or has one of another class; callers test the one
// pointer for all three cases.
TApplicationCache* CacheOf(const TSessionHandle& session) {
    TSession* s = TSession::TryFrom(session);
    return s ? dynamic_cast<TApplicationCache*>(s->GetApplicationCache()) : nullptr;
}

// Gives a raw pointer that owns nothing; the constructor turns it into a weak reference at once.
TUIManager* ManagerOf(const TSessionHandle& session) {
    TSession* s = TSession::TryFrom(session);
    return s ? dynamic_cast<TUIManager*>(s->GetUIManager().get()) : nullptr;
}

// Decides where a handler's exception goes: back to the calling script, into the promise's
// rejection, or out by way of the loop when the program fired the event.
Tv8Callable::TListenerThrow RoadOf(const TUIViewFiring& firing) {
    switch (firing.by) {
        case TUIViewFiring::TBy::script:
            return Tv8Callable::TListenerThrow::toCaller;
        case TUIViewFiring::TBy::promise:
            return Tv8Callable::TListenerThrow::rejects;
        case TUIViewFiring::TBy::program:
            break;
    }
    return Tv8Callable::TListenerThrow::fromLoop;
}

// Calls `handler` with `self` as `this` as an emitter calls its listener (see FireEvent); false
// when it threw. `onAnswer` is called at once with a plain answer, and with a promise's once it
// settles, from the loop.
bool CallHandler(Tv8Context* context, Tv8Object* self, Tv8Callable* handler,
                 const TVariantArray& params, const TUIViewFiring& firing,
                 std::function<void(const Variant&)> onAnswer) {
    Variant answer;
    if (handler->CallAsListener(self, RoadOf(firing), &answer, firing.rejects, params) !=
        Tv8Callable::TListenerCall::returned)
        return false;
    // A plain answer is delivered before this function returns, so `onAnswer` may run inside the
    // caller's own stack frame. Close and Bubble rely on that to tell an immediate answer from a
    // late one.
    if (!TTypeHelper::VariantIsObject<Tv8Promise>(answer)) {
        if (onAnswer) onAnswer(answer);
        return true;
    }
    // The promise was chained inside the call (it fulfils, with undefined where the handler's
    // rejected), so nothing is lost to a tick before the wait below. The function that waits is
    // made only for a promise: a plain answer runs no script of ours inside the script's call.
    const Variant wait =
        Make<Tv8Eval<Variant>>(context)->Run(u"__answer.js", u"(answer) => answer");
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(wait);
    if (!function) throw Exception(u"Cannot wait for the handler's promise");
    // The object must outlive the wait, since the script may drop its last reference before the
    // promise settles.
    Ref<Tv8Object> hold(self);
    auto settled = Make<TSuccessCallback<Variant>>([hold, onAnswer](Variant value) {
        if (onAnswer) onAnswer(value);
    });
    // The function returns the promise it is given, and `settled` receives the value once it
    // fulfils. No error callback is needed because the chained promise does not reject. The result
    // is true although the answer is still to come.
    Make<Tv8Eval<Variant>>(context)->FunctionCall(nullptr, function, answer, settled, nullptr);
    return true;
}

// The text a program's firing hands its error callback when a handler threw; the exception
// itself went to the script's listeners or failed the run.
String ThrewText(const String& name) {
    // For "click" this gives: The "click" handler threw.
    return u"The \"" + name + u"\" handler threw";
}

}  // namespace

TUIView::TUIView(Tv8Context* context, Handle instance, const String& library, const String& cls,
                 const String& jsClass, TApplication* app, TUIView* parent, bool topMost,
                 bool visible)
    : Tv8Object(context, instance) {
    // Must come first, as `app` is dereferenced on the next line.
    QZ_ASSERT(app, u"UIView object cannot be created without Application parameter!");
    _app = app->WeakSelf();
    // Weak, because the parent holds this view strongly in _children; a strong link back would
    // keep both alive for good.
    _parent = parent ? parent->WeakSelf() : TWeakRef<Tv8Object>();
    _topMost = topMost;
    _visible = visible;
    _view_implementation_library = library;
    _view_implementation_class = cls;
    _view_js_class = jsClass;
    _app_cache_register = topMost;
    if (TUIManager* ui = ManagerOf(app->Session())) _UI = ui->WeakSelf();
    if (topMost) {
        // Entered here and taken out again in DoOnDestroy, so the list must not be left holding a
        // released view.
        app->TopmostViews().push_back(this);
        // An instance made by a script without a NAME has no cache entry to join.
        TApplicationCache* cache = app->GetName().empty() ? nullptr : CacheOf(app->Session());
        TApplicationCacheEntry* entry = cache ? &cache->Get(app->GetName()) : nullptr;
        // Without an entry nothing was added to the cache, so the flag is cleared to keep
        // DoOnDestroy from removing an instance that was not registered.
        if (!entry) _app_cache_register = false;
        if (entry) entry->AddInstance(Ref<TApplication>(app));
        _caption = app->GetLabel();
        // An application instance without a label of its own borrows the one of the application
        // kept in the cache entry.
        if (_caption.empty() && entry && entry->Application)
            _caption = entry->Application->GetLabel();
    }
    // From here on the parent keeps this view alive.
    if (parent) parent->_children.emplace_back(this);
    // Comes last so that the host sees a view with its fields set and its place in the tree taken.
    // The _view_implementation passed here is what DoOnDestroy later hands back to OnDestroy.
    if (IUIViewEvents* events = Sink()) events->OnCreate(this, _view_implementation);
}

TUIView::~TUIView() {
    // Does nothing for a view already closed. The `true` holds back the "dispose" event, since
    // FireEvent would take a new reference to an object whose destruction has begun.
    DoOnDestroy(true);
    _font = nullptr;
    _margins = nullptr;
}

// Null once the application is gone or DoOnDestroy has dropped the link, so callers must test it.
TApplication* TUIView::App() const {
    return static_cast<TApplication*>(_app.TryGet());
}

TSessionHandle TUIView::Session() const {
    TApplication* app = App();
    return app ? app->Session() : TSessionHandle();
}

// Looked up on every use instead of being stored, so a manager that has gone away shows as a null
// sink and not as a dangling pointer.
IUIViewEvents* TUIView::Sink() const {
    auto* ui = static_cast<TUIManager*>(_UI.TryGet());
    return ui ? ui->ViewEvents() : nullptr;
}

void TUIView::Info(const String& text, std::int32_t frames) {
    // Messages from a view without an application are dropped silently, here and in the two
    // methods below.
    if (TApplication* app = App()) app->Info(text, frames);
}
void TUIView::Warning(const String& text, std::int32_t frames) {
    if (TApplication* app = App()) app->Warning(text, frames);
}
void TUIView::Error(const String& text, std::int32_t frames) {
    if (TApplication* app = App()) app->Error(text, frames);
}

// Reports the missing host through the application. SetSize and SetBounds still store their values
// afterwards, so the script can read them back.
void TUIView::NoSink() {
    Error(kNoSink, 5);
}

// ---- release -----------------------------------------------------------------------------------

void TUIView::DoOnDestroy(bool dying, const TUIViewFiring& firing) {
    // Once: a view closed and later destroyed leaves its application and the cache only once.
    if (_released) return;
    // Set before any host or script code runs: a handler or host call that closes this view again
    // then stops at the test above.
    _released = true;
    _destroying = true;
    IUIViewEvents* events = Sink();
    if (events) {
        // The view is hidden first, then the host is warned, and both happen while the children
        // are still in place.
        events->OnSetVisible(this, false);
        if (_view_implementation) events->OnDestroying(this, _view_implementation.get());
    }
    // Children go last to first, and before this view's own OnDestroy, so the host loses the inner
    // elements ahead of the one that contains them.
    for (auto it = _children.rbegin(); it != _children.rend(); ++it) (*it)->DoOnDestroy(dying);
    TApplication* app = App();
    // A view without a parent is the kind kept in the application's list; a child is held by its
    // parent instead.
    if (!Parent() && app) {
        auto& views = app->TopmostViews();
        views.erase(std::remove(views.begin(), views.end(), this), views.end());
    }
    if (_app_cache_register) {
        // Cleared before the call so that the instance is removed from the cache entry no more
        // than once.
        _app_cache_register = false;
        if (app)
            if (TApplicationCache* cache = CacheOf(app->Session()))
                cache->Get(app->GetName()).RemoveInstance(app);
    }
    if (events && _view_implementation) {
        // The "dispose" handler has to run here, while the host's object, the application link and
        // _events are all still present; the lines below take each of them away.
        if (!dying && EventExists(u"dispose")) FireEvent(u"dispose", {}, firing, nullptr);
        // Moving the reference out empties the member before OnDestroy runs, so HWND already
        // reports no window, while the local keeps the object alive until the host is done with
        // it.
        Ref<IInterface> implementation = std::move(_view_implementation);
        events->OnDestroy(this, implementation.get());
    }
    // Dropping the handlers releases the script functions this view held.
    _events.clear();
    _app = TWeakRef<Tv8Object>();
}

void TUIView::ReleaseUI() {
    DoOnDestroy();
    // Cleared after the release above, which walks this same list.
    _children.clear();
}

void TUIView::CloseInternal(const Variant& result, const TUIViewFiring& firing) {
    bool mayClose = true;
    // The host can veto by setting mayClose to false; the view then keeps its children, handlers
    // and application.
    if (IUIViewEvents* events = Sink()) events->OnClose(this, result, mayClose);
    if (!mayClose) return;
    // A view closed a second time keeps the result of its first close.
    if (!_released) _closeResult = result;
    DoOnDestroy(false, firing);
    _children.clear();
}

// Returns false when there is no "close" handler and the matter is settled before returning, true
// when the decision was given to the handler. If the handler throws, neither callback runs and the
// view is not closed.
bool TUIView::Close(const Variant& result, std::function<void(const Variant&)> onClosed,
                    std::function<void()> onKept, const TUIViewFiring& firing) {
    if (!EventExists(u"close")) {
        CloseInternal(result, firing);
        if (onClosed) onClosed(result);
        return false;
    }
    // Closing can drop the last outside reference, and a promise's answer can come much later; the
    // captured reference covers both.
    Ref<TUIView> self(this);
    // An answer given at once goes on inside the same firing; a promise's comes from the loop.
    auto inCall = std::make_shared<bool>(true);
    FireEvent(u"close", {result}, firing,
              [self, result, onClosed, onKept, inCall, firing](const Variant& answer) {
                  // Just an answer that VarIsBool accepts and that reads as false keeps the view
                  // open. A handler that answers with something else lets it close.
                  if (VarIsBool(answer, true) && !V2Bool(answer, true)) {
                      if (onKept) onKept();
                      return;
                  }
                  // A late answer no longer has the original caller above it to receive an
                  // exception, so the rest of the close counts as fired by the program.
                  self->CloseInternal(result, *inCall ? firing : TUIViewFiring::Program());
                  if (onClosed) onClosed(result);
              });
    *inCall = false;
    return true;
}

// ---- layout ------------------------------------------------------------------------------------

std::int32_t TUIView::ParentWidth() {
    // A view without a parent passes null to the host. With no host the size is 0, and percentages
    // of it come to 0 as well.
    IUIViewEvents* events = Sink();
    return events ? events->OnGetWidth(Parent()) : 0;
}

std::int32_t TUIView::ParentHeight() {
    IUIViewEvents* events = Sink();
    return events ? events->OnGetHeight(Parent()) : 0;
}

std::int32_t TUIView::CharWidth() {
    // -1 means not yet known. The host is asked until it has given a width, which is then kept;
    // without a host the caller gets -1 and the next call tries again.
    if (_charWidth == -1)
        if (IUIViewEvents* events = Sink()) _charWidth = events->OnGetCharWidth(this);
    return _charWidth;
}

std::int32_t TUIView::CharHeight() {
    if (_charHeight == -1)
        if (IUIViewEvents* events = Sink()) _charHeight = events->OnGetCharHeight(this);
    return _charHeight;
}

// Shared by the four size setters. The value is stored in its own unit and the pixels are sent:
// "25%" in a parent 640 wide sends 160, and the size still reads back as "25%".
void TUIView::SetSize(TUISize& size, const Variant& value, bool horizontal,
                      void (IUIViewEvents::*send)(TUIView*, std::int32_t)) {
    IUIViewEvents* events = Sink();
    if (!events) NoSink();
    // Throws for an invalid value, before the host has been told anything.
    size.Set(value);
    // Without a host there is no parent size to resolve against, so the stored value is all that
    // changes.
    if (!events) return;
    // The parent is asked before the character size, in this order.
    const std::int32_t parent = horizontal ? ParentWidth() : ParentHeight();
    const std::int32_t character = horizontal ? CharWidth() : CharHeight();
    const std::int32_t pixels = size.Get(parent, character);
    (events->*send)(this, pixels);
}

// A size that was set comes back in the unit it was given in. The host is asked when nothing is
// stored, and the answer is null when there is no host either.
Variant TUIView::GetSize(const TUISize& size, std::int32_t (IUIViewEvents::*ask)(TUIView*)) {
    const Variant stored = size.Get();
    if (!stored.IsNull() && !stored.IsEmpty()) return stored;
    IUIViewEvents* events = Sink();
    return events ? Variant((events->*ask)(this)) : Variant::Null();
}

// The flag picks the axis: left and width are measured against the parent's width and the
// character width, top and height against the two heights.
void TUIView::SetLeft(const Variant& v) {
    SetSize(_left, v, true, &IUIViewEvents::OnSetLeft);
}
void TUIView::SetTop(const Variant& v) {
    SetSize(_top, v, false, &IUIViewEvents::OnSetTop);
}
void TUIView::SetWidth(const Variant& v) {
    SetSize(_width, v, true, &IUIViewEvents::OnSetWidth);
}
void TUIView::SetHeight(const Variant& v) {
    SetSize(_height, v, false, &IUIViewEvents::OnSetHeight);
}
Variant TUIView::GetLeft() {
    return GetSize(_left, &IUIViewEvents::OnGetLeft);
}
Variant TUIView::GetTop() {
    return GetSize(_top, &IUIViewEvents::OnGetTop);
}
Variant TUIView::GetWidth() {
    return GetSize(_width, &IUIViewEvents::OnGetWidth);
}
Variant TUIView::GetHeight() {
    return GetSize(_height, &IUIViewEvents::OnGetHeight);
}

TUIBounds TUIView::GetBounds() {
    IUIViewEvents* events = Sink();
    if (!events) {
        NoSink();
        // Value-initialised bounds stand in when there is no host to ask.
        return TUIBounds{};
    }
    return events->OnGetBounds(this);
}

void TUIView::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                        std::int32_t height) {
    IUIViewEvents* events = Sink();
    if (!events) NoSink();
    // Plain numbers are pixels, so this discards percentages or character counts set earlier, and
    // a later Resize of the parent no longer rescales the view.
    _left.Set(Variant(left));
    _top.Set(Variant(top));
    _width.Set(Variant(width));
    _height.Set(Variant(height));
    if (!events) return;
    const std::int32_t parentWidth = ParentWidth(), parentHeight = ParentHeight();
    const std::int32_t charWidth = CharWidth(), charHeight = CharHeight();
    const std::int32_t l = _left.Get(parentWidth, charWidth);
    const std::int32_t t = _top.Get(parentHeight, charHeight);
    const std::int32_t w = _width.Get(parentWidth, charWidth);
    const std::int32_t h = _height.Get(parentHeight, charHeight);
    // One call carries all four values, so the host can move and size the element in a single
    // step. As pixel sizes they come out of Get unchanged.
    events->OnSetBounds(this, l, t, w, h);
}

std::int32_t TUIView::GetAlign() {
    IUIViewEvents* events = Sink();
    return events ? events->OnGetAlign(this) : alNone;
}

void TUIView::SetAlign(std::int32_t align) {
    // Read before the change, as the host holds the alignment and no copy is kept here.
    const std::int32_t old = GetAlign();
    IUIViewEvents* events = Sink();
    if (!events) return;
    events->OnSetAlign(this, align);
    // A new alignment can make the host move or stretch the view, so the stored sizes are read
    // back from it.
    if (align != old) UpdateBounds();
}

// Copies the host's actual geometry into the stored sizes, but leaves a relative size alone where
// the alignment does not decide it, so that Resize can apply the percentage again.
void TUIView::UpdateBounds() {
    IUIViewEvents* events = Sink();
    if (!events) return;
    const std::int32_t align = GetAlign();
    // An aligned view is placed by the host, so a left or top the script gave no longer holds.
    if (align != alNone) {
        _left.Set(Variant(events->OnGetLeft(this)));
        _top.Set(Variant(events->OnGetTop(this)));
    }
    // These alignments stretch the view across its parent. With alTop a width of "50%" is replaced
    // by the pixels the host reports, while its percentage height survives the test below.
    if (align == alTop || align == alBottom || align == alClient ||
        (!_width.HasProcentage() && !_width.HasCharacters()))
        _width.Set(Variant(events->OnGetWidth(this)));
    if (align == alLeft || align == alRight || align == alClient ||
        (!_height.HasProcentage() && !_height.HasCharacters()))
        _height.Set(Variant(events->OnGetHeight(this)));
}

// Takes over the geometry the host reports for this view, then lays out the children whose sizes
// are percentages and goes down into those that changed.
void TUIView::Resize() {
    IUIViewEvents* events = Sink();
    if (!events) {
        NoSink();
        return;
    }
    Ref<TUIMargins> margins = GetMargins();
    std::int32_t l = 0, t = 0, r = 0, b = 0;
    events->OnGetMargin(this, &l, &t, &r, &b);
    // Written straight into Pixels instead of through the setters: Set would wipe a percentage,
    // and the margin setters would send the value back to the host it came from.
    margins->_Left().Pixels = l;
    margins->_Top().Pixels = t;
    margins->_Right().Pixels = r;
    margins->_Bottom().Pixels = b;
    _left.Pixels = events->OnGetLeft(this);
    _top.Pixels = events->OnGetTop(this);
    _width.Pixels = events->OnGetWidth(this);
    _height.Pixels = events->OnGetHeight(this);
    // Set by the parent's loop below while it is adjusting this view. A host that answers those
    // calls with a Resize gets the numbers refreshed, but the children wait for the parent's own
    // call at the end.
    if (_resizeDisable) return;
    // A copy with strong references, because the host calls in the loop may change _children or
    // release a child.
    const std::vector<Ref<TUIView>> children = _children;
    for (const Ref<TUIView>& child : children) {
        child->_resizeDisable = true;
        bool changed = false;
        try {
            const std::int32_t align = child->GetAlign();
            const std::int32_t width = events->OnGetWidth(this);
            const std::int32_t height = events->OnGetHeight(this);
            // Truncated toward zero, as integer division does.
            auto part = [](std::int32_t whole, std::int32_t percent) {
                // The 64-bit product cannot overflow, unlike the wrapping one in TUISize::Get. A
                // width of 333 at 10 percent gives 3330 / 100 = 33.
                return static_cast<std::int32_t>(static_cast<std::int64_t>(whole) * percent / 100);
            };
            auto apply = [&](const TUISize& size, std::int32_t whole,
                             std::int32_t (IUIViewEvents::*ask)(TUIView*),
                             void (IUIViewEvents::*send)(TUIView*, std::int32_t)) {
                const std::int32_t value = part(whole, size.Procentage);
                // Compared before sending, because afterwards the host would report the new value
                // and the change would go unnoticed.
                if ((events->*ask)(child.get()) != value) changed = true;
                (events->*send)(child.get(), value);
            };
            // Left and top percentages apply to unaligned children; for the others the host
            // chooses the position.
            if (align == alNone && child->_left.HasProcentage())
                apply(child->_left, width, &IUIViewEvents::OnGetLeft, &IUIViewEvents::OnSetLeft);
            if (align == alNone && child->_top.HasProcentage())
                apply(child->_top, height, &IUIViewEvents::OnGetTop, &IUIViewEvents::OnSetTop);
            // A child aligned left or right still has a width of its own, just as one aligned top
            // or bottom has a height; the other dimension follows the parent.
            if ((align == alNone || align == alLeft || align == alRight) &&
                child->_width.HasProcentage())
                apply(child->_width, width, &IUIViewEvents::OnGetWidth, &IUIViewEvents::OnSetWidth);
            if ((align == alNone || align == alTop || align == alBottom) &&
                child->_height.HasProcentage())
                apply(child->_height, height, &IUIViewEvents::OnGetHeight,
                      &IUIViewEvents::OnSetHeight);
            // Percentage margins are applied to aligned children alone.
            if (align != alNone) {
                Ref<TUIMargins> m = child->GetMargins();
                TUISize* sides[4] = {&m->_Left(), &m->_Top(), &m->_Right(), &m->_Bottom()};
                // The sides run left, top, right, bottom, so the even ones are measured against
                // the width and the odd ones against the height.
                for (int side = 0; side < 4; ++side) {
                    if (!sides[side]->HasProcentage()) continue;
                    std::int32_t current = 0;
                    std::int32_t* ask[4] = {nullptr, nullptr, nullptr, nullptr};
                    // One pointer is set and the other three are null, so the call concerns a
                    // single side. The `put` array below works the same way.
                    ask[side] = &current;
                    events->OnGetMargin(child.get(), ask[0], ask[1], ask[2], ask[3]);
                    const std::int32_t value =
                        part(side % 2 == 0 ? width : height, sides[side]->Procentage);
                    if (current != value) changed = true;
                    const std::int32_t* put[4] = {nullptr, nullptr, nullptr, nullptr};
                    put[side] = &value;
                    events->OnSetMargin(child.get(), put[0], put[1], put[2], put[3]);
                }
            }
            // Done while the flag is still set, so that the stored sizes match the host before the
            // child lays out its own children.
            child->UpdateBounds();
        } catch (...) {
            // Without this an exception would leave the flag set, and the child would stop laying
            // out its own children from then on.
            child->_resizeDisable = false;
            throw;
        }
        child->_resizeDisable = false;
        // Must follow the reset of the flag, or the child would return before reaching its
        // children. An unchanged child is skipped, which also ends the descent.
        if (changed) child->Resize();
    }
}

Ref<TUIMargins> TUIView::GetMargins() {
    // Made on first use and kept, so scripts that hold the object keep seeing this view's margins.
    if (!_margins) _margins = Make<TUIViewMargins>(this);
    return Ref<TUIMargins>(_margins.get());
}

void TUIView::SetMargins(const TUIMargins* margins) {
    // Copies the values into the view's own object instead of adopting the one passed in, which
    // may belong to another view. SetFont does the same.
    GetMargins()->Assign(margins);
}

Ref<TUIFont> TUIView::GetFont() {
    if (!_font) _font = Make<TUIViewFont>(this);
    return Ref<TUIFont>(_font.get());
}

void TUIView::SetFont(const TUIFont* font) {
    GetFont()->Assign(font);
}

// ---- appearance --------------------------------------------------------------------------------

String TUIView::GetName() {
    // The name lives in the host; without one it reads as empty and SetName has no effect.
    IUIViewEvents* events = Sink();
    return events ? events->OnGetName(this) : String();
}
void TUIView::SetName(const String& name) {
    if (IUIViewEvents* events = Sink()) events->OnSetName(this, name);
}
void TUIView::SetCaption(const String& caption) {
    // No host control offers the name fallback here: the caption is the text.
    _caption = caption;
    if (IUIViewEvents* events = Sink()) events->OnSetCaption(this, _caption);
}
String TUIView::GetForeground() {
    IUIViewEvents* events = Sink();
    return events ? events->OnGetForeground(this) : String();
}
void TUIView::SetForeground(const String& colour) {
    if (IUIViewEvents* events = Sink()) events->OnSetForeground(this, colour);
}
String TUIView::GetBackground() {
    IUIViewEvents* events = Sink();
    return events ? events->OnGetBackground(this) : String();
}
void TUIView::SetBackground(const String& colour) {
    if (IUIViewEvents* events = Sink()) events->OnSetBackground(this, colour);
}
void TUIView::SetVisible(bool value) {
    // Stored before the host is told, so the value also holds for a view without one. SetEnabled
    // and SetBorder follow the same order.
    _visible = value;
    if (IUIViewEvents* events = Sink()) events->OnSetVisible(this, value);
}
void TUIView::SetEnabled(bool value) {
    _enabled = value;
    if (IUIViewEvents* events = Sink()) events->OnSetEnabled(this, value);
}
void TUIView::SetBorder(bool value) {
    _border = value;
    if (IUIViewEvents* events = Sink()) events->OnSetBorder(this, value);
}
// Answers from the host and not from _cursor, so without a host the result is 0 whatever SetCursor
// stored.
std::int32_t TUIView::GetCursor() {
    IUIViewEvents* events = Sink();
    return events ? events->OnGetCursor(this) : 0;
}
void TUIView::SetCursor(std::int32_t code) {
    _cursor = code;
    if (IUIViewEvents* events = Sink()) events->OnSetCursor(this, code);
}
std::int32_t TUIView::GetTabOrder() {
    IUIViewEvents* events = Sink();
    return events ? events->OnGetTabOrder(this) : 0;
}
void TUIView::SetTabOrder(std::int32_t order) {
    if (IUIViewEvents* events = Sink()) events->OnSetTabOrder(this, order);
}

// ---- tree and showing --------------------------------------------------------------------------

void TUIView::SetParent(TUIView* parent) {
    TUIView* old = Parent();
    if (parent == old) return;
    // Walks up from the new parent. Meeting this view there means the move would close a loop, on
    // which every walk up the tree would run forever.
    for (TUIView* up = parent; up; up = up->Parent())
        if (up == this) throw Exception(u"A view cannot be its own parent.");
    // The old parent's list may hold the last strong reference, and the erase below would then
    // destroy this view in the middle of the move.
    Ref<TUIView> self(this);
    if (parent) parent->_children.push_back(self);
    if (old) {
        auto& siblings = old->_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    }
    _parent = parent ? parent->WeakSelf() : TWeakRef<Tv8Object>();
    // The host is told last, when both child lists and the parent link already agree.
    if (IUIViewEvents* events = Sink()) events->OnSetParent(this, parent);
}

std::uint64_t TUIView::HWND() {
    IUIViewEvents* events = Sink();
    // All bits set means there is no window: no host, or no host object because the view was
    // released or did not get one.
    if (!events || !_view_implementation) return ~std::uint64_t{0};
    return events->OnGetHWND(this);
}

Variant TUIView::Show(const std::vector<String>& buttons, Ref<TViewCloseCallback> onClose) {
    IUIViewEvents* events = Sink();
    // A view without a parent is shown as a window by the host, which receives the buttons, the
    // index of the last one (2 for three buttons, -1 for none) and the close callback. Other views
    // simply become visible and answer true.
    if (!Parent() && events) {
        _visible = true;
        return events->OnShow(this, buttons, static_cast<std::int32_t>(buttons.size()) - 1,
                              std::move(onClose));
    }
    SetVisible(true);
    return Variant(true);
}

void TUIView::Hide() {
    IUIViewEvents* events = Sink();
    // Mirrors Show: a window is hidden through OnHide, other views through their visibility.
    if (!Parent() && events) {
        _visible = false;
        events->OnHide(this);
        return;
    }
    SetVisible(false);
}

void TUIView::Focus() {
    if (IUIViewEvents* events = Sink()) events->OnFocus(this);
}

Variant TUIView::Call(const String& method, const TVariantArray& params) {
    IUIViewEvents* events = Sink();
    if (!events) return Variant();
    // The last argument is the highest valid index into params, so it is -1 when there are none.
    return events->OnCall(this, method, params, static_cast<std::int32_t>(params.size()) - 1);
}

Variant TUIView::Get(StringView name) {
    return Tv8ObjectHelper::Get<Variant>(this, String(name));
}

// ---- events ------------------------------------------------------------------------------------

Ref<Tv8Callable> TUIView::Event(const String& name) const {
    auto at = _events.find(name);
    return at == _events.end() ? nullptr : at->second;
}

// Replaces the handler for a name and returns the previous one, or an empty value. A null handler
// removes the entry, and the host is told in either case.
Variant TUIView::Event(const String& name, const Ref<Tv8Callable>& handler) {
    Variant previous;
    auto at = _events.find(name);
    if (at != _events.end()) {
        // Read before the erase, which invalidates the iterator.
        previous = at->second->AsVariant();
        _events.erase(at);
    }
    if (handler) _events[name] = handler;
    if (IUIViewEvents* events = Sink()) events->OnEvent(this, name, handler.get());
    return previous;
}

Variant TUIView::SetHandler(TUIViewEvent event, const Ref<Tv8Callable>& handler) {
    // Bubble and BubbleKey require this flag as well as the entry in _events, so a handler stored
    // through Event alone is not called by them.
    _buildtinEventExists[static_cast<std::size_t>(event)] = static_cast<bool>(handler);
    return Event(EventName(event), handler);
}

Variant TUIView::Dispose(const Variant& value) {
    // A value that does not convert to a callable gives a null handler, which removes the current
    // one.
    return Event(u"dispose", Ref<Tv8Callable>(TTypeHelper::VariantAsObject<Tv8Callable>(value)));
}

// Reports how the call itself went: `none` without a handler or script context, `threw` when it
// failed, `answered` otherwise. With a promise, `answered` comes back before `onAnswer` has run.
TUIViewFired TUIView::FireEvent(const String& name, const TVariantArray& params,
                                const TUIViewFiring& firing,
                                std::function<void(const Variant&)> onAnswer) {
    Ref<Tv8Callable> handler = Event(name);
    if (!handler || !js_context()) return TUIViewFired::none;
    // The view stays alive until the answer arrives.
    Ref<TUIView> self(this);
    return CallHandler(js_context(), this, handler.get(), params, firing,
                       [self, onAnswer](const Variant& answer) {
                           if (onAnswer) onAnswer(answer);
                       })
               ? TUIViewFired::answered
               : TUIViewFired::threw;
}

// Takes an event on from this view to its parent or, at the top, to the application. True means a
// handler was called somewhere on the way, not that it accepted the event; that is what
// `onSuccess` reports.
bool TUIView::PassOn(TUIViewEvent event, const TUIViewFiring& firing, TViewBoolSuccess onSuccess,
                     TViewError onError) {
    if (TUIView* parent = Parent()) return parent->Bubble(event, firing, onSuccess, onError);
    TApplication* app = App();
    if (app && event != TUIViewEvent::keyDown) {
        // Whatever is neither click nor doubleClick maps to activate, so callers must not pass
        // other events here; keyDown is already kept out by the test above.
        const TApplicationEvent appEvent = event == TUIViewEvent::click ? TApplicationEvent::click
                                           : event == TUIViewEvent::doubleClick
                                               ? TApplicationEvent::doubleClick
                                               : TApplicationEvent::activate;
        const String name = ApplicationEventName(appEvent);
        Ref<Tv8Callable> handler = app->Event(name);
        // The application's own script context is preferred, with this view's as the fallback.
        Tv8Context* context = app->js_context() ? app->js_context() : js_context();
        if (app->BuiltInEventExists(appEvent) && handler && context) {
            // The application's handler is called as the view's are: on the same firing.
            Ref<TApplication> hold(app);
            if (!CallHandler(context, app, handler.get(), {}, firing,
                             [hold, onSuccess](const Variant& answer) {
                                 if (onSuccess) onSuccess(V2Bool(answer, false));
                             })) {
                // A script or promise firing receives the exception itself, so the error text is
                // for the program's callbacks.
                if (firing.by == TUIViewFiring::TBy::program && onError) onError(ThrewText(name));
            }
            return true;
        }
    }
    // No handler was left to ask, so the chain ends as not handled.
    if (onSuccess) onSuccess(false);
    return false;
}

// Gives the event to this view's handler, or straight to PassOn when it has none. The chain
// continues from inside the answer callback, so a handler that returns a promise holds back the
// parents until it settles.
bool TUIView::Bubble(TUIViewEvent event, const TUIViewFiring& firing, TViewBoolSuccess onSuccess,
                     TViewError onError) {
    if (!_buildtinEventExists[static_cast<std::size_t>(event)] || !EventExists(EventName(event)))
        return PassOn(event, firing, onSuccess, onError);
    // The handler may close the view or drop it, and the chain still needs its parent link
    // afterwards.
    Ref<TUIView> self(this);
    // An answer given at once goes on inside the same firing; a promise's comes from the loop.
    auto inCall = std::make_shared<bool>(true);
    const TUIViewFired fired = FireEvent(
        EventName(event), {}, firing,
        [self, event, inCall, firing, onSuccess, onError](const Variant& answer) {
            // Activate goes on whatever the handler answered; the others stop at true.
            if (event != TUIViewEvent::activate && V2Bool(answer, false)) {
                if (onSuccess) onSuccess(true);
                return;
            }
            // Once the answer comes from the loop the firing script has moved on, so the remaining
            // handlers run as fired by the program.
            self->PassOn(event, *inCall ? firing : TUIViewFiring::Program(), onSuccess, onError);
        });
    *inCall = false;
    // A script's firing returns to it at once with the exception; the program's chain ends.
    if (fired == TUIViewFired::threw && firing.by == TUIViewFiring::TBy::program && onError)
        onError(ThrewText(EventName(event)));
    return true;
}

void TUIView::Fire(TUIViewEvent event) {
    // A handler's throw ends the chain at once, so nothing runs after it on the way back.
    Bubble(event, TUIViewFiring::Script(), nullptr, nullptr);
}

// Entry point for program-fired clicks; DblClick and Activate differ in the event alone. The
// result says whether a handler was called, while the outcome arrives through the callbacks,
// possibly later.
bool TUIView::Click(TViewBoolSuccess onSuccess, TViewError onError) {
    return Bubble(TUIViewEvent::click, TUIViewFiring::Program(), std::move(onSuccess),
                  std::move(onError));
}
bool TUIView::DblClick(TViewBoolSuccess onSuccess, TViewError onError) {
    return Bubble(TUIViewEvent::doubleClick, TUIViewFiring::Program(), std::move(onSuccess),
                  std::move(onError));
}
bool TUIView::Activate(TViewBoolSuccess onSuccess, TViewError onError) {
    return Bubble(TUIViewEvent::activate, TUIViewFiring::Program(), std::move(onSuccess),
                  std::move(onError));
}

// The counterpart of Bubble for keys, kept apart because the handler receives the key and its
// modifiers.
bool TUIView::BubbleKey(std::uint16_t key, bool shift, bool alt, bool ctrl,
                        TViewBoolSuccess onSuccess, TViewError onError) {
    // Captures a bare `this`, which is enough because it runs within this call or not at all.
    auto next = [this, key, shift, alt, ctrl, onSuccess, onError]() {
        // The chain ends at the top-most view: it never reaches the application.
        if (TUIView* parent = Parent())
            return parent->BubbleKey(key, shift, alt, ctrl, onSuccess, onError);
        if (onSuccess) onSuccess(false);
        return false;
    };
    if (!_buildtinEventExists[static_cast<std::size_t>(TUIViewEvent::keyDown)] ||
        !EventExists(u"keyDown"))
        return next();
    Ref<TUIView> self(this);
    // Only a host fires keys: the program's firing.
    const TUIViewFired fired = FireEvent(
        u"keyDown",
        {Variant(static_cast<std::int32_t>(key)), Variant(shift), Variant(alt), Variant(ctrl)},
        TUIViewFiring::Program(),
        [self, key, shift, alt, ctrl, onSuccess, onError](const Variant& answer) {
            // True means the key was used and goes no further.
            if (V2Bool(answer, false)) {
                if (onSuccess) onSuccess(true);
                return;
            }
            // The parent is looked up when the answer arrives, so a view moved in the meantime
            // passes the key to its new parent.
            if (TUIView* parent = self->Parent())
                parent->BubbleKey(key, shift, alt, ctrl, onSuccess, onError);
            else if (onSuccess)
                onSuccess(false);
        });
    if (fired == TUIViewFired::threw && onError) onError(ThrewText(u"keyDown"));
    return true;
}

bool TUIView::KeyDown(std::uint16_t key, bool shift, bool alt, bool ctrl,
                      TViewBoolSuccess onSuccess, TViewError onError) {
    return BubbleKey(key, shift, alt, ctrl, std::move(onSuccess), std::move(onError));
}

TCommands TUIView::ContextMenu() {
    TCommands result;
    if (Ref<Tv8Callable> handler = Event(u"contextMenu")) {
        // Called directly instead of through FireEvent, because the answer is the command list
        // itself and is needed before this method returns.
        const Variant value = handler->CallAsFunction<Variant>(this);
        result = TCommand::FromArray(Session(), this, value);
    }
    if (TUIView* parent = Parent()) {
        // Commands of outer views follow the view's own, so the innermost ones come first.
        TCommands more = parent->ContextMenu();
        result.insert(result.end(), more.begin(), more.end());
    }
    if (TApplication* app = App()) {
        TCommands more = app->ContextMenu();
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

TCommands TUIView::Commands() {
    // Read from the script object's `commands` property at each call, so changes made by the
    // script show up the next time.
    return TCommand::FromArray(Session(), this, Tv8ObjectHelper::Get<Variant>(this, u"commands"));
}

// ---- font, style and margins bound to a view ----------------------------------------------------

TUIViewFont::TUIViewFont(TUIView* view) : _view(view ? view->WeakSelf() : TWeakRef<Tv8Object>()) {
    // Must precede NewStyle, which copies this context into the style it makes.
    if (view) js_context(view->js_context());
    _style = NewStyle();
}

Ref<TUIFontStyle> TUIViewFont::NewStyle() {
    auto style = Make<TUIViewFontStyle>(View());
    style->js_context(js_context());
    return Ref<TUIFontStyle>(style.get());
}

String TUIViewFont::GetName() const {
    TUIView* view = View();
    // The stored name is the starting value and stands when there is no host to overwrite it. Null
    // pointers mark the parts of the font that are not being asked for; GetSize works the same
    // way.
    String name = _name;
    if (IUIViewEvents* events = view ? view->Sink() : nullptr)
        events->OnGetFont(view, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
    return name;
}

std::int32_t TUIViewFont::GetSize() const {
    TUIView* view = View();
    std::int32_t size = _size;
    if (IUIViewEvents* events = view ? view->Sink() : nullptr)
        events->OnGetFont(view, nullptr, &size, nullptr, nullptr, nullptr, nullptr);
    return size;
}

void TUIViewFont::SetName(const String& value) {
    // Stored first, since the host is given the address of the member. The null arguments leave
    // the other font attributes out of the change.
    _name = value;
    TUIView* view = View();
    if (IUIViewEvents* events = view ? view->Sink() : nullptr)
        events->OnSetFont(view, &_name, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void TUIViewFont::SetSize(std::int32_t value) {
    _size = value;
    TUIView* view = View();
    if (IUIViewEvents* events = view ? view->Sink() : nullptr)
        events->OnSetFont(view, nullptr, &_size, nullptr, nullptr, nullptr, nullptr);
}

TUIViewFontStyle::TUIViewFontStyle(TUIView* view)
    : _view(view ? view->WeakSelf() : TWeakRef<Tv8Object>()) {}

// Assigns `view` on every path, which the generated accessors below depend on, as they declare it
// without a value.
IUIViewEvents* TUIViewFontStyle::Sink(TUIView*& view) const {
    view = static_cast<TUIView*>(_view.TryGet());
    return view ? view->Sink() : nullptr;
}

// Generates one getter and setter pair. The last four arguments fill the bold, italic, underline
// and strikeout positions of the font calls; whichever is written `p` points to the value and the
// rest are null.
#define QZ_VIEW_STYLE_FLAG(Get, Set, field, b, i, u, s)            \
    bool TUIViewFontStyle::Get() const {                           \
        TUIView* view;                                             \
        bool value = field;                                        \
        if (IUIViewEvents* events = Sink(view)) {                  \
            bool* p = &value;                                      \
            events->OnGetFont(view, nullptr, nullptr, b, i, u, s); \
        }                                                          \
        return value;                                              \
    }                                                              \
    void TUIViewFontStyle::Set(bool v) {                           \
        field = v;                                                 \
        TUIView* view;                                             \
        if (IUIViewEvents* events = Sink(view)) {                  \
            const bool* p = &field;                                \
            events->OnSetFont(view, nullptr, nullptr, b, i, u, s); \
        }                                                          \
    }

// For bold the getter calls OnGetFont with p in the first flag position and null in the other
// three; each line below moves p one place on.
QZ_VIEW_STYLE_FLAG(GetBold, SetBold, _bold, p, nullptr, nullptr, nullptr)
QZ_VIEW_STYLE_FLAG(GetItalic, SetItalic, _italic, nullptr, p, nullptr, nullptr)
QZ_VIEW_STYLE_FLAG(GetUnderline, SetUnderline, _underline, nullptr, nullptr, p, nullptr)
QZ_VIEW_STYLE_FLAG(GetStrikeout, SetStrikeout, _strikeout, nullptr, nullptr, nullptr, p)
#undef QZ_VIEW_STYLE_FLAG

TUIViewMargins::TUIViewMargins(TUIView* view)
    : _view(view ? view->WeakSelf() : TWeakRef<Tv8Object>()) {
    if (view) js_context(view->js_context());
}

// Resolves all four margins to pixels but passes on the flagged ones, with null for the rest. A
// left margin of "10%" in a parent 640 wide arrives as 64.
void TUIViewMargins::Send(bool left, bool top, bool right, bool bottom) {
    auto* view = static_cast<TUIView*>(_view.TryGet());
    IUIViewEvents* events = view ? view->Sink() : nullptr;
    if (!events) return;
    const std::int32_t w = view->ParentWidth();
    const std::int32_t h = view->ParentHeight();
    const std::int32_t cw = view->CharWidth();
    const std::int32_t ch = view->CharHeight();
    // Left and right are measured against the parent's width, top and bottom against its height,
    // matching the layout in Resize.
    const std::int32_t l = _Left().Get(w, cw);
    const std::int32_t t = _Top().Get(h, ch);
    const std::int32_t r = _Right().Get(w, cw);
    const std::int32_t b = _Bottom().Get(h, ch);
    events->OnSetMargin(view, left ? &l : nullptr, top ? &t : nullptr, right ? &r : nullptr,
                        bottom ? &b : nullptr);
}

void TUIViewMargins::SetLeft(const Variant& value) {
    // The base class stores the value first, because Send reads it back to compute the pixels.
    TUIMargins::SetLeft(value);
    Send(true, false, false, false);
}
void TUIViewMargins::SetTop(const Variant& value) {
    TUIMargins::SetTop(value);
    Send(false, true, false, false);
}
void TUIViewMargins::SetRight(const Variant& value) {
    TUIMargins::SetRight(value);
    Send(false, false, true, false);
}
void TUIViewMargins::SetBottom(const Variant& value) {
    TUIMargins::SetBottom(value);
    Send(false, false, false, true);
}
void TUIViewMargins::Assign(const TUIMargins* source) {
    TUIMargins::Assign(source);
    // All sides may have changed, so they go to the host together in one call.
    Send(true, true, true, true);
}

}  // namespace qz
