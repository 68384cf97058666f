#!/usr/bin/env python3
"""Renders resources/oi.jpeg: a small satellite over the Earth's limb in a
star field, drawn with ImageMagick from a fixed random seed so the picture
can be made again byte for byte on the same ImageMagick version.

Usage: resources/make_picture.py [output.jpeg]
"""

import math
import os
import random
import subprocess
import sys
import tempfile

SIZE = 640  # drawing size
STORED = 480  # size of the stored picture
rng = random.Random(7)


def run(*args):
    subprocess.run(["convert", *args], check=True)


def read(path):
    # ImageMagick's default policy refuses "@file" arguments, so drawings are
    # passed inline.
    with open(path) as f:
        return f.read()


def star_field(path):
    lines = ["viewbox 0 0 %d %d" % (SIZE, SIZE)]
    for _ in range(420):
        x, y = rng.uniform(0, SIZE), rng.uniform(0, SIZE * 0.8)
        r = rng.choice([0.5, 0.6, 0.7, 0.8, 1.0, 1.3])
        a = rng.uniform(0.35, 1.0)
        tint = rng.choice(["255,255,255", "205,220,255", "255,236,210"])
        lines.append("fill rgba(%s,%.2f) circle %.1f,%.1f %.1f,%.1f" % (tint, a, x, y, x + r, y))
    with open(path, "w") as f:
        f.write("\n".join(lines))


def bright_stars(path):
    lines = ["viewbox 0 0 %d %d" % (SIZE, SIZE), "stroke-linecap round"]
    for _ in range(9):
        x, y = rng.uniform(20, SIZE - 20), rng.uniform(20, SIZE * 0.65)
        s = rng.uniform(5, 11)
        lines.append("fill white circle %.1f,%.1f %.1f,%.1f" % (x, y, x + 1.8, y))
        lines.append("stroke rgba(230,240,255,0.8) stroke-width 1 "
                     "line %.1f,%.1f %.1f,%.1f line %.1f,%.1f %.1f,%.1f"
                     % (x - s, y, x + s, y, x, y - s, x, y + s))
        lines.append("stroke none")
    with open(path, "w") as f:
        f.write("\n".join(lines))


def clouds(path):
    lines = ["viewbox 0 0 %d %d" % (SIZE, SIZE)]
    for _ in range(70):
        x, y = rng.uniform(-40, SIZE + 40), rng.uniform(470, SIZE + 20)
        rx, ry = rng.uniform(20, 70), rng.uniform(4, 12)
        lines.append("fill rgba(255,255,255,%.2f) ellipse %.1f,%.1f %.1f,%.1f 0,360"
                     % (rng.uniform(0.25, 0.6), x, y, rx, ry))
    with open(path, "w") as f:
        f.write("\n".join(lines))


def polygon(points):
    return "polygon " + " ".join("%.1f,%.1f" % p for p in points)


def lerp(p, q, t):
    return (p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t)


def cell_grid(corners, cols, rows, colour):
    """Grid lines over the quadrilateral a-b-c-d (a-b along the columns)."""
    a, b, c, d = corners
    out = ["stroke %s stroke-width 1 fill none" % colour]
    for i in range(1, cols):
        t = i / cols
        out.append("line %.1f,%.1f %.1f,%.1f" % (*lerp(a, b, t), *lerp(d, c, t)))
    for j in range(1, rows):
        t = j / rows
        out.append("line %.1f,%.1f %.1f,%.1f" % (*lerp(a, d, t), *lerp(b, c, t)))
    out.append("stroke none")
    return out


def satellite(path):
    cx, cy = 330.0, 265.0
    e = 52.0  # half edge of the cube in the drawing
    top = [(cx, cy - e), (cx + e * 1.1, cy - e * 0.45), (cx, cy + e * 0.1), (cx - e * 1.1, cy - e * 0.45)]
    left = [top[3], top[2], (cx, cy + e * 1.25), (cx - e * 1.1, cy + e * 0.7)]
    right = [top[2], top[1], (cx + e * 1.1, cy + e * 0.7), (cx, cy + e * 1.25)]
    lines = ["viewbox 0 0 %d %d" % (SIZE, SIZE), "stroke-linejoin round"]

    # Deployed solar wings, hinged on the side faces.
    wing_l = [(cx - e * 1.1, cy - e * 0.3), (cx - e * 4.0, cy - e * 1.55),
              (cx - e * 4.0, cy - e * 0.55), (cx - e * 1.1, cy + e * 0.6)]
    wing_r = [(cx + e * 1.1, cy - e * 0.3), (cx + e * 4.0, cy - e * 1.55 + e * 1.7),
              (cx + e * 4.0, cy - e * 0.55 + e * 1.7), (cx + e * 1.1, cy + e * 0.6)]
    for wing in (wing_l, wing_r):
        lines.append("fill #1b2f6e stroke #c9ced6 stroke-width 2 " + polygon(wing))
        lines += cell_grid(wing, 6, 2, "#4a6bc2")
    # Struts between wings and body.
    lines.append("stroke #aab2bf stroke-width 3 line %.1f,%.1f %.1f,%.1f line %.1f,%.1f %.1f,%.1f"
                 % (cx - e * 1.1, cy + e * 0.15, cx - e * 1.3, cy + e * 0.05,
                    cx + e * 1.1, cy + e * 0.15, cx + e * 1.3, cy + e * 0.25))

    # Antenna whiskers from the bottom corner and the top.
    lines.append("stroke #e8e8e8 stroke-width 2 fill none")
    lines.append("line %.1f,%.1f %.1f,%.1f" % (cx, cy + e * 1.25, cx - e * 0.7, cy + e * 3.0))
    lines.append("line %.1f,%.1f %.1f,%.1f" % (cx, cy + e * 1.25, cx + e * 0.9, cy + e * 2.9))
    lines.append("line %.1f,%.1f %.1f,%.1f" % (cx, cy - e, cx - e * 0.2, cy - e * 2.6))
    lines.append("line %.1f,%.1f %.1f,%.1f" % (cx, cy - e, cx + e * 0.6, cy - e * 2.4))

    # Body: gold frame around body-mounted cells.
    lines.append("stroke #d9b25c stroke-width 3")
    lines.append("fill #9aa7bd " + polygon(top))
    lines.append("fill #22366f " + polygon(left))
    lines.append("fill #2d4690 " + polygon(right))
    lines += cell_grid(left, 2, 3, "#5877c9")
    lines += cell_grid(right, 2, 3, "#6584d6")
    lines.append("fill #2a2f3a stroke none circle %.1f,%.1f %.1f,%.1f" % (cx, cy - e * 0.45, cx + 9, cy - e * 0.45))
    lines.append("fill #7fd4ff circle %.1f,%.1f %.1f,%.1f" % (cx, cy - e * 0.45, cx + 4, cy - e * 0.45))

    # Radio waves leaving the upper antenna: the beacon being sent.
    lines.append("stroke rgba(255,214,102,0.85) stroke-width 3 fill none stroke-linecap round")
    ax, ay = cx + e * 0.6, cy - e * 2.4
    for k, r in enumerate((18, 32, 46)):
        lines.append("arc %.1f,%.1f %.1f,%.1f %d,%d" % (ax - r, ay - r, ax + r, ay + r, -80 + 6 * k, -20 - 6 * k))
    with open(path, "w") as f:
        f.write("\n".join(lines))


