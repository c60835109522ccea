// Signers and converters as the session's catalogues over the demo's applications: the script
// templates, the lookups by file type and the refusals of signing and converting a file.
#include <gtest/gtest.h>

#include "Client/Documents/DocumentCatalogues.h"
#include "Client/Documents/Signers.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Common/Foundation/Core/BaseError.h"
#include "tests/documents/DocumentsFixtures.h"

namespace qz {
namespace {

using namespace test;

// Runs signer and converter lookups against a test host whose session layers have the document and
// data class catalogues put in. The fixture is built anew for every test: it remembers the
// process-wide layers, installs its own, and puts the old ones back at the end. The tests then go
// from pure text generation, through lookups over the host's application records, to calls on
// document files. Refusals arrive as exceptions, so the tests compare their message text through
// one shared helper. Nothing is launched successfully here; the one conversion that succeeds is a
// plain copy.
class SignersTest : public ::testing::Test {
  protected:
    SignersTest() : saved(SessionLayers()) {
        TSessionLayers layers = SessionLayers();
        InstallDocumentCatalogues(layers);
        // The change is made to a local copy of the layers, so it takes effect only with the
        // install below.
        layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::DataClasses)] =
            &MakeDataClassesCatalogue;
        InstallSessionLayers(layers);
    }
    // The layers outlive the fixture, so without this the next test in the process would start
    // from this one's catalogues. The body runs before the members are destroyed, so the host
    // still exists at this point.
    ~SignersTest() override { InstallSessionLayers(saved); }

    // The message of what the call raises ("" when it raises nothing).
    template <class F>
    static String Raised(F AFunction) {
        // Only Exception and its descendants are turned into text; anything else escapes and fails
        // the test.
        try {
            AFunction();
        } catch (const Exception& e) {
            return e.Message();
        }
        // An exception with an empty message would look the same as no exception, so callers
        // compare with a full, non-empty text.
        return String();
    }

    // Declared before the host on purpose or not, the order matters: members are built in this
    // order, so the layers are read before the host's constructor can touch them.
    TSessionLayers saved;
    TDocumentHost host;
};

TEST_F(SignersTest, TheTemplatesFillInTheClassAndTheName) {
    // Written by hand from the templates: the doubled braces leave one pair for destructuring.
    EXPECT_EQ(SignerScriptText(u"Signers.pdf"),
              u"async(fin, fout, cert)=> {\n"
              u"  const {pdf} = await import(`app:Signers.pdf`);\n"
              u"  return await pdf.sign(fin, fout, cert);\n"
              u"}");
    // The comparison is exact to the space: this template has "=>{" where the signer's has "=> {".
    EXPECT_EQ(ConverterScriptText(u"Converters.txt"),
              u"async(fin, fout, format)=>{\n"
              u"  const {txt} = await import(`app:Converters.txt`);\n"
              u"  return await txt.convert(fin, fout, format);\n"
              u"}");
    // This text calls its own async function at once, so evaluating it gives a promise of the
    // formats and not a function to call later.
    EXPECT_EQ(ConverterFormatsScriptText(u"Converters.txt"),
              u"(async ()=>{ const {txt} = await import(`app:Converters.txt`); return txt.formats; "
              u"})()");
    // Each name would break the generated script: a backtick ends the template literal, "${" opens
    // a substitution in it, and "1pdf" cannot be a variable name in the destructuring.
    for (const char16_t* name : {u"Signers.p`df", u"Signers.${x}", u"Signers.1pdf"})
        EXPECT_EQ(Raised([&] { SignerScriptText(name); }),
                  u"Application name '" + String(name) + u"' cannot be launched");
}

TEST_F(SignersTest, TheCataloguesFindTheirApplicationsByFileType) {
    TSession& session = *host.session;
    Ref<TSigners> signers = SessionSigners(session);
    ASSERT_TRUE(signers);
    // Taken right after the signers are obtained, so that the last read is theirs; a later lookup
    // could add reads of its own.
    const std::vector<TTestRequest> reads = host.Sent(u"/record/read");
    ASSERT_FALSE(reads.empty());
    // The same identifier is the PARENT of the application row added in the last test.
    EXPECT_NE(V2Str(reads.back().Param(u"condition")).find(u"00000000000000000000000000100035"),
              String::npos);
    // Leading dots and letter case do not count: "..TXT" and "txt" both lead to Signers.txt.
    const struct {
        const char16_t* type;
        const char16_t* signer;  // "" for none
    } cases[] = {{u".pdf", u"Signers.pdf"},
                 {u".PDF", u"Signers.pdf"},
                 {u"txt", u"Signers.txt"},
                 {u"..TXT", u"Signers.txt"},
                 {u".doc", u""}};
    for (const auto& c : cases) {
        TSigner* found = signers->GetByFileType(c.type);
        // A lookup without a match gives null, shown here as an empty string so that it can be
        // compared with the table's "".
        EXPECT_EQ(found ? found->GetName() : String(), c.signer) << StringToUtf8(c.type);
    }
    Ref<TConverters> converters = SessionConverters(session);
    ASSERT_TRUE(converters);
    EXPECT_TRUE(converters->ReadOnly());
    EXPECT_TRUE(converters->DisableSecurity());
    // The test server answers every application whatever the condition, so the text signer is
    // among them too: every match is a ".txt" application, the demo converter one of them.
    const std::vector<TConverter*> once = converters->GetByInFormat(u".TXT");
    // An empty answer would let the loops below pass without checking anything.
    ASSERT_FALSE(once.empty());
    bool converter = false;
    for (TConverter* c : once) {
        EXPECT_EQ(c->InFormat(), u"txt");
        converter = converter || c->GetName() == u"Converters.txt";
    }
    EXPECT_TRUE(converter);
    // Each application once per matching format, in list order.
    const std::vector<TConverter*> twice = converters->GetByInFormats({u"txt", u"md", u".Txt"});
    ASSERT_EQ(twice.size(), 2 * once.size());
    // The applications form the outer order and the formats the inner one. With matches A and B,
    // the two spellings of txt give A, A, B, B, not A, B, A, B, and "md" adds nothing.
    for (std::size_t i = 0; i < once.size(); ++i) {
        EXPECT_EQ(twice[2 * i], once[i]);
        EXPECT_EQ(twice[2 * i + 1], once[i]);
    }
}

