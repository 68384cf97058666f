#!/usr/bin/env python3
"""Prints the ten slowest tests of a ctest run, each against its limit.

usage: list-slowest-tests.py BUILD JUNIT

BUILD is the build directory the tests ran in, JUNIT the file ctest wrote
with --output-junit. A test that took more than a third of its limit on an
idle machine is marked: under load it may reach the limit.
"""
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def read_limits(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    limits = {}
    for test in json.loads(listing)["tests"]:
        for prop in test.get("properties", []):
            if prop["name"] == "TIMEOUT":
                limits[test["name"]] = float(prop["value"])
    return limits


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    build, junit = sys.argv[1:]
    if not os.path.exists(junit):
        print(f"No test times: ctest wrote no {junit}.")
        return
    limits = read_limits(build)
    times = [(float(case.get("time", 0)), case.get("name"))
             for case in ElementTree.parse(junit).getroot().iter("testcase")]
    times.sort(reverse=True)
    print(f"The ten slowest of {len(times)} tests:")
    for seconds, name in times[:10]:
        limit = limits.get(name)
        if limit is None:
            print(f"  {seconds:7.1f} s  {name} (no limit)")
            continue
        mark = "  more than a third of its limit" if seconds > limit / 3 else ""
        print(f"  {seconds:7.1f} s  {name} (limit {limit:.0f} s){mark}")


if __name__ == "__main__":
    main()
