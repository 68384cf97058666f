#!/usr/bin/env python3
"""Draws the success rate against SNR that audio_success_rate --csv writes,
ours beside multimon-ng's, as an SVG with no library beyond Python's own.

Usage: bench/plot_success_rate.py RATE.csv OUT.svg
"""
import csv
import sys

WIDTH, HEIGHT = 640, 400
LEFT, RIGHT, TOP, BOTTOM = 70, 170, 40, 60


def main():
    rows = list(csv.DictReader(open(sys.argv[1])))
    snrs = [float(r["snr_db"]) for r in rows]
    low, high = min(snrs), max(snrs)
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def x(snr):
        return LEFT + (snr - low) / (high - low) * plot_w

    def y(rate):
        return TOP + (1 - rate) * plot_h

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'font-family="DejaVu Sans, Arial, sans-serif" font-size="12">',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
           f'<text x="{WIDTH / 2 - 60}" y="22" font-size="14" text-anchor="middle">'
           f'Token read exactly, {rows[0]["recordings"]} recordings per SNR</text>']
    for rate in (0, 0.25, 0.5, 0.75, 1):
        out.append(f'<line x1="{LEFT}" y1="{y(rate)}" x2="{LEFT + plot_w}" y2="{y(rate)}" stroke="#ddd"/>')
        out.append(f'<text x="{LEFT - 8}" y="{y(rate) + 4}" text-anchor="end">{int(rate * 100)} %</text>')
    for snr in snrs:
        out.append(f'<line x1="{x(snr)}" y1="{TOP}" x2="{x(snr)}" y2="{TOP + plot_h}" stroke="#eee"/>')
        out.append(f'<text x="{x(snr)}" y="{TOP + plot_h + 18}" text-anchor="middle">{snr:g}</text>')
    out.append(f'<text x="{LEFT + plot_w / 2}" y="{HEIGHT - 18}" text-anchor="middle">'
               'SNR in 2500 Hz (dB)</text>')
    out.append(f'<rect x="{LEFT}" y="{TOP}" width="{plot_w}" height="{plot_h}" fill="none" stroke="#555"/>')

    series = [("exact", "ondravel-decode", "#1f5fbf", ""),
              ("wrong_unflagged", "wrong, not flagged", "#c0392b", ' stroke-dasharray="4 3"')]
    if rows[0].get("multimon_exact"):
        series.insert(1, ("multimon_exact", "multimon-ng 1.2.0", "#e08a00", ""))
    for i, (column, name, colour, dash) in enumerate(series):
        points = " ".join(f"{x(float(r['snr_db'])):.1f},{y(float(r[column])):.1f}" for r in rows)
        out.append(f'<polyline points="{points}" fill="none" stroke="{colour}" stroke-width="2.5"{dash}/>')
        for r in rows:
            out.append(f'<circle cx="{x(float(r["snr_db"])):.1f}" cy="{y(float(r[column])):.1f}" r="3" '
                       f'fill="{colour}"/>')
        legend_y = TOP + 14 + 20 * i
        out.append(f'<line x1="{LEFT + plot_w + 12}" y1="{legend_y}" x2="{LEFT + plot_w + 34}" y2="{legend_y}" '
                   f'stroke="{colour}" stroke-width="2.5"{dash}/>')
        out.append(f'<text x="{LEFT + plot_w + 40}" y="{legend_y + 4}">{name}</text>')
    out.append("</svg>")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
