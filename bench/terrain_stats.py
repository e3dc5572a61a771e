#!/usr/bin/env python3
"""Terrain statistics of a map, to judge it beside a real elevation model.

For each map: the radially averaged spectral slope beta (the best-fit
plane removed, a 2-D Hann window, |FFT|^2 averaged in rings of k cycles
per map, log P = -beta log k + c fitted over geometric bins from k = 4 to
a quarter of the Nyquist frequency), the strength of the spectral peak
(the largest ratio of a bin's power to the fit, as a factor), the
hypsometric integral (mean - min) / (max - min), and the slope-weighted
aspect harmonics A8 and A4 (grid-locked slopes show as A8 well above a
real DEM's 0.01-0.02); the channel concavity -d log S / d log A over the
nodes draining 100 cells or more, S the steepest descent's slope and A the
area of a plain steepest-descent routing (cD8) and of a multiple-flow one
sharing by slope (cMFD), neither filling pits; and at the border, the share
of border nodes higher than the node three in (ring) and whether the border
holds the map's highest node (max); the closed basins: the share of the
nodes below the map's priority-flood filled surface (Barnes, Lehman & Mulla
2014, from the border) by more than 0.1 % of the relief (basins), and the
median depth of those nodes as a share of the relief (depth); the grid's
mark on the fine texture: the 4-fold harmonic of the power spectrum over
wavelengths of 2 to 8 cells (G4) and the power along the axes over that
along the diagonals at 2 to 4 cells (ax/dg); the grain: the 2-fold
harmonic of the power spectrum over wavelengths of 8 cells to a quarter of
the side (E2; real land 0.07-0.22) and the direction features run along
(grain, degrees anticlockwise from the rows); Hack's exponent h of
L ~ A^h, L the longest steepest-descent path to a node and A its area, over
the nodes draining 100 cells or more (hack; real basins 0.5-0.6).

Usage: terrain_stats.py [--wrapped-sea FRACTION] [--cell CELL] MAP WIDTH HEIGHT [...]
--wrapped-sea: the maps wrap, and their water leaves at the sea, the
nodes at or below FRACTION of the relief, not at a border.
--cell: the maps are in metres (r32 written with --height-range, or a
.npz), their nodes CELL metres apart (CX,CY where they differ across and
down; a .npz of matplotlib's takes its own from dx and dy): then the median
slope in degrees (slope) and the 90th percentile's over the median's (p90/m).
Every map: the slope-area turnover (turn), the drainage area in cells at
which the median slope of bins of log area is steepest.
MAP is raw8 (.raw, .r8, .bin), r16 (.r16), r32 (.r32), or a .npz of
matplotlib's sample data (its 'elevation' array; WIDTH and HEIGHT 0).
"""

import heapq
import os
import sys

import numpy


def load(path, width, height):
    extension = os.path.splitext(path)[1].lower()
    if extension == ".npz":
        data = numpy.load(path)
        key = "elevation" if "elevation" in data.files else data.files[0]
        return numpy.asarray(data[key], dtype=numpy.float64)
    types = {".raw": numpy.uint8, ".r8": numpy.uint8, ".bin": numpy.uint8, ".r16": "<u2", ".r32": "<f4"}
    if extension not in types:
        raise SystemExit("%s: give a raw8, r16, r32 or .npz map" % path)
    return numpy.fromfile(path, dtype=types[extension]).astype(numpy.float64).reshape(height, width)


def spectrum(z):
    """beta, the peak's factor, over the square in the map's middle."""
    side = min(z.shape)
    top = (z.shape[0] - side) // 2
    left = (z.shape[1] - side) // 2
    z = z[top:top + side, left:left + side]
    y, x = numpy.mgrid[0:side, 0:side].astype(numpy.float64)
    design = numpy.column_stack([numpy.ones(side * side), x.ravel(), y.ravel()])
    coefficients, *_ = numpy.linalg.lstsq(design, z.ravel(), rcond=None)
    z = z - (design @ coefficients).reshape(side, side)
    window = numpy.outer(numpy.hanning(side), numpy.hanning(side))
    power = numpy.abs(numpy.fft.fft2(z * window)) ** 2
    k = numpy.fft.fftfreq(side) * side
    radius = numpy.hypot(*numpy.meshgrid(k, k, indexing="ij"))
    nyquist = side / 2.0
    edges = numpy.geomspace(4.0, nyquist / 4.0, 16)
    centres, means = [], []
    for low, high in zip(edges[:-1], edges[1:]):
        ring = (radius >= low) & (radius < high)
        if ring.any():
            centres.append(numpy.sqrt(low * high))
            means.append(power[ring].mean())
    logk = numpy.log10(centres)
    logp = numpy.log10(means)
    slope, intercept = numpy.polyfit(logk, logp, 1)
    peak = 10.0 ** numpy.max(logp - (slope * logk + intercept))
    return -slope, peak


