// The script export table: every script class of the client (its script name, native class,
// base class and declaration block) and the global functions, registered with a script engine
// by one call after the engine is made and before it has a context.
//
// Registration takes two passes over the rows. The first registers every class (AddClass) in
// row order, so that each class's index is its row and every base exists before any member.
// The second declares the classes in the member order, a second list over the same rows with a
// place for the global functions: each class's DescribeScript block, then its base. Finally
// every class becomes a global of the contexts the engine creates afterwards.
//
// Runs on the engine's thread (the main thread) like everything that touches the engine.
#pragma once

#include <vector>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// One row: a script class and the native class behind its instances.
struct TExportClass {
    const char16_t* scriptName;
    const ClassInfo* nativeClass;
    // The script name of the base class (its row must come earlier in the member order), or
    // null.
    const char16_t* base;
    // Registers the native class under the script name (Tv8Engine::AddClass<T>).
    TClassTemplate& (*add)(Tv8Engine& engine, const String& scriptName);
    // Declares the class (T::DescribeScript).
    void (*describe)(TClassTemplate& classTemplate);
};

// The row of native class T, declared by T::DescribeScript.
template <class T>
TExportClass ExportClass(const char16_t* scriptName, const char16_t* base = nullptr) {
    return {scriptName, &T::StaticClassInfo(), base,
            [](Tv8Engine& engine, const String& name) -> TClassTemplate& {
                return engine.AddClass<T>(name);
            },
            [](TClassTemplate& c) { T::DescribeScript(static_cast<TClassTemplateT<T>&>(c)); }};
}

// The row of native class T whose script face D declares (D::DescribeScript with the builder of
// T): for native classes of lower layers, which know nothing of scripts.
template <class T, class D>
TExportClass ExportClassWith(const char16_t* scriptName, const char16_t* base = nullptr) {
    return {scriptName, &T::StaticClassInfo(), base,
            [](Tv8Engine& engine, const String& name) -> TClassTemplate& {
                return engine.AddClass<T>(name);
            },
            [](TClassTemplate& c) { D::DescribeScript(static_cast<TClassTemplateT<T>&>(c)); }};
}

// A step of the member pass: the script name of a row, or kGlobalFunctions.
using TExportStep = const char16_t*;
inline constexpr TExportStep kGlobalFunctions = nullptr;

struct TExportTable {
    std::vector<TExportClass> classes;     // class-table order: a class's index is its row
    std::vector<TExportStep> memberOrder;  // every row once, and the global functions once
    void (*globalFunctions)(Tv8Engine& engine) = nullptr;  // none: no global functions yet
};

// The client's table.
const TExportTable& ExportTable();

// Registers `table` with `engine` as described above. Nothing is registered, and an assertion
// fails, when the engine has a context ("Cannot export classes to JS after Context is
// created."), when two rows have one script name, when the member order does not name every row
// and the global functions exactly once, or when a base is not declared before its class. A
// class whose block declares no constructor fails an assertion during the member pass.
void ExportClasses(Tv8Engine& engine, const TExportTable& table = ExportTable());

}  // namespace qz
