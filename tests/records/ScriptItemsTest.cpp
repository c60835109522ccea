// Script values recognised as sort keys, group keys and aggregates, and a class's attribute
// layout read from its script class: evaluated in a real script context.
#include <gtest/gtest.h>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/ScriptItems.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "tests/engine/ValueTestSupport.h"
#include "tests/records/DataClassFixtures.h"

namespace qz {
namespace {

using namespace test;

// Gives each test its own script engine and context. Values returned by Eval may refer to objects
// of that context, so they are kept in one place and dropped before it.
class ScriptValues : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        context = engine->NewContext(false, [](Tv8ErrorData*) {});
    }
    void TearDown() override {
        // The order is fixed: the held values go before the context they came from, and the
        // context before its engine. A test that has moved engine and context elsewhere leaves
        // null pointers here, and resetting those does nothing.
        held.clear();
        context.reset();
        engine.reset();
    }
    // The value of a script expression; kept until the context goes.
    Variant Eval(const String& ACode) {
        // The parentheses make a text such as {field: 'TITLE'} an object literal; without them the
        // script parser would take the braces as a block statement.
        held.push_back(EvalAs<Variant>(context.get(), u"(" + ACode + u")"));
        return held.back();
    }

    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    std::vector<Variant> held;
};

TEST_F(ScriptValues, SortKeysFromScriptObjectsAndNativeItems) {
    struct Case {
        const char16_t* code;
        bool item;
        const char16_t* field;
        const char16_t* sort;
    };
    // A sort key needs a field that is a non-empty text; a missing, null, empty or object field is
    // refused, as are a bare text and a number. The direction is optional: a missing one, or one
    // that is no text such as 1, becomes "asc".
    const Case cases[] = {
        {u"{field: 'TITLE'}", true, u"TITLE", u"asc"},
        {u"{field: 'TITLE', sorting: 'desc'}", true, u"TITLE", u"desc"},
        {u"{field: 'TITLE', sorting: 1}", true, u"TITLE", u"asc"},
        {u"{sorting: 'desc'}", false, u"", u""},
        {u"{field: null}", false, u"", u""},
        {u"{field: ''}", false, u"", u""},
        {u"{field: {name: 'TITLE'}}", false, u"", u""},
        {u"'TITLE'", false, u"", u""},
        {u"42", false, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.code));
        Ref<ISortingItem> item;
        // The result and the out parameter must agree: on a refusal the item stays null, so the
        // remaining checks are skipped for that row.
        EXPECT_EQ(IsSortingItem(Eval(c.code), item), c.item);
        if (!c.item) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetField(), c.field);
        EXPECT_EQ(item->GetSort(), c.sort);
        EXPECT_EQ(item->GetDataClass(), u"");
    }
    // A native item travels in the variant as a plain interface. It must come back as the very
    // same object, not as a copy with equal values, hence the comparison of pointers.
    auto native = Make<TSortingItem>();
    native->SetField(u"NAME");
    Ref<ISortingItem> found;
    EXPECT_TRUE(
        IsSortingItem(Variant(Ref<IInterface>(static_cast<ISortingItem*>(native.get()))), found));
    EXPECT_EQ(found.get(), static_cast<ISortingItem*>(native.get()));
}

TEST_F(ScriptValues, GroupKeysAndAggregates) {
    Ref<IGroupingItem> group;
    EXPECT_TRUE(IsGroupingItem(Eval(u"{field: 'CUSTOMER'}"), group));
    EXPECT_EQ(group->GetFieldName(), u"CUSTOMER");
    // The variable still holds the CUSTOMER item from the call before. A refusal must clear it, or
    // a caller that looks at the item alone would go on with the old key.
    EXPECT_FALSE(IsGroupingItem(Eval(u"{kind: 2}"), group));
    EXPECT_EQ(group, nullptr);

    struct Case {
        const char16_t* code;
        TSummaryKind kind;
        TSummaryPosition position;
        const char16_t* format;
    };
    // Kind and position are read from numbers (4 gives skCount, 1 gives spGroup) and the format
    // from a text. The last row has each of the three in the wrong type, and each falls back to
    // its default without the item being refused.
    const Case cases[] = {
        {u"{field: 'AMOUNT'}", skSum, spFooter, u""},
        {u"{field: 'AMOUNT', kind: 4, position: 1, format: '0.00'}", skCount, spGroup, u"0.00"},
        {u"{field: 'AMOUNT', kind: 'max', position: 'top', format: 2}", skSum, spFooter, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.code));
        Ref<ISummaryItem> item;
        ASSERT_TRUE(IsSummaryItem(Eval(c.code), item));
        EXPECT_EQ(item->GetField(), u"AMOUNT");
        EXPECT_EQ(item->GetKind(), c.kind);
        EXPECT_EQ(item->GetPosition(), c.position);
        EXPECT_EQ(item->GetFormat(), c.format);
    }
    Ref<ISummaryItem> none;
    EXPECT_FALSE(IsSummaryItem(Eval(u"{kind: 1}"), none));
    // A bare text is no aggregate, even if it names a field; it takes an object with a field.
    EXPECT_FALSE(IsSummaryItem(Variant(u"AMOUNT"), none));
}

