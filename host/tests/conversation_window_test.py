"""Two people in two development programs, each with a data folder of its own, against one double.

Both register through the sign-in screen; the first creates a Den, makes an invite and approves the
second person's request; they write to each other in the Den's room and in a private conversation.
The second program is then closed and started again on the same data folder: after signing in, its
vault file opens again, the room's history is there and the room key still decrypts and encrypts.
Every step leaves a screenshot in $ARTIFACTS/screenshots/desktop/.
Arguments: DEV_DIR SOURCE_DIR (the development build, made by `make dev`, and the source tree).
"""
import contextlib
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
SHOTS = os.path.join(os.environ.get("ARTIFACTS", os.path.join(SOURCE_DIR, "artifacts")), "screenshots", "desktop")
BINARY = os.path.join(DEV_DIR, "native", "host", "moxary")
DEN = "Copper Hollow"
STAMP = f"{int(time.time()) % 100000}{os.getpid() % 1000}"


class StepFailed(Exception):
    pass


def literal(text):
    """An XPath string literal for any text."""
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


def button(name, within=""):
    n = literal(name)
    return f"{within}//button[normalize-space()={n} or @aria-label={n}]"


def field(label, within=""):
    return f"{within}//label[contains(normalize-space(.), {literal(label)})]//input"


def dialog(title):
    return f"//*[@role='dialog'][.//*[self::h1 or self::h2][contains(normalize-space(.), {literal(title)})]]"


def message(text):
    return f"//article[contains(@class, 'message')]//p[contains(@class, 'message-text')][normalize-space()={literal(text)}]"


SIGNED_IN = "//*[contains(concat(' ', normalize-space(@class), ' '), ' app-shell ')]"
CONVERSATION = "//main[@aria-label='Conversation']"
COMPOSER = CONVERSATION + "//input[starts-with(@aria-label, 'Message ')]"
REMINDER = dialog("Check your recovery plan")


