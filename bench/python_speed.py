"""morvane.generate and morvane.write against the same C++ calls, side by
side in one run: each repeat runs the C++ program, then the Python calls,
on the same machine a moment apart; the medians and their ratio are printed.

    PYTHONPATH=build/mpi/python /usr/bin/python3 bench/python_speed.py build/mpi [REPEATS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import morvane

build = sys.argv[1]
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 7
width, height, passes, viscosity = 1025, 1025, 2000, 10.0
times = {("C++", "generate"): [], ("C++", "write"): [], ("Python", "generate"): [], ("Python", "write"): []}
with tempfile.TemporaryDirectory() as scratch:
    target = os.path.join(scratch, "m.tif")
    for _ in range(repeats):
        out = subprocess.run([os.path.join(build, "morvane-generate-time"), str(width), str(height), str(passes),
                              str(viscosity), "1", target], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            stage, seconds = line.split()
            times[("C++", stage)].append(float(seconds))
        start = time.perf_counter()
        heights = morvane.generate(width, height, passes, seed=7, viscosity=viscosity)
        solved = time.perf_counter()
        morvane.write(target, heights)
        times[("Python", "generate")].append(solved - start)
        times[("Python", "write")].append(time.perf_counter() - solved)
for stage in ("generate", "write"):
    cpp = statistics.median(times[("C++", stage)])
    py = statistics.median(times[("Python", stage)])
    print(f"{stage} {width}x{height}x{passes} (tiff32 for write): C++ {cpp * 1000:.1f} ms, "
          f"Python {py * 1000:.1f} ms, Python / C++ = {py / cpp:.3f} (medians of {repeats})")
