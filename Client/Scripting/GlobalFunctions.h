// The global script functions: "sendMessage", "executeSQL", "executeSQLProcedure",
// "restartServer" and "endSession", registered on the engine without declarations and never
// asynchronous.
#pragma once

namespace qz {

class Tv8Engine;

// Registers the five functions with the engine (before its first context).
void RegisterGlobalFunctions(Tv8Engine& engine);

}  // namespace qz
