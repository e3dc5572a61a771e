"""The Python module against morvane-gen and as Python users call it.

Run by ctest with PYTHONPATH at the build tree's python/ and MORVANE_GEN at
the build's morvane-gen.
"""

import ast
import errno
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

import morvane

GEN = os.environ.get("MORVANE_GEN", "morvane-gen")


def gen(path, *arguments):
    """morvane-gen's file for OUTPUT path and the arguments after it."""
    result = subprocess.run([GEN, "-q", str(path), *map(str, arguments)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return path.read_bytes()


# generate's arguments, morvane-gen's, then write's file name and options:
# every format, the sidecars, the edges and the feature size.
SAME_BYTES = [
    ((65, 47, 30), {"seed": 7}, [65, 47, 30, 7], "m.raw", {}),
    ((67, 45, 40), {"seed": 7, "viscosity": 10}, [67, 45, 40, 7, -500, 500, 10], "m.r16", {}),
    ((300, 211, 60), {"seed": 5}, [300, 211, 60, 5, "--format", "png8"], "m.png", {"format": "png8"}),
    ((700, 301, 60), {"seed": 5}, [700, 301, 60, 5], "m.png", {}),
    ((40, 30, 20), {"seed": 3}, [40, 30, 20, 3], "m.pgm", {}),
    ((64, 48, 40), {"seed": 9, "edge": "wrap"}, [64, 48, 40, 9, "--wrap", "--height-range=-20,500"], "m.r32",
     {"height_range": (-20, 500)}),
    ((300, 280, 20), {"seed": 5}, [300, 280, 20, 5, "--height-range=0,800"], "m.tif", {"height_range": (0, 800)}),
    ((300, 280, 20), {"seed": 5}, [300, 280, 20, 5, "--format", "tiff16", "--height-range=0,800"], "m.tif",
     {"format": "tiff16", "height_range": (0, 800)}),
    ((90, 70, 20), {"seed": 5}, [90, 70, 20, 5, "--height-range=0,100"], "m.exr", {"height_range": (0, 100)}),
    ((120, 90, 100), {"seed": 7, "viscosity": 10, "edge": "island"},
     [120, 90, 100, 7, -500, 500, 10, "--edge", "island", "--header", "--metadata"], "m.r16",
     {"header": True, "metadata": True}),
    ((150, 110, 120), {"seed": 7, "edge": "free"}, [150, 110, 120, 7, "--edge", "free"], "m.r16", {}),
    ((257, 257, None), {"seed": 2, "viscosity": 10, "feature_size": 12},
     [257, 257, "--feature-size", 12, "--seed", 2, "--viscosity", 10], "m.r16", {}),
    ((200, 150, 20), {"seed": 5},
     [200, 150, 20, 5, "--epsg", 32633, "--cell-size", 30, "--origin=500000,4100000", "--height-range=0,900"],
     "m.tif", {"epsg": 32633, "cell_size": 30, "origin": (500000, 4100000), "height_range": (0, 900)}),
    ((129, 97, 100), {"seed": 7, "viscosity": 10, "erode": {"steps": 20}},
     [129, 97, 100, 7, -500, 500, 10, "--erode", 20], "m.r16", {}),
    ((120, 90, 100), {"seed": 7, "viscosity": 10, "edge": "island", "erode": {"steps": 20}},
     [120, 90, 100, 7, -500, 500, 10, "--edge", "island", "--erode", 20], "m.r16", {}),
    ((129, 97, 100), {"seed": 7, "viscosity": 10, "erode": {"steps": 20, "routing": "d8"}},
     [129, 97, 100, 7, -500, 500, 10, "--erode", 20, "--routing", "d8"], "m.r16", {}),
    ((128, 96, 100), {"seed": 7, "viscosity": 10, "edge": "wrap",
                      "erode": {"steps": 20, "relief": (0, 600), "cell_size": 30, "uplift": 1e-3}},
     [128, 96, 100, 7, -500, 500, 10, "--wrap", "--erode", 20, "--height-range=0,600", "--cell-size", 30,
      "--uplift", 0.001], "m.r32", {"height_range": (0, 600)}),
    ((200, 150, 20), {"seed": 5}, [200, 150, 20, 5, "--epsg", 4326, "--cell-size", 0.001, "--origin=10.5,45.25"],
     "m.png", {"epsg": 4326, "cell_size": 0.001, "origin": (10.5, 45.25)}),
]


@pytest.mark.parametrize("size, keywords, line, name, options", SAME_BYTES)
def test_gives_morvane_gens_bytes(tmp_path, size, keywords, line, name, options):
    (tmp_path / "gen").mkdir()
    (tmp_path / "py").mkdir()
    expected = gen(tmp_path / "gen" / name, *line)
    keywords = dict(keywords)
    erosion = keywords.pop("erode", None)
    heights = morvane.generate(*size, **keywords)
    if erosion:
        heights = morvane.erode(heights, **erosion)
    morvane.write(tmp_path / "py" / name, heights, **options)
    assert (tmp_path / "py" / name).read_bytes() == expected
    made = sorted(p.name for p in (tmp_path / "gen").iterdir())
    assert sorted(p.name for p in (tmp_path / "py").iterdir()) == made
    for sidecar in made:
        assert (tmp_path / "py" / sidecar).read_bytes() == (tmp_path / "gen" / sidecar).read_bytes(), sidecar


def test_normalised_heights_write_the_same_file(tmp_path):
    heights = morvane.generate(90, 70, 40, seed=3)
    morvane.write(tmp_path / "a.r16", heights)
    morvane.write(tmp_path / "b.r16", morvane.normalise(heights))
    morvane.write(tmp_path / "c.r16", heights[:, ::1].copy())  # an array of one's own
    assert (tmp_path / "a.r16").read_bytes() == (tmp_path / "b.r16").read_bytes()
    assert (tmp_path / "a.r16").read_bytes() == (tmp_path / "c.r16").read_bytes()
    # Not contiguous: read as the contiguous copy would be.
    morvane.write(tmp_path / "d.r16", heights[:, ::2])
    morvane.write(tmp_path / "e.r16", numpy.ascontiguousarray(heights[:, ::2]))
    assert (tmp_path / "d.r16").read_bytes() == (tmp_path / "e.r16").read_bytes()


@pytest.mark.parametrize("edge", ["pinned", "free", "island", "wrap"])
def test_the_same_heights_on_every_thread_count(edge):
    one = morvane.generate(301, 203, 150, seed=11, viscosity=10, edge=edge, threads=1)
    assert one.shape == (203, 301) and one.dtype == numpy.float32
    for threads in (2, 5, 16):
        other = morvane.generate(301, 203, 150, seed=11, viscosity=10, edge=edge, threads=threads)
        assert other.tobytes() == one.tobytes(), threads


def test_the_array_owns_the_librarys_grid():
    heights = morvane.generate(64, 32, 10, seed=1)
    assert isinstance(heights.base, morvane.HeightGrid)
    assert (heights.base.width, heights.base.height) == (64, 32)
    assert not heights.flags.owndata and heights.flags.c_contiguous and heights.flags.writeable
    # The samples stay where the grid has them, however the array is used.
    address = heights.__array_interface__["data"][0]
    heights[0, 0] += 1.0
    assert heights.__array_interface__["data"][0] == address
    assert morvane.normalise(numpy.zeros((0, 5), numpy.float32)).shape == (0, 5)


def test_the_solve_releases_the_gil():
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    started = time.monotonic()
    morvane.generate(1025, 1025, 3000, seed=1, threads=2)
    elapsed = time.monotonic() - started
    stop.set()
    counter.join()
    # A thread held off by the GIL would tick a few times at most.
    assert len(ticks) > min(20, elapsed * 200), (len(ticks), elapsed)


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def interrupt_soon(sent):
    """Sends this process SIGINT in half a second, noting when in `sent`."""
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.5, interrupt)
    timer.start()
    return timer


def test_ctrl_c_stops_a_long_solve_and_frees_it():
    before = resident_bytes()
    sent = []
    timer = interrupt_soon(sent)
    with pytest.raises(KeyboardInterrupt):
        # Minutes of work: 4096^2 nodes x 100000 passes.
        morvane.generate(4096, 4096, 100000, seed=1, threads=2)
    stopped = time.monotonic()
    timer.join()
    assert stopped - sent[0] < 0.5
    # Two grids of 64 MiB were held; they are freed (AddressSanitizer keeps
    # freed memory in quarantine, out of the process's reach but resident).
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert resident_bytes() - before < 32 << 20


def test_ctrl_c_stops_a_solve_while_another_thread_solves():
    # Another thread's long solve holds the workers; this thread's solve
    # goes on beside it and stops at Ctrl-C, not when the other ends.
    other_stop = threading.Event()

    def stop_when_told(fraction):
        if other_stop.is_set():
            raise RuntimeError("stopped")

    def other():
        try:
            morvane.generate(1024, 1024, 400000, seed=2, threads=2, progress=stop_when_told)
        except RuntimeError:
            pass

    background = threading.Thread(target=other)
    background.start()
    time.sleep(0.3)  # the other solve under way
    sent = []
    timer = interrupt_soon(sent)
    try:
        with pytest.raises(KeyboardInterrupt):
            morvane.generate(1024, 1024, 400000, seed=1, threads=2)
        stopped = time.monotonic()
    finally:
        other_stop.set()
        timer.join()
        background.join()
    assert stopped - sent[0] < 0.5


def test_ctrl_c_stops_a_long_erosion():
    heights = morvane.generate(257, 257, 100, seed=1, viscosity=10)
    sent = []
    timer = interrupt_soon(sent)
    with pytest.raises(KeyboardInterrupt):
        morvane.erode(heights, 1000000, threads=2)  # hours of steps
    stopped = time.monotonic()
    timer.join()
    assert stopped - sent[0] < 0.5


def test_morvane_gen_tells_its_progress_as_json_and_on_its_bar_names_the_octave_and_step(tmp_path):
    import pty

    arguments = [str(tmp_path / "m.r16"), "257", "257", "--feature-size", "32", "--octaves", "3", "--erode", "4"]
    told = subprocess.run([GEN, "--progress", "json", *arguments], capture_output=True, text=True, check=True).stderr
    lines = [json.loads(line) for line in told.splitlines()]  # every line JSON
    solved = [line for line in lines if line["stage"] == "solving" and line.get("finished")]
    assert [(line["part"], line["index"], line["count"]) for line in solved] == [("octave", k, 3) for k in (1, 2, 3)]
    steps = [line for line in lines if line["stage"] == "eroding"]
    assert all(line["unit"] == "step" and line["total"] == 4 for line in steps)
    assert [line["done"] for line in steps] == [0, 1, 2, 3, 4] and steps[-1]["finished"]
    for stage in {line["stage"] for line in lines}:
        fractions = [line["fraction"] for line in lines if line["stage"] == stage and "index" not in line]
        assert fractions == sorted(fractions), stage
    # On a terminal the bar names them.
    leader, follower = pty.openpty()
    run = subprocess.Popen([GEN, *arguments], stderr=follower, stdout=subprocess.DEVNULL)
    os.close(follower)
    drawn = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        drawn += chunk
    os.close(leader)
    assert run.wait() == 0
    assert b"solving, octave 2 of 3 [" in drawn and b"eroding, step 4 of 4 [" in drawn


def test_progress_is_told_and_an_exception_in_it_stops_the_solve():
    told = []
    morvane.generate(513, 513, 4000, seed=1, threads=2, progress=told.append)
    assert told[-1] == 1.0 and told == sorted(told)

    def fail(fraction):
        raise RuntimeError("enough at %.2f" % fraction)

    started = time.monotonic()
    with pytest.raises(RuntimeError, match="enough"):
        morvane.generate(4096, 4096, 100000, seed=1, threads=2, progress=fail)
    assert time.monotonic() - started < 2.0


@pytest.fixture
def heights():
    return morvane.generate(40, 30, 10, seed=1)


# (call, exception, words the message holds); `heights` stands for a map.
ERRORS = [
    # A wrong type in one line, naming the parameter and what it takes.
    (lambda h, d: morvane.generate("5", 5, 5), TypeError, "generate() width must be a whole number (int), not '5' (str)"),
    (lambda h, d: morvane.generate(5, 5, 5.5), TypeError, "generate() passes must be a whole number (int), not 5.5 (float)"),
    (lambda h, d: morvane.generate(5, 5, 5, wave_speed="fast"), TypeError,
     "generate() wave_speed must be a number, not 'fast' (str)"),
    (lambda h, d: morvane.generate(5, 5, 5, wave_sped=3), TypeError,
     "generate() has no parameter wave_sped; did you mean wave_speed?"),
    (lambda h, d: morvane.erode(h, 5, relief=(0,)), TypeError,
     "erode() relief must be a pair of numbers, (low, high), not (0,) (tuple)"),
    (lambda h, d: morvane.write(d / "m.r16", h, header="yes"), TypeError,
     "write() header must be True or False, not 'yes' (str)"),
    # A map that blew up is refused, as morvane-gen refuses it.
    (lambda h, d: morvane.generate(65, 65, 500, wave_speed=300), ValueError,
     "3969 of 4225 nodes of the map are not finite: the run blew up (wave_speed x timestep / node_distance is "
     "0.9900, above the stability bound 1/sqrt(2) = 0.7071); allow_unstable=True returns it anyway"),
    # No steps of erosion are refused, as --erode 0 is.
    (lambda h, d: morvane.erode(h, 0), ValueError, "steps needs a number of steps from 1 to 1000000, not '0'"),
    (lambda h, d: morvane.generate(-1, 5, 5), ValueError, "width must be at least 1, not '-1'"),
    (lambda h, d: morvane.generate(0, 513, 10), ValueError, "width must be at least 1, not '0'"),
    (lambda h, d: morvane.generate(5, 2**31, 5), ValueError, "height must be at most 2147483647"),
    (lambda h, d: morvane.generate(5, 5, -1), ValueError, "passes must be at least 0"),
    (lambda h, d: morvane.generate(5, 5), ValueError, "give passes, or feature_size"),
    (lambda h, d: morvane.generate(5, 5, 5, feature_size=8), ValueError, "both set the passes"),
    (lambda h, d: morvane.generate(100, 100, feature_size=3), ValueError, "feature_size takes 8"),
        (lambda h, d: morvane.generate(5, 5, 5, seed=2**90), ValueError, "seed must be a whole number of at most 64 bits"),
    (lambda h, d: morvane.generate(5, 5, 5, min=float("nan")), ValueError, "min must be a number that a 32-bit float holds"),
    (lambda h, d: morvane.generate(5, 5, 5, viscosity=1e40), ValueError, "viscosity must be a number that a 32-bit float holds"),
    (lambda h, d: morvane.generate(5, 5, 5, edge="round"), ValueError, "edge does not know 'round' (use pinned, free, island or wrap)"),
    (lambda h, d: morvane.generate(5, 5, 5, threads=0), ValueError, "threads needs a whole number from 1 to 4096, not '0'"),
    (lambda h, d: morvane.generate(5, 5, 5, progress=3), TypeError, "progress must be a callable"),
    (lambda h, d: morvane.generate(2**30, 2**30, 1), MemoryError, "is too large"),
    (lambda h, d: morvane.write(d / "m.r16", [[1.0]]), TypeError, "heights must be a numpy array, not list"),
    (lambda h, d: morvane.write(d / "m.r16", h.astype(numpy.float64)), TypeError, "float32, not float64"),
    (lambda h, d: morvane.write(d / "m.r16", h[None]), ValueError, "two dimensions"),
    (lambda h, d: morvane.write(d / "m.r16", numpy.full((4, 4), numpy.nan, numpy.float32)), ValueError,
     "16 values that are not finite"),
    (lambda h, d: morvane.write(d / "m.xyz", h), ValueError, "cannot tell the format"),
    (lambda h, d: morvane.write(d / "m.r16", h, "png16"), ValueError, "does not fit"),
    (lambda h, d: morvane.write(d / "m.r16", h, "tiff"), ValueError, "format does not know 'tiff' (use raw8, r16"),
    (lambda h, d: morvane.write(d / "m.png", h, header=True), ValueError, "header applies to raw8"),
    (lambda h, d: morvane.write(d / "m.r16", h, epsg=32633), ValueError, "carries a place"),
    (lambda h, d: morvane.write(d / "m.tif", h, epsg=30000), ValueError, "EPSG has no CRS 30000"),
    (lambda h, d: morvane.write(d / "m.tif", h, epsg=4326), ValueError, "give cell_size"),
    (lambda h, d: morvane.write(d / "m.tif", h, height_range=(5, 5)), ValueError, "LOW below HIGH, not '(5.0, 5.0)'"),
    (lambda h, d: morvane.write(d / "m.r16", h, height_range=(0, 100)), ValueError, "no output of this run carries them"),
    (lambda h, d: morvane.erode(h, 3, timestep=-1), ValueError, "timestep needs a number of years above 0, not '-1.0'"),
    (lambda h, d: morvane.erode(h, 2000000), ValueError, "steps needs a number of steps from 1 to 1000000"),
    (lambda h, d: morvane.write(d / "m.r16", h * 2, metadata=True), ValueError, "as generate returned them"),
    (lambda h, d: morvane.write(str(d / "important") + "\0.r16", h), ValueError, "path holds a NUL character"),
    (lambda h, d: morvane.erode(numpy.full((4, 4), numpy.nan, numpy.float32), 3), ValueError,
     "16 values that are not finite"),
    (lambda h, d: morvane.write(d / "m.png", numpy.zeros((0, 4), numpy.float32)), ValueError,
     "the height of heights must be at least 1, not '0'"),
    (lambda h, d: morvane.preview(numpy.zeros((3, 0), numpy.float32)), ValueError, "heights is empty"),
]


@pytest.mark.parametrize("call, exception, words", ERRORS)
def test_every_mistake_is_a_python_exception(tmp_path, heights, call, exception, words):
    with pytest.raises(exception) as raised:
        call(heights, tmp_path)
    assert words in str(raised.value)
    assert list(tmp_path.iterdir()) == []


def test_a_map_that_blew_up_is_returned_when_allowed():
    heights = morvane.generate(65, 65, 500, wave_speed=300, allow_unstable=True)
    assert (~numpy.isfinite(heights)).sum() == 3969


def test_octaves_are_morvane_gens(tmp_path):
    heights = morvane.generate(257, 257, seed=3, viscosity=10, feature_size=32, octaves=5, roughness=0.6, warp=6)
    morvane.write(tmp_path / "p.r16", heights)
    subprocess.run([GEN, "-q", str(tmp_path / "g.r16"), "257", "257", "--seed", "3", "--viscosity", "10",
                    "--feature-size", "32", "--octaves", "5", "--roughness", "0.6", "--warp", "6"], check=True)
    assert (tmp_path / "p.r16").read_bytes() == (tmp_path / "g.r16").read_bytes()
    grained = morvane.generate(129, 129, seed=3, feature_size=16, grain=(40, 0.7))
    morvane.write(tmp_path / "p.r16", grained)
    subprocess.run([GEN, "-q", str(tmp_path / "g.r16"), "129", "129", "--seed", "3", "--feature-size", "16",
                    "--grain", "40,0.7"], check=True)
    assert (tmp_path / "p.r16").read_bytes() == (tmp_path / "g.r16").read_bytes()
    plain = morvane.generate(65, 65, seed=3, viscosity=10, feature_size=8)
    assert plain.tobytes() == morvane.generate(65, 65, seed=3, viscosity=10, feature_size=8, octaves=1).tobytes()


@pytest.mark.parametrize("edge", ["pinned", "wrap", "free"])
def test_the_fine_texture_of_octaves_bears_no_mark_of_the_grid(edge):
    # The finest octaves' features span 2 and 4 nodes, where the four
    # neighbours alone damp the diagonals faster than the axes: a 4-fold
    # harmonic of 0.2 to 0.4 and 1.6 times the power along the axes.
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
    import terrain_stats
    for seed in (1, 2):
        heights = morvane.generate(513, 513, seed=seed, feature_size=64, octaves=6, edge=edge)
        fold4, axes_over_diagonals = terrain_stats.grid_texture(heights.astype(numpy.float64))
        assert fold4 <= 0.06 and 0.8 <= axes_over_diagonals <= 1.25, (seed, fold4, axes_over_diagonals)


@pytest.mark.parametrize("grain, strongest", [(None, 0.05), ((30, 0.5), None), ((-60, 0.5), None), ((0, 0.5), None)])
def test_a_grain_draws_the_features_out_along_it(grain, strongest):
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
    import terrain_stats
    heights = morvane.generate(513, 513, seed=4, feature_size=64, octaves=6, grain=grain)
    elongation, direction = terrain_stats.elongation(heights.astype(numpy.float64))
    if grain is None:
        assert elongation <= strongest
    else:
        # A middle strength: real land's grain (0.07 to 0.22), along the angle asked for.
        assert 0.1 <= elongation <= 0.25 and abs(direction - grain[0]) <= 5, (elongation, direction)


def test_file_errors_are_oserrors_and_keep_the_old_file(tmp_path, heights):
    with pytest.raises(OSError) as raised:
        morvane.write(tmp_path / "no" / "m.r16", heights)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(tmp_path / "no" / "m.r16")
    old = tmp_path / "old.r16"
    old.write_bytes(b"old")
    os.chmod(tmp_path, 0o500)
    try:
        if os.access(tmp_path, os.W_OK):
            pytest.skip("this user writes into any directory (root)")
        with pytest.raises(OSError) as raised:
            morvane.write(old, heights, header=True)
    finally:
        os.chmod(tmp_path, 0o700)
    assert old.read_bytes() == b"old"


def test_paths_are_str_bytes_or_pathlike(tmp_path, heights):
    morvane.write(os.fsencode(str(tmp_path / "b.r16")), heights)
    morvane.write(str(tmp_path / "s.r16"), heights)
    morvane.write(tmp_path / "p.r16", heights)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["b.r16", "p.r16", "s.r16"]


def test_the_metadata_records_the_run(tmp_path):
    heights = morvane.generate(33, 33, 20, seed=5, edge="free")
    morvane.write(tmp_path / "m.r16", heights, metadata=True)
    j = json.loads((tmp_path / "m.r16.json").read_text())
    assert j["edge"] == "free" and j["parameters"]["seed"] == 5 and j["parameters"]["iterations"] == 20


def test_preview_and_formats():
    picture = morvane.preview(morvane.generate(2000, 500, 20, seed=1))
    assert picture.dtype == numpy.uint8 and picture.shape == (256, 1024, 3)
    names = [f["name"] for f in morvane.formats()]
    assert names == ["raw8", "r16", "png8", "png16", "pgm16", "r32", "tiff32", "tiff16", "exr"]
    assert ".tif" in morvane.formats()[6]["extensions"]


def defaults(arguments):
    """The defaults of a parameter list as Python writes one: {name: value}."""
    tree = ast.parse("def f(%s): pass" % arguments)
    found = {}
    a = tree.body[0].args
    positional = a.posonlyargs + a.args
    for arg, value in zip(positional[len(positional) - len(a.defaults):], a.defaults):
        found[arg.arg] = ast.literal_eval(value)
    for arg, value in zip(a.kwonlyargs, a.kw_defaults):
        if value is not None:
            found[arg.arg] = ast.literal_eval(value)
    return found


def module_defaults(function):
    first = function.__doc__.splitlines()[0]
    return defaults(first[first.index("(") + 1:first.rindex(") ->")])


def test_the_stubs_and_the_guide_give_the_modules_defaults():
    # The module's defaults are the programs' own; the build writes them
    # into the stubs, and docs/python.md writes them again: both must agree.
    here = os.path.dirname(__file__)
    stubs = ast.parse(open(os.path.join(os.path.dirname(morvane.__file__), "__init__.pyi")).read())
    guide = open(os.path.join(here, "..", "..", "docs", "python.md")).read()
    shown = {m.group(1): m.group(2) for m in re.finditer(r"- `(\w+)\((.*?)\)`", guide, re.S)}
    for node in stubs.body:
        if not isinstance(node, ast.FunctionDef) or node.name == "formats":
            continue
        function = getattr(morvane, node.name)
        source = ast.unparse(node.args)
        assert defaults(source) == module_defaults(function), node.name
        if node.name in shown:
            written = defaults(shown[node.name])
            assert written == {k: v for k, v in module_defaults(function).items() if k in written}, node.name
    assert morvane.generate.__doc__.startswith("generate(")
    assert morvane.generate(5, 5, 3, timestep=0.033).tobytes() == morvane.generate(5, 5, 3).tobytes()


def test_the_schemas_python_keywords_are_the_modules():
    # Each option's Python keyword, from the option schema, is a parameter
    # of the module's functions, which name it so in their messages.
    taken = set()
    for function in (morvane.generate, morvane.write, morvane.erode):
        first = function.__doc__.splitlines()[0]
        taken |= set(re.findall(r"(\w+): ", first))
    for row in morvane.options():
        if row["python"] is not None and " " not in row["python"]:
            assert row["python"] in taken, row["name"]
    # The erosion's numbers start, on every front end, at the library's
    # defaults for each routing.
    erodibility = next(row for row in morvane.options() if row["name"] == "--erodibility")
    assert erodibility["number_defaults"] == {"mfd": 5e-5, "d8": 2e-5}


def test_help_shows_the_signature():
    assert "generate(width: int, height: int, passes: Optional[int] = None, *" in morvane.generate.__doc__


def test_the_version_is_the_programs(tmp_path):
    printed = subprocess.run([GEN, "--version"], check=True, capture_output=True, text=True).stdout
    assert printed == f"morvane-gen {morvane.__version__}\n"
    morvane.write(tmp_path / "m.r16", morvane.generate(9, 9, 2), metadata=True)
    assert json.loads((tmp_path / "m.r16.json").read_text())["version"] == morvane.__version__


def test_the_guides_examples_run(tmp_path, monkeypatch):
    guide = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")
    text = open(guide).read()
    blocks = [b.split("```", 1)[0] for b in text.split("```python\n")[1:]]
    assert len(blocks) >= 2
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        exec(compile(block, guide, "exec"), {})
    assert (tmp_path / "terrain.tif").exists()
