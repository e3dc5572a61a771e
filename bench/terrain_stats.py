#!/usr/bin/env python3
"""Terrain statistics of a map, to judge it beside a real elevation model.

For each map: the radially averaged spectral slope beta (the best-fit
plane removed, a 2-D Hann window, |FFT|^2 averaged in rings of k cycles
per map, log P = -beta log k + c fitted over geometric bins from k = 4 to
a quarter of the Nyquist frequency), the strength of the spectral peak
(the largest ratio of a bin's power to the fit, as a factor), the
hypsometric integral (mean - min) / (max - min), and the slope-weighted
aspect harmonics A8 and A4 (grid-locked slopes show as A8 well above a
real DEM's 0.01-0.02).

Usage: terrain_stats.py MAP WIDTH HEIGHT [MAP WIDTH HEIGHT ...]
MAP is raw8 (.raw, .r8, .bin), r16 (.r16), r32 (.r32), or a .npz of
matplotlib's sample data (its 'elevation' array; WIDTH and HEIGHT 0).
"""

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


def aspect_harmonics(z):
    dzdy, dzdx = numpy.gradient(z)
    s = numpy.hypot(dzdx, dzdy)[1:-1, 1:-1]
    theta = numpy.arctan2(dzdy, dzdx)[1:-1, 1:-1]
    total = s.sum()
    if total == 0:
        return 0.0, 0.0
    return tuple(abs((s * numpy.exp(1j * n * theta)).sum()) / total for n in (8, 4))


def main(arguments):
    if len(arguments) == 0 or len(arguments) % 3 != 0:
        print(__doc__)
        return 2
    print("%-40s %6s %6s %6s %6s %6s" % ("map", "beta", "peak", "HI", "A8", "A4"))
    for at in range(0, len(arguments), 3):
        path = arguments[at]
        z = load(path, int(arguments[at + 1]), int(arguments[at + 2]))
        beta, peak = spectrum(z)
        hi = (z.mean() - z.min()) / (z.max() - z.min()) if z.max() > z.min() else float("nan")
        a8, a4 = aspect_harmonics(z)
        print("%-40s %6.2f %6.2f %6.3f %6.3f %6.3f" % (os.path.basename(path), beta, peak, hi, a8, a4))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