class Person:
    """One program window through its own WebKitWebDriver, acting as a person does."""

    def __init__(self, name, driver):
        self.name = name
        self.d = driver
        self.username = f"{name}{STAMP}"
        self.email = f"{name}-{STAMP}@example.test"
        self.password = f"{name} desktop password"
        self.step_no = 0

    def find(self, xpath):
        # While the page redraws, a lookup may fail outright; waiting simply asks again.
        try:
            found = self.d.request("POST", self.d.s("/elements"), {"using": "xpath", "value": xpath}, timeout=20)
        except (RuntimeError, OSError):
            return None
        return next(iter(found[0].values())) if found else None

    def text(self):
        return self.d.run("const r = document.getElementById('root'); return r ? r.innerText : ''")[:300]

    def shot(self, name):
        self.step_no += 1
        self.d.save_screenshot(SHOTS, f"{self.name}-{self.step_no:02d}-{name}.png")

    def expect(self, xpath, what, seconds=60):
        found = wait_until(lambda: self.put_off_reminder() or self.find(xpath) is not None, seconds)
        check(found, f"{self.name}: {what}")
        if not found:
            try:
                self.shot("failed")
                print(f"  window text: {self.text()!r}", flush=True)
            except Exception as e:  # a window too busy to answer still fails the step
                print(f"  no screenshot of the failure: {e}", flush=True)
            raise StepFailed(f"{self.name}: {what}")

    def expect_gone(self, xpath, what, seconds):
        gone = wait_until(lambda: self.find(xpath) is None and self.find("//*[@id='root']") is not None, seconds)
        check(gone, f"{self.name}: {what}")
        if not gone:
            raise StepFailed(f"{self.name}: {what}")

    def put_off_reminder(self):
        # A fresh account is reminded of its recovery plan at any moment; a person puts it off.
        later = self.find(button("Remind me later", REMINDER))
        if later is not None:
            with contextlib.suppress(RuntimeError, OSError):
                self.d.request("POST", self.d.s(f"/element/{later}/click"), {})
        return False

    def covered_retry(self, xpath, act):
        # A passing notice may lie over a control for its few seconds, as it would for a person.
        deadline = time.time() + 30
        while True:
            try:
                return act(self.find(xpath))
            except RuntimeError as e:
                blocked = "not interactable" in str(e) or "intercepted" in str(e)
                if not blocked or time.time() > deadline:
                    with contextlib.suppress(Exception):
                        self.shot("covered")
                        print(f"  window text: {self.text()!r}", flush=True)
                    raise
                self.put_off_reminder()
                time.sleep(1)

    def click(self, xpath, what):
        self.expect(xpath, f"{what} is on screen", 180)
        self.covered_retry(xpath, lambda element: self.d.request("POST", self.d.s(f"/element/{element}/click"), {}))

    def type(self, xpath, text, what):
        self.expect(xpath, f"{what} is on screen", 180)

        def fill(element):
            self.d.request("POST", self.d.s(f"/element/{element}/clear"), {})
            self.d.request("POST", self.d.s(f"/element/{element}/value"), {"text": text})

        self.covered_retry(xpath, fill)

    def value(self, xpath):
        element = self.find(xpath)
        return self.d.request("GET", self.d.s(f"/element/{element}/property/value")) if element else None

    def enabled(self, xpath):
        element = self.find(xpath)
        return bool(element) and self.d.request("GET", self.d.s(f"/element/{element}/enabled"))

    def register(self):
        self.expect("//*[contains(., 'Moxary service ready')]", "the sign-in screen finds the double", 180)
        self.click(button("New here? Create an account"), "the registration switch")
        self.type(field("Username"), self.username, "the username field")
        self.type(field("Email"), self.email, "the e-mail field")
        self.type(field("Password"), self.password, "the password field")
        self.shot("registering")
        self.click(button("Create account"), "the registration button")

    def finish_registration(self):
        # Making the device keys and sealing the vault is slow on a busy machine.
        self.expect("//h1[normalize-space()='Verify your email']", "registration reaches the e-mail check", 300)
        self.click(button("Verify and enter Moxary"), "the verification button")
        self.expect(SIGNED_IN, "the verified account is signed in", 180)

    def sign_in(self):
        self.expect("//*[contains(., 'Moxary service ready')]", "the sign-in screen shows after the restart", 180)
        self.type(field("Email"), self.email, "the e-mail field")
        self.type(field("Password"), self.password, "the password field")
        self.click(button("Open Moxary"), "the sign-in button")
        self.expect(SIGNED_IN, "the same password opens the vault on disk and signs in", 300)

    def send(self, text):
        check(wait_until(lambda: self.enabled(COMPOSER), 180), f"{self.name}: the composer is enabled (the room key is open)")
        self.type(COMPOSER, text, "the composer")
        self.click(button("Send message", CONVERSATION), "the send button")
        self.expect(message(text), f"its own message '{text}' is in the timeline", 120)

    def open_den(self):
        self.click(button(DEN, "//nav[@aria-label='Dens']"), f"the Den '{DEN}' in the rail")


def read_settings():
    try:
        with open(os.path.join(DEV_DIR, "dev.env")) as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)
    except OSError:
        print(f"FAIL the development build is missing in {DEV_DIR}: build it with `make dev`", file=sys.stderr)
        sys.exit(1)


