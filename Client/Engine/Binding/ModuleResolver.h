// The module-resolver bootstrap script of every context (resources/quorvane.js, embedded at
// build time). It teaches the engine's module loaders the specifiers "class:" (a data class),
// "quorvane:" and "app:" (an application) and "module:" (a module), served through the global
// product object `Quorvane` (downloadDataClass, downloadModule, loadModule, rootDir), and adds
// the script globals `require`, `unrequire` and `importFromCache`.
#pragma once

#include "Common/Foundation/Core/Text.h"

namespace qz {

class Tv8Context;

// The bootstrap script's text.
String ModuleResolverScript();

// Runs the bootstrap script in `context` through an evaluation without result or callbacks,
// under the name of the cache root folder followed by "quorvane.js". A context whose global has
// no product object has nothing to resolve through and is left as it is (returns false). An
// error of the script raises a plain Exception with the engine's text.
bool RunModuleResolver(Tv8Context* context);

}  // namespace qz
