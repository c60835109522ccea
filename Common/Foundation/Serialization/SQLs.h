// The statements of one transaction step, as the transport reads them back. The parameter
// bags are declared with the data model, above this library, so the references are held as
// the root interface; ParamsAs<IParameters>() gives them typed where the bag is known.
#pragma once

#include <vector>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Ref.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class IParameters;

// One SQL statement with its parameters (either reference may be null).
struct TSQL {
    String SQL;
    Ref<IInterface> Params;            // an IParameters
    Ref<IInterface> AdditionalParams;  // an IParameters

    template <class P = IParameters>
    Ref<P> ParamsAs() const {
        return Ref<P>(dynamic_cast<P*>(Params.get()));
    }
    template <class P = IParameters>
    Ref<P> AdditionalParamsAs() const {
        return Ref<P>(dynamic_cast<P*>(AdditionalParams.get()));
    }
};

struct TSQLs {
    TSQL Select;
    std::vector<TSQL> Insert;
    std::vector<TSQL> Update;
    std::vector<TSQL> Delete;

    const String& SelectSQL() const { return Select.SQL; }
    // Sets the select text with both parameter references cleared.
    void SelectSQL(StringView sql);

    // The texts of each array, in order.
    std::vector<String> InsertSQLs() const { return Texts(Insert); }
    std::vector<String> UpdateSQLs() const { return Texts(Update); }
    std::vector<String> DeleteSQLs() const { return Texts(Delete); }
    // Resize the array to the texts, entry i holding text i with both references cleared.
    void InsertSQLs(const std::vector<String>& sqls) { Assign(Insert, sqls); }
    void UpdateSQLs(const std::vector<String>& sqls) { Assign(Update, sqls); }
    void DeleteSQLs(const std::vector<String>& sqls) { Assign(Delete, sqls); }

  private:
    static std::vector<String> Texts(const std::vector<TSQL>& list);
    static void Assign(std::vector<TSQL>& list, const std::vector<String>& sqls);
};

}  // namespace qz
