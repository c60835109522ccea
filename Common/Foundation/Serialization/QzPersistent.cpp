/*
 * Tracks loading, saving, destroying and modified state through a tree of objects, collections and
 * items, and runs the serializer with that state marked. State questions climb from a node through
 * its parents until one answers yes or the chain ends. A modified mark climbs the same way, but is
 * turned into false while the node is loading or being destroyed. Clearing goes no further up; a
 * collection passes it down to its items. The load and save methods hold a Marked object around
 * the serializer call, so nodes below see the state through their parents.
 */
#include "Common/Foundation/Serialization/QzPersistent.h"

#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TQzPersistent, TPersistent);
QZ_DEFINE_CLASSINFO(TQzCollectionItem, TCollectionItem);
QZ_DEFINE_CLASSINFO(TQzCollectionBase, TCollection);

namespace {

// The state of a parent of any of the three family classes; false for anything else.
template <class Pred>
bool ParentState(const TObject* parent, Pred pred) {
    // The three classes share no base that declares the state methods, so each is tried in turn
    // and pred is a generic lambda. A null parent fails all three casts and gives false, which
    // ends the climb at the root.
    if (auto* p = dynamic_cast<const TQzPersistent*>(parent)) return pred(*p);
    if (auto* c = dynamic_cast<const TQzCollectionBase*>(parent)) return pred(*c);
    if (auto* i = dynamic_cast<const TQzCollectionItem*>(parent)) return pred(*i);
    return false;
}

}  // namespace

// ---- TQzPersistent ----

TQzPersistent::~TQzPersistent() {
    destroying_ = true;
}

bool TQzPersistent::IsLoading() const {
    return loading_ > 0 || ParentState(parent_, [](const auto& p) { return p.IsLoading(); });
}
bool TQzPersistent::IsSaving() const {
    return saving_ > 0 || ParentState(parent_, [](const auto& p) { return p.IsSaving(); });
}
bool TQzPersistent::IsDestroying() const {
    return destroying_ || ParentState(parent_, [](const auto& p) { return p.IsDestroying(); });
}

void TQzPersistent::SetIsModified(bool value) {
    // A true that arrives during loading or destruction is stored as false, so it also wipes an
    // earlier mark. Only a mark that was accepted goes on to the parent.
    isModified_ = value && !IsLoading() && !IsDestroying();
    if (!isModified_) return;
    if (auto* p = dynamic_cast<TQzPersistent*>(parent_))
        p->SetIsModified(true);
    else if (auto* c = dynamic_cast<TQzCollectionBase*>(parent_))
        c->SetIsModified(true);
    else if (auto* i = dynamic_cast<TQzCollectionItem*>(parent_))
        i->SetIsModified(true);
}

void TQzPersistent::Assign(const TPersistent* source) {
    if (auto* src = dynamic_cast<const TQzPersistent*>(source)) {
        // Written directly and not through SetIsModified, so the parent hears nothing of a copied
        // mark.
        isModified_ = src->isModified_;
        return;
    }
    TPersistent::Assign(source);
}

// ---- TQzCollectionItem ----

std::unique_ptr<TQzCollectionItem> TQzCollectionItem::WithParent(TObject* parent) {
    auto item = Make<TQzCollectionItem>();
    item->parent_ = parent;
    return item;
}

TObject* TQzCollectionItem::Parent() const {
    return parent_ ? parent_ : Collection();
}

namespace {
template <class Pred>
bool ItemState(const TQzCollectionItem& item, TObject* explicitParent, Pred pred) {
    // A collection of this family decides before the explicit parent, the reverse of the order in
    // Parent(). An item in a loading collection therefore counts as loading whatever its parent_
    // says.
    if (auto* c = dynamic_cast<const TQzCollectionBase*>(item.Collection())) return pred(*c);
    if (auto* p = dynamic_cast<const TQzPersistent*>(explicitParent)) return pred(*p);
    if (auto* i = dynamic_cast<const TQzCollectionItem*>(explicitParent)) return pred(*i);
    return false;
}
}  // namespace

