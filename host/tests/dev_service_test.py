"""The development program against the local service double, under a virtual display.

Drives the development build (build/dev, made by `make dev`) through WebKitWebDriver while the
double runs on the port that build was made for: the page reaches the double's "/health" and
socket under the window's content security policy, the policy still refuses any other loopback
origin, and the start-up gate gets past its waiting page. Then runs scripts/run.sh itself (its
kept state in a temporary folder): it refuses clearly without a display or with the port taken,
keeps the programs' data with the double's state, refuses a damaged state file and leaves it be,
starts from nothing with --fresh, and stops the double and the program when the program ends or
on Ctrl-C (once or twice). Saves a screenshot to $ARTIFACTS.
"""
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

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


def session_processes(sid):
    """The live (not yet reaped zombie) processes of session `sid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(entry))
    return found


def as_from_a_terminal():
    """Ctrl-C acted on, as in a terminal: a test started in the background (`cmd &` in a script)
    inherits SIGINT ignored, and a shell cannot trap a signal ignored when it started."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def start_run(env, *args):
    """run.sh in a session and process group of its own, as a terminal starts `make run`."""
    return subprocess.Popen(["bash", RUN_SCRIPT, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, start_new_session=True, preexec_fn=as_from_a_terminal)


def wait_up(run, port, what):
    check(wait_until(lambda: port_open(port), 30), f"{what}: run.sh starts the double on the development port")
    check(wait_until(lambda: dev_programs(run.pid), 30), f"{what}: and the development program")
    time.sleep(1)


def end(run):
    if run.poll() is None:
        os.killpg(run.pid, signal.SIGKILL)
        run.wait()
    for pid in session_processes(run.pid):
        os.kill(pid, signal.SIGKILL)


def ctrl_c(run, port, what, presses=1):
    """Ctrl-C as a terminal sends it: SIGINT to every process of the foreground group."""
    started = time.time()
    for _ in range(presses):
        os.killpg(run.pid, signal.SIGINT)
        time.sleep(0.05)
    try:
        run.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass
    took = time.time() - started
    check(run.returncode == 130, f"{what}: run.sh ends on Ctrl-C with status 130 ({run.returncode}, {took:.1f} s)")
    check(wait_until(lambda: not session_processes(run.pid), 10),
          f"{what}: nothing it started is left running ({session_processes(run.pid)})")
    check(not port_open(port), f"{what}: the double has stopped")


def kept_state(run_dir, port):
    """A state file as the double writes it after a change (a seeded account), made on `port`."""
    double = subprocess.Popen(
        ["node", "--import", "tsx", "src/main.ts", "--port", str(port),
         "--manifest-key-file", os.path.abspath(os.path.join(DEV_DIR, "manifest-key.pem")),
         "--state-file", os.path.join(run_dir, "service-state.json")],
        cwd=os.path.join(SOURCE_DIR, "testing", "service"), stdout=subprocess.PIPE, text=True)
    try:
        double.stdout.readline()
        req = urllib.request.Request(f"http://127.0.0.1:{port}/dev/legacy-accounts", method="POST",
                                     data=json.dumps({"email": "kept@example.test", "password": "kept"}).encode(),
                                     headers={"Content-Type": "application/json"})
        urllib.request.urlopen(req, timeout=10).read()
    finally:
        stop_double(double)
    with open(os.path.join(run_dir, "service-state.json"), "rb") as f:
        return f.read()


def mark(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "marker"), "w") as f:
        f.write("kept")
    return os.path.join(folder, "marker")


