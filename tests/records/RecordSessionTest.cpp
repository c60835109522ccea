// Records and record lists hold their session by handle: kept after the session is gone they
// fail cleanly when they need it, and they go without touching it.
#include <gtest/gtest.h>

#include <memory>

#include "Common/Foundation/Core/BaseError.h"
#include "tests/records/RecordFakes.h"

namespace qz {
namespace {

class TSessionRecord : public TRecord {
  public:
    using TRecord::TRecord;
    Ref<TRecord> CreateRecord() override {
        return Make<TSessionRecord>(fSession, fFields, fRecords);
    }
    String ObjectType() const override { return u"test"; }
    String KeyField() const override { return u"ID"; }
};

class TSessionRecords : public TRecords {
  public:
    using TRecords::TRecords;
    Ref<TRecords> CreateRecords() override { return Make<TSessionRecords>(fSession, fFields); }
    Ref<TRecord> CreateRecord() override { return Make<TSessionRecord>(fSession, fFields, this); }
    String ObjectType() const override { return u"tests"; }
    String KeyField() const override { return u"ID"; }
};

String MessageOf(const TSessionHandle& handle) {
    try {
        handle.Get();
    } catch (const EClientError& e) {
        return e.Message();
    }
    return u"no error";
}

TEST(RecordSession, RecordsAndListsKeptAfterTheirSessionFailCleanly) {
    std::unique_ptr<TClassFields> fields = test::MakeFields();
    Ref<TRecords> list;
    Ref<TRecords> copy;
    Ref<TRecord> listed;
    Ref<TRecord> loose;
    {
        TSessionBase session;
        list = Make<TSessionRecords>(&session, fields.get());
        listed = list->Add();
        loose = Make<TSessionRecord>(&session, fields.get(), nullptr);
        copy = list->CreateRecords();
        for (const TSessionHandle* h :
             {&list->Session(), &listed->Session(), &loose->Session(), &copy->Session()})
            EXPECT_EQ(&h->Get(), &session);
    }
    for (const TSessionHandle* h :
         {&list->Session(), &listed->Session(), &loose->Session(), &copy->Session()}) {
        EXPECT_EQ(h->TryGet(), nullptr);
        EXPECT_EQ(MessageOf(*h), u"The session has already been closed.");
    }
    // Copies made afterwards take the closed handle along.
    loose->Assign(listed.get());
    copy->Assign(list.get());
    EXPECT_EQ(MessageOf(copy->Session()), u"The session has already been closed.");
    EXPECT_EQ(copy->Count(), 1);
    // They go without the session (the address sanitizer build checks that nothing freed is
    // touched).
    listed = nullptr;
    loose = nullptr;
    copy = nullptr;
    list = nullptr;
}

}  // namespace
}  // namespace qz
