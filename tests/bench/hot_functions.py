#!/usr/bin/env python3
"""Writes command/HotFunctions.txt: the sections of the program's functions that one run executes,
sorted by name (a profile names them in no fixed order; sorted, a renewed list differs only where
the program did). The link puts those sections together at the front of the code, so a run
faults in those pages and not pages of code it never runs (command/HotText.md).

    valgrind --tool=callgrind --demangle=no --callgrind-out-file=run.out \
        build/command/quorvane -host ... -app Demo.Greeting ...
    tests/bench/hot_functions.py run.out build/command/quorvane > command/HotFunctions.txt
"""
import os
import re
import subprocess
import sys

# Names the linker script can carry as they are; anything else (addresses, "(below main)") is
# not a function section of ours.
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_.$]*")
THUNK = re.compile(r"^_ZT[hv](?:n?[0-9]+_)+(.+)$")
ALIAS = re.compile(r"(C)[15](?=[EI])|(D)[01](?=E)")
ENTRY = re.compile(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")


def executed_functions(profile, binary):
    objects, functions, current, seen, order = {}, {}, None, set(), []
    with open(profile, errors="replace") as f:
        for line in f:
            m = ENTRY.match(line.rstrip("\n"))
            if not m:
                continue
            kind, number, name = m.groups()
            table = objects if kind.endswith("ob") else functions
            if name:
                table[number] = name
            if kind == "ob":
                current = objects.get(number)
                current = os.path.realpath(current) if current else None
            elif kind == "fn" and current == binary:
                # A recursion level ("name'2") is the same function.
                fn = functions.get(number, "").split("'")[0]
                if fn not in seen:
                    seen.add(fn)
                    order.append(fn)
    return order


def aliases(binary):
    """Names that share an address in the program: the compiler may fold a function into another
    one's body and keep its name as an alias, in the other one's section."""
    at = {}
    listing = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True)
    for line in listing.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW":
            at.setdefault(parts[0], []).append(parts[2])
    names = {}
    for group in at.values():
        if len(group) > 1:
            for name in group:
                names[name] = group
    return names


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: hot_functions.py CALLGRIND_OUT PROGRAM")
    binary = os.path.realpath(sys.argv[2])
    printed = set()
    same = aliases(binary)
    for fn in executed_functions(sys.argv[1], binary):
        # Start-up code is grouped by the compiler already.
        if not NAME.fullmatch(fn) or fn.startswith("_GLOBAL__sub_I"):
            continue
        # A thunk has a section of its own, or sits in the section of the function it adjusts
        # `this` for when that one is inline; the executed cold part of a function sits in the
        # compiler's section for unlikely code.
        candidates = [fn] + [a for a in same.get(fn, []) if a != fn and NAME.fullmatch(a)]
        thunk = THUNK.match(fn)
        if thunk:
            candidates.append("_Z" + thunk.group(1))
        if fn.endswith(".cold"):
            candidates = ["unlikely." + fn[: -len(".cold")]]
        # A profile may name a constructor or destructor by any of its aliases; the compiler
        # names the section after the base object's one (C2, D2).
        candidates += [ALIAS.sub(lambda m: (m.group(1) or m.group(2)) + "2", c, count=1) for c in candidates]
        for name in candidates:
            printed.add(name)
    print("# Sections of the functions one run of the demo executes, sorted by name;")
    print("# made by tests/bench/hot_functions.py (command/HotText.md).")
    for name in sorted(printed):
        print(name)


if __name__ == "__main__":
    main()
