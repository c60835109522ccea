/*
 * Checks where transport warnings and notices go: to an installed hook, or to standard error when
 * the hook is empty. The hooks are shared state that outlives a test, so each test keeps what the
 * setter returns and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Common/Foundation/Runtime/Log.h"
#include "Communication/TransportWarning.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

TEST(TransportWarning, GoesToTheInstalledHookAndAFailingHookIsIgnored) {
    std::vector<String> seen;
    // The hook holds a reference to the local list, so it has to be replaced before the list goes
    // out of scope.
    auto previous = SetTransportWarningHook([&](const String& m) { seen.push_back(m); });
    TransportWarning(u"first");
    TransportWarning(u"second");
    EXPECT_EQ(seen, (std::vector<String>{u"first", u"second"}));

    SetTransportWarningHook([](const String&) { throw std::runtime_error("log is full"); });
    EXPECT_NO_THROW(TransportWarning(u"third"));

    // Handing back the replaced hook restores it.
    auto throwing = SetTransportWarningHook(previous);
    ASSERT_TRUE(throwing);
    EXPECT_THROW(throwing(u"x"), std::runtime_error);
}

TEST(TransportWarning, DefaultWritesOneLineToStandardError) {
    // An empty hook selects the default output.
    auto previous = SetTransportWarningHook({});
    ::testing::internal::CaptureStderr();
    TransportWarning(u"TLS went away \u00e9");
    // Standard error is written by a thread of its own.
    ASSERT_TRUE(FlushConsole(test::Patience(std::chrono::seconds(30))));
    const std::string err = ::testing::internal::GetCapturedStderr();
    SetTransportWarningHook(previous);
    EXPECT_EQ(err, "Warning: TLS went away \xC3\xA9\n");
}

TEST(TransportNotice, HasAHookOfItsOwnAndByDefaultALineWithoutTheWarningWord) {
    std::vector<String> warnings, notices;
    auto previousWarning = SetTransportWarningHook([&](const String& m) { warnings.push_back(m); });
    auto previousNotice = SetTransportNoticeHook([&](const String& m) { notices.push_back(m); });
    TransportNotice(u"key remembered");
    TransportWarning(u"fell back");
    EXPECT_EQ(notices, std::vector<String>{u"key remembered"});
    EXPECT_EQ(warnings, std::vector<String>{u"fell back"});

    // Only the notice hook is emptied; the warning hook still refers to the local list until it is
    // restored below.
    SetTransportNoticeHook({});
    ::testing::internal::CaptureStderr();
    TransportNotice(u"key \u00e9 remembered");
    ASSERT_TRUE(FlushConsole(test::Patience(std::chrono::seconds(30))));
    const std::string err = ::testing::internal::GetCapturedStderr();
    SetTransportNoticeHook(previousNotice);
    SetTransportWarningHook(previousWarning);
    EXPECT_EQ(err, "key \xC3\xA9 remembered\n");
}

}  // namespace
}  // namespace qz