bool TQzCollectionItem::IsLoading() const {
    return ItemState(*this, parent_, [](const auto& p) { return p.IsLoading(); });
}
bool TQzCollectionItem::IsSaving() const {
    return ItemState(*this, parent_, [](const auto& p) { return p.IsSaving(); });
}
bool TQzCollectionItem::IsDestroying() const {
    return ItemState(*this, parent_, [](const auto& p) { return p.IsDestroying(); });
}

void TQzCollectionItem::SetIsModified(bool value) {
    isModified_ = value && !IsLoading() && !IsDestroying();
    if (!isModified_) return;
    if (auto* c = dynamic_cast<TQzCollectionBase*>(Collection())) {
        c->SetIsModified(true);
    } else if (!Collection()) {
        // The explicit parent is told only when the item is in no collection.
        if (auto* p = dynamic_cast<TQzPersistent*>(parent_))
            p->SetIsModified(true);
        else if (auto* i = dynamic_cast<TQzCollectionItem*>(parent_))
            i->SetIsModified(true);
    }
}

void TQzCollectionItem::Assign(const TPersistent* source) {
    if (auto* src = dynamic_cast<const TQzCollectionItem*>(source)) {
        isModified_ = src->isModified_;
        return;
    }
    TCollectionItem::Assign(source);
}

// ---- TQzCollectionBase ----

TQzCollectionBase::TQzCollectionBase(const ClassInfo* itemClass, TObject* parent)
    : TCollection(itemClass), parent_(parent) {}

TQzCollectionBase::~TQzCollectionBase() {
    destroying_ = true;
    // Items go while the flag is visible, so none of them reports a modification.
    BeginUpdate();
    // Clearing cannot wait for ~TCollection: by then this class's part of the object is gone, an
    // item's cast to TQzCollectionBase would fail, and the item could not see the destroying
    // state.
    Clear();
}

bool TQzCollectionBase::IsLoading() const {
    return loading_ > 0 || ParentState(parent_, [](const auto& p) { return p.IsLoading(); });
}
bool TQzCollectionBase::IsSaving() const {
    return saving_ > 0 || ParentState(parent_, [](const auto& p) { return p.IsSaving(); });
}
bool TQzCollectionBase::IsDestroying() const {
    return destroying_ || ParentState(parent_, [](const auto& p) { return p.IsDestroying(); });
}

void TQzCollectionBase::SetIsModified(bool value) {
    // With tracking off, clearing is ignored as well as setting. The equality test means OnChange
    // and the parent hear only of the turn from unmodified to modified, not of each further
    // change.
    if (!trackChanges_ || value == isModified_) return;
    isModified_ = value && !IsLoading() && !IsDestroying();
    if (isModified_) {
        DoOnChange();
        if (auto* p = dynamic_cast<TQzPersistent*>(parent_))
            p->SetIsModified(true);
        else if (auto* i = dynamic_cast<TQzCollectionItem*>(parent_))
            i->SetIsModified(true);
    } else {
        // Also reached when a true was refused because of loading or destruction. The items get
        // false, which they do not pass back up, so this cannot recurse.
        for (std::int32_t i = 0; i < Count(); ++i)
            if (auto* item = dynamic_cast<TQzCollectionItem*>(GetItem(i)))
                item->SetIsModified(false);
    }
}

void TQzCollectionBase::Notify(TCollectionItem* item, TCollectionItemNotification action) {
    TCollection::Notify(item, action);
    // Adding, extracting and deleting all set the mark. Exchange and Move send no Notify, so a
    // mere change of order does not come through here.
    SetIsModified(true);
}

void TQzCollectionBase::Assign(const TPersistent* source) {
    TCollection::Assign(source);
    if (auto* src = dynamic_cast<const TQzCollectionBase*>(source)) {
        // Must follow the base Assign, whose deletions and additions set the mark through Notify;
        // the source's values then replace the result.
        isModified_ = src->isModified_;
        trackChanges_ = src->trackChanges_;
    }
}

