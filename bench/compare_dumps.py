#!/usr/bin/env python3
"""Compares two `audio_success_rate --dump` files recording by recording.

Lines must match in token and text, start within 20 ms and confidence
within 0.01; a recording heard in one and not the other is a difference.
Prints each difference and a count; exits 1 when there is any.

    compare_dumps.py before.csv after.csv
"""
import sys
from collections import defaultdict


def load(path):
    recordings = defaultdict(list)
    with open(path, encoding="utf-8") as f:
        for row in f:
            fields = row.rstrip("\n").split(",", 10)
            key = tuple(fields[:3])
            if fields[3] == "none":
                recordings[key].append(("none", ",".join(fields[4:])))
            else:
                start, _end, _hz, _wpm, _snr, confidence, cut, text = fields[3:]
                recordings[key].append((text, float(start), float(confidence), cut))
    return recordings


def same(a, b):
    if a[0] == "none" or b[0] == "none":
        return a == b
    return a[0] == b[0] and a[3] == b[3] and abs(a[1] - b[1]) <= 0.02 and abs(a[2] - b[2]) <= 0.01


def main():
    before, after = load(sys.argv[1]), load(sys.argv[2])
    differences = 0
    for key in sorted(set(before) | set(after)):
        a, b = before.get(key, []), after.get(key, [])
        if len(a) == len(b) and all(same(x, y) for x, y in zip(a, b)):
            continue
        differences += 1
        print(" ".join(key))
        for x in a:
            print("  before:", x)
        for y in b:
            print("  after: ", y)
    print(f"{len(before)} recordings before, {len(after)} after, {differences} differ")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
