"""morvane-live: its server as a client and a foreign page meet it, and its
page in a real browser (Chromium, headless, through Selenium).

Run by ctest with PYTHONPATH at the build tree's python/ and MORVANE_GEN at
the build's morvane-gen. Where no browser is installed the browser tests are
skipped, saying so.
"""

import base64
import functools
import http.client
import http.server
import io
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from morvane import live

GEN = os.environ.get("MORVANE_GEN", "morvane-gen")
DOCS_IMAGES = Path(__file__).resolve().parents[2] / "docs" / "images"


@pytest.fixture
def server(tmp_path, monkeypatch):
    """A server on a free loopback port, its runs' directories under tmp_path."""
    runs = tmp_path / "runs"
    runs.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(runs))
    made = live.make_server("127.0.0.1", 0, os.path.abspath(shutil.which(GEN) or GEN))
    thread = threading.Thread(target=made.serve_forever, daemon=True)
    thread.start()
    made.runs = runs
    made.port = made.server_address[1]
    yield made
    made.RequestHandlerClass.runner.cancel()
    made.shutdown()
    made.server_close()


def ask(server, method, path, body=None, headers=None):
    """A raw request: the path as given (no normalising), its status and
    body. A POST comes from the page's origin, as a browser's does; a
    header given as None is left out, bytes are sent as they are."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=120)
    sent = {"Host": "127.0.0.1:%d" % server.port}
    if method == "POST":
        sent["Origin"] = "http://127.0.0.1:%d" % server.port
    data = None
    if isinstance(body, bytes):
        data = body
        sent["Content-Type"] = "application/json"
    elif body is not None:
        data = json.dumps(body).encode()
        sent["Content-Type"] = "application/json"
    sent.update(headers or {})
    sent = {key: value for key, value in sent.items() if value is not None}
    connection.request(method, path, body=data, headers=sent)
    response = connection.getresponse()
    content = response.read()
    connection.close()
    return response.status, content, response


FIRST_LOOK = {"size": 257, "--seed": 7, "--feature-size": 32, "--octaves": 5}


# Requests the server must refuse, and the status: a page elsewhere (its
# Origin), a name that is not the server's own (DNS rebinding), paths out of
# the page's folder, sizes beyond its limit, settings that are not the page's.
REFUSED = [
    ("GET", "/api/controls", None, {"Origin": "http://evil.example"}, 403),
    ("POST", "/api/render", {"settings": FIRST_LOOK}, {"Origin": "http://evil.example"}, 403),
    ("GET", "/", None, {"Host": "evil.example"}, 403),
    ("GET", "/../../../etc/passwd", None, {}, 403),
    ("GET", "/%2e%2e/%2e%2e/etc/passwd", None, {}, 403),
    ("GET", "/live_page/../live.py", None, {}, 403),
    ("GET", "/live.py", None, {}, 404),
    ("POST", "/api/render", {"settings": {"size": 8193}}, {}, 400),
    ("POST", "/api/render", {"settings": {"size": 257, "--output": "x"}}, {}, 400),
    ("POST", "/api/render", {"settings": {"size": 257, "--octaves": "6; rm -rf /"}}, {}, 400),
    ("POST", "/api/render", {"settings": {"size": 257, "--edge": "sideways"}}, {}, 400),
    # Malformed requests get a 4xx answer, not a dropped connection.
    ("GET", "/api/controls?side=abc", None, {}, 400),
    ("GET", "/api/controls?side=" + "9" * 400, None, {}, 400),
    ("POST", "/api/render", {"settings": dict(FIRST_LOOK, **{"--seed": 10 ** 400})}, {}, 400),
    ("POST", "/api/render", {"settings": dict(FIRST_LOOK, **{"--viscosity": 10 ** 400})}, {}, 400),
    ("POST", "/api/render", b"[" * 20000 + b"]" * 20000, {}, 400),
    # What changes anything is JSON from the page's own origin.
    ("POST", "/api/cancel", b"{}", {"Content-Type": "text/plain"}, 415),
    ("POST", "/api/cancel", {}, {"Origin": None}, 403),
]


def short_id(value):
    """A test's name from its row, a long value cut short."""
    text = value.decode("latin-1") if isinstance(value, bytes) else str(value)
    return text if len(text) <= 40 else text[:37] + "..."


