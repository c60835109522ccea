// Error records, stack frames and call contexts: the records that carry errors across the engine
// library.
#include <gtest/gtest.h>

#include <cstring>

#include "Client/Engine/Library/CallContext.h"
#include "Client/Engine/Library/v8ErrorData.h"
#include "Client/Engine/Binding/v8Exception.h"
#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz::test {
namespace {

// A text the engine library owns (freed with v8_error_clear, as the library's texts are).
char16_t* LibraryText(const char16_t* text) {
    const std::size_t n = std::char_traits<char16_t>::length(text);
    // Room for the terminator as well: "abc" takes 4 units, 8 bytes. The caller takes ownership
    // and hands it on by storing the pointer in a record that frees it.
    char16_t* copy = new char16_t[n + 1];
    std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    return copy;
}

// Describes both a newly built record and one emptied by Takeover(nullptr), so the two states must
// not differ in any field checked here.
void ExpectFresh(const Tv8ErrorData& r) {
    EXPECT_EQ(r._kind, 0);
    EXPECT_EQ(r._error, nullptr);
    EXPECT_EQ(r._source_url, nullptr);
    EXPECT_EQ(r._source_line, nullptr);
    EXPECT_EQ(r._line, -1);
    EXPECT_EQ(r._column, -1);
    EXPECT_EQ(r._call_stack, nullptr);
    EXPECT_EQ(r._call_stack_size, 0);
    EXPECT_FALSE(r._handled);
    EXPECT_FALSE(r._own_data);
    EXPECT_TRUE(r._action_handler.IsEmpty());
    EXPECT_TRUE(r.IsEmpty());
}

TEST(EngineErrorRecords, AFreshRecordHasNoPosition) {
    Tv8ErrorData r;
    ExpectFresh(r);
}

TEST(EngineErrorRecords, TakeoverCopiesTheTextsAndDropsTheStack) {
    char16_t error[] = u"TypeError: x is not a function";
    char16_t url[] = u"/srv/a.js";
    char16_t line[] = u"  x();";
    Tv8StackFrameInfo frames[2];
    // Borrows the local arrays above. `_own_data` stays false, so the record leaves them alone
    // when it goes.
    Tv8ErrorData source;
    source._kind = kErrorKindWarning;
    source._error = error;
    source._source_url = url;
    source._source_line = line;
    source._line = 4;
    source._column = 3;
    source._call_stack = frames;
    source._call_stack_size = 2;
    source._handled = true;
    source._action_handler = Variant(u"retry");

    Tv8ErrorData kept;
    kept.Takeover(&source);
    // The producer's memory goes away after the callback; the copy must not follow it.
    error[0] = line[0] = url[0] = u'#';
    // The first letter of each source text is now '#', so a copy that still begins with its old
    // letter proves that it has memory of its own. The frames are not copied: pointer and count
    // are both reset, leaving no link to the producer's array.
    EXPECT_TRUE(kept._own_data);
    EXPECT_EQ(kept.Error(), u"TypeError: x is not a function");
    EXPECT_EQ(kept.SourceUrl(), u"/srv/a.js");
    EXPECT_EQ(Tv8ErrorData::Text(kept._source_line), u"  x();");
    EXPECT_EQ(kept._kind, kErrorKindWarning);
    EXPECT_EQ(kept._line, 4);
    EXPECT_EQ(kept._column, 3);
    EXPECT_TRUE(kept._handled);
    EXPECT_EQ(kept._call_stack, nullptr);
    EXPECT_EQ(kept._call_stack_size, 0);
    EXPECT_EQ(kept._action_handler, Variant(u"retry"));

    // A null text stays null; taking over itself keeps the copies.
    source._source_line = nullptr;
    // Replaces the earlier copies with the source as it is now, so the error text starts with '#'
    // from here on.
    kept.Takeover(&source);
    EXPECT_EQ(kept._source_line, nullptr);
    // Freeing the old texts before copying would destroy the very texts being read when source and
    // target are the same record.
    kept.Takeover(&kept);
    EXPECT_EQ(kept.Error(), u"#ypeError: x is not a function");

    // Null leaves a cleared record.
    kept.Takeover(nullptr);
    ExpectFresh(kept);
}

// Building a record from a frame copies the pointers, not the characters, so the frame's texts
// must outlive the record. Compare Takeover, which makes copies and sets `_own_data`.
TEST(EngineErrorRecords, ARecordMadeFromAFrameSharesItsTexts) {
    char16_t url[] = u"/srv/b.js";
    char16_t text[] = u"let y = 1;";
    Tv8StackFrameInfo frame;
    frame._line = 9;
    frame._column = 2;
    frame._source_url = url;
    frame._source_line = text;
    {
        Tv8ErrorData r = frame;
        EXPECT_EQ(r._source_url, url);
        EXPECT_EQ(r._source_line, text);
        EXPECT_EQ(r._line, 9);
        EXPECT_EQ(r._column, 2);
        EXPECT_EQ(r._error, nullptr);
        EXPECT_FALSE(r._own_data);
        EXPECT_EQ(r._call_stack, nullptr);
        // Having a URL and a position does not make a record non-empty; this one has no error text
        // and its kind is untouched.
        EXPECT_TRUE(r.IsEmpty());
    }  // the record does not free what it does not own
    EXPECT_EQ(String(url), u"/srv/b.js");
}

// CheckError turns a stored text into an exception but does not consume it, so each further check
// throws again until the slot is emptied. With an empty slot it does nothing.
TEST(EngineErrorRecords, CallContextKeepsTheErrorUntilCleared) {
    TCallContext call;
    call.ClearError();  // nothing set: only empties
    EXPECT_EQ(call._error, nullptr);
    EXPECT_NO_THROW(call.CheckError());

    // Allocated rather than a literal, because the call context frees the text it holds.
    call._error = LibraryText(u"ReferenceError: q is not defined");
    try {
        call.CheckError();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"ReferenceError: q is not defined");
    }
    ASSERT_NE(call._error, nullptr) << "checking keeps the text";
    EXPECT_THROW(call.CheckError(), Exception);

