"""What the window tests of the development program (built by `make dev`) share: the build's
settings, the service double on the port the build was made for, and a person using one window."""
import base64
import contextlib
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

from webdriver_window import check, port_open, wait_until

STAMP = f"{int(time.time()) % 100000}{os.getpid() % 1000}"


def give_up(why):
    print("FAIL " + why, file=sys.stderr, flush=True)
    sys.exit(1)


def read_settings(dev_dir):
    """The settings `make dev` wrote (dev.env); gives up when the build or its program is missing."""
    try:
        with open(os.path.join(dev_dir, "dev.env")) as f:
            settings = dict(line.strip().split("=", 1) for line in f if "=" in line)
    except OSError:
        settings = {}
    if not settings or not os.access(program(dev_dir), os.X_OK):
        give_up(f"the development build is missing in {dev_dir}: build it with `make dev` "
                "(`make test` does this first)")
    return settings


def program(dev_dir):
    """The program to drive: the build's, or MOXARY_TEST_PROGRAM (a wrapper that starts it under a
    debugger or with sanitizer settings, for runs outside the test suite)."""
    return os.environ.get("MOXARY_TEST_PROGRAM") or os.path.join(dev_dir, "native", "host", "moxary")


def vault_file(data_home, email):
    """Where the program keeps the vault of `email` under XDG_DATA_HOME `data_home`."""
    name = "moxary-" + hashlib.sha256(email.strip().lower().encode()).hexdigest() + ".stronghold"
    return os.path.join(data_home, "app.moxary.client", name)


