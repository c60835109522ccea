// Assertions of the script library. Their messages reach scripts and users, so each ends with a
// source name and a line, "message (Client\v8.wrappers.classes, line 849)", and never with a
// path of the machine that built the program. Where the system gives an assertion a source, the
// library uses that name and line; its own internal checks name their source file from the
// project's root folder on ("Client/Scripting/ExportTable.cpp", line N), as every assertion of
// the program does.
#pragma once

#include "Common/Foundation/Core/Exception.h"

namespace qz {

// The sources the system gives the assertions of its script classes.
inline constexpr char kScriptWrappersClasses[] = "Client\\v8.wrappers.classes";
inline constexpr char kScriptWrappersPart1[] = "Client\\v8.wrappers.part1";
inline constexpr char kClientSession[] = "Client\\Client.Session";

}  // namespace qz

// Fails with EAssertionFailed "message (source, line N)" unless cond holds.
#define QZ_SCRIPT_ASSERT_AT(cond, message, source, line)              \
    do {                                                              \
        if (!(cond)) ::qz::AssertFailed((message), (source), (line)); \
    } while (0)

// An internal check: the source is this file, which the assertion names from the project's root
// folder on (AssertSourceName).
#define QZ_SCRIPT_ASSERT(cond, message) QZ_SCRIPT_ASSERT_AT(cond, message, __FILE__, __LINE__)
