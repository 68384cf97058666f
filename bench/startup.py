#!/usr/bin/env python3
"""Start-up benchmark: the decoder against a minimal Qt window, or with
--listen the listening window against the decoder, under Xvfb.

For each launch it measures, from the moment the process is started:
  mapped   - the program's top-level window is viewable;
  painted  - the window's pixels reach their final state: the first of the
             frames, grabbed back to back from the X server, after which the
             window never changes again (watched until it has been still for
             a second);
and the peak resident set size (VmHWM) once painted. Launches of the two
programs are interleaved so that both see the same machine state; the first
pair is a discarded warm-up. Linux only (reads /proc).

Usage: bench/startup.py [--runs N] [--build DIR] [--listen]
  DIR is a build tree with ui/ondravel-cw-decoder and bench/minimal_window
  (or, with --listen, ui/ondravel-listen), e.g. build/release from the README.
  --listen measures ondravel-listen side by side with the decoder, which is
  then the one compared against: its painted time may be at most 1.5 times
  the decoder's.
"""

import argparse
import ctypes
import ctypes.util
import os
import statistics
import subprocess
import sys
import time
import zlib

STILL_FOR = 1.0  # seconds without a change that count as settled
TIMEOUT = 30.0

xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XDestroyImage = None  # a macro in Xlib; the image's own destroy function is called instead
xlib.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


class XImageHead(ctypes.Structure):
    # The leading members of XImage, enough to read the pixels and free it.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window can vanish between listing and reading it; Xlib's default
# handler would end this script.
ignore_errors = ERROR_HANDLER(lambda display, event: 0)
xlib.XSetErrorHandler(ignore_errors)

IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ~0 & 0xFFFFFFFFFFFFFFFF


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def window_of(display, root, pid_atom, pid):
    root_return, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not xlib.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent), ctypes.byref(children),
                           ctypes.byref(count)):
        return None
    found = None
    for i in range(count.value):
        window = children[i]
        kind, fmt, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if xlib.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                   ctypes.byref(items), ctypes.byref(after), ctypes.byref(data)) != 0:
            continue
        if data.value:
            owner = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if items.value else None
            xlib.XFree(data)
            attributes = XWindowAttributes()
            if owner == pid and xlib.XGetWindowAttributes(display, window, ctypes.byref(attributes)) \
                    and attributes.map_state == IS_VIEWABLE and attributes.width > 1:
                found = (window, attributes.width, attributes.height)
                break
    if children:
        xlib.XFree(children)
    return found


def grab(display, window, width, height):
    image = xlib.XGetImage(display, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None
    head = ctypes.cast(image, ctypes.POINTER(XImageHead)).contents
    digest = zlib.crc32(ctypes.string_at(head.data, head.bytes_per_line * head.height))
    head.destroy_image(image)
    return digest


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def launch(path, display_name, display, root, pid_atom):
    environment = dict(os.environ, DISPLAY=display_name)
    environment.pop("QT_QPA_PLATFORM", None)
    start = time.perf_counter()
    process = subprocess.Popen([path], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        found = None
        while found is None:
            if time.perf_counter() - start > TIMEOUT or process.poll() is not None:
                raise SystemExit("%s: no window appeared" % path)
            found = window_of(display, root, pid_atom, process.pid)
        mapped = time.perf_counter() - start
        window, width, height = found
        frames = []  # (seconds since start, digest)
        last_change = time.perf_counter()
        while time.perf_counter() - last_change < STILL_FOR:
            if time.perf_counter() - start > TIMEOUT:
                raise SystemExit("%s: the window never settled" % path)
            digest = grab(display, window, width, height)
            now = time.perf_counter()
            if not frames or digest != frames[-1][1]:
                last_change = now
            frames.append((now - start, digest))
        final = frames[-1][1]
        painted = frames[-1][0]
        for seconds, digest in reversed(frames):
            if digest != final:
                break
            painted = seconds
        return mapped, painted, peak_rss_kib(process.pid), len(frames)
    finally:
        process.terminate()
        process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                                                        "release"))
    parser.add_argument("--listen", action="store_true",
                        help="measure ondravel-listen against the decoder instead of the decoder against a bare window")
    arguments = parser.parse_args()
    decoder = os.path.join(arguments.build, "ui", "ondravel-cw-decoder")
    if arguments.listen:
        # Measured program first, then the one it is compared with; the
        # targets are its painted and peak RSS ratios.
        programs = {"listen": os.path.join(arguments.build, "ui", "ondravel-listen"), "decoder": decoder}
        targets = (1.5, None)
    else:
        programs = {"decoder": decoder, "minimal": os.path.join(arguments.build, "bench", "minimal_window")}
        targets = (1.5, 1.3)
    subject, baseline = programs
    for path in programs.values():
        if not os.access(path, os.X_OK):
            raise SystemExit("missing %s: build the tree first" % path)

    server, display_name = start_xvfb()
    try:
        display = xlib.XOpenDisplay(display_name.encode())
        if not display:
            raise SystemExit("cannot open display " + display_name)
        root = xlib.XDefaultRootWindow(display)
        pid_atom = xlib.XInternAtom(display, b"_NET_WM_PID", 0)
        # Keep the pointer off the windows: a window under it would take the
        # keyboard, and a blinking text cursor never lets its pixels settle.
        xlib.XWarpPointer(display, 0, root, 0, 0, 0, 0, 1270, 1010)
        xlib.XSync(display, 0)

        results = {name: [] for name in programs}
        for run in range(arguments.runs + 1):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                measured = launch(programs[name], display_name, display, root, pid_atom)
                if run > 0:
                    results[name].append(measured)
            if run > 0:
                print("run %2d  " % run + "  ".join(
                    "%s: mapped %5.1f ms painted %5.1f ms rss %6.1f MiB (%d frames)"
                    % (name, 1000 * results[name][-1][0], 1000 * results[name][-1][1], results[name][-1][2] / 1024,
                       results[name][-1][3]) for name in programs), flush=True)
    finally:
        server.terminate()
        server.wait()

    medians = {name: [statistics.median(m[i] for m in results[name]) for i in range(3)] for name in programs}
    print()
    print("medians over %d interleaved runs" % arguments.runs)
    for name in programs:
        mapped, painted, rss = medians[name]
        print("  %-8s mapped %6.1f ms   painted %6.1f ms   peak RSS %6.1f MiB"
              % (name, 1000 * mapped, 1000 * painted, rss / 1024))
    mapped_ratio = medians[subject][0] / medians[baseline][0]
    painted_ratio = medians[subject][1] / medians[baseline][1]
    rss_ratio = medians[subject][2] / medians[baseline][2]
    print("  ratio    %s to %s: mapped %.2f x   painted %.2f x (target <= %.1f)   peak RSS %.2f x%s"
          % (subject, baseline, mapped_ratio, painted_ratio, targets[0], rss_ratio,
             "" if targets[1] is None else " (target <= %.1f)" % targets[1]))
    return 0 if painted_ratio <= targets[0] and (targets[1] is None or rss_ratio <= targets[1]) else 1


if __name__ == "__main__":
    sys.exit(main())
