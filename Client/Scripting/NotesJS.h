// The script classes of remarks: "Note" (one remark) and "Notes" (the remarks of a record, which
// `__record.notes` hands out). Neither is constructed by scripts; `Notes.add` saves the new
// remark on the server before returning it.
//
// Main thread only.
#pragma once

#include "Client/Engine/Binding/Binding.h"

namespace qz {

class TDataRecord;
class TRemark;
class TRemarks;

class TRemarkJS {
  public:
    static void DescribeScript(TClassTemplateT<TRemark>& c);
};

class TRemarksJS {
  public:
    static void DescribeScript(TClassTemplateT<TRemarks>& c);
    // The record's remarks (`__record.notes`): the record's own list, opened on first use.
    static Ref<TRemarks> NotesOf(Tv8Context* AContext, TDataRecord* ARecord);
};

}  // namespace qz
