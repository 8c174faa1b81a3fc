"""The development program against the local service double, under a virtual display.

Drives the development build (build/dev, made by `make dev`) through WebKitWebDriver while the
double runs on the port that build was made for: the page reaches the double's "/health" and
socket under the window's content security policy, the policy still refuses any other loopback
origin, and the start-up gate gets past its waiting page. Then runs scripts/run.sh itself: it
refuses clearly without a display or with the port taken, and stops the double when the program
ends. Saves a screenshot to $ARTIFACTS.
"""
import http.server
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from dev_window import give_up, program, read_settings, start_double, stop_double
from webdriver_window import check, exit_with_checks, port_open, wait_until, window_session

DEV_DIR, SOURCE_DIR = sys.argv[1], sys.argv[2]
open(sys.argv[3], "w").close()  # tells the wrapper the display server started
ARTIFACTS = os.environ.get("ARTIFACTS", os.path.join(SOURCE_DIR, "artifacts"))
BINARY = program(DEV_DIR)
RUN_SCRIPT = os.path.join(SOURCE_DIR, "scripts", "run.sh")
WAITING_HEADINGS = {"Checking secure compatibility", "Connection verification unavailable"}


class Stranger(http.server.BaseHTTPRequestHandler):
    """Another loopback service answering anyone (CORS *): only the window's policy can stop a call."""
    hits = 0

    def do_GET(self):
        Stranger.hits += 1
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


# Collects the page's policy violations from now on.
WATCH_VIOLATIONS = """
window.__violations = [];
document.addEventListener('securitypolicyviolation',
    e => window.__violations.push({uri: e.blockedURI, directive: e.violatedDirective}));
"""

FETCH = """
const done = arguments[arguments.length - 1];
fetch(arguments[0]).then(r => r.text().then(body => done({status: r.status, body})),
                         e => done({error: String(e)}));
"""

# Opens a socket and reports how it ended: "open", or "error"/"close" when the server refused it.
SOCKET = """
const done = arguments[arguments.length - 1];
let ws;
try { ws = new WebSocket(arguments[0]); } catch (e) { done('threw ' + e); return; }
ws.onopen = () => { ws.close(); done('open'); };
ws.onerror = () => done('error');
ws.onclose = () => done('close');
"""


def window_checks(origin, port, data_home):
    stranger = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stranger)
    threading.Thread(target=stranger.serve_forever, daemon=True).start()
    stranger_origin = f"http://127.0.0.1:{stranger.server_address[1]}"
    try:
        with window_session(BINARY, data_home) as d:
            check(d.request("GET", d.s("/url")) == "moxary://localhost/index.html", "the window shows the embedded entry page")
            d.run(WATCH_VIOLATIONS)

            health = d.run_async(FETCH, origin + "/health")
            check(health.get("status") == 200 and json.loads(health.get("body", "null")) == {"status": "ok"},
                  f"the page fetches the double's /health under the window's policy ({health})")
            socket_end = d.run_async(SOCKET, origin.replace("http://", "ws://") + "/api/v1/ws")
            check(not socket_end.startswith("threw"), f"the policy lets the page try the double's socket ({socket_end})")

            refused = d.run_async(FETCH, stranger_origin + "/health")
            check("error" in refused and Stranger.hits == 0,
                  f"a fetch to another loopback origin is refused before it leaves the page ({refused}, hits {Stranger.hits})")
            violations = d.run("return window.__violations")
            check([v for v in violations if v["uri"].startswith(stranger_origin) and v["directive"] == "connect-src"],
                  f"and reported as a connect-src violation ({violations})")
            check(not [v for v in violations if f":{port}" in v["uri"]],
                  f"nothing addressed to the double was refused ({violations})")

            def page_text():
                return d.run("const r = document.getElementById('root'); return r ? r.innerText : ''")
            passed = wait_until(lambda: (lambda t: t.strip() and not any(w in t for w in WAITING_HEADINGS))(page_text()), 25)
            check(passed, f"the start-up gate leaves its waiting page (page now {page_text()!r})")

            time.sleep(0.5)  # let the new page paint before the screenshot
            d.save_screenshot(ARTIFACTS, "host-dev-service.png")
    finally:
        stranger.shutdown()


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def dev_programs(pid):
    found = []
    for child in children(pid):
        try:
            if os.readlink(f"/proc/{child}/exe") == os.path.realpath(BINARY):
                found.append(child)
        except OSError:
            pass
    return found


def run_script_checks(port, dev_env):
    env = dict(dev_env, MOXARY_DEV_DIR=DEV_DIR)
    env.pop("MOXARY_DEV_PORT", None)
    no_display = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    proc = subprocess.run(["bash", RUN_SCRIPT], env=no_display, capture_output=True, text=True, timeout=60)
    check(proc.returncode == 1 and "no display server" in proc.stderr and "xvfb-run -a make run" in proc.stderr,
          f"run.sh without a display says so and how to use a virtual one ({proc.returncode}, {proc.stderr.strip()!r})")
    check(not port_open(port), "and leaves no double running")

    blocker = socket.socket()
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("127.0.0.1", port))
    blocker.listen()
    try:
        proc = subprocess.run(["bash", RUN_SCRIPT], env=env, capture_output=True, text=True, timeout=60)
    finally:
        blocker.close()
    check(proc.returncode == 1 and f"127.0.0.1:{port} is already in use" in proc.stderr,
          f"run.sh with the port taken fails and says so ({proc.returncode}, {proc.stderr.strip()!r})")

    run = subprocess.Popen(["bash", RUN_SCRIPT], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, start_new_session=True)
    try:
        check(wait_until(lambda: port_open(port), 30), "run.sh starts the double on the development port")
        check(wait_until(lambda: dev_programs(run.pid), 30), "and the development program")
        time.sleep(1)
        for pid in dev_programs(run.pid):
            os.kill(pid, signal.SIGTERM)  # the program ends, as when its window closes
        try:
            run.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        check(run.returncode is not None, f"run.sh ends with the program ({run.returncode})")
        check(wait_until(lambda: not port_open(port), 10), "and the double has stopped")
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()


settings = read_settings(DEV_DIR)
port = int(settings["MOXARY_DEV_PORT"])
origin = settings["MOXARY_DEV_ORIGIN"]
if port_open(port):
    give_up(f"127.0.0.1:{port}, the development port, is already in use (is `make run` or `make service` "
            "running?): this test needs it for the service double")
double, hello = start_double(DEV_DIR, SOURCE_DIR, port)
try:
    check(hello.get("url") == origin, f"the double listens where the development build expects it ({hello})")
    check(hello.get("manifestSigningKey") == settings["MOXARY_DEV_MANIFEST_SIGNING_KEY"],
          "with the manifest signing key the client was built with")
    with tempfile.TemporaryDirectory() as home:
        window_checks(origin, port, home)
finally:
    code = stop_double(double)
check(code == 0, f"the double stops cleanly on SIGTERM ({code})")
run_script_checks(port, dict(os.environ))
exit_with_checks()
