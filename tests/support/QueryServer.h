// The query paths of the bundled test server: "/record/query/select", "/record/query/exists",
// "/record/query/update" and "/record/query/delete" answered from the record store. A select
// answers the rows of the class its first from entry names (the condition is not evaluated), one
// column per selected field, named by the field's alias or else its name; exists answers whether
// that class has rows; update and delete only succeed. Script tests make the answers wait or
// refuse (QuorvaneTestServer.md).
#pragma once

#include <mutex>
#include <vector>

#include "tests/support/RecordServer.h"
#include "tests/support/TestProtocolServer.h"

namespace qz::test {

class TQueryServer {
  public:
    static const std::vector<String>& Paths();
    TTestAnswer Answer(TRecordServer& ARecords, const TTestRequest& ARequest);

    // Every later answer waits that many milliseconds first (0: none).
    void SetDelay(int AMilliseconds);
    // Every later answer is the server error with this text (empty: none).
    void SetRefusal(const String& AText);

  private:
    std::mutex lock_;
    int delay_ = 0;   // guarded by lock_
    String refusal_;  // guarded by lock_
};

}  // namespace qz::test
