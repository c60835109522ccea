// Members of data records and classes over the bundled test server: the class icon from the icon
// catalogue, the recycle-bin flag, the version creator, the modifier of a localized text, and the
// members a record's script object declares (commands, file commands, its editor) with the
// class's attribute layout. The demo folder is served with a few changes of its own: an icon
// "class", an icon named by a class, and a class with the recycle bin.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Client/Applications/Command.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/ClientRecords.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/Localizations.h"
#include "Client/Session/ScriptHelpers.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "tests/scripting/DemoClientTest.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Inserts AText right after the first occurrence of AAnchor at or after AFrom.
void InsertAfter(std::string& AText, const std::string& AAnchor, const std::string& AInsert,
                 std::size_t AFrom = 0) {
    const std::size_t at = AText.find(AAnchor, AFrom);
    ASSERT_NE(at, std::string::npos) << AAnchor;
    AText.insert(at + AAnchor.size(), AInsert);
}

class RecordMembersOverDemo : public test::TDemoClientTest {
  protected:
    std::string DataFolder() override {
        const fs::path folder = fs::path(scratch.Path()) / "data";
        fs::copy(QZ_DEMO_DIR, folder, fs::copy_options::recursive);
        std::string classes = ReadAll(folder / "classes.json");
        // Orders show the icon "NOTEBOOK" (the catalogue has "notebook"); customers "nothing",
        // which the catalogue lacks; persons use the recycle bin.
        InsertAfter(classes, "\"NAME\": \"DemoOrder\",", " \"ICON\": \"NOTEBOOK\",");
        InsertAfter(classes, "\"NAME\": \"DemoCustomer\",", " \"ICON\": \"nothing\",");
        const std::size_t person = classes.find("\"NAME\": \"DemoPerson\"");
        const std::size_t flags = classes.find("\"FLAGS\": 0", person);
        classes.replace(flags, std::string("\"FLAGS\": 0").size(), "\"FLAGS\": 4194304");
        InsertAfter(classes, "\"rows\": [",
                    "{\"ID\": \"1C000000000000000000000000000003\", \"NAME\": \"class\", \"EXT\": "
                    "\"png\"}, ",
                    classes.find("\"NAME\": \"SYS$ICON\""));
        std::ofstream(folder / "classes.json", std::ios::binary | std::ios::trunc) << classes;
        return folder.string();
    }

    Ref<TDataClass> Class(const char16_t* AName) {
        Ref<IDataClass> c = client->Session().GetUserDataClasses()->GetByName(AName);
        return Ref<TDataClass>(dynamic_cast<TDataClass*>(c.get()));
    }
    Variant Eval(const String& ACode) {
        return EvaluateAndWait<Variant>(client->Session().GetJSContext(),
                                        Environment().GetAppsRootDir() + u"members.js", ACode);
    }
    // Lets the engine run until the flag is set (at most about five seconds).
    void Settle(const bool& AFlag) {
        for (int i = 0; i < 500 && !AFlag; ++i) Eval(u"new Promise(r => setTimeout(r, 10))");
    }
};

TEST_F(RecordMembersOverDemo, AClassIconIsItsOwnIconElseTheIconClass) {
    const struct {
        const char16_t* cls;
        const char16_t* jsName;
        const char16_t* icon;
    } cases[] = {
        {u"DemoOrder", u"demoOrder", u"notebook"},  // names compare ignoring case
        {u"DemoCustomer", u"Customer", u"class"},   // its own icon is not in the catalogue
        {u"DemoPerson", u"demoPerson", u"class"},   // it names none
    };
    for (const auto& c : cases) {
        Ref<TDataClass> cls = Class(c.cls);
        ASSERT_TRUE(cls) << StringToUtf8(c.cls);
        Ref<IIcon> icon = cls->GetIcon();
        ASSERT_TRUE(icon) << StringToUtf8(c.cls);
        EXPECT_EQ(icon->Name(), c.icon) << StringToUtf8(c.cls);
        EXPECT_EQ(cls->GetIcon().get(), icon.get()) << "kept";
        const Variant script =
            Eval(u"(async () => { const m = await import('class:" + String(c.jsName) +
                 u"'); return m." + String(c.jsName) + u".dataClass.classIcon; })()");
        EXPECT_EQ(V2Str(script), c.icon) << StringToUtf8(c.cls);
    }
    // Naming another icon looks again.
    Ref<TDataClass> orders = Class(u"DemoOrder");
    orders->SetIconName(u"Archive");
    EXPECT_EQ(orders->GetIcon()->Name(), u"Archive");
}

