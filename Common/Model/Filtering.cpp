/*
 * Binds the filter's three published names straight to its fields, bypassing the virtual setters.
 */
#include "Common/Model/Filtering.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TFiltering, Tv8Object);

void TFiltering::Describe(ClassBuilder<TFiltering>& b) {
    b.Prop("field", &TFiltering::fField);
    b.Prop("operator", &TFiltering::fOperator);
    b.Prop("value", &TFiltering::fValue);
}

}  // namespace qz
