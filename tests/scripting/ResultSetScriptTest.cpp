// Result sets and their rows as scripts see them ("__record_data", "__record_row"): rows by
// position, values by column position and by column name, both written back, and nothing
// outside the set.
#include <gtest/gtest.h>

#include <memory>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Scripting/ExportTable.h"
#include "Common/Model/Data.h"
#include "tests/scripting/ScriptingTestSupport.h"

namespace qz {
namespace {

// Two rows of ID and NAME.
Ref<TData> TwoRows() {
    // The field names are set first, then each value goes in by row, column and value, both
    // counted from 0; no separate call adds a row.
    auto data = Make<TData>();
    data->SetFields({u"ID", u"NAME"});
    data->SetValue(0, 0, Variant(u"C1"));
    data->SetValue(0, 1, Variant(u"ACME"));
    data->SetValue(1, 0, Variant(u"C2"));
    data->SetValue(1, 1, Variant(u"Globex"));
    return data;
}

// Gives each test its own engine and context. The exported classes and the global function __rows
// are registered before the context is created, and the context is released before the engine it
// came from.
class ResultSetsInScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        ExportClasses(*engine);
        engine->Function(u"__rows", &TwoRows);
        test::MakeAppsFolder();
        context = engine->NewContext(false, {});
    }
    void TearDown() override {
        context.reset();
        engine.reset();
    }
    // Wraps the code in a function body where d is a fresh result set, so a write in one case
    // cannot reach the next. The code must use return to give an answer: "return d.length" runs as
    // String((() => { const d = __rows(); return d.length })()) and yields "2".
    String Run(const String& code) {
        return context->Eval(u"/x/rows.js", u"String((() => { const d = __rows(); " + code +
                                                u" })())")
            .text;
    }

    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
};

struct TCase {
    const char16_t* script;
    const char16_t* expected;
};

TEST_F(ResultSetsInScripts, RowsAndValuesByPositionAndName) {
    // The write cases store through one kind of access and read through the other, which shows
    // that both reach the same value. The name lookup also accepts "name" for the column NAME, and
    // positions past the end or below zero give undefined instead of raising.
    const TCase cases[] = {
        {u"return d instanceof __record_data && d[0] instanceof __record_row", u"true"},
        {u"return d.length", u"2"},
        {u"return d[0].length", u"2"},
        {u"return [d[0][0], d[0][1], d[1][1]].join()", u"C1,ACME,Globex"},
        {u"return [d[0].NAME, d[1].ID].join()", u"ACME,C2"},
        {u"return d[1].name", u"Globex"},
        {u"d[0][1] = 'Initech'; return d[0].NAME", u"Initech"},
        {u"d[1].NAME = 'Hooli'; return d[1][1]", u"Hooli"},
        {u"return [d[2], d[-1], d[0][5]].map(v => typeof v).join()",
         u"undefined,undefined,undefined"},
        {u"return Array.from(d[1]).join()", u"C2,Globex"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Run(c.script), c.expected) << StringToUtf8(c.script);
}

TEST_F(ResultSetsInScripts, ScriptsCannotMakeEither) {
    // The script catches the error itself and returns its message as text. If the constructor
    // succeeded, the function would return nothing and the text would be "undefined", failing the
    // comparison.
    EXPECT_EQ(Run(u"try { new __record_row(); } catch (e) { return e.message; }"),
              u"Cannot create DataRow in javascript..");
    EXPECT_EQ(Run(u"try { new __record_data(); } catch (e) { return e.message; }"),
              u"Cannot create Data object in javascript.");
}

}  // namespace
}  // namespace qz
