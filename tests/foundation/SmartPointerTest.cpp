/*
 * Checks who keeps an object alive behind TSmartPointer, for objects that count their own
 * references and for plain ones that go with their last owning copy. The test objects add to a
 * Tally in their destructors, so a test can see when an object was freed, and how often, without
 * touching it afterwards. A Tally is declared ahead of the pointers because it has to outlive the
 * objects that write to it. Inner blocks end some holders at a chosen point, and the counts are
 * compared on both sides of the brace.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Core/SmartPointer.h"

namespace qz {
namespace {

struct Tally {
    int destroyed = 0;
};

class TCounted : public TInterfacedObject {
  public:
    explicit TCounted(Tally* tally) : tally_(tally) {}
    ~TCounted() override { ++tally_->destroyed; }

  private:
    Tally* tally_;
};

class TPlainObject : public TObject {
  public:
    explicit TPlainObject(Tally* tally) : tally_(tally) {}
    ~TPlainObject() override { ++tally_->destroyed; }
    int value = 42;

  private:
    Tally* tally_;
};

TEST(SmartPointer, FromCountedTakesOneReferencePerHolderAndDropsItWithTheLastCopy) {
    Tally tally;
    Ref<TCounted> obj = Make<TCounted>(&tally);
    {
        TSmartPointer<TCounted> sp = TSmartPointer<TCounted>::From(obj.get());
        EXPECT_EQ(obj->RefCount(), 2);
        {
            // The holders are now obj, sp and copy, so the count goes from 2 to 3 and falls back
            // to 2 at the brace.
            TSmartPointer<TCounted> copy = sp;
            EXPECT_EQ(obj->RefCount(), 3);
            EXPECT_TRUE(copy == obj.get());
        }
        EXPECT_EQ(obj->RefCount(), 2);
    }
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_EQ(tally.destroyed, 0);
}

TEST(SmartPointer, AttachAdoptsTheCallersReference) {
    Tally tally;
    Ref<TCounted> obj = Make<TCounted>(&tally);
    TCounted* raw = obj.get();
    raw->_AddRef();  // the reference the smart pointer will adopt
    ASSERT_EQ(raw->RefCount(), 2);
    {
        TSmartPointer<TCounted> sp;
        sp.Attach(raw);
        EXPECT_EQ(raw->RefCount(), 2) << "Attach must not take a new reference";
    }
    // The end of sp dropped the adopted reference. obj still holds the last one, so raw may be
    // read here but not after the reset below.
    EXPECT_EQ(raw->RefCount(), 1);
    obj.reset();
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(SmartPointer, CountedObjectHeldOnlyByTheSmartPointerDiesWithIt) {
    Tally tally;
    {
        auto sp = TSmartPointer<TCounted>::Make(&tally);
        EXPECT_EQ(sp->RefCount(), 1);
        auto copy = sp;
        // Release empties sp alone; copy keeps the object alive until the brace.
        sp.Release();
        EXPECT_FALSE(sp.Assigned());
        EXPECT_EQ(tally.destroyed, 0);
    }
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(SmartPointer, DetachOfCountedHandsTheReferenceOver) {
    Tally tally;
    Ref<TCounted> kept;
    {
        auto sp = TSmartPointer<TCounted>::Make(&tally);
        // The single reference moves into kept: the count stays at 1, and sp has nothing left to
        // drop at the brace.
        kept = sp.Detach();
        EXPECT_FALSE(sp.Assigned());
        EXPECT_EQ(kept->RefCount(), 1);
    }
    EXPECT_EQ(tally.destroyed, 0);
    kept.reset();
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(SmartPointer, PlainObjectIsFreedWhenTheLastCopyGoes) {
    Tally tally;
    TSmartPointer<TPlainObject> outer;
    {
        auto sp = TSmartPointer<TPlainObject>::Make(&tally);
        EXPECT_EQ(sp->value, 42);
        outer = sp;
    }
    EXPECT_EQ(tally.destroyed, 0);
    outer.Release();
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(SmartPointer, DetachedPlainObjectIsNotFreedByTheGuard) {
    Tally tally;
    std::unique_ptr<TPlainObject> owned;
    {
        auto sp = TSmartPointer<TPlainObject>::Make(&tally);
        auto copy = sp;
        // Detach ends the ownership of the whole group of copies, not just that of sp. If copy
        // still freed the object at the brace, owned.reset() would delete it a second time.
        owned = sp.Detach();
        EXPECT_FALSE(sp.Assigned());
        EXPECT_EQ(copy.get(), owned.get());  // the other copy still sees it, without owning it
    }
    EXPECT_EQ(tally.destroyed, 0);
    owned.reset();
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(SmartPointer, AttachFreesThePreviousObjectOfItsLastHolder) {
    Tally first, second;
    auto sp = TSmartPointer<TPlainObject>::Make(&first);
    // sp is the only holder of the first object, so replacing it frees that object at once;
    // attaching null does the same to the second.
    sp.Attach(Make<TPlainObject>(&second));
    EXPECT_EQ(first.destroyed, 1);
    EXPECT_EQ(second.destroyed, 0);
    sp.Attach(nullptr);
    EXPECT_EQ(second.destroyed, 1);
    EXPECT_FALSE(sp.Assigned());
}

TEST(SmartPointer, NullGivesAnEmptyPointerWithoutGuard) {
    TSmartPointer<TCounted> counted =
        TSmartPointer<TCounted>::From(static_cast<TCounted*>(nullptr));
    TSmartPointer<TPlainObject> plain = nullptr;
    EXPECT_FALSE(counted.Assigned());
    EXPECT_TRUE(!plain);
    EXPECT_EQ(plain.Detach(), nullptr);
    EXPECT_EQ(counted.Detach(), nullptr);
}

TEST(SmartPointer, AsSmartPointerWrapsTheObjectItself) {
    Tally tally;
    Ref<TCounted> obj = Make<TCounted>(&tally);
    {
        // obj keeps its own reference beside the one sp takes, hence 2. The plain object further
        // down is handed over as a temporary, so sp is its only owner.
        auto sp = AsSmartPointer(obj);
        EXPECT_EQ(sp.get(), obj.get());
        EXPECT_EQ(obj->RefCount(), 2);
    }
    EXPECT_EQ(obj->RefCount(), 1);
    Tally plainTally;
    { auto sp = AsSmartPointer(Make<TPlainObject>(&plainTally)); }
    EXPECT_EQ(plainTally.destroyed, 1);
}

}  // namespace
}  // namespace qz
