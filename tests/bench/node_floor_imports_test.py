#!/usr/bin/env python3
"""bench_node_floor --imports N DIR: the module-loader floor passes only when every one of the N
modules was imported and gave its `v`; any other outcome fails the run with its reason, so that
bench_cli never times a floor that skipped its imports.

Usage: node_floor_imports_test.py BENCH_NODE_FLOOR
"""
import os
import subprocess
import sys
import tempfile

GOOD = "export const v = 1;\n"

# (case, count, module texts by index (missing: no file), exit code, text expected on stderr)
CASES = [
    ("nine modules", 9, {i: GOOD for i in range(9)}, 0, ""),
    ("one module", 1, {0: GOOD}, 0, ""),
    ("a module missing", 3, {0: GOOD, 2: GOOD}, 1, "ERR_MODULE_NOT_FOUND"),
    ("a module that throws", 3, {0: GOOD, 1: 'throw new Error("boom");\n', 2: GOOD}, 1,
     "an import failed: Error: boom"),
    ("a module with a syntax error", 2, {0: GOOD, 1: "export const v = ;\n"}, 1, "SyntaxError"),
    ("a module without v", 2, {0: GOOD, 1: "export const w = 1;\n"}, 1,
     "the imports gave NaN, not 2"),
    ("a module whose v is not 1", 2, {0: GOOD, 1: "export const v = 2;\n"}, 1,
     "the imports gave 3, not 2"),
    ("a count of none", 0, {}, 2, "at least 1"),
]


def main():
    floor = sys.argv[1]
    failures = 0
    for name, count, modules, want_rc, want_text in CASES:
        with tempfile.TemporaryDirectory(prefix="node-floor-imports-") as folder:
            for index, text in modules.items():
                with open(os.path.join(folder, f"module-{index}.mjs"), "w") as f:
                    f.write(text)
            run = subprocess.run([floor, "--imports", str(count), folder], capture_output=True,
                                 text=True, timeout=120)
        if run.returncode != want_rc or want_text not in run.stderr:
            failures += 1
            print(f"FAIL {name}: exit {run.returncode} (want {want_rc}), stderr {run.stderr!r}"
                  f" (want {want_text!r})")
        else:
            print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
