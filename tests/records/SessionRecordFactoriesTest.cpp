// The session's generic record factories over the record store of the test server: records and
// lists of a class, their refusals without one, records read by class or by storage, and one
// list made of records of several classes.
#include <gtest/gtest.h>

#include "Client/Records/SessionRecords.h"
#include "Client/Session/SessionLayers.h"
#include "DataRecordFixtures.h"
#include "tests/support/FakeCatalogues.h"
#include "tests/transport/SessionFakes.h"

namespace qz {
namespace {

using test::TRecordHost;

// Runs the session's record factories against a host holding two classes, ORDERS and NOTES, and
// one stored order, O1. SetUp puts both classes in a fake catalogue and installs a maker that
// hands that catalogue to the session, so a factory given only a class name can resolve it. The
// tests then reach the factories through Session() and compare what they answer with the fixture's
// own class objects by pointer.
class SessionRecordFactories : public ::testing::Test {
  protected:
    void SetUp() override {
        orders = host.AddClass(u"ORDERS", u"Order", u"Orders", 0, 1, {{u"TITLE"}});
        notes = host.AddClass(u"NOTES", u"Note", u"Notes", 0, 1, {{u"TEXT"}});
        classes = Make<test::TFakeDataClasses>("classes", nullptr);
        classes->classes = {Ref<IDataClass>(orders.get()), Ref<IDataClass>(notes.get())};
        TSessionLayers layers;
        // The maker captures this, so it must be uninstalled before the fixture is destroyed;
        // TearDown does that by installing an empty set of layers.
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            [this](TSession&) { return Ref<ICatalogueList>(classes); };
        InstallSessionLayers(layers);
        host.handlers.PutRow(u"ORDERS", {{u"ID", Variant(String(u"O1"))},
                                         {u"CLS", Variant(String(u"ORDERS"))},
                                         {u"TITLE", Variant(String(u"first order"))}});
        // Drops the requests made so far, so that a later check for an empty list speaks only of
        // the factories.
        host.ForgetSent();
    }
    void TearDown() override { InstallSessionLayers({}); }

    TSession& Session() { return *host.session; }

    TRecordHost host;
    Ref<test::TTestDataClass> orders, notes;
    Ref<test::TFakeDataClasses> classes;
};

TEST_F(SessionRecordFactories, NewMakesRecordsAndListsOfAClassWithTheTransaction) {
    Ref<ITransaction> t = Session().AcquireTransaction();
    TSmartPointer<TDataRecord> record =
        Session().New<TDataRecord>(Ref<IDataClass>(orders.get()), t);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->DataClass(), orders.get());
    EXPECT_EQ(record->GetTransaction().get(), t.get());
    TSmartPointer<TDataRecord> byName = Session().New<TDataRecord>(String(u"NOTES"), nullptr);
    EXPECT_EQ(byName->DataClass(), notes.get());
    TSmartPointer<TDataRecords> list =
        Session().New<TDataRecords>(Ref<IDataClass>(orders.get()), true, t);
    EXPECT_EQ(list->DataClass(), orders.get());
    EXPECT_TRUE(list->SearchArchive());
    EXPECT_EQ(list->GetTransaction().get(), t.get());
    // Making records and lists is purely local: neither the class object nor the class name leads
    // to a request.
    EXPECT_TRUE(host.Sent().empty());
}

TEST_F(SessionRecordFactories, WithoutAClassTheyRefuse) {
    const String record =
        test::Raised([&] { Session().New<TDataRecord>(Ref<IDataClass>(), nullptr); });
    EXPECT_NE(record.find(u"Cannot create TDataRecord with no Data Class specitied!"),
              String::npos);
    // An unknown name ends in the same refusal as a null class, because both leave the factory
    // without a class.
    const String unknown =
        test::Raised([&] { Session().New<TDataRecord>(String(u"NOPE"), nullptr); });
    EXPECT_NE(unknown.find(u"Cannot create TDataRecord with no Data Class specitied!"),
              String::npos);
    // Caught by type here, which fixes both the exception class EClientError and the whole of its
    // message; the other cases only search for their text within what was raised.
    try {
        Session().New<TDataRecords>(Ref<IDataClass>(), false, nullptr);
        FAIL() << "no exception";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Message(), u"Cannot create TDataRecords with unknown Data Class!");
    }
    const String get =
        test::Raised([&] { Session().Get<TDataRecord>(Ref<IDataClass>(), false, u"O1", nullptr); });
    EXPECT_NE(get.find(u"Cannot call GetDataRecord with no Data Class specitied!"), String::npos);
}

TEST_F(SessionRecordFactories, GetReadsARecordByClassOrByStorage) {
    TSmartPointer<TDataRecord> byClass =
        Session().Get<TDataRecord>(Ref<IDataClass>(orders.get()), false, u"O1", nullptr);
    ASSERT_TRUE(byClass);
    EXPECT_EQ(V2Str(byClass->GetValueByName(u"TITLE")), u"first order");
    // A missing id is answered with an empty pointer and not with an exception, by class here and
    // by storage below.
    EXPECT_FALSE(Session().Get<TDataRecord>(Ref<IDataClass>(orders.get()), false, u"O9", nullptr));
    Ref<IStorage> storage(Make<test::TFakeStorage>(u"MAIN", u"W").get());
    // No class is passed, so it has to come from the row itself: the CLS value ORDERS of O1 leads
    // back to the orders class.
    TSmartPointer<TDataRecord> byStorage = Session().Get<TDataRecord>(storage, u"O1", nullptr);
    ASSERT_TRUE(byStorage);
    EXPECT_EQ(byStorage->DataClass(), orders.get()) << "the class its CLS names";
    EXPECT_FALSE(Session().Get<TDataRecord>(storage, u"O9", nullptr));
}

TEST_F(SessionRecordFactories, FromArrayMakesOneListOfTheFirstRecordsClass) {
    Ref<TDataRecord> order = orders->NewRecord(nullptr);
    Ref<TDataRecord> note = notes->NewRecord(nullptr);
    // The first record decides the class of the list, yet the note of the other class is kept too.
    // The list holds the very objects passed in, in the order given.
    TSmartPointer<TDataRecords> list =
        Session().FromArray<TDataRecords, TDataRecord>({order, note});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->DataClass(), orders.get());
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Get(0), order.get());
    EXPECT_EQ(list->Get(1), note.get());
    // With no first record there is no class to take, so the answer is empty. The second pair of
    // parentheses keeps the comma between the template arguments from splitting the macro's
    // argument.
    EXPECT_FALSE((Session().FromArray<TDataRecords, TDataRecord>({})));
}

TEST_F(SessionRecordFactories, ScriptObjectFactoriesNeedAContext) {
    const String object = test::Raised([&] { Session().NewV8jsObject(); });
    EXPECT_NE(object.find(u"Cannot create V8jsObject without JSContext!"), String::npos);
    const String resolver = test::Raised([&] { Session().NewV8PromiseResolver(); });
    EXPECT_NE(resolver.find(u"Cannot create V8PromiseResolver without JSContext!"), String::npos);
    // Unlike the two script factories above, these answer an empty pointer without a context and
    // raise nothing.
    EXPECT_FALSE(Session().NewPackage());
    EXPECT_FALSE(Session().NewFile());
}

}  // namespace
}  // namespace qz
