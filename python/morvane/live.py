"""morvane-live: shape a map in the browser, see it in 2D and 3D, take away
the command line that makes it.

The server is Python's standard library on the morvane module. Every map it
shows or hands out is made by morvane-gen itself, run on the command line
the page shows (an argument vector, never a shell), in a directory of its
own that is removed when the run ends, however it ends: so a download is
byte for byte what the command line writes, and morvane-gen's own checks
(the only ones) refuse what it cannot make, in its words.

Which controls the page shows, and what it shows of each (its label, unit,
start, help and default), come from morvane-gen's option schema, and the
numbers it takes from the ranges the run checks (morvane.options,
morvane.number_range).

A server's faults are handled as a server's: it listens on loopback unless
told otherwise (--bind); it answers only requests whose Host is its own and
whose Origin, when there is one, is its own page, so that a page elsewhere
cannot drive it (nor reach it through a name that resolves to loopback); it
refuses maps above LARGEST_SIDE nodes a side; it serves only the files of
its page's folder. It holds nothing that grows: a refusal is kept in a ring
of the last few (and told on standard error with MORVANE_LIVE_LOG set); a
connection that says nothing for IDLE_SECONDS is closed, and beyond
MOST_CONNECTIONS at once a new one is answered 503; a run ends when its
client goes, when a newer run replaces it, and when the server is stopped
(SIGTERM, SIGHUP or SIGINT), with its process group and its directory. A
request that changes anything is JSON from the page's own origin.
"""

from __future__ import annotations

import argparse
import base64
import collections
import http.server
import json
import os
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import webbrowser
from pathlib import Path
from typing import Any, Optional

import numpy

import morvane

# The largest map the page makes, nodes a side: a 4097² map solves in a
# second or two, and its preview and 3D view still fit a page.
LARGEST_SIDE = 4097
# The sides the size control offers: 2^n + 1 (Unity, Godot, most tools)
# and the sizes Unreal Engine imports whole (1009, 2017, 4033).
SIDES = [129, 257, 513, 1009, 1025, 2017, 2049, 4033, 4097]
# The 3D view's grid: at most this many vertices a side.
MESH_SIDE = 257
# What a request body may hold.
LARGEST_REQUEST = 1 << 16
# A connection that sends nothing for this long is closed; the page's own
# requests arrive whole at once.
IDLE_SECONDS = 10.0
# Connections served at once; one more is answered 503 and closed, so that
# connections left open cannot use up the process's files.
MOST_CONNECTIONS = 64
# The refusals kept for the server's owner (and its tests).
KEPT_REFUSALS = 16
# The longest a map for the page may take: a longer one is stopped, and the
# page is told to make it with morvane-gen.
LONGEST_RENDER_SECONDS = 300.0

PAGE_ROOT = Path(__file__).resolve().with_name("live_page")
PAGE_FILES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/live.js": ("live.js", "text/javascript; charset=utf-8"),
    "/live.css": ("live.css", "text/css; charset=utf-8"),
}

# The side of the square map the page starts with, and the format its
# download and command line start with (the page is told both).
PAGE_SIDE = 513
DEFAULT_FORMAT = "png16"
# What the page does with each type of option the schema knows.
CONTROL_KINDS = {"whole": "number", "number": "number", "pair": "pair", "seed": "seed", "choice": "choice"}


def page_controls() -> list[dict[str, Any]]:
    """The page's controls, in the option schema's order after the size:
    the option each sets, its label, unit and start, all from the schema
    (morvane.options()); the page adds the size, WIDTH and HEIGHT at once."""
    controls: list[dict[str, Any]] = [
        {"option": "size", "label": "size", "unit": "nodes a side", "kind": "side", "start": PAGE_SIDE}]
    for row in morvane.options():
        if row["control"] is None:
            continue
        control = {"option": row["name"], "label": row["control"], "unit": row["unit"],
                   "kind": CONTROL_KINDS[row["type"]]}
        if row["start"] is not None:
            start = row["start"]
            control["start"] = start if control["kind"] == "choice" else int(start) if row["type"] in (
                "whole", "seed") else float(start)
        if row["needs_erosion"]:
            control["erosion"] = True
        controls.append(control)
    return controls


