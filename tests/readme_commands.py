#!/usr/bin/env python3
"""The README's own commands, run as written on the build under test.

The quick start's run of morvane (the block marked "readme-test: quick
start", after the set-up and the build, whose program is taken from this
build), then every viewing command (the block marked "readme-test: view")
whose program is installed, then with --recipes every recipe of the table marked
"readme-test: recipes" (its programs this build's; a recipe of a program
the build lacks is skipped with a message). Each must succeed, and the
files must have the sizes the README states: "`NAME` holds ... = N bytes"
and "`NAME`, a W × H".

Usage: readme_commands.py README BUILD_DIR [--recipes]
"""

import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile


def block(readme, marker):
    at = readme.index("<!-- readme-test: %s -->" % marker)
    start = readme.index("```sh\n", at) + len("```sh\n")
    return readme[start:readme.index("```", start)].strip().splitlines()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def run_recipes(readme, build_dir, work, failures):
    """The recipes, each in a directory of its own, as a user runs them."""
    at = readme.index("<!-- readme-test: recipes -->")
    table = readme[at:readme.index("\n\n", readme.index("| for |", at))]
    for number, command in enumerate(re.findall(r"^\|[^|]*\| `([^`]+)` \|$", table, re.M)):
        words = shlex.split(command)
        environment = dict(os.environ)
        if words[0] == "mpiexec":
            # As root, Open MPI wants to be told (the README says so).
            environment.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
                               OMPI_MCA_rmaps_base_oversubscribe="1")
            program = next(w for w in words[1:] if w.startswith("morvane"))
        else:
            program = words[0]
        built = os.path.join(build_dir, program)
        if not os.path.exists(built) or (words[0] == "mpiexec" and shutil.which("mpiexec") is None):
            print("skipped (%s is not in this build): %s" % (program, command))
            continue
        words = [built if w == program else w for w in words]
        place = os.path.join(work, "recipe%d" % number)
        os.mkdir(place)
        result = subprocess.run(words, cwd=place, capture_output=True, text=True, env=environment)
        if result.returncode != 0:
            failures.append("%s: status %d, %s" % (command, result.returncode, result.stderr))


def main():
    readme_path, build_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    readme = open(readme_path, encoding="utf-8").read()
    failures = []
    with tempfile.TemporaryDirectory(prefix="morvane-readme-") as work:
        # The quick start: set up && configure && build && run; the run is
        # the last step, its program this build's.
        (line,) = block(readme, "quick start")
        run = shlex.split(line.split("&&")[-1])
        program = os.path.join(build_dir, os.path.basename(run[0]))
        result = subprocess.run([program] + run[1:], cwd=work, capture_output=True, text=True)
        if result.returncode != 0 or result.stdout != "Success!\n\n":
            failures.append("%s: status %d, %r" % (line, result.returncode, result.stdout))
        for name, count in re.findall(r"`([^`\s]+)` holds [^=]*= ([\d,]+) bytes", readme):
            size = os.path.getsize(os.path.join(work, name)) if os.path.exists(os.path.join(work, name)) else None
            if size != int(count.replace(",", "")):
                failures.append("%s is %s bytes, the README says %s" % (name, size, count))

        ran = 0
        for line in block(readme, "view"):
            # As written: a Python named by the README must be the one with
            # the imaging library.
            words = shlex.split(line)
            if shutil.which(words[0]) is None:
                print("skipped (%s is not installed): %s" % (words[0], line))
                continue
            if os.path.basename(words[0]).startswith("python") and subprocess.run(
                    [words[0], "-c", "import PIL"], capture_output=True).returncode != 0:
                print("skipped (%s has no imaging library): %s" % (words[0], line))
                continue
            for name, _ in re.findall(r"`([^`\s]+\.png)`, a (\d+) ×", readme):
                if os.path.exists(os.path.join(work, name)):
                    os.remove(os.path.join(work, name))
            result = subprocess.run(words, cwd=work, capture_output=True, text=True)
            ran += 1
            if result.returncode != 0:
                failures.append("%s: status %d, %s" % (line, result.returncode, result.stderr))
                continue
            for name, width, height in re.findall(r"`([^`\s]+\.png)`, a (\d+) × (\d+)", readme):
                size = png_size(os.path.join(work, name)) if os.path.exists(os.path.join(work, name)) else None
                if size != (int(width), int(height)):
                    failures.append("%s: %s is %s, the README says %s × %s" % (line, name, size, width, height))
        if ran == 0:
            failures.append("no viewing command could run: none of their programs is installed")

        if "--recipes" in sys.argv[3:]:
            run_recipes(readme, build_dir, work, failures)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
