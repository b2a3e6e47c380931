#!/usr/bin/env python3
"""Checks a screenshot of the window for the page's own colours: the sidebar's gradient, the page
background, the drop zone and the footer's icons. Exits 0 when all are there, else 1 with the
differences on standard output.

  page_colours.py <screenshot> <window x> <window y>

With "find", looks for a colour inside a rectangle of the window instead: a run of `run` pixels in
a row within the tolerance (a filled area, not the edge of a letter). Prints the window coordinates
of the middle of the first such run (exit 0), or exits 1.

  page_colours.py find <screenshot> <window x> <window y> <#rrggbb> <x0> <y0> <x1> <y1> <tolerance> <run>
"""
import subprocess
import sys


def load(path):
    """(width, height, pixels) of an image, through ImageMagick's binary PPM."""
    data = subprocess.run(["convert", path, "ppm:-"], check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]


def rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def window_pixels(path, ox, oy):
    width, _, pixels = load(path)

    def at(x, y):
        i = ((oy + y) * width + (ox + x)) * 3
        return tuple(pixels[i:i + 3])
    return at


def find(args):
    path, ox, oy, colour = args[0], int(args[1]), int(args[2]), rgb(args[3])
    x0, y0, x1, y1, tolerance, run = (int(a) for a in args[4:10])
    at = window_pixels(path, ox, oy)
    for y in range(y0, y1):
        length = 0
        for x in range(x0, x1):
            length = length + 1 if near(at(x, y), colour, tolerance) else 0
            if length == run:
                print(x - run // 2, y)
                return 0
    return 1


def main():
    if sys.argv[1] == "find":
        return find(sys.argv[2:])
    path, ox, oy = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    at = window_pixels(path, ox, oy)

    problems = []
    # Points of the 1360 x 860 window where only a background shows.
    for name, x, y, colour, tolerance in (
        ("sidebar top", 4, 3, "#071428", 4),
        ("sidebar bottom", 4, 856, "#0b1d3a", 4),
        ("page background beside the drop zone", 240, 120, "#f4f7fb", 2),
        ("page background of the rail", 1350, 400, "#f4f7fb", 2),
        ("drop zone", 300, 100, "#f0f7ff", 2),
    ):
        if not near(at(x, y), rgb(colour), tolerance):
            problems.append(f"{name} at {x},{y} is {'#%02x%02x%02x' % at(x, y)}, not {colour}")

    def any_in(colour, x0, y0, x1, y1, tolerance):
        want = rgb(colour)
        return any(near(at(x, y), want, tolerance) for y in range(y0, y1) for x in range(x0, x1))

    # The footer's icons are stroked in the accent colour along the bottom of the main column, and
    # the drop zone's dashed border runs along its top edge.
    if not any_in("#2563eb", 252, 800, 1020, 860, 24):
        problems.append("no accent-coloured footer icon along the bottom of the main column")
    if not any_in("#93c5fd", 252, 40, 1020, 90, 12):
        problems.append("no drop zone border under the heading")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
