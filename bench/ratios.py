#!/usr/bin/env python3
"""Medians from a Google Benchmark JSON file (make bench writes build/bench.json),
each with its ratio to the baseline it is judged against: the searches and the
in-memory baselines against the block search, the load against read."""
import json
import sys


def baseline_of(name):
    if name.startswith("BM_Load") or name.startswith("BM_BaselineRead"):
        return "BM_BaselineRead"
    return "BM_BaselineBlockSearch"


# A second baseline where the first is kinder than the case's own conditions:
# the load writes into memory fresh from the kernel. The folded search is
# judged against the plain search for a rare title.
def second_baseline_of(name):
    if name.startswith("BM_SearchFoldedReading"):
        return "BM_SearchRareTitle"
    return "BM_BaselineReadFresh" if name.startswith("BM_Load") else None


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
    if not medians:
        sys.exit(f"{path}: no medians (run with --benchmark_repetitions)")
    repetitions = max(r.get("repetitions", 0) for r in runs)
    print(f"medians of {repetitions} repetitions")
    for name, r in medians.items():
        base = medians.get(baseline_of(name))
        ratio = r["real_time"] / base["real_time"] if base else float("nan")
        line = (f"{name:26} {r['real_time']:9.3f} {r['time_unit']}  "
                f"{ratio:6.3f} x {baseline_of(name)}")
        second = medians.get(second_baseline_of(name) or "")
        if second:
            line += f"  {r['real_time'] / second['real_time']:6.3f} x {second_baseline_of(name)}"
        print(line)


main(sys.argv[1] if len(sys.argv) > 1 else "build/bench.json")
