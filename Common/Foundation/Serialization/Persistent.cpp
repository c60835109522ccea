/*
 * Copies persistent objects and keeps an owning, ordered list of items. A copy starts at the
 * target's Assign; a target that does not know the source hands over to the source's AssignTo,
 * whose base version raises. New items and items coming from another collection both enter through
 * InsertItem, while Delete destroys an item and RemoveItem hands its ownership back. List changes
 * end in Changed, which calls Update only outside an update bracket, so BeginUpdate needs a
 * matching EndUpdate.
 */
#include "Common/Foundation/Serialization/Persistent.h"

#include <algorithm>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TPersistent, TObject);
QZ_DEFINE_CLASSINFO(TCollectionItem, TPersistent);
QZ_DEFINE_CLASSINFO(TCollection, TPersistent);

void TPersistent::Assign(const TPersistent* source) {
    if (source) {
        source->AssignTo(this);
        return;
    }
    throw EConvertError(Format("Cannot assign a %s to a %s", {u"nil", ClassName()}));
}

void TPersistent::AssignTo(TPersistent* dest) const {
    throw EConvertError(Format("Cannot assign a %s to a %s", {ClassName(), dest->ClassName()}));
}

// ---- TCollectionItem ----

TCollectionItem::TCollectionItem(TCollection* collection) {
    // The collection takes ownership when the item is made for it (TCollection::NewItem);
    // an item created with a collection here is registered by the collection's Add.
    collection_ = collection;
}

TCollectionItem::~TCollectionItem() = default;

// Searches the list on each call. The answer is -1 without a collection, and also for an item
// constructed with a collection pointer but not inserted there.
std::int32_t TCollectionItem::Index() const {
    if (!collection_) return -1;
    for (std::int32_t i = 0; i < collection_->Count(); ++i)
        if (collection_->items_[i].get() == this) return i;
    return -1;
}

void TCollectionItem::SetCollection(TCollection* collection) {
    if (collection == collection_) return;
    std::unique_ptr<TCollectionItem> self;
    // RemoveItem passes ownership to self, which keeps this object alive between the two lists.
    // InsertItem then gives it a new id from the target's counter.
    if (collection_) self = collection_->RemoveItem(this);
    if (collection) {
        if (!self) self.reset(this);  // an unowned item joins the collection, which now owns it
        collection->InsertItem(std::move(self), collection->Count());
    } else {
        (void)self.release();  // the caller owns an item taken out of its collection
    }
}

void TCollectionItem::SetIndex(std::int32_t index) {
    const std::int32_t cur = Index();
    if (cur >= 0 && cur != index) {
        collection_->Move(cur, index);
    }
}

void TCollectionItem::Changed(bool allItems) {
    if (collection_ && collection_->updateCount_ == 0)
        collection_->Update(allItems ? nullptr : this);
}

// ---- TCollection ----

TCollection::TCollection(const ClassInfo* itemClass) : itemClass_(itemClass) {}

TCollection::~TCollection() {
    destroying_ = true;
    // TCollectionItem::Changed tests updateCount_ but not destroying_, so a count of 1 keeps dying
    // items from calling Update. Clear raises it to 2 and brings it back to 1.
    updateCount_ = 1;
    Clear();
}

TCollectionItem* TCollection::GetItem(std::int32_t index) const {
    if (index < 0 || index >= Count())
        throw EArgumentOutOfRange(Format("List index out of bounds (%d)", {index}));
    return items_[index].get();
}

void TCollection::SetItem(std::int32_t index, const TCollectionItem* source) {
    GetItem(index)->Assign(source);
}

std::unique_ptr<TCollectionItem> TCollection::NewItem() {
    if (!itemClass_ || !itemClass_->Factory)
        throw Exception(u"Collection item class cannot be created");
    std::unique_ptr<TObject> obj = itemClass_->Factory();
    auto* item = dynamic_cast<TCollectionItem*>(obj.get());
    if (!item) throw Exception(Format("%s is not a collection item class", {itemClass_->Name}));
    // Released only once the cast has succeeded; until then obj frees the object if the check
    // raises.
    obj.release();
    return std::unique_ptr<TCollectionItem>(item);
}

