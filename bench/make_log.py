#!/usr/bin/env python3
"""Writes a beacon log of N lines for ondravel-decode's benchmark: timestamped
lines of random Type 1 and Type 2 tokens, with one line in ten refused (a
short word) and one in fifty blank.  Usage: make_log.py N > FILE"""
import random
import sys

count = int(sys.argv[1])
rng = random.Random(1)
out = sys.stdout
for i in range(count):
    if i % 50 == 49:
        out.write("\n")
        continue
    if i % 10 == 9:
        token = "80%02X" % rng.randrange(256)
    else:
        token = "%010X" % rng.getrandbits(40)
    out.write("2026-12-15 06:%02d:%02dZ HOLLENT QW4NID 000000 %s\n" % (i // 60 % 60, i % 60, token))
