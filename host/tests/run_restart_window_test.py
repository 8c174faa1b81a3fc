"""`make run` stopped and started again, as a person does it: nothing is lost.

Runs scripts/run.sh itself (the double with its state file, the program with its data folder,
both kept in a temporary MOXARY_RUN_DIR), its window driven through WebKitWebDriver. A person
registers, passes the e-mail check, creates a Den, confirms its Recovery Secret and writes in its
room; then stops `make run` with Ctrl-C (SIGINT to the script and everything it started, as a
terminal sends it), which must end the program and the double. `make run` again: the same
password signs in, the Den is in the rail and its history decrypts; a new message goes through.
Then the person reacts with the four quick reactions, which must draw as colour emoji in this
window (WebKitGTK with Debian's emoji font), and makes an invite: its code stays on one line and
its link opens a page that answers.
Screenshots: $ARTIFACTS/screenshots/desktop/restart-NN-STEP.png.
Arguments: DEV_DIR SOURCE_DIR (the development build, made by `make dev`, and the source tree).
"""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

from dev_window import CONVERSATION, Person, StepFailed, button, dialog, literal, message, read_settings
from webdriver_window import Driver, check, exit_with_checks, free_port, port_open, wait_until

DEV_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
open(sys.argv[3], "w").close()  # tells the wrapper the display server started
SHOTS = os.path.join(os.environ.get("ARTIFACTS", os.path.join(SOURCE_DIR, "artifacts")), "screenshots", "desktop")
RUN_SCRIPT = os.path.join(SOURCE_DIR, "scripts", "run.sh")
DEN = "Kept Hollow"
FIRST = "Written before the restart."


def descendants(pid):
    """`pid` and every process under it."""
    found, pending = [], [pid]
    while pending:
        p = pending.pop()
        found.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                pending.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def run_script_of(driver_pid):
    """The run.sh that WebKitWebDriver started as its browser."""
    for pid in descendants(driver_pid)[1:]:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if RUN_SCRIPT.encode() in f.read():
                    return pid
        except OSError:
            pass
    return None


@contextlib.contextmanager
def make_run(run_dir, log_name):
    """`make run` with its kept state in `run_dir`; the window is driven as WebKitWebDriver's browser
    (run.sh hands the driver's --automation on to the program). Yields (driver, run.sh's pid)."""
    port = free_port()
    log = open(os.path.join(SHOTS, log_name), "ab")
    env = dict(os.environ, MOXARY_DEV_DIR=DEV_DIR, MOXARY_RUN_DIR=run_dir)
    env.pop("MOXARY_DEV_PORT", None)
    # SIGINT as a terminal leaves it, even when this test was started in the background (which
    # ignores it, and a shell cannot trap a signal ignored when it started): Ctrl-C must reach run.sh.
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=log,
                                   preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    log.close()
    try:
        check(wait_until(lambda: port_open(port), 20), "WebKitWebDriver is listening")
        d = Driver(port)
        d.start(RUN_SCRIPT)
        yield d, run_script_of(driver_proc.pid)
        with contextlib.suppress(RuntimeError, OSError):
            d.request("DELETE", d.s(""), timeout=30)
    finally:
        driver_proc.terminate()
        driver_proc.wait(timeout=20)


def ctrl_c(run_pid, dev_port, what):
    """Ctrl-C in the terminal of `make run`: SIGINT to the script and all it started at once.
    Answers how long until the program and the double were gone."""
    group = [p for p in descendants(run_pid) if alive(p)]
    started = time.time()
    for pid in group:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGINT)
    gone = wait_until(lambda: not any(alive(p) for p in group), 60)
    took = time.time() - started
    check(gone, f"{what}: Ctrl-C ends run.sh, the program and the double ({took:.1f} s; left: "
                f"{[p for p in group if alive(p)]})")
    check(not port_open(dev_port), f"{what}: the double's port is free again")
    return took


QUICK_REACTIONS = ["\U0001F44D", "\u2764\uFE0F", "\U0001F602", "\U0001F389"]

# How many pixels of the text, drawn in black in the element's own font stack, are clearly coloured.
COLOURED = """
const [xpath, glyphs, done] = arguments;
const node = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
const family = getComputedStyle(node).fontFamily;
document.fonts.load('40px ' + family, glyphs).then(() => {
  const canvas = document.createElement('canvas');
  canvas.width = 64; canvas.height = 64;
  const c = canvas.getContext('2d');
  c.font = '40px ' + family; c.textBaseline = 'top'; c.fillStyle = '#000';
  c.fillText(glyphs, 4, 4);
  const d = c.getImageData(0, 0, 64, 64).data;
  let coloured = 0;
  for (let i = 0; i < d.length; i += 4) {
    const spread = Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]);
    if (d[i + 3] > 128 && spread > 60) coloured++;
  }
  done(coloured);
});
"""


