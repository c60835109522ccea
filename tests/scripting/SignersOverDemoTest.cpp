// The demo's signer and converter applications run in-process: the signer's script writes into
// the file and settles the success or the error step; the converter's formats and conversion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Client/Applications/Application.h"
#include "Client/Documents/DocumentCatalogues.h"
#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/Signers.h"
#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Records/ClientRecords.h"
#include "Client/Scripting/ScriptingLayers.h"
#include "Client/Session/QzClient.h"
#include "Client/Session/ScriptHelpers.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/ClientSession.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/scripting/DemoClientTest.h"

namespace qz {
namespace {

// Tests in-process signing and conversion at two levels: directly through the session's signer and
// converter lists, and through document files of application records saved to the test server.
// Signing and conversion answer through callbacks that set local flags, so a test starts the work,
// passes its flag to Settle, and only then looks at the file, the record or the stored row. Input
// files are written to the scratch folder, and expected results are compared as exact bytes.
class SignersOverDemo : public test::TDemoClientTest {
  protected:
    // Lets the engine run until the flag is set (at most about five seconds).
    void Settle(const bool& AFlag) {
        // Each round evaluates a promise that a 10 ms timer resolves, which gives pending script
        // work a chance to run; 500 rounds make the five seconds. The flag is a reference, so a
        // callback's change is seen before the next round. Running out of rounds is not reported
        // here, so callers check the flag afterwards.
        for (int i = 0; i < 500 && !AFlag; ++i)
            EvaluateAndWait<Variant>(client->Session().GetJSContext(),
                                     Environment().GetAppsRootDir() + u"tick.js",
                                     u"new Promise(r => setTimeout(r, 10))");
    }
    String File(const std::string& AName, const std::string& ABytes) {
        testing::WriteBytes(scratch / AName, ABytes);
        return Utf8ToString(scratch / AName);
    }
};

TEST_F(SignersOverDemo, ASignerWritesTheFileAndSettlesOneStep) {
    Ref<TSigners> signers = SessionSigners(client->Session());
    ASSERT_TRUE(signers);
    // Any record stands for the certificate: the signer reads its name.
    TSmartPointer<TApplication> cert =
        client->Get<TApplication>(u"SYS$APP", u"D0C00000000000000000000000000010", false, nullptr);
    ASSERT_TRUE(cert.get());
    const struct {
        const char16_t* type;
        std::string written;    // what the file holds afterwards
        const char16_t* error;  // "" when it succeeds
    } cases[] = {
        {u"txt", "hello\nsigned by Demo.Greeting", u""},
        {u".PDF", "hello\n% signed by Demo.Greeting\n", u""},
        {u"fail", "hello\npartly signed", u"The signing device is not connected"},
    };
    // The second row shows that a type may come with a leading dot and in capitals and still find
    // its signer.
    for (const auto& c : cases) {
        // Source and target are the same path, so the file is written afresh for each case;
        // otherwise the text added by one signer would still be there for the next.
        const String path = File("in.file", "hello");
        TSigner* signer = signers->GetByFileType(c.type);
        ASSERT_TRUE(signer) << StringToUtf8(c.type);
        // Two flags tell the outcomes apart: success sets both, an error sets only settled, and no
        // answer at all leaves both false.
        bool settled = false, done = false;
        String error;
        signer->Sign(
            path, path, cert.get(), [&] { settled = done = true; },
            [&](const String& AMessage) {
                settled = true;
                error = AMessage;
            });
        Settle(settled);
        EXPECT_TRUE(settled) << StringToUtf8(c.type);
        EXPECT_EQ(done, String(c.error).empty()) << StringToUtf8(c.type);
        // For the successful rows the expected text is empty and find returns 0, so this line only
        // tests the failing row, where the message must contain the text.
        EXPECT_NE(error.find(c.error), String::npos) << StringToUtf8(error);
        // The failing row expects "hello\npartly signed": what the script wrote before its error
        // stays in the file.
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(path)), c.written) << StringToUtf8(c.type);
    }
}

TEST_F(SignersOverDemo, ConvertersOfferTheirFormatsAndWriteTheOutput) {
    Ref<TConverters> converters = SessionConverters(client->Session());
    ASSERT_TRUE(converters);
    TConverter* text = nullptr;
    // Several converters may accept txt, so the one wanted is picked by its name.
    for (TConverter* c : converters->GetByInFormat(u"txt"))
        if (c->GetName() == u"Converters.txt") text = c;
    ASSERT_TRUE(text);
    const std::vector<TConverterFormat>& formats = text->OutFormats();
    // Must stop the test on a mismatch, since the next lines index the first element.
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].Format, u"md");
    EXPECT_EQ(formats[0].Label, u"Markdown");

    const String in = File("note.txt", "plain words");
    const String out = Utf8ToString(scratch / "note.md");
    bool done = false;
    // No error step is given, so a failed conversion shows here only as done still being false
    // after Settle.
    text->Convert(
        in, out, u"md", [&] { done = true; }, nullptr);
    Settle(done);
    EXPECT_TRUE(done);
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(out)), "# Converted to md\n\nplain words");

    TConverter* broken = nullptr;
    for (TConverter* c : converters->GetByInFormat(u"csv")) broken = c;
    ASSERT_TRUE(broken);
    try {
        // The converter is found without trouble; its bad formats handler shows only when the
        // formats are asked for. FAIL is reached only if that call returns normally.
        broken->OutFormats();
        FAIL() << "formats taken";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"formats handler must return array of { name: <text>, ext: <text> } objects.");
    }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Looks the name up exactly, case included. A field the row lacks gives an empty Variant, the same
