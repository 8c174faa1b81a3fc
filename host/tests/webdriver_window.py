"""What the window tests share: the check log, loopback ports, and a WebKitWebDriver session
on the program under test."""
import base64
import contextlib
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def exit_with_checks():
    if failures:
        print(f"\n{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def wait_until(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


REDRAW_FOR_A_SECOND = (
    "let n = 0; const step = () => { document.body.style.opacity = n % 2 ? '0.999' : '';"
    " if (++n < 60) requestAnimationFrame(step); else document.body.style.opacity = ''; };"
    " if (document.body) requestAnimationFrame(step); return 1;"
)


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.load(resp)["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation"]}}}}
        self.session = self.request("POST", "/session", caps, timeout=open_close_seconds())["sessionId"]

    def s(self, path):
        return f"/session/{self.session}{path}"

    def run(self, script, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.request("POST", self.s("/execute/async"), {"script": script, "args": list(args)})

    def save_screenshot(self, artifacts, name):
        os.makedirs(artifacts, exist_ok=True)
        # The window draws on the CPU, and the driver's screenshot waits for the next drawn frame,
        # which a page where nothing changes never makes: the page's opacity flickers unseen
        # over the next second to give it one.
        with contextlib.suppress(RuntimeError, OSError):
            self.run(REDRAW_FOR_A_SECOND)
        png = base64.b64decode(self.request("GET", self.s("/screenshot")))
        shot = os.path.join(artifacts, name)
        with open(shot, "wb") as f:
            f.write(png)
        check(png.startswith(b"\x89PNG"), f"screenshot saved to {shot}")


def open_close_seconds():
    """How long the program may take to open its window or to end: a minute, or
    MOXARY_WINDOW_OPEN_CLOSE_SECONDS for a program run under a slow tool (valgrind)."""
    return float(os.environ.get("MOXARY_WINDOW_OPEN_CLOSE_SECONDS", "60"))


@contextlib.contextmanager
def window_session(binary, data_home, log=None):
    """The program in its window, driven through a WebKitWebDriver of its own with
    XDG_DATA_HOME at `data_home`; the session and the driver end with the block. With `log`, what
    the driver and the program print (the web view's crashes among it) is appended to that file."""
    port = free_port()
    if log:
        os.makedirs(os.path.dirname(log), exist_ok=True)
    out = open(log, "ab") if log else subprocess.DEVNULL
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"],
                                   env=dict(os.environ, XDG_DATA_HOME=data_home, G_MESSAGES_DEBUG="moxary"),
                                   stdout=out, stderr=out)
    if log:
        out.close()  # the driver holds its own copy
    try:
        check(wait_until(lambda: port_open(port), 20), "WebKitWebDriver is listening")
        d = Driver(port)
        d.start(binary)
        yield d
        # Ending the session closes the program, which first finishes its queued vault saves
        # (each one seconds of key derivation): a signed-in window can take half a minute.
        try:
            d.request("DELETE", d.s(""), timeout=open_close_seconds())
        except RuntimeError:
            pass
    finally:
        driver_proc.terminate()
        driver_proc.wait(timeout=20)
