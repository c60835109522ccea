/*
 * Checks how counted interface references work on one object, and that the operations of ISession
 * keep their order in the vtable. A small data class stands behind the first two tests: Supports
 * must find its interfaces from a base reference, and the object's count must follow the
 * references that hold it, including the one a derived class keeps on its base. The last test
 * turns member function pointers into slot numbers and compares neighbours, so it calls no session
 * operation and needs no session object.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IServerMessage.h"
#include "Common/Foundation/Interfaces/ISession.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "tests/support/DataClassStub.h"

namespace qz {
namespace {

// A data class reduced to what the interface needs: a name, a base class and a rights check.
class TTestDataClass : public test::TDataClassStub {
  public:
    // A null base makes this a root class: GetBaseClassName then gives an empty text and
    // GetRootClass gives the object itself.
    TTestDataClass(String name, Ref<IDataClass> base) : name_(std::move(name)), base_(base) {}

    String GetBaseClassName() override { return base_ ? base_->GetName() : String(); }
    Ref<IDataClass> GetBaseClass() override { return base_; }
    // Climbs the chain by recursion. For INVOICE over SYS$ROOT the call moves to SYS$ROOT, whose
    // base_ is empty, and that object answers with itself. The chain must therefore end in a class
    // without a base.
    Ref<IDataClass> GetRootClass() override { return base_ ? base_->GetRootClass() : this; }
    String GetID() override { return u"ID-" + name_; }
    String GetName() override { return name_; }
    String GetJSName() override { return name_; }
    String GetLabel() override { return name_; }
    // The right named read is granted and others are refused. The flag has no influence here,
    // although the two methods below pass it on.
    bool CheckRightSilent(const String& right, bool) override { return right == u"read"; }
    bool CheckRight(const String& right, bool ignore) override {
        return CheckRightSilent(right, ignore);
    }
    // One granted right is enough: for write and read the first is refused and the second ends the
    // loop with true. An empty list gives false.
    bool CheckAnyRight(const TStringArray& rights, bool ignore) override {
        for (const String& r : rights)
            if (CheckRightSilent(r, ignore)) return true;
        return false;
    }

  private:
    String name_;
    // Counts as a reference to the base class, so the base lives at least as long as this object.
    // The release test below measures this.
    Ref<IDataClass> base_;
};

TEST(SharedInterfaces, SupportsFindsTheDataClassBehindABaseInterface) {
    Ref<TTestDataClass> root = Make<TTestDataClass>(u"SYS$ROOT", nullptr);
    Ref<TTestDataClass> cls = Make<TTestDataClass>(u"INVOICE", root);

    Ref<IBaseInterface> asBase = cls;
    Ref<IDataClass> dc = Supports<IDataClass>(asBase);
    ASSERT_TRUE(dc);
    // Supports must lead to the IDataClass part of the same object. The cast is needed because,
    // with several bases, the address of that part may differ from the address of the whole
    // object.
    EXPECT_EQ(dc.get(), static_cast<IDataClass*>(cls.get()));
    EXPECT_EQ(dc->GetName(), u"INVOICE");
    EXPECT_EQ(dc->GetBaseClassName(), u"SYS$ROOT");
    EXPECT_EQ(dc->GetRootClass()->GetName(), u"SYS$ROOT");
    EXPECT_TRUE(dc->CheckAnyRight({u"write", u"read"}, false));
    // From any of its interfaces _obj leads back to the one TObject, which gives a common address
    // for comparing identity.
    EXPECT_EQ(asBase->_obj(), static_cast<TObject*>(cls.get()));
    // One count for the object whichever interface holds it: the local Ref, asBase and dc.
    EXPECT_EQ(cls->RefCount(), 3);

    // Interfaces the object does not implement give an empty reference.
    EXPECT_FALSE(Supports<IStorage>(asBase));
    EXPECT_FALSE(Supports<IOnServerMessage>(asBase));
    Ref<IStorages> storages;
    EXPECT_FALSE(Supports<IStorages>(asBase, storages));

    // Through a raw pointer to the root interface as well.
    IInterface* raw = static_cast<IDataClass*>(cls.get());
    EXPECT_TRUE(Supports<IDataClass>(raw));
}

TEST(SharedInterfaces, ReleasingTheLastInterfaceReferenceFreesTheDataClass) {
    Ref<IDataClass> base = Make<TTestDataClass>(u"BASE", nullptr);
    // A plain pointer adds nothing to the count, so the numbers below come from the Ref objects
    // alone. It stays usable as long as base holds the object.
    TTestDataClass* obj = static_cast<TTestDataClass*>(base->_obj());
    Ref<IDataClass> derived = Make<TTestDataClass>(u"DERIVED", base);
    EXPECT_EQ(obj->RefCount(), 2);  // ours and the derived class's
    // This drops the last reference to DERIVED. Its destruction releases base_, which takes the
    // count of BASE from 2 to 1; if DERIVED stayed alive, the count would remain 2.
    derived.reset();
    EXPECT_EQ(obj->RefCount(), 1);
}

// The vtable slot of a virtual member function. In the Itanium C++ ABI of x86-64 a pointer to a
// virtual member function holds 1 plus the function's byte offset in the vtable.
template <class F>
std::ptrdiff_t VtableSlot(F pmf) {
    // Mirrors the two words of a member function pointer. The second, an adjustment of the object
    // address, has no bearing on the slot and is not read.
    struct Rep {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    // The copy below fills rep completely from pmf, so a pointer of another size must stop the
    // build.
    static_assert(sizeof pmf == sizeof rep);
    std::memcpy(&rep, &pmf, sizeof rep);
    // The low bit marks a virtual function; without it ptr would be a code address and the slot
    // computed below would mean nothing.
    EXPECT_EQ(rep.ptr & 1, 1u) << "not a virtual function";
    // Removes the mark and turns bytes into entries of pointer size. With 8-byte pointers a ptr of
    // 25 gives (25 - 1) / 8, slot 3.
    return static_cast<std::ptrdiff_t>((rep.ptr - 1) / sizeof(void*));
}

// A parameter pack is used because the operations have different signatures and so different
// pointer types. The braces evaluate the calls from left to right and keep the argument order, on
// which the comparison of neighbours depends.
template <class... F>
std::vector<std::ptrdiff_t> VtableSlots(F... pmf) {
    return {VtableSlot(pmf)...};
}

// The list must follow the declaration order of ISession. Overloaded operations such as RecordRead
// are cast to their full signature, because the bare name would not say which overload is meant,
// and each overload has a slot of its own.
TEST(SharedInterfaces, SessionOperationsSitInTheirFixedOrder) {
#if !defined(__x86_64__)
    // Some other ABIs keep the virtual mark in the adjustment word, where VtableSlot would not
    // find it.
    GTEST_SKIP() << "reads member pointers in the x86-64 form";
#else
    // The session's operations in the order the server session declares them: each one slot
    // after the one before, so none is missing, added or moved.
    const std::vector<std::ptrdiff_t> slots = VtableSlots(
        &ISession::ID, &ISession::CreatedAt, &ISession::System, &ISession::ServerInfo,
        &ISession::ServerTime, &ISession::Grantee, &ISession::Transactions,
        &ISession::AcquireTransaction, &ISession::GetDiagnostics, &ISession::SetDiagnostics,
        &ISession::ExecuteSQL, &ISession::ExecuteSQLProcedure,
        static_cast<Ref<IData> (ISession::*)()>(&ISession::StoragesRead),
        static_cast<Ref<IData> (ISession::*)(const String&)>(&ISession::StoragesRead),
        &ISession::StorageAdd, &ISession::StorageEdit, &ISession::StorageDelete,
        &ISession::StorageTestFileStorageConnection, &ISession::StorageTestDataStorageConnection,
        &ISession::StorageBackupDataStorage, &ISession::StorageBackupFileStorage,
        &ISession::DataClassStorageAttach, &ISession::DataClassStorageDetach,
        &ISession::DataClassStorageCreate, &ISession::DataClassStorageCreateDDL,
        &ISession::DataClassStorageAlterDDL, &ISession::DataClassStorageUpdate,
        &ISession::DataClassSchemaAlter, &ISession::DataClassSchemaDrop,
        &ISession::DataClassSchemaRebuild, &ISession::DataClassStorageVerify,
        &ISession::DataClassDocumentSchema, &ISession::DataClassAccessSchema,
        &ISession::GeneratorsRead, &ISession::GeneratorAdd, &ISession::GeneratorEdit,
        &ISession::GeneratorDelete, &ISession::GeneratorNextValue, &ISession::SearchesRead,
        &ISession::SearchAdd, &ISession::SearchEdit, &ISession::SearchDelete,
        &ISession::SearchGetDefinition, &ISession::SearchSetDefinition,
        static_cast<Ref<IData> (ISession::*)()>(&ISession::GranteesRead),
        static_cast<Ref<IData> (ISession::*)(std::uint16_t)>(&ISession::GranteesRead),
        &ISession::GranteeAdd, &ISession::GranteeEdit, &ISession::GranteeDelete,
        &ISession::GranteeMembersRead, &ISession::GranteeMemberOfRead,
        &ISession::GranteeRelationAdd, &ISession::GranteeRelationDelete, &ISession::GranteeLogin,
        &ISession::GranteeLogOut, &ISession::GranteeChangePassword, &ISession::GranteeResetPassword,
        &ISession::GranteeChangeLanguage, &ISession::CheckForOpenedSessions, &ISession::EndSession,
        &ISession::RightsOnObjectRead, &ISession::RightsOnObjectGrant,
        &ISession::RightsOnObjectRevoke, &ISession::DataClassAdd, &ISession::DataClassEdit,
        &ISession::DataClassDelete, &ISession::DataClassGetMetadata,
        &ISession::DataClassSetMetadata, &ISession::DataClassSaveScript,
        &ISession::DataClassDependencysRead, &ISession::DataClassDependencyEdit,
        static_cast<Ref<IData> (ISession::*)(const Ref<ITransaction>&, const Ref<IStorage>&,
                                             const String&)>(&ISession::RecordRead),
        static_cast<Ref<IData> (ISession::*)(const Ref<ITransaction>&, const Ref<IDataClass>&,
                                             const Ref<IStorage>&, const String&)>(
            &ISession::RecordRead),
        static_cast<Ref<IData> (ISession::*)(const Ref<ITransaction>&, const Ref<IDataClass>&, bool,
                                             const String&)>(&ISession::RecordRead),
        &ISession::RecordsRead, &ISession::RecordAdd, &ISession::RecordEdit,
        &ISession::RecordDelete, &ISession::RecordReplace, &ISession::RecordMarkAsRead,
        &ISession::RecordFinalize, &ISession::RecordsLock, &ISession::RecordsUnlock,
        &ISession::DocumentAdd, &ISession::DocumentEdit, &ISession::DocumentDelete,
        &ISession::DocumentCheckIn, &ISession::DocumentCheckOut, &ISession::DocumentUndoCheckOut,
        &ISession::DocumentFinalize, &ISession::DocumentPack, &ISession::DocumentVersionsRead,
        &ISession::FilesRead, &ISession::FileVersionsRead, &ISession::FileRetrieve,
        &ISession::AppRun, &ISession::RemarkAdd, &ISession::RemarkDelete, &ISession::RemarksRead,
        &ISession::GetLastRequestAt, &ISession::SetLastRequestAt, &ISession::GetLockedRecords,
        &ISession::GetLoggedUsers, &ISession::PostServerMessage, &ISession::ServerRestart,
        &ISession::GetEventDispatcher);
    // An operation added to or removed from the list has to change this number as well; overloads
    // count separately.
    ASSERT_EQ(slots.size(), 106u);
    // Slots are compared with their neighbours and not with fixed numbers, so functions that come
    // before the first operation may change in number without failing the test. A function
    // inserted between two listed operations shows as a step of 2 at the later one. The message
    // counts from one: i = 1 compares CreatedAt with ID and reports operation 2.
    for (std::size_t i = 1; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], slots[i - 1] + 1) << "operation " << i + 1;
#endif
}

}  // namespace
}  // namespace qz