// as a field stored empty.
Variant FieldOf(const test::TStoredRow& ARow, const String& AName) {
    for (const auto& [name, value] : ARow)
        if (name == AName) return value;
    return Variant();
}

TEST_F(SignersOverDemo, ASignedFileKeepsItsFlagUntilItsContentChanges) {
    TSmartPointer<TApplication> cert =
        client->Get<TApplication>(u"SYS$APP", u"D0C00000000000000000000000000010", false, nullptr);
    ASSERT_TRUE(cert.get());
    auto apps = Make<TApplications>(TSessionHandle(&client->Session()), nullptr, false);
    Ref<TDataRecord> record = apps->AddRecord();
    auto* app = dynamic_cast<TApplication*>(record.get());
    ASSERT_TRUE(app);
    app->SetName(u"Demo.Signed");
    auto* files = dynamic_cast<TDocumentFiles*>(app->Files());
    ASSERT_TRUE(files);
    TDocumentFile* letter = files->Add(u"letter.txt", File("letter.txt", "Dear reader"));
    bool done = false;
    letter->Sign(
        cert.get(), [&] { done = true; }, nullptr);
    Settle(done);
    // Stops here when no success arrived, as everything below relies on a signed file.
    ASSERT_TRUE(done);
    EXPECT_TRUE(letter->IsSigned());
    // The signing time equals the file's last write time, so the signer's own write does not count
    // as a later change.
    EXPECT_DOUBLE_EQ(letter->SignTime(), letter->PathLastWriteTime());
    EXPECT_TRUE(letter->IsModified() || letter->IsNew());
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(letter->Path())),
              "Dear reader\nsigned by Demo.Greeting");

    // The demo's application class asks for the working version of a new record.
    app->SetValueByName(u"WVER", Variant(NewGuid()));
    app->SetValueByName(u"WVERD", Variant::FromDate(Now()));
    app->Save();
    // Reads VersionID at each call, so it follows the record if a check-out changes it. The row is
    // returned as a copy, taken after each Save; an empty row means the file was not found.
    auto rowOf = [&] {
        for (const test::TStoredRow& row : server->Documents().FileRows(app->VersionID()))
            if (V2Str(FieldOf(row, u"NAME")) == u"letter.txt") return row;
        return test::TStoredRow();
    };
    test::TStoredRow row = rowOf();
    ASSERT_FALSE(row.empty());
    // The mask looks at this one bit and leaves the others open: it is set after signing, and
    // clear once the content is replaced.
    EXPECT_EQ(FieldOf(row, u"FLAG").AsInt32() & 8, 8);
    // In the stored row the signature fields agree with the file's own: SDAT with LWT, and SHASH
    // with FHASH.
    EXPECT_DOUBLE_EQ(FieldOf(row, u"SDAT").AsDouble(), FieldOf(row, u"LWT").AsDouble());
    EXPECT_EQ(V2Str(FieldOf(row, u"SHASH")), V2Str(FieldOf(row, u"FHASH")));

    // New content, after a check-out: the signature no longer holds.
    app->CheckOut();
    // The content comes from other.txt, yet the entry keeps the name letter.txt, which is how
    // rowOf finds it again.
    letter->ReplaceFile(File("other.txt", "Changed"));
    app->Save();
    row = rowOf();
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(FieldOf(row, u"FLAG").AsInt32() & 8, 0);
    EXPECT_FALSE(letter->IsSigned());
}

TEST_F(SignersOverDemo, AFailingSignerLeavesTheFileUnflaggedWithWhatItWrote) {
    auto apps = Make<TApplications>(TSessionHandle(&client->Session()), nullptr, false);
    Ref<TDataRecord> record = apps->AddRecord();
    dynamic_cast<TApplication*>(record.get())->SetName(u"Demo.Failing");
    auto* files = dynamic_cast<TDocumentFiles*>(record->Files());
    ASSERT_TRUE(files);
    // The ending .fail leads to the signer that reports the error, as type "fail" does in the
    // first test.
    TDocumentFile* file = files->Add(u"draft.fail", File("draft.fail", "draft"));
    bool settled = false, done = false;
    String error;
    // Signs without a certificate record; the expected outcome is still the device error.
    file->Sign(
        nullptr, [&] { settled = done = true; },
        [&](const String& AMessage) {
            settled = true;
            error = AMessage;
        });
    Settle(settled);
    // Without an answer the script might still be writing, so the checks below would mean nothing.
    ASSERT_TRUE(settled);
    EXPECT_FALSE(done);
    EXPECT_NE(error.find(u"The signing device is not connected"), String::npos)
        << StringToUtf8(error);
    EXPECT_FALSE(file->IsSigned());
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(file->Path())), "draft\npartly signed");
}

}  // namespace
}  // namespace qz