def square_power(z):
    """The power spectrum of the square in the map's middle, its mean
    removed, under a 2-D Hann window; its side, and each frequency's whole
    cycles per side down the rows and across them."""
    side = min(z.shape)
    top = (z.shape[0] - side) // 2
    left = (z.shape[1] - side) // 2
    z = z[top:top + side, left:left + side]
    z = z - z.mean()
    window = numpy.outer(numpy.hanning(side), numpy.hanning(side))
    power = numpy.abs(numpy.fft.fft2(z * window)) ** 2
    k = numpy.fft.fftfreq(side) * side
    down, across = numpy.meshgrid(k, k, indexing="ij")
    return power, side, down, across


def grid_texture(z):
    """The grid's mark on the fine texture: the 4-fold harmonic of the
    power spectrum over wavelengths of 2 to 8 cells (each ring of one
    whole frequency normalised by its mean, |mean of P e^(4i theta)| over
    the rings), and the power along the axes over that along the diagonals
    (within 22.5 degrees of each) at wavelengths of 2 to 4 cells."""
    power, side, kx, ky = square_power(z)  # symmetric in the two: which is which does not matter
    radius = numpy.hypot(kx, ky)
    theta = numpy.arctan2(ky, kx)
    harmonics = []
    for r in range(int(numpy.ceil(side / 8.0)), int(side / 2.0) + 1):
        ring = (radius >= r - 0.5) & (radius < r + 0.5)
        if ring.sum() < 16:
            continue
        p = power[ring] / power[ring].mean()
        harmonics.append(numpy.exp(4j * theta[ring]) @ p / p.size)
    fold4 = abs(numpy.mean(harmonics)) if harmonics else float("nan")
    fine = (radius >= side / 4.0) & (radius <= side / 2.0)
    angle = numpy.mod(theta, numpy.pi / 2.0)  # 0 on the axes, pi/4 on the diagonals
    axes = fine & ((angle < numpy.pi / 8.0) | (angle > 3.0 * numpy.pi / 8.0))
    diagonals = fine & (numpy.abs(angle - numpy.pi / 4.0) < numpy.pi / 8.0)
    ratio = power[axes].mean() / power[diagonals].mean() if diagonals.any() else float("nan")
    return fold4, ratio


def elongation(z):
    """The grain: the 2-fold harmonic of the power spectrum over wavelengths
    of 8 cells to a quarter of the map's side (each ring of one whole
    frequency normalised by its mean, |mean of P e^(2i theta)| over the
    rings), and the direction it points to, in degrees anticlockwise from
    the rows as the map is drawn (the features' long axis lies across the
    wavevector's)."""
    power, side, ky, kx = square_power(z)
    radius = numpy.hypot(kx, ky)
    theta = numpy.arctan2(-ky, kx)  # anticlockwise as drawn, the first row at the top
    harmonics = []
    for r in range(4, int(side / 8.0) + 1):
        ring = (radius >= r - 0.5) & (radius < r + 0.5)
        if ring.sum() < 16:
            continue
        p = power[ring] / power[ring].mean()
        harmonics.append(numpy.exp(2j * theta[ring]) @ p / p.size)
    if not harmonics:
        return float("nan"), float("nan")
    mean = numpy.mean(harmonics)
    grain = numpy.degrees(0.5 * numpy.angle(mean)) + 90.0
    return abs(mean), (grain + 90.0) % 180.0 - 90.0


def aspect_harmonics(z):
    dzdy, dzdx = numpy.gradient(z)
    s = numpy.hypot(dzdx, dzdy)[1:-1, 1:-1]
    theta = numpy.arctan2(dzdy, dzdx)[1:-1, 1:-1]
    total = s.sum()
    if total == 0:
        return 0.0, 0.0
    return tuple(abs((s * numpy.exp(1j * n * theta)).sum()) / total for n in (8, 4))


OFFSETS = [(1, 0), (0, 1), (-1, 0), (0, -1), (1, 1), (-1, 1), (-1, -1), (1, -1)]


