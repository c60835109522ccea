// How a selection of records is ordered, grouped, summed up and filtered, beside its condition:
// sort keys, group keys, aggregates and a one-field filter. Implemented by TSorting,
// TGrouping, TSummary, TFiltering and their items.
#pragma once

#include <cstdint>
#include <functional>

#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/TypeInfo.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TObject;
class TStream;

// The change handler an owner sets on a list; called with the list as sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// The aggregate of a summary item.
enum TSummaryKind : std::uint8_t { skNone, skSum, skMin, skMax, skCount, skAverage };
QZ_DECLARE_ENUM_TYPE(TSummaryKind);

// Where an aggregate is shown; it never travels in the text form.
enum TSummaryPosition : std::uint8_t { spGroup = 1, spGroupFooter = 2, spFooter = 3 };

class ISortingItem : public virtual IBaseInterface {
  public:
    virtual String GetDataClass() = 0;
    virtual void SetDataClass(const String& Value) = 0;
    virtual String GetField() = 0;
    virtual void SetField(const String& Value) = 0;
    // The direction: "asc" or "desc".
    virtual void SetSort(const String& Value) = 0;
    virtual String GetSort() = 0;
    // Copies data class, field and direction; a null source empties them.
    virtual void Assign(const Ref<ISortingItem>& source) = 0;
};

class ISorting : public virtual IBaseInterface {
  public:
    // The item of that field (ignoring the case of A to Z), made when there is none, then given
    // the field as written here, the data class and the direction.
    virtual Ref<ISortingItem> Add(const String& ADataClassName, const String& AFieldName,
                                  const String& AOrder) = 0;
    // The same with an empty data class.
    virtual Ref<ISortingItem> Add(const String& AFieldName, const String& AOrder) = 0;
    virtual void Clear() = 0;
    virtual void Assign(const Ref<ISorting>& source) = 0;
    virtual std::int32_t Count() = 0;
    // Raises EArgumentOutOfRange outside 0 .. Count - 1.
    virtual Ref<ISortingItem> Get(std::int32_t index) = 0;
    // The first item of that field, ignoring the case of A to Z, or none.
    virtual Ref<ISortingItem> Get(const String& name) = 0;
    virtual bool Exists(const String& name) = 0;
    virtual bool IsModified() = 0;
    // Stores the flag; true calls the change handler.
    virtual void IsModified(bool Value) = 0;
    // A bare JSON array of {"dataClass", "field", "sort"}, empty texts left out.
    virtual String ToString() = 0;
    virtual void FromString(const String& Value) = 0;
};

class IGroupingItem : public virtual IBaseInterface {
  public:
    virtual String GetDataClass() = 0;
    virtual void SetDataClass(const String& Value) = 0;
    virtual void SetFieldName(const String& Value) = 0;
    virtual String GetFieldName() = 0;
    // Copies the field only; a null source empties it.
    virtual void Assign(const Ref<IGroupingItem>& source) = 0;
};

class IGrouping : public virtual IBaseInterface {
  public:
    // The item of exactly that field, made when there is none; marks the list modified always.
    virtual Ref<IGroupingItem> Add(const String& AFieldName) = 0;
    virtual void Assign(const Ref<IGrouping>& source) = 0;
    virtual void Clear() = 0;
    virtual std::int32_t Count() = 0;
    virtual Ref<IGroupingItem> Get(std::int32_t index) = 0;
    // The first item of exactly that field (case included), or none.
    virtual Ref<IGroupingItem> Get(const String& name) = 0;
    virtual bool Exists(const String& name) = 0;
    virtual bool IsModified() = 0;
    virtual void IsModified(bool Value) = 0;
    // Reads the JSON text (UTF-8) of the whole stream.
    virtual void LoadFromStream(TStream& AStream) = 0;
    // Writes a JSON array of {"dataClass", "field"} (UTF-8) at the stream's position.
    virtual void SaveToStream(TStream& AStream) = 0;
};

class ISummaryItem : public virtual IBaseInterface {
  public:
    virtual String GetDataClass() = 0;
    virtual void SetDataClass(const String& Value) = 0;
    virtual String GetField() = 0;
    virtual void SetField(const String& Value) = 0;
    virtual TSummaryKind GetKind() = 0;
    virtual void SetKind(TSummaryKind Value) = 0;
    virtual TSummaryPosition GetPosition() = 0;
    virtual void SetPosition(TSummaryPosition Value) = 0;
    virtual String GetFormat() = 0;
    virtual void SetFormat(const String& Value) = 0;
    // Copies field, kind, position and format (not the data class); a null source empties the
    // texts and gives skNone and spFooter.
    virtual void Assign(const Ref<ISummaryItem>& source) = 0;
};

class ISummary : public virtual IBaseInterface {
  public:
    virtual Ref<ISummaryItem> Add(const String& dataClass, const String& field, TSummaryKind kind,
                                  TSummaryPosition position, const String& format) = 0;
    virtual Ref<ISummaryItem> Add(const String& field, TSummaryKind kind, TSummaryPosition position,
                                  const String& format) = 0;
    virtual void Clear() = 0;
    virtual void Assign(const Ref<ISummary>& source) = 0;
    virtual std::int32_t Count() = 0;
    virtual Ref<ISummaryItem> Get(std::int32_t index) = 0;
    // The first item of exactly that field (case included), or none.
    virtual Ref<ISummaryItem> Get(const String& name) = 0;
    virtual bool Exists(const String& name) = 0;
    virtual bool IsModified() = 0;
    virtual void IsModified(bool Value) = 0;
    virtual void FromString(const String& s) = 0;
    // A bare JSON array of {"dataClass", "field", "kind", "format"}; kind left out when skSum.
    virtual String ToString() = 0;
};

class IFiltering : public virtual IBaseInterface {
  public:
    virtual void SetField(const String& Value) = 0;
    virtual void SetOperator(TConditionOperator Value) = 0;
    virtual void SetValue(const Variant& Value) = 0;
    virtual String GetField() = 0;
    virtual TConditionOperator GetOperator() = 0;
    virtual Variant GetValue() = 0;
};

}  // namespace qz
