#include <gtest/gtest.h>

#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/InterfacedObject.h"

namespace qz {
namespace {

class IProbe : public virtual IBaseInterface {
  public:
    virtual int Value() const = 0;
};

class IOther : public virtual IBaseInterface {
  public:
    virtual int Other() const = 0;
};

struct Events {
    int destroyed = 0;
    std::int32_t countSeenInDestructor = -1;
    // What BeforeDestruction did when the destructor asked, after dropping the reference it took
    // (count 0 with the destroying mark set underneath): "passed" or the error's message.
    std::string beforeDestructionInDestructor;
};

class TProbe : public TInterfacedObject, public IProbe, public IOther {
  public:
    explicit TProbe(Events* ev, bool handOutInCtor = false, bool touchInDtor = false)
        : ev_(ev), touchInDtor_(touchInDtor) {
        if (handOutInCtor) {
            Ref<IProbe> self(this);  // takes and drops a reference during construction
            EXPECT_EQ(RefCount(), 2);
        }
    }
    ~TProbe() override {
        ++ev_->destroyed;
        if (touchInDtor_) {
            {
                Ref<IProbe> self(this);  // 0x80000001 and back: must not destroy again
                ev_->countSeenInDestructor = RefCount();
            }
            try {
                BeforeDestruction();
                ev_->beforeDestructionInDestructor = "passed";
            } catch (const Exception& e) {
                ev_->beforeDestructionInDestructor = e.what();
            }
        }
    }
    int Value() const override { return 7; }
    int Other() const override { return 8; }

  private:
    Events* ev_;
    bool touchInDtor_;
};

TEST(InterfacedObject, FactoryLeavesOneReferenceAndLastReleaseDestroys) {
    Events ev;
    {
        Ref<TProbe> p = Make<TProbe>(&ev);
        EXPECT_EQ(p->RefCount(), 1);
        Ref<IProbe> i = p;
        Ref<IOther> o = Supports<IOther>(i);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->Other(), 8);
        EXPECT_EQ(p->RefCount(), 3);
        EXPECT_EQ(o->_obj(), static_cast<TObject*>(p.get()));
    }
    EXPECT_EQ(ev.destroyed, 1);
}

TEST(InterfacedObject, ConstructorThatHandsItselfOutSurvives) {
    Events ev;
    Ref<TProbe> p = Make<TProbe>(&ev, /*handOutInCtor=*/true);
    EXPECT_EQ(ev.destroyed, 0);
    EXPECT_EQ(p->RefCount(), 1);
    p.reset();
    EXPECT_EQ(ev.destroyed, 1);
}

// BeforeDestruction looks at the count without the destroying mark: 0 passes, with or without
// the mark; a remaining reference raises and leaves the object as it was.
TEST(InterfacedObject, BeforeDestructionRefusesWhileReferencesRemain) {
    {
        SCOPED_TRACE("count 0, no mark: the creator keeps no reference");
        Events ev;
        Ref<TProbe> p = Make<TProbe>(&ev);
        p->AfterConstruction();
        ASSERT_EQ(p->RefCount(), 0);
        EXPECT_NO_THROW(p->BeforeDestruction());
        EXPECT_EQ(ev.destroyed, 0);
        p->_AddRef();  // back to the reference p holds
    }
    {
        SCOPED_TRACE("count 0 with the mark: a destructor that takes and drops a reference");
        Events ev;
        Make<TProbe>(&ev, false, /*touchInDtor=*/true);
        EXPECT_EQ(ev.destroyed, 1) << "destroyed once";
        EXPECT_EQ(ev.countSeenInDestructor, 1) << "bit 31 set underneath, never visible";
        EXPECT_EQ(ev.beforeDestructionInDestructor, "passed");
    }
    for (const int extra : {0, 1}) {
        SCOPED_TRACE(extra ? "count 2" : "count 1");
        Events ev;
        Ref<TProbe> p = Make<TProbe>(&ev);
        Ref<IProbe> more = extra ? Ref<IProbe>(p.get()) : nullptr;
        try {
            p->BeforeDestruction();
            ADD_FAILURE() << "no error";
        } catch (const EInvalidPointer& e) {
            EXPECT_STREQ(e.what(), "Invalid pointer operation");
            EXPECT_EQ(e.ClassName(), u"EInvalidPointer");
        }
        EXPECT_EQ(ev.destroyed, 0);
        EXPECT_EQ(p->RefCount(), 1 + extra) << "the count is left as it was";
        EXPECT_EQ(p->Value(), 7) << "the object stays usable";
        more.reset();
        p.reset();
        EXPECT_EQ(ev.destroyed, 1);
    }
}

TEST(InterfacedObject, ReleaseAndNilClearsTheVariableBeforeDestroying) {
    Events ev;
    TProbe* raw = Make<TProbe>(&ev).Detach();  // caller now owns the one reference
    ASSERT_EQ(raw->RefCount(), 1);
    ReleaseAndNil(raw);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(ev.destroyed, 1);
    TProbe* none = nullptr;
    ReleaseAndNil(none);  // no-op
}

TEST(InterfacedObject, QueryInterfaceAnswersWithTheResultCodes) {
    Events ev;
    Ref<TProbe> p = Make<TProbe>(&ev);
    Ref<IOther> other;
    EXPECT_EQ(QueryInterface(p.get(), other), 0);
    ASSERT_TRUE(other);
    EXPECT_EQ(p->RefCount(), 2) << "the answer is a counted reference";

    class IAbsent : public virtual IBaseInterface {};
    Ref<IAbsent> absent;
    EXPECT_EQ(QueryInterface(p.get(), absent), static_cast<std::int32_t>(0x80004002u));
    EXPECT_FALSE(absent);
    EXPECT_EQ(QueryInterface(static_cast<TProbe*>(nullptr), other), kNoInterface);
    EXPECT_FALSE(other);
    EXPECT_EQ(p->RefCount(), 1);
}

TEST(InterfacedObject, AfterConstructionLowersTheCountWithoutDestroying) {
    Events ev;
    Ref<TProbe> p = Make<TProbe>(&ev);
    TProbe* raw = p.get();
    // As for an object nobody referenced during construction: the count reaches 0 and the
    // object stays (its creator frees it).
    raw->AfterConstruction();
    EXPECT_EQ(raw->RefCount(), 0);
    EXPECT_EQ(ev.destroyed, 0);
    raw->_AddRef();  // give back the reference p holds
    p.reset();
    EXPECT_EQ(ev.destroyed, 1);
}

class TPlain : public TObjectImplements, public IProbe {
  public:
    int Value() const override { return 1; }
};

TEST(ObjectImplements, CountsAnswerMinusOneAndNeverFree) {
    auto owned = Make<TPlain>();
    static_assert(std::is_same_v<decltype(owned), std::unique_ptr<TPlain>>);
    EXPECT_EQ(owned->_AddRef(), -1);
    EXPECT_EQ(owned->_Release(), -1);
    {
        Ref<IProbe> i(owned.get());
        EXPECT_EQ(i->Value(), 1);
    }
    EXPECT_EQ(owned->Value(), 1);  // still alive: the owner frees it
    EXPECT_FALSE(Supports<IOther>(Ref<IProbe>(owned.get())));
}

TEST(Object, ClassNameDropsNamespace) {
    Events ev;
    EXPECT_EQ(Make<TProbe>(&ev)->ClassName(), u"TProbe");
}

}  // namespace
}  // namespace qz
