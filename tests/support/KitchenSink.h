// A test class with a published property of every kind the serializer handles, shared by the
// type-information and serializer tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Foundation/Serialization/QzPersistent.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/StringList.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz::test {

enum class TColour : std::uint8_t { clRed, clGreen, clBlue };
QZ_DECLARE_ENUM_TYPE(TColour);
using TColours = TSet<TColour>;

// A nested object with two properties.
class TSinkChild : public TPersistent {
    QZ_CLASSINFO(TSinkChild)
  public:
    static void Describe(ClassBuilder<TSinkChild>& b);
    String Caption;
    std::int32_t Weight = 0;
};

class TSinkItem : public TQzCollectionItem {
    QZ_CLASSINFO(TSinkItem)
  public:
    using TQzCollectionItem::TQzCollectionItem;
    static void Describe(ClassBuilder<TSinkItem>& b);
    void Assign(const TPersistent* source) override;
    String Name;
    std::int32_t Value = 0;
};

class TKitchenSink : public TQzPersistent {
    QZ_CLASSINFO(TKitchenSink)
  public:
    TKitchenSink();
    static void Describe(ClassBuilder<TKitchenSink>& b);

    bool IsNoteStored() const { return !Note.empty() && Note != u"hidden"; }

    // ordinals
    std::int8_t I8 = 0;
    std::uint8_t U8 = 0;
    std::int16_t I16 = 0;
    std::uint16_t U16 = 0;
    std::int32_t I32 = 0;
    std::int32_t I32Def = 7;  // declared default 7
    std::uint32_t Card = 0;
    char Ch = 0;
    char16_t WCh = 0;
    bool Flag = false;
    bool FlagDefTrue = true;  // declared default true
    TColour Colour = TColour::clRed;
    TColours Colours;
    std::int64_t I64 = 0;
    std::uint64_t U64 = 0;
    // floats and dates
    float Sgl = 0;
    double Dbl = 0;
    double When = 0;    // date-time
    double Day = 0;     // date
    double NoDate = 0;  // date holding 0 or -700000
    // texts
    std::string Ansi;
    String WideText;
    String Text;
    String Note;         // stored only when IsNoteStored
    String NeverStored;  // stored false
    Variant Any;
    std::vector<String> Tags;  // dynamic array
    // objects
    std::unique_ptr<TSinkChild> Child;  // read-only object property
    std::unique_ptr<TQzCollection<TSinkItem>> Items;
    std::unique_ptr<TMemoryStream> Blob;
    std::unique_ptr<TStringList> Lines;
};

}  // namespace qz::test
