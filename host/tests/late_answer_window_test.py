"""Late answers to the page, in the real window under a virtual display.

WebKit turns each page message into a script value of a script context it keeps for those
messages, and lets that context go after ten seconds without a message, making a new one for the
next. An answer that comes later than that (a save dialog left open, a long key derivation) must
not depend on the context its message came in. Each round here leaves a save dialog open past that
time, sends more commands meanwhile (so WebKit has made its next context), then cancels the dialog
and checks that every answer arrives and the program is still there; the rounds repeat so that
old and new contexts are let go while answers are made.

    late_answer_window_test.py PROGRAM MARKER
PROGRAM may be a wrapper (for WebKit's system allocator, `Malloc=1`, or a sanitizer build);
LATE_ANSWER_ROUNDS sets the number of rounds (3 by default, about 15 s each).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from webdriver_window import check, exit_with_checks, window_session

BINARY = sys.argv[1]
open(sys.argv[2], "w").close()  # tells the wrapper the display server started
ROUNDS = int(os.environ.get("LATE_ANSWER_ROUNDS", "3"))
ARTIFACTS = os.environ.get("ARTIFACTS", os.path.join(os.path.dirname(__file__), "..", "..", "artifacts"))
LOG = os.path.join(ARTIFACTS, "late-answer-window.log")
QUIET_MS = 11500  # longer than WebKit keeps its message context without a message

# One round in the page: commands, a save dialog left open through a quiet spell, commands while it
# is open, then its (cancelled) answer and more commands.
ROUND = """
const [title, quietMs, done] = arguments;
const invoke = (cmd, args) => window.__SHELL_INTERNALS__.invoke(cmd, args || {})
  .then(value => ({value}), error => ({error: String(error)}));
const burst = async () => {
  const got = [];
  for (let i = 0; i < 25; i++) got.push(await invoke('plugin:app|version'));
  return got;
};
(async () => {
  const before = await burst();
  const dialog = invoke('plugin:dialog|save', {options: {title, defaultPath: '/nonexistent/late.txt'}});
  await new Promise(r => setTimeout(r, quietMs));
  const during = await burst();
  const late = await dialog;
  const after = await burst();
  done({before, during, late, after});
})().catch(e => done({failed: String(e)}));
"""


def cancel_dialog_after(title, seconds):
    """Presses Escape in the dialog called `title` once it has been open for `seconds`."""
    def press():
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title],
                       timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        for _ in range(3):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                   timeout=10, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if not found.stdout.strip():
                break
            subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title, "windowfocus", "--sync",
                            "key", "--clearmodifiers", "Escape"],
                           timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "keyup", "Escape"], timeout=10,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
    thread = threading.Thread(target=press, daemon=True)
    thread.start()
    return thread


def main():
    if not shutil.which("xdotool"):
        check(False, "xdotool is installed (scripts/bootstrap.sh installs it) to answer the save dialog")
        exit_with_checks()
    program = os.environ.get("MOXARY_TEST_PROGRAM") or BINARY
    if os.path.exists(LOG):
        os.remove(LOG)
    with tempfile.TemporaryDirectory() as data_home:
        with window_session(program, data_home, log=LOG) as d:
            d.request("POST", d.s("/timeouts"), {"script": 120000})
            version = {"value": "0.1.0"}
            for n in range(1, ROUNDS + 1):
                title = f"Moxary late answer {n}"
                presser = cancel_dialog_after(title, QUIET_MS / 1000 + 1.5)
                started = time.monotonic()
                try:
                    got = d.run_async(ROUND, title, QUIET_MS)
                except RuntimeError as lost:
                    check(False, f"round {n}: the program is still there ({lost}); what it printed: {LOG}")
                    break
                presser.join(timeout=10)
                seconds = time.monotonic() - started
                check("failed" not in got, f"round {n}: the page's calls settled ({got.get('failed', 'ok')})")
                check(all(a == version for part in ("before", "during", "after") for a in got.get(part, [None])),
                      f"round {n}: every command around the open dialog answers")
                check(got.get("late") == {"value": None},
                      f"round {n}: the dialog answers its cancel {seconds:.1f} s after it opened ({got.get('late')})")
            alive = d.run_async("const done = arguments[0];"
                                "window.__SHELL_INTERNALS__.invoke('plugin:app|version', {}).then(done, e => done(String(e)))")
            check(alive == "0.1.0", f"the program still answers after {ROUNDS} rounds ({alive})")
    exit_with_checks()


main()
