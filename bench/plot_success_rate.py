#!/usr/bin/python3
"""Draws what audio_success_rate --csv writes: a panel per condition with the
shares of recordings whose token was read exactly, flagged as unsure, read
wrong with confidence, and not heard at all, against SNR; beside them the
share read exactly and confidently, multimon-ng's exact share where the CSV
has it, and the share an ideal reader could hear, whose every token mark
stands at -10 dB or more. A panel's title gives the most lines heard where
none was keyed, per hour of sound, at any of its SNRs. Debian's python3-matplotlib
draws it, hence /usr/bin/python3.

Usage: bench/plot_success_rate.py RATE.csv OUT.svg [--png OUT.png]
"""
import argparse
import csv
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

SERIES = [  # column, legend, colour, line style
    ("exact", "read exactly", "#1f5fbf", "-"),
    ("confident_exact", "read exactly, confident", "#16a085", "--"),
    ("wrong_flagged", "wrong, flagged", "#7f8c8d", "--"),
    ("wrong_unflagged", "wrong, not flagged", "#c0392b", "-"),
    ("none", "nothing heard", "#8e44ad", ":"),
    ("multimon_exact", "multimon-ng 1.2.0, exact", "#e08a00", "-."),
    ("audible", "every mark of the token at -10 dB or more", "#27ae60", (0, (1, 2))),
]


def read_panels(path):
    """Rows by condition, in the file's order; a CSV from before conditions
    were named is the white-noise one."""
    panels = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            panels.setdefault(row.get("condition") or "white", []).append(row)
    for rows in panels.values():
        rows.sort(key=lambda r: float(r["snr_db"]))
    return panels


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv")
    parser.add_argument("svg")
    parser.add_argument("--png", help="also write a PNG here")
    args = parser.parse_args()

    panels = read_panels(args.csv)
    columns = min(4, len(panels))
    rows_of_panels = math.ceil(len(panels) / columns)
    spare = rows_of_panels * columns > len(panels)  # a free slot holds the legend
    # Inches; a lone panel is drawn larger.
    panel_w, panel_h = (3.2, 2.6) if len(panels) > 1 else (6.4, 4.0)
    top, bottom = 0.5, 0.0 if spare else 0.7
    height = panel_h * rows_of_panels + top + bottom
    figure, axes = plt.subplots(rows_of_panels, columns, figsize=(panel_w * columns, height),
                                sharex=True, sharey=True, squeeze=False)
    drawn = {}
    for panel, (name, rows) in zip(axes.flat, panels.items()):
        snrs = [float(r["snr_db"]) for r in rows]
        for column, legend, colour, style in SERIES:
            if not all(r.get(column) for r in rows):
                continue
            # The ideal reader's share lies beneath what was read.
            ideal = column == "audible"
            line, = panel.plot(snrs, [float(r[column]) for r in rows], linestyle=style, color=colour, marker="o",
                               markersize=2.5 if ideal else 3.5, linewidth=1.2 if ideal else 1.8, zorder=1 if ideal else 2)
            drawn.setdefault(legend, line)
        junk = max((float(r["junk_per_hour"]) for r in rows if r.get("junk_per_hour")), default=None)
        panel.set_title(name if junk is None else f"{name}: {junk:.0f} junk lines/h", fontsize=10)
        panel.set_ylim(-0.03, 1.03)
        if len(snrs) <= 6 or len(panels) == 1:
            panel.set_xticks(snrs)
        panel.grid(color="#e4e4e4", linewidth=0.6)
    for panel in axes[:, 0]:
        panel.set_ylabel("share")
    for panel in axes.flat[len(panels) - columns:]:
        panel.set_xlabel("SNR in 2500 Hz (dB)")
        panel.xaxis.set_tick_params(labelbottom=True)
    for panel in axes.flat[len(panels):]:
        panel.set_visible(False)

    counts = sorted({r["recordings"] for rows in panels.values() for r in rows}, key=int)
    figure.suptitle(f"Token read under each condition, {'/'.join(counts)} recordings per SNR", fontsize=12)
    figure.tight_layout(rect=(0, bottom / height, 1, 1 - top / height))
    if spare:
        slot = axes.flat[-1].get_position()
        figure.legend(drawn.values(), drawn.keys(), loc="center", bbox_to_anchor=(slot.x0 + slot.width / 2,
                      slot.y0 + slot.height / 2), frameon=False, fontsize=9)
    else:
        figure.legend(drawn.values(), drawn.keys(), loc="lower center", ncol=min(len(drawn), 3), frameon=False,
                      fontsize=9)
    # No date or random ids, so that the same CSV gives the same file.
    matplotlib.rcParams["svg.hashsalt"] = "ondravel"
    figure.savefig(args.svg, format="svg", metadata={"Date": None})
    if args.png:
        figure.savefig(args.png, format="png", dpi=110)


if __name__ == "__main__":
    main()