    // Init fills the fields in order and empties the error slot.
    int data = 0;
    // A lambda without captures converts to a plain function pointer, so state has to travel
    // through the void pointer. It is not called here; the test compares the stored pointer and
    // data.
    auto onError = [](Tv8ErrorData*, void* d) { ++*static_cast<int*>(d); };
    call.Init(nullptr, nullptr, true, nullptr, onError, &data);
    EXPECT_EQ(call._error, nullptr);
    EXPECT_TRUE(call._async);
    EXPECT_EQ(call._on_error, static_cast<Tv8ErrorFunc>(onError));
    EXPECT_EQ(call._call_data, &data);

    call._error = LibraryText(u"left for the destructor");  // freed when the record goes
}

// The expected kinds are written as numbers, 3, 1 and 0, so renumbering the constants fails here
// even if both sides of the library were rebuilt together. The messages cover a text without
// arguments, one where %d and %s are filled from the list, and an empty one.
TEST(EngineErrorRecords, ExceptionCarriesItsScriptErrorKind) {
    struct {
        Tv8Exception error;
        std::int32_t kind;
        const char16_t* message;
    } const cases[] = {
        {Tv8Exception(V8_ERROR_SYNTAX,
                      u"Cannot create Query object on its own. Use SomeClass.query() or "
                      u"SomeClass.select() method instead."),
         3,
         u"Cannot create Query object on its own. Use SomeClass.query() or SomeClass.select() "
         u"method instead."},
        {Tv8Exception(V8_ERROR_RANGE, u"index %d out of %s", {7, u"list"}), 1,
         u"index 7 out of list"},
        {Tv8Exception(V8_ERROR, u""), 0, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error._type, c.kind);
        EXPECT_EQ(c.error.Message(), c.message);
    }
}

}  // namespace
}  // namespace qz::test