// A layout as the applications layer would read it: here the length of a script array (which
// reaches native code as a variant array).
class TCountedLayout : public TInterfacedObject, public IClassAttributesLayout {
  public:
    explicit TCountedLayout(std::int32_t ACount) : fCount(ACount) {}
    // The code is the count in brackets, so three attributes give "[3]" and a test can tell from
    // the saved text which layout it was made from.
    String JavascriptCode() override { return u"[" + Ascii(std::to_string(fCount)) + u"]"; }

  private:
    std::int32_t fCount;
};

TEST_F(ScriptValues, AnEmptyLayoutCodeIsTakenFromTheScriptClassWhenAClassIsSaved) {
    TClassHost host;
    // The reader is installed for the whole process, not for this host, so the test takes it out
    // again at its end. A value that is no array gives a null layout.
    SetAttributesLayoutReader([](const TSessionHandle&, const Variant& AValue) {
        if (!AValue.IsArray()) return Ref<IClassAttributesLayout>();
        // Both bounds are inclusive, hence the + 1: an array from 0 to 2 counts 3.
        return Ref<IClassAttributesLayout>(
            Make<TCountedLayout>(AValue.ArrayHighBound() - AValue.ArrayLowBound() + 1));
    });
    Ref<TRecord> added = host.Classes()->Add();
    Ref<TDataClass> cls(static_cast<TDataClass*>(added.get()));
    cls->SetName(u"Laid");
    EXPECT_EQ(cls->AttributesLayout(), nullptr);  // no script class yet
    auto* instance = TTypeHelper::VariantAsObject<Tv8JsObject>(
        Eval(u"{attributesLayout: [{name: 'A'}, {name: 'B'}, {name: 'C'}]}"));
    ASSERT_NE(instance, nullptr);
    cls->SetScriptClassInstance(instance);
    ASSERT_NE(cls->AttributesLayout(), nullptr);
    // Drops the requests made so far, so that the exact comparison below sees those of the save
    // alone.
    host.ForgetSent();
    cls->Save();
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/dataclass/add"});
    EXPECT_EQ(Utf8ToString(VarArrayToBytes(host.Sent()[0].Param(u"layout"))), u"[3]");
    EXPECT_EQ(cls->GetAttributesLayoutCode(), u"[3]");
    // A layout code the class has is kept.
    cls->SetScriptClassInstance(
        TTypeHelper::VariantAsObject<Tv8JsObject>(Eval(u"{attributesLayout: [{name: 'A'}]}")));
    cls->SetDescription(u"changed");
    cls->Save();
    // The script class now has one attribute, which would read "[1]"; the code is still "[3]"
    // because the first save filled it and a filled code is not taken again.
    EXPECT_EQ(cls->GetAttributesLayoutCode(), u"[3]");
    // Unloading forgets the script class: the next import makes it anew.
    cls->UnloadClass(false);
    EXPECT_EQ(cls->ScriptClassInstance(), nullptr);
    SetAttributesLayoutReader(nullptr);
}

TEST_F(ScriptValues, TheSearchMaskImportsTheClassAndReportsWhatItsSearchGives) {
    TClassHost host;
    TDataClass* order = host.Class(kDemoOrder);
    // Without a script context in the session the call raises at once instead of reporting through
    // the failure callback.
    EXPECT_NE(Raised([&] {
                  order->ShowSearchMask(Variant(), nullptr, nullptr);
              }).find(u"needs a script context"),
              String::npos);
    // The session takes over the fixture's engine and context, which leaves the fixture's own
    // pointers null for TearDown.
    host.session->SetJSEngine(std::move(engine));
    host.session->SetJSContext(std::move(context));
    Tv8Context* ctx = host.session->GetJSContext();
    // Both results are written by callbacks that capture them by reference, so they must live
    // until the loop below is done.
    bool succeeded = false;
    String failure;
    order->ShowSearchMask(
        Variant(u"query"), [&](const Ref<TDataRecord>&) { succeeded = true; },
        [&](TErrorData* AError) { failure = AError->_error; });
    // The import goes on asynchronously, so its script messages and the calls queued for the main
    // thread are pumped by hand until either callback has run. The limit of 2000 rounds turns an
    // answer that never comes into a failed expectation instead of a hang.
    for (int i = 0; i < 2000 && failure.empty() && !succeeded; ++i) {
        ctx->ProcessMessages();
        CheckSynchronize(1);
    }
    // No module loader serves "class:" here: the import fails, and the failure is reported.
    EXPECT_FALSE(succeeded);
    EXPECT_NE(failure.find(u"'class:'"), String::npos) << StringToUtf8(failure);
    // From here on ctx must not be used: the session has given up the context it pointed to.
    host.session->SetJSContext(nullptr);
}

}  // namespace
}  // namespace qz
