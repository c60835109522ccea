#!/usr/bin/env bash
# Runs document tests (a gtest filter) with their scratch folders on an ext4 made with 128-byte
# inodes: it keeps no birth times and its times only to the second, as ext2 and ext3 do. The
# identity of a copy then rests on the inode's generation. The file system is a loop mount of an
# image in a fresh folder, made and removed here; without the right to mount (not root, no loop
# device, no mkfs.ext4) the test is skipped (exit 77) with its reason.
#   without_birth_times.sh <test binary> <gtest filter>
set -u
binary=$1
filter=$2

skip() {
    echo "SKIP: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "mounting a file system needs root"
command -v mkfs.ext4 >/dev/null || skip "no mkfs.ext4"
work=$(mktemp -d) || skip "no folder to work in"
mounted=
cleanup() {
    if [ -n "$mounted" ]; then umount -l "$work/mnt" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT

truncate -s 256M "$work/image" || skip "no room for an image"
mkfs.ext4 -q -F -I 128 "$work/image" >/dev/null 2>&1 || skip "mkfs.ext4 -I 128 failed"
mkdir "$work/mnt"
mount -o loop "$work/image" "$work/mnt" 2>"$work/why" || skip "cannot mount here: $(cat "$work/why")"
mounted=1
chmod 1777 "$work/mnt"
# The point of the run: no birth time on this file system.
touch "$work/mnt/probe"
[ "$(stat -c %W "$work/mnt/probe")" = "0" ] || skip "this ext4 keeps birth times all the same"
rm -f "$work/mnt/probe"

TMPDIR="$work/mnt" "$binary" --gtest_filter="$filter" --gtest_brief=1