def start_double(dev_dir, source_dir, port):
    """The double on `port` with the build's kept manifest key: (process, its first line as JSON)."""
    proc = subprocess.Popen(
        ["node", "--import", "tsx", "src/main.ts", "--port", str(port),
         "--manifest-key-file", os.path.abspath(os.path.join(dev_dir, "manifest-key.pem"))],
        cwd=os.path.join(source_dir, "testing", "service"), stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    threading.Thread(target=proc.stdout.read, daemon=True).start()  # keep the pipe drained
    return proc, json.loads(line) if line else {}


def stop_double(proc):
    """Stops the double as a terminal would; its exit code."""
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


@contextlib.contextmanager
def service_double(dev_dir, source_dir):
    """The double on the development port for the length of the block; yields the build's settings."""
    settings = read_settings(dev_dir)
    port = int(settings["MOXARY_DEV_PORT"])
    if port_open(port):
        give_up(f"127.0.0.1:{port}, the development port, is already in use (is `make run` or `make service` "
                "running?): this test needs it for the service double")
    double, hello = start_double(dev_dir, source_dir, port)
    try:
        check(hello.get("manifestSigningKey") == settings.get("MOXARY_DEV_MANIFEST_SIGNING_KEY"),
              "the double signs with the key the client was built with")
        yield settings
    finally:
        stop_double(double)


class StepFailed(Exception):
    pass


def lift_keys(*keys):
    """Releases `keys` in the display server. xdotool now and then leaves the key it pressed into
    a save dialog held down there (the dialog goes away on the press); the server then repeats it
    into the next dialog, which closes before anyone sees it. A person lifts their finger."""
    subprocess.run(["xdotool", "keyup", *keys], timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def dialog_open(title):
    """Whether a visible window called `title` is on the display."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                           timeout=10, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return bool(found.stdout.strip())


def press_until_closed(title, key):
    """Presses `key` in the dialog called `title`, focused again each time, until it closes (three
    tries): a key sent while another window held the focus left the dialog open behind the
    window and the page waiting for its answer, as a person would see and press it once more."""
    for _ in range(3):
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title,
                        "windowfocus", "--sync", "key", "--clearmodifiers", key],
                       timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lift_keys(key)
        deadline = time.time() + 5
        while time.time() < deadline and dialog_open(title):
            time.sleep(0.25)
        if not dialog_open(title):
            return


def answer_save_dialog(title, path):
    """Types `path` into the name field of the save dialog called `title` and accepts it. The
    thread's `lost` says the dialog was gone before its answer was given (the page then heard a
    cancel); `again()` answers the next dialog of that title the same way."""
    def answer():
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title,
                        "windowfocus", "--sync", "key", "--clearmodifiers", "ctrl+a",
                        "type", "--delay", "20", path],
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # let the chooser take in the typed path before it is accepted
        if not dialog_open(title):
            thread.lost = True
            return
        # The path's completion list may also take a Return.
        press_until_closed(title, "Return")
    thread = threading.Thread(target=answer, daemon=True)
    thread.lost = False
    thread.again = lambda: answer_save_dialog(title, path)
    thread.start()
    return thread


def cancel_save_dialog(title):
    """Closes the save dialog called `title` with Escape, as a person changing their mind."""
    def answer():
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title],
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        press_until_closed(title, "Escape")
    thread = threading.Thread(target=answer, daemon=True)
    thread.start()
    return thread


def literal(text):
    """An XPath string literal for any text."""
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


def button(name, within=""):
    n = literal(name)
    return f"{within}//button[normalize-space()={n} or @aria-label={n}]"


def den_in_rail(den):
    """The Den's button in the rail, by the name its tooltip shows (its accessible name adds the unread count)."""
    return f"//nav[@aria-label='Dens']//button[@title={literal(den)}]"


def field(label, within=""):
    return f"{within}//label[contains(normalize-space(.), {literal(label)})]//input"


def dialog(title):
    return f"//*[@role='dialog'][.//*[self::h1 or self::h2][contains(normalize-space(.), {literal(title)})]]"


def message(text):
    return f"//article[contains(@class, 'message')]//p[contains(@class, 'message-text')][normalize-space()={literal(text)}]"


def showing(text):
    return f"//*[contains(normalize-space(.), {literal(text)})]"


# A notice passes in a few seconds, sooner than a driver on a busy machine may look: the page
# keeps the text of every notice it showed, for the steps to read (each notice once, so the same
# text shown twice is there twice).
NOTICE_RECORDER = (
    "if (!window.__moxaryNotices) { const shown = window.__moxaryNotices = []; const seen = new WeakMap();"
    " const look = () => document.querySelectorAll('.toast').forEach((toast) => {"
    " const text = toast.textContent.trim(); if (text && seen.get(toast) !== text) { seen.set(toast, text); shown.push(text); } });"
    " new MutationObserver(look).observe(document.documentElement, { subtree: true, childList: true, characterData: true }); }"
    " return 1;"
)


SIGNED_IN = "//*[contains(concat(' ', normalize-space(@class), ' '), ' app-shell ')]"
CONVERSATION = "//main[@aria-label='Conversation']"
COMPOSER = CONVERSATION + "//input[starts-with(@aria-label, 'Message ')]"
REMINDER = dialog("Check your recovery plan")
ADMIN_PANEL = "//*[@role='dialog'][.//nav[@aria-label='Administration sections']]"


class Person:
    """One program window through its own WebKitWebDriver, acting as a person does. Screenshots
    of its steps go to `shots` as NAME-NN-STEP.png."""

    def __init__(self, name, driver, shots):
        self.name = name
        self.d = driver
        self.shots = shots
        self.username = f"{name}{STAMP}"
        self.email = f"{name}-{STAMP}@example.test"
        self.password = f"{name} desktop password"
        self.step_no = 0
        # Seconds from a person's click to what it leads to, for the report (and `make bench`).
        self.timings = {}
        self.sent_at = 0.0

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
        self.d.save_screenshot(self.shots, f"{self.name}-{self.step_no:02d}-{name}.png")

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
        self.registered_at = time.time()

    def finish_registration(self):
        # Making the device keys and sealing the vault is slow on a busy machine.
        self.expect("//h1[normalize-space()='Verify your email']", "registration reaches the e-mail check", 300)
        self.timings["registration"] = time.time() - self.registered_at
        self.click(button("Verify and enter Moxary"), "the verification button")
        self.expect(SIGNED_IN, "the verified account is signed in", 180)

    def sign_in(self):
        self.expect("//*[contains(., 'Moxary service ready')]", "the sign-in screen shows after the restart", 180)
        self.type(field("Email"), self.email, "the e-mail field")
        self.type(field("Password"), self.password, "the password field")
        self.click(button("Open Moxary"), "the sign-in button")
        started = time.time()
        self.expect(SIGNED_IN, "the same password opens the vault on disk and signs in", 300)
        self.timings["sign-in"] = time.time() - started

    def send(self, text):
        check(wait_until(lambda: self.enabled(COMPOSER), 180), f"{self.name}: the composer is enabled (the room key is open)")
        self.type(COMPOSER, text, "the composer")
        self.click(button("Send message", CONVERSATION), "the send button")
        self.sent_at = time.time()
        self.expect(message(text), f"its own message '{text}' is in the timeline", 120)
        self.shown_after = time.time() - self.sent_at

    def create_den(self, den, saves=None):
        """A new Den with its Recovery Secret confirmed, ending in its first room. With `saves` (a
        folder), the secret's text file is first asked for and cancelled, then saved there."""
        self.click(button("Create a Den"), "the create-a-Den button")
        self.type(field("Den name", dialog("Create a Den")), den, "the Den name field")
        self.click(button("Create Den", dialog("Create a Den")), "the create button")
        started = time.time()
        secret_box = dialog("Save your Den Recovery Secret") + "//code[contains(@class, 'den-recovery-secret')]"
        self.expect(secret_box, "the Den's Recovery Secret is shown", 180)
        self.timings["Create Den"] = time.time() - started
        words = (self.d.run("const e = document.querySelector('[role=dialog] code.den-recovery-secret'); return e ? e.textContent : ''") or "").split()
        check(len(words) == 10, f"{self.name}: the Recovery Secret has ten words ({len(words)})")
        self.shot("recovery-secret")
        if saves:
            self.save_recovery_secret(den, saves, words)
        self.type(field("enter words 3, 7, and 10", dialog("Save your Den Recovery Secret")),
                  " ".join(words[i] for i in (2, 6, 9) if i < len(words)), "the confirmation field")
        self.click(button("I saved it — enable recovery"), "the confirmation button")
        confirmed = time.time()
        self.expect(COMPOSER, "the new Den's first room is open", 180)
        self.timings["Den recovery confirmed → first room open"] = time.time() - confirmed

    def record_notices(self):
        self.d.run(NOTICE_RECORDER)

    def notice_shown(self, text):
        shown = self.d.run("return (window.__moxaryNotices || []).some((t) => t.includes(arguments[0]))", text)
        return bool(shown) or self.find(showing(text)) is not None

    def expect_notice(self, text, what, seconds=60):
        found = wait_until(lambda: self.notice_shown(text), seconds)
        check(found, f"{self.name}: {what}")
        if not found:
            with contextlib.suppress(Exception):
                self.shot("failed")
                print(f"  notices shown: {self.d.run('return window.__moxaryNotices || []')!r}", flush=True)
            raise StepFailed(f"{self.name}: {what}")

    def click_for_dialog(self, xpath, what, answering):
        """Clicks until the save dialog that `answering` waits for has come and gone: a click that
        lands while the page redraws (a passing notice) may open nothing, as a person would see."""
        self.record_notices()
        for _ in range(3):
            self.click(xpath, what)
            answering.join(timeout=25)
            if answering.is_alive():
                continue
            if not getattr(answering, "lost", False):
                return
            # The dialog went before the driver could answer it (the page heard a cancel), as
            # a stray key may close it: a person would see it go and ask again.
            print(f"  {self.name}: the save dialog closed before it was answered; {what} is clicked again", flush=True)
            answering = answering.again()
        answering.join(timeout=70)

    def save_recovery_secret(self, den, folder, words):
        """"Download .txt" in the window: a cancelled dialog says so and saves nothing; a path
        typed into the dialog gets the file, and only then does the window say it was saved."""
        title = "Save Den Recovery Secret"
        saved = "Recovery Secret text file downloaded."
        self.click_for_dialog(button("Download .txt"), "the secret's download button", cancel_save_dialog(title))
        self.expect_notice("The Recovery Secret text file was not saved.", "a cancelled save says the file was not saved")
        check(not self.notice_shown(saved), f"{self.name}: and never that it was downloaded")
        check(os.listdir(folder) == [], f"{self.name}: and nothing was written ({os.listdir(folder)})")
        name = "moxary-" + re.sub(r"[^a-z0-9]+", "-", den.lower()) + "-recovery-secret.txt"
        target = os.path.join(folder, name)
        self.click_for_dialog(button("Download .txt"), "the secret's download button", answer_save_dialog(title, target))
        self.expect_notice(saved, "the saved file is confirmed")
        try:
            with open(target, encoding="utf-8") as f:
                lines = f.read().split("\n")
        except OSError as e:
            lines = []
            check(False, f"{self.name}: the secret file is where the dialog was answered ({e}; {os.listdir(folder)})")
        check(len(lines) == 11 and lines[0] == "MOXARY DEN RECOVERY SECRET" and lines[1] == f"Den: {den}"
              and " ".join(words) in lines and lines[-1] == "",
              f"{self.name}: the file holds the Den's eleven lines with its ten words ({lines[:3]}…)")
        self.shot("recovery-secret-saved")

    def send_and_save_attachment(self, folder):
        """A file attached in the composer and sent; its link in the timeline is saved through the
        GTK dialog: a cancel says it was not saved and writes nothing, then the bytes on disk are
        the file's."""
        data = bytes(range(256)) * 3 + b"\x00\xff end"
        name = "field-notes.bin"
        self.type(COMPOSER, "Notes attached.", "the composer")
        # The file chooser is the platform's; the page gets the file as a person's pick would give it.
        self.d.run("const [b64, name] = arguments;"
                   "const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));"
                   "const input = document.querySelector(\"main[aria-label='Conversation'] input[type=file]\");"
                   "const t = new DataTransfer(); t.items.add(new File([bytes], name, {type: 'application/octet-stream'}));"
                   "input.files = t.files; input.dispatchEvent(new Event('change', {bubbles: true}));",
                   base64.b64encode(data).decode(), name)
        self.click(button("Send message", CONVERSATION), "the send button")
        link = f"{CONVERSATION}//div[contains(@class, 'message-attachment')]//a[contains(normalize-space(.), {literal(name)})]"
        self.expect(link, "the sent attachment is in the timeline", 120)
        title = "Save attachment"
        self.click_for_dialog(link, "the attachment's link", cancel_save_dialog(title))
        self.expect_notice(f"{name} was not saved.", "a cancelled save says the attachment was not saved")
        check(os.listdir(folder) == [], f"{self.name}: and nothing was written ({os.listdir(folder)})")
        target = os.path.join(folder, name)
        self.click_for_dialog(link, "the attachment's link", answer_save_dialog(title, target))
        self.expect_notice(f"{name} saved.", "the saved attachment is confirmed")
        try:
            with open(target, "rb") as f:
                saved = f.read()
        except OSError as e:
            saved = b""
            check(False, f"{self.name}: the attachment is where the dialog was answered ({e}; {os.listdir(folder)})")
        check(saved == data, f"{self.name}: the saved file holds the attachment's bytes ({len(saved)} of {len(data)})")
        self.shot("attachment-saved")

    def save_den_files(self, den, folder):
        """The Den template and a new bot's configuration, saved from the administration panel
        through the GTK dialog: each dialog cancelled first (the panel says the file was not saved,
        and nothing is written), then answered with a path; the file there has the name the page
        offered and holds the page's JSON, byte for byte as the page writes it."""
        self.click(button("Administer Den"), "the administration button")
        sections = ADMIN_PANEL + "//nav[@aria-label='Administration sections']"
        self.click(button("template", sections), "the template section")
        export = button("Export template", ADMIN_PANEL)
        self.click_for_dialog(export, "the export button", cancel_save_dialog("Save Den template"))
        self.expect_notice("The Den template was not saved.", "a cancelled template save says so")
        check(not self.notice_shown("Den template saved."), f"{self.name}: and never that it was saved")
        check(os.listdir(folder) == [], f"{self.name}: and nothing was written ({os.listdir(folder)})")
        name = re.sub(r"^-+|-+$", "", re.sub(r"[^a-z0-9_-]+", "-", den.lower())) + "-den-template.json"
        self.click_for_dialog(export, "the export button", answer_save_dialog("Save Den template", os.path.join(folder, name)))
        self.expect_notice("Den template saved.", "the saved template is confirmed")
        template = self.saved_json(folder, name)
        check(template.get("version") == 1 and template.get("den", {}).get("name") == den and template.get("rooms"),
              f"{self.name}: the template file holds this Den and its rooms ({sorted(template)})")
        self.shot("template-saved")

        self.click(button("bots", sections), "the bots section")
        bot = "Welcome Fox"
        self.type(field("Bot display name", ADMIN_PANEL), bot, "the bot name field")
        self.type(field("Configuration passphrase", ADMIN_PANEL), "fox configuration passphrase", "the passphrase field")
        # Once: each press creates a bot. The configuration is then kept in the panel until saved.
        self.record_notices()
        cancelling = cancel_save_dialog("Save bot configuration")
        self.click(button("Create and download config", ADMIN_PANEL), "the create-bot button")
        cancelling.join(timeout=90)
        self.expect_notice("Bot created, but its configuration was not saved.", "a cancelled configuration save says so")
        check(not self.notice_shown("configuration downloaded."), f"{self.name}: and never that it was downloaded")
        check(os.listdir(folder) == [name], f"{self.name}: and nothing was written ({os.listdir(folder)})")
        name = "welcome-fox-moxary-bot.json"
        self.click_for_dialog(button(f"Save {bot}’s configuration", ADMIN_PANEL), "the save-again button",
                              answer_save_dialog("Save bot configuration", os.path.join(folder, name)))
        self.expect_notice("Bot configuration downloaded.", "the saved configuration is confirmed")
        configuration = self.saved_json(folder, name)
        check(configuration.get("version") == 1 and configuration.get("bot", {}).get("name") == bot
              and configuration.get("token") and configuration.get("protectedDevice", {}).get("ciphertext"),
              f"{self.name}: the configuration file holds the bot, its token and its sealed keys ({sorted(configuration)})")
        self.shot("bot-configuration-saved")
        self.click(button("Close", ADMIN_PANEL), "the administration panel's close button")

    def saved_json(self, folder, name):
        """The JSON file `name` in `folder`, checked to be the page's own text of it (two-space
        indentation, no line break at the end); {} when it is missing or is not that."""
        try:
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            value = json.loads(text)
        except (OSError, ValueError) as e:
            check(False, f"{self.name}: {name} is where the dialog was answered ({e}; {os.listdir(folder)})")
            return {}
        check(json.dumps(value, indent=2, ensure_ascii=False) == text, f"{self.name}: {name} is the page's JSON text as written")
        return value if isinstance(value, dict) else {}

    def call_without_webrtc(self):
        """The room's call in a web view without WebRTC: the panel says so, and after leaving it
        the room still takes messages."""
        self.click(button("Join encrypted voice and video", CONVERSATION), "the call button")
        panel = "//section[contains(@class, 'call-panel')]"
        self.expect(f"{panel}//*[@role='alert'][normalize-space()='This browser cannot provide end-to-end encrypted media.']",
                    "the call panel says the window cannot provide encrypted media", 60)
        self.expect(f"{panel}//*[@role='status'][normalize-space()='Call unavailable']", "and that the call is unavailable", 10)
        self.shot("call-unsupported")
        self.click(button("Leave call", panel), "the leave button")
        self.expect_gone(panel, "leaving closes the call panel", 20)
        self.send("Still here after the call.")

    def open_den(self, den):
        self.click(den_in_rail(den), f"the Den '{den}' in the rail")