TCollectionItem* TCollection::Add() {
    return Insert(Count());
}

TCollectionItem* TCollection::Insert(std::int32_t index) {
    if (index < 0 || index > Count())
        throw EArgumentOutOfRange(Format("List index out of bounds (%d)", {index}));
    auto item = NewItem();
    TCollectionItem* raw = item.get();
    InsertItem(std::move(item), index);
    return raw;
}

void TCollection::InsertItem(std::unique_ptr<TCollectionItem> item, std::int32_t at) {
    TCollectionItem* raw = item.get();
    // Owner, id and position are set before Notify, so a handler sees a complete member of the
    // list. Deleting does not free an id: after 0, 1 and 2 are added and 2 is deleted, the next
    // item gets 3.
    raw->collection_ = this;
    raw->id_ = nextId_++;
    items_.insert(items_.begin() + at, std::move(item));
    Notify(raw, TCollectionItemNotification::cnAdded);
    Changed();
}

std::unique_ptr<TCollectionItem> TCollection::RemoveItem(TCollectionItem* item) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [item](const auto& p) { return p.get() == item; });
    if (it == items_.end()) return nullptr;
    Notify(item, TCollectionItemNotification::cnExtracting);
    std::unique_ptr<TCollectionItem> owned = std::move(*it);
    items_.erase(it);
    owned->collection_ = nullptr;
    Changed();
    return owned;
}

void TCollection::Delete(std::int32_t index) {
    TCollectionItem* item = GetItem(index);
    // The item is still in the list during this call. A handler must not change the list, because
    // index is used again right after.
    Notify(item, TCollectionItemNotification::cnDeleting);
    std::unique_ptr<TCollectionItem> owned = std::move(items_[index]);
    items_.erase(items_.begin() + index);
    // The item still knows its collection while its destructor runs, so that it can see the
    // collection's state (a tree being destroyed marks nothing modified).
    owned.reset();
    Changed();
}

void TCollection::Clear() {
    if (items_.empty()) return;
    // The bracket turns the Update of each deletion into a single one at the end.
    BeginUpdate();
    try {
        while (!items_.empty()) Delete(Count() - 1);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TCollection::Exchange(std::int32_t a, std::int32_t b) {
    GetItem(a), GetItem(b);
    std::swap(items_[a], items_[b]);
    Changed();
}

void TCollection::Move(std::int32_t from, std::int32_t to) {
    // Both indexes are checked before anything moves. The target counts as the final position:
    // with A, B, C, D, Move(0, 2) erases A and inserts it at 2 of B, C, D, giving B, C, A, D.
    GetItem(from), GetItem(to);
    auto item = std::move(items_[from]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(item));
    Changed();
}

void TCollection::EndUpdate() {
    // With nested brackets only the outermost end reports: 2 to 1 is silent, 1 to 0 calls Update,
    // even if nothing changed inside. A surplus call leaves the count at 0.
    if (updateCount_ > 0) --updateCount_;
    Changed();
}

void TCollection::Changed() {
    if (updateCount_ == 0 && !destroying_) Update(nullptr);
}

void TCollection::Notify(TCollectionItem*, TCollectionItemNotification) {}

void TCollection::Assign(const TPersistent* source) {
    if (auto* src = dynamic_cast<const TCollection*>(source)) {
        BeginUpdate();
        try {
            Clear();
            for (std::int32_t i = 0; i < src->Count(); ++i) Add()->Assign(src->GetItem(i));
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
        return;
    }
    // A null source gets here too, since casting null yields null, and raises there.
    TPersistent::Assign(source);
}

}  // namespace qz
