// The small catalogues of the bundled test server that live outside the record store: number
// generators ("/generator/read", "/generator/add", "/generator/edit", "/generator/delete",
// "/generator/next") and the remarks of records ("/record/remark/read", "/record/remark/add",
// "/record/remark/delete"). Kept in memory; the store takes its own lock, handlers run on
// connection threads.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "Common/Foundation/Core/Consts.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/Variant.h"
#include "tests/support/TestProtocolServer.h"

namespace qz::test {

// One stored row: field name and value, in the order written (as RecordServer.h has it).
using TStoredRow = std::vector<std::pair<String, Variant>>;

class TCatalogueStore {
  public:
    static const std::vector<String>& Paths();
    TTestAnswer Answer(const TTestRequest& ARequest);

    // A generator row (ID, NAME, CODE, STARTWITH, INCREMENTBY), as "/generator/add" stores it.
    void PutGenerator(const TStoredRow& ARow);
    std::vector<TStoredRow> Generators() const;
    // The remarks of one record (ID, CUSR, DAT, NOTE as UTF-8 bytes), in the order added.
    std::vector<TStoredRow> Remarks(const String& AClass, const String& ARecordID) const;

  private:
    TTestAnswer Generator(const TTestRequest& ARequest);
    TTestAnswer Remark(const TTestRequest& ARequest);

    mutable std::mutex lock_;
    std::vector<TStoredRow> generators_;                 // guarded by lock_
    std::map<String, Variant> nextValues_;               // guarded by lock_; by NAME
    std::map<String, std::vector<TStoredRow>> remarks_;  // guarded by lock_; by CLS "/" ID
    int nextRemark_ = 1;                                 // guarded by lock_
};

// The rows as one result set in the binary form; no rows: 0 bytes (an empty set).
Bytes ResultSetOf(const std::vector<TStoredRow>& ARows);
// The rows as one result set with the given fields, a row's other entries left out.
Bytes RowsSet(const std::vector<TStoredRow>& ARows, const TStringArray& AFields);

}  // namespace qz::test