def morse_caption(path):
    """The letters "OI" in Morse, dashes and dots, along the top edge."""
    lines = ["viewbox 0 0 %d %d" % (SIZE, SIZE), "fill rgba(255,214,102,0.75) stroke none"]
    x, y = 34.0, 36.0
    for symbol in "--- ..":
        if symbol == " ":
            x += 22
            continue
        w = 26 if symbol == "-" else 8
        lines.append("roundrectangle %.1f,%.1f %.1f,%.1f 4,4" % (x, y - 4, x + w, y + 4))
        x += w + 9
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "oi.jpeg")
    with tempfile.TemporaryDirectory() as tmp:
        p = lambda name: os.path.join(tmp, name)
        size = "%dx%d" % (SIZE, SIZE)
        # Sky: deep blue fading to black, with two faint nebula clouds.
        run("-size", size, "gradient:#1a2c5c-#03050d", p("sky.png"))
        run("-size", size, "xc:none",
            "-fill", "rgba(120,60,170,0.55)", "-draw", "ellipse 140,150 150,90 0,360",
            "-fill", "rgba(40,140,160,0.45)", "-draw", "ellipse 520,330 130,110 0,360",
            "-blur", "0x60", p("nebula.png"))
        star_field(p("stars.mvg"))
        bright_stars(p("bright.mvg"))
        run("-size", size, "xc:none", "-draw", read(p("stars.mvg")), p("stars.png"))
        run("-size", size, "xc:none", "-draw", read(p("bright.mvg")), p("bright.png"))
        run(p("bright.png"), "(", "+clone", "-blur", "0x4", ")", "-compose", "screen", "-composite", p("bright_glow.png"))
        # Earth: an ocean disc with a lit rim and a band of clouds, seen from orbit.
        limb = "circle %d,%d %d,%d" % (SIZE // 2, 1420, SIZE // 2, 470)
        run("-size", size, "xc:none", "-fill", "#1d5fa8", "-draw", limb, p("earth.png"))
        run("-size", size, "xc:none", "-fill", "none", "-stroke", "#8fe3ff", "-strokewidth", "14",
            "-draw", limb, "-blur", "0x9", p("atmosphere.png"))
        clouds(p("clouds.mvg"))
        run("-size", size, "xc:none", "-draw", read(p("clouds.mvg")), "-blur", "0x3",
            p("earth.png"), "-compose", "DstIn", "-composite", p("clouds.png"))
        run("-size", size, "gradient:rgba(0,0,0,0)-rgba(0,0,20,0.55)",
            p("earth.png"), "-compose", "DstIn", "-composite", p("night.png"))
        satellite(p("sat.mvg"))
        run("-size", size, "xc:none", "-draw", read(p("sat.mvg")), p("sat.png"))
        morse_caption(p("morse.mvg"))
        run("-size", size, "xc:none", "-draw", read(p("morse.mvg")), p("morse.png"))
        run(p("sky.png"),
            p("nebula.png"), "-compose", "screen", "-composite",
            p("stars.png"), "-compose", "over", "-composite",
            p("bright_glow.png"), "-compose", "screen", "-composite",
            p("atmosphere.png"), "-compose", "screen", "-composite",
            p("earth.png"), "-compose", "over", "-composite",
            p("clouds.png"), "-compose", "over", "-composite",
            p("night.png"), "-compose", "over", "-composite",
            p("sat.png"), "-compose", "over", "-composite",
            p("morse.png"), "-compose", "over", "-composite",
            # Drawn large, stored smaller: smoother edges, and a file the
            # program reads and resamples quickly at start-up.
            "-filter", "Lanczos", "-resize", "%dx%d" % (STORED, STORED),
            "-strip", "-interlace", "none", "-sampling-factor", "2x2", "-quality", "90", out)


if __name__ == "__main__":
    main()