@pytest.mark.parametrize("method,path,body,headers,status", REFUSED, ids=short_id)
def test_refusals(server, method, path, body, headers, status):
    got, content, _ = ask(server, method, path, body, headers)
    assert got == status, content
    assert json.loads(content)["error"]


def test_the_launcher_tells_its_version_and_the_man_page_every_option():
    launcher = Path(os.path.abspath(shutil.which(GEN) or GEN)).parent / "morvane-live"
    printed = subprocess.run([str(launcher), "--version"], check=True, capture_output=True, text=True).stdout
    assert printed == "morvane-live %s\n" % live.morvane.__version__
    page = (Path(__file__).resolve().parents[2] / "docs" / "man" / "morvane-live.1.in").read_text()
    for action in live.argument_parser()._actions:
        for name in action.option_strings:
            assert name.replace("-", "\\-") in page, name


def test_the_page_is_served_and_a_run_refused_in_its_own_words(server):
    status, content, response = ask(server, "GET", "/")
    assert status == 200 and b"Morvane Live" in content
    assert "default-src 'self'" in response.getheader("Content-Security-Policy")
    assert "frame-ancestors 'none'" in response.getheader("Content-Security-Policy")  # no page frames it
    # A number morvane-gen refuses: its own message comes back, nothing stays.
    status, content, _ = ask(server, "POST", "/api/render", {"settings": dict(FIRST_LOOK, **{"--octaves": 40})})
    assert status == 400
    assert json.loads(content)["error"].startswith("--octaves needs a whole number from 1 to 16")
    assert list(server.runs.iterdir()) == []


def test_a_render_gives_preview_mesh_and_flow(server):
    status, content, _ = ask(server, "POST", "/api/render",
                             {"settings": dict(FIRST_LOOK, **{"--erode": 5, "--deposition": 1})})
    assert status == 200, content
    made = json.loads(content)
    assert made["preview"].startswith("data:image/png;base64,")
    assert made["flow"].startswith("data:image/png;base64,")
    assert made["mesh"]["side"] == 257
    assert len(base64.b64decode(made["mesh"]["heights"])) == 2 * 257 * 257
    assert list(server.runs.iterdir()) == []


def test_the_download_is_what_the_shown_command_line_writes(server, tmp_path):
    settings = dict(FIRST_LOOK, **{"--warp": 6, "--edge": "island", "--height-range": [0, 600], "--erode": 10})
    for fmt in ("png16", "tiff32", "png8"):
        status, content, _ = ask(server, "POST", "/api/command", {"settings": settings, "format": fmt})
        assert status == 200
        command = json.loads(content)["command"]
        status, downloaded, response = ask(server, "POST", "/api/download", {"settings": settings, "format": fmt})
        assert status == 200, downloaded
        words = shlex.split(command)
        assert words[0] == "morvane-gen"
        name = words[1]
        assert response.getheader("Content-Disposition") == 'attachment; filename="%s"' % name
        place = tmp_path / fmt
        place.mkdir()
        subprocess.run([GEN, "-q"] + words[1:], cwd=place, check=True)
        assert (place / name).read_bytes() == downloaded, command
    # The --config JSON makes the same map again.
    status, record, _ = ask(server, "POST", "/api/config", {"settings": settings, "format": "r16"})
    assert status == 200
    (tmp_path / "c.json").write_bytes(record)
    subprocess.run([GEN, "-q", "--config", str(tmp_path / "c.json"), str(tmp_path / "again.r16")], check=True)
    status, downloaded, _ = ask(server, "POST", "/api/download", {"settings": settings, "format": "r16"})
    assert (tmp_path / "again.r16").read_bytes() == downloaded


def test_a_newer_render_or_a_cancel_stops_the_older_and_leaves_nothing(server):
    large = {"size": 2049, "--feature-size": 256, "--octaves": 8, "--erode": 2000}
    outcomes = []

    def older():
        outcomes.append(ask(server, "POST", "/api/render", {"settings": large})[0])

    thread = threading.Thread(target=older)
    thread.start()
    for _ in range(200):
        if ask(server, "GET", "/api/progress")[1] and json.loads(ask(server, "GET", "/api/progress")[1])["running"]:
            break
        time.sleep(0.05)
    status, _, _ = ask(server, "POST", "/api/render", {"settings": FIRST_LOOK})
    thread.join(30)
    assert status == 200
    assert outcomes == [409]
    # A cancel stops the run under way.
    thread = threading.Thread(target=older)
    thread.start()
    time.sleep(1.0)
    assert ask(server, "POST", "/api/cancel", {})[0] == 200
    thread.join(30)
    assert outcomes == [409, 409]
    assert list(server.runs.iterdir()) == []


