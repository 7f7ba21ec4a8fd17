#!/usr/bin/env python3
"""bench/ratios.py: ratios taken round by round, their spread, and the goals."""
import contextlib
import importlib.util
import io
import json
import os
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location(
    "ratios", os.path.join(here, "..", "..", "bench", "ratios.py"))
ratios = importlib.util.module_from_spec(found)
found.loader.exec_module(ratios)


def run_file(cases):
    """What ratios.py prints for a run whose cases took these seconds a round."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump({"rounds": 3, "pinned": "pinned to CPU 0 of 1 allowed", "options": {},
                   "cases": {name: {"passes": 1, "seconds": s, "cpu_seconds": s}
                             for name, s in cases.items()}}, f)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        ratios.report(f.name, "cpu_seconds")
    os.unlink(f.name)
    return out.getvalue()


class Ratios(unittest.TestCase):
    def test_each_round_is_paired_with_its_own_baseline(self):
        # (baseline's seconds by round, case's, median ratio, 10th, 90th)
        table = [
            # The machine three times slower in a round changes no ratio.
            ([1, 3, 1], [2, 6, 2], 2.0, 2.0, 2.0),
            # The ratio of the medians would be 1; the rounds say 2.
            ([1, 4, 5], [3, 4, 10], 2.0, 1.2, 2.8),
        ]
        for base, case, median, p10, p90 in table:
            with self.subTest(base=base, case=case):
                r = ratios.ratios(case, base)
                self.assertAlmostEqual(ratios.percentile(r, 50), median)
                self.assertAlmostEqual(ratios.percentile(r, 10), p10)
                self.assertAlmostEqual(ratios.percentile(r, 90), p90)

    def test_a_goal_over_its_bound_is_named(self):
        out = run_file({"BM_BaselineBlockSearch": [1, 1, 1],
                        "BM_SearchRareTitle": [1.2, 1.2, 1.0],
                        "BM_SearchNumber": [1.0, 1.2, 1.0]})
        self.assertIn("1.200 [1.040-1.200] x BaselineBlockSearch (goal <= 1.10: OVER)", out)
        self.assertIn("1.000 [1.000-1.160] x BaselineBlockSearch (goal <= 1.25)\n", out)
        self.assertIn("goals: over: BM_SearchRareTitle\n", out)


if __name__ == "__main__":
    unittest.main()