def reactions_in_colour(person, text):
    item = f"//article[contains(@class, 'message')][.//p[contains(@class, 'message-text')][normalize-space()={literal(text)}]]"
    for emoji in QUICK_REACTIONS:
        # The action bar shows while focus is in the message (or the pointer over it).
        react = f"{item}//button[@aria-label={literal('React with ' + emoji)}]"
        person.d.run("document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
                      ".singleNodeValue.focus()", react)
        person.click(react, f"the quick reaction {emoji}")
        person.expect(f"{item}//button[@aria-label={literal('Remove ' + emoji + ' reaction')}]", f"the reaction {emoji} is listed", 60)
    person.shot("reactions")
    for emoji in QUICK_REACTIONS:
        listed = f"{item}//button[@aria-label={literal('Remove ' + emoji + ' reaction')}]"
        coloured = person.d.run_async(COLOURED, listed, emoji)
        check(coloured > 150, f"the reaction {emoji} draws in colour in the window ({coloured} coloured pixels)")
    count = f"{item}//button[@aria-label={literal('Remove ' + QUICK_REACTIONS[0] + ' reaction')}]"
    check(person.d.run_async(COLOURED, count, "1") == 0, "the count beside it stays with the text face")


def invite_link_answers(person):
    person.click(button("Invite", "//aside[@aria-label='Rooms']"), "the Invite button")
    card = "//*[@role='dialog'][.//*[self::h1 or self::h2][starts-with(normalize-space(.), 'Invite to ')]]"
    person.expect(f"{card}//*[contains(@class, 'invite-link-code')]", "the invite dialog shows its code", 60)
    shown = person.d.run("return document.querySelector('[role=dialog] .invite-link').textContent")
    code = person.d.run("return document.querySelector('[role=dialog] .invite-link-code').textContent")
    lines = person.d.run("return document.querySelector('[role=dialog] .invite-link-code').getClientRects().length")
    check(lines == 1, f"the code {code} is on one line ({lines} line boxes)")
    person.shot("invite")
    link = "http://" + shown
    check(shown.endswith("/join/" + code), f"the link is the web address, /join/ and the code ({link})")
    try:
        with urllib.request.urlopen(link, timeout=10) as answer:
            status, body = answer.status, answer.read().decode()
    except OSError as e:
        status, body = str(e), ""
    check(status == 200 and f"<code>{code}</code>" in body and "Join a Den" in body,
          f"the invite link opens a page that answers with the code and how to join ({status})")
    person.click(button("Close", card), "the invite dialog's Close button")


def journey(run_dir, dev_port):
    timings = {}
    started = time.time()
    person = None
    with make_run(run_dir, "restart-window.log") as (d, run_pid):
        check(run_pid is not None, "WebKitWebDriver started the program through run.sh")
        person = Person("restart", d, SHOTS)
        person.register()
        person.finish_registration()
        person.shot("signed-in")
        timings["registered"] = time.time() - started
        person.create_den(DEN)
        person.send(FIRST)
        person.shot("den-created")
        timings["Den created and written in"] = time.time() - started
        timings["stopped (Ctrl-C)"] = ctrl_c(run_pid, dev_port, "first run")
    check(os.path.getsize(os.path.join(run_dir, "service-state.json")) > 0, "the double's state is kept in the run folder")

    restarted = time.time()
    with make_run(run_dir, "restart-window.log") as (d, run_pid):
        again = Person("restart", d, SHOTS)
        again.username, again.email, again.password = person.username, person.email, person.password
        again.step_no = person.step_no
        again.sign_in()
        timings["signed in again"] = time.time() - restarted
        again.open_den(DEN)
        again.expect(message(FIRST), "after the restart the Den's history is there and decrypts", 180)
        again.shot("history-after-restart")
        again.send("Written after the restart.")
        again.shot("after-restart")
        timings["history back"] = time.time() - restarted
        reactions_in_colour(again, "Written after the restart.")
        invite_link_answers(again)
        timings["stopped again (Ctrl-C)"] = ctrl_c(run_pid, dev_port, "second run")
    for step, seconds in timings.items():
        print(f"time  {step}: {seconds:.1f} s", flush=True)


settings = read_settings(DEV_DIR)
dev_port = int(settings["MOXARY_DEV_PORT"])
if port_open(dev_port):
    print(f"FAIL 127.0.0.1:{dev_port}, the development port, is already in use (is `make run` or `make service` "
          "running?): this test needs it for the service double", file=sys.stderr)
    sys.exit(1)
os.makedirs(SHOTS, exist_ok=True)
with contextlib.suppress(FileNotFoundError):
    os.remove(os.path.join(SHOTS, "restart-window.log"))
with tempfile.TemporaryDirectory() as run_dir:
    try:
        journey(run_dir, dev_port)
    except StepFailed as e:
        check(False, f"the journey stopped: {e}")
        # What the program, the double and the driver said last (a crash of the web view among it).
        with contextlib.suppress(OSError), open(os.path.join(SHOTS, "restart-window.log"), errors="replace") as log:
            print("  the window's log ends:\n" + "".join("    " + line for line in log.readlines()[-40:]), flush=True)
exit_with_checks()
