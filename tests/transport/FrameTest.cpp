/*
 * Checks the wire format of requests and responses byte for byte, without a network. A frame is a
 * four-byte big-endian length and that many bytes of JSON, followed by one block of the same shape
 * for each attachment. Request tests send into one end of an in-memory channel and compare what
 * comes out of the other; response tests write hand-made bytes at the far end and let a response
 * read them. The remaining tests cover the readable text made from a transfer and the observer
 * that is shown it. In each test the channel pair is created before the requests and responses
 * that hold raw pointers to it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/Data.h"
#include "Common/Model/Parameters.h"
#include "Communication/FrameBlock.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketError.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketResponse.h"
#include "Communication/TransferDiagnostics.h"
#include "tests/transport/FrameBytes.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::Be32;
using test::Block;

// A file in the temporary folder holding `bytes`, removed at the end of the test.
struct ScratchFile {
    // The stream is a temporary that closes with its statement, so the bytes are on disk when the
    // constructor returns. The folder is created first because opening a file for writing does not
    // create its parents.
    explicit ScratchFile(const Bytes& bytes) : path(Environment().TemporaryFile(u".scratch")) {
        fs::create_directories(fs::path(StringToUtf8(path)).parent_path());
        std::ofstream(StringToUtf8(path), std::ios::binary) << bytes;
    }
    ~ScratchFile() { fs::remove(fs::path(StringToUtf8(path))); }
    String path;
};

// Two joined channel ends: what is written to one is read from the other. The tests hand out raw
// pointers to them, so a Pipe has to outlive the request or response that uses it.
struct Pipe {
    Pipe() {
        auto pair = TMemoryChannel::MakePair();
        client = std::move(pair.first);
        server = std::move(pair.second);
    }
    // A wait of zero is enough because Send has returned by then and its bytes are already in
    // memory.
    Bytes Sent() { return server->ReadAvailable(0ms); }
    std::unique_ptr<TMemoryChannel> client;
    std::unique_ptr<TMemoryChannel> server;
};

TEST(SocketRequest, TheExampleFrameGoesOutByteForByte) {
    ScratchFile upload("file bytes");
    Pipe pipe;
    TSocketRequest request(pipe.client.get(), nullptr);
    request.SetTransactionID(7);
    request.SetClientConnectionID(512);
    request.SetServerConnectionID(91);
    request.SetRequestID(rqRecordRead);
    request.AddParam(u"CLS", Variant(u"SYS$APP"));
    request.AddParam(u"includeArchive", Variant(false));
    request.GetData()->AddFile(upload.path, true, false);

    request.Send();

    // The compact writer escapes every "/" as "\/" (same JSON value as the plain form).
    const Bytes json =
        R"({"tid":7,"cid":512,"sid":91,"request":"\/record\/read","params":[{"name":"CLS","value":"SYS$APP"},)"
        R"({"name":"includeArchive","value":false}],"data":[{"type":"file","encoded":true}]})";
    // The explicit count of 4 is needed because a literal that starts with a zero byte would
    // otherwise end there and give an empty string. 0xB3 is 179, the length of the JSON, and 0x0A
    // is 10, the length of "file bytes".
    const Bytes expected =
        Bytes("\x00\x00\x00\xB3", 4) + json + Bytes("\x00\x00\x00\x0A", 4) + "file bytes";
    EXPECT_EQ(pipe.Sent(), expected);
    // The size counts contents only: 179 + 10 = 189, while the frame with its two length prefixes
    // takes 197 bytes.
    EXPECT_EQ(request.GetSize(), 179 + 10);
    EXPECT_TRUE(fs::exists(fs::path(StringToUtf8(upload.path))));  // uploads are never deleted
}

TEST(SocketRequest, A300ByteJsonBlockIsPrecededBy0000012C) {
    Pipe pipe;
    TSocketRequest request(pipe.client.get(), nullptr);
    request.SetRequest(u"/record/read");
    // {"request":"\/record\/read","params":[{"name":"pad","value":""}]} is 65 bytes.
    const std::string pad(300 - 65, 'x');
    request.AddParam(u"pad", Variant(Utf8ToString(pad)));
    request.Send();
    const Bytes json =
        R"({"request":"\/record\/read","params":[{"name":"pad","value":")" + pad + R"("}]})";
    // Stops here if the count of 65 fixed bytes no longer fits the JSON, before the prefix is
    // compared. 300 is 1 * 256 + 44, hence 01 2C.
    ASSERT_EQ(json.size(), 300u);
    EXPECT_EQ(pipe.Sent(), Bytes("\x00\x00\x01\x2C", 4) + json);
}

TEST(SocketRequest, ABareRequestHasNeitherParamsNorDataNorTid) {
    Pipe pipe;
    TSocketRequest request(pipe.client.get(), nullptr);
    request.SetRequestID(rqKeepalive);
    // A request identifier alone makes the request non-empty, even without parameters or
    // attachments.
    EXPECT_FALSE(request.IsEmpty());
    request.Send();
    EXPECT_EQ(pipe.Sent(), Block(R"({"request":"\/keepalive"})"));
}

TEST(SocketRequest, TheServerTimeIsAPlainNumberOfDays) {
    struct Case {
        double time;
        const char* json;
    };
    // Zero means "no time" and leaves the member out. A whole number still gets a decimal part
    // (45000 becomes 45000.0), negative values pass unchanged, and "time" comes before "request".
    const Case cases[] = {
        {0, R"({"request":"\/keepalive"})"},
        {45000.5, R"({"time":45000.5,"request":"\/keepalive"})"},
        {45000, R"({"time":45000.0,"request":"\/keepalive"})"},
        {-1.25, R"({"time":-1.25,"request":"\/keepalive"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        Pipe pipe;
        TSocketRequest request(pipe.client.get(), nullptr);
        request.SetRequestID(rqKeepalive);
        request.SetServerTime(c.time);
        request.Send();
        EXPECT_EQ(pipe.Sent(), Block(c.json));
    }
}

// Frames written one after another on a thread share their writer: none carries anything of
// the one before, whether that one was large (past what a kept writer may hold) or small.
TEST(SocketRequest, FramesInARowEachCarryOnlyTheirOwnMembers) {
    // 307200 bytes, so that the case after it runs with a writer that has just held a large frame.
    const std::string big(300 * 1024, 'b');
    struct Case {
        const char* what;
        std::string pad;  // a parameter's value; none when empty
        double time;
        Bytes json;
    } cases[] = {
        {"small", "x", 0, R"({"request":"\/keepalive","params":[{"name":"pad","value":"x"}]})"},
        {"large", big, 0,
         R"({"request":"\/keepalive","params":[{"name":"pad","value":")" + big + R"("}]})"},
        {"bare after large", "", 0, R"({"request":"\/keepalive"})"},
        {"timed", "", 2.5, R"({"time":2.5,"request":"\/keepalive"})"},
        {"bare after timed", "", 0, R"({"request":"\/keepalive"})"},
        {"small again", "y", 0,
         R"({"request":"\/keepalive","params":[{"name":"pad","value":"y"}]})"},
    };
    // The order of the cases matters: each bare frame follows one that had a parameter or a time,
    // so a leftover member would appear in it. Pipe and request are new in each round, which
    // leaves the writer as the thing carried over.
    for (const Case& c : cases) {
        Pipe pipe;
        TSocketRequest request(pipe.client.get(), nullptr);
        request.SetRequestID(rqKeepalive);
        request.SetServerTime(c.time);
        // Without a parameter the "params" member has to be missing altogether, not present as an
        // empty array.
        if (!c.pad.empty()) request.AddParam(u"pad", Variant(Utf8ToString(c.pad)));
        request.Send();
        // Comparing inside EXPECT_TRUE keeps a failure from printing the 300 KB strings; the
        // case's label is shown instead.
        EXPECT_TRUE(pipe.Sent() == Block(c.json)) << c.what;
        EXPECT_EQ(request.GetSize(), static_cast<std::int64_t>(c.json.size())) << c.what;
    }
}

TEST(SocketRequest, AnEmptyAttachmentIsFourZeroBytes) {
    Pipe pipe;
    TSocketRequest request(pipe.client.get(), nullptr);
    request.SetRequestID(rqRecordAdd);
    TMemoryStream empty;
    TMemoryStream three(std::string("abc"));
    request.GetData()->Add(&empty, true);
    request.GetData()->Add(&three, false);
    request.Send();
    // An empty attachment has no "size" in its descriptor but still takes up a block of length
    // zero. Descriptors and blocks are matched by position, so leaving the block out would make
    // "abc" the content of the first one.
    EXPECT_EQ(pipe.Sent(),
              Block(R"({"request":"\/record\/add","data":[{"encoded":true},{"size":3}]})") +
                  Bytes(4, '\0') + Bytes("\x00\x00\x00\x03", 4) + "abc");
}

TEST(SocketRequest, IdentifiersWithoutPathSendNothingAndRaiseTheMessage) {
    struct Case {
        const char* what;
        std::function<void(TSocketRequest&)> set;
    };
    // The second case has an identifier that maps to no path, and the third shows that paths are
    // compared with regard to case.
    const Case cases[] = {
        {"never set", [](TSocketRequest&) {}},
        {"saved search", [](TSocketRequest& r) { r.SetRequestID(rqSearchesRead); }},
        {"path in another case", [](TSocketRequest& r) { r.SetRequest(u"/Record/Read"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe pipe;
        TSocketRequest request(pipe.client.get(), nullptr);
        c.set(request);
        try {
            request.Send();
            // ADD_FAILURE does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << "sent";
        } catch (const ESocketError&) {
            // Handlers are tried from top to bottom, so the transport error has to be listed
            // before the general one to be told apart from it.
            ADD_FAILURE() << "the connection stays usable: not a transport error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Unrecoginzed TSocketRequest.Request");
        }
        // Not even a length prefix may have gone out: a partial frame would leave the peer waiting
        // for the rest and spoil the connection for the next request.
        EXPECT_EQ(pipe.client->BytesWritten(), 0u);
    }
}

TEST(SocketRequest, AMissingUploadFileFailsBeforeAnythingIsSent) {
    Pipe pipe;
    TSocketRequest request(pipe.client.get(), nullptr);
    request.SetRequestID(rqDocumentAdd);
    // Adding the file does not open it, so a wrong path goes unnoticed until Send.
    request.GetData()->AddFile(u"/nonexistent/folder/file.pdf", true, false);
    EXPECT_THROW(request.Send(), EFOpenError);
    // The file has to be opened before the first write, because the JSON announces the attachment
    // and could not be taken back.
    EXPECT_EQ(pipe.client->BytesWritten(), 0u);
}

TEST(SocketResponse, SetEmptySetAttachmentsAreReadInOrder) {
    Pipe pipe;
    const Bytes json =
        R"({"tid":7,"cid":512,"sid":91,"time":45000.25,"results":[{"name":"success","value":true},)"
        R"({"name":"count","value":2}],"data":[{"size":5},{},{"size":3}]})";
    // The empty block in the middle checks that a length of zero is consumed as an attachment and
    // does not shift "3rd" into its place.
    pipe.server->WriteAll(Block(json) + Block("first") + Block("") + Block("3rd"));
    TSocketResponse response(pipe.client.get(), nullptr);
    response.Receive(1000);

    EXPECT_EQ(response.GetTransactionID(), 7);
    EXPECT_EQ(response.GetClientConnectionID(), 512);
    EXPECT_EQ(response.GetServerConnectionID(), 91);
    EXPECT_DOUBLE_EQ(response.GetServerTime(), 45000.25);
    EXPECT_TRUE(response.Result(u"success").AsBool());
    // The result was sent as "count", so names are matched without regard to case.
    EXPECT_EQ(response.Result(u"COUNT").AsInt64(), 2);
    // With a default value a missing result is not an error; the form without one raises an
    // exception.
    EXPECT_EQ(response.Result(u"missing", Variant(-1)).AsInt64(), -1);
    EXPECT_FALSE(response.IsEmpty());

    TLargeDataList* data = response.GetData();
    // Stops the test on a wrong count, since Get also answers for an index that has no attachment.
    ASSERT_EQ(data->Count(), 3);
    const char* contents[] = {"first", "", "3rd"};
    for (std::int32_t i = 0; i < 3; ++i) {
        TStream* s = data->Get(i)->GetStream();
        // Streams are handed over at their start, so a caller can read without seeking first.
        EXPECT_EQ(s->Position(), 0);
        EXPECT_EQ(s->ReadToEnd(), contents[i]);
    }
    // As with requests, the length prefixes are not counted: the JSON plus 5 + 0 + 3 bytes.
    EXPECT_EQ(response.GetSize(), static_cast<std::int32_t>(json.size() + 5 + 0 + 3));
    // Reading past the end of the frame would take bytes that belong to the next one.
    EXPECT_FALSE(pipe.client->HasBufferedInput());  // exactly one frame consumed
}

// A result set with two fields and `rows` records, in the binary form it travels in.
Bytes ResultSetBytes(const String& source, std::int32_t rows) {
    auto data = Make<TData>();
    data->SetSource(source);
    data->SetFields({u"ID", u"NAME"});
    // IDs start at 1 and names at 0: for "users" and two rows the records are (1, "users-0") and
    // (2, "users-1").
    for (std::int32_t r = 0; r < rows; ++r) {
        data->SetValue(r, 0, Variant(r + 1));
        data->SetValue(r, 1, Variant(source + u"-" + Ascii(std::to_string(r))));
    }
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

TEST(SocketResponse, ResultSetsArriveOnePerAttachmentAndAnEmptyOneStandsForNone) {
    const Bytes first = ResultSetBytes(u"users", 2);
    const Bytes third = ResultSetBytes(u"groups", 3);
    Pipe pipe;
    pipe.server->WriteAll(Block(R"({"data":[{"size":)" + std::to_string(first.size()) +
                                R"(},{},{"size":)" + std::to_string(third.size()) + "}]}") +
                          Block(first) + Block("") + Block(third));
    TSocketResponse response(pipe.client.get(), nullptr);
    response.Receive(1000);
    ASSERT_EQ(response.GetData()->Count(), 3);

    Ref<TData> users = TData::FromAttachment(*response.GetData()->Get(0)->GetStream());
    ASSERT_TRUE(users);
    EXPECT_EQ(users->GetSource(), u"users");
    EXPECT_EQ(users->GetRecordsCount(), 2);
    // Record 1 is the second one, and the field stored as NAME is found as "name".
    EXPECT_EQ(users->GetValueByName(1, u"name").AsString(), u"users-1");

    // An empty attachment gives a null reference, not a result set without records. It keeps its
    // place, which is why the groups are found at index 2.
    EXPECT_FALSE(TData::FromAttachment(*response.GetData()->Get(1)->GetStream()));

    Ref<TData> groups = TData::FromAttachment(*response.GetData()->Get(2)->GetStream());
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->GetRecordsCount(), 3);
    EXPECT_EQ(groups->GetValueByName(2, u"ID").AsInt64(), 3);
}

TEST(SocketResponse, MissingMembersAreResetAndMissingAttachmentsReadEmpty) {
    Pipe pipe;
    pipe.server->WriteAll(Block(R"({"results":[{"name":"success","value":true}]})"));
    TSocketResponse response(pipe.client.get(), nullptr);
    // These values are set beforehand so that the checks below can tell a reset from a member that
    // was never touched.
    response.SetServerTime(1.5);
    response.SetTransactionID(3);
    response.Receive(1000);
    EXPECT_EQ(response.GetServerTime(), 0);
    EXPECT_EQ(response.GetTransactionID(), 0);
    EXPECT_EQ(response.GetData()->Count(), 0);
    // Asking for an attachment that did not arrive gives an item with an empty memory stream, so
    // callers need no null check.
    TStream* s = response.GetData()->Get(0)->GetStream();
    EXPECT_NE(dynamic_cast<TMemoryStream*>(s), nullptr);
    EXPECT_EQ(s->Size(), 0);
    try {
        // The one-argument form treats the result as mandatory, and the message names the one that
        // is missing.
        response.Result(u"ID");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Mandatory parameter ID is missing");
    }
}

TEST(SocketResponse, AttachmentsAboveTheSwitchSizeWaitInATemporaryFileUntilTheResponseGoes) {
    struct Case {
        const char* descriptor;
        std::size_t length;
        bool inFile;
    };
    // The limit is 256 * 1024 = 262144 bytes: exactly that much stays in memory, one byte more
    // goes to a file. The length that really arrives decides, not the announced size, while the
    // type "file" forces a file even for 4 bytes.
    const Case cases[] = {
        {R"({"size":262144})", 262144, false},
        {R"({"size":262145})", 262145, true},
        {R"({"type":"memory","size":10})", 262145, true},  // announced small, arrives large
        {R"({"type":"file","size":4})", 4, true},
        {R"({"type":"stream","size":4})", 4, false},  // unknown type: by size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        Bytes payload(c.length, '\0');
        // A period of 251 does not divide the usual power-of-two buffer sizes, so a chunk that is
        // swapped or repeated changes the content.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
        Pipe pipe;
        pipe.server->WriteAll(Block(std::string(R"({"data":[)") + c.descriptor + "]}") +
                              Block(payload));
        fs::path file;
        {
            // Held by a reference inside the block so that the response, and with it the temporary
            // file, is gone when the block ends.
            auto response = Make<TSocketResponse>(pipe.client.get(), nullptr);
            response->Receive(1000);
            TLargeData* item = response->GetData()->Get(0);
            EXPECT_EQ(dynamic_cast<TFileStream*>(item->GetStream()) != nullptr, c.inFile);
            EXPECT_EQ(item->GetStream()->ReadToEnd(), payload);
            if (c.inFile) {
                // The name has to be copied now, as the item does not live past the block.
                file = fs::path(StringToUtf8(item->GetFilePath()));
                EXPECT_EQ(file.extension(), ".~tmp");
                EXPECT_EQ(fs::file_size(file), c.length);
            }
        }
        if (c.inFile) {
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

TEST(SocketResponse, BrokenFramesRaiseAFrameErrorThatDropsTheConnection) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Lengths are read as signed 32-bit numbers: FF FF FF F0 is -16 and 80 00 00 00 is the lowest
    // value. In the third case the prefix is missing, so the characters {"ti are taken as a
    // length, 0x7B227469 or about 2 billion, far above the limit of 256 MiB.
    const Case cases[] = {
        {"negative JSON length", Bytes("\xFF\xFF\xFF\xF0", 4) + "{}"},
        {"JSON above 256 MiB", Be32(256 * 1024 * 1024 + 1) + "{}"},
        {"JSON read as a length", Bytes(R"({"tid":1})")},
        {"malformed JSON", Block(R"({"tid":)")},
        {"negative attachment length", Block(R"({"data":[{}]})") + Bytes("\x80\x00\x00\x00", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe pipe;
        pipe.server->WriteAll(c.bytes);
        pipe.server->Close();
        TSocketResponse response(pipe.client.get(), nullptr);
        try {
            response.Receive(1000);
            ADD_FAILURE() << "accepted";
        } catch (const ESocketError& e) {
            // After a broken frame there is no way to tell where the next one starts, so the error
            // counts as the loss of the connection.
            EXPECT_EQ(e.Kind(), TSocketErrorKind::Disconnected);
        }
    }
}

TEST(SocketResponse, ATruncatedAttachmentIsADisconnection) {
    Pipe pipe;
    // Ten bytes are promised and five arrive before the peer closes, so the reader must not pass
    // on the short content.
    pipe.server->WriteAll(Block(R"({"data":[{"size":10}]})") + Be32(10) + "short");
    pipe.server->Close();
    TSocketResponse response(pipe.client.get(), nullptr);
    EXPECT_THROW(response.Receive(1000), ESocketDisconnected);
}

TEST(SocketResponse, AReadThatMakesNoProgressTimesOut) {
    Pipe pipe;
    // The peer stays open here, unlike in the test above, so the missing nine bytes end in a
    // timeout and not in a disconnection.
    pipe.server->WriteAll(Be32(10) + "{");
    TSocketResponse response(pipe.client.get(), nullptr);
    EXPECT_THROW(response.Receive(20), ESocketTimeout);
}

TEST(TransferToPrettyJSON, ShowsParametersTheTransactionAndAttachments) {
    Ref<TParameters> params = Make<TParameters>();
    params->Add(u"CLS", Variant(u"SYS$APP"));
    params->Add(u"count", Variant(5));
    TLargeDataList data;
    TMemoryStream text(std::string("hello"));
    // The count of 3 keeps the leading zero byte in the string.
    TMemoryStream binary(std::string("\x00\x01\x02", 3));
    data.Add(&text, false);
    data.Add(&binary, true);

    // Text attachments appear as they are, without quotes, and encoded ones as quoted Base64: 00
    // 01 02 becomes AAEC. The result is meant for reading and is not valid JSON. The transaction
    // number follows the parameters.
    EXPECT_EQ(TransferToPrettyJSON(7, params.get(), &data),
              u"{\n"
              u"  \"CLS\": \"SYS$APP\",\n"
              u"  \"count\": 5,\n"
              u"  \"transactionId\": 7,\n"
              u"  \"data\": [ hello,\n"
              u"\"AAEC\" ]\n"
              u"}");
    // Built from a copy: the caller's list has not gained "transactionId".
    EXPECT_EQ(params->Count(), 2);
    EXPECT_FALSE(params->Exists(u"transactionId"));
}

TEST(TransferToPrettyJSON, SingleAttachmentsLongBase64AndTrailingCommas) {
    struct Case {
        Bytes content;
        bool encoded;
        const char16_t* expected;
    };
    // A single attachment is written without brackets, and commas at the end of a text are
    // dropped. For Base64, 57 / 3 * 4 = 76 characters fill one line; the 58th byte starts a second
    // one as AA==.
    const Case cases[] = {
        {"a,b,,", false, u"{\n  \"data\": a,b\n}"},
        // 57 bytes give exactly one line of 76 characters: no line break after it.
        {Bytes(57, '\0'), true,
         u"{\n  \"data\": "
         u"\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"\n}"},
        // 58 bytes: a second line after CR LF.
        {Bytes(58, '\0'), true,
         u"{\n  \"data\": "
         u"\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\nAA=="
         u"\"\n}"},
    };
    for (const Case& c : cases) {
        TLargeDataList data;
        TMemoryStream s(c.content);
        data.Add(&s, c.encoded);
        // A transaction number of zero adds no member, and the parameter list may be null.
        EXPECT_EQ(TransferToPrettyJSON(0, nullptr, &data), c.expected);
    }
    EXPECT_EQ(TransferToPrettyJSON(0, nullptr, nullptr), u"{\n\n}");
}

// Records what the session's observer is shown.
class TRecordingDiagnostics : public TInterfacedObject, public ISessionDiagnostics {
  public:
    void OnSend(TStream* stream, const String& label, const String& text) override {
        Record(stream, label, text);
    }
    void OnReceive(TStream* stream, const String& label, const String& text) override {
        Record(stream, label, text);
    }
    // JSON bytes, label and text of each call. Sent and received frames share the list, so it also
    // shows their order.
    std::vector<std::tuple<Bytes, String, String>> calls;

  private:
    void Record(TStream* stream, const String& label, const String& text) {
        // The stream must arrive rewound. Reading it to the end here moves its position, which
        // must not disturb the transfer itself.
        EXPECT_EQ(stream->Position(), 0);
        calls.emplace_back(stream->ReadToEnd(), label, text);
    }
};

TEST(TransferDiagnostics, TheObserverSeesTheJsonTheLabelAndTheText) {
    auto diagnostics = Make<TRecordingDiagnostics>();
    Pipe pipe;
    TSocketRequest request(pipe.client.get(), diagnostics);
    request.SetRequestID(rqRecordRead);
    request.SetTransactionID(9);
    request.AddParam(u"ID", Variant(u"42"));
    request.Send();
    ASSERT_EQ(diagnostics->calls.size(), 1u);
    EXPECT_EQ(std::get<0>(diagnostics->calls[0]),
              R"({"tid":9,"request":"\/record\/read","params":[{"name":"ID","value":"42"}]})");
    // A request is labelled with its path, a response with the fixed word "response".
    EXPECT_EQ(std::get<1>(diagnostics->calls[0]), u"/record/read");
    EXPECT_EQ(std::get<2>(diagnostics->calls[0]),
              u"{\n  \"ID\": \"42\",\n  \"transactionId\": 9\n}");
    // "transactionId" appears in the text above but must not have been added to the request's own
    // parameters.
    EXPECT_EQ(request.Params()->Count(), 1);
    // The frame on the wire is unaffected by the observer.
    EXPECT_EQ(pipe.Sent(), Block(std::get<0>(diagnostics->calls[0])));

    pipe.server->WriteAll(Block(R"({"results":[{"name":"ok","value":true}],"data":[{"size":2}]})") +
                          Block("hi"));
    TSocketResponse response(pipe.client.get(), diagnostics);
    response.Receive(1000);
    // The same observer serves both directions, so the response is its second call.
    ASSERT_EQ(diagnostics->calls.size(), 2u);
    EXPECT_EQ(std::get<1>(diagnostics->calls[1]), u"response");
    // The frame carried no "tid", so the text has no "transactionId" line.
    EXPECT_EQ(std::get<2>(diagnostics->calls[1]), u"{\n  \"ok\": true,\n  \"data\": hi\n}");
    // Making the text read the attachment, so it has to be rewound before the caller gets it.
    EXPECT_EQ(response.GetData()->Get(0)->GetStream()->Position(), 0);
}

}  // namespace
}  // namespace qz
