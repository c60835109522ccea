// Preloaded (LD_PRELOAD) into a test process of its own, this library acts out a file system
// that has neither renameat2's flags nor hard links, as sshfs and other FUSE mounts: a rename
// with a flag fails with EINVAL (or with the error that QZ_NO_LINKS_CHILD names: "EPERM"), and
// link(2) and linkat(2) fail with EPERM. A rename without flags works as ever.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

int FlagError() {
    const char* name = ::getenv("QZ_NO_LINKS_CHILD");
    return name && ::strcmp(name, "EPERM") == 0 ? EPERM : EINVAL;
}

}  // namespace

extern "C" {

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
    if (flags != 0) {
        errno = FlagError();
        return -1;
    }
    return ::renameat(olddirfd, oldpath, newdirfd, newpath);
}

int link(const char*, const char*) {
    errno = EPERM;
    return -1;
}

int linkat(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}

}  // extern "C"
