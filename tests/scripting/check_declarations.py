#!/usr/bin/env python3
"""The script declarations as TypeScript: the registry's declaration file (written by
declarations_dump) must pass the TypeScript compiler's syntax checks. Only syntax diagnostics
(TS1xxx) count: the declarations name types that only the script library's own declaration set
defines. Two declarations are known slips and allowed: the "__class" constructor (a ";" between
its parameters) and OS.createShortcut. A missing compiler fails the check.

usage: check_declarations.py DUMP_PROGRAM TSC WORK_FOLDER
"""
import os
import re
import subprocess
import sys

ALLOWED = {"__class.constructor", "OS.createShortcut"}


def main():
    dump, tsc, work = sys.argv[1:4]
    if not os.path.isfile(tsc):
        print(f"FAILED: the TypeScript compiler is missing ({tsc}); run npm ci in tests/")
        return 1
    os.makedirs(work, exist_ok=True)
    declarations = os.path.join(work, "quorvane.d.ts")
    lines = os.path.join(work, "quorvane.lines.txt")
    subprocess.run([dump, declarations, lines], check=True)
    owners = {}
    with open(lines, encoding="utf-8") as f:
        for row in f:
            number, owner = row.rstrip("\n").split("\t", 1)
            owners[int(number)] = owner
    run = subprocess.run(["node", tsc, "--noEmit", "--pretty", "false", "--lib", "es2020",
                          declarations],
                         capture_output=True, text=True)
    output = run.stdout + run.stderr
    pattern = re.compile(r"^(?P<file>.*?)\((?P<line>\d+),(?P<col>\d+)\): error TS(?P<code>\d+): (?P<text>.*)$")
    failures, allowed, parsed = [], set(), 0
    for row in output.splitlines():
        m = pattern.match(row)
        if not m:
            continue
        parsed += 1
        if not m.group("code").startswith("1") or len(m.group("code")) != 4:
            continue
        owner = owners.get(int(m.group("line")), "?")
        if owner in ALLOWED:
            allowed.add(owner)
        else:
            failures.append(f"{owner}: TS{m.group('code')} {m.group('text')} (line {m.group('line')})")
    if run.returncode != 0 and parsed == 0:
        print("FAILED: the compiler did not run:\n" + output)
        return 1
    for failure in failures:
        print("FAILED: " + failure)
    # A slip of a member that is registered must still show: its text is registered verbatim.
    registered = set(owners.values())
    vanished = sorted((ALLOWED & registered) - allowed)
    if vanished:
        print(f"FAILED: the known slips {vanished} no longer show")
        failures.append("slips")
    if not failures:
        print(f"passed: syntax clean but for {sorted(allowed)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
