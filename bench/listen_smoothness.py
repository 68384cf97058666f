#!/usr/bin/env python3
"""How smoothly the listening window's waterfall moves while it hears a busy
band live, under Xvfb.

A pass holding two beacon lines and four other stations keying QSOs all the
while (five tones to follow, each with a line in progress to read) is played
into a PulseAudio null sink of the benchmark's own; the listener captures the
sink's monitor at 48 kHz. The waterfall is grabbed from the X server back to
back during the pass, and the benchmark reports how often its pixels changed
and the longest they stood still, with the processor time the listener took.
Linux only (reads /proc).

Usage: bench/listen_smoothness.py [--build DIR] [--seconds S]
  DIR is a build tree with ui/ondravel-listen and bench/synthesize_recording,
  e.g. build/gcc.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

sys.dont_write_bytecode = True  # nothing left beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402  (its Xlib bindings and Xvfb start)

xlib = startup.xlib
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def grab(display, window, x, y, width, height):
    image = xlib.XGetImage(display, window, x, y, width, height, startup.ALL_PLANES, startup.Z_PIXMAP)
    if not image:
        return None
    head = ctypes.cast(image, ctypes.POINTER(startup.XImageHead)).contents
    pixels = ctypes.string_at(head.data, head.bytes_per_line * head.height)
    head.destroy_image(image)
    return pixels


def grab_strip(display, window, width, top, bottom):
    pixels = grab(display, window, 0, top, width, bottom - top)
    return None if pixels is None else zlib.crc32(pixels)


def find_waterfall_top(display, window, width, height):
    # Silence paints the waterfall's darkest blue; the first such pixel down
    # the middle column is its top edge, where each new row appears.
    column = grab(display, window, width // 2, 0, 1, height // 2)
    step = len(column) // (height // 2)
    for y in range(height // 20, height // 2):
        blue, green, red = column[y * step], column[y * step + 1], column[y * step + 2]
        if red < 16 and green < 16 and 10 < blue < 64:
            return y
    raise SystemExit("no waterfall found in the listener's window")


def processor_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/gcc")
    parser.add_argument("--seconds", type=float, default=40)
    options = parser.parse_args()
    listener = os.path.abspath(os.path.join(options.build, "ui", "ondravel-listen"))
    synthesizer = os.path.abspath(os.path.join(options.build, "bench", "synthesize_recording"))
    work = tempfile.mkdtemp(prefix="ondravel-smooth-")
    processes = []
    try:
        home = os.path.join(work, "home")
        os.mkdir(home, 0o700)
        environment = dict(os.environ, XDG_RUNTIME_DIR=home, HOME=home, PULSE_SOURCE="beacon.monitor")
        environment.pop("QT_QPA_PLATFORM", None)
        recording = os.path.join(work, "pass.wav")
        stations = [arg for offset in ("-300", "400", "800", "1400") for arg in ("--station", offset + ":0")]
        subprocess.run([synthesizer, recording, "--snr", "10", "--seed", "3", *stations,
                        "HOLLENT QW4NID 000000 807E8066AA", "HOLLENT QW4NID 000000 21F0A0FF00"],
                       check=True, stdout=subprocess.DEVNULL)
        processes.append(subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-L", "module-null-sink sink_name=beacon",
             "-L", "module-native-protocol-unix"], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        socket = os.path.join(home, "pulse", "native")
        for _ in range(200):
            if os.path.exists(socket):
                break
            time.sleep(0.1)
        else:
            raise SystemExit("pulseaudio did not start")
        server, display_name = startup.start_xvfb()
        processes.append(server)
        environment["DISPLAY"] = display_name
        display = xlib.XOpenDisplay(display_name.encode())
        root = xlib.XDefaultRootWindow(display)
        pid_atom = xlib.XInternAtom(display, b"_NET_WM_PID", 0)
        program = subprocess.Popen([listener], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(program)
        found = None
        deadline = time.perf_counter() + 30
        while found is None:
            if time.perf_counter() > deadline or program.poll() is not None:
                raise SystemExit("the listener's window did not appear")
            found = startup.window_of(display, root, pid_atom, program.pid)
        window, width, height = found
        time.sleep(3)  # the inputs are listed once the window is painted
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=environment, check=True)
        subprocess.run(["xdotool", "key", "F5"], env=environment, check=True)
        time.sleep(2)
        top = find_waterfall_top(display, window, width, height)
        player = subprocess.Popen(["paplay", "-d", "beacon", recording], env=environment)
        processes.append(player)
        played = time.perf_counter()
        # Silence scrolls as black rows, which change no pixel: the pass is
        # on the waterfall once its newest rows first change.
        first = grab_strip(display, window, width, top, top + 3)
        while grab_strip(display, window, width, top, top + 3) == first:
            if time.perf_counter() - played > 30:
                raise SystemExit("the pass never reached the waterfall")
            time.sleep(0.004)
        arrived = time.perf_counter() - played
        start_cpu = processor_seconds(program.pid)
        start = time.perf_counter()
        changes = []
        last = None
        grabs = 0
        while time.perf_counter() - start < options.seconds:
            digest = grab_strip(display, window, width, top, int(height * 0.39))
            grabs += 1
            if digest != last:
                changes.append(time.perf_counter() - start)
                last = digest
            time.sleep(0.004)
        cpu = processor_seconds(program.pid) - start_cpu
        gaps = [b - a for a, b in zip(changes, changes[1:])]
        if len(gaps) < 2:
            raise SystemExit("the waterfall did not move")
        gaps.sort()
        print("the pass reached the waterfall %.2f s after the player started" % arrived)
        print("waterfall over %.0f s of a live pass (five keyed tones, captured at 48 kHz): %d grabs, %d changes "
              "(%.1f a second); still between changes: median %.0f ms, 99th percentile %.0f ms, longest %.0f ms; "
              "the listener took %.2f s of processor time a second" % (
                  options.seconds, grabs, len(changes), len(changes) / options.seconds, 1000 * statistics.median(gaps),
                  1000 * gaps[int(0.99 * (len(gaps) - 1))], 1000 * gaps[-1], cpu / options.seconds))
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
