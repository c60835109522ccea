// The data classes of a test server's data folder ("classes.json", demo/README.md): class
// records, their metadata (definitions built from the file's field lists by the project's own
// class-definition writer) and their dependencies, put into a record server's store.
#pragma once

#include <string>

#include "tests/support/RecordServer.h"

namespace qz::test {

// Reads the file and puts every class and dependency into the store. Raises std::runtime_error
// naming the file and the fault.
void LoadTestServerClasses(const std::string& file, TRecordServer& server);

}  // namespace qz::test
