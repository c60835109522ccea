// Temporary data classes: classes made at run time for one result set (an SQL statement's rows,
// a query's projection), with a generated script class so that their records get field getters
// like any other records. Each takes a number from a class-wide table (from 10000 on; numbers of
// destroyed classes are reused); every 50 creations a collection pass runs the script engine's
// garbage collection and removes the script classes of classes no longer used from their
// context. TemporaryDataClasses.md beside this file gives the numbering and the pass.
//
// Threads: classes are made (an assertion checks it), used and destroyed on the main thread, and
// the collection pass runs there whole; the class-wide table is guarded by a mutex all the same,
// because the numbers and counters are read by code that may run on a pool thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecords.h"
#include "Common/Model/Query.h"

namespace qz {

class TDataClassJS;
class TSession;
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
    // The first class whose script name, or else name, equals the text exactly, or null. The
    // generated module of a class names it by its name, which for a projection differs from its
    // script name ("Order_aliased_10000" and "order_aliased_10000").
    static TTemporaryDataClass* Get(const String& AJSName);
    // When the number of classes made so far is a multiple of the period (0 included): "gc()" in
    // the context (empty file name), the unused classes removed, "gc()" again, all in one call on
    // the main thread (from another thread the caller waits for it).
    static void CollectionPass(Tv8Context* AContext);

    // The class temporary classes are records of: "SYS$CLASS" of the session's data classes,
    // else the bootstrap class of classes; raises EClientError when neither exists.
    static TDataClass* ClassOfClasses(TSession& ASession);
    // Generates the class's script module (dependencies from the module cache) and evaluates it
    // as "{" + module + "}" under the classes folder followed by the class's script name;
    // generator messages and a failed evaluation go to the session's error channel. Nothing
    // without a context. Main thread.
    void EvaluateScriptClass(TSession& ASession);

    // The record list of a select whose fields belong to one class under aliases: a class based
    // on the root's data class, named "<root name>_aliased_<number>" (the alias, when the root
    // class object has one), whose normalized fields take the select items' aliases. Main
    // thread; the caller ran the collection pass.
    static Ref<TDataRecords> ProjectClass(TSession& ASession, TDataClassJS* ARoot,
                                          const std::vector<TQuerySelect>& AList,
                                          const TDataArray& AData);
    // The read-only record list of a select over several classes: a class named
    // "<root name>_anonymous_<number>" with one field per column of the first result set that a
    // select item names. Main thread; the caller ran the collection pass.
    static Ref<TDataRecords> ProjectJoin(TSession& ASession, TDataClassJS* ARoot,
                                         const std::vector<TQuerySelect>& AList,
                                         const TDataArray& AData);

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