def test_the_server_keeps_a_few_refusals_and_each_short(server):
    for _ in range(300):
        ask(server, "GET", "/", headers={"Host": "x" * 4000})
    refusals = server.RequestHandlerClass.refusals
    assert len(refusals) <= live.KEPT_REFUSALS
    assert all(len(message) <= 500 for _, message in refusals)


def test_a_height_range_renders_on_every_map_and_d8_takes_its_own_defaults(server):
    # An uneroded map with a height range (morvane-gen refused the r16 the
    # server writes, naming 'map.r16').
    status, content, _ = ask(server, "POST", "/api/render", {"settings": dict(FIRST_LOOK, **{"--height-range": [0, 600]})})
    assert status == 200, content
    # d8's erodibility is its own default, left out of the command line.
    d8 = dict(FIRST_LOOK, **{"--erode": 10, "--routing": "d8", "--erodibility": 2e-5})
    command = json.loads(ask(server, "POST", "/api/command", {"settings": d8})[1])["command"]
    assert "--routing d8" in command and "--erodibility" not in command


def test_the_ranges_follow_the_feature_size(server):
    described = json.loads(ask(server, "GET", "/api/controls?side=513&feature_size=16")[1])
    ranges = {c["option"]: c.get("range") for c in described["controls"]}
    assert ranges["--octaves"]["highest"] == 4  # 16, 8, 4 and 2 nodes
    assert ranges["--warp"]["slider_highest"] == 8 and ranges["--warp"]["highest"] == 513
    assert ask(server, "GET", "/api/controls?side=513&feature_size=x")[0] == 400


def test_a_seed_stays_whole(server):
    for seed in (9007199254740993, "9007199254740993"):
        status, content, _ = ask(server, "POST", "/api/command", {"settings": dict(FIRST_LOOK, **{"--seed": seed})})
        assert status == 200, content
        assert "--seed 9007199254740993" in json.loads(content)["command"]


