// Temporary data classes: classes made at run time for one result set (an SQL statement's rows,
// a query's projection), with a generated script class so that their records get field getters
// like any other records. Each takes a number from a class-wide table (from 10000 on; numbers of
// destroyed classes are reused); every 50 creations a collection pass runs the script engine's
// garbage collection and removes the script classes of classes no longer used from their
// context. TemporaryDataClasses.md beside this file gives the numbering and the pass.
//
// Threads: classes are made, used and destroyed on the main thread; the class-wide table is
// guarded by a mutex all the same, because the numbers and counters are read by code that may run
// on a pool thread before it hands its work to the main thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecords.h"

namespace qz {

class Tv8Context;

class TTemporaryDataClass : public TDataClass {
    QZ_CLASSINFO(TTemporaryDataClass)
  public:
    // The first free number: the dictionary is walked once, an empty entry's key becoming the
    // candidate (a later one replaces an earlier), and the script classes of classes flagged
    // unused removed from the context on the way; without a candidate the next fresh number is
    // taken. Counts the creation. AClassOfClasses ("SYS$CLASS") must outlive the class.
    TTemporaryDataClass(Tv8Context* AContext, const TSessionHandle& ASession,
                        TDataClass* AClassOfClasses, TRecords* AList);
    // Empties its dictionary entry: the number is free again.
    ~TTemporaryDataClass() override;

    String ClassName() const override { return u"TTemporaryDataClass"; }
    std::int32_t Index() const { return _Index; }
    Tv8Context* Context() const { return _Context; }
    // Set when the record list made for the class has gone.
    void FlagAsUnused() { _Unused = true; }
    bool IsUnused() const { return _Unused; }
    // Releases the class's record and list class templates and removes the script classes of
    // its script name and that name followed by "s" from the engine; nothing when the session has
    // no script context.
    void RemoveFromContext();

    // RemoveFromContext of every class flagged unused, and of every class.
    static void RemoveUnusedFromContext();
    static void RemoveAllFromContext();
    // The first class whose script name equals the text exactly, or null.
    static TTemporaryDataClass* Get(const String& AJSName);
    // When the number of classes made so far is a multiple of the period (0 included): "gc()" in
    // the context (empty file name), the unused classes removed, "gc()" again. Main thread.
    static void CollectionPass(Tv8Context* AContext);

    // Class-wide counters: classes made, the collection period (50), the next fresh number,
    // and how many collection passes have evaluated "gc()".
    static std::int32_t TotalClassCounter();
    static std::int32_t GCFrequency();
    static std::int32_t NextFreshIndex();
    static std::int32_t CollectionPasses();

  private:
    Tv8Context* _Context;  // not owned
    std::int32_t _Index = -1;
    bool _Unused = false;
};

// The record list of a temporary class; when it goes, its class is flagged unused.
class TTemporaryDataClassDataRecords : public TDataRecords {
    QZ_CLASSINFO(TTemporaryDataClassDataRecords)
  public:
    TTemporaryDataClassDataRecords(const TSessionHandle& ASession, TTemporaryDataClass* AClass);
    ~TTemporaryDataClassDataRecords() override;
    String ClassName() const override { return u"TTemporaryDataClassDataRecords"; }
};

}  // namespace qz
