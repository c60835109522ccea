// The argument table handed to a new application instance: name -> value, names matched without
// regard to letter case, the first value of a name kept. The command-line program passes every
// switch this way, so a bare switch reads as true. Scripts see it as "AppArguments".
//
// Main thread only, like the instances it is made for.
#pragma once

#include <utility>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class TApplicationArguments : public Tv8BoundObject {
    QZ_CLASSINFO(TApplicationArguments)
  public:
    TApplicationArguments() = default;
    // From (name, text) pairs in order: an empty text stores true, any other the text.
    explicit TApplicationArguments(const std::vector<std::pair<String, String>>& APairs);
    // From (name, value) pairs in order: an empty (unassigned) value stores true.
    explicit TApplicationArguments(const std::vector<std::pair<String, Variant>>& APairs);

    // The names in the order they were first stored, as a variant array indexed from 0.
    Variant Names() const;
    const std::vector<std::pair<String, Variant>>& Pairs() const { return fValues; }
    // The value stored for the name (any letter case); unassigned when there is none.
    Variant Value(const String& AName) const;
    // Stores the pair only when the name is not there yet: an existing value is never replaced.
    void Value(const String& AName, const Variant& AValue);

    static void DescribeScript(TClassTemplateT<TApplicationArguments>& c);

  private:
    std::vector<std::pair<String, Variant>> fValues;
};

}  // namespace qz
