/*
 * Registers the frame's class info and publishes its two fields as the properties cmd and params.
 */
#include "tests/model/ModelTestSupport.h"

namespace qz::test {

QZ_DEFINE_CLASSINFO(TFrameLike, TObject);

void TFrameLike::Describe(ClassBuilder<TFrameLike>& b) {
    b.Prop("cmd", &TFrameLike::cmd);
    b.Prop("params", &TFrameLike::params);
}

}  // namespace qz::test