def concavities(z):
    """The concavity on a steepest-descent and on a multiple-flow routing."""
    height, width = z.shape
    padded = numpy.pad(z, 1, constant_values=numpy.inf)
    slopes = numpy.zeros((8, height, width))
    for k, (dx, dy) in enumerate(OFFSETS):
        beyond = padded[1 + dy:1 + dy + height, 1 + dx:1 + dx + width]
        slopes[k] = numpy.maximum((z - beyond) / numpy.hypot(dx, dy), 0.0)
    steepest = slopes.max(axis=0)
    receiver_k = slopes.argmax(axis=0)
    total = slopes.sum(axis=0)
    index = numpy.arange(height * width).reshape(height, width)
    neighbours = numpy.zeros((8, height, width), dtype=numpy.int64)
    for k, (dx, dy) in enumerate(OFFSETS):
        neighbours[k] = numpy.pad(index, 1, constant_values=-1)[1 + dy:1 + dy + height, 1 + dx:1 + dx + width]
    order = numpy.argsort(-z.ravel(), kind="stable").tolist()
    flat_steepest = steepest.ravel()
    rec = neighbours.reshape(8, -1)[receiver_k.ravel(), numpy.arange(height * width)].tolist()
    has = (flat_steepest > 0).tolist()
    d8 = [1.0] * (height * width)
    # The longest flow path to each node, in cells, along the same routes.
    step = numpy.hypot(*numpy.array(OFFSETS, dtype=numpy.float64).T)[receiver_k.ravel()].tolist()
    length = [0.0] * (height * width)
    for i in order:
        if has[i]:
            d8[rec[i]] += d8[i]
            length[rec[i]] = max(length[rec[i]], length[i] + step[i])
    weights = numpy.where(total > 0, slopes / numpy.where(total > 0, total, 1.0), 0.0).reshape(8, -1).T.tolist()
    targets = neighbours.reshape(8, -1).T.tolist()
    mfd = [1.0] * (height * width)
    for i in order:
        a = mfd[i]
        for w, j in zip(weights[i], targets[i]):
            if w > 0.0:
                mfd[j] += a * w
    found = []
    for area in (numpy.array(d8), numpy.array(mfd)):
        use = (area >= 100) & (flat_steepest > 0)
        if use.sum() < 10:
            found.append(float("nan"))
            continue
        slope, _ = numpy.polyfit(numpy.log(area[use]), numpy.log(flat_steepest[use]), 1)
        found.append(-slope)
    # The slope-area turnover: the drainage area (cells, shared routing) at
    # which the median slope of the nodes in bins of log area is steepest,
    # the hillslopes' end and the channels' start.
    area = numpy.array(mfd)
    edges = numpy.geomspace(1.0, max(area.max(), 2.0), 25)
    best, turnover = -1.0, float("nan")
    for low, high in zip(edges[:-1], edges[1:]):
        inside = (area >= low) & (area < high)
        if inside.sum() >= 50:
            median = numpy.median(flat_steepest[inside])
            if median > best:
                best, turnover = median, numpy.sqrt(low * high)
    found.append(turnover)
    # Hack's law, L ~ A^h, on the steepest-descent routes of the nodes
    # draining 100 cells or more.
    area, length = numpy.array(d8), numpy.array(length)
    use = (area >= 100) & (length > 0)
    found.append(numpy.polyfit(numpy.log(area[use]), numpy.log(length[use]), 1)[0] if use.sum() >= 10
                 else float("nan"))
    return found


def slopes(z, cx, cy):
    """The median slope in degrees, and the 90th percentile's slope over the
    median's (as tangents), of a map in metres with cells cx by cy metres."""
    dzdy, dzdx = numpy.gradient(z, cy, cx)
    tangent = numpy.hypot(dzdx, dzdy)[1:-1, 1:-1].ravel()
    median = numpy.median(tangent)
    return float(numpy.degrees(numpy.arctan(median))), float(numpy.percentile(tangent, 90) / median) if median > 0 else float("nan")


def border(z):
    """The share of border nodes above the node three in, and whether the border holds the highest."""
    height, width = z.shape
    if height < 8 or width < 8:
        return float("nan"), False
    pairs = [(z[0, 3:-3], z[3, 3:-3]), (z[-1, 3:-3], z[-4, 3:-3]), (z[3:-3, 0], z[3:-3, 3]), (z[3:-3, -1], z[3:-3, -4])]
    higher = sum(int((a > b).sum()) for a, b in pairs)
    count = sum(a.size for a, _ in pairs)
    ring = numpy.concatenate([z[0, :], z[-1, :], z[:, 0], z[:, -1]])
    return higher / count, bool(ring.max() >= z.max())


