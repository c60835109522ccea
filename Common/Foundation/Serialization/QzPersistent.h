// Object trees that are stored as a whole (class definitions, field lists, index lists): each
// node knows its parent, inherits the loading, saving and destroying state of its ancestors, and
// passes a modification up to the root, but never while the tree loads or is destroyed.
#pragma once

#include <cstdint>
#include <functional>

#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Foundation/Serialization/SerializationContext.h"

namespace qz {

class TQzCollectionBase;
class TStream;

class TQzPersistent : public TPersistent {
    QZ_CLASSINFO(TQzPersistent)
  public:
    explicit TQzPersistent(TObject* parent = nullptr) : parent_(parent) {}
    ~TQzPersistent() override;

    TObject* Parent() const { return parent_; }
    void SetParent(TObject* parent) { parent_ = parent; }

    bool IsLoading() const;
    bool IsSaving() const;
    bool IsDestroying() const;
    virtual bool GetIsModified() const { return isModified_; }
    virtual void SetIsModified(bool value);

    // Owners mark a tree as loading or saving around work of their own; the calls nest.
    void SetLoading(bool on) { loading_ += on ? 1 : -1; }
    void SetSaving(bool on) { saving_ += on ? 1 : -1; }

    // Copies the modified flag from another object of the family; subclasses copy their fields
    // and call this. Other sources fall back to TPersistent (cannot assign).
    void Assign(const TPersistent* source) override;

    // Through the serializer with the caller's option set (which also chooses the form);
    // loading and saving are marked for the call and unmarked also when it raises.
    virtual void LoadFromStream(TStream& stream, TSerializationOptions options);
    virtual void SaveToStream(TStream& stream, TSerializationOptions options);
    // The file read shared and buffered (32 KB); EFOpenError when it cannot be opened.
    virtual void LoadFromFile(const String& fileName, TSerializationOptions options);
    // The file created or replaced; EFCreateError when it cannot be created.
    virtual void SaveToFile(const String& fileName, TSerializationOptions options);
    virtual void FromString(const String& text, TSerializationOptions options);
    virtual String ToString(TSerializationOptions options);

  private:
    TObject* parent_;
    bool isModified_ = false;
    std::int32_t loading_ = 0;
    std::int32_t saving_ = 0;
    bool destroying_ = false;
};

class TQzCollectionItem : public TCollectionItem {
    QZ_CLASSINFO(TQzCollectionItem)
  public:
    explicit TQzCollectionItem(TCollection* collection = nullptr) : TCollectionItem(collection) {}
    // An item in no collection, with a parent.
    static std::unique_ptr<TQzCollectionItem> WithParent(TObject* parent);

    // The explicit parent when set, else the item's collection.
    TObject* Parent() const;
    void SetParent(TObject* parent) { parent_ = parent; }

    bool IsLoading() const;
    bool IsSaving() const;
    bool IsDestroying() const;
    virtual bool GetIsModified() const { return isModified_; }
    virtual void SetIsModified(bool value);

    void Assign(const TPersistent* source) override;

  private:
    TObject* parent_ = nullptr;
    bool isModified_ = false;
};

// Reachable as an interface, but not counted: the parent owns the collection, and interface
// references to it (_AddRef and _Release answer -1) never keep it alive.
class TQzCollectionBase : public TCollection, public virtual IBaseInterface {
    QZ_CLASSINFO(TQzCollectionBase)
  public:
    TQzCollectionBase(const ClassInfo* itemClass, TObject* parent);
    ~TQzCollectionBase() override;

    std::int32_t _AddRef() noexcept override { return -1; }
    std::int32_t _Release() noexcept override { return -1; }
    TObject* _obj() override { return this; }

    TObject* Parent() const { return parent_; }
    bool IsLoading() const;
    bool IsSaving() const;
    bool IsDestroying() const;
    bool IsEmpty() const { return Count() == 0; }
    void SetIsLoading(bool on) { loading_ += on ? 1 : -1; }
    void SetIsSaving(bool on) { saving_ += on ? 1 : -1; }

    virtual bool GetIsModified() const { return isModified_; }
    virtual void SetIsModified(bool value);
    bool TrackChanges() const { return trackChanges_; }
    void SetTrackChanges(bool on) { trackChanges_ = on; }
    // Called with the collection whenever it turns modified.
    std::function<void(TQzCollectionBase*)> OnChange;

    void Assign(const TPersistent* source) override;

    // An empty stream leaves the collection as it is; otherwise the collection is emptied and
    // filled from the stream with change tracking off, and ends not modified.
    virtual void LoadFromStream(TStream& stream, TSerializationOptions options);
    virtual void SaveToStream(TStream& stream, TSerializationOptions options);
    virtual void FromString(const String& text, TSerializationOptions options);
    virtual String ToString(TSerializationOptions options);
    void LoadFromFile(const String& fileName, TSerializationOptions options);
    void SaveToFile(const String& fileName, TSerializationOptions options);

  protected:
    void Notify(TCollectionItem* item, TCollectionItemNotification action) override;
    void DoOnChange() {
        if (OnChange) OnChange(this);
    }

  private:
    TObject* parent_;
    std::int32_t loading_ = 0;
    std::int32_t saving_ = 0;
    bool destroying_ = false;
    bool isModified_ = false;
    bool trackChanges_ = true;
};

// A collection of items of class T (a TQzCollectionItem with published class information).
template <class T>
class TQzCollection : public TQzCollectionBase {
  public:
    explicit TQzCollection(TObject* parent = nullptr)
        : TQzCollectionBase(&T::StaticClassInfo(), parent) {}

    T* Add() { return static_cast<T*>(TCollection::Add()); }
    T* Get(std::int32_t index) const { return static_cast<T*>(GetItem(index)); }
    void Set(std::int32_t index, const T* item) { SetItem(index, item); }
    T* operator[](std::int32_t index) const { return Get(index); }

    // Exchange sort that moves contents, not objects: the items keep their identities and
    // positions, only the values travel (references held elsewhere see new contents).
    void Sort(const std::function<int(const T*, const T*)>& comparison) {
        auto temp = Make<T>();
        for (std::int32_t i = 0; i < Count(); ++i) {
            for (std::int32_t j = i + 1; j < Count(); ++j) {
                if (comparison(Get(i), Get(j)) > 0) {
                    temp->Assign(Get(i));
                    Get(i)->Assign(Get(j));
                    Get(j)->Assign(temp.get());
                }
            }
        }
    }

    class Iterator {
      public:
        Iterator(const TQzCollection* c, std::int32_t i) : c_(c), i_(i) {}
        T* operator*() const { return c_->Get(i_); }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }

      private:
        const TQzCollection* c_;
        std::int32_t i_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, Count()); }
};

// Walks a collection: MoveNext answers whether another item is there, Current gives it.
template <class T>
class TCollectionEnumerator {
  public:
    explicit TCollectionEnumerator(const TQzCollection<T>* c) : collection_(c) {}
    bool MoveNext() { return ++index_ < collection_->Count(); }
    T* Current() const { return collection_->Get(index_); }

  private:
    std::int32_t index_ = -1;
    const TQzCollection<T>* collection_;
};

}  // namespace qz
