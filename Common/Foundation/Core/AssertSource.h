// How an assertion names its source. EAssertionFailed passes every file it is given through
// AssertSourceName, so messages read "message (Common/Model/ClassField.cpp, line 122)" however
// the program was built.
#pragma once

namespace qz {

// `path` (a __FILE__: absolute, or relative to the build folder when the compiler was handed
// relative paths, as ccache with a base folder does) from the project's root folder on, so that
// no message carries a path of the machine that built the program. A name that is no path of
// the tree ("Client\\v8.wrappers.classes") is answered as it is; an absolute path outside the
// tree gives the file's name alone. The result points into `path`.
const char* AssertSourceName(const char* path);

}  // namespace qz
