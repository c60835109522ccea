// A tabular result set: records of variant values under named fields, with its source and its
// stream forms. Implemented by TData.
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

class IData : public virtual IBaseInterface {
  public:
    virtual Variant GetValues() = 0;
    virtual Variant GetValue(std::int32_t ARecordIndex, std::int32_t AFieldIndex) = 0;
    virtual void SetValue(std::int32_t ARecordIndex, std::int32_t AFieldIndex,
                          const Variant& Value) = 0;
    virtual Variant GetValueByName(std::int32_t ARecordIndex, const String& AFiledName) = 0;
    virtual void SetValueByName(std::int32_t ARecordIndex, const String& AFiledName,
                                const Variant& Value) = 0;
    virtual void SetRecordsCount(std::int32_t Value) = 0;
    virtual std::int32_t GetFieldsCount() = 0;
    // A new list owned by the caller.
    virtual TStringArray GetFields() = 0;
    virtual std::int32_t GetRecordsCount() = 0;
    virtual String GetSource() = 0;
    virtual void SetSource(const String& Value) = 0;
    // The stream is the caller's and must stay alive during the call.
    virtual void SaveToStream(TStream& AStream, TDataSerializationFormat AFormat) = 0;
    virtual void LoadFromStream(TStream& AStream, TDataSerializationFormat AFormat) = 0;
    // The index of the first record whose field holds the value, or -1.
    virtual std::int32_t Find(std::int32_t AFieldIndex, const Variant& AValue) = 0;
    virtual std::int32_t Find(const String& AFiledName, const Variant& AValue) = 0;
    virtual Ref<IData> Append(const Ref<IData>& AData) = 0;
};

}  // namespace qz
