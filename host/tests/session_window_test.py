"""Registration and sign-in in the development program's window, against the service double.

A new user registers through the sign-in screen, verifies the e-mail with the token the double
hands back and reaches the signed-in window; the account's vault file appears in the data folder.
The program is then started again on the same data folder: the user signs in with the same
password, the host vault opens again, and the window is signed in. Saves screenshots to $ARTIFACTS.
Arguments: DEV_DIR SOURCE_DIR (the development build, made by `make dev`, and the source tree).
"""
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from webdriver_window import check, exit_with_checks, port_open, wait_until, window_session

DEV_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
open(sys.argv[3], "w").close()  # tells the wrapper the display server started
ARTIFACTS = os.environ.get("ARTIFACTS", os.path.join(SOURCE_DIR, "artifacts"))
BINARY = os.path.join(DEV_DIR, "native", "host", "moxary")
EMAIL = f"desktop-{int(time.time())}@example.test"
PASSWORD = "desktop window password"
USERNAME = "deskuser"


def give_up(why):
    print("FAIL " + why, file=sys.stderr, flush=True)
    sys.exit(1)


def read_settings():
    try:
        with open(os.path.join(DEV_DIR, "dev.env")) as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)
    except OSError:
        give_up(f"the development build is missing in {DEV_DIR}: build it with `make dev`")


def start_double(port):
    proc = subprocess.Popen(
        ["node", "--import", "tsx", "src/main.ts", "--port", str(port),
         "--manifest-key-file", os.path.join(DEV_DIR, "manifest-key.pem")],
        cwd=os.path.join(SOURCE_DIR, "testing", "service"), stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    threading.Thread(target=proc.stdout.read, daemon=True).start()
    return proc, json.loads(line) if line else {}


class Page:
    """The window's page through WebDriver: elements by XPath, typing and clicking as a user does."""

    def __init__(self, driver):
        self.d = driver

    def find(self, xpath):
        # While the page redraws, a lookup may fail outright; a wait simply asks again.
        try:
            found = self.d.request("POST", self.d.s("/elements"), {"using": "xpath", "value": xpath}, timeout=20)
        except (RuntimeError, OSError):
            return None
        return next(iter(found[0].values())) if found else None

    def wait_for(self, xpath, seconds=60):
        return wait_until(lambda: self.find(xpath) is not None, seconds)

    def type(self, label, text):
        field = self.find(f"//label[normalize-space(text())='{label}']//input")
        self.d.request("POST", self.d.s(f"/element/{field}/value"), {"text": text})

    def click(self, name):
        button = self.find(f"//button[normalize-space()='{name}']")
        self.d.request("POST", self.d.s(f"/element/{button}/click"), {})

    def text(self):
        return self.d.run("const r = document.getElementById('root'); return r ? r.innerText : ''")


SIGNED_IN = "//*[contains(concat(' ', normalize-space(@class), ' '), ' app-shell ')]"


def register(page):
    check(page.wait_for("//*[contains(., 'Moxary service ready')]", 30), "the sign-in screen finds the double")
    page.click("New here? Create an account")
    page.type("Username", USERNAME)
    page.type("Email", EMAIL)
    page.type("Password", PASSWORD)
    page.click("Create account")
    check(page.wait_for("//h1[normalize-space()='Verify your email']", 90),
          f"registration reaches the e-mail verification ({page.text()[:200]!r})")
    page.click("Verify and enter Moxary")
    check(page.wait_for(SIGNED_IN, 60), f"the verified account is signed in ({page.text()[:200]!r})")


def sign_in(page):
    check(page.wait_for("//*[contains(., 'Moxary service ready')]", 30), "after a restart the sign-in screen shows")
    page.type("Email", EMAIL)
    page.type("Password", PASSWORD)
    page.click("Open Moxary")
    check(page.wait_for(SIGNED_IN, 90), f"the same password opens the host vault and signs in ({page.text()[:200]!r})")


settings = read_settings()
port = int(settings["MOXARY_DEV_PORT"])
if not os.access(BINARY, os.X_OK):
    give_up(f"{BINARY} is missing: build it with `make dev`")
if port_open(port):
    give_up(f"127.0.0.1:{port}, the development port, is already in use: this test needs it for the double")
double, hello = start_double(port)
try:
    check(hello.get("manifestSigningKey") == settings.get("MOXARY_DEV_MANIFEST_SIGNING_KEY"),
          "the double signs with the key the client was built with")
    with tempfile.TemporaryDirectory() as home:
        vault = os.path.join(home, "app.moxary.client",
                             "moxary-" + hashlib.sha256(EMAIL.strip().lower().encode()).hexdigest() + ".stronghold")
        with window_session(BINARY, home) as d:
            page = Page(d)
            register(page)
            check(wait_until(lambda: os.path.isfile(vault), 10), f"the account's vault file is in the data folder ({vault})")
            time.sleep(0.5)
            d.save_screenshot(ARTIFACTS, "session-desktop-registered.png")
        size = os.path.getsize(vault) if os.path.isfile(vault) else 0
        check(size > 0, f"the vault file holds the sealed records ({size} bytes)")
        with window_session(BINARY, home) as d:
            page = Page(d)
            sign_in(page)
            time.sleep(0.5)
            d.save_screenshot(ARTIFACTS, "session-desktop-signed-in-again.png")
finally:
    double.send_signal(signal.SIGTERM)
    try:
        double.wait(timeout=10)
    except subprocess.TimeoutExpired:
        double.kill()
        double.wait()
exit_with_checks()
