/*
 * Decodes the embedded UTF-8 bootstrap script and evaluates it in a context once a probe has found
 * the product object there.
 */
#include "Client/Engine/Binding/ModuleResolver.h"

#include <cstddef>

#include "Client/Engine/Binding/v8Eval.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {
namespace resources {
extern const unsigned char kModuleResolverScript[];
extern const std::size_t kModuleResolverScriptSize;
}  // namespace resources

String ModuleResolverScript() {
    // The size is passed explicitly, so the bytes need no terminating zero.
    return Utf8ToString(std::string(reinterpret_cast<const char*>(resources::kModuleResolverScript),
                                    resources::kModuleResolverScriptSize));
}

bool RunModuleResolver(Tv8Context* context) {
    // For an undeclared name typeof yields 'undefined', where a plain reference would throw a
    // ReferenceError.
    if (!context->Eval<bool>(u"", u"typeof Quorvane !== 'undefined'")) return false;
    context->Eval<Void>(Environment().CacheRootDir() + u"quorvane.js", ModuleResolverScript());
    return true;
}

}  // namespace qz
