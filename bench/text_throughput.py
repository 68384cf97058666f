#!/usr/bin/env python3
"""The command-line decoder's text path against `wc -l` and a straightforward
Python converter, side by side on one log: each command is run in turn,
RUNS rounds, and the median processor time (user + system, the process's
own accounting) and wall time of each are printed with its ratio to wc -l.

Usage: bench/text_throughput.py [--build DIR] [--lines N] [--runs N] [--log FILE]
The log is made by bench/make_log.py (N lines, default a million) unless
--log names one."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

# The Python converter: the log to CSV with the csv module, each token
# decoded field by field as ondravel-decode decodes it (the cells, not
# every byte of its output).
PYTHON_CONVERTER = r'''
import csv, math, sys
def temperature(raw):
    if raw == 0 or 256 / raw - 1 <= 0:
        return ""
    return "%.2f" % (1185000 / (-math.log(256 / raw - 1) * 298 + 3976) - 273)
out = csv.writer(sys.stdout)
out.writerow(["line", "time", "token", "type"] + ["value%d" % i for i in range(25)])
for number, line in enumerate(open(sys.argv[1], encoding="utf-8", errors="replace"), 1):
    words = line.split()
    if not words:
        continue
    token = words[-1].upper()
    if len(token) != 10:
        print("%s:%d: The hexadecimal string must have 10 characters." % (sys.argv[1], number), file=sys.stderr)
        continue
    frame = int(token, 16)
    bit = lambda first, end: frame >> (40 - end) & ((1 << (end - first)) - 1)
    time = " ".join(words[:2]) if len(words) > 2 and line[:4].isdigit() else ""
    if bit(24, 25) == 0:
        cells = ["Type 1", "%.2f" % (bit(0, 8) * 0.02578), "%.2f" % (bit(8, 16) * -50.05 + 6330),
                 temperature(bit(16, 24)), "Normal" if bit(25, 27) == 3 else "Unknown",
                 "Kill" if bit(27, 28) else "Normal", "Kill" if bit(28, 29) else "Normal",
                 "Success" if bit(29, 30) else "Unsuccess"]
        cells += ["True" if bit(b, b + 1) else "False" for b in range(30, 35)] + [str(bit(35, 39))]
        cells += [""] * 12
    else:
        cells = ["Type 2"] + [""] * 13 + [str(bit(b, b + 8)) for b in (0, 8, 16)]
        cells += [("Done", "Comm", "Comm", "Comm", "ON", "Reserve", "Success")[b - 25] if bit(b, b + 1) else
                  ("Not Done", "No Comm", "No Comm", "No Comm", "OFF", "Nothing", "Not Success")[b - 25]
                  for b in range(25, 32)]
        cells += ["ON" if bit(32, 36) == 15 else "OFF", "Operating" if bit(36, 40) == 15 else "Not Operating"]
    out.writerow([number, time, token] + cells)
'''


def run_once(command):
    """Processor and wall seconds of one run, its output thrown away."""
    started = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        process = subprocess.Popen(command, stdout=sink, stderr=sink)
        _, _, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - started
    return usage.ru_utime + usage.ru_stime, wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--lines", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--log")
    parser.add_argument("--no-python", action="store_true", help="leave the Python converter out")
    args = parser.parse_args()
    decode = os.path.join(args.build, "cli", "ondravel-decode")
    if not os.access(decode, os.X_OK):
        sys.exit(f"text_throughput: {decode} is not built; build it, or name the build with --build")

    with tempfile.TemporaryDirectory() as work:
        log = args.log
        if log is None:
            log = os.path.join(work, "log.txt")
            with open(log, "w") as out:
                subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "make_log.py"),
                                str(args.lines)], stdout=out, check=True)
        converter = os.path.join(work, "convert.py")
        with open(converter, "w") as out:
            out.write(PYTHON_CONVERTER)
        commands = [("wc -l", ["wc", "-l", log])]
        for format in ("csv", "jsonl", "table"):
            commands.append((f"ondravel-decode -f {format}", [decode, "-f", format, "-i", log]))
        if not args.no_python:
            commands.append(("Python converter to CSV", [sys.executable, converter, log]))

        times = {name: [] for name, _ in commands}
        for name, command in commands:
            run_once(command)  # warm-up: the log in the page cache
        for _ in range(args.runs):
            for name, command in commands:
                times[name].append(run_once(command))

    lines = sum(1 for _ in open(args.log)) if args.log else args.lines
    print(f"{lines} lines, median of {args.runs} runs, each command in turn")
    baseline = statistics.median(cpu for cpu, _ in times["wc -l"])
    print(f"{'command':32} {'cpu s':>8} {'wall s':>8} {'cpu / wc -l':>12}")
    for name, _ in commands:
        cpu = statistics.median(c for c, _ in times[name])
        wall = statistics.median(w for _, w in times[name])
        ratio = cpu / baseline if baseline > 0 else float("inf")
        print(f"{name:32} {cpu:8.3f} {wall:8.3f} {ratio:12.1f}")


if __name__ == "__main__":
    main()
