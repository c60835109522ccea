// The dependencies of data classes against the test server: reading each direction once, names,
// resolving the other class, saving edits, and unloading classes that depend on each other.
#include <gtest/gtest.h>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/DataClassDependencies.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/records/DataClassFixtures.h"

namespace qz {
namespace {

using namespace test;

// Builds a dependency as the server stores it. The position is fixed at 3, and the defaults serve
// tests that care only about which classes and fields are linked. PutDependency's first argument
// gives the direction: 0 is read back through GetIDependOnClasses and 1 through
// GetClassesDependOnMe.
TStoredRow DependencyRow(const String& AClass, const String& AField, const String& ARefClass,
                         const String& ARefField, int AType = 1, const String& AJS = u"js",
                         const String& ALabel = u"label") {
    return {{u"CLASS_NAME", Variant(AClass)},
            {u"FIELD_NAME", Variant(AField)},
            {u"REF_CLASS_NAME", Variant(ARefClass)},
            {u"REF_FIELD_NAME", Variant(ARefField)},
            {u"REF_TYPE", Variant(AType)},
            {u"POS", Variant(3)},
            {u"JS", Variant(AJS)},
            {u"LABEL", Variant(ALabel)}};
}

TEST(DataClassDependencies, EachDirectionIsReadOnceAndANewClassReadsNothing) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    // Finding the class may load the session's list first; those requests are dropped so that only
    // the dependency read is counted.
    host.ForgetSent();
    Ref<IDataClassDependencies> details = order->GetClassesDependOnMe();
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/dependency/read"});
    EXPECT_EQ(host.Sent()[0].Param(u"CLASS_NAME").AsString(), u"DemoOrder");
    EXPECT_EQ(V2Int(host.Sent()[0].Param(u"DEPEND_RELATION")), ClassesDependOnMe);
    ASSERT_EQ(details->Count(), 1);
    Ref<IDataClassDependency> lines = details->Get(0);
    // The name joins the other class and its field with a hyphen: DemoOrderLine and ORDERID give
    // DemoOrderLine-ORDERID.
    EXPECT_EQ(lines->GetName(), u"DemoOrderLine-ORDERID");
    EXPECT_EQ(lines->GetSrcDataClass(), u"DemoOrder");
    EXPECT_EQ(lines->GetSrcField(), u"ID");
    EXPECT_EQ(lines->GetType(), MasterDetailDependency);
    EXPECT_EQ(lines->GetJSName(), u"lines");
    EXPECT_EQ(lines->GetLabel(), u"Lines");
    EXPECT_EQ(lines->GetRefDataClassObject().get(),
              static_cast<IDataClass*>(host.Class(kDemoOrderLine)));
    // Kept: asking again sends nothing.
    EXPECT_EQ(order->GetClassesDependOnMe(), details);
    EXPECT_EQ(host.Sent().size(), 1u);

    // An added class has not been saved, so both directions answer an empty list without asking
    // the server.
    Ref<TRecord> added = host.Classes()->Add();
    auto* fresh = static_cast<TDataClass*>(added.get());
    host.ForgetSent();
    EXPECT_EQ(fresh->GetIDependOnClasses()->Count(), 0);
    EXPECT_EQ(fresh->GetClassesDependOnMe()->Count(), 0);
    EXPECT_TRUE(host.Sent().empty());
}

TEST(DataClassDependencies, NamesCompareIgnoringCase) {
    TClassHost host;
    host.handlers.PutDependency(0, DependencyRow(u"DemoOrder", u"CUSTOMER", u"CUSTOMERS", u"ID"));
    Ref<IDataClassDependencies> mine = host.Class(kDemoOrder)->GetIDependOnClasses();
    // The whole name is compared, so customers-id matches CUSTOMERS-ID, while customers alone
    // finds nothing further down. The entry found keeps its stored spelling.
    Ref<IDataClassDependency> found = mine->GetByName(u"customers-id");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetRefDataClass(), u"CUSTOMERS");
    EXPECT_EQ(found->GetRefField(), u"ID");
    EXPECT_EQ(mine->GetByName(u"customers"), nullptr);
}

