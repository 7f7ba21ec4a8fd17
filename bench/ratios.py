#!/usr/bin/env python3
"""Ratios from the bench's JSON files (make bench writes build/bench-*.json):
each case's time per pass over its baseline's, taken round by round, where
both ran back to back on the same machine; printed as the median of those
per-round ratios with their spread (10th to 90th percentile), and checked
against the goals. The searches and in-memory baselines are judged against
the block search, the load and reads against a read into touched memory, the
load also against a read into fresh memory, the folded searches also against
the plain search at the same block width (a folded reading against the rare
title, a folded number against the number; a case named NAME/avx2 or
NAME/sse2 runs held to those blocks), and the other searches also against
the block search over the store's own memory in one call, which leaves out
where the memory happens to lie."""
import json
import sys

# case: (baseline, the most its median ratio may be)
GOALS = {
    "BM_SearchRareTitle": ("BM_BaselineBlockSearch", 1.10),
    "BM_SearchThreeCriteria": ("BM_BaselineBlockSearch", 1.25),
    "BM_SearchNumber": ("BM_BaselineBlockSearch", 1.25),
    "BM_Load": ("BM_BaselineReadFresh", 1.10),
    "BM_LoadImage": ("BM_BaselineReadFresh", 1.10),
    # The room's search: the one box in one pass, and a query on every core.
    "BM_RoomBoxTwoKana": ("BM_RoomFoldedTitle", 1.30),
    "BM_RoomAllCoresBoxTwoKana": ("BM_BaselineMemchrAllCores", 1.50),
    "BM_RoomAllCoresBoxRare": ("BM_BaselineMemchrAllCores", 1.50),
}
# The folded searches, at every block width: (plain case, the most its median ratio may be).
FOLDED = {
    "BM_SearchFoldedReading": ("BM_SearchRareTitle", 2.0),
    "BM_SearchFoldedNumber": ("BM_SearchNumber", 1.5),
}
for folded, (plain, most) in FOLDED.items():
    for width in ["", "/avx2", "/sse2"]:
        GOALS[folded + width] = (plain + width, most)


def baselines_of(name):
    if name == "BM_RoomBoxTwoKana":
        return ["BM_RoomFoldedTitle"]
    if name.startswith("BM_RoomAllCores"):
        return ["BM_BaselineMemchrAllCores"]
    if name == "BM_BaselineMemchrAllCores":
        return ["BM_BaselineMemchr"]
    folded, _, width = name.partition("/")
    if folded in FOLDED:
        return ["BM_BaselineBlockSearch", FOLDED[folded][0] + (width and "/" + width)]
    if name.startswith("BM_Search") or name.startswith("BM_FloorMapAndSearch"):
        return ["BM_BaselineBlockSearch", "BM_FloorStoreAsOneBuffer"]
    if name.startswith("BM_Load"):
        return ["BM_BaselineRead", "BM_BaselineReadFresh"]
    if name.startswith("BM_BaselineRead"):
        return ["BM_BaselineRead"]
    return ["BM_BaselineBlockSearch"]


def wall(name):
    return "AllCores" in name


def percentile(values, p):
    """The p-th percentile, linear between the nearest ranks."""
    v = sorted(values)
    at = (len(v) - 1) * p / 100
    low = int(at)
    high = min(low + 1, len(v) - 1)
    return v[low] + (v[high] - v[low]) * (at - low)


def ratios(case, base):
    return [a / b for a, b in zip(case, base) if b > 0]


def report(path, clock):
    with open(path) as f:
        run = json.load(f)
    # Cases on every core are timed by the wall clock: the thread's processor
    # time leaves out the other threads' work.
    cases = {name: {"seconds": c["seconds" if wall(name) else clock]}
             for name, c in run["cases"].items()}
    songs = run["options"].get("songs", "300000")
    print(f"{path}: {songs} songs, {run['rounds']} rounds, {run['pinned']}, {CLOCKS[clock]}"
          " (the AllCores cases: wall-clock time, on every CPU)")
    print(f"  {'case':28} {'ms/pass':>9}  median ratio [10th-90th]")
    over = []
    for name, c in sorted(cases.items()):
        line = f"  {name:28} {percentile(c['seconds'], 50) * 1e3:9.3f}"
        for base in baselines_of(name):
            if base not in cases or base == name:
                continue
            r = ratios(c["seconds"], cases[base]["seconds"])
            median = percentile(r, 50)
            line += (f"  {median:6.3f} [{percentile(r, 10):.3f}-{percentile(r, 90):.3f}]"
                     f" x {base.removeprefix('BM_')}")
            goal = GOALS.get(name)
            if goal and goal[0] == base:
                line += f" (goal <= {goal[1]:.2f}{'' if median <= goal[1] else ': OVER'})"
                if median > goal[1]:
                    over.append(name)
        print(line)
    print(f"  goals: {'all met' if not over else 'over: ' + ', '.join(over)}")


CLOCKS = {"cpu_seconds": "the thread's processor time", "seconds": "wall-clock time"}


def main(args):
    clock = "cpu_seconds"
    if args and args[0] == "--wall":
        clock = "seconds"
        args = args[1:]
    for path in args or ["build/bench-300k.json"]:
        report(path, clock)


if __name__ == "__main__":
    main(sys.argv[1:])
