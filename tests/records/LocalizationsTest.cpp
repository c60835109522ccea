// Localized texts: the session reads those of its language only, groups them per object, the
// first text wins, a refresh refills the dictionaries classes already hold, and labels of
// classes and their fields take the translations.
#include <gtest/gtest.h>

#include "Client/Records/Localizations.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/Data.h"
#include "tests/records/DataClassFixtures.h"

namespace qz {
namespace {

using namespace test;

// Builds one valid German row. ANumber ends the ID, so rows served together need different
// numbers, or they would share an identifier.
TStoredRow Text(const String& AObject, const String& AId, const String& AText, int ANumber) {
    return {{u"ID", Variant(u"L000000000000000000000000000000" + Ascii(std::to_string(ANumber)))},
            {u"CLS", Variant(u"SYS$LOCALIZATION")},
            {u"TEXTOBJ", Variant(AObject)},
            {u"TEXTID", Variant(AId)},
            {u"LANG", Variant(u"de-DE")},
            {u"TEXT", Variant(AText)},
            {u"VALID", Variant(u"T")}};
}

// Rows 1 and 2 compete for the same object and text id: "Bestellungen" has to win over "Aufträge"
// because it comes first.
void ServeTexts(TClassHost& AHost) {
    AHost.handlers.PutRow(u"SYS$LOCALIZATION", Text(u"DemoOrder", u"Orders", u"Bestellungen", 1));
    AHost.handlers.PutRow(u"SYS$LOCALIZATION", Text(u"DemoOrder", u"Orders", u"Aufträge", 2));
    AHost.handlers.PutRow(u"SYS$LOCALIZATION", Text(u"DemoOrder", u"Number", u"Nummer", 3));
    AHost.handlers.PutRow(u"SYS$LOCALIZATION", Text(u"DemoPerson", u"People", u"Personen", 4));
}

// The two paths at the end belong to loading the class. GetLocalizations ran before that, so a
// read of the texts would appear as an additional request.
TEST(Localizations, WithoutALanguageNothingIsRead) {
    TClassHost host;
    ServeTexts(host);
    EXPECT_EQ(host.session->GetLanguage(), u"");
    EXPECT_EQ(GetLocalizations(*host.session), nullptr);
    TDataClass* order = host.Class(kDemoOrder);
    EXPECT_EQ(order->Localization(), nullptr);
    EXPECT_EQ(order->GetFields()->ByName(u"NUMBER")->GetLabel(), u"Number");
    EXPECT_EQ(host.SentPaths(), (std::vector<String>{u"/record/read", u"/dataclass/metadata"}));
}

TEST(Localizations, TheSessionsLanguageIsReadSortedByObjectAndTheFirstTextWins) {
    TClassHost host(u"de-DE");
    ServeTexts(host);
    Ref<TLocalizations> texts = GetLocalizations(*host.session);
    ASSERT_NE(texts, nullptr);
    // Fetching the texts takes exactly one request. The assertion also guards the access to the
    // first element of Sent() below.
    ASSERT_EQ(host.SentPaths(), std::vector<String>{u"/record/read"});
    const TTestRequest read = host.Sent()[0];
    EXPECT_EQ(read.Param(u"CLS").AsString(), u"SYS$LOCALIZATION");
    const String condition = V2Str(read.Param(u"condition"));
    // The condition is checked by fragments, so its exact wording may change as long as it names
    // the field and the language.
    EXPECT_NE(condition.find(u"LANG"), String::npos) << StringToUtf8(condition);
    EXPECT_NE(condition.find(u"de-DE"), String::npos) << StringToUtf8(condition);
    EXPECT_NE(V2Str(read.Param(u"sort")).find(u"TEXTOBJ"), String::npos);
    // The session hands out the same list again, which is what lets a refresh of it reach everyone
    // who uses it.
    EXPECT_EQ(GetLocalizations(*host.session), texts);

    Ref<TObjectLocalization> order = texts->ForObject(u"DemoOrder");
    EXPECT_EQ(order->Get(u"Orders"), u"Bestellungen");
    EXPECT_EQ(order->Get(u"Number"), u"Nummer");
    // A missing text answers with its own id, so callers can show the result directly; Exists is
    // the way to tell a real translation from this fallback.
    EXPECT_EQ(order->Get(u"Customer"), u"Customer");
    EXPECT_FALSE(order->Exists(u"Customer"));
    // An object without texts gets one empty dictionary, the same every time.
    Ref<TObjectLocalization> none = texts->ForObject(u"Nothing");
    EXPECT_EQ(none->Count(), 0);
    EXPECT_EQ(texts->ForObject(u"Nothing"), none);
    // The list's look-up compares with case.
    EXPECT_NE(texts->Get(u"DemoOrder", u"Number"), nullptr);
    // Object name and text id are both matched exactly: "DEMOORDER" fails on the first, "number"
    // on the second.
    EXPECT_EQ(texts->Get(u"DEMOORDER", u"Number"), nullptr);
    EXPECT_EQ(texts->Get(u"DemoOrder", u"number"), nullptr);
}

TEST(Localizations, ClassesAndTheirFieldsTakeTheTranslations) {
    TClassHost host(u"de-DE");
    ServeTexts(host);
    TDataClass* order = host.Class(kDemoOrder);
    ASSERT_NE(order->Localization(), nullptr);
    EXPECT_EQ(order->Localization()->Get(u"Orders"), u"Bestellungen");
    EXPECT_EQ(order->GetFields()->ByName(u"NUMBER")->GetLabel(), u"Nummer");
    EXPECT_EQ(order->GetFields()->ByName(u"CUSTOMER")->GetLabel(), u"Customer");
    // Translating labels while loading must not look like an edit of the class definition.
    EXPECT_FALSE(order->IsModified());
    // The class file keeps the label as defined, for sessions of other languages.
    TClassDefinition stored;
    // Reads back the class.xml in the class's cache folder, decoded. If the translated "Nummer"
    // were written there, a session in another language would start from a German label.
    stored.FromString(DecodeClassFile(
        Utf8ToString(testing::ReadBytes(host.Native(order->CacheDir()) + "class.xml"))));
    EXPECT_EQ(stored.GetFields()->ByName(u"NUMBER")->GetLabel(), u"Number");
    // A user's class list shows the translated label, and the class's folder follows it.
    auto users = Make<TDataClasses>(host.Handle(), false);
    users->Open();
    TDataClass* person = users->GetByID(kDemoPerson);
    EXPECT_EQ(person->GetLabel(), u"Personen");
    // The folder is built from label, underscore and identifier, so the translated label changes
    // the path while the identifier keeps it tied to the class.
    EXPECT_EQ(person->CacheDir(), host.ClassesRoot() + u"Personen_" + kDemoPerson + u"/");
}

// Rows as one result set in the binary form the server answers with.
Bytes SetOf(const std::vector<TStoredRow>& ARows) {
    // The field names come from the first row, so ARows must not be empty and the other rows
    // should carry the same fields. Fields and record count are set before the values, which are
    // addressed by row number and name.
    auto data = Make<TData>();
    TStringArray fields;
    for (const auto& entry : ARows.front()) fields.push_back(entry.first);
    data->SetFields(fields);
    data->SetRecordsCount(static_cast<std::int32_t>(ARows.size()));
    for (std::size_t r = 0; r < ARows.size(); ++r)
        for (const auto& [name, value] : ARows[r])
            data->SetValueByName(static_cast<std::int32_t>(r), name, value);
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

TEST(Localizations, LookupsKnowTheirClassAndShowItsTextsThenTheirOwn) {
    TClassHost host(u"de-DE");
    ServeTexts(host);
    // The shown field's label is translated with the orders' texts, then with the invoices'.
    host.handlers.PutRow(u"SYS$LOCALIZATION", Text(u"DemoOrder", u"NUMBER", u"Nummer", 10));
    // The key here is "Nummer", the result of the first translation, and not the field name: the
    // second step looks up what the first one produced.
    host.handlers.PutRow(u"SYS$LOCALIZATION", Text(u"DemoInvoice", u"Nummer", u"Bestellnummer", 8));
    host.handlers.PutRow(u"SYS$LOCALIZATION", Text(u"DemoInvoice", u"Order", u"Bestellung", 9));
    TDataClass* invoice = host.Class(kDemoInvoice);
    TClassField* order = invoice->GetFields()->ByName(u"ORDERID");
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(order->IsLookup());
    // The text is found under "Order", the field's label, and not under its name ORDERID.
    EXPECT_EQ(order->GetLabel(), u"Bestellung");
    // The cast turns the class pointer into the interface pointer that the look-up returns, so
    // both sides compare as the same type.
    EXPECT_EQ(order->GetLookUp()->GetDataClassObject(),
              static_cast<IDataClass*>(host.Class(kDemoOrder)));
    TClassField* shown = order->GetLookUp()->GetFields()->ByName(u"NUMBER");
    ASSERT_NE(shown, nullptr);
    // Traced through: "NUMBER" becomes "Nummer" with the texts of DemoOrder, then "Nummer" becomes
    // "Bestellnummer" with those of DemoInvoice. In the reverse order the invoice's text would
    // find no match.
    EXPECT_EQ(shown->GetLabel(), u"Bestellnummer");
}

TEST(Localizations, WithoutALanguageLookupsStillKnowTheirClass) {
    TClassHost host;
    TClassField* order = host.Class(kDemoInvoice)->GetFields()->ByName(u"ORDERID");
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->GetLookUp()->GetDataClassObject(),
              static_cast<IDataClass*>(host.Class(kDemoOrder)));
    // The untranslated label of the shown field is "NUMBER", unlike the order class's own field,
    // which is labelled "Number". That is why the translated case adds a text under "NUMBER".
    EXPECT_EQ(order->GetLookUp()->GetFields()->ByName(u"NUMBER")->GetLabel(), u"NUMBER");
}

TEST(Localizations, ARefreshRefillsTheDictionariesClassesHold) {
    TClassHost host(u"de-DE");
    ServeTexts(host);
    TDataClass* order = host.Class(kDemoOrder);
    // Kept as a bare pointer on purpose: after the refresh it is compared with the list's
    // dictionary and read again, so the object has to be refilled in place and not replaced.
    TObjectLocalization* held = order->Localization();
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->Get(u"Number"), u"Nummer");
    Ref<TLocalizations> texts = GetLocalizations(*host.session);
    Ref<TObjectLocalization> people = texts->ForObject(u"DemoPerson");
    ASSERT_EQ(people->Get(u"People"), u"Personen");
    // The server's texts change: one goes, one changes, one is new, a new object appears.
    host.handlers.SetReadAnswer(u"SYS$LOCALIZATION",
                                {SetOf({Text(u"DemoOrder", u"Number", u"Nr.", 5),
                                        Text(u"DemoOrder", u"Customer", u"Kunde", 6),
                                        Text(u"DemoZone", u"Zone", u"Zone X", 7)})});
    ASSERT_NO_THROW(texts->Refresh(false));
    // The three new rows replace the four served at first; they are not added to them.
    EXPECT_EQ(texts->Count(), 3);
    EXPECT_EQ(texts->ForObject(u"DemoOrder").get(), held);
    EXPECT_EQ(held->Get(u"Number"), u"Nr.");
    EXPECT_EQ(held->Get(u"Customer"), u"Kunde");
    // The text for "Orders" is gone from the server, so the old "Bestellungen" must not linger and
    // the id comes back.
    EXPECT_EQ(held->Get(u"Orders"), u"Orders");
    // No row names DemoPerson any more, yet the dictionary already handed out stays usable and is
    // emptied.
    EXPECT_EQ(people->Count(), 0);
    EXPECT_EQ(texts->ForObject(u"DemoZone")->Get(u"Zone"), u"Zone X");
}

TEST(Localizations, ANewTextIsInvalidAndStampedWithItsModifier) {
    TClassHost host(u"de-DE");
    Ref<TLocalizations> texts = GetLocalizations(*host.session);
    Ref<TRecord> added = texts->Add();
    // Add returns the base record type; the cast relies on this list creating TLocalization
    // records.
    auto* text = static_cast<TLocalization*>(added.get());
    EXPECT_FALSE(text->GetTextIsValid());
    // The initial "F" counts as a changed value even though no caller set it. The field holds the
    // letters T and F, which the boolean accessors translate.
    EXPECT_TRUE(text->GetValueIsChangedByName(u"VALID"));
    EXPECT_EQ(V2Str(text->GetValueByName(u"VALID")), u"F");
    EXPECT_EQ(text->GetTextModifierID(), u"0000000000000000000000000000D001");
    // Compared without tolerance, so the stamp and this check have to read the same clock value.
    EXPECT_EQ(text->GetTextModificationDate(), FetchClock());
    text->SetTextIsValid(true);
    EXPECT_EQ(V2Str(text->GetValueByName(u"VALID")), u"T");
    EXPECT_TRUE(text->GetTextIsValid());
    text->SetTextObject(u"DemoOrder");
    text->SetTextId(u"Orders");
    text->SetText(u"Bestellungen");
    text->SetTextLanguage(u"de-DE");
    EXPECT_EQ(text->GetTextObject(), u"DemoOrder");
    EXPECT_EQ(text->GetTextId(), u"Orders");
    EXPECT_EQ(text->GetText(), u"Bestellungen");
    EXPECT_EQ(text->GetTextLanguage(), u"de-DE");
}

TEST(ObjectLocalization, AddKeepsTheFirstTextSetReplacesAndRemoveForgets) {
    // An empty session handle is enough, as the dictionary's own operations are tested here
    // without any server.
    TObjectLocalization texts(TSessionHandle(), u"DemoOrder");
    texts.Add(u"Orders", u"Bestellungen");
    texts.Add(u"Orders", u"Aufträge");
    EXPECT_EQ(texts.Get(u"Orders"), u"Bestellungen");
    texts.Set(u"Orders", u"Aufträge");
    EXPECT_EQ(texts.Get(u"Orders"), u"Aufträge");
    texts.Remove(u"Orders");
    // Removing an id that is already gone has to be harmless.
    texts.Remove(u"Orders");
    EXPECT_EQ(texts.Get(u"Orders"), u"Orders");
    EXPECT_EQ(texts.Get(u"orders"), u"orders");
}

}  // namespace
}  // namespace qz
