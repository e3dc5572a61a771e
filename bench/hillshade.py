#!/usr/bin/env python3
"""Grey hillshades of maps side by side, at one light, to look at them
beside a real elevation model: the light from the north-west, 45 degrees
high; each map in metres, its own cells.

Usage: hillshade.py OUT.png MAP WIDTH HEIGHT CELL LOW HIGH [MAP ...]
MAP as terrain_stats.py reads it; its samples spread over LOW..HIGH
metres (a .npz is in metres already: give 0 0); CELL the metres between
nodes, or CX,CY where they differ across and down. Each picture is cut to
the first one's size from its middle, then they are set side by side.
"""

import os
import sys

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import terrain_stats  # noqa: E402


def shade(z, cx, cy):
    dzdy, dzdx = numpy.gradient(z, cy, cx)
    light = numpy.array([-1.0, -1.0, numpy.sqrt(2.0)]) / 2.0  # north-west, 45 degrees up (y down)
    normal = numpy.stack([-dzdx, -dzdy, numpy.ones_like(z)])
    normal /= numpy.linalg.norm(normal, axis=0)
    return numpy.clip(numpy.tensordot(light, normal, axes=1), 0.0, 1.0)


def main(arguments):
    if len(arguments) < 8 or (len(arguments) - 1) % 6 != 0:
        print(__doc__)
        return 2
    pictures = []
    for at in range(1, len(arguments), 6):
        path, width, height, cell, low, high = arguments[at:at + 6]
        z = terrain_stats.load(path, int(width), int(height))
        low, high = float(low), float(high)
        if high > low:
            top = 255.0 if path.endswith((".raw", ".r8", ".bin")) else 65535.0 if path.endswith(".r16") else 1.0
            z = low + (high - low) * z / top
        cx, cy = (float(c) for c in (cell.split(",") if "," in cell else (cell, cell)))
        pictures.append((shade(z, cx, cy) * 255.0).astype(numpy.uint8))
    rows, columns = pictures[0].shape
    cut = []
    for p in pictures:
        top = max(0, (p.shape[0] - rows) // 2)
        left = max(0, (p.shape[1] - columns) // 2)
        cut.append(p[top:top + rows, left:left + columns])
    gap = numpy.full((rows, 8), 255, numpy.uint8)
    joined = [cut[0]]
    for p in cut[1:]:
        joined += [gap, p]
    Image.fromarray(numpy.hstack(joined)).save(arguments[0], optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