TEST_F(RecordMembersOverDemo, TheRecycleBinIsAFlagOfTheClass) {
    const struct {
        const char16_t* cls;
        bool recycles;
    } cases[] = {{u"DemoPerson", true}, {u"DemoContact", false}, {u"DemoOrder", false}};
    for (const auto& c : cases) {
        Ref<TDataClass> cls = Class(c.cls);
        ASSERT_TRUE(cls);
        EXPECT_EQ(cls->UseRecycleBin(), c.recycles) << StringToUtf8(c.cls);
    }
}

TEST_F(RecordMembersOverDemo, TheVersionCreatorIsAUserOfDocumentsOnly) {
    // A new application record (a document class) is created by the logged-in user.
    TSmartPointer<TDataRecord> app = client->New<TDataRecord>(u"SYS$APP", nullptr);
    ASSERT_TRUE(app.get());
    ASSERT_EQ(app->VersionCreatorID(), client->GetLoggedUser()->GetID());
    Ref<IGrantee> creator = app->VersionCreator();
    ASSERT_TRUE(creator);
    EXPECT_EQ(creator->GetName(), u"demo");
    // Looked up once: a later change of VERC is not followed.
    app->SetValueByName(u"VERC", Variant(String(u"0000000000000000000000000000FFFF")));
    EXPECT_EQ(app->VersionCreator().get(), creator.get());

    TSmartPointer<TDataRecord> order = client->New<TDataRecord>(u"DemoOrder", nullptr);
    ASSERT_TRUE(order.get());
    EXPECT_FALSE(order->VersionCreator()) << "no document";
}

TEST_F(RecordMembersOverDemo, TheModifierOfALocalizedTextIsAUser) {
    Ref<TLocalizations> texts = GetLocalizations(client->Session());
    ASSERT_TRUE(texts);
    Ref<TDataRecord> added = texts->AddRecord();
    auto* text = dynamic_cast<TLocalization*>(added.get());
    ASSERT_TRUE(text);
    ASSERT_EQ(text->GetTextModifierID(), client->GetLoggedUser()->GetID());
    Ref<IGrantee> modifier = text->GetTextModifier();
    ASSERT_TRUE(modifier);
    EXPECT_EQ(modifier->GetName(), u"demo");
    EXPECT_EQ(text->GetTextModifier().get(), modifier.get());

    Ref<TDataRecord> other = texts->AddRecord();
    other->SetValueByName(u"MUSR", Variant(String(u"0000000000000000000000000000FFFF")));
    EXPECT_FALSE(dynamic_cast<TLocalization*>(other.get())->GetTextModifier()) << "no such user";
}

