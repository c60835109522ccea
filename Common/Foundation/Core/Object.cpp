/*
 * Finds an object's run-time class name: the published one when ClassType leads to a ClassInfo
 * other than the root's, else the demangled C++ type name, shortened.
 */
#include "Common/Foundation/Core/Object.h"

#include "Common/Foundation/Core/ClassInfo.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qz {

TObject::~TObject() = default;

const ClassInfo& TObject::StaticClassInfo() {
    static const ClassInfo info(u"TObject", nullptr);
    return info;
}

const ClassInfo* TObject::ClassType() const {
    return &StaticClassInfo();
}

String TObject::ClassName() const {
    const ClassInfo* cls = ClassType();
    // The address of the root's info marks a class whose ClassType is still the root's, so it
    // falls through to its C++ name.
    if (cls && cls != &StaticClassInfo()) return cls->Name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status), std::free);
    std::string s = status == 0 && name ? name.get() : typeid(*this).name();
    // Drop namespaces and template arguments: "qz::TFoo<int>" -> "TFoo".
    if (auto lt = s.find('<'); lt != std::string::npos) s.erase(lt);
    if (auto colon = s.rfind("::"); colon != std::string::npos) s.erase(0, colon + 2);
    return Ascii(s);
}

}  // namespace qz