def running_generators(marker):
    """The processes whose command line holds `marker`."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if marker in (entry / "cmdline").read_bytes().decode("utf-8", "replace"):
                found.append(int(entry.name))
        except (OSError, ValueError):
            pass
    return found


# A map that runs for minutes, told apart by its seed.
LONG = {"size": 2049, "--feature-size": 256, "--octaves": 8, "--erode": 100000, "--seed": 918273645}


def test_a_render_ends_when_its_client_goes(server):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=120)
    body = json.dumps({"settings": LONG}).encode()
    connection.request("POST", "/api/render", body=body, headers={
        "Host": "127.0.0.1:%d" % server.port, "Origin": "http://127.0.0.1:%d" % server.port,
        "Content-Type": "application/json"})
    wait_for(lambda: running_generators("918273645"), 30)
    # Its progress is morvane-gen's own, read as data: the octave, then the step.
    wait_for(lambda: "octave" in json.loads(ask(server, "GET", "/api/progress")[1])["stage"], 30)
    wait_for(lambda: ", step " in json.loads(ask(server, "GET", "/api/progress")[1])["stage"], 60)
    connection.close()  # the page has gone
    wait_for(lambda: not running_generators("918273645") and not list(server.runs.iterdir()), 30)


def test_a_map_longer_than_the_page_waits_is_stopped_and_sent_to_morvane_gen(server, monkeypatch):
    monkeypatch.setattr(live, "LONGEST_RENDER_SECONDS", 1.0)
    status, content, _ = ask(server, "POST", "/api/render", {"settings": dict(LONG, **{"--seed": 918273999})})
    assert status == 413
    assert "make it with morvane-gen" in json.loads(content)["error"]
    assert not running_generators("918273999") and list(server.runs.iterdir()) == []


def test_idle_connections_are_closed_and_their_number_bounded(server):
    import socket

    server.RequestHandlerClass.timeout = 0.5
    idle = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(3)]
    server.most_connections = 3
    # A connection beyond the bound is told so at once.
    status, content, _ = ask(server, "GET", "/api/progress")
    assert status == 503 and json.loads(content)["error"]
    # The idle ones are closed by the server, and others served again.
    for connection in idle:
        connection.settimeout(10)
        assert connection.recv(1) == b""
        connection.close()
    wait_for(lambda: ask(server, "GET", "/api/progress")[0] == 200, 10)


@pytest.mark.parametrize("signal_name", ["SIGTERM", "SIGHUP", "SIGINT"])
def test_a_stopped_server_stops_its_run_and_leaves_nothing(tmp_path, signal_name):
    import signal

    launcher = Path(os.path.abspath(shutil.which(GEN) or GEN)).parent / "morvane-live"
    runs = tmp_path / "runs"
    runs.mkdir()
    served = subprocess.Popen([str(launcher), "--port", "0"], stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, TMPDIR=str(runs)))
    try:
        address = served.stdout.readline().split()[2]
        port = int(address.rstrip("/").rsplit(":", 1)[1])
        seed = 918273000 + ["SIGTERM", "SIGHUP", "SIGINT"].index(signal_name)

        def long_render():
            try:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
                connection.request("POST", "/api/render", body=json.dumps({"settings": dict(LONG, **{"--seed": seed})}),
                                   headers={"Host": "127.0.0.1:%d" % port, "Origin": "http://127.0.0.1:%d" % port,
                                            "Content-Type": "application/json"})
                connection.getresponse().read()
            except (OSError, http.client.HTTPException):
                pass

        threading.Thread(target=long_render, daemon=True).start()
        wait_for(lambda: running_generators(str(seed)), 30)
        served.send_signal(getattr(signal, signal_name))
        assert served.wait(30) == 0
        wait_for(lambda: not running_generators(str(seed)), 10)
        assert list(runs.iterdir()) == []
    finally:
        if served.poll() is None:
            served.kill()


# --- in a real browser


def browser():
    """Headless Chromium through Selenium, or a reason to skip."""
    try:
        from selenium import webdriver
    except ImportError:
        pytest.skip("no browser test: python3-selenium is not installed")
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("no browser test in this build: its sanitizer runtime would be preloaded into the browser "
                    "too; the optimised build runs it")
    chromium = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if chromium is None or driver is None:
        pytest.skip("no browser test: chromium and chromium-driver are not installed")
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,1320",
                     "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(driver), options=options)


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out")


def test_the_page_follows_the_routing_to_its_defaults(server):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    chrome = browser()
    try:
        chrome.get("http://127.0.0.1:%d/" % server.port)
        wait_for(lambda: chrome.execute_script("return window.morvaneLive.rendered || 0") >= 1)
        erodibility = chrome.find_element(By.ID, "c-erodibility")
        assert float(erodibility.get_attribute("value")) == 5e-5
        Select(chrome.find_element(By.ID, "c-routing")).select_by_value("d8")
        wait_for(lambda: float(erodibility.get_attribute("value")) == 2e-5, 10)
        Select(chrome.find_element(By.ID, "c-routing")).select_by_value("mfd")
        wait_for(lambda: float(erodibility.get_attribute("value")) == 5e-5, 10)
    finally:
        chrome.quit()


def test_the_page_tells_the_truth_and_keeps_its_settings(server):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    chrome = browser()
    try:
        chrome.get("http://127.0.0.1:%d/" % server.port)
        wait_for(lambda: chrome.execute_script("return window.morvaneLive.rendered || 0") >= 1)
        wait_for(lambda: "morvane-gen" in chrome.find_element(By.ID, "command").text)
        shown = chrome.find_element(By.ID, "command").text
        # A map that takes long, then Cancel while it is made.
        Select(chrome.find_element(By.ID, "c-size")).select_by_value("2049")
        chrome.execute_script(
            "const n = document.getElementById('c-erode'); n.value = '100000';"
            "n.dispatchEvent(new Event('change'));")
        cancel = chrome.find_element(By.ID, "cancel")
        wait_for(lambda: cancel.is_displayed(), 30)
        cancel.click()
        status = chrome.find_element(By.ID, "status")
        wait_for(lambda: "cancelled" in status.text, 30)
        assert "the map shows the settings it was made with" in status.text
        assert "stale" in chrome.find_element(By.ID, "views").get_attribute("class")
        # The command line, the download and the JSON still describe the map on the screen.
        assert chrome.find_element(By.ID, "command").text == shown
        assert "--erode" not in shown
        # The octaves follow the feature size: 16 nodes take at most 4.
        chrome.execute_script(
            "const n = document.getElementById('c-erode'); n.value = '0'; n.dispatchEvent(new Event('change'));")
        Select(chrome.find_element(By.ID, "c-size")).select_by_value("257")
        chrome.execute_script(
            "const f = document.getElementById('c-feature-size'); f.value = '16';"
            "f.dispatchEvent(new Event('change'));")
        wait_for(lambda: chrome.find_element(By.ID, "slider-octaves").get_attribute("max") == "4", 10)
        wait_for(lambda: chrome.find_element(By.ID, "c-octaves").get_attribute("value") == "4", 10)
        # The address holds the settings: reloaded, the page makes the same map.
        wait_for(lambda: chrome.execute_script("return window.morvaneLive.inFlight === null"), 30)
        wait_for(lambda: "--feature-size 16" in chrome.find_element(By.ID, "command").text, 30)
        before = chrome.find_element(By.ID, "command").text
        chrome.refresh()
        wait_for(lambda: chrome.execute_script("return window.morvaneLive.rendered || 0") >= 1)
        wait_for(lambda: chrome.find_element(By.ID, "command").text == before, 30)
        assert chrome.find_element(By.ID, "c-octaves").get_attribute("value") == "4"
        # Undo brings the settings before the last change back, Redo the change.
        chrome.execute_script(
            "const s = document.getElementById('c-seed'); s.value = '99'; s.dispatchEvent(new Event('change'));")
        wait_for(lambda: "--seed 99" in chrome.find_element(By.ID, "command").text, 30)
        chrome.find_element(By.ID, "undo").click()
        wait_for(lambda: chrome.find_element(By.ID, "command").text == before, 30)
        assert chrome.find_element(By.ID, "c-seed").get_attribute("value") == "7"
        chrome.find_element(By.ID, "redo").click()
        wait_for(lambda: "--seed 99" in chrome.find_element(By.ID, "command").text, 30)
        # A setting morvane-gen refuses: its words stay beside the control.
        chrome.execute_script(
            "const o = document.getElementById('c-octaves'); o.value = '16'; o.dispatchEvent(new Event('change'));")
        problem = wait_for(lambda: chrome.find_elements(By.CSS_SELECTOR, "#control-octaves .problem"), 30)
        assert problem[0].text.startswith("--octaves 16: the finest octave's features would be")
        assert "stale" in chrome.find_element(By.ID, "views").get_attribute("class")
    finally:
        chrome.quit()


def test_a_pasted_command_line_or_config_sets_the_controls(server):
    from selenium.webdriver.common.by import By

    wanted = "morvane-gen terrain.png 257 257 --feature-size 32 --octaves 5 --seed 42 --edge free --erode 10 --routing d8"
    settings = {"size": 257, "--feature-size": 24, "--octaves": 4, "--seed": 5, "--edge": "island",
                "--height-range": [0, 600], "--erode": 5, "--deposition": 1}
    record = ask(server, "POST", "/api/config", {"settings": settings, "format": "png16"})[1].decode()
    from_record = json.loads(ask(server, "POST", "/api/command", {"settings": settings, "format": "png16"})[1])["command"]
    chrome = browser()
    try:
        chrome.get("http://127.0.0.1:%d/" % server.port)
        wait_for(lambda: chrome.execute_script("return window.morvaneLive.rendered || 0") >= 1)
        plain = "morvane-gen terrain.png 257 257 --feature-size 32 --seed 42"
        for text, command in ((wanted, wanted), (record, from_record), (plain, plain + " --edge pinned")):
            box = chrome.find_element(By.ID, "paste")
            box.clear()
            chrome.execute_script("document.getElementById('paste').value = arguments[0];", text)
            chrome.find_element(By.ID, "restore").click()
            wait_for(lambda: chrome.find_element(By.ID, "command").text == command, 30)
        # The 2D view zooms about the pointer and shows it whole again on a double click.
        chrome.execute_script(
            "const box = document.getElementById('map2d'); const r = box.getBoundingClientRect();"
            "box.dispatchEvent(new WheelEvent('wheel', {deltaY: -400, clientX: r.left + 100, clientY: r.top + 100,"
            " bubbles: true, cancelable: true}));")
        assert chrome.execute_script("return window.morvaneLive.flat.zoom") > 1.5
        assert "scale(" in chrome.find_element(By.ID, "preview").get_attribute("style")
        chrome.execute_script("document.getElementById('map2d').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));")
        assert chrome.execute_script("return window.morvaneLive.flat.zoom") == 1
        # A map that is not square is refused in words.
        chrome.execute_script("document.getElementById('paste').value = 'morvane-gen m.r16 300 200 --seed 3';")
        chrome.find_element(By.ID, "restore").click()
        wait_for(lambda: "square" in chrome.find_element(By.ID, "status").text, 10)
    finally:
        chrome.quit()


def test_the_page_in_a_browser(server, tmp_path):
    from PIL import Image, ImageStat
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    chrome = browser()
    try:
        chrome.get("http://127.0.0.1:%d/" % server.port)
        assert chrome.title == "Morvane Live"
        # The first map: its preview, and the 3D view drawn.
        wait_for(lambda: chrome.execute_script("return window.morvaneLive.rendered || 0") >= 1)
        first = chrome.find_element(By.ID, "preview").get_attribute("src")
        assert first.startswith("data:image/png;base64,")
        # Moving the feature-size slider changes the preview.
        slider = chrome.find_element(By.ID, "slider-feature-size")
        before = slider.get_attribute("value")
        ActionChains(chrome).click_and_hold(slider).move_by_offset(30, 0).release().perform()
        wait_for(lambda: slider.get_attribute("value") != before)
        wait_for(lambda: chrome.find_element(By.ID, "preview").get_attribute("src") != first)
        wait_for(lambda: chrome.execute_script("return window.morvaneLive.inFlight === null"))
        wait_for(lambda: "--feature-size " + slider.get_attribute("value") in
                 chrome.find_element(By.ID, "command").text)
        # The 3D view is drawn: its pixels are not one colour.
        view = Image.open(io.BytesIO(chrome.find_element(By.ID, "view3d").screenshot_as_png)).convert("L")
        assert ImageStat.Stat(view).stddev[0] > 10, "the 3D view is blank"
        # The shown command line makes the page's download, byte for byte.
        command = chrome.find_element(By.ID, "command").text
        downloaded = chrome.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.morvaneLive.download().then((made) => {"
            "  let text = ''; for (const b of made.bytes) text += String.fromCharCode(b);"
            "  done({name: made.name, bytes: btoa(text)}); }, (e) => done({error: String(e)}));")
        assert "error" not in downloaded, downloaded
        words = shlex.split(command)
        assert words[0] == "morvane-gen" and words[1] == downloaded["name"]
        subprocess.run([GEN, "-q"] + words[1:], cwd=tmp_path, check=True)
        assert (tmp_path / words[1]).read_bytes() == base64.b64decode(downloaded["bytes"]), command
        if os.environ.get("MORVANE_UPDATE_DOCS"):
            chrome.save_screenshot(str(DOCS_IMAGES / "live.png"))
        # A page of another origin (another port) that asks the server for
        # a map is refused: the browser sends its Origin.
        (tmp_path / "elsewhere").mkdir()
        (tmp_path / "elsewhere" / "index.html").write_text("<title>elsewhere</title>")
        other = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(http.server.SimpleHTTPRequestHandler, directory=tmp_path / "elsewhere"))
        threading.Thread(target=other.serve_forever, daemon=True).start()
        try:
            handler = server.RequestHandlerClass
            handler.refusals.clear()
            chrome.get("http://127.0.0.1:%d/" % other.server_address[1])
            outcome = chrome.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "fetch('http://127.0.0.1:%d/api/progress').then(() => done('read'), () => done('blocked'));"
                % server.port)
            assert outcome == "blocked"
            assert any(status == 403 and "origin" in message for status, message in handler.refusals)
        finally:
            other.shutdown()
            other.server_close()
    finally:
        chrome.quit()
