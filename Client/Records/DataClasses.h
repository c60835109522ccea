// A list of data classes: a record list of "SYS$CLASS" whose records are TDataClass objects. The
// session keeps the list of all classes (GetDataClasses, DataClassCatalogues.h), opened with
// record security off and brought up to date by the incremental metadata fetch. Other lists of
// classes (a user's) share the class objects of the session's list: a class has one object per
// session, whatever list shows it.
//
// Main-thread object without locks.
#pragma once

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecords.h"
#include "Client/Session/Session.h"

namespace qz {

class TDataClasses : public TDataRecords, public ISessionCatalogue {
  public:
    // A list of classes of the session's class of classes (GetChickenEggDataClass); with
    // AAllClasses record security is off for it.
    TDataClasses(const TSessionHandle& ASession, bool AAllClasses);
    // The same over a given class of classes (which must outlive the list).
    TDataClasses(const TSessionHandle& ASession, TDataClass* AClassOfClasses, bool AAllClasses);

    String ObjectType() const override { return u"CLASS"; }
    String ClassName() const override { return u"TDataClasses"; }
    Ref<TRecords> CreateRecords() override;
    // A class record of the list's class, belonging to this list.
    Ref<TRecord> CreateRecord() override;
    // The folder of all class folders (ClassFiles.h).
    String CacheDir() override;
    // The session's list loads the rows as its class records; any other list takes the
    // session's object of each row's class (a new one, not added there, when the session's list
    // has none), with the row's "ACL" and its localized label, and appends it as it is. Either
    // list is then put in base-first order.
    void Load(IData* AData) override;
    // On the session's list the ordinary add; on any other list the session's list adds the
    // class and this list appends it, becoming its owning list.
    Ref<TRecord> Add() override;
    using TDataRecords::Add;
    // NAME "CLS" and the tick count, LABEL "New Class" and FLAGS 0, written directly.
    void AfterAdd(TRecord* ARecord) override;
    // Another list refreshes the session's list first.
    void Refresh(bool AClearCache) override;
    // A source that is no TDataClasses raises "<class> cannot be assigned to TDataClasses".
    void Assign(TRecords* ASource) override;

    // The first active class whose ID, NAME or JSNAME is the text, compared with case.
    TDataClass* GetByID(const String& AID) const;
    TDataClass* GetByName(const String& AName) const;
    TDataClass* GetByJSName(const String& AJSName) const;
    TDataClass* Get(std::int32_t AIndex) const { return TRecords::Get<TDataClass>(AIndex); }
    TDataClass* First() const { return TRecords::First<TDataClass>(); }

    // The incremental metadata fetch: asks for the classes changed since the mark in "$cache"
    // and applies each item to its class. A failing item is reported on the session's error
    // channel (level 2) and its class's files deleted; the mark (the local time the fetch began)
    // is written after the loop, unless a failed class's files could not be deleted. An empty
    // answer writes nothing. A failing request raises and leaves the mark as it was.
    void RetrieveClassMetas();

    bool AllClasses() const { return fAllClasses; }
    // The session's own list: set by the session's getter before the list is opened.
    bool IsSessionList() const { return fIsSessionList; }
    void SetIsSessionList(bool AValue) { fIsSessionList = AValue; }

    // ---- ISessionCatalogue ----
    void MakeWrappersWeak() override { JSMakeWeak(true); }

  private:
    // The session's list: this one, or the one the session holds (loaded when needed).
    Ref<TDataClasses> SessionList();
    TDataClass* FindBy(std::int32_t APosition, const String& AText) const;
    // Base classes before the classes derived from them.
    void SortBaseFirst();

    bool fAllClasses;
    bool fIsSessionList = false;
};

}  // namespace qz