TEST(DataClassDependencies, TheOtherClassIsResolvedByItsCurrentName) {
    TClassHost host;
    // The concrete list is used here, because the test needs the dependency's setters and its
    // resolved state.
    auto deps = host.Class(kDemoOrder)->ClassesDependOnMeList();
    TDataClassDependency* dep = deps->Dependency(0);
    // Reading the list does not resolve the other class; the first call of GetRefDataClassObject
    // does.
    EXPECT_FALSE(dep->IsRefDataClassResolved());
    EXPECT_EQ(dep->GetRefDataClassObject().get(),
              static_cast<IDataClass*>(host.Class(kDemoOrderLine)));
    EXPECT_TRUE(dep->IsRefDataClassResolved());
    // A new name drops the class found for the old one, so the next request looks it up again and
    // cannot return DemoOrderLine.
    dep->SetRefDataClass(u"DemoPerson");
    EXPECT_FALSE(dep->IsRefDataClassResolved());
    EXPECT_EQ(dep->GetRefDataClassObject().get(),
              static_cast<IDataClass*>(host.Class(kDemoPerson)));
    // An unknown name gives null and leaves the dependency unresolved.
    dep->SetRefDataClass(u"Nowhere");
    EXPECT_EQ(dep->GetRefDataClassObject(), nullptr);
    EXPECT_FALSE(dep->IsRefDataClassResolved());
    // A dependency of no list has no class of its own side.
    auto loose =
        Make<TDataClassDependency>(host.Handle(), DependencyFields(), IDependOnClasses, nullptr);
    EXPECT_EQ(loose->GetSrcDataClassObject(), nullptr);
    // The class on its own side comes from the list that holds it, so changing the other class's
    // name above did not affect it.
    EXPECT_EQ(dep->GetSrcDataClassObject().get(), static_cast<IDataClass*>(host.Class(kDemoOrder)));
}

TEST(DataClassDependencies, AnUnchangedSaveSendsNothingAndAnEditSendsTheNineValuesInOrder) {
    TClassHost host;
    auto deps = host.Class(kDemoOrder)->ClassesDependOnMeList();
    TDataClassDependency* dep = deps->Dependency(0);
    host.ForgetSent();
    dep->Save();
    EXPECT_TRUE(host.Sent().empty());
    dep->SetLabel(u"Order items");
    dep->SetPosition(7);
    dep->Save();
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/dependency/edit"});
    const TTestRequest edit = host.Sent()[0];
    std::vector<std::pair<String, String>> sent;
    // Values are turned into text so that numbers and strings can be compared in one list.
    // Comparing the whole vector also checks the order and that no further parameter is sent.
    for (const auto& [name, value] : edit.params) sent.emplace_back(name, V2Str(value));
    // Only LABEL and POS were edited, yet the other seven values go along as they were read.
    const std::vector<std::pair<String, String>> expected = {{u"CLASS_NAME", u"DemoOrder"},
                                                             {u"FIELD_NAME", u"ID"},
                                                             {u"REF_CLASS_NAME", u"DemoOrderLine"},
                                                             {u"REF_FIELD_NAME", u"ORDERID"},
                                                             {u"REF_TYPE", u"1"},
                                                             {u"LABEL", u"Order items"},
                                                             {u"JS", u"lines"},
                                                             {u"DEPEND_RELATION", u"1"},
                                                             {u"POS", u"7"}};
    EXPECT_EQ(sent, expected);
    // Saved: nothing changed since.
    host.ForgetSent();
    // A successful save must clear the changed state, or this second call would send the same edit
    // again.
    dep->Save();
    EXPECT_TRUE(host.Sent().empty());
}

TEST(DataClassDependencies, AssigningAnythingButADependencyListIsRefused) {
    TClassHost host;
    auto deps = host.Class(kDemoOrder)->ClassesDependOnMeList();
    auto records = Make<TDataRecords>(host.Handle(), host.Class(kDemoOrder));
    EXPECT_EQ(Raised([&] { deps->Assign(records.get()); }),
              u"TDataRecords cannot be assigned to TDataClassDependencys");
    auto copy =
        Make<TDataClassDependencys>(host.Handle(), host.Class(kDemoOrder), ClassesDependOnMe);
    // The same call accepts a list of its own type. The name checked below is built from the other
    // class and field, so it shows that both were copied.
    copy->Assign(deps.get());
    ASSERT_EQ(copy->Count(), 1);
    EXPECT_EQ(copy->Dependency(0)->GetName(), u"DemoOrderLine-ORDERID");
}