// ---- loading and saving through the serializer ----

namespace {
// Adds one to a counter for a scope, undone also when an error leaves.
template <class Obj>
class Marked {
  public:
    Marked(Obj& obj, void (Obj::*set)(bool)) : obj_(obj), set_(set) { (obj_.*set_)(true); }
    ~Marked() { (obj_.*set_)(false); }
    // A copy would run the destructor a second time and take one too many off the counter.
    Marked(const Marked&) = delete;
    Marked& operator=(const Marked&) = delete;

  private:
    Obj& obj_;
    void (Obj::*set_)(bool);
};
}  // namespace

void TQzPersistent::LoadFromStream(TStream& stream, TSerializationOptions options) {
    Marked<TQzPersistent> loading(*this, &TQzPersistent::SetLoading);
    StreamToObject(stream, this, options);
}

void TQzPersistent::SaveToStream(TStream& stream, TSerializationOptions options) {
    Marked<TQzPersistent> saving(*this, &TQzPersistent::SetSaving);
    ObjectToStream(this, stream, options);
}

void TQzPersistent::LoadFromFile(const String& fileName, TSerializationOptions options) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    LoadFromStream(file, options);
}

void TQzPersistent::SaveToFile(const String& fileName, TSerializationOptions options) {
    TFileStream file(fileName, TFileMode::fmCreate);
    SaveToStream(file, options);
    // Flushed here because an error can still leave this method as an exception, which it normally
    // cannot do from a destructor.
    file.Flush();
}

void TQzPersistent::FromString(const String& text, TSerializationOptions options) {
    Marked<TQzPersistent> loading(*this, &TQzPersistent::SetLoading);
    StringToObject(text, this, options);
}

String TQzPersistent::ToString(TSerializationOptions options) {
    Marked<TQzPersistent> saving(*this, &TQzPersistent::SetSaving);
    return ObjectToString(this, options);
}

void TQzCollectionBase::LoadFromStream(TStream& stream, TSerializationOptions options) {
    // Returns before Clear, so an empty file read through LoadFromFile also keeps the present
    // items.
    if (stream.Size() == 0) return;
    Marked<TQzCollectionBase> loading(*this, &TQzCollectionBase::SetIsLoading);
    // Restores the caller's setting on every way out, including an error. With tracking off at the
    // start, the steps are off, on for the final clearing, then off again.
    struct TrackingOff {
        TQzCollectionBase& c;
        bool was;
        ~TrackingOff() { c.SetTrackChanges(was); }
    } tracking{*this, TrackChanges()};
    SetTrackChanges(false);
    Clear();
    StreamToObject(stream, this, options);
    SetTrackChanges(true);  // so that the flag can be cleared; restored on the way out
    SetIsModified(false);
}

void TQzCollectionBase::SaveToStream(TStream& stream, TSerializationOptions options) {
    Marked<TQzCollectionBase> saving(*this, &TQzCollectionBase::SetIsSaving);
    ObjectToStream(this, stream, options);
}

void TQzCollectionBase::FromString(const String& text, TSerializationOptions options) {
    Marked<TQzCollectionBase> loading(*this, &TQzCollectionBase::SetIsLoading);
    // Unlike LoadFromStream, this method does not itself empty the collection, switch tracking off
    // or clear the modified flag.
    StringToObject(text, this, options);
}

String TQzCollectionBase::ToString(TSerializationOptions options) {
    Marked<TQzCollectionBase> saving(*this, &TQzCollectionBase::SetIsSaving);
    return ObjectToString(this, options);
}

void TQzCollectionBase::LoadFromFile(const String& fileName, TSerializationOptions options) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    LoadFromStream(file, options);
}

void TQzCollectionBase::SaveToFile(const String& fileName, TSerializationOptions options) {
    TFileStream file(fileName, TFileMode::fmCreate);
    SaveToStream(file, options);
    file.Flush();
}

}  // namespace qz
