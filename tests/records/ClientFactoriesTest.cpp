// The client facade's generic record factories by class name: the class is looked up among the
// logged-in user's data classes, and each factory names itself in its refusals; a record the
// server does not have is an empty answer.
#include <gtest/gtest.h>

#include "Client/Records/ClientRecords.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/BaseError.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/FakeCatalogues.h"

namespace qz {
namespace {

using test::TRecordHost;

// The client logs in to the host's server, but the data classes it looks names up in come from a
// fake catalogue holding DemoOrder alone. DemoHidden is in no list, so it stands for a class the
// user cannot see.
class ClientFactories : public ::testing::Test {
  protected:
    void SetUp() override {
        orders = host.AddClass(u"DemoOrder", u"demoOrder", u"Orders", 0, 1, {{u"NUMBER"}});
        classes = Make<test::TFakeDataClasses>("classes", nullptr);
        classes->classes.push_back(Ref<IDataClass>(orders.get()));
        TSessionLayers layers;
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        // Installed before the client exists, so that its login already finds the fake catalogue
        // in place. The factory captures this fixture and hands out the same list on each call,
        // which lets the tests compare classes by pointer.
        InstallSessionLayers(layers);
        const std::uint16_t port = host.server.Port();
        client = std::make_unique<TQzClient>(
            [] { return Ref<ISession>(Make<TClientSession>(test::FastConnection())); }, nullptr);
        // A fatal failure here makes gtest skip the test body, so no test goes on with a client
        // that is not logged in; TearDown still runs.
        ASSERT_TRUE(client->Login(u"127.0.0.1:" + Ascii(std::to_string(port)), u"alice", u"pw",
                                  kApplicationCommand));
    }
    void TearDown() override {
        client.reset();
        // The installed factory points into this fixture, so it is replaced after the client is
        // gone and before the fixture is destroyed.
        InstallSessionLayers({});
    }

    TRecordHost host{false};
    Ref<test::TTestDataClass> orders;
    Ref<test::TFakeDataClasses> classes;
    std::unique_ptr<TQzClient> client;
};

TEST_F(ClientFactories, AClassTheUserCannotSeeIsRefusedByEachFactoryInItsOwnName) {
    // The three factories share this text, so the method is what tells them apart: the list
    // factory must report CreateRecords, not Client.New.
    const std::string refusal =
        "Data Class DemoHidden either does not exist, or you have insufficient rights";
    struct Case {
        const char* factory;
        std::function<void()> call;
        const char16_t* method;
    };
    const Case cases[] = {
        {"NewDataRecord", [&] { client->New<TDataRecord>(u"DemoHidden", nullptr); }, u"Client.New"},
        {"NewDataRecords", [&] { client->NewList<TDataRecords>(u"DemoHidden", false, nullptr); },
         u"CreateRecords"},
        {"GetDataRecord",
         [&] {
             client->Get<TDataRecord>(u"DemoHidden", u"D0C000000000000000000000000000AA", false,
                                      nullptr);
         },
         u"Client.Get"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Non-fatal, so the remaining factories are still tried.
            ADD_FAILURE() << c.factory << " made something";
        } catch (const EClientError& e) {
            EXPECT_EQ(StringToUtf8(e.Message()), refusal) << c.factory;
            EXPECT_EQ(e.Method(), c.method) << c.factory;
            EXPECT_EQ(e.Class_(), u"TQzClient") << c.factory;
            EXPECT_EQ(e.Severity(), esError) << c.factory;
        }
    }
}

TEST_F(ClientFactories, AKnownClassMakesRecordsAndAnUnknownIdentifierAnswersEmpty) {
    TSmartPointer<TDataRecord> record = client->New<TDataRecord>(u"DemoOrder", nullptr);
    ASSERT_TRUE(record.get());
    // Compared by address: the record must refer to the catalogue's own object, not to an equal
    // copy.
    EXPECT_EQ(record->DataClass(), orders.get());
    TSmartPointer<TDataRecords> list = client->NewList<TDataRecords>(u"DemoOrder", false, nullptr);
    ASSERT_TRUE(list.get());
    EXPECT_EQ(list->DataClass(), orders.get());
    EXPECT_FALSE(
        client->Get<TDataRecord>(u"DemoOrder", u"D0C000000000000000000000000000AB", false, nullptr)
            .get());
}

TEST_F(ClientFactories, WithoutAUserNothingIsMade) {
    client->Logout();
    // Turns the outcome into one text, so a call that raises nothing fails the comparison with a
    // readable value. Both returns must be std::string, because the lambda's return type is
    // deduced from them.
    auto raised = [](auto f) {
        try {
            f();
        } catch (const EClientError& e) {
            return StringToUtf8(e.Method() + u": " + e.Message());
        }
        return std::string("(nothing raised)");
    };
    // DemoOrder is a class the earlier lookups find, so the refusal expected here concerns the
    // user, not the class.
    EXPECT_EQ(raised([&] { client->New<TDataRecord>(u"DemoOrder", nullptr); }),
              "Client.New: Cannot create a record with no user is logger in!");
    // With no user the list factory reports Client.New, unlike its CreateRecords for a class that
    // is not found.
    EXPECT_EQ(raised([&] { client->NewList<TDataRecords>(u"DemoOrder", false, nullptr); }),
              "Client.New: Cannot create a record with no logged in user!");
    EXPECT_EQ(raised([&] {
                  client->Get<TDataRecord>(u"DemoOrder", u"D0C000000000000000000000000000AB", false,
                                           nullptr);
              }),
              "Client.Get: Cannot retrieve a record with no user is logger in!");
}

}  // namespace
}  // namespace qz
