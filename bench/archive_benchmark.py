#!/usr/bin/env python3
"""An archive of observations decoded three ways: one ondravel-decode -j 1
over every recording, one with -j JOBS, and GNU parallel -j JOBS running an
ondravel-decode a recording (its local login, each result to a file of its
own). Prints for each the wall time, the processor time (user + system of
the whole process tree), the peak memory of the largest single process, and
the audio decoded per processor second; checks that all three heard the
same lines.

The recordings are synthesized passes (beacon lines one after another at
20 WPM, 0 dB, a tone drifting about 700 Hz) at 22.05 kHz, made into Ogg
Vorbis by sox and kept in DIR (--keep, reused when there), outside the
repository. A full run is 200 ten-minute passes (--count 200 --minutes 10,
some 33 hours of sound); --count scales it down.

Usage: bench/archive_benchmark.py [--build DIR] [--count N] [--minutes M] [--jobs N] [--keep DIR]"""
import argparse
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SECONDS_PER_LINE = 28.5  # a line at 20 WPM and the gap after it


def make_recordings(synthesize, folder, count, minutes):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(1)
    lines = max(1, round(minutes * 60 / SECONDS_PER_LINE))
    for i in range(count):
        tokens = ["%010X" % rng.getrandbits(40) for _ in range(lines)]
        name = os.path.join(folder, "pass_2026-12-%02dT%02d-%02d-00.ogg" % (1 + i // 96, i // 4 % 24, i % 4 * 15))
        if os.path.exists(name):
            continue
        wav = name[:-4] + ".wav"
        subprocess.run([synthesize, wav, "--seed", str(i), "--snr", "0", "--drift", "10", "--tone", str(600 + i % 5 * 50)]
                       + ["HOLLENT QW4NID 000000 " + token for token in tokens],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["sox", wav, name], check=True)
        os.remove(wav)
    return sorted(glob.glob(os.path.join(folder, "*.ogg")))[:count]


def measure(command, stdout):
    """Wall and processor seconds and peak RSS (MiB, of the largest single
    process) of a command and everything it started."""
    started = time.perf_counter()
    process = subprocess.Popen(command, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    return {"wall": time.perf_counter() - started, "cpu": usage.ru_utime + usage.ru_stime,
            "peak": usage.ru_maxrss / 1024, "status": os.waitstatus_to_exitcode(status)}


def rows_by_source(lines):
    """CSV rows without the header, sorted by source (the fifth column), then line."""
    rows = [line for line in lines[1:] if line.strip()]
    return sorted(rows, key=lambda row: (row.split(",")[4], int(row.split(",")[0])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--keep", help="folder for the recordings, kept and reused")
    args = parser.parse_args()
    decode = os.path.abspath(os.path.join(args.build, "cli", "ondravel-decode"))
    synthesize = os.path.abspath(os.path.join(args.build, "bench", "synthesize_recording"))
    for program in (decode, synthesize):
        if not os.access(program, os.X_OK):
            sys.exit(f"archive_benchmark: {program} is not built")
    for tool in ("sox", "parallel"):
        if shutil.which(tool) is None:
            sys.exit(f"archive_benchmark: {tool} is not installed (Debian: {tool})")

    with tempfile.TemporaryDirectory() as work:
        folder = args.keep or os.path.join(work, "recordings")
        made = time.perf_counter()
        recordings = make_recordings(synthesize, folder, args.count, args.minutes)
        print(f"{len(recordings)} recordings of {args.minutes:g} minutes in {folder} "
              f"(made or found in {time.perf_counter() - made:.0f} s)")
        audio_seconds = len(recordings) * args.minutes * 60

        results = {}
        outputs = {}
        for name, jobs in (("ondravel-decode -j 1", 1), (f"ondravel-decode -j {args.jobs}", args.jobs)):
            path = os.path.join(work, f"j{jobs}.csv")
            with open(path, "w") as out:
                results[name] = measure([decode, "-j", str(jobs), "-f", "csv"]
                                        + ["--audio=" + r for r in recordings], out)
            outputs[name] = rows_by_source(open(path).read().splitlines())
        name = f"parallel -j {args.jobs}"
        folder_out = os.path.join(work, "parallel")
        joblog = os.path.join(work, "jobs.log")
        with open(os.devnull, "w") as out:
            results[name] = measure(["parallel", "--sshlogin", ":", "-j", str(args.jobs), "--joblog", joblog,
                                     decode, "-j", "1", "-f", "csv", "-o", folder_out + "/", "--audio", "{}", ":::"]
                                    + recordings, out)
        merged = []
        for i, path in enumerate(sorted(glob.glob(os.path.join(folder_out, "*.csv")))):
            lines = open(path).read().splitlines()
            merged += lines if i == 0 else lines[1:]
        outputs[name] = rows_by_source(merged)

    print(f"{audio_seconds / 3600:.2f} hours of sound; each run once, in turn")
    print(f"{'run':26} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'status':>7} {'lines':>6} "
          f"{'x real time per cpu s':>22} {'x real time wall':>17}")
    for name, r in results.items():
        print(f"{name:26} {r['wall']:8.1f} {r['cpu']:8.1f} {r['peak']:9.1f} {r['status']:7} {len(outputs[name]):6} "
              f"{audio_seconds / r['cpu']:22.0f} {audio_seconds / r['wall']:17.0f}")
    first = next(iter(outputs.values()))
    same = all(rows == first for rows in outputs.values())
    print("the three runs heard the same lines" if same else "THE RUNS DIFFER")
    cpu_per_pass = results["ondravel-decode -j 1"]["cpu"] / len(recordings)
    print(f"processor time per {args.minutes:g}-minute pass: {cpu_per_pass:.2f} s; 10,000 passes: "
          f"{cpu_per_pass * 10000 / 3600:.1f} processor hours")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