def start_double(port):
    proc = subprocess.Popen(
        ["node", "--import", "tsx", "src/main.ts", "--port", str(port),
         "--manifest-key-file", os.path.join(DEV_DIR, "manifest-key.pem")],
        cwd=os.path.join(SOURCE_DIR, "testing", "service"), stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    threading.Thread(target=proc.stdout.read, daemon=True).start()
    return proc, json.loads(line) if line else {}


def vault_file(home, email):
    name = "moxary-" + hashlib.sha256(email.strip().lower().encode()).hexdigest() + ".stronghold"
    return os.path.join(home, "app.moxary.client", name)


def journey(host_home, guest_home):
    timings = {}
    started = time.time()
    with contextlib.ExitStack() as windows:
        host = Person("host", windows.enter_context(window_session(BINARY, host_home)))
        guest_window = contextlib.ExitStack()
        windows.callback(guest_window.close)
        guest = Person("guest", guest_window.enter_context(window_session(BINARY, guest_home)))
        # One after the other: each registration's key and vault work is heavy on a busy machine.
        host.register()
        host.finish_registration()
        guest.register()
        guest.finish_registration()
        host.shot("signed-in")
        guest.shot("signed-in")
        timings["both registered"] = time.time() - started

        # The host creates a Den and confirms its Recovery Secret.
        host.click(button("Create a Den"), "the create-a-Den button")
        host.type(field("Den name", dialog("Create a Den")), DEN, "the Den name field")
        host.click(button("Create Den", dialog("Create a Den")), "the create button")
        secret_box = dialog("Save your Den Recovery Secret") + "//code[contains(@class, 'den-recovery-secret')]"
        host.expect(secret_box, "the Den's Recovery Secret is shown", 180)
        words = (host.d.run("const e = document.querySelector('[role=dialog] code.den-recovery-secret'); return e ? e.textContent : ''") or "").split()
        check(len(words) == 10, f"host: the Recovery Secret has ten words ({len(words)})")
        host.shot("recovery-secret")
        host.type(field("enter words 3, 7, and 10", dialog("Save your Den Recovery Secret")),
                  " ".join([words[2], words[6], words[9]]), "the confirmation field")
        host.click(button("I saved it — enable recovery"), "the confirmation button")
        host.expect(COMPOSER, "the new Den's first room is open", 180)
        host.send("Welcome in, from the desktop.")
        host.shot("den-created")

        # An invite, a request to join by its code in lower case, and the host's approval.
        host.click(button("Invite", "//aside[@aria-label='Rooms']"), "the invite button")
        invite = "//*[@role='dialog']//*[contains(@class, 'invite-link')]"
        host.expect(invite, "the invite dialog shows its link", 120)
        link = host.d.run("const e = document.querySelector('.invite-link'); return e ? e.textContent : ''")
        code = link[link.rfind("/") + 1:]
        check(len(code) >= 6, f"host: an invite code was made ({code!r})")
        host.shot("invite")
        host.click(button("Close", "//*[@role='dialog']"), "the invite dialog's close button")
        guest.click(button("Join a Den"), "the join-a-Den button")
        guest.type(field("Invite code", dialog("Join a Den")), code.lower(), "the invite code field")
        guest.shot("joining")
        guest.click(button("Join Den", dialog("Join a Den")), "the join button")
        # What the form answers is a passing notice; the form closing is what stays.
        guest.expect_gone(dialog("Join a Den"), "the join is asked for and the form closes", 180)
        host.click(button("Administer Den"), "the administration button")
        panel = "//*[@role='dialog'][.//nav[@aria-label='Administration sections']]"
        host.click(button("policy", panel + "//nav[@aria-label='Administration sections']"), "the policy section")
        row = f"{panel}//*[contains(@class, 'admission-request-row')][contains(., {literal(guest.username)})]"
        host.expect(row, "the guest's admission request is listed", 135)
        host.shot("admission-request")
        host.click(button("Sign approval and grant", row), "the approval button")
        host.expect_gone(row, "the approval is signed and the request leaves the list", 180)
        host.click(button("Close", panel), "the administration panel's close button")
        guest.expect(button(DEN, "//nav[@aria-label='Dens']"), "the Den appears in the guest's rail", 180)
        guest.open_den()
        guest.expect(message("Welcome in, from the desktop."), "the host's message decrypts once the key arrives", 270)
        timings["admitted"] = time.time() - started

        # Room messages both ways.
        guest.send("Thanks, glad to be here.")
        host.expect(message("Thanks, glad to be here."), "the guest's reply arrives over the socket", 135)
        host.send("Second round from the host.")
        guest.expect(message("Second round from the host."), "the host's second message arrives", 135)
        host.shot("room-both-ways")
        guest.shot("room-both-ways")

        # A private conversation, asked for from the member list and accepted.
        member = f"//aside[@aria-label='Members']//button[contains(normalize-space(.), {literal(guest.username)}) or contains(@aria-label, {literal(guest.username)})]"
        host.click(member, "the guest in the member list")
        host.expect("//*[contains(normalize-space(.), 'Your encrypted private-message request is waiting for a response.')]",
                    "the private-message request is sent", 180)
        guest.click(button("Private messages", "//nav[@aria-label='Dens']"), "the private messages button")
        requests = "//aside[@aria-label='Private messages']"
        guest.expect(f"{requests}//*[contains(normalize-space(.), 'incoming request')]", "the request is listed", 135)
        guest.shot("direct-request")
        guest.click(button("Accept", requests), "the accept button")
        guest.expect(CONVERSATION + "//input[starts-with(@aria-label, 'Message @')]", "the accepted conversation opens", 180)
        guest.send("Just between us, on the desktop.")
        host.expect(message("Just between us, on the desktop."), "the private message arrives", 180)
        host.send("Agreed.")
        guest.expect(message("Agreed."), "the private answer arrives", 180)
        host.shot("direct-conversation")
        guest.shot("direct-conversation")
        timings["conversations"] = time.time() - started

        # The guest's program closes and starts again on the same data folder.
        vault = vault_file(guest_home, guest.email)
        check(os.path.isfile(vault) and os.path.getsize(vault) > 0, f"guest: the vault file is in its data folder ({vault})")
        before = os.path.getmtime(vault) if os.path.isfile(vault) else 0
        guest_window.close()
        guest_window = contextlib.ExitStack()
        windows.callback(guest_window.close)
        again = Person("guest", guest_window.enter_context(window_session(BINARY, guest_home)))
        again.step_no = guest.step_no
        again.sign_in()
        check(os.path.getmtime(vault) >= before, "guest: the same vault file is used after the restart")
        again.open_den()
        again.expect(message("Welcome in, from the desktop."), "after the restart the room's history decrypts", 270)
        again.expect(message("Second round from the host."), "after the restart the later messages decrypt too", 120)
        again.shot("restarted-history")
        again.send("Back after a restart.")
        host.open_den()  # the host last looked at the private conversation
        host.expect(message("Back after a restart."), "the restarted program's message reaches the host", 135)
        host.shot("after-restart")
        timings["restarted"] = time.time() - started
    print("timings (s): " + ", ".join(f"{k} {v:.0f}" for k, v in timings.items()), flush=True)


settings = read_settings()
port = int(settings["MOXARY_DEV_PORT"])
if not os.access(BINARY, os.X_OK):
    print(f"FAIL {BINARY} is missing: build it with `make dev`", file=sys.stderr)
    sys.exit(1)
if port_open(port):
    print(f"FAIL 127.0.0.1:{port}, the development port, is in use: this test needs it for the double", file=sys.stderr)
    sys.exit(1)
double, hello = start_double(port)
try:
    check(hello.get("manifestSigningKey") == settings.get("MOXARY_DEV_MANIFEST_SIGNING_KEY"),
          "the double signs with the key the client was built with")
    with tempfile.TemporaryDirectory() as host_home, tempfile.TemporaryDirectory() as guest_home:
        try:
            journey(host_home, guest_home)
        except StepFailed:
            pass  # already recorded as a failed check, with a screenshot
finally:
    double.send_signal(signal.SIGTERM)
    try:
        double.wait(timeout=10)
    except subprocess.TimeoutExpired:
        double.kill()
        double.wait()
exit_with_checks()
