// The remarks of a record as the record layer reaches them. The documents layer implements the
// list (TRemarks, Client/Documents/Remarks.h) and installs its maker at start-up
// (DocumentsStartUp); without a maker a record has no remarks.
//
// Main-thread objects without locks, like every record list.
#pragma once

#include <functional>

#include "Client/Records/Records.h"

namespace qz {

class TDataRecord;

class TRemarksBase : public TRecords {
  public:
    using TRecords::TRecords;

    // The record that keeps the list is going away: the list forgets it and, like a list
    // without a record, reads and saves nothing from then on.
    virtual void DetachRecord() = 0;
};

// Makes the (not yet opened) remarks list a record keeps; the list must not hold the record
// (the record holds the list). None when it makes no list for that record.
using TRemarksMaker = std::function<Ref<TRemarksBase>(TDataRecord* ARecord)>;

// Installs the maker for the whole process (none: records have no remarks). Main thread, at
// start-up.
void SetRemarksMaker(TRemarksMaker AMaker);
// A new remarks list of the record through the installed maker; none without one.
Ref<TRemarksBase> MakeRemarks(TDataRecord* ARecord);

}  // namespace qz
