/*
 * Moves statement texts in and out of the records; setting texts discards the parameter
 * references.
 */
#include "Common/Foundation/Serialization/SQLs.h"

namespace qz {

void TSQLs::SelectSQL(StringView sql) {
    Select = TSQL{String(sql), nullptr, nullptr};
}

std::vector<String> TSQLs::Texts(const std::vector<TSQL>& list) {
    std::vector<String> out;
    out.reserve(list.size());
    for (const TSQL& s : list) out.push_back(s.SQL);
    return out;
}

void TSQLs::Assign(std::vector<TSQL>& list, const std::vector<String>& sqls) {
    // Unlike a resize, assign also replaces surviving entries, so no old parameters stay beside a
    // new text.
    list.assign(sqls.size(), TSQL{});
    for (std::size_t i = 0; i < sqls.size(); ++i) list[i].SQL = sqls[i];
}

}  // namespace qz
