// The script classes "Library" (a native shared library loaded with dlopen) and "LibraryMethod"
// (one of its exported functions, called through libffi with the platform's ABI).
//
// Types are LP64: "long" is 64-bit, "wchar_t"/"wchar" 32-bit (text pointers hold UTF-32),
// "char16_t" 16-bit (UTF-16), "char*" UTF-8. Every calling-convention name means the platform's
// one. Pointers and arrays point at temporary copies: what the function writes through them is
// not returned. COM and variant types are refused at getMethod. Faults inside the native function
// are not contained.
//
// Every loaded library is listed process-wide so that UnloadAll can unload them all when the
// script context ends. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/ClassInfo.h"

namespace qz {

class TLibraryJS : public Tv8BoundObject {
    QZ_CLASSINFO(TLibraryJS)
  public:
    // Loads APath (a relative one lies in AScriptDir): the path, the path + ".so", then the
    // folder + "lib" + name + ".so". Raises "Library %s.so or %s/lib%s.so) does not exists!".
    TLibraryJS(const String& APath, const String& AScriptDir);
    // Leaves the list and unloads.
    ~TLibraryJS() override;

    // The export's address, or null (also once unloaded).
    void* Symbol(const String& AName) const;
    // dlclose once; the object stays listed without a handle.
    void Unload();
    static void UnloadAll();

    static void DescribeScript(TClassTemplateT<TLibraryJS>& c);

  private:
    void* fHandle = nullptr;
};

class TLibraryMethodJS : public Tv8BoundObject {
    QZ_CLASSINFO(TLibraryMethodJS)
  public:
    // A native type: its kind and whether it is an array ("[]") or a pointer to one ("*").
    struct TTypeInfo {
        std::int32_t kind = 0;
        bool isArray = false;
        bool isByRef = false;
    };

    // Type name to descriptor, compared ignoring case after every "const " and " const" is
    // removed. Raises for COM and variant types and (an assertion) for unknown names.
    static TTypeInfo get_type(const String& AName);

    TLibraryMethodJS(Ref<TLibraryJS> ALibrary, void* AEntry, String AConvention, TTypeInfo AResult,
                     std::vector<TTypeInfo> AArgs);
    // Checks and converts the arguments, calls, converts the result.
    Variant Call(Tv8Context* AContext, const std::vector<Variant>& AArgs);
    // Whether the last call's text result was a NULL pointer (which scripts see as null).
    bool NullResult() const { return fNullResult; }

    static void DescribeScript(TClassTemplateT<TLibraryMethodJS>& c);

  private:
    Ref<TLibraryJS> fLibrary;
    void* fEntry;
    String fConvention;
    TTypeInfo fResult;
    std::vector<TTypeInfo> fArgs;
    bool fNullResult = false;
};

}  // namespace qz