TEST_F(SignersTest, SigningRefusesLinksUncheckedDocumentsAndUnknownTypes) {
    Ref<TDataClass> letters = host.AddDocumentClass(u"Letters", 0);
    Ref<TDataRecord> draft = host.NewDocument(letters.get(), u"Draft");
    auto* files = dynamic_cast<TDocumentFiles*>(draft->Files());
    ASSERT_TRUE(files);
    TDocumentFile* doc = files->Add(u"note.doc", host.Source("note.doc", "text"));
    TDocumentFile* txt = files->Add(u"note.txt", host.Source("note.txt", "text"));
    // The link's target is a .txt file, which has a signer, so the refusal below comes from its
    // being a link and not from its type.
    TDocumentFile* link = files->AddLink(txt);
    EXPECT_EQ(Raised([&] { link->Sign(nullptr, nullptr, nullptr); }),
              u"Cannot sign link to a file!");
    EXPECT_EQ(Raised([&] { doc->Sign(nullptr, nullptr, nullptr); }),
              u"Signing module .doc does not exist in the system");
    EXPECT_FALSE(doc->CanSign());
    EXPECT_TRUE(txt->CanSign());
    EXPECT_FALSE(link->CanSign());
    // The message names the type without its dot, unlike the signing message above, which keeps
    // it.
    EXPECT_EQ(Raised([&] { doc->Convert(u"md", host.Source("out.md", ""), nullptr, nullptr); }),
              u"No matching converter found to convert doc to md.");

    // Converting to the file's own type copies the local copy, in any letter case.
    bool done = false;
    const String copy = Utf8ToString(host.scratch / "copy.txt");
    txt->Convert(
        u".TXT", copy, [&] { done = true; }, nullptr);
    // Checked with no waiting, so the callback must have run before Convert returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(copy)), "text");

    Ref<TDataRecord> plain = host.NewDocument(letters.get(), u"Plain");
    dynamic_cast<TDocumentFiles*>(plain->Files())
        ->Add(u"note.txt", host.Source("plain.txt", "text"));
    plain->Save();
    // The new cache and the fresh read give a stored document that nobody has checked out, unlike
    // the unsaved draft above, whose text file could be signed.
    host.UseCache("fresh");
    Ref<TDataRecord> stored = host.ReadDocument(letters.get(), V2Str(plain->GetID()));
    ASSERT_TRUE(stored);
    auto* storedFiles = dynamic_cast<TDocumentFiles*>(stored->Files());
    ASSERT_TRUE(storedFiles);
    TDocumentFile* storedTxt = nullptr;
    for (std::int32_t i = 0; i < storedFiles->Count(); ++i)
        if (storedFiles->TRecords::Get<TDocumentFile>(i)->GetName() == u"note.txt")
            storedTxt = storedFiles->TRecords::Get<TDocumentFile>(i);
    ASSERT_TRUE(storedTxt);
    // The type has a signer, so only the missing check-out can be the reason for this refusal.
    EXPECT_EQ(Raised([&] { storedTxt->Sign(nullptr, nullptr, nullptr); }),
              u"Check out the document before signing!");
}

TEST_F(SignersTest, ASignerWithoutEntryFileIsNamed) {
    // The row goes in before the signers are first asked for, so that the list can include it.
    host.server.Records().PutRow(
        u"SYS$APP", {{u"ID", Variant(String(u"D0C000000000000000000000000000FF"))},
                     {u"CLS", Variant(String(u"SYS$APP"))},
                     {u"CLSTYP", Variant(std::int32_t(2))},
                     {u"NAME", Variant(String(u"Signers.nomain"))},
                     {u"TYP", Variant(String(u"A"))},
                     {u"PARENT", Variant(String(u"00000000000000000000000000100035"))}});
    Ref<TSigners> signers = SessionSigners(*host.session);
    ASSERT_TRUE(signers);
    // The lookup succeeds from the application's record alone; the missing entry file shows only
    // when signing starts.
    TSigner* signer = signers->GetByFileType(u"nomain");
    ASSERT_TRUE(signer);
    EXPECT_EQ(Raised([&] { signer->Sign(u"in", u"out", nullptr, nullptr, nullptr); }),
              u"Signer Signers.nomain either does not have index.mjs file, or user has "
              u"insufficient rights to access it.");
}

}  // namespace
}  // namespace qz
