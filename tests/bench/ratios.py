#!/usr/bin/env python3
"""Runs benchmark programs and prints one line per figure next to its floor.

Each benchmark names the floor it is measured against in its label ("floor=BM_Name", or
several: one ratio each); the floor runs in the same program, so both figures come from one
run on one machine state.
Each line ends with the machine's load while the program ran (the one-minute load average as it
starts and as it ends): a figure is only as good as the quiet it was measured in.
Usage: ratios.py PROGRAM [PROGRAM ...]   (BENCH_FLAGS, when set, replaces the default flags;
BENCH_MALLOC, for experiments, glibc allocator tunables for both sides)
"""
import json
import os
import subprocess
import sys


# Repetitions interleaved in random order: a figure and its floor then share whatever else the
# machine was doing while they ran, and the medians compare like with like.
DEFAULT_FLAGS = "--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true"


def declared_order(program):
    out = subprocess.run([program, "--benchmark_list_tests=true"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


# The one-minute load average, or None where the system does not tell it.
def load_average():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


# Figures and floors run with the heap the program itself runs with: glibc's defaults, since the
# program sets no allocator tunables. A program run decodes its answers once into fresh memory,
# so the page faults of a large table's first touch are part of what a user waits for, and a
# setting that kept freed pages warm across repetitions would hide them. BENCH_MALLOC, when set,
# is passed as GLIBC_TUNABLES to both sides, for experiments only.
def run(program):
    flags = os.environ.get("BENCH_FLAGS", DEFAULT_FLAGS).split()
    env = dict(os.environ)
    tunables = os.environ.get("BENCH_MALLOC", "")
    if tunables:
        env["GLIBC_TUNABLES"] = tunables
    out = subprocess.run([program, "--benchmark_format=json"] + flags, check=True,
                         stdout=subprocess.PIPE, text=True, env=env).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        # With repetitions, the median stands for the figure.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "iteration" and name in rows:
            continue
        rows[name] = b
    # Printed in the order the program declares its benchmarks, whatever order they ran in.
    order = {name: i for i, name in enumerate(declared_order(program))}
    return dict(sorted(rows.items(), key=lambda item: order.get(item[0], len(order))))


def base_name(name):
    """A benchmark's name and arguments, without its options ("BM_X/64/iterations:1" -> "BM_X/64")."""
    return "/".join(part for part in name.split("/") if ":" not in part)


def seconds(b):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    # CPU time: the machine is shared, and the wall clock counts the waits for other work. A
    # benchmark labelled "time=manual" measured its own figure (a child process's CPU time); one
    # labelled "time=real" (and its floor) waits for the disk, which only the wall clock counts.
    parts = b.get("label", "").split()
    if "time=manual" in parts or "time=real" in parts:
        return b["real_time"] * scale
    return b["cpu_time"] * scale


def main():
    status = 0
    for program in sys.argv[1:]:
        before = load_average()
        rows = run(program)
        after = load_average()
        load = "" if before is None or after is None else f"   load {before:.2f}-{after:.2f}"
        print(f"== {os.path.basename(program)}")
        for name, b in rows.items():
            label = b.get("label", "")
            # A figure may name several floors ("floor=BM_A floor=BM_B"): one ratio each.
            floors = [part[len("floor="):] for part in label.split() if part.startswith("floor=")]
            line = f"{name:<40} {seconds(b) * 1e3:12.3f} ms"
            if "bytes_per_second" in b:
                line += f" {b['bytes_per_second'] / 1e9:8.3f} GB/s"
            for floor in floors:
                # A floor is named without the suffixes its options add ("/iterations:20"),
                # with its arguments if it has any ("BM_Inflate/512").
                floor = next((n for n in rows if base_name(n) == floor),
                             next((n for n in rows if n.split("/")[0] == floor), floor))
                if floor not in rows:
                    line += f"   floor {floor} missing"
                    status = 1
                else:
                    ratio = seconds(b) / seconds(rows[floor])
                    line += f"   {ratio:7.2f}x {floor}"
            print(line + load)
    return status


if __name__ == "__main__":
    sys.exit(main())