// The classes of the test, each depending on the next; the last on the first.
class UnloadingClasses : public ::testing::Test {
  protected:
    // The rows must be stored before a test first asks for host.Classes(), because the session
    // reads its list once. The script names are the class names with a small first letter, so
    // Alpha is unloaded as class:alpha.
    void SetUp() override {
        const char16_t* ids[] = {u"E0000000000000000000000000000001",
                                 u"E0000000000000000000000000000002",
                                 u"E0000000000000000000000000000003"};
        const char16_t* names[] = {u"Alpha", u"Beta", u"Gamma"};
        for (int i = 0; i < 3; ++i)
            host.handlers.PutRow(u"SYS$CLASS", {{u"ID", Variant(String(ids[i]))},
                                                {u"CLS", Variant(u"SYS$CLASS")},
                                                {u"NAME", Variant(String(names[i]))},
                                                {u"JSNAME", Variant(LowerCaseFirstChar(names[i]))},
                                                {u"LABEL", Variant(String(names[i]))}});
        engine = Make<Tv8Engine>();
        auto context = engine->NewContext(false, [](Tv8ErrorData*) {});
        // The script replaces unrequire with a recorder, so each unloaded class leaves its name in
        // the order of the calls.
        context->Eval(u"setup.js",
                      u"globalThis.unloaded = []; globalThis.unrequire = (s) => "
                      u"globalThis.unloaded.push(s);");
        host.session->SetJSContext(std::move(context));
    }
    void TearDown() override {
        // The context was made by the engine, so the session gives it up first. Left to the
        // destructors, the engine would go before the host, as it is declared after it, while the
        // session still held the context.
        host.session->SetJSContext(nullptr);
        engine.reset();
    }
    // Gives the recorded names joined by commas, repeated ones included, so a class unloaded twice
    // shows up twice.
    String Unloaded() {
        return host.session->GetJSContext()
            ->Eval(u"read.js", u"globalThis.unloaded.join(',')")
            .text;
    }
    // The class named AName, its dependants resolved.
    TDataClass* Resolved(const String& AName) {
        TDataClass* cls = host.Classes()->GetByName(AName);
        Ref<IDataClassDependencies> dependants = cls->GetClassesDependOnMe();
        // Asking for each object is done for its effect alone: UnloadClass(true) follows a
        // dependant only once it has been resolved.
        for (std::int32_t i = 0; i < dependants->Count(); ++i)
            dependants->Get(i)->GetRefDataClassObject();
        return cls;
    }

    TClassHost host;
    std::unique_ptr<Tv8Engine> engine;
};

TEST_F(UnloadingClasses, ACycleOfDependantsEndsWithEachClassUnloadedOnce) {
    // The two rows form a loop: Beta depends on Alpha and Alpha on Beta.
    host.handlers.PutDependency(1, DependencyRow(u"Alpha", u"ID", u"Beta", u"ALPHA"));
    host.handlers.PutDependency(1, DependencyRow(u"Beta", u"ID", u"Alpha", u"BETA"));
    Resolved(u"Alpha");
    Resolved(u"Beta");
    // Unloading starts at Alpha and goes to its dependant Beta, whose own dependant Alpha is
    // already under way and is not entered again. Beta is therefore finished first, then Alpha.
    host.Classes()->GetByName(u"Alpha")->UnloadClass(true);
    EXPECT_EQ(Unloaded(), u"class:beta,class:alpha");
}

TEST_F(UnloadingClasses, OnlyResolvedDependantsAreFollowed) {
    host.handlers.PutDependency(1, DependencyRow(u"Alpha", u"ID", u"Beta", u"ALPHA"));
    host.handlers.PutDependency(1, DependencyRow(u"Alpha", u"ID", u"Gamma", u"ALPHA"));
    TDataClass* alpha = host.Classes()->GetByName(u"Alpha");
    // Resolves the second entry, Gamma, and leaves Beta at index 0 unresolved, so Beta is missing
    // from the names below.
    alpha->ClassesDependOnMeList()->Dependency(1)->GetRefDataClassObject();
    alpha->UnloadClass(true);
    EXPECT_EQ(Unloaded(), u"class:gamma,class:alpha");
    // With false the class is unloaded without its dependants, even though Gamma is still
    // resolved. A separate call may unload the same class again.
    alpha->UnloadClass(false);
    EXPECT_EQ(Unloaded(), u"class:gamma,class:alpha,class:alpha");
}

TEST_F(UnloadingClasses, AFailingUnloadIsDropped) {
    // Replaces the recorder with a function that throws, so that any unload through it fails
    // inside the script.
    host.session->GetJSContext()->Eval(u"break.js",
                                       u"globalThis.unrequire = () => { throw new Error('no'); };");
    TDataClass* alpha = Resolved(u"Alpha");
    EXPECT_NO_THROW(alpha->UnloadClass(true));
    // The script's error is neither thrown to the caller nor reported to the host.
    EXPECT_TRUE(host.errors.empty());
}

}  // namespace
}  // namespace qz
