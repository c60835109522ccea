// One entry of a parameter bag: a name as first written, a value of any variant kind and a
// free-text kind tag. Script-visible.
#pragma once

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Serialization/SerializationContext.h"
#include "Common/Model/IParameters.h"

namespace qz {

class TParameters;

// Made only by its bag (Add, Append, reading a text form), which becomes its parent. The parent
// is a plain back reference: the bag clears it when it lets the entry go, so an entry that
// outlives its bag answers no parent rather than a dangling one.
class TParameter : public Tv8Object, public IParameter, public IPropertiesWriting {
    QZ_CLASSINFO(TParameter)
  public:
    explicit TParameter(TParameters* AParent = nullptr) : fParent(AParent) {}
    // Published: name, value, kind, in that order, none with a declared default.
    static void Describe(ClassBuilder<TParameter>& b);

    String GetName() override { return fName; }
    void SetName(const String& AName) override { fName = AName; }
    Variant* GetPValue() override { return &fValue; }
    Variant GetValue() override { return fValue; }
    void SetValue(const Variant& AValue) override { fValue = AValue; }
    String GetKind() override { return fKind; }
    void SetKind(const String& AKind) override { fKind = AKind; }
    bool HasValue() override;
    void Assign(const Ref<IParameter>& ASource) override;

    const String& Name() const { return fName; }
    const Variant& Value() const { return fValue; }
    Variant& Value() { return fValue; }
    const String& Kind() const { return fKind; }
    // The bag holding the entry; null once the bag has let it go.
    TParameters* Parent() const { return fParent; }

    // The entry alone as a JSON object {"name", "value", "kind"}, nothing left out.
    String ToString();
    // The entry written with other serializer options.
    String ToString(TSerializationOptions AOptions);
    // Reads the entry from such an object; members the text leaves out are reset.
    void FromString(const String& s);

    // ---- IPropertiesWriting ----
    // Name, value and kind straight from the fields, as the walker writes them from Describe
    // (an empty text or an unassigned value left out where the context ignores empty values).
    // An instance of a derived class is left to the walker.
    bool _WriteProperties(TSerializationContext& context, TSerializationHandle block) override;

  private:
    friend class TParameters;
    friend class TParametersTextReader;  // fills new entries while reading the bag's text

    String fName;
    Variant fValue;
    String fKind;
    TParameters* fParent;  // not counted
};

}  // namespace qz
