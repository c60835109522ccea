/*
 * Publishes Title under its own name and gives TQueryLike two property names with leading
 * underscores, the input its _MapProperty passes on.
 */
#include "tests/foundation/SerializerFixtures.h"

namespace qz::test {

QZ_DEFINE_CLASSINFO(TChildList, TObject);
QZ_DEFINE_CLASSINFO(TQueryLike, TObject);

void TChildList::Describe(ClassBuilder<TChildList>& b) {
    b.Prop("Title", &TChildList::Title);
}

void TQueryLike::Describe(ClassBuilder<TQueryLike>& b) {
    b.Prop("__joinType", &TQueryLike::JoinType);
    b.Prop("__level", &TQueryLike::Level);
}

}  // namespace qz::test