TEST_F(RecordMembersOverDemo, CommandsEditorAndLayoutComeFromTheScriptSide) {
    Eval(u"(async () => { await import('class:demoOrder'); })()");
    TSmartPointer<TDataRecord> order = client->New<TDataRecord>(u"DemoOrder", nullptr);
    ASSERT_TRUE(order.get());

    // The commands the record's script object declares; their functions get the record.
    Tv8ObjectHelper::Set<Variant>(
        order.get(), u"commands",
        Eval(u"[{ label: 'Print', command: function(r) { globalThis.printed = r === this; } }, "
             u"{ label: 'Mail', command: () => 0, enabled: false }]"));
    Tv8ObjectHelper::Set<Variant>(order.get(), u"fileCommands",
                                  Eval(u"[{ label: 'Open file', command: () => 0 }]"));
    const struct {
        const char* name;
        std::vector<Ref<ICommand>> commands;
        std::vector<String> labels;
    } rows[] = {
        {"Commands", order->Commands(), {u"Print", u"Mail"}},
        {"FileCommands", order->FileCommands(), {u"Open file"}},
    };
    for (const auto& row : rows) {
        std::vector<String> labels;
        for (const Ref<ICommand>& command : row.commands) labels.push_back(command->Label());
        EXPECT_EQ(labels, row.labels) << row.name;
    }
    EXPECT_FALSE(rows[0].commands[1]->IsEnabled());
    bool ran = false;
    rows[0].commands[0]->Execute([&] { ran = true; }, [&](const String&) { ran = true; });
    Settle(ran);
    EXPECT_EQ(Eval(u"globalThis.printed").AsBool(), true) << "the record is receiver and argument";

    // The editor: the record's script method "edit", settled into one of the callbacks.
    const struct {
        const char* name;
        const char16_t* edit;
        const char16_t* success;
        const char16_t* error;
    } editors[] = {
        {"a value", u"(function() { return 'edited by ' + typeof this.edit; })",
         u"edited by function", u""},
        {"a promise", u"(async function() { return 'later'; })", u"later", u""},
        {"a rejection", u"(async function() { throw new Error('no editor here'); })", u"",
         u"no editor here"},
    };
    for (const auto& e : editors) {
        Tv8ObjectHelper::Set<Variant>(order.get(), u"edit", Eval(e.edit));
        bool settled = false;
        String success, error;
        order->ShowEditor(Make<TSuccessCallback<Variant>>([&](Variant AValue) {
                              settled = true;
                              success = V2Str(AValue);
                          }),
                          Make<TErrorCallback>([&](TErrorData* AError) {
                              settled = true;
                              error = AError->_error;
                          }));
        Settle(settled);
        EXPECT_TRUE(settled) << e.name;
        EXPECT_EQ(success, e.success) << e.name;
        EXPECT_NE(error.find(e.error), String::npos) << e.name << ": " << StringToUtf8(error);
        EXPECT_EQ(error.empty(), String(e.error).empty()) << e.name;
    }

    // An editor that fails at once raises to the caller, as every call of a script method does.
    Tv8ObjectHelper::Set<Variant>(order.get(), u"edit",
                                  Eval(u"(function() { throw new Error('not now'); })"));
    try {
        order->ShowEditor(nullptr, nullptr);
        ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(u"not now"), String::npos) << StringToUtf8(e.Message());
    }

    // The layout is the class's.
    Ref<IClassAttributesLayout> layout = order->AttributesLayout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->JavascriptCode(), order->DataClass()->AttributesLayout()->JavascriptCode());
    EXPECT_NE(layout->JavascriptCode().find(u"NUMBER"), String::npos);
    // And the list's, as its records have it.
    TSmartPointer<TDataRecords> list = client->NewList<TDataRecords>(u"DemoOrder", false, nullptr);
    ASSERT_TRUE(list.get());
    Ref<IClassAttributesLayout> listLayout = list->AttributesLayout();
    ASSERT_TRUE(listLayout);
    EXPECT_EQ(listLayout->JavascriptCode(), layout->JavascriptCode());
}

TEST_F(RecordMembersOverDemo, TheEditorNeedsAScriptContext) {
    TSmartPointer<TDataRecord> order = client->New<TDataRecord>(u"DemoOrder", nullptr);
    client->JSContextDestroy();
    EXPECT_THROW(order->ShowEditor(nullptr, nullptr), EClientError);
    client->JSContextCreate(false);
}

}  // namespace
}  // namespace qz
