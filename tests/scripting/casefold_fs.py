#!/usr/bin/python3
"""A file system that folds case, for the tests: the folder BACKING seen at MOUNT, where every
name is found whatever its letter case ("readme.txt" finds "Readme.txt") and a new name keeps the
case it was made with, as a case-insensitive, case-preserving file system does. Inode numbers are
the backing files', so two names of one file show one identity.

    casefold_fs.py BACKING MOUNT

Runs in the foreground until MOUNT is unmounted.
"""
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class CaseFolding(Operations):
    def __init__(self, root):
        self.root = root

    def _real(self, path, create=False):
        """The backing path of `path`, each part matched ignoring case; a missing last part keeps
        its case (it is about to be made)."""
        real = self.root
        parts = [p for p in path.split('/') if p]
        for i, part in enumerate(parts):
            match = None
            try:
                names = os.listdir(real)
            except OSError:
                names = []
            if part in names:
                match = part
            else:
                for name in names:
                    if name.casefold() == part.casefold():
                        match = name
                        break
            if match is None:
                if i == len(parts) - 1:
                    match = part
                else:
                    raise FuseOSError(errno.ENOENT)
            real = os.path.join(real, match)
        return real

    def getattr(self, path, fh=None):
        st = os.lstat(self._real(path)) if fh is None else os.fstat(fh)
        return {key: getattr(st, key) for key in (
            'st_mode', 'st_nlink', 'st_uid', 'st_gid', 'st_size', 'st_ino', 'st_atime',
            'st_mtime', 'st_ctime', 'st_blocks')}

    def access(self, path, mode):
        if not os.access(self._real(path), mode):
            raise FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._real(path))

    def readlink(self, path):
        return os.readlink(self._real(path))

    def mkdir(self, path, mode):
        os.mkdir(self._real(path), mode)

    def rmdir(self, path):
        os.rmdir(self._real(path))

    def unlink(self, path):
        os.unlink(self._real(path))

    def symlink(self, target, source):
        os.symlink(source, self._real(target))

    def link(self, target, source):
        real = self._real(target)
        if os.path.lexists(real):
            raise FuseOSError(errno.EEXIST)
        os.link(self._real(source), real)

    def rename(self, old, new):
        os.rename(self._real(old), self._real(new))

    def chmod(self, path, mode):
        os.chmod(self._real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._real(path), times)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._real(path), length)

    def statfs(self, path):
        st = os.statvfs(self._real(path))
        return {key: getattr(st, key) for key in (
            'f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files',
            'f_flag', 'f_frsize', 'f_namemax')}

    def open(self, path, flags):
        return os.open(self._real(path), flags & ~(os.O_CREAT | os.O_EXCL))

    def create(self, path, mode, fi=None):
        return os.open(self._real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)


if __name__ == '__main__':
    FUSE(CaseFolding(sys.argv[1]), sys.argv[2], foreground=True, use_ino=True,
         default_permissions=True)