def run_script_checks(port, dev_env, run_dir):
    env = dict(dev_env, MOXARY_DEV_DIR=DEV_DIR, MOXARY_RUN_DIR=run_dir)
    env.pop("MOXARY_DEV_PORT", None)
    no_display = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    proc = subprocess.run(["bash", RUN_SCRIPT], env=no_display, capture_output=True, text=True, timeout=60)
    check(proc.returncode == 1 and "no display server" in proc.stderr and "xvfb-run -a make run" in proc.stderr,
          f"run.sh without a display says so and how to use a virtual one ({proc.returncode}, {proc.stderr.strip()!r})")
    check(not port_open(port), "and leaves no double running")

    state_file = os.path.join(run_dir, "service-state.json")
    kept = kept_state(run_dir, port)
    markers = [mark(os.path.join(run_dir, "data")), mark(os.path.join(run_dir, "data-peer"))]
    blocker = socket.socket()
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("127.0.0.1", port))
    blocker.listen()
    try:
        proc = subprocess.run(["bash", RUN_SCRIPT, "--fresh"], env=env, capture_output=True, text=True, timeout=60)
    finally:
        blocker.close()
    check(proc.returncode == 1 and f"127.0.0.1:{port} is already in use" in proc.stderr,
          f"run.sh with the port taken fails and says so ({proc.returncode}, {proc.stderr.strip()!r})")
    check(os.path.exists(state_file) and all(os.path.exists(m) for m in markers),
          "and removes nothing, not even when asked to start from nothing")

    run = start_run(env)
    try:
        wait_up(run, port, "a kept state")
        check(all(os.path.exists(m) for m in markers), "the programs' data is kept with the double's state")
        for pid in dev_programs(run.pid):
            os.kill(pid, signal.SIGTERM)  # the program ends, as when its window closes
        try:
            run.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        check(run.returncode is not None, f"run.sh ends with the program ({run.returncode})")
        check(wait_until(lambda: not port_open(port), 10), "and the double has stopped")
        check(wait_until(lambda: not session_processes(run.pid), 10),
              f"and nothing it started is left running ({session_processes(run.pid)})")
    finally:
        end(run)
    with open(state_file, "rb") as f:
        check(b"kept@example.test" in f.read(), "the double's state file still holds what it kept")

    run = start_run(env)
    try:
        wait_up(run, port, "Ctrl-C")
        ctrl_c(run, port, "Ctrl-C")
    finally:
        end(run)
    run = start_run(env)
    try:
        wait_up(run, port, "Ctrl-C twice")
        ctrl_c(run, port, "Ctrl-C twice", presses=2)
    finally:
        end(run)

    damaged = kept[: len(kept) // 2]
    with open(state_file, "wb") as f:
        f.write(damaged)
    proc = subprocess.run(["bash", RUN_SCRIPT], env=env, capture_output=True, text=True, timeout=60)
    check(proc.returncode == 1 and state_file in proc.stderr and "damaged" in proc.stderr and "make run-fresh" in proc.stderr,
          f"a damaged state file stops run.sh, which names it and says how to start from nothing ({proc.returncode}, {proc.stderr.strip()!r})")
    with open(state_file, "rb") as f:
        check(f.read() == damaged and all(os.path.exists(m) for m in markers), "and it is left as it was, with the programs' data")
    check(not port_open(port), "and no double is left running")

    run = start_run(env, "--fresh")
    try:
        wait_up(run, port, "--fresh")
        check(not os.path.exists(state_file) and not any(os.path.exists(m) for m in markers),
              "run.sh --fresh (make run-fresh) starts from nothing: no kept state, no programs' data")
        ctrl_c(run, port, "--fresh")
    finally:
        end(run)
    check(not os.path.exists(state_file), "a double that nobody changed writes no state")
    markers = [mark(os.path.join(run_dir, "data")), mark(os.path.join(run_dir, "data-peer"))]
    run = start_run(env)
    try:
        wait_up(run, port, "no kept state")
        check(not any(os.path.exists(m) for m in markers),
              "without a kept state the programs' data (of a double that forgot it) is cleared")
        ctrl_c(run, port, "no kept state")
    finally:
        end(run)

    # A program that does not stop when asked (here one that ignores SIGINT and SIGTERM) is ended
    # once the wait for it is over, and the double stops after it.
    with tempfile.TemporaryDirectory() as stuck_dev:
        os.makedirs(os.path.join(stuck_dev, "native", "host"))
        for name in ("dev.env", "manifest-key.pem"):
            shutil.copy(os.path.join(DEV_DIR, name), stuck_dev)
        stub = os.path.join(stuck_dev, "native", "host", "moxary")
        # It says when it has started ignoring them: a Ctrl-C before that would simply end it.
        deaf = os.path.join(stuck_dev, "deaf")
        with open(stub, "w") as f:
            f.write(f"#!/usr/bin/env bash\ntrap '' INT TERM HUP\n: > '{deaf}'\nwhile :; do sleep 0.2; done\n")
        os.chmod(stub, 0o755)
        run = start_run(dict(env, MOXARY_DEV_DIR=stuck_dev, MOXARY_RUN_STOP_SECONDS="2"))
        try:
            check(wait_until(lambda: port_open(port), 30), "a program that does not stop: run.sh starts the double")
            check(wait_until(lambda: os.path.exists(deaf), 30), "a program that does not stop: it is running")
            ctrl_c(run, port, "a program that does not stop")
        finally:
            end(run)
        said = run.stderr.read()
        check("did not stop within 2 s" in said, f"run.sh says it ended the program ({said.strip()!r})")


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
with tempfile.TemporaryDirectory() as kept_dir:
    run_script_checks(port, dict(os.environ), kept_dir)
exit_with_checks()
