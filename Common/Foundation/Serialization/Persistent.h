// The runtime bases that carry published properties: TPersistent (copyable with Assign),
// TCollection/TCollectionItem (an owned, ordered list of items made from an item class), and the
// two small protocols through which objects take part in serialization beyond their properties.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Object.h"

namespace qz {

// List-shaped objects: the serializer writes their elements as a list and, for a simple list,
// nothing else. Elements belong to the list.
class IListSerialization : public virtual IBaseInterface {
  public:
    // Creates an element, appends it and returns it (owned by the list).
    virtual TObject* _Add() = 0;
    virtual TObject* _Items(std::int32_t index) = 0;
    virtual std::int32_t _Count() = 0;
    virtual void _Clear() = 0;
    // True when the object is nothing but its elements.
    virtual bool _IsSimpleList() = 0;
};

// Objects whose member names differ from their property names.
class ISerialization : public virtual IBaseInterface {
  public:
    // The name to use for a property (writing) or for a member read from the input (reading).
    virtual String _MapProperty(const String& name, bool writing) = 0;
};

class TPersistent : public TObject {
    QZ_CLASSINFO(TPersistent)
  public:
    // Copies source into this object; raises EConvertError "Cannot assign a %s to a %s" when
    // neither side knows how.
    virtual void Assign(const TPersistent* source);

  protected:
    virtual void AssignTo(TPersistent* dest) const;
};

class TCollection;

class TCollectionItem : public TPersistent {
    QZ_CLASSINFO(TCollectionItem)
  public:
    explicit TCollectionItem(TCollection* collection = nullptr);
    ~TCollectionItem() override;

    TCollection* Collection() const { return collection_; }
    // Moves the item into another collection (or out of any, where the caller must then own it).
    virtual void SetCollection(TCollection* collection);
    std::int32_t Index() const;
    virtual void SetIndex(std::int32_t index);
    std::int32_t ID() const { return id_; }
    virtual String GetDisplayName() const { return ClassName(); }

  protected:
    // Tells the collection that this item (or, with allItems, every item) changed.
    void Changed(bool allItems);

  private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
    std::int32_t id_ = 0;
};

// What is happening to a collection item. Named apart from the lists' TCollectionNotification
// (ListSupport.h), whose values differ, so that both headers can be included together.
enum class TCollectionItemNotification { cnAdded, cnExtracting, cnDeleting };

// Owns its items; makes new ones from its item class.
class TCollection : public TPersistent {
    QZ_CLASSINFO(TCollection)
  public:
    explicit TCollection(const ClassInfo* itemClass);
    ~TCollection() override;

    const ClassInfo* ItemClass() const { return itemClass_; }
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    // Raises EArgumentOutOfRange for an index outside 0..Count-1.
    TCollectionItem* GetItem(std::int32_t index) const;
    // Assigns source's contents to the item at index.
    void SetItem(std::int32_t index, const TCollectionItem* source);

    TCollectionItem* Add();
    TCollectionItem* Insert(std::int32_t index);
    void Delete(std::int32_t index);
    void Clear();
    void Exchange(std::int32_t a, std::int32_t b);
    void Move(std::int32_t from, std::int32_t to);
    void SetCapacity(std::int32_t capacity) { items_.reserve(capacity > 0 ? capacity : 0); }

    virtual void BeginUpdate() { ++updateCount_; }
    virtual void EndUpdate();
    std::int32_t UpdateCount() const { return updateCount_; }

    void Assign(const TPersistent* source) override;

  protected:
    // Called for every item added, extracted or about to be deleted.
    virtual void Notify(TCollectionItem* item, TCollectionItemNotification action);
    // Called after a change once no update bracket is open; item null means all items.
    virtual void Update(TCollectionItem* item) {}
    void Changed();

  private:
    friend class TCollectionItem;
    void InsertItem(std::unique_ptr<TCollectionItem> item, std::int32_t at);
    std::unique_ptr<TCollectionItem> RemoveItem(TCollectionItem* item);
    std::unique_ptr<TCollectionItem> NewItem();

    const ClassInfo* itemClass_;
    std::vector<std::unique_ptr<TCollectionItem>> items_;
    std::int32_t updateCount_ = 0;
    std::int32_t nextId_ = 0;
    bool destroying_ = false;
};

}  // namespace qz
