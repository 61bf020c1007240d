#!/usr/bin/python3
"""Prints the rows the benchmarks wrote as one table.

Usage: report.py RESULTS

Each row of RESULTS is tab-separated: benchmark, case, our program, its median
wall seconds, the reference, its median wall seconds, our peak RSS in MiB.
The ratio is ours over the reference: below 1 means faster.
"""
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    head = ["benchmark", "case", "ours", "s", "reference", "s", "ratio", "peak RSS"]
    table = [head]
    for bench, case, ours, ours_s, ref, ref_s, peak in rows:
        ratio = float(ours_s) / float(ref_s)
        table.append([bench, case, ours, "%.3f" % float(ours_s), ref, "%.3f" % float(ref_s),
                      "%.2fx" % ratio, "%s MiB" % peak])
    widths = [max(len(r[i]) for r in table) for i in range(len(head))]
    numeric = {3, 5, 6, 7}
    for n, r in enumerate(table):
        cells = [c.rjust(w) if i in numeric and n > 0 else c.ljust(w)
                 for i, (c, w) in enumerate(zip(r, widths))]
        print("  ".join(cells).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))
    print("wall seconds are medians; ratio = ours / reference (below 1 is faster);"
          " peak RSS is ours")


if __name__ == "__main__":
    main()
