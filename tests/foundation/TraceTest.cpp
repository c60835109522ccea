/*
 * Checks that trace lines are written in single quotes, with inner quotes doubled, to standard
 * error or to an installed sink, and only while tracing is enabled.
 */
#include "Common/Foundation/Core/Trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz {
namespace {

// Puts the switch and sink back as they were.
class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override { wasEnabled_ = TraceEnabled(); }
    void TearDown() override {
        SetTraceEnabled(wasEnabled_);
        // A null sink selects standard error again and drops any lambda that refers to a finished
        // test's locals.
        SetTraceSink(nullptr);
    }

  private:
    bool wasEnabled_ = false;
};

TEST_F(TraceTest, GoesToStandardErrorOnlyWhenEnabled) {
    SetTraceSink(nullptr);
    SetTraceEnabled(false);
    ::testing::internal::CaptureStderr();
    Trace(u"hidden");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    SetTraceEnabled(true);
    ::testing::internal::CaptureStderr();
    Trace(u"it's \u00E9");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "'it''s \xC3\xA9'\n");
}

TEST_F(TraceTest, ASinkReceivesQuotedLinesAndItsFailureStaysInside) {
    std::vector<String> lines;
    SetTraceSink([&](StringView line) { lines.emplace_back(line); });
    SetTraceEnabled(true);
    // Two quotes double to four, and the enclosing pair makes six.
    Trace(u"''");
    Trace(u"");
    EXPECT_EQ(lines, (std::vector<String>{u"''''''", u"''"}));

    // Tracing must not throw into its caller.
    SetTraceSink([](StringView) { throw std::runtime_error("sink failed"); });
    EXPECT_NO_THROW(Trace(u"x"));
}

}  // namespace
}  // namespace qz