def filled(z, sea=None):
    """The priority-flood filled surface: each node raised to the lowest
    level at which its water can leave the map, over the border or, on a
    wrapped map, into the sea (the nodes at or below `sea`)."""
    height, width = z.shape
    flat = z.ravel().tolist()
    level = list(flat)
    done = [False] * (height * width)
    queue = []
    for y in range(height):
        for x in range(width):
            i = y * width + x
            if (flat[i] <= sea) if sea is not None else (x == 0 or y == 0 or x == width - 1 or y == height - 1):
                done[i] = True
                queue.append((flat[i], i))
    heapq.heapify(queue)
    steps = [(dx, dy) for dx, dy in OFFSETS]
    while queue:
        here, i = heapq.heappop(queue)
        y, x = divmod(i, width)
        for dx, dy in steps:
            nx, ny = x + dx, y + dy
            if sea is not None:
                nx, ny = nx % width, ny % height
            elif nx < 0 or ny < 0 or nx >= width or ny >= height:
                continue
            j = ny * width + nx
            if done[j]:
                continue
            done[j] = True
            level[j] = max(flat[j], here)
            heapq.heappush(queue, (level[j], j))
    return numpy.array(level).reshape(height, width)


def basins(z, sea_fraction=None):
    """The share of the nodes in closed basins deeper than 0.1 % of the
    relief, and their median depth as a share of the relief."""
    relief = z.max() - z.min()
    if relief <= 0:
        return 0.0, 0.0
    sea = None if sea_fraction is None else z.min() + sea_fraction * relief
    depth = filled(z, sea) - z
    deep = depth > 0.001 * relief
    if not deep.any():
        return 0.0, 0.0
    return float(deep.mean()), float(numpy.median(depth[deep]) / relief)


def main(arguments):
    sea_fraction = None
    cell = None
    while arguments[:1] in (["--wrapped-sea"], ["--cell"]):
        if arguments[0] == "--wrapped-sea":
            sea_fraction = float(arguments[1])
        else:
            cell = [float(c) for c in arguments[1].split(",")]
            cell = cell * 2 if len(cell) == 1 else cell
        arguments = arguments[2:]
    if len(arguments) == 0 or len(arguments) % 3 != 0:
        print(__doc__)
        return 2
    print("%-40s %6s %6s %6s %6s %6s %6s %6s %6s %4s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s" %
          ("map", "beta", "peak", "HI", "A8", "A4", "cD8", "cMFD", "ring", "max", "basins", "depth", "G4", "ax/dg",
           "turn", "slope", "p90/m", "E2", "grain", "hack"))
    for at in range(0, len(arguments), 3):
        path = arguments[at]
        z = load(path, int(arguments[at + 1]), int(arguments[at + 2]))
        beta, peak = spectrum(z)
        hi = (z.mean() - z.min()) / (z.max() - z.min()) if z.max() > z.min() else float("nan")
        a8, a4 = aspect_harmonics(z)
        c8, cm, turn, hack = concavities(z)
        degrees, spread = float("nan"), float("nan")
        if cell is not None:
            cx, cy = cell
            if path.endswith(".npz"):
                # matplotlib's sample DEM: arc-seconds, at its latitude.
                data = numpy.load(path)
                if "dx" in data.files:
                    latitude = numpy.radians(0.5 * (float(data["ymin"]) + float(data["ymax"])))
                    cy = float(data["dy"]) * 111320.0
                    cx = float(data["dx"]) * 111320.0 * numpy.cos(latitude)
            degrees, spread = slopes(z, cx, cy)
        ring, highest = border(z)
        closed, depth = basins(z, sea_fraction)
        g4, axial = grid_texture(z)
        e2, grain = elongation(z)
        print("%-40s %6.2f %6.2f %6.3f %6.3f %6.3f %6.2f %6.2f %6.2f %4s %6.3f %6.3f %6.3f %6.2f %6.1f %6.1f %6.2f %6.3f %6.0f %6.2f" %
              (os.path.basename(path), beta, peak, hi, a8, a4, c8, cm, ring, "yes" if highest else "no", closed, depth,
               g4, axial, turn, degrees, spread, e2, grain, hack))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
