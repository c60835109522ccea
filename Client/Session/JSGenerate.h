// The script source generator: the fixed base types of every script context, the module of a
// data class, the array helpers of native list classes with their type declarations, and the
// generators script. Texts come from templates under resources/script whose brace placeholders
// are replaced by exact, case-sensitive substitution of every occurrence; template line breaks
// are LF, lines the generator ends itself end with CR LF. Layout of the generated module and
// the template files: ScriptSourceFormat.md.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {

class IDataClass;
class IGenerators;

// Replaces AJS with the base-types text: named constants, three small classes and the helpers
// __queryGetClassSafe and __safeBoolToString. Always the same text.
void JSGenerate_BaseTypes(String& AJS);

// Receives generation errors: level (2 error), message, position (unassigned) and the number of
// script stack frames the session's error channel attaches. Generation goes on afterwards.
using JSGenerate_ClassTypeDefines_ErrorCallback = std::function<void(
    std::int32_t ALevel, const String& AMessage, const Variant& APosition, std::int32_t AFrames)>;

// The module text of one data class: the data-class object, the lookup-field object, the record
// class and the record-list class, with the imports they need and the registration of the record
// and list classes. AsModule exports every class; ADependencyFromCache imports through
// importFromCache instead of import statements; AExtraClassesScript ends the record-list class.
// Raises nothing of its own; exceptions of the data class's accessors pass through.
String JSGenerate_Class(IDataClass* ADataClass, bool AsModule, bool ADependencyFromCache,
                        const String& AExtraClassesScript,
                        const JSGenerate_ClassTypeDefines_ErrorCallback& AErrorCallback);

// The names the record base classes already define, by class script name; no instance accessor
// is generated for a field of that script name. Filled once, only read afterwards.
const std::map<String, std::vector<String>>& HardCodedClassFieldsMap();

// The class name an application module exports: the part of the name after its last ".".
String _getAppClassName(const String& AApp);

// Script text adding the array helpers to the prototype of the list class AClass. The children
// properties name the members holding an element's child list for findRecursive and
// forEachRecursive (both left out when the first is empty); methods named in AExclude are not
// written.
String JSGenerate_ClassArrayManipulationMethods(const String& AClass,
                                                const String& ARecursivePropName1,
                                                const String& ARecursivePropName2,
                                                const std::vector<String>& AExclude);

// The TypeScript declarations of a list of AClass elements, one per member, less those whose key
// is in AExclude.
std::vector<String> JSGenerate_ClassArrayManipulationMethodsTypeDefines(
    const String& AClass, const std::vector<String>& AExclude);

// One script that declares the class of every generator of the catalogue, in catalogue order,
// and publishes it as globalThis.generators.<name>. A generator whose NAME is not a plain script
// identifier (ASCII letters, digits, "_" and "$", not starting with a digit) is left out: its
// name would otherwise become script text.
String JSGenerate_Generators(IGenerators* ASystemGenerators);
// The NAMEs JSGenerate_Generators leaves out, in catalogue order.
std::vector<String> JSGenerate_SkippedGenerators(IGenerators* ASystemGenerators);

}  // namespace qz
