#!/usr/bin/env python3
"""The README's eroded recipes, measured beside real elevation models.

Each recipe of the README's table of eroded recipes is run by morvane-gen
with each seed given (its own --seed replaced), written as r32 in metres
in a scratch directory (over its height range, or the erosion's 0 to
1000 m; its other outputs left out), and measured by terrain_stats.py
with its cell size, the recipes in parallel.

Usage: recipe_stats.py MORVANE-GEN SEEDS [README]
SEEDS as 1-7 or 1,3,5. Prints terrain_stats.py's line for every recipe
and seed.
"""

import concurrent.futures
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The options whose value names another output, or fits the file to an
# engine or a place, left out with it.
OTHER_OUTPUTS = {"--preview", "--flow-map", "--deposition-map", "--wear-map", "--origin", "--epsg", "--tiles",
                 "--target"}


def recipes(readme):
    """(name, arguments after OUTPUT) for each row of the eroded table."""
    found = []
    table = False
    for line in open(readme, encoding="utf-8"):
        if line.startswith("| eroded, for |"):
            table = True
            continue
        if table and not line.startswith("|"):
            break
        match = re.match(r"\| (.+?) \| `morvane-gen (.+)` \|", line)
        if table and match:
            words = shlex.split(match.group(2))
            found.append((match.group(1), words[1:]))
    return found


def seeds(text):
    if "-" in text:
        low, high = text.split("-")
        return list(range(int(low), int(high) + 1))
    return [int(s) for s in text.split(",")]


def measure(binary, name, arguments, seed, scratch):
    kept = []
    skip = False
    for word in arguments:
        if skip:
            skip = False
            continue
        key = word.split("=")[0]
        if key in OTHER_OUTPUTS:
            skip = "=" not in word
            continue
        kept.append(word)
    at = kept.index("--seed")
    kept[at + 1] = str(seed)
    # A closed tile (--repeat-edges) repeats its first row and column.
    closed = 1 if "--repeat-edges" in kept else 0
    width, height = str(int(kept[0]) + closed), str(int(kept[1]) + closed)
    # In metres (r32 over the height range, 0 to 1000 m as the erosion's
    # relief without one), so that the slopes are measured in degrees.
    if not any(w.startswith("--height-range") for w in kept):
        kept.append("--height-range=0,1000")
    cell = kept[kept.index("--cell-size") + 1] if "--cell-size" in kept else "10"
    out = os.path.join(scratch, "%s_%d.r32" % (re.sub(r"\W+", "_", name), seed))
    subprocess.run([binary, out, "-q"] + kept, check=True)
    # A wrapped map's water leaves at its sea (0.2 of the relief by default).
    sea = ["--wrapped-sea", "0.2"] if "--wrap" in kept else []
    stats = subprocess.run([sys.executable, os.path.join(HERE, "terrain_stats.py")] + sea + ["--cell", cell, out, width, height],
                           check=True, capture_output=True, text=True).stdout.splitlines()
    return stats[0], "%-28s seed %d  %s" % (name[:28], seed, stats[1][41:])


def main(arguments):
    if len(arguments) not in (2, 3):
        print(__doc__)
        return 2
    readme = arguments[2] if len(arguments) == 3 else os.path.join(HERE, "..", "README.md")
    runs = [(name, words, seed) for name, words in recipes(readme) for seed in seeds(arguments[1])]
    with tempfile.TemporaryDirectory() as scratch, concurrent.futures.ThreadPoolExecutor(4) as pool:
        lines = list(pool.map(lambda r: measure(arguments[0], r[0], r[1], r[2], scratch), runs))
    print("%-28s %6s  %s" % ("recipe", "", lines[0][0][41:]))
    for _, line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