CONTROLS: list[dict[str, Any]] = page_controls()


class Refusal(Exception):
    """A request the server will not carry out: its status and a message."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status
        self.message = message


def describe_controls(side: int, feature_size: Optional[float] = None) -> dict[str, Any]:
    """The controls with what the table and the run's checks say of them,
    for a map of `side` nodes a side whose features span `feature_size`
    nodes: the octaves no finer than the run takes, and the warp's slider
    up to half the feature size (beyond that a warp smears the relief into
    streaks; a number typed may go on to the side)."""
    table = {row["name"]: row for row in morvane.options()}
    controls = []
    for control in CONTROLS:
        c = dict(control)
        row = table.get(c["option"])
        if row is not None:
            c["help"] = row["help"]
            c["default"] = row["default"]
            c["config_key"] = row["config_key"]  # where a --config JSON holds it, for a pasted one
            if c["kind"] == "choice":
                c["choices"] = row["value"].split("|")
            if c["kind"] == "number" and row.get("number_defaults"):
                # Each routing's default: the page follows the routing chosen.
                c["defaults"] = row["number_defaults"]
            if "start" not in c:
                # A number starts at its default (with the default routing).
                c["start"] = row["number_defaults"]["mfd"] if c["kind"] == "number" else row["default"]
        elif c["kind"] == "side":
            c["help"] = "the map's width and height, WIDTH and HEIGHT"
            c["choices"] = SIDES
        if c["kind"] == "number":
            # The erosion's steps start at 0 on the page, for none: the run
            # takes 1 and more.
            c["range"] = morvane.number_range(c["option"], side, side)
            if feature_size is not None and c["range"] is not None:
                if c["option"] == "--octaves":
                    c["range"]["highest"] = min(c["range"]["highest"], morvane.most_octaves(feature_size))
                elif c["option"] == "--warp":
                    c["range"]["slider_highest"] = min(c["range"]["highest"], feature_size / 2.0)
            for end in ("lowest", "highest"):
                if c["range"] is not None and abs(c["range"][end]) == float("inf"):
                    c["range"][end] = None  # no end: JSON has no infinity
        controls.append(c)
    # The options that take no value, so that a pasted command line's other
    # options are passed over with theirs.
    flags = [row["name"] for row in table.values() if row["type"] in ("flag", "action")]
    return {"controls": controls, "largest_side": LARGEST_SIDE, "side": side, "formats": morvane.formats(),
            "default_format": DEFAULT_FORMAT, "flags": flags}


def number_text(value: Any, whole: bool) -> str:
    """A number of the page's as morvane-gen reads it. A whole number stays
    whole, however large (a seed of 9007199254740993 is not a float's
    ...992), and may come as its digits (the page's seed box sends them so,
    as JavaScript's numbers are doubles)."""
    if whole and isinstance(value, str) and re.fullmatch(r"[+-]?[0-9]{1,40}", value):
        return str(int(value))
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise Refusal(400, "a setting is not a number: %r" % (value,)[:200])
    if isinstance(value, int):
        if len(str(abs(value))) > 40:
            raise Refusal(400, "a setting is too long a number")
        return str(value)
    v = float(value)
    if v != v or v in (float("inf"), float("-inf")):
        raise Refusal(400, "a setting is not a finite number: %r" % (value,))
    if whole or (v.is_integer() and abs(v) < 1e15):
        if not v.is_integer():
            raise Refusal(400, "a setting needs a whole number: %r" % (value,))
        return str(int(v))
    return repr(v)


def map_arguments(settings: Any) -> list[str]:
    """The arguments after OUTPUT of the map the settings describe, or a
    Refusal. Only the page's options are taken; morvane-gen checks the
    numbers."""
    if not isinstance(settings, dict):
        raise Refusal(400, "the settings are not an object")
    known = {c["option"]: c for c in CONTROLS}
    for key in settings:
        if key not in known:
            raise Refusal(400, "the page has no setting %r" % (key,))
    side_value = settings.get("size", PAGE_SIDE)
    if isinstance(side_value, bool) or not isinstance(side_value, int) or not 3 <= side_value <= LARGEST_SIDE:
        raise Refusal(400, "morvane-live makes maps of 3 to %d nodes a side, not %r" % (LARGEST_SIDE, side_value))
    side = str(side_value)
    arguments = [side, side]
    eroding = False
    # A value the option takes by default is left out, so that the command
    # line says what the map has of its own.
    table = {row["name"]: row for row in morvane.options()}

    routing = settings.get("--routing") if settings.get("--routing") in ("mfd", "d8") else "mfd"

    def by_default(option: str, value: Any) -> bool:
        fallback = table[option]["default"] if option in table else None
        if option in table and table[option].get("number_defaults"):
            fallback = table[option]["number_defaults"].get(routing, fallback)
        if fallback is None:
            return False
        if isinstance(value, str):
            return value == fallback
        try:
            return float(fallback) == float(value)
        except (TypeError, ValueError):
            return False

    for control in CONTROLS:
        option = control["option"]
        if option == "size" or option not in settings or settings[option] is None:
            continue
        value = settings[option]
        kind = control["kind"]
        if kind in ("number", "choice") and option != "--erode" and by_default(option, value):
            continue
        if kind == "choice":
            choices = table[option]["value"].split("|")
            if value not in choices:
                raise Refusal(400, "%s takes %s, not %r" % (option, " or ".join(choices), value))
            arguments += [option, value]
        elif kind == "pair":
            if not isinstance(value, list) or len(value) != 2:
                raise Refusal(400, "%s takes two numbers" % option)
            arguments.append("%s=%s,%s" % (option, number_text(value[0], False), number_text(value[1], False)))
        elif option == "--erode":
            steps = number_text(value, True)
            if steps != "0":
                arguments += [option, steps]
                eroding = True
        else:
            if control.get("erosion") and not eroding:
                continue  # the erosion's parameters only shape an erosion
            arguments += [option, number_text(value, kind == "seed")]
    return arguments


def format_row(name: Any) -> dict[str, Any]:
    for row in morvane.formats():
        if row["name"] == name:
            return row
    raise Refusal(400, "morvane-gen writes no format %r" % (name,))


def output_name(fmt: dict[str, Any]) -> tuple[str, list[str]]:
    """The file name the command line writes for a format, and the
    --format it needs when its extension names another one."""
    kin = [row for row in morvane.formats() if row["family"] == fmt["family"] and row["extensions"]]
    extension = (fmt["extensions"] or kin[0]["extensions"])[0]
    named = [row for row in morvane.formats() if extension in row["extensions"]]
    needs = [] if named and named[0]["name"] == fmt["name"] else ["--format", fmt["name"]]
    return "terrain" + extension, needs


def shown_command(settings: Any, fmt_name: Any) -> tuple[str, list[str]]:
    """The command line the page shows, as text and as its words after the
    program's name."""
    name, needs = output_name(format_row(fmt_name))
    words = [name] + map_arguments(settings) + needs
    return "morvane-gen " + shlex.join(words), words




class Runner:
    """Runs morvane-gen, one run at a time: a newer run stops the older one.
    Each runs in a directory of its own, removed when it ends."""

    def __init__(self, generator: str) -> None:
        self.generator = generator
        self.lock = threading.Lock()
        self.process: Optional[subprocess.Popen] = None
        self.directory: Optional[str] = None
        self.closed = False
        self.too_long = False  # the run under way was stopped for taking too long
        self.number = 0
        self.stage = ""
        self.percent = 0

    def progress(self) -> dict[str, Any]:
        with self.lock:
            return {"run": self.number, "stage": self.stage, "percent": self.percent,
                    "running": self.process is not None}

    def cancel(self) -> None:
        with self.lock:
            process = self.process
        if process is not None:
            stop(process)

    def close(self) -> None:
        """The server stops: no run starts any more, the running one is
        stopped and its directory removed here (its thread may not live to
        remove it)."""
        with self.lock:
            self.closed = True
            process, directory = self.process, self.directory
        if process is not None:
            stop(process)
        if directory is not None:
            shutil.rmtree(directory, ignore_errors=True)

    def run(self, words: list[str], wanted: list[str], gone: Any = None) -> dict[str, bytes]:
        """Runs morvane-gen with `words` in a new directory and returns the
        files named in `wanted` that it wrote; a Refusal with its message
        when it fails, 409 when a newer run stopped it. `gone()`, asked
        while it runs, tells that its client has left: the run is stopped."""
        with tempfile.TemporaryDirectory(prefix="morvane-live-", ignore_cleanup_errors=True) as directory:
            with self.lock:
                if self.closed:
                    raise Refusal(503, "the server is stopping")
                if self.process is not None:
                    stop(self.process)
                self.number += 1
                mine = self.number
                self.stage, self.percent = "starting", 0
                # The progress as data, a JSON object a line on standard error.
                process = subprocess.Popen([self.generator, "--progress", "json"] + words, cwd=directory,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, close_fds=True, start_new_session=True)
                self.process = process
                self.directory = directory
            self.too_long = False
            said = self.follow(process, mine, gone)
            status = process.wait()
            with self.lock:
                if self.process is process:
                    self.process = None
                    self.directory = None
                stopped = self.number != mine or self.closed
            if self.too_long and not stopped:
                raise Refusal(413, "this map takes longer than the page waits (%d s): make it with morvane-gen, "
                                   "on the command line the page shows" % LONGEST_RENDER_SECONDS)
            if stopped or status < 0:
                raise Refusal(409, "a newer map was asked for")
            if status != 0:
                raise Refusal(400, said or "morvane-gen failed (exit %d)" % status)
            return {name: (Path(directory) / name).read_bytes() for name in wanted
                    if (Path(directory) / name).exists()}

    def follow(self, process: subprocess.Popen, mine: int, gone: Any) -> str:
        """Reads the run's standard error to its end: its progress (--progress
        json), and the first line it said that is not progress (an error's: a
        usage error's hint to --help follows it). Stops the run when
        `gone()` says its client has left."""
        stream = process.stderr
        assert stream is not None
        said = ""
        pending = b""
        deadline = time.monotonic() + LONGEST_RENDER_SECONDS
        with stream:
            while True:
                ready, _, _ = select.select([stream], [], [], 0.25)
                if not ready:
                    if gone is not None and gone():
                        stop(process)
                    elif time.monotonic() > deadline:
                        stop(process)
                        self.too_long = True
                    continue
                chunk = os.read(stream.fileno(), 65536)
                if not chunk:
                    break
                pieces = (pending + chunk).split(b"\n")
                pending = pieces.pop()
                for piece in pieces:
                    said = self.heard(piece.decode("utf-8", "replace").strip(), mine, said)
            said = self.heard(pending.decode("utf-8", "replace").strip(), mine, said)
        return said.removeprefix("morvane-gen: ").removeprefix("error: ")

    def heard(self, line: str, mine: int, said: str) -> str:
        """One line of the run's: its progress taken, or the first other
        line kept."""
        if line.startswith("{"):
            try:
                told = json.loads(line)
                stage = str(told["stage"])
                percent = int(float(told["fraction"]) * 100)
            except (ValueError, KeyError, TypeError):
                return said or line
            if told.get("part"):
                stage += ", %s %s of %s" % (told["part"], told.get("index"), told.get("count"))
            if told.get("unit") and not told.get("finished"):
                stage += ", %s %d of %d" % (told["unit"], min(int(told["done"]) + 1, int(told["total"])),
                                            int(told["total"]))
            with self.lock:
                if self.number == mine:
                    self.stage, self.percent = stage, percent
            return said
        return said or line


def stop(process: subprocess.Popen) -> None:
    """Asks a run to stop (it then removes its temporaries), and ends it if
    it does not within two seconds."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout=2)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def render(runner: Runner, settings: Any, gone: Any = None) -> dict[str, Any]:
    """A map for the page: its preview, a grid of its heights for the 3D
    view, its flow map when it erodes, and its command line."""
    arguments = map_arguments(settings)
    eroding = "--erode" in arguments
    words = ["map.r16"] + arguments + ["--preview", "preview.png"]
    # Heights in metres need a file that carries them: the header gives the
    # r16 its scale (without it an uneroded map with a height range was
    # refused, naming a file the user never chose).
    if any(word.startswith("--height-range") for word in arguments):
        words.append("--header")
    if eroding:
        words += ["--flow-map", "flow.png"]
    started = time.monotonic()
    files = runner.run(words, ["map.r16", "preview.png", "flow.png"], gone)
    side = int(arguments[0])
    heights = numpy.frombuffer(files["map.r16"], dtype="<u2").reshape(side, side)
    step = max(1, -(-(side - 1) // (MESH_SIDE - 1)))
    mesh = numpy.ascontiguousarray(heights[::step, ::step]).astype("<u2")
    result = {
        "seconds": round(time.monotonic() - started, 3),
        "side": side,
        "preview": "data:image/png;base64," + base64.b64encode(files["preview.png"]).decode("ascii"),
        "mesh": {"side": int(mesh.shape[0]), "heights": base64.b64encode(mesh.tobytes()).decode("ascii")},
        "flow": None,
    }
    if "flow.png" in files:
        result["flow"] = "data:image/png;base64," + base64.b64encode(files["flow.png"]).decode("ascii")
    return result


def make_file(runner: Runner, settings: Any, fmt_name: Any, metadata: bool, gone: Any = None) -> tuple[str, bytes]:
    """The file the shown command line writes (or its --metadata record,
    the --config JSON), made by that command line."""
    _, words = shown_command(settings, fmt_name)
    wanted = words[0] + ".json" if metadata else words[0]
    files = runner.run(words + (["--metadata"] if metadata else []), [wanted], gone)
    if wanted not in files:
        raise Refusal(500, "morvane-gen wrote no %s" % wanted)
    return wanted, files[wanted]


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "morvane-live"
    runner: Runner
    own_hosts: set[str]
    wildcard_port: Optional[int] = None
    refusals: collections.deque  # the last KEPT_REFUSALS refused: (status, message)
    timeout = IDLE_SECONDS  # of every read and write on the connection

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002
        if os.environ.get("MORVANE_LIVE_LOG"):
            super().log_message(format, *args)

    def client_gone(self) -> bool:
        """Whether the client has closed its connection (it sends nothing
        more while it waits for its answer)."""
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    # --- the guards every request passes
    def guarded(self) -> bool:
        host = self.headers.get("Host", "")
        if not host_allowed(host, self.own_hosts, self.wildcard_port):
            self.refuse(403, "this server answers requests for its own address only, not %r" % host)
            return False
        origin = self.headers.get("Origin")
        if origin is not None and origin != "http://" + host:
            self.refuse(403, "requests from another page's origin (%r) are refused" % origin[:200])
            return False
        if self.command == "POST" and origin is None:
            # A browser names the origin of every POST; a form or a beacon
            # from elsewhere that did not must not change anything here.
            self.refuse(403, "a request that changes anything must come from the page (it has no Origin)")
            return False
        return True

    def refuse(self, status: int, message: str) -> None:
        message = message[:500]
        self.refusals.append((status, message))
        if os.environ.get("MORVANE_LIVE_LOG"):
            print("morvane-live: refused (%d): %s" % (status, message), file=sys.stderr, flush=True)
        self.send_json(status, {"error": message})

    def failed(self, error: BaseException) -> None:
        """A request the server could not handle: a 500 with what went wrong,
        never a dropped connection and a traceback."""
        self.refuse(500, "the server failed: %s" % (type(error).__name__,))

    def send_body(self, status: int, body: bytes, kind: str, extra: Optional[dict[str, str]] = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Content-Security-Policy", "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'")
        self.send_header("X-Frame-Options", "DENY")
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status: int, value: Any) -> None:
        self.send_body(status, json.dumps(value).encode("utf-8"), "application/json")

    def read_json(self) -> Any:
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            raise Refusal(400, "the request's length is not a number") from None
        if length < 0 or length > LARGEST_REQUEST:
            raise Refusal(413, "the request is larger than %d bytes" % LARGEST_REQUEST)
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
            raise Refusal(415, "the request is not JSON")
        try:
            return json.loads(self.rfile.read(length) or b"null")
        except ValueError as e:
            raise Refusal(400, "the request is not JSON: %s" % e) from None
        except RecursionError:
            raise Refusal(400, "the request nests too deep") from None

    # --- the methods
    def do_GET(self) -> None:  # noqa: N802
        if not self.guarded():
            return
        url = urllib.parse.urlsplit(self.path)
        try:
            if url.path == "/api/controls":
                query = urllib.parse.parse_qs(url.query)
                word = query.get("side", [str(PAGE_SIDE)])[0]
                side = int(word) if re.fullmatch(r"[0-9]{1,6}", word) else 0
                if not 3 <= side <= LARGEST_SIDE:
                    raise Refusal(400, "morvane-live makes maps of 3 to %d nodes a side" % LARGEST_SIDE)
                feature = query.get("feature_size", [None])[0]
                if feature is not None and not re.fullmatch(r"[0-9]{1,6}(\.[0-9]{1,6})?", feature):
                    raise Refusal(400, "the feature size is a number of nodes, not %r" % feature[:40])
                self.send_json(200, describe_controls(side, float(feature) if feature is not None else None))
            elif url.path == "/api/progress":
                self.send_json(200, self.runner.progress())
            elif url.path.startswith("/api/"):
                raise Refusal(404, "no such call")
            else:
                self.serve_page_file(url.path)
        except Refusal as r:
            self.refuse(r.status, r.message)
        except Exception as e:  # noqa: BLE001 - any fault answers, and the server goes on
            self.failed(e)

    do_HEAD = do_GET

    def do_POST(self) -> None:  # noqa: N802
        if not self.guarded():
            return
        path = urllib.parse.urlsplit(self.path).path
        try:
            request = self.read_json()
            if path == "/api/cancel":
                self.runner.cancel()
                self.send_json(200, {"cancelled": True})
                return
            if not isinstance(request, dict):
                raise Refusal(400, "the request is not an object")
            settings = request.get("settings")
            if path == "/api/command":
                text, _ = shown_command(settings, request.get("format", DEFAULT_FORMAT))
                self.send_json(200, {"command": text})
            elif path == "/api/render":
                self.send_json(200, render(self.runner, settings, self.client_gone))
            elif path in ("/api/download", "/api/config"):
                name, body = make_file(self.runner, settings, request.get("format", DEFAULT_FORMAT),
                                       path == "/api/config", self.client_gone)
                kind = "application/json" if path == "/api/config" else "application/octet-stream"
                self.send_body(200, body, kind, {"Content-Disposition": 'attachment; filename="%s"' % name})
            else:
                raise Refusal(404, "no such call")
        except Refusal as r:
            self.refuse(r.status, r.message)
        except OSError:
            pass  # the client has gone: there is no one to answer
        except Exception as e:  # noqa: BLE001 - any fault answers, and the server goes on
            self.failed(e)

    def serve_page_file(self, path: str) -> None:
        """Only the page's own files: a path is looked up in a fixed list,
        never joined to the file system, so none leaves the folder."""
        decoded = urllib.parse.unquote(path)
        if ".." in decoded.split("/") or "\\" in decoded:
            raise Refusal(403, "paths outside the page are refused")
        entry = PAGE_FILES.get(decoded)
        if entry is None:
            raise Refusal(404, "no such file")
        name, kind = entry
        self.send_body(200, (PAGE_ROOT / name).read_bytes(), kind)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # Large maps keep a request open while they are made.
    request_queue_size = 16
    most_connections = MOST_CONNECTIONS

    def server_activate(self) -> None:
        self.open_connections = 0
        self.count_lock = threading.Lock()
        super().server_activate()

    def process_request(self, request: Any, client_address: Any) -> None:
        with self.count_lock:
            full = self.open_connections >= self.most_connections
            if not full:
                self.open_connections += 1
        if full:
            try:
                request.settimeout(1.0)
                body = json.dumps({"error": "the server has too many connections open; try again"}).encode()
                request.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                                b"Connection: close\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            except OSError:
                pass
            self.shutdown_request(request)
            return
        super().process_request(request, client_address)

    def process_request_thread(self, request: Any, client_address: Any) -> None:
        try:
            super().process_request_thread(request, client_address)
        finally:
            with self.count_lock:
                self.open_connections -= 1


def host_allowed(host: str, own: set[str], wildcard_port: Optional[int]) -> bool:
    """Whether a request's Host names this server. Listening on every
    address, any address of the machine written as a number is its own; a
    name is its own only when it is this machine's loopback name, since a
    page elsewhere can make any other name resolve here."""
    if host in own:
        return True
    if wildcard_port is None:
        return False
    import ipaddress

    name, _, port = host.rpartition(":")
    if port != str(wildcard_port):
        return False
    try:
        ipaddress.ip_address(name.strip("[]"))
    except ValueError:
        return False
    return True


def own_hosts(bind: str, port: int) -> set[str]:
    hosts = {"%s:%d" % (bind, port)}
    if bind in ("127.0.0.1", "localhost", "::1", "0.0.0.0", "::"):
        hosts |= {"127.0.0.1:%d" % port, "localhost:%d" % port, "[::1]:%d" % port}
    if ":" in bind and not bind.startswith("["):
        hosts.add("[%s]:%d" % (bind, port))
    return hosts


def make_server(bind: str, port: int, generator: str) -> Server:
    """The server, listening (port 0: a free one); serve_forever() runs it."""
    class BoundHandler(Handler):
        pass

    family = Server.address_family
    if ":" in bind:
        family = socket.AF_INET6

    class FamilyServer(Server):
        address_family = family

    server = FamilyServer((bind, port), BoundHandler)
    BoundHandler.runner = Runner(generator)
    BoundHandler.refusals = collections.deque(maxlen=KEPT_REFUSALS)
    BoundHandler.own_hosts = own_hosts(bind, server.server_address[1])
    BoundHandler.wildcard_port = server.server_address[1] if bind in ("0.0.0.0", "::") else None
    return server


def argument_parser() -> argparse.ArgumentParser:
    """morvane-live's command line, which its man page describes."""
    parser = argparse.ArgumentParser(
        prog="morvane-live",
        description="Serve Morvane Live, a page to shape a map and take away its command line.")
    parser.add_argument("--port", type=int, default=0, help="the port to listen on (default: a free one)")
    parser.add_argument("--bind", default="127.0.0.1",
                        help="the address to listen on (default 127.0.0.1: this machine alone)")
    parser.add_argument("--open", action="store_true", help="open the page in the browser")
    parser.add_argument("--generator", default=None,
                        help="the morvane-gen to run (the launcher gives its own build's; otherwise the one on PATH)")
    parser.add_argument("-V", "--version", action="version", version="morvane-live " + morvane.__version__)
    return parser


def main(argv: Optional[list[str]] = None) -> int:
    arguments = argument_parser().parse_args(argv)
    generator = arguments.generator or shutil.which("morvane-gen")
    if generator is None or not os.access(generator, os.X_OK):
        print("morvane-live: error: cannot find morvane-gen (give --generator)", file=sys.stderr)
        return 1
    if not 0 <= arguments.port <= 65535:
        print("morvane-live: error: --port needs a number from 0 to 65535", file=sys.stderr)
        return 2
    try:
        server = make_server(arguments.bind, arguments.port, os.path.abspath(generator))
    except OSError as e:
        print("morvane-live: error: cannot listen on %s port %d: %s" % (arguments.bind, arguments.port, e.strerror),
              file=sys.stderr)
        return 1
    host = arguments.bind if ":" not in arguments.bind else "[%s]" % arguments.bind
    if host in ("0.0.0.0", "[::]"):
        host = "127.0.0.1"
    address = "http://%s:%d/" % (host, server.server_address[1])
    print("morvane-live: open %s in a browser (Ctrl-C stops)" % address, flush=True)
    if arguments.open:
        webbrowser.open(address)
    def stopped(number: int, _frame: Any) -> None:
        raise KeyboardInterrupt  # ends serve_forever in this, the main, thread

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stopped)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.RequestHandlerClass.runner.close()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
