// The request writes its own properties (no walker look-ups); a derived class with nothing of its
// own is still walked the generic way, so the two must give the same bytes (class names swapped)
// or the same error, for every form and option set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Serialization/Writer.h"
#include "Common/Model/Parameters.h"
#include "Communication/LargeDataList.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "tests/support/WrittenForm.h"

namespace qz {

// A request walked by the generic walker (its class name as long as the request's).
class TTwinOfRequest : public TSocketRequest {
    QZ_CLASSINFO(TTwinOfRequest)
  public:
    TTwinOfRequest() : TSocketRequest(nullptr, nullptr) {}
    static void Describe(ClassBuilder<TTwinOfRequest>&) {}
};
QZ_DEFINE_CLASSINFO(TTwinOfRequest, TSocketRequest);

namespace {

using testing_forms::kWriteOptionSets;
using testing_forms::Replaced;
using testing_forms::Written;

struct RequestCase {
    const char* name;
    void (*fill)(TSocketRequest& r);
};

const RequestCase kCases[] = {
    {"nothing set", [](TSocketRequest&) {}},
    {"usual",
     [](TSocketRequest& r) {
         r.SetRequestID(rqDocumentAdd);
         r.SetTransactionID(7);
         r.AddParam(u"CLS", Variant(u"DOCS"));
         r.AddParam(u"N", Variant(12.5));
     }},
    {"every member",
     [](TSocketRequest& r) {
         r.SetRequestID(rqDocumentAdd);
         r.SetServerTime(45000.25);
         r.SetTransactionID(-3);
         r.SetClientConnectionID(512);
         r.SetServerConnectionID(91);
         r.SetApp(u"App \u00e9/");
         r.AddParam(u"", Variant());
         r.AddParam(u"B", Variant(String(u"bytes")), true);
         r.GetData()->Add(true, u"file");
     }},
    {"unknown request", [](TSocketRequest& r) { r.SetRequestID(-1); }},
};

TEST(RequestWrite, RequestWritesWhatTheWalkerWrites) {
    for (const RequestCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TSocketRequest request(nullptr, nullptr);
        TTwinOfRequest twin;
        c.fill(request);
        c.fill(twin);
        for (const TSerializationOptions options : kWriteOptionSets) {
            SCOPED_TRACE(options.Value());
            EXPECT_EQ(Written(&request, options),
                      Replaced(Written(&twin, options), "TTwinOfRequest", "TSocketRequest"));
        }
    }
}

}  // namespace
}  // namespace qz
